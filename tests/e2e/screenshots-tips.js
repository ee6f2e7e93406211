#!/usr/bin/env node
// Screenshots of Ondri following along, at 1366×768 in both themes and both
// languages, for a person to look at: the badge on the header button with
// the panel closed after a failed connection, the tip cards (one counted up,
// a streak, a folded row), the activity view, and the consent card an
// "Explain more" waits behind. The connection fails for real; the other
// events are recorded through the page's own `ondriEvent`, as the areas do.
// node screenshots-tips.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
const { startEngine, exposingPage, freePort, waitUntil } = require('./harness.js');
const { screenshotViews } = require('./screenshot-views.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');

screenshotViews({
  name: 'tips',
  newPage: (context) => exposingPage(context, ['request', 'ondriEvent']),
  async setUp({ started }) {
    const cloud = started(await startCloudStandIn());
    return { engine: started(await startEngine({ env: { TARVOLIN_TEST_CLOUD: cloud.testSwitch } })) };
  },
  async view({ page, engine, shot }) {
    await page.goto(engine.url);
    await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
    await page.evaluate(() => window.tarvolinPage.request('ai-cloud-consent', { consent: false }));

    const port = await freePort();
    await page.fill('#quick-host', '127.0.0.1');
    await page.fill('#quick-user', 'demo');
    await page.fill('#quick-port', String(port));
    await page.click('#quick-submit');
    await waitUntil(page, () => !document.getElementById('ondri-badge').hidden);
    await waitUntil(page, () => !document.getElementById('quick-submit').disabled);
    if (await page.evaluate(() => document.getElementById('connect-dialog').open)) {
      await page.keyboard.press('Escape');
      await waitUntil(page, () => !document.getElementById('connect-dialog').open);
    }
    await shot('badge');

    await page.evaluate(() => {
      const { ondriEvent } = window.tarvolinPage;
      ondriEvent('connect-ok', { protocol: 'sftp', server: 'Webshop' });
      ondriEvent('transfer-done', { direction: 'upload', protocol: 'sftp', count: 1, bytes: 4812000, server: 'Webshop' });
      ondriEvent('filtered', { direction: 'upload', protocol: 'sftp', count: 12 });
      ondriEvent('queue-empty', { count: 3 });
      ondriEvent('compare-done', { protocol: 'sftp', count: 7, server: 'Webshop' });
      const failed = { code: 'FTP_550', title: 'The server refused the file', next: 'Check that you may write to this folder on the server.' };
      ondriEvent('transfer-failed', { direction: 'upload', protocol: 'ftp', count: 1, server: 'Blog', problem: failed });
      ondriEvent('transfer-failed', { direction: 'upload', protocol: 'ftp', count: 1, server: 'Blog', problem: failed });
      ondriEvent('hostkey-changed', { protocol: 'sftp', server: 'Backup', problem: { code: 'HOST_KEY_REJECTED' } });
      ondriEvent('schedule-waiting', { protocol: 'sftp', count: 4, code: 'PLAN_CONFIRM', server: 'Nightly reports' });
    });
    await page.click('#sidebar-ai');
    await waitUntil(page, () => document.getElementById('ai-panel').dataset.open === 'true');
    await shot('cards');

    await page.click('#ondri-view-activity');
    await shot('activity');

    await page.click('#ondri-view-chat');
    await page.locator('#ondri-cards .ondri-explain').first().click();
    await page.locator('#ai-consent:not([hidden])').waitFor();
    await shot('consent');
  },
});
