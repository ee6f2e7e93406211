// Ondri AI's panel in headless Chromium against the real engine: fixed to the
// right beside the file panels, its width by handle, keys and storage, full
// screen, the two menus, Escape and where focus goes, what it remembers over
// a restart, and the cloud source as this version ships it (not set up); in
// English and Danish. The local-model form has a file of its own; here a
// stand-in of the Ollama service answers what the source switch asks.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makeTree, waitUntil, waitForListing, fileItem } = require('./harness.js');
const { assistantSuite } = require('./assistant-suite.js');

const suite = assistantSuite('tarvolin-e2e-assistant-');
const { open } = suite;
const expose = ['openAI', 'state'];

function panelShown(page) {
  return page.evaluate(() => {
    const panel = document.getElementById('ai-panel');
    const box = panel.getBoundingClientRect();
    const main = document.querySelector('main').getBoundingClientRect();
    return {
      open: panel.dataset.open,
      inert: panel.inert,
      body: document.body.dataset.aiPanel,
      expanded: document.getElementById('sidebar-ai').getAttribute('aria-expanded'),
      visible: panel.checkVisibility({ visibilityProperty: true }),
      width: Math.round(box.width),
      left: Math.round(box.left),
      mainRight: Math.round(main.right),
      focus: document.activeElement.id,
      focusInside: panel.contains(document.activeElement),
      stored: localStorage.getItem('tarvolin-ai-panel'),
    };
  });
}

// The panel slides in; measures wait for it to stand at its place.
function settled(page) {
  return waitUntil(page, () => {
    const box = document.getElementById('ai-panel').getBoundingClientRect();
    return Math.abs(box.right - document.documentElement.clientWidth) < 1 && document.getAnimations().every((a) => a.playState !== 'running');
  });
}

function handle(page) {
  return page.evaluate(() => {
    const el = document.getElementById('ai-resize');
    return {
      now: Number(el.getAttribute('aria-valuenow')),
      min: Number(el.getAttribute('aria-valuemin')),
      max: Number(el.getAttribute('aria-valuemax')),
      stored: localStorage.getItem('tarvolin-ai-panel-width'),
      width: Math.round(document.getElementById('ai-panel').getBoundingClientRect().width),
    };
  });
}

test('the panel opens beside the file panels, which shrink and stay usable, and Escape closes it back to the opener', async () => {
  const folder = makeTree(path.join(suite.files, 'beside'), { 'a.txt': 'a', 'b.txt': 'b' });
  for (const [language, closeLabel, first] of [['en', 'Close Ondri AI', 'Ondri AI uses AI.'], ['da', 'Luk Ondri AI', 'Ondri AI bruger AI.']]) {
    await suite.withPage(async (page) => {
      const closed = await panelShown(page);
      assert.deepEqual([closed.open, closed.inert, closed.body, closed.expanded, closed.visible], ['false', true, 'closed', 'false', false]);
      assert.equal(closed.stored, null, 'the first start opens nothing and stores nothing');
      const fullMain = closed.mainRight;

      await page.fill('#local-input', folder);
      await page.press('#local-input', 'Enter');
      await waitForListing(page, 'local', folder);
      await page.click('#sidebar-ai');
      await settled(page);
      const shown = await panelShown(page);
      assert.deepEqual([shown.open, shown.inert, shown.body, shown.expanded, shown.visible], ['true', false, 'open', 'true', true]);
      assert.equal(shown.width, 380, 'the standard width');
      assert.equal(shown.left, shown.mainRight, 'the workspace ends where the panel begins');
      assert.equal(shown.mainRight, fullMain - 380);
      assert.equal(shown.stored, 'open');
      assert.ok(shown.focusInside, 'focus moved into the panel');
      assert.equal(await page.getAttribute('#ai-close', 'aria-label'), closeLabel);
      assert.equal(await page.innerText('#ai-about-toggle'), first);
      assert.equal(await page.evaluate(() => document.querySelectorAll('dialog[open]').length), 0, 'not a dialog');

      // No backdrop and no trap: the file list takes a click and keys.
      await fileItem(page, 'local', 'a.txt').locator('.file-select').click();
      assert.equal(await page.evaluate(() => window.tarvolinPage.state.selection.files.size), 1);
      assert.equal((await panelShown(page)).open, 'true', 'working in the panels leaves it open');

      // Escape inside the panel closes it and gives focus back to the opener.
      await page.focus('#sidebar-ai');
      await page.keyboard.press('Enter');
      await waitUntil(page, () => document.getElementById('ai-panel').contains(document.activeElement));
      await page.keyboard.press('Escape');
      const after = await panelShown(page);
      assert.deepEqual([after.open, after.inert, after.expanded, after.stored, after.focus], ['false', true, 'false', 'closed', 'sidebar-ai']);
      assert.equal(after.mainRight, fullMain, 'the panels have their room back');

      // Ctrl+J opens and closes it again.
      await page.keyboard.press('Control+j');
      assert.equal((await panelShown(page)).open, 'true');
      await page.keyboard.press('Control+j');
      assert.equal((await panelShown(page)).open, 'false');
    }, { expose, open: open(language) });
  }
});

