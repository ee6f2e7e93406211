// The history view's row texts and the speed graph's arithmetic, run in node.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import * as logic from '../../app/src/history/logic.js';

const MB = 1024 * 1024;

function job(id, status, bytes, extra = {}) {
  return { id, status, transferId: `t-${id}`, progress: bytes === null ? null : { bytes, ...(extra.progress || {}) }, ...extra.job };
}

// Steps one tick a second from `start`, each with the jobs given.
function run(state, ticks, start = 1000) {
  let now = start;
  for (const jobs of ticks) {
    logic.speedStep(state, jobs, now);
    now += 1000;
  }
  return now;
}

test('a row names the last path element, the account and the direction with its label', () => {
  const cases = [
    [{ source: '/home/ann/report.pdf', destination: '/srv/report.pdf' }, 'report.pdf'],
    [{ source: 'C:\\Users\\ann\\photo.jpg' }, 'photo.jpg'],
    [{ source: '/srv/site/', destination: '' }, 'site'],
    [{ source: '', destination: '/srv/only-there.txt' }, 'only-there.txt'],
    [{ source: '<img src=x onerror=alert(1)>' }, '<img src=x onerror=alert(1)>'],
  ];
  for (const [entry, name] of cases) assert.equal(logic.historyName(entry), name, JSON.stringify(entry));
  assert.equal(logic.historyPathTip({ source: '/a', destination: '' }), '/a');
  assert.equal(logic.historyPathTip({ source: '/a', destination: '/b' }), '/a → /b');
  assert.equal(logic.historyServer({ user: 'ann', host: 'example.org' }), 'ann@example.org');
  assert.equal(logic.historyServer({ user: '', host: 'example.org' }), 'example.org');

  assert.deepEqual(logic.historyDirection({ direction: 'upload', kind: 'file' }), { mark: '↑', label: 'Upload' });
  assert.deepEqual(logic.historyDirection({ direction: 'download' }), { mark: '↓', label: 'Download' });
  assert.deepEqual(logic.historyDirection({ direction: 'upload', kind: 'plan' }), { mark: '⇅', label: 'Update plan (Upload)' });
  assert.deepEqual(logic.historyDirection({ direction: 'sideways', kind: 'plan' }), { mark: '⇅', label: 'Update plan (sideways)' });
  assert.deepEqual(logic.historyDirection({ direction: '', kind: 'plan' }), { mark: '⇅', label: 'Update plan (unknown)' });
  assert.deepEqual(logic.historyDirection({ direction: 'sideways' }), { mark: '·', label: 'sideways' });
  assert.equal(logic.historyResultLabel('failed'), 'Failed');
  assert.equal(logic.historyResultLabel('waiting'), 'waiting');
  assert.equal(logic.historySpeedText(0), '–');
  assert.equal(logic.historySpeedText(2048), '2.0 KB/s');
});

test('a first sighting sets only the starting point and a restarted job counts from what it resumed', () => {
  const state = logic.speedInitial();
  run(state, [[job(1, 'Transferring', 40 * MB)]]);
  assert.equal(state.history[state.history.length - 1], 0, 'no 40 MB spike');
  assert.equal(state.samples, 0);

  const retried = logic.speedInitial();
  run(retried, [
    [job(2, 'Waiting', null)],
    [job(2, 'Transferring', 2 * MB, { progress: { resumed: MB / 2 } })],
  ]);
  assert.equal(retried.period.bytes, 1.5 * MB);
  assert.equal(retried.history[retried.history.length - 1], 1.5 * MB);

  // Another transfer id on the same job means it started again in between.
  const again = logic.speedInitial();
  run(again, [
    [job(3, 'Transferring', 5 * MB)],
    [{ ...job(3, 'Transferring', MB), transferId: 't-other' }],
  ]);
  assert.equal(again.period.bytes, MB);
});

