// The page in headless Chromium against the real engine, worked as a person would.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, exposingPage, makeTree, tempDir, fileItem } = require('./harness.js');

let engine;
let browser;
let files;

test.before(async () => {
  files = tempDir('tarvolin-e2e-files-');
  engine = await startEngine();
  browser = await launchBrowser();
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop()]);
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

async function withPage(fn, { allowed = [], contextOptions = {}, target = browser, expose = null } = {}) {
  const context = await target.newContext({ viewport: { width: 1280, height: 800 }, ...contextOptions });
  try {
    const page = expose ? await exposingPage(context, expose) : await watchedPage(context);
    await fn(page, context);
    assert.deepEqual(page.problems(allowed), [], 'no console errors or policy violations');
  } finally {
    await context.close();
  }
}

// Polls a predicate in the page from node: the page's policy forbids the
// string evaluation that a polling wait inside the page would need.
async function waitUntil(page, predicate, arg, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function openApp(page, url = engine.url) {
  await page.goto(url);
  await waitForListing(page, 'local');
}

// Waits until the panel shows a listing of `folder` (any folder when omitted);
// `timeout` only keeps a broken run from hanging.
async function waitForListing(page, side, folder, timeout = undefined) {
  await waitUntil(page, ([s, f]) => {
    const tab = document.querySelector(`#${s}-tabs [aria-selected="true"]`);
    const list = document.getElementById(`${s}-list`);
    return tab && list.getAttribute('aria-busy') !== 'true' && list.children.length > 0 && (f === undefined || tab.title === f);
  }, [side, folder], timeout);
}

async function openLocal(page, folder, timeout = undefined) {
  await page.fill('#local-input', folder);
  await page.press('#local-input', 'Enter');
  await waitForListing(page, 'local', folder, timeout);
}

// A link's row shows its mark and label around the name.
function rowNames(page, side = 'local') {
  return page.$$eval(`#${side}-list .file-item .file-name`, (names) => names.map((name) => (name.querySelector('.link-mark') ? name.childNodes[1].data.slice(1, -1) : name.textContent)));
}

async function nextFrame(page) {
  const drawn = await page.evaluate(() => new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)));
    setTimeout(() => resolve(false), 5000);
  }));
  assert.ok(drawn, 'the page draws frames');
}

// Every name of the panel in display order, read by scrolling through the virtual rows.
async function allPanelNames(page, side = 'local') {
  return page.evaluate(async (s) => {
    const list = document.getElementById(`${s}-list`);
    const names = [];
    const frame = () => new Promise((resolve, reject) => {
      requestAnimationFrame(() => requestAnimationFrame(resolve));
      setTimeout(() => reject(new Error('the page draws no frames')), 5000);
    });
    list.scrollTop = 0;
    await frame();
    for (;;) {
      for (const item of list.querySelectorAll('.file-item')) {
        const index = Number(item.getAttribute('aria-posinset')) - 1;
        const name = item.querySelector('.file-name');
        names[index] = name.querySelector('.link-mark') ? name.childNodes[1].data.slice(1, -1) : name.textContent;
      }
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) break;
      list.scrollTop += list.clientHeight;
      await frame();
    }
    return names;
  }, side);
}

test('the token moves from the address into session storage and guards every call', async () => {
  await withPage(async (page, context) => {
    await openApp(page);
    assert.equal(page.url(), `${engine.origin}/`, 'the fragment left the address');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('tarvolin-token')), engine.token);
    await page.reload();
    await waitForListing(page, 'local');
    assert.equal(await page.locator('#notice').isHidden(), true, 'a reload keeps the token');

    const fresh = await watchedPage(context);
    const sent = [];
    fresh.on('request', (r) => { if (r.url().endsWith('/api')) sent.push(r.url()); });
    await fresh.goto(`${engine.origin}/#${engine.token.slice(1)}`);
    await fresh.locator('#notice').waitFor();
    assert.equal(fresh.url(), `${engine.origin}/#${engine.token.slice(1)}`, 'a 47-digit fragment is ignored and stays');
    assert.match(await fresh.locator('#notice').innerText(), /Open Tarvolin again\s+Start Tarvolin to open a fresh window\./);
    assert.equal(await fresh.locator('#notice .technical').count(), 0, 'a made-up problem has no technical details');
    assert.deepEqual(sent, [], 'nothing is sent without a token');
    const upper = engine.token.slice(0, 47) + 'A';
    await fresh.goto(`${engine.origin}/#${upper}`);
    await fresh.locator('#notice').waitFor();
    assert.equal(await fresh.evaluate(() => sessionStorage.getItem('tarvolin-token')), null);
    assert.deepEqual(fresh.problems(), []);
  });
});

test('an answer the engine refuses shows the unreachable problem', async () => {
  await withPage(async (page) => {
    await page.goto(`${engine.origin}/#${'0'.repeat(48)}`);
    // Each refused call of the start shows the problem, and opening the local
    // folder clears the notice before its own call: the wait is for the text.
    await waitUntil(page, () => document.getElementById('notice').innerText.trim() !== '');
    assert.match(await page.locator('#notice').innerText(), /Tarvolin could not be reached\s+Keep Tarvolin running and try again\./);
    assert.equal(await page.locator('#activity-log li').count(), 0, 'made-up answers are not logged');
  }, { allowed: [/status of 403/] });
});

