// Ondri AI's cloud chat in headless Chromium against the real engine, which
// a stand-in of the Tarvolin AI service on loopback answers (pinned by the
// key it made at start): consent given in the panel and withdrawn in
// Settings while an answer streams, an answer streamed and stopped, markup in
// an answer shown as the characters it is, the secret warning and what
// "Send anyway" lets leave, and a kept conversation opened again; in English
// and Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openInLanguage, engineCall, waitUntil, eventually } = require('./harness.js');
const { cloudSuite } = require('./assistant-suite.js');

const suite = cloudSuite();

const texts = {
  en: { stopped: 'The answer was stopped.', stoppedNote: 'Stopped before the answer was finished.', you: 'You', withdrawn: 'Consent to Ondri AI was withdrawn, and the saved conversations on this computer were deleted.' },
  da: { stopped: 'Svaret blev stoppet.', stoppedNote: 'Stoppet, før svaret var færdigt.', you: 'Dig', withdrawn: 'Samtykket til Ondri AI blev trukket tilbage, og de gemte samtaler på denne computer blev slettet.' },
};

function chat(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      consent: !$('ai-consent').hidden,
      chat: !$('ai-chat').hidden,
      accept: $('ai-consent-accept').disabled,
      messages: [...document.querySelectorAll('#ai-messages .ai-message')].map((li) => ({
        role: li.dataset.role,
        who: li.querySelector('.ai-who').textContent,
        text: li.querySelector('.ai-message-text') ? li.querySelector('.ai-message-text').textContent : null,
        notes: [...li.querySelectorAll('.ai-note')].map((n) => n.textContent),
      })),
      welcome: Boolean(document.querySelector('#ai-messages .ai-welcome')),
      send: { hidden: $('ai-chat-send').hidden, disabled: $('ai-chat-send').disabled },
      stop: { hidden: $('ai-chat-stop').hidden },
      status: $('ai-chat-status').textContent,
      error: $('ai-chat-error').hidden ? null : $('ai-chat-error').textContent,
      secret: !$('ai-secret').hidden,
      field: $('ai-chat-input').value,
      focus: document.activeElement.id,
      history: localStorage.getItem('tarvolin-ai-history'),
    };
  });
}

async function setConsent(page, consent) {
  const answer = await engineCall(page, 'ai-cloud-consent', { consent });
  assert.equal(answer.aiCloud && answer.aiCloud.consent, consent, JSON.stringify(answer));
}

async function openChat(page) {
  await page.click('#sidebar-ai');
  await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'true');
}

async function ask(page, question) {
  await page.fill('#ai-chat-input', question);
  await page.press('#ai-chat-input', 'Enter');
}

const opener = (language) => openInLanguage(suite.engine.url, language);

test('consent comes first, an answer streams in as text, markup and links stay characters, and Stop ends it with a note', async () => {
  const markup = '<b>Check</b> the [key](https://example.com) <img src=x onerror="window.hit=1"> <a href="https://example.com">here</a>';
  for (const language of ['en', 'da']) {
    suite.cloud.requests.length = 0;
    suite.cloud.answer = { first: [`${markup}\n\n\`\`\`sh\nls -la <dir>\n\`\`\`\n`], rest: ['never shown'], hold: true, error: null };
    await suite.withPage(async (page) => {
      await setConsent(page, false);
      await openChat(page);
      await waitUntil(page, () => !document.getElementById('ai-consent').hidden);
      let seen = await chat(page);
      assert.deepEqual([seen.consent, seen.chat, seen.accept], [true, false, true], 'the card asks before anything is sent');
      await page.check('#ai-consent-check');
      await page.click('#ai-consent-accept');
      await waitUntil(page, () => !document.getElementById('ai-chat').hidden && !document.getElementById('ai-chat-send').disabled);
      assert.equal((await engineCall(page, 'ai-cloud-status')).aiCloud.consent, true);
      assert.equal(suite.cloud.chats().length, 0, 'consent alone sends no question');

      await ask(page, 'Why does my upload fail?');
      await waitUntil(page, () => document.querySelector('#ai-messages .ai-code'));
      seen = await chat(page);
      assert.deepEqual(seen.messages.map((m) => [m.role, m.who]), [['user', texts[language].you], ['assistant', 'Ondri']]);
      assert.equal(seen.messages[0].text, 'Why does my upload fail?');
      assert.ok(seen.messages[1].text.includes(markup), seen.messages[1].text);
      assert.deepEqual([seen.send.hidden, seen.stop.hidden], [true, false], 'Stop stands where Send was');
      const shown = await page.evaluate(() => ({
        elements: document.querySelectorAll('#ai-messages b, #ai-messages img:not(.ai-who-figure), #ai-messages a').length,
        code: document.querySelector('#ai-messages .ai-code').textContent,
        hit: window.hit,
      }));
      assert.deepEqual(shown, { elements: 0, code: 'ls -la <dir>', hit: undefined });
      const sent = suite.cloud.chats()[0].body;
      assert.deepEqual(sent.messages, [{ role: 'user', content: 'Why does my upload fail?' }]);
      assert.equal(sent.lang, language);

      await page.click('#ai-chat-stop');
      await waitUntil(page, () => document.getElementById('ai-chat-stop').hidden);
      seen = await chat(page);
      assert.equal(seen.status, texts[language].stopped);
      assert.deepEqual(seen.messages[1].notes, [texts[language].stoppedNote]);
      assert.ok(!seen.messages[1].text.includes('never shown'));
      assert.deepEqual([seen.send.hidden, seen.send.disabled, seen.focus], [false, false, 'ai-chat-input']);
      assert.ok(await eventually(() => suite.cloud.open() === 0), 'the engine let go of the stopped stream');
    }, { expose: ['request'], open: opener(language) });
    suite.cloud.release();
  }
});

