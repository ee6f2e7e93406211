// The frame every screenshot script shares, for a person to look at the page:
// the engine named on the command line, the output folder, both themes and
// both languages at 1366×768 in a fresh browser context each (the welcome
// screen already done), a `shot` that waits for animations to end, the page's
// own errors printed per view, and everything the script started stopped at
// the end, also when a view fails.
//   node screenshots-NAME.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
// The output folder defaults to tests/e2e/screenshots (ignored by git).
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, tempDir, waitUntil, watchedPage } = require('./harness.js');

const still = (page) => waitUntil(page, () => document.getAnimations().every((a) => a.playState !== 'running'));

// `setUp({ files, started })` starts what the views need and gives back what
// they use; each thing handed to `started` is stopped at the end, the last
// first. `view({ page, lang, theme, suffix, shot, out, ...set })` draws one
// theme and language; `shot(shown)` writes `<name>-<shown>-<suffix>.png`.
// `newPage` makes each page (a watched page unless the views need more).
function screenshotViews({ name, setUp = async () => ({}), view, newPage = watchedPage }) {
  async function run() {
    if (process.argv[2]) process.env.TARVOLIN_BINARY = path.resolve(process.argv[2]);
    const out = path.resolve(process.argv[3] || path.join(__dirname, 'screenshots'));
    fs.mkdirSync(out, { recursive: true });
    const files = tempDir(`tarvolin-shots-${name}-`);
    const running = [];
    const started = (thing) => {
      running.push(thing);
      return thing;
    };
    let browser = null;
    try {
      const set = await setUp({ files, started });
      browser = await launchBrowser();
      for (const theme of ['dark', 'light']) {
        for (const lang of ['en', 'da']) {
          const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
          try {
            const page = await newPage(context);
            await page.addInitScript(([code, look]) => {
              localStorage.setItem('tarvolin-language', code);
              localStorage.setItem('tarvolin-appearance', look);
              localStorage.setItem('tarvolin-welcome-done', '1');
            }, [lang, theme]);
            const suffix = `${lang}-${theme}-1366`;
            const shot = async (shown) => {
              await still(page);
              await page.screenshot({ path: path.join(out, `${name}-${shown}-${suffix}.png`) });
            };
            await view({ ...set, page, lang, theme, suffix, shot, out });
            const problems = page.problems();
            console.log(suffix, problems.length ? problems : '');
          } finally {
            await context.close();
          }
        }
      }
    } finally {
      if (browser) await browser.close();
      for (const thing of running.reverse()) await thing.stop();
      fs.rmSync(files, { recursive: true, force: true });
    }
    console.log(out);
  }
  run().catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
}

module.exports = { screenshotViews, still };
