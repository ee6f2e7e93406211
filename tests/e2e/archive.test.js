// Zip files through the page, in headless Chromium against the real engine,
// Info-ZIP's zip and unzip and a real sshd: Compress to .zip… and Extract
// here from the item menu, a .zip file browsed like a read-only folder with
// Extract selected… and its Replace question, previews of its texts and
// images, and an upload straight from an archive whose staged copy is given
// back once the upload is done.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, waitForListing, connectServer, fileItem, previewShown } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: () => startSshd() }, files: 'tarvolin-e2e-archive-' });

const exposed = ['request', 'state', 'renderConnection'];
const pixel = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
// A 2 × 3 PNG, so the preview's heading says which image it shows.
const png2x3 = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAYAAAC56t6BAAAAEklEQVR42mP8z8DwnwEJMKFzAEBbA/9KbGCCAAAAAElFTkSuQmCC', 'base64');

// The page in `language`, with every API request it sends kept in `page.calls`.
function openIn(language) {
  return async (page) => {
    page.calls = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api')) page.calls.push(JSON.parse(r.postData() || '{}'));
    });
    await page.addInitScript((code) => localStorage.setItem('tarvolin-language', code), language);
    await page.goto(suite.engine.url);
    await waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.queueRestoreDone);
    await waitForListing(page, 'local');
  };
}

async function openLocal(page, folder) {
  await page.fill('#local-input', folder);
  await page.press('#local-input', 'Enter');
  await waitForListing(page, 'local', folder);
}

