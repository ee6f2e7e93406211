// The built-in text editor in headless Chromium against the real engine, on
// files of this computer: line numbers and the status bar, find and replace
// that undo, Tab and Shift+Tab, a save that keeps the file's own line endings
// and byte-order mark, the question when the file changed on disk, a
// read-only document, and the question before closing or leaving with
// changes, in English and Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, waitForListing, openInLanguage, fileItem, previewShown } = require('./harness.js');

const suite = pageSuite({ files: 'tarvolin-e2e-editor-' });

function open(language = 'en', theme = 'dark') {
  return (page) => openInLanguage(suite.engine.url, language, theme)(page);
}

async function openFolder(page, folder) {
  await page.fill('#local-input', folder);
  await page.press('#local-input', 'Enter');
  await waitForListing(page, 'local', folder);
}

async function editLocal(page, name) {
  await fileItem(page, 'local', name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
  await page.click('#item-text-edit');
  await page.locator('#text-editor-dialog[open]').waitFor();
  await waitUntil(page, () => document.activeElement.id === 'text-editor-text');
}

// The editor as a person reads it.
function editorShown(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const text = $('text-editor-text');
    return {
      title: $('text-editor-title').textContent,
      location: $('text-editor-location').textContent,
      value: text.value,
      selection: [text.selectionStart, text.selectionEnd],
      lines: $('text-editor-lines').textContent,
      position: $('text-editor-position').textContent,
      encoding: $('text-editor-encoding').textContent,
      eol: $('text-editor-eol').textContent,
      state: $('text-editor-state').textContent,
      dirty: !$('text-editor-dirty').hidden,
      save: { text: $('text-editor-save').textContent, disabled: $('text-editor-save').disabled },
      findStatus: $('text-editor-find-status').textContent,
      readOnly: text.readOnly,
      replaceDisabled: $('text-editor-replace').disabled && $('text-editor-replace-all').disabled,
      error: $('text-editor-error').hidden ? '' : $('text-editor-error').textContent,
      focus: document.activeElement.id,
    };
  });
}

function select(page, start, end) {
  return page.evaluate(([s, e]) => {
    const text = document.getElementById('text-editor-text');
    text.focus();
    text.setSelectionRange(s, e);
  }, [start, end]);
}