test('the consent card says what Explain more and Summarize with Ondri send, and asking for the open panel again focuses its check box', async () => {
  const named = {
    en: ['"Explain more"', '"Summarize with Ondri"', 'type', 'count', 'direction', 'protocol', 'age in seconds'],
    da: ['"Forklar mere"', '"Opsummér med Ondri"', 'type', 'antal', 'retning', 'protokol', 'alder i sekunder'],
  };
  for (const language of ['en', 'da']) {
    await suite.withPage(async (page) => {
      await setConsent(page, false);
      await openChat(page);
      await waitUntil(page, () => !document.getElementById('ai-consent').hidden);
      const events = await page.textContent('#ai-consent [data-i18n="html.ai-consent-events"]');
      for (const words of named[language]) assert.ok(events.includes(words), `${language}: "${words}" in ${events}`);

      // Focus leaves the panel; the next ask for it lands on the box to tick.
      await page.focus('#sidebar-ai');
      assert.equal(await page.evaluate(() => window.tarvolinPage.openAI()), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'ai-consent-check');
      assert.equal((await chat(page)).consent, true, 'the card still shows');
    }, { expose: ['request', 'openAI'], open: opener(language) });
  }
});

test('the service\'s first answer takes focus into the panel only where the person has not moved it meanwhile', async () => {
  await suite.withPage(async (page) => {
    await setConsent(page, false);
    await openChat(page);
    await waitUntil(page, () => document.activeElement.id === 'ai-consent-check');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'false');

    // The status is held on its way while the person moves to the source button.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      if (body.action === 'ai-cloud-status') await held;
      await route.continue();
    });
    const answered = page.waitForResponse((response) => (response.request().postData() || '').includes('"ai-cloud-status"'));
    await openChat(page);
    await page.focus('#ai-source-button');
    release();
    await (await answered).finished();
    await waitUntil(page, () => !document.getElementById('ai-consent').hidden);
    await page.evaluate(() => new Promise((resolve) => { setTimeout(resolve, 0); }));
    assert.equal((await chat(page)).focus, 'ai-source-button');
  }, { expose: ['request'], open: opener('en') });
});

