// Compare text in headless Chromium against the real engine and sshd (and
// vsftpd for what an FTP tab lacks): a local file against its server copy side
// by side and unified, moving between changes, the line-break marks, the
// verdicts, rows drawn as they scroll into view, the "±" button, and Upload
// this going through the queue's Replace question; in Danish and the light
// theme too, with a comparison abandoned as its dialog closes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, waitForListing, openInLanguage, openPanel, connectServer, fileItem } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

const suite = pageSuite({ servers: { sshd: startSshd, vsftpd: startVsftpd }, files: 'tarvolin-e2e-textdiff-' });

const expose = ['request', 'state', 'renderConnection', 'openFolder', 'featureHook'];

const middle = Array.from({ length: 11 }, (_, i) => `line ${i + 4}\n`).join('');
const tail = Array.from({ length: 5 }, (_, i) => `line ${i + 16}\n`).join('');
// Three runs of changes far enough apart to be hunks of their own: a changed
// line, a removed one, and a last line that gains its break and a line after it.
const localNotes = `one\ntwo\nthree\n${middle}gone\n${tail}end`;
const serverNotes = `one\ntwo\nTHREE\n${middle}${tail}end\nadded\n`;
const bigLines = (changed) => Array.from({ length: 3000 }, (_, i) => (changed && i % 50 === 7 ? `changed ${i}\n` : `row ${i}\n`)).join('');

function open(language = 'en', theme = 'dark') {
  return (page) => openInLanguage(suite.engine.url, language, theme)(page);
}

function serverFolder(name, tree) {
  const folder = suite.sshd.ownedFolder(name);
  makeTree(folder, tree);
  const { uid, gid } = fs.statSync(folder);
  for (const entry of fs.readdirSync(folder)) fs.lchownSync(path.join(folder, entry), uid, gid);
  return folder;
}

// Both panels open on the compared folders of one SFTP tab.
async function openBoth(page, name, localTree, serverTree) {
  const local = makeTree(path.join(suite.files, name), localTree);
  const remote = serverFolder(name, serverTree);
  assert.equal(await connectServer(page, suite.sshd.profile()), null);
  await openPanel(page, 'local', local);
  await openPanel(page, 'remote', remote);
  return { local, remote };
}

async function compare(page, name) {
  await fileItem(page, 'local', name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
  assert.ok(await page.locator('#item-diff').isVisible(), 'Compare text is offered');
  await page.click('#item-diff');
  await page.locator('#diff-dialog[open]').waitFor();
  await waitUntil(page, () => document.getElementById('diff-position').textContent !== '' || !document.getElementById('diff-error').hidden);
}

function dialog(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const rows = [...document.querySelectorAll('#diff-view .diff-row')];
    return {
      title: text('diff-title'), summary: text('diff-summary'), position: text('diff-position'),
      notice: document.getElementById('diff-notice').hidden ? null : text('diff-notice'),
      view: !document.getElementById('diff-view').hidden,
      upload: !document.getElementById('diff-upload').disabled, download: !document.getElementById('diff-download').disabled,
      prev: !document.getElementById('diff-prev').disabled,
      // Each drawn row as its kind and what each of its halves reads.
      rows: rows.map((row) => [row.classList[1], ...[...row.querySelectorAll('.diff-half, .diff-hunk')].map((half) => half.textContent)]),
      unifiedRows: rows.map((row) => [row.classList[1], row.textContent]),
      current: rows.filter((row) => row.classList.contains('current')).map((row) => row.textContent),
      focus: document.activeElement.id,
    };
  });
}

