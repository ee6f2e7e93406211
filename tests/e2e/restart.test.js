// A person's preferences across a restart of the real engine: the engine
// listens on the port of its last start again, so the page keeps its origin
// and finds what it stored in the browser, though its token is a new one.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launchBrowser, openToLocalListing, startEngine, tempDir, watchedPage } = require('./harness.js');

async function openSettings(page) {
  await page.click('#settings-open');
  await page.locator('#settings-dialog[open]').waitFor();
}

// What the page shows of the two preferences.
function shownPreferences(page) {
  return page.evaluate(() => ({
    lang: document.documentElement.lang,
    parallel: document.getElementById('queue-parallel').value,
    refresh: document.getElementById('local-refresh').textContent.trim(),
  }));
}

test('Danish and Parallel 3 set in the page are there again after the engine restarts on its settings folder', async () => {
  const data = tempDir('tarvolin-e2e-restart-');
  const engines = [];
  const browser = await launchBrowser();
  try {
    engines.push(await startEngine({ data, keepData: true }));
    // One browser profile for both starts, as the app window keeps its own.
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await watchedPage(context);
    await openToLocalListing(page, engines[0].url);
    assert.equal((await shownPreferences(page)).lang, 'en', 'the page starts in English');

    await openSettings(page);
    await page.selectOption('#settings-language', 'da');
    await page.selectOption('#settings-parallel', '3');
    await page.click('#settings-close');
    const chosen = { lang: 'da', parallel: '3', refresh: 'Opdater' };
    assert.deepEqual(await shownPreferences(page), chosen);

    // The window closes with the engine; the next start opens it on its own link.
    await page.goto('about:blank');
    await engines[0].stop();
    engines.push(await startEngine({ data }));
    assert.equal(engines[1].origin, engines[0].origin, 'the same port, so the same origin');
    assert.notEqual(engines[1].token, engines[0].token);

    await openToLocalListing(page, engines[1].url);
    assert.deepEqual(await shownPreferences(page), chosen, 'both preferences are kept');
    await openSettings(page);
    assert.equal(await page.inputValue('#settings-language'), 'da');
    assert.equal(await page.inputValue('#settings-parallel'), '3');
    assert.deepEqual(page.problems(), [], 'no console errors or policy violations');
  } finally {
    await browser.close();
    await Promise.all(engines.map((engine) => engine.stop()));
    // Also when the second start never came about.
    for (const folder of [data, `${data}.share`]) fs.rmSync(folder, { recursive: true, force: true });
  }
});
