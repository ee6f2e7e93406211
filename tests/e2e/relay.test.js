// Copies between two servers through the page, in headless Chromium against
// the real engine and two real sshd servers: when the item menu offers
// "Copy to …", the relay dialog's destination and its refusals, a waiting
// relay adopting its source server's tab after a reconnect, and a relay run
// through the queue from one tab's server to the other's.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, makeTree, waitUntil, waitForListing, exposingPage, fileItem } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

let engine;
let browser;
let east;
let west;

test.before(async () => {
  [engine, browser] = await Promise.all([startEngine(), launchBrowser()]);
  // One after the other: both set the shared test account's password.
  east = await startSshd({ passwords: true });
  west = await startSshd({ passwords: true });
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop(), east && east.stop(), west && west.stop()]);
});

async function withPage(fn) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await exposingPage(context, ['request', 'state', 'renderConnection', 'renderJobs']);
    await page.addInitScript(() => localStorage.setItem('tarvolin-language', 'en'));
    await page.goto(engine.url);
    await waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.queueRestoreDone);
    // The tests share one engine and its stored queue.
    await page.evaluate(() => window.tarvolinPage.request('save-queue', { jobs: [] }));
    await page.reload();
    await waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.queueRestoreDone
      && document.querySelector('#local-list .file-item, #local-list .panel-message'));
    await fn(page);
    assert.deepEqual(page.problems([/Failed to load resource/]), [], 'no console errors or policy violations');
  } finally {
    await context.close();
  }
}

// A folder on `server` owned by its account, holding `tree`.
function serverFolder(server, name, tree = {}) {
  const folder = server.ownedFolder(name);
  makeTree(folder, tree);
  const { uid, gid } = fs.statSync(folder);
  for (const entry of fs.readdirSync(folder, { recursive: true })) fs.lchownSync(path.join(folder, entry), uid, gid);
  return folder;
}

// Quick connect in the visible tab as a person does, trusting a first host key.
async function quickConnect(page, server) {
  const profile = server.profile();
  await page.selectOption('#quick-protocol', 'sftp');
  await page.fill('#quick-host', profile.host);
  await page.fill('#quick-user', profile.user);
  await page.fill('#quick-port', String(profile.port));
  await page.fill('#quick-password', server.password);
  await page.click('#quick-submit');
  await page.waitForSelector('#status[data-active="true"], #connection-result:not([hidden])');
  if (await page.getAttribute('#status', 'data-active') !== 'true') {
    const review = page.locator('#connection-result [name="fingerprint"]');
    if (await review.count() === 0) assert.fail(`the connection failed: ${await page.locator('#connection-result').innerText()}`);
    await review.first().check();
    await page.click('#connect-submit');
    await page.waitForSelector('#status[data-active="true"]');
  }
  await page.locator('#connect-dialog').waitFor({ state: 'hidden' });
}

async function openPanel(page, side, folder) {
  await page.fill(`#${side}-input`, folder);
  await page.press(`#${side}-input`, 'Enter');
  await waitForListing(page, side, folder);
}

// A new connection tab connected to `server` and showing `folder`; gives its id.
async function connectedTab(page, server, folder) {
  await page.click('#connection-tab-new');
  await quickConnect(page, server);
  await openPanel(page, 'remote', folder);
  return page.evaluate(() => window.tarvolinPage.state.connection.id);
}

async function showTab(page, id, folder) {
  await page.click(`#connection-tab-${id || 'default'}`);
  await waitForListing(page, 'remote', folder);
}

