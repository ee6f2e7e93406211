// Recent folders and servers in headless Chromium against the real engine and
// its demo FTP server, from seeded browser storage: cleaning what was stored,
// moving a folder to the front, the limit of 20, the ◷ menus and their keys,
// and pruning after a saved server is deleted.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, exposingPage, makeTree, tempDir, waitUntil, waitForListing, connectServer } = require('./harness.js');

const demo = { protocol: 'ftp', host: 'demo.tarvolin.invalid', port: 21, user: 'demo', key: '' };
const recentKey = 'tarvolin-recent';

let engine;
let browser;
let files;
const folders = [];

test.before(async () => {
  files = tempDir('tarvolin-e2e-recent-');
  for (let i = 1; i <= 22; i += 1) folders.push(path.join(files, `d${String(i).padStart(2, '0')}`));
  makeTree(files, Object.fromEntries(folders.map((folder) => [path.basename(folder), null])));
  [engine, browser] = await Promise.all([startEngine(), launchBrowser()]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop()]);
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

// Storage is seeded once per context, before the first page's script runs.
async function openPage(context, seed = {}) {
  await context.addInitScript((values) => {
    if (sessionStorage.getItem('test-seeded')) return;
    sessionStorage.setItem('test-seeded', '1');
    for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
  }, seed);
  const page = await exposingPage(context, ['state', 'connectSaved', 'openFolder', 'request', 'renderConnection', 'takeBook', 'recentPaletteEntries']);
  await page.goto(engine.url);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  await waitForListing(page, 'local');
  return page;
}

function stored(page) {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) || 'null'), recentKey);
}

function menuPaths(page, side) {
  return page.$$eval(`#${side}-recent-menu [role="menuitem"]`, (items) => items.map((item) => item.title || item.textContent));
}

test('a stored record is cleaned when read, and the 21st folder pushes the oldest out', async () => {
  const context = await browser.newContext();
  try {
    const seed = {
      local: [
        ...folders.slice(0, 20).map((folder, i) => ({ path: folder, time: 1000 - i })),
        { path: folders[0], time: 5 }, { path: '', time: 1 }, { path: 'x'.repeat(4097) }, 'text', null,
      ],
      // A list where a record belongs is not taken, and neither are servers of no saved server.
      remote: [{ path: '/' }],
      servers: [{ siteId: 'gone', time: 'soon' }],
    };
    const page = await openPage(context, { [recentKey]: JSON.stringify(seed), 'tarvolin-welcome-done': '1' });
    const start = await page.evaluate(() => window.tarvolinPage.state.local.path);
    await waitUntil(page, (key) => JSON.parse(localStorage.getItem(key) || '{}').servers?.length === 0, recentKey);
    let record = await stored(page);
    // The start folder came first, so d20, the oldest, fell off.
    assert.deepEqual(record.local.map((item) => item.path), [start, ...folders.slice(0, 19)]);
    assert.deepEqual(record.remote, {});
    assert.deepEqual(record.servers, []);

    // Choosing the third folder in the ◷ menu moves it to the front, without a second copy.
    await page.click('#local-recent');
    assert.equal(await page.getAttribute('#local-recent', 'aria-expanded'), 'true');
    const shown = await menuPaths(page, 'local');
    assert.deepEqual(shown, [start, ...folders.slice(0, 19)]);
    assert.equal(await page.getAttribute('#local-recent-menu [role="menuitem"]:first-child', 'aria-current'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.title), start);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.title), folders[1]);
    await page.keyboard.press('Enter');
    await waitForListing(page, 'local', folders[1]);
    assert.equal(await page.isHidden('#local-recent-menu'), true);
    record = await stored(page);
    assert.deepEqual(record.local.map((item) => item.path), [folders[1], start, folders[0], ...folders.slice(2, 19)]);

    // A new folder goes first and the list stays at 20.
    await page.evaluate((folder) => window.tarvolinPage.openFolder('local', folder), folders[21]);
    await waitForListing(page, 'local', folders[21]);
    record = await stored(page);
    assert.equal(record.local.length, 20);
    assert.equal(record.local[0].path, folders[21]);
    assert.ok(!record.local.some((item) => item.path === folders[18]), 'the oldest went');

    // Keys: Up on the opener opens at the last item, Home and End jump, Escape closes and focuses the opener.
    await page.focus('#local-recent');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.title), record.local[19].path);
    await page.keyboard.press('Home');
    assert.equal(await page.evaluate(() => document.activeElement.title), folders[21]);
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.title), record.local[19].path, 'Up wraps');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#local-recent-menu'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'local-recent');
    // A press outside closes an open menu.
    await page.click('#local-recent');
    await page.click('#local-filter');
    assert.equal(await page.isHidden('#local-recent-menu'), true);

    // The palette gets the recent folders it does not list already, without the one on screen, and the guide.
    const entries = await page.evaluate((listed) => window.tarvolinPage.recentPaletteEntries([{ group: 'Recent folders', keywords: `${listed} This computer` }])
      .map((entry) => [entry.group, entry.detail, entry.reason]), folders[1]);
    const expected = record.local.map((item) => item.path).filter((p) => p !== folders[21] && p !== folders[1]);
    assert.deepEqual(entries, [...expected.map((p) => ['Recent folders', `This computer · ${p}`, '']), ['Actions', '', '']]);
    await page.evaluate(() => window.tarvolinPage.recentPaletteEntries([])[1].run());
    await waitForListing(page, 'local', expected[0]);
    assert.deepEqual(page.problems(), []);
  } finally {
    await context.close();
  }
});

