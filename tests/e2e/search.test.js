// The panels' recursive search and its results dialog in headless Chromium
// against the real engine, a real sshd and vsftpd: what a blank or long
// pattern does, the counts and limit texts, a match that opens its folder with
// its row selected, the stop and the close of a search in flight (each sends
// one cancel and a late answer is dropped), and server results in Danish that
// download what is ticked.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, waitForListing, openPanel, connectServer, fileItem, eventually } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

const suite = pageSuite({ servers: { sshd: startSshd, vsftpd: startVsftpd }, files: 'tarvolin-e2e-search-' });

const expose = ['request', 'state', 'renderConnection'];

// A page with the language set whose API calls are kept in `page.calls`, and,
// while `page.holdSearch` is set, whose "search" calls wait until it is
// cleared, so that a search is still in flight whatever the machine's load.
function withPage(fn, language = 'en') {
  return suite.withPage(fn, { expose, open: openIn(language), allowed: [/Failed to load resource/] });
}

function openIn(language) {
  return async (page) => {
    page.calls = [];
    page.holdSearch = null;
    page.searchAnswers = 0;
    await page.route('**/api', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      page.calls.push(body);
      if (body.action !== 'search') {
        await route.continue();
        return;
      }
      if (page.holdSearch) await page.holdSearch;
      const response = await route.fetch();
      await route.fulfill({ response });
      page.searchAnswers += 1;
    });
    await page.addInitScript((code) => localStorage.setItem('tarvolin-language', code), language);
    await page.goto(suite.engine.url);
    await waitUntil(page, () => window.tarvolinPage && document.querySelector('#local-list .file-item, #local-list .panel-message'));
  };
}

function callsOf(page, action) {
  return page.calls.filter((call) => call.action === action);
}

// Closes the results of the last search, when shown, and starts another.
async function search(page, side, pattern, mode = 'contains') {
  if (await page.locator('#search-dialog').evaluate((d) => d.open)) await page.click('#search-close');
  await page.selectOption(`#${side}-search-mode`, mode);
  await page.fill(`#${side}-search`, pattern);
  await page.press(`#${side}-search`, 'Enter');
}

async function searchDone(page) {
  await page.locator('#search-dialog[open]').waitFor();
  await page.locator('#search-stop').waitFor({ state: 'hidden' });
  return page.locator('#search-summary').innerText();
}