test('a local file against its server copy: both views, moving between changes, marks, and Upload this through the queue', async () => {
  await suite.withPage(async (page) => {
    const { local, remote } = await openBoth(page, 'notes', {
      'notes.txt': localNotes, 'mixed.txt': 'a\nb\r\nc\n', 'same.txt': 'same\n', 'endings.txt': 'x\r\ny\r\n', 'big.txt': bigLines(false),
      'data.txt': Buffer.from('not\0text\n'),
    }, {
      'notes.txt': serverNotes, 'mixed.txt': 'a\nB\nc\n', 'same.txt': 'same\n', 'endings.txt': 'x\ny\n', 'big.txt': bigLines(true), 'data.txt': 'text\n',
    });

    await compare(page, 'notes.txt');
    let shown = await dialog(page);
    assert.equal(shown.title, 'Compare notes.txt');
    assert.equal(shown.summary, '+3 on the server · −3 on this computer · 21 lines here, 21 on the server');
    assert.equal(shown.notice, null, 'more differs than the final break');
    assert.equal(shown.position, 'Change 1 of 3');
    assert.ok(shown.upload && shown.download && shown.prev);
    assert.equal(shown.focus, 'diff-view');
    assert.deepEqual(shown.rows.slice(0, 5), [
      ['header', '@@ −1,6 +1,6 @@'],
      ['same', '1 one', '1 one'],
      ['same', '2 two', '2 two'],
      ['change', '3−Removed: three', '3+Added: THREE'],
      ['same', '4 line 4', '4 line 4'],
    ]);
    assert.deepEqual(shown.current, ['3−Removed: three3+Added: THREE']);
    assert.deepEqual(shown.rows.find((row) => row[1].includes('Removed: end')), ['change', '21−Removed: endno line break at end', '20+Added: end']);
    assert.deepEqual(shown.rows.at(-1), ['change', ' ', '21+Added: added'], 'a blank cell where the local side has no line');

    await page.keyboard.press('n');
    assert.equal((await dialog(page)).position, 'Change 2 of 3');
    assert.deepEqual((await dialog(page)).current, ['15−Removed: gone ']);
    await page.keyboard.press('Alt+ArrowUp');
    assert.equal((await dialog(page)).position, 'Change 1 of 3');
    await page.keyboard.press('p');
    assert.equal((await dialog(page)).position, 'Change 3 of 3', 'previous wraps around');
    await page.click('#diff-next');
    assert.equal((await dialog(page)).position, 'Change 1 of 3', 'next wraps around');
    await page.keyboard.press('Alt+ArrowDown');
    await page.keyboard.press('Alt+ArrowDown');

    await page.click('#diff-unified');
    shown = await dialog(page);
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin-diff-mode')), 'unified');
    assert.equal(shown.position, 'Change 3 of 3', 'the same change after switching');
    assert.deepEqual(shown.unifiedRows.filter(([kind]) => kind === 'del' || kind === 'add'), [
      ['del', '3−Removed: three'], ['add', '3+Added: THREE'], ['del', '15−Removed: gone'],
      ['del', '21−Removed: endno line break at end'], ['add', '20+Added: end'], ['add', '21+Added: added'],
    ]);
    await page.click('#diff-close');
    await waitUntil(page, () => !document.getElementById('diff-dialog').open);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'file-actions', 'focus goes back to the row');
    await compare(page, 'notes.txt');
    assert.equal(await page.locator('#diff-unified').getAttribute('aria-pressed'), 'true', 'the saved mode comes back');
    await page.click('#diff-split');
    await page.keyboard.press('Escape');

    // A CRLF line in a file of LF lines carries its break's name.
    await compare(page, 'mixed.txt');
    assert.deepEqual((await dialog(page)).rows.filter(([kind]) => kind === 'change'), [['change', '2−Removed: bCRLF', '2+Added: B']]);
    await page.keyboard.press('Escape');

    await compare(page, 'same.txt');
    shown = await dialog(page);
    assert.deepEqual([shown.notice, shown.view, shown.upload, shown.download, shown.prev, shown.position],
      ['The files are identical.', false, false, false, false, 'No line changes']);
    assert.equal(shown.focus, 'diff-close');
    await page.keyboard.press('Escape');

    await compare(page, 'endings.txt');
    shown = await dialog(page);
    assert.deepEqual([shown.notice, shown.view, shown.upload, shown.download],
      ['Only the line breaks differ: CRLF on this computer, LF on the server. The text is the same.', false, true, true]);
    await page.keyboard.press('Escape');

    // The engine's refusal shows in the dialog's problem box, with nothing to transfer.
    await compare(page, 'data.txt');
    shown = await dialog(page);
    assert.match(await page.locator('#diff-error').innerText(), /The file on this computer is not text/);
    assert.deepEqual([shown.summary, shown.view, shown.upload, shown.download], ['', false, false, false]);
    await page.keyboard.press('Escape');

    // A long diff draws only the rows near the visible ones.
    await compare(page, 'big.txt');
    const rowsTotal = 60 * 8;
    shown = await dialog(page);
    assert.equal(shown.position, 'Change 1 of 60');
    assert.ok(shown.rows.length > 20 && shown.rows.length < rowsTotal / 2, `drew ${shown.rows.length} rows`);
    await page.evaluate(() => { const view = document.getElementById('diff-view'); view.scrollTop = view.scrollHeight; });
    await waitUntil(page, () => [...document.querySelectorAll('#diff-view .diff-row')].some((row) => row.textContent.includes('changed 2957')));
    assert.ok((await dialog(page)).rows.length < rowsTotal / 2);
    await page.keyboard.press('Escape');

    // Browsing elsewhere first: nothing is queued.
    await compare(page, 'notes.txt');
    await page.evaluate((folder) => window.tarvolinPage.openFolder('remote', folder), path.dirname(remote));
    await waitForListing(page, 'remote', path.dirname(remote));
    await page.click('#diff-upload');
    assert.match(await page.locator('#diff-error').innerText(), /The compared folders are no longer open/);
    assert.ok(await page.locator('#diff-dialog').evaluate((d) => d.open));
    await page.keyboard.press('Escape');
    await openPanel(page, 'remote', remote);

    // Upload this: the queue stops at the server's copy and replaces it only
    // once asked to.
    await compare(page, 'notes.txt');
    await page.click('#diff-upload');
    await waitUntil(page, () => !document.getElementById('diff-dialog').open);
    const card = page.locator('#history article.job', { has: page.locator('.job-name', { hasText: 'notes.txt' }) });
    await waitUntil(page, () => [...document.querySelectorAll('#history article.job')].some((job) => job.dataset.status === 'Failed'));
    assert.equal(fs.readFileSync(path.join(remote, 'notes.txt'), 'utf8'), serverNotes, 'nothing replaced unasked');
    await card.locator('button[data-job-action="replace"]').click();
    await page.locator('#replace-dialog[open]').waitFor();
    await page.click('#replace-form button[type="submit"]');
    await waitUntil(page, () => [...document.querySelectorAll('#history article.job')].some((job) => job.dataset.status === 'Complete'));
    assert.equal(fs.readFileSync(path.join(remote, 'notes.txt'), 'utf8'), localNotes);
    assert.equal(fs.readFileSync(path.join(local, 'notes.txt'), 'utf8'), localNotes);
  }, { expose, open: open() });
});

