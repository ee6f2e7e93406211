#!/usr/bin/env node
// Screenshots of Ondri's suggested changes at 1366×768 in both themes and
// both languages, for a person to look at: an answer about an attached file
// with its "Show as change" buttons and a note, the change in Compare text,
// a change over a hidden secret, and the question when the file changed.
// node screenshots-change.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
const fs = require('node:fs');
const path = require('node:path');
const {
  startEngine, exposingPage, makeTree, openPanel, openToLocalListing, waitUntil, fileItem,
} = require('./harness.js');
const { screenshotViews } = require('./screenshot-views.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');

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

screenshotViews({
  name: 'assistant-change',
  newPage: (context) => exposingPage(context, ['request']),
  async setUp({ files, started }) {
    const cloud = started(await startCloudStandIn());
    const engine = started(await startEngine({ env: { TARVOLIN_TEST_CLOUD: cloud.testSwitch } }));
    return { files, cloud, engine };
  },
  async view({ page, files, cloud, engine, suffix, shot }) {
    const folder = makeTree(path.join(files, suffix), { 'app.conf': config });
    await openToLocalListing(page, engine.url);
    await openPanel(page, 'local', folder);
    await shots(page, cloud, folder, shot);
  },
});
