// The local-model form of Ondri AI's panel in headless Chromium against the
// real engine and a stand-in of the Ollama service that records what it was
// sent: the installed models, an explanation from the problem's code and the
// protocol alone, shown as text; cancelling, closing the panel meanwhile, no
// models and a failing service; in English and Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { waitUntil } = require('./harness.js');
const { assistantSuite } = require('./assistant-suite.js');

const suite = assistantSuite('tarvolin-e2e-assistant-local-');
const { open } = suite;
const expose = ['openAI', 'state'];

function localForm(page) {
  return page.evaluate(() => ({
    models: [...document.querySelectorAll('#ai-model option')].map((o) => o.value),
    status: document.getElementById('ai-status').textContent,
    answer: document.getElementById('ai-answer').hidden ? null : document.getElementById('ai-answer').textContent,
    answerElements: document.getElementById('ai-answer').children.length,
    error: document.getElementById('ai-error').hidden ? null : document.querySelector('#ai-error .diagnosis-title').textContent,
    askAI: document.querySelectorAll('#ai-error .ask-ai').length,
    busy: [document.getElementById('ai-model').disabled, document.getElementById('ai-reload').disabled, !document.getElementById('ai-cancel').hidden],
    ask: document.getElementById('ai-ask').disabled,
    mood: document.getElementById('ai-panel').dataset.mood,
    focus: document.activeElement.id,
  }));
}

test('the local model explains a problem from its code and protocol alone, and its answer stays text', async () => {
  const secretFolder = path.join(suite.files, 'customer-acme-secret');
  const markup = '<b>Check</b> the [folder](https://example.com) <img src=x onerror="alert(1)">';
  for (const [language, ready] of [['en', 'AI explanation ready. Review the suggestions before taking action.'], ['da', 'AI-forklaringen er klar. Gennemgå forslagene, før du gør noget.']]) {
    suite.ollama.models = ['qwen2:1.5b', 'llama3:8b', 'bad name'];
    suite.ollama.advice = `\n  ${markup}  \n`;
    suite.ollama.requests.length = 0;
    await suite.withPage(async (page) => {
      await page.fill('#local-input', secretFolder);
      await page.press('#local-input', 'Enter');
      const ask = page.locator('#notice .ask-ai');
      await ask.waitFor();
      await ask.click();
      await waitUntil(page, () => document.getElementById('ai-model').options.length === 2 && !document.getElementById('ai-model').disabled);
      const listed = await localForm(page);
      assert.deepEqual(listed.models, ['llama3:8b', 'qwen2:1.5b'], 'valid names, sorted');
      assert.equal(listed.ask, false);
      await page.selectOption('#ai-model', 'qwen2:1.5b');
      await page.click('#ai-ask');
      await waitUntil(page, () => !document.getElementById('ai-answer').hidden);
      const answered = await localForm(page);
      assert.equal(answered.answer, markup, 'trimmed, and as text');
      assert.equal(answered.answerElements, 0, 'no markup became elements');
      assert.equal(answered.status, ready);
      assert.equal(answered.focus, 'ai-answer');
      assert.equal(answered.mood, 'idle');

      const chats = suite.ollama.chats();
      assert.equal(chats.length, 1);
      assert.equal(chats[0].body.model, 'qwen2:1.5b');
      assert.equal(chats[0].body.messages[1].content, 'Protocol: sftp. Diagnostic: The selected local path no longer exists.');
      const sent = JSON.stringify(suite.ollama.requests);
      for (const leak of ['customer-acme-secret', suite.files, 'LOCAL_PATH_NOT_FOUND']) assert.ok(!sent.includes(leak), `${leak} never reaches the model`);
    }, { open: open(language, { 'tarvolin-ai-source': 'local' }) });
  }
});

// The engine runs one local-model request at a time: a cancelled one may
// still be ending there, so the model list is asked again until it answers.
async function untilEngineFree(page) {
  const deadline = Date.now() + 30000;
  for (;;) {
    await page.click('#ai-reload');
    await waitUntil(page, () => !document.getElementById('ai-reload').disabled);
    if ((await localForm(page)).error === null) return;
    if (Date.now() > deadline) throw new Error('the engine stayed busy');
  }
}

