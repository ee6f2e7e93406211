// The settings dialog in headless Chromium against the real engine: filled
// from the page's state, settings exported through a real download and
// imported back with the same result, an imported Windows start folder
// refused by the engine while the rest applies, files refused before they
// are read, and the dialog in both themes and both languages.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { engineCall, openToLocalListing, pageSuite, waitUntil, waitForListing } = require('./harness.js');

const suite = pageSuite({ files: 'tarvolin-e2e-settings-' });

test.before(() => fs.mkdirSync(path.join(suite.files, 'start here')));

function withPage(fn, options = {}) {
  return suite.withPage(fn, {
    context: { acceptDownloads: true, ...options },
    expose: ['request', 'state'],
    open: (page) => openToLocalListing(page, suite.engine.url),
  });
}

async function openSettings(page) {
  await page.click('#settings-open');
  await page.locator('#settings-dialog[open]').waitFor();
}

async function importFile(page, name, text) {
  await page.setInputFiles('#settings-import-file', { name, mimeType: 'application/json', buffer: Buffer.from(text) });
}

async function waitForStatus(page, text) {
  await waitUntil(page, (want) => document.getElementById('settings-status').textContent === want, text);
}

function errorLines(page) {
  return page.$$eval('#settings-error li', (items) => items.map((item) => item.textContent));
}

// Everything the settings file carries, as the page and the engine hold it now.
async function currentSettings(page) {
  const shown = await page.evaluate(() => ({
    theme: document.documentElement.dataset.theme === 'light' ? 'light' : 'dark',
    language: document.documentElement.lang,
    parallel: document.getElementById('queue-parallel').value,
    verify: document.getElementById('queue-verify').checked,
    confirmReplace: localStorage.getItem('tarvolin-confirm-replace'),
    showHidden: document.getElementById('hidden-toggle').getAttribute('aria-pressed'),
    tolerance: localStorage.getItem('tarvolin-time-tolerance'),
  }));
  const bandwidth = (await engineCall(page, 'bandwidth')).bandwidth;
  const filters = (await engineCall(page, 'transfer-filters')).transferFilters;
  const start = (await engineCall(page, 'default-local-path')).defaultLocalPath;
  return {
    ...shown,
    bandwidth: [bandwidth.uploadKBps, bandwidth.downloadKBps, bandwidth.scheduleStart || '', bandwidth.scheduleEnd || ''],
    filters: [filters.enabled, filters.patterns], start: start.path,
  };
}

test('the dialog opens filled from the state and changes each setting at once', async () => {
  await withPage(async (page) => {
    await openSettings(page);
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.showHidden), false);
    assert.deepEqual(await page.evaluate(() => ['settings-theme', 'settings-language', 'settings-parallel', 'settings-tolerance']
      .map((id) => document.getElementById(id).value)), ['dark', 'en', '2', '2']);
    assert.equal(await page.isChecked('#settings-confirm-replace'), true);
    assert.equal(await page.textContent('#settings-default-status'), 'Tarvolin starts in your home folder.');

    await page.check('#settings-hidden');
    assert.equal(await page.getAttribute('#hidden-toggle', 'aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin-hidden')), '1');

    for (const typed of ['61', '2.5']) {
      await page.fill('#settings-tolerance', '7');
      await page.dispatchEvent('#settings-tolerance', 'change');
      await page.fill('#settings-tolerance', typed);
      await page.dispatchEvent('#settings-tolerance', 'change');
      assert.deepEqual(await errorLines(page), ['Enter whole seconds from 0 to 60.'], typed);
      assert.equal(await page.inputValue('#settings-tolerance'), '7', `${typed} leaves the value in force`);
      assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin-time-tolerance')), '7');
    }

    await page.fill('#settings-default-path', 'not/absolute');
    await page.press('#settings-default-path', 'Enter');
    await page.locator('#settings-default-error:not([hidden])').waitFor();
    assert.match(await page.textContent('#settings-default-error'), /Enter the full path of a folder/);
    const folder = path.join(suite.files, 'start here');
    await page.fill('#settings-default-path', `${folder}/../start here/`);
    await page.click('#settings-default-save');
    await waitForStatus(page, 'The local folder at start was saved.');
    assert.equal(await page.inputValue('#settings-default-path'), folder, 'the stored path is the cleaned one');
    assert.equal(await page.textContent('#settings-default-status'), 'Tarvolin starts in this folder.');
    assert.equal(await page.isHidden('#settings-default-error'), true);
    await page.fill('#settings-default-path', '');
    await page.click('#settings-default-save');
    await waitUntil(page, () => document.getElementById('settings-default-status').textContent === 'Tarvolin starts in your home folder.');

    await page.selectOption('#settings-theme', 'light');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin-appearance')), 'light');
    await page.selectOption('#settings-language', 'da');
    assert.equal(await page.textContent('#settings-title'), 'Indstillinger');
    assert.equal(await page.inputValue('#language-select'), 'da');
    await page.click('#settings-close');
    assert.equal(await page.isHidden('#settings-dialog'), true);
  });
});

