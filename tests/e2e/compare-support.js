// What the page tests of the folder comparison share: both panels open on
// planted trees with set times over the sshd fixture, and the compare dialog
// as a person reads it.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makeTree, waitUntil, waitForListing, openInLanguage, connectServer } = require('./harness.js');

const expose = ['request', 'state', 'renderConnection', 'openFolder'];
const base = 1700000000;

function open(suite, language = 'en') {
  return (page) => openInLanguage(suite.engine.url, language)(page);
}

async function openPanel(page, side, folder) {
  await page.fill(`#${side}-input`, folder);
  await page.press(`#${side}-input`, 'Enter');
  await waitForListing(page, side, folder);
}

// A tree of `name: [content or null for a folder, modified]`, with the times set.
function plantTree(root, tree) {
  makeTree(root, Object.fromEntries(Object.entries(tree).map(([name, [content]]) => [name, content])));
  for (const [name, [, modified]] of Object.entries(tree).sort((a, b) => b[0].length - a[0].length)) {
    if (modified) fs.utimesSync(path.join(root, name), modified, modified);
  }
  return root;
}

function serverTree(suite, name, tree) {
  const folder = suite.sshd.ownedFolder(name);
  plantTree(folder, tree);
  const { uid, gid } = fs.statSync(folder);
  for (const entry of fs.readdirSync(folder, { recursive: true })) fs.lchownSync(path.join(folder, entry), uid, gid);
  return folder;
}

async function openBoth(suite, page, name, localTree, remoteTree) {
  const local = plantTree(path.join(suite.files, name), localTree);
  const remote = serverTree(suite, name, remoteTree);
  assert.equal(await connectServer(page, suite.sshd.profile()), null);
  await openPanel(page, 'local', local);
  await openPanel(page, 'remote', remote);
  return { local, remote };
}

// What the compare dialog shows, as a person reads it.
function dialogShown(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const visible = (id) => !document.getElementById(id).hidden;
    return {
      hint: text('compare-hint'), summary: text('compare-summary'), error: visible('compare-error') ? text('compare-error') : null,
      view: document.getElementById('compare-view').disabled ? 'disabled' : document.getElementById('compare-view').value,
      heading: text('compare-result-heading'), apply: visible('plan-apply-bar') ? [document.getElementById('plan-apply').disabled, text('plan-apply-hint')] : null,
      rows: [...document.querySelectorAll('#compare-rows tr')].map((tr) => [...tr.children].map((cell) => cell.textContent)),
      statuses: [...document.querySelectorAll('#compare-rows tr')].map((tr) => tr.dataset.status || ''),
      more: visible('compare-more') ? text('compare-more') : null,
    };
  });
}

async function scanned(page, button = '#compare-scan') {
  await page.click(button);
  await waitUntil(page, () => !document.getElementById('compare-scan').disabled && document.getElementById('compare-stop').hidden);
}


module.exports = { expose, base, open, openPanel, plantTree, serverTree, openBoth, dialogShown, scanned };
