// The server editor's group field in headless Chromium against the real
// engine: the groups in use as its suggestions, and the offer to move a saved
// server whose name holds its group, which changes nothing until Save.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openSavedServers, pageSuite, tempDir } = require('./harness.js');

const data = tempDir('tarvolin-e2e-group-editor-');
const id = (n) => String(n).repeat(48);

function saved(n, group, name = `Server ${n}`) {
  return {
    id: id(n),
    name,
    profile: { protocol: 'sftp', host: `host${n}.example`, user: 'ann', port: 22, key: '' },
    remember: false,
    restore: false,
    group,
  };
}

const sites = [
  saved(1, '', 'Work / Web'), saved(2, 'Work'), saved(3, 'Clients/Acme/Web'), saved(4, 'Team 10'), saved(5, 'Team 9'),
  saved(6, 'Archive/Old'),
];
fs.writeFileSync(path.join(data, 'sites.json'), JSON.stringify({ sites, last: '' }));
const suite = pageSuite({ engine: { data } });

const openDialog = (page) => openSavedServers(page, suite.engine);

function storedServer(n) {
  return JSON.parse(fs.readFileSync(path.join(data, 'sites.json'), 'utf8')).sites.find((s) => s.id === id(n));
}

const suggestionShown = (page) => page.isVisible('#group-suggestion');

test('the group field suggests every group in use and each group above one, sorted', async () => {
  await suite.withPage(async (page) => {
    await page.click(`#site-list .site-row[data-site="${id(2)}"] .site-edit`);
    await page.waitForSelector('#connect-form:not([hidden])');
    assert.equal(await page.getAttribute('input[name="group"]', 'list'), 'site-group-options');
    assert.equal(await page.inputValue('input[name="group"]'), 'Work');
    const options = await page.$$eval('#site-group-options option', (list) => list.map((o) => o.value));
    assert.deepEqual(options, ['Archive', 'Archive/Old', 'Clients', 'Clients/Acme', 'Clients/Acme/Web', 'Team 9', 'Team 10', 'Work']);
    assert.equal(await suggestionShown(page), false, 'a server with a group is not offered one');
  }, { open: openDialog });
});

test('a saved server named with its group is offered the move, a new server is not', async () => {
  await suite.withPage(async (page) => {
    await page.click(`#site-list .site-row[data-site="${id(1)}"] .site-edit`);
    await page.waitForSelector('#connect-form:not([hidden])');
    // Opening the editor already shows it.
    assert.equal(await suggestionShown(page), true);
    assert.equal(await page.textContent('#group-suggestion-text'),
      'This name looks like it includes a folder. Move the server to the group “Work” and name it “Web”?');

    // [name, group field, suggested group, suggested name]; no group: no offer.
    const cases = [
      ['Clients / Acme / Site', '', 'Clients/Acme', 'Site'],
      ['  Work / Web  ', '', 'Work', 'Web'],
      [' / x', '', null],
      ['A/B/C/D / Web', '', null],
      [`${'x'.repeat(101)} / Web`, '', null],
      ['Work / ', '', null],
      ['Work/Web', '', null],
      ['Work / Web', 'Elsewhere', null],
    ];
    for (const [name, group, shownGroup, shownName] of cases) {
      await page.fill('input[name="group"]', group);
      await page.fill('input[name="name"]', name);
      assert.equal(await suggestionShown(page), Boolean(shownGroup), JSON.stringify([name, group]));
      if (shownGroup) {
        const text = `Move the server to the group “${shownGroup}” and name it “${shownName}”?`;
        assert.ok((await page.textContent('#group-suggestion-text')).endsWith(text), text);
      }
    }

    await page.click('#cancel-dialog');
    await page.click('#add-site');
    await page.waitForSelector('#connect-form:not([hidden])');
    await page.fill('input[name="name"]', 'Work / Web');
    assert.equal(await suggestionShown(page), false);
    assert.equal(page.calls.filter((c) => c.action === 'save-site').length, 0);
  }, { open: openDialog });
});

test('Use as group fills both fields and the server moves only when saved', async () => {
  await suite.withPage(async (page) => {
    await page.click(`#site-list .site-row[data-site="${id(1)}"] .site-edit`);
    await page.waitForSelector('#group-suggestion:not([hidden])');
    await page.click('#group-suggestion-apply');
    assert.equal(await page.inputValue('input[name="group"]'), 'Work');
    assert.equal(await page.inputValue('input[name="name"]'), 'Web');
    assert.equal(await suggestionShown(page), false);
    assert.equal(await page.evaluate(() => document.activeElement.name), 'name');
    assert.equal(page.calls.filter((c) => c.action === 'save-site').length, 0);
    assert.deepEqual([storedServer(1).name, storedServer(1).group || ''], ['Work / Web', '']);

    await page.click('#save-site');
    await page.waitForSelector('#connect-form', { state: 'hidden' });
    assert.deepEqual(page.calls.filter((c) => c.action === 'save-site').map((c) => [c.site.name, c.site.group]), [['Web', 'Work']]);
    assert.deepEqual([storedServer(1).name, storedServer(1).group], ['Web', 'Work']);
    const names = await page.$$eval('#site-list .site-group[data-group="Work"] .site-name', (list) => list.map((n) => n.textContent));
    assert.deepEqual(names.sort(), ['Server 2', 'Web']);
  }, { open: openDialog });
});
