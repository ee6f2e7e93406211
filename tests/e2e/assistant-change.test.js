// Ondri's suggested changes in headless Chromium against the real engine and
// a stand-in of the Tarvolin AI service on loopback whose answers hold code
// blocks: a block shown as a change in Compare text and saved to a file on
// this computer, a second block of the same answer placed against the saved
// version, a block over a hidden secret that cannot be saved, a file changed
// on disk before Save answered by the conflict question without Overwrite,
// the notes of blocks that fit nowhere, and a change saved to a server file
// over SFTP; in English and Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  openInLanguage, engineCall, waitUntil, openPanel, fileItem, connectServer,
} = require('./harness.js');
const { cloudSuite } = require('./assistant-suite.js');
const { startSshd } = require('./queue-sshd.js');

const suite = cloudSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-change-' });

const texts = {
  en: {
    show: 'Show as change', showFor: (name) => `Show as change to ${name}`, save: 'Save change', back: 'Back to the change',
    saved: (name) => `Saved the change to ${name}.`, savedServer: (name) => `Saved the change to ${name} on the server.`, onServer: 'On the server: ', summaryRange: (from, to) => `Lines ${from}–${to}: +1 · −1 lines`,
    secrets: 'The change touches lines with hidden secrets — fix them yourself in the editor.',
    notFound: (name) => `Tarvolin could not find where this block belongs in ${name}`,
    ambiguous: (name) => `This block fits more than one place in ${name}`,
    same: (name) => `This block is the same as ${name}: there is nothing to change.`,
    changed: (name) => `${name} changed since Ondri read it`,
    conflict: 'The file changed since Ondri read it.',
  },
  da: {
    show: 'Vis som ændring', showFor: (name) => `Vis som ændring af ${name}`, save: 'Gem ændring', back: 'Tilbage til ændringen',
    saved: (name) => `Ændringen blev gemt i ${name}.`, savedServer: (name) => `Ændringen blev gemt i ${name} på serveren.`, onServer: 'På serveren: ', summaryRange: (from, to) => `Linje ${from}–${to}: +1 · −1 linjer`,
    secrets: 'Ændringen rører linjer med skjulte hemmeligheder — ret dem selv i editoren.',
    notFound: (name) => `Tarvolin kunne ikke finde, hvor blokken hører hjemme i ${name}`,
    ambiguous: (name) => `Blokken passer flere steder i ${name}`,
    same: (name) => `Blokken er den samme som ${name}: der er intet at ændre.`,
    changed: (name) => `${name} er ændret, siden Ondri læste den`,
    conflict: 'Filen er ændret, siden Ondri læste den.',
  },
};

const opener = (language) => openInLanguage(suite.engine.url, language);
const expose = ['request', 'state', 'renderConnection'];

function folderWith(label, files) {
  const folder = fs.mkdtempSync(path.join(suite.files, `${label}-`));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), text);
  return folder;
}

const fence = (code) => `\`\`\`ini\n${code}\n\`\`\``;

