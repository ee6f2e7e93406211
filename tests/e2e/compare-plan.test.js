// An update plan applied from the compare dialog, in headless Chromium
// against the real engine and sshd: the two review steps, only the ticked
// replacement sent, the per-item result on disk and on screen, panels
// refreshed and no second run from one scan; in Danish a run's progress and
// its stop, and a plan refused because a file changed after the scan.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, waitUntil } = require('./harness.js');
const { expose, base, open: openIn, openBoth: openBothIn, dialogShown, scanned } = require('./compare-support.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-compare-plan-' });

const open = (language) => openIn(suite, language);
const openBoth = (...args) => openBothIn(suite, ...args);

// What the plan panel shows.
function planShown(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const visible = (id) => !document.getElementById(id).hidden;
    return {
      title: text('plan-step-title'), text: text('plan-step-text'), next: visible('plan-next') ? text('plan-next') : null,
      back: visible('plan-back') ? text('plan-back') : null, stop: visible('plan-stop') ? text('plan-stop') : null,
      checks: [...document.querySelectorAll('#plan-replacements input')].map((input) => input.closest('label').querySelector('strong').textContent),
      error: visible('plan-error') ? text('plan-error') : null,
      stale: visible('plan-stale') ? [...document.querySelectorAll('#plan-stale-names li')].map((li) => li.textContent) : null,
      results: visible('plan-results') ? [...document.querySelectorAll('#plan-results li')].map((li) => [li.dataset.state, li.textContent]) : null,
      focus: document.activeElement.id || document.activeElement.tagName,
    };
  });
}

function planDone(page) {
  return waitUntil(page, () => !document.getElementById('plan-back').hidden && document.getElementById('plan-stop').hidden
    && document.getElementById('plan-progress-box').hidden, null, 120000);
}

async function scanForUpload(page) {
  await page.click('#compare-open');
  await page.locator('#compare-dialog[open]').waitFor();
  await scanned(page);
  await page.selectOption('#compare-view', 'upload');
}

test('a reviewed update runs: two steps, only the ticked replacement, the result, refreshed panels and no second run', async () => {
  await suite.withPage(async (page) => {
    const calls = [];
    page.on('request', (r) => { if (r.url().endsWith('/api')) calls.push(JSON.parse(r.postData() || '{}')); });
    const { local, remote } = await openBoth(page, 'run', {
      'app.js': ['console.log("new and longer")', base + 100], 'keep.txt': ['local keep, longer', base + 100],
      site: [null, base], 'site/index.html': ['<html></html>', base], 'same.txt': ['same', base],
    }, { 'app.js': ['old()', base], 'keep.txt': ['server keep', base], 'same.txt': ['same', base] });
    await scanForUpload(page);
    await page.click('#plan-apply');
    let shown = await planShown(page);
    assert.equal(shown.title, 'Update the server');
    assert.equal(shown.text, '1 folder to create · 1 file to create · 2 files to replace. Items marked Keep or Needs review are not touched, and nothing is deleted. Next, choose which files may be replaced.');
    assert.deepEqual([shown.next, shown.back, shown.stop, shown.focus], ['Continue', 'Cancel', null, 'plan-next']);
    assert.ok(await page.isDisabled('#plan-apply'), 'one plan under review at a time');
    await page.click('#plan-next');
    shown = await planShown(page);
    assert.equal(shown.title, 'Choose the files to replace');
    assert.deepEqual(shown.checks, ['app.js', 'keep.txt']);
    assert.equal(shown.next, 'Apply update');
    assert.equal(shown.focus, 'INPUT', 'the first box has the focus');
    await page.locator('#plan-replacements label', { hasText: 'app.js' }).locator('input').check();
    await page.check('#plan-verify');
    await page.click('#plan-next');
    await planDone(page);

    const sent = calls.find((call) => call.action === 'execute-plan');
    const scan = calls.filter((call) => call.action === 'compare-tree').at(-1);
    assert.equal(sent.planId, scan.comparisonId);
    assert.equal(sent.verify, true);
    assert.deepEqual(sent.confirmedReplace, ['app.js']);
    assert.deepEqual(sent.plan.items.map((item) => [item.name, item.action]), [['app.js', 'replace'], ['site', 'create-folder'], ['site/index.html', 'create-file']]);
    assert.deepEqual([sent.plan.direction, sent.plan.localRoot, sent.plan.remoteRoot], ['upload', local, remote]);

    shown = await planShown(page);
    assert.equal(shown.title, 'Update applied');
    assert.equal(shown.text, '3 done · 0 skipped · 0 failed · 0 uncertain');
    assert.deepEqual(shown.results, [['done', 'app.js · Done'], ['done', 'site · Done'], ['done', 'site/index.html · Done']]);
    assert.equal(shown.error, null);
    assert.equal(shown.back, 'Done');
    assert.equal(fs.readFileSync(path.join(remote, 'app.js'), 'utf8'), 'console.log("new and longer")');
    assert.equal(fs.readFileSync(path.join(remote, 'keep.txt'), 'utf8'), 'server keep', 'an unticked replacement is left alone');
    assert.equal(fs.readFileSync(path.join(remote, 'site/index.html'), 'utf8'), '<html></html>');
    assert.deepEqual(fs.readdirSync(remote).filter((name) => name.startsWith('.tarvolin-')), [], 'no original is left behind');

    await page.click('#plan-back');
    assert.deepEqual((await dialogShown(page)).apply, [true, 'The folders or the connection changed after the scan. Scan again to apply an update.']);
    await page.keyboard.press('Escape');
    await waitUntil(page, () => [...document.querySelectorAll('#remote-list .file-name')].some((name) => name.textContent.trim() === 'site'));
  }, { expose, open: open() });
});

