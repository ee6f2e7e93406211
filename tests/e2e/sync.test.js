// Sync profiles in headless Chromium against the real engine and sshd: a
// profile saved from the open folders, run through the compare dialog with
// its rules, its replacement and deletion steps, a run closed without
// applying and one with nothing to do; scheduled runs driven by the page's
// test clock, which wait for changed files, upload once allowed, and pause
// after three runs an untrusted server refused, and a run a paused queue held
// back, which says why; a host-key prompt during a run, and a long list of
// deletions left unticked; in English and Danish.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, waitUntil, engineCall, freePort, connectServer } = require('./harness.js');
const { base, open: openIn, openPanel, plantTree, serverTree: serverTreeIn } = require('./compare-support.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-sync-' });
const expose = ['request', 'state', 'renderConnection', 'openFolder', 'takeBook', 'setScheduleClock', 'scheduleTick', 'setJobs', 'setQueuePaused'];

const serverTree = (name, tree) => serverTreeIn(suite, name, tree);

// Saves a server for `profile` and hands the new book to the page; gives its id.
async function saveServer(page, name, profile) {
  return page.evaluate(async ([siteName, account]) => {
    const { request, takeBook } = window.tarvolinPage;
    const saved = await request('save-site', { site: { id: '', name: siteName, profile: account, remember: false, restore: false } });
    if (saved.error) throw new Error(saved.error.title);
    takeBook(saved.book);
    return saved.book.sites.find((site) => site.name === siteName).id;
  }, [name, profile]);
}

async function storedProfile(page, name) {
  const answer = await engineCall(page, 'sync-profiles');
  return answer.syncProfiles.find((profile) => profile.name === name);
}

// The profile's last manual run once it has `result`; the page records it
// without waiting for the dialog that ended it.
async function waitForRun(page, name, result) {
  for (let tries = 0; tries < 300; tries += 1) {
    const profile = await storedProfile(page, name);
    if (profile && profile.lastRun && profile.lastRun.result === result) return profile.lastRun;
    await new Promise((resolve) => { setTimeout(resolve, 100); });
  }
  throw new Error(`${name} never recorded ${result}`);
}

async function openSyncDialog(page) {
  await page.click('#sync-open');
  await page.locator('#sync-dialog[open]').waitFor();
}

// Fills the new-profile form over what it proposes and saves it.
async function saveProfile(page, { name, site = null, remote = null, deleteExtra = false, schedule = '', autoReplace = false }) {
  await page.click('#sync-add');
  await page.fill('#sync-name', name);
  if (site) await page.selectOption('#sync-site', { label: site });
  if (remote !== null) await page.fill('#sync-remote', remote);
  await page.setChecked('#sync-delete', deleteExtra);
  await page.selectOption('#sync-schedule', schedule);
  await page.setChecked('#sync-auto-replace', autoReplace);
  await page.click('#sync-save');
  await waitUntil(page, () => document.getElementById('sync-form').hidden);
}

function rowText(page, name) {
  return page.evaluate((profileName) => {
    const row = [...document.querySelectorAll('#sync-list .sync-row')].find((item) => item.querySelector('.sync-row-name').textContent === profileName);
    return row ? [...row.querySelectorAll('p')].map((line) => line.textContent) : null;
  }, name);
}

function planRows(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#compare-rows tr')].map((tr) => [tr.children[0].textContent, tr.dataset.status])));
}

async function waitForPreview(page) {
  await waitUntil(page, () => document.getElementById('compare-dialog').open && !document.getElementById('compare-scan').disabled
    && document.getElementById('compare-hint').textContent.includes('sync'));
}