// Asks Ondri about `name` on `side` (the panel already showing its folder)
// the way a person does, from the item menu through the card's Send, and
// waits for the stand-in's `answer` to be drawn with its blocks' buttons.
async function askAbout(page, side, name, answer) {
  await engineCall(page, 'ai-cloud-consent', { consent: true });
  suite.cloud.answer = { first: [answer], rest: [], hold: false, error: null };
  await fileItem(page, side, name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
  await page.click('#item-ondri');
  await waitUntil(page, () => document.getElementById('ondri-file').dataset.state === 'ready');
  await page.fill('#ondri-file .ondri-file-question', `What should change in ${name}?`);
  await page.click('#ondri-file .ondri-file-send');
  await waitUntil(page, () => document.querySelectorAll('#ai-messages .ai-message-assistant .ai-copy').length === 1);
}

async function askAboutLocal(page, folder, name, answer) {
  await openPanel(page, 'local', folder);
  await askAbout(page, 'local', name, answer);
}

// What a person sees of the blocks' tools and the Compare text dialog.
function shown(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const visible = (id) => Boolean($(id)) && !$(id).hidden;
    const dialog = $('diff-dialog');
    return {
      buttons: [...document.querySelectorAll('#ai-messages .ondri-change-show')].map((b) => ({ text: b.textContent, label: b.getAttribute('aria-label') })),
      notes: [...document.querySelectorAll('#ai-messages .ondri-change-tools')].map((tools) => {
        const note = tools.querySelector('.ondri-change-note');
        return note ? note.textContent : null;
      }),
      open: dialog.open,
      mode: dialog.dataset.ondri,
      title: $('diff-title').textContent,
      location: $('diff-location').textContent,
      summary: $('diff-summary').textContent,
      save: { shown: visible('diff-ondri-save'), disabled: $('diff-ondri-save').disabled, text: $('diff-ondri-save').textContent },
      cancel: visible('diff-ondri-cancel'),
      hint: visible('diff-ondri-hint'),
      secret: visible('diff-ondri-secret') ? $('diff-ondri-secret').textContent : null,
      transfer: [visible('diff-upload'), visible('diff-download'), visible('diff-hint')],
      error: visible('diff-error') ? $('diff-error').textContent : null,
      removed: [...document.querySelectorAll('#diff-view .diff-half.local.del .diff-text')].map((n) => n.lastChild.textContent),
      added: [...document.querySelectorAll('#diff-view .diff-half.remote.add .diff-text')].map((n) => n.lastChild.textContent),
      conflict: $('text-conflict-dialog').open,
      live: $('ai-chat-live').textContent,
      focus: document.activeElement ? (document.activeElement.id || document.activeElement.className) : '',
      focusBlock: document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.block || null : null,
    };
  });
}

// Waits until `count` blocks carry a note other than the one of being read.
function settled(page, count = 1) {
  return waitUntil(page, (wanted) => document.querySelectorAll('#ai-messages .ondri-change-note:not(.ondri-change-busy)').length === wanted, count);
}

async function showBlock(page, index) {
  await page.locator('#ai-messages .ondri-change-show').nth(index).click();
}

const config = ['[server]', 'host = old.example', 'port = 22', '', '[client]', 'retries = 3', 'timeout = 10', ''].join('\n');

