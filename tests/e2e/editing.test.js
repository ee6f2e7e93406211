// Server files edited in headless Chromium against the real engine, sshd and
// vsftpd: the Editing panel with its automatic upload at the next poll, one
// question for two conflicts, the sessions listed again after a reload, the
// close question; the built-in editor's "Save and upload", its server
// conflict answered with Overwrite and with Reload, a session it shares with
// the panel; a double-click on a server file; in English and Danish. A
// stand-in opener on the engine's PATH records every copy it is asked to open.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, tempDir, waitUntil, waitForListing, openInLanguage, connectServer, fileItem } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

const opener = tempDir('tarvolin-e2e-opener-');
const opened = path.join(opener, 'opened.txt');
makeTree(opener, { 'xdg-open': `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n` });
fs.chmodSync(path.join(opener, 'xdg-open'), 0o755);
fs.chmodSync(opener, 0o755);

const suite = pageSuite({
  engine: { env: { PATH: `${opener}:${process.env.PATH}` } },
  // The FTP server refuses SITE CHMOD, so an upload over it cannot keep the
  // file's mode and says so.
  servers: { sshd: startSshd, vsftpd: () => startVsftpd({ chmod: false }) },
});
test.after(() => fs.rmSync(opener, { recursive: true, force: true }));

const expose = ['request', 'state', 'renderConnection'];

function open(language = 'en', theme = 'dark') {
  return async (page) => {
    await openInLanguage(suite.engine.url, language, theme)(page);
    // A test that failed may have left its sessions in the shared engine.
    await closeAll(page);
    await waitUntil(page, () => document.getElementById('editing').hidden);
  };
}

async function openServerFolder(page, folder, ftp = false) {
  const server = ftp ? suite.vsftpd : suite.sshd;
  assert.equal(await connectServer(page, server.profile(), ftp ? server.password : ''), null);
  await page.fill('#remote-input', folder);
  await page.press('#remote-input', 'Enter');
  await waitForListing(page, 'remote', folder);
}

function openedCopies() {
  return fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [];
}

