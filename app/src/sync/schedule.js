// Scheduled syncs: a clock that looks every 30 seconds, from the wall clock,
// at which profile is due, and a run on a connection of its own that never
// prompts and never deletes. Only the page knows whether the person is busy,
// so a run that would get in the way is put off, and the profile's last run
// says why it did not start.

import { formatDateTime, localizeIssue, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { emitEvent } from '../core/features.js';
import { waitingJobs } from '../core/locks.js';
import { notice } from '../core/problems.js';
import { request } from '../core/request.js';
import { state } from '../core/state.js';
import { comparisonState } from '../compare/dialog.js';
import { compareFolderEntries, serializePlan } from '../compare/logic.js';
import { historyResults } from '../history/logic.js';
import { nativeNotify } from '../native/hooks.js';
import {
  loadSyncProfiles, renderSyncMatch, renderSyncProfiles, syncButton, syncShowError, syncState, syncStatus, syncTakeList, syncTimeClose,
} from './profiles.js';
import {
  scheduleConnection, scheduleDueProfiles, scheduleFailure, scheduleIntervals, schedulePauseAfter, schedulePaused,
  scheduleResultLabels, scheduleRetryMs, scheduleSleepGapMs, scheduleStateKey, scheduleText, scheduleTickMs, scheduleWakeGraceMs,
  scheduledSyncPlan,
} from './logic.js';

// Why a run that was held back did not start, as its row says.
const scheduleBlockedKeys = {
  QUEUE_PAUSED: 'sched.blocked.queuePaused', QUEUE_WAITING: 'sched.blocked.queueWaiting', BUSY: 'sched.blocked.busy',
  CONNECTION_LIMIT: 'sched.blocked.busy', RECONNECT_PAUSED: 'sched.blocked.reconnect',
};

export const scheduleState = { timer: null, lastTick: 0, wokeAt: 0, running: null, retry: new Map(), runs: 0 };

// The wall clock the schedule reads. A test sets its own and then ticks by
// itself, so no timer of the page's ticks between its steps.
let clock = () => Date.now();
let testClock = false;

export function setScheduleClock(now = null) {
  clock = now || (() => Date.now());
  testClock = Boolean(now);
  clearTimeout(scheduleState.timer);
  scheduleState.timer = null;
  if (!testClock) scheduleArm();
}

export function scheduledSyncRunning() {
  return scheduleState.running !== null;
}

// Why a run would get in the way now, or an empty text.
function scheduleBusy() {
  const { comparisonOperation, planExecution } = comparisonState();
  if (state.busy || state.queueWorking || syncState.run || syncState.pending || comparisonOperation || planExecution) return 'busy';
  if (waitingJobs().length > 0) return 'queue';
  if ((state.jobs || []).some((job) => job.status === 'Transferring')) return 'transfer';
  if ($('connect-dialog').open || $('compare-dialog').open) return 'dialog';
  return '';
}

function redraw() {
  renderSyncProfiles();
  renderSyncMatch();
}

// `recorded` collects the records of runs held back, so a tick's promise
// ends only once the engine has them.
function scheduleDueProfile(now, recorded) {
  if (scheduleState.running || now - scheduleState.wokeAt < scheduleWakeGraceMs) return null;
  const due = scheduleDueProfiles(syncState.profiles, now, scheduleState.retry);
  if (due.length === 0) return null;
  const busy = scheduleBusy();
  if (busy) {
    for (const profile of due) {
      // A queue that holds the run back is worth telling: it may wait for hours.
      if (busy === 'queue' && !scheduleState.retry.has(profile.id)) {
        recorded.push(recordBlocked(profile, state.queuePaused ? 'QUEUE_PAUSED' : 'QUEUE_WAITING'));
      }
      scheduleState.retry.set(profile.id, now + scheduleRetryMs);
    }
    redraw();
    return null;
  }
  return due[0];
}

function scheduleArm() {
  if (scheduleState.timer === null && !testClock) scheduleState.timer = setTimeout(scheduleTick, scheduleTickMs);
}

export function scheduleTick() {
  clearTimeout(scheduleState.timer);
  scheduleState.timer = null;
  const now = clock();
  if (now - scheduleState.lastTick > scheduleTickMs + scheduleSleepGapMs) scheduleState.wokeAt = now;
  scheduleState.lastTick = now;
  const recorded = [];
  const profile = scheduleDueProfile(now, recorded);
  scheduleArm();
  if (profile) return runScheduledSync(profile);
  return Promise.all(recorded).then(() => undefined);
}

export function scheduleStart() {
  const now = clock();
  scheduleState.wokeAt = now;
  scheduleState.lastTick = now;
  scheduleArm();
}

function pageProblem(titleKey, nextKey = '') {
  return { stage: '', code: '', title: t(titleKey), next: nextKey ? t(nextKey) : '' };
}

function failedOutcome() {
  return {
    result: 'failed', done: 0, failed: 0, pendingReplace: 0, pendingDelete: 0, reason: '', problem: pageProblem('sched.err.failed'),
  };
}

async function scheduledSteps(profile, run) {
  const connected = await request('sync-schedule-connect', { id: profile.id, connectionId: scheduleConnection });
  if (connected.error || !connected.profile) return scheduleFailure('failed', connected.error || pageProblem('sched.err.failed'));
  run.connected = true;
  scheduleState.runs += 1;
  const scanId = `sched-${clock()}-${scheduleState.runs}`;
  const account = connected.profile;
  const fields = {
    path: profile.localPath, source: profile.remotePath, profile: account, comparisonId: scanId, connectionId: scheduleConnection,
  };
  if (!profile.useFilters) fields.noFilters = true;
  const scanned = await request('compare-tree', fields);
  if (scanned.error || !scanned.comparison) {
    return scheduleFailure('failed', scanned.error || pageProblem('cmp.noResults.title', 'cmp.noResults.next'));
  }
  const rows = compareFolderEntries(scanned.comparison.local.entries, scanned.comparison.remote.entries, true);
  const plan = scheduledSyncPlan(rows, profile, syncTimeClose);
  const outcome = { result: 'up-to-date', done: 0, failed: 0, pendingReplace: 0, pendingDelete: plan.deletions, reason: '', problem: null };
  if (plan.replacements > 0 && !profile.autoReplace) return { ...outcome, result: 'waiting', pendingReplace: plan.replacements };
  if (plan.creations === 0 && plan.replacements === 0) return { ...outcome, result: plan.deletions > 0 ? 'waiting' : 'up-to-date' };
  const scan = { id: scanId, profile: account, localRoot: profile.localPath, remoteRoot: profile.remotePath, connectionId: scheduleConnection };
  const body = serializePlan(plan.planned, profile.direction, scan, plan.replaceNames);
  const allowed = new Set(['create-folder', 'create-file', 'replace']);
  if (body.plan.items.some((item) => !allowed.has(item.action)) || body.confirmedDelete) throw new Error('A scheduled plan never deletes');
  body.scheduledProfile = profile.id;
  if (state.verifyTransfers) body.verify = true;
  const answer = await request('execute-plan', body);
  const items = answer.planResult && Array.isArray(answer.planResult.items) ? answer.planResult.items : [];
  const done = items.filter((item) => item && item.state === 'done').length;
  const failed = items.filter((item) => item && (item.state === 'failed' || item.state === 'uncertain')).length;
  if (answer.error && items.length === 0) return { ...scheduleFailure('failed', answer.error), done, failed };
  if (failed > 0 || (answer.error && !answer.error.warning)) {
    return {
      ...outcome, result: 'failed', done, failed, reason: answer.error ? answer.error.code || '' : 'PLAN_ITEM_FAILED',
      problem: answer.error || pageProblem('sched.err.failed'),
    };
  }
  return { ...outcome, result: plan.deletions > 0 ? 'waiting' : 'done', done };
}

export async function runScheduledSync(profile) {
  if (scheduleState.running) return;
  const run = { id: profile.id, connected: false };
  scheduleState.running = run;
  redraw();
  let outcome;
  try {
    outcome = await scheduledSteps(profile, run);
  } catch {
    outcome = failedOutcome();
  }
  if (run.connected) await request('disconnect', { connectionId: scheduleConnection }, { quiet: true });
  const blockedBefore = scheduleState.retry.has(profile.id);
  if (outcome.retry) scheduleState.retry.set(profile.id, clock() + scheduleRetryMs);
  else scheduleState.retry.delete(profile.id);
  if (outcome.retry && !blockedBefore) await recordBlocked(profile, outcome.code);
  if (!outcome.retry && !outcome.ignored) await recordScheduledRun(profile, outcome);
  else if (outcome.ignored) await loadSyncProfiles();
  scheduleState.running = null;
  redraw();
}

// A run that could not start because of the queue or a busy engine: the
// profile's last scheduled run says why, once for each stretch it waits.
async function recordBlocked(profile, reason) {
  const scheduled = { result: 'skipped', done: 0, failed: 0, pendingReplace: 0, pendingDelete: 0, reason };
  const answer = await request('sync-schedule-ran', { id: profile.id, syncScheduled: scheduled }, { quiet: true });
  if (!answer.error) syncTakeList(answer);
}

async function recordScheduledRun(profile, outcome) {
  let event = 'schedule-failed';
  let count = outcome.done;
  if (outcome.result === 'done' || outcome.result === 'up-to-date') event = 'schedule-done';
  else if (outcome.result === 'waiting') {
    event = 'schedule-waiting';
    count = outcome.pendingReplace + outcome.pendingDelete;
  } else count = outcome.failed;
  emitEvent(event, { count, code: outcome.reason, problem: outcome.problem, protocol: 'sftp', name: profile.name });
  const scheduled = {
    result: outcome.result, done: outcome.done || 0, failed: outcome.failed || 0, pendingReplace: outcome.pendingReplace || 0,
    pendingDelete: outcome.pendingDelete || 0, reason: outcome.reason || '',
  };
  const answer = await request('sync-schedule-ran', { id: profile.id, syncScheduled: scheduled });
  if (!answer.error) syncTakeList(answer);
  emitEvent('history-changed');
  const now = syncState.profiles.find((item) => item.id === profile.id);
  const before = profile.scheduled || null;
  const after = now || { ...profile, scheduled: { ...(before || {}), failures: ((before && before.failures) || 0) + 1 } };
  scheduleNotify(before, outcome, after);
}

function problemTitle(problem) {
  const shown = (problem && localizeIssue(problem)) || problem || {};
  return shown.title || '';
}

function scheduleNotify(before, outcome, after) {
  const name = after.name;
  if (outcome.result === 'failed' || outcome.result === 'skipped') {
    const title = t('sched.notify.failed.title', { name });
    if (outcome.problem) {
      const shown = localizeIssue(outcome.problem) || outcome.problem;
      notice({ ...shown, warning: true, title: shown.title ? `${title}: ${shown.title}` : title });
    }
    if (schedulePaused(after)) nativeNotify(t('sched.notify.paused.title', { name }), t('sched.notify.paused.body', { count: schedulePauseAfter }));
    else nativeNotify(title, problemTitle(outcome.problem) || t('sched.err.failed'));
    return;
  }
  if (outcome.result === 'waiting') {
    const same = before && before.result === 'waiting' && before.pendingReplace === outcome.pendingReplace
      && before.pendingDelete === outcome.pendingDelete && outcome.done === 0;
    if (!same) {
      nativeNotify(t('sched.notify.waiting.title', { name }),
        t('sched.notify.waiting.body', { replace: outcome.pendingReplace, delete: outcome.pendingDelete }));
    }
    return;
  }
  if (outcome.result === 'done' && outcome.done > 0) {
    nativeNotify(t('sched.notify.done.title', { name }), t('sched.notify.done.body', { count: outcome.done }));
  }
}

function scheduleLine(text, className = 'sync-row-line') {
  return element('p', text, className);
}

export function scheduleRowParts(profile) {
  const parts = [];
  const now = clock();
  if (profile.schedule) {
    const key = scheduleStateKey(profile, {
      now, running: Boolean(scheduleState.running && scheduleState.running.id === profile.id),
      retryUntil: scheduleState.retry.get(profile.id), wokeAt: scheduleState.wokeAt,
    });
    let text = scheduleText(profile.schedule);
    if (key) {
      const [stateKey, values] = key;
      text += ` · ${t(stateKey, values.time ? { time: formatDateTime(values.time) } : values)}`;
    }
    const line = scheduleLine(text, 'sync-row-line sync-schedule-line');
    parts.push(line);
  }
  const last = profile.scheduled;
  if (last) {
    const label = scheduleResultLabels[last.result] || 'sched.result.failed';
    parts.push(scheduleLine(t('sched.last', { time: formatDateTime(last.at * 1000), result: t(label, { done: last.done }) })));
    if (last.result === 'skipped' && scheduleBlockedKeys[last.reason]) parts.push(scheduleLine(t(scheduleBlockedKeys[last.reason]), 'sync-row-line hint'));
    if (last.pendingReplace > 0) parts.push(scheduleLine(t('sched.pendingReplace', { count: last.pendingReplace }), 'sync-row-line hint'));
    if (last.pendingDelete > 0) parts.push(scheduleLine(t('sched.pendingDelete', { count: last.pendingDelete }), 'sync-row-line hint'));
  }
  if (profile.schedule && schedulePaused(profile)) {
    const paused = element('div', null, 'sync-paused');
    paused.append(element('p', t('sched.paused', { count: schedulePauseAfter }), 'sync-row-line'),
      syncButton(t('sched.resume'), t('sched.resumeNamed', { name: profile.name }), () => resumeSchedule(profile.id)));
    parts.push(paused);
  }
  return parts;
}

async function resumeSchedule(id) {
  const profile = syncState.profiles.find((item) => item.id === id);
  const answer = await request('sync-schedule-resume', { id });
  if (answer.error) {
    syncShowError('sync-error', answer.error);
    return;
  }
  scheduleState.retry.delete(id);
  syncTakeList(answer);
  syncStatus(t('sched.resumed', { name: profile ? profile.name : '' }));
  $('sync-add').focus();
}

function showTimeField() {
  $('sync-schedule-time-label').hidden = $('sync-schedule').value !== 'daily';
}

export function scheduleFillForm(profile) {
  const schedule = profile && profile.schedule;
  let choice = '';
  if (schedule && schedule.at) choice = 'daily';
  else if (schedule && scheduleIntervals.includes(schedule.every)) choice = String(schedule.every);
  $('sync-schedule').value = choice;
  $('sync-schedule-time').value = schedule && schedule.at ? schedule.at : '02:30';
  $('sync-auto-replace').checked = Boolean(profile && profile.autoReplace);
  showTimeField();
}

export function scheduleFormFields() {
  const choice = $('sync-schedule').value;
  let schedule = null;
  if (choice === 'daily') schedule = { at: $('sync-schedule-time').value.slice(0, 5) };
  else if (choice) schedule = { every: Number(choice) };
  return { schedule, autoReplace: $('sync-auto-replace').checked };
}

export function wireSchedule() {
  historyResults.waiting = 'sched.history.waiting';
  historyResults.skipped = 'sched.history.skipped';
  $('sync-schedule').addEventListener('change', showTimeField);
}

// What the profiles' area calls of the schedule.
export const scheduleParts = {
  running: scheduledSyncRunning, rowParts: scheduleRowParts, fillForm: scheduleFillForm, formFields: scheduleFormFields,
};