test('a block is shown as a change and saved, and the next block of the answer is placed in the saved file', async () => {
  for (const language of ['en', 'da']) {
    const words = texts[language];
    const folder = folderWith(`saved-${language}`, { 'app.conf': config });
    const answer = [
      'Change the host:', fence('[server]\nhost = new.example\nport = 22'), 'And retry more:', fence('[client]\nretries = 5\ntimeout = 10'),
    ].join('\n\n');
    await suite.withPage(async (page) => {
      await askAboutLocal(page, folder, 'app.conf', answer);
      let seen = await shown(page);
      assert.deepEqual(seen.buttons, [0, 1].map(() => ({ text: words.show, label: words.showFor('app.conf') })));

      await showBlock(page, 0);
      await waitUntil(page, () => document.getElementById('diff-dialog').open);
      seen = await shown(page);
      assert.equal(seen.mode, 'true');
      assert.deepEqual([seen.save, seen.cancel, seen.hint, seen.secret], [{ shown: true, disabled: false, text: words.save }, true, true, null]);
      assert.deepEqual(seen.transfer, [false, false, false], 'the transfer buttons give way to Save change');
      assert.equal(seen.summary, words.summaryRange(1, 3));
      assert.deepEqual([seen.removed, seen.added], [['host = old.example'], ['host = new.example']]);
      assert.equal(fs.readFileSync(path.join(folder, 'app.conf'), 'utf8'), config, 'showing writes nothing');

      await page.click('#diff-ondri-save');
      await waitUntil(page, () => !document.getElementById('diff-dialog').open);
      const first = config.replace('host = old.example', 'host = new.example');
      assert.equal(fs.readFileSync(path.join(folder, 'app.conf'), 'utf8'), first);
      seen = await shown(page);
      assert.deepEqual(seen.notes, [words.saved('app.conf'), null]);
      assert.equal(seen.live, words.saved('app.conf'));
      assert.deepEqual([seen.focusBlock, seen.mode], ['0', 'false'], 'focus is back on the block\'s button');

      // The answer's second block now meets the saved file: its diff holds
      // only its own line, and saving keeps the first change.
      await showBlock(page, 1);
      await waitUntil(page, () => document.getElementById('diff-dialog').open);
      seen = await shown(page);
      assert.deepEqual([seen.removed, seen.added, seen.summary], [['retries = 3'], ['retries = 5'], words.summaryRange(5, 7)]);
      await page.click('#diff-ondri-save');
      await waitUntil(page, () => !document.getElementById('diff-dialog').open);
      assert.equal(fs.readFileSync(path.join(folder, 'app.conf'), 'utf8'), first.replace('retries = 3', 'retries = 5'));
      assert.deepEqual((await shown(page)).notes, [words.saved('app.conf'), words.saved('app.conf')]);

      // The first block is the saved file's text now: nothing to compare.
      const diffs = [];
      page.on('request', (r) => {
        if (r.url().endsWith('/api') && JSON.parse(r.postData() || '{}').action === 'ondri-change-diff') diffs.push(r);
      });
      await page.locator('#ai-messages .ondri-change-show').nth(0).click();
      await waitUntil(page, () => document.querySelector('#ai-messages .ondri-change-tools .ondri-change-info'));
      assert.equal((await shown(page)).notes[0], words.same('app.conf'), 'a saved block is the file already');
      assert.equal(diffs.length, 0, 'the same text asks the engine for no diff');
    }, { expose, open: opener(language) });
  }
});

test('a full redraw of the conversation keeps focus on the block button that had it', async () => {
  const folder = folderWith('redraw', { 'app.conf': config });
  const answer = ['Change the host:', fence('[server]\nhost = new.example\nport = 22'), 'And retry more:', fence('[client]\nretries = 5\ntimeout = 10')].join('\n\n');
  await suite.withPage(async (page) => {
    await askAboutLocal(page, folder, 'app.conf', answer);
    await page.locator('#ai-messages .ondri-change-show').nth(1).focus();
    const after = await page.evaluate(() => {
      const before = document.activeElement;
      window.tarvolinPage.aiCloudRender();
      const now = document.activeElement;
      return { redrawn: !before.isConnected, block: now.dataset.block, show: now.classList.contains('ondri-change-show') };
    });
    assert.deepEqual(after, { redrawn: true, block: '1', show: true });
  }, { expose: [...expose, 'aiCloudRender'], open: opener('en') });
});