// Edit with default app… on a server file; gives the copy the opener was
// handed.
async function editWithDefault(page, name) {
  const before = openedCopies().length;
  await fileItem(page, 'remote', name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
  await page.click('#item-edit');
  await waitUntil(page, (n) => [...document.querySelectorAll('#edit-list .edit-name')].some((el) => el.textContent === n), name);
  const deadline = Date.now() + 30000;
  while (openedCopies().length === before) {
    if (Date.now() > deadline) throw new Error(`nothing opened ${name}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  const copy = openedCopies()[before];
  assert.equal(path.basename(copy), name, 'the opener gets the copy under the file\'s own name');
  assert.ok(copy.startsWith(path.join(suite.engine.data, 'edit')), 'in the settings folder');
  return copy;
}

// The rows of the Editing panel as a person reads them.
function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#edit-list .edit-row')].map((row) => ({
    name: row.querySelector('.edit-name').textContent,
    where: row.querySelector('.edit-where').textContent,
    state: row.dataset.state,
    status: row.querySelector('.edit-status').textContent,
    statusButton: row.querySelector('.edit-status').tagName === 'BUTTON',
    closeDisabled: row.querySelector('.edit-close').disabled,
  })));
}

function rowState(page, name, state) {
  return waitUntil(page, ([n, s]) => [...document.querySelectorAll('#edit-list .edit-row')]
    .some((row) => row.querySelector('.edit-name').textContent === n && row.dataset.state === s), [name, state]);
}

function row(page, name) {
  return page.locator('#edit-list .edit-row').filter({ has: page.locator('.edit-name', { hasText: name }) });
}

async function closeAll(page) {
  const answer = await page.evaluate(() => window.tarvolinPage.request('edit-status', {}));
  for (const session of answer.edits || []) await page.evaluate((id) => window.tarvolinPage.request('edit-close', { id }), session.id);
}

// Waits until `count` more polls of the panel were answered.
async function pollsAnswered(page, count) {
  let seen = 0;
  const done = new Promise((resolve) => {
    const listener = (request) => {
      if (!request.url().endsWith('/api') || !(request.postData() || '').includes('"edit-status"')) return;
      seen += 1;
      if (seen < count) return;
      page.off('requestfinished', listener);
      resolve();
    };
    page.on('requestfinished', listener);
  });
  await done;
}

// Someone else's change on the server, with a time of its own.
function changeOnServer(file, text) {
  fs.writeFileSync(file, text);
  const later = new Date(Date.now() + 120000);
  fs.utimesSync(file, later, later);
}

test('a copy saved in its application is uploaded with a click, or at the next poll when automatic', async () => {
  const folder = suite.sshd.ownedFolder('panel-upload');
  fs.writeFileSync(path.join(folder, 'page.md'), 'old\n');
  fs.writeFileSync(path.join(folder, 'style.css'), 'a {}\n');
  await suite.withPage(async (page) => {
    await openServerFolder(page, folder);
    assert.equal(await page.isVisible('#editing'), false, 'no panel without sessions');
    const copy = await editWithDefault(page, 'page.md');
    assert.equal(await page.evaluate(() => document.getElementById('item-dialog').open), false);
    assert.deepEqual(await rows(page), [{
      name: 'page.md', where: `127.0.0.1 · ${folder}/page.md`, state: 'unchanged', status: 'Unchanged', statusButton: false, closeDisabled: false,
    }]);

    fs.writeFileSync(copy, '<p>new</p>\n');
    await rowState(page, 'page.md', 'changed');
    assert.equal((await rows(page))[0].status, 'Changed – Upload');
    assert.equal(await row(page, 'page.md').locator('.edit-status').getAttribute('aria-label'), 'Upload page.md');
    await row(page, 'page.md').locator('.edit-status').click();
    await rowState(page, 'page.md', 'uploaded');
    assert.equal(fs.readFileSync(path.join(folder, 'page.md'), 'utf8'), '<p>new</p>\n');
    assert.match((await rows(page))[0].status, /^Uploaded \d\d:\d\d( [AP]M)?$/);

    // Automatic: the next poll uploads what the application saved.
    await page.check('#edit-auto');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin.editAuto')), '1');
    const css = await editWithDefault(page, 'style.css');
    fs.writeFileSync(css, 'a { color: red; }\n');
    await rowState(page, 'style.css', 'uploaded');
    assert.equal(fs.readFileSync(path.join(folder, 'style.css'), 'utf8'), 'a { color: red; }\n');
    fs.writeFileSync(copy, '<p>newer</p>\n');
    const deadline = Date.now() + 30000;
    while (fs.readFileSync(path.join(folder, 'page.md'), 'utf8') !== '<p>newer</p>\n') {
      if (Date.now() > deadline) throw new Error('the automatic upload did not come');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }

    // A failed automatic upload waits for a click while the copy still differs.
    fs.chmodSync(folder, 0o555);
    fs.writeFileSync(copy, 'blocked\n');
    try {
      await rowState(page, 'page.md', 'error');
      assert.equal((await rows(page)).find((r) => r.name === 'page.md').status, 'Upload failed – Retry');
      assert.equal(await page.isVisible('#notice'), true, 'the problem shows as a banner');
      await pollsAnswered(page, 2);
      assert.equal((await rows(page)).find((r) => r.name === 'page.md').state, 'error', 'not tried again by itself');
    } finally {
      fs.chmodSync(folder, 0o755);
    }
    assert.equal(fs.readFileSync(path.join(folder, 'page.md'), 'utf8'), '<p>newer</p>\n');
    await row(page, 'page.md').locator('.edit-status').click();
    await rowState(page, 'page.md', 'uploaded');
    assert.equal(fs.readFileSync(path.join(folder, 'page.md'), 'utf8'), 'blocked\n');

    // Closing an unchanged session asks nothing; a changed one asks first.
    await page.uncheck('#edit-auto');
    await rowState(page, 'page.md', 'uploaded');
    fs.writeFileSync(css, 'a { color: blue; }\n');
    await rowState(page, 'style.css', 'changed');
    await row(page, 'style.css').locator('.edit-close').click();
    await page.locator('#edit-close-dialog[open]').waitFor();
    assert.equal(await page.textContent('#edit-close-text'),
      'style.css has changes that were not uploaded to the server. Closing deletes the local copy and its changes.');
    await page.keyboard.press('Enter');
    await waitUntil(page, () => !document.getElementById('edit-close-dialog').open);
    assert.equal((await rows(page)).length, 2, 'Keep editing keeps the session');
    await row(page, 'style.css').locator('.edit-close').click();
    await page.click('#edit-close-dialog button[value="close"]');
    await waitUntil(page, () => document.querySelectorAll('#edit-list .edit-row').length === 1);
    assert.equal(fs.existsSync(css), false, 'closing removes the copy');
    assert.equal(fs.readFileSync(path.join(folder, 'style.css'), 'utf8'), 'a { color: red; }\n');
    await row(page, 'page.md').locator('.edit-close').click();
    await waitUntil(page, () => document.getElementById('editing').hidden);
    assert.equal(await page.evaluate(() => document.getElementById('edit-close-dialog').open), false);
  }, { expose, open: open() });
});

test('two conflicts ask one question at a time; a deleted server file asks to create it again', async () => {
  const folder = suite.sshd.ownedFolder('panel-conflicts');
  for (const name of ['one.txt', 'two.txt', 'three.txt']) fs.writeFileSync(path.join(folder, name), `${name} first\n`);
  await suite.withPage(async (page) => {
    await openServerFolder(page, folder);
    const one = await editWithDefault(page, 'one.txt');
    const two = await editWithDefault(page, 'two.txt');
    changeOnServer(path.join(folder, 'one.txt'), 'theirs one, longer\n');
    changeOnServer(path.join(folder, 'two.txt'), 'theirs two, longer\n');
    fs.writeFileSync(one, 'mine one\n');
    fs.writeFileSync(two, 'mine two\n');
    await rowState(page, 'one.txt', 'changed');
    await rowState(page, 'two.txt', 'changed');
    await page.check('#edit-auto');
    await page.locator('#edit-conflict-dialog[open]').waitFor();
    await rowState(page, 'two.txt', 'conflict');
    await rowState(page, 'one.txt', 'conflict');
    const text = await page.textContent('#edit-conflict-text');
    assert.equal(text, 'The server file changed since you opened it. Replace it with your version?');
    // The engine lists sessions of the same second in the order of their ids.
    const asked = /\/one\.txt /.test(await page.textContent('#edit-conflict-detail')) ? 'one' : 'two';
    const waiting = asked === 'one' ? 'two' : 'one';
    assert.match(await page.textContent('#edit-conflict-detail'), new RegExp(`^${folder}/${asked}\\.txt · opened .+ \\(14 B\\) · now .+ \\(19 B\\)$`));
    assert.equal(await page.evaluate(() => document.activeElement.value), 'cancel', 'Keep server file has the focus');
    assert.equal(await page.evaluate(() => document.querySelectorAll('dialog[open]').length), 1, 'one question only');
    const view = await rows(page);
    assert.ok(view.every((r) => r.status === 'Conflict' && r.statusButton), 'both rows show Conflict with a button');
    await page.keyboard.press('Enter');
    await waitUntil(page, () => !document.getElementById('edit-conflict-dialog').open);
    assert.equal(fs.readFileSync(path.join(folder, `${asked}.txt`), 'utf8'), `theirs ${asked}, longer\n`, 'the other change is kept');
    // The rows stay in conflict across polls: nothing uploads by itself.
    await pollsAnswered(page, 2);
    assert.ok((await rows(page)).every((r) => r.state === 'conflict'));
    assert.equal(fs.readFileSync(path.join(folder, `${waiting}.txt`), 'utf8'), `theirs ${waiting}, longer\n`);

    await row(page, `${waiting}.txt`).locator('.edit-status').click();
    await page.locator('#edit-conflict-dialog[open]').waitFor();
    assert.ok((await page.textContent('#edit-conflict-detail')).startsWith(`${folder}/${waiting}.txt `));
    await page.click('#edit-conflict-dialog button[value="replace"]');
    await rowState(page, `${waiting}.txt`, 'uploaded');
    assert.equal(fs.readFileSync(path.join(folder, `${waiting}.txt`), 'utf8'), `mine ${waiting}\n`);

    // A deleted server file: the question offers to create it again.
    await page.uncheck('#edit-auto');
    const three = await editWithDefault(page, 'three.txt');
    fs.rmSync(path.join(folder, 'three.txt'));
    fs.writeFileSync(three, 'three again\n');
    await rowState(page, 'three.txt', 'changed');
    await row(page, 'three.txt').locator('.edit-status').click();
    await page.locator('#edit-conflict-dialog[open]').waitFor();
    assert.equal(await page.textContent('#edit-conflict-text'),
      'The server file three.txt was deleted or renamed since you opened it. Upload your version to the same path?');
    assert.equal(await page.textContent('#edit-conflict-detail'), `${folder}/three.txt`);
    await page.click('#edit-conflict-dialog button[value="replace"]');
    await rowState(page, 'three.txt', 'uploaded');
    assert.equal(fs.readFileSync(path.join(folder, 'three.txt'), 'utf8'), 'three again\n');
    await closeAll(page);
  }, { expose, open: open() });
});

test('after a reload of the page the sessions are listed again and polled; an FTP file is edited too, in Danish', async () => {
  const folder = suite.sshd.ownedFolder('panel-reload');
  fs.writeFileSync(path.join(folder, 'kept.txt'), 'kept\n');
  makeTree(suite.vsftpd.root, { 'ftp-notes.txt': 'over ftp\n', 'ftp-page.html': '<p>over ftp</p>\n' });
  await suite.withPage(async (page) => {
    await openServerFolder(page, folder);
    const copy = await editWithDefault(page, 'kept.txt');
    await page.reload();
    await waitForListing(page, 'local');
    await rowState(page, 'kept.txt', 'unchanged');
    assert.equal((await rows(page)).find((r) => r.name === 'kept.txt').status, 'Uændret');
    fs.writeFileSync(copy, 'kept and changed\n');
    await rowState(page, 'kept.txt', 'changed');
    assert.equal((await rows(page)).find((r) => r.name === 'kept.txt').status, 'Ændret – upload');
    assert.equal(await page.textContent('#editing-heading'), 'Redigering');

    await openServerFolder(page, suite.vsftpd.root, true);
    await fileItem(page, 'remote', 'ftp-notes.txt').locator('.file-actions').click();
    await page.locator('#item-dialog[open]').waitFor();
    assert.equal(await page.isVisible('#item-preview'), false, 'no preview over FTP');
    assert.equal(await page.textContent('#item-edit'), 'Redigér med standardprogram…');
    await page.click('#item-cancel');
    const ftpCopy = await editWithDefault(page, 'ftp-notes.txt');
    fs.writeFileSync(ftpCopy, 'changed over ftp\n');
    await rowState(page, 'ftp-notes.txt', 'changed');
    await row(page, 'ftp-notes.txt').locator('.edit-status').click();
    await rowState(page, 'ftp-notes.txt', 'uploaded');
    assert.equal(fs.readFileSync(path.join(suite.vsftpd.root, 'ftp-notes.txt'), 'utf8'), 'changed over ftp\n');
    assert.match((await rows(page)).find((r) => r.name === 'ftp-notes.txt').status, /^Uploadet \d\d[.:]\d\d$/);
    // The server would not set the mode again: the upload says so.
    await page.waitForSelector('#notice[data-kind="warning"]:not([hidden])');
    assert.match(await page.textContent('#notice'), /Filen på serveren mistede sine rettigheder.*tilstand tilbage til 0[0-7]{3}/s);

    // So does the editor's Save and upload, in its own window.
    await editInEditor(page, 'ftp-page.html');
    await page.keyboard.type('<!-- ændret -->\n');
    await page.keyboard.press('Control+s');
    await waitUntil(page, () => document.getElementById('text-editor-dirty').hidden && !document.getElementById('text-editor-error').hidden);
    assert.match(await page.textContent('#text-editor-error'), /Filen på serveren mistede sine rettigheder/);
    assert.equal(fs.readFileSync(path.join(suite.vsftpd.root, 'ftp-page.html'), 'utf8'), '<!-- ændret -->\n<p>over ftp</p>\n');
    await page.click('#text-editor-close');
    await waitUntil(page, () => !document.getElementById('text-editor-dialog').open);
    await closeAll(page);
  }, { expose, open: open('da', 'light') });
});

async function editInEditor(page, name) {
  await fileItem(page, 'remote', name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
  await page.click('#item-text-edit');
  await page.locator('#text-editor-dialog[open]').waitFor();
  await waitUntil(page, () => document.activeElement.id === 'text-editor-text');
}

test('the editor saves and uploads a server file; a server conflict is answered with Overwrite or Reload', async () => {
  const folder = suite.sshd.ownedFolder('editor-server');
  const file = path.join(folder, 'config.ini');
  fs.writeFileSync(file, '[main]\r\nname = a\r\n');
  fs.writeFileSync(path.join(folder, 'shared.md'), '# shared\n');
  await suite.withPage(async (page) => {
    await openServerFolder(page, folder);
    await editInEditor(page, 'config.ini');
    assert.equal(await page.textContent('#text-editor-location'), `Server · 127.0.0.1 · ${folder}/config.ini`);
    assert.equal(await page.textContent('#text-editor-save'), 'Save and upload');
    assert.equal(await page.inputValue('#text-editor-text'), '[main]\nname = a\n');
    await rowState(page, 'config.ini', 'unchanged');

    await page.keyboard.press('Control+End');
    await page.keyboard.type('port = 1\n');
    await page.keyboard.press('Control+s');
    await waitUntil(page, () => document.getElementById('text-editor-dirty').hidden && document.getElementById('text-editor-state').textContent === '');
    assert.equal(fs.readFileSync(file, 'utf8'), '[main]\r\nname = a\r\nport = 1\r\n', 'uploaded with the file\'s own endings');
    await rowState(page, 'config.ini', 'uploaded');

    // Someone else changes the server file: Overwrite repeats only the upload.
    changeOnServer(file, 'theirs\n');
    await page.keyboard.type('debug = 0\n');
    await page.keyboard.press('Control+s');
    await page.locator('#text-conflict-dialog[open]').waitFor();
    assert.equal(await page.textContent('#text-conflict-title'), 'Changed on the server since you opened it');
    // The panel's automatic upload waits too: no second question.
    await page.evaluate(() => { document.getElementById('edit-auto').click(); });
    await pollsAnswered(page, 2);
    assert.equal(await page.evaluate(() => document.getElementById('edit-conflict-dialog').open), false);
    await rowState(page, 'config.ini', 'conflict');
    assert.equal(fs.readFileSync(file, 'utf8'), 'theirs\n');
    await page.evaluate(() => { document.getElementById('edit-auto').click(); });
    await page.click('#text-conflict-dialog button[value="overwrite"]');
    await waitUntil(page, () => document.getElementById('text-editor-dirty').hidden && document.getElementById('text-editor-state').textContent === '');
    assert.equal(fs.readFileSync(file, 'utf8'), '[main]\r\nname = a\r\nport = 1\r\ndebug = 0\r\n');

    // An upload that fails keeps the save in the copy; the next Save uploads it.
    fs.chmodSync(folder, 0o555);
    await page.keyboard.type('cache = 1\n');
    await page.keyboard.press('Control+s');
    await waitUntil(page, () => !document.getElementById('text-editor-error').hidden);
    let shown = await page.evaluate(() => ({
      state: document.getElementById('text-editor-state').textContent, dirty: !document.getElementById('text-editor-dirty').hidden,
    }));
    assert.deepEqual(shown, { state: 'Saved locally, not uploaded', dirty: true });
    assert.equal(fs.readFileSync(file, 'utf8'), '[main]\r\nname = a\r\nport = 1\r\ndebug = 0\r\n');
    fs.chmodSync(folder, 0o755);
    await page.keyboard.press('Control+s');
    await waitUntil(page, () => document.getElementById('text-editor-dirty').hidden && document.getElementById('text-editor-error').hidden);
    assert.equal(fs.readFileSync(file, 'utf8'), '[main]\r\nname = a\r\nport = 1\r\ndebug = 0\r\ncache = 1\r\n');

    // Reload closes the session and opens the current server file.
    const before = await page.evaluate(() => window.tarvolinPage.request('edit-status', {}));
    changeOnServer(file, 'their version\n');
    await page.keyboard.type('lost = 1\n');
    await page.keyboard.press('Control+s');
    await page.locator('#text-conflict-dialog[open]').waitFor();
    await page.click('#text-conflict-dialog button[value="reload"]');
    await waitUntil(page, () => document.getElementById('text-editor-text').value === 'their version\n');
    const after = await page.evaluate(() => window.tarvolinPage.request('edit-status', {}));
    assert.equal(after.edits.length, 1);
    assert.notEqual(after.edits[0].id, before.edits[0].id, 'a new session downloaded the current file');
    assert.equal((await page.evaluate(() => document.getElementById('text-editor-dirty').hidden)), true);

    // Closing the editor closes the session it started.
    await page.click('#text-editor-close');
    await waitUntil(page, () => !document.getElementById('text-editor-dialog').open && document.getElementById('editing').hidden);
    assert.deepEqual((await page.evaluate(() => window.tarvolinPage.request('edit-status', {}))).edits, []);

    // A session of the panel is shared, and stays when the editor closes.
    await editWithDefault(page, 'shared.md');
    await editInEditor(page, 'shared.md');
    assert.equal((await rows(page)).length, 1, 'the editor reuses the panel\'s session');
    await page.keyboard.type('more ');
    await page.click('#text-editor-save');
    await waitUntil(page, () => document.getElementById('text-editor-dirty').hidden);
    assert.equal(fs.readFileSync(path.join(folder, 'shared.md'), 'utf8'), 'more # shared\n');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('text-editor-dialog').open);
    await rowState(page, 'shared.md', 'uploaded');
    await closeAll(page);
  }, { expose, open: open() });
});

test('the built-in editor saves web pages and scripts, which never go to the default application', async () => {
  const folder = suite.sshd.ownedFolder('editor-web');
  fs.writeFileSync(path.join(folder, 'index.html'), '<h1>Home</h1>\n');
  fs.writeFileSync(path.join(folder, 'deploy.sh'), '#!/bin/sh\nmake\n');
  await suite.withPage(async (page) => {
    await openServerFolder(page, folder);
    for (const [name, added, saved] of [
      ['index.html', '<p>new</p>\n', '<p>new</p>\n<h1>Home</h1>\n'],
      ['deploy.sh', '# checked\n', '# checked\n#!/bin/sh\nmake\n'],
    ]) {
      await editInEditor(page, name);
      assert.equal(await page.evaluate(() => document.getElementById('text-editor-error').hidden), true, name);
      await page.keyboard.type(added);
      await page.keyboard.press('Control+s');
      await waitUntil(page, () => document.getElementById('text-editor-dirty').hidden && document.getElementById('text-editor-state').textContent === '');
      assert.equal(fs.readFileSync(path.join(folder, name), 'utf8'), saved, name);
      await page.click('#text-editor-close');
      await waitUntil(page, () => !document.getElementById('text-editor-dialog').open);
    }

    // Edit with default app… refuses the script and keeps no copy of it.
    const before = openedCopies().length;
    await fileItem(page, 'remote', 'deploy.sh').locator('.file-actions').click();
    await page.locator('#item-dialog[open]').waitFor();
    await page.click('#item-edit');
    await page.waitForSelector('#notice:not([hidden])');
    assert.match(await page.textContent('#notice'), /Tarvolin does not open program files/);
    await waitUntil(page, () => document.getElementById('editing').hidden);
    assert.deepEqual((await page.evaluate(() => window.tarvolinPage.request('edit-status', {}))).edits, []);
    assert.equal(openedCopies().length, before, 'the opener was never asked');
  }, { expose, open: open() });
});

test('a double-click on a server file opens its menu at the editing choices', async () => {
  const folder = suite.sshd.ownedFolder('double-click');
  fs.writeFileSync(path.join(folder, 'twice.txt'), 'twice\n');
  await suite.withPage(async (page) => {
    await openServerFolder(page, folder);
    await fileItem(page, 'remote', 'twice.txt').locator('.file-name').dblclick();
    await page.locator('#item-dialog[open]').waitFor();
    await waitUntil(page, () => document.activeElement.id === 'item-edit');
    assert.equal(await page.isVisible('#item-text-edit'), true);
    assert.equal(await page.evaluate(() => document.getElementById('preview-dialog').open), false, 'no preview opens');
    await page.keyboard.press('Enter');
    await rowState(page, 'twice.txt', 'unchanged');
    await closeAll(page);
  }, { expose, open: open() });
});