test('"Now" is what the running transfers move: a limited one beside finished jobs, several together, a queue that just ended', () => {
  const done = (id, bytes) => job(id, 'Complete', bytes);
  const moving = (id, bytes) => job(id, 'Transferring', bytes);
  const seconds = (count, jobsAt) => Array.from({ length: count }, (_, i) => jobsAt(i));
  const cases = [
    {
      name: 'a transfer held at 4 MB/s while two finished 50 MB jobs stay in the queue',
      ticks: seconds(10, (i) => [done(1, 50 * MB), done(2, 50 * MB), moving(3, i * 4 * MB)]),
      now: 4 * MB, bytes: 9 * 4 * MB,
    },
    {
      name: 'two transfers at 1 and 3 MB/s',
      ticks: seconds(8, (i) => [moving(1, i * MB), moving(2, i * 3 * MB)]),
      now: 4 * MB, bytes: 7 * 4 * MB,
    },
    {
      name: 'the last transfer ended and stays listed',
      ticks: [...seconds(5, (i) => [moving(1, i * 2 * MB)]), [done(1, 9 * MB)], [done(1, 9 * MB)], [done(1, 9 * MB)]],
      now: 0, bytes: 9 * MB, quiet: 2,
    },
  ];
  for (const { name, ticks, now, bytes, quiet = 0 } of cases) {
    const state = logic.speedInitial();
    run(state, ticks);
    assert.equal(logic.speedNow(state, ticks[ticks.length - 1]), now, name);
    assert.equal(state.period ? state.period.bytes : 0, bytes, `${name}: every byte counted once`);
    if (quiet) assert.deepEqual(state.history.slice(-quiet), new Array(quiet).fill(0), `${name}: nothing plotted after the end`);
    assert.ok(Math.max(...state.history) <= Math.max(now, 4 * MB), `${name}: no point above what moved`);
  }
});

test('quiet seconds of a running job keep the averages; three idle seconds reset them', () => {
  const state = logic.speedInitial();
  const ticks = [[job(1, 'Transferring', 0)]];
  for (let i = 1; i <= 5; i += 1) ticks.push([job(1, 'Transferring', i * MB)]);
  let now = run(state, ticks);
  const { fast, slow } = state;
  assert.ok(fast > 0 && slow > 0);
  now = run(state, [[job(1, 'Transferring', 5 * MB)], [job(1, 'Transferring', 5 * MB)]], now);
  assert.equal(state.fast, fast);
  assert.equal(state.slow, slow);
  assert.deepEqual(state.history.slice(-2), [0, 0], 'a second without data is plotted as 0');
  run(state, [[job(1, 'Complete', 5 * MB)], [], []], now);
  assert.deepEqual([state.fast, state.slow, state.warm, state.samples, state.period], [0, 0, 0, 0, null]);
});

test('a late tick fills its seconds with one value and keeps sixty points', () => {
  const state = logic.speedInitial();
  run(state, [[job(1, 'Transferring', 0)], [job(1, 'Transferring', MB)]]);
  logic.speedStep(state, [job(1, 'Transferring', 6 * MB)], 2000 + 5000);
  assert.equal(state.history.length, 60);
  assert.deepEqual(state.history.slice(-6), [MB, MB, MB, MB, MB, MB]);
  logic.speedStep(state, [job(1, 'Transferring', 7 * MB)], 7000 + 3600 * 1000);
  assert.equal(state.history.length, 60);
  assert.ok(state.history.every((point) => point === state.history[0]));
});

test('the time left reads the queue sizes, the limit and the state of the queue', () => {
  const warm = logic.speedInitial();
  Object.assign(warm, { warm: 5, slow: 1000 });
  const transferring = job(1, 'Transferring', 1000, { progress: { total: 4701000 } });
  const cases = [
    [[], false, null, 'No transfers running', 'idle'],
    [[{ id: 2, status: 'Waiting', size: 10 }], true, null, 'paused', 'paused'],
    [[{ id: 2, status: 'Waiting' }], false, null, 'unknown, some sizes are not known', 'unknown'],
    [[transferring], false, null, 'about 1 h 18 min', 'ok'],
    [[transferring, { id: 3, status: 'Waiting', size: 3000 }], false, 500, 'about 2 h 37 min', 'ok'],
    [[job(4, 'Transferring', 0, { progress: { total: 89000 } })], false, null, 'about 1 minute', 'ok'],
    [[job(5, 'Transferring', 0, { progress: { total: 59000 } })], false, null, 'under a minute', 'ok'],
  ];
  for (const [jobs, paused, limit, text, kind] of cases) {
    const estimate = logic.speedEstimate(warm, jobs, paused, limit);
    assert.equal(estimate.state, kind, text);
    assert.equal(estimate.state === 'idle' ? 'No transfers running' : logic.speedEtaText(estimate), text);
  }
  assert.equal(logic.speedEtaText({ state: 'ok', seconds: 3700 }), 'about 1 h 2 min');
  assert.equal(logic.speedEtaText({ state: 'ok', seconds: 89 }), 'about 1 minute');
  assert.equal(logic.speedEtaText({ state: 'collecting' }), 'estimating…');
  const cold = logic.speedInitial();
  assert.equal(logic.speedEstimate(cold, [transferring], false, null).state, 'collecting');
});

