// The panels' columns, heads and icon view in headless Chromium against the
// real engine (and sshd for the server panel): what shows without a stored
// choice, a damaged stored record, switching columns and views and keeping
// them across a reload, sorting by a head, and the column menu's keys.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, makeTree, tempDir, waitUntil, waitForListing, exposingPage, connectServer } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

let engine;
let browser;
let sshd;
let files;
let folder;

test.before(async () => {
  files = tempDir('tarvolin-e2e-views-');
  fs.chmodSync(files, 0o755);
  folder = makeTree(path.join(files, 'panel'), {
    'alpha.txt': 'a'.repeat(300), 'beta.log': 'b'.repeat(10), 'gamma.bin': 'g'.repeat(5000), zeta: null,
  });
  [engine, browser, sshd] = await Promise.all([startEngine(), launchBrowser(), startSshd()]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop(), sshd && sshd.stop()]);
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

async function withPage(fn) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await exposingPage(context, ['request', 'state', 'renderConnection']);
    await fn(page);
    assert.deepEqual(page.problems(), [], 'no console errors or policy violations');
  } finally {
    await context.close();
  }
}

async function openLocal(page) {
  await page.fill('#local-input', folder);
  await page.press('#local-input', 'Enter');
  await waitForListing(page, 'local', folder);
}

async function start(page, stored) {
  await page.goto(engine.url);
  await waitForListing(page, 'local');
  await page.evaluate((record) => {
    localStorage.removeItem('tarvolin-local-tabs');
    if (record === null) localStorage.removeItem('tarvolin-panel-views');
    else localStorage.setItem('tarvolin-panel-views', record);
  }, stored);
  await page.reload();
  await waitForListing(page, 'local');
  await openLocal(page);
}

// What a panel shows: its heads, the cells of its first file row, its view.
function panelLooks(page, side) {
  return page.evaluate((s) => {
    const heads = [...document.querySelectorAll(`#${s}-columns .col`)].filter((cell) => !cell.hidden).map((cell) => cell.className.replace('col ', ''));
    const fileRow = [...document.querySelectorAll(`#${s}-list .file-item`)].find((item) => item.querySelector('.file-icon.file'));
    const cells = fileRow ? [...fileRow.querySelectorAll('.file-row .col')].map((cell) => cell.className.replace('col ', '')) : [];
    const list = document.getElementById(`${s}-list`);
    return {
      heads, cells, grid: list.classList.contains('grid-view'), tiles: list.querySelectorAll('.file-tile').length,
      pressed: document.getElementById(`${s}-view`).getAttribute('aria-pressed'),
    };
  }, side);
}

function rowNames(page) {
  return page.$$eval('#local-list .file-item .file-name', (names) => names.map((name) => name.textContent));
}

function storedViews(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem('tarvolin-panel-views')));
}

test('columns and the icon view come from the stored record value by value, switch in place and stay across a reload', async () => {
  await withPage(async (page) => {
    await start(page, null);
    assert.deepEqual(await panelLooks(page, 'local'), {
      heads: ['col-name', 'col-size', 'col-modified'], cells: ['col-size', 'col-modified'], grid: false, tiles: 0, pressed: 'false',
    });

    // A damaged record: an unknown view and a size that is no boolean fall
    // back; the valid Type choice holds.
    await start(page, JSON.stringify({ local: { view: 'tiles', columns: { size: 'no', type: true } }, remote: 7 }));
    assert.deepEqual(await panelLooks(page, 'local'), {
      heads: ['col-name', 'col-type', 'col-size', 'col-modified'], cells: ['col-type', 'col-size', 'col-modified'],
      grid: false, tiles: 0, pressed: 'false',
    });

    // The column menu: opening focuses its first box; a change rebuilds the rows.
    await page.click('#local-columns-button');
    assert.equal(await page.getAttribute('#local-columns-button', 'aria-expanded'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.column), 'size');
    await page.click('#local-columns-menu input[data-column="modified"]');
    await page.click('#local-columns-menu input[data-column="type"]');
    assert.deepEqual((await panelLooks(page, 'local')).cells, ['col-size']);
    assert.deepEqual((await storedViews(page)).local.columns, { size: true, modified: false, perms: true, type: false });

    // Escape closes the menu only: the key goes no further than the menu.
    await page.evaluate(() => {
      window.escapesSeen = 0;
      document.addEventListener('keydown', (event) => { if (event.key === 'Escape') window.escapesSeen += 1; });
    });
    await page.focus('#local-columns-menu input[data-column="size"]');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#local-columns-menu'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'local-columns-button');
    assert.equal(await page.evaluate(() => window.escapesSeen), 0);
    // A press outside closes an open menu too.
    await page.click('#local-columns-button');
    await page.click('#local-input');
    assert.equal(await page.isHidden('#local-columns-menu'), true);

    // The icon view: tiles, as many per line as 104-pixel tiles fit.
    await page.click('#local-view');
    let looks = await panelLooks(page, 'local');
    assert.equal(looks.grid, true);
    assert.equal(looks.pressed, 'true');
    assert.equal(looks.tiles, 4);
    assert.deepEqual(looks.heads, ['col-name', 'col-size']);
    await page.evaluate(() => {
      const list = document.getElementById('local-list');
      list.style.padding = '0px';
      list.style.width = '430px';
    });
    await waitUntil(page, () => document.getElementById('local-list').style.getPropertyValue('--grid-columns') === '4');
    const tile = await page.$eval('#local-list .file-tile .file-row', (row) => [...row.children].map((child) => child.className));
    assert.deepEqual(tile, ['thumb-frame', 'file-name', 'tile-size']);
    // Left and Right walk the tiles of a line; Down moves a whole line.
    const focusedName = () => page.evaluate(() => document.activeElement.closest('.file-item').querySelector('.file-name').textContent);
    await page.focus('#local-list .file-tile .file-row');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedName(), 'alpha.txt');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedName(), 'alpha.txt');
    await page.evaluate(() => { document.getElementById('local-list').style.width = '220px'; });
    await waitUntil(page, () => document.getElementById('local-list').style.getPropertyValue('--grid-columns') === '2');
    await page.focus('#local-list .file-tile .file-row');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedName(), 'beta.log');

    await page.reload();
    await waitForListing(page, 'local', folder);
    looks = await panelLooks(page, 'local');
    assert.equal(looks.grid, true, 'the view is kept');
    assert.deepEqual(looks.heads, ['col-name', 'col-size']);
    await page.click('#local-view');
    assert.deepEqual(await panelLooks(page, 'local'), { heads: ['col-name', 'col-size'], cells: ['col-size'], grid: false, tiles: 0, pressed: 'false' });
    assert.equal((await storedViews(page)).local.view, 'list');
  });
});