test('settings exported through a download import back with the same result, and never carry servers or passwords', async () => {
  await withPage(async (page) => {
    const folder = path.join(suite.files, 'start here');
    const site = await engineCall(page, 'save-site', {
      site: { id: '', name: 'Secret box', profile: { protocol: 'sftp', host: 'files.example.org', port: 22, user: 'ann' }, remember: false, restore: false },
    });
    assert.equal(site.error, undefined, 'a saved server to leave out');
    await engineCall(page, 'set-bandwidth', { uploadKBps: 2048, downloadKBps: 500, scheduleStart: '22:00', scheduleEnd: '06:00' });
    await engineCall(page, 'set-transfer-filters', { filters: { enabled: false, patterns: ['.git', 'build/'] } });
    await engineCall(page, 'set-default-local-path', { path: folder });
    await openSettings(page);
    await page.selectOption('#settings-theme', 'light');
    await page.selectOption('#settings-parallel', '4');
    await page.check('#settings-verify');
    await page.uncheck('#settings-confirm-replace');
    await page.check('#settings-hidden');
    await page.fill('#settings-tolerance', '9');
    await page.dispatchEvent('#settings-tolerance', 'change');
    const before = await currentSettings(page);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#settings-export')]);
    assert.match(download.suggestedFilename(), /^tarvolin-settings-\d{4}-\d\d-\d\d\.json$/);
    const text = fs.readFileSync(await download.path(), 'utf8');
    await waitForStatus(page, 'Settings were exported. The file holds no passwords or servers.');
    assert.ok(text.endsWith('\n') && text.includes('\n  "format": "tarvolin-settings"'));
    assert.doesNotMatch(text, /Secret box|files\.example\.org|password/i);
    const data = JSON.parse(text);
    assert.deepEqual(Object.keys(data), ['format', 'version', 'ui', 'bandwidth', 'defaultLocalPath', 'transferFilters']);
    assert.deepEqual(data.ui, { theme: 'light', language: 'en', parallel: 4, verify: true, confirmReplace: false, showHidden: true, timeTolerance: 9 });
    assert.deepEqual(data.bandwidth, { uploadKBps: 2048, downloadKBps: 500, scheduleStart: '22:00', scheduleEnd: '06:00' });
    assert.equal(data.defaultLocalPath, folder);
    assert.deepEqual(data.transferFilters, { enabled: false, patterns: ['.git', 'build/'] });

    // Change everything, then bring the file back.
    await page.selectOption('#settings-theme', 'dark');
    await page.selectOption('#settings-parallel', '1');
    await page.uncheck('#settings-verify');
    await page.check('#settings-confirm-replace');
    await page.uncheck('#settings-hidden');
    await page.fill('#settings-tolerance', '3');
    await page.dispatchEvent('#settings-tolerance', 'change');
    await engineCall(page, 'set-bandwidth', { uploadKBps: 0, downloadKBps: 0 });
    await engineCall(page, 'set-transfer-filters', { filters: { enabled: true, patterns: ['*.tmp'] } });
    await engineCall(page, 'set-default-local-path', { path: '' });
    assert.notDeepEqual(await currentSettings(page), before);

    await importFile(page, download.suggestedFilename(), text);
    await waitForStatus(page, '10 settings were imported.');
    assert.equal(await page.isHidden('#settings-error'), true);
    assert.deepEqual(await currentSettings(page), before);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('settings-parallel').value, document.getElementById('settings-verify').checked,
      document.getElementById('settings-default-path').value]), ['4', true, folder], 'the dialog shows what was imported');
    assert.equal(await page.textContent('#settings-bandwidth-summary'), 'Limited to 2 MB/s ↑ / 500 KB/s ↓ from 22:00 to 06:00.');

    // The same file again: the chooser was reset, so choosing it twice works.
    await page.click('#settings-import');
    await waitUntil(page, () => document.getElementById('settings-import-file').value === '');
  });
});

