// A folder listing that leaves out names it cannot show (not valid UTF-8)
// says how many, in the panel's notice, on this computer and on an SFTP
// server, in English and in Danish; the names it can show are still listed.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, waitForListing, connectServer, fileItem } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-listing-notice-' });

// Two names the engine cannot show as text and one it can.
function fillFolder(folder) {
  fs.writeFileSync(path.join(folder, 'good.txt'), 'x');
  for (const raw of ['bad\xff.txt', 'worse\xfe.txt']) {
    fs.writeFileSync(Buffer.concat([Buffer.from(folder + '/'), Buffer.from(raw, 'latin1')]), 'y');
  }
}

async function openAt(page, side, folder) {
  await page.fill(`#${side}-input`, folder);
  await page.press(`#${side}-input`, 'Enter');
  await waitForListing(page, side, folder);
}

const rows = [
  { language: 'en', side: 'local', text: /2 items were left out because their names are not valid UTF-8 text/ },
  { language: 'da', side: 'local', text: /2 elementer blev udeladt, fordi deres navne ikke er gyldig UTF-8-tekst/ },
  { language: 'en', side: 'remote', text: /2 items were left out because their names are not valid UTF-8 text or the server/ },
  { language: 'da', side: 'remote', text: /2 elementer blev udeladt, fordi deres navne ikke er gyldig UTF-8-tekst, eller fordi serveren/ },
];

for (const row of rows) {
  test(`a ${row.side} listing that left names out says how many (${row.language})`, async () => {
    await suite.withPage(async (page) => {
      await page.addInitScript((language) => localStorage.setItem('tarvolin-language', language), row.language);
      await page.goto(suite.engine.url);
      await waitForListing(page, 'local');
      let folder;
      if (row.side === 'local') {
        folder = path.join(suite.files, `local-${row.language}`);
        fs.mkdirSync(folder, { mode: 0o755 });
      } else {
        folder = suite.sshd.ownedFolder(`notice-${row.language}`);
        assert.equal(await connectServer(page, suite.sshd.profile()), null);
      }
      fillFolder(folder);
      await openAt(page, row.side, folder);
      await fileItem(page, row.side, 'good.txt').waitFor();
      assert.equal(await page.locator(`#${row.side}-list .file-item`).count(), 1, 'only the name that can be shown is listed');
      await page.locator('#notice', { hasText: row.text }).waitFor();
    }, { expose: ['request', 'state', 'renderConnection'] });
  });
}
