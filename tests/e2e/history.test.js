// The history view and the speed graph in headless Chromium against the real
// engine and sshd: a recorded history paged, searched, filtered, exported as a
// download and cleared, names shown as text, and a real transfer through the
// queue drawing the graph while it runs and landing in the history when it ends.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageSuite, makeTree, waitUntil, waitForListing, connectServer } = require('./harness.js');
const { startSshd } = require('./queue-sshd.js');

const suite = pageSuite({ servers: { sshd: startSshd }, files: 'tarvolin-e2e-history-' });

function withPage(fn) {
  return suite.withPage(fn, { context: { acceptDownloads: true }, expose: ['request', 'state', 'renderConnection'] });
}

// Entries as the engine writes them, numbered 1 to n; every third failed.
function seedHistory(count, extra = []) {
  const lines = [];
  for (let seq = 1; seq <= count; seq += 1) {
    const failed = seq % 3 === 0;
    lines.push({
      seq, time: Date.UTC(2026, 0, 1, 12) + seq * 60000, direction: seq % 2 ? 'upload' : 'download', protocol: 'sftp',
      host: 'files.example.org', user: 'ann', source: `/home/ann/file-${seq}.txt`, destination: `/srv/file-${seq}.txt`,
      kind: 'file', bytes: seq * 1024, durationMs: 1000, bytesPerSecond: seq * 1024, result: failed ? 'failed' : 'completed',
      ...(failed ? { errorCode: 'SFTP_PERMISSION_DENIED' } : {}),
    });
  }
  for (const entry of extra) lines.push({ ...lines[0], seq: lines.length + 1, ...entry });
  fs.writeFileSync(path.join(suite.engine.data, 'history.jsonl'), lines.map((line) => `${JSON.stringify(line)}\n`).join(''));
}

async function openTransfers(page) {
  await page.goto(suite.engine.url);
  await waitForListing(page, 'local');
  await page.click('#transfers-nav');
}

function rows(page) {
  return page.$$eval('#history-rows tr', (all) => all.map((row) => ({
    seq: Number(row.dataset.seq), name: row.querySelector('.history-name').textContent, result: row.dataset.result,
  })));
}

function summary(page) {
  return page.textContent('#history-summary');
}

async function waitForSummary(page, text) {
  await waitUntil(page, (want) => document.getElementById('history-summary').textContent === want, text);
}

test('the recorded history pages newest first, searches, filters, exports and clears', async () => {
  seedHistory(150, [{ source: '/home/ann/<img src=x onerror=alert(1)>.png', destination: '' }, { source: '/home/ann/=HYPERLINK("x").csv', host: '@evil' }]);
  await withPage(async (page) => {
    await openTransfers(page);
    await waitForSummary(page, 'Showing 100 of 152 transfers');
    let shown = await rows(page);
    assert.equal(shown.length, 100);
    assert.deepEqual(shown.slice(0, 3).map((row) => row.seq), [152, 151, 150]);
    assert.equal(shown[0].name, '=HYPERLINK("x").csv');
    assert.equal(shown[1].name, '<img src=x onerror=alert(1)>.png', 'a name is text, never markup');
    assert.equal(await page.locator('#history-rows img').count(), 0);
    const first = page.locator('#history-rows tr').nth(2);
    assert.equal(await first.locator('.history-name').getAttribute('title'), '/home/ann/file-150.txt → /srv/file-150.txt');
    assert.equal(await first.locator('.history-server').textContent(), 'ann@files.example.org');
    assert.equal(await first.locator('.history-server').getAttribute('title'), 'SFTP');
    assert.equal(await first.locator('.history-mark').getAttribute('aria-label'), 'Download');
    assert.equal(await first.locator('.history-result').textContent(), 'Failed');
    assert.equal(await first.locator('.history-result').getAttribute('title'), 'SFTP_PERMISSION_DENIED');
    assert.equal(await first.locator('.history-speed').textContent(), '150.0 KB/s');

    assert.equal(await page.isVisible('#history-more'), true);
    await page.click('#history-more');
    await waitForSummary(page, 'Showing 152 of 152 transfers');
    shown = await rows(page);
    assert.equal(new Set(shown.map((row) => row.seq)).size, 152, 'every entry once');
    assert.equal(shown[151].seq, 1);
    assert.equal(await page.isHidden('#history-more'), true);

    await page.fill('#history-search', 'FILE-12');
    await waitForSummary(page, 'Showing 11 of 11 matching transfers');
    assert.deepEqual((await rows(page)).map((row) => row.seq), [129, 128, 127, 126, 125, 124, 123, 122, 121, 120, 12]);
    await page.selectOption('#history-result', 'failed');
    await waitForSummary(page, 'Showing 5 of 5 matching transfers');
    assert.deepEqual((await rows(page)).map((row) => row.seq), [129, 126, 123, 120, 12]);

    // The export is the engine's CSV of the same filters, saved as a download.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#history-export')]);
    assert.match(download.suggestedFilename(), /^tarvolin-history-\d{4}-\d\d-\d\d\.csv$/);
    const csv = fs.readFileSync(await download.path(), 'utf8').split('\n');
    assert.equal(csv[0], 'time,direction,protocol,host,user,source,destination,kind,bytes,duration_ms,bytes_per_second,result,error_code');
    assert.equal(csv.length, 7, 'header, five rows and the last line feed');
    assert.match(csv[1], /^2026-01-01T14:09:00Z,upload,sftp,files\.example\.org,ann,\/home\/ann\/file-129\.txt,/);

    await page.fill('#history-search', 'HYPERLINK');
    await page.selectOption('#history-result', '');
    await waitForSummary(page, 'Showing 1 of 1 matching transfer');
    const [formula] = await Promise.all([page.waitForEvent('download'), page.click('#history-export')]);
    const cells = fs.readFileSync(await formula.path(), 'utf8').split('\n')[1];
    assert.ok(cells.includes(",'@evil,ann,\"/home/ann/=HYPERLINK(\"\"x\"\").csv\","), cells);

    await page.fill('#history-search', 'no such words');
    await waitForSummary(page, 'No transfers match.');
    assert.equal(await page.isDisabled('#history-export'), true);
    assert.equal(await page.isDisabled('#history-clear'), false, 'a filter set keeps Clear available');

    // Clearing asks first; keeping changes nothing.
    await page.click('#history-clear');
    assert.equal(await page.isVisible('#history-clear-dialog'), true);
    await page.click('#history-clear-dialog button[value="cancel"]');
    assert.ok(fs.existsSync(path.join(suite.engine.data, 'history.jsonl')));
    await page.click('#history-clear');
    await page.click('#history-clear-dialog button[value="clear"]');
    await waitForSummary(page, 'No transfers recorded yet.');
    assert.equal(await page.inputValue('#history-search'), '');
    assert.equal(await page.inputValue('#history-result'), '');
    assert.equal((await rows(page)).length, 0);
    assert.equal(fs.existsSync(path.join(suite.engine.data, 'history.jsonl')), false);
    assert.equal(await page.isDisabled('#history-clear'), true);
  });
});

