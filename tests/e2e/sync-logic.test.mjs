// The rules of sync profiles without a document: how a profile refines the
// proposed plan, which destination-only items become deletions, when a
// schedule is next due (across summer time too), which due profile runs
// first, what a scheduled run would send, and how a failure is recorded.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import { useLanguage } from '../../app/i18n/lookup.js';
import { compareFolderEntries, createUpdatePlan, panelComparisonTimeClose } from '../../app/src/compare/logic.js';
import {
  scheduleDueProfiles, scheduleFailure, scheduleNextRun, scheduleStateKey, scheduledSyncPlan, syncDeleteItems, syncMarkDeletions,
  syncRefineRows,
} from '../../app/src/sync/logic.js';

useLanguage('en');
const file = (name, size, modified, more = {}) => ({ name, kind: 'file', size, sizeKnown: true, modified, ...more });
const folder = (name, more = {}) => ({ name, kind: 'folder', size: 0, sizeKnown: false, modified: 1000, ...more });
const close = (a, b) => panelComparisonTimeClose(a, b, 2);
const base = 1700000000;

function actions(rows) {
  return Object.fromEntries(rows.map((row) => [row.name, [row.action, row.reasonKey]]));
}

test('a profile keeps or replaces only same-size files the plan held back for their times', () => {
  const local = [file('newer.txt', 5, base + 10), file('near.txt', 5, base + 1), file('older.txt', 5, base), file('grown.txt', 9, base),
    file('link.txt', 5, base + 10, { link: true })];
  const remote = [file('newer.txt', 5, base), file('near.txt', 5, base), file('older.txt', 5, base + 50), file('grown.txt', 5, base + 50),
    file('link.txt', 5, base)];
  const proposed = createUpdatePlan(compareFolderEntries(local, remote, true), 'upload', 'sftp');
  // [compare, row, expected action and reason]
  const cases = [
    ['size-time', 'newer.txt', ['replace', 'sync.reason.newer']],
    ['size-time', 'near.txt', ['keep', 'sync.reason.timeClose']],
    ['size-time', 'older.txt', ['review', 'plan.reason.destNewer']],
    ['size-time', 'grown.txt', ['review', 'plan.reason.destNewer']],
    ['size-time', 'link.txt', ['review', 'plan.reason.conflict']],
    ['size', 'older.txt', ['keep', 'sync.reason.sameSize']],
    ['size', 'newer.txt', ['keep', 'sync.reason.sameSize']],
    ['size', 'grown.txt', ['review', 'plan.reason.destNewer']],
  ];
  for (const [compare, name, expected] of cases) {
    assert.deepEqual(actions(syncRefineRows(proposed, 'upload', compare, close))[name], expected, `${compare} ${name}`);
  }
});

test('destination-only items are deleted only when nothing else can be reached by the deletion', () => {
  const rows = compareFolderEntries([file('kept.txt', 1, base)], [
    file('kept.txt', 1, base), file('gone.txt', 1, base), folder('old'), file('old/a.txt', 1, base),
    file('Case.txt', 1, base), file('case.txt', 1, base), folder('links'), file('links/l', 1, base, { link: true }),
    { name: 'pipe', kind: 'other', size: 0, sizeKnown: false, modified: base },
  ], true);
  const marked = actions(syncMarkDeletions(createUpdatePlan(rows, 'upload', 'sftp'), 'local', 'remote'));
  assert.deepEqual(marked, {
    'kept.txt': ['keep', 'plan.reason.noChange'],
    'gone.txt': ['delete', 'sync.reason.extra'],
    old: ['delete', 'sync.reason.extra'],
    'old/a.txt': ['delete', 'sync.reason.extra'],
    'Case.txt': ['review', 'sync.reason.extraKept'],
    'case.txt': ['review', 'sync.reason.extraKept'],
    links: ['review', 'sync.reason.extraKept'],
    'links/l': ['review', 'sync.reason.extraKept'],
    pipe: ['review', 'sync.reason.extraKept'],
  });
  const deletions = syncMarkDeletions(createUpdatePlan(rows, 'upload', 'sftp'), 'local', 'remote').filter((row) => row.action === 'delete');
  assert.deepEqual(syncDeleteItems(deletions, 'upload', (entry) => entry.kind).map((item) => [item.name, item.target]),
    [['old/a.txt', 'file'], ['gone.txt', 'file'], ['old', 'folder']], 'children before their folders');
});

test('an interval is due one interval after the later of its start and its last run', () => {
  const schedule = { every: 60, since: base };
  assert.equal(scheduleNextRun(schedule, 0), (base + 3600) * 1000);
  assert.equal(scheduleNextRun(schedule, base + 600), (base + 600 + 3600) * 1000);
  assert.equal(scheduleNextRun({ every: 45, since: base }, 0), null, 'an interval outside the list is never due');
  assert.equal(scheduleNextRun({ at: '25:00', since: base }, 0), null);
  assert.equal(scheduleNextRun(null, 0), null);
  const last = base + 600;
  const profile = { id: 'p', schedule, scheduled: { at: last, failures: 0 } };
  assert.deepEqual(scheduleDueProfiles([profile], (last + 59 * 60) * 1000, new Map()), [], '59 minutes after the last run');
  assert.deepEqual(scheduleDueProfiles([profile], (last + 3600) * 1000, new Map()), [profile]);
});

