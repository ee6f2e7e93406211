// The command palette in headless Chromium against the real engine and a
// real sshd, worked by keyboard only: opening, searching, running entries of
// each source, refusing an entry that cannot run, the focus coming back, and
// its texts in both languages.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, waitForListing, connectServer, fileItem } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-palette-' });

function started(page) {
  return waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.queueRestoreDone
    && document.querySelector('#local-list .file-item, #local-list .panel-message'));
}

// `sites` are saved first and the page started again, as a person finds them.
function withPage(fn, { language = 'en', sites = [] } = {}) {
  return suite.withPage(fn, {
    expose: ['request', 'state', 'renderConnection'],
    allowed: [/Failed to load resource/],
    open: async (page) => {
      await page.addInitScript((code) => localStorage.setItem('tarvolin-language', code), language);
      await page.goto(suite.engine.url);
      await started(page);
      await page.evaluate(async (list) => {
        const { request } = window.tarvolinPage;
        await request('save-queue', { jobs: [] });
        const book = await request('sites', {});
        for (const site of (book.book && book.book.sites) || []) await request('delete-site', { siteId: site.id });
        for (const site of list) await request('save-site', { site });
      }, sites);
      await page.reload();
      await started(page);
    },
  });
}

async function openPanel(page, side, folder) {
  await page.fill(`#${side}-input`, folder);
  await page.press(`#${side}-input`, 'Enter');
  await waitForListing(page, side, folder);
}

function palette(page) {
  return page.evaluate(() => ({
    open: document.getElementById('command-palette').open,
    focus: document.activeElement.id,
    groups: [...document.querySelectorAll('#palette-list .palette-heading')].map((h) => h.textContent),
    labels: [...document.querySelectorAll('#palette-list .palette-option .palette-label')].map((l) => l.textContent),
    active: document.getElementById('palette-input').getAttribute('aria-activedescendant'),
    status: document.getElementById('palette-status').textContent,
  }));
}

async function search(page, text) {
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Backspace');
  if (text) await page.keyboard.type(text);
}

const openDialogs = (page) => page.evaluate(() => [...document.querySelectorAll('dialog[open]')].map((d) => d.id));