test('the limit in force adds the directions the moving jobs use', () => {
  const bandwidth = { uploadKBps: 100, downloadKBps: 50 };
  const up = { id: 1, status: 'Transferring', direction: 'upload' };
  const down = { id: 2, status: 'Waiting', direction: 'download' };
  assert.equal(logic.speedLimit([up, down], bandwidth, true), 100 * 1024, 'waiting jobs count only when none moves');
  assert.equal(logic.speedLimit([down], bandwidth, true), 50 * 1024);
  assert.equal(logic.speedLimit([{ ...down, status: 'Transferring' }, up], bandwidth, true), 150 * 1024);
  assert.equal(logic.speedLimit([{ id: 3, status: 'Transferring', direction: 'relay' }], bandwidth, true), 150 * 1024);
  assert.equal(logic.speedLimit([up], { uploadKBps: 0, downloadKBps: 50 }, true), null, 'unlimited direction');
  assert.equal(logic.speedLimit([up], bandwidth, false), null, 'no limit in force now');
  assert.equal(logic.speedLimit([], bandwidth, true), null);
});

test('the scale rounds up to a readable top and the path spans the drawing', () => {
  assert.equal(logic.speedScale(1000000), 2097152);
  assert.equal(logic.speedScale(0), 100 * 1024);
  assert.equal(logic.speedScale(60 * 1024), 100 * 1024);
  assert.equal(logic.speedScale(800 * 1024), 1024 * 1024);
  const points = new Array(60).fill(0);
  points[59] = 50;
  points[0] = 200;
  const { line, area } = logic.speedPath(points, 100);
  assert.ok(line.startsWith('M0.0 0.0 L10.2 100.0 '), line);
  assert.ok(line.endsWith(' L600.0 50.0'), line);
  assert.equal(line.split(' L').length, 60);
  assert.equal(area, `${line} L600.0 100.0 L0.0 100.0 Z`);
});

test('the scale follows the last minute\'s usual speed, a recent burst and the limit, not a burst that passed', () => {
  const mb = 1024 * 1024;
  const minute = (...runs) => {
    const points = runs.flatMap(([count, value]) => new Array(count).fill(value));
    return [...new Array(60 - points.length).fill(0), ...points];
  };
  const cases = [
    ['a burst three seconds long, then twenty at 20 MB/s', minute([3, 500 * mb], [20, 20 * mb]), 0, 50 * mb],
    ['the burst still within the last seconds', minute([20, 20 * mb], [3, 500 * mb]), 0, 1024 * mb],
    ['a steady minute', minute([60, 20 * mb]), 0, 50 * mb],
    ['a limit above the speeds', minute([30, 20 * mb]), 100 * mb, 200 * mb],
    ['nothing moved', minute(), 0, 100 * 1024],
  ];
  for (const [what, points, limit, top] of cases) {
    assert.equal(logic.speedScale(logic.speedScaleValue(points, limit)), top, what);
  }
});

test('only regular files of known size carry a size into the queue', () => {
  assert.equal(logic.speedJobSize({ kind: 'file', size: 12 }), 12);
  assert.equal(logic.speedJobSize({ kind: 'file', size: 0 }), 0);
  assert.equal(logic.speedJobSize({ kind: 'file', size: 12, link: true }), undefined);
  assert.equal(logic.speedJobSize({ kind: 'folder', size: 12 }), undefined);
  assert.equal(logic.speedJobSize({ kind: 'file', size: Infinity }), undefined);
});