test('a block over a hidden secret opens with Save change disabled and the secret note, and writes nothing', async () => {
  for (const language of ['en', 'da']) {
    const words = texts[language];
    const secretConfig = ['[db]', 'user = app', 'password = Zq8vLr2pXw7nTb4k', 'pool = 4', 'timeout = 5', ''].join('\n');
    const folder = folderWith(`secret-${language}`, { 'db.ini': secretConfig });
    await suite.withPage(async (page) => {
      const prepared = await engineCall(page, 'ondri-change-read', { side: 'local', path: folder, name: 'db.ini', kind: 'file' });
      assert.deepEqual(prepared.ondriChange.maskedLines, [3], JSON.stringify(prepared));
      assert.ok(prepared.ondriChange.masked.includes('password = \u2022\u2022\u2022\u2022'));
      // One block writes the mask back; the other leaves it out but still
      // spans the masked line.
      const blocks = [fence('password = \u2022\u2022\u2022\u2022\npool = 8\ntimeout = 5'), fence('user = app\npool = 8\ntimeout = 5')];
      await askAboutLocal(page, folder, 'db.ini', `Use a bigger pool:\n\n${blocks.join('\n\nOr:\n\n')}`);
      for (const index of [0, 1]) {
        await showBlock(page, index);
        await waitUntil(page, () => document.getElementById('diff-dialog').open || document.querySelector('.ondri-change-note:not(.ondri-change-busy)'));
        const seen = await shown(page);
        assert.deepEqual(seen.notes, [null, null]);
        assert.deepEqual([seen.save.shown, seen.save.disabled, seen.secret], [true, true, words.secrets], `block ${index}`);
        assert.equal(await page.getAttribute('#diff-ondri-save', 'aria-describedby'), 'diff-ondri-secret');
        assert.ok(![...seen.added, ...seen.removed].some((line) => line.includes('Zq8v')), 'the secret is never shown');
        await page.click('#diff-ondri-cancel');
        await waitUntil(page, () => !document.getElementById('diff-dialog').open);
        const after = await shown(page);
        assert.deepEqual([after.mode, after.secret, after.focusBlock], ['false', null, String(index)]);
      }
      assert.equal(fs.readFileSync(path.join(folder, 'db.ini'), 'utf8'), secretConfig);
    }, { expose, open: opener(language) });
  }
});

test('a file changed on disk before Save asks without Overwrite, and Reload places the block in the file as it is now', async () => {
  for (const language of ['en', 'da']) {
    const words = texts[language];
    const folder = folderWith(`conflict-${language}`, { 'app.conf': config });
    const file = path.join(folder, 'app.conf');
    await suite.withPage(async (page) => {
      await askAboutLocal(page, folder, 'app.conf', fence('[client]\nretries = 9\ntimeout = 10'));
      const keepText = await page.textContent('#text-conflict-dialog button[value="keep"]');
      await showBlock(page, 0);
      await waitUntil(page, () => document.getElementById('diff-dialog').open);
      // Another program edits the file while the change is shown.
      const edited = `# edited elsewhere\n${config}`;
      fs.writeFileSync(file, edited);

      await page.click('#diff-ondri-save');
      await waitUntil(page, () => document.getElementById('text-conflict-dialog').open);
      const question = await page.evaluate(() => {
        const dialog = document.getElementById('text-conflict-dialog');
        const button = (value) => dialog.querySelector(`button[value="${value}"]`);
        return { text: document.getElementById('text-conflict-text').textContent, overwrite: button('overwrite').hidden, keep: button('keep').textContent };
      });
      assert.ok(question.text.startsWith(words.conflict), question.text);
      assert.deepEqual([question.overwrite, question.keep], [true, words.back]);
      assert.equal(fs.readFileSync(file, 'utf8'), edited, 'nothing was written over the other program\'s edit');

      await page.click('#text-conflict-dialog button[value="keep"]');
      // The answer is taken a task after the question closes, and only then
      // does the focus go back into the change: until then it rests on the
      // closed question's button or on the page.
      await waitUntil(page, () => {
        const question = document.getElementById('text-conflict-dialog');
        return !question.open && !question.contains(document.activeElement) && document.activeElement !== document.body;
      });
      let seen = await shown(page);
      assert.deepEqual([seen.open, seen.focus], [true, 'diff-ondri-save'], 'Back to the change keeps the dialog');

      await page.click('#diff-ondri-save');
      await waitUntil(page, () => document.getElementById('text-conflict-dialog').open);
      // Until the reload has drawn the change anew, the dialog still shows
      // the old one for a moment: the wait is for a view the reload drew.
      await page.evaluate(() => { window.changeBeforeReload = document.getElementById('diff-view').firstElementChild; });
      await page.click('#text-conflict-dialog button[value="reload"]');
      await waitUntil(page, () => {
        const view = document.getElementById('diff-view');
        return document.getElementById('diff-dialog').open && view.firstElementChild !== null && !view.contains(window.changeBeforeReload) &&
          document.getElementById('diff-summary').textContent !== '' && !document.getElementById('text-conflict-dialog').open;
      });
      seen = await shown(page);
      assert.equal(seen.summary, words.summaryRange(6, 8), 'the block is placed one line lower in the file as it is now');
      const restored = await page.evaluate(() => {
        const dialog = document.getElementById('text-conflict-dialog');
        return [dialog.querySelector('button[value="overwrite"]').hidden, dialog.querySelector('button[value="keep"]').textContent];
      });
      assert.deepEqual(restored, [false, keepText], 'the editor\'s question is whole again');
      await page.click('#diff-ondri-save');
      await waitUntil(page, () => !document.getElementById('diff-dialog').open);
      assert.equal(fs.readFileSync(file, 'utf8'), edited.replace('retries = 3', 'retries = 9'));
      assert.deepEqual((await shown(page)).notes, [words.saved('app.conf')]);
    }, { expose, open: opener(language) });
  }
});

