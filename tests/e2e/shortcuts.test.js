// The workspace's keyboard map in headless Chromium against the real engine
// and a real sshd: what each key does, that none acts behind an open dialog,
// and that F5 and Ctrl+R never reload the page, wherever they are pressed.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, waitForListing, connectServer, fileItem } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-shortcuts-' });

// Every test starts with an empty stored queue, whatever the one before left.
// The page restores the stored queue as it loads, before the store can be
// emptied, so a page that found an earlier test's jobs loads again.
async function startPage(page) {
  const ready = () => waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.queueRestoreDone
    && document.querySelector('#local-list .file-item, #local-list .panel-message'));
  await page.goto(suite.engine.url);
  await ready();
  await page.evaluate(() => window.tarvolinPage.request('save-queue', { jobs: [] }));
  if (await page.evaluate(() => window.tarvolinPage.state.jobs.length) > 0) {
    await page.reload();
    await ready();
  }
  let loads = 0;
  page.on('load', () => { loads += 1; });
  page.loads = () => loads;
}

function withPage(fn) {
  return suite.withPage(fn, {
    expose: ['request', 'state', 'renderConnection', 'workspaceCommand'], open: startPage, allowed: [/Failed to load resource/],
  });
}

async function openPanel(page, side, folder) {
  await page.fill(`#${side}-input`, folder);
  await page.press(`#${side}-input`, 'Enter');
  await waitForListing(page, side, folder);
}

const row = (page, side, name) => fileItem(page, side, name).locator('.file-row');

function serverFolder(name, tree) {
  const folder = suite.sshd.ownedFolder(name);
  makeTree(folder, tree);
  const { uid, gid } = fs.statSync(folder);
  for (const entry of fs.readdirSync(folder)) fs.lchownSync(path.join(folder, entry), uid, gid);
  return folder;
}

// A panel row is named by the path of the entry its item holds.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  const item = el.classList.contains('file-row') ? el.closest('.file-item') : null;
  return item ? `row:${item.panelEntry.path}` : el.id;
});
const openDialogs = (page) => page.evaluate(() => [...document.querySelectorAll('dialog[open]')].map((d) => d.id));
const noticeText = (page) => page.evaluate(() => {
  const banner = document.getElementById('notice');
  if (banner.hidden) return '';
  return ['.diagnosis-title', '.diagnosis-next'].map((part) => banner.querySelector(part).textContent).join('\n');
});

async function closeDialogs(page) {
  await page.keyboard.press('Escape');
  await waitUntil(page, () => !document.querySelector('dialog[open]'));
}

