// The transfer queue in headless Chromium against the real engine and a real
// sshd: files queued from one panel to the other, the slots the engine saw,
// pause, stop, BUSY answers, a reload in the middle of a run, and server names
// that are never read as markup.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startEngine, launchBrowser, watchedPage, makeTree, tempDir, exposePage, connectServer } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');
const { startVsftpd } = require('./queue-vsftpd.js');

let engine;
let browser;
let sshd;
let vsftpd;
let files;

test.before(async () => {
  files = tempDir('tarvolin-e2e-queue-');
  fs.chmodSync(files, 0o755);
  [engine, browser, sshd, vsftpd] = await Promise.all([startEngine(), launchBrowser(), startSshd(), startVsftpd()]);
});

test.after(async () => {
  await Promise.all([browser && browser.close(), engine && engine.stop(), sshd && sshd.stop(), vsftpd && vsftpd.stop()]);
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

// Until the connect dialog exists, a test opens the server side through the
// page's own request function: the served script is given one extra line that
// hands a few of its names to the test.
async function queuePage(context) {
  const page = await watchedPage(context);
  await exposePage(page, ['request', 'state', 'openFolder', 'renderConnection', 'renderJobs', 'persistQueue']);
  return page;
}

async function withQueuePage(fn, allowed = []) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await queuePage(context);
    await fn(page, context);
    assert.deepEqual(page.problems(allowed), [], 'no console errors or policy violations');
  } finally {
    await context.close();
  }
}

async function waitUntil(page, predicate, arg, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function waitForListing(page, side, folder) {
  await waitUntil(page, ([s, f]) => {
    const tab = document.querySelector(`#${s}-tabs [aria-selected="true"]`);
    const list = document.getElementById(`${s}-list`);
    return tab && list.getAttribute('aria-busy') !== 'true' && list.children.length > 0 && tab.title === f;
  }, [side, folder]);
}

function pageStarted(page) {
  return waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.queueRestoreDone && document.querySelector('#local-list .file-item, #local-list .panel-message'));
}

// The tests share one engine, whose stored queue would carry one test's jobs
// into the next: each starts from an empty store (when the engine keeps one).
async function openApp(page, parallel = null) {
  await page.goto(engine.url);
  await pageStarted(page);
  await page.evaluate(async (value) => {
    const { request } = window.tarvolinPage;
    if (value) localStorage.setItem('tarvolin-parallel', value);
    const stored = await request('load-queue', {});
    if (!(stored.error && stored.error.code === 'UNKNOWN_ACTION')) await request('save-queue', { jobs: [] });
  }, parallel && String(parallel));
  await page.reload();
  await pageStarted(page);
}

async function connect(page, server = sshd) {
  assert.equal(await connectServer(page, server.profile(), server.password || ''), null, 'the server side opens');
}

async function openPanel(page, side, folder) {
  await page.fill(`#${side}-input`, folder);
  await page.press(`#${side}-input`, 'Enter');
  await waitForListing(page, side, folder);
}

// The toolbar shows only with jobs in the queue, so the setting is stored
// before the page starts, as a choice made earlier is.
async function openWithParallel(page, count) {
  await openApp(page, count);
  assert.equal(await page.inputValue('#queue-parallel'), String(count));
  await connect(page);
}

// Sends every selectable row of `side` to the other panel's folder, as a person would.
async function queueAll(page, side) {
  await page.click(`#${side}-select-all`);
  await page.click('#transfer');
}

// The cards' statuses in queue order (the order the jobs were queued in),
// whichever part of the list each card shows in.
function jobStatuses(page) {
  return page.$$eval('#history article.job', (cards) => cards
    .sort((a, b) => Number(a.dataset.jobId) - Number(b.dataset.jobId))
    .map((card) => card.dataset.status));
}

async function waitForStatuses(page, wanted, timeout) {
  try {
    await waitUntil(page, (want) => {
      const cards = [...document.querySelectorAll('#history article.job')];
      return cards.length === want.count && cards.every((card) => want.statuses.includes(card.dataset.status));
    }, wanted, timeout);
  } catch (error) {
    // Which cards stood where, so a failure says what the queue was doing.
    error.message += `; cards: ${JSON.stringify(await jobStatuses(page))}`;
    throw error;
  }
}

// Counts, as often as the engine answers, the running transfers it reports
// progress for; the page's running jobs are a superset of the engine's.
async function watchEngineSlots(page) {
  await page.evaluate(() => {
    const { request, state } = window.tarvolinPage;
    const watch = { most: 0, stop: false, rounds: 0 };
    window.slotWatch = watch;
    (async () => {
      while (!watch.stop) {
        const running = state.jobs.filter((job) => job.status === 'Transferring' && job.transferId);
        const answers = await Promise.all(running.map((job) => request('transfer-progress', { transferId: job.transferId }, { quiet: true })));
        watch.most = Math.max(watch.most, answers.filter((answer) => answer.progress).length);
        watch.rounds += 1;
        await new Promise((resolve) => setTimeout(resolve, 15));
      }
    })();
  });
}

// The most transfers the engine ran at once into `folder`, from its own
// history: a line's end and duration lie within the time its transfer held a
// slot. Both are whole milliseconds, so a start within 2 ms of an end follows it.
async function mostAtOnce(page, folder) {
  const entries = await page.evaluate(async () => ((await window.tarvolinPage.request('history', { limit: 100 })).history || {}).entries || []);
  const spans = entries.filter((e) => e.destination.startsWith(`${folder}/`)).map((e) => [e.time - e.durationMs, e.time]);
  const slack = 2;
  let most = 0;
  for (const [at] of spans) most = Math.max(most, spans.filter(([start, end]) => start <= at && at < end - slack).length);
  return { most, count: spans.length };
}

