// The page's New folder, item and Copy to dialogs in headless Chromium
// against the real engine, a real sshd and vsftpd: each side's wording, what
// links and FTP tabs offer, the keyboard commands, a refusal that keeps the
// dialog open, and names whose direction controls are shown as what they are.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, makeTree, tempDir } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

let engine;
let browser;
let sshd;
let vsftpd;
let files;

test.before(async () => {
  files = tempDir('tarvolin-e2e-items-');
  fs.chmodSync(files, 0o755);
  [engine, browser, sshd, vsftpd] = await Promise.all([startEngine(), launchBrowser(), startSshd(), startVsftpd()]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop(), sshd && sshd.stop(), vsftpd && vsftpd.stop()]);
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

// Until the connect dialog exists, a test opens the server side through the
// page's own request function, handed to the test by one extra line.
async function itemsPage(context) {
  const page = await watchedPage(context);
  await page.route('**/app.js', async (route) => {
    const response = await route.fetch();
    const body = `${await response.text()}\nwindow.tarvolinPage = { request, state, renderConnection };\n`;
    await route.fulfill({ response, body });
  });
  return page;
}

// Polls in the page: the page's policy refuses the evaluated strings of waitForFunction.
async function waitUntil(page, predicate, arg, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function withPage(fn, language = 'en') {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await itemsPage(context);
    await page.addInitScript((code) => localStorage.setItem('tarvolin-language', code), language);
    await page.goto(engine.url);
    await waitUntil(page, () => window.tarvolinPage && document.querySelector('#local-list .file-item, #local-list .panel-message'));
    await fn(page);
    assert.deepEqual(page.problems([/Failed to load resource/]), [], 'no console errors or policy violations');
  } finally {
    await context.close();
  }
}

async function connect(page, server) {
  const problem = await page.evaluate(async ([profile, password]) => {
    const { request, state, renderConnection } = window.tarvolinPage;
    const fields = password ? { profile, password } : { profile };
    let answer = await request('connect', fields);
    if (answer.error && Array.isArray(answer.keys) && answer.keys.length > 0) {
      answer = await request('connect', { ...fields, fingerprint: answer.keys[0].fingerprint });
    }
    if (answer.error) return answer.error;
    state.profile = answer.profile || profile;
    renderConnection();
    return null;
  }, [server.profile(), server.password || '']);
  assert.equal(problem, null, 'the server side opens');
}

async function openPanel(page, side, folder) {
  await page.fill(`#${side}-input`, folder);
  await page.press(`#${side}-input`, 'Enter');
  await waitUntil(page, ([s, f]) => {
    const tab = document.querySelector(`#${s}-tabs [aria-selected="true"]`);
    const list = document.getElementById(`${s}-list`);
    return tab && list.getAttribute('aria-busy') !== 'true' && tab.title === f;
  }, [side, folder]);
}

// The row whose shown name is `name` (a link's row also shows its mark and label).
function row(page, side, name) {
  const exact = new RegExp(`(^|\\s)${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(\\s|$)`);
  return page.locator(`#${side}-list .file-item`).filter({ has: page.locator('.file-name', { hasText: exact }) });
}

async function openMenu(page, side, name) {
  await row(page, side, name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
}

async function shown(page, ids) {
  const out = {};
  for (const id of ids) out[id] = await page.locator(`#${id}`).isVisible();
  return out;
}

function serverFolder(name, tree) {
  const folder = sshd.ownedFolder(name);
  makeTree(folder, tree);
  for (const entry of fs.readdirSync(folder, { recursive: true })) {
    fs.lchownSync(path.join(folder, entry), fs.statSync(folder).uid, fs.statSync(folder).gid);
  }
  return folder;
}

test('each side words its dialogs, and links and FTP tabs offer only what they allow', async () => {
  const local = makeTree(path.join(files, 'local'), { 'notes.txt': 'n', photos: null });
  fs.symlinkSync('notes.txt', path.join(local, 'shortcut.txt'));
  const server = serverFolder('words', { 'report.final.pdf': 'pdf', 'taken.pdf': 'other', full: null });
  fs.symlinkSync('report.final.pdf', path.join(server, 'shortcut.pdf'));
  makeTree(vsftpd.root, { 'plain.txt': 'p' });
  await withPage(async (page) => {
    await openPanel(page, 'local', local);
    await openMenu(page, 'local', 'photos');
    assert.equal(await page.locator('#item-location').innerText(), `This computer · ${local}`);
    assert.deepEqual(await shown(page, ['item-move', 'item-rename', 'item-delete', 'item-duplicate', 'item-copy-to', 'item-submit']),
      { 'item-move': true, 'item-rename': true, 'item-delete': true, 'item-duplicate': true, 'item-copy-to': true, 'item-submit': false });
    assert.equal(await page.locator('#item-delete').innerText(), 'Move to Trash');
    await page.click('#item-delete');
    assert.equal(await page.locator('#item-title').innerText(), 'Move photos to the Trash');
    assert.equal(await page.locator('#item-hint').innerText(), 'This moves the folder and everything in it to the Trash. You can restore it from the Trash later.');
    assert.equal(await page.locator('#item-submit').innerText(), 'Move to Trash');
    assert.ok(!(await page.locator('#item-submit').evaluate((b) => b.classList.contains('danger'))));
    await page.click('#item-cancel');
    await openMenu(page, 'local', 'notes.txt');
    await page.click('#item-move');
    assert.equal(await page.inputValue('#item-destination'), local);
    assert.match(await page.locator('#item-hint').innerText(), /Local moves must stay on the same file system\.$/);
    await page.click('#item-cancel');
    await openMenu(page, 'local', 'shortcut.txt');
    assert.deepEqual(await shown(page, ['item-move', 'item-rename', 'item-delete']), { 'item-move': false, 'item-rename': false, 'item-delete': false });
    assert.match(await page.locator('#item-hint').innerText(), /^Symbolic link to .*Tarvolin does not rename, move or delete links\.$/);
    await page.click('#item-cancel');

    await connect(page, sshd);
    await openPanel(page, 'remote', server);
    await openMenu(page, 'remote', 'full');
    assert.equal(await page.locator('#item-location').innerText(), `Server · ${server}`);
    assert.equal(await page.locator('#item-delete').innerText(), 'Delete…');
    assert.ok(await page.locator('#item-duplicate').isHidden(), 'server folders are not duplicated');
    await page.click('#item-delete');
    assert.equal(await page.locator('#item-title').innerText(), 'Delete full from the server');
    assert.equal(await page.locator('#item-hint').innerText(), 'This deletes the folder permanently from the server if it is empty. It cannot be restored.');
    assert.equal(await page.locator('#item-submit').innerText(), 'Delete permanently from the server');
    assert.ok(await page.locator('#item-submit').evaluate((b) => b.classList.contains('danger')));
    await page.click('#item-cancel');
    await openMenu(page, 'remote', 'report.final.pdf');
    await page.click('#item-rename');
    assert.equal(await page.locator('#item-title').innerText(), 'Rename report.final.pdf');
    const selected = await page.evaluate(() => {
      const field = document.getElementById('item-name');
      return field.value.slice(field.selectionStart, field.selectionEnd);
    });
    assert.equal(selected, 'report.final', 'the stem is selected');
    await page.fill('#item-name', 'taken.pdf');
    await page.click('#item-submit');
    await page.locator('#item-error:not([hidden])').waitFor();
    assert.equal(fs.readFileSync(path.join(server, 'taken.pdf'), 'utf8'), 'other', 'nothing is replaced');
    assert.ok(await page.locator('#item-dialog').evaluate((d) => d.open), 'a refusal keeps the dialog open');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'item-name');
    await page.click('#item-cancel');
    await openMenu(page, 'remote', 'shortcut.pdf');
    assert.deepEqual(await shown(page, ['item-move', 'item-rename', 'item-delete']), { 'item-move': false, 'item-rename': false, 'item-delete': false });
    await page.click('#item-cancel');

    await connect(page, vsftpd);
    await openPanel(page, 'remote', vsftpd.root);
    await openMenu(page, 'remote', 'plain.txt');
    assert.deepEqual(await shown(page, ['item-move', 'item-rename', 'item-delete']), { 'item-move': false, 'item-rename': false, 'item-delete': true });
    assert.equal(await page.locator('#item-hint').innerText(), 'Connect using SFTP to rename or move server items.');
    await page.click('#item-cancel');
  });
});

test('F2, Delete and F7 open the dialogs on the focused row, and nothing changes unasked', async () => {
  const folder = makeTree(path.join(files, 'keys'), { 'notes.txt': 'n' });
  await withPage(async (page) => {
    await openPanel(page, 'local', folder);
    await row(page, 'local', 'notes.txt').locator('.file-row').focus();
    await page.keyboard.press('F2');
    await page.locator('#item-dialog[open]').waitFor();
    assert.equal(await page.locator('#item-title').innerText(), 'Rename notes.txt');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'item-name');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('item-dialog').open);
    await row(page, 'local', 'notes.txt').locator('.file-row').focus();
    await page.keyboard.press('Delete');
    await page.locator('#item-dialog[open]').waitFor();
    assert.equal(await page.locator('#item-title').innerText(), 'Move notes.txt to the Trash');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'item-cancel');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('item-dialog').open);
    await page.keyboard.press('F7');
    await page.locator('#folder-dialog[open]').waitFor();
    assert.equal(await page.locator('#folder-parent').innerText(), `This computer · ${folder}`);
    await page.keyboard.press('Escape');
    await page.focus('#local-filter');
    await page.keyboard.press('Delete');
    assert.ok(await page.locator('#item-dialog').evaluate((d) => !d.open), 'Delete in a text field edits the text');
    assert.deepEqual(fs.readdirSync(folder), ['notes.txt']);
  });
});

test('a name with a right-to-left override shows its controls in the panels and the dialogs', async () => {
  const tricky = '\u202Etxt.exe';
  const shownName = '<U+202E>txt.exe';
  const folder = makeTree(path.join(files, 'tricky'), { [tricky]: 'x' });
  const server = serverFolder('tricky', { [tricky]: 'x' });
  await withPage(async (page) => {
    await connect(page, sshd);
    for (const [side, where] of [['local', folder], ['remote', server]]) {
      await openPanel(page, side, where);
      const item = row(page, side, shownName);
      await item.waitFor();
      assert.equal(await item.locator('.file-name').innerText(), shownName);
      assert.equal(await item.locator('.file-row').getAttribute('title'), shownName);
      await openMenu(page, side, shownName);
      assert.equal(await page.locator('#item-title').innerText(), shownName);
      await page.click('#item-delete');
      const title = side === 'local' ? `Move ${shownName} to the Trash` : `Delete ${shownName} from the server`;
      assert.equal(await page.locator('#item-title').innerText(), title);
      await page.click('#item-cancel');
    }
  });
});