test('the palette is opened, searched and run by keyboard only', async () => {
  const local = makeTree(path.join(suite.files, 'work'), { reports: null, 'plan.txt': 'p' });
  makeTree(path.join(local, 'reports'), { 'q1.txt': 'q' });
  await withPage(async (page) => {
    await openPanel(page, 'local', path.join(local, 'reports'));
    await openPanel(page, 'local', local);
    const planRow = fileItem(page, 'local', 'plan.txt').locator('.file-row');
    await planRow.focus();

    await page.keyboard.press('Control+k');
    let shown = await palette(page);
    assert.equal(shown.open, true);
    assert.equal(shown.focus, 'palette-input');
    assert.deepEqual(shown.groups, ['Actions', 'Recent folders', 'Sync profiles', 'Connection tabs']);
    assert.equal(shown.labels[0], 'Saved servers…');
    assert.ok(shown.labels.includes('Open reports'), 'the folder left is a recent folder');
    assert.equal(shown.active, 'palette-option-0');
    assert.equal(shown.status, `${shown.labels.length} results`);

    // Up from the first entry wraps to the last, Down comes back.
    await page.keyboard.press('ArrowUp');
    assert.equal((await palette(page)).active, `palette-option-${shown.labels.length - 1}`);
    await page.keyboard.press('ArrowDown');
    assert.equal((await palette(page)).active, 'palette-option-0');
    await page.keyboard.press('Tab');
    assert.equal((await palette(page)).focus, 'palette-input', 'Tab stays in the field');

    // An entry that cannot run says why, and the palette stays open.
    await search(page, 'disconnect');
    shown = await palette(page);
    assert.equal(shown.labels[0], 'Disconnect');
    await page.keyboard.press('Enter');
    shown = await palette(page);
    assert.equal(shown.open, true);
    assert.equal(shown.status, 'Disconnect is unavailable. Connect to a server first.');

    await search(page, 'qqqqq');
    shown = await palette(page);
    assert.deepEqual(shown.labels, []);
    assert.equal(shown.status, 'No results');
    assert.equal(await page.locator('#palette-list').innerText(), 'No matching commands.');

    // Escape closes, and the focus goes back where it was.
    await page.keyboard.press('Escape');
    shown = await palette(page);
    assert.equal(shown.open, false);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.file-item')?.panelEntry.path), path.join(local, 'plan.txt'));

    // "ny mappe" runs New folder, which opens as the only dialog.
    await page.keyboard.press('Control+k');
    await search(page, 'ny mappe');
    assert.equal((await palette(page)).labels[0], 'New folder…');
    await page.keyboard.press('Enter');
    await page.locator('#folder-dialog[open]').waitFor();
    assert.deepEqual(await openDialogs(page), ['folder-dialog']);
    assert.equal(await page.locator('#folder-parent').innerText(), `This computer · ${local}`);
    await page.keyboard.press('Escape');

    // A recent folder opens.
    await planRow.focus();
    await page.keyboard.press('Control+Shift+p');
    await search(page, 'open reports');
    assert.equal((await palette(page)).labels[0], 'Open reports');
    await page.keyboard.press('Enter');
    await waitForListing(page, 'local', path.join(local, 'reports'));

    // Ctrl+D bookmarks the folder, and the bookmark is a palette entry.
    await fileItem(page, 'local', 'q1.txt').locator('.file-row').focus();
    await page.keyboard.press('Control+d');
    await waitUntil(page, () => document.getElementById('local-bookmark').getAttribute('aria-pressed') === 'true');
    await page.keyboard.press('Backspace');
    await waitForListing(page, 'local', local);
    await page.keyboard.press('Control+k');
    await search(page, 'go to reports');
    assert.deepEqual((await palette(page)).groups[0], 'Bookmarks');
    assert.equal((await palette(page)).labels[0], 'Go to reports');
    await page.keyboard.press('Enter');
    await waitForListing(page, 'local', path.join(local, 'reports'));
    // The engine is shared with the next tests: the bookmark goes again.
    await fileItem(page, 'local', 'q1.txt').locator('.file-row').focus();
    await page.keyboard.press('Control+d');
    await waitUntil(page, () => document.getElementById('local-bookmark').getAttribute('aria-pressed') === 'false');

    // The theme entry switches to the other appearance.
    await page.keyboard.press('Control+k');
    await search(page, 'lys');
    assert.equal((await palette(page)).labels[0], 'Light appearance');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    await page.keyboard.press('Control+k');
    await search(page, 'tema');
    assert.equal((await palette(page)).labels[0], 'Dark appearance');
    await page.keyboard.press('Escape');
  });
});