test('the width follows the handle, its keys and storage, inside the window\'s limits', async () => {
  await suite.withPage(async (page) => {
    await page.click('#sidebar-ai');
    assert.deepEqual(await handle(page), { now: 600, min: 320, max: 600, stored: '2000', width: 600 }, 'a stored 2000 on a 1200-pixel window is half of it');
    // The service's answer puts focus in the question field when it arrives;
    // let it come before the handle takes focus, or the keys go to the field.
    await page.locator('#ai-chat-error .diagnosis').waitFor();
    await page.focus('#ai-resize');
    const keys = [
      ['Home', 320], ['ArrowLeft', 336], ['Shift+ArrowLeft', 400], ['ArrowRight', 384], ['Shift+ArrowRight', 320],
      ['ArrowRight', 320], ['End', 600], ['ArrowLeft', 600], ['Control+ArrowRight', 600], ['Alt+ArrowRight', 600],
    ];
    for (const [key, width] of keys) {
      await page.keyboard.press(key);
      const now = await handle(page);
      assert.deepEqual([key, now.now, now.width], [key, width, width]);
    }
    assert.equal((await handle(page)).stored, '600');

    await page.dblclick('#ai-resize');
    assert.deepEqual(await handle(page), { now: 380, min: 320, max: 600, stored: '380', width: 380 }, 'a double click is the standard');

    // Dragging the left edge: the width is the window's minus the pointer's place.
    const box = await page.locator('#ai-resize').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(700, box.y + 220, { steps: 4 });
    assert.equal(await page.evaluate(() => document.body.classList.contains('ai-resizing')), true);
    await page.mouse.move(100, box.y + 220, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await handle(page), { now: 600, min: 320, max: 600, stored: '600', width: 600 }, 'held at half the window');
    assert.equal(await page.evaluate(() => document.body.classList.contains('ai-resizing')), false);

    await page.setViewportSize({ width: 1000, height: 800 });
    await waitUntil(page, () => document.getElementById('ai-resize').getAttribute('aria-valuemax') === '500');
    assert.equal((await handle(page)).width, 500, 'a narrower window narrows the panel');
  }, { context: { viewport: { width: 1200, height: 800 } }, open: open('en', { 'tarvolin-ai-panel-width': '2000' }) });

  await suite.withPage(async (page) => {
    await page.click('#sidebar-ai');
    assert.equal((await handle(page)).width, 380, 'a width that is no number is the standard');
  }, { open: open('en', { 'tarvolin-ai-panel-width': 'wide' }) });

  await suite.withPage(async (page) => {
    await page.evaluate(() => window.tarvolinPage.openAI());
    const before = await handle(page);
    assert.equal(before.max, 320, 'never below the minimum');
    assert.equal(await page.locator('#ai-resize').isVisible(), false, 'a small window lays the panel over the workspace without a handle');
    await page.focus('#ai-resize');
    await page.keyboard.press('ArrowLeft');
    assert.equal((await handle(page)).now, 320, 'Arrow Left changes nothing');
  }, { expose, context: { viewport: { width: 500, height: 700 } }, open: open('en') });
});