async function stopWatching(page) {
  return page.evaluate(() => {
    window.slotWatch.stop = true;
    return { most: window.slotWatch.most, rounds: window.slotWatch.rounds };
  });
}

async function setSpeedLimit(page, kbps) {
  const problem = await page.evaluate(async (speed) => {
    const answer = await window.tarvolinPage.request('set-bandwidth', { uploadKBps: speed, downloadKBps: speed });
    return answer.error || null;
  }, kbps);
  assert.equal(problem, null);
}

function contentOf(name, size) {
  return Buffer.alloc(size, name);
}

test('ten files go up and come back down through the queue, one at a time and four at once, within the engine\'s slots', async () => {
  await withQueuePage(async (page) => {
    await openApp(page);
    await setSpeedLimit(page, 96);
    try {
      for (const parallel of [1, 4]) {
        await openWithParallel(page, parallel);
        const names = Array.from({ length: 10 }, (_, i) => `p${parallel}-file-${i}.bin`);
        const local = makeTree(path.join(files, `up-${parallel}`), Object.fromEntries(names.map((n, i) => [n, contentOf(n, 24 * 1024 + i)])));
        const remote = sshd.ownedFolder(`remote-${parallel}`);
        const back = makeTree(path.join(files, `down-${parallel}`), {});
        await openPanel(page, 'local', local);
        await openPanel(page, 'remote', remote);

        await queueAll(page, 'local');
        await waitForStatuses(page, { count: 10, statuses: ['Complete'] });
        const up = await mostAtOnce(page, remote);
        assert.equal(up.count, 10);
        assert.ok(up.most <= Math.min(parallel, 3), `uploads at once: ${up.most} with ${parallel} allowed`);
        if (parallel === 4) assert.ok(up.most >= 2, `uploads ran side by side: ${up.most}`);
        for (const [i, name] of names.entries()) assert.deepEqual(fs.readFileSync(path.join(remote, name)), contentOf(name, 24 * 1024 + i), name);
        // The activity log rows of a run may be written together; once they
        // are, the newest transfer rows are this run's, each once, newest first.
        const transferRows = async () => (await page.locator('#activity-log li').allTextContents())
          .map((row) => / · transfer (.*) · OK$/.exec(row)).filter(Boolean).map((m) => path.basename(m[1]));
        await settled(async () => (await transferRows()).slice(0, 10).every((name) => names.includes(name)), 'the run\'s rows in the log');
        const logged = (await transferRows()).slice(0, 10);
        if (parallel === 1) assert.deepEqual(logged, [...names].reverse());
        else assert.deepEqual([...logged].sort(), [...names].sort());

        await page.click('#clear-finished');
        await openPanel(page, 'local', back);
        await waitUntil(page, () => document.querySelectorAll('#remote-list .file-item').length === 10);
        await queueAll(page, 'remote');
        await waitForStatuses(page, { count: 10, statuses: ['Complete'] });
        const down = await mostAtOnce(page, back);
        assert.equal(down.count, 10);
        assert.ok(down.most <= Math.min(parallel, 3), `downloads at once: ${down.most} with ${parallel} allowed`);
        if (parallel === 4) assert.ok(down.most >= 2, `downloads ran side by side: ${down.most}`);
        for (const [i, name] of names.entries()) assert.deepEqual(fs.readFileSync(path.join(back, name)), contentOf(name, 24 * 1024 + i), name);
        assert.match(await page.locator('#queue-summary').innerText(), /10 complete/);
        await page.click('#clear-finished');
      }
    } finally {
      await setSpeedLimit(page, 0);
    }
  });
});

