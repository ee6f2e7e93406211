#!/usr/bin/env node
// Screenshots of Ondri's suggested changes at 1366×768 in both themes and
// both languages, for a person to look at: an answer about an attached file
// with its "Show as change" buttons and a note, the change in Compare text,
// a change over a hidden secret, and the question when the file changed.
// node screenshots-change.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
// The output folder defaults to tests/e2e/screenshots (ignored by git).
const fs = require('node:fs');
const path = require('node:path');
const {
  startEngine, launchBrowser, exposingPage, makeTree, tempDir, waitForListing, waitUntil, fileItem,
} = require('./harness.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');

const still = (page) => waitUntil(page, () => document.getAnimations().every((a) => a.playState !== 'running'));

const config = ['[server]', 'host = old.example', 'port = 22', 'password = Zq8vLr2pXw7nTb4k', '', '[client]', 'retries = 3', 'timeout = 10', ''].join('\n');
const answer = [
  'Raise the retries so a slow server gets another chance:',
  '```ini\n[client]\nretries = 5\ntimeout = 10\n```',
  'If the server listens elsewhere, change its port:',
  '```ini\nhost = old.example\nport = 2222\npassword = \u2022\u2022\u2022\u2022\n```',
  'A block that is in no file:',
  '```ini\n[proxy]\nurl = none\n```',
].join('\n\n');

async function shots(page, cloud, folder, shot) {
  await page.evaluate(() => window.tarvolinPage.request('ai-cloud-consent', { consent: true }));
  cloud.answer = { first: [answer], rest: [], hold: false, error: null };
  await fileItem(page, 'local', 'app.conf').locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
  await page.click('#item-ondri');
  await waitUntil(page, () => document.getElementById('ondri-file').dataset.state === 'ready');
  await page.fill('#ondri-file .ondri-file-question', 'Why does app.conf give up so soon?');
  await page.click('#ondri-file .ondri-file-send');
  await page.locator('#ai-messages .ai-copy').waitFor();
  const buttons = page.locator('#ai-messages .ondri-change-show');
  await buttons.nth(2).click();
  await page.locator('#ai-messages .ondri-change-info').waitFor();
  await page.locator('#ai-messages .ondri-change-show').nth(0).scrollIntoViewIfNeeded();
  await shot('blocks');

  await page.locator('#ai-messages .ondri-change-show').nth(0).click();
  await page.locator('#diff-dialog[open]').waitFor();
  await shot('dialog');
  fs.writeFileSync(path.join(folder, 'app.conf'), `# edited elsewhere\n${config}`);
  await page.click('#diff-ondri-save');
  await page.locator('#text-conflict-dialog[open]').waitFor();
  await shot('conflict');
  await page.click('#text-conflict-dialog button[value="reload"]');
  await waitUntil(page, () => document.getElementById('diff-dialog').open && !document.getElementById('text-conflict-dialog').open);
  await page.click('#diff-ondri-save');
  await waitUntil(page, () => !document.getElementById('diff-dialog').open);
  await shot('saved');

  await page.locator('#ai-messages .ondri-change-show').nth(1).click();
  await waitUntil(page, () => document.getElementById('diff-dialog').open || document.querySelectorAll('#ai-messages .ondri-change-note').length > 2);
  await shot('secret');
  fs.writeFileSync(path.join(folder, 'app.conf'), config);
}

async function main() {
  if (process.argv[2]) process.env.TARVOLIN_BINARY = path.resolve(process.argv[2]);
  const out = path.resolve(process.argv[3] || path.join(__dirname, 'screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const files = tempDir('tarvolin-shots-change-');
  const cloud = await startCloudStandIn();
  const engine = await startEngine({ env: { TARVOLIN_TEST_CLOUD: cloud.testSwitch } });
  const browser = await launchBrowser();
  try {
    for (const theme of ['dark', 'light']) {
      for (const lang of ['en', 'da']) {
        const folder = makeTree(path.join(files, `${lang}-${theme}`), { 'app.conf': config });
        const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
        const page = await exposingPage(context, ['request']);
        await page.addInitScript(([code, look]) => {
          localStorage.setItem('tarvolin-language', code);
          localStorage.setItem('tarvolin-appearance', look);
          localStorage.setItem('tarvolin-welcome-done', '1');
        }, [lang, theme]);
        await page.goto(engine.url);
        await waitForListing(page, 'local');
        await page.fill('#local-input', folder);
        await page.press('#local-input', 'Enter');
        await waitForListing(page, 'local', folder);
        const suffix = `${lang}-${theme}-1366`;
        await shots(page, cloud, folder, async (name) => {
          await still(page);
          await page.screenshot({ path: path.join(out, `assistant-change-${name}-${suffix}.png`) });
        });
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