// A request the engine does not take is the page's fault, not a lost engine:
// it says so, in the page's language, and the log and the report keep the
// engine's answer.
test('a request the engine refuses as malformed says so and is logged for the report', async () => {
  await withPage(async (page) => {
    await openApp(page);
    const cases = [
      { language: 'en', fields: { path: 5 }, title: 'Tarvolin refused this request', next: /^The page sent something this version of Tarvolin does not take/ },
      { language: 'da', fields: { path: '/', unknownField: true }, title: 'Tarvolin afviste denne forespørgsel', next: /^Siden sendte noget/ },
    ];
    for (const { language, fields, title, next } of cases) {
      await page.selectOption('#language-select', language);
      const problem = await page.evaluate((sent) => window.tarvolinPage.request('local', sent).then((answer) => answer.error), fields);
      assert.equal(problem.title, title, JSON.stringify(fields));
      assert.match(problem.next, next);
      assert.equal(problem.noRetry, true);
      assert.match(await page.locator('#activity-log li').first().textContent(), new RegExp(` · local · ${title} \\(400 Invalid request\\)$`));
      assert.equal(await page.locator('#activity-log li').first().getAttribute('data-error'), 'true');
    }
    await page.selectOption('#language-select', 'en');
    await page.click('#support-open');
    await waitUntil(page, () => /^Platform: Linux$/m.test(document.getElementById('support-report').value));
    const lines = (await page.inputValue('#support-report')).split('\n').slice(4);
    assert.deepEqual(lines.filter((line) => line.includes('HTTP')), ['local: HTTP_400', 'local: HTTP_400']);
  }, { expose: ['request'], allowed: [/status of 400/] });
});