// Polls a condition on the test's own records, which the page's events fill
// in the background, or on the page, until it holds.
async function settled(condition, what, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The "transfer" calls the page sends and what the engine answered them. An
// answer is read only after the page has it, so `answered()` says when every
// call sent since recording began has its answer here.
function recordTransfers(page) {
  const seen = [];
  const unanswered = new Set();
  page.on('request', (request) => {
    if (!request.url().endsWith('/api') || !/"action":"transfer"/.test(request.postData() || '')) return;
    seen.sent = (seen.sent || 0) + 1;
    unanswered.add(request);
  });
  page.on('requestfailed', (request) => unanswered.delete(request));
  page.on('response', async (response) => {
    if (!response.url().endsWith('/api')) return;
    let sent;
    try {
      sent = JSON.parse(response.request().postData() || '{}');
    } catch {
      return;
    }
    if (sent.action !== 'transfer') return;
    const answer = await response.json().catch(() => ({}));
    seen.push({ source: sent.source, code: (answer.error && answer.error.code) || '' });
    unanswered.delete(response.request());
  });
  seen.answered = () => unanswered.size === 0;
  return seen;
}

function cardOf(page, name) {
  return page.locator('#history article.job', { has: page.locator('.job-name', { hasText: name }) });
}

async function waitForRunningWithProgress(page, name) {
  await waitUntil(page, (n) => {
    const card = [...document.querySelectorAll('#history article.job')].find((c) => c.querySelector('.job-name').textContent === n);
    const stop = card && card.querySelector('button[data-job-action="stop"]');
    return Boolean(stop) && !stop.disabled;
  }, name);
}

test('pausing lets the running file finish and starts nothing; Stop cancels one job and pauses the rest', async () => {
  await withQueuePage(async (page) => {
    await openApp(page);
    await setSpeedLimit(page, 32);
    try {
      await openWithParallel(page, 1);
      const names = ['pause-0.bin', 'pause-1.bin', 'pause-2.bin', 'pause-3.bin'];
      // The file to be stopped is far larger than the limit moves while a
      // loaded machine gets the click to its card, so it is still running then.
      const sizes = { 'pause-0.bin': 96 * 1024, 'pause-1.bin': 1024 * 1024, 'pause-2.bin': 48 * 1024, 'pause-3.bin': 48 * 1024 };
      const local = makeTree(path.join(files, 'pause'), Object.fromEntries(names.map((n) => [n, contentOf(n, sizes[n])])));
      const remote = sshd.ownedFolder('remote-pause');
      await openPanel(page, 'local', local);
      await openPanel(page, 'remote', remote);
      const transfers = recordTransfers(page);
      await queueAll(page, 'local');

      await waitForRunningWithProgress(page, names[0]);
      await page.click('#pause-queue');
      assert.match(await page.locator('#queue-summary').innerText(), /Pausing after current file/);
      await waitUntil(page, () => !window.tarvolinPage.state.queueWorking);
      assert.deepEqual(await jobStatuses(page), ['Complete', 'Waiting', 'Waiting', 'Waiting']);
      assert.equal(transfers.sent, 1, 'nothing new started while paused');
      assert.match(await page.locator('#queue-summary').innerText(), /^Paused · 3 waiting · 1 complete/);
      assert.equal(await page.locator('#pause-queue').innerText(), 'Resume queue');

      await page.click('#pause-queue');
      await waitForRunningWithProgress(page, names[1]);
      await cardOf(page, names[1]).locator('button[data-job-action="stop"]').click();
      await waitUntil(page, (n) => {
        const card = [...document.querySelectorAll('#history article.job')].find((c) => c.querySelector('.job-name').textContent === n);
        return card.dataset.status === 'Cancelled' && !window.tarvolinPage.state.queueWorking;
      }, names[1]);
      assert.deepEqual(await jobStatuses(page), ['Complete', 'Cancelled', 'Waiting', 'Waiting'], 'the waiting jobs stay waiting');
      assert.equal(await page.locator('#pause-queue').innerText(), 'Resume queue', 'Stop paused the queue');
      assert.equal(fs.existsSync(path.join(remote, names[1])), false, 'a stopped upload leaves no file under its name');
      // Its card says what happened, once: nothing was published and the unfinished copy went.
      assert.equal(await cardOf(page, names[1]).locator('.diagnosis-next').textContent(),
        'The upload was stopped before it was published, so the destination is as it was. Tarvolin removed the unfinished upload from the server.');

      await page.click('#pause-queue');
      await waitForStatuses(page, { count: 4, statuses: ['Complete', 'Cancelled'] });
      assert.deepEqual(await jobStatuses(page), ['Complete', 'Cancelled', 'Complete', 'Complete']);
      for (const name of [names[0], names[2], names[3]]) assert.deepEqual(fs.readFileSync(path.join(remote, name)), contentOf(name, sizes[name]));
      assert.equal(transfers.sent, 4);
    } finally {
      await setSpeedLimit(page, 0);
    }
  });
});

test('small files sent ahead wait in the engine for a slot, and a pause takes them back before they start', async () => {
  await withQueuePage(async (page) => {
    await openApp(page);
    // Whichever three files reach the engine first hold the server's slots at
    // this speed far longer than a loaded machine takes to get the pause to
    // the page. Each is the same size, since the calls sent together may reach
    // the engine in any order: a file small enough to end at once would let
    // the last one go too before the pause.
    await setSpeedLimit(page, 16);
    try {
      await openWithParallel(page, 4);
      const sizes = Object.fromEntries(['a-0.bin', 'a-1.bin', 'a-2.bin', 'b-3.bin', 'b-4.bin', 'b-5.bin'].map((n) => [n, 512 * 1024]));
      const names = Object.keys(sizes);
      const local = makeTree(path.join(files, 'ahead'), Object.fromEntries(names.map((n) => [n, contentOf(n, sizes[n])])));
      const remote = sshd.ownedFolder('remote-ahead');
      await openPanel(page, 'local', local);
      await openPanel(page, 'remote', remote);
      const transfers = recordTransfers(page);
      const sent = [];
      page.on('request', (request) => {
        const body = request.postData() || '';
        if (request.url().endsWith('/api') && /"action":"transfer"/.test(body)) sent.push(JSON.parse(body));
      });
      await queueAll(page, 'local');
      // Three run, whichever they are.
      await waitUntil(page, () => [...document.querySelectorAll('#history article.job button[data-job-action="stop"]')].filter((stop) => !stop.disabled).length === 3);
      // Two files go ahead of their turn to wait in the engine, the last one
      // waits in the page; which three the engine runs first is the order
      // their calls reach it.
      await settled(() => sent.length === 5, 'five transfer calls');
      assert.deepEqual(sent.map((body) => [path.basename(body.source), Boolean(body.awaitSlot)]), names.slice(0, 5).map((n) => [n, true]));

      await page.click('#pause-queue');
      await settled(() => transfers.filter((t) => t.code === 'BUSY').length === 2, 'the two taken back');
      await setSpeedLimit(page, 0);
      await waitUntil(page, () => !window.tarvolinPage.state.queueWorking);
      const statuses = await jobStatuses(page);
      const complete = names.filter((n, i) => statuses[i] === 'Complete');
      assert.equal(complete.length, 3, `statuses: ${statuses}`);
      assert.equal(statuses.filter((s) => s === 'Waiting').length, 3, `statuses: ${statuses}`);
      assert.equal(statuses[5], 'Waiting', 'the one not sent');
      assert.deepEqual(fs.readdirSync(remote).sort(), complete, 'nothing started after the pause');

      await page.click('#pause-queue');
      await waitForStatuses(page, { count: 6, statuses: ['Complete'] });
      for (const name of names) assert.deepEqual(fs.readFileSync(path.join(remote, name)), contentOf(name, sizes[name]), name);
      const { most, count } = await mostAtOnce(page, remote);
      assert.equal(count, 6);
      assert.ok(most <= 3, `transfers at once: ${most}`);
    } finally {
      await setSpeedLimit(page, 0);
    }
  });
});

test('a folder job shows its files and bytes against the plan from the start of its copy', async () => {
  await withQueuePage(async (page) => {
    await openApp(page);
    await setSpeedLimit(page, 16);
    try {
      await connect(page);
      const local = makeTree(path.join(files, 'folder-progress'), { album: null });
      for (let i = 0; i < 12; i += 1) fs.writeFileSync(path.join(local, 'album', `p-${i}.bin`), contentOf(`p${i}`, 16 * 1024));
      const remote = sshd.ownedFolder('folder-progress');
      await openPanel(page, 'local', local);
      await openPanel(page, 'remote', remote);
      await queueAll(page, 'local');
      // Slow enough to be read while it runs: files and bytes against the plan, never "Confirming" yet.
      await waitUntil(page, () => {
        const line = document.querySelector('#history article.job .job-progress-line');
        if (!line || !/ of 12 files · /.test(line.textContent)) return false;
        window.folderLine = line.textContent;
        return true;
      });
      const line = await page.evaluate(() => window.folderLine);
      assert.match(line, /^(\d+) of 12 files · .+ of 192\.0 KB · \d+%/, line);
      assert.ok(Number(line.match(/^(\d+)/)[1]) < 12, line);
      assert.doesNotMatch(line, /Confirming/);
      await cardOf(page, 'album').locator('button[data-job-action="stop"]').click();
      await waitForStatuses(page, { count: 1, statuses: ['Cancelled'] });
    } finally {
      await setSpeedLimit(page, 0);
    }
  });
});

test('a job the engine refuses with BUSY waits and runs when a slot is free', async () => {
  await withQueuePage(async (page) => {
    await openApp(page);
    // At the lowest speed the three outside uploads hold the account's slots
    // far longer than any wait below, however slow the machine; the test lifts
    // the limit itself once the engine has refused the queued job.
    await setSpeedLimit(page, 8);
    try {
      await openWithParallel(page, 2);
      const outsideSize = 1024 * 1024;
      const outside = makeTree(path.join(files, 'busy-outside'), { 'o-0.bin': contentOf('o0', outsideSize), 'o-1.bin': contentOf('o1', outsideSize), 'o-2.bin': contentOf('o2', outsideSize) });
      const local = makeTree(path.join(files, 'busy'), { 'late.bin': contentOf('late', 8 * 1024) });
      const remote = sshd.ownedFolder('remote-busy');
      await openPanel(page, 'local', local);
      await openPanel(page, 'remote', remote);
      // Three uploads the page's queue does not know of take the server's three slots.
      await page.evaluate(([folder, target]) => {
        const { request, state } = window.tarvolinPage;
        window.outside = ['o-0.bin', 'o-1.bin', 'o-2.bin'].map((name, i) => {
          const transferId = `${i}`.repeat(32);
          return { transferId, done: request('transfer', { direction: 'upload', source: `${folder}/${name}`, path: target, profile: state.profile, kind: 'file', transferId }) };
        });
      }, [outside, remote]);
      await waitUntil(page, async () => {
        const answers = await Promise.all(window.outside.map((o) => window.tarvolinPage.request('transfer-progress', { transferId: o.transferId }, { quiet: true })));
        return answers.every((answer) => answer.progress);
      });
      const transfers = recordTransfers(page);
      const lateSource = path.join(local, 'late.bin');
      const lateCodes = () => transfers.filter((t) => t.source === lateSource).map((t) => t.code);
      await queueAll(page, 'local');
      await settled(() => lateCodes().includes('BUSY'), 'a BUSY answer');
      // Refused, the job waits for another turn; the page asks again while it does.
      await waitUntil(page, () => document.querySelector('#history article.job').dataset.status === 'Waiting');
      assert.ok(lateCodes().every((code) => code === 'BUSY'), `nothing ran while the slots were taken: ${lateCodes().join(', ')}`);
      await setSpeedLimit(page, 0);
      await waitForStatuses(page, { count: 1, statuses: ['Complete', 'Failed', 'Cancelled'] });
      assert.deepEqual(await jobStatuses(page), ['Complete']);
      await settled(transfers.answered, 'the answers of every transfer call');
      const late = lateCodes();
      assert.ok(late.length >= 2 && late.slice(0, -1).every((code) => code === 'BUSY'), `answers: ${late.join(', ')}`);
      assert.equal(late[late.length - 1], '', 'the last attempt ran');
      assert.deepEqual(fs.readFileSync(path.join(remote, 'late.bin')), contentOf('late', 8 * 1024));
      const outsideCodes = await page.evaluate(async () => Promise.all(window.outside.map(async (o) => ((await o.done).error || {}).code || '')));
      assert.deepEqual(outsideCodes, ['', '', '']);
      for (const [i, name] of ['o-0.bin', 'o-1.bin', 'o-2.bin'].entries()) assert.deepEqual(fs.readFileSync(path.join(remote, name)), contentOf(`o${i}`, outsideSize), name);
    } finally {
      await setSpeedLimit(page, 0);
    }
  });
});

test('a job card shows a server\'s file name with markup as plain text', async () => {
  await withQueuePage(async (page) => {
    await openApp(page);
    await connect(page);
    const name = '<img src=x onerror=window.pwned=1>.txt';
    const remote = sshd.ownedFolder('remote-markup');
    fs.writeFileSync(path.join(remote, name), 'markup');
    const local = makeTree(path.join(files, 'markup'), {});
    await openPanel(page, 'local', local);
    await openPanel(page, 'remote', remote);
    await queueAll(page, 'remote');
    await waitForStatuses(page, { count: 1, statuses: ['Complete'] });
    const card = page.locator('#history article.job');
    assert.equal(await card.locator('.job-name').textContent(), name);
    assert.equal(await card.locator('img').count(), 0);
    assert.equal(await card.locator('.job-where').textContent(), `Download · ${path.join(local, name)}`);
    assert.equal(await page.locator('#transfer-status').textContent(), `${name}: Complete.`);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(fs.readFileSync(path.join(local, name), 'utf8'), 'markup');
  });
});

test('a reload in the middle of a run restores the queue paused, with the running job interrupted', async (t) => {
  await withQueuePage(async (page) => {
    await openApp(page);
    const stored = await page.evaluate(async () => ((await window.tarvolinPage.request('load-queue', {})).error || {}).code || '');
    if (stored === 'UNKNOWN_ACTION') {
      t.skip('this engine keeps no queue yet');
      return;
    }
    await setSpeedLimit(page, 16);
    try {
      await openWithParallel(page, 1);
      const names = ['reload-0.bin', 'reload-1.bin', 'reload-2.bin'];
      const local = makeTree(path.join(files, 'reload'), Object.fromEntries(names.map((n) => [n, contentOf(n, 64 * 1024)])));
      const remote = sshd.ownedFolder('remote-reload');
      await openPanel(page, 'local', local);
      await openPanel(page, 'remote', remote);
      await queueAll(page, 'local');
      await waitForRunningWithProgress(page, names[0]);

      const transfers = recordTransfers(page);
      await page.reload();
      await waitUntil(page, () => window.tarvolinPage && window.tarvolinPage.state.queueLoaded && document.querySelectorAll('#history article.job').length === 3);
      assert.deepEqual(await jobStatuses(page), ['Failed', 'Waiting', 'Waiting']);
      const first = cardOf(page, names[0]);
      assert.match(await first.locator('.diagnosis-title').textContent(), /This transfer was interrupted/);
      assert.deepEqual(await first.locator('button').evaluateAll((buttons) => buttons.map((b) => b.dataset.jobAction).filter(Boolean)), ['remove'], 'an interrupted job is not offered again');
      assert.equal(await cardOf(page, names[1]).locator('.job-waiting').textContent(), 'Waiting for connection to 127.0.0.1');
      assert.match(await page.locator('#queue-summary').innerText(), /^Paused · 2 waiting · 1 failed/);
      assert.equal(await page.locator('#pause-queue').innerText(), 'Resume queue');

      // A quick connection's jobs belong to the very account record they were queued with.
      await connect(page);
      await page.click('#pause-queue');
      await page.locator('#notice', { hasText: 'Connect to 127.0.0.1 to resume' }).waitFor();
      assert.equal(await page.locator('#pause-queue').innerText(), 'Resume queue');
      assert.equal(transfers.sent || 0, 0, 'nothing was sent after the reload');
      assert.equal(fs.existsSync(path.join(remote, names[1])), false);
    } finally {
      await setSpeedLimit(page, 0);
    }
  });
});

test('an upload onto an existing file fails, and replaces it only after asking', async () => {
  await withQueuePage(async (page) => {
    await openApp(page);
    await connect(page);
    const local = makeTree(path.join(files, 'replace'), { 'same.txt': 'new', 'other.txt': 'other new' });
    const remote = sshd.ownedFolder('remote-replace');
    fs.writeFileSync(path.join(remote, 'same.txt'), 'old');
    fs.writeFileSync(path.join(remote, 'other.txt'), 'other old');
    await openPanel(page, 'local', local);
    await openPanel(page, 'remote', remote);
    await queueAll(page, 'local');
    await waitForStatuses(page, { count: 2, statuses: ['Failed'] });
    assert.equal(fs.readFileSync(path.join(remote, 'same.txt'), 'utf8'), 'old', 'nothing was replaced unasked');
    const same = cardOf(page, 'same.txt');
    assert.deepEqual(await same.locator('button').evaluateAll((buttons) => buttons.map((b) => b.dataset.jobAction).filter(Boolean)), ['replace', 'back', 'remove']);

    await same.locator('button[data-job-action="replace"]').click();
    assert.equal(await page.locator('#replace-title').textContent(), 'Replace existing file?');
    assert.equal(await page.locator('#replace-path').textContent(), `${remote}/same.txt`);
    await page.click('#replace-cancel');
    assert.equal(await page.locator('#replace-dialog').isVisible(), false);
    assert.deepEqual(await jobStatuses(page), ['Failed', 'Failed'], 'Keep existing changes nothing');

    await same.locator('button[data-job-action="replace"]').click();
    await page.click('#replace-form button[type="submit"]');
    await waitUntil(page, () => document.querySelector('#history article.job:last-child').dataset.status === 'Complete');
    assert.equal(fs.readFileSync(path.join(remote, 'same.txt'), 'utf8'), 'new');
    assert.equal(await page.locator('#history article.job:last-child .job-name').textContent(), 'same.txt', 'the queued-again job moved to the end');

    await cardOf(page, 'other.txt').locator('button[data-job-action="remove"]').click();
    assert.deepEqual(await page.$$eval('#history .job-name', (names) => names.map((n) => n.textContent)), ['same.txt']);
    assert.equal(fs.readFileSync(path.join(remote, 'other.txt'), 'utf8'), 'other old');
  });
});

test('a folder upload onto an existing folder says folder, and its confirmation merges', async () => {
  const words = {
    en: { title: 'A folder with this name already exists', button: 'Merge folders…', ask: 'Merge folders and replace matching files?', submit: 'Merge' },
    da: { title: 'Der findes allerede en mappe med dette navn', button: 'Flet mapper…', ask: 'Flet mapper og erstat matchende filer?', submit: 'Flet' },
  };
  for (const language of ['en', 'da']) {
    await withQueuePage(async (page) => {
      await page.addInitScript((code) => localStorage.setItem('tarvolin-language', code), language);
      await openApp(page);
      await connect(page);
      const local = makeTree(path.join(files, `merge-${language}`), { site: null, 'site/new.txt': 'new', 'site/same.txt': 'same new' });
      const remote = sshd.ownedFolder(`remote-merge-${language}`);
      const kept = sshd.ownedFolder(`remote-merge-${language}/site`);
      fs.writeFileSync(path.join(kept, 'same.txt'), 'same old');
      fs.writeFileSync(path.join(kept, 'other.txt'), 'other');
      await openPanel(page, 'local', local);
      await openPanel(page, 'remote', remote);
      await queueAll(page, 'local');
      await waitForStatuses(page, { count: 1, statuses: ['Failed'] });
      const card = cardOf(page, 'site');
      assert.equal(await card.locator('.diagnosis-title').textContent(), words[language].title);
      const merge = card.locator('button[data-job-action="replace"]');
      assert.equal(await merge.textContent(), words[language].button);

      await merge.click();
      assert.deepEqual(await page.evaluate(() => [document.getElementById('replace-title').textContent, document.getElementById('replace-submit').textContent]),
        [words[language].ask, words[language].submit]);
      await page.click('#replace-submit');
      await waitUntil(page, () => document.querySelector('#history article.job:last-child').dataset.status === 'Complete');
      assert.deepEqual(['new.txt', 'same.txt', 'other.txt'].map((name) => fs.readFileSync(path.join(kept, name), 'utf8')), ['new', 'same new', 'other'], 'merged into the folder that was there');
    });
  }
});

test('FTP jobs of one connection tab run one after the other, both ways', async () => {
  await withQueuePage(async (page) => {
    await openWithParallel(page, 4);
    await connect(page, vsftpd);
    await setSpeedLimit(page, 64);
    try {
      const names = ['ftp-0.bin', 'ftp-1.bin', 'ftp-2.bin', 'ftp-3.bin'];
      const local = makeTree(path.join(files, 'ftp-up'), Object.fromEntries(names.map((n) => [n, contentOf(n, 24 * 1024)])));
      await openPanel(page, 'local', local);
      await openPanel(page, 'remote', vsftpd.root);
      await watchEngineSlots(page);
      await queueAll(page, 'local');
      await waitForStatuses(page, { count: 4, statuses: ['Complete'] });
      const up = await stopWatching(page);
      assert.equal(up.most, 1, 'one FTP transfer at a time on one tab');
      const stored = fs.readdirSync(vsftpd.root).sort();
      assert.equal(stored.length, 4);
      assert.deepEqual(stored.map((name) => fs.readFileSync(path.join(vsftpd.root, name))), names.map((n) => contentOf(n, 24 * 1024)));

      await page.click('#clear-finished');
      const back = makeTree(path.join(files, 'ftp-down'), {});
      await openPanel(page, 'local', back);
      await waitUntil(page, () => document.querySelectorAll('#remote-list .file-item').length === 4);
      await watchEngineSlots(page);
      await queueAll(page, 'remote');
      await waitForStatuses(page, { count: 4, statuses: ['Complete'] });
      const down = await stopWatching(page);
      assert.equal(down.most, 1, 'one FTP download at a time on one tab');
      assert.deepEqual(fs.readdirSync(back).sort(), stored);
    } finally {
      await setSpeedLimit(page, 0);
    }
  });
});

// Finished jobs only, so nothing runs; `source` carries the bulk of the bytes.
function finishedJobs(count, sourceBytes) {
  return Array.from({ length: count }, (_, i) => ({
    id: i + 1, siteId: '', connectionId: '', profile: sshd.profile(), name: `big-${i}.bin`,
    source: `/${'s'.repeat(sourceBytes)}/${i}`, path: '/in', direction: 'upload', kind: 'file', status: 'Complete',
  }));
}

async function storedQueue(page) {
  return page.evaluate(async () => (await window.tarvolinPage.request('load-queue', {})).jobs || []);
}

test('a run stores each start and end as the jobs that changed, and every start is stored before the engine hears of it', async () => {
  await withQueuePage(async (page) => {
    await openWithParallel(page, 4);
    const names = Array.from({ length: 12 }, (_, i) => `one-by-one-${i}.bin`);
    const local = makeTree(path.join(files, 'one-by-one'), Object.fromEntries(names.map((n, i) => [n, contentOf(n, 4096 + i)])));
    const remote = sshd.ownedFolder('one-by-one');
    await openPanel(page, 'local', local);
    await openPanel(page, 'remote', remote);
    const sent = [];
    const answered = [];
    page.on('request', (request) => {
      if (!request.url().endsWith('/api')) return;
      const body = JSON.parse(request.postData() || '{}');
      if (!['save-queue', 'update-queue', 'transfer'].includes(body.action)) return;
      sent.push(body);
      answered.push({ body, answer: async () => (await (await request.response())?.json().catch(() => ({}))) || {} });
    });
    await queueAll(page, 'local');
    await waitForStatuses(page, { count: 12, statuses: ['Complete'] });
    await waitUntil(page, () => !window.tarvolinPage.state.queueWorking);
    await page.evaluate(() => window.tarvolinPage.persistQueue([]));

    const whole = sent.filter((body) => body.action === 'save-queue');
    const updates = sent.filter((body) => body.action !== 'save-queue' && body.jobs);
    assert.equal(whole.length, 1, 'only the jobs\' arrival sends the whole queue (with the first starts)');
    assert.equal(whole[0].jobs.length, 12);
    assert.ok(updates.length > 0);
    // A job's record goes to the store once per change: no request that the
    // engine took carries a record it already had. How many changes pile into
    // one request depends on how busy the machine is, so that is not counted.
    const seen = new Set(whole[0].jobs.map((job) => JSON.stringify(job)));
    for (const entry of answered) {
      if (entry.body.action === 'save-queue' || !entry.body.jobs || (await entry.answer()).error) continue;
      for (const job of entry.body.jobs) {
        const record = JSON.stringify(job);
        assert.ok(!seen.has(record), `${job.source} was sent again unchanged as ${job.status}`);
        seen.add(record);
      }
    }
    // Each transfer carries its job's record as running, which the engine
    // stores before the work, or follows a stored one; the jobs it carries
    // beside its own are ones that ended.
    let carried = 0;
    for (const [at, body] of sent.entries()) {
      if (body.action !== 'transfer') continue;
      const running = (job) => job.source === body.source && job.status === 'Transferring';
      const own = (body.jobs || []).filter(running);
      if (body.jobs) {
        carried += 1;
        assert.equal(own.length, 1, `${body.source} carries its own start`);
        for (const job of body.jobs) assert.ok(running(job) || job.status === 'Complete', `${body.source} carries ${job.source} as ${job.status}`);
      }
      const stored = own.length > 0 || sent.slice(0, at).some((earlier) => earlier.action !== 'transfer' && earlier.jobs.some(running));
      assert.ok(stored, `${body.source} was stored as running before its transfer`);
    }
    assert.ok(carried > 0, 'starts ride in their transfers');
    const back = await storedQueue(page);
    assert.deepEqual(back.map((job) => job.status), names.map(() => 'Complete'));
    assert.deepEqual(back.map((job) => job.name).sort(), [...names].sort());
    for (const [i, name] of names.entries()) assert.deepEqual(fs.readFileSync(path.join(remote, name)), contentOf(name, 4096 + i), name);
  });
});

test('a store that lost the queue refuses the start a transfer carries; the page saves the queue whole and the job runs once', async () => {
  await withQueuePage(async (page) => {
    await openWithParallel(page, 1);
    const names = ['lost-0.bin', 'lost-1.bin', 'lost-2.bin'];
    const local = makeTree(path.join(files, 'lost-store'), Object.fromEntries(names.map((n) => [n, contentOf(n, 4096)])));
    const remote = sshd.ownedFolder('lost-store');
    await openPanel(page, 'local', local);
    await openPanel(page, 'remote', remote);
    const sent = [];
    let wiped = null;
    await page.route('**/api', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      if (['save-queue', 'update-queue', 'transfer'].includes(body.action)) sent.push(body);
      if (body.action === 'transfer' && body.jobs && !wiped) {
        // Another page's save takes the queue away from the store before the engine reads this start.
        wiped = await engine.api({ action: 'save-queue', jobs: [] });
      }
      return route.continue();
    });
    await queueAll(page, 'local');
    await waitForStatuses(page, { count: 3, statuses: ['Complete'] });
    await waitUntil(page, () => !window.tarvolinPage.state.queueWorking);
    await page.evaluate(() => window.tarvolinPage.persistQueue([]));
    await page.unroute('**/api');

    assert.deepEqual(wiped, {}, 'the store was emptied behind the page');
    // The first start waits for the queue's arrival to be saved; the next ride in their transfers.
    const first = sent.findIndex((body) => body.action === 'transfer' && body.jobs);
    assert.ok(first >= 0, 'a start rides in its transfer');
    const later = sent.slice(first + 1);
    const whole = later.findIndex((body) => body.action === 'save-queue'
      && body.jobs.some((job) => job.source === sent[first].source && job.status === 'Transferring'));
    assert.ok(whole >= 0, 'the refused start goes again with the whole queue');
    assert.ok(later.slice(whole + 1).some((body) => body.action === 'transfer' && body.source === sent[first].source),
      'and its transfer follows');
    assert.deepEqual(fs.readdirSync(remote).sort(), names, 'every file arrived, with no part left');
    for (const name of names) assert.deepEqual(fs.readFileSync(path.join(remote, name)), contentOf(name, 4096), name);
    assert.deepEqual((await storedQueue(page)).map((job) => job.status), names.map(() => 'Complete'));
  });
});

