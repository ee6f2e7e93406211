// A person's whole way through Saved servers in headless Chromium against the
// real engine, sshd, vsftpd and the built-in demo server: adding servers of
// every kind, trusting their keys and certificates, browsing, a transfer
// through the queue, a server name holding markup, and the book and the last
// server coming back after the program restarts.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, startEngine, watchedPage, makeTree, tempDir, fileItem } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

const data = tempDir('tarvolin-e2e-sites-data-');
const suite = pageSuite({
  engine: { data, keepData: true },
  servers: { sshd: () => startSshd({ passwords: true }), vsftpd: startVsftpd, ftps: () => startVsftpd({ tls: true }) },
  files: 'tarvolin-e2e-sites-',
});

// The settings folder outlives each engine, as a person's does, until the end.
test.after(() => {
  for (const folder of [data, `${data}.share`]) fs.rmSync(folder, { recursive: true, force: true });
});

async function waitUntil(page, predicate, arg, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function openApp(context) {
  const page = await watchedPage(context);
  await page.goto(suite.engine.url);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  return page;
}

// Fills the editor for a new server as a person types it.
async function fillEditor(page, server) {
  if (await page.isHidden('#connect-form')) await page.click('#add-site');
  await page.fill('#connect-form [name="name"]', server.name);
  await page.check(`#connect-form [name="protocol"][value="${server.protocol}"]`);
  await page.fill('#connect-form [name="host"]', server.host);
  await page.fill('#connect-form [name="user"]', server.user);
  await page.fill('#connect-form [name="port"]', String(server.port));
  if (server.password) await page.fill('#connect-form [name="password"]', server.password);
  if (server.key) {
    if (!(await page.getAttribute('#server-advanced', 'open'))) await page.click('#server-advanced summary');
    await page.fill('#connect-form [name="key"]', server.key);
  }
  if (server.remember) await page.check('#connect-form [name="remember"]');
  if (server.restore) await page.check('#connect-form [name="restore"]');
}

// Save and connect; a first host key or certificate is reviewed and trusted.
async function saveAndConnect(page, review = null) {
  await page.click('#connect-submit');
  const outcome = await Promise.race([
    page.waitForSelector('#status[data-active="true"]').then(() => 'connected'),
    page.waitForSelector('#connection-result [name="fingerprint"]').then(() => 'review'),
  ]);
  if (outcome === 'review') {
    if (review) await review(page);
    await page.locator('#connection-result [name="fingerprint"]').first().check();
    await page.click('#connect-submit');
    await page.waitForSelector('#status[data-active="true"]');
  }
  return outcome;
}

async function bookAvailable(page) {
  const answer = await page.evaluate(async () => {
    const response = await fetch('/api', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tarvolin-Token': sessionStorage.getItem('tarvolin-token') },
      body: JSON.stringify({ action: 'sites' }),
    });
    return response.json();
  });
  return !(answer.error && answer.error.code === 'UNKNOWN_ACTION');
}

