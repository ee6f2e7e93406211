// Connecting through the page in headless Chromium against the real engine,
// sshd and vsftpd: quick connect with the host-key and certificate reviews,
// changed keys and certificates refused, password retry, connection tabs and
// their limit, and closing tabs while another tab transfers.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, makeTree, tempDir, fileItem, exposePage } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

let engine;
let browser;
let sshd;
let vsftpd;
let ftps;
let files;

test.before(async () => {
  files = tempDir('tarvolin-e2e-connect-');
  fs.chmodSync(files, 0o755);
  [engine, browser, sshd, vsftpd, ftps] = await Promise.all([
    startEngine(), launchBrowser(), startSshd({ passwords: true }), startVsftpd(), startVsftpd({ tls: true }),
  ]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop(), sshd && sshd.stop(), vsftpd && vsftpd.stop(), ftps && ftps.stop()]);
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

// The served script hands the test its request function and state, for
// settings a person makes elsewhere (the speed limit) and for reading state.
async function connectPage(context) {
  const page = await watchedPage(context);
  await exposePage(page, ['request', 'state']);
  return page;
}

async function withPage(fn, allowed = []) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await connectPage(context);
    await page.goto(engine.url);
    await waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.queueRestoreDone);
    await page.evaluate(() => window.tarvolinPage.request('save-queue', { jobs: [] }));
    await fn(page, context);
    assert.deepEqual(page.problems(allowed), [], 'no console errors or policy violations');
  } finally {
    await context.close();
  }
}

async function fillQuick(page, server, password = server.password || '') {
  const profile = server.profile();
  await page.selectOption('#quick-protocol', profile.protocol);
  await page.fill('#quick-host', profile.host);
  await page.fill('#quick-user', profile.user);
  await page.fill('#quick-port', String(profile.port));
  await page.fill('#quick-password', password);
}

async function waitUntil(page, predicate, arg, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function connected(page) {
  return page.waitForSelector('#status[data-active="true"]');
}

async function statusOf(page) {
  return page.getAttribute('#status', 'data-active');
}

async function resultText(page) {
  return page.locator('#connection-result').innerText();
}

// Quick connect as a person does; a first host key or certificate is trusted.
async function quickConnect(page, server) {
  await fillQuick(page, server);
  await page.click('#quick-submit');
  await page.waitForSelector('#status[data-active="true"], #connection-result:not([hidden])');
  if (await statusOf(page) !== 'true') {
    const review = page.locator('#connection-result [name="fingerprint"]');
    if (await review.count() === 0) assert.fail(`the connection failed: ${await resultText(page)}`);
    await review.first().check();
    await page.click('#connect-submit');
    await connected(page);
  }
  assert.equal(await page.isVisible('#connect-dialog'), false, 'the dialog closes on success');
}

test('quick connect to SFTP asks for a host key, then lists the server; a changed key is refused', async () => {
  // A server of its own, as its key changes.
  const sshd = await startSshd({ passwords: true });
  const folder = sshd.ownedFolder('listed');
  fs.writeFileSync(path.join(folder, 'hello.txt'), 'hello');
  try {
    await changedKeyPath(sshd, folder);
  } finally {
    await sshd.stop();
  }
});

async function changedKeyPath(sshd, folder) {
  await withPage(async (page) => {
    await fillQuick(page, sshd);
    await page.click('#quick-submit');
    await page.waitForSelector('#connect-dialog[open] #connection-result input[type="radio"][name="fingerprint"]');
    assert.match(await resultText(page), /Verify this server/);
    assert.match(await resultText(page), /Server fingerprints/);
    assert.equal(await page.isDisabled('#connect-submit'), true, 'nothing connects before a key is chosen');
    assert.equal(await page.isDisabled('#save-site'), true);
    assert.equal(await page.inputValue('#connect-form [name="host"]'), '127.0.0.1', 'the editor holds the quick connection');
    await page.locator('#connection-result [name="fingerprint"]').first().check();
    assert.equal(await page.textContent('#connect-submit'), 'Trust and connect');
    await page.click('#connect-submit');
    await connected(page);
    assert.equal(await page.textContent('#status'), `SFTP · ${sshd.user}@127.0.0.1`);
    await page.fill('#remote-input', folder);
    await page.press('#remote-input', 'Enter');
    await fileItem(page, 'remote', 'hello.txt').waitFor();

    await page.click('#disconnect');
    await page.waitForSelector('#status[data-active="false"]');
    await sshd.replaceHostKey();
    await fillQuick(page, sshd);
    await page.click('#quick-submit');
    await page.waitForSelector('#connect-dialog[open] #connection-result:not([hidden])');
    assert.match(await resultText(page), /The server identity could not be verified/);
    assert.match(await resultText(page), /Check the fingerprint with your host before updating the trusted key\./);
    assert.equal(await page.locator('#connection-result [name="fingerprint"]').count(), 0, 'a changed key offers no fingerprint to trust');
    assert.equal(await statusOf(page), 'false');
  }, [/Failed to load resource/]);
}

test('an SFTP password is asked again in the editor and Enter there connects', async () => {
  await withPage(async (page) => {
    // The host key is known from the test before only if it ran; trust whatever is shown.
    await fillQuick(page, sshd, '');
    await page.click('#quick-submit');
    let box = await page.waitForSelector('#connection-result:not([hidden])');
    if (await page.locator('#connection-result [name="fingerprint"]').count() > 0) {
      await page.locator('#connection-result [name="fingerprint"]').first().check();
      await page.click('#connect-submit');
      box = await page.waitForSelector('#connection-result .retry-password');
    }
    void box;
    const retry = page.locator('#connection-result .retry-password');
    await retry.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('retry-password')), true, 'the retry field takes the focus');
    await retry.fill(sshd.password);
    await retry.press('Enter');
    await connected(page);
    assert.equal(await page.isVisible('#connect-dialog'), false);
  }, [/Failed to load resource/]);
});

