#!/usr/bin/env node
// Screenshots of Ondri's plans at 1366×768 in both themes and both
// languages, for a person to look at: a plan's card in the chat, the paused
// queue it became, a refused proposal, and a sync plan's comparison with its
// update plan, against sshd and a stand-in of the Tarvolin AI service.
// node screenshots-plans.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
// The output folder defaults to tests/e2e/screenshots (ignored by git).
const fs = require('node:fs');
const path = require('node:path');
const {
  startEngine, launchBrowser, exposingPage, makeTree, tempDir, waitForListing, waitUntil, openPanel, connectServer, engineCall,
} = require('./harness.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');
const { startSshd } = require('./queue-sshd.js');

const still = (page) => waitUntil(page, () => document.getAnimations().every((a) => a.playState !== 'running'));

const uploadPlan = {
  action: 'upload', from: 'dist', to: 'public_html', include: [], exclude: ['*.map'], deleteExtra: false,
  explanation: 'I will upload everything in dist to public_html on the server, leaving out the .map files.',
};
const syncPlan = {
  action: 'sync-upload', from: '.', to: '.', include: ['*.php'], exclude: ['*.map'], deleteExtra: false,
  explanation: 'I will update the server with the PHP files that are new or changed here.',
};

async function main() {
  if (process.argv[2]) process.env.TARVOLIN_BINARY = path.resolve(process.argv[2]);
  const out = path.resolve(process.argv[3] || path.join(__dirname, 'screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const files = tempDir('tarvolin-shots-plans-');
  fs.chmodSync(files, 0o755);
  const cloud = await startCloudStandIn();
  const sshd = await startSshd();
  const engine = await startEngine({ env: { TARVOLIN_TEST_CLOUD: cloud.testSwitch } });
  const browser = await launchBrowser();
  try {
    for (const theme of ['dark', 'light']) {
      for (const lang of ['en', 'da']) {
        const suffix = `${lang}-${theme}-1366`;
        const local = makeTree(path.join(files, suffix, 'site'), {
          dist: null, 'dist/assets': null, 'dist/index.html': '<html></html>', 'dist/app.js': 'run()', 'dist/app.js.map': '{}',
          lib: null, 'lib/a.php': '<?php', 'index.php': '<?php', 'readme.txt': 'read me',
        });
        const remote = sshd.ownedFolder(`${suffix}-www`);
        fs.mkdirSync(path.join(remote, 'public_html'));
        fs.chownSync(path.join(remote, 'public_html'), fs.statSync(remote).uid, fs.statSync(remote).gid);
        const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
        const page = await exposingPage(context, ['request', 'state', 'renderConnection']);
        await page.addInitScript(([code, look]) => {
          localStorage.setItem('tarvolin-language', code);
          localStorage.setItem('tarvolin-appearance', look);
          localStorage.setItem('tarvolin-welcome-done', '1');
        }, [lang, theme]);
        await page.goto(engine.url);
        await waitForListing(page, 'local');
        const refused = await connectServer(page, sshd.profile());
        if (refused) throw new Error(JSON.stringify(refused));
        await openPanel(page, 'local', local);
        await openPanel(page, 'remote', remote);
        await engineCall(page, 'ai-cloud-consent', { consent: true });
        const shot = async (name) => {
          await still(page);
          await page.screenshot({ path: path.join(out, `plans-${name}-${suffix}.png`) });
        };

        await page.click('#sidebar-ai');
        await waitUntil(page, () => !document.getElementById('ondri-plan-make').disabled);
        cloud.plan = uploadPlan;
        await page.fill('#ai-chat-input', 'upload dist to public_html without .map files');
        await page.click('#ondri-plan-make');
        await page.locator('#ai-messages .ondri-plan').waitFor();
        await shot('card');
        await page.click('#ai-messages .ondri-plan button.primary');
        await waitUntil(page, () => window.tarvolinPage.state.page === 'transfers' && window.tarvolinPage.state.jobs.length > 0);
        await shot('queued');
        await page.click('#files-nav');
        await openPanel(page, 'local', local);
        await openPanel(page, 'remote', remote);

        await page.route('**/api', async (route) => {
          const body = JSON.parse(route.request().postData() || '{}');
          const response = await route.fetch();
          if (body.action !== 'ondri-plan') return route.fulfill({ response });
          const answer = await response.json();
          return route.fulfill({ response, json: { ...answer, ondriPlan: { ...answer.ondriPlan, deleteExtra: true } } });
        });
        await page.fill('#ai-chat-input', 'upload dist and delete the rest');
        await page.click('#ondri-plan-make');
        await page.locator('#ai-chat-error:not([hidden])').waitFor();
        await shot('refused');
        await page.unroute('**/api');

        cloud.plan = syncPlan;
        await page.fill('#ai-chat-input', 'update the server with the php files');
        await page.click('#ondri-plan-make');
        await page.locator('#ai-messages .ondri-plan >> nth=1').waitFor();
        await shot('sync-card');
        await page.click('#ai-messages .ondri-plan >> nth=1 >> button.primary');
        await waitUntil(page, () => !document.getElementById('plan-panel').hidden, null, 60000);
        await shot('compare');
        console.log(suffix, page.problems().length ? page.problems() : '');
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await engine.stop();
    await sshd.stop();
    await cloud.stop();
    fs.rmSync(files, { recursive: true, force: true });
  }
  console.log(out);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