test('a block that fits nowhere, fits twice, or meets a file changed since Ondri read it is explained under the block', async () => {
  for (const language of ['en', 'da']) {
    const words = texts[language];
    const twice = ['[a]', 'enabled = true', 'mode = 1', '', '[b]', 'enabled = true', 'mode = 1', ''].join('\n');
    const folder = folderWith(`notes-${language}`, { 'app.conf': config, 'twice.conf': twice });
    await suite.withPage(async (page) => {
      await askAboutLocal(page, folder, 'app.conf', [fence('[proxy]\nurl = none'), fence('   '), fence('[server]\nhost = x.example\nport = 22')].join('\n\n'));
      let seen = await shown(page);
      assert.equal(seen.buttons.length, 2, 'a blank block gets no button');
      await showBlock(page, 0);
      await settled(page);
      seen = await shown(page);
      assert.ok(seen.notes[0].startsWith(words.notFound('app.conf')), seen.notes[0]);
      assert.deepEqual([seen.open, seen.focusBlock], [false, '0']);

      fs.appendFileSync(path.join(folder, 'app.conf'), 'extra = 1\n');
      await showBlock(page, 1);
      await settled(page, 2);
      seen = await shown(page);
      assert.ok(seen.notes[1].startsWith(words.changed('app.conf')), seen.notes[1]);
      assert.equal(seen.open, false);
      assert.equal(fs.readFileSync(path.join(folder, 'app.conf'), 'utf8'), `${config}extra = 1\n`);
    }, { expose, open: opener(language) });
    await suite.withPage(async (page) => {
      await askAboutLocal(page, folder, 'twice.conf', fence('enabled = true\nlevel = 3\nmode = 1'));
      await showBlock(page, 0);
      await settled(page);
      const seen = await shown(page);
      assert.ok(seen.notes[0].startsWith(words.ambiguous('twice.conf')), seen.notes[0]);
    }, { expose, open: opener(language) });
  }
});

