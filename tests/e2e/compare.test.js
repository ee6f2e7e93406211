// The folder comparison in headless Chromium against the real engine and
// sshd: the marks of the panel comparison with its options, Select
// differences and a disconnect; the compare dialog's snapshot, a scan, a
// verifying scan, the proposed updates and a stopped scan; in English and
// Danish, with the rows drawn 200 at a time, and the transfer filters' note.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, waitUntil, waitForListing } = require('./harness.js');
const {
  expose, base, open: openIn, openPanel, openBoth: openBothIn, dialogShown, scanned,
} = require('./compare-support.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-compare-' });

const open = (language) => openIn(suite, language);
const openBoth = (...args) => openBothIn(suite, ...args);

// Each drawn row of a panel as [name, mark kind or '', the mark's accessible name].
function panelMarks(page, side) {
  return page.evaluate((s) => [...document.querySelectorAll(`#${s}-list .file-item`)].map((item) => {
    const row = item.querySelector('.file-row');
    const mark = row.querySelector('.cmp-mark');
    return [item.querySelector('.file-name').textContent.trim(), row.dataset.compare || '', mark ? mark.getAttribute('aria-label') : ''];
  }), side);
}

const panelTree = {
  local: {
    'dst.txt': ['abc', base + 3600], 'near.txt': ['x', base], 'far.txt': ['x', base], 'size.txt': ['a', base + 1],
    'mine.txt': ['m', base], clash: ['c', base], dir: [null, base],
  },
  remote: {
    'dst.txt': ['abc', base], 'near.txt': ['x', base + 2], 'far.txt': ['x', base + 3], 'size.txt': ['bb', base],
    'theirs.txt': ['t', base], clash: [null, base], dir: [null, base + 50],
  },
};

test('the panel comparison marks both panels, follows its options, selects the differences and ends with a disconnect', async () => {
  await suite.withPage(async (page) => {
    await openBoth(page, 'panel', panelTree.local, panelTree.remote);
    assert.equal(await page.locator('#panel-compare-options').isVisible(), false);
    assert.equal(await page.locator('#sync-open').isVisible(), true, 'sync profiles are offered beside Compare folders');
    await page.click('#panel-compare');
    assert.equal(await page.getAttribute('#panel-compare', 'aria-pressed'), 'true');
    assert.ok(await page.locator('#panel-compare-options').isVisible());
    // Folders first, as the panels sort them.
    assert.deepEqual(await panelMarks(page, 'local'), [
      ['dir', 'same', 'Same'], ['clash', 'type', 'Different type'], ['dst.txt', 'same', 'Same'], ['far.txt', 'older', 'Older here'],
      ['mine.txt', 'only', 'Only here'], ['near.txt', 'same', 'Same'], ['size.txt', 'size', 'Different size'],
    ]);
    assert.deepEqual(await panelMarks(page, 'remote'), [
      ['clash', 'type', 'Different type'], ['dir', 'same', 'Same'], ['dst.txt', 'same', 'Same'], ['far.txt', 'newer', 'Newer here'],
      ['near.txt', 'same', 'Same'], ['size.txt', 'size', 'Different size'], ['theirs.txt', 'only', 'Only here'],
    ]);
    // Counted once per name: clash, far, mine, size and theirs differ; dir, dst and near are the same.
    assert.equal(await page.textContent('#panel-compare-summary'), '5 differences · 3 same. Only this folder level; contents are not checked.');
    assert.equal(await page.locator('#local-list .file-row[data-compare="older"] .diff-open, #local-list .file-item:has([data-compare="size"]) .diff-open').count(), 2,
      'the text diff button on the rows it compares');

    // The hour of daylight saving time counts once small differences are not ignored.
    await page.uncheck('#panel-compare-time');
    const unticked = Object.fromEntries((await panelMarks(page, 'local')).map(([name, kind]) => [name, kind]));
    assert.deepEqual([unticked['dst.txt'], unticked['near.txt'], unticked['size.txt']], ['newer', 'older', 'newer']);
    await page.check('#panel-compare-time');

    // A tolerance of 0 from the settings: two seconds count, the hour of daylight saving still does not.
    await page.click('#settings-open');
    await page.fill('#settings-tolerance', '0');
    await page.dispatchEvent('#settings-tolerance', 'change');
    const strict = Object.fromEntries((await panelMarks(page, 'local')).map(([name, kind]) => [name, kind]));
    assert.deepEqual([strict['dst.txt'], strict['near.txt'], strict['far.txt']], ['same', 'older', 'older']);
    await page.fill('#settings-tolerance', '2');
    await page.dispatchEvent('#settings-tolerance', 'change');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('settings-dialog').open);
    assert.equal(Object.fromEntries((await panelMarks(page, 'local')).map(([name, kind]) => [name, kind]))['near.txt'], 'same');

    await page.check('#panel-compare-differences');
    assert.deepEqual((await panelMarks(page, 'local')).map((row) => row[0]), ['clash', 'far.txt', 'mine.txt', 'size.txt']);
    assert.deepEqual((await panelMarks(page, 'remote')).map((row) => row[0]), ['clash', 'far.txt', 'size.txt', 'theirs.txt']);

    // The panel used last is the server's: its transferable differences, not the type conflict.
    await page.click('#remote-filter');
    await page.click('#panel-compare-select');
    assert.deepEqual(await page.evaluate(() => [...window.tarvolinPage.state.selection.files.values()].map((entry) => entry.name).sort()),
      ['far.txt', 'size.txt', 'theirs.txt']);
    assert.match(await page.textContent('#panel-compare-summary'), /3 differences selected on Server$/);
    assert.equal(await page.locator('#remote-list .file-item.selected').count(), 3);

    await page.uncheck('#panel-compare-differences');
    await page.click('#disconnect');
    await waitUntil(page, () => document.getElementById('panel-compare').getAttribute('aria-pressed') === 'false');
    assert.equal(await page.textContent('#panel-compare-summary'), '');
    assert.deepEqual((await panelMarks(page, 'local')).filter((row) => row[1] !== ''), [], 'no marks are left on the rows');
    assert.ok(await page.isDisabled('#panel-compare'), 'nothing to compare without a server folder');
  }, { expose, open: open() });
});

