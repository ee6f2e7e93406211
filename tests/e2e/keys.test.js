// The SSH keys dialog in headless Chromium against the real engine with a
// temporary home folder and sshd: creating pairs with and without a
// passphrase, the editor's key choice, and adding a key to the server's
// authorized_keys after a confirmation.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, tempDir, waitUntil } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

let engine;
let browser;
let sshd;
const home = tempDir('tarvolin-e2e-keys-home-');
const keyFolder = path.join(home, '.ssh');

test.before(async () => {
  [engine, browser, sshd] = await Promise.all([startEngine({ env: { HOME: home } }), launchBrowser(), startSshd({ home: true })]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop(), sshd && sshd.stop()]);
  fs.rmSync(home, { recursive: true, force: true });
});

async function openApp(context) {
  const page = await watchedPage(context);
  // The bodies the page sends, so a test can see what went to the engine.
  page.sent = [];
  page.on('request', (req) => {
    if (req.url().endsWith('/api') && req.method() === 'POST') page.sent.push(JSON.parse(req.postData()));
  });
  await page.goto(engine.url);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  return page;
}

// Saved servers, a new server's editor, its advanced part, then SSH keys….
async function openKeysFromEditor(page) {
  await page.click('#connect-open');
  if (await page.isHidden('#connect-form')) await page.click('#add-site');
  if (!(await page.$eval('#server-advanced', (part) => part.open))) await page.click('#server-advanced summary');
  await page.click('#editor-ssh-keys');
  await page.waitForSelector('#ssh-keys-dialog[open]');
  await waitUntil(page, () => !/Reading/.test(document.getElementById('ssh-keys-status').textContent));
}

async function createKey(page, name, passphrase, again = passphrase) {
  if (!(await page.$eval('#ssh-key-new', (part) => part.open))) await page.click('#ssh-key-new summary');
  await page.fill('#ssh-key-name', name);
  await page.fill('#ssh-key-comment', ' me@e2e ');
  await page.fill('#ssh-key-passphrase', passphrase);
  await page.fill('#ssh-key-passphrase-again', again);
  await page.press('#ssh-key-passphrase-again', 'Enter');
}

