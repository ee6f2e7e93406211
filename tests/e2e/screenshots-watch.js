#!/usr/bin/env node
// Screenshots of Watch and upload: its dialog, and the Watching panel with a
// file that went up and one refused because the server has it, of an sshd on
// loopback, at 1366×768 in both themes and both languages, for a person to
// look at: node screenshots-watch.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
// The output folder defaults to tests/e2e/screenshots (ignored by git).
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, exposingPage, makeTree, tempDir, waitForListing, waitUntil, connectServer } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

async function main() {
  if (process.argv[2]) process.env.TARVOLIN_BINARY = path.resolve(process.argv[2]);
  const out = path.resolve(process.argv[3] || path.join(__dirname, 'screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const files = tempDir('tarvolin-shots-watch-');
  fs.chmodSync(files, 0o755);
  const engine = await startEngine();
  const sshd = await startSshd();
  const browser = await launchBrowser();
  try {
    for (const theme of ['dark', 'light']) {
      for (const lang of ['en', 'da']) {
        const suffix = `${lang}-${theme}-1366`;
        const root = makeTree(path.join(files, suffix, 'Website'), { 'index.html': '<p>home</p>\n', 'styles.css': 'body {}\n' });
        const served = sshd.ownedFolder(`www-${suffix}`);
        fs.writeFileSync(path.join(served, 'logo.svg'), '<svg/>\n');
        const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
        const page = await exposingPage(context, ['request', 'state', 'renderConnection']);
        await page.addInitScript(([code, look]) => {
          localStorage.setItem('tarvolin-language', code);
          localStorage.setItem('tarvolin-appearance', look);
        }, [lang, theme]);
        await page.goto(engine.url);
        await waitForListing(page, 'local');
        const problem = await connectServer(page, sshd.profile());
        if (problem) throw new Error(`connect: ${problem.title}`);
        for (const [side, folder] of [['local', root], ['remote', served]]) {
          await page.fill(`#${side}-input`, folder);
          await page.press(`#${side}-input`, 'Enter');
          await waitForListing(page, side, folder);
        }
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
        const problems = page.problems();
        console.log(suffix, problems.length ? problems : '');
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await engine.stop();
    await sshd.stop();
    fs.rmSync(files, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
