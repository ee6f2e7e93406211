#!/usr/bin/env node
// Screenshots of Ondri's plans at 1366×768 in both themes and both
// languages, for a person to look at: a plan's card in the chat, the paused
// queue it became, a refused proposal, and a sync plan's comparison with its
// update plan, against sshd and a stand-in of the Tarvolin AI service.
// node screenshots-plans.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
const fs = require('node:fs');
const path = require('node:path');
const {
  startEngine, exposingPage, makeTree, openToLocalListing, waitUntil, openPanel, connectServer, engineCall,
} = require('./harness.js');
const { screenshotViews } = require('./screenshot-views.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');
const { startSshd } = require('./queue-sshd.js');

const uploadPlan = {
  action: 'upload', from: 'dist', to: 'public_html', include: [], exclude: ['*.map'], deleteExtra: false,
  explanation: 'I will upload everything in dist to public_html on the server, leaving out the .map files.',
};
const syncPlan = {
  action: 'sync-upload', from: '.', to: '.', include: ['*.php'], exclude: ['*.map'], deleteExtra: false,
  explanation: 'I will update the server with the PHP files that are new or changed here.',
};

screenshotViews({
  name: 'plans',
  newPage: (context) => exposingPage(context, ['request', 'state', 'renderConnection']),
  async setUp({ files, started }) {
    fs.chmodSync(files, 0o755);
    const cloud = started(await startCloudStandIn());
    const sshd = started(await startSshd());
    const engine = started(await startEngine({ env: { TARVOLIN_TEST_CLOUD: cloud.testSwitch } }));
    return { files, cloud, sshd, engine };
  },
  async view({ page, files, cloud, sshd, engine, suffix, shot }) {
    const local = makeTree(path.join(files, suffix, 'site'), {
      dist: null, 'dist/assets': null, 'dist/index.html': '<html></html>', 'dist/app.js': 'run()', 'dist/app.js.map': '{}',
      lib: null, 'lib/a.php': '<?php', 'index.php': '<?php', 'readme.txt': 'read me',
    });
    const remote = sshd.ownedFolder(`${suffix}-www`);
    fs.mkdirSync(path.join(remote, 'public_html'));
    fs.chownSync(path.join(remote, 'public_html'), fs.statSync(remote).uid, fs.statSync(remote).gid);
    await openToLocalListing(page, engine.url);
    const refused = await connectServer(page, sshd.profile());
    if (refused) throw new Error(JSON.stringify(refused));
    await openPanel(page, 'local', local);
    await openPanel(page, 'remote', remote);
    await engineCall(page, 'ai-cloud-consent', { consent: true });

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
  },
});
