// Watch and upload in headless Chromium against the real engine and sshd: the
// button's reasons, the dialog sending the typed patterns, the Watching panel
// with its counts and events as a file goes up, pause, resume and stop, the
// watches listed again after a reload, three at most, and a disconnect that
// first stops its tab's watches one request at a time; in English and Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, waitForListing, openInLanguage, connectServer, openPanel, engineCall } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-watch-' });
const expose = ['request', 'state', 'renderConnection', 'renderSelection'];

function open(language = 'en', theme = 'dark') {
  return async (page) => {
    await openInLanguage(suite.engine.url, language, theme)(page);
    // A test that failed may have left its watches in the shared engine.
    const answer = await engineCall(page, 'watch-status');
    for (const watch of answer.watches || []) await engineCall(page, 'watch-stop', { id: watch.id });
    await page.reload();
    await waitForListing(page, 'local');
  };
}

function recordCalls(page) {
  const calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api')) calls.push(JSON.parse(r.postData() || '{}'));
  });
  return calls;
}

async function openFolders(page, local, remote) {
  assert.equal(await connectServer(page, suite.sshd.profile()), null);
  await openPanel(page, 'local', local);
  await openPanel(page, 'remote', remote);
}

function watchRows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#watch-list .watch-row')].map((row) => ({
    id: row.dataset.id,
    state: row.dataset.state,
    title: row.querySelector('.watch-title').textContent,
    status: row.querySelector('.watch-status').textContent,
    counts: row.querySelector('.watch-counts').textContent,
    buttons: [...row.querySelectorAll('.watch-actions button')].map((b) => b.textContent),
    events: [...row.querySelectorAll('.watch-event')].map((e) => ({ kind: e.dataset.kind, text: e.querySelector('.watch-event-text').textContent })),
  })));
}

test('a watch starts from the dialog with the typed patterns, shows its upload, pauses, resumes and stops', async () => {
  const local = makeTree(path.join(suite.files, 'project'), { 'index.html': '<p>start</p>\n' });
  const remote = suite.sshd.ownedFolder('site');
  await suite.withPage(async (page) => {
    const calls = recordCalls(page);
    assert.equal(await page.isVisible('#watching'), false, 'no panel without watches');
    assert.equal(await page.isDisabled('#watch-open'), true);
    assert.equal(await page.getAttribute('#watch-open', 'title'), 'Connect to a server first.');
    await openFolders(page, local, remote);
    await waitUntil(page, () => !document.getElementById('watch-open').disabled);
    await page.click('#watch-open');
    await page.locator('#watch-dialog[open]').waitFor();
    assert.equal(await page.textContent('#watch-route'), `${local} → 127.0.0.1:${remote}`);
    assert.equal(await page.textContent('#watch-defaults'), 'Always excluded: .git/  node_modules/  .DS_Store  *.swp  *~  .tarvolin-*');
    await page.fill('#watch-exclude', '*.log,  build/ docs/*.tmp');
    await page.click('#watch-submit');
    await page.locator('#watch-dialog').waitFor({ state: 'hidden' });
    const started = calls.find((c) => c.action === 'watch-start');
    assert.deepEqual(started.exclude, ['*.log', 'build/', 'docs/*.tmp']);
    assert.equal(started.localPath, local);
    assert.equal(started.remotePath, remote);

    await page.locator('#watching').waitFor();
    let [row] = await watchRows(page);
    assert.equal(row.title, `${local} → ${remote}`);
    assert.equal(row.status, 'Active');
    assert.deepEqual(row.buttons, ['Pause', 'Stop']);
    assert.equal(row.counts, '0 uploads · 0 waiting · 0 failed · 1 file watched');
    assert.equal(row.events.at(-1).text, ` · Watching ${local} – ${remote} on the server. 1 file at the start; nothing was uploaded.`);
    // The walk of the server folder tells what it found there.
    await waitUntil(page, () => [...document.querySelectorAll('.watch-event-text')].some((item) => item.textContent.includes('Read the server folder')));
    [row] = await watchRows(page);
    assert.equal(row.events.find((event) => event.text.includes('Read the server folder')).text,
      ' · Read the server folder: 0 files there. A changed file replaces its server copy only while that copy is unchanged.');

    fs.writeFileSync(path.join(local, 'about.html'), '<p>about</p>\n');
    await waitUntil(page, () => [...document.querySelectorAll('.watch-event[data-kind="uploaded"]')].length > 0);
    [row] = await watchRows(page);
    assert.equal(row.events[0].text, ' · about.html: Uploaded');
    assert.match(row.counts, /^1 upload · 0 waiting · 0 failed · 2 files watched/);
    assert.equal(fs.readFileSync(path.join(remote, 'about.html'), 'utf8'), '<p>about</p>\n');

    await page.click('#watch-list button[data-role="pause"]');
    await waitUntil(page, () => document.querySelector('.watch-row').dataset.state === 'paused');
    [row] = await watchRows(page);
    assert.equal(row.status, 'Paused');
    assert.deepEqual(row.buttons, ['Resume', 'Stop']);
    assert.equal(row.events[0].text, ' · Paused. Changes are uploaded after resuming.');
    await page.click('#watch-list button[data-role="resume"]');
    await waitUntil(page, () => document.querySelector('.watch-row').dataset.state === 'active');
    await page.click('#watch-list button[data-role="stop"]');
    await waitUntil(page, () => document.getElementById('watching').hidden);
    assert.deepEqual((await engineCall(page, 'watch-status')).watches, []);
  }, { expose, open: open('en') });
});

