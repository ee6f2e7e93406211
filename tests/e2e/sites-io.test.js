// Export and import of saved servers in headless Chromium against the real
// engine: the backup comes as a download and goes back in through a preview,
// several Cyberduck files go to the engine as one import, a skipped server's
// reason is worded in the page's language, and a file too large is refused in
// the page before any request.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openSavedServers, pageSuite, tempDir, waitUntil } = require('./harness.js');

const data = tempDir('tarvolin-e2e-sites-io-');

function savedServer(n, group) {
  return {
    id: String(n).repeat(48).slice(0, 48),
    name: `Server ${n}`,
    profile: { protocol: 'sftp', host: `host${n}.example`, user: 'ann', port: 22, key: '' },
    remember: false,
    restore: false,
    group,
    bookmarks: [{ path: '/srv', name: 'srv' }],
  };
}

fs.writeFileSync(path.join(data, 'sites.json'), JSON.stringify({ sites: [savedServer(1, 'Clients'), savedServer(2, '')], last: '' }));
const suite = pageSuite({ engine: { data } });

const openDialog = (page) => openSavedServers(page, suite.engine);

// `fn(page)` on a page with Saved servers open; `context` adds to the browser context's options.
function withDialog(fn, context = {}) {
  return suite.withPage(fn, { context, open: openDialog });
}

function duck(nickname, host, protocol = 'sftp') {
  return `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
\t<key>Protocol</key><string>${protocol}</string>
\t<key>Nickname</key><string>${nickname}</string>
\t<key>Hostname</key><string>${host}</string>
\t<key>Username</key><string>ci</string>
</dict>
</plist>
`;
}

test('the backup is a download that imports back through a preview', async () => {
  await withDialog(async (page) => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-sites')]);
    assert.match(download.suggestedFilename(), /^tarvolin-servers-\d{4}-\d\d-\d\d\.json$/);
    const text = fs.readFileSync(await download.path(), 'utf8');
    const backup = JSON.parse(text);
    assert.equal(backup.format, 'tarvolin-servers');
    assert.deepEqual(backup.servers.map((s) => s.name), ['Server 1', 'Server 2']);
    assert.ok(!text.includes('1'.repeat(48)), 'no id travels');
    assert.match(await page.textContent('#import-status'), /Exported 2 servers/);

    // Back in: every server is saved already, so nothing is added.
    await page.setInputFiles('#backup-file', { name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from(text) });
    await page.waitForSelector('#import-panel:not([hidden]) .import-row');
    assert.equal(await page.locator('#import-list .import-row').count(), 2);
    assert.match(await page.textContent('#import-list'), /Clients \/ Server 1/);
    assert.match(await page.textContent('#import-list'), /SFTP · ann @ host1\.example:22/);
    assert.match(await page.textContent('#import-list'), /1 bookmark/);
    await page.click('#import-apply');
    await page.waitForSelector('#import-panel', { state: 'hidden' });
    assert.match(await page.textContent('#import-status'), /0 servers imported, 2 skipped/);
    const apply = page.calls.find((c) => c.action === 'import-sites-apply');
    assert.equal(apply.sites.length, 2);
  }, { acceptDownloads: true });
});