test('changes pile into one save at a time, and the store ends with the queue as the page last had it', async () => {
  await withQueuePage(async (page) => {
    await openApp(page);
    // The page may still be storing the queue it restored at start; let that
    // save finish so only the changes below reach the held route.
    await page.evaluate(() => window.tarvolinPage.persistQueue());
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const saves = [];
    await page.route('**/api', async (route) => {
      const body = route.request().postData() || '';
      if (!body.includes('"action":"save-queue"')) return route.continue();
      saves.push(JSON.parse(body).jobs.length);
      if (saves.length === 1) await held;
      return route.continue();
    });
    // Fifty changes in one turn share a save; thirty more while it is held
    // wait for it and follow as one.
    await page.evaluate(([jobs]) => {
      const { state, renderJobs } = window.tarvolinPage;
      for (const job of jobs.slice(0, 50)) {
        state.jobs.push(job);
        renderJobs();
      }
    }, [finishedJobs(80, 8)]);
    while (saves.length === 0) await new Promise((resolve) => setTimeout(resolve, 10));
    for (let i = 50; i < 80; i += 1) {
      await page.evaluate(([job]) => {
        window.tarvolinPage.state.jobs.push(job);
        window.tarvolinPage.renderJobs();
      }, [finishedJobs(80, 8)[i]]);
    }
    assert.deepEqual(saves, [50], 'nothing more is sent while a save is on its way');
    const last = page.evaluate(() => window.tarvolinPage.persistQueue());
    release();
    assert.equal(await last, true);
    assert.deepEqual(saves, [50, 80], 'one save follows with every change made meanwhile');
    await page.unroute('**/api');
    assert.deepEqual((await storedQueue(page)).map((job) => job.id), Array.from({ length: 80 }, (_, i) => i + 1));
  });
});