test('opening, sorting, filtering and selecting in a local folder', async () => {
  const root = makeTree(path.join(files, 'browse'), {
    docs: null, 'Archive 2': null, 'file2.txt': 'xx', 'file10.txt': 'x'.repeat(3000), 'big.bin': 'b'.repeat(5000),
    'A.txt': '', 'a.txt': '1', '.hidden': 'h',
  });
  makeTree(path.join(root, 'docs'), { 'inner.md': '# hi' });
  fs.symlinkSync(path.join(root, 'file2.txt'), path.join(root, 'link-to-file2'));
  fs.symlinkSync(path.join(root, 'missing'), path.join(root, 'dangling'));
  await withPage(async (page) => {
    await openApp(page);
    await openLocal(page, root);
    assert.deepEqual(await rowNames(page), ['Archive 2', 'docs', 'A.txt', 'a.txt', 'big.bin', 'file2.txt', 'file10.txt', 'link-to-file2', 'dangling']);
    assert.equal(await page.locator('#local-result-count').innerText(), '9 items');
    assert.equal(await fileItem(page, 'local', 'dangling').locator('.file-row').isDisabled(), true);
    assert.equal(await fileItem(page, 'local', 'link-to-file2').locator('.link-label').innerText(), '→ link');
    assert.equal(await fileItem(page, 'local', 'big.bin').locator('.col-size').innerText(), '4.9 KB');
    // A row's tooltip gives the full name, and a link's where it leads, once the pointer is over it or it has the focus.
    for (const [name, tip] of [['big.bin', 'big.bin'], ['link-to-file2', `link-to-file2 → ${path.join(root, 'file2.txt')}`], ['dangling', 'dangling → broken link']]) {
      const rowButton = fileItem(page, 'local', name).locator('.file-row');
      assert.equal(await rowButton.getAttribute('title'), null, `${name}: no tooltip before the pointer comes`);
      await rowButton.hover({ force: true });
      assert.equal(await rowButton.getAttribute('title'), tip, name);
    }
    const focusedRow = fileItem(page, 'local', 'file10.txt').locator('.file-row');
    await focusedRow.focus();
    assert.equal(await focusedRow.getAttribute('title'), 'file10.txt', 'a focused row is described by its tooltip too');
    // A row's box and menu button are named after the item for a screen reader.
    for (const [name, role, label] of [
      ['a.txt', 'checkbox', 'Select a.txt'],
      ['docs', 'checkbox', 'Select docs and all its contents'],
      ['a.txt', 'button', 'Actions for a.txt'],
    ]) {
      const item = fileItem(page, 'local', name);
      assert.equal(await item.getByRole(role, { name: label, exact: true }).count(), 1, `${role} "${label}"`);
    }

    await page.selectOption('#local-sort', 'size');
    assert.deepEqual((await rowNames(page)).slice(2, 5), ['big.bin', 'file10.txt', 'file2.txt']);
    await page.selectOption('#local-sort', 'name-desc');
    assert.deepEqual((await rowNames(page)).slice(0, 3), ['docs', 'Archive 2', 'dangling'].slice(0, 2).concat(['link-to-file2']));
    await page.selectOption('#local-sort', 'name');

    await page.fill('#local-filter', '  FILE ');
    assert.equal(await page.locator('#local-result-count').innerText(), '3 of 10 items match');
    assert.deepEqual(await rowNames(page), ['file2.txt', 'file10.txt', 'link-to-file2']);
    assert.equal(await page.locator('#local-select-all').innerText(), 'Select 3 matching items');
    await page.click('#local-select-all');
    assert.equal(await page.locator('#selection').innerText(), '3 items selected');
    assert.equal(await page.locator('#selection-detail').innerText(), 'Connect to a server to choose where the files go.');
    assert.equal(await page.locator('#local-select-all').innerText(), 'Clear selection');
    assert.equal(await page.locator('#transfer').isDisabled(), true, 'no transfer without a server');
    await page.fill('#local-filter', 'file1');
    assert.equal(await page.locator('#selection').innerText(), 'file10.txt', 'the filter drops what it hides from the selection');
    await page.click('#local-select-all');
    assert.equal(await page.locator('#selection').innerText(), 'Select files or folders to transfer');
    await page.fill('#local-filter', '');

    await fileItem(page, 'local', 'a.txt').locator('.file-row').click();
    assert.equal(await fileItem(page, 'local', 'a.txt').locator('.file-row').getAttribute('aria-pressed'), 'true');
    assert.equal(await page.locator('#selection').innerText(), 'a.txt');
    await page.click('#hidden-toggle');
    assert.equal((await rowNames(page)).includes('.hidden'), true);
    await page.click('#hidden-toggle');
    assert.equal((await rowNames(page)).includes('.hidden'), false);

    await fileItem(page, 'local', 'docs').locator('.file-row').click();
    await waitForListing(page, 'local', path.join(root, 'docs'));
    assert.deepEqual(await rowNames(page), ['inner.md']);
    assert.equal(await page.locator('#selection').innerText(), 'Select files or folders to transfer', 'a new folder clears the selection');
    await page.click('#local-up');
    await waitForListing(page, 'local', root);
    await page.click('#local-back');
    await waitForListing(page, 'local', path.join(root, 'docs'));
    await page.click('#local-forward');
    await waitForListing(page, 'local', root);
    assert.equal(await page.locator('#local-forward').isDisabled(), true);

    // Two folders asked for at once: only the later answer lands.
    await page.evaluate(([first, second]) => {
      const input = document.getElementById('local-input');
      const form = document.getElementById('local-path-form');
      input.value = first;
      form.requestSubmit();
      input.value = second;
      form.requestSubmit();
    }, [path.join(root, 'docs'), path.join(root, 'Archive 2')]);
    await waitUntil(page, () => document.querySelectorAll('#activity-log li').length >= 8);
    await waitForListing(page, 'local', path.join(root, 'Archive 2'));
    assert.equal(await page.locator('#local-list .panel-message').innerText(), 'This folder is empty.');
    assert.equal(await page.locator('#local-input').inputValue(), path.join(root, 'Archive 2'));
    await page.click('#local-back');
    await waitForListing(page, 'local', root);

    const logged = await page.locator('#activity-log li').first().textContent();
    assert.match(logged, new RegExp(`· local ${root.replace(/[/.]/g, '\\$&')} · OK$`));
    assert.equal(await page.locator('#activity-log li[data-error]').count(), 0);
  });
});

test('a folder that cannot be opened shows its problem, in English and in Danish', async () => {
  await withPage(async (page) => {
    await openApp(page);
    const missing = path.join(files, 'no-such-folder');
    await page.fill('#local-input', missing);
    await page.press('#local-input', 'Enter');
    await page.locator('#notice[data-kind="error"]').waitFor();
    assert.equal(await page.locator('#notice .diagnosis-title').innerText(), 'The local path was not found');
    assert.match(await page.locator('#notice .technical code').textContent(), / \/ LOCAL_PATH_NOT_FOUND$/);
    const row = page.locator('#activity-log li').first();
    assert.equal(await row.getAttribute('data-error'), 'true');
    assert.match(await row.textContent(), new RegExp(`local ${missing.replace(/[/.-]/g, '\\$&')} · The local path was not found$`));

    await page.selectOption('#language-select', 'da');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'da');
    assert.equal(await page.locator('#local-refresh').innerText(), 'Opdater');
    assert.match(await page.locator('#local-result-count').innerText(), /elementer?$/);
    await page.press('#local-input', 'Enter');
    await waitUntil(page, () => document.querySelector('#notice .diagnosis-title')?.textContent === 'Den lokale sti blev ikke fundet');
    assert.equal(await page.locator('#notice .technical summary').innerText(), 'Tekniske detaljer');
    await page.reload();
    await waitForListing(page, 'local');
    assert.equal(await page.locator('#local-refresh').innerText(), 'Opdater', 'the chosen language is kept');
  });
});

