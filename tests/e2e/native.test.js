// The hooks for a native window wrapper, in headless Chromium against the real
// engine and its demo FTP server: a fake set of message handlers, injected
// before the page loads, records every post. Without handlers the same page
// posts nothing and shows no wrapper control.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, exposingPage, watchedPage, makeTree, tempDir, waitUntil, waitForListing } = require('./harness.js');

const allHandlers = [
  'tarvolinBadge', 'tarvolinNotify', 'tarvolinQuickLook', 'tarvolinPick', 'tarvolinAppearance', 'tarvolinDragOut', 'tarvolinDragDone',
];
const demo = { protocol: 'ftp', host: 'demo.tarvolin.invalid', port: 21, user: 'demo', key: '' };
const longName = `${'n'.repeat(96)}.txt`;

let engine;
let browser;
let files;

test.before(async () => {
  files = tempDir('tarvolin-e2e-native-');
  makeTree(files, { [longName]: 'sent through a native drop\n', 'plain.txt': 'plain\n', sub: null });
  makeTree(path.join(files, 'sub'), { 'inner.txt': 'inner\n' });
  [engine, browser] = await Promise.all([startEngine(), launchBrowser()]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop()]);
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

// Runs in the page before its script: handlers under `names` record each post
// in `window.nativePosts`; a name in `window.failPosts` throws instead.
function installHandlers({ names, theme }) {
  window.nativePosts = [];
  window.failPosts = [];
  const handlers = {};
  for (const name of names) {
    handlers[name] = {
      postMessage(message) {
        if (window.failPosts.includes(name)) throw new Error('wrapper refused');
        window.nativePosts.push([name, JSON.parse(JSON.stringify(message))]);
      },
    };
  }
  window.webkit = { messageHandlers: handlers };
  if (theme) window.tarVolinAppearance = theme;
}

async function openPage(context, { names = allHandlers, theme = '' } = {}) {
  const page = await exposingPage(context, ['state', 'connectSaved', 'macBadge', 'macShortName', 'openFolder']);
  await page.addInitScript(installHandlers, { names, theme });
  await page.goto(`${engine.url}`);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  await waitForListing(page, 'local');
  return page;
}

function posts(page, name) {
  return page.evaluate((n) => window.nativePosts.filter(([handler]) => handler === n).map(([, message]) => message), name);
}

async function openLocal(page, folder) {
  await page.evaluate((f) => window.tarvolinPage.openFolder('local', f, false), folder);
  await waitForListing(page, 'local', folder);
}

async function connectDemo(page) {
  const ok = await page.evaluate(async (profile) => window.tarvolinPage.connectSaved({ id: '', name: 'Demo', profile }, 'vexu'), demo);
  assert.equal(ok, true);
  await waitUntil(page, () => window.tarvolinPage.state.remote && window.tarvolinPage.state.remote.entries.length > 0);
}

function noticeTitle(page) {
  return page.evaluate(() => {
    const box = document.getElementById('notice');
    return box.hidden ? '' : box.querySelector('.diagnosis-title').textContent;
  });
}

test('the badge is sent once per change, as a whole number of 0 or more, and a refused post is sent again', async () => {
  const context = await browser.newContext();
  try {
    const page = await openPage(context);
    // The queue drew itself empty at start.
    assert.deepEqual(await posts(page, 'tarvolinBadge'), [0]);
    await page.evaluate(() => {
      const { macBadge } = window.tarvolinPage;
      for (let i = 0; i < 10; i += 1) macBadge(3);
      macBadge(-1);
      macBadge(3);
      macBadge(2.5);
      macBadge(2.5);
      macBadge(Number.NaN);
      macBadge('4');
    });
    assert.deepEqual(await posts(page, 'tarvolinBadge'), [0, 3, 0, 3, 0]);
    await page.evaluate(() => {
      window.failPosts.push('tarvolinBadge');
      window.tarvolinPage.macBadge(5);
      window.failPosts.length = 0;
      window.tarvolinPage.macBadge(5);
    });
    assert.deepEqual(await posts(page, 'tarvolinBadge'), [0, 3, 0, 3, 0, 5]);
    assert.deepEqual(page.problems(), []);
  } finally {
    await context.close();
  }
});

test('short names keep the last part of a path and cut long names to 59 characters and an ellipsis', async () => {
  const context = await browser.newContext();
  try {
    const page = await openPage(context);
    const cases = [
      ['/srv/www/index.html', 'index.html'],
      ['C:\\Users\\ann\\report.pdf', 'report.pdf'],
      ['folder/', 'folder'],
      ['', ''],
      ['x'.repeat(60), 'x'.repeat(60)],
      ['y'.repeat(61), `${'y'.repeat(59)}…`],
      [`/a/${'😀'.repeat(70)}`, `${'😀'.repeat(59)}…`],
    ];
    const shown = await page.evaluate((list) => list.map(([text]) => window.tarvolinPage.macShortName(text)), cases);
    assert.deepEqual(shown, cases.map(([, expected]) => expected));
  } finally {
    await context.close();
  }
});

test('drops from the wrapper are checked, queued as uploads and reported in notifications', async () => {
  const context = await browser.newContext();
  try {
    const page = await openPage(context);
    await openLocal(page, files);
    await connectDemo(page);
    const functions = await page.evaluate(() => ['tarVolinDropAt', 'tarVolinDropFiles', 'tarVolinDropInternal', 'tarVolinPromise', 'tarVolinDragEnded', 'tarVolinPicked', 'tarVolinCommand'].map((name) => typeof window[name]));
    assert.deepEqual(functions, Array(7).fill('function'));

    // 501 items are refused whole, even when every one of them is valid.
    const many = Array.from({ length: 501 }, (_, i) => ({ path: `${files}/f${i}`, name: `f${i}`, kind: 'file' }));
    assert.equal(await page.evaluate((items) => window.tarVolinDropFiles('remote', items), many), false);
    assert.equal(await noticeTitle(page), 'These items cannot be used');
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.jobs.length), 0);

    // Malformed items of every kind are dropped; none usable gives the same notice.
    const malformed = [
      null, 'text', [], { path: 'relative/a.txt', name: 'a.txt', kind: 'file' }, { path: `${files}/../a.txt`, name: 'a.txt', kind: 'file' },
      { path: `${files}/./a.txt`, name: 'a.txt', kind: 'file' }, { path: `${files}/a.txt`, name: 'b.txt', kind: 'file' },
      { path: `${files}/a\u0000.txt`, name: 'a\u0000.txt', kind: 'file' }, { path: `${files}/a.txt`, name: 'a.txt', kind: 'device' },
      { path: `${files}/l`, name: 'l', kind: 'file', link: true }, { path: `${files}/l`, name: 'l', kind: 'file', link: 'yes', target: '/etc/hosts' },
      { path: `/${'p'.repeat(4096)}`, name: 'p'.repeat(4096), kind: 'file' }, { path: `${files}/${'q'.repeat(256)}`, name: 'q'.repeat(256), kind: 'file' },
    ];
    assert.equal(await page.evaluate((items) => window.tarVolinDropFiles('remote', items), malformed), false);
    assert.equal(await noticeTitle(page), 'These items cannot be used');
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.jobs.length), 0);

    // A pointer outside the panels, or a side that is not a panel, does nothing.
    assert.equal(await page.evaluate(() => window.tarVolinDropAt(Number.NaN, 10)), '');
    assert.equal(await page.evaluate((f) => window.tarVolinDropFiles('elsewhere', [{ path: `${f}/plain.txt`, name: 'plain.txt', kind: 'file' }]), files), false);

    // While the pointer moves over the server panel it says so and marks the pane.
    // Over the panel's head, not over a folder row, so the upload goes to the open folder.
    const box = await page.locator('#remote-pane .pane-head').boundingBox();
    const at = [box.x + box.width / 2, box.y + box.height / 2];
    assert.equal(await page.evaluate(([x, y]) => window.tarVolinDropAt(x, y), at), 'remote');
    assert.equal(await page.textContent('#remote-pane .finder-drop-label'), 'Upload to this server folder');

    // Two good files and one bad item: both files are queued, one item is skipped.
    const dropped = [
      { path: `${files}/${longName}`, name: longName, kind: 'file' },
      { path: `${files}/missing-${longName}`, name: `missing-${longName}`, kind: 'file' },
      { path: `${files}/sub/../plain.txt`, name: 'plain.txt', kind: 'file' },
    ];
    assert.equal(await page.evaluate(([items, [x, y]]) => window.tarVolinDropFiles('local', items, x, y), [dropped, at]), true);
    assert.equal(await page.locator('.finder-drop').count(), 0);
    assert.equal(await noticeTitle(page), '1 item was skipped.');
    assert.equal(await page.getAttribute('#transfers-nav', 'aria-current'), 'page');
    const jobs = await page.evaluate(() => window.tarvolinPage.state.jobs.map((job) => [job.direction, job.source, job.path, job.siteId !== '']));
    assert.deepEqual(jobs, [['upload', `${files}/${longName}`, '/', true], ['upload', `${files}/missing-${longName}`, '/', true]]);
    await waitUntil(page, () => window.tarvolinPage.state.jobs.every((job) => job.status === 'Complete' || job.status === 'Failed') && !window.tarvolinPage.state.queueWorking);
    assert.deepEqual(await page.evaluate(() => window.tarvolinPage.state.jobs.map((job) => job.status)), ['Complete', 'Failed']);

    const shortMissing = `${`missing-${longName}`.slice(0, 59)}…`;
    assert.deepEqual(await posts(page, 'tarvolinNotify'), [
      { title: 'Transfer failed', body: `${shortMissing} on demo.tarvolin.invalid` },
      { title: 'Transfers finished', body: '1 complete, 1 failed.' },
    ]);
    const badges = await posts(page, 'tarvolinBadge');
    assert.equal(badges[badges.length - 1], 0);
    // The badge climbs to the two queued jobs and counts down from there. On a
    // busy machine both may end between two looks, so 1 need not be seen.
    const peak = badges.indexOf(2);
    assert.ok(peak >= 0 && badges.every((n) => n >= 0 && n <= 2), `badges ${badges}`);
    for (let i = peak + 1; i < badges.length; i += 1) assert.ok(badges[i] < badges[i - 1], `badges ${badges}`);
    for (let i = 1; i < badges.length; i += 1) assert.notEqual(badges[i], badges[i - 1], `badges ${badges}`);

    // Switched off, nothing is posted; the drop of the same file again is a new job after the first finished.
    await page.evaluate(() => localStorage.setItem('tarvolin-notify', '0'));
    await page.evaluate((f) => window.tarVolinDropFiles('remote', [{ path: `${f}/plain.txt`, name: 'plain.txt', kind: 'file' }]), files);
    await waitUntil(page, () => window.tarvolinPage.state.jobs.length === 3 && window.tarvolinPage.state.jobs[2].status === 'Complete' && !window.tarvolinPage.state.queueWorking);
    assert.equal((await posts(page, 'tarvolinNotify')).length, 2);

    // On the local panel a folder opens and a file opens its folder; nothing is queued.
    assert.equal(await page.evaluate((f) => window.tarVolinDropFiles('local', [{ path: `${f}/sub`, name: 'sub', kind: 'folder' }]), files), true);
    await waitForListing(page, 'local', path.join(files, 'sub'));
    assert.equal(await page.evaluate((f) => window.tarVolinDropFiles('local', [{ path: `${f}/plain.txt`, name: 'plain.txt', kind: 'file' }]), files), true);
    await waitForListing(page, 'local', files);
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.jobs.length), 3);
    assert.deepEqual(page.problems(), []);
  } finally {
    await context.close();
  }
});

