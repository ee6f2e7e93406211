// The workspace's room as a person sees it, measured with the document's own
// geometry in headless Chromium against the real engine and sshd: with a
// transfer in the queue each panel shows twenty rows in Files and eight in
// Transfers, with the assistant open each list keeps 24 characters of a name
// and the chat's input lies in the window, no label is cut without its whole
// text in a tooltip and no sentence or placeholder is cut at all, each icon
// button shows its focus ring in both themes, nothing in the header or the
// head wraps, the document
// never scrolls, and the Transfers page opens at its own top. In English and
// Danish, at 1366×768 and 1400×900.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, waitForListing, connectServer } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-layout-' });

// What the page shows of its own geometry.
function geometry(page, sentences = []) {
  return page.evaluate((wordy) => {
    const box = (el) => el.getBoundingClientRect();
    const shown = (el) => el.offsetParent !== null && box(el).width > 0;
    const rowsShown = (side) => {
      const list = document.getElementById(`${side}-list`);
      const inside = box(list);
      return [...list.querySelectorAll('.file-item')].filter((row) => {
        const r = box(row);
        return r.height > 0 && r.top >= inside.top - 0.5 && r.bottom <= inside.bottom + 0.5;
      }).length;
    };
    const canvas = document.createElement('canvas').getContext('2d');
    const textWidth = (el, text) => {
      canvas.font = getComputedStyle(el).font;
      return canvas.measureText(text).width;
    };
    // How many characters of the first long name a person reads: all of
    // them, or those before the ellipsis.
    const nameShown = (side) => {
      const name = [...document.querySelectorAll(`#${side}-list .file-item .file-name`)].find((el) => el.textContent.length > 24);
      if (!name) return 0;
      const text = name.textContent;
      if (name.scrollWidth <= name.clientWidth) return text.length;
      const room = name.clientWidth - textWidth(name, '…');
      let count = 0;
      while (count < text.length && textWidth(name, text.slice(0, count + 1)) <= room) count += 1;
      return count;
    };
    // A labelled control or a value whose words do not fit, without its whole
    // text in a tooltip: a button's or label's overflow, a menu's chosen
    // option or a field's placeholder wider than its box. A sentence (one of
    // `wordy`'s ids) is never cut, tooltip or not.
    const inner = (el) => {
      const style = getComputedStyle(el);
      return el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    };
    const tipped = (el, text) => !wordy.includes(el.id) && (el.title || '').includes(text);
    const cut = [];
    for (const el of document.querySelectorAll('main button, main label, main summary, main .result-count, main .connection-summary-text, main .queue-summary, main .panel-compare-summary, main h2 span, main .selection-text > *, .top button, .top .connection-status, .sidebar button')) {
      if (!shown(el) || el.closest('.sr-only, .file-item, .job')) continue;
      const text = el.textContent.trim();
      if (text && el.scrollWidth > el.clientWidth + 1 && !tipped(el, text)) cut.push(`${el.id || el.className}: ${text}`);
    }
    for (const el of document.querySelectorAll('main select, main input[placeholder], .ai-panel textarea[placeholder]')) {
      if (!shown(el) || el.closest('[inert]')) continue;
      const text = el.tagName === 'SELECT' ? (el.selectedOptions[0] || { text: '' }).text : el.value ? '' : el.placeholder;
      const arrow = el.tagName === 'SELECT' ? 20 : 0;
      if (text && textWidth(el, text) > inner(el) - arrow + 1 && !tipped(el, text)) cut.push(`${el.id}: ${text}`);
    }
    // Buttons and fields of the bars that must stay on one line: a wrapped
    // label is taller than its control's single line.
    const wrapped = [...document.querySelectorAll('.top button, .top select, .sidebar button, .sidebar select, .head button, .head input, .head select')]
      .filter(shown)
      .filter((el) => box(el).height > 36)
      .map((el) => el.id || el.textContent.trim());
    const top = box(document.querySelector('.top'));
    const chat = document.getElementById('ai-chat-input');
    return {
      scroll: [document.scrollingElement.scrollTop, document.scrollingElement.scrollLeft, window.scrollY, document.getElementById('main').scrollTop],
      headerTop: top.top,
      lists: [document.getElementById('local-list').clientHeight, document.getElementById('remote-list').clientHeight],
      rows: [rowsShown('local'), rowsShown('remote')],
      names: [nameShown('local'), nameShown('remote')],
      chat: shown(chat) ? [box(chat).top, box(chat).bottom, window.innerHeight] : null,
      cut,
      wrapped,
      queueTop: box(document.getElementById('queue')).top,
      queueBottom: box(document.getElementById('queue')).bottom,
      workspaceTop: box(document.getElementById('workspace')).top,
      queueShown: !document.getElementById('queue').hidden,
    };
  }, sentences);
}

