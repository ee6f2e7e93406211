// The transfer settings in headless Chromium against the real engine: the
// stored parallel count and verification switch, the speed-limit dialog saved
// through the engine and shown again after a reload, and the filter switch
// that saves only itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const { engineCall, openToLocalListing, pageSuite, waitUntil, waitForListing } = require('./harness.js');

const suite = pageSuite();

function withPage(fn) {
  return suite.withPage(fn, {
    expose: ['request', 'state'],
    open: (page) => openToLocalListing(page, suite.engine.url),
  });
}

async function reload(page) {
  await page.reload();
  await waitForListing(page, 'local');
}

async function openSettings(page) {
  await page.click('#settings-open');
  await page.locator('#settings-dialog[open]').waitFor();
}

test('stored parallel and verification settings are read back, and both copies of each control agree', async () => {
  await withPage(async (page) => {
    for (const stored of ['7', 'two', '0']) {
      await page.evaluate((value) => localStorage.setItem('tarvolin-parallel', value), stored);
      await reload(page);
      assert.equal(await page.inputValue('#queue-parallel'), '2', `stored ${stored}`);
      assert.equal(await page.evaluate(() => window.tarvolinPage.state.queueParallel), 2, `stored ${stored}`);
    }
    await openSettings(page);
    assert.equal(await page.inputValue('#settings-parallel'), '2');
    await page.selectOption('#settings-parallel', '3');
    assert.equal(await page.inputValue('#queue-parallel'), '3');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin-parallel')), '3');

    assert.equal(await page.isChecked('#settings-verify'), false, 'verification starts off');
    await page.check('#settings-verify');
    assert.equal(await page.isChecked('#queue-verify'), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin-verify')), '1');
    await page.click('#settings-close');
    await reload(page);
    assert.equal(await page.inputValue('#queue-parallel'), '3');
    assert.equal(await page.isChecked('#queue-verify'), true);
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.verifyTransfers), true);
  });
});

test('speed limits are saved through the engine, refused when too small, and shown again after a reload', async () => {
  await withPage(async (page) => {
    await openSettings(page);
    assert.equal(await page.textContent('#settings-bandwidth-summary'), 'No speed limit.');
    await page.click('#settings-bandwidth');
    await page.locator('#bandwidth-dialog[open]').waitFor();
    assert.equal(await page.isDisabled('#bandwidth-upload'), true, 'speeds wait for the switch');
    await page.check('#bandwidth-enabled');
    assert.equal(await page.isDisabled('#bandwidth-start'), true, 'times wait for their own switch');
    await page.fill('#bandwidth-upload', '0.001');
    await page.click('#bandwidth-save');
    await page.locator('#bandwidth-error:not([hidden])').waitFor();
    assert.equal(await page.isVisible('#bandwidth-dialog'), true, 'a refused limit keeps the dialog open');
    assert.match(await page.textContent('#bandwidth-error'), /\S/);

    await page.fill('#bandwidth-upload', '2');
    await page.fill('#bandwidth-download', '1.5');
    await page.check('#bandwidth-scheduled');
    await page.fill('#bandwidth-start', '08:00');
    await page.fill('#bandwidth-end', '18:30');
    await page.click('#bandwidth-save');
    await page.locator('#bandwidth-dialog').waitFor({ state: 'hidden' });
    const summary = 'Limited to 2 MB/s ↑ / 1.5 MB/s ↓ from 08:00 to 18:30.';
    await waitUntil(page, (text) => document.getElementById('settings-bandwidth-summary').textContent === text, summary);
    const stored = await engineCall(page, 'bandwidth');
    assert.equal(stored.bandwidth.uploadKBps, 2048);
    assert.equal(stored.bandwidth.downloadKBps, 1536);
    assert.equal(stored.bandwidth.scheduleEnd, '18:30');

    // Settings opened before the engine's limit arrives show it when it does.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api', async (route) => {
      if (JSON.parse(route.request().postData() || '{}').action === 'bandwidth') await held;
      await route.continue();
    });
    await reload(page);
    await openSettings(page);
    assert.equal(await page.textContent('#settings-bandwidth-summary'), 'No speed limit.', 'the limit is still on its way');
    release();
    await waitUntil(page, (text) => document.getElementById('settings-bandwidth-summary').textContent === text, summary);
    await page.unroute('**/api');
    await page.click('#settings-bandwidth');
    assert.deepEqual(await page.evaluate(() => ['bandwidth-upload', 'bandwidth-upload-unit', 'bandwidth-download', 'bandwidth-download-unit', 'bandwidth-start', 'bandwidth-end']
      .map((id) => document.getElementById(id).value)), ['2', 'MB', '1536', 'KB', '08:00', '18:30']);
    assert.equal(await page.isChecked('#bandwidth-scheduled'), true);

    await page.uncheck('#bandwidth-enabled');
    await page.click('#bandwidth-save');
    await page.locator('#bandwidth-dialog').waitFor({ state: 'hidden' });
    await waitUntil(page, () => document.getElementById('settings-bandwidth-summary').textContent === 'No speed limit.');
    const cleared = await engineCall(page, 'bandwidth');
    assert.deepEqual([cleared.bandwidth.uploadKBps, cleared.bandwidth.downloadKBps, cleared.bandwidth.scheduleStart || ''], [0, 0, '']);
  });
});