test('each workspace key does what its command does', async () => {
  const local = makeTree(path.join(suite.files, 'keys'), { docs: null, 'a.txt': 'a', 'b.txt': 'b', '.hidden': 'h' });
  makeTree(path.join(local, 'docs'), { 'inner.txt': 'i' });
  const server = serverFolder('keys', { 'remote.txt': 'r' });
  await withPage(async (page) => {
    assert.equal(await connectServer(page, suite.sshd.profile()), null, 'the server side opens');
    await openPanel(page, 'remote', server);
    await openPanel(page, 'local', local);
    const onRow = (name, side = 'local') => row(page, side, name).focus();
    const cases = [
      ['Ctrl+2 shows the Transfers page', null, 'Control+2', () => page.evaluate(() => window.tarvolinPage.state.page), 'transfers'],
      ['Ctrl+1 shows the Files page', null, 'Control+1', () => page.evaluate(() => window.tarvolinPage.state.page), 'files'],
      ['Ctrl+Shift+H shows hidden items', () => onRow('a.txt'), 'Control+Shift+h', () => row(page, 'local', '.hidden').count(), 1],
      ['Ctrl+Shift+H hides them again', null, 'Control+Shift+h', () => row(page, 'local', '.hidden').count(), 0],
      ['Ctrl+L selects the active panel\'s path', () => onRow('remote.txt', 'remote'), 'Control+l',
        () => page.evaluate(() => { const f = document.activeElement; return `${f.id} ${f.selectionStart}-${f.selectionEnd === f.value.length}`; }), 'remote-input 0-true'],
      ['Enter on a folder opens it and focuses its first row', () => onRow('docs'), 'Enter', () => focused(page), `row:${path.join(local, 'docs', 'inner.txt')}`],
      ['Backspace opens the parent with the folder left focused', null, 'Backspace', () => focused(page), `row:${path.join(local, 'docs')}`],
      ['Ctrl+Up opens the parent too', async () => { await page.keyboard.press('Enter'); await waitForListing(page, 'local', path.join(local, 'docs')); }, 'Control+ArrowUp', () => focused(page), `row:${path.join(local, 'docs')}`],
      ['Down moves to the next row', () => onRow('docs'), 'ArrowDown', () => focused(page), `row:${path.join(local, 'a.txt')}`],
      ['Space selects the row\'s item', null, 'Space', () => page.locator('#selection').innerText(), 'a.txt'],
      ['Shift+Space clears it again', null, 'Shift+Space', () => page.locator('#selection').innerText(), 'Select files or folders to transfer'],
      ['Ctrl+A selects every selectable match', null, 'Control+a', () => page.locator('#selection').innerText(), '3 items selected'],
      ['Ctrl+A again keeps the selection', null, 'Control+a', () => page.locator('#selection').innerText(), '3 items selected'],
      ['Up on the first row focuses the filter', () => onRow('docs'), 'ArrowUp', () => focused(page), 'local-filter'],
      ['Down in the filter focuses the first row', null, 'ArrowDown', () => focused(page), `row:${path.join(local, 'docs')}`],
      ['Tab moves to the other panel\'s row', null, 'Tab', () => focused(page), `row:${path.join(server, 'remote.txt')}`],
      ['Shift+Tab comes back to the last row there', null, 'Shift+Tab', () => focused(page), `row:${path.join(local, 'docs')}`],
      ['F2 opens Rename for the row', () => onRow('b.txt'), 'F2', () => page.locator('#item-title').innerText(), 'Rename b.txt'],
      ['Delete opens Move to Trash', () => onRow('b.txt'), 'Delete', () => page.locator('#item-title').innerText(), 'Move b.txt to the Trash'],
      ['Ctrl+Backspace does the same', () => onRow('b.txt'), 'Control+Backspace', () => page.locator('#item-title').innerText(), 'Move b.txt to the Trash'],
      ['Enter on a file opens its actions', () => onRow('b.txt'), 'Enter', () => page.locator('#item-title').innerText(), 'b.txt'],
      ['F7 opens New folder in the active panel', () => onRow('remote.txt', 'remote'), 'F7', () => page.locator('#folder-parent').innerText(), `Server · ${server}`],
      ['Ctrl+Shift+N opens New folder too', () => onRow('a.txt'), 'Control+Shift+n', () => page.locator('#folder-parent').innerText(), `This computer · ${local}`],
      ['Ctrl+K opens the palette', null, 'Control+k', () => openDialogs(page), ['command-palette']],
      ['Ctrl+Shift+P opens it as well', () => page.focus('#local-filter'), 'Control+Shift+p', () => openDialogs(page), ['command-palette']],
      ['Escape in a filter with text empties it', () => page.fill('#local-filter', 'zzz'), 'Escape', () => page.inputValue('#local-filter'), ''],
    ];
    for (const [name, before, key, read, expected] of cases) {
      if (await page.evaluate(() => Boolean(document.querySelector('dialog[open]')))) await closeDialogs(page);
      if (before) await before();
      await page.keyboard.press(key);
      try {
        await waitUntil(page, () => document.getElementById('local-list').getAttribute('aria-busy') !== 'true', null, 5000);
        const deadline = Date.now() + 5000;
        let got = await read();
        while (JSON.stringify(got) !== JSON.stringify(expected) && Date.now() < deadline) {
          await new Promise((resolve) => setTimeout(resolve, 50));
          got = await read();
        }
        assert.deepEqual(got, expected, name);
      } catch (error) {
        error.message = `${name}: ${error.message}`;
        throw error;
      }
    }
    await closeDialogs(page);

    fs.writeFileSync(path.join(local, 'new.txt'), 'n');
    await onRow('a.txt');
    await page.keyboard.press('Control+r');
    await row(page, 'local', 'new.txt').waitFor();

    // F5 queues one job per selected item to the other panel's folder.
    await page.click('#local-select-all');
    await onRow('a.txt');
    await page.keyboard.press('F5');
    await waitUntil(page, () => document.querySelectorAll('#history article.job[data-status="Complete"]').length === 4);
    const jobs = await page.evaluate(() => window.tarvolinPage.state.jobs.map((job) => [job.name, job.direction, job.path, job.connectionId]));
    assert.deepEqual(jobs.sort(), [['a.txt', 'upload', server, ''], ['b.txt', 'upload', server, ''], ['docs', 'upload', server, ''], ['new.txt', 'upload', server, '']]);
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.page), 'transfers');
    assert.equal(fs.readFileSync(path.join(server, 'docs', 'inner.txt'), 'utf8'), 'i');

    // Nothing selected: F5 says why instead.
    await page.keyboard.press('Control+1');
    await onRow('a.txt');
    await page.keyboard.press('F5');
    await waitUntil(page, () => !document.getElementById('notice').hidden);
    assert.equal(await noticeText(page), 'Nothing was transferred\nSelect files or folders first, then press F5.');
    assert.equal(page.loads(), 0, 'the page never reloaded');
  });
});

