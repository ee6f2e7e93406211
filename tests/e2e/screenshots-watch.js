#!/usr/bin/env node
// Screenshots of Watch and upload: its dialog, and the Watching panel with a
// file that went up and one refused because the server has it, of an sshd on
// loopback, at 1366×768 in both themes and both languages, for a person to
// look at: node screenshots-watch.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, exposingPage, makeTree, openPanel, openToLocalListing, waitUntil, connectServer } = require('./harness.js');
const { screenshotViews } = require('./screenshot-views.js');
const { startSshd } = require('./queue-sshd.js');

screenshotViews({
  name: 'watch',
  newPage: (context) => exposingPage(context, ['request', 'state', 'renderConnection']),
  async setUp({ files, started }) {
    fs.chmodSync(files, 0o755);
    return { files, engine: started(await startEngine()), sshd: started(await startSshd()) };
  },
  async view({ page, files, engine, sshd, suffix, out }) {
    const root = makeTree(path.join(files, suffix, 'Website'), { 'index.html': '<p>home</p>\n', 'styles.css': 'body {}\n' });
    const served = sshd.ownedFolder(`www-${suffix}`);
    fs.writeFileSync(path.join(served, 'logo.svg'), '<svg/>\n');
    await openToLocalListing(page, engine.url);
    const problem = await connectServer(page, sshd.profile());
    if (problem) throw new Error(`connect: ${problem.title}`);
    for (const [side, folder] of [['local', root], ['remote', served]]) await openPanel(page, side, folder);
    await waitUntil(page, () => !document.getElementById('watch-open').disabled);
    await page.click('#watch-open');
    await page.locator('#watch-dialog[open]').waitFor();
    await page.fill('#watch-exclude', '*.log build/');
    await page.screenshot({ path: path.join(out, `watch-dialog-${suffix}.png`) });
    await page.click('#watch-submit');
    await page.locator('#watching').waitFor();
    fs.writeFileSync(path.join(root, 'about.html'), '<p>about</p>\n');
    fs.writeFileSync(path.join(root, 'logo.svg'), '<svg></svg>\n');
    await waitUntil(page, () => document.querySelectorAll('.watch-event').length >= 3);
    await page.screenshot({ path: path.join(out, `watching-${suffix}.png`) });
    for (const watch of (await page.evaluate(() => window.tarvolinPage.request('watch-status', {}))).watches) {
      await page.evaluate((id) => window.tarvolinPage.request('watch-stop', { id }), watch.id);
    }
  },
});