test('the filter switch saves only itself, Save filters saves the lines, Restore defaults the defaults', async () => {
  await withPage(async (page) => {
    await openSettings(page);
    const first = await engineCall(page, 'transfer-filters');
    const defaults = first.transferFilters.defaults;
    await waitUntil(page, (lines) => document.getElementById('settings-filters').value === lines, first.transferFilters.patterns.join('\n'));
    assert.equal(await page.isChecked('#settings-filters-enabled'), first.transferFilters.enabled === true);

    await page.fill('#settings-filters', 'unsaved-one\n*.bak');
    await page.uncheck('#settings-filters-enabled');
    await waitUntil(page, () => document.getElementById('settings-filters-status').textContent === 'Filters saved. Filters are off. Folders are transferred in full.');
    let stored = (await engineCall(page, 'transfer-filters')).transferFilters;
    assert.equal(stored.enabled, false);
    assert.deepEqual(stored.patterns, first.transferFilters.patterns, 'the lines being edited were not saved');
    assert.equal(await page.inputValue('#settings-filters'), 'unsaved-one\n*.bak', 'and stay on screen');

    await page.check('#settings-filters-enabled');
    await page.fill('#settings-filters', ' build/ \r\n\n*.bak\n');
    await page.click('#settings-filters-save');
    await waitUntil(page, () => document.getElementById('settings-filters-status').textContent === 'Filters saved. 2 filters are on.');
    stored = (await engineCall(page, 'transfer-filters')).transferFilters;
    assert.deepEqual([stored.enabled, stored.patterns], [true, ['build/', '*.bak']]);

    await page.fill('#settings-filters', '*.tmp\na/b');
    await page.click('#settings-filters-save');
    await page.locator('#settings-filters-error:not([hidden])').waitFor();
    assert.equal(await page.inputValue('#settings-filters'), '*.tmp\na/b', 'a refused save keeps the text');
    assert.deepEqual((await engineCall(page, 'transfer-filters')).transferFilters.patterns, ['build/', '*.bak']);

    await page.click('#settings-filters-defaults');
    await waitUntil(page, (n) => document.getElementById('settings-filters-status').textContent === `Filters saved. ${n} filters are on.`, defaults.length);
    assert.equal(await page.isHidden('#settings-filters-error'), true);
    assert.equal(await page.inputValue('#settings-filters'), defaults.join('\n'));
    assert.deepEqual((await engineCall(page, 'transfer-filters')).transferFilters.patterns, defaults);
  });
});
