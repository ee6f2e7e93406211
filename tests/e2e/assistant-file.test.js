// Asking Ondri about one file, in headless Chromium against the real engine,
// sshd and a stand-in of the Tarvolin AI service on loopback: the item menu's
// offer, the card with the masked text and its facts, Send preparing the file
// again and sending only the text shown, the attachment on the chat's
// question and its chip, a file changed before Send, a blocked file, two asks
// at once, a selection in the editor, Compare text, and a server file over
// SFTP (and none over FTP, from vsftpd); in English and Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  openInLanguage, engineCall, waitUntil, makeTree, openPanel, connectServer, fileItem,
} = require('./harness.js');
const { cloudSuite } = require('./assistant-suite.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

const suite = cloudSuite({ servers: { sshd: startSshd, vsftpd: startVsftpd }, files: 'tarvolin-e2e-ask-file-' });

const expose = ['request', 'state', 'renderConnection', 'ondriFileMessage'];
const bullets = '\u2022\u2022\u2022\u2022';
const awsKey = 'AKIAIOSFODNN7EXAMPLE';
const dbPassword = 'Vinter2026-hemmelig';

const texts = {
  en: {
    hidden: '2 secrets are hidden', whole: 'The whole file', ask: 'Ask Ondri about this file', lines: '3 lines',
    changed: 'The file changed since you looked at it. Check the new text, then send again.', suggest: 'Explain the file',
    send: 'Send to Ondri', removed: 'app.conf is no longer attached.',
  },
  da: {
    hidden: '2 hemmeligheder er skjult', whole: 'Hele filen', ask: 'Spørg Ondri om denne fil', lines: '3 linjer',
    changed: 'Filen er ændret, siden du så på den. Tjek den nye tekst, og send så igen.', suggest: 'Forklar filen',
    send: 'Send til Ondri', removed: 'app.conf er ikke længere vedhæftet.',
  },
};

function card(page) {
  return page.evaluate(() => {
    const box = document.getElementById('ondri-file');
    const text = (selector) => (box.querySelector(selector) ? box.querySelector(selector).textContent : null);
    const send = box.querySelector('.ondri-file-send');
    const field = box.querySelector('.ondri-file-question');
    const chip = document.getElementById('ondri-file-attached');
    return {
      shown: !box.hidden,
      state: box.dataset.state || null,
      title: text('.ondri-file-title'),
      line: text('.ondri-file-line'),
      secrets: text('.ondri-file-secrets > span'),
      kinds: [...box.querySelectorAll('.ondri-file-kind')].map((row) => [row.dataset.type, row.querySelector('.ondri-file-kind-lines').textContent]),
      extent: text('.ondri-file-extent'),
      summary: text('.ondri-file-preview summary'),
      preview: text('.ondri-file-text'),
      masks: [...box.querySelectorAll('.ondri-file-mask')].map((m) => m.textContent),
      markup: box.querySelectorAll('.ondri-file-text *:not(.ondri-file-mask)').length,
      notice: text('.ondri-file-notice'),
      blocked: text('.ondri-file-blocked'),
      error: text('.ondri-file-error .diagnosis-title'),
      send: send ? { text: send.textContent, disabled: send.disabled } : null,
      field: field ? field.value : null,
      chatForm: !document.getElementById('ai-chat-form').hidden,
      chip: chip.hidden ? null : chip.querySelector('.ondri-file-chip-name').textContent,
      focus: document.activeElement.className || document.activeElement.id,
      bodyText: box.textContent,
    };
  });
}

async function setConsent(page, consent) {
  const answer = await engineCall(page, 'ai-cloud-consent', { consent });
  assert.equal(answer.aiCloud && answer.aiCloud.consent, consent, JSON.stringify(answer));
}

// Every "ondri-file-prepare" the page sends, as the engine receives it.
function preparations(page) {
  const seen = [];
  page.on('request', (r) => {
    if (!r.url().endsWith('/api')) return;
    const body = JSON.parse(r.postData() || '{}');
    if (body.action === 'ondri-file-prepare') seen.push(body);
  });
  return seen;
}

async function itemMenu(page, side, name) {
  await fileItem(page, side, name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
}

async function askFromMenu(page, side, name) {
  await itemMenu(page, side, name);
  assert.ok(await page.locator('#item-ondri').isVisible(), `${name} is offered`);
  await page.click('#item-ondri');
  await waitUntil(page, () => ['ready', 'blocked', 'error'].includes(document.getElementById('ondri-file').dataset.state));
}

const answered = (page, count) => waitUntil(page, (n) => document.querySelectorAll('#ai-messages .ai-message-assistant .ai-copy').length === n, count);

test('a file asked about shows its masked text and facts, Send attaches exactly that text to the question, and a new conversation drops it', async () => {
  for (const language of ['en', 'da']) {
    const folder = makeTree(path.join(suite.files, `attach-${language}`), {
      'app.conf': `[db]\npassword = ${dbPassword}\naws_key = ${awsKey}\n`,
    });
    suite.cloud.answer = { first: ['The file sets up the database.'], rest: [], hold: false, error: null };
    await suite.withPage(async (page) => {
      await setConsent(page, true);
      const asked = preparations(page);
      await openPanel(page, 'local', folder);
      suite.cloud.requests.length = 0;
      await itemMenu(page, 'local', 'app.conf');
      assert.equal(await page.textContent('#item-ondri'), texts[language].ask);
      await page.click('#item-ondri');
      // Send follows the consent the page learns from the engine, which may
      // come after the card is ready.
      await waitUntil(page, () => document.getElementById('ondri-file').dataset.state === 'ready'
        && !document.querySelector('#ondri-file .ondri-file-send').disabled);
      let seen = await card(page);
      assert.equal(seen.secrets, texts[language].hidden);
      assert.deepEqual(seen.kinds.map(([type]) => type).sort(), ['aws-access-key', 'password'].sort());
      assert.ok(seen.kinds.every(([, lines]) => /\b[23]$/.test(lines)), JSON.stringify(seen.kinds));
      assert.equal(seen.extent, texts[language].whole);
      assert.ok(seen.line.includes('app.conf') && seen.line.includes(texts[language].lines), seen.line);
      assert.ok(seen.preview.startsWith('[db]\npassword = ') && seen.masks.length === 2 && seen.masks.every((m) => m.startsWith(bullets)), seen.preview);
      assert.ok(!seen.bodyText.includes(dbPassword) && !seen.bodyText.includes(awsKey), 'no secret on the card');
      assert.deepEqual([seen.field, seen.focus, seen.chatForm, seen.send.disabled], [texts[language].suggest, 'ondri-file-question', false, false]);
      assert.equal(seen.send.text, texts[language].send);
      assert.equal(suite.cloud.chats().length, 0, 'nothing leaves before Send');
      assert.deepEqual(asked.map((r) => [r.side, r.path, r.name, r.kind, r.range]), [['local', folder, 'app.conf', 'file', undefined]]);

      const shownText = seen.preview;
      await page.fill('#ondri-file .ondri-file-question', 'What does this file configure?');
      await page.click('#ondri-file .ondri-file-send');
      await answered(page, 1);
      assert.equal(asked.length, 2, 'Send prepared the file again');
      const sent = suite.cloud.chats()[0].body;
      assert.deepEqual(sent.attachment, { name: 'app.conf', language: 'conf', text: shownText, truncated: false });
      assert.ok(!JSON.stringify(sent).includes(dbPassword) && !JSON.stringify(sent).includes(awsKey));
      assert.deepEqual(sent.messages, [{ role: 'user', content: 'What does this file configure?' }]);
      seen = await card(page);
      assert.deepEqual([seen.shown, seen.chatForm, seen.chip, seen.focus], [false, true, 'app.conf', 'ai-chat-input']);
      const question = await page.evaluate(() => {
        const user = document.querySelector('#ai-messages .ai-message-user');
        return { chip: user.querySelector('.ondri-file-chip-name').textContent, remove: user.querySelectorAll('button').length };
      });
      assert.deepEqual(question, { chip: 'app.conf', remove: 0 });
      const kept = await page.evaluate(() => window.tarvolinPage.ondriFileMessage());
      assert.equal(kept.attachment.name, 'app.conf');
      assert.deepEqual(
        { ...kept.ondriSource, sha256: kept.ondriSource.sha256.length },
        { side: 'local', path: folder, name: 'app.conf', profile: null, connectionId: '', sha256: 64, truncated: false },
      );

      // The file goes with the next question too, until the conversation starts over.
      await page.fill('#ai-chat-input', 'And the second line?');
      await page.press('#ai-chat-input', 'Enter');
      await answered(page, 2);
      assert.equal(suite.cloud.chats()[1].body.attachment.text, shownText);
      await page.click('#ai-chat-new');
      seen = await card(page);
      assert.equal(seen.chip, null);
      assert.equal(await page.evaluate(() => window.tarvolinPage.ondriFileMessage()), null);
      await page.fill('#ai-chat-input', 'Something else');
      await page.press('#ai-chat-input', 'Enter');
      await answered(page, 1);
      assert.equal(suite.cloud.chats()[2].body.attachment, undefined, 'a new conversation carries no file');
    }, { expose, open: openInLanguage(suite.engine.url, language) });
  }
});

test('a file\'s markup is shown as text, and removing the chip drops the file from the next question and says so', async () => {
  const markup = 'port = 80\n<img src=x onerror="window.hit=1"><b>bold</b> <a href="https://example.com">here</a>\n';
  const folder = makeTree(path.join(suite.files, 'remove'), { 'app.conf': markup });
  suite.cloud.answer = { first: ['Port 80.'], rest: [], hold: false, error: null };
  for (const language of ['en', 'da']) {
    await suite.withPage(async (page) => {
      await setConsent(page, true);
      await openPanel(page, 'local', folder);
      suite.cloud.requests.length = 0;
      await askFromMenu(page, 'local', 'app.conf');
      const seen = await card(page);
      assert.deepEqual([seen.kinds, seen.preview, seen.markup], [[], markup, 0], 'the file\'s markup stays characters');
      assert.equal(await page.evaluate(() => window.hit), undefined);
      await page.press('#ondri-file .ondri-file-question', 'Enter');
      await answered(page, 1);
      await page.click('#ondri-file-attached .ondri-file-remove');
      const after = await page.evaluate(() => ({ live: document.getElementById('ai-chat-live').textContent, focus: document.activeElement.id, chip: document.getElementById('ondri-file-attached').hidden }));
      assert.deepEqual(after, { live: texts[language].removed, focus: 'ai-chat-input', chip: true });
      await page.fill('#ai-chat-input', 'Thanks');
      await page.press('#ai-chat-input', 'Enter');
      await answered(page, 2);
      assert.deepEqual(suite.cloud.chats().map((c) => Boolean(c.body.attachment)), [true, false]);
      assert.equal(suite.cloud.chats()[0].body.messages[0].content, texts[language].suggest, 'an untouched field asks the suggested question');
    }, { expose, open: openInLanguage(suite.engine.url, language) });
  }
});

test('the item menu offers only text files that can be read, not folders or binary kinds, and a link is read at its target', async () => {
  const real = makeTree(path.join(suite.files, 'offer-real'), { 'real.txt': 'the real text\n' });
  const folder = makeTree(path.join(suite.files, 'offer'), { 'notes.txt': 'a\n', 'Logo.PNG': 'x', 'data.sqlite3': 'x', sub: null });
  fs.symlinkSync(path.join(real, 'real.txt'), path.join(folder, 'pointer.txt'));
  await suite.withPage(async (page) => {
    await setConsent(page, true);
    const asked = preparations(page);
    await openPanel(page, 'local', folder);
    const offered = {};
    for (const name of ['notes.txt', 'Logo.PNG', 'data.sqlite3', 'sub', 'pointer.txt']) {
      await itemMenu(page, 'local', name);
      offered[name] = await page.locator('#item-ondri').isVisible();
      await page.click('#item-cancel');
    }
    assert.deepEqual(offered, { 'notes.txt': true, 'Logo.PNG': false, 'data.sqlite3': false, sub: false, 'pointer.txt': true });
    // The local model chosen before: the question about a file goes to the cloud chat.
    await page.evaluate(() => localStorage.setItem('tarvolin-ai-source', 'local'));
    await askFromMenu(page, 'local', 'pointer.txt');
    assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tarvolin-ai-source'), document.getElementById('ai-local').hidden, document.getElementById('ai-cloud').hidden]), ['cloud', true, false]);
    assert.deepEqual(asked.map((r) => [r.path, r.name]), [[real, 'real.txt']]);
    assert.equal((await card(page)).preview, 'the real text\n');
    // Closing the card gives the chat its question form back.
    await page.click('#ondri-file .ondri-file-close');
    const closed = await card(page);
    assert.deepEqual([closed.shown, closed.chatForm, closed.focus], [false, true, 'ai-chat-input']);
  }, { expose, open: openInLanguage(suite.engine.url, 'en') });
});

test('a file changed on disk before Send shows its new text with a notice and sends nothing; a second Send sends the new text', async () => {
  for (const language of ['en', 'da']) {
    const folder = makeTree(path.join(suite.files, `changed-${language}`), { 'site.ini': 'name = old\n' });
    suite.cloud.answer = { first: ['Noted.'], rest: [], hold: false, error: null };
    await suite.withPage(async (page) => {
      await setConsent(page, true);
      await openPanel(page, 'local', folder);
      suite.cloud.requests.length = 0;
      await askFromMenu(page, 'local', 'site.ini');
      await page.fill('#ondri-file .ondri-file-question', 'Is this right?');
      fs.writeFileSync(path.join(folder, 'site.ini'), 'name = new\nport = 8080\n');
      await page.click('#ondri-file .ondri-file-send');
      await waitUntil(page, () => document.querySelector('#ondri-file .ondri-file-notice'));
      let seen = await card(page);
      assert.deepEqual([seen.state, seen.notice, seen.preview, seen.field, seen.focus], ['ready', texts[language].changed, 'name = new\nport = 8080\n', 'Is this right?', 'primary ondri-file-send']);
      assert.equal(suite.cloud.chats().length, 0, 'nothing was sent');
      await page.click('#ondri-file .ondri-file-send');
      await answered(page, 1);
      assert.equal(suite.cloud.chats()[0].body.attachment.text, 'name = new\nport = 8080\n');
      assert.equal(suite.cloud.chats()[0].body.messages[0].content, 'Is this right?');
      seen = await card(page);
      assert.equal(seen.shown, false);
    }, { expose, open: openInLanguage(suite.engine.url, language) });
  }
});

test('a blocked file is explained without Send, findings list six lines per kind and then " …", and an unreadable file is a problem with Close', async () => {
  const many = Array.from({ length: 9 }, (_, i) => `password: Hemmelig${i}xyz\n`).join('');
  const folder = makeTree(path.join(suite.files, 'kinds'), {
    '.env': `DB_PASSWORD=${dbPassword}\n`, 'many.yml': many, 'blob.txt': 'text\u0000more',
  });
  const wording = {
    en: {
      blocked: 'This is an environment file (.env), which usually holds passwords and keys. Tarvolin never sends it.',
      lines: 'lines 1, 2, 3, 4, 5, 6 …', hidden: '9 secrets are hidden', binary: 'Ondri can only read text files',
    },
    da: {
      blocked: 'Dette er en miljøfil (.env), som normalt indeholder adgangskoder og nøgler. Tarvolin sender den aldrig.',
      lines: 'linje 1, 2, 3, 4, 5, 6 …', hidden: '9 hemmeligheder er skjult', binary: 'Ondri kan kun læse tekstfiler',
    },
  };
  for (const language of ['en', 'da']) {
    await suite.withPage(async (page) => {
      await setConsent(page, true);
      await openPanel(page, 'local', folder);
      if ((await page.getAttribute('#hidden-toggle', 'aria-pressed')) !== 'true') await page.click('#hidden-toggle');
      await fileItem(page, 'local', '.env').waitFor();
      suite.cloud.requests.length = 0;

      await askFromMenu(page, 'local', '.env');
      let seen = await card(page);
      assert.deepEqual([seen.state, seen.blocked, seen.send, seen.focus], ['blocked', wording[language].blocked, null, 'icon-button ondri-file-close']);
      assert.ok(!seen.bodyText.includes(dbPassword));

      await page.click('#ondri-file .ondri-file-done');
      await askFromMenu(page, 'local', 'many.yml');
      seen = await card(page);
      assert.deepEqual(seen.kinds.map(([, lines]) => lines), [wording[language].lines], JSON.stringify(seen.kinds));
      assert.equal(seen.secrets, wording[language].hidden);

      await page.click('#ondri-file .ondri-file-close');
      await askFromMenu(page, 'local', 'blob.txt');
      seen = await card(page);
      assert.deepEqual([seen.state, seen.error, seen.send, seen.focus], ['error', wording[language].binary, null, 'icon-button ondri-file-close']);
      assert.equal(suite.cloud.chats().length, 0);
    }, { expose, open: openInLanguage(suite.engine.url, language) });
  }
});

test('asking about a second file while the first is still read shows only the second, in the conversation even from the activity view', async () => {
  const folder = makeTree(path.join(suite.files, 'twice'), { 'first.txt': 'first file\n', 'second.txt': 'second file\n' });
  await suite.withPage(async (page) => {
    await setConsent(page, true);
    await openPanel(page, 'local', folder);
    await page.click('#sidebar-ai');
    await page.click('#ondri-view-activity');
    assert.equal(await page.getAttribute('#ai-panel', 'data-view'), 'activity');
    // The engine's answer for the first file is held back until the second is shown.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let firstHeld = null;
    await page.route('**/api', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      if (body.action === 'ondri-file-prepare' && body.name === 'first.txt' && !firstHeld) {
        firstHeld = route.fetch().then(async (response) => {
          await held;
          await route.fulfill({ response });
        });
        return;
      }
      await route.continue();
    });
    await itemMenu(page, 'local', 'first.txt');
    await page.click('#item-ondri');
    await waitUntil(page, () => document.getElementById('ondri-file').dataset.state === 'reading');
    const reading = await card(page);
    assert.ok(reading.line.includes('first.txt') && reading.send === null, reading.line);
    assert.equal(await page.getAttribute('#ondri-file', 'aria-busy'), 'true');
    await askFromMenu(page, 'local', 'second.txt');
    assert.equal((await card(page)).preview, 'second file\n');
    release();
    await firstHeld;
    await page.unroute('**/api');
    // One more round trip: the late answer has surely been handled by then.
    await engineCall(page, 'ai-cloud-status');
    const seen = await card(page);
    assert.deepEqual([seen.state, seen.preview], ['ready', 'second file\n']);
    assert.ok(seen.line.includes('second.txt'));
    assert.equal(await page.getAttribute('#ai-panel', 'data-view'), 'chat');
    assert.equal(await page.locator('#ondri-file').isVisible(), true);
  }, { expose, open: openInLanguage(suite.engine.url, 'en') });
});

test('lines selected in the editor are asked about as a range, the selection ending after a line break leaving the next line out', async () => {
  const folder = makeTree(path.join(suite.files, 'editor'), { 'lines.txt': Array.from({ length: 10 }, (_, i) => `line ${i + 1}\n`).join('') });
  for (const language of ['en', 'da']) {
    await suite.withPage(async (page) => {
      await setConsent(page, true);
      const asked = preparations(page);
      await openPanel(page, 'local', folder);
      await itemMenu(page, 'local', 'lines.txt');
      await page.click('#item-text-edit');
      await page.locator('#text-editor-dialog[open]').waitFor();
      await waitUntil(page, () => document.getElementById('text-editor-text').value.startsWith('line 1'));
      assert.equal(await page.textContent('#text-editor-ondri'), texts[language].ask);
      await page.evaluate(() => {
        const text = document.getElementById('text-editor-text');
        text.focus();
        text.setSelectionRange(text.value.indexOf('line 3\n'), text.value.indexOf('line 8\n'));
      });
      await page.click('#text-editor-ondri');
      await waitUntil(page, () => document.getElementById('ondri-file').dataset.state === 'ready');
      assert.deepEqual(asked.map((r) => r.range), [{ from: 3, to: 7 }]);
      assert.equal(await page.evaluate(() => document.getElementById('text-editor-dialog').open), false, 'the editor gave way to the panel');
      const seen = await card(page);
      assert.equal(seen.preview, 'line 3\nline 4\nline 5\nline 6\nline 7\n');
      assert.equal(seen.extent, language === 'da' ? 'Linje 3–7 af 10' : 'Lines 3–7 of 10');
      assert.equal(seen.summary, language === 'da' ? 'Det, Ondri ser (5 linjer)' : 'What Ondri sees (5 lines)');
    }, { expose, open: openInLanguage(suite.engine.url, language) });
  }
});

test('a server file over SFTP is read on the server and attached with its tab, and Compare text asks about the side it was opened from', async () => {
  const local = makeTree(path.join(suite.files, 'server-local'), { 'deploy.yml': 'host: local\n' });
  const remote = suite.sshd.ownedFolder('ask-file');
  makeTree(remote, { 'deploy.yml': `host: web\ntoken: ${awsKey}\n` });
  const { uid, gid } = fs.statSync(remote);
  fs.lchownSync(path.join(remote, 'deploy.yml'), uid, gid);
  suite.cloud.answer = { first: ['It deploys to web.'], rest: [], hold: false, error: null };
  for (const language of ['en', 'da']) {
    await suite.withPage(async (page) => {
      await setConsent(page, true);
      const asked = preparations(page);
      assert.equal(await connectServer(page, suite.sshd.profile()), null);
      await openPanel(page, 'local', local);
      await openPanel(page, 'remote', remote);
      suite.cloud.requests.length = 0;
      await askFromMenu(page, 'remote', 'deploy.yml');
      let seen = await card(page);
      assert.equal(seen.state, 'ready', seen.error);
      assert.ok(seen.preview.startsWith('host: web\n') && !seen.preview.includes(awsKey), seen.preview);
      const tab = await page.evaluate(() => ({ profile: window.tarvolinPage.state.profile, connectionId: window.tarvolinPage.state.connectionId || '' }));
      assert.deepEqual(asked.map((r) => [r.side, r.path, r.name, r.profile.host, r.connectionId]), [['remote', remote, 'deploy.yml', '127.0.0.1', tab.connectionId || undefined]]);
      await page.click('#ondri-file .ondri-file-send');
      await answered(page, 1);
      assert.deepEqual(suite.cloud.chats()[0].body.attachment, { name: 'deploy.yml', language: 'yaml', text: seen.preview, truncated: false });
      const kept = await page.evaluate(() => window.tarvolinPage.ondriFileMessage().ondriSource);
      assert.deepEqual([kept.side, kept.path, kept.name, kept.profile.host, kept.connectionId, kept.sha256.length], ['remote', remote, 'deploy.yml', '127.0.0.1', tab.connectionId, 64]);

      await itemMenu(page, 'local', 'deploy.yml');
      await page.click('#item-diff');
      await page.locator('#diff-dialog[open]').waitFor();
      assert.equal(await page.textContent('#diff-ondri'), texts[language].ask);
      await page.click('#diff-ondri');
      await waitUntil(page, () => document.getElementById('ondri-file').dataset.state === 'ready');
      assert.deepEqual(asked.slice(2).map((r) => [r.side, r.path, r.name]), [['local', local, 'deploy.yml']]);
      seen = await card(page);
      assert.equal(seen.preview, 'host: local\n');
      assert.equal(await page.evaluate(() => document.getElementById('diff-dialog').open), false);
      assert.equal(seen.chip, 'deploy.yml', 'the attached file stays while another is looked at');
    }, { expose, open: openInLanguage(suite.engine.url, language) });
  }
});

test('without consent the card waits behind the consent card, and a shortened file says so on the card and on its chip; closing the panel returns to the row', async () => {
  const big = Array.from({ length: 6000 }, (_, i) => `${String(i).padStart(5, '0')} a line of the server log that repeats\n`).join('');
  const folder = makeTree(path.join(suite.files, 'consent'), { 'server.log': big });
  suite.cloud.answer = { first: ['A log.'], rest: [], hold: false, error: null };
  await suite.withPage(async (page) => {
    await setConsent(page, false);
    await openPanel(page, 'local', folder);
    suite.cloud.requests.length = 0;
    await askFromMenu(page, 'local', 'server.log');
    let seen = await card(page);
    assert.equal(seen.state, 'ready');
    assert.equal(await page.evaluate(() => !document.getElementById('ai-consent').hidden && document.getElementById('ai-chat').hidden), true, 'consent comes first');
    assert.equal(seen.send.disabled, true);
    await page.check('#ai-consent-check');
    await page.click('#ai-consent-accept');
    await waitUntil(page, () => !document.getElementById('ai-chat').hidden && !document.querySelector('#ondri-file .ondri-file-send').disabled);
    seen = await card(page);
    assert.equal(seen.extent, `Shortened: Ondri sees the start and the end (256.0 KB of ${(big.length / 1024).toFixed(1)} KB)`);
    assert.equal(suite.cloud.chats().length, 0, 'consent alone sends no file');
    await page.click('#ondri-file .ondri-file-send');
    await answered(page, 1);
    const sent = suite.cloud.chats()[0].body.attachment;
    assert.equal(sent.truncated, true);
    assert.ok(sent.text.length < big.length && sent.text.startsWith('00000 ') && sent.text.includes('Tarvolin: lines'), sent.text.slice(0, 80));
    const chips = await page.evaluate(() => [...document.querySelectorAll('.ondri-file-chip')].map((chip) => chip.textContent));
    assert.deepEqual(chips, ['Attached file:server.log(shortened)', 'Attached file:server.log(shortened)×']);

    // The panel opened for the file gives focus back to the file's row.
    await page.click('#ai-close');
    assert.equal(await page.evaluate(() => {
      const active = document.activeElement;
      return Boolean(active && active.classList.contains('file-actions') && active.closest('.file-item').textContent.includes('server.log'));
    }), true);
  }, { expose, open: openInLanguage(suite.engine.url, 'en') });
});

test('an FTP tab offers no question about its files', async () => {
  makeTree(suite.vsftpd.root, { 'readme.txt': 'over ftp\n' });
  await suite.withPage(async (page) => {
    const asked = preparations(page);
    assert.equal(await connectServer(page, suite.vsftpd.profile(), suite.vsftpd.password), null);
    await openPanel(page, 'remote', suite.vsftpd.root);
    await itemMenu(page, 'remote', 'readme.txt');
    assert.equal(await page.locator('#item-ondri').isVisible(), false);
    await page.click('#item-cancel');
    assert.deepEqual(asked, []);
  }, { expose, open: openInLanguage(suite.engine.url, 'da') });
});

test('an answer without a prepared file is the page\'s own problem, worded in the language on screen', async () => {
  const folder = makeTree(path.join(suite.files, 'nothing'), { 'a.txt': 'a\n' });
  for (const [language, title] of [['da', 'Filen kunne ikke læses'], ['en', 'The file could not be read']]) {
    await suite.withPage(async (page) => {
      await openPanel(page, 'local', folder);
      await page.route('**/api', async (route) => {
        const body = JSON.parse(route.request().postData() || '{}');
        if (body.action === 'ondri-file-prepare') await route.fulfill({ status: 200, contentType: 'application/json', body: '{}' });
        else await route.continue();
      });
      await askFromMenu(page, 'local', 'a.txt');
      const seen = await card(page);
      assert.deepEqual([seen.state, seen.error, seen.send], ['error', title, null]);
      assert.equal(await page.textContent('#ondri-file .technical code'), 'Ask Ondri about a file / ONDRI_FILE_UNAVAILABLE');
      await page.unroute('**/api');
    }, { expose, open: openInLanguage(suite.engine.url, language) });
  }
});

test('an editor with unsaved changes asks before it closes and nothing is prepared, and a change of language redraws the card and keeps the question', async () => {
  const folder = makeTree(path.join(suite.files, 'redraw'), { 'notes.md': '# Notes\n\npassword: Hemmelig1xyz\n' });
  await suite.withPage(async (page) => {
    await setConsent(page, true);
    const asked = preparations(page);
    await openPanel(page, 'local', folder);
    await itemMenu(page, 'local', 'notes.md');
    await page.click('#item-text-edit');
    await page.locator('#text-editor-dialog[open]').waitFor();
    await waitUntil(page, () => document.getElementById('text-editor-text').value.startsWith('# Notes'));
    await page.type('#text-editor-text', 'x');
    await page.click('#text-editor-ondri');
    await page.locator('#text-close-dialog[open]').waitFor();
    assert.deepEqual(asked, []);
    assert.equal(await page.evaluate(() => document.getElementById('ai-panel').dataset.open), 'false');
    await page.keyboard.press('Escape');
    await page.click('#text-editor-close');
    await page.locator('#text-close-dialog[open]').waitFor();
    await page.click('#text-close-dialog button[value="discard"]');
    await waitUntil(page, () => !document.getElementById('text-editor-dialog').open);

    await askFromMenu(page, 'local', 'notes.md');
    await page.fill('#ondri-file .ondri-file-question', 'Is the heading right?');
    await page.focus('#ondri-file .ondri-file-question');
    await page.selectOption('#language-select', 'da');
    const seen = await card(page);
    assert.deepEqual([seen.title, seen.secrets, seen.field, seen.send.text, seen.focus],
      ['Spørg Ondri om denne fil', '1 hemmelighed er skjult', 'Is the heading right?', 'Send til Ondri', 'icon-button ondri-file-close']);
    assert.deepEqual(seen.kinds, [['password', 'linje 3']]);
  }, { expose, open: openInLanguage(suite.engine.url, 'en') });
});
