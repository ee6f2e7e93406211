#!/usr/bin/env node
// Screenshots of Ondri AI's panel open beside the file panels, at 1366×768 in
// both themes and both languages, for a person to look at: the cloud source
// as this version ships it, the source menu, and the local model's answer
// from a stand-in of the Ollama service; then the cloud chat answered by a
// stand-in of the Tarvolin AI service: the consent card, an answer being
// written with Stop, a finished answer with a code block and markup shown as
// text, the secret warning, the kept conversations, and the Settings line
// after consent was withdrawn.
// node screenshots-assistant.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
const path = require('node:path');
const { startEngine, makeTree, openPanel, openToLocalListing, waitUntil } = require('./harness.js');
const { screenshotViews } = require('./screenshot-views.js');
const { startOllamaStandIn } = require('./ollama-stand-in.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');

const cloudAnswer = [
  'FTP_550 means the server refused the file. Check these first:',
  '1. The folder exists on the server and you may write to it.\n2. The file name has no characters the server refuses, like <b>this</b>.',
  '```sh\nls -la /var/www\n```',
  'Then try the upload again.',
].join('\n\n');

// The cloud chat from consent to its withdrawal, on a page with the panel closed.
async function cloudShots(page, cloud, shot) {
  await page.click('#sidebar-ai');
  await page.locator('#ai-consent:not([hidden])').waitFor();
  await page.check('#ai-consent-check');
  await shot('consent');
  await page.click('#ai-consent-accept');
  await waitUntil(page, () => !document.getElementById('ai-chat-send').disabled);
  await shot('welcome');
  const cut = cloudAnswer.indexOf('```');
  cloud.answer = { first: [cloudAnswer.slice(0, cut)], rest: [cloudAnswer.slice(cut)], hold: true, error: null };
  await page.fill('#ai-chat-input', 'Tarvolin showed the error FTP_550. What does it mean?');
  await page.press('#ai-chat-input', 'Enter');
  await waitUntil(page, () => document.querySelector('#ai-messages .ai-message-assistant .ai-message-text p'));
  await shot('streaming');
  cloud.release();
  await page.locator('#ai-messages .ai-copy').waitFor();
  await shot('answer');
  await page.fill('#ai-chat-input', 'My password: Sommer2026 does not work');
  await page.press('#ai-chat-input', 'Enter');
  await page.locator('#ai-secret:not([hidden])').waitFor();
  await shot('secret');
  await page.click('#ai-secret-edit');
  await page.click('#ai-chat-new');
  await page.click('#ai-history-button');
  await shot('history');
  await page.keyboard.press('Escape');
  await page.click('#settings-open');
  await page.click('#settings-ai-withdraw');
  await waitUntil(page, () => document.getElementById('settings-ai-withdraw').disabled);
  await page.locator('#settings-ai-status').scrollIntoViewIfNeeded();
  await shot('settings-withdrawn');
}

screenshotViews({
  name: 'assistant',
  async setUp({ files, started }) {
    const root = makeTree(path.join(files, 'Projects'), { 'notes.txt': 'hello\n', 'report.pdf': 'x', site: null });
    const ollama = started(await startOllamaStandIn());
    ollama.models = ['llama3.2:3b', 'qwen2.5:7b'];
    ollama.advice = [
      '1. Check that the folder still exists on this computer; it may have been moved or renamed.',
      '2. Refresh the local panel and select the folder again.',
      '3. If the folder is on an external drive, make sure the drive is connected.',
      'These steps are unverified suggestions.',
    ].join('\n');
    const cloud = started(await startCloudStandIn());
    const engine = started(await startEngine({ env: { TARVOLIN_TEST_OLLAMA: ollama.address } }));
    const cloudEngine = started(await startEngine({ env: { TARVOLIN_TEST_CLOUD: cloud.testSwitch } }));
    return { root, cloud, engine, cloudEngine };
  },
  async view({ page, root, cloud, engine, cloudEngine, shot }) {
    await openToLocalListing(page, engine.url);
    await openPanel(page, 'local', root);

    await page.click('#sidebar-ai');
    await page.locator('#ai-chat-error .diagnosis').waitFor();
    await shot('cloud');
    await page.click('#ai-source-button');
    await shot('source-menu');
    await page.click('#ai-source-local');
    await page.click('#ai-close');

    await page.fill('#local-input', path.join(root, 'missing'));
    await page.press('#local-input', 'Enter');
    await page.locator('#notice .ask-ai').click();
    await waitUntil(page, () => document.getElementById('ai-model').options.length === 2 && !document.getElementById('ai-model').disabled);
    await page.click('#ai-ask');
    await waitUntil(page, () => !document.getElementById('ai-answer').hidden);
    await shot('local');

    await openToLocalListing(page, cloudEngine.url);
    await openPanel(page, 'local', root);
    await cloudShots(page, cloud, (name) => shot(`cloud-${name}`));
  },
});