function folderFor(name) {
  const folder = path.join(suite.files, name);
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

// An archive made by Info-ZIP from `tree` under `folder`, holding `names`.
function infoZip(folder, archive, tree, names) {
  const source = path.join(folder, `${archive}.src`);
  makeTree(source, tree);
  execFileSync('zip', ['-qry', path.join(folder, archive), ...names], { cwd: source });
  fs.rmSync(source, { recursive: true, force: true });
}

// Waits until `target` is gone; the page does not wait for the engine's answer.
async function removed(target, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (fs.existsSync(target)) {
    if (Date.now() > deadline) throw new Error(`${target} is still there`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function actionsSent(page, action) {
  return page.calls.filter((call) => call.action === action);
}

// The folder status once it shows what `shown` matches: a job's status
// follows the listing of what it made, which its dialog's close does not wait for.
async function folderStatus(page, shown) {
  await waitUntil(page, (source) => new RegExp(source).test(document.getElementById('folder-status').textContent), shown.source);
  return page.textContent('#folder-status');
}

// Waits until the page has sent `action` at least once.
async function callSent(page, action, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (actionsSent(page, action).length === 0) {
    if (Date.now() > deadline) throw new Error(`the page never sent ${action}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

test('Compress to .zip… makes an archive Info-ZIP reads, and Extract here unpacks it into a new folder', async () => {
  await suite.withPage(async (page) => {
    const folder = folderFor('compress');
    // A name Linux holds goes in as it is; a link is left out and said so.
    makeTree(path.join(folder, 'Photos'), { 'one.txt': 'first\n', sub: null, 'sub/two.txt': 'second\n', 'sub/12:30.log': 'log\n' });
    fs.symlinkSync('/etc/passwd', path.join(folder, 'Photos', 'sub', 'passwords'));
    fs.writeFileSync(path.join(folder, 'notes.txt'), 'notes\n');
    await openLocal(page, folder);

    await fileItem(page, 'local', 'Photos').locator('.file-actions').click();
    await page.waitForSelector('#item-dialog[open] #item-zip:not([hidden])');
    assert.equal(await page.isHidden('#item-unzip'), true, 'a folder offers no Extract here');
    await page.click('#item-zip');
    await page.waitForSelector('#zip-dialog[open]');
    assert.equal(await page.inputValue('#zip-name'), 'Photos.zip');
    assert.deepEqual(await page.$eval('#zip-name', (field) => [field.selectionStart, field.selectionEnd]), [0, 6]);

    // A hidden or slashed name is refused in the dialog, without a request.
    for (const refused of ['.hidden', 'a/b']) {
      await page.fill('#zip-name', refused);
      await page.click('#zip-submit');
      await page.waitForSelector('#zip-error:not([hidden])');
      assert.match(await page.textContent('#zip-error'), /Choose a valid archive name/);
    }
    assert.equal(actionsSent(page, 'zip-local').length, 0);

    // A name Linux holds though Windows would not.
    await page.fill('#zip-name', 'backup 10:30');
    await page.click('#zip-submit');
    await page.waitForSelector('#zip-dialog[open]', { state: 'hidden', timeout: 60000 });
    const sent = actionsSent(page, 'zip-local');
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].names, ['Photos']);
    assert.equal(sent[0].archiveName, 'backup 10:30.zip');
    assert.match(sent[0].transferId, /^[0-9a-f]{32}$/);
    assert.match(await folderStatus(page, /Created backup 10:30\.zip/), /Created backup 10:30\.zip with 3 files · 1 skipped \(link, not opened\)/);
    // The new archive is listed, selected and focused.
    await waitUntil(page, () => document.activeElement && document.activeElement.closest('.file-item')
      && document.activeElement.closest('.file-item').textContent.includes('backup 10:30.zip'));

    const archive = path.join(folder, 'backup 10:30.zip');
    execFileSync('unzip', ['-tq', archive]);
    const listed = execFileSync('unzip', ['-Z1', archive], { encoding: 'utf8' }).trim().split('\n').sort();
    assert.deepEqual(listed, ['Photos/', 'Photos/one.txt', 'Photos/sub/', 'Photos/sub/12:30.log', 'Photos/sub/two.txt']);

    // Extract here: a new folder named after the archive, beside it.
    await fileItem(page, 'local', 'backup 10:30.zip').locator('.file-actions').click();
    await page.waitForSelector('#item-dialog[open] #item-unzip:not([hidden])');
    await page.click('#item-unzip');
    await page.waitForSelector('#item-dialog[open]', { state: 'hidden', timeout: 60000 });
    assert.match(await folderStatus(page, /Extracted backup 10:30\.zip/), /Extracted backup 10:30\.zip into backup 10:30: 3 files/);
    assert.equal(fs.readFileSync(path.join(folder, 'backup 10:30', 'Photos', 'sub', 'two.txt'), 'utf8'), 'second\n');
    assert.equal(fs.readFileSync(path.join(folder, 'backup 10:30', 'Photos', 'sub', '12:30.log'), 'utf8'), 'log\n');
    const unzip = actionsSent(page, 'unzip-local');
    assert.equal(unzip.length, 1);
    assert.equal(unzip[0].destination, undefined, 'Extract here writes beside the archive');
  }, { expose: exposed, open: openIn('en') });
});

test('Stop ends a compression that shows its progress, and nothing of it is kept', async () => {
  await suite.withPage(async (page) => {
    const folder = folderFor('stop');
    // A sparse file: large enough to be still compressing when Stop comes,
    // without writing its bytes to the disk first.
    const big = path.join(folder, 'disk.img');
    fs.closeSync(fs.openSync(big, 'w'));
    fs.truncateSync(big, 16 * 1024 * 1024 * 1024);
    await openLocal(page, folder);
    await fileItem(page, 'local', 'disk.img').locator('.file-actions').click();
    await page.click('#item-zip');
    await page.waitForSelector('#zip-dialog[open]');
    assert.equal(await page.inputValue('#zip-name'), 'Archive.zip');
    await page.click('#zip-submit');
    await waitUntil(page, () => /Compressing… \d+%/.test(document.getElementById('zip-status').textContent), null, 60000);
    assert.equal(await page.textContent('#zip-cancel'), 'Stop');
    assert.equal(await page.isDisabled('#zip-name'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#zip-dialog[open]'), true, 'Escape does not close a running compression');
    await page.click('#zip-cancel');
    await page.waitForSelector('#zip-error:not([hidden])', { timeout: 60000 });
    assert.match(await page.textContent('#zip-error'), /Stopped/);
    assert.equal(await page.textContent('#zip-cancel'), 'Cancel');
    assert.equal(actionsSent(page, 'cancel-transfer')[0].transferId, actionsSent(page, 'zip-local')[0].transferId);
    assert.deepEqual(fs.readdirSync(folder), ['disk.img'], 'no archive and no part file are left');
    await page.click('#zip-cancel');
    await page.waitForSelector('#zip-dialog[open]', { state: 'hidden' });
  }, { expose: exposed, open: openIn('en') });
});

test('a .zip file opens as a read-only folder, and Extract selected… asks once before replacing', async () => {
  await suite.withPage(async (page) => {
    const folder = folderFor('browse');
    infoZip(folder, 'received.zip', {
      docs: null, 'docs/readme.txt': 'from the archive\n', 'docs/b.txt': 'b\n', 'docs/dot.png': pixel, 'top.txt': 'top\n',
    }, ['docs', 'top.txt']);
    // A link inside the archive is listed with its reason and never opened.
    const linked = path.join(folder, 'received.zip.src');
    makeTree(linked, {});
    fs.symlinkSync('/etc/passwd', path.join(linked, 'link'));
    execFileSync('zip', ['-qy', path.join(folder, 'received.zip'), 'link'], { cwd: linked });
    fs.rmSync(linked, { recursive: true, force: true });
    await openLocal(page, folder);

    await fileItem(page, 'local', 'received.zip').locator('.file-row').focus();
    await page.keyboard.press('Enter');
    const root = `${path.join(folder, 'received.zip')} \u203a`;
    await waitForListing(page, 'local', root);
    assert.equal(await page.inputValue('#local-input'), root);
    await page.waitForSelector('#local-archive:not([hidden])');
    assert.match(await page.textContent('#local-archive-text'), /^Inside received\.zip, read-only\./);
    assert.equal(await page.isDisabled('#local-new-folder'), true);
    assert.match(await page.getAttribute('#local-new-folder', 'title'), /opens read-only/);
    assert.equal(await page.isDisabled('#local-bookmark'), true);
    assert.match(await fileItem(page, 'local', 'link').textContent(), /link — link, not opened/);

    // The item menu inside an archive offers only Preview and Extract to…
    await fileItem(page, 'local', 'top.txt').locator('.file-actions').click();
    await page.waitForSelector('#item-dialog[open] #item-archive-extract:not([hidden])');
    assert.equal(await page.isVisible('#item-preview'), true);
    for (const id of ['item-rename', 'item-delete', 'item-move', 'item-duplicate', 'item-copy-to', 'item-zip', 'item-unzip']) {
      assert.equal(await page.isHidden(`#${id}`), true, `${id} is hidden inside an archive`);
    }
    await page.click('#item-cancel');
    // Delete says why nothing happens.
    await fileItem(page, 'local', 'top.txt').locator('.file-row').focus();
    await page.keyboard.press('Delete');
    await page.waitForSelector('#notice:not([hidden])');
    assert.match(await page.textContent('#notice'), /Delete is unavailable right now/);
    assert.equal(await page.isVisible('#item-dialog[open]'), false);

    await fileItem(page, 'local', 'docs').locator('.file-row').click();
    const docs = `${root} docs/`;
    await waitForListing(page, 'local', docs);
    // An image's tile in the icon view is read from the archive's entry.
    await page.click('#local-view');
    await waitUntil(page, () => [...document.querySelectorAll('#local-list .file-tile')].some((item) => {
      const image = item.querySelector('.thumb-image');
      return item.textContent.includes('dot.png') && image && !image.hidden && /^data:image\/png;base64,/.test(image.getAttribute('src'));
    }));
    assert.deepEqual(actionsSent(page, 'archive-preview').map((call) => [call.path, call.name]), [[docs, 'dot.png']]);
    assert.equal(actionsSent(page, 'preview-local').length, 0);
    await page.click('#local-view');
    await waitForListing(page, 'local', docs);

    await fileItem(page, 'local', 'readme.txt').locator('.file-row').click();
    await page.waitForSelector('#local-archive-extract:not([disabled])');
    await page.click('#local-archive-extract');
    await page.waitForSelector('#archive-extract-dialog[open]');
    assert.equal(await page.inputValue('#archive-extract-destination'), folder);
    assert.equal(await page.textContent('#archive-extract-title'), 'Extract readme.txt');
    await page.click('#archive-extract-submit');
    await page.waitForSelector('#archive-extract-dialog[open]', { state: 'hidden', timeout: 60000 });
    assert.equal(fs.readFileSync(path.join(folder, 'readme.txt'), 'utf8'), 'from the archive\n');
    assert.match(await folderStatus(page, /Extracted 1 /), /Extracted 1 item to /);

    // Again into the same folder: the name exists, so Replace is asked once.
    fs.writeFileSync(path.join(folder, 'readme.txt'), 'changed here\n');
    assert.equal(await fileItem(page, 'local', 'readme.txt').locator('.file-select').isChecked(), true, 'the selection stays');
    await page.click('#local-archive-extract');
    await page.waitForSelector('#archive-extract-dialog[open]');
    await page.click('#archive-extract-submit');
    await page.waitForSelector('#replace-dialog[open]', { timeout: 60000 });
    assert.equal(await page.textContent('#replace-title'), 'Replace items in the destination?');
    assert.match(await page.textContent('#replace-path'), /readme\.txt/);
    assert.equal(fs.readFileSync(path.join(folder, 'readme.txt'), 'utf8'), 'changed here\n', 'nothing is replaced before the answer');
    await page.click('#replace-dialog button[type="submit"]');
    await page.waitForSelector('#archive-extract-dialog[open]', { state: 'hidden', timeout: 60000 });
    assert.equal(fs.readFileSync(path.join(folder, 'readme.txt'), 'utf8'), 'from the archive\n');
    const extracts = actionsSent(page, 'archive-extract');
    assert.deepEqual(extracts.map((call) => [call.path, call.names, call.destination, call.overwrite]), [
      [docs, ['readme.txt'], folder, false], [docs, ['readme.txt'], folder, false], [docs, ['readme.txt'], folder, true],
    ]);
    assert.equal(new Set(extracts.map((call) => call.transferId)).size, 3, 'every run has an id of its own');

    // Close archive: back in the folder that holds it, on its row.
    await page.click('#local-archive-close');
    await waitForListing(page, 'local', folder);
    await page.waitForSelector('#local-archive', { state: 'hidden' });
    assert.equal(await page.isDisabled('#local-new-folder'), false);
    await waitUntil(page, () => document.activeElement && document.activeElement.closest('.file-item')
      && document.activeElement.closest('.file-item').textContent.includes('received.zip'));
  }, { expose: exposed, open: openIn('en') });
});

async function previewClosed(page) {
  await page.keyboard.press('Escape');
  await waitUntil(page, () => !document.getElementById('preview-dialog').open);
}

test('texts and images inside an archive preview from the item menu and by Enter, and the arrows step through its folder, in English and Danish', async () => {
  const folder = folderFor('preview');
  const notes = 'Læs mig først\n<b id="not-markup">fed?</b>\n';
  infoZip(folder, 'trip.zip', {
    photos: null, 'photos/a.png': png2x3, 'photos/b-notes.txt': notes, 'photos/c.png': pixel, 'photos/sub': null, 'photos/sub/d.png': pixel,
  }, ['photos']);
  const photos = `${path.join(folder, 'trip.zip')} \u203a photos/`;
  const wording = {
    en: { where: 'This computer', text: 'Read-only UTF-8 text · up to 256 KiB', siblings: 'Read-only image · ← → other images in this folder · click to zoom' },
    da: { where: 'Denne computer', text: 'Skrivebeskyttet UTF-8-tekst · op til 256 KiB', siblings: 'Skrivebeskyttet billede · ← → andre billeder i mappen · klik for at zoome' },
  };
  for (const [language, words] of Object.entries(wording)) {
    await suite.withPage(async (page) => {
      await openLocal(page, photos);

      // A text from the item menu: read from the archive, shown as plain text.
      await fileItem(page, 'local', 'b-notes.txt').locator('.file-actions').click();
      await page.waitForSelector('#item-dialog[open] #item-preview:not([hidden])');
      await page.click('#item-preview');
      await page.waitForSelector('#preview-dialog[open]');
      await waitUntil(page, () => document.getElementById('preview-title').textContent === 'b-notes.txt');
      let view = await previewShown(page);
      assert.equal(view.text, notes, `${language}: the entry's text as it is`);
      assert.equal(view.location, `${words.where} · ${photos} · ${Buffer.byteLength(notes)} B`);
      assert.equal(view.hint, words.text);
      assert.equal(view.focus, 'preview-text');
      assert.equal(await page.evaluate(() => document.getElementById('not-markup')), null, 'no markup of an entry enters the page');
      await previewClosed(page);
      assert.equal(await page.evaluate(() => document.activeElement.className), 'file-actions', 'focus goes back to the row');

      // An image by Enter on its row; the arrows step past the text to the
      // next image of the same archive folder and stop at the last.
      await fileItem(page, 'local', 'a.png').locator('.file-row').focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('#preview-dialog[open]');
      await waitUntil(page, () => document.getElementById('preview-image').complete
        && document.getElementById('preview-image').naturalWidth > 0);
      view = await previewShown(page);
      assert.deepEqual([view.title, view.image, view.width, view.focus], ['a.png', 'blob', 2, 'preview-frame']);
      assert.equal(view.location, `${words.where} · ${photos} · ${png2x3.length} B · 2 × 3 px`);
      assert.equal(view.hint, words.siblings);
      await page.keyboard.press('ArrowRight');
      await waitUntil(page, () => document.getElementById('preview-title').textContent === 'c.png'
        && document.getElementById('preview-status').textContent === '');
      view = await previewShown(page);
      assert.match(view.location, / · 1 × 1 px$/);
      assert.equal(view.image, 'blob');
      await page.keyboard.press('ArrowRight');
      assert.equal((await previewShown(page)).title, 'c.png', 'nothing after the last image of the folder, and none from its subfolder');
      await previewClosed(page);

      assert.deepEqual(actionsSent(page, 'archive-preview').map((call) => [call.path, call.name, call.kind]),
        [[photos, 'b-notes.txt', 'file'], [photos, 'a.png', 'file'], [photos, 'c.png', 'file']]);
      assert.equal(actionsSent(page, 'preview-local').length, 0, 'nothing inside an archive is read as a file on the disk');
    }, { expose: exposed, open: openIn(language) });
  }
});

// A file of the server's account in the listed server folder `remote`, listed.
async function putOnServer(page, remote, name, text) {
  fs.writeFileSync(path.join(remote, name), text);
  fs.chownSync(path.join(remote, name), fs.statSync(remote).uid, fs.statSync(remote).gid);
  await page.click('#remote-refresh');
  await fileItem(page, 'remote', name).waitFor();
}

test('items upload straight from an archive in Danish, and their staged copy is given back after the upload or swept at the next restore', async () => {
  await suite.withPage(async (page) => {
    const folder = folderFor('stage');
    infoZip(folder, 'send.zip', { site: null, 'site/index.html': '<p>hej</p>\n', 'site/css': null, 'site/css/a.css': 'p{}\n', 'other.txt': 'x\n' }, ['site', 'other.txt']);
    const remote = suite.sshd.ownedFolder('inbox');
    assert.equal(await connectServer(page, suite.sshd.profile()), null, 'the server side opens');
    await page.fill('#remote-input', remote);
    await page.press('#remote-input', 'Enter');
    await waitForListing(page, 'remote', remote);

    await openLocal(page, `${path.join(folder, 'send.zip')} \u203a`);
    assert.match(await page.textContent('#local-archive-text'), /^I send\.zip, skrivebeskyttet\./);

    // Nothing goes into an archive: a download to it is refused with a warning.
    await putOnServer(page, remote, 'from-server.txt', 'server\n');
    await fileItem(page, 'remote', 'from-server.txt').locator('.file-row').click();
    await page.click('#transfer');
    await page.waitForSelector('#notice:not([hidden])');
    assert.match(await page.textContent('#notice'), /Der kan ikke lægges noget i et arkiv her/);
    assert.equal(await page.locator('#history article.job').count(), 0);
    await fileItem(page, 'remote', 'from-server.txt').locator('.file-row').click();

    // Compare text needs a file it can read on both sides; an archive's item
    // is not one, even when the server holds a file of its name.
    await putOnServer(page, remote, 'other.txt', 'on the server\n');
    await fileItem(page, 'local', 'other.txt').locator('.file-actions').click();
    await page.waitForSelector('#item-dialog[open] #item-archive-extract:not([hidden])');
    assert.equal(await page.isHidden('#item-diff'), true, 'Compare text is hidden inside an archive');
    await page.click('#item-cancel');

    await fileItem(page, 'local', 'site').locator('.file-select').click();
    await page.click('#transfer');
    await waitUntil(page, () => [...document.querySelectorAll('#history article.job')].some((card) => card.dataset.status === 'Complete'), null, 60000);
    const stage = actionsSent(page, 'archive-stage');
    assert.equal(stage.length, 1);
    assert.deepEqual(stage[0].names, ['site']);
    assert.equal(fs.readFileSync(path.join(remote, 'site', 'css', 'a.css'), 'utf8'), 'p{}\n');
    assert.equal(fs.readFileSync(path.join(remote, 'site', 'index.html'), 'utf8'), '<p>hej</p>\n');

    // The finished upload gives its staging folder back, and the engine removes it.
    await callSent(page, 'archive-unstage');
    const unstage = actionsSent(page, 'archive-unstage');
    assert.equal(unstage.length, 1);
    assert.match(unstage[0].path, /[/\\]archive-staging[/\\][0-9a-f]{32}$/);
    await removed(unstage[0].path);
    const staging = path.join(suite.engine.data, 'archive-staging');
    assert.deepEqual(fs.readdirSync(staging), []);

    // A staged copy a closed page never gave back goes when the queue is restored.
    const stale = path.join(staging, 'c'.repeat(32));
    makeTree(stale, { 'left.txt': 'x' });
    await page.reload();
    await waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.queueRestoreDone);
    await removed(stale);
  }, { expose: exposed, open: openIn('da') });
});