test('find and replace undo, Tab and Shift+Tab indent, and a save keeps the file\'s endings and mark', async () => {
  const folder = makeTree(path.join(suite.files, 'find'), {
    'notes.txt': '\uFEFFalpha Beta\r\ngamma beta\r\n      six\r\n\t  tab\r\n',
    'README': 'plain\n',
    'archive.tar.gz': 'x',
    'huge.log': 'y'.repeat(1048577),
  });
  await suite.withPage(async (page) => {
    await openFolder(page, folder);
    // Which files offer Edit.
    for (const [name, offered] of [['README', true], ['archive.tar.gz', false], ['huge.log', false]]) {
      await fileItem(page, 'local', name).locator('.file-actions').click();
      await page.locator('#item-dialog[open]').waitFor();
      assert.equal(await page.isVisible('#item-text-edit'), offered, name);
      assert.equal(await page.isVisible('#item-edit'), false, 'a local file has no default-app editing');
      await page.click('#item-cancel');
    }

    await editLocal(page, 'notes.txt');
    let view = await editorShown(page);
    assert.equal(view.title, 'notes.txt');
    assert.equal(view.location, `This computer · ${folder}`);
    assert.equal(view.value, 'alpha Beta\ngamma beta\n      six\n\t  tab\n', 'the editor holds LF text without the mark');
    assert.equal(view.lines, '1\n2\n3\n4\n5');
    assert.deepEqual([view.position, view.encoding, view.eol, view.state, view.dirty], ['Ln 1, Col 1', 'UTF-8 with BOM', 'CRLF', '', false]);
    assert.deepEqual(view.save, { text: 'Save', disabled: false });

    // Find: the query searches as it is typed, Enter goes on and wraps.
    await page.keyboard.press('Control+f');
    await waitUntil(page, () => document.activeElement.id === 'text-editor-query');
    assert.equal(await page.isVisible('#text-editor-replace-row'), false);
    await page.keyboard.type('BETA');
    view = await editorShown(page);
    assert.deepEqual([view.selection, view.findStatus], [[6, 10], '1 of 2']);
    await page.keyboard.press('Enter');
    assert.deepEqual((await editorShown(page)).selection, [17, 21]);
    await page.keyboard.press('Enter');
    view = await editorShown(page);
    assert.deepEqual([view.selection, view.findStatus], [[6, 10], '1 of 2'], 'the search wraps to the first match');
    await page.keyboard.press('Shift+Enter');
    assert.deepEqual((await editorShown(page)).findStatus, '2 of 2');
    await page.fill('#text-editor-query', 'nowhere');
    assert.equal((await editorShown(page)).findStatus, 'No results');
    await page.keyboard.press('Escape');
    view = await editorShown(page);
    assert.equal(await page.isVisible('#text-editor-find'), false, 'Escape in the bar closes the bar');
    assert.equal(await page.isVisible('#text-editor-dialog'), true, 'and not the editor');
    assert.equal(view.focus, 'text-editor-text');

    // Replace one, then all; each undoes with Ctrl+Z.
    await select(page, 6, 10);
    await page.keyboard.press('Control+Alt+f');
    await waitUntil(page, () => document.activeElement.id === 'text-editor-replacement');
    assert.equal(await page.inputValue('#text-editor-query'), 'Beta', 'the selection becomes the query');
    assert.equal((await editorShown(page)).findStatus, '2 found');
    await page.keyboard.type('delta');
    await select(page, 6, 10);
    await page.click('#text-editor-replace');
    view = await editorShown(page);
    assert.equal(view.value, 'alpha delta\ngamma beta\n      six\n\t  tab\n');
    assert.deepEqual([view.selection, view.findStatus, view.focus], [[18, 22], '1 of 1', 'text-editor-query'], 'the next match is selected');
    assert.equal(view.dirty, true);
    await page.click('#text-editor-replace-all');
    view = await editorShown(page);
    assert.equal(view.value, 'alpha delta\ngamma delta\n      six\n\t  tab\n');
    assert.equal(view.findStatus, 'Replaced 1');
    await page.focus('#text-editor-text');
    await page.keyboard.press('Control+z');
    assert.equal((await editorShown(page)).value, 'alpha delta\ngamma beta\n      six\n\t  tab\n', 'Replace all undoes in one step');
    await page.keyboard.press('Control+z');
    view = await editorShown(page);
    assert.equal(view.value, 'alpha Beta\ngamma beta\n      six\n\t  tab\n', 'so does Replace');
    assert.equal(view.dirty, false, 'back at the saved text');

    // Tab and Shift+Tab.
    await select(page, 22, 25);
    await page.keyboard.press('Shift+Tab');
    await select(page, 28, 30);
    await page.keyboard.press('Shift+Tab');
    assert.equal((await editorShown(page)).value, 'alpha Beta\ngamma beta\n  six\n  tab\n', 'six spaces lose four, a tab and spaces lose the tab');
    await select(page, 0, 15);
    await page.keyboard.press('Tab');
    view = await editorShown(page);
    assert.equal(view.value, '\talpha Beta\n\tgamma beta\n  six\n  tab\n');
    assert.deepEqual(view.selection, [0, 17], 'the selection covers the changed lines');
    await page.keyboard.press('Control+z');
    assert.equal((await editorShown(page)).value, 'alpha Beta\ngamma beta\n  six\n  tab\n', 'an indent undoes');
    await select(page, 5, 5);
    await page.keyboard.press('Tab');
    view = await editorShown(page);
    assert.equal(view.value, 'alpha\t Beta\ngamma beta\n  six\n  tab\n');
    assert.deepEqual([view.position, view.focus], ['Ln 1, Col 7', 'text-editor-text'], 'Tab stays in the text');

    // Ctrl+S saves with the file's own endings and mark.
    await page.keyboard.press('Control+s');
    await waitUntil(page, () => document.getElementById('text-editor-dirty').hidden && document.getElementById('text-editor-state').textContent === '');
    assert.equal(fs.readFileSync(path.join(folder, 'notes.txt'), 'utf8'), '\uFEFFalpha\t Beta\r\ngamma beta\r\n  six\r\n  tab\r\n');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('text-editor-dialog').open);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('file-actions')), true, 'the focus goes back to the row');
  }, { open: open() });
});