test('an imported Windows start folder is refused by the engine while the rest of the file applies', async () => {
  await withPage(async (page) => {
    await engineCall(page, 'set-default-local-path', { path: '' });
    await openSettings(page);
    const file = {
      format: 'tarvolin-settings', version: 1, comment: 'from another computer',
      ui: { theme: 'light', parallel: 5, color: 'red' },
      bandwidth: { uploadKBps: 0, downloadKBps: 8 },
      defaultLocalPath: 'C:\\Users\\ann\\Sites',
      transferFilters: { enabled: true, patterns: ['node_modules'] },
    };
    await importFile(page, 'settings.json', JSON.stringify(file));
    await waitForStatus(page, '3 settings were imported. Unknown fields were ignored: comment, ui.color.');
    assert.equal(await page.textContent('#settings-error .settings-error-heading'), 'These fields were not imported:');
    assert.deepEqual(await errorLines(page), ['ui.parallel: the value is not valid', 'defaultLocalPath: Enter the full path of a folder']);
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.equal((await engineCall(page, 'bandwidth')).bandwidth.downloadKBps, 8);
    assert.deepEqual((await engineCall(page, 'transfer-filters')).transferFilters.patterns, ['node_modules']);
    assert.equal((await engineCall(page, 'default-local-path')).defaultLocalPath.path, '', 'the start folder is unchanged');
    assert.equal(await page.inputValue('#queue-parallel'), '2');
  });
});

test('files that are not settings are refused whole with their own message', async () => {
  await withPage(async (page) => {
    await engineCall(page, 'set-bandwidth', { uploadKBps: 0, downloadKBps: 0 });
    await openSettings(page);
    const valid = JSON.stringify({ format: 'tarvolin-settings', version: 1, bandwidth: { uploadKBps: 100, downloadKBps: 0 } });
    const cases = [
      ['a file of 65,537 bytes', valid + ' '.repeat(65537 - valid.length), 'The file is too large for a settings file.'],
      ['text that is not JSON', '{"format": "tarvolin-settings",', 'The file could not be read as JSON.'],
      ['another program\'s file', '{"servers": []}', 'This file does not hold Tarvolin settings.'],
      ['version 2', '{"format": "tarvolin-settings", "version": 2}', 'This settings file has an unsupported version. Tarvolin reads version 1.'],
    ];
    for (const [name, text, message] of cases) {
      await importFile(page, 'settings.json', text);
      await waitUntil(page, (want) => [...document.querySelectorAll('#settings-error li')].some((item) => item.textContent === want), message);
      assert.deepEqual(await errorLines(page), [message], name);
    }
    assert.equal((await engineCall(page, 'bandwidth')).bandwidth.uploadKBps, 0, 'nothing was applied');
  });
});