test('a local request can be cancelled, is dropped when the panel closes, and the form says when no model or no service is there', async () => {
  suite.ollama.models = ['llama3:8b'];
  suite.ollama.advice = 'Late answer';
  await suite.withPage(async (page) => {
    const problem = { stage: 'Connect', code: 'FTP_550', title: 'The server refused access', next: 'x' };
    await page.evaluate((p) => window.tarvolinPage.openAI(p, 'ftp'), problem);
    await waitUntil(page, () => document.getElementById('ai-model').value === 'llama3:8b' && !document.getElementById('ai-model').disabled);
    assert.equal((await localForm(page)).status, 'Choose a model and ask for an explanation.');

    suite.ollama.hold();
    const before = suite.ollama.chats().length;
    await page.click('#ai-ask');
    await waitUntil(page, () => !document.getElementById('ai-cancel').hidden);
    const busy = await localForm(page);
    assert.deepEqual([busy.busy, busy.ask, busy.status, busy.mood, busy.focus], [[true, true, true], true, 'Asking the selected model…', 'thinking', 'ai-cancel']);
    // The question reaches the model before it is cancelled: the page's call
    // may still be on its way to the engine when the button shows.
    const deadline = Date.now() + 30000;
    while (suite.ollama.chats().length === before && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 25));
    assert.equal(suite.ollama.chats()[before].body.messages[1].content, 'Protocol: ftp. Diagnostic: The FTP server refused access to a file or folder.');
    await page.click('#ai-cancel');
    const cancelled = await localForm(page);
    assert.deepEqual([cancelled.busy, cancelled.status, cancelled.focus, cancelled.answer], [[false, false, false], '', 'ai-model', null]);
    suite.ollama.release();
    await untilEngineFree(page);

    // Closing the panel while an explanation runs drops it: reopened, the
    // panel shows neither that answer nor a late one.
    suite.ollama.hold();
    await page.click('#ai-ask');
    await waitUntil(page, () => !document.getElementById('ai-cancel').hidden);
    await page.click('#ai-close');
    suite.ollama.release();
    await page.click('#sidebar-ai');
    await waitUntil(page, () => !document.getElementById('ai-model').disabled);
    assert.equal((await localForm(page)).answer, null, 'the model list came back after the released answer, which was dropped');

    suite.ollama.models = [];
    await page.click('#ai-reload');
    await waitUntil(page, () => document.getElementById('ai-status').textContent.startsWith('No installed'));
    const none = await localForm(page);
    assert.deepEqual([none.models, none.ask], [[''], true], 'the placeholder is back and nothing can be asked');

    suite.ollama.tagsStatus = 500;
    try {
      await page.click('#ai-reload');
      await page.locator('#ai-error .diagnosis').waitFor();
      const failed = await localForm(page);
      assert.deepEqual([failed.error, failed.askAI, failed.status, failed.mood], ['The local AI service is unavailable', 0, '', 'error']);
    } finally {
      suite.ollama.tagsStatus = 200;
    }
  }, { expose, open: open('en', { 'tarvolin-ai-source': 'local' }) });
});

test('the local service\'s problems are worded in Danish, without an Ask AI button', async () => {
  suite.ollama.tagsStatus = 500;
  try {
    await suite.withPage(async (page) => {
      await page.click('#sidebar-ai');
      await page.locator('#ai-error .diagnosis').waitFor();
      const failed = await localForm(page);
      assert.deepEqual([failed.error, failed.askAI, failed.mood], ['Den lokale AI-tjeneste er ikke tilgængelig', 0, 'error']);
      assert.equal(await page.innerText('#ai-state-text'), 'Ondri har brug for din opmærksomhed');
    }, { open: open('da', { 'tarvolin-ai-source': 'local' }) });
  } finally {
    suite.ollama.tagsStatus = 200;
  }
});