test('the two menus: one at a time, Escape and a press outside close them, the source is chosen and kept', async () => {
  await suite.withPage(async (page) => {
    await page.click('#sidebar-ai');
    await page.click('#ai-source-button');
    assert.equal(await page.getAttribute('#ai-source-button', 'aria-expanded'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ai-source-cloud', 'focus on the checked choice');
    await page.click('#ai-history-button');
    assert.deepEqual(await page.evaluate(() => ['ai-source-menu', 'ai-history-menu'].map((id) => document.getElementById(id).hidden)), [true, false]);
    assert.equal(await page.innerText('#ai-history-list'), 'Ingen tidligere samtaler endnu.');
    await page.mouse.click(200, 400);
    assert.equal(await page.evaluate(() => document.getElementById('ai-history-menu').hidden), true, 'a press outside closes it');

    // Escape closes the open menu first, then the panel.
    await page.click('#ai-source-button');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('ai-source-menu').hidden, document.activeElement.id]), [true, 'ai-source-button']);
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('ai-panel').dataset.open, document.activeElement.id]), ['false', 'sidebar-ai']);

    await page.click('#sidebar-ai');
    await page.click('#ai-source-button');
    await page.click('#ai-source-local');
    assert.deepEqual(await page.evaluate(() => ({
      menu: document.getElementById('ai-source-menu').hidden,
      stored: localStorage.getItem('tarvolin-ai-source'),
      label: document.getElementById('ai-source-label').textContent,
      cloud: document.getElementById('ai-cloud').hidden,
      local: document.getElementById('ai-local').hidden,
      focus: document.activeElement.id,
    })), { menu: true, stored: 'local', label: 'Lokal (Ollama)', cloud: true, local: false, focus: 'ai-source-button' });
  }, { open: open('da') });
});

test('the history menu lists the conversations kept on this computer and deletes them', async () => {
  const entries = [
    { id: 'c1', time: Date.UTC(2026, 0, 2, 10, 0), title: 'Why does <b>SFTP</b> stop?', messages: [{ role: 'user', content: 'q' }, { role: 'assistant', content: 'a' }] },
    { id: 'c2', time: Date.UTC(2026, 0, 1, 9, 0), title: 'Keys', messages: [{ role: 'user', content: 'q' }] },
    { title: 'no id', messages: [] },
  ];
  await suite.withPage(async (page) => {
    await page.click('#sidebar-ai');
    await page.click('#ai-history-button');
    const titles = () => page.locator('#ai-history-list .ai-history-title').allInnerTexts();
    assert.deepEqual(await titles(), ['Why does <b>SFTP</b> stop?', 'Keys'], 'as text, without the entry that has no id');
    assert.equal(await page.locator('#ai-history-list b').count(), 0);
    assert.match(await page.locator('#ai-history-list .ai-history-meta').first().innerText(), /^2 messages · /);
    assert.match(await page.locator('#ai-history-list .ai-history-meta').nth(1).innerText(), /^1 message · /);
    await page.click('#ai-history-list [aria-label="Delete Keys"]');
    assert.deepEqual(await titles(), ['Why does <b>SFTP</b> stop?']);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('tarvolin-ai-history')).map((e) => e.id)), ['c1'], 'what cannot be read is left out when the list is stored again');
    await page.click('#ai-history-clear');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin-ai-history')), null, 'the key goes when the list is empty');
    await page.click('#ai-history-button');
    assert.equal(await page.innerText('#ai-history-list'), 'No earlier conversations yet.');
    assert.equal(await page.locator('#ai-history-clear').isVisible(), false, 'nothing to delete, no button');
  }, { open: open('en', { 'tarvolin-ai-history': JSON.stringify(entries) }) });
});