// Waits until the engine's answers to `count` searches have reached the page.
async function answered(page, count) {
  const deadline = Date.now() + 30000;
  while (page.searchAnswers < count) {
    if (Date.now() > deadline) throw new Error(`only ${page.searchAnswers} search answers arrived`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

function rowNames(page) {
  return page.locator('#search-rows .search-name').allInnerTexts();
}

function deepTree(root, levels) {
  let folder = root;
  for (let i = 1; i <= levels; i += 1) folder = path.join(folder, `d${i}`);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'deep-report.txt'), 'deep');
}

test('a local search lists its matches with counts and limits, and a match opens its folder with its row selected', async () => {
  const root = makeTree(path.join(suite.files, 'local'), {
    'report.txt': 'r', 'notes.md': 'n', docs: null, 'docs/Report-2024.pdf': 'pdf', 'docs/inner': null,
    'docs/inner/old-report.txt': 'old', 'docs/inner/other.txt': 'o', reports: null,
  });
  fs.symlinkSync('report.txt', path.join(root, 'report-link.txt'));
  await withPage(async (page) => {
    await openPanel(page, 'local', root);

    await search(page, 'local', '   ');
    assert.equal(callsOf(page, 'search').length, 0, 'a blank pattern starts nothing');
    assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)));
    await page.fill('#local-search', 'x'.repeat(300));
    assert.equal((await page.inputValue('#local-search')).length, 256, 'the box takes 256 characters');

    await search(page, 'local', 'report');
    assert.equal(await searchDone(page), '5 matches · 9 items scanned');
    assert.equal(await page.locator('#search-title').innerText(), 'Search results for “report”');
    assert.equal(await page.locator('#search-where').innerText(), `This computer: ${root} and its subfolders`);
    assert.deepEqual((await rowNames(page)).sort(), ['Report-2024.pdf', 'old-report.txt', 'report-link.txt', 'report.txt', 'reports']);
    const row = (name) => page.locator('#search-rows .search-row').filter({ has: page.locator('.search-name', { hasText: new RegExp(`^${name}$`) }) });
    assert.equal(await row('reports').locator('.search-size').innerText(), 'Folder');
    assert.equal(await row('report-link.txt').locator('.search-size').innerText(), 'Link or special item');
    assert.ok(await row('report-link.txt').locator('.search-check').isDisabled(), 'a link cannot be ticked');
    assert.equal(await row('reports').locator('.search-check').getAttribute('aria-label'), 'Select reports and all its contents');
    const inner = path.join(root, 'docs', 'inner');
    assert.equal(await row('old-report.txt').locator('.search-open').getAttribute('title'), `Open ${inner} and select old-report.txt`);
    assert.equal(await page.locator('#search-transfer-hint').innerText(), 'Connect to a server to upload matches.');
    await row('old-report.txt').locator('.search-check').check();
    assert.equal(await page.locator('#search-transfer').innerText(), 'Upload 1 selected');
    assert.ok(await page.locator('#search-transfer').isDisabled(), 'nothing is uploaded without a server');

    await page.click('#search-close');
    await page.fill('#local-filter', 'zzz');
    await search(page, 'local', '*.TXT', 'glob');
    assert.equal(await searchDone(page), '4 matches · 9 items scanned');
    await page.click('#search-close');
    await page.check('#local-search-case');
    await search(page, 'local', '*.TXT', 'glob');
    assert.equal(await searchDone(page), '0 matches · 9 items scanned');
    assert.equal(await page.locator('#search-rows').innerText(), 'No names match this search.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-close');
    await page.click('#search-close');
    await page.uncheck('#local-search-case');
    await search(page, 'local', '^old-.*\\.txt$', 'regex');
    assert.equal(await searchDone(page), '1 match · 9 items scanned');
    assert.match(await page.evaluate(() => document.activeElement.className), /search-open/, 'the first match has the focus');
    await page.keyboard.press('Enter');
    await waitForListing(page, 'local', inner);
    assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)));
    assert.equal(await page.inputValue('#local-filter'), '', 'the filter that hid the match is cleared');
    assert.ok(await fileItem(page, 'local', 'old-report.txt').evaluate((item) => item.classList.contains('selected')));
    assert.deepEqual(await page.evaluate(() => [...window.tarvolinPage.state.selection.files.keys()]), [path.join(inner, 'old-report.txt')]);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.file-item').querySelector('.file-name').textContent), 'old-report.txt');

    // A match removed since the search says so instead of selecting nothing.
    await openPanel(page, 'local', root);
    await search(page, 'local', 'other.txt');
    await searchDone(page);
    fs.rmSync(path.join(inner, 'other.txt'));
    await page.click('#search-rows .search-open');
    await page.locator('#notice:not([hidden])').waitFor();
    assert.match(await page.locator('#notice').innerText(), /other\.txt is no longer in this folder\s+Refresh the folder or search again\./);
    await openPanel(page, 'local', root);

    // Folders below 32 levels are not searched, and the counts say so.
    deepTree(path.join(root, 'deep'), 34);
    await search(page, 'local', 'deep-report');
    assert.match(await searchDone(page), /^0 matches · \d+ items scanned · Folders more than 32 levels deep were not searched\.$/);
    await page.click('#search-close');
  });
});