test('a head sorts like the sort menu and a second click turns the order round', async () => {
  await withPage(async (page) => {
    await start(page, null);
    assert.deepEqual(await rowNames(page), ['zeta', 'alpha.txt', 'beta.log', 'gamma.bin']);
    const sortOf = (column) => page.getAttribute(`#local-columns [data-sort-column="${column}"]`, 'aria-sort');
    assert.equal(await sortOf('name'), 'ascending');
    assert.equal(await page.getAttribute('#local-columns [data-sort-column="size"]', 'title'), 'Sort by Size');

    await page.click('#local-columns [data-sort-column="size"]');
    assert.equal(await page.inputValue('#local-sort'), 'size');
    assert.deepEqual(await rowNames(page), ['zeta', 'gamma.bin', 'alpha.txt', 'beta.log']);
    assert.deepEqual([await sortOf('size'), await sortOf('name')], ['descending', 'none']);

    await page.click('#local-columns [data-sort-column="size"]');
    assert.equal(await page.inputValue('#local-sort'), 'size-asc');
    assert.deepEqual(await rowNames(page), ['zeta', 'beta.log', 'alpha.txt', 'gamma.bin']);
    assert.equal(await sortOf('size'), 'ascending');

    await page.click('#local-columns [data-sort-column="name"]');
    assert.equal(await page.inputValue('#local-sort'), 'name');
    assert.deepEqual(await rowNames(page), ['zeta', 'alpha.txt', 'beta.log', 'gamma.bin']);

    // The menu and the heads tell one order.
    await page.selectOption('#local-sort', 'modified');
    assert.equal(await sortOf('modified'), 'descending');
    assert.equal(await sortOf('name'), 'none');
  });
});

test('files dragged in from outside the window are refused and their drop swallowed', async () => {
  await withPage(async (page) => {
    await start(page, null);
    const outcome = await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(['from outside'], 'outside.txt', { type: 'text/plain' }));
      const list = document.getElementById('local-list');
      const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data });
      list.dispatchEvent(over);
      const effect = data.dropEffect;
      const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data });
      list.dispatchEvent(drop);
      return { over: over.defaultPrevented, effect, drop: drop.defaultPrevented, jobs: window.tarvolinPage.state.jobs.length };
    });
    assert.deepEqual(outcome, { over: true, effect: 'none', drop: true, jobs: 0 });
  });
});

test('the server panel has its own columns, Permissions among them', async () => {
  await withPage(async (page) => {
    await start(page, null);
    const remote = sshd.ownedFolder('views-remote');
    fs.writeFileSync(path.join(remote, 'on-server.txt'), 'x');
    const problem = await connectServer(page, sshd.profile());
    assert.equal(problem, null);
    await page.fill('#remote-input', remote);
    await page.press('#remote-input', 'Enter');
    await waitForListing(page, 'remote', remote);

    assert.deepEqual(await panelLooks(page, 'remote'), {
      heads: ['col-name', 'col-perms', 'col-size', 'col-modified'], cells: ['col-perms', 'col-size', 'col-modified'],
      grid: false, tiles: 0, pressed: 'false',
    });
    await page.click('#remote-columns-button');
    assert.equal(await page.isVisible('#remote-thumbnails-option'), true, 'the server panel offers its thumbnail switch');
    await page.click('#remote-columns-menu input[data-column="perms"]');
    await page.keyboard.press('Escape');
    assert.deepEqual((await panelLooks(page, 'remote')).cells, ['col-size', 'col-modified']);
    assert.deepEqual((await panelLooks(page, 'local')).cells, ['col-size', 'col-modified'], 'the local panel keeps its own');
    const stored = await storedViews(page);
    assert.equal(stored.remote.columns.perms, false);
    assert.equal(stored.local.columns.perms, true);
    assert.equal(stored.remoteThumbnails, false);
  });
});