test('a change to a server file is saved over SFTP, and the server panel lists the folder again', async () => {
  const remote = suite.sshd.ownedFolder('ondri-change');
  const file = path.join(remote, 'deploy.yml');
  const { uid, gid } = fs.statSync(remote);
  for (const language of ['en', 'da']) {
    const words = texts[language];
    fs.writeFileSync(file, 'name: app\nhost: web\nworkers: 2\nport: 22\n');
    fs.lchownSync(file, uid, gid);
    await suite.withPage(async (page) => {
      assert.equal(await connectServer(page, suite.sshd.profile()), null);
      await openPanel(page, 'remote', remote);
      await askAbout(page, 'remote', 'deploy.yml', fence('host: web\nworkers: 16\nport: 22'));
      await showBlock(page, 0);
      await waitUntil(page, () => document.getElementById('diff-dialog').open || document.querySelector('.ondri-change-note:not(.ondri-change-busy)'));
      let seen = await shown(page);
      assert.deepEqual([seen.notes, seen.removed, seen.added, seen.save.disabled], [[null], ['workers: 2'], ['workers: 16'], false]);
      assert.ok(seen.location.startsWith(words.onServer), seen.location);
      await page.click('#diff-ondri-save');
      await waitUntil(page, () => !document.getElementById('diff-dialog').open);
      assert.equal(fs.readFileSync(file, 'utf8'), 'name: app\nhost: web\nworkers: 16\nport: 22\n');
      seen = await shown(page);
      assert.deepEqual([seen.notes, seen.live, seen.focusBlock], [[words.savedServer('deploy.yml')], words.savedServer('deploy.yml'), '0']);
      await waitUntil(page, () => [...document.querySelectorAll('#remote-list .file-item')].some((row) => row.textContent.includes('deploy.yml') && row.textContent.includes('41 B')));
    }, { expose, open: opener(language) });
  }
});

test('a save the engine refuses for another reason shows its problem in the dialog, which stays open for another try', async () => {
  for (const language of ['en', 'da']) {
    const words = texts[language];
    const folder = folderWith(`refused-${language}`, { 'app.conf': config });
    const file = path.join(folder, 'app.conf');
    await suite.withPage(async (page) => {
      await askAboutLocal(page, folder, 'app.conf', fence('[client]\nretries = 7\ntimeout = 10'));
      await showBlock(page, 0);
      await waitUntil(page, () => document.getElementById('diff-dialog').open);
      // The file gives way to a folder of the same name: nothing to write to.
      fs.rmSync(file);
      fs.mkdirSync(file);
      await page.click('#diff-ondri-save');
      await waitUntil(page, () => !document.getElementById('diff-error').hidden);
      const seen = await shown(page);
      assert.deepEqual([seen.open, seen.conflict, seen.save.disabled, seen.save.text], [true, false, false, words.save]);
      assert.ok(seen.error.includes('FILE_REQUIRED'), seen.error);
      assert.ok(fs.statSync(file).isDirectory(), 'nothing was written in its place');
      assert.deepEqual(seen.notes, [null], 'the block has no note while the dialog holds the change');
    }, { expose, open: opener(language) });
  }
});

test('a conversation started over while a block\'s file is read opens no change, and the next answer\'s block can be shown', async () => {
  const folder = folderWith('restart', { 'app.conf': config });
  await suite.withPage(async (page) => {
    await askAboutLocal(page, folder, 'app.conf', fence('[client]\nretries = 4\ntimeout = 10'));
    const held = [];
    const diffs = [];
    await page.route('**/api', (route) => {
      const action = JSON.parse(route.request().postData() || '{}').action;
      if (action === 'ondri-change-diff') diffs.push(route.request());
      if (action === 'ondri-change-read' && held.length === 0) held.push(route);
      else route.continue();
    });
    await showBlock(page, 0);
    await waitUntil(page, () => document.querySelector('#ai-messages .ondri-change-busy'));
    while (held.length === 0) await new Promise((resolve) => { setTimeout(resolve, 25); });
    await page.click('#ai-chat-new');
    await held[0].continue();

    // The next question goes through several answers of the engine, long
    // after the held read was answered.
    await askAboutLocal(page, folder, 'app.conf', fence('[client]\nretries = 4\ntimeout = 10'));
    assert.deepEqual([diffs.length, await page.evaluate(() => document.getElementById('diff-dialog').open)], [0, false], 'the abandoned block went no further');
    await showBlock(page, 0);
    await waitUntil(page, () => document.getElementById('diff-dialog').open);
    assert.equal(diffs.length, 1);
    assert.equal(fs.readFileSync(path.join(folder, 'app.conf'), 'utf8'), config);
  }, { expose, open: opener('en') });
});