test('full screen covers the workspace and makes it inert until it is left or the panel closes', async () => {
  await suite.withPage(async (page) => {
    await page.click('#sidebar-ai');
    await settled(page);
    await page.click('#ai-full');
    const full = await page.evaluate(() => ({
      body: document.body.dataset.aiFull,
      pressed: document.getElementById('ai-full').getAttribute('aria-pressed'),
      inert: document.querySelector('main').inert,
      left: document.getElementById('ai-panel').getBoundingClientRect().left,
    }));
    assert.deepEqual(full, { body: 'true', pressed: 'true', inert: true, left: 0 });
    await page.click('#ai-full');
    assert.equal(await page.evaluate(() => document.querySelector('main').inert), false);
    await page.click('#ai-full');
    await page.click('#ai-close');
    assert.deepEqual(await page.evaluate(() => [document.body.dataset.aiFull, document.querySelector('main').inert, document.getElementById('ai-full').getAttribute('aria-pressed')]),
      [undefined, false, 'false'], 'closing leaves full screen');
  }, { open: open('en') });
});

test('a panel left open comes back after a restart without taking focus from the file panels', async () => {
  await suite.withPage(async (page) => {
    await page.click('#sidebar-ai');
    await page.reload();
    await waitForListing(page, 'local');
    await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'true');
    assert.equal((await panelShown(page)).focusInside, false);
    await page.click('#ai-close');
    await page.reload();
    await waitForListing(page, 'local');
    assert.equal((await panelShown(page)).open, 'false', 'closed stays closed');
  }, { open: open('en') });
});

test('a dialog that asks before it closes keeps the panel closed; one that closes gives way to it', async () => {
  const folder = makeTree(path.join(suite.files, 'dialogs'), { 'notes.txt': 'hello\n' });
  await suite.withPage(async (page) => {
    await page.fill('#local-input', folder);
    await page.press('#local-input', 'Enter');
    await waitForListing(page, 'local', folder);
    await fileItem(page, 'local', 'notes.txt').locator('.file-actions').click();
    await page.click('#item-text-edit');
    await page.locator('#text-editor-dialog[open]').waitFor();
    await page.waitForFunction(() => document.getElementById('text-editor-text').value === 'hello\n');
    await page.focus('#text-editor-text');
    await page.keyboard.type('changed ');
    const problem = { stage: 'Open', code: 'LOCAL_PATH_NOT_FOUND', title: 'The local path was not found', next: 'x' };
    assert.equal(await page.evaluate((p) => window.tarvolinPage.openAI(p, 'sftp'), problem), false);
    assert.equal((await panelShown(page)).open, 'false');
    assert.equal(await page.evaluate(() => document.getElementById('text-editor-dialog').open), true, 'the changes are still there');

    await page.keyboard.press('Escape');
    await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.close()));
    await page.click('#sidebar-help');
    await page.locator('#support-dialog[open]').waitFor();
    await page.click('#support-ai');
    const shown = await panelShown(page);
    assert.equal(shown.open, 'true');
    assert.equal(await page.evaluate(() => document.getElementById('support-dialog').open), false, 'the support dialog closed first');
  }, { expose, open: open('en') });
});

