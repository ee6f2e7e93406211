// The server editor's ~/.ssh/config option in headless Chromium against the
// real engine and sshd: shown for SFTP only, warning while ticked, the host
// field worded for an alias, only an SFTP server saved with the option, and
// an alias of the engine's ~/.ssh/config connecting after its key is
// compared at the address the alias resolves to.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, tempDir } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

let engine;
let browser;
let sshd;
let home;

test.before(async () => {
  [browser, sshd] = await Promise.all([launchBrowser(), startSshd()]);
  home = tempDir('tarvolin-e2e-home-');
  fs.mkdirSync(path.join(home, '.ssh'), { mode: 0o700 });
  fs.writeFileSync(path.join(home, '.ssh', 'config'),
    `Host buildbox\n  HostName 127.0.0.1\n  IdentityFile ${sshd.clientKey}\n  IdentitiesOnly yes\n`, { mode: 0o600 });
  // The engine reads the config of the HOME it starts with.
  const own = process.env.HOME;
  process.env.HOME = home;
  try {
    engine = await startEngine();
  } finally {
    process.env.HOME = own;
  }
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop(), sshd && sshd.stop()]);
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

async function savedSites(page) {
  return page.evaluate(async () => {
    const response = await fetch('/api', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tarvolin-Token': sessionStorage.getItem('tarvolin-token') },
      body: JSON.stringify({ action: 'sites' }),
    });
    return (await response.json()).book.sites;
  });
}

async function editorLooks(page) {
  return page.evaluate(() => ({
    row: !document.getElementById('ssh-config-row').hidden,
    warning: !document.getElementById('ssh-config-warning').hidden,
    label: document.getElementById('server-host-label').textContent,
    placeholder: document.querySelector('#connect-form [name="host"]').placeholder,
  }));
}

test('the option shows for SFTP only, warns while ticked, and an FTP server is saved without it', async () => {
  const context = await browser.newContext();
  const page = await watchedPage(context);
  await page.goto(engine.url);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  await page.click('#connect-open');
  await page.waitForSelector('#connect-form:not([hidden])');
  await page.click('#server-advanced summary');

  assert.deepEqual(await editorLooks(page),
    { row: true, warning: false, label: 'Server address', placeholder: 'sftp.example.com' });
  await page.check('#connect-form [name="useSSHConfig"]');
  assert.deepEqual(await editorLooks(page), {
    row: true, warning: true, label: 'Host or alias', placeholder: 'sftp.example.com or an alias from ~/.ssh/config',
  });
  assert.match(await page.textContent('#ssh-config-warning'), /can run commands \(ProxyCommand\)/);

  // Left ticked while the protocol moves to FTP: hidden, and not saved.
  await page.check('#connect-form [name="protocol"][value="ftp"]');
  assert.deepEqual(await editorLooks(page),
    { row: false, warning: false, label: 'Server address', placeholder: 'sftp.example.com' });
  await page.fill('#connect-form [name="name"]', 'Plain');
  await page.fill('#connect-form [name="host"]', 'ftp.example.com');
  await page.fill('#connect-form [name="user"]', 'someone');
  await page.click('#save-site');
  await page.waitForSelector('#connect-form', { state: 'hidden' });

  await page.click('#add-site');
  await page.fill('#connect-form [name="name"]', 'Alias');
  await page.fill('#connect-form [name="host"]', 'buildbox');
  await page.fill('#connect-form [name="user"]', 'someone');
  if (!(await page.getAttribute('#server-advanced', 'open'))) await page.click('#server-advanced summary');
  await page.check('#connect-form [name="useSSHConfig"]');
  await page.click('#save-site');
  await page.waitForSelector('#connect-form', { state: 'hidden' });

  const sites = await savedSites(page);
  const byName = Object.fromEntries(sites.map((site) => [site.name, site.profile]));
  assert.equal(byName.Plain.protocol, 'ftp');
  assert.equal('useSSHConfig' in byName.Plain, false, 'an FTP server never carries the option');
  assert.equal(byName.Alias.useSSHConfig, true);

  // Reopening the SFTP server ticks the option and opens Advanced settings.
  await page.locator('#site-list .site-row', { hasText: 'Alias' }).locator('.site-edit').click();
  assert.equal(await page.isChecked('#connect-form [name="useSSHConfig"]'), true);
  assert.equal(await page.getAttribute('#server-advanced', 'open'), '');
  assert.equal((await editorLooks(page)).warning, true);
  assert.deepEqual(page.problems(), []);
  await context.close();
});

test('an alias of ~/.ssh/config is verified at the address it resolves to and connects', async () => {
  const context = await browser.newContext();
  const page = await watchedPage(context);
  await page.goto(engine.url);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  await page.click('#connect-open');
  if (await page.isHidden('#connect-form')) await page.click('#add-site');
  await page.fill('#connect-form [name="name"]', 'Build box alias');
  await page.fill('#connect-form [name="host"]', 'buildbox');
  await page.fill('#connect-form [name="user"]', sshd.user);
  await page.fill('#connect-form [name="port"]', String(sshd.port));
  if (!(await page.getAttribute('#server-advanced', 'open'))) await page.click('#server-advanced summary');
  await page.check('#connect-form [name="useSSHConfig"]');
  await page.click('#connect-submit');
  await page.waitForSelector('#connection-result [name="fingerprint"]');
  assert.equal(await page.textContent('#connection-result .ssh-config-address'),
    `Read from [127.0.0.1]:${sshd.port}, the address your SSH config gives for this alias.`);
  await page.locator('#connection-result [name="fingerprint"]').first().check();
  await page.click('#connect-submit');
  await page.waitForSelector('#status[data-active="true"]');
  assert.match(await page.textContent('#status'), /buildbox/);
  assert.deepEqual(page.problems([/Failed to load resource/]), []);
  await context.close();
});