test('in Danish the marks and the summary are Danish, and a redrawn row takes no mark of the row it was', async () => {
  await suite.withPage(async (page) => {
    await openBoth(page, 'panel-da', panelTree.local, panelTree.remote);
    await page.click('#panel-compare');
    const local = await panelMarks(page, 'local');
    assert.deepEqual(local.find((row) => row[0] === 'far.txt'), ['far.txt', 'older', 'Ældre her']);
    assert.deepEqual(local.find((row) => row[0] === 'mine.txt'), ['mine.txt', 'only', 'Kun her']);
    assert.equal(await page.textContent('#panel-compare-summary'), '5 forskelle · 3 ens. Kun dette mappeniveau; indholdet er ikke kontrolleret.');
    // Filtering refills the rows that stay: each takes its own entry's mark or none.
    await page.fill('#local-filter', 'r');
    await waitUntil(page, () => document.querySelectorAll('#local-list .file-item').length === 3);
    assert.deepEqual((await panelMarks(page, 'local')).map((row) => row.slice(0, 2)), [['dir', 'same'], ['far.txt', 'older'], ['near.txt', 'same']]);
    await page.click('#panel-compare');
    assert.deepEqual((await panelMarks(page, 'local')).filter((row) => row[1] !== '' || row[2] !== ''), []);
    assert.equal(await page.locator('#local-list .cmp-mark, #local-list .diff-open').count(), 0);
  }, { expose, open: open('da') });
});

const treeLocal = {
  'README.md': ['new readme text', base + 100], 'same.txt': ['same', base], docs: [null, base], 'docs/guide.txt': ['guide v2 longer', base + 100],
  'docs/new.txt': ['brand new', base], assets: [null, base], 'assets/logo.svg': ['<svg/>', base], 'equal-size.txt': ['aaaa', base + 100],
};
const treeRemote = {
  'README.md': ['old', base], 'same.txt': ['same', base], docs: [null, base], 'docs/guide.txt': ['guide v1', base], 'server-only.log': ['log', base],
  'equal-size.txt': ['bbbb', base],
};