// The icon buttons shown in the panels whose keyboard focus shows no ring, or
// a ring that a box around the button cuts off.
async function ringless(page) {
  const ids = await page.evaluate(() => [...document.querySelectorAll('main .icon-button')]
    .filter((el) => el.offsetParent !== null && !el.disabled && el.id).map((el) => el.id));
  assert.ok(ids.length >= 6, `icon buttons to focus: ${ids}`);
  const missing = [];
  for (const id of ids) {
    await page.focus(`#${id}`);
    const fault = await page.evaluate((name) => {
      const el = document.getElementById(name);
      const style = getComputedStyle(el);
      if (document.activeElement !== el || !el.matches(':focus-visible')) return 'no keyboard focus';
      const reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
      if (style.outlineStyle === 'none' || !(parseFloat(style.outlineWidth) >= 2)) return `outline ${style.outlineStyle} ${style.outlineWidth}`;
      const ring = el.getBoundingClientRect();
      for (let box = el.parentElement; box; box = box.parentElement) {
        const clip = getComputedStyle(box);
        if (clip.overflowX === 'visible' && clip.overflowY === 'visible') continue;
        const edge = box.getBoundingClientRect();
        if (ring.left - reach < edge.left - 0.5 || ring.right + reach > edge.right + 0.5 || ring.top - reach < edge.top - 0.5 || ring.bottom + reach > edge.bottom + 0.5) {
          return `cut by ${box.id || box.className}`;
        }
      }
      return null;
    }, id);
    if (fault) missing.push(`${id}: ${fault}`);
  }
  return missing;
}

const reasons = {
  en: 'Nothing was transferred\nTransfers are running. Press F5 again when the queue has finished, or pause the queue and let the current transfer end.',
  da: 'Intet blev overført\nDer kører overførsler. Tryk på F5 igen, når køen er færdig, eller sæt køen på pause, og lad den aktuelle overførsel blive færdig.',
};

const hints = {
  en: 'SFTP uses your SSH key or agent, or the password if you type one. Choose a specific key in Saved servers.',
  da: 'SFTP bruger din SSH-nøgle eller agent, eller adgangskoden, hvis du skriver en. Vælg en bestemt nøgle under Gemte servere.',
};

function noticeText(page) {
  return page.evaluate(() => {
    const banner = document.getElementById('notice');
    return ['.diagnosis-title', '.diagnosis-next'].map((part) => banner.querySelector(part).textContent).join('\n');
  });
}

const sizes = [[1366, 768], [1400, 900]];
const languages = [['en', 'en-US'], ['da', 'da-DK']];