test('Stop and closing the dialog each send one cancel, and the answer of a closed search is dropped', async () => {
  const root = makeTree(path.join(suite.files, 'stopping'), { 'a.txt': 'a', inner: null, 'inner/b.txt': 'b' });
  await withPage(async (page) => {
    await openPanel(page, 'local', root);
    let release;
    page.holdSearch = new Promise((resolve) => { release = resolve; });
    await search(page, 'local', 'txt');
    await page.locator('#search-dialog[open]').waitFor();
    assert.match(await page.locator('#search-summary').innerText(), /^Searching… 0 items scanned$/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search-stop');
    await page.click('#search-stop');
    assert.equal(await page.locator('#search-stop').innerText(), 'Stopping…');
    assert.ok(await page.locator('#search-stop').isDisabled());
    page.holdSearch = null;
    release();
    // The engine heard the stop before the search, and answers what it found: nothing yet.
    assert.equal(await searchDone(page), '0 matches · 0 items scanned · Search stopped. These are the matches found so far.');
    assert.equal(callsOf(page, 'cancel-search').length, 1);
    assert.equal(callsOf(page, 'cancel-search')[0].searchId, callsOf(page, 'search')[0].searchId);
    assert.match(callsOf(page, 'search')[0].searchId, /^search-\d+-\d+$/);
    await page.click('#search-close');
    assert.equal(callsOf(page, 'cancel-search').length, 1, 'closing a finished search sends nothing');

    page.holdSearch = new Promise((resolve) => { release = resolve; });
    await search(page, 'local', 'txt');
    await page.locator('#search-dialog[open]').waitFor();
    await page.click('#search-stop');
    await page.keyboard.press('Escape');
    assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)));
    page.holdSearch = null;
    release();
    await answered(page, 2);
    assert.equal(callsOf(page, 'cancel-search').length, 2, 'Stop and the close after it sent one cancel');

    // Closed while running: one cancel, and the late answer fills nothing.
    page.holdSearch = new Promise((resolve) => { release = resolve; });
    await search(page, 'local', 'b.txt');
    await page.locator('#search-dialog[open]').waitFor();
    await page.click('#search-close');
    // The page's requests reach the test as events of their own, after the click returns.
    assert.ok(await eventually(() => callsOf(page, 'cancel-search').length >= 3), 'the close sends a cancel');
    assert.equal(callsOf(page, 'cancel-search').length, 3, 'the close sends one cancel');
    assert.equal(callsOf(page, 'cancel-search')[2].searchId, callsOf(page, 'search')[2].searchId);
    page.holdSearch = null;
    release();
    await answered(page, 3);
    assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)), 'the late answer opens nothing');
    assert.equal(await page.locator('#search-rows').evaluate((list) => list.children.length), 0, 'the late answer shows no rows');
    // The next search starts once the late answer is in; until then a submit does nothing.
    await page.fill('#local-search', 'a.txt');
    await waitUntil(page, () => {
      document.getElementById('local-search-form').requestSubmit();
      return document.getElementById('search-dialog').open;
    });
    assert.equal(await searchDone(page), '1 match · 3 items scanned');
    assert.equal(callsOf(page, 'cancel-search').length, 3, 'a search that ends by itself sends no cancel');
  });
});

