// Thumbnails of the icon view in headless Chromium against the real engine,
// sshd and vsftpd: local image tiles take their pictures, a file that is no
// image takes none, at most three reads run and only for tiles on screen,
// server thumbnails wait for their switch and never go over FTP, and an SVG
// with script is only ever an image.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, makeTree, tempDir, waitUntil, waitForListing, exposingPage, connectServer } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

const pixel = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const hostileSVG = '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8" onload="window.svgRan = 1">'
  + '<script>window.svgRan = 2</script><rect width="8" height="8" fill="red"/></svg>';
const imageCount = 150;
const imageName = (i) => `img-${String(i).padStart(3, '0')}.png`;

let engine;
let browser;
let sshd;
let vsftpd;
let files;
let folder;

// A folder of many images, one file that is no image, a text in image's
// clothing, an image above the thumbnail limit and an SVG with script.
function imageFolder(root) {
  const tree = { 'a-notes.txt': 'plain notes', 'b-fake.png': 'not a picture at all', 'c-hostile.svg': hostileSVG };
  for (let i = 0; i < imageCount; i += 1) tree[imageName(i)] = pixel;
  makeTree(root, tree);
  fs.writeFileSync(path.join(root, 'a-big.png'), pixel);
  fs.truncateSync(path.join(root, 'a-big.png'), 11 * 1024 * 1024);
  return root;
}

test.before(async () => {
  files = tempDir('tarvolin-e2e-thumbs-');
  fs.chmodSync(files, 0o755);
  folder = imageFolder(path.join(files, 'pictures'));
  [engine, browser, sshd, vsftpd] = await Promise.all([startEngine(), launchBrowser(), startSshd(), startVsftpd()]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop(), sshd && sshd.stop(), vsftpd && vsftpd.stop()]);
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

// Every preview call the page makes passes through a counter before it
// reaches the engine, held back a little so that reads overlap; with
// `unreachable` set it fails as a fetch to a stopped engine does. The page
// gets no calls' worker, so that its calls leave from its own thread, where
// the counter sits.
function countPreviews() {
  const calls = { inFlight: 0, most: 0, sent: [], delay: 120 };
  window.previewCalls = calls;
  delete window.Worker;
  const original = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    let body = null;
    try {
      body = init && typeof init.body === 'string' ? JSON.parse(init.body) : null;
    } catch {
      body = null;
    }
    if (!body || !/^preview-/.test(body.action)) return original(input, init);
    calls.inFlight += 1;
    calls.most = Math.max(calls.most, calls.inFlight);
    calls.sent.push({ action: body.action, name: body.name });
    try {
      if (calls.unreachable) throw new TypeError('Failed to fetch');
      await new Promise((resolve) => { setTimeout(resolve, calls.delay); });
      return await original(input, init);
    } finally {
      calls.inFlight -= 1;
    }
  };
}

async function withPage(stored, fn) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await exposingPage(context, ['request', 'state', 'renderConnection', 'panelThumbs']);
    await page.addInitScript(countPreviews);
    await page.goto(engine.url);
    await waitForListing(page, 'local');
    await page.evaluate((record) => {
      localStorage.removeItem('tarvolin-local-tabs');
      localStorage.setItem('tarvolin-panel-views', record);
    }, JSON.stringify(stored));
    await page.reload();
    await waitForListing(page, 'local');
    await fn(page);
    assert.deepEqual(page.problems(), [], 'no console errors or policy violations');
  } finally {
    await context.close();
  }
}

async function openPanel(page, side, target) {
  await page.fill(`#${side}-input`, target);
  await page.press(`#${side}-input`, 'Enter');
  await waitForListing(page, side, target);
}

// What each tile on screen shows: its thumbnail's source, whether it has an
// image element at all, and whether its thumbnail is settled.
function tiles(page, side) {
  return page.evaluate((s) => Object.fromEntries([...document.querySelectorAll(`#${s}-list .file-tile`)].map((item) => {
    const image = item.querySelector('.thumb-image');
    const name = item.querySelector('.file-name').textContent;
    return [name, { image: Boolean(image), src: image && !image.hidden ? image.getAttribute('src') : '', settled: Boolean(item.thumbShown) }];
  })), side);
}