test('a file changed on disk asks before it is replaced; Reload shows the other version', async () => {
  const folder = makeTree(path.join(suite.files, 'conflict'), { 'a.txt': 'first\n' });
  const file = path.join(folder, 'a.txt');
  await suite.withPage(async (page) => {
    await openFolder(page, folder);
    await editLocal(page, 'a.txt');
    await page.keyboard.type('mine ');
    fs.writeFileSync(file, 'someone else\n');
    await page.click('#text-editor-save');
    await page.locator('#text-conflict-dialog[open]').waitFor();
    const wording = await page.evaluate(() => ['text-conflict-title', 'text-conflict-text', 'text-conflict-detail'].map((id) => document.getElementById(id).textContent));
    assert.equal(wording[0], 'Changed on disk since you opened it');
    assert.match(wording[1], /^Overwrite replaces that version with yours/);
    assert.match(wording[2], /^Opened .+ \(6 B\) · now .+ \(13 B\)$/);
    assert.equal(await page.evaluate(() => document.activeElement.value), 'keep', 'Keep editing has the focus');
    assert.equal((await editorShown(page)).error, '', 'a conflict is no error');
    await page.keyboard.press('Enter');
    await waitUntil(page, () => !document.getElementById('text-conflict-dialog').open && document.activeElement.id === 'text-editor-text');
    let view = await editorShown(page);
    assert.deepEqual([view.value, view.dirty, view.focus], ['mine first\n', true, 'text-editor-text']);
    assert.equal(fs.readFileSync(file, 'utf8'), 'someone else\n', 'Keep editing writes nothing');

    await page.click('#text-editor-save');
    await page.locator('#text-conflict-dialog[open]').waitFor();
    await page.click('#text-conflict-dialog button[value="overwrite"]');
    await waitUntil(page, () => document.getElementById('text-editor-dirty').hidden);
    assert.equal(fs.readFileSync(file, 'utf8'), 'mine first\n', 'Overwrite saves over the other version');

    await page.keyboard.type('again ');
    assert.equal((await editorShown(page)).value, 'mine again first\n', 'the text takes typing after the question');
    fs.writeFileSync(file, 'third version\n');
    await page.keyboard.press('Control+s');
    await page.locator('#text-conflict-dialog[open]').waitFor();
    await page.click('#text-conflict-dialog button[value="reload"]');
    await waitUntil(page, () => document.getElementById('text-editor-text').value === 'third version\n');
    view = await editorShown(page);
    assert.equal(view.dirty, false);
    assert.equal(fs.readFileSync(file, 'utf8'), 'third version\n');

    // A file deleted meanwhile: Overwrite creates it again.
    await page.keyboard.type('back ');
    fs.rmSync(file);
    await page.keyboard.press('Control+s');
    await waitUntil(page, () => document.getElementById('text-conflict-dialog').open || !document.getElementById('text-editor-error').hidden);
    assert.deepEqual(await editorShown(page).then((shown) => [shown.error, shown.value]), ['', 'back third version\n']);
    assert.match(await page.textContent('#text-conflict-text'), /^The file was deleted or renamed/);
    assert.equal(await page.isVisible('#text-conflict-detail'), false);
    await page.click('#text-conflict-dialog button[value="overwrite"]');
    await waitUntil(page, () => document.getElementById('text-editor-dirty').hidden);
    assert.equal(fs.readFileSync(file, 'utf8'), 'back third version\n');
  }, { open: open() });
});

test('a read-only document saves nothing and takes no Tab; closing with changes asks, and so does leaving', async () => {
  const folder = makeTree(path.join(suite.files, 'readonly'), { 'locked.txt': 'keep me\n', 'open.md': '# title\n' });
  fs.chmodSync(path.join(folder, 'locked.txt'), 0o444);
  await suite.withPage(async (page) => {
    await openFolder(page, folder);
    await editLocal(page, 'locked.txt');
    let view = await editorShown(page);
    assert.deepEqual([view.readOnly, view.state, view.save.disabled, view.replaceDisabled], [true, 'Read-only', true, true]);
    await page.keyboard.press('Tab');
    assert.notEqual((await editorShown(page)).focus, 'text-editor-text', 'Tab moves on instead of typing');
    await page.keyboard.press('Control+s');
    assert.equal(fs.readFileSync(path.join(folder, 'locked.txt'), 'utf8'), 'keep me\n');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('text-editor-dialog').open);

    await editLocal(page, 'open.md');
    await page.keyboard.type('x');
    await page.keyboard.press('Escape');
    await page.locator('#text-close-dialog[open]').waitFor();
    assert.equal(await page.textContent('#text-close-text'), 'open.md has unsaved changes. Closing discards them.');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('text-close-dialog').open);
    view = await editorShown(page);
    assert.deepEqual([await page.isVisible('#text-editor-dialog'), view.value, view.focus], [true, 'x# title\n', 'text-editor-text'], 'Escape on the question keeps editing');

    // Leaving the page with changes asks the browser's question.
    const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
      const type = dialog.type();
      await dialog.dismiss();
      resolve(type);
    }));
    await page.evaluate(() => setTimeout(() => location.reload(), 0));
    assert.equal(await asked, 'beforeunload');
    assert.equal(await page.isVisible('#text-editor-dialog'), true, 'staying keeps the editor');

    await page.click('#text-editor-close');
    await page.locator('#text-close-dialog[open]').waitFor();
    await page.click('#text-close-dialog button[value="discard"]');
    await waitUntil(page, () => !document.getElementById('text-editor-dialog').open);
    assert.equal(fs.readFileSync(path.join(folder, 'open.md'), 'utf8'), '# title\n', 'discarding writes nothing');
    // Without changes nothing asks.
    await editLocal(page, 'open.md');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('text-editor-dialog').open);
  }, { open: open() });
});