test('the problem box of an engine problem offers the assistant, which opens on that problem', async () => {
  await withPage(async (page) => {
    await openApp(page);
    await page.fill('#local-input', path.join(files, 'no-such-folder'));
    await page.press('#local-input', 'Enter');
    const ask = page.locator('#notice .ask-ai');
    await ask.waitFor();
    assert.equal(await ask.innerText(), 'Ask AI…');
    await ask.click();
    await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'true');
    assert.equal(await page.innerText('#ai-context'), 'The local path was not found');
    assert.equal(await page.inputValue('#ai-chat-input'), 'Tarvolin showed the error LOCAL_PATH_NOT_FOUND. What does it mean, and what should I check first?',
      'the question waits in the field and is not sent by itself');
  });
});

test('a folder of 100,000 files stays within 180 rows and scrolls', async () => {
  const root = path.join(files, 'many');
  fs.mkdirSync(root);
  const count = 100000;
  for (let i = 0; i < count; i += 1) fs.closeSync(fs.openSync(path.join(root, `item-${i}.dat`), 'w'));
  await withPage(async (page) => {
    await openApp(page);
    // A loaded machine takes many times longer to list and order a hundred
    // thousand entries than the small folders the other tests open.
    await openLocal(page, root, 180000);
    assert.equal(await page.locator('#local-result-count').innerText(), '100,000 items');
    const measure = () => page.evaluate(() => {
      const list = document.getElementById('local-list');
      const items = [...list.querySelectorAll('.file-item')];
      const spacers = [...list.querySelectorAll('.panel-spacer')];
      const height = parseFloat(list.style.getPropertyValue('--panel-row-height'));
      return {
        rows: items.length,
        first: Number(items[0].getAttribute('aria-posinset')),
        last: Number(items[items.length - 1].getAttribute('aria-posinset')),
        firstName: items[0].querySelector('.file-name').textContent,
        top: spacers[0].getBoundingClientRect().height,
        bottom: list.lastElementChild.getBoundingClientRect().height,
        rowHeight: height,
        rowsHeight: items.reduce((sum, item) => sum + item.getBoundingClientRect().height, 0),
        misplaced: items.filter((item) => item.querySelector('.file-name').textContent !== `item-${Number(item.getAttribute('aria-posinset')) - 1}.dat`).length,
        stripes: items.filter((item) => !item.classList.contains('selected'))
          .map((item) => [Number(item.getAttribute('aria-posinset')) % 2, getComputedStyle(item).backgroundColor]),
        scrollTop: list.scrollTop,
        clientHeight: list.clientHeight,
      };
    });
    const check = (m, label) => {
      assert.ok(m.rows <= 180, `${label}: ${m.rows} rows`);
      assert.equal(m.last - m.first + 1, m.rows, `${label}: rows are consecutive`);
      assert.ok(m.rowHeight > 0);
      assert.ok(Math.abs(m.top - (m.first - 1) * m.rowHeight) < 1, `${label}: top spacer`);
      assert.ok(Math.abs(m.bottom - (count - m.last) * m.rowHeight) < 1, `${label}: bottom spacer`);
      assert.ok(Math.abs(m.top + m.bottom + m.rowsHeight - count * m.rowHeight) < 2, `${label}: full height`);
      assert.equal(m.misplaced, 0, `${label}: every row shows the entry of its place`);
      const colours = [0, 1].map((parity) => new Set(m.stripes.filter(([p]) => p === parity).map(([, colour]) => colour)));
      assert.ok(colours.every((set) => set.size === 1) && [...colours[0]][0] !== [...colours[1]][0], `${label}: rows alternate stripes by their place`);
    };
    const start = await measure();
    check(start, 'top');
    assert.equal(start.first, 1);
    assert.equal(start.firstName, 'item-0.dat');

    await fileItem(page, 'local', 'item-3.dat').locator('.file-row').focus();
    await page.evaluate(() => { document.getElementById('local-list').scrollTop = document.getElementById('local-list').scrollHeight / 2; });
    await nextFrame(page);
    const middle = await measure();
    check(middle, 'middle');
    const expected = Math.floor(middle.scrollTop / middle.rowHeight);
    assert.ok(middle.first <= expected && middle.last >= expected + Math.floor(middle.clientHeight / middle.rowHeight), 'the rows on screen are built');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'local-list', 'a focused row scrolled away parks the focus on the list');

    await page.evaluate(() => { document.getElementById('local-list').scrollTop = 0; });
    await nextFrame(page);
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.file-name').textContent), 'item-3.dat', 'the focus returns to its row');

    // Moving up by over half the built rows changes most of them, while a
    // focused row at the top of the screen stays among them and keeps the focus.
    await page.evaluate(() => { document.getElementById('local-list').scrollTop = document.getElementById('local-list').scrollHeight / 2; });
    await nextFrame(page);
    const focused = await page.evaluate(() => {
      const list = document.getElementById('local-list');
      const item = [...list.querySelectorAll('.file-item')].find((row) => row.getBoundingClientRect().top >= list.getBoundingClientRect().top);
      item.querySelector('.file-row').focus({ preventScroll: true });
      const height = parseFloat(list.style.getPropertyValue('--panel-row-height'));
      list.scrollTop -= Math.ceil(list.querySelectorAll('.file-item').length / 2 + 1) * height;
      return Number(item.getAttribute('aria-posinset'));
    });
    await nextFrame(page);
    const moved = await measure();
    check(moved, 'half the rows up');
    assert.ok(moved.first <= focused && focused <= moved.last, 'the focused row is still built');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.className, document.activeElement.querySelector('.file-name').textContent]),
      ['file-row', `item-${focused - 1}.dat`], 'the focus stays on its entry');
    await page.evaluate(() => { document.getElementById('local-list').scrollTop = 0; });
    await nextFrame(page);

    // A selected row built again after scrolling away and back still shows it.
    await fileItem(page, 'local', 'item-5.dat').locator('.file-select').click();
    for (const to of ['middle', 'top']) {
      await page.evaluate((where) => { const list = document.getElementById('local-list'); list.scrollTop = where === 'top' ? 0 : list.scrollHeight / 2; }, to);
      await nextFrame(page);
    }
    assert.deepEqual(await page.locator('#local-list .file-item.selected .file-row').evaluateAll((rows) => rows.map((row) => row.querySelector('.file-name').textContent)), ['item-5.dat']);
    assert.equal(await fileItem(page, 'local', 'item-5.dat').locator('.file-select').isChecked(), true);

    await page.evaluate(() => { const list = document.getElementById('local-list'); list.scrollTop = list.scrollHeight; });
    await nextFrame(page);
    const end = await measure();
    check(end, 'end');
    assert.equal(end.last, count);

    await page.keyboard.press('End');
    assert.match(await page.evaluate(() => document.activeElement.querySelector('.file-name').textContent), /^item-99999\.dat$/);
    await page.fill('#local-filter', 'item-9999');
    assert.equal(await page.locator('#local-result-count').innerText(), '11 of 100,000 items match');
    assert.deepEqual(await rowNames(page), ['item-9999.dat', ...Array.from({ length: 10 }, (_, i) => `item-9999${i}.dat`)]);
  });
  fs.rmSync(root, { recursive: true, force: true });
});

