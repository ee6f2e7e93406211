// The permissions dialog in headless Chromium against the real engine, sshd
// and vsftpd: boxes and octal field in step, the hint that matches the parser,
// special bits held back until their box is ticked, a recursive change that
// may be applied only after a preview of the same mode and scope, and what
// the server's files end up with, over SFTP and FTP, in English and Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, openPanel, connectServer, fileItem } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

const suite = pageSuite({ servers: { sshd: startSshd, vsftpd: startVsftpd }, files: 'tarvolin-e2e-perm-' });

const expose = ['request', 'state', 'renderConnection'];

// A page in `language` whose API calls are kept in `page.calls`.
function withPage(fn, language = 'en') {
  return suite.withPage(fn, { expose, open: openIn(language), allowed: [/Failed to load resource/] });
}

function openIn(language) {
  return async (page) => {
    page.calls = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api')) page.calls.push(JSON.parse(r.postData() || '{}'));
    });
    await page.addInitScript((code) => localStorage.setItem('tarvolin-language', code), language);
    await page.goto(suite.engine.url);
    await waitUntil(page, () => window.tarvolinPage && document.querySelector('#local-list .file-item, #local-list .panel-message'));
  };
}

async function openPermissions(page, name) {
  await fileItem(page, 'remote', name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
  await page.click('#item-permissions');
  await page.locator('#perm-dialog[open]').waitFor();
}

function modeOf(file) {
  return fs.lstatSync(file).mode & 0o7777;
}

// Which of the nine boxes are ticked, as the octal digits they make.
function boxes(page) {
  return page.evaluate(() => {
    const ids = ['u-r', 'u-w', 'u-x', 'g-r', 'g-w', 'g-x', 'o-r', 'o-w', 'o-x'];
    let mode = 0;
    ids.forEach((id, i) => {
      if (document.getElementById(`perm-${id}`).checked) mode |= 1 << (8 - i);
    });
    return mode.toString(8).padStart(3, '0');
  });
}

function ownedTree(name, tree) {
  const folder = suite.sshd.ownedFolder(name);
  makeTree(folder, tree);
  const { uid, gid } = fs.statSync(folder);
  for (const entry of fs.readdirSync(folder, { recursive: true })) fs.lchownSync(path.join(folder, entry), uid, gid);
  return folder;
}

test('one server file: boxes and digits in step, the hint the parser keeps, and special bits only with their box', async () => {
  const server = ownedTree('one', { 'run.sh': 'echo', 'notes.txt': 'n' });
  fs.chmodSync(path.join(server, 'run.sh'), 0o644);
  fs.symlinkSync('notes.txt', path.join(server, 'notes-link'));
  const local = makeTree(path.join(suite.files, 'local'), { 'here.txt': 'h' });
  await withPage(async (page) => {
    await openPanel(page, 'local', local);
    await fileItem(page, 'local', 'here.txt').locator('.file-actions').click();
    assert.ok(await page.locator('#item-permissions').isHidden(), 'this computer has no permissions dialog');
    await page.click('#item-cancel');

    assert.equal(await connectServer(page, suite.sshd.profile()), null);
    await openPanel(page, 'remote', server);
    await fileItem(page, 'remote', 'notes-link').locator('.file-actions').click();
    assert.ok(await page.locator('#item-permissions').isHidden(), 'a link has no permissions of its own to change');
    await page.click('#item-cancel');

    await openPermissions(page, 'run.sh');
    assert.equal(await page.locator('#perm-title').innerText(), 'Permissions for run.sh');
    assert.equal(await page.locator('#perm-location').innerText(), `Server · ${server}`);
    assert.equal(await page.locator('#perm-current').innerText(), 'Current: rw-r--r-- (644)');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'perm-octal');
    assert.equal(await page.inputValue('#perm-octal'), '644');
    assert.equal(await boxes(page), '644');
    assert.ok(await page.locator('#perm-recursive-group').isHidden(), 'a file is never recursive');
    assert.ok(await page.locator('#perm-submit').isEnabled());

    await page.fill('#perm-octal', '64');
    assert.equal(await boxes(page), '064', 'two digits are a mode');
    assert.ok(await page.locator('#perm-warning').isHidden());
    await page.fill('#perm-octal', '8');
    assert.equal(await page.locator('#perm-warning').innerText(), 'Enter 1 to 4 octal digits, such as 644 or 755.');
    assert.ok(await page.locator('#perm-submit').isDisabled());
    assert.equal(await boxes(page), '064', 'a value that does not parse leaves the boxes');

    await page.fill('#perm-octal', '750');
    await page.check('#perm-o-w');
    assert.equal(await page.inputValue('#perm-octal'), '752');
    assert.equal(await page.locator('#perm-warning').innerText(), 'Anyone on the server can change this file');
    await page.uncheck('#perm-o-w');

    await page.fill('#perm-octal', '4755');
    assert.ok(await page.locator('#perm-special-label').isVisible());
    assert.ok(await page.locator('#perm-submit').isDisabled(), 'special bits need their box');
    await page.uncheck('#perm-g-w');
    assert.equal(await page.inputValue('#perm-octal'), '4755', 'the boxes keep the special bits the digits set');
    await page.check('#perm-special');
    assert.ok(await page.locator('#perm-submit').isEnabled());
    await page.click('#perm-submit');
    await page.locator('#perm-dialog').waitFor({ state: 'hidden' });
    await page.locator('#folder-status:not([hidden])').waitFor();
    assert.equal(await page.locator('#folder-status').innerText(), 'Changed permissions of run.sh to rwsr-xr-x');
    assert.equal(modeOf(path.join(server, 'run.sh')), 0o4755);
    const sent = page.calls.filter((call) => call.action === 'chmod-remote').at(-1);
    assert.deepEqual({ mode: sent.chmodMode, special: sent.allowSpecial, recursive: sent.recursive, dryRun: sent.dryRun, applyTo: sent.applyTo },
      { mode: 0o4755, special: true, recursive: false, dryRun: false, applyTo: undefined });
    await waitUntil(page, () => [...document.querySelectorAll('#remote-list .file-item')].some((item) => item.textContent.includes('rwsr-xr-x')));

    // Over FTP the change is a SITE CHMOD on the tab's connection.
    makeTree(suite.vsftpd.root, { 'ftp-perm.txt': 'f' });
    fs.chmodSync(path.join(suite.vsftpd.root, 'ftp-perm.txt'), 0o644);
    fs.lchownSync(path.join(suite.vsftpd.root, 'ftp-perm.txt'), fs.statSync(suite.vsftpd.root).uid, fs.statSync(suite.vsftpd.root).gid);
    assert.equal(await connectServer(page, suite.vsftpd.profile(), suite.vsftpd.password), null);
    await openPanel(page, 'remote', suite.vsftpd.root);
    await openPermissions(page, 'ftp-perm.txt');
    assert.equal(await page.locator('#perm-current').innerText(), 'Current: rw-r--r-- (644)');
    await page.fill('#perm-octal', '600');
    await page.click('#perm-submit');
    await page.locator('#perm-dialog').waitFor({ state: 'hidden' });
    assert.equal(modeOf(path.join(suite.vsftpd.root, 'ftp-perm.txt')), 0o600);
  });
});