test('the compare dialog: the snapshot, a scan of both trees, the proposed updates and a verifying scan', async () => {
  await suite.withPage(async (page) => {
    const calls = [];
    page.on('request', (r) => { if (r.url().endsWith('/api')) calls.push(JSON.parse(r.postData() || '{}')); });
    const { local, remote } = await openBoth(page, 'tree', treeLocal, treeRemote);
    await page.click('#compare-open');
    await page.locator('#compare-dialog[open]').waitFor();
    let shown = await dialogShown(page);
    assert.equal(shown.view, 'disabled', 'no plan before a scan');
    assert.match(shown.hint, /^This is the one folder level/);
    assert.deepEqual(shown.rows.find((row) => row[0] === 'docs'), ['docs', 'Folder', 'Folder', 'Subfolders not compared']);
    assert.equal(shown.rows.length, 6);
    assert.equal(shown.summary, '6 entries · 4 reported differences · 1 needs review · showing 6 of 6');

    await scanned(page);
    const scan = calls.find((call) => call.action === 'compare-tree');
    assert.deepEqual({ ...scan, comparisonId: undefined, profile: undefined }, { action: 'compare-tree', path: local, source: remote, comparisonId: undefined, profile: undefined });
    assert.match(scan.comparisonId, /^\d+-\d+$/);
    assert.equal(scan.profile.host, '127.0.0.1');
    shown = await dialogShown(page);
    assert.equal(shown.error, null);
    assert.equal(shown.view, 'comparison');
    assert.match(shown.hint, /^Both trees were scanned\./);
    assert.deepEqual(shown.rows.map((row) => [row[0], row[3]]), [
      ['assets', 'Only this computer'], ['assets/logo.svg', 'Only this computer'], ['docs', 'Folder scanned'],
      ['docs/guide.txt', 'Different sizes'], ['docs/new.txt', 'Only this computer'], ['equal-size.txt', 'Different modified times'],
      ['README.md', 'Different sizes'], ['same.txt', 'Reported metadata matches'], ['server-only.log', 'Only server'],
    ]);
    assert.match(shown.rows[3][1], /^15 B · /);

    await page.selectOption('#compare-view', 'upload');
    shown = await dialogShown(page);
    assert.equal(shown.heading, 'Proposed action');
    assert.deepEqual(shown.apply, [false, 'Review the update before anything is changed.']);
    assert.deepEqual(shown.statuses, ['create-folder', 'create-file', 'keep', 'replace', 'create-file', 'review', 'replace', 'keep', 'keep']);
    assert.equal(shown.rows[5][3], 'Needs review · Only modified times differ; file contents must be checked.');
    assert.match(shown.summary, /^2 files to add · 1 folder to create · 2 replacements · 1 needs review · 3 kept · 45 B to transfer · 0 deletions · showing 9 of 9$/);
    await page.selectOption('#plan-filter', 'changes');
    assert.deepEqual((await dialogShown(page)).rows.map((row) => row[0]), ['assets', 'assets/logo.svg', 'docs/guide.txt', 'docs/new.txt', 'README.md']);

    // Downloading, the newer local files are held back and nothing is missing here but the log.
    await page.selectOption('#compare-view', 'download');
    shown = await dialogShown(page);
    assert.equal(await page.inputValue('#plan-filter'), 'all', 'a new view starts with every row');
    assert.deepEqual(shown.rows.filter((row) => !row[3].startsWith('Keep')).map((row) => [row[0], row[3].split(' · ')[0]]), [
      ['docs/guide.txt', 'Needs review'], ['equal-size.txt', 'Needs review'], ['README.md', 'Needs review'], ['server-only.log', 'Add file'],
    ]);

    // Contents decide once they are read: equal digests are kept, different ones never replaced.
    await scanned(page, '#compare-verify');
    assert.equal(calls.filter((call) => call.action === 'compare-tree').at(-1).verifyContents, true);
    shown = await dialogShown(page);
    assert.equal(shown.view, 'comparison', 'a new scan starts in the comparison view');
    assert.equal(shown.hint, 'Both trees were scanned and every file\'s contents compared by SHA-256.');
    const results = Object.fromEntries(shown.rows.map((row) => [row[0], row[3]]));
    assert.deepEqual([results['same.txt'], results['equal-size.txt'], results['README.md']],
      ['SHA-256 matches · bytes read', 'Different file contents', 'Different file contents']);
    await page.selectOption('#compare-view', 'upload');
    const actions = Object.fromEntries((await dialogShown(page)).rows.map((row) => [row[0], row[3]]));
    assert.equal(actions['README.md'], 'Needs review · SHA-256 differs; review the file contents before confirming any replacement.');
    assert.equal(actions['same.txt'], 'Keep · SHA-256 matches for the bytes read. Files may have changed since verification.');

    // Another folder open in a panel leaves the scan behind.
    await page.evaluate((folder) => window.tarvolinPage.openFolder('local', folder), path.join(local, 'docs'));
    await waitForListing(page, 'local', path.join(local, 'docs'));
    await page.selectOption('#plan-filter', 'changes');
    assert.deepEqual((await dialogShown(page)).apply, [true, 'The folders or the connection changed after the scan. Scan again to apply an update.']);
  }, { expose, open: open() });
});

// Holds every "compare-tree" request the page sends, so a scan runs until the test lets it go.
async function holdScans(page) {
  const held = [];
  await page.route('**/api', (route) => {
    const body = JSON.parse(route.request().postData() || '{}');
    if (body.action === 'compare-tree') held.push(route);
    else route.continue();
  });
  return held;
}