test('no key acts while a dialog is open, but a native theme command still does', async () => {
  const local = makeTree(path.join(suite.files, 'dialog'), { 'a.txt': 'a' });
  await withPage(async (page) => {
    const saved = await page.evaluate(() => window.tarvolinPage.request('save-site', {
      site: { id: '', name: 'Keyboard box', profile: { protocol: 'sftp', host: 'box.example', port: 22, user: 'ann', key: '' }, remember: false, restore: false },
    }));
    assert.equal(saved.error, undefined);
    // The page reads the saved servers when it starts.
    await page.reload();
    await waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.book.sites.length === 1);
    await openPanel(page, 'local', local);
    await row(page, 'local', 'a.txt').focus();
    await page.click('#support-open');
    await page.locator('#support-dialog[open]').waitFor();
    const before = await page.evaluate(() => ({
      page: window.tarvolinPage.state.page, hidden: document.getElementById('hidden-toggle').getAttribute('aria-pressed'),
      theme: document.documentElement.dataset.theme || 'dark',
    }));
    for (const key of ['Control+2', 'Control+l', 'Control+Shift+h', 'Control+Shift+n', 'F7', 'F5', 'Control+r', 'Control+k', 'Control+Shift+p', 'Control+d', 'Control+t']) {
      await page.keyboard.press(key);
    }
    assert.deepEqual(await openDialogs(page), ['support-dialog'], 'only the dialog that was open is open');
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.page), before.page);
    assert.equal(await page.getAttribute('#hidden-toggle', 'aria-pressed'), before.hidden);
    assert.equal(await noticeText(page), '', 'F5 in a dialog says nothing either');
    assert.equal(await page.evaluate(() => window.tarvolinPage.workspaceCommand('files')), false);
    assert.equal(await page.evaluate(() => window.tarvolinPage.workspaceCommand('theme')), true, 'the theme command runs behind a dialog');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme || 'dark'), before.theme === 'dark' ? 'light' : 'dark');
    assert.equal(await page.getAttribute('#theme-toggle', 'aria-pressed'), before.theme === 'dark' ? 'true' : 'false');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin-appearance')), before.theme === 'dark' ? 'light' : 'dark');
    await closeDialogs(page);

    // With Saved servers open, the palette's keys go to its search field.
    await page.click('#connect-open');
    await page.locator('#connect-dialog[open]').waitFor();
    await page.focus('#close-dialog');
    await page.keyboard.press('Control+k');
    assert.equal(await focused(page), 'site-search');
    assert.deepEqual(await openDialogs(page), ['connect-dialog']);
    assert.equal(page.loads(), 1, 'the page never reloaded but for the test\'s own reload');
  });
});