test('server folders belong to saved servers only, and a deleted server leaves nothing behind', async () => {
  const context = await browser.newContext();
  try {
    const page = await openPage(context, { 'tarvolin-welcome-done': '1' });
    // A connection that is not a saved server keeps nothing, and its ◷ says why.
    assert.equal(await connectServer(page, demo, 'vexu'), null);
    await page.evaluate(() => window.tarvolinPage.openFolder('remote', '/reports'));
    await waitForListing(page, 'remote', '/reports');
    assert.equal(await page.isDisabled('#remote-recent'), true);
    assert.equal(await page.getAttribute('#remote-recent', 'title'), 'Save this server in Saved servers to keep its recent folders.');
    assert.deepEqual((await stored(page)).remote, {});
    await page.click('#disconnect');
    await page.waitForSelector('#status[data-active="false"]');

    // Connecting to a saved server remembers the server and its start folder.
    const siteId = await page.evaluate(async (profile) => {
      const { request, takeBook, connectSaved } = window.tarvolinPage;
      const added = await request('save-site', { site: { id: '', name: 'Demo', profile, remember: true, restore: false }, password: 'vexu' });
      takeBook(added.book);
      return (await connectSaved(added.saved)) ? added.saved.id : '';
    }, demo);
    assert.ok(siteId);
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.activeSite), siteId);
    await page.evaluate(() => window.tarvolinPage.openFolder('remote', '/reports'));
    await waitForListing(page, 'remote', '/reports');
    let record = await stored(page);
    assert.deepEqual(record.servers.map((item) => item.siteId), [siteId]);
    assert.deepEqual(record.remote[siteId].map((item) => item.path), ['/reports', '/']);
    assert.equal(await page.isDisabled('#remote-recent'), false);
    await page.click('#remote-recent');
    assert.deepEqual(await menuPaths(page, 'remote'), ['/reports', '/']);
    await page.keyboard.press('Tab');
    assert.equal(await page.isHidden('#remote-recent-menu'), true);

    // After a disconnect the empty state lists the recent server, and it connects again.
    await page.click('#disconnect');
    await page.waitForSelector('#empty-recent:not([hidden])');
    assert.deepEqual(await page.$$eval('#empty-recent-list button', (buttons) => buttons.map((b) => b.textContent)), ['DemoFTP · demo@demo.tarvolin.invalid']);
    await page.click('#empty-recent-list button');
    await page.waitForSelector('#status[data-active="true"]');

    // Deleting the saved server drops it and its folders from the store.
    await page.click('#connect-open');
    await page.click(`.site-row[data-site="${siteId}"] .site-remove`);
    await page.click(`.site-row[data-site="${siteId}"] .site-remove`);
    await waitUntil(page, () => window.tarvolinPage.state.book.sites.length === 0);
    record = await stored(page);
    assert.deepEqual(record.servers, []);
    assert.deepEqual(record.remote, {});
    assert.equal(await page.isDisabled('#remote-recent'), true);
    assert.deepEqual(page.problems(), []);
  } finally {
    await context.close();
  }
});