test('in Danish: a scan stopped once however often Stop is pressed, and the dialog says so', async () => {
  await suite.withPage(async (page) => {
    const calls = [];
    page.on('request', (r) => { if (r.url().endsWith('/api')) calls.push(JSON.parse(r.postData() || '{}')); });
    // 450 rows in all, to be drawn 200 at a time.
    const many = { ...treeLocal };
    for (let i = 0; i < 444; i += 1) many[`file-${String(i).padStart(3, '0')}.txt`] = ['x', base];
    await openBoth(page, 'stop', many, treeRemote);
    await page.click('#compare-open');
    await page.locator('#compare-dialog[open]').waitFor();
    let more = await dialogShown(page);
    assert.deepEqual([more.rows.length, more.more], [200, 'Vis 200 mere']);
    await page.click('#compare-more');
    more = await dialogShown(page);
    assert.deepEqual([more.rows.length, more.more], [400, 'Vis 50 mere']);
    await page.click('#compare-more');
    more = await dialogShown(page);
    assert.deepEqual([more.rows.length, more.more], [450, null]);
    assert.match(more.summary, / · viser 450 af 450$/);
    assert.deepEqual((await dialogShown(page)).rows.find((row) => row[0] === 'docs'), ['docs', 'Mappe', 'Mappe', 'Undermapper ikke sammenlignet']);
    const held = await holdScans(page);
    await page.click('#compare-scan');
    await waitUntil(page, () => !document.getElementById('compare-stop').hidden);
    assert.equal(await page.textContent('#compare-summary'), 'Gennemgår…');
    assert.ok(await page.isDisabled('#compare-scan'));
    assert.ok(await page.isDisabled('#compare-open'), 'the workspace is held while the scan runs');
    await page.evaluate(() => { for (let i = 0; i < 3; i += 1) document.getElementById('compare-stop').click(); });
    await waitUntil(page, () => document.getElementById('compare-stop').hidden);
    const id = calls.find((call) => call.action === 'compare-tree').comparisonId;
    assert.deepEqual(calls.filter((call) => call.action === 'cancel-comparison'), [{ action: 'cancel-comparison', comparisonId: id }]);
    const shown = await dialogShown(page);
    assert.match(shown.error, /^Mappegennemgangen blev stoppetIngen filer blev ændret\./);
    assert.equal(shown.summary, 'Gennemgangen blev ikke fuldført; der vises ingen resultater.');
    assert.equal(shown.view, 'disabled');
    assert.deepEqual(shown.rows, []);
    // The held request is let go; the page dropped it when it stopped.
    for (const route of held) await route.continue().catch(() => {});
    assert.equal(await page.isDisabled('#compare-scan'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'compare-scan');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('compare-dialog').open);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'compare-open');
  }, { expose, open: open('da') });
});


test('what the transfer filters leave out of a scan is noted, and a scan without them lists it', async () => {
  await suite.withPage(async (page) => {
    const calls = [];
    page.on('request', (r) => { if (r.url().endsWith('/api')) calls.push(JSON.parse(r.postData() || '{}')); });
    await openBoth(page, 'filters', { '.git': [null, base], '.git/config': ['x', base], 'a.txt': ['a', base] }, { 'a.txt': ['a', base] });
    await page.click('#compare-open');
    await page.locator('#compare-dialog[open]').waitFor();
    await scanned(page);
    assert.equal(calls.filter((call) => call.action === 'compare-tree').at(-1).noFilters, undefined);
    assert.deepEqual((await dialogShown(page)).rows.map((row) => row[0]), ['a.txt']);
    assert.ok(await page.locator('#compare-excluded').isVisible());
    await page.locator('#compare-excluded summary').click();
    assert.deepEqual(await page.locator('#compare-excluded li').allTextContents(), ['.git/']);
    await page.locator('#compare-excluded button').click();
    await waitUntil(page, () => [...document.querySelectorAll('#compare-rows th')].length === 3);
    assert.equal(calls.filter((call) => call.action === 'compare-tree').at(-1).noFilters, true);
    assert.equal(await page.isChecked('#compare-use-filters'), false);
    assert.deepEqual((await dialogShown(page)).rows.map((row) => [row[0], row[3]]), [
      ['.git', 'Only this computer'], ['.git/config', 'Only this computer'], ['a.txt', 'Reported metadata matches'],
    ]);
    assert.equal(await page.locator('#compare-excluded').isVisible(), false);
  }, { expose, open: open() });
});
