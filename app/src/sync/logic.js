// The rules of sync profiles that need no document: how a profile refines a
// proposed update plan, which destination-only items it may delete, when a
// schedule is next due, what a scheduled run would send, and the wording of
// a profile's last runs and schedule.
// Document-free: node's tests import it as the page does.

import { t } from '../../i18n/lookup.js';
import { createUpdatePlan, planSides } from '../compare/logic.js';

export const syncResultLabels = {
  done: 'sync.result.done',
  failed: 'sync.result.failed',
  stopped: 'sync.result.stopped',
  'up-to-date': 'sync.result.upToDate',
  cancelled: 'sync.result.cancelled',
};

export const scheduleResultLabels = {
  done: 'sched.result.done',
  'up-to-date': 'sched.result.upToDate',
  waiting: 'sched.result.waiting',
  skipped: 'sched.result.skipped',
  failed: 'sched.result.failed',
};

export const scheduleIntervals = [15, 30, 60, 360, 720, 1440];
export const scheduleTickMs = 30000;
export const scheduleSleepGapMs = 90000;
export const scheduleWakeGraceMs = 120000;
export const scheduleRetryMs = 300000;
export const schedulePauseAfter = 3;
export const scheduleConnection = 'sched-sync';
export const scheduleRetryCodes = new Set(['BUSY', 'CONNECTION_LIMIT', 'RECONNECT_PAUSED']);
export const scheduleSkipCodes = new Set(['SYNC_SCHEDULE_UNTRUSTED', 'SYNC_SCHEDULE_SIGN_IN', 'SYNC_SCHEDULE_SFTP', 'SYNC_PROFILE_SERVER']);
export const scheduleIgnoredCodes = new Set(['SYNC_SCHEDULE_PAUSED', 'SYNC_SCHEDULE_OFF', 'SYNC_PROFILE_NOT_FOUND']);

export function syncResultText(result) {
  return t(syncResultLabels[result] || 'sync.result.failed');
}

export function syncLastRunText(profile, formatTime) {
  const run = profile && profile.lastRun;
  if (!run) return t('sync.never');
  return t('sync.lastRun', { time: formatTime(run.at * 1000), result: syncResultText(run.result), done: run.done, failed: run.failed });
}

function knownFile(entry) {
  return Boolean(entry) && entry.kind === 'file' && entry.link !== true && entry.sizeKnown === true
    && Number.isSafeInteger(entry.size) && Number.isSafeInteger(entry.modified) && entry.modified > 0;
}

// A row the plan left for review only because of the times, where both sides
// are plain files of the same size: what the profile's compare rule makes of
// it, or null when the row stays as proposed.
function refinedRow(row, direction, compare, timeClose) {
  if (row.action !== 'review' || (row.reasonKey !== 'plan.reason.timeOnly' && row.reasonKey !== 'plan.reason.destNewer')) return null;
  const { source, target } = planSides(row, direction);
  if (!knownFile(source) || !knownFile(target) || source.size !== target.size) return null;
  if (compare === 'size') return ['keep', 'sync.reason.sameSize'];
  if (timeClose(source.modified, target.modified)) return ['keep', 'sync.reason.timeClose'];
  if (source.modified > target.modified) return ['replace', 'sync.reason.newer'];
  return null;
}

export function syncRefineRows(rows, direction, compare, timeClose) {
  return rows.map((row) => {
    const refined = refinedRow(row, direction, compare, timeClose);
    if (!refined) return row;
    return { ...row, action: refined[0], reasonKey: refined[1], reason: t(refined[1]) };
  });
}

function nameKey(name) {
  return name.normalize('NFC').toLowerCase();
}

// Destination-only items become deletions, except where a deletion could reach
// something else: a link or special item, a name another row folds into, and
// every folder above such an item.
export function syncMarkDeletions(rows, sourceSide, targetSide) {
  const extra = (row) => !row[sourceSide] && Boolean(row[targetSide]);
  const keys = new Map();
  for (const row of rows) {
    const key = nameKey(row.name);
    keys.set(key, (keys.get(key) || 0) + 1);
  }
  const kept = new Set();
  for (const row of rows) {
    if (!extra(row)) continue;
    const item = row[targetSide];
    const plain = item.link !== true && (item.kind === 'file' || item.kind === 'folder');
    if (plain && keys.get(nameKey(row.name)) === 1) continue;
    kept.add(row.name);
    for (let end = row.name.indexOf('/'); end >= 0; end = row.name.indexOf('/', end + 1)) kept.add(row.name.slice(0, end));
  }
  return rows.map((row) => {
    if (!extra(row)) return row;
    const [action, reasonKey] = kept.has(row.name) ? ['review', 'sync.reason.extraKept'] : ['delete', 'sync.reason.extra'];
    return { ...row, action, reasonKey, reason: t(reasonKey) };
  });
}