test('F5 and Ctrl+R in text fields do nothing and never reload the page', async () => {
  const local = makeTree(path.join(suite.files, 'fields'), { 'a.txt': 'a' });
  await withPage(async (page) => {
    await openPanel(page, 'local', local);
    await page.evaluate(() => { window.pageMarker = 'still here'; });
    await row(page, 'local', 'a.txt').click();
    for (const field of ['#local-input', '#local-filter', '#quick-host']) {
      await page.focus(field);
      for (const key of ['F5', 'Control+r', 'Control+Shift+r', 'Shift+F5', 'Control+F5']) await page.keyboard.press(key);
    }
    // A key with an effect after them: a reload would have been under way by now.
    await page.keyboard.press('Control+2');
    await waitUntil(page, () => window.tarvolinPage.state.page === 'transfers');
    assert.equal(await page.evaluate(() => window.pageMarker), 'still here');
    assert.equal(page.loads(), 0);
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.jobs.length), 0, 'F5 in a field queues nothing');
    assert.equal(await noticeText(page), '');
    assert.equal(await page.locator('#selection').innerText(), 'a.txt', 'the selection stayed as it was');
  });
});

test('row keys take the key but do nothing while changes are blocked', async () => {
  const local = makeTree(path.join(suite.files, 'blocked'), { 'a.txt': 'a' });
  await withPage(async (page) => {
    await openPanel(page, 'local', local);
    await page.evaluate(() => {
      const { state } = window.tarvolinPage;
      state.jobs.push({ id: 99, name: 'x', status: 'Waiting', direction: 'upload', kind: 'file', path: '/x', source: '/y' });
    });
    await row(page, 'local', 'a.txt').focus();
    await page.keyboard.press('Delete');
    await waitUntil(page, () => !document.getElementById('notice').hidden);
    assert.match(await noticeText(page), /^Delete is unavailable right now\nRename, move and delete are unavailable while transfers run or wait/);
    assert.deepEqual(await openDialogs(page), [], 'nothing opens');
    assert.deepEqual(fs.readdirSync(local), ['a.txt']);
  });
});

test('the assistant has its controls, its key, its palette entry and its footer hint', async () => {
  await withPage(async (page) => {
    const shown = await page.evaluate(() => ['sidebar-ai', 'footer-ai', 'compare-bar']
      .map((id) => [id, document.getElementById(id).checkVisibility()]));
    assert.deepEqual(shown, [['sidebar-ai', true], ['footer-ai', true], ['compare-bar', true]]);
    assert.match(await page.innerText('#app-footer'), /Ctrl J/);

    const claimed = await page.evaluate(() => {
      const event = new KeyboardEvent('keydown', { key: 'j', ctrlKey: true, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      return [event.defaultPrevented, document.getElementById('ai-panel').dataset.open];
    });
    assert.deepEqual(claimed, [true, 'true'], 'Ctrl+J opens the panel');
    await page.click('#ai-close');
    await page.keyboard.press('Control+k');
    await page.fill('#palette-input', 'ondri');
    const entry = page.locator('#palette-list [role="option"]', { hasText: 'Ask Ondri AI' });
    await entry.click();
    await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'true');
    assert.deepEqual(await openDialogs(page), [], 'the palette gave way to the panel');
  });
});
