#!/usr/bin/env node
// Screenshots of the page in both themes at three window widths and at
// 1366×768 in both languages (with the Transfers page), and of its command
// palette, for a person to look at: node screenshots.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
// The output folder defaults to tests/e2e/screenshots (ignored by git).
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, makeTree, tempDir, fileItem } = require('./harness.js');

async function main() {
  if (process.argv[2]) process.env.TARVOLIN_BINARY = path.resolve(process.argv[2]);
  const out = path.resolve(process.argv[3] || path.join(__dirname, 'screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const files = tempDir('tarvolin-shots-');
  const root = makeTree(path.join(files, 'Projects'), {
    assets: null, 'client-site': null, 'Quarterly report 2026.pdf': 'x'.repeat(245000), 'notes.txt': 'hello',
    'photo-001.jpg': 'x'.repeat(1200000), 'photo-010.jpg': 'x'.repeat(900000), 'backup.tar.gz': 'x'.repeat(4000000),
  });
  fs.symlinkSync(path.join(root, 'notes.txt'), path.join(root, 'notes-link.txt'));
  const engine = await startEngine();
  const browser = await launchBrowser();
  try {
    const shots = [];
    for (const theme of ['dark', 'light']) for (const size of [[1280, 800], [960, 720], [520, 900]]) shots.push([theme, size, 'en']);
    shots.push(['dark', [1280, 800], 'da'], ['light', [960, 720], 'da']);
    // The smallest common laptop window, in both themes and both languages.
    for (const theme of ['dark', 'light']) for (const lang of ['en', 'da']) shots.push([theme, [1366, 768], lang]);
    for (const [theme, [width, height], lang] of shots) {
      {
        const context = await browser.newContext({ viewport: { width, height }, locale: lang === 'da' ? 'da-DK' : 'en-US' });
        const page = await watchedPage(context);
        await page.goto(engine.url);
        await page.locator('#local-tabs [role="tab"]').first().waitFor();
        if (theme === 'light') await page.click('#theme-toggle');
        await page.fill('#local-input', root);
        await page.press('#local-input', 'Enter');
        await page.locator(`#local-tabs [title="${root}"]`).waitFor();
        await fileItem(page, 'local', 'notes.txt').locator('.file-row').click();
        await fileItem(page, 'local', 'assets').locator('.file-row').focus();
        await page.keyboard.press('ArrowDown');
        const file = path.join(out, `page-${lang}-${theme}-${width}.png`);
        await page.screenshot({ path: file });
        if (width === 1366) {
          // The Transfers page: its queue (empty here) and history first.
          await page.keyboard.press('Control+2');
          await page.screenshot({ path: path.join(out, `transfers-${lang}-${theme}-${width}.png`) });
          await page.keyboard.press('Control+1');
        }
        if (width === 1280 || (lang === 'da' && width !== 1366)) {
          await page.keyboard.press('Control+k');
          await page.locator('#command-palette[open]').waitFor();
          await page.screenshot({ path: path.join(out, `palette-${lang}-${theme}-${width}.png`) });
          await page.keyboard.type('ny');
          await page.screenshot({ path: path.join(out, `palette-search-${lang}-${theme}-${width}.png`) });
          await page.keyboard.press('Escape');
        }
        const problems = page.problems();
        console.log(file, problems.length ? problems : '');
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await engine.stop();
    fs.rmSync(files, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