test('a profile saved from the open folders runs through the compare dialog, deletes only after its own step, and records each run', async () => {
  const local = plantTree(path.join(suite.files, 'manual'), { 'new.txt': ['n', base], 'same.txt': ['abcde', base + 10], 'size.txt': ['x', base] });
  const remote = serverTree('manual', {
    'same.txt': ['vwxyz', base], 'size.txt': ['x', base + 1000], 'extra.txt': ['e', base], old: [null, base], 'old/x.txt': ['x', base],
    'Twin.txt': ['a', base], 'twin.txt': ['b', base],
  });
  await suite.withPage(async (page) => {
    // Trusts the host key; the run itself connects through the saved server.
    assert.equal(await connectServer(page, suite.sshd.profile()), null);
    const siteId = await saveServer(page, 'Fixture', suite.sshd.profile());
    await openPanel(page, 'local', local);
    await openPanel(page, 'remote', remote);
    await openSyncDialog(page);
    assert.equal(await page.textContent('#sync-list'), 'No sync profiles yet. Choose New profile… to save a folder pair.');
    await page.click('#sync-add');
    assert.equal(await page.textContent('#sync-form-title'), 'New sync profile');
    assert.deepEqual(await page.evaluate(() => ['sync-local', 'sync-remote', 'sync-direction', 'sync-compare', 'sync-filters', 'sync-delete']
      .map((id) => { const item = document.getElementById(id); return item.type === 'checkbox' ? item.checked : item.value; })),
    [local, remote, 'upload', 'size-time', true, false]);
    await page.click('#sync-cancel');
    await saveProfile(page, { name: 'Mirror', remote, deleteExtra: true });
    assert.equal(await page.textContent('#sync-status'), 'Saved Mirror.');
    assert.deepEqual(await rowText(page, 'Mirror'), [
      `${local} → Fixture: ${remote}`, 'Deletes extra items on the destination after a separate confirmation.', 'Not run yet.',
    ]);
    // The palette offers the dialog and the profile's run, with its folders as the detail.
    await page.click('#sync-close');
    await page.keyboard.press('Control+k');
    await page.fill('#palette-input', 'Mirror');
    await waitUntil(page, () => [...document.querySelectorAll('.palette-label')].some((label) => label.textContent === 'Sync: Mirror'));
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('.palette-option')]
      .find((option) => option.querySelector('.palette-label').textContent === 'Sync: Mirror').querySelector('.palette-detail').textContent),
    `${local} → Fixture: ${remote}`);
    await page.keyboard.press('Escape');
    await openSyncDialog(page);
    await page.click('#sync-list button[aria-label="Run Mirror"]');
    await waitForPreview(page);
    assert.equal(await page.textContent('#compare-hint'),
      'Preview for the sync profile Mirror. Nothing is transferred or deleted until you choose Apply update and confirm.');
    assert.deepEqual(await planRows(page), {
      old: 'delete', 'extra.txt': 'delete', 'new.txt': 'create-file', 'old/x.txt': 'delete', 'same.txt': 'replace', 'size.txt': 'review',
      'Twin.txt': 'review', 'twin.txt': 'review',
    }, 'same size and newer is replaced; a newer destination and names differing only in case are never touched');
    assert.ok((await page.textContent('#compare-summary')).includes('3 deletions'));
    assert.ok((await page.textContent('#plan-step-text')).includes('Then 3 extra items on the destination can be deleted in a separate step.'));
    assert.equal(await page.textContent('#plan-next'), 'Continue');
    await page.click('#plan-next');
    await page.check('#plan-replacements input');
    assert.equal(await page.textContent('#plan-next'), 'Continue');
    await page.click('#plan-next');
    assert.equal(await page.textContent('#plan-step-title'), 'Delete extra items?');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.sync-deletion-names li')].map((li) => li.textContent)),
      ['extra.txt', 'old/', 'old/x.txt']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sync-delete-confirm');
    assert.equal((await page.textContent('.sync-delete-confirm')).trim(), 'Yes, delete these 3 items permanently');
    await page.check('#sync-delete-confirm');
    await page.click('#plan-next');
    await waitUntil(page, () => document.getElementById('plan-step-title').textContent === 'Update applied');
    assert.deepEqual(fs.readdirSync(remote).sort(), ['Twin.txt', 'new.txt', 'same.txt', 'size.txt', 'twin.txt']);
    assert.equal(fs.readFileSync(path.join(remote, 'same.txt'), 'utf8'), 'abcde');
    assert.equal(fs.readFileSync(path.join(remote, 'size.txt'), 'utf8'), 'x');
    const ran = await waitForRun(page, 'Mirror', 'done');
    assert.deepEqual([ran.done, ran.failed], [5, 0]);
    await page.click('#compare-close');

    // A run closed after its scan records that nothing was applied.
    fs.writeFileSync(path.join(remote, 'later.txt'), 'l');
    await page.click('#sync-match');
    await waitForPreview(page);
    assert.deepEqual((await planRows(page))['later.txt'], 'delete');
    await page.click('#compare-close');
    await waitForRun(page, 'Mirror', 'cancelled');
    assert.ok(fs.existsSync(path.join(remote, 'later.txt')));

    // Without deletions the only difference left needs no update at all.
    await openSyncDialog(page);
    assert.match((await rowText(page, 'Mirror'))[2], /^Last run .*: closed without applying · 0 done · 0 failed$/);
    await page.click('#sync-list button[aria-label="Edit Mirror"]');
    assert.equal(await page.textContent('#sync-form-title'), 'Edit Mirror');
    await page.setChecked('#sync-delete', false);
    await page.click('#sync-save');
    await waitUntil(page, () => document.getElementById('sync-form').hidden);
    await page.click('#sync-list button[aria-label="Run Mirror"]');
    await waitForPreview(page);
    await waitUntil(page, () => document.getElementById('plan-apply').disabled);
    await waitForRun(page, 'Mirror', 'up-to-date');
    await page.click('#compare-close');

    // A profile whose server was removed cannot run, and says why.
    await page.evaluate(async (id) => {
      const { request, takeBook } = window.tarvolinPage;
      takeBook((await request('delete-site', { siteId: id })).book);
    }, siteId);
    await openSyncDialog(page);
    const run = page.locator('#sync-list button[aria-label="Run Mirror"]');
    assert.equal(await run.isDisabled(), true);
    assert.equal(await run.getAttribute('title'), 'The saved server of this profile was removed.');
    await page.click('#sync-list button[aria-label="Delete Mirror"]');
    await waitUntil(page, () => document.getElementById('sync-status').textContent === 'Deleted the profile Mirror. No files were changed.');
    assert.equal(await rowText(page, 'Mirror'), null);
  }, { expose, open: openIn(suite, 'en') });
});