async function openMenu(page, name) {
  await fileItem(page, 'remote', name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
}

async function closeMenu(page) {
  await page.click('#item-cancel');
  await page.locator('#item-dialog').waitFor({ state: 'hidden' });
}

function tabLabel(page, id) {
  return page.textContent(`#connection-tab-${id || 'default'} .connection-tab-label`);
}

function jobs(page) {
  return page.evaluate(() => window.tarvolinPage.state.jobs.map((job) => ({
    status: job.status, direction: job.direction, name: job.name, source: job.source, path: job.path, kind: job.kind,
    connectionId: job.connectionId, sourceConnectionId: job.sourceConnectionId, sourceSiteId: job.sourceSiteId,
    host: job.profile && job.profile.port, sourcePort: job.sourceProfile && job.sourceProfile.port,
  })));
}

test('the item menu offers Copy to … for another connected tab, and the dialog takes that tab\'s folder', async () => {
  const here = serverFolder(east, 'offer-east', { 'report.txt': 'report', docs: null });
  fs.symlinkSync('report.txt', path.join(here, 'shortcut.txt'));
  const there = serverFolder(west, 'offer-west', { 'old.txt': 'old' });
  const elsewhere = serverFolder(east, 'offer-east-2', { 'other.txt': 'other' });
  await withPage(async (page) => {
    await quickConnect(page, east);
    await openPanel(page, 'remote', here);
    await openMenu(page, 'report.txt');
    assert.equal(await page.isVisible('#item-relay'), false, 'with one tab there is nowhere to copy to');
    await closeMenu(page);

    const second = await connectedTab(page, west, there);
    await showTab(page, '', here);
    await openMenu(page, 'report.txt');
    assert.equal(await page.isVisible('#item-relay'), true);
    assert.equal(await page.textContent('#item-relay'), `Copy to ${await tabLabel(page, second)}…`);
    await page.click('#item-move');
    assert.equal(await page.isVisible('#item-relay'), false, 'a chosen action hides it');
    await closeMenu(page);
    await openMenu(page, 'shortcut.txt');
    assert.equal(await page.isVisible('#item-relay'), false, 'a link is never copied between servers');
    await closeMenu(page);
    await openMenu(page, 'docs');
    assert.equal(await page.isVisible('#item-relay'), true, 'a folder of an SFTP tab goes to an SFTP tab');
    await closeMenu(page);

    const third = await connectedTab(page, east, elsewhere);
    await showTab(page, '', here);
    await openMenu(page, 'report.txt');
    assert.equal(await page.textContent('#item-relay'), 'Copy to another server…');
    await page.click('#item-relay');
    await page.locator('#relay-dialog[open]').waitFor();
    assert.equal(await page.isVisible('#item-dialog'), false, 'the menu gives way to the dialog');
    assert.equal(await page.textContent('#relay-source'), `From ${await tabLabel(page, '')}: ${here}/report.txt`);
    // A new tab opens beside the visible one, so the third stands before the second.
    assert.deepEqual(await page.$$eval('#relay-target option', (options) => options.map((option) => option.value)), [third, second]);
    const label = await tabLabel(page, second);
    assert.equal(await tabLabel(page, third), label, 'both servers are known by their address');
    assert.deepEqual(await page.$$eval('#relay-target option', (options) => options.map((option) => option.textContent)),
      [`${label} · ${elsewhere}`, `${label} · ${there}`], 'tabs of one label are told apart by their folders');
    assert.equal(await page.inputValue('#relay-path'), elsewhere);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'relay-path');
    assert.equal(await page.isVisible('#relay-error'), false);

    await page.fill('#relay-path', '/typed/by/hand');
    await page.selectOption('#relay-target', second);
    assert.equal(await page.inputValue('#relay-path'), there, 'another destination brings its own folder');
    await page.selectOption('#relay-target', third);
    assert.equal(await page.inputValue('#relay-path'), elsewhere);

    for (const typed of ['relative/folder', '   ', '']) {
      await page.fill('#relay-path', typed);
      await page.click('#relay-submit');
      assert.equal(await page.isVisible('#relay-error'), true, `"${typed}" is refused`);
      assert.equal(await page.textContent('#relay-error'), 'Choose a connection tab and enter a server folder that starts with /.');
      assert.equal(await page.isVisible('#relay-dialog'), true, 'the dialog stays open');
    }
    await page.click('#relay-cancel');
    await page.locator('#relay-dialog').waitFor({ state: 'hidden' });
    assert.deepEqual(await jobs(page), [], 'nothing was queued');
  });
});