test('a queue the store keeps is saved whole; a larger one gets the store\'s problem, even when too large to send', async () => {
  await withQueuePage(async (page) => {
    await openApp(page);
    const save = (jobs) => page.evaluate(async ([list]) => {
      const { state, persistQueue } = window.tarvolinPage;
      state.jobs = list;
      return persistQueue();
    }, [jobs]);
    const noticeTitle = () => page.evaluate(() => {
      const banner = document.getElementById('notice');
      return banner.hidden ? '' : banner.querySelector('.diagnosis-title').textContent;
    });
    const storeCap = 4194304;
    const bodyCap = 5242880;
    const bytes = (jobs) => Buffer.byteLength(JSON.stringify(jobs));
    const near = finishedJobs(2000, 1750);
    assert.ok(bytes(near) > storeCap - 300000 && bytes(near) < storeCap, `${bytes(near)} bytes, just under the store's cap`);
    assert.equal(await save(near), true);
    assert.equal(await noticeTitle(), '');
    const back = await storedQueue(page);
    assert.equal(back.length, 2000);
    assert.deepEqual([back[1999].name, back[1999].source], [near[1999].name, near[1999].source]);

    const over = finishedJobs(2000, 2200);
    const huge = finishedJobs(2000, 3000);
    assert.ok(bytes(over) > storeCap && bytes(over) < bodyCap - 100000, `${bytes(over)} bytes, over the store's cap only`);
    assert.ok(bytes(huge) > bodyCap, `${bytes(huge)} bytes, over what the engine takes in`);
    for (const [what, jobs] of [['over the store\'s cap', over], ['over what the engine takes in', huge]]) {
      assert.equal(await save(jobs), false, what);
      assert.equal(await noticeTitle(), 'The transfer queue could not be saved or restored', what);
      assert.equal((await storedQueue(page)).length, 2000, `${what}: the stored queue is kept`);
      await page.evaluate(() => { document.getElementById('notice').hidden = true; });
    }
    await save([]);
  }, [/413/]);
});