test('the editor speaks Danish', async () => {
  const folder = makeTree(path.join(suite.files, 'dansk'), { 'mixed.txt': 'a\r\nb\nc\r\n' });
  await suite.withPage(async (page) => {
    await openFolder(page, folder);
    await fileItem(page, 'local', 'mixed.txt').locator('.file-actions').click();
    await page.locator('#item-dialog[open]').waitFor();
    assert.equal(await page.textContent('#item-text-edit'), 'Redigér');
    await page.click('#item-text-edit');
    await page.locator('#text-editor-dialog[open]').waitFor();
    await waitUntil(page, () => document.activeElement.id === 'text-editor-text');
    await page.keyboard.press('End');
    let view = await editorShown(page);
    assert.deepEqual([view.location, view.position, view.eol, view.save.text], [`Denne computer · ${folder}`, 'Linje 1, kol. 2', 'CRLF (blandet)', 'Gem']);
    await page.keyboard.type('!');
    assert.equal(await page.textContent('#text-editor-dirty'), 'Ikke gemte ændringer');
    fs.writeFileSync(path.join(folder, 'mixed.txt'), 'other\n');
    await page.keyboard.press('Control+s');
    await page.locator('#text-conflict-dialog[open]').waitFor();
    assert.equal(await page.textContent('#text-conflict-title'), 'Ændret på disken, siden du åbnede den');
    assert.equal(await page.textContent('#text-conflict-dialog button[value="overwrite"]'), 'Overskriv');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('text-conflict-dialog').open && document.activeElement.id === 'text-editor-text');
    await page.keyboard.press('Control+f');
    await waitUntil(page, () => document.activeElement.id === 'text-editor-query');
    await page.keyboard.type('b');
    view = await editorShown(page);
    assert.equal(view.findStatus, '1 af 1');
  }, { open: open('da', 'light') });
});

test('a double-click on a local file does what Enter does: a text previews, a zip file opens as a folder', async () => {
  const folder = makeTree(path.join(suite.files, 'double'), { 'hello.txt': 'hello there\n', 'inner.src': null });
  makeTree(path.join(folder, 'inner.src'), { 'packed.txt': 'packed\n' });
  execFileSync('zip', ['-qry', path.join(folder, 'bundle.zip'), 'packed.txt'], { cwd: path.join(folder, 'inner.src') });
  await suite.withPage(async (page) => {
    await openFolder(page, folder);
    await fileItem(page, 'local', 'hello.txt').locator('.file-name').dblclick();
    await page.locator('#preview-dialog[open]').waitFor();
    await waitUntil(page, () => document.getElementById('preview-text').textContent !== '');
    assert.equal((await previewShown(page)).text, 'hello there\n');
    assert.equal(await page.evaluate(() => document.getElementById('item-dialog').open), false);
    await page.click('#preview-close');
    await waitUntil(page, () => !document.getElementById('preview-dialog').open);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#local-list .file-item.selected').length), 0,
      'the two clicks leave the selection as it was');
    await fileItem(page, 'local', 'bundle.zip').locator('.file-name').dblclick();
    await waitUntil(page, () => [...document.querySelectorAll('#local-list .file-name')].some((name) => name.textContent === 'packed.txt'));
  }, { open: open() });
});