test('in Danish: three watches at most, listed again after a reload, and stopped before their tab disconnects', async () => {
  const remote = suite.sshd.ownedFolder('mirror');
  const folders = ['en', 'to', 'tre'].map((name) => makeTree(path.join(suite.files, name), { 'a.txt': 'a\n' }));
  await suite.withPage(async (page) => {
    await openFolders(page, folders[0], remote);
    const profile = suite.sshd.profile();
    for (const folder of folders) {
      const answer = await engineCall(page, 'watch-start', { profile, localPath: folder, remotePath: remote });
      assert.equal(answer.error, undefined, JSON.stringify(answer.error));
    }
    // The page forgets its tabs on a reload; the engine still runs the watches.
    await page.reload();
    await waitForListing(page, 'local');
    await page.locator('#watching').waitFor();
    const rows = await watchRows(page);
    assert.equal(rows.length, 3);
    assert.equal(rows[0].status, 'Aktiv');
    // The oldest event; the walk of the server folder may have added its own since.
    assert.match(rows[0].events.at(-1).text, /^ · Overvåger .* på serveren\. 1 fil ved start; intet blev uploadet\.$/);
    assert.equal(await page.textContent('#watching-heading'), 'Overvågning');
    assert.equal(await page.getAttribute('#watch-open', 'title'), 'Forbind til en server først.');
    // The tab shown as connected again, as the page's own connect would leave it
    // (a new connect would replace the connection and end its watches).
    await page.evaluate(([account, folder]) => {
      const { state, renderConnection, renderSelection } = window.tarvolinPage;
      state.profile = account;
      state.remote = { path: folder, parent: '/', entries: [] };
      renderConnection();
      renderSelection();
    }, [profile, remote]);
    assert.equal(await page.isDisabled('#watch-open'), true);
    assert.equal(await page.getAttribute('#watch-open', 'title'), 'Tarvolin overvåger allerede 3 mapper. Stop en under Overvågning først.');

    const calls = recordCalls(page);
    await page.click('#disconnect');
    await waitUntil(page, () => document.getElementById('watching').hidden);
    // The panel hides once the watches have stopped; the disconnect follows.
    for (const deadline = Date.now() + 30000; !calls.some((c) => c.action === 'disconnect') && Date.now() < deadline;) {
      await new Promise((resolve) => { setTimeout(resolve, 25); });
    }
    const order = calls.map((c) => c.action).filter((a) => a === 'watch-stop' || a === 'disconnect');
    assert.deepEqual(order, ['watch-stop', 'watch-stop', 'watch-stop', 'disconnect']);
    assert.deepEqual((await engineCall(page, 'watch-status')).watches, []);
  }, { expose, open: open('da', 'light') });
});

test('an FTP tab cannot watch: the button says why', async () => {
  await suite.withPage(async (page) => {
    await page.evaluate(() => {
      const { state, renderSelection } = window.tarvolinPage;
      state.profile = { protocol: 'ftp', host: '127.0.0.1', port: 21, user: 'someone' };
      state.remote = { path: '/', entries: [] };
      renderSelection();
    });
    assert.equal(await page.isDisabled('#watch-open'), true);
    assert.equal(await page.getAttribute('#watch-open', 'title'), 'Watch and upload needs an SFTP connection.');
  }, { expose, open: open('en') });
});