test('running and waiting jobs show before the finished ones, and a job that ends joins them in queue order', async () => {
  await withQueuePage(async (page) => {
    await openWithParallel(page, 1);
    const names = ['order-a.bin', 'order-b.bin'];
    const local = makeTree(path.join(files, 'order'), Object.fromEntries(names.map((n) => [n, contentOf(n, 96 * 1024)])));
    const remote = sshd.ownedFolder('order');
    await openPanel(page, 'local', local);
    await openPanel(page, 'remote', remote);
    // Earlier transfers fill the list first, under ids of their own.
    await page.evaluate(([jobs]) => {
      const { state, renderJobs } = window.tarvolinPage;
      state.jobs.push(...jobs);
      renderJobs();
    }, [finishedJobs(120, 1).map((job) => ({ ...job, id: job.id + 1000 }))]);
    const cards = () => page.$$eval('#history article.job', (all) => all.map((card) => [card.querySelector('.job-name').textContent, card.dataset.status]));
    await setSpeedLimit(page, 16);
    try {
      await queueAll(page, 'local');
      await waitUntil(page, () => document.querySelector('#history article.job[data-status="Transferring"]'));
      const running = await cards();
      assert.deepEqual(running.slice(0, 2), [['order-a.bin', 'Transferring'], ['order-b.bin', 'Waiting']], 'the job at work and the one waiting lead the list');
      assert.ok(running.slice(2).every(([, status]) => status === 'Complete'), 'the finished ones follow');
      assert.equal(running.length, 122);
    } finally {
      await setSpeedLimit(page, 0);
    }
    await waitForStatuses(page, { count: 122, statuses: ['Complete'] });
    const done = await cards();
    assert.deepEqual(done.slice(-2), [['order-a.bin', 'Complete'], ['order-b.bin', 'Complete']], 'finished, they take their place in queue order');
    assert.equal(done[0][0], 'big-0.bin');
  });
});