test('rows reused while a folder of mixed items scrolls each show their own item', async () => {
  const root = path.join(files, 'mixed');
  fs.mkdirSync(root);
  for (let i = 0; i < 40; i += 1) fs.mkdirSync(path.join(root, `dir-${String(i).padStart(2, '0')}-folder`));
  for (let i = 0; i < 160; i += 1) {
    const kind = ['file', 'link', 'file', 'broken'][i % 4];
    const name = path.join(root, `item-${String(i).padStart(3, '0')}-${kind}`);
    if (kind === 'file') fs.writeFileSync(name, 'x'.repeat(i));
    else fs.symlinkSync(path.join(root, kind === 'link' ? 'item-000-file' : 'missing'), name);
  }
  await withPage(async (page) => {
    await openApp(page);
    await openLocal(page, root);
    await fileItem(page, 'local', 'dir-02-folder').locator('.file-select').click();
    await fileItem(page, 'local', 'dir-01-folder').locator('.file-row').hover({ force: true });
    // Every built row against its own name: kind, link mark, labels for a
    // screen reader, selection and tooltip; and each place keeps one name.
    const places = new Map();
    const checkRows = async (label) => {
      const rows = await page.evaluate(() => [...document.querySelectorAll('#local-list .file-item')].map((item) => {
        const name = item.querySelector('.file-name');
        const mark = name.querySelector('.link-mark');
        const menu = item.querySelector('.file-actions');
        return {
          place: Number(item.getAttribute('aria-posinset')),
          name: mark ? name.childNodes[1].data.slice(1, -1) : name.textContent,
          icon: item.querySelector('.file-icon').className,
          link: mark ? name.querySelector('.link-label').textContent : null,
          check: item.querySelector('.file-check .sr-only').textContent,
          checked: item.querySelector('.file-select').checked,
          selected: item.classList.contains('selected'),
          menu: menu ? menu.querySelector('.sr-only').textContent : null,
          title: item.querySelector('.file-row').getAttribute('title'),
        };
      }));
      assert.ok(rows.length > 0, label);
      rows.forEach((row, i) => {
        const at = `${label}: row ${row.place} (${row.name})`;
        assert.equal(row.place, rows[0].place + i, `${at}: places are consecutive`);
        if (!places.has(row.place)) places.set(row.place, row.name);
        assert.equal(row.name, places.get(row.place), `${at}: its place keeps its item`);
        const kind = row.name.split('-').pop();
        assert.equal(row.link, { link: '→ link', broken: '→ broken link' }[kind] || null, `${at}: link mark`);
        if (kind === 'folder' || kind === 'file') assert.equal(row.icon, `file-icon ${kind}`, `${at}: icon`);
        assert.equal(row.check, kind === 'folder' ? `Select ${row.name} and all its contents` : `Select ${row.name}`, `${at}: box label`);
        if (row.menu !== null) assert.equal(row.menu, `Actions for ${row.name}`, `${at}: menu label`);
        if (kind !== 'broken') assert.notEqual(row.menu, null, `${at}: menu`);
        assert.equal(row.selected, row.name === 'dir-02-folder', `${at}: selected`);
        assert.equal(row.checked, row.selected, `${at}: box`);
        if (row.title !== null) assert.ok(row.title.startsWith(row.name), `${at}: tooltip "${row.title}"`);
      });
      return rows;
    };
    const scrollBy = async (rows) => {
      await page.evaluate((n) => {
        const list = document.getElementById('local-list');
        list.scrollTop += n * parseFloat(list.style.getPropertyValue('--panel-row-height'));
      }, rows);
      await nextFrame(page);
    };
    const built = (await checkRows('top')).length;
    // Down by over half the built rows at a time, which changes most of
    // them, then up a few rows at a time, then back to the top at once.
    const atEnd = () => page.evaluate(() => {
      const list = document.getElementById('local-list');
      return list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
    });
    for (let step = 0; !(await atEnd()); step += 1) {
      assert.ok(step < 50, 'the end is reached');
      await scrollBy(Math.ceil(built / 2) + 1);
      await checkRows(`down ${step}`);
    }
    for (let step = 0; step < 12; step += 1) {
      await scrollBy(-3);
      await checkRows(`up ${step}`);
    }
    await page.evaluate(() => { document.getElementById('local-list').scrollTop = 0; });
    await nextFrame(page);
    await checkRows('top again');
    assert.equal(places.size, 200, 'every item was shown');
    assert.equal(new Set(places.values()).size, 200, 'in one place each');
  });
  fs.rmSync(root, { recursive: true, force: true });
});