export function syncSourceSides(direction) {
  return direction === 'upload' ? ['local', 'remote'] : ['remote', 'local'];
}

// The delete items of confirmed deletions, children before their folders.
export function syncDeleteItems(deletions, direction, snapshot) {
  const depth = (name) => name.split('/').length;
  return deletions
    .map((row) => ({ name: row.name, action: 'delete', target: snapshot(planSides(row, direction).target) }))
    .sort((a, b) => depth(b.name) - depth(a.name));
}

// When a schedule is next due, in milliseconds, or null for never. A daily
// time is read on the local clock of the base's day (or the next days), so it
// stays at the same wall-clock time across a change of summer time.
export function scheduleNextRun(schedule, lastRunAt) {
  if (!schedule || typeof schedule !== 'object') return null;
  const since = Number.isSafeInteger(schedule.since) ? schedule.since : 0;
  const last = Number.isSafeInteger(lastRunAt) ? lastRunAt : 0;
  const base = Math.max(since, last) * 1000;
  if (scheduleIntervals.includes(schedule.every)) return base + schedule.every * 60000;
  const match = typeof schedule.at === 'string' && /^([01][0-9]|2[0-3]):([0-5][0-9])$/.exec(schedule.at);
  if (!match) return null;
  const day = new Date(base);
  for (let add = 0; add <= 2; add += 1) {
    const at = new Date(day.getFullYear(), day.getMonth(), day.getDate() + add, Number(match[1]), Number(match[2]), 0, 0).getTime();
    if (at > base) return at;
  }
  return null;
}

export function schedulePaused(profile) {
  return Boolean(profile && profile.scheduled && profile.scheduled.failures >= schedulePauseAfter);
}

export function profileNextRun(profile) {
  return scheduleNextRun(profile && profile.schedule, profile && profile.scheduled ? profile.scheduled.at : 0);
}

// The profiles due at `now`, earliest first, list order among equals.
export function scheduleDueProfiles(profiles, now, retry) {
  const due = [];
  (profiles || []).forEach((profile, index) => {
    if (!profile.schedule || schedulePaused(profile)) return;
    const next = profileNextRun(profile);
    if (next === null || next > now) return;
    const until = retry.get(profile.id);
    if (until !== undefined && until > now) return;
    due.push({ profile, next, index });
  });
  due.sort((a, b) => a.next - b.next || a.index - b.index);
  return due.map((entry) => entry.profile);
}

// What a scheduled run of `profile` finds in the scanned rows: the plan it
// may send (never a deletion) and what waits for the person.
export function scheduledSyncPlan(rows, profile, timeClose) {
  const proposed = createUpdatePlan(rows, profile.direction, 'sftp');
  const planned = syncRefineRows(proposed, profile.direction, profile.compare, timeClose);
  const [source, target] = syncSourceSides(profile.direction);
  const deletions = profile.deleteExtra ? syncMarkDeletions(planned, source, target).filter((row) => row.action === 'delete').length : 0;
  const creations = planned.filter((row) => row.action === 'create-file' || row.action === 'create-folder').length;
  const replacements = planned.filter((row) => row.action === 'replace');
  return { planned, deletions, creations, replacements: replacements.length, replaceNames: replacements.map((row) => row.name) };
}

// The outcome a failed step of a scheduled run leads to: tried again later,
// not recorded at all, or recorded with the result and a clean reason code.
export function scheduleFailure(result, problem) {
  const code = problem && typeof problem.code === 'string' ? problem.code : '';
  if (scheduleRetryCodes.has(code)) return { retry: true, code };
  if (scheduleIgnoredCodes.has(code)) return { ignored: true };
  return {
    result: scheduleSkipCodes.has(code) ? 'skipped' : result, done: 0, failed: 0, pendingReplace: 0, pendingDelete: 0,
    reason: /^[A-Z][A-Z0-9_]{0,63}$/.test(code) ? code : '', problem: problem || null,
  };
}

export function scheduleText(schedule) {
  if (typeof schedule.at === 'string' && schedule.at) return t('sched.daily', { time: schedule.at });
  if (schedule.every % 60 === 0) return t('sched.everyHours', { count: schedule.every / 60, hours: schedule.every / 60 });
  return t('sched.every', { count: schedule.every, minutes: schedule.every });
}

// The state shown after the schedule's text: the key and its values, or null.
export function scheduleStateKey(profile, { now, running, retryUntil, wokeAt }) {
  if (running) return ['sched.running', {}];
  if (schedulePaused(profile)) return null;
  if (retryUntil !== undefined && retryUntil > now) return ['sched.retry', {}];
  const next = profileNextRun(profile);
  if (next === null || next <= now) return [now - wokeAt < scheduleWakeGraceMs ? 'sched.wake' : 'sched.nextSoon', {}];
  return ['sched.next', { time: next }];
}