test('a transfer through the queue draws the speed graph while it runs and lands once in the history', async () => {
  fs.rmSync(path.join(suite.engine.data, 'history.jsonl'), { force: true });
  const remote = suite.sshd.ownedFolder('history-remote');
  const size = 4 * 1024 * 1024;
  fs.writeFileSync(path.join(remote, 'big <b>one.bin'), Buffer.alloc(size, 7));
  const local = makeTree(path.join(suite.files, 'down'), {});
  await withPage(async (page) => {
    await openTransfers(page);
    await waitForSummary(page, 'No transfers recorded yet.');
    const slow = await page.evaluate(async () => {
      const { request } = window.tarvolinPage;
      const stored = await request('load-queue', {});
      if (!stored.error) await request('save-queue', { jobs: [] });
      return (await request('set-bandwidth', { downloadKBps: 1024 })).error || null;
    });
    assert.equal(slow, null);
    const problem = await connectServer(page, suite.sshd.profile());
    assert.equal(problem, null);
    try {
      await page.click('#files-nav');
      for (const [side, folder] of [['local', local], ['remote', remote]]) {
        await page.fill(`#${side}-input`, folder);
        await page.press(`#${side}-input`, 'Enter');
        await waitForListing(page, side, folder);
      }
      await page.click('#remote-select-all');
      await page.click('#transfer');

      // While it runs the graph shows, its line rises above the floor and the
      // status line names the speed now.
      await waitUntil(page, () => {
        const graph = document.getElementById('speed-graph');
        const line = document.getElementById('speed-line').getAttribute('d') || '';
        const heights = [...line.matchAll(/[ML][\d.]+ ([\d.]+)/g)].map((m) => Number(m[1]));
        const running = window.tarvolinPage.state.jobs.some((job) => job.status === 'Transferring');
        if (graph.hidden || !running || heights.length !== 60 || !heights.some((y) => y < 100)) return false;
        window.speedSeen = {
          text: document.getElementById('speed-text').textContent, label: document.getElementById('speed-svg').getAttribute('aria-label'),
          scale: document.getElementById('speed-scale').textContent, area: document.getElementById('speed-area').getAttribute('d'),
        };
        return true;
      });
      const seen = await page.evaluate(() => window.speedSeen);
      assert.match(seen.text, /^Now .+\/s · Average .+\/s · Time left for the queue: /);
      assert.match(seen.label, /^Total transfer speed over the last 60 seconds: now .+, highest .+\.$/);
      assert.match(seen.scale, /^Top .+\/s$/);
      assert.ok(seen.area.endsWith(' L600.0 100.0 L0.0 100.0 Z'), seen.area);

      await waitUntil(page, () => [...document.querySelectorAll('#history article.job')].some((card) => card.dataset.status === 'Complete'), undefined, 60000);
      // Once nothing runs, "Now" is 0, however long the finished job stays
      // listed: its bytes were counted once, while they moved.
      await waitUntil(page, () => {
        const text = document.getElementById('speed-text').textContent;
        if (!text.includes('No transfers running')) return false;
        window.speedAfter = [text];
        window.speedLineAfter = document.getElementById('speed-line').getAttribute('d');
        return true;
      });
      // And at the next second drawn, when the finished job is seen again.
      await waitUntil(page, () => {
        if (document.getElementById('speed-line').getAttribute('d') === window.speedLineAfter) return false;
        window.speedAfter.push(document.getElementById('speed-text').textContent);
        return true;
      });
      for (const text of await page.evaluate(() => window.speedAfter)) assert.match(text, /^Now 0 B\/s · Average .+\/s · No transfers running$/);
      await waitForSummary(page, 'Showing 1 of 1 transfer');
      const [row] = await rows(page);
      assert.deepEqual(row, { seq: 1, name: 'big <b>one.bin', result: 'completed' });
      assert.equal(await page.locator('#history-rows b').count(), 0);
      assert.equal(await page.textContent('#history-rows .history-size'), '4.0 MB');
      assert.equal(fs.readFileSync(path.join(suite.engine.data, 'history.jsonl'), 'utf8').trim().split('\n').length, 1);
      assert.equal(fs.statSync(path.join(local, 'big <b>one.bin')).size, size);
    } finally {
      await page.evaluate(() => window.tarvolinPage.request('set-bandwidth', { downloadKBps: 0 }));
    }
  });
});