function randomNames(count, seed) {
  const alphabet = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.æøåÆØÅéü';
  let value = seed;
  const random = () => {
    value = (Math.imul(value, 1664525) + 1013904223) >>> 0;
    return value / 4294967296;
  };
  const names = new Set(['aarhus.txt', 'Aalborg', 'zebra', 'file2', 'file10', 'a.txt', 'A.txt']);
  while (names.size < count) {
    let name = '';
    const length = 1 + Math.floor(random() * 9);
    for (let i = 0; i < length; i += 1) name += alphabet[Math.floor(random() * alphabet.length)];
    if (name !== '.' && name !== '..' && !name.startsWith('.')) names.add(name);
  }
  return [...names];
}

for (const [lang, seed] of [['en', 11], ['da', 29]]) {
  test(`the panel's name order equals the collator's in a browser set to ${lang}`, async () => {
    const root = path.join(files, `names-${lang}`);
    fs.mkdirSync(root);
    const names = randomNames(2600, seed);
    for (const name of names) fs.writeFileSync(path.join(root, name), '');
    const localized = await launchBrowser([`--lang=${lang}`]);
    try {
      await withPage(async (page) => {
        await openApp(page);
        const detected = await page.evaluate(() => ({ locale: new Intl.Collator().resolvedOptions().locale, lang: document.documentElement.lang, stored: localStorage.getItem('tarvolin-language') }));
        assert.ok(detected.locale.startsWith(lang), detected.locale);
        assert.equal(detected.lang, lang, 'the page starts in the browser language');
        assert.equal(detected.stored, null, 'a language found from the browser is not stored');
        await openLocal(page, root);
        const shown = await allPanelNames(page);
        const expected = await page.evaluate((list) => {
          const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
          return list.map((name, index) => ({ name, index })).sort((a, b) => collator.compare(a.name, b.name) || a.index - b.index).map((x) => x.name);
        }, fs.readdirSync(root).sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : 1)));
        assert.equal(shown.length, names.length);
        assert.deepEqual(shown, expected);
      }, { target: localized, contextOptions: { locale: lang === 'da' ? 'da-DK' : 'en-US' } });
    } finally {
      await localized.close();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
}

test('folder tabs open, close, survive a reload and keep their limits', async () => {
  const root = makeTree(path.join(files, 'tabs'), { one: null, two: null, 'x.txt': 'x' });
  await withPage(async (page) => {
    await openApp(page);
    await openLocal(page, root);
    await page.click('#local-tab-new');
    assert.equal(await page.locator('#local-tabs [role="tab"]').count(), 2);
    await fileItem(page, 'local', 'two').locator('.file-row').click();
    await waitForListing(page, 'local', path.join(root, 'two'));
    assert.deepEqual(await page.locator('#local-tabs [role="tab"]').allInnerTexts(), ['tabs', 'two']);
    assert.equal(await page.locator('#local-back').isDisabled(), false, 'the new tab has its own history');

    await page.reload();
    await waitForListing(page, 'local', path.join(root, 'two'));
    assert.deepEqual(await page.locator('#local-tabs [role="tab"]').allInnerTexts(), ['tabs', 'two']);
    assert.equal(await page.locator('#local-tabs [aria-selected="true"]').innerText(), 'two');
    assert.deepEqual(await rowNames(page), [], 'the empty folder is shown');
    assert.equal(await page.locator('#local-list .panel-message').innerText(), 'This folder is empty.');

    await page.click('#local-tabs [role="tab"] >> text=tabs');
    await waitForListing(page, 'local', root);
    await page.keyboard.press('ArrowRight');
    await waitForListing(page, 'local', path.join(root, 'two'));
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-selected')), 'true');

    await page.keyboard.press('Control+t');
    assert.equal(await page.locator('#local-tabs [role="tab"]').count(), 3, 'Ctrl+T opens a tab');
    await page.click('#support-open');
    await page.keyboard.press('Control+t');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#local-tabs [role="tab"]').count(), 3, 'no tab keys while a dialog is open');
    await page.focus('#local-tabs [aria-selected="true"]');
    await page.keyboard.press('Control+w');
    assert.equal(await page.locator('#local-tabs [role="tab"]').count(), 2, 'Ctrl+W closes the focused panel tab');
    await page.keyboard.press('Control+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'tabs', 'Ctrl+Tab moves to the next tab');
    for (let i = 2; i < 10; i += 1) await page.click('#local-tab-new');
    assert.equal(await page.locator('#local-tabs [role="tab"]').count(), 10);
    assert.equal(await page.locator('#local-tab-new').isDisabled(), true, 'no eleventh tab');

    await page.evaluate(() => localStorage.setItem('tarvolin-local-tabs', JSON.stringify({ active: 2, paths: ['/', '/no/such/folder/anywhere', '/tmp'] })));
    await page.reload();
    await page.locator('#local-tabs [role="tab"]').nth(2).waitFor();
    await page.click('#local-tabs [role="tab"] >> nth=1');
    await page.locator('#folder-status:not([hidden])').waitFor();
    assert.equal(await page.locator('#folder-status').innerText(), 'A saved tab folder could not be opened, so the tab shows your home folder.');
    assert.equal(await page.locator('#local-tabs [role="tab"]').count(), 3);
    await page.keyboard.press('Delete');
    assert.equal(await page.locator('#local-tabs [role="tab"]').count(), 2);
  });
});

test('the support report names operations and codes, never paths', async () => {
  await withPage(async (page) => {
    await openApp(page);
    const secret = path.join(files, 'private-folder-name');
    await page.fill('#local-input', secret);
    await page.press('#local-input', 'Enter');
    await page.locator('#notice[data-kind="error"]').waitFor();
    await page.click('#support-open');
    await waitUntil(page, () => /^Platform: Linux$/m.test(document.getElementById('support-report').value));
    const report = await page.inputValue('#support-report');
    const lines = report.split('\n');
    assert.match(lines[0], /^Tarvolin (\d+\.\d+\.\d+|Unknown)$/);
    assert.deepEqual(lines.slice(1, 4), ['Platform: Linux', 'Report: operation identifiers only', '']);
    assert.deepEqual(lines.slice(4), ['local: OK', 'local: LOCAL_PATH_NOT_FOUND']);
    assert.ok(!report.includes('private-folder-name'));
    await page.click('#support-copy');
    await waitUntil(page, () => document.getElementById('support-status').textContent !== '');
    assert.match(await page.locator('#support-status').innerText(), /^(Report copied\.|Press Cmd\+C or Ctrl\+C to copy the selected report\.)$/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), report);
    await page.click('#support-close');
    assert.equal(await page.locator('#support-dialog').isHidden(), true);

    await page.evaluate(async () => {
      const refresh = document.getElementById('local-refresh');
      const list = document.getElementById('local-list');
      for (let i = 0; i < 101; i += 1) {
        refresh.click();
        while (list.getAttribute('aria-busy') === 'true' || refresh.disabled) await new Promise((resolve) => setTimeout(resolve, 2));
      }
    });
    assert.equal(await page.locator('#activity-log li').count(), 100, 'the log keeps the newest 100 calls');
    assert.match(await page.locator('#activity-log li').first().textContent(), / · local \/.* · OK$/);
    await page.click('#support-open');
    await waitUntil(page, () => /^Platform: Linux$/m.test(document.getElementById('support-report').value));
    const later = (await page.inputValue('#support-report')).split('\n');
    assert.equal(later.length, 4 + 50, 'the report lists the newest 50 operations');
    assert.ok(later.slice(4).every((line) => line === 'local: OK'));
  }, { contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] } });
});