test('FTPS asks to trust a self-signed certificate once; a changed one is shown beside the old', async () => {
  await withPage(async (page) => {
    await fillQuick(page, ftps);
    await page.click('#quick-submit');
    const box = page.locator('#connection-result [type="checkbox"][name="fingerprint"]');
    await box.waitFor();
    const text = await resultText(page);
    assert.match(text, /Verify this server certificate/);
    assert.match(text, /Server certificate/);
    assert.match(text, /Your system does not trust this certificate/);
    assert.match(text, /CN ?= ?127\.0\.0\.1/);
    const first = await box.getAttribute('value');
    assert.match(first, /^([0-9A-F]{2}:){31}[0-9A-F]{2}$/);
    assert.equal(await page.isDisabled('#connect-submit'), true, 'Trust and connect waits for the box');
    await box.check();
    assert.equal(await page.isDisabled('#connect-submit'), false);
    await box.uncheck();
    assert.equal(await page.isDisabled('#connect-submit'), true);
    await box.check();
    await page.click('#connect-submit');
    await connected(page);
    assert.equal(await page.textContent('#status'), `FTPS · tarvolin-ftp@127.0.0.1`);

    // The pin holds: the next connection needs no review.
    await page.click('#disconnect');
    await page.waitForSelector('#status[data-active="false"]');
    await fillQuick(page, ftps);
    await page.click('#quick-submit');
    await connected(page);
    await page.click('#disconnect');
    await page.waitForSelector('#status[data-active="false"]');

    await ftps.renewCertificate();
    await fillQuick(page, ftps);
    await page.click('#quick-submit');
    await box.waitFor();
    const changed = await resultText(page);
    assert.match(changed, /The server certificate changed/);
    assert.match(changed, /New server certificate/);
    assert.match(changed, /This server now presents a different certificate than the one you trusted/);
    assert.match(changed, /Previously trusted/);
    assert.ok(changed.includes(first), 'the trusted fingerprint stands beside the new one');
    assert.notEqual(await box.getAttribute('value'), first);
    assert.equal(await page.isDisabled('#connect-submit'), true);
    assert.equal(await statusOf(page), 'false', 'a changed certificate does not connect by itself');
  }, [/Failed to load resource/]);
});

