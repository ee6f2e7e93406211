#!/usr/bin/env node
// Screenshots of asking Ondri about a file, at 1366×768 in both themes and
// both languages, for a person to look at: the item menu's offer, the card of
// a file with hidden secrets and its masked text unfolded, the notice of a
// file changed before Send, the chip of the attached file above the chat's
// question field with the question that carried it, lines selected in the
// editor and their card, a file that is never sent and a file that cannot be
// read; answered by a stand-in of the Tarvolin AI service.
// node screenshots-file-question.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, makeTree, openPanel, openToLocalListing, waitUntil } = require('./harness.js');
const { screenshotViews } = require('./screenshot-views.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');

const config = [
  '# Connection to the shop database',
  '[database]',
  'host = db.internal',
  'user = shop',
  'password = Vinter2026-hemmelig',
  '',
  '[mail]',
  'smtp_password = Sommer2026-hemmelig',
  'aws_key = AKIAIOSFODNN7EXAMPLE',
  '',
].join('\n');

function row(page, name) {
  return page.locator('#local-list .file-item').filter({ has: page.locator('.file-name', { hasText: name }) });
}

async function ask(page, name) {
  await row(page, name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
  await page.click('#item-ondri');
  await waitUntil(page, () => ['ready', 'blocked', 'error'].includes(document.getElementById('ondri-file').dataset.state));
}

screenshotViews({
  name: 'file-question',
  async setUp({ files, started }) {
    const root = makeTree(path.join(files, 'Projects'), {
      'shop.ini': config, '.env': 'DB_PASSWORD=Vinter2026\n', 'logo.png': 'x', 'dump.bin.txt': 'a\u0000b', site: null,
    });
    const cloud = started(await startCloudStandIn());
    cloud.answer = { first: ['The file sets up the shop\'s database and its mail. The passwords are hidden, as they should be.'], rest: [], hold: false, error: null };
    const engine = started(await startEngine({ env: { TARVOLIN_TEST_CLOUD: cloud.testSwitch } }));
    return { root, engine };
  },
  async view({ page, root, engine, shot }) {
    fs.writeFileSync(path.join(root, 'shop.ini'), config);
    await openToLocalListing(page, engine.url);
    await openPanel(page, 'local', root);
    if ((await page.getAttribute('#hidden-toggle', 'aria-pressed')) !== 'true') await page.click('#hidden-toggle');
    await row(page, '.env').waitFor();

    // Consent first, as a person gives it in the panel; the engine keeps it.
    await page.click('#sidebar-ai');
    await waitUntil(page, () => !document.getElementById('ai-consent').hidden || !document.getElementById('ai-chat-send').disabled);
    if (!(await page.locator('#ai-consent').isHidden())) {
      await page.check('#ai-consent-check');
      await page.click('#ai-consent-accept');
      await waitUntil(page, () => !document.getElementById('ai-chat-send').disabled);
    }
    await page.click('#ai-close');

    await row(page, 'shop.ini').locator('.file-actions').click();
    await page.locator('#item-dialog[open]').waitFor();
    await shot('menu');
    await page.click('#item-ondri');
    await waitUntil(page, () => document.getElementById('ondri-file').dataset.state === 'ready');
    await shot('ready');
    await page.click('#ondri-file .ondri-file-preview summary');
    await shot('preview');
    fs.writeFileSync(path.join(root, 'shop.ini'), `${config}timeout = 30\n`);
    await page.click('#ondri-file .ondri-file-send');
    await page.locator('#ondri-file .ondri-file-notice').waitFor();
    await shot('changed');
    await page.click('#ondri-file .ondri-file-send');
    await page.locator('#ai-messages .ai-copy').waitFor();
    await shot('attached');

    // The editor's lines 3 to 5 asked about as a range.
    await row(page, 'shop.ini').locator('.file-actions').click();
    await page.locator('#item-dialog[open]').waitFor();
    await page.click('#item-text-edit');
    await page.locator('#text-editor-dialog[open]').waitFor();
    await waitUntil(page, () => document.getElementById('text-editor-text').value.startsWith('#'));
    await page.evaluate(() => {
      const text = document.getElementById('text-editor-text');
      const lines = text.value.split('\n');
      const start = lines.slice(0, 2).join('\n').length + 1;
      text.focus();
      text.setSelectionRange(start, start + lines.slice(2, 5).join('\n').length + 1);
    });
    await shot('editor');
    await page.click('#text-editor-ondri');
    await waitUntil(page, () => document.getElementById('ondri-file').dataset.state === 'ready');
    await shot('range');
    await page.click('#ondri-file .ondri-file-close');

    await ask(page, '.env');
    await shot('blocked');
    await page.click('#ondri-file .ondri-file-done');
    await ask(page, 'dump.bin.txt');
    await shot('error');
    await page.click('#ondri-file .ondri-file-done');
  },
});