test('both themes switch every variable, and the choice is kept', async () => {
  await withPage(async (page) => {
    await openApp(page);
    const variables = ['--base', '--surface', '--field', '--line', '--text', '--secondary', '--action', '--action-text', '--focus', '--positive', '--warning', '--negative', '--selected', '--sidebar', '--control-line'];
    const read = () => page.evaluate((names) => names.map((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim()), variables);
    const dark = await read();
    assert.equal(dark[0], '#17191b');
    assert.equal(await page.locator('#theme-label').innerText(), 'Light appearance');
    await page.click('#theme-toggle');
    const light = await read();
    assert.equal(light[0], '#f2f4f7');
    variables.forEach((name, i) => assert.notEqual(light[i], dark[i], name));
    assert.equal(await page.locator('#theme-label').innerText(), 'Dark appearance');
    await page.reload();
    await waitForListing(page, 'local');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('[hidden]')).display), 'none');
  });
});

test('an engine that went away gives the unreachable problem', async () => {
  const own = await startEngine();
  try {
    await withPage(async (page) => {
      await openApp(page, own.url);
      await own.stop();
      await page.click('#local-refresh');
      await page.locator('#notice[data-kind="error"]').waitFor();
      assert.match(await page.locator('#notice').innerText(), /Tarvolin could not be reached\s+Keep Tarvolin running and try again\./);
    }, { allowed: [/ERR_CONNECTION_REFUSED/, /Failed to load resource/, /Failed to fetch/] });
  } finally {
    await own.stop();
  }
});