test('saved servers, connection tabs and downloads run from the palette', async () => {
  const server = suite.sshd.ownedFolder('palette-server');
  for (const name of ['fetch.txt', 'more-1.txt', 'more-2.txt']) {
    fs.writeFileSync(path.join(server, name), name);
    fs.chownSync(path.join(server, name), fs.statSync(server).uid, fs.statSync(server).gid);
  }
  const local = makeTree(path.join(suite.files, 'downloads'), {});
  const site = { id: '', name: 'Keyboard server', profile: suite.sshd.profile(), remember: false, restore: false, startPath: server };
  await withPage(async (page) => {
    // The host key is approved once, as a person does on the first connection.
    assert.equal(await connectServer(page, suite.sshd.profile()), null);
    await page.reload();
    await started(page);
    await openPanel(page, 'local', local);
    await page.keyboard.press('Control+k');
    await search(page, 'keyboard');
    assert.equal((await palette(page)).labels[0], 'Connect to Keyboard server');
    await page.keyboard.press('Enter');
    await waitUntil(page, () => Boolean(window.tarvolinPage.state.profile));
    await waitForListing(page, 'remote', server);

    await page.keyboard.press('Control+k');
    await search(page, 'keyboard');
    let shown = await palette(page);
    assert.equal(shown.labels[0], 'Connect to Keyboard server');
    await page.keyboard.press('Enter');
    assert.equal((await palette(page)).status, 'Connect to Keyboard server is unavailable. This server is connected in this tab.');

    // Select the server file by keys, then "dl" downloads it.
    await page.keyboard.press('Escape');
    await fileItem(page, 'remote', 'fetch.txt').locator('.file-row').focus();
    await page.keyboard.press('Space');
    await page.keyboard.press('Control+k');
    await search(page, 'dl');
    assert.equal((await palette(page)).labels[0], 'Download selected');
    await page.keyboard.press('Enter');
    await waitUntil(page, () => document.querySelector('#history article.job[data-status="Complete"]'));
    assert.equal(fs.readFileSync(path.join(local, 'fetch.txt'), 'utf8'), 'fetch.txt');

    // A new connection tab, then back to the first through its entry.
    await page.keyboard.press('Control+k');
    await search(page, 'ny fane');
    assert.equal((await palette(page)).labels[0], 'New connection tab');
    await page.keyboard.press('Enter');
    await waitUntil(page, () => window.tarvolinPage.state.connections.length === 2 && !window.tarvolinPage.state.profile);

    // The new tab connects to the same server; F5 there queues one job per item with that tab's id.
    await page.keyboard.press('Control+k');
    await search(page, 'keyboard');
    await page.keyboard.press('Enter');
    await waitUntil(page, () => Boolean(window.tarvolinPage.state.profile));
    await waitForListing(page, 'remote', server);
    fs.rmSync(path.join(local, 'fetch.txt'));
    await fileItem(page, 'remote', 'more-1.txt').locator('.file-row').focus();
    await page.keyboard.press('Control+a');
    await page.keyboard.press('F5');
    await waitUntil(page, () => document.querySelectorAll('#history article.job[data-status="Complete"]').length === 4);
    const jobs = await page.evaluate(() => window.tarvolinPage.state.jobs.slice(1).map((job) => `${job.name} ${job.direction} ${job.connectionId}`));
    assert.deepEqual(jobs.sort(), ['fetch.txt download c-1', 'more-1.txt download c-1', 'more-2.txt download c-1']);
    assert.equal(await page.evaluate(() => window.tarvolinPage.state.page), 'transfers');
    await page.keyboard.press('Control+k');
    await search(page, 'tab 1');
    shown = await palette(page);
    assert.equal(shown.labels[0], 'Switch to tab Keyboard server');
    await page.keyboard.press('Enter');
    await waitUntil(page, () => window.tarvolinPage.state.connections.indexOf(window.tarvolinPage.state.connection) === 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'connection-tab-default');
  }, { sites: [site] });
});

test('the palette speaks Danish, and "hent" finds Download in English too', async () => {
  await withPage(async (page) => {
    await page.keyboard.press('Control+k');
    const shown = await palette(page);
    assert.equal(shown.groups[0], 'Handlinger');
    assert.equal(shown.groups.at(-1), 'Forbindelsesfaner');
    assert.equal(await page.getAttribute('#palette-input', 'placeholder'), 'Skriv en kommando, server eller mappe…');
    assert.equal(await page.locator('.palette-hint').innerText(), '↑ ↓ vælg · Enter kører · Esc lukker');
    await search(page, 'hent');
    assert.equal((await palette(page)).labels[0], 'Hent det valgte');
    assert.equal((await palette(page)).status.endsWith('resultater') || (await palette(page)).status.endsWith('resultat'), true);
    await page.keyboard.press('Escape');
  }, { language: 'da' });
  await withPage(async (page) => {
    await page.keyboard.press('Control+k');
    await search(page, 'hent');
    assert.equal((await palette(page)).labels[0], 'Download selected');
    await page.keyboard.press('Escape');
  });
});
