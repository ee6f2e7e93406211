// The welcome guide and the what's new card in headless Chromium against the
// real engine. The engine's version reaches the page only from "about", so the
// tests change it by answering that one call themselves.
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite, waitUntil, waitForListing } = require('./harness.js');

const seenKey = 'tarvolin-whats-new-seen';
const doneKey = 'tarvolin-welcome-done';

const suite = pageSuite();

// `about` is what the stubbed engine answers to "about" (null: the real answer).
// `seed` is stored before the first load only, after the harness's own; a
// null value removes the key, as on a first installation.
async function openPage(page, { seed = { [seenKey]: null }, about = null } = {}) {
  await page.addInitScript((values) => {
    if (sessionStorage.getItem('test-seeded')) return;
    sessionStorage.setItem('test-seeded', '1');
    for (const [key, value] of Object.entries(values)) {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
    }
  }, seed);
  page.about = about;
  await page.route('**/api', async (route) => {
    const body = JSON.parse(route.request().postData() || '{}');
    if (body.action === 'about' && page.about) await route.fulfill({ json: page.about });
    else await route.continue();
  });
  await page.goto(suite.engine.url);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  await waitForListing(page, 'local');
}

function withPage(fn, start = {}) {
  return suite.withPage(fn, { open: (page) => openPage(page, start) });
}

async function reload(page) {
  await page.reload();
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  await waitForListing(page, 'local');
}

function storedValue(page, key) {
  return page.evaluate((k) => localStorage.getItem(k), key);
}

// The check has run once the stored version stands at the engine's.
function checked(page, version) {
  return waitUntil(page, ([k, v]) => localStorage.getItem(k) === v, [seenKey, version]);
}

test('the guide shows on the first start, skipping it is kept, and Help opens it again as a dialog', async () => {
  await withPage(async (page) => {
    await page.waitForSelector('#welcome:not([hidden])');
    assert.equal(await page.evaluate(() => document.getElementById('empty-remote').classList.contains('welcoming')), true);
    assert.equal(await page.textContent('#welcome-skip'), 'Skip guide');
    // A first installation that shows the guide records the version without the card.
    await waitUntil(page, (k) => /^\d+\.\d+\.\d+$/.test(localStorage.getItem(k) || ''), seenKey);
    assert.equal(await page.isHidden('#whats-new'), true);

    await page.click('#welcome-skip');
    assert.equal(await storedValue(page, doneKey), '1');
    assert.equal(await page.isHidden('#welcome'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'empty-connect');
    await reload(page);
    assert.equal(await page.isHidden('#welcome'), true);

    await page.click('#support-open');
    await page.click('#support-welcome');
    await page.waitForSelector('#welcome-dialog[open] #welcome:not([hidden])');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'welcome-language');
    assert.equal(await page.textContent('#welcome-skip'), 'Close');
    // The guide's choices act as the sidebar's do.
    await page.selectOption('#welcome-language', 'da');
    assert.equal(await page.inputValue('#language-select'), 'da');
    assert.equal(await page.textContent('#welcome-title'), 'Velkommen til Tarvolin');
    assert.equal(await page.textContent('#welcome-skip'), 'Luk');
    await page.selectOption('#welcome-theme', 'light');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    await page.click('#welcome-skip');
    await waitUntil(page, () => !document.getElementById('welcome-dialog').open);
    assert.equal(await page.evaluate(() => document.getElementById('welcome').parentElement.id), 'empty-remote');
    assert.equal(await page.isHidden('#welcome'), true);

    // Connect… leaves the dialog for Saved servers.
    await page.click('#support-open');
    await page.click('#support-welcome');
    await page.click('#welcome-connect');
    await page.waitForSelector('#connect-dialog[open]');
    assert.equal(await page.evaluate(() => document.getElementById('welcome-dialog').open), false);
    // Import… leaves it too, opens Saved servers and presses its import button.
    await page.click('#close-dialog');
    await page.click('#support-open');
    await page.click('#support-welcome');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#welcome-import')]);
    assert.ok(chooser);
    assert.equal(await page.evaluate(() => document.getElementById('connect-dialog').open), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'import-sites');
  });
});

test('the guide\'s Appearance shows the theme in use, however it was chosen', async () => {
  await withPage(async (page) => {
    await page.waitForSelector('#welcome:not([hidden])');
    const shown = () => page.evaluate(() => [document.documentElement.dataset.theme || 'dark', document.getElementById('welcome-theme').value]);
    assert.deepEqual(await shown(), ['light', 'light'], 'a stored light theme');
    await page.click('#theme-toggle');
    assert.deepEqual(await shown(), ['dark', 'dark'], 'the header\'s switch');
    await page.click('#theme-toggle');
    assert.deepEqual(await shown(), ['light', 'light']);
    await page.selectOption('#welcome-theme', 'dark');
    assert.deepEqual(await shown(), ['dark', 'dark'], 'the guide\'s own choice');
  }, { seed: { [seenKey]: null, 'tarvolin-appearance': 'light' } });
});

test('the what\'s new card shows once when the version moves from 1.2.3 to 1.3.0, and not going back', async () => {
  await withPage(async (page) => {
    await page.waitForSelector('#whats-new:not([hidden])');
    assert.equal(await storedValue(page, seenKey), '1.3.0');
    assert.equal(await page.textContent('#whats-new-version'), 'Tarvolin 1.3.0');
    // It opened without taking the focus, and names no other system's desktop here.
    assert.equal(await page.evaluate(() => document.getElementById('whats-new').contains(document.activeElement)), false);
    assert.equal(await page.isHidden('#whats-new-mac'), true);
    assert.deepEqual(await page.$$eval('.whats-new-list strong', (els) => els.filter((el) => el.offsetParent).map((el) => el.textContent)), [
      'Ondri AI follows along', 'Faster transfers', 'Sync profiles', 'Connection tabs', 'Text diff, editor and filters', 'SSH keys',
    ]);

    // Escape inside the card closes only the card and gives the focus back.
    await page.focus('#local-input');
    await page.click('#support-open');
    await page.click('#support-whats-new');
    assert.equal(await page.evaluate(() => document.getElementById('support-dialog').open), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'whats-new');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#whats-new'), true);
    assert.equal(await page.evaluate(() => document.querySelector('dialog[open]')), null);

    await reload(page);
    await checked(page, '1.3.0');
    assert.equal(await page.isHidden('#whats-new'), true, 'once per version');

    page.about = { version: '1.2.3', platform: 'linux' };
    await reload(page);
    await checked(page, '1.2.3');
    assert.equal(await page.isHidden('#whats-new'), true, 'an older version shows nothing');

    // On a Mac the card also names its desktop.
    page.about = { version: '1.4.0', platform: 'darwin' };
    await reload(page);
    await page.waitForSelector('#whats-new:not([hidden])');
    assert.equal(await page.isVisible('#whats-new-mac'), true);
    await page.click('#whats-new-x');
    assert.equal(await page.isHidden('#whats-new'), true);
  }, { seed: { [doneKey]: '1', [seenKey]: '1.2.3' }, about: { version: '1.3.0', platform: 'linux' } });
});

test('an installation that stored nothing and shows no guide counts as an update', async () => {
  await withPage(async (page) => {
    await page.waitForSelector('#whats-new:not([hidden])');
    assert.equal(await page.isHidden('#welcome'), true);
    assert.equal(await storedValue(page, seenKey), '1.3.0');
  }, { seed: { [doneKey]: '1', [seenKey]: null }, about: { version: '1.3.0', platform: 'linux' } });
});
