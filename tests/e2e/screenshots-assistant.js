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
// The output folder defaults to tests/e2e/screenshots (ignored by git).
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, makeTree, tempDir, waitForListing, waitUntil } = require('./harness.js');
const { startOllamaStandIn } = require('./ollama-stand-in.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');

const still = (page) => waitUntil(page, () => document.getAnimations().every((a) => a.playState !== 'running'));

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

async function main() {
  if (process.argv[2]) process.env.TARVOLIN_BINARY = path.resolve(process.argv[2]);
  const out = path.resolve(process.argv[3] || path.join(__dirname, 'screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const files = tempDir('tarvolin-shots-assistant-');
  const root = makeTree(path.join(files, 'Projects'), { 'notes.txt': 'hello\n', 'report.pdf': 'x', site: null });
  const ollama = await startOllamaStandIn();
  ollama.models = ['llama3.2:3b', 'qwen2.5:7b'];
  ollama.advice = [
    '1. Check that the folder still exists on this computer; it may have been moved or renamed.',
    '2. Refresh the local panel and select the folder again.',
    '3. If the folder is on an external drive, make sure the drive is connected.',
    'These steps are unverified suggestions.',
  ].join('\n');
  const cloud = await startCloudStandIn();
  const engine = await startEngine({ env: { TARVOLIN_TEST_OLLAMA: ollama.address } });
  const cloudEngine = await startEngine({ env: { TARVOLIN_TEST_CLOUD: cloud.testSwitch } });
  const browser = await launchBrowser();
  try {
    for (const theme of ['dark', 'light']) {
      for (const lang of ['en', 'da']) {
        const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
        const page = await watchedPage(context);
        await page.addInitScript(([code, look]) => {
          localStorage.setItem('tarvolin-language', code);
          localStorage.setItem('tarvolin-appearance', look);
          localStorage.setItem('tarvolin-welcome-done', '1');
        }, [lang, theme]);
        await page.goto(engine.url);
        await waitForListing(page, 'local');
        await page.fill('#local-input', root);
        await page.press('#local-input', 'Enter');
        await waitForListing(page, 'local', root);
        const suffix = `${lang}-${theme}-1366`;

        await page.click('#sidebar-ai');
        await page.locator('#ai-chat-error .diagnosis').waitFor();
        await waitUntil(page, () => document.getAnimations().every((a) => a.playState !== 'running'));
        await page.screenshot({ path: path.join(out, `assistant-cloud-${suffix}.png`) });
        await page.click('#ai-source-button');
        await page.screenshot({ path: path.join(out, `assistant-source-menu-${suffix}.png`) });
        await page.click('#ai-source-local');
        await page.click('#ai-close');

        await page.fill('#local-input', path.join(root, 'missing'));
        await page.press('#local-input', 'Enter');
        await page.locator('#notice .ask-ai').click();
        await waitUntil(page, () => document.getElementById('ai-model').options.length === 2 && !document.getElementById('ai-model').disabled);
        await page.click('#ai-ask');
        await waitUntil(page, () => !document.getElementById('ai-answer').hidden);
        await page.screenshot({ path: path.join(out, `assistant-local-${suffix}.png`) });

        await page.goto(cloudEngine.url);
        await waitForListing(page, 'local');
        await page.fill('#local-input', root);
        await page.press('#local-input', 'Enter');
        await waitForListing(page, 'local', root);
        await cloudShots(page, cloud, async (name) => {
          await still(page);
          await page.screenshot({ path: path.join(out, `assistant-cloud-${name}-${suffix}.png`) });
        });
        const problems = page.problems();
        console.log(suffix, problems.length ? problems : '');
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await engine.stop();
    await cloudEngine.stop();
    await ollama.stop();
    await cloud.stop();
    fs.rmSync(files, { recursive: true, force: true });
  }
  console.log(out);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
