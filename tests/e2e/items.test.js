// The page's New folder, item and Copy to dialogs in headless Chromium
// against the real engine, a real sshd and vsftpd: each side's wording, what
// links and FTP tabs offer, the keyboard commands, a refusal that keeps the
// dialog open, names whose direction controls are shown as what they are, and
// the server side's changes and duplicates carried out on the server.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, openPanel, connectServer, fileItem } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

const suite = pageSuite({ servers: { sshd: startSshd, vsftpd: startVsftpd }, files: 'tarvolin-e2e-items-' });

const expose = ['request', 'state', 'renderConnection'];

function withPage(fn, language = 'en') {
  return suite.withPage(fn, { expose, open: openIn(language), allowed: [/Failed to load resource/] });
}

function openIn(language) {
  return async (page) => {
    await page.addInitScript((code) => localStorage.setItem('tarvolin-language', code), language);
    await page.goto(suite.engine.url);
    await waitUntil(page, () => window.tarvolinPage && document.querySelector('#local-list .file-item, #local-list .panel-message'));
  };
}

async function connect(page, server) {
  assert.equal(await connectServer(page, server.profile(), server.password), null, 'the server side opens');
}

async function openMenu(page, side, name) {
  await fileItem(page, side, name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
}

async function shown(page, ids) {
  const out = {};
  for (const id of ids) out[id] = await page.locator(`#${id}`).isVisible();
  return out;
}

function serverFolder(name, tree) {
  const folder = suite.sshd.ownedFolder(name);
  makeTree(folder, tree);
  for (const entry of fs.readdirSync(folder, { recursive: true })) {
    fs.lchownSync(path.join(folder, entry), fs.statSync(folder).uid, fs.statSync(folder).gid);
  }
  return folder;
}

test('each side words its dialogs, and links and FTP tabs offer only what they allow', async () => {
  const local = makeTree(path.join(suite.files, 'local'), { 'notes.txt': 'n', photos: null });
  fs.symlinkSync('notes.txt', path.join(local, 'shortcut.txt'));
  const server = serverFolder('words', { 'report.final.pdf': 'pdf', 'taken.pdf': 'other', full: null });
  fs.symlinkSync('report.final.pdf', path.join(server, 'shortcut.pdf'));
  makeTree(suite.vsftpd.root, { 'plain.txt': 'p' });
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

    await connect(page, suite.sshd);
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

    await connect(page, suite.vsftpd);
    await openPanel(page, 'remote', suite.vsftpd.root);
    await openMenu(page, 'remote', 'plain.txt');
    assert.deepEqual(await shown(page, ['item-move', 'item-rename', 'item-delete']), { 'item-move': false, 'item-rename': false, 'item-delete': true });
    assert.equal(await page.locator('#item-hint').innerText(), 'Connect using SFTP to rename or move server items.');
    await page.click('#item-cancel');
  });
});