test('connection tabs keep their own connections and stop at ten', async () => {
  await withPage(async (page) => {
    assert.equal(await page.isHidden('#connection-tabs .connection-tab-close'), true, 'the only tab cannot be closed');
    await quickConnect(page, vsftpd);
    await page.click('#connection-tab-new');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'quick-host');
    assert.equal(await statusOf(page), 'false', 'a new tab starts unconnected');
    assert.equal(await page.inputValue('#quick-host'), '');
    await page.fill('#quick-host', 'typed.example');
    await page.fill('#quick-password', 'not kept');
    await page.click('#connection-tab-default');
    assert.equal(await page.textContent('#status'), 'FTP · tarvolin-ftp@127.0.0.1');
    // A quick connection is saved under its host, and a saved server's name labels its tab.
    assert.equal(await page.getAttribute('#connection-tab-default', 'aria-label'), '127.0.0.1, connected');
    await page.click('#connection-tab-c-1');
    assert.equal(await page.inputValue('#quick-host'), 'typed.example', 'a tab keeps its quick fields');
    assert.equal(await page.inputValue('#quick-password'), '', 'but never a password');
    assert.equal(await page.getAttribute('#connection-tab-c-1', 'aria-label'), 'New connection, not connected');

    for (let i = 2; i <= 9; i += 1) await page.keyboard.press('Control+Shift+T');
    assert.equal(await page.locator('#connection-tabs [role="tab"]').count(), 10);
    assert.equal(await page.isDisabled('#connection-tab-new'), true);
    await page.keyboard.press('Control+Shift+T');
    assert.equal(await page.locator('#connection-tabs [role="tab"]').count(), 10, 'no eleventh tab');

    // Closing the connected first tab disconnects it; the others keep their ids.
    await page.click('#connection-tab-default');
    await page.locator('#connection-tabs .connection-tab').first().locator('.connection-tab-close').click();
    await waitUntil(page, () => !document.getElementById('connection-tab-default'));
    assert.equal(await page.locator('#connection-tabs [role="tab"]').count(), 9);
    assert.equal(await page.getAttribute('#connection-tab-c-1', 'aria-selected'), 'true');
    await page.focus('#connection-tab-c-1');
    await page.keyboard.press('End');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'connection-tab-c-9');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'connection-tab-c-1');
  }, [/Failed to load resource/]);
});