test('a question that looks like a secret waits for Send anyway, and what leaves is masked', async () => {
  suite.cloud.answer = { first: ['Noted.'], rest: [], hold: false, error: null };
  await suite.withPage(async (page) => {
    await setConsent(page, true);
    await openChat(page);
    await waitUntil(page, () => !document.getElementById('ai-chat-send').disabled);
    suite.cloud.requests.length = 0;
    // A plain path with many slashes is no secret; it goes at once.
    await ask(page, 'Is /var/www/html/site/assets/images/logo the right folder?');
    await waitUntil(page, () => document.querySelectorAll('#ai-messages .ai-message-assistant .ai-copy').length === 1);
    assert.equal(suite.cloud.chats().length, 1);

    // The engine's scan names kinds and lines, never a value, and refuses more than a question holds.
    const scan = await engineCall(page, 'ai-secret-scan', { text: 'first line\nexport AWS_KEY=AKIAIOSFODNN7EXAMPLE' });
    assert.ok(scan.secrets.length > 0 && scan.secrets.every((f) => f.line === 2 && typeof f.type === 'string'), JSON.stringify(scan));
    assert.ok(!JSON.stringify(scan).includes('AKIAIOSFODNN7EXAMPLE'));
    assert.deepEqual(await engineCall(page, 'ai-secret-scan', { text: 'a plain question' }), {});
    assert.equal((await engineCall(page, 'ai-secret-scan', { text: 'x'.repeat(8001) })).error.code, 'AI_TOO_LARGE');
    assert.equal((await engineCall(page, 'ai-secret-scan', { text: '\u00e6'.repeat(4000) })).error, undefined, '2000 characters of two bytes each fit');

    for (const question of ['My password: Sommer2026xyz does not work', 'The key is AKIAIOSFODNN7EXAMPLE, is that right?']) {
      const before = suite.cloud.chats().length;
      await ask(page, question);
      await waitUntil(page, () => !document.getElementById('ai-secret').hidden);
      let seen = await chat(page);
      assert.deepEqual([seen.focus, seen.field], ['ai-secret-edit', question]);
      assert.equal(suite.cloud.chats().length, before, 'nothing left before the choice');
      await page.click('#ai-secret-edit');
      seen = await chat(page);
      assert.deepEqual([seen.secret, seen.focus, seen.field], [false, 'ai-chat-input', question]);
      await page.press('#ai-chat-input', 'Enter');
      await waitUntil(page, () => !document.getElementById('ai-secret').hidden);
      await page.click('#ai-secret-send');
      await waitUntil(page, (n) => document.querySelectorAll('#ai-messages .ai-copy').length === n, before + 1);
      const sent = suite.cloud.chats()[before].body.messages;
      const last = sent[sent.length - 1].content;
      assert.ok(!last.includes('Sommer2026xyz') && !last.includes('AKIAIOSFODNN7EXAMPLE'), last);
      assert.ok(last.includes('\u2022\u2022\u2022\u2022'), last);
    }
  }, { expose: ['request'], open: opener('en') });
});

test('withdrawing consent in Settings while an answer streams stops it, clears the chat and deletes the kept conversations', async () => {
  for (const language of ['en', 'da']) {
    suite.cloud.answer = { first: ['Working on it'], rest: ['later'], hold: true, error: null };
    await suite.withPage(async (page) => {
      await setConsent(page, true);
      await page.evaluate(() => localStorage.setItem('tarvolin-ai-history', JSON.stringify([{ id: 'c1', time: 1, title: 'Old', messages: [{ role: 'user', content: 'Old' }] }])));
      await openChat(page);
      await waitUntil(page, () => !document.getElementById('ai-chat-send').disabled);
      await ask(page, 'Why is it slow?');
      await waitUntil(page, () => (document.querySelector('#ai-messages .ai-message-assistant .ai-message-text') || {}).textContent === 'Working on it');
      await page.click('#settings-open');
      await page.waitForSelector('#settings-dialog[open]');
      await page.click('#settings-ai-withdraw');
      await waitUntil(page, () => document.getElementById('settings-ai-withdraw').disabled);
      const settings = await page.evaluate(() => document.getElementById('settings-status').textContent);
      assert.equal(settings, texts[language].withdrawn);
      const seen = await chat(page);
      assert.deepEqual([seen.messages.length, seen.welcome, seen.history, seen.consent], [0, true, null, true]);
      assert.equal((await engineCall(page, 'ai-cloud-status')).aiCloud.consent, false);
      assert.ok(await eventually(() => suite.cloud.open() === 0), 'withdrawal stopped the answer on its way');
    }, { expose: ['request'], open: opener(language) });
    suite.cloud.release();
  }
});