test('several Cyberduck files go as one import and the chosen servers are added', async () => {
  await withDialog(async (page) => {
    await page.setInputFiles('#import-file', [
      { name: 'a.duck', mimeType: 'application/xml', buffer: Buffer.from(duck('Build', 'build.example')) },
      { name: 'b.DUCK', mimeType: 'application/xml', buffer: Buffer.from(duck('Docs', 'docs.example', 'dav')) },
      { name: 'c.duck', mimeType: 'application/xml', buffer: Buffer.from(duck('Files', 'files.example', 'ftps')) },
    ]);
    await page.waitForSelector('#import-panel:not([hidden]) .import-row');
    const sent = page.calls.filter((c) => c.action === 'import-sites');
    assert.equal(sent.length, 1, 'one request for the three files');
    assert.equal(sent[0].format, 'cyberduck');
    for (const host of ['build.example', 'docs.example', 'files.example']) assert.ok(sent[0].content.includes(host));
    assert.equal(await page.locator('#import-list .import-row').count(), 2);
    assert.equal(await page.isHidden('#import-skipped-panel'), false);
    assert.equal(await page.textContent('#import-skipped-title'), 'Skipped (1)');
    assert.match(await page.textContent('#import-skipped'), /Docs: .*DAV/);

    // Only the first is kept.
    await page.locator('#import-list input[type="checkbox"]').nth(1).uncheck();
    await page.click('#import-apply');
    await page.waitForSelector('#import-panel', { state: 'hidden' });
    assert.match(await page.textContent('#import-status'), /1 server imported, 1 skipped/);
    assert.match(await page.textContent('#site-list'), /Build/);
    assert.doesNotMatch(await page.textContent('#site-list'), /Files/);
    const apply = page.calls.find((c) => c.action === 'import-sites-apply');
    assert.deepEqual(apply.sites.map((s) => s.name), ['Build']);

    // Several files that are not all bookmarks are refused before any request.
    const imports = () => page.calls.filter((c) => c.action.startsWith('import-')).length;
    const before = imports();
    await page.setInputFiles('#import-file', [
      { name: 'sitemanager.xml', mimeType: 'application/xml', buffer: Buffer.from('<FileZilla3/>') },
      { name: 'other.xml', mimeType: 'application/xml', buffer: Buffer.from('<FileZilla3/>') },
    ]);
    await page.waitForSelector('#site-feedback:not([hidden])');
    assert.match(await page.textContent('#site-feedback'), /Choose one file at a time/);
    assert.equal(imports(), before);
  });
});

test('a Danish page words the skip reasons in Danish', async () => {
  const inDanish = async (page) => {
    await page.addInitScript(() => localStorage.setItem('tarvolin-language', 'da'));
    await openDialog(page);
  };
  await suite.withPage(async (page) => {
    await page.setInputFiles('#import-file', [
      { name: 'a.duck', mimeType: 'application/xml', buffer: Buffer.from(duck('Docs', 'docs.example', 'dav')) },
      { name: 'b.duck', mimeType: 'application/xml', buffer: Buffer.from(duck('Old', 'old.example', '')) },
    ]);
    await page.waitForSelector('#import-panel:not([hidden])');
    assert.equal(await page.textContent('#import-skipped-title'), 'Sprunget over (2)');
    const reasons = await page.$$eval('#import-skipped li', (items) => items.map((li) => li.textContent));
    assert.deepEqual(reasons.sort(), [
      'Docs: Tarvolin understøtter SFTP, FTP og FTPS; dette bogmærke bruger DAV',
      'Old: Bogmærket angiver ingen protokol',
    ]);
    assert.equal(await page.textContent('#import-list'), 'Ingen servere i denne fil kan importeres.');
  }, { open: inDanish });
});

test('a file too large is refused in the page, before any request', async () => {
  await withDialog(async (page) => {
    const imports = () => page.calls.filter((c) => c.action.startsWith('import-')).length;
    assert.equal(imports(), 0);
    await page.setInputFiles('#import-file', { name: 'WinSCP.ini', mimeType: 'text/plain', buffer: Buffer.alloc(2097153, 0x20) });
    await page.waitForSelector('#site-feedback:not([hidden])');
    assert.match(await page.textContent('#site-feedback'), /This file is too large to import/);
    await page.setInputFiles('#backup-file', { name: 'big.json', mimeType: 'application/json', buffer: Buffer.alloc(3145729, 0x20) });
    await page.waitForSelector('#site-feedback:not([hidden])');
    assert.match(await page.textContent('#site-feedback'), /This backup is too large to import/);
    assert.equal(imports(), 0, 'nothing was sent');
    assert.equal(await page.isHidden('#import-panel'), true);

    // A file at the limit does go to the engine, which names what it is.
    await page.setInputFiles('#import-file', { name: 'x.ini', mimeType: 'text/plain', buffer: Buffer.alloc(2097152, 0x20) });
    await waitUntil(page, () => document.querySelector('#site-feedback').textContent.includes('does not recognise'));
    assert.equal(page.calls.filter((c) => c.action === 'import-sites').length, 1);
  });
});