test('in Danish and the light theme: the "±" button, a comparison abandoned as its dialog closes, and no Compare text over FTP', async () => {
  await suite.withPage(async (page) => {
    const { local } = await openBoth(page, 'danish', { 'brev.txt': 'hej\nverden\n' }, { 'brev.txt': 'hej\nVerden\n' });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let answered;
    const late = new Promise((resolve) => { answered = resolve; });
    let holding = true;
    await page.route('**/api', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      if (body.action !== 'text-diff' || !holding) return route.continue();
      holding = false;
      await held;
      try {
        await route.continue();
      } catch {
        // The page aborted the request; the engine's answer has nowhere to go.
      }
      answered();
      return undefined;
    });
    await fileItem(page, 'local', 'brev.txt').locator('.file-actions').click();
    assert.equal(await page.locator('#item-diff').textContent(), 'Sammenlign tekst');
    await page.click('#item-diff');
    await page.locator('#diff-dialog[open]').waitFor();
    assert.equal(await page.locator('#diff-summary').textContent(), 'Sammenligner…');
    await page.keyboard.press('Escape');
    release();
    await late;
    assert.deepEqual(await page.evaluate(() => [document.getElementById('diff-dialog').open, document.getElementById('diff-summary').textContent]),
      [false, ''], 'a late answer is ignored');

    // The "±" of a row the panel comparison marks: its dialog, and focus back to it.
    const plus = await page.evaluate((folder) => {
      const { featureHook, state } = window.tarvolinPage;
      const entry = state.local.entries.find((item) => item.name === 'brev.txt');
      const row = document.createElement('div');
      row.id = 'marked-row';
      document.body.append(row);
      const none = featureHook('textDiff', 'addTextDiffButton')('local', entry, row, 'same');
      const button = featureHook('textDiff', 'addTextDiffButton')('local', entry, row, 'size');
      return { none, label: button && button.getAttribute('aria-label'), text: button && button.textContent, folder };
    }, local);
    assert.deepEqual(plus, { none: null, label: 'Sammenlign teksten i brev.txt', text: '±', folder: local });
    await page.click('#marked-row .diff-open');
    await page.locator('#diff-dialog[open]').waitFor();
    await waitUntil(page, () => document.getElementById('diff-position').textContent !== '');
    const shown = await dialog(page);
    assert.equal(shown.title, 'Sammenlign brev.txt');
    assert.equal(shown.summary, '+1 på serveren · −1 på denne computer · 2 linjer her, 2 på serveren');
    assert.equal(shown.position, 'Ændring 1 af 1');
    assert.equal(await page.locator('#diff-upload').textContent(), 'Upload denne');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    await page.click('#diff-close');
    await waitUntil(page, () => !document.getElementById('diff-dialog').open);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'diff-open', 'focus goes back to the "±" button');

    makeTree(suite.vsftpd.root, { 'brev.txt': 'ftp' });
    assert.equal(await connectServer(page, suite.vsftpd.profile(), suite.vsftpd.password), null);
    await openPanel(page, 'remote', suite.vsftpd.root);
    await fileItem(page, 'local', 'brev.txt').locator('.file-actions').click();
    await page.locator('#item-dialog[open]').waitFor();
    assert.ok(await page.locator('#item-diff').isHidden(), 'no Compare text over FTP');
    await page.click('#item-cancel');
    const entry = await page.evaluate(() => {
      const { featureHook, state } = window.tarvolinPage;
      const file = state.local.entries.find((item) => item.name === 'brev.txt');
      return featureHook('textDiff', 'addTextDiffButton')('local', file, document.getElementById('marked-row'), 'size');
    });
    assert.equal(entry, null, 'no "±" over FTP');
  }, { expose, open: open('da', 'light'), allowed: [/Failed to load resource/] });
});