// The calls go out from a worker of their own once it runs, so the page's
// thread is left to the page; a stopped call answers at once and cuts its
// request, and a page whose worker cannot start calls from its own thread.
test('calls go out from the calls worker, stop at once when stopped, and go from the page without it', async () => {
  await withPage(async (page) => {
    await openApp(page);
    await waitUntil(page, () => document.getElementById('activity-log').children.length > 0);
    const worker = page.workers().find((w) => w.url().endsWith('/src/core/call-worker.js'));
    assert.ok(worker, 'the calls worker runs');
    // Its fetch broken, the page's calls fail: they leave from the worker.
    await worker.evaluate(() => {
      self.savedFetch = self.fetch;
      self.fetch = () => Promise.reject(new TypeError('cut'));
    });
    const cut = await page.evaluate(() => window.tarvolinPage.request('local', { path: '/' }));
    assert.equal(cut.error.title, 'Tarvolin could not be reached');
    await worker.evaluate(() => { self.fetch = self.savedFetch; });
    const answered = await page.evaluate(() => window.tarvolinPage.request('local', { path: '/' }));
    assert.ok(Array.isArray(answered.list.entries), JSON.stringify(answered).slice(0, 200));

    // A call held on its way is stopped: it answers without waiting, and its request ends unanswered.
    let held = null;
    const failed = new Promise((resolve) => page.on('requestfailed', (r) => { if (r.url().endsWith('/api')) resolve(r.failure()); }));
    await page.route('**/api', (route) => { held = route; });
    const stopped = await page.evaluate(async () => {
      const stop = new AbortController();
      const answer = window.tarvolinPage.request('local', { path: '/' }, { signal: stop.signal });
      await new Promise((resolve) => setTimeout(resolve, 200));
      stop.abort();
      const late = new Promise((resolve) => setTimeout(() => resolve({ error: { title: 'still waiting after 20 s' } }), 20000));
      return (await Promise.race([answer, late])).error.title;
    });
    assert.equal(stopped, 'Tarvolin could not be reached');
    assert.ok(held, 'the call had left');
    assert.ok(await failed, 'the stopped request was cut');
    await page.unroute('**/api');
  }, { expose: ['request'], allowed: [/Failed to fetch/] });

  await withPage(async (page) => {
    let asked = 0;
    await page.route('**/src/core/call-worker.js', (route) => {
      asked += 1;
      return route.fulfill({ status: 404, body: '' });
    });
    await openApp(page);
    const names = ['docs', 'Archive 2'].map((name) => path.join(files, name));
    for (const folder of names) fs.mkdirSync(folder, { recursive: true });
    for (const folder of names) {
      await page.fill('#local-input', folder);
      await page.press('#local-input', 'Enter');
      await waitForListing(page, 'local', folder);
    }
    assert.deepEqual(page.workers().filter((w) => w.url().endsWith('call-worker.js')), []);
    assert.equal(asked, 1, 'a worker that failed to start is not started again');
    assert.match(await page.locator('#activity-log li').first().textContent(), / · local .*Archive 2 · OK$/);
  }, { allowed: [/status of 404/, /call-worker/] });
});

// While a queue run goes on, the activity log's rows of a burst of calls may
// wait to be written together; they keep their order, newest first, and the
// end of the run writes whatever still waits.
test('rows logged during a queue run come out in order once the run ends', async () => {
  await withPage(async (page) => {
    await openApp(page);
    const folders = ['a', 'b', 'c', 'd', 'e'].map((name) => path.join(files, `burst-${name}`));
    for (const folder of folders) fs.mkdirSync(folder, { recursive: true });
    await page.evaluate(async (paths) => {
      const { request, setQueueWorking } = window.tarvolinPage;
      setQueueWorking(true);
      for (const folder of paths) await request('local', { path: folder });
      setQueueWorking(false);
    }, folders);
    const rows = (await page.locator('#activity-log li').allTextContents()).slice(0, folders.length);
    assert.deepEqual(rows.map((row) => / · local (.*) · OK$/.exec(row)[1]), [...folders].reverse());
  }, { expose: ['request', 'setQueueWorking'] });
});
