// "Calculate size" in headless Chromium against the real engine and a real
// sshd: which items offer it, the measured cell and the status line, a series
// of selected folders that a stop ends after the folder in flight (whose
// partial size reads "at least"), sizes that go with a refresh, and a server
// folder measured over SFTP in Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, eventually, waitForListing, openPanel, connectServer, fileItem } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-sizes-' });

const expose = ['request', 'state', 'renderConnection'];

// A page whose API calls are kept in `page.calls`; while `page.holdSize` is
// set, a "folder-size" call waits until it resolves.
function withPage(fn, language = 'en') {
  return suite.withPage(fn, { expose, open: openIn(language), allowed: [/Failed to load resource/] });
}

function openIn(language) {
  return async (page) => {
    page.calls = [];
    page.holdSize = null;
    await page.route('**/api', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      page.calls.push(body);
      if (body.action === 'folder-size' && page.holdSize) await page.holdSize(body);
      await route.continue();
    });
    await page.addInitScript((code) => localStorage.setItem('tarvolin-language', code), language);
    await page.goto(suite.engine.url);
    await waitUntil(page, () => window.tarvolinPage && document.querySelector('#local-list .file-item, #local-list .panel-message'));
  };
}

async function openMenu(page, side, name) {
  await fileItem(page, side, name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
}

function sizeOf(page, side, name) {
  return fileItem(page, side, name).locator('.col-size').innerText();
}

function callsOf(page, action) {
  return page.calls.filter((call) => call.action === action);
}

test('a folder measured from its menu shows its size in its row until the panel is read again', async () => {
  const root = makeTree(path.join(suite.files, 'one'), {
    'top.txt': 'x', album: null, 'album/a.bin': 'a'.repeat(1000), 'album/inner': null, 'album/inner/b.bin': 'b'.repeat(24),
  });
  await withPage(async (page) => {
    await openPanel(page, 'local', root);
    await openMenu(page, 'local', 'top.txt');
    assert.ok(await page.locator('#item-folder-size').isHidden(), 'a file has no size to calculate');
    await page.click('#item-cancel');
    assert.equal(await sizeOf(page, 'local', 'album'), '—');

    await openMenu(page, 'local', 'album');
    assert.equal(await page.locator('#item-folder-size').innerText(), 'Calculate size');
    await page.click('#item-folder-size');
    await page.locator('#folder-status:not([hidden])').waitFor();
    assert.equal(await page.locator('#folder-status').innerText(), 'album: 1.0 KB (2 files).');
    assert.equal(await sizeOf(page, 'local', 'album'), '1.0 KB (2 files)');
    assert.ok(await page.locator('#size-status').isHidden(), 'the status line goes when the measurement ends');
    const sent = callsOf(page, 'folder-size')[0];
    assert.deepEqual({ side: sent.side, path: sent.path, name: sent.name }, { side: 'local', path: root, name: 'album' });
    assert.match(sent.sizeId, /^[0-9a-f]{32}$/);

    await page.click('#local-refresh');
    await waitUntil(page, () => !document.getElementById('local-refresh').disabled);
    await waitForListing(page, 'local', root);
    assert.equal(await sizeOf(page, 'local', 'album'), '—', 'a new listing drops the sizes');
  });
});

test('Stop ends a series of selected folders after the one in flight, whose size is only a lower bound', async () => {
  const root = makeTree(path.join(suite.files, 'many'), {
    first: null, 'first/f.bin': 'f'.repeat(10), second: null, 'second/s.bin': 's', third: null, 'third/t.bin': 't',
  });
  await withPage(async (page) => {
    await openPanel(page, 'local', root);
    for (const name of ['first', 'second', 'third']) await fileItem(page, 'local', name).locator('.file-select').click();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let seen = 0;
    page.holdSize = () => (++seen === 2 ? held : null);
    await openMenu(page, 'local', 'first');
    await page.click('#item-folder-size');
    await waitUntil(page, () => document.getElementById('size-status-text').textContent.includes('(2 of 3)'));
    assert.equal(await page.locator('#size-status-text').innerText(), 'Calculating the size of second (2 of 3)…');
    assert.equal(await sizeOf(page, 'local', 'second'), 'Calculating…');
    assert.equal(await sizeOf(page, 'local', 'first'), '10 B (1 file)');
    await openMenu(page, 'local', 'third');
    assert.ok(await page.locator('#item-folder-size').isDisabled(), 'one series at a time');
    await page.click('#item-cancel');

    // The held measurement may reach the engine only once the stop has: a
    // stop still on its way would find a measurement of one small file done.
    const stopAnswered = page.waitForResponse((response) => response.url().endsWith('/api') &&
      (response.request().postData() || '').includes('"cancel-folder-size"'));
    await page.click('#size-stop');
    await waitUntil(page, () => document.querySelectorAll('dialog[open]').length === 0);
    assert.ok(await eventually(() => callsOf(page, 'cancel-folder-size').length > 0), 'the stop is sent');
    const cancels = callsOf(page, 'cancel-folder-size');
    assert.equal(cancels.length, 1);
    assert.equal(cancels[0].sizeId, callsOf(page, 'folder-size')[1].sizeId, 'the stop names the measurement in flight');
    await stopAnswered;
    release();
    await page.locator('#folder-status:not([hidden])').waitFor();
    assert.equal(await page.locator('#folder-status').innerText(), 'Stopped calculating the size.');
    assert.match(await sizeOf(page, 'local', 'second'), /^at least \d+ B \(\d+ files?\)$/);
    assert.equal(await sizeOf(page, 'local', 'third'), '—', 'the series ended before the third');
    assert.equal(callsOf(page, 'folder-size').length, 2);
    assert.ok(await page.locator('#size-status').isHidden());
  });
});

test('a server folder is measured over SFTP, in Danish', async () => {
  const server = suite.sshd.ownedFolder('sizes');
  makeTree(server, { site: null, 'site/index.html': 'h'.repeat(2048), 'site/css': null, 'site/css/a.css': 'c'.repeat(48) });
  const { uid, gid } = fs.statSync(server);
  for (const entry of fs.readdirSync(server, { recursive: true })) fs.lchownSync(path.join(server, entry), uid, gid);
  await withPage(async (page) => {
    assert.equal(await connectServer(page, suite.sshd.profile()), null);
    await openPanel(page, 'remote', server);
    await openMenu(page, 'remote', 'site');
    assert.equal(await page.locator('#item-folder-size').innerText(), 'Beregn størrelse');
    await page.click('#item-folder-size');
    await page.locator('#folder-status:not([hidden])').waitFor();
    assert.equal(await page.locator('#folder-status').innerText(), 'site: 2,0 KB (2 filer).');
    const sent = callsOf(page, 'folder-size')[0];
    assert.equal(sent.side, 'remote');
    assert.equal(sent.profile.host, '127.0.0.1');
  }, 'da');
});