test('the cloud source as this version ships it: the chat with Send disabled, and the problem offers the local model or Help & support', async () => {
  for (const [language, title, useLocal, help] of [
    ['en', 'Tarvolin AI is not set up in this version', 'Use local model', 'Help & support'],
    ['da', 'Tarvolin AI er ikke sat op i denne version', 'Brug lokal model', 'Hjælp og support'],
  ]) {
    await suite.withPage(async (page) => {
      await page.click('#sidebar-ai');
      await page.locator('#ai-chat-error .diagnosis').waitFor();
      const shown = await page.evaluate(() => ({
        title: document.querySelector('#ai-chat-error .diagnosis-title').textContent,
        buttons: [...document.querySelectorAll('#ai-chat-error button')].map((b) => b.textContent),
        send: document.getElementById('ai-chat-send').disabled,
        chat: document.getElementById('ai-chat').checkVisibility(),
        mood: document.getElementById('ai-panel').dataset.mood,
        figure: document.getElementById('ai-figure').getAttribute('src'),
        ask: document.querySelectorAll('#ai-chat-error .ask-ai').length,
      }));
      assert.deepEqual(shown, {
        title, buttons: [useLocal, help], send: true, chat: true, mood: 'error', figure: '/brand/ondri/v1/web/12-attention-320.webp', ask: 0,
      });
      // Enter in the field sends nothing while the service is not set up.
      await page.fill('#ai-chat-input', 'Why?');
      await page.press('#ai-chat-input', 'Enter');
      assert.equal(await page.inputValue('#ai-chat-input'), 'Why?');

      await page.click(`#ai-chat-error button:text-is("${help}")`);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('ai-panel').dataset.open, document.getElementById('support-dialog').open]), ['false', true]);
      await page.keyboard.press('Escape');
      await page.click('#sidebar-ai');
      await page.locator('#ai-chat-error .diagnosis').waitFor();
      await page.click(`#ai-chat-error button:text-is("${useLocal}")`);
      assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tarvolin-ai-source'), document.getElementById('ai-local').hidden, document.getElementById('ai-cloud').hidden]),
        ['local', false, true]);
    }, { open: open(language) });
  }
});

test('opening the open panel without a problem only moves focus; with one it shows that problem and starts over, in the language on screen', async () => {
  await suite.withPage(async (page) => {
    await page.click('#sidebar-ai');
    await page.locator('#ai-chat-error .diagnosis').waitFor();
    await page.focus('#local-filter');
    assert.equal(await page.evaluate(() => window.tarvolinPage.openAI()), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'ai-chat-input', 'the start target of the cloud chat');
    assert.equal(await page.isHidden('#ai-context'), true);

    const first = { stage: 'Connect', code: 'LOGIN_REJECTED', title: 'The server rejected the sign-in', next: 'x' };
    const second = { stage: 'Open', code: 'LOCAL_PATH_NOT_FOUND', title: 'The local path was not found', next: 'y' };
    await page.evaluate((p) => window.tarvolinPage.openAI(p, 'sftp'), first);
    assert.equal(await page.innerText('#ai-context'), 'The server rejected the sign-in');
    await page.evaluate((p) => window.tarvolinPage.openAI(p, 'sftp'), second);
    assert.equal(await page.innerText('#ai-context'), 'Den lokale sti blev ikke fundet', 'the title in the interface language');
    assert.equal(await page.inputValue('#ai-chat-input'), 'Tarvolin viste fejlen LOCAL_PATH_NOT_FOUND. Hvad betyder den, og hvad skal jeg tjekke først?');
    // Starting over clears the box; the service's state comes back with the check that follows.
    await page.locator('#ai-chat-error .diagnosis').waitFor();

    await page.selectOption('#language-select', 'en');
    const redrawn = await page.evaluate(() => ({
      context: document.getElementById('ai-context').textContent,
      label: document.getElementById('ai-source-label').textContent,
      state: document.getElementById('ai-state-text').textContent,
      close: document.getElementById('ai-close').getAttribute('aria-label'),
      error: document.querySelector('#ai-chat-error .diagnosis-title').textContent,
    }));
    assert.deepEqual(redrawn, {
      context: 'The local path was not found', label: 'Tarvolin AI', state: 'Ondri needs your attention', close: 'Close Ondri AI',
      error: 'Tarvolin AI is not set up in this version',
    });

    await page.click('#ai-chat-new');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('ai-context').hidden, document.getElementById('ai-chat-input').value, document.activeElement.id]),
      [true, '', 'ai-chat-input']);
  }, { expose, open: open('da') });
});
