// The preview dialog in headless Chromium against the real engine, sshd and
// vsftpd: text and images from either panel, zoom, the arrows stepping
// through a folder's images past one that fails, links read at their target,
// an SVG whose script never runs, FTP tabs without Preview, a read abandoned
// with its item dialog, and the Danish wording in the light theme.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, openInLanguage, openPanel, connectServer, fileItem, previewShown: shown } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

const suite = pageSuite({ servers: { sshd: startSshd, vsftpd: startVsftpd }, files: 'tarvolin-e2e-preview-' });

// A 2 × 3 PNG, so the heading's dimensions say which image is shown.
const png2x3 = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAYAAAC56t6BAAAAEklEQVR42mP8z8DwnwEJMKFzAEBbA/9KbGCCAAAAAElFTkSuQmCC', 'base64');
const pixel = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const hostileSVG = '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8" onload="window.svgRan = 1">'
  + '<script>window.svgRan = 2</script><foreignObject><div xmlns="http://www.w3.org/1999/xhtml" id="svg-inline">x</div></foreignObject>'
  + '<rect width="8" height="8" fill="red"/></svg>';
const markupText = '<b id="not-markup">bold?</b>\n<img src=x onerror="window.textRan = 1">\n';

const expose = ['request', 'state', 'renderConnection'];

function open(language = 'en', theme = 'dark') {
  return (page) => openInLanguage(suite.engine.url, language, theme)(page);
}

async function openMenu(page, side, name) {
  await fileItem(page, side, name).locator('.file-actions').click();
  await page.locator('#item-dialog[open]').waitFor();
}

async function previewOf(page, side, name) {
  await openMenu(page, side, name);
  await page.click('#item-preview');
  await page.locator('#preview-dialog[open]').waitFor();
}

// Whether an image address still loads in the page.
function addressLoads(page, address) {
  return page.evaluate((src) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(true);
    image.onerror = () => resolve(false);
    image.src = src;
  }), address);
}

async function waitForShown(page, title) {
  await waitUntil(page, (name) => document.getElementById('preview-title').textContent === name
    && !document.getElementById('preview-status').textContent.startsWith('Reading'), title);
}

test('a local text shows as plain text, images zoom and the arrows step through the folder past one that fails', async () => {
  const folder = makeTree(path.join(suite.files, 'pictures'), {
    'a.png': png2x3, 'b-notes.txt': markupText, 'c.png': pixel, 'd-broken.png': Buffer.concat([png2x3.subarray(0, 8), Buffer.alloc(24)]), 'e.svg': hostileSVG,
  });
  fs.symlinkSync(path.join(folder, 'b-notes.txt'), path.join(folder, 'link-to-notes.txt'));
  fs.symlinkSync(path.join(folder, 'gone.txt'), path.join(folder, 'broken-link.txt'));
  await suite.withPage(async (page) => {
    await openPanel(page, 'local', folder);

    await previewOf(page, 'local', 'b-notes.txt');
    let view = await shown(page);
    assert.equal(view.text, markupText, 'the text is shown as it is');
    assert.equal(view.image, null);
    assert.equal(view.zoom, null);
    assert.equal(view.location, `This computer · ${folder} · ${Buffer.byteLength(markupText)} B`);
    assert.equal(view.hint, 'Read-only UTF-8 text · up to 256 KiB');
    assert.equal(view.focus, 'preview-text');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('not-markup'), window.textRan]), [null, undefined], 'no markup of a text runs');
    await page.keyboard.press('ArrowRight');
    assert.equal((await shown(page)).title, 'b-notes.txt', 'a text does not step');
    await page.click('#preview-close');
    await waitUntil(page, () => !document.getElementById('preview-dialog').open);
    assert.equal(await page.evaluate(() => document.activeElement.className), 'file-actions', 'focus goes back to the row');
    assert.equal(await page.locator('#preview-title').textContent(), 'Text preview');

    // A link is read at its target; one without a target offers no Preview.
    await previewOf(page, 'local', 'link-to-notes.txt');
    assert.equal((await shown(page)).text, markupText);
    await page.keyboard.press('Escape');
    assert.equal(await fileItem(page, 'local', 'broken-link.txt').count(), 1);
    assert.equal(await fileItem(page, 'local', 'broken-link.txt').locator('.file-actions').count(), 0, 'a broken link has no item menu to preview from');

    await previewOf(page, 'local', 'a.png');
    view = await shown(page);
    assert.equal(view.image, 'blob', 'a picture is shown from its bytes');
    const first = await page.getAttribute('#preview-image', 'src');
    assert.match(view.location, / · 2 × 3 px$/);
    assert.equal(view.hint, 'Read-only image · ← → other images in this folder · click to zoom');
    assert.equal(view.zoom, '100 %');
    assert.equal(view.focus, 'preview-frame');
    assert.equal(await page.evaluate(() => document.getElementById('preview-image').naturalWidth), 2, 'the picture decodes');
    await page.click('#preview-frame');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('preview-frame').className,
      document.getElementById('preview-zoom').textContent, document.getElementById('preview-zoom').getAttribute('aria-pressed'),
      document.getElementById('preview-image').title]), ['preview-frame zoomed', 'Fit', 'true', 'Click to fit the window']);
    await page.click('#preview-zoom');
    assert.equal(await page.locator('#preview-frame').getAttribute('class'), 'preview-frame');

    await page.keyboard.press('ArrowLeft');
    assert.equal((await shown(page)).title, 'a.png', 'nothing before the first image');
    await page.keyboard.press('ArrowRight');
    await waitForShown(page, 'c.png');
    view = await shown(page);
    assert.match(view.location, / · 1 × 1 px$/, 'the text file between is skipped');
    assert.equal(await addressLoads(page, first), false, 'the picture stepped away from is given back');
    const second = await page.getAttribute('#preview-image', 'src');
    assert.equal(await addressLoads(page, second), true);
    await page.keyboard.press('ArrowRight');
    await waitUntil(page, () => document.getElementById('preview-title').textContent === 'd-broken.png'
      && document.getElementById('preview-status').textContent !== '' && !document.getElementById('preview-status').textContent.startsWith('Reading'));
    view = await shown(page);
    assert.equal(view.image, null, 'a failed image shows no picture');
    assert.equal(view.text, null);
    assert.equal(view.location, `This computer · ${folder}`, 'no size for a file that failed');
    assert.match(view.status, /^.+\. .+/, 'the problem and its next step');
    assert.ok(await page.locator('#preview-dialog').evaluate((d) => d.open), 'the dialog stays open');

    // The SVG comes next: an image from a data address, its script inert.
    await page.keyboard.press('ArrowRight');
    await waitForShown(page, 'e.svg');
    view = await shown(page);
    assert.equal(view.image, 'data:image/svg+xml;base64');
    assert.equal(view.status, '');
    await waitUntil(page, () => document.getElementById('preview-image').complete);
    assert.deepEqual(await page.evaluate(() => [window.svgRan, document.getElementById('svg-inline'),
      document.querySelectorAll('svg rect[fill="red"]').length]), [undefined, null, 0], 'no script or markup of the SVG is in the page');
    await page.keyboard.press('ArrowRight');
    assert.equal((await shown(page)).title, 'e.svg', 'no wrapping past the last image');
    await page.keyboard.press('Shift+ArrowLeft');
    assert.equal((await shown(page)).title, 'e.svg', 'a modified arrow does not step');
    await page.keyboard.press('ArrowLeft');
    await waitForShown(page, 'd-broken.png');
    await page.keyboard.press('ArrowLeft');
    await waitForShown(page, 'c.png');
    assert.equal((await shown(page)).status, '', 'stepping on past a failure shows the next image');
    const last = await page.getAttribute('#preview-image', 'src');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('preview-dialog').open);
    assert.deepEqual([await addressLoads(page, second), await addressLoads(page, last)], [false, false], 'closing gives the picture back');
  }, { expose, open: open(), allowed: [/ERR_FILE_NOT_FOUND/] });
});