test('a server search over SFTP and FTP lists and downloads what is ticked, in Danish', async () => {
  const server = suite.sshd.ownedFolder('search-tree');
  makeTree(server, { 'app.log': 'l', logs: null, 'logs/day.log': 'day', 'logs/day.txt': 't' });
  const { uid, gid } = fs.statSync(server);
  for (const entry of fs.readdirSync(server, { recursive: true })) fs.lchownSync(path.join(server, entry), uid, gid);
  const local = makeTree(path.join(suite.files, 'downloads'), {});
  makeTree(suite.vsftpd.root, { 'ftp-search': null, 'ftp-search/one.log': '1', 'ftp-search/sub': null, 'ftp-search/sub/two.log': '2' });
  for (const entry of ['ftp-search', ...fs.readdirSync(path.join(suite.vsftpd.root, 'ftp-search'), { recursive: true }).map((e) => path.join('ftp-search', e))]) {
    fs.lchownSync(path.join(suite.vsftpd.root, entry), fs.statSync(suite.vsftpd.root).uid, fs.statSync(suite.vsftpd.root).gid);
  }
  await withPage(async (page) => {
    assert.equal(await connectServer(page, suite.sshd.profile()), null);
    await openPanel(page, 'remote', server);
    await search(page, 'remote', '*.log', 'glob');
    assert.equal(await searchDone(page), '2 fund · 4 elementer gennemgået');
    assert.equal(await page.locator('#search-where').innerText(), `Server (127.0.0.1): ${server} og dens undermapper`);
    const sent = callsOf(page, 'search').at(-1);
    assert.equal(sent.side, 'remote');
    assert.equal(sent.profile.host, '127.0.0.1');
    await page.click('#search-close');

    await openPanel(page, 'local', local);
    await search(page, 'remote', '*.log', 'glob');
    await searchDone(page);
    assert.equal(await page.locator('#search-transfer-hint').innerText(), 'Vælg fund for at overføre dem til mappen i det andet panel.');
    await page.locator('#search-rows .search-row').filter({ hasText: 'day.log' }).locator('.search-check').check();
    assert.equal(await page.locator('#search-transfer').innerText(), 'Download 1 valgte');
    assert.equal(await page.locator('#search-transfer-hint').innerText(), `Destination: ${local}`);
    // While the tab shows another connection the rows stay, but belong to no panel.
    await page.evaluate(() => {
      const { state } = window.tarvolinPage;
      window.searchedConnection = state.connection;
      state.connection = { ...state.connection };
    });
    await page.locator('#search-rows .search-open').first().click();
    await page.click('#search-transfer');
    assert.ok(await page.locator('#search-dialog').evaluate((d) => d.open), 'nothing is opened or transferred');
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.jobs.length), 0);
    assert.equal(await page.locator('#search-rows .search-row').count(), 2);
    await page.evaluate(() => { window.tarvolinPage.state.connection = window.searchedConnection; });
    await page.click('#search-transfer');
    assert.ok(!(await page.locator('#search-dialog').evaluate((d) => d.open)), 'an accepted transfer closes the dialog');
    await waitUntil(page, (file) => window.tarvolinPage.state.jobs.some((job) => job.source === file && job.status === 'Complete'),
      path.join(server, 'logs', 'day.log'));
    assert.equal(fs.readFileSync(path.join(local, 'day.log'), 'utf8'), 'day', 'the ticked match was downloaded');

    // A search on an FTP tab goes over the tab's own connection.
    assert.equal(await connectServer(page, suite.vsftpd.profile(), suite.vsftpd.password), null);
    const ftpRoot = path.join(suite.vsftpd.root, 'ftp-search');
    await openPanel(page, 'remote', ftpRoot);
    await search(page, 'remote', '.log');
    assert.equal(await searchDone(page), '2 fund · 3 elementer gennemgået');
    assert.deepEqual((await rowNames(page)).sort(), ['one.log', 'two.log']);
    await page.click('#search-close');
  }, 'da');
});

test('a server search names the first folders it could not read and counts them all, in both languages', async () => {
  const server = suite.sshd.ownedFolder('search-locked');
  makeTree(server, { 'open.log': 'o', 'locked-a': null, 'locked-b': null, 'locked-c': null, 'locked-d': null });
  const { uid, gid } = fs.statSync(server);
  for (const entry of fs.readdirSync(server)) {
    fs.lchownSync(path.join(server, entry), uid, gid);
    // The server's account may see these folders but not read them.
    if (entry.startsWith('locked-')) fs.chmodSync(path.join(server, entry), 0o000);
  }
  const named = ['a', 'b', 'c'].map((letter) => path.join(server, `locked-${letter}`)).join(', ');
  const wanted = {
    en: `1 match · 5 items scanned · 4 folders could not be read: ${named}, …`,
    da: `1 fund · 5 elementer gennemgået · 4 mapper kunne ikke læses: ${named}, …`,
  };
  for (const language of ['en', 'da']) {
    await withPage(async (page) => {
      assert.equal(await connectServer(page, suite.sshd.profile()), null);
      await openPanel(page, 'remote', server);
      await search(page, 'remote', '.log');
      assert.equal(await searchDone(page), wanted[language]);
      await page.click('#search-close');
    }, language);
  }
});