test('with a transfer queued the lists keep their rows and names in every view, no label is cut and the document never scrolls', async () => {
  // Names longer than the 24 characters a narrowed list must still show.
  const names = Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`file-${String(i).padStart(2, '0')}-quarterly-report-draft.txt`, 'x']));
  const remote = suite.sshd.ownedFolder('layout-remote');
  for (const name of Object.keys(names)) fs.writeFileSync(path.join(remote, name), 'y');
  fs.writeFileSync(path.join(remote, 'a-slow.bin'), Buffer.alloc(4 << 20, 3));
  for (const [width, height] of sizes) {
    for (const [lang, locale] of languages) {
      const label = `${width}×${height} ${lang}`;
      // A folder of its own, so no part file of an earlier case is met.
      const local = makeTree(path.join(suite.files, `local-${width}-${lang}`), names);
      await suite.withPage(async (page) => {
        await page.goto(suite.engine.url);
        await waitForListing(page, 'local', null);
        const slow = await page.evaluate(async () => {
          const { request } = window.tarvolinPage;
          await request('save-queue', { jobs: [] });
          return (await request('set-bandwidth', { downloadKBps: 16 })).error || null;
        });
        assert.equal(slow, null);
        // The cards an earlier case left are cleared, so each case sees its own.
        if (await page.evaluate(() => window.tarvolinPage.state.jobs.length > 0)) await page.click('#clear-finished');
        await waitUntil(page, () => window.tarvolinPage.state.jobs.length === 0);
        // Another server typed into the form first: connected by SFTP, none
        // of it may linger.
        await page.selectOption('#quick-protocol', 'ftp');
        await page.fill('#quick-host', 'ftp.other.example');
        assert.equal(await connectServer(page, suite.sshd.profile()), null);
        try {
          for (const [side, folder] of [['local', local], ['remote', remote]]) {
            await page.fill(`#${side}-input`, folder);
            await page.press(`#${side}-input`, 'Enter');
            await waitForListing(page, side, folder);
          }
          assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
          // Nothing is selected yet: the strip's heading and hint are sentences.
          const idle = ['selection', 'selection-detail'];
          const before = await geometry(page, idle);
          assert.deepEqual(before.wrapped, [], `${label}: no control of the header or the head wraps`);
          assert.deepEqual(before.cut, [], `${label}: no label is cut`);
          // Focused from the keyboard, in both themes.
          for (const theme of ['first', 'other']) {
            await page.keyboard.press('Shift');
            assert.deepEqual(await ringless(page), [], `${label}: each icon button shows its focus ring (${theme} theme)`);
            await page.click('#theme-toggle');
          }
          await page.click('#sidebar-ai');
          await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'true');
          await page.locator('#ai-chat-input').waitFor();
          assert.deepEqual((await geometry(page, idle)).cut, [], `${label}: beside the assistant no sentence is cut, nor the chat's placeholder`);
          await page.click('#ai-close');
          await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'false');
          // Connected, the tab shows its summary; the form comes back on request
          // with this connection's own fields.
          assert.equal(await page.isVisible('#quick-connect'), false, `${label}: the form gives way to the summary`);
          assert.match(await page.textContent('#connection-summary-text'), new RegExp(`^SFTP · ${suite.sshd.profile().user}@127\\.0\\.0\\.1:`));
          await page.click('#quick-change');
          assert.equal(await page.isVisible('#quick-host'), true, `${label}: Change brings the form back`);
          assert.deepEqual(await page.evaluate(() => ['quick-protocol', 'quick-host', 'quick-user'].map((id) => document.getElementById(id).value)),
            ['sftp', '127.0.0.1', suite.sshd.profile().user], `${label}: the form holds this connection's fields`);
          assert.equal(await page.textContent('#quick-hint'), hints[lang], `${label}: with the SFTP hint, not another protocol's warning`);
          await page.click('#quick-change');
          assert.equal(await page.isVisible('#quick-connect'), false, `${label}: and gives way again`);

          await page.locator('#remote-list .file-item', { hasText: 'a-slow.bin' }).locator('.file-row').click();
          await page.click('#transfer');
          await waitUntil(page, () => document.querySelector('#history article.job[data-status="Transferring"]'));
          // Queueing shows Transfers: the queue at the page's own top.
          const queued = await geometry(page);
          assert.deepEqual(queued.scroll, [0, 0, 0, 0], `${label}: the document did not scroll when the transfer was queued`);
          assert.equal(queued.headerTop, 0, `${label}: the header stays in view`);
          assert.ok(queued.queueShown && queued.queueTop < queued.workspaceTop, `${label}: Transfers opens with the queue on top`);

          // The wheel over the queue scrolls the queue, never the document.
          const queueBox = await page.locator('#queue').boundingBox();
          await page.mouse.move(queueBox.x + queueBox.width / 2, queueBox.y + queueBox.height / 2);
          await page.mouse.wheel(0, 2000);
          await page.keyboard.press('Control+1');
          await waitUntil(page, () => document.getElementById('main').dataset.page === 'files');
          const files = await geometry(page);
          assert.deepEqual(files.scroll, [0, 0, 0, 0], `${label}: the document never scrolled`);
          assert.ok(files.queueShown, `${label}: the queue shows under the panels`);
          assert.ok(files.queueShown && files.queueTop > files.workspaceTop && files.queueBottom <= height, `${label}: the queue shows under the panels, inside the window`);
          for (const [i, side] of ['local', 'remote'].entries()) {
            assert.ok(files.rows[i] >= 20, `${label}: the ${side} panel shows ${files.rows[i]} whole rows in ${files.lists[i]} px`);
          }
          assert.deepEqual(files.wrapped, [], `${label}: nothing wraps with the queue open`);
          assert.deepEqual(files.cut, [], `${label}: no label is cut with the queue open`);

          // With the assistant open the lists narrow but keep their names, and
          // the chat's input stays in the window.
          await page.click('#sidebar-ai');
          await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'true');
          await page.locator('#ai-chat-input').waitFor();
          const aside = await geometry(page);
          for (const [i, side] of ['local', 'remote'].entries()) {
            assert.ok(aside.names[i] >= 24, `${label}: the ${side} list shows ${aside.names[i]} characters of a name beside the assistant`);
          }
          assert.ok(aside.chat && aside.chat[0] >= 0 && aside.chat[1] <= aside.chat[2], `${label}: the chat's input lies in the window (${aside.chat})`);
          assert.deepEqual(aside.cut, [], `${label}: no label is cut beside the assistant`);
          await page.click('#ai-close');
          await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'false');

          // While the transfer runs, F5 and the Transfer button give the
          // transfer's own reason, not the one for renaming.
          await page.locator('#local-list .file-item', { hasText: 'file-00-quarterly-report-draft.txt' }).locator('.file-row').click();
          await page.keyboard.press('F5');
          await waitUntil(page, () => !document.getElementById('notice').hidden);
          const blocked = await noticeText(page);
          assert.equal(blocked, reasons[lang], `${label}: F5's reason`);
          assert.equal(await page.getAttribute('#transfer', 'title'), reasons[lang].split('\n')[1], `${label}: the button's reason`);
          assert.deepEqual((await geometry(page)).scroll, [0, 0, 0, 0], `${label}: the notice scrolled nothing`);

          await page.keyboard.press('Control+2');
          await waitUntil(page, () => document.getElementById('main').dataset.page === 'transfers');
          const again = await geometry(page);
          assert.deepEqual(again.scroll, [0, 0, 0, 0], `${label}: Transfers is not the same document scrolled`);
          for (const [i, side] of ['local', 'remote'].entries()) {
            assert.ok(again.rows[i] >= 8, `${label}: Transfers keeps ${again.rows[i]} whole rows of the ${side} panel in ${again.lists[i]} px`);
          }
          assert.deepEqual(again.cut, [], `${label}: no label is cut on Transfers`);
          assert.equal(await page.evaluate(() => document.getElementById('queue').scrollTop), 0, `${label}: Transfers shows the queue's top`);

          await page.locator('#history article.job button[data-job-action="stop"]').click();
          await waitUntil(page, () => document.querySelector('#history article.job[data-status="Cancelled"]'));
        } finally {
          await page.evaluate(() => window.tarvolinPage.request('set-bandwidth', { downloadKBps: 0 }));
        }
      }, { context: { viewport: { width, height }, locale }, expose: ['request', 'state', 'renderConnection'] });
    }
  }
});