test('a person adds every kind of server, browses, transfers and finds them again after a restart', async (t) => {
  const local = makeTree(path.join(suite.files, 'mine'), { 'report.txt': 'quarterly figures' });
  const remote = suite.sshd.ownedFolder('inbox');
  fs.writeFileSync(path.join(suite.vsftpd.root, 'on-ftp.txt'), 'ftp side');
  const servers = [
    { name: 'Build box', protocol: 'sftp', host: '127.0.0.1', port: suite.sshd.port, user: suite.sshd.user, key: suite.sshd.clientKey, restore: true },
    { name: 'Password box', protocol: 'sftp', host: 'localhost', port: suite.sshd.port, user: suite.sshd.user, password: suite.sshd.password, remember: true },
    { name: 'Plain FTP', protocol: 'ftp', host: '127.0.0.1', port: suite.vsftpd.port, user: 'tarvolin-ftp', password: suite.vsftpd.password, remember: true },
    { name: 'Secure FTP', protocol: 'ftps', host: '127.0.0.1', port: suite.ftps.port, user: 'tarvolin-ftp', password: suite.ftps.password, remember: true },
    { name: 'Demo', protocol: 'ftp', host: 'demo.tarvolin.invalid', port: 21, user: 'demo', password: 'vexu' },
    { name: '<img src=x onerror="window.injected=1"><b>Bold</b> & co', protocol: 'ftp', host: '127.0.0.1', port: suite.vsftpd.port, user: 'tarvolin-ftp', password: suite.vsftpd.password },
  ];
  {
    const context = await suite.browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await openApp(context);
    if (!(await bookAvailable(page))) {
      await context.close();
      t.skip('this engine keeps no server book');
      return;
    }
    await page.click('#connect-open');
    assert.equal(await page.isVisible('#connect-form'), true, 'with no saved servers the editor opens at once');

    // SFTP with a key: the first connection reviews the host key.
    await fillEditor(page, servers[0]);
    const first = await saveAndConnect(page, async (p) => {
      assert.match(await p.locator('#connection-result').innerText(), /Server fingerprints/);
    });
    assert.equal(first, 'review');
    assert.equal(await page.textContent('#connection-tabs [aria-selected="true"] .connection-tab-label'), 'Build box');
    await page.fill('#remote-input', remote);
    await page.press('#remote-input', 'Enter');
    await page.waitForSelector(`#remote-tabs [title="${remote}"]`);
    await page.fill('#local-input', local);
    await page.press('#local-input', 'Enter');
    await fileItem(page, 'local', 'report.txt').locator('.file-row').click();
    await page.click('#transfer');
    await page.waitForSelector('#history article.job[data-status="Complete"]');
    assert.equal(fs.readFileSync(path.join(remote, 'report.txt'), 'utf8'), 'quarterly figures');

    // The others, each in a tab of its own.
    for (const server of servers.slice(1)) {
      await page.click('#connection-tab-new');
      await page.click('#connect-open');
      await page.click('#add-site');
      await fillEditor(page, server);
      await saveAndConnect(page, server.protocol === 'ftps' ? async (p) => {
        assert.match(await p.locator('#connection-result').innerText(), /Server certificate/);
      } : null);
      await page.waitForSelector('#remote-list .file-row, #remote-list .panel-message');
    }
    await page.click('#connection-tab-c-2');
    await fileItem(page, 'remote', 'on-ftp.txt').waitFor();

    // The name holding markup is text everywhere it shows.
    const label = servers[5].name;
    assert.equal(await page.textContent('#connection-tab-c-5 .connection-tab-label'), label);
    await page.click('#connect-open');
    const row = page.locator('#site-list .site-row', { hasText: 'Bold' });
    assert.equal(await row.locator('.site-name').textContent(), label);
    assert.equal(await page.locator('#connect-dialog img, #connect-dialog b, #connection-tabs img, #connection-tabs b').count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);
    const byName = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
    const others = servers.map((s) => s.name).filter((name) => name !== 'Plain FTP').sort(byName.compare);
    assert.deepEqual(await page.locator('#site-list .site-name').allTextContents(), ['Plain FTP', ...others],
      'the visible tab\'s server leads, then the names in order');
    // The last server connected is the one that asks to be reconnected at start.
    await page.click('#close-dialog');
    await page.click('#connection-tab-default');
    await page.click('#connect-open');
    await page.locator('#site-list .site-connect', { hasText: 'Build box' }).click();
    await page.waitForSelector('#connect-dialog:not([open])', { state: 'attached' });
    assert.deepEqual(page.problems([/Failed to load resource/]), []);
    await context.close();
  }

  // The program starts again on the same settings folder.
  await suite.engine.stop();
  suite.engine = await startEngine({ data, keepData: true });
  {
    const context = await suite.browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await openApp(context);
    await page.waitForSelector('#status[data-active="true"]');
    assert.equal(await page.textContent('#status'), `SFTP · ${suite.sshd.user}@127.0.0.1`, 'the last server asked to be reconnected');
    await page.click('#connect-open');
    assert.equal(await page.locator('#site-list .site-row').count(), servers.length);
    await page.fill('#site-search', 'ftp secure');
    assert.deepEqual(await page.locator('#site-list .site-name').allTextContents(), ['Secure FTP']);
    // A remembered password signs in without being typed again.
    await page.press('#site-search', 'Enter');
    await waitUntil(page, () => document.getElementById('status').textContent.startsWith('FTPS'));
    assert.deepEqual(page.problems([/Failed to load resource/]), []);
    await context.close();
  }
});
