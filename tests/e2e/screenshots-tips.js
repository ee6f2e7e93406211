#!/usr/bin/env node
// Screenshots of Ondri following along, at 1366×768 in both themes and both
// languages, for a person to look at: the badge on the header button with
// the panel closed after a failed connection, the tip cards (one counted up,
// a streak, a folded row), the activity view, and the consent card an
// "Explain more" waits behind. The connection fails for real; the other
// events are recorded through the page's own `ondriEvent`, as the areas do.
// node screenshots-tips.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
// The output folder defaults to tests/e2e/screenshots (ignored by git).
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, exposingPage, freePort, waitUntil } = require('./harness.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');

const still = (page) => waitUntil(page, () => document.getAnimations().every((a) => a.playState !== 'running'));

async function main() {
  if (process.argv[2]) process.env.TARVOLIN_BINARY = path.resolve(process.argv[2]);
  const out = path.resolve(process.argv[3] || path.join(__dirname, 'screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const cloud = await startCloudStandIn();
  const engine = await startEngine({ env: { TARVOLIN_TEST_CLOUD: cloud.testSwitch } });
  const browser = await launchBrowser();
  try {
    for (const theme of ['dark', 'light']) {
      for (const lang of ['en', 'da']) {
        const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
        const page = await exposingPage(context, ['request', 'ondriEvent']);
        await page.addInitScript(([code, look]) => {
          localStorage.setItem('tarvolin-language', code);
          localStorage.setItem('tarvolin-appearance', look);
          localStorage.setItem('tarvolin-welcome-done', '1');
        }, [lang, theme]);
        await page.goto(engine.url);
        await page.waitForSelector('#quick-connect:not([inert])');
        await page.evaluate(() => window.tarvolinPage.request('ai-cloud-consent', { consent: false }));
        const suffix = `${lang}-${theme}-1366`;
        const shot = async (name) => {
          await still(page);
          await page.screenshot({ path: path.join(out, `tips-${name}-${suffix}.png`) });
        };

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
        console.log(suffix, page.problems().length ? page.problems() : '');
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await engine.stop();
    await cloud.stop();
  }
  console.log(out);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