test('a selection larger than the queue says so, even to an empty queue, and queues nothing', async () => {
  const many = Object.fromEntries(Array.from({ length: 2001 }, (_, i) => [`item-${i}.txt`, '']));
  const local = makeTree(path.join(suite.files, 'many'), many);
  const remote = suite.sshd.ownedFolder('layout-many');
  for (const [lang, locale, text] of [
    ['en', 'en-US', '2,001 items are more than the queue holds\nThe queue holds up to 2,000 items. Transfer the folder that holds them instead: a folder is one item, however many files it has.'],
    ['da', 'da-DK', '2.001 elementer er mere, end køen kan rumme\nKøen kan rumme op til 2.000 elementer. Overfør i stedet den mappe, der indeholder dem: en mappe er ét element, uanset hvor mange filer den har.'],
  ]) {
    await suite.withPage(async (page) => {
      await page.goto(suite.engine.url);
      await waitForListing(page, 'local', null);
      await page.evaluate(() => window.tarvolinPage.request('save-queue', { jobs: [] }));
      assert.equal(await connectServer(page, suite.sshd.profile()), null);
      for (const [side, folder] of [['local', local], ['remote', remote]]) {
        await page.fill(`#${side}-input`, folder);
        await page.press(`#${side}-input`, 'Enter');
        await waitForListing(page, side, folder);
      }
      // Jobs an earlier test left stay as they were; none is added.
      const before = await page.evaluate(() => window.tarvolinPage.state.jobs.length);
      await page.click('#local-select-all');
      await page.click('#transfer');
      await waitUntil(page, () => !document.getElementById('notice').hidden);
      assert.equal(await noticeText(page), text, lang);
      assert.equal(await page.evaluate(() => window.tarvolinPage.state.jobs.length), before, `${lang}: nothing was queued`);
      assert.deepEqual(fs.readdirSync(remote), [], `${lang}: nothing reached the server`);
    }, { context: { locale }, expose: ['request', 'state', 'renderConnection'] });
  }
});

test('the saved servers\' search is one field high', async () => {
  await suite.withPage(async (page) => {
    await page.goto(suite.engine.url);
    await waitForListing(page, 'local', null);
    const saved = await page.evaluate(() => window.tarvolinPage.request('save-site', {
      site: { id: '', name: 'Layout box', profile: { protocol: 'sftp', host: 'box.example', port: 22, user: 'ann', key: '' }, remember: false, restore: false },
    }));
    assert.equal(saved.error, undefined);
    await page.reload();
    await waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.book.sites.length > 0);
    await page.click('#connect-open');
    await page.locator('#connect-dialog[open] .site-row').first().waitFor();
    const heights = await page.evaluate(() => [document.getElementById('site-search'), document.getElementById('quick-host')].map((el) => el.getBoundingClientRect().height));
    assert.ok(heights[0] > 0 && heights[0] === heights[1], `search ${heights[0]} px, a field ${heights[1]} px`);
  }, { context: { viewport: { width: 1366, height: 768 }, locale: 'da-DK' }, expose: ['request', 'state', 'renderConnection'] });
});
