// The trusted-servers list of Saved servers and the review of a changed SSH
// host key, in headless Chromium against the real engine and sshd: keys made
// by real connects are listed, removed with two clicks, and a changed key is
// forgotten only through the review, after which the new fingerprint is shown.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, exposingPage, connectServer, waitUntil } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

let engine;
let browser;
let sshd;

test.before(async () => {
  [engine, browser, sshd] = await Promise.all([startEngine(), launchBrowser(), startSshd()]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop(), sshd && sshd.stop()]);
});

const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');

async function openPage() {
  const context = await browser.newContext();
  const page = await exposingPage(context, ['request', 'state', 'renderConnection']);
  await page.goto(engine.url);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  return { context, page };
}

function listRows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#host-key-list li')].map((item) => ({
    id: item.dataset.hostKey || '',
    endpoint: (item.querySelector('.host-key-endpoint') || item).textContent,
    detail: (item.querySelector('.host-key-detail') || {}).textContent || '',
    button: (item.querySelector('.host-key-remove') || {}).textContent || '',
  })));
}

async function openPanel(page) {
  await page.click('#connect-open');
  await page.waitForSelector('#connect-dialog[open]');
  await page.click('#host-keys-panel summary');
  await page.waitForSelector('#host-key-list li');
}

test('keys of real connects are listed and a removal takes two clicks that a toggle starts over', async () => {
  const { context, page } = await openPage();
  const endpoint = `[127.0.0.1]:${sshd.port}`;
  assert.equal(await connectServer(page, sshd.profile()), null);
  await page.evaluate(() => window.tarvolinPage.request('disconnect'));
  // A damaged file still lists, so that it can be removed.
  const damaged = sha256('damaged.example');
  fs.writeFileSync(path.join(engine.data, `host-${damaged}`), 'not a key\n', { mode: 0o600 });

  await openPanel(page);
  let rows = await listRows(page);
  assert.equal(rows.length, 2);
  assert.equal(rows[0].endpoint, endpoint);
  assert.match(rows[0].detail, /^ssh-ed25519 SHA256:[A-Za-z0-9+/]{43}$/);
  assert.deepEqual(rows[1], { id: damaged, endpoint: 'Unknown server', detail: 'Unreadable key', button: 'Remove' });

  const first = page.locator(`#host-key-list [data-host-key="${sha256(endpoint)}"] .host-key-remove`);
  await first.click();
  rows = await listRows(page);
  assert.equal(rows[0].button, 'Confirm remove');
  assert.equal(rows[1].button, 'Remove', 'only the clicked row waits for confirmation');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.armed), 'true', 'the confirm button takes the focus');
  assert.equal(await first.getAttribute('aria-label'), `Confirm removal of the saved key of ${endpoint}`);

  // Closing and opening the panel starts over: the next click only arms again.
  await page.click('#host-keys-panel summary');
  await page.click('#host-keys-panel summary');
  await waitUntil(page, () => document.querySelector('#host-key-list .host-key-remove').textContent === 'Remove');
  await first.click();
  assert.equal(fs.existsSync(path.join(engine.data, `host-${sha256(endpoint)}`)), true);
  await first.click();
  await waitUntil(page, () => document.querySelectorAll('#host-key-list li').length === 1);
  assert.equal(fs.existsSync(path.join(engine.data, `host-${sha256(endpoint)}`)), false);
  assert.match(await page.textContent('#site-feedback'), /Server key removed/);
  assert.match(await page.textContent('#site-feedback'), /asks you to verify its fingerprint again/);

  await page.locator(`#host-key-list [data-host-key="${damaged}"] .host-key-remove`).click();
  await page.locator(`#host-key-list [data-host-key="${damaged}"] .host-key-remove`).click();
  await waitUntil(page, () => document.querySelector('#host-key-list li').textContent === 'No server keys are saved yet.');
  assert.deepEqual(fs.readdirSync(engine.data).filter((name) => /^host-/.test(name)), []);

  const again = await page.evaluate((account) => window.tarvolinPage.request('connect', { profile: account }), sshd.profile());
  assert.equal(again.error.code, 'VERIFY_HOST', 'the next connection asks for a fingerprint again');
  assert.deepEqual(page.problems(), []);
  await context.close();
});

test('a changed host key is forgotten through the review and the new fingerprint is verified', async () => {
  const { context, page } = await openPage();
  const account = sshd.profile();
  const saved = await page.evaluate(async (profile) => window.tarvolinPage.request('save-site', {
    site: { id: '', name: 'Review box', profile, remember: false, restore: false },
  }), account);
  assert.equal(saved.error, undefined);
  const oldKey = await connectServer(page, account).then(() => page.evaluate(() => window.tarvolinPage.request('host-keys')));
  const oldFingerprint = oldKey.hostKeys[0].fingerprint;
  await page.evaluate(() => window.tarvolinPage.request('disconnect'));
  await sshd.replaceHostKey();

  await page.reload();
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  await page.click('#connect-open');
  await page.locator('#site-list .site-connect', { hasText: 'Review box' }).click();
  const review = page.locator('#connection-result .host-key-review-open');
  await review.waitFor();
  assert.match(await page.textContent('#connection-result'), /The server identity could not be verified/);
  assert.equal(await page.textContent('.host-key-review-open'), 'Review new server key…');

  await review.click();
  assert.match(await page.textContent('#connection-result .trust-warning'), /intercepting the connection/);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel', 'Cancel takes the focus first');
  await page.click('#connection-result .host-key-review-cancel');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('host-key-review-open')), true);
  assert.equal(await page.locator('#connection-result .host-key-forget').count(), 0);
  assert.equal(fs.existsSync(path.join(engine.data, `host-${sha256(`[127.0.0.1]:${sshd.port}`)}`)), true, 'Cancel forgets nothing');

  await review.click();
  await page.click('#connection-result .host-key-forget');
  await page.waitForSelector('#connection-result [name="fingerprint"]');
  assert.match(await page.textContent('#connection-result'), /Verify this server/);
  const offered = await page.locator('#connection-result [name="fingerprint"]').first().getAttribute('value');
  assert.notEqual(offered, oldFingerprint, 'the new key is shown to compare, not the old one');
  await page.locator('#connection-result [name="fingerprint"]').first().check();
  await page.click('#connect-submit');
  await page.waitForSelector('#status[data-active="true"]');
  const now = await page.evaluate(() => window.tarvolinPage.request('host-keys'));
  assert.deepEqual(now.hostKeys.map((row) => row.fingerprint), [offered]);
  assert.deepEqual(page.problems([/Failed to load resource/]), []);
  await context.close();
});