test('in Danish: a run shows its progress and stops once, and a plan refused for a changed file names it', async () => {
  await suite.withPage(async (page) => {
    const calls = [];
    page.on('request', (r) => { if (r.url().endsWith('/api')) calls.push(JSON.parse(r.postData() || '{}')); });
    const big = 16 * 1024 * 1024;
    const { local, remote } = await openBoth(page, 'stop-run', { 'big.bin': [Buffer.alloc(big, 7), base], 'small.txt': ['small', base] }, {});
    // A slow upload, so the stop comes while the file moves.
    const limit = await page.evaluate(() => window.tarvolinPage.request('set-bandwidth', { uploadKBps: 256, downloadKBps: 0, scheduleStart: '', scheduleEnd: '' }));
    assert.equal(limit.error, undefined);
    try {
      await scanForUpload(page);
      await page.click('#plan-apply');
      assert.equal((await planShown(page)).next, 'Anvend opdatering', 'no replacements: one step');
      await page.click('#plan-next');
      await waitUntil(page, () => / af 16,0 MB$/.test(document.getElementById('plan-progress-text').textContent), null, 60000);
      assert.equal(await page.evaluate(() => document.getElementById('plan-progress').max), big + 5, 'both new files');
      let shown = await planShown(page);
      assert.deepEqual([shown.title, shown.stop, shown.next, shown.back, shown.focus], ['Opdaterer 2 elementer…', 'Stop', null, null, 'plan-stop']);
      await page.evaluate(() => { for (let i = 0; i < 3; i += 1) document.getElementById('plan-stop').click(); });
      const planId = calls.find((call) => call.action === 'execute-plan').planId;
      await planDone(page);
      assert.deepEqual(calls.filter((call) => call.action === 'cancel-plan'), [{ action: 'cancel-plan', planId }]);
      assert.ok(calls.some((call) => call.action === 'transfer-progress' && call.transferId === planId));
      shown = await planShown(page);
      assert.equal(shown.title, 'Opdateringen blev ikke fuldført');
      assert.deepEqual(shown.results, [
        ['failed', 'big.bin · Mislykkedes · Opdateringen blev stoppet, før dette element var færdigt'], ['skipped', 'small.txt · Sprunget over'],
      ]);
      assert.match(shown.error, /^Opdateringen blev stoppetFiler, der allerede er opdateret, bevares\./);
      assert.deepEqual(fs.readdirSync(remote).filter((name) => name === 'big.bin'), [], 'a stopped file is not published');
    } finally {
      await page.evaluate(() => window.tarvolinPage.request('set-bandwidth', { uploadKBps: 0, downloadKBps: 0, scheduleStart: '', scheduleEnd: '' }));
    }

    // A file that changes between the scan and the run: nothing is changed anywhere.
    await page.click('#plan-back');
    await scanned(page);
    await page.selectOption('#compare-view', 'upload');
    fs.writeFileSync(path.join(local, 'small.txt'), 'small, and now longer');
    fs.utimesSync(path.join(local, 'small.txt'), base, base);
    await page.click('#plan-apply');
    await page.click('#plan-next');
    await planDone(page);
    const shown = await planShown(page);
    assert.equal(shown.title, 'Opdateringen blev ikke fuldført');
    assert.deepEqual(shown.stale, ['small.txt']);
    assert.deepEqual(shown.results.map((row) => row[0]), ['skipped', 'failed']);
    assert.deepEqual(fs.readdirSync(remote), [], 'nothing was uploaded');
  }, { expose, open: open('da') });
});