test('rows dragged out of the server panel become promised downloads with checked ids', async () => {
  const context = await browser.newContext();
  try {
    const page = await openPage(context);
    const target = tempDir('tarvolin-e2e-native-promise-');
    try {
      await openLocal(page, target);
      await connectDemo(page);
      // Without an offer no promise is taken.
      assert.equal(await page.evaluate(() => window.tarVolinPromise('0'.repeat(36), '/README.txt', '/tmp')), false);

      // A drag start on a row of the server panel goes to the wrapper instead of the page.
      const started = await page.evaluate(() => {
        const row = [...document.querySelectorAll('#remote-list .file-row')].find((el) => el.textContent.includes('README.txt'));
        const event = new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
        row.dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.equal(started, true);
      assert.deepEqual(await posts(page, 'tarvolinDragOut'), [{ side: 'remote', items: [{ path: '/README.txt', name: 'README.txt', kind: 'file' }] }]);
      // During the native drag the page answers by the panel-drop rules.
      const local = await page.locator('#local-list').boundingBox();
      assert.equal(await page.evaluate(([x, y]) => window.tarVolinDropAt(x, y), [local.x + 20, local.y + local.height - 4]), 'local');

      const id = '0123abcd-4567-89ef-0123-456789abcdef';
      const refused = await page.evaluate(([good, folder]) => [
        window.tarVolinPromise(good.slice(1), '/README.txt', folder),
        window.tarVolinPromise(`${good.slice(1)}g`, '/README.txt', folder),
        window.tarVolinPromise(good, '/public_html', folder),
        window.tarVolinPromise(good, '/README.txt', 'relative'),
        window.tarVolinPromise(good, '/README.txt', `${folder}/../x`),
        window.tarVolinPromise(42, '/README.txt', folder),
      ], [id, target]);
      assert.deepEqual(refused, [false, false, false, false, false, false]);
      assert.equal(await page.evaluate(([good, folder]) => window.tarVolinPromise(good, '/README.txt', folder), [id, target]), true);
      assert.equal(await page.evaluate(([good, folder]) => window.tarVolinPromise(good, '/README.txt', folder), [id, target]), false, 'an id is used once');
      await waitUntil(page, () => window.nativePosts.some(([name]) => name === 'tarvolinDragDone'));
      assert.deepEqual(await posts(page, 'tarvolinDragDone'), [{ id, ok: true }]);
      assert.match(fs.readFileSync(path.join(target, 'README.txt'), 'utf8'), /Tarvolin demo server/);

      // A promise whose job is cancelled in the queue reports why.
      await page.evaluate(() => { window.tarvolinPage.state.queuePaused = true; });
      const second = 'fedcba98-7654-3210-fedc-ba9876543210';
      assert.equal(await page.evaluate(([good, folder]) => window.tarVolinPromise(good, '/README.txt', `${folder}`), [second, path.join(target, 'again')]), true);
      await page.click('button[data-job-action="cancel"]');
      await waitUntil(page, () => window.nativePosts.filter(([name]) => name === 'tarvolinDragDone').length === 2);
      assert.deepEqual((await posts(page, 'tarvolinDragDone'))[1], { id: second, ok: false, error: 'The download was stopped or removed from the queue.' });
      assert.equal(await page.evaluate(() => window.tarVolinDragEnded()), true);
      assert.equal(await page.evaluate(() => window.tarVolinDragEnded()), false);
      assert.deepEqual(page.problems(), []);
    } finally {
      fs.rmSync(target, { recursive: true, force: true });
    }
  } finally {
    await context.close();
  }
});

test('Quick Look, pickers, the footer and the appearance follow the wrapper', async () => {
  const context = await browser.newContext();
  try {
    const page = await openPage(context, { theme: 'light' });
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.deepEqual(await posts(page, 'tarvolinAppearance'), ['light']);
    await page.click('#theme-toggle');
    assert.deepEqual(await posts(page, 'tarvolinAppearance'), ['light', 'dark']);

    assert.match(await page.textContent('#app-footer .footer-shortcuts'), /Space Quick Look · ⇧ Space Select/);
    await openLocal(page, files);
    const row = page.locator('#local-list .file-row', { hasText: 'plain.txt' });
    await row.focus();
    await page.keyboard.press('Space');
    assert.deepEqual(await posts(page, 'tarvolinQuickLook'), [path.join(files, 'plain.txt')]);
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.selection), null);
    await page.keyboard.press('Shift+Space');
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.selection && window.tarvolinPage.state.selection.files.size), 1);
    assert.equal((await posts(page, 'tarvolinQuickLook')).length, 1);

    assert.equal(await page.isVisible('#pick-folder'), true);
    await page.click('#pick-folder');
    assert.deepEqual(await posts(page, 'tarvolinPick'), ['folder']);
    assert.equal(await page.evaluate(() => window.tarVolinPicked('folder', '/tmp/../etc')), false);
    assert.equal(await page.evaluate((f) => window.tarVolinPicked('folder', f), path.join(files, 'sub')), true);
    await waitForListing(page, 'local', path.join(files, 'sub'));

    // The key picker fills the editor's key field, with a checked path only.
    await page.click('#connect-open');
    if (await page.isHidden('#connect-form')) await page.click('#add-site');
    await page.click('#server-advanced summary');
    await page.click('#pick-key');
    assert.deepEqual(await posts(page, 'tarvolinPick'), ['folder', 'key']);
    assert.equal(await page.evaluate(() => window.tarVolinPicked('key', 'id_ed25519')), false);
    assert.equal(await page.inputValue('#connect-form [name="key"]'), '');
    assert.equal(await page.evaluate(() => window.tarVolinPicked('key', '/home/ann/.ssh/id_ed25519')), true);
    assert.equal(await page.inputValue('#connect-form [name="key"]'), '/home/ann/.ssh/id_ed25519');
    await page.click('#close-dialog');

    // A menu key equivalent that a text field keeps does not run.
    await page.focus('#local-input');
    assert.equal(await page.evaluate(() => window.tarVolinCommand('refresh', true)), false);
    assert.deepEqual(page.problems(), []);
  } finally {
    await context.close();
  }
});