test('the dialog in both themes and both languages fits its window and is worded in the language', async () => {
  const shots = process.env.TARVOLIN_SHOTS;
  for (const [language, theme, width] of [['en', 'dark', 1280], ['en', 'light', 720], ['da', 'dark', 720], ['da', 'light', 1280]]) {
    await withPage(async (page) => {
      await page.evaluate(([code, look]) => {
        localStorage.setItem('tarvolin-language', code);
        localStorage.setItem('tarvolin-appearance', look);
      }, [language, theme]);
      await page.reload();
      await waitForListing(page, 'local');
      await openSettings(page);
      await waitUntil(page, () => document.getElementById('settings-filters-status').textContent !== '');
      const legends = await page.$$eval('#settings-dialog legend', (all) => all.map((legend) => legend.textContent));
      assert.deepEqual(legends, language === 'da'
        ? ['Udseende', 'Overførsler', 'Paneler', 'SSH', 'Privatliv']
        : ['Appearance', 'Transfers', 'Panels', 'SSH', 'Privacy']);
      const fit = await page.evaluate(() => {
        const dialog = document.getElementById('settings-dialog');
        const box = dialog.getBoundingClientRect();
        const outside = [...dialog.querySelectorAll('button, input, select, textarea, legend, p')]
          .filter((el) => !el.hidden && el.type !== 'file' && el.getClientRects().length > 0)
          .filter((el) => { const r = el.getBoundingClientRect(); return r.left < box.left - 1 || r.right > box.right + 1; })
          .map((el) => el.id || el.textContent);
        return { outside, scrolls: dialog.scrollWidth > dialog.clientWidth, inWindow: box.right <= window.innerWidth && box.left >= 0 };
      });
      assert.deepEqual(fit, { outside: [], scrolls: false, inWindow: true }, `${language} ${theme} ${width}`);
      if (shots) {
        fs.mkdirSync(shots, { recursive: true });
        await page.screenshot({ path: path.join(shots, `settings-${language}-${theme}-${width}.png`) });
        await page.click('#settings-bandwidth');
        await page.check('#bandwidth-enabled');
        await page.screenshot({ path: path.join(shots, `bandwidth-${language}-${theme}-${width}.png`) });
      }
    }, { viewport: { width, height: 900 } });
  }
});

test('a folder typed before the stored one arrives is what the dialog keeps and saves', async () => {
  await withPage(async (page) => {
    await engineCall(page, 'set-default-local-path', { path: suite.files });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let answersHeld = 0;
    await page.route('**/api', async (route) => {
      if (JSON.parse(route.request().postData() || '{}').action === 'default-local-path') {
        answersHeld += 1;
        await held;
      }
      await route.continue();
    });
    await openSettings(page);
    const folder = path.join(suite.files, 'start here');
    await page.fill('#settings-default-path', folder);
    assert.equal(answersHeld, 1, 'the stored folder was asked for as the dialog opened');
    const answered = page.waitForResponse((r) => (r.request().postData() || '').includes('"default-local-path"'));
    release();
    await (await answered).finished();
    // The page reads the answer's body in a task of its own after it arrived.
    await page.evaluate(() => new Promise((resolve) => { setTimeout(() => setTimeout(resolve, 0), 0); }));
    assert.equal(await page.inputValue('#settings-default-path'), folder, 'the late answer left the typed folder alone');
    await page.click('#settings-default-save');
    await waitForStatus(page, 'The local folder at start was saved.');
    assert.equal((await engineCall(page, 'default-local-path')).defaultLocalPath.path, folder);
    await engineCall(page, 'set-default-local-path', { path: '' });
  });
});

test('a settings file the engine cannot read is set aside when a setting is saved, and the dialog says so', async () => {
  await withPage(async (page) => {
    await openSettings(page);
    assert.equal(await page.locator('#settings-notice').isHidden(), true, 'nothing to say at first');
    fs.writeFileSync(path.join(suite.engine.data, 'settings.json'), '{"bandwidth": damaged');
    const folder = path.join(suite.files, 'start here');
    await page.fill('#settings-default-path', folder);
    await page.click('#settings-default-save');
    await waitForStatus(page, 'The local folder at start was saved.');
    const shown = page.locator('#settings-notice .diagnosis');
    await shown.waitFor();
    assert.equal(await shown.locator('.diagnosis-title').innerText(), 'Tarvolin could not read its saved settings');
    const aside = fs.readdirSync(suite.engine.data).filter((name) => name.startsWith('settings-unreadable-'));
    assert.equal(aside.length, 1);
    assert.equal(fs.readFileSync(path.join(suite.engine.data, aside[0]), 'utf8'), '{"bandwidth": damaged', 'the damaged file is kept');
    assert.match(await shown.locator('.diagnosis-next').innerText(), new RegExp(`kept as ${aside[0].replace(/[.]/g, '\\.')} in the settings folder`));
    assert.equal((await engineCall(page, 'default-local-path')).defaultLocalPath.path, folder, 'the setting was saved all the same');

    await page.click('#settings-close');
    await openSettings(page);
    assert.equal(await page.locator('#settings-notice').isHidden(), true, 'the warning was about that save');
  });
});