test('ten tabs opened and closed while another tab transfers never use up the engine connections', async () => {
  const local = makeTree(path.join(files, 'cycles'), Object.fromEntries(
    Array.from({ length: 10 }, (_, i) => [`part-${i}.bin`, Buffer.alloc(1024 * 1024, i)])));
  const target = sshd.ownedFolder('cycles');
  await withPage(async (page) => {
    await quickConnect(page, sshd);
    await page.fill('#remote-input', target);
    await page.press('#remote-input', 'Enter');
    await page.waitForSelector(`#remote-tabs [title="${target}"]`);
    await page.fill('#local-input', local);
    await page.press('#local-input', 'Enter');
    await page.waitForSelector(`#local-tabs [title="${local}"]`);
    const limit = await page.evaluate(() => window.tarvolinPage.request('set-bandwidth', { uploadKBps: 512, downloadKBps: 0 }));
    assert.equal(limit.error, undefined);
    try {
      for (let i = 0; i < 10; i += 1) {
        await page.click('#connection-tab-new');
        await quickConnect(page, vsftpd);
        const tab = await page.evaluate(() => window.tarvolinPage.state.connection.id); 
        await page.click('#connection-tab-default');
        await fileItem(page, 'local', `part-${i}.bin`).locator('.file-row').click();
        await page.click('#transfer');
        // The engine holds the transfer once it reports the file's size.
        await waitUntil(page, () => window.tarvolinPage.state.jobs.some((job) => job.status === 'Transferring' && job.progress && job.progress.total > 0));
        await page.click(`#connection-tab-${tab} + .connection-tab-close`);
        await waitUntil(page, (id) => !document.getElementById(`connection-tab-${id}`), tab);
        await waitUntil(page, () => !window.tarvolinPage.state.busy && window.tarvolinPage.state.jobs.every((job) => job.status !== 'Waiting' && job.status !== 'Transferring'));
        const failed = await page.evaluate(() => window.tarvolinPage.state.jobs.filter((job) => job.status !== 'Complete').length);
        assert.equal(failed, 0, `cycle ${i}: the upload completes`);
      }
    } finally {
      await page.evaluate(() => window.tarvolinPage.request('set-bandwidth', { uploadKBps: 0, downloadKBps: 0 }));
    }
    for (let i = 0; i < 10; i += 1) assert.equal(fs.statSync(path.join(target, `part-${i}.bin`)).size, 1024 * 1024);
  }, [/Failed to load resource/]);
});

test('a server not reconnected at start keeps its notice and its wait to its own tab', async () => {
  // Saved to be reconnected at start and connected once, then gone: the next
  // start finds nobody at its address.
  // Its key changes after the connect, so no session the engine keeps for
  // the old one serves it.
  const gone = await startSshd();
  const keys = ['gone-key', 'gone-key-2'].map((name) => path.join(files, name));
  for (const key of keys) {
    fs.copyFileSync(gone.clientKey, key);
    fs.chmodSync(key, 0o600);
  }
  try {
    await withPage(async (page) => {
      const saved = await page.evaluate(async ([profile, otherKey]) => {
        const { request } = window.tarvolinPage;
        const site = { id: '', name: 'Gone box', profile, remember: false, restore: true };
        const added = await request('save-site', { site });
        if (added.error) return { error: added.error };
        const id = added.saved.id;
        let answer = await request('connect', { siteId: id });
        if (answer.error && Array.isArray(answer.keys) && answer.keys.length > 0) {
          answer = await request('connect', { siteId: id, fingerprint: answer.keys[0].fingerprint });
        }
        if (answer.error) return { error: answer.error };
        const changed = await request('save-site', { site: { ...site, id, profile: { ...profile, key: otherKey } } });
        return { error: changed.error || null, last: changed.book && changed.book.last === id };
      }, [{ ...gone.profile(), key: keys[0] }, keys[1]]);
      assert.deepEqual(saved, { error: null, last: true });
    }, [/Failed to load resource/]);
  } finally {
    await gone.stop();
  }
  await withPage(async (page) => {
    const banner = page.locator('#restore-notice');
    await banner.locator('button.primary').waitFor();
    assert.match(await banner.innerText(), /Could not reconnect to Gone box/);

    // Another tab connects elsewhere without the banner.
    await page.click('#connection-tab-new');
    assert.equal(await banner.isHidden(), true, 'the notice is the first tab\'s');
    await quickConnect(page, sshd);
    assert.equal(await banner.isHidden(), true);

    // Back in its tab the notice is there again; trying again there meets the
    // wait of that server alone, and the other tab keeps its connection.
    await page.click('#connection-tab-default');
    assert.equal(await banner.isVisible(), true);
    await banner.locator('button.primary').click();
    await waitUntil(page, () => /waits \d+ s/.test(document.getElementById('restore-notice').innerText));
    assert.equal(await statusOf(page), 'false');
    await page.click('#connection-tab-c-1');
    assert.equal(await banner.isHidden(), true);
    assert.equal(await page.textContent('#status'), `SFTP · ${sshd.user}@127.0.0.1`);
  }, [/Failed to load resource/]);
});