function previewCalls(page) {
  return page.evaluate(() => ({ ...window.previewCalls, sent: [...window.previewCalls.sent] }));
}

test('local image tiles show thumbnails, at most three read at a time and only on screen; others show none', async () => {
  await withPage({ local: { view: 'grid' } }, async (page) => {
    await openPanel(page, 'local', folder);
    await waitUntil(page, () => {
      const items = [...document.querySelectorAll('#local-list .file-tile')].filter((item) => item.thumbImage);
      const onScreen = items.filter((item) => item.getBoundingClientRect().bottom <= document.getElementById('local-list').getBoundingClientRect().bottom);
      return onScreen.length > 3 && onScreen.every((item) => item.thumbShown);
    });
    let shown = await tiles(page, 'local');
    assert.match(shown[imageName(0)].src, /^data:image\/png;base64,/);
    const decoded = await page.evaluate((name) => {
      const item = [...document.querySelectorAll('#local-list .file-tile')].find((tile) => tile.querySelector('.file-name').textContent === name);
      return item.thumbImage.naturalWidth;
    }, imageName(0));
    assert.equal(decoded, 1, 'the picture decodes');
    assert.deepEqual(shown['a-notes.txt'], { image: false, src: '', settled: false }, 'a text file is no thumbnail candidate');
    assert.deepEqual(shown['a-big.png'], { image: false, src: '', settled: false }, 'an image above 10 MiB is not read');
    assert.deepEqual(shown['b-fake.png'], { image: true, src: '', settled: true }, 'the engine found no image: settled without one');

    // The hostile SVG is an image of the page, never its markup.
    assert.match(shown['c-hostile.svg'].src, /^data:image\/svg\+xml;base64,/);
    const svg = await page.evaluate(() => ({ ran: window.svgRan, inline: document.querySelectorAll('svg rect[fill="red"]').length }));
    assert.deepEqual(svg, { ran: undefined, inline: 0 });

    let calls = await previewCalls(page);
    assert.equal(calls.most, 3, 'three reads overlap, never more');
    const names = calls.sent.map((call) => call.name);
    assert.ok(!names.includes('a-big.png') && !names.includes('a-notes.txt'));
    assert.ok(!names.includes(imageName(imageCount - 1)), 'tiles far below are not read');
    assert.equal(new Set(names).size, names.length, 'each file is read once');

    // Down at the end, the last tiles are read; back at the top, the first
    // come from the cache without another read.
    await page.evaluate(() => { const list = document.getElementById('local-list'); list.scrollTop = list.scrollHeight; });
    await waitUntil(page, (name) => {
      const item = [...document.querySelectorAll('#local-list .file-tile')].find((tile) => tile.querySelector('.file-name').textContent === name);
      return Boolean(item && item.thumbShown);
    }, imageName(imageCount - 1));
    calls = await previewCalls(page);
    assert.ok(calls.most <= 3);
    const before = calls.sent.length;
    await page.evaluate(() => { document.getElementById('local-list').scrollTop = 0; });
    await waitUntil(page, (name) => {
      const item = [...document.querySelectorAll('#local-list .file-tile')].find((tile) => tile.querySelector('.file-name').textContent === name);
      return Boolean(item && item.thumbShown);
    }, imageName(0));
    shown = await tiles(page, 'local');
    assert.match(shown[imageName(0)].src, /^data:image\/png;base64,/);
    calls = await previewCalls(page);
    assert.equal(calls.sent.filter((call) => call.name === imageName(0)).length, 1, 'the first tile came from the cache');
    assert.ok(calls.sent.length >= before);
  });
});