test('without handlers nothing is posted, no wrapper control shows and a desktop drop cannot replace the page', async () => {
  const context = await browser.newContext();
  try {
    // Handlers under other names stand for anything a page might find; none of them is one of ours.
    const page = await openPage(context, { names: allHandlers.map((name) => name.toLowerCase()), theme: 'light' });
    await openLocal(page, files);
    await connectDemo(page);
    await page.evaluate(() => window.tarvolinPage.macBadge(3));
    const present = await page.evaluate(() => ['tarVolinDropAt', 'tarVolinDropFiles', 'tarVolinDropInternal', 'tarVolinPromise', 'tarVolinDragEnded', 'tarVolinPicked', 'tarVolinCommand'].map((name) => typeof window[name]));
    assert.deepEqual(present, ['undefined', 'undefined', 'undefined', 'undefined', 'undefined', 'undefined', 'function']);
    // A starting theme set without the wrapper's handlers is ignored.
    assert.equal(await page.getAttribute('html', 'data-theme'), null);
    assert.equal(await page.isHidden('#pick-folder'), true);
    assert.equal(await page.locator('#app-footer [data-i18n="mac.footer.quickLook"]').count(), 0);
    const row = page.locator('#local-list .file-row', { hasText: 'plain.txt' });
    await row.focus();
    await page.keyboard.press('Space');
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.selection && window.tarvolinPage.state.selection.files.size), 1);

    // A file dragged in from the desktop is refused with a notice instead of opening in place of the page.
    const url = page.url();
    const prevented = await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'dropped.txt', { type: 'text/plain' }));
      const list = document.getElementById('remote-list');
      const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data });
      list.dispatchEvent(over);
      const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data });
      list.dispatchEvent(drop);
      return [over.defaultPrevented, drop.defaultPrevented];
    });
    assert.deepEqual(prevented, [true, true]);
    assert.equal(await noticeTitle(page), 'Files cannot be dropped into this window');
    assert.equal(page.url(), url);
    assert.deepEqual(await page.evaluate(() => window.nativePosts), []);
    assert.deepEqual(page.problems(), []);
  } finally {
    await context.close();
  }
});

test('a page in a plain browser has only the command entry point', async () => {
  const context = await browser.newContext();
  try {
    const page = await watchedPage(context);
    await page.goto(engine.url);
    await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
    const present = await page.evaluate(() => ({
      webkit: typeof window.webkit, command: typeof window.tarVolinCommand, drop: typeof window.tarVolinDropFiles, picked: typeof window.tarVolinPicked,
      pickFolder: document.getElementById('pick-folder').hidden, pickKey: document.getElementById('pick-key').hidden,
    }));
    assert.deepEqual(present, { webkit: 'undefined', command: 'function', drop: 'undefined', picked: 'undefined', pickFolder: true, pickKey: true });
    // The entry point runs workspace commands, except a key that a text field keeps.
    assert.equal(await page.evaluate(() => window.tarVolinCommand('theme')), true);
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    await page.focus('#quick-host');
    assert.equal(await page.evaluate(() => window.tarVolinCommand('refresh', true)), false);
    assert.equal(await page.evaluate(() => window.tarVolinCommand('theme', true)), true);
    assert.equal(await page.getAttribute('html', 'data-theme'), null);
    assert.deepEqual(page.problems(), []);
  } finally {
    await context.close();
  }
});