test('F2, Delete and F7 open the dialogs on the focused row, and nothing changes unasked', async () => {
  const folder = makeTree(path.join(suite.files, 'keys'), { 'notes.txt': 'n' });
  await withPage(async (page) => {
    await openPanel(page, 'local', folder);
    await fileItem(page, 'local', 'notes.txt').locator('.file-row').focus();
    await page.keyboard.press('F2');
    await page.locator('#item-dialog[open]').waitFor();
    assert.equal(await page.locator('#item-title').innerText(), 'Rename notes.txt');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'item-name');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('item-dialog').open);
    await fileItem(page, 'local', 'notes.txt').locator('.file-row').focus();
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
  const folder = makeTree(path.join(suite.files, 'tricky'), { [tricky]: 'x' });
  const server = serverFolder('tricky', { [tricky]: 'x' });
  await withPage(async (page) => {
    await connect(page, suite.sshd);
    for (const [side, where] of [['local', folder], ['remote', server]]) {
      await openPanel(page, side, where);
      const item = fileItem(page, side, shownName);
      await item.waitFor();
      assert.equal(await item.locator('.file-name').innerText(), shownName);
      // The tooltip is given when the pointer comes over the row.
      await item.locator('.file-row').hover();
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

test('a server item whose name holds a line feed or a bell is renamed and deleted after confirming it shown escaped', async () => {
  const words = {
    en: { rename: (name) => `Rename ${name}`, renamed: 'Renamed to plain.txt', remove: (name) => `Delete ${name} from the server`, removed: (name) => `Deleted ${name} permanently from the server` },
    da: { rename: (name) => `Omdøb ${name}`, renamed: 'Omdøbt til plain.txt', remove: (name) => `Slet ${name} fra serveren`, removed: (name) => `Slettede ${name} permanent fra serveren` },
  };
  for (const language of ['en', 'da']) {
    const server = serverFolder(`control-${language}`, { 'two\nlines.txt': 'two', 'bell\u0007name': 'bell' });
    await withPage(async (page) => {
      await connect(page, suite.sshd);
      await openPanel(page, 'remote', server);
      const lines = 'two<U+000A>lines.txt';
      const bell = 'bell<U+0007>name';
      await fileItem(page, 'remote', lines).waitFor();

      await openMenu(page, 'remote', lines);
      await page.click('#item-rename');
      assert.equal(await page.locator('#item-title').innerText(), words[language].rename(lines));
      await page.fill('#item-name', 'plain.txt');
      await page.click('#item-submit');
      assert.equal(await doneWith(page, 'item-dialog'), words[language].renamed);
      assert.equal(fs.readFileSync(path.join(server, 'plain.txt'), 'utf8'), 'two');

      await fileItem(page, 'remote', bell).waitFor();
      await openMenu(page, 'remote', bell);
      await page.click('#item-delete');
      assert.equal(await page.locator('#item-title').innerText(), words[language].remove(bell));
      await page.click('#item-submit');
      assert.equal(await doneWith(page, 'item-dialog'), words[language].removed(bell));
      assert.deepEqual(fs.readdirSync(server), ['plain.txt']);
    }, language);
  }
});

async function newFolder(page, side, name) {
  await page.click(`#${side}-new-folder`);
  await page.locator('#folder-dialog[open]').waitFor();
  await page.fill('#folder-name', name);
  await page.click('#folder-create');
}

async function submitAction(page, side, name, action, field = null, value = '') {
  await openMenu(page, side, name);
  await page.click(`#item-${action}`);
  if (field) await page.fill(field, value);
  await page.click('#item-submit');
}

async function duplicate(page, side, name) {
  const before = await page.locator('#folder-status').textContent();
  await openMenu(page, side, name);
  await page.click('#item-duplicate');
  await waitUntil(page, (was) => document.getElementById('size-status').hidden && document.getElementById('folder-status').textContent !== was, before);
  return page.locator('#folder-status').innerText();
}

async function doneWith(page, dialog) {
  await waitUntil(page, (id) => !document.getElementById(id).open, dialog);
  return page.locator('#folder-status').innerText();
}

async function itemError(page) {
  await page.locator('#item-error:not([hidden])').waitFor();
  // With the technical details, whose stage and code are the same in every language.
  const text = await page.locator('#item-error').textContent();
  await page.click('#item-cancel');
  return text;
}

test('over SFTP the server side creates, renames, moves, duplicates, copies and deletes, and never replaces', async () => {
  const server = serverFolder('changes', { 'report.pdf': 'report', 'taken.txt': 'keep', full: null, 'full/inner.txt': 'inner', archive: null });
  await withPage(async (page) => {
    await connect(page, suite.sshd);
    await openPanel(page, 'remote', server);

    await newFolder(page, 'remote', 'drafts');
    assert.equal(await doneWith(page, 'folder-dialog'), 'Folder created: drafts');
    assert.ok(fs.statSync(path.join(server, 'drafts')).isDirectory());
    await fileItem(page, 'remote', 'drafts').waitFor();
    await newFolder(page, 'remote', 'drafts');
    await page.locator('#folder-error:not([hidden])').waitFor();
    assert.match(await page.locator('#folder-error').innerText(), /This name is already in use/);
    await page.click('#folder-cancel');

    assert.equal(await duplicate(page, 'remote', 'report.pdf'), 'Duplicated report.pdf as report copy.pdf');
    assert.equal(fs.readFileSync(path.join(server, 'report copy.pdf'), 'utf8'), 'report');
    await fileItem(page, 'remote', 'report copy.pdf').waitFor();

    await openMenu(page, 'remote', 'report.pdf');
    await page.click('#item-copy-to');
    await page.locator('#copy-dialog[open]').waitFor();
    assert.equal(await page.locator('#copy-where').innerText(), 'Choose a folder on the server.');
    await page.locator('#copy-folders button', { hasText: 'archive' }).click();
    await waitUntil(page, (want) => document.getElementById('copy-destination').value === want, path.join(server, 'archive'));
    await page.click('#copy-submit');
    assert.equal(await doneWith(page, 'copy-dialog'), `Copied 1 item to ${path.join(server, 'archive')}.`);
    assert.equal(fs.readFileSync(path.join(server, 'archive', 'report.pdf'), 'utf8'), 'report');

    await submitAction(page, 'remote', 'report copy.pdf', 'rename', '#item-name', 'taken.txt');
    assert.match(await itemError(page), /already exists/);
    assert.equal(fs.readFileSync(path.join(server, 'taken.txt'), 'utf8'), 'keep');
    await submitAction(page, 'remote', 'report copy.pdf', 'rename', '#item-name', 'summary.pdf');
    assert.equal(await doneWith(page, 'item-dialog'), 'Renamed to summary.pdf');
    assert.ok(fs.existsSync(path.join(server, 'summary.pdf')) && !fs.existsSync(path.join(server, 'report copy.pdf')));

    await submitAction(page, 'remote', 'report.pdf', 'move', '#item-destination', path.join(server, 'archive'));
    assert.match(await itemError(page), /already exists/);
    assert.equal(fs.readFileSync(path.join(server, 'report.pdf'), 'utf8'), 'report');
    await submitAction(page, 'remote', 'summary.pdf', 'move', '#item-destination', path.join(server, 'drafts'));
    assert.equal(await doneWith(page, 'item-dialog'), `Moved summary.pdf to ${path.join(server, 'drafts')}`);
    assert.ok(fs.existsSync(path.join(server, 'drafts', 'summary.pdf')));

    await submitAction(page, 'remote', 'full', 'delete');
    assert.match(await itemError(page), /This folder contains items/);
    assert.ok(fs.existsSync(path.join(server, 'full', 'inner.txt')));
    await submitAction(page, 'remote', 'taken.txt', 'delete');
    assert.equal(await doneWith(page, 'item-dialog'), 'Deleted taken.txt permanently from the server');
    assert.ok(!fs.existsSync(path.join(server, 'taken.txt')));
    await waitUntil(page, () => ![...document.querySelectorAll('#remote-list .file-name')].some((n) => n.textContent === 'taken.txt'));
  });
});

test('Stop ends a large server copy with the copy-stopped problem in the picker, and nothing is left', async () => {
  const server = serverFolder('stop', { into: null });
  const big = path.join(server, 'big.bin');
  fs.writeFileSync(big, 'start');
  fs.truncateSync(big, 2 ** 31);
  fs.lchownSync(big, fs.statSync(server).uid, fs.statSync(server).gid);
  await withPage(async (page) => {
    await connect(page, suite.sshd);
    await openPanel(page, 'remote', server);
    await openMenu(page, 'remote', 'big.bin');
    await page.click('#item-copy-to');
    await page.locator('#copy-dialog[open]').waitFor();
    await page.fill('#copy-destination', path.join(server, 'into'));
    await page.click('#copy-submit');
    await waitUntil(page, () => /^Copying… \d+%$/.test(document.getElementById('copy-submit').textContent));
    assert.equal(await page.locator('#copy-cancel').innerText(), 'Stop');
    await page.click('#copy-cancel');
    await page.locator('#copy-error:not([hidden])').waitFor();
    assert.match(await page.locator('#copy-error').innerText(), /Copy stopped/);
    assert.ok(await page.locator('#copy-dialog').evaluate((d) => d.open), 'the picker stays open');
    assert.equal(await page.locator('#copy-cancel').innerText(), 'Cancel');
    assert.deepEqual(fs.readdirSync(path.join(server, 'into')), [], 'no copy and no temporary file stays');
    await page.click('#copy-cancel');
  });
});

test('over FTP the server side creates and deletes, refuses a folder of dot files, and duplicates through this computer, in Danish too', async () => {
  const root = makeTree(path.join(suite.vsftpd.root, 'ftp-items'), { 'notes.txt': 'notes', dots: null, 'dots/.hidden': 'h', 'dots/.also': 'a' });
  const { uid, gid } = fs.statSync(suite.vsftpd.root);
  for (const entry of ['', ...fs.readdirSync(root, { recursive: true })]) fs.lchownSync(path.join(root, entry), uid, gid);
  for (const [language, created, deleted, copy] of [
    ['en', 'Folder created: fresh', 'Deleted fresh permanently from the server', 'notes copy.txt'],
    ['da', 'Mappe oprettet: fresh', 'Slettede fresh permanent fra serveren', 'notes (kopi).txt'],
  ]) {
    await withPage(async (page) => {
      await connect(page, suite.vsftpd);
      await openPanel(page, 'remote', root);
      await newFolder(page, 'remote', 'fresh');
      assert.equal(await doneWith(page, 'folder-dialog'), created);
      assert.ok(fs.statSync(path.join(root, 'fresh')).isDirectory());
      await fileItem(page, 'remote', 'fresh').waitFor();
      await submitAction(page, 'remote', 'fresh', 'delete');
      assert.equal(await doneWith(page, 'item-dialog'), deleted);
      assert.ok(!fs.existsSync(path.join(root, 'fresh')));

      await submitAction(page, 'remote', 'dots', 'delete');
      assert.match(await itemError(page), /Delete item \/ FOLDER_NOT_EMPTY/);
      assert.deepEqual(fs.readdirSync(path.join(root, 'dots')).sort(), ['.also', '.hidden'], 'nothing inside is removed');

      assert.ok((await duplicate(page, 'remote', 'notes.txt')).endsWith(copy));
      assert.equal(fs.readFileSync(path.join(root, copy), 'utf8'), 'notes');
    }, language);
  }
});
