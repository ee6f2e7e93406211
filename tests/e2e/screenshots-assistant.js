#!/usr/bin/env node
// Screenshots of Ondri AI's panel open beside the file panels, at 1366×768 in
// both themes and both languages, for a person to look at: the cloud source
// as this version ships it, the source menu, and the local model's answer
// from a stand-in of the Ollama service.
// node screenshots-assistant.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
// The output folder defaults to tests/e2e/screenshots (ignored by git).
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, makeTree, tempDir, waitForListing, waitUntil } = require('./harness.js');
const { startOllamaStandIn } = require('./ollama-stand-in.js');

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
  const engine = await startEngine({ env: { TARVOLIN_TEST_OLLAMA: ollama.address } });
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
        const problems = page.problems();
        console.log(suffix, problems.length ? problems : '');
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await engine.stop();
    await ollama.stop();
    fs.rmSync(files, { recursive: true, force: true });
  }
  console.log(out);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