test('a server file previews over SFTP, and an FTP tab offers no Preview', async () => {
  const remote = suite.sshd.ownedFolder('preview-remote');
  fs.writeFileSync(path.join(remote, 'readme.txt'), 'on the server\n');
  fs.writeFileSync(path.join(remote, 'shot.png'), png2x3);
  makeTree(suite.vsftpd.root, { 'plain.txt': 'p' });
  await suite.withPage(async (page) => {
    assert.equal(await connectServer(page, suite.sshd.profile()), null);
    await openPanel(page, 'remote', remote);
    await previewOf(page, 'remote', 'readme.txt');
    let view = await shown(page);
    assert.equal(view.text, 'on the server\n');
    assert.equal(view.location, `Server · ${remote} · 14 B`);
    await page.keyboard.press('Escape');
    await previewOf(page, 'remote', 'shot.png');
    view = await shown(page);
    assert.equal(view.image, 'blob');
    assert.equal(view.hint, 'Read-only image · click to zoom', 'one image: no arrows offered');
    await page.keyboard.press('Escape');

    assert.equal(await connectServer(page, suite.vsftpd.profile(), suite.vsftpd.password), null);
    await openPanel(page, 'remote', suite.vsftpd.root);
    await openMenu(page, 'remote', 'plain.txt');
    assert.ok(await page.locator('#item-preview').isHidden(), 'no Preview over FTP');
    await page.click('#item-cancel');
  }, { expose, open: open() });
});

test('closing the item dialog abandons its read, and a late answer opens nothing; Danish in the light theme', async () => {
  const folder = makeTree(path.join(suite.files, 'slow'), { 'slow.txt': 'late text', 'b.png': pixel });
  await suite.withPage(async (page) => {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let answered;
    const late = new Promise((resolve) => { answered = resolve; });
    await page.route('**/api', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      if (body.action !== 'preview-local' || body.name !== 'slow.txt') return route.continue();
      await held;
      try {
        await route.continue();
      } catch {
        // The page aborted the request; the engine's answer has nowhere to go.
      }
      answered();
      return undefined;
    });
    await openPanel(page, 'local', folder);
    await openMenu(page, 'local', 'slow.txt');
    await page.click('#item-preview');
    assert.equal(await page.locator('#item-preview').textContent(), 'Læser…');
    assert.ok(await page.locator('#item-rename').isDisabled(), 'no change while the preview is read');
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('item-dialog').open);
    release();
    await late;
    await openMenu(page, 'local', 'b.png');
    assert.equal(await page.locator('#item-preview').textContent(), 'Forhåndsvis', 'the button is back');
    assert.ok(await page.locator('#item-preview').isEnabled());
    await page.click('#item-preview');
    await page.locator('#preview-dialog[open]').waitFor();
    assert.notEqual(await page.locator('#preview-title').textContent(), 'slow.txt', 'the abandoned read opened nothing');
    const view = await shown(page);
    assert.equal(view.hint, 'Skrivebeskyttet billede · klik for at zoome');
    assert.equal(view.location.startsWith(`Denne computer · ${folder}`), true);
    assert.equal(view.zoom, '100 %');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  }, { expose, open: open('da', 'light'), allowed: [/Failed to load resource/] });
});