test('server thumbnails wait for their switch over SFTP', async () => {
  const remote = sshd.ownedFolder('thumbs-remote');
  fs.writeFileSync(path.join(remote, 'shot.png'), pixel);
  fs.writeFileSync(path.join(remote, 'notes.txt'), 'x');
  await withPage({ remote: { view: 'grid' } }, async (page) => {
    assert.equal(await connectServer(page, sshd.profile()), null);
    await openPanel(page, 'remote', remote);
    assert.deepEqual(await tiles(page, 'remote'), {
      'notes.txt': { image: false, src: '', settled: false }, 'shot.png': { image: false, src: '', settled: false },
    }, 'no thumbnails before the switch');
    assert.deepEqual((await previewCalls(page)).sent, []);

    await page.click('#remote-columns-button');
    assert.equal(await page.isChecked('#remote-thumbnails'), false, 'off by default');
    await page.click('#remote-thumbnails');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => [...document.querySelectorAll('#remote-list .file-tile')].some((item) => item.thumbShown));
    const shown = await tiles(page, 'remote');
    assert.match(shown['shot.png'].src, /^data:image\/png;base64,/);
    assert.deepEqual((await previewCalls(page)).sent, [{ action: 'preview-remote', name: 'shot.png' }]);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tarvolin-panel-views')).remoteThumbnails), true);
  });
});

test('server thumbnails are never read over FTP, even with the switch on', async () => {
  fs.writeFileSync(path.join(vsftpd.root, 'shot.png'), pixel);
  await withPage({ remote: { view: 'grid' }, remoteThumbnails: true }, async (page) => {
    const problem = await page.evaluate(async ([profile, password]) => {
      const { request, state, renderConnection } = window.tarvolinPage;
      const answer = await request('connect', { profile, password });
      if (answer.error) return answer.error;
      state.profile = answer.profile || profile;
      renderConnection();
      return null;
    }, [vsftpd.profile(), vsftpd.password]);
    assert.equal(problem, null);
    await openPanel(page, 'remote', vsftpd.root);
    await waitUntil(page, () => [...document.querySelectorAll('#remote-list .file-tile .file-name')].some((name) => name.textContent === 'shot.png'));
    // The local panel's own tiles settle first: by then a server read would have been sent too.
    await openPanel(page, 'local', folder);
    await page.click('#local-view');
    await waitUntil(page, () => [...document.querySelectorAll('#local-list .file-tile')].some((item) => item.thumbShown));
    assert.deepEqual((await tiles(page, 'remote'))['shot.png'], { image: false, src: '', settled: false });
    assert.deepEqual((await previewCalls(page)).sent.filter((call) => call.action === 'preview-remote'), []);
  });
});

test('a thumbnail the engine never answered is read again on the next scroll', async () => {
  await withPage({ local: { view: 'grid' } }, async (page) => {
    await page.evaluate(() => { window.previewCalls.unreachable = true; });
    await openPanel(page, 'local', folder);
    await waitUntil(page, () => {
      const thumbs = window.tarvolinPage.panelThumbs;
      return window.previewCalls.sent.length >= 3 && thumbs.active === 0 && thumbs.queue.local.length === 0;
    });
    assert.equal(await page.evaluate(() => window.tarvolinPage.panelThumbs.cache.size), 0, 'nothing kept');
    assert.deepEqual((await tiles(page, 'local'))[imageName(0)], { image: true, src: '', settled: false });

    await page.evaluate(() => {
      window.previewCalls.unreachable = false;
      document.getElementById('local-list').scrollTop += 1;
    });
    await waitUntil(page, (name) => {
      const item = [...document.querySelectorAll('#local-list .file-tile')].find((tile) => tile.querySelector('.file-name').textContent === name);
      return Boolean(item && item.thumbShown);
    }, imageName(0));
    assert.match((await tiles(page, 'local'))[imageName(0)].src, /^data:image\/png;base64,/);
    const reads = (await previewCalls(page)).sent.filter((call) => call.name === imageName(0));
    assert.equal(reads.length, 2);
  });
});
