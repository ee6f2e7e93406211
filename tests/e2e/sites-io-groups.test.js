// The grouped server list of Saved servers in headless Chromium against the
// real engine: sections by group level, folding kept across reopening and
// opened by a search, and a group renamed with everything below it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, tempDir, waitUntil } = require('./harness.js');

let engine;
let browser;
const data = tempDir('tarvolin-e2e-groups-');

function saved(n, group) {
  return {
    id: String(n).repeat(48).slice(0, 48),
    name: `Server ${n}`,
    profile: { protocol: 'sftp', host: `host${n}.example`, user: 'ann', port: 22, key: '' },
    remember: false,
    restore: false,
    group,
  };
}

test.before(async () => {
  const sites = [saved(1, 'Clients'), saved(2, 'Clients/A'), saved(3, 'Clients/A'), saved(4, 'Work'), saved(5, '')];
  fs.writeFileSync(path.join(data, 'sites.json'), JSON.stringify({ sites, last: '' }));
  [engine, browser] = await Promise.all([startEngine({ data }), launchBrowser()]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop()]);
});

const section = (group) => `#site-list .site-group[data-group="${group}"]`;
const toggle = (group) => `${section(group)} > .site-group-head .site-group-toggle`;

async function reopen(page) {
  await page.click('#close-dialog');
  await page.waitForSelector('#connect-dialog', { state: 'hidden' });
  await page.click('#connect-open');
  await page.waitForSelector('#connect-dialog[open] .site-row');
}

test('groups fold, stay folded across reopening, open for a search and rename with their sub-groups', async () => {
  const context = await browser.newContext();
  const page = await watchedPage(context);
  const calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api')) calls.push(JSON.parse(r.postData() || '{}'));
  });
  await page.goto(engine.url);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  await page.click('#connect-open');
  await page.waitForSelector('#connect-dialog[open] .site-row');

  // Servers without a group first, then the groups by name; counts include sub-groups.
  const top = await page.$$eval('#site-list > li', (items) => items.map((li) => li.dataset.group || li.dataset.site));
  assert.deepEqual(top, ['5'.repeat(48), 'Clients', 'Work']);
  assert.match(await page.textContent(toggle('Clients')), /Clients\s*3 servers/);
  assert.match(await page.textContent(toggle('Clients/A')), /A\s*2 servers/);

  await page.click(toggle('Clients/A'));
  await page.click(toggle('Clients'));
  assert.equal(await page.getAttribute(toggle('Clients'), 'aria-expanded'), 'false');
  await reopen(page);
  assert.equal(await page.getAttribute(toggle('Clients'), 'aria-expanded'), 'false');
  assert.equal(await page.isHidden(`${section('Clients')} > .site-group-list`), true);
  assert.equal(await page.isVisible(toggle('Work')), true);

  // A search opens every group with a match and leaves the folding as it was.
  await page.fill('#site-search', 'host3');
  await waitUntil(page, () => document.querySelectorAll('#site-list .site-row').length === 1);
  assert.equal(await page.isVisible('#site-list .site-row'), true);
  await page.fill('#site-search', '');
  await waitUntil(page, () => document.querySelectorAll('#site-list .site-row').length === 5);
  assert.equal(await page.getAttribute(toggle('Clients'), 'aria-expanded'), 'false');

  // Renaming to the same path after normalising sends nothing.
  await page.click(`${section('Work')} > .site-group-head .site-group-rename`);
  await page.fill('.group-rename-field', '  Work / ');
  await page.press('.group-rename-field', 'Enter');
  await page.waitForSelector('.group-rename-field', { state: 'detached' });
  assert.equal(calls.filter((c) => c.action === 'rename-group').length, 0);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Work1 server');

  // Clients becomes Customers, with Clients/A, and both stay folded.
  await page.click(`${section('Clients')} > .site-group-head .site-group-rename`);
  await page.fill('.group-rename-field', 'Customers');
  await page.press('.group-rename-field', 'Enter');
  await page.waitForSelector(toggle('Customers'));
  assert.deepEqual(calls.filter((c) => c.action === 'rename-group').map((c) => [c.path, c.newName]), [['Clients', 'Customers']]);
  assert.equal(await page.getAttribute(toggle('Customers'), 'aria-expanded'), 'false');
  assert.equal(await page.getAttribute(toggle('Customers/A'), 'aria-expanded'), 'false');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.site-group').dataset.group), 'Customers');
  await reopen(page);
  assert.equal(await page.getAttribute(toggle('Customers'), 'aria-expanded'), 'false');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('tarvolin-collapsed-groups'))).sort(), ['Customers', 'Customers/A']);

  // Escape ends a rename without closing the dialog.
  await page.click(`${section('Work')} > .site-group-head .site-group-rename`);
  await page.press('.group-rename-field', 'Escape');
  await page.waitForSelector('.group-rename-field', { state: 'detached' });
  assert.equal(await page.isVisible('#connect-dialog'), true);
  assert.deepEqual(page.problems(), []);
  await context.close();
});