test('a waiting relay adopts a tab connected again to its saved source server, not a quick connection of its own', async () => {
  const destination = serverFolder(east, 'adopt-east');
  const source = serverFolder(west, 'adopt-west', { 'notes.txt': 'notes from the west' });
  await withPage(async (page) => {
    await quickConnect(page, east);
    await openPanel(page, 'remote', destination);
    const first = await connectedTab(page, west, source);
    await page.evaluate(() => { window.tarvolinPage.state.queuePaused = true; });
    await openMenu(page, 'notes.txt');
    assert.equal(await page.textContent('#item-relay'), `Copy to ${await tabLabel(page, '')}…`);
    await page.click('#item-relay');
    await page.locator('#relay-dialog[open]').waitFor();
    assert.equal(await page.inputValue('#relay-path'), destination);
    await page.click('#relay-submit');
    await page.locator('#relay-dialog').waitFor({ state: 'hidden' });
    assert.equal(await page.textContent('#folder-status'), `notes.txt was added to the queue: copy to ${await tabLabel(page, '')}.`);
    const [queued] = await jobs(page);
    assert.deepEqual(
      { ...queued, sourceSiteId: Boolean(queued.sourceSiteId) },
      {
        status: 'Waiting', direction: 'relay', name: 'notes.txt', source: `${source}/notes.txt`, path: destination, kind: 'file',
        connectionId: '', sourceConnectionId: first, sourceSiteId: true, host: east.port, sourcePort: west.port,
      },
    );
    // The page stores the new job on its own time; wait for it rather than
    // read the store before the save has landed.
    await waitUntil(page, async () => ((await window.tarvolinPage.request('load-queue', {})).jobs || []).length > 0);
    const stored = await page.evaluate(() => window.tarvolinPage.request('load-queue', {}));
    assert.equal(stored.jobs[0].sourceConnectionId, first, 'the store keeps the source tab');

    // Closing the source tab keeps the job, waiting for its server.
    await page.click(`#connection-tab-${first} + .connection-tab-close`);
    await page.locator('#connection-close-dialog[open]').waitFor();
    await page.click('#connection-close-dialog button[value="close"]');
    await waitUntil(page, (id) => !document.getElementById(`connection-tab-${id}`), first);
    await page.click('#transfers-nav');
    await page.locator('#history article.job .job-waiting').waitFor();

    // A connection opened without the saved server is a new account record: not adopted.
    await page.click('#connection-tab-new');
    const quick = await page.evaluate(async ([profile, password]) => {
      const { request, state, renderConnection, renderJobs } = window.tarvolinPage;
      const answer = await request('connect', { profile, password, connectionId: state.connection.id });
      if (answer.error) return answer.error;
      state.profile = answer.profile || { ...profile };
      renderConnection();
      renderJobs();
      return state.connection.id;
    }, [west.profile(), west.password]);
    assert.equal(typeof quick, 'string', JSON.stringify(quick));
    assert.equal((await jobs(page))[0].sourceConnectionId, first);
    assert.equal(await page.locator('#history article.job .job-waiting').count(), 1);

    // The saved server with the same account in another tab is.
    await page.click('#files-nav');
    await page.click('#connection-tab-new');
    await quickConnect(page, west);
    const adopted = await page.evaluate(() => window.tarvolinPage.state.connection.id);
    await page.click('#transfers-nav');
    await waitUntil(page, () => document.querySelectorAll('#history article.job .job-waiting').length === 0);
    assert.equal((await jobs(page))[0].sourceConnectionId, adopted);

    // Resumed, the relay reads through the adopted tab's connection.
    await page.click('#pause-queue');
    await waitUntil(page, () => ['Complete', 'Failed', 'Cancelled'].includes(window.tarvolinPage.state.jobs[0].status), null, 60000);
    const error = await page.evaluate(() => window.tarvolinPage.state.jobs[0].error);
    assert.equal((await jobs(page))[0].status, 'Complete', JSON.stringify(error));
    assert.equal(fs.readFileSync(path.join(destination, 'notes.txt'), 'utf8'), 'notes from the west');
  });
});

