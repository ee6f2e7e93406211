// The panels' folder bookmarks in headless Chromium against the real engine:
// the star bookmarks and unbookmarks the open folder, the menu works from the
// keyboard, a full list warns without asking the engine, and a server panel
// without a saved server offers no bookmarks.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, exposingPage, tempDir, makeTree, waitUntil } = require('./harness.js');

let engine;
let browser;
let tree;

test.before(async () => {
  tree = tempDir('tarvolin-e2e-bookmarks-');
  makeTree(tree, { alpha: null, beta: null, gamma: null });
  [engine, browser] = await Promise.all([startEngine(), launchBrowser()]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop()]);
  if (tree) fs.rmSync(tree, { recursive: true, force: true });
});

async function openApp() {
  const context = await browser.newContext();
  const page = await exposingPage(context, ['state', 'request', 'takeBook', 'renderAllBookmarks']);
  const calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api')) calls.push(JSON.parse(r.postData() || '{}'));
  });
  page.calls = calls;
  page.marks = () => calls.filter((c) => c.action === 'add-bookmark' || c.action === 'remove-bookmark');
  await page.goto(engine.url);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  return page;
}

async function openLocal(page, folder) {
  await page.fill('#local-input', folder);
  await page.press('#local-input', 'Enter');
  await waitUntil(page, (want) => window.tarvolinPage.state.local && window.tarvolinPage.state.local.path === want && !document.querySelector('#local-bookmark').disabled, folder);
}

test('the star bookmarks the open folder and the menu opens and removes bookmarks from the keyboard', async () => {
  const page = await openApp();
  for (const name of ['alpha', 'beta', 'gamma']) {
    await openLocal(page, path.join(tree, name));
    assert.equal(await page.textContent('#local-bookmark'), '☆');
    await page.click('#local-bookmark');
    await waitUntil(page, () => document.querySelector('#local-bookmark').textContent === '★');
    assert.equal(await page.textContent('#folder-status'), `Bookmarked ${name}.`);
  }
  assert.equal(await page.getAttribute('#local-bookmark', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('#local-bookmark', 'aria-label'), 'Remove the bookmark for this folder');
  assert.deepEqual(page.marks().map((c) => [c.action, c.side, c.path, c.name]), [
    ['add-bookmark', 'local', path.join(tree, 'alpha'), undefined],
    ['add-bookmark', 'local', path.join(tree, 'beta'), undefined],
    ['add-bookmark', 'local', path.join(tree, 'gamma'), undefined],
  ]);

  // Down on the menu button opens at the first item; Up wraps to the last; Home and End.
  await page.focus('#local-bookmarks');
  await page.keyboard.press('ArrowDown');
  await page.waitForSelector('#local-bookmark-menu:not([hidden])');
  const focusedPath = () => page.evaluate(() => document.activeElement.dataset.path || '');
  assert.equal(await focusedPath(), path.join(tree, 'alpha'));
  assert.equal(await page.getAttribute('#local-bookmarks', 'aria-expanded'), 'true');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focusedPath(), path.join(tree, 'gamma'));
  assert.equal(await page.getAttribute(`#local-bookmark-menu [data-path="${path.join(tree, 'gamma')}"]`, 'aria-current'), 'true');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedPath(), path.join(tree, 'alpha'));
  await page.keyboard.press('End');
  assert.equal(await focusedPath(), path.join(tree, 'gamma'));
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedPath(), path.join(tree, 'beta'));

  // Delete removes the focused bookmark and the menu stays open on its first item.
  await page.keyboard.press('Delete');
  await waitUntil(page, () => document.querySelectorAll('#local-bookmark-menu .bookmark-item').length === 2);
  assert.deepEqual(page.marks().at(-1), { action: 'remove-bookmark', side: 'local', path: path.join(tree, 'beta') });
  assert.equal(await focusedPath(), path.join(tree, 'alpha'));

  // Escape closes and gives the button the focus; Enter on an item opens its folder.
  await page.keyboard.press('Escape');
  await page.waitForSelector('#local-bookmark-menu', { state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'local-bookmarks');
  await page.keyboard.press('ArrowDown');
  await page.waitForSelector('#local-bookmark-menu:not([hidden])');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#local-bookmark-menu', { state: 'hidden' });
  await waitUntil(page, (want) => window.tarvolinPage.state.local.path === want, path.join(tree, 'alpha'));
  assert.equal(await page.textContent('#local-bookmark'), '★');

  // The star of a bookmarked folder removes it.
  await page.click('#local-bookmark');
  await waitUntil(page, () => document.querySelector('#local-bookmark').textContent === '☆');
  assert.equal(await page.textContent('#folder-status'), 'Removed the bookmark for alpha.');
  assert.deepEqual(page.problems(), []);
  await page.context().close();
});

test('a full list warns without a request, and a server panel without a saved server has no bookmarks', async () => {
  const page = await openApp();
  // Fill the local list until the engine takes no more, as earlier sessions would have.
  await page.evaluate(async () => {
    const { request, takeBook, renderAllBookmarks } = window.tarvolinPage;
    for (let i = 0; ; i += 1) {
      const answer = await request('add-bookmark', { side: 'local', path: `/srv/mark-${i}` });
      if (answer.error) break;
      takeBook(answer.book);
    }
    renderAllBookmarks();
  });
  await openLocal(page, path.join(tree, 'beta'));
  const before = page.marks().length;
  await page.click('#local-bookmark');
  await page.waitForSelector('#notice:not([hidden])');
  assert.match(await page.textContent('#notice'), /You already have 100 bookmarks here/);
  assert.match(await page.textContent('#notice'), /Remove a bookmark before adding another\./);
  assert.equal(page.marks().length, before, 'nothing was sent');
  assert.equal(await page.textContent('#local-bookmark'), '☆');

  // Removing one still works.
  await page.click('#local-bookmarks');
  await page.waitForSelector('#local-bookmark-menu:not([hidden])');
  assert.equal(await page.locator('#local-bookmark-menu .bookmark-item').count(), 100);
  await page.keyboard.press('Delete');
  await waitUntil(page, () => document.querySelectorAll('#local-bookmark-menu .bookmark-item').length === 99);
  await page.keyboard.press('Tab');
  await page.waitForSelector('#local-bookmark-menu', { state: 'hidden' });

  // No connection, no saved server: the server star and menu are off and say why.
  assert.equal(await page.isDisabled('#remote-bookmark'), true);
  assert.equal(await page.isDisabled('#remote-bookmarks'), true);
  assert.equal(await page.getAttribute('#remote-bookmark', 'title'), 'Save this server in Saved servers to bookmark its folders.');
  assert.deepEqual(page.problems(), []);
  await page.context().close();
});