test('a recursive change is applied only after a preview of the same mode and scope, in Danish', async () => {
  const server = ownedTree('tree', { site: null, 'site/a.html': 'a', 'site/css': null, 'site/css/b.css': 'b' });
  for (const file of ['site/a.html', 'site/css/b.css']) fs.chmodSync(path.join(server, file), 0o644);
  for (const folder of ['site', 'site/css']) fs.chmodSync(path.join(server, folder), 0o755);
  fs.symlinkSync('a.html', path.join(server, 'site', 'a-link'));
  await withPage(async (page) => {
    assert.equal(await connectServer(page, suite.sshd.profile()), null);
    await openPanel(page, 'remote', server);
    await openPermissions(page, 'site');
    assert.equal(await page.locator('#perm-title').innerText(), 'Rettigheder for site');
    assert.ok(await page.locator('#perm-recursive-group').isVisible());
    assert.ok(await page.locator('#perm-apply-label').isHidden());
    await page.check('#perm-recursive');
    assert.ok(await page.locator('#perm-preview-row').isVisible());
    assert.equal(await page.locator('#perm-preview-result').innerText(), 'Forhåndsvis ændringen for at se, hvor mange elementer den omfatter.');
    assert.ok(await page.locator('#perm-submit').isDisabled(), 'no apply before a preview');

    await page.fill('#perm-octal', '750');
    await page.click('#perm-preview');
    await waitUntil(page, () => document.getElementById('perm-preview-result').textContent.startsWith('Ændrer'));
    assert.equal(await page.locator('#perm-preview-result').innerText(), 'Ændrer 4 elementer til rwxr-x--- · 1 link eller særlige filer sprunget over');
    assert.ok(await page.locator('#perm-submit').isEnabled());
    assert.equal(modeOf(path.join(server, 'site', 'a.html')), 0o644, 'a preview changes nothing');

    await page.selectOption('#perm-apply-to', 'files');
    assert.ok(await page.locator('#perm-submit').isDisabled(), 'a new scope needs a new preview');
    await page.click('#perm-preview');
    await waitUntil(page, () => document.getElementById('perm-preview-result').textContent.startsWith('Ændrer 2'));
    await page.click('#perm-submit');
    await page.locator('#perm-dialog').waitFor({ state: 'hidden' });
    await page.locator('#folder-status:not([hidden])').waitFor();
    assert.equal(await page.locator('#folder-status').innerText(), 'Rettighederne blev ændret for 2 elementer');
    assert.equal(modeOf(path.join(server, 'site', 'a.html')), 0o750);
    assert.equal(modeOf(path.join(server, 'site', 'css', 'b.css')), 0o750);
    assert.equal(modeOf(path.join(server, 'site', 'css')), 0o755, 'folders are left as they were');
    assert.equal(modeOf(path.join(server, 'site')), 0o755);
    const sent = page.calls.filter((call) => call.action === 'chmod-remote');
    assert.deepEqual(sent.map((call) => [call.dryRun, call.applyTo]), [[true, 'all'], [true, 'files'], [false, 'files']]);
  }, 'da');
});