test('the history marks a copy between servers', async () => {
  fs.writeFileSync(path.join(engine.data, 'history.jsonl'), `${JSON.stringify({
    seq: 1, time: Date.UTC(2026, 0, 1, 12), direction: 'relay', protocol: 'sftp', host: 'files.example.org', user: 'ann',
    source: '/srv/a/report.pdf', destination: '/srv/b/report.pdf', kind: 'file', bytes: 2048, durationMs: 1000,
    bytesPerSecond: 2048, result: 'completed',
  })}\n`);
  await withPage(async (page) => {
    await page.click('#transfers-nav');
    const mark = page.locator('#history-rows tr .history-mark');
    await mark.waitFor();
    assert.equal(await mark.textContent(), '⇄');
    assert.equal(await mark.getAttribute('aria-label'), 'Server to server');
  });
});

test('a relay through the queue downloads here, then uploads, and lands on the other server', async () => {
  const content = crypto.randomBytes(1024 * 1024);
  const source = serverFolder(east, 'run-east', { 'payload.bin': content });
  const destination = serverFolder(west, 'run-west');
  await withPage(async (page) => {
    await quickConnect(page, east);
    await openPanel(page, 'remote', source);
    await connectedTab(page, west, destination);
    await showTab(page, '', source);
    // Slow enough that the progress polls see both phases.
    const limit = await page.evaluate(() => window.tarvolinPage.request('set-bandwidth', { uploadKBps: 256, downloadKBps: 256 }));
    assert.equal(limit.error, undefined);
    try {
      await page.evaluate(() => {
        window.relayLines = [];
        new MutationObserver(() => {
          for (const line of document.querySelectorAll('#history .job-progress-line')) {
            if (line.textContent && window.relayLines[window.relayLines.length - 1] !== line.textContent) window.relayLines.push(line.textContent);
          }
        }).observe(document.getElementById('history'), { subtree: true, childList: true, characterData: true });
      });
      await openMenu(page, 'payload.bin');
      await page.click('#item-relay');
      await page.locator('#relay-dialog[open]').waitFor();
      assert.equal(await page.inputValue('#relay-path'), destination);
      await page.click('#relay-submit');
      await waitUntil(page, () => ['Complete', 'Failed', 'Cancelled'].includes((window.tarvolinPage.state.jobs[0] || {}).status), null, 120000);
      const error = await page.evaluate(() => window.tarvolinPage.state.jobs[0].error);
      assert.equal((await jobs(page))[0].status, 'Complete', JSON.stringify(error));
    } finally {
      await page.evaluate(() => window.tarvolinPage.request('set-bandwidth', { uploadKBps: 0, downloadKBps: 0 }));
    }
    const lines = await page.evaluate(() => window.relayLines);
    const down = lines.findIndex((line) => line.startsWith('Downloading 1/2 · '));
    const up = lines.findIndex((line) => line.startsWith('Uploading 2/2 · '));
    assert.ok(down >= 0 && up > down, `the download phase, then the upload phase:\n${lines.join('\n')}`);
    assert.ok(lines.slice(down).every((line) => !line.includes(' of ') || line.includes(' of 2.0 MB')), 'one total of twice the size');
    assert.ok(fs.readFileSync(path.join(destination, 'payload.bin')).equals(content), 'the copy is the original byte for byte');
    assert.ok(fs.readFileSync(path.join(source, 'payload.bin')).equals(content), 'the original stays');
    assert.equal(await page.textContent('#history article.job .job-relay'), `⇄ 127.0.0.1 → 127.0.0.1 · ${destination}/payload.bin`);
    await page.click('#transfers-nav');
    const entry = page.locator('#history-rows tr').filter({ has: page.locator('.history-name', { hasText: /^payload\.bin$/ }) });
    await entry.waitFor();
    assert.equal(await entry.locator('.history-mark').getAttribute('aria-label'), 'Server to server');
  });
});
