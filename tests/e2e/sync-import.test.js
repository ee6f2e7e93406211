// Sync profiles carried by a server backup, in headless Chromium against the
// real engine: a backup exported from Saved servers brings a profile deleted
// since back in through the import preview, the import line tells how many
// profiles came back, in English and Danish, and the profile is listed again
// without its schedule.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { engineCall, openSavedServers, pageSuite, tempDir, waitUntil } = require('./harness.js');

const data = tempDir('tarvolin-e2e-sync-import-');
const folder = tempDir('tarvolin-e2e-sync-import-local-');
const serverId = 'a'.repeat(48);
fs.writeFileSync(path.join(data, 'sites.json'), JSON.stringify({
  sites: [{
    id: serverId,
    name: 'Web host',
    profile: { protocol: 'sftp', host: 'web.example', user: 'ann', port: 22, key: '' },
    remember: false,
    restore: false,
    group: '',
    bookmarks: [],
  }],
  last: '',
}));
const suite = pageSuite({ engine: { data } });
test.after(() => fs.rmSync(folder, { recursive: true, force: true }));

function inLanguage(language) {
  return async (page) => {
    await page.addInitScript((code) => localStorage.setItem('tarvolin-language', code), language);
    await openSavedServers(page, suite.engine);
  };
}

const cases = [
  { language: 'en', name: 'Nightly site', line: /0 servers imported, 1 skipped\. .* 1 sync profile imported\.$/ },
  { language: 'da', name: 'Natlig side', line: /0 servere importeret, 1 sprunget over\. .* 1 synkroniseringsprofil importeret\.$/ },
];

for (const { language, name, line } of cases) {
  test(`a backup brings a deleted sync profile back and the import line says so (${language})`, async () => {
    await suite.withPage(async (page) => {
      const saved = await engineCall(page, 'save-sync-profile', {
        syncProfile: {
          id: '', name, siteId: serverId, localPath: folder, remotePath: '/var/www', direction: 'upload',
          compare: 'size-time', useFilters: false, deleteExtra: true, schedule: { every: 60, since: 0 },
        },
      });
      assert.equal(saved.error, undefined, JSON.stringify(saved.error));
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-sites')]);
      const backup = fs.readFileSync(await download.path(), 'utf8');
      const deleted = await engineCall(page, 'delete-sync-profile', { id: saved.syncProfile.id });
      assert.equal(deleted.error, undefined, JSON.stringify(deleted.error));

      await page.setInputFiles('#backup-file', { name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from(backup) });
      await page.waitForSelector('#import-panel:not([hidden]) .import-row');
      await page.click('#import-apply');
      await page.waitForSelector('#import-panel', { state: 'hidden' });
      // The profiles' count follows the servers' once the engine answered.
      await waitUntil(page, (source) => new RegExp(source).test(document.getElementById('import-status').textContent), line.source)
        .catch(async () => assert.fail(`the import line reads ${JSON.stringify(await page.textContent('#import-status'))}`));

      const listed = await engineCall(page, 'sync-profiles');
      const back = listed.syncProfiles.filter((profile) => profile.name === name);
      assert.equal(back.length, 1, JSON.stringify(listed.syncProfiles));
      assert.notEqual(back[0].id, saved.syncProfile.id, 'a new profile, not the deleted one restored by id');
      assert.equal(back[0].siteId, serverId);
      assert.equal(back[0].deleteExtra, true);
      assert.equal(back[0].schedule, undefined, 'an imported profile never runs by itself until saved');
      // Cleared for the other language's round.
      await engineCall(page, 'delete-sync-profile', { id: back[0].id });
    }, { context: { acceptDownloads: true }, expose: ['request'], open: inLanguage(language) });
  });
}
