#!/usr/bin/env node
// Screenshots of the built-in editor (with its find bar), its question when a
// file changed, and the Editing panel with sessions of an sshd on loopback, at
// 1366×768 in both themes and both languages, for a person to look at:
// node screenshots-editing.js PATH-TO-TARVOLIN [OUTPUT-FOLDER]
const fs = require('node:fs');
const path = require('node:path');
const {
  startEngine, exposingPage, makeTree, fileItem, openPanel, openToLocalListing, waitForListing, waitUntil, connectServer,
} = require('./harness.js');
const { screenshotViews } = require('./screenshot-views.js');
const { startSshd } = require('./queue-sshd.js');

const sample = [
  '# Deploy notes', '', 'server {', '    listen 443 ssl;', '    server_name files.example.org;', '    root /srv/www;', '',
  '    location / {', '        try_files $uri $uri/ =404;', '    }', '}', '', 'Remember: rotate the certificate before March.', '',
].join('\r\n');

screenshotViews({
  name: 'editing',
  newPage: (context) => exposingPage(context, ['request', 'state', 'renderConnection']),
  async setUp({ files, started }) {
    const root = makeTree(path.join(files, 'Projects'), { 'nginx.conf': sample, 'notes.txt': 'hello\n' });
    // The copies open in nothing: a stand-in opener that does no more than succeed.
    const bin = makeTree(path.join(files, 'bin'), { 'xdg-open': '#!/bin/sh\nexit 0\n' });
    fs.chmodSync(path.join(bin, 'xdg-open'), 0o755);
    const engine = started(await startEngine({ env: { PATH: `${bin}:${process.env.PATH}` } }));
    const sshd = started(await startSshd());
    const served = sshd.ownedFolder('site');
    for (const [name, text] of [['about.md', '# About\n'], ['styles.css', 'body {}\n'], ['robots.txt', 'User-agent: *\n']]) {
      fs.writeFileSync(path.join(served, name), text);
    }
    return { root, engine, sshd, served };
  },
  async view({ page, root, engine, sshd, served, suffix, out }) {
    await openToLocalListing(page, engine.url);
    await openPanel(page, 'local', root);

    await fileItem(page, 'local', 'nginx.conf').locator('.file-actions').click();
    await page.click('#item-text-edit');
    await page.locator('#text-editor-dialog[open]').waitFor();
    await page.keyboard.press('Control+Alt+f');
    await page.keyboard.type('server');
    await page.fill('#text-editor-replacement', 'host');
    await page.focus('#text-editor-text');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('Also renew the key.');
    await page.screenshot({ path: path.join(out, `editor-${suffix}.png`) });
    fs.writeFileSync(path.join(root, 'nginx.conf'), `${sample}# changed elsewhere\r\n`);
    await page.keyboard.press('Control+s');
    await page.locator('#text-conflict-dialog[open]').waitFor();
    await page.screenshot({ path: path.join(out, `editor-conflict-${suffix}.png`) });
    await page.keyboard.press('Escape');
    await waitUntil(page, () => !document.getElementById('text-conflict-dialog').open);
    await page.click('#text-editor-close');
    await page.locator('#text-close-dialog[open]').waitFor();
    await page.click('#text-close-dialog button[value="discard"]');
    fs.writeFileSync(path.join(root, 'nginx.conf'), sample);

    const problem = await connectServer(page, sshd.profile());
    if (problem) throw new Error(`connect: ${problem.title}`);
    await page.fill('#remote-input', served);
    await page.press('#remote-input', 'Enter');
    await waitForListing(page, 'remote', served);
    for (const name of ['about.md', 'styles.css', 'robots.txt']) {
      await fileItem(page, 'remote', name).locator('.file-actions').click();
      await page.click('#item-edit');
      await waitUntil(page, (n) => [...document.querySelectorAll('#edit-list .edit-name')].some((el) => el.textContent === n), name);
    }
    // One copy changed as its application would save it.
    const sessions = await page.evaluate(() => window.tarvolinPage.request('edit-status', {}));
    const copy = path.join(engine.data, 'edit', sessions.edits.find((s) => s.name === 'styles.css').id, 'styles.css');
    fs.writeFileSync(copy, 'body { margin: 0; }\n');
    await waitUntil(page, () => Boolean(document.querySelector('#edit-list [data-state="changed"]')));
    await page.evaluate(() => document.querySelector('#edit-list [data-state="changed"]').scrollIntoView({ block: 'end' }));
    await page.screenshot({ path: path.join(out, `editing-${suffix}.png`) });
    // Someone else changed the server file too: the upload asks first.
    const theirs = path.join(served, 'styles.css');
    fs.writeFileSync(theirs, 'body { margin: 2em; padding: 0; }\n');
    const later = new Date(Date.now() + 120000);
    fs.utimesSync(theirs, later, later);
    await page.locator('#edit-list button.edit-status[data-state="changed"]').click();
    await page.locator('#edit-conflict-dialog[open]').waitFor();
    await page.screenshot({ path: path.join(out, `editing-conflict-${suffix}.png`) });
    await page.keyboard.press('Escape');
    fs.writeFileSync(theirs, 'body {}\n');
    for (const session of (await page.evaluate(() => window.tarvolinPage.request('edit-status', {}))).edits) {
      await page.evaluate((id) => window.tarvolinPage.request('edit-close', { id }), session.id);
    }
  },
});