// Moves the page's clock on by `ms`, as a sleep would, and ticks past the
// grace after waking, so that the earliest due run starts.
async function sleepAndTick(page, ms) {
  await page.evaluate(async (gap) => {
    const { setScheduleClock, scheduleTick } = window.tarvolinPage;
    window.testNow = (window.testNow || Date.now()) + gap;
    setScheduleClock(() => window.testNow);
    await scheduleTick();
    for (let i = 0; i < 3; i += 1) {
      window.testNow += 40000;
      await scheduleTick();
    }
  }, ms);
}

test('scheduled runs wait for changed files, upload once allowed, and pause after three refused runs (Danish)', async () => {
  const local = plantTree(path.join(suite.files, 'sched'), { 'new.txt': ['n', base], 'same.txt': ['abcde', base + 10] });
  const remote = serverTree('sched', { 'same.txt': ['vwxyz', base], 'extra.txt': ['e', base] });
  await suite.withPage(async (page) => {
    assert.equal(await connectServer(page, suite.sshd.profile()), null);
    await saveServer(page, 'Fixture', suite.sshd.profile());
    await openPanel(page, 'local', local);
    await openSyncDialog(page);
    await page.click('#sync-add');
    assert.equal(await page.locator('#sync-schedule-time').isVisible(), false);
    await page.selectOption('#sync-schedule', 'daily');
    assert.equal(await page.inputValue('#sync-schedule-time'), '02:30');
    await page.click('#sync-cancel');
    await saveProfile(page, { name: 'Nat', remote, deleteExtra: true, schedule: '15' });
    assert.equal((await rowText(page, 'Nat'))[3].startsWith('Kører hvert 15. minut · næste kørsel '), true);
    await page.click('#sync-close');

    // The first tick after a long gap only notes that the computer woke.
    await page.evaluate(async () => {
      window.testNow = Date.now() + 16 * 60000;
      window.tarvolinPage.setScheduleClock(() => window.testNow);
      await window.tarvolinPage.scheduleTick();
    });
    await openSyncDialog(page);
    assert.equal((await rowText(page, 'Nat'))[3], 'Kører hvert 15. minut · venter et øjeblik, efter at computeren vågnede');
    await page.click('#sync-close');
    await sleepAndTick(page, 0);
    let nat = await storedProfile(page, 'Nat');
    assert.deepEqual([nat.scheduled.result, nat.scheduled.pendingReplace, nat.scheduled.pendingDelete], ['waiting', 1, 1]);
    assert.deepEqual(fs.readdirSync(remote).sort(), ['extra.txt', 'same.txt'], 'nothing is sent while a changed file waits');
    await openSyncDialog(page);
    const natLines = await rowText(page, 'Nat');
    assert.match(natLines[4], /^Sidste planlagte kørsel .*: venter på dig$/);
    assert.deepEqual(natLines.slice(5), ['1 ændret fil venter på din gennemgang.', '1 ekstra element venter på din bekræftelse af sletning.']);

    // Allowed to replace, the next run uploads both files and still deletes nothing.
    await page.click('#sync-list button[aria-label="Rediger Nat"]');
    await page.check('#sync-auto-replace');
    await page.click('#sync-save');
    await waitUntil(page, () => document.getElementById('sync-form').hidden);
    await page.click('#sync-close');
    await sleepAndTick(page, 16 * 60000);
    nat = await storedProfile(page, 'Nat');
    assert.deepEqual([nat.scheduled.result, nat.scheduled.done], ['waiting', 2], 'the extra item still waits for a person');
    assert.deepEqual(fs.readdirSync(remote).sort(), ['extra.txt', 'new.txt', 'same.txt']);
    assert.equal(fs.readFileSync(path.join(remote, 'same.txt'), 'utf8'), 'abcde');

    // Off, the profile shows no schedule and runs no more.
    await openSyncDialog(page);
    await page.click('#sync-list button[aria-label="Rediger Nat"]');
    await page.selectOption('#sync-schedule', '');
    await page.click('#sync-save');
    await waitUntil(page, () => document.getElementById('sync-form').hidden);
    assert.equal((await rowText(page, 'Nat')).some((line) => line.startsWith('Kører')), false);

    // An untrusted server is skipped, and three skips in a row pause the schedule.
    const port = await freePort();
    await saveServer(page, 'Nowhere', { ...suite.sshd.profile(), port });
    await page.click('#sync-add');
    await page.fill('#sync-name', 'Ude');
    await page.selectOption('#sync-site', { label: `Nowhere (SFTP · ${suite.sshd.user}@127.0.0.1)` });
    await page.fill('#sync-remote', remote);
    await page.selectOption('#sync-schedule', '15');
    await page.click('#sync-save');
    await waitUntil(page, () => document.getElementById('sync-form').hidden);
    await page.click('#sync-close');
    for (let run = 1; run <= 3; run += 1) await sleepAndTick(page, 16 * 60000);
    const ude = await storedProfile(page, 'Ude');
    assert.deepEqual([ude.scheduled.result, ude.scheduled.reason, ude.scheduled.failures], ['skipped', 'SYNC_SCHEDULE_UNTRUSTED', 3]);
    await sleepAndTick(page, 16 * 60000);
    assert.equal((await storedProfile(page, 'Ude')).scheduled.at, ude.scheduled.at, 'a paused schedule does not run');
    await openSyncDialog(page);
    const udeLines = await rowText(page, 'Ude');
    assert.equal(udeLines[2], 'Kører hvert 15. minut');
    assert.match(udeLines[3], /^Sidste planlagte kørsel .*: blev ikke kørt$/);
    assert.equal(udeLines[4], 'Tidsplanen er sat på pause efter 3 mislykkede kørsler i træk.');
    await page.click('#sync-list button[aria-label="Genoptag tidsplanen for Ude"]');
    await waitUntil(page, () => document.getElementById('sync-status').textContent === 'Tidsplanen for Ude kører igen.');
    assert.equal((await storedProfile(page, 'Ude')).scheduled.failures, 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sync-add');
    // The other tests of this engine see no schedule of this one.
    for (const name of ['Nat', 'Ude']) await page.click(`#sync-list button[aria-label="Slet ${name}"]`);
    await waitUntil(page, () => document.querySelectorAll('#sync-list .sync-row').length === 0);
  }, { expose, open: openIn(suite, 'da') });
});

test('a due run held back by a paused queue says why once, and runs when the queue is free', async () => {
  const local = plantTree(path.join(suite.files, 'held'), { 'a.txt': ['a', base] });
  const remote = serverTree('held', {});
  await suite.withPage(async (page) => {
    assert.equal(await connectServer(page, suite.sshd.profile()), null);
    await saveServer(page, 'Fixture', suite.sshd.profile());
    await openPanel(page, 'local', local);
    await openSyncDialog(page);
    await saveProfile(page, { name: 'Held', remote, schedule: '15' });
    await page.click('#sync-close');
    await page.evaluate((account) => {
      const { setJobs, setQueuePaused } = window.tarvolinPage;
      setQueuePaused(true);
      setJobs([{
        id: 'waiting-job', siteId: '', connectionId: '', profile: account, name: 'big.iso', source: '/nowhere/big.iso', path: '/', direction: 'upload',
        kind: 'file', status: 'Waiting', destination: '',
      }]);
    }, suite.sshd.profile());
    await sleepAndTick(page, 16 * 60000);
    const held = (await storedProfile(page, 'Held')).scheduled;
    assert.deepEqual([held.result, held.reason, held.failures], ['skipped', 'QUEUE_PAUSED', 0]);
    await sleepAndTick(page, 16 * 60000);
    assert.equal((await storedProfile(page, 'Held')).scheduled.at, held.at, 'the same wait is recorded once');
    await openSyncDialog(page);
    const lines = await rowText(page, 'Held');
    assert.equal(lines[2], 'Runs every 15 min · waiting until other work has finished');
    assert.match(lines[3], /^Last scheduled run .*: did not run$/);
    assert.equal(lines[4], 'The transfer queue is paused with jobs waiting, so the run did not start. It starts once the queue is empty.');
    assert.deepEqual(fs.readdirSync(remote), []);
    await page.click('#sync-close');

    await page.evaluate(() => {
      window.tarvolinPage.setJobs([]);
      window.tarvolinPage.setQueuePaused(false);
    });
    await sleepAndTick(page, 6 * 60000);
    const ran = (await storedProfile(page, 'Held')).scheduled;
    assert.deepEqual([ran.result, ran.done, ran.failures], ['done', 1, 0]);
    assert.deepEqual(fs.readdirSync(remote), ['a.txt']);
    await engineCall(page, 'delete-sync-profile', { id: (await storedProfile(page, 'Held')).id });
  }, { expose, open: openIn(suite, 'en') });
});

test('runs held back for the queue never pause a schedule: two holds and two failures leave it running, a third failure pauses it', async () => {
  const remote = serverTree('holds', {});
  const port = await freePort();
  await suite.withPage(async (page) => {
    await saveServer(page, 'Nowhere', { ...suite.sshd.profile(), port });
    await openPanel(page, 'local', suite.files);
    await openSyncDialog(page);
    await saveProfile(page, { name: 'Holds', site: `Nowhere (SFTP · ${suite.sshd.user}@127.0.0.1)`, remote, schedule: '15' });
    await page.click('#sync-close');
    const hold = (paused) => page.evaluate(({ account, on }) => {
      const { setJobs, setQueuePaused } = window.tarvolinPage;
      setQueuePaused(on);
      setJobs(on ? [{
        id: 'waiting-job', siteId: '', connectionId: '', profile: account, name: 'big.iso', source: '/nowhere/big.iso', path: '/', direction: 'upload',
        kind: 'file', status: 'Waiting', destination: '',
      }] : []);
    }, { account: suite.sshd.profile(), on: paused });
    const seen = [];
    for (const step of ['hold', 'fail', 'hold', 'fail', 'fail']) {
      await hold(step === 'hold');
      await sleepAndTick(page, 16 * 60000);
      const { result, reason, failures } = (await storedProfile(page, 'Holds')).scheduled;
      seen.push([step, result, reason, failures]);
    }
    assert.deepEqual(seen, [
      ['hold', 'skipped', 'QUEUE_PAUSED', 0],
      ['fail', 'skipped', 'SYNC_SCHEDULE_UNTRUSTED', 1],
      ['hold', 'skipped', 'QUEUE_PAUSED', 1],
      ['fail', 'skipped', 'SYNC_SCHEDULE_UNTRUSTED', 2],
      ['fail', 'skipped', 'SYNC_SCHEDULE_UNTRUSTED', 3],
    ]);
    const paused = await storedProfile(page, 'Holds');
    await sleepAndTick(page, 16 * 60000);
    assert.equal((await storedProfile(page, 'Holds')).scheduled.at, paused.scheduled.at, 'a paused schedule does not run');
    await openSyncDialog(page);
    assert.equal((await rowText(page, 'Holds'))[4], 'The schedule is paused after 3 failed runs in a row.');
    await page.click('#sync-list button[aria-label="Delete Holds"]');
    await waitUntil(page, () => !document.querySelector('#sync-list .sync-row'));
  }, { expose, open: openIn(suite, 'en') });
});

test('a run waits for the host-key prompt: cancelled it records nothing, accepted it goes on; a waiting queue keeps other servers out', async () => {
  const fresh = await startSshd();
  try {
    const local = plantTree(path.join(suite.files, 'prompt'), { 'p.txt': ['p', base] });
    const remote = fresh.ownedFolder('prompt');
    await suite.withPage(async (page) => {
      await saveServer(page, 'Fresh', fresh.profile());
      await openPanel(page, 'local', local);
      await openSyncDialog(page);
      await saveProfile(page, { name: 'Prompted', site: `Fresh (SFTP · ${fresh.user}@127.0.0.1)`, remote });
      await page.click('#sync-list button[aria-label="Run Prompted"]');
      await page.waitForSelector('#connect-dialog[open] #connection-result input[type="radio"][name="fingerprint"]');
      await page.keyboard.press('Escape');
      await waitUntil(page, () => !document.getElementById('connect-dialog').open);
      assert.equal(await page.evaluate(() => document.getElementById('compare-dialog').open), false);
      assert.equal((await storedProfile(page, 'Prompted')).lastRun, undefined, 'a cancelled prompt leaves no run');

      await openSyncDialog(page);
      await page.click('#sync-list button[aria-label="Run Prompted"]');
      await page.waitForSelector('#connect-dialog[open] #connection-result input[type="radio"][name="fingerprint"]');
      await page.locator('#connection-result [name="fingerprint"]').first().check();
      await page.click('#connect-submit');
      await waitForPreview(page);
      assert.deepEqual(await planRows(page), { 'p.txt': 'create-file' });
      await page.click('#compare-close');
      await waitForRun(page, 'Prompted', 'cancelled');

      // Connected to Fresh with a job waiting: another server's profile must wait for a paused queue.
      await saveServer(page, 'Fixture', suite.sshd.profile());
      await openSyncDialog(page);
      await saveProfile(page, { name: 'Elsewhere', site: `Fixture (SFTP · ${suite.sshd.user}@127.0.0.1)`, remote: '/' });
      await page.evaluate((account) => window.tarvolinPage.setJobs([{
        id: 'waiting-job', siteId: '', connectionId: '', profile: account, name: 'big.iso', source: '/nowhere/big.iso', path: '/', direction: 'upload',
        kind: 'file', status: 'Waiting', destination: '',
      }]), fresh.profile());
      await page.click('#sync-close');
      await openSyncDialog(page);
      const elsewhere = page.locator('#sync-list button[aria-label="Run Elsewhere"]');
      const prompted = page.locator('#sync-list button[aria-label="Run Prompted"]');
      assert.equal(await prompted.isDisabled(), false, 'the connected server needs no change');
      assert.equal(await elsewhere.isDisabled(), true);
      assert.equal(await elsewhere.getAttribute('title'), 'Pause the queue before changing servers.');
      for (const name of ['Prompted', 'Elsewhere']) await page.click(`#sync-list button[aria-label="Delete ${name}"]`);
      await waitUntil(page, () => !document.querySelector('#sync-list .sync-row'));
    }, { expose, open: openIn(suite, 'en') });
  } finally {
    await fresh.stop();
  }
});

test('a long list of deletions shows its first 200 names, and an unticked box applies only the rest of the plan', async () => {
  const local = plantTree(path.join(suite.files, 'many'), { 'new.txt': ['n', base] });
  const extra = Object.fromEntries(Array.from({ length: 250 }, (_, i) => [`old-${String(i).padStart(3, '0')}.txt`, ['o', base]]));
  const remote = serverTree('many', extra);
  await suite.withPage(async (page) => {
    assert.equal(await connectServer(page, suite.sshd.profile()), null);
    await saveServer(page, 'Fixture', suite.sshd.profile());
    await openPanel(page, 'local', local);
    await openSyncDialog(page);
    await saveProfile(page, { name: 'Many', site: `Fixture (SFTP · ${suite.sshd.user}@127.0.0.1)`, remote, deleteExtra: true });
    await page.click('#sync-list button[aria-label="Run Many"]');
    await waitForPreview(page);
    await page.click('#plan-next');
    assert.equal(await page.locator('.sync-deletion-names li').count(), 200);
    assert.equal(await page.textContent('#sync-deletions p'), '…and 50 more.');
    assert.equal((await page.textContent('.sync-delete-confirm')).trim(), 'Yes, delete these 250 items permanently');
    await page.click('#plan-next');
    await waitUntil(page, () => document.getElementById('plan-step-title').textContent === 'Update applied');
    assert.equal(fs.readdirSync(remote).length, 251, 'every extra item is still there beside the new file');
    assert.ok(fs.existsSync(path.join(remote, 'new.txt')));
    const ran = await waitForRun(page, 'Many', 'done');
    assert.deepEqual([ran.done, ran.failed], [1, 0]);
    await page.click('#compare-close');
    await engineCall(page, 'delete-sync-profile', { id: (await storedProfile(page, 'Many')).id });
  }, { expose, open: openIn(suite, 'en') });
});