test('a plan too large for one request is not sent, and the dialog says why', async () => {
  await suite.withPage(async (page) => {
    const calls = [];
    page.on('request', (r) => { if (r.url().endsWith('/api')) calls.push(JSON.parse(r.postData() || '{}')); });
    // 10,000 new items of long names, 13 folders and the files in the last: as many as a plan may hold,
    // but a body past the engine's limit.
    let folder = '';
    const tree = {};
    for (let i = 0; i < 13; i += 1) {
      folder = `${folder}${folder ? '/' : ''}${String(i).padStart(250, 'd')}`;
      tree[folder] = [null, base];
    }
    for (let i = 0; i < 9987; i += 1) tree[`${folder}/${String(i).padStart(5, '0')}${'n'.repeat(235)}`] = ['', base];
    const { remote } = await openBoth(page, 'large', tree, {});
    await scanForUpload(page);
    await page.click('#plan-apply');
    await page.click('#plan-next');
    await waitUntil(page, () => !document.getElementById('plan-error').hidden);
    const shown = await planShown(page);
    assert.match(shown.error, /^This update is too large to send in one go/);
    assert.equal(calls.filter((call) => call.action === 'execute-plan').length, 0);
    assert.deepEqual([shown.next, shown.back], ['Apply update', 'Cancel'], 'the plan stays under review');
    assert.deepEqual(fs.readdirSync(remote), []);
  }, { expose, open: open() });
});

test('an item that fails without a stop ends the run, and the result does not call it applied', async () => {
  await suite.withPage(async (page) => {
    const { remote } = await openBoth(page, 'locked', {
      locked: [null, base], 'locked/new.txt': ['new', base], 'locked/z.txt': ['z', base], 'first.txt': ['first', base],
    }, { locked: [null, base] });
    // The server folder takes no new files from the account that owns it.
    fs.chmodSync(path.join(remote, 'locked'), 0o555);
    await scanForUpload(page);
    await page.click('#plan-apply');
    await page.click('#plan-next');
    await planDone(page);
    const shown = await planShown(page);
    assert.equal(shown.title, 'The update did not complete');
    assert.equal(shown.text, '1 done · 1 skipped · 1 failed · 0 uncertain');
    assert.equal(shown.error, null, 'the failure is the item\'s, not the run\'s');
    assert.deepEqual(shown.results.map((row) => row[0]), ['done', 'failed', 'skipped']);
    assert.match(shown.results[1][1], /^locked\/new\.txt · Failed · \S/);
    assert.equal(shown.results[2][1], 'locked/z.txt · Skipped');
    assert.equal(fs.readFileSync(path.join(remote, 'first.txt'), 'utf8'), 'first', 'what was done stays done');
    assert.deepEqual(fs.readdirSync(path.join(remote, 'locked')), []);
  }, { expose, open: open() });
});
