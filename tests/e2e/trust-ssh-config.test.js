// The server editor's ~/.ssh/config option in headless Chromium against the
// real engine: shown for SFTP only, warning while ticked, the host field worded
// for an alias, and only an SFTP server saved with the option.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startEngine, launchBrowser, watchedPage } = require('./harness.js');

let engine;
let browser;

test.before(async () => {
  [engine, browser] = await Promise.all([startEngine(), launchBrowser()]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop()]);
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
  await page.waitForSelector('#quick-connect:not([inert])');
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
