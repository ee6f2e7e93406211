#!/usr/bin/env node
// Screenshots of Ondri AI's cloud chat beside the file panels, at 1366×768 in
// both themes and both languages, for a person to look at: the consent card,
// an answer being written with Stop, a finished answer holding a code block
// and markup shown as text, the secret warning, the kept conversations, and
// the Settings line after consent was withdrawn. A stand-in of the service
// answers on loopback.
// node screenshots-cloud.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
// The output folder defaults to tests/e2e/screenshots (ignored by git).
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, makeTree, tempDir, waitForListing, waitUntil } = require('./harness.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');

const still = (page) => waitUntil(page, () => document.getAnimations().every((a) => a.playState !== 'running'));

async function main() {
  if (process.argv[2]) process.env.TARVOLIN_BINARY = path.resolve(process.argv[2]);
  const out = path.resolve(process.argv[3] || path.join(__dirname, 'screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const files = tempDir('tarvolin-shots-cloud-');
  const root = makeTree(path.join(files, 'Projects'), { 'notes.txt': 'hello\n', 'report.pdf': 'x', site: null });
  const cloud = await startCloudStandIn();
  const engine = await startEngine({ env: { TARVOLIN_TEST_CLOUD: cloud.testSwitch } });
  const browser = await launchBrowser();
  const answer = [
    'FTP_550 means the server refused the file. Check these first:',
    '1. The folder exists on the server and you may write to it.\n2. The file name has no characters the server refuses, like <b>this</b>.',
    '```sh\nls -la /var/www\n```',
    'Then try the upload again.',
  ].join('\n\n');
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
        const shot = async (name) => {
          await still(page);
          await page.screenshot({ path: path.join(out, `cloud-${name}-${suffix}.png`) });
        };

        await page.click('#sidebar-ai');
        await page.locator('#ai-consent:not([hidden])').waitFor();
        await page.check('#ai-consent-check');
        await shot('consent');
        await page.click('#ai-consent-accept');
        await waitUntil(page, () => !document.getElementById('ai-chat-send').disabled);
        await shot('welcome');

        const cut = answer.indexOf('```');
        cloud.answer = { first: [answer.slice(0, cut)], rest: [answer.slice(cut)], hold: true, error: null };
        await page.fill('#ai-chat-input', 'Tarvolin showed the error FTP_550. What does it mean?');
        await page.press('#ai-chat-input', 'Enter');
        await waitUntil(page, () => document.querySelector('#ai-messages .ai-message-assistant p:not(.ai-who):not(.ai-writing)'));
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
        const problems = page.problems();
        console.log(suffix, problems.length ? problems : '');
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await engine.stop();
    await cloud.stop();
    fs.rmSync(files, { recursive: true, force: true });
  }
  console.log(out);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