test('a daily time keeps its wall-clock time on the days summer time starts and ends', () => {
  const zone = process.env.TZ;
  process.env.TZ = 'Europe/Copenhagen';
  try {
    const local = (y, m, d, h, min) => new Date(y, m - 1, d, h, min, 0, 0).getTime() / 1000;
    // [last run, next run]; summer time starts 2026-03-29 and ends 2026-10-25.
    const cases = [
      [local(2026, 6, 1, 2, 30), local(2026, 6, 2, 2, 30)],
      [local(2026, 3, 28, 2, 30), new Date('2026-03-29T01:30:00Z').getTime() / 1000],
      [local(2026, 10, 24, 2, 30), local(2026, 10, 25, 2, 30)],
      [local(2026, 6, 1, 1, 0), local(2026, 6, 1, 2, 30)],
    ];
    for (const [last, next] of cases) {
      assert.equal(scheduleNextRun({ at: '02:30', since: base }, last), next * 1000, new Date(last * 1000).toString());
    }
    // The skipped 02:30 falls at 03:30 on the new clock.
    assert.equal(new Date(scheduleNextRun({ at: '02:30', since: base }, local(2026, 3, 28, 2, 30)) * 1).getHours(), 3);
  } finally {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  }
});

test('due profiles run earliest first, and paused, retried or unscheduled ones wait', () => {
  const at = (minutes) => ({ every: 15, since: base - minutes * 60 });
  const profiles = [
    { id: 'late', schedule: at(20) }, { id: 'early', schedule: at(60) }, { id: 'paused', schedule: at(90), scheduled: { at: base - 5400, failures: 3 } },
    { id: 'retry', schedule: at(120) }, { id: 'off' }, { id: 'tie', schedule: at(20) },
  ];
  const now = base * 1000;
  const retry = new Map([['retry', now + 1000]]);
  assert.deepEqual(scheduleDueProfiles(profiles, now, retry).map((p) => p.id), ['early', 'late', 'tie']);
  retry.set('retry', now);
  assert.deepEqual(scheduleDueProfiles(profiles, now, retry).map((p) => p.id), ['retry', 'early', 'late', 'tie']);
  const shown = (profile, extra) => scheduleStateKey(profile, { now, running: false, retryUntil: undefined, wokeAt: now - 600000, ...extra });
  assert.deepEqual(shown(profiles[0]), ['sched.nextSoon', {}]);
  assert.deepEqual(shown(profiles[0], { wokeAt: now - 1000 }), ['sched.wake', {}]);
  assert.deepEqual(shown(profiles[0], { retryUntil: now + 1 }), ['sched.retry', {}]);
  assert.equal(shown(profiles[2]), null, 'a paused schedule names no next run');
  assert.deepEqual(shown({ schedule: { every: 60, since: base } }), ['sched.next', { time: (base + 3600) * 1000 }]);
});

test('a scheduled plan counts what it creates and replaces and only counts deletions', () => {
  const local = [file('new.txt', 1, base), file('changed.txt', 5, base + 10), folder('dir')];
  const remote = [file('changed.txt', 5, base), file('extra.txt', 1, base), file('Extra.txt', 1, base), file('only.txt', 2, base)];
  const rows = compareFolderEntries(local, remote, true);
  const profile = { direction: 'upload', compare: 'size-time', deleteExtra: true };
  const plan = scheduledSyncPlan(rows, profile, close);
  assert.deepEqual([plan.creations, plan.replacements, plan.deletions, plan.replaceNames], [2, 1, 1, ['changed.txt']]);
  assert.ok(plan.planned.every((row) => row.action !== 'delete'));
  assert.equal(scheduledSyncPlan(rows, { ...profile, deleteExtra: false }, close).deletions, 0);
});

test('a failed step is retried, ignored, skipped or failed by its code', () => {
  const cases = [
    ['BUSY', { retry: true, code: 'BUSY' }],
    ['SYNC_SCHEDULE_OFF', { ignored: true }],
    ['SYNC_SCHEDULE_UNTRUSTED', 'skipped', 'SYNC_SCHEDULE_UNTRUSTED'],
    ['SFTP_CONNECT', 'failed', 'SFTP_CONNECT'],
    ['not a code', 'failed', ''],
  ];
  for (const [code, result, reason] of cases) {
    const outcome = scheduleFailure('failed', { code, title: 'x' });
    if (typeof result === 'object') assert.deepEqual(outcome, result, code);
    else assert.deepEqual([outcome.result, outcome.reason], [result, reason], code);
  }
});