test('a kept conversation opens again with its messages and is kept again under the same id, first in the list', async () => {
  const kept = [
    { id: 'cold1', time: Date.UTC(2026, 11, 1, 9), title: 'Why did FTP_550 show?', messages: [{ role: 'user', content: 'Why did FTP_550 show?' }, { role: 'assistant', content: 'The server <i>refused</i> the file.' }] },
    { id: 'cold2', time: Date.UTC(2026, 11, 2, 9), title: 'Other', messages: [{ role: 'user', content: 'Other' }] },
  ];
  suite.cloud.answer = { first: ['Then check the permissions.'], rest: [], hold: false, error: null };
  await suite.withPage(async (page) => {
    await setConsent(page, true);
    await page.evaluate((list) => localStorage.setItem('tarvolin-ai-history', JSON.stringify(list)), kept);
    await openChat(page);
    await waitUntil(page, () => !document.getElementById('ai-chat-send').disabled);
    await page.click('#ai-history-button');
    await page.click('#ai-history-list .ai-history-entry:first-child .ai-history-text');
    let seen = await chat(page);
    assert.deepEqual(seen.messages.map((m) => [m.role, m.text]), [['user', 'Why did FTP_550 show?'], ['assistant', 'The server <i>refused</i> the file.']]);
    assert.deepEqual(JSON.parse(seen.history).map((e) => e.id), ['cold2'], 'the opened one leaves the list while it is on screen');
    assert.equal(seen.focus, 'ai-chat-input');
    suite.cloud.requests.length = 0;
    await ask(page, 'And then?');
    await waitUntil(page, () => document.querySelectorAll('#ai-messages .ai-copy').length === 2);
    assert.deepEqual(suite.cloud.chats()[0].body.messages.map((m) => m.role), ['user', 'assistant', 'user'], 'the conversation goes on');
    await page.click('#ai-chat-new');
    seen = await chat(page);
    const stored = JSON.parse(seen.history);
    assert.deepEqual(stored.map((e) => [e.id, e.messages.length]), [['cold1', 4], ['cold2', 1]]);
    assert.deepEqual([seen.welcome, seen.messages.length, seen.focus], [true, 0, 'ai-chat-input']);
  }, { expose: ['request'], open: opener('en') });
});

test('a problem opens a new conversation with its question waiting, and the service\'s refusals are shown with what to do next', async () => {
  await suite.withPage(async (page) => {
    await setConsent(page, true);
    suite.cloud.requests.length = 0;
    suite.cloud.answer = { first: ['Partly'], rest: [], hold: false, error: { code: 'AI_RATE_LIMIT', retryAfter: 90 } };
    await page.evaluate(() => window.tarvolinPage.openAI({ stage: 'Upload', code: 'FTP_550', title: 'The server refused the file', next: 'x' }, 'ftp'));
    await waitUntil(page, () => !document.getElementById('ai-chat-send').disabled);
    let seen = await chat(page);
    assert.equal(seen.field, 'Tarvolin viste fejlen FTP_550. Hvad betyder den, og hvad skal jeg tjekke først?');
    assert.equal(suite.cloud.chats().length, 0, 'the waiting question is not sent by itself');
    const before = Date.now();
    await page.press('#ai-chat-input', 'Enter');
    await page.locator('#ai-chat-error .ai-retry').waitFor();
    const after = Date.now();
    const sent = suite.cloud.chats()[0].body;
    assert.deepEqual([sent.codes[0], sent.context.protocol, sent.lang], ['FTP_550', 'ftp', 'da']);
    // The clock time 90 seconds after the answer came, as the page shows it.
    const shown = await page.textContent('#ai-chat-error .ai-retry');
    const clock = /^Du kan spørge igen kl\. (\d{2})[.:](\d{2})[.:](\d{2})\.$/.exec(shown);
    assert.ok(clock, shown);
    const secondOf = (at) => { const d = new Date(at + 90000); return (d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds(); };
    const second = (Number(clock[1]) * 60 + Number(clock[2])) * 60 + Number(clock[3]);
    const [from, to] = [secondOf(before - 1000), secondOf(after + 1000)];
    assert.ok(from <= to ? second >= from && second <= to : second >= from || second <= to, `${shown} for ${new Date(before)}`);
    seen = await chat(page);
    assert.deepEqual(seen.messages.map((m) => m.text), ['Tarvolin viste fejlen FTP_550. Hvad betyder den, og hvad skal jeg tjekke først?', 'Partly'], 'the text received stays');

    suite.cloud.answer = { first: [], rest: [], hold: false, error: { code: 'AI_BUSY' } };
    await ask(page, 'Again?');
    await page.locator('#ai-chat-error .ai-error-actions').waitFor();
    seen = await chat(page);
    assert.equal(seen.messages.length, 3, 'an answer without text leaves no empty message');
    const buttons = await page.evaluate(() => [...document.querySelectorAll('#ai-chat-error .ai-error-actions button')].map((b) => b.textContent));
    assert.deepEqual(buttons, ['Brug lokal model', 'Hjælp og support']);
    await page.click('#ai-chat-error .ai-error-actions button:first-child');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvolin-ai-source')), 'local');
    await page.evaluate(() => localStorage.setItem('tarvolin-ai-source', 'cloud'));
  }, { expose: ['request', 'openAI'], open: opener('da') });
});