test('a person creates keys, picks one in the editor and adds it to the server', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: engine.origin });
  const page = await openApp(context);
  await openKeysFromEditor(page);
  assert.equal(await page.textContent('#ssh-keys-status'), `No public keys in ${keyFolder}.`);

  // Different passphrases: nothing is sent and both fields are emptied.
  const before = page.sent.length;
  await createKey(page, 'id_mismatch', 'one passphrase', 'another one');
  assert.match(await page.textContent('#ssh-keys-error'), /The passphrases do not match\./);
  assert.equal(page.sent.length, before);
  assert.equal(await page.inputValue('#ssh-key-passphrase'), '');
  assert.equal(await page.inputValue('#ssh-key-passphrase-again'), '');
  assert.equal(fs.existsSync(path.join(keyFolder, 'id_mismatch')), false);

  // Without a passphrase: no passphrase field goes to the engine.
  await createKey(page, 'id_plain', '');
  await waitUntil(page, () => /was created/.test(document.getElementById('ssh-keys-status').textContent));
  const plainCall = page.sent.find((body) => body.action === 'ssh-key-create' && body.name === 'id_plain');
  assert.deepEqual(plainCall, { action: 'ssh-key-create', name: 'id_plain', comment: 'me@e2e' });
  assert.equal(await page.$eval('#ssh-key-new', (part) => part.open), false, 'the section closes after a creation');

  // With a passphrase, which is not kept anywhere on the page.
  const passphrase = 'a phrase the page forgets';
  await createKey(page, 'id_locked', passphrase);
  await waitUntil(page, () => document.querySelectorAll('#ssh-key-list .ssh-key-row').length === 2);
  assert.equal(await page.inputValue('#ssh-key-passphrase'), '');
  const kept = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) +
    document.body.innerText + [...document.querySelectorAll('input')].map((input) => input.value).join('\n'));
  assert.equal(kept.includes(passphrase), false);
  assert.ok(fs.statSync(path.join(keyFolder, 'id_locked')).isFile());
  assert.equal(await page.textContent('#ssh-keys-status'), 'id_locked was created.');

  // Rows in the engine's order, with type, comment and fingerprint; without
  // a connection no key can be added.
  const rows = await page.$$eval('#ssh-key-list .ssh-key-row', (items) => items.map((row) => ({
    name: row.dataset.key, text: row.innerText, disabled: row.querySelector('.ssh-key-install').disabled,
    tip: row.querySelector('.ssh-key-install').title,
  })));
  assert.deepEqual(rows.map((row) => row.name), ['id_locked', 'id_plain']);
  for (const row of rows) {
    assert.match(row.text, /ssh-ed25519 · me@e2e/);
    assert.match(row.text, /Fingerprint: SHA256:[A-Za-z0-9+/]{43}/);
    assert.equal(row.disabled, true);
    assert.equal(row.tip, 'Connect to an SFTP server first.');
  }
  await page.click('#ssh-key-list .ssh-key-row[data-key="id_plain"] .ssh-key-copy');
  // The clipboard takes its text in the background; the status says so once it has.
  await waitUntil(page, () => document.getElementById('ssh-keys-status').textContent !== 'id_locked was created.');
  assert.equal(await page.textContent('#ssh-keys-status'), 'The public key id_plain was copied.');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, fs.readFileSync(path.join(keyFolder, 'id_plain.pub'), 'utf8').trim());

  // Back in the editor the new keys are offered; choosing one fills the path.
  await page.click('#ssh-keys-close');
  await waitUntil(page, () => document.getElementById('sftp-key-choice').options.length === 3);
  assert.equal(await page.isVisible('#sftp-key-choice'), true);
  await page.selectOption('#sftp-key-choice', path.join(keyFolder, 'id_plain'));
  assert.equal(await page.inputValue('#connect-form [name="key"]'), path.join(keyFolder, 'id_plain'));
  await page.check('#connect-form [name="protocol"][value="ftp"]');
  assert.equal(await page.isVisible('#sftp-key-choice'), false, 'FTP servers have no key choice');
  await page.check('#connect-form [name="protocol"][value="sftp"]');
  assert.equal(await page.isVisible('#sftp-key-choice'), true);

  // Connected to sshd with the fixture's key, the same dialog adds id_plain.
  await page.fill('#connect-form [name="name"]', 'Keys box');
  await page.fill('#connect-form [name="host"]', '127.0.0.1');
  await page.fill('#connect-form [name="user"]', sshd.user);
  await page.fill('#connect-form [name="port"]', String(sshd.port));
  await page.fill('#connect-form [name="key"]', sshd.clientKey);
  await page.click('#connect-submit');
  await page.waitForSelector('#connection-result [name="fingerprint"]');
  await page.locator('#connection-result [name="fingerprint"]').first().check();
  await page.click('#connect-submit');
  await page.waitForSelector('#status[data-active="true"]');

  await openKeysFromEditor(page);
  const server = `${sshd.user}@127.0.0.1`;
  await page.click('#ssh-key-list .ssh-key-row[data-key="id_plain"] .ssh-key-install');
  const confirmText = await page.textContent('#ssh-keys-confirm');
  assert.match(confirmText, new RegExp(`Add id_plain to ${server}\\?`));
  const fingerprint = await page.$eval('#ssh-key-list .ssh-key-row[data-key="id_plain"] .fingerprint', (el) => el.textContent);
  assert.ok(confirmText.includes(fingerprint));
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
  assert.equal(page.sent.some((body) => body.action === 'ssh-key-install'), false, 'nothing is sent before the confirmation');
  await page.click('#ssh-keys-confirm-add');
  await waitUntil(page, () => /was added to|already has/.test(document.getElementById('ssh-keys-status').textContent) ||
    !document.getElementById('ssh-keys-error').hidden);
  assert.equal(await page.textContent('#ssh-keys-status'), `id_plain was added to ${server}.`);
  const authorized = path.join(sshd.home, '.ssh', 'authorized_keys');
  const line = fs.readFileSync(path.join(keyFolder, 'id_plain.pub'), 'utf8').trim();
  assert.equal(fs.readFileSync(authorized, 'utf8'), `${line}\n`);

  // Again: the server has it already and nothing changes.
  await page.click('#ssh-key-list .ssh-key-row[data-key="id_plain"] .ssh-key-install');
  await page.click('#ssh-keys-confirm-add');
  await waitUntil(page, () => /already has/.test(document.getElementById('ssh-keys-status').textContent));
  assert.equal(await page.textContent('#ssh-keys-status'), `${server} already has id_plain. Nothing was changed.`);
  assert.equal(fs.readFileSync(authorized, 'utf8'), `${line}\n`);
  assert.equal(await page.$$eval('#ssh-key-list .ssh-key-row', (items) => items.length), 2);

  // Closing empties the passphrase fields and drops a pending confirmation.
  await page.click('#ssh-key-list .ssh-key-row[data-key="id_locked"] .ssh-key-install');
  await page.click('#ssh-key-new summary');
  await page.fill('#ssh-key-passphrase', 'typed then abandoned');
  await page.keyboard.press('Escape');
  // The dialog's close event empties the fields once it has closed.
  await waitUntil(page, () => !document.getElementById('ssh-keys-dialog').open &&
    document.getElementById('ssh-key-passphrase').value === '');
  assert.equal(await page.isHidden('#ssh-keys-confirm'), true);
  assert.deepEqual(page.problems(), []);
  await context.close();
});

test('the editor fills its key choice only from the newest answer', async () => {
  const context = await browser.newContext();
  const page = await openApp(context);
  // The first answer is read at once but handed to the page only after the second.
  let asked = 0;
  let fetched;
  let release;
  let delivered;
  const firstFetched = new Promise((resolve) => { fetched = resolve; });
  const released = new Promise((resolve) => { release = resolve; });
  const firstDelivered = new Promise((resolve) => { delivered = resolve; });
  await page.route('**/api', async (route) => {
    const body = JSON.parse(route.request().postData() || '{}');
    if (body.action === 'ssh-keys' && asked++ === 0) {
      const response = await route.fetch();
      fetched();
      await released;
      await route.fulfill({ response });
      delivered();
      return;
    }
    await route.continue();
  });
  await page.click('#connect-open');
  if (await page.isHidden('#connect-form')) await page.click('#add-site');
  await firstFetched;
  // A key that only the second answer knows, and the editor opened again.
  fs.copyFileSync(path.join(keyFolder, 'id_plain'), path.join(keyFolder, 'id_later'));
  fs.copyFileSync(path.join(keyFolder, 'id_plain.pub'), path.join(keyFolder, 'id_later.pub'));
  await page.click('#cancel-dialog');
  await page.click('#add-site');
  await waitUntil(page, () => [...document.getElementById('sftp-key-choice').options].some((o) => o.value.endsWith('/id_later')));
  const fresh = await page.$$eval('#sftp-key-choice option', (options) => options.map((o) => o.value));
  release();
  await firstDelivered;
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  assert.deepEqual(await page.$$eval('#sftp-key-choice option', (options) => options.map((o) => o.value)), fresh);
  assert.deepEqual(page.problems(), []);
  await context.close();
});
