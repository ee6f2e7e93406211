// The transfer queue the page owns: job records, saving them through the
// engine and restoring them at start, which connection tab a job belongs to,
// adding jobs, the job cards and the Files and Transfers pages.

import { formatNumber, t } from '../../i18n/lookup.js';
import { reserveConnectionTabIds } from '../connections/tabs.js';
import { jobProtocol } from '../core/connections.js';
import { $, element } from '../core/dom.js';
import { emitEvent, featureHook } from '../core/features.js';
import { formatSize } from '../core/format.js';
import { waitingJobs } from '../core/locks.js';
import { visibleName } from '../core/names.js';
import { diagnosis, notice } from '../core/problems.js';
import { request } from '../core/request.js';
import {
  addJob, clearSelection, markQueueRestored, setJobs, setPage, setQueuePaused, state, takeQueueParallel,
} from '../core/state.js';
import { showHistory } from '../history/view.js';
import { renderConnection, transferBlocked } from '../panels/folders.js';
import { renderSelection } from '../panels/selection.js';
import {
  jobIdentity, jobProgressView, maxQueueJobs, parallelDefault, parallelFrom, plannedDestination, queueStoreProblem,
  restoredJobs, savedJob,
} from './plan.js';
import { relayJobLine } from './relay-dialog.js';
import { relayPhaseText, relaySourceConnection, relayWaitingHost } from './relay.js';
import { connectionMatchesJob, connectionTabs } from './tabs.js';
import { replaceWithoutAsking } from '../settings/dialog.js';
import { bandwidthSummary, transferFilterPersist } from '../settings/transfer-logic.js';
import { transferFilterLine, verifyIssue, verifyStatus } from '../settings/transfer.js';

let nextJobId = 1;
// The job whose Replace is waiting for the user's answer.
let replaceJob = null;
export let queueWrite = Promise.resolve(true);
// Set while the page is being closed or reloaded: its requests are being cut
// off, and what they answer says nothing about the jobs.
export let pageLeaving = false;
// True once "load-queue" answered that this engine keeps no queue: the queue
// then runs for this page only and nothing is sent to be saved.
let queueStoreMissing = false;
const parallelKey = 'tarvolin-parallel';

const jobStatusKeys = {
  Waiting: 'job.status.Waiting', Transferring: 'job.status.Transferring', Complete: 'job.status.Complete',
  Failed: 'job.status.Failed', Cancelled: 'job.status.Cancelled',
};

function loadQueueParallel() {
  let stored = null;
  try {
    stored = localStorage.getItem(parallelKey);
  } catch {
    // Without storage the default holds.
  }
  takeQueueParallel(parallelFrom(stored));
  const select = $('queue-parallel');
  if (select) select.value = String(state.queueParallel);
  return state.queueParallel;
}

export function setQueueParallel(value) {
  const kept = parallelFrom(value);
  takeQueueParallel(kept);
  try {
    localStorage.setItem(parallelKey, String(kept));
  } catch {
    // The choice still holds for this page.
  }
  $('queue-parallel').value = String(kept);
  return kept;
}

export function queueParallelLimit() {
  return parallelFrom(String(state.queueParallel || parallelDefault));
}

// Saves never pile up: while one is on its way, later changes only mark the
// queue as changed, and one save of the queue as it then stands follows. After
// a save the next one rests a few times as long as that one took, so a long
// queue, whose every save costs more, is saved less often and the store's cost
// stays in proportion to the work done rather than to its square. Each caller
// gets the promise of the first save that carries its change.
//
// A job's start is the one change that must be in the store before the engine
// hears of it (a restart then finds the job interrupted, never waiting with
// its file half written), so a save that carries a start skips its rest: the
// start waits one save's round trip, shared by every job starting meanwhile.
// Ends and everything else wait out the rest and ride along.
const queueSaveRest = 3;
const queueSaveRestMost = 2000;
let queueSaving = false;
let queueNextSave = null;
let queueLastSave = { ended: 0, took: 0 };

// What the next save carries. A save sends only the jobs that changed
// ("update-queue") while the queue holds the very job records of the last
// whole save in the same order; anything else (jobs added, removed, moved or
// replaced, a save that failed, a save asked for without naming its jobs)
// sends the whole queue. A run's starts and ends thus cost their own jobs
// rather than the queue's length each.
let queueWhole = true;
const queueChanged = new Set();
let queueSavedOrder = null;

function queueOrderKept() {
  const saved = queueSavedOrder;
  return Boolean(saved) && saved.length === state.jobs.length && state.jobs.every((job, i) => job === saved[i]);
}

// Saves the queue: `changed` names the jobs that changed, or is null when
// the whole queue must go.
export function persistQueue(changed = null) {
  if (!state.queueLoaded) return Promise.resolve(false);
  if (queueStoreMissing) return queueWrite;
  if (changed === null) queueWhole = true;
  else for (const job of changed) queueChanged.add(job);
  if (!queueNextSave) {
    let settle;
    const promise = new Promise((resolve) => { settle = resolve; });
    queueNextSave = { promise, settle, now: false, starting: false };
    if (!queueSaving) sendQueueSaves();
  }
  queueWrite = queueNextSave.promise;
  return queueWrite;
}

// Starts whose jobs are on their way to the store on their own, beside the
// chain of saves, and the chain's own jobs on their way.
const queueStarts = new Set();
const queueInFlight = new Set();
let queueWholeInFlight = false;

// Whether the store holds the queue's jobs in their order, so that `job`
// alone can go as an update of its own, with nothing of it on its way.
function updatesReach(job) {
  return state.queueLoaded && !queueStoreMissing && !queueWhole && !queueWholeInFlight && !queueInFlight.has(job)
    && !queueCarried.has(job) && queueOrderKept() && state.jobs.includes(job);
}

// Jobs on their way to the store inside a "transfer", which stores them
// before its work begins.
const queueCarried = new Set();

// A job's start carried by its own "transfer", together with the jobs that
// ended and wait for a save: that request's `jobs`, or null when the store
// cannot take an update now and the start must go ahead of the transfer
// (`persistStart`). A finished job's record no longer changes during a run,
// so the chain sending it again meanwhile stores the same record.
export function carryStart(job) {
  if (!updatesReach(job)) return null;
  queueChanged.delete(job);
  const carried = [job];
  const queued = new Set(state.jobs);
  for (const other of queueChanged) {
    if (finishedJob(other) && queued.has(other) && !queueInFlight.has(other) && !queueCarried.has(other)) carried.push(other);
  }
  for (const other of carried) {
    queueChanged.delete(other);
    queueCarried.add(other);
  }
  return { carried, jobs: carried.map((other) => savedJob(other, transferFilterPersist)) };
}

// What the transfer that carried `carry` answered. An answer with a problem
// may have come before the store took anything, so the ended jobs go to the
// next save again; QUEUE_STORE means the store holds something else than the
// page last sent, and the whole queue goes next.
export function carrySettled(carry, answer) {
  for (const job of carry.carried) queueCarried.delete(job);
  if (!answer.error) return;
  if (answer.error.code === 'QUEUE_STORE') queueWhole = true;
  const ended = carry.carried.slice(1).filter((job) => state.jobs.includes(job));
  if (ended.length > 0) persistQueue(ended);
}

// The save that carries a job marked as starting, without its rest: gives
// whether the store took it. While the store holds the queue's jobs in their
// order and no whole save is on its way, the start goes at once as that job
// alone, beside any save of other jobs, so that jobs starting together do
// not wait for each other's round trips.
export function persistStart(job) {
  if (updatesReach(job)) {
    queueChanged.delete(job);
    const sent = sendStart(job);
    queueStarts.add(sent);
    sent.catch(() => {}).finally(() => queueStarts.delete(sent));
    return sent;
  }
  return chainStart(job);
}

async function sendStart(job) {
  queueInFlight.add(job);
  let answer;
  try {
    answer = await request('update-queue', { jobs: [savedJob(job, transferFilterPersist)] });
  } finally {
    queueInFlight.delete(job);
  }
  if (!answer.error) return true;
  // The store may no longer hold what the page last sent: the whole queue goes.
  queueWhole = true;
  return chainStart(job);
}

function chainStart(job) {
  const saved = persistQueue([job]);
  if (queueNextSave) {
    queueNextSave.starting = true;
    if (queueRestWake) queueRestWake();
  }
  return saved;
}

// Sends the waiting save at once, without its rest: the page is going away.
function flushQueue() {
  if (!queueNextSave) return;
  queueNextSave.now = true;
  if (queueRestWake) queueRestWake();
}

let queueRestWake = null;

function queueRest(ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => { queueRestWake = null; resolve(); }, ms);
    queueRestWake = () => { clearTimeout(timer); queueRestWake = null; resolve(); };
  });
}

async function sendQueueSaves() {
  queueSaving = true;
  try {
    // Changes made in the same turn (a run filling several slots) share a save.
    await null;
    while (queueNextSave) {
      const rest = queueLastSave.ended + Math.min(queueSaveRest * queueLastSave.took, queueSaveRestMost) - Date.now();
      // A hidden page's timers are slowed to a second or more, and a job's start waits for its save.
      const hidden = document.visibilityState === 'hidden';
      if (rest > 0 && !queueNextSave.now && !queueNextSave.starting && !hidden) await queueRest(rest);
      const save = queueNextSave;
      queueNextSave = null;
      const began = Date.now();
      let stored = false;
      try {
        stored = await storeQueue(save.now);
      } catch (error) {
        // A save that failed here still answers its callers; the next change saves again.
        console.warn('queue save failed', error);
      }
      save.settle(stored);
      queueLastSave = { ended: Date.now(), took: Date.now() - began };
    }
  } finally {
    queueSaving = false;
  }
}

async function storeQueue(leaving) {
  // A save of the chain never passes a start on its way.
  while (queueStarts.size > 0) await Promise.allSettled([...queueStarts]);
  const filterFields = transferFilterPersist;
  const whole = queueWhole || !queueOrderKept();
  const changed = [...queueChanged];
  queueWhole = false;
  queueChanged.clear();
  if (!whole) {
    if (changed.length === 0) return true;
    const queued = new Set(state.jobs);
    const sent = changed.filter((job) => queued.has(job));
    const jobs = sent.map((job) => savedJob(job, filterFields));
    for (const job of sent) queueInFlight.add(job);
    let answer;
    try {
      answer = await request('update-queue', { jobs }, { keepalive: leaving });
    } finally {
      for (const job of sent) queueInFlight.delete(job);
    }
    if (!answer.error) return true;
    // The store may no longer hold what the page last sent: the whole queue
    // goes instead, and only its problem is shown.
  }
  const order = state.jobs.slice();
  const jobs = order.map((job) => savedJob(job, filterFields));
  queueSavedOrder = null;
  queueWholeInFlight = true;
  let answer;
  try {
    answer = await request('save-queue', { jobs }, { keepalive: leaving, tooLarge: queueStoreProblem() });
  } finally {
    queueWholeInFlight = false;
  }
  if (answer.error) {
    queueWhole = true;
    notice(answer.error);
    return false;
  }
  queueSavedOrder = order;
  return true;
}

export async function restoreQueue() {
  const answer = await request('load-queue', {});
  markQueueRestored({ restoreDone: true });
  if (answer.error && answer.error.code === 'UNKNOWN_ACTION') {
    queueStoreMissing = true;
  } else if (answer.error) {
    notice(answer.error);
    renderConnection();
    return;
  }
  if (answer.notice) notice(answer.notice);
  const restored = restoredJobs(answer.jobs);
  setJobs(restored.concat(state.jobs.filter((job) => !restored.some((r) => r.id === job.id))));
  const tabIds = new Set();
  for (const job of restored) {
    if (job.connectionId) tabIds.add(job.connectionId);
    if (job.sourceConnectionId) tabIds.add(job.sourceConnectionId);
  }
  if (tabIds.size > 0) reserveConnectionTabIds([...tabIds]);
  nextJobId = restored.reduce((most, job) => Math.max(most, Number(job.id) || 0), 0);
  if (restored.some((job) => job.status === 'Waiting')) setQueuePaused(true);
  markQueueRestored({ loaded: true });
  renderConnection();
  renderJobs();
}

function jobConnection(job) {
  const tabs = connectionTabs();
  const id = job.connectionId || '';
  const owner = tabs.find((tab) => (tab.id || '') === id);
  if (owner) return owner;
  const taker = tabs.find((tab) => connectionMatchesJob(tab, job));
  if (!taker) return null;
  job.connectionId = taker.id || '';
  queueChanged.add(job);
  return taker;
}

export function jobMatchesConnection(job) {
  if (job.direction === 'relay' && !relaySourceConnection(job)) return false;
  const tab = jobConnection(job);
  return Boolean(tab) && connectionMatchesJob(tab, job);
}

export function finishedJob(job) {
  return job.status === 'Complete' || job.status === 'Cancelled' || job.status === 'Failed';
}

function clearFinishedJobs() {
  setJobs(state.jobs.filter((job) => !finishedJob(job)));
  if (replaceJob && !state.jobs.includes(replaceJob)) replaceJob = null;
  renderJobs();
}

function removeJob(job) {
  if (job.status !== 'Failed') return;
  setJobs(state.jobs.filter((other) => other !== job));
  if (replaceJob === job) replaceJob = null;
  renderJobs();
}

export function enqueue(jobs) {
  const fresh = jobs.filter((job) => job.id === undefined || job.id === null).length;
  // A selection that could never fit says so, even to an empty queue.
  if (fresh > maxQueueJobs) {
    notice({ title: t('queue.tooMany.title', { count: fresh }), next: t('queue.tooMany.next', { max: maxQueueJobs }), warning: true });
    return [];
  }
  if (state.jobs.length + fresh > maxQueueJobs) {
    notice({ title: t('queue.full.title'), next: t('queue.full.next'), warning: true });
    return [];
  }
  const outstanding = new Set(state.jobs
    .filter((job) => (job.status === 'Waiting' || job.status === 'Transferring') && jobMatchesConnection(job))
    .map(jobIdentity));
  const added = [];
  for (const job of jobs) {
    if (!jobMatchesConnection(job)) continue;
    const identity = jobIdentity(job);
    if (outstanding.has(identity)) continue;
    outstanding.add(identity);
    Object.assign(job, {
      profile: jobConnection(job).profile, status: 'Waiting', error: null, destination: '', progress: null, cancelRequested: false,
    });
    delete job.transferId;
    if (job.id === undefined || job.id === null) {
      nextJobId += 1;
      job.id = nextJobId;
    } else {
      setJobs(state.jobs.filter((other) => other !== job));
    }
    addJob(job);
    added.push(job);
  }
  renderConnection();
  renderJobs(added, true);
  emitEvent('queue-may-start');
  return added;
}

// One job per item, from the visible connection, to the other panel's folder.
export function transferItems(side, files, path) {
  if (transferBlocked() || !files || files.length === 0 || !path) return false;
  const destinationSide = side === 'local' ? 'remote' : 'local';
  if (!state[destinationSide]) return false;
  const archiveTransfer = featureHook('archive', 'archiveTransfer');
  if (archiveTransfer && archiveTransfer(side, files, path)) return true;
  const direction = side === 'local' ? 'upload' : 'download';
  clearSelection();
  renderSelection();
  notice();
  showPage('transfers');
  const title = $('title');
  title.tabIndex = -1;
  title.focus({ preventScroll: true });
  const profile = state.profile;
  const jobs = files.map((entry) => {
    const job = {
      name: entry.name, source: entry.path, kind: entry.kind === 'folder' ? 'folder' : 'file', path, direction,
      profile, siteId: state.activeSite || '', connectionId: state.connection.id || '',
    };
    if (entry.kind === 'file' && !entry.link && Number.isFinite(entry.size) && entry.size >= 0) job.size = entry.size;
    return job;
  });
  enqueue(jobs);
  return true;
}

function transferSelection() {
  const selection = state.selection;
  if (!selection || $('transfer').disabled) return false;
  const other = selection.side === 'local' ? 'remote' : 'local';
  return transferItems(selection.side, [...selection.files.values()], state[other] && state[other].path);
}

// Written with the job's card, when that is drawn later.
export function announceJob(job) {
  const text = `${visibleName(job.name)}: ${t(jobStatusKeys[job.status] || 'job.status.Waiting')}.`;
  if (state.queueWorking && jobsDrawTimer) jobsAnnouncement = text;
  else $('transfer-status').textContent = text;
}

function jobButton(job, action, label, run) {
  const button = element('button', label);
  button.type = 'button';
  button.dataset.jobId = String(job.id);
  button.dataset.jobAction = action;
  button.setAttribute('aria-label', `${label}: ${visibleName(job.name)}`);
  button.addEventListener('click', () => run(button));
  return button;
}

function jobBlockedCodes(code) {
  return ['DESTINATION_EXISTS', 'FTP_MERGE_UNAVAILABLE', 'INVALID_PATH', 'TREE_INVALID_NAME', 'TREE_LIMIT', 'TREE_REDIRECT', 'TREE_SPECIAL_FILE'].includes(code);
}

function cancelWaitingJob(job) {
  if (job.status !== 'Waiting') return;
  job.status = 'Cancelled';
  announceJob(job);
  if (waitingJobs().length === 0) setQueuePaused(false);
  renderConnection();
  renderJobs(job);
}

function requeueJob(job, mark = null) {
  if (state.busy || !jobMatchesConnection(job)) return;
  if (mark) mark(job);
  enqueue([job]);
}

function openReplaceDialog(job) {
  replaceJob = job;
  const folder = job.kind === 'folder';
  $('replace-path').textContent = visibleName(plannedDestination(job));
  $('replace-title').textContent = t(folder ? 'job.mergeTitle' : 'job.replaceTitle');
  $('replace-hint').textContent = t(folder ? 'job.mergeHint' : 'job.replaceHint');
  // The page's translation follows the key, so a change of language keeps the word.
  const submit = $('replace-submit');
  submit.dataset.i18n = folder ? 'job.mergeSubmit' : 'html.replace-file';
  submit.textContent = t(submit.dataset.i18n);
  const dialog = $('replace-dialog');
  if (!dialog.open) dialog.showModal();
}

function submitReplace(event) {
  event.preventDefault();
  const job = replaceJob;
  replaceJob = null;
  $('replace-dialog').close();
  if (!job || state.busy || !jobMatchesConnection(job)) return;
  job.overwrite = true;
  if (job.kind === 'folder') job.merge = true;
  enqueue([job]);
}

function jobButtons(job) {
  const buttons = [];
  const problem = job.error || {};
  const matches = jobMatchesConnection(job);
  const protocol = jobProtocol(job.profile);
  if (job.status === 'Transferring') {
    const stopping = Boolean(job.cancelRequested);
    const stop = jobButton(job, 'stop', t(stopping ? 'common.stopping' : 'job.stopTransfer'), () => stopJob(job));
    stop.disabled = stopping || !job.progress;
    buttons.push(stop);
  }
  if (job.status === 'Waiting') buttons.push(jobButton(job, 'cancel', t('job.cancelWaiting'), () => cancelWaitingJob(job)));
  if (job.direction === 'download' && job.kind !== 'folder' && problem.resumable && (job.status === 'Failed' || job.status === 'Cancelled') && matches) {
    const resume = jobButton(job, 'resume-download', t('job.resumeDownload'), () => requeueJob(job));
    resume.disabled = state.busy;
    buttons.push(resume);
  }
  const archiveJobReleased = featureHook('archive', 'archiveJobReleased');
  const released = Boolean(archiveJobReleased && archiveJobReleased(job));
  const failedHere = job.status === 'Failed' && matches && !released;
  if (failedHere && problem.code !== 'DESTINATION_EXISTS' && !problem.noRetry && !problem.resumable) {
    const retry = jobButton(job, 'retry', t('job.retry'), () => requeueJob(job));
    retry.disabled = state.busy || !state.profile;
    buttons.push(retry);
  }
  if (failedHere && job.kind === 'folder' && problem.noRetry && !jobBlockedCodes(problem.code) && (job.direction === 'download' || protocol === 'sftp')) {
    const resume = jobButton(job, 'resume', t('job.resumeFolder'), () => requeueJob(job, (j) => { j.resume = true; }));
    resume.disabled = state.busy;
    buttons.push(resume);
  }
  if (failedHere && problem.code === 'DESTINATION_EXISTS' && (job.direction === 'download' || protocol === 'sftp')) {
    buttons.push(jobButton(job, 'replace', t(job.kind === 'folder' ? 'job.merge' : 'job.replace'), () => {
      if (state.busy || !jobMatchesConnection(job)) return;
      if (replaceWithoutAsking(job)) return;
      openReplaceDialog(job);
      const ondriEvent = featureHook('followAlong', 'ondriEvent');
      if (ondriEvent) ondriEvent('replace-asked', { direction: job.direction, protocol });
    }));
  }
  if (failedHere) {
    buttons.push(jobButton(job, 'back', t('job.backToFiles'), () => {
      showPage('files');
      $(job.direction === 'download' ? 'local-input' : 'remote-input').focus();
    }));
  }
  if (job.status === 'Failed') buttons.push(jobButton(job, 'remove', t('job.removeFromList'), () => removeJob(job)));
  return buttons;
}

// The card drawn last for each job id; looked up instead of searched for, as
// a run asks for a card at every start, end and progress.
const jobCards = new Map();

function renderJob(job) {
  const card = element('article', null, 'job');
  jobCards.set(Number(job.id), card);
  card.dataset.jobId = String(job.id);
  card.dataset.status = job.status;
  const head = element('div', null, 'job-head');
  head.append(element('strong', visibleName(job.name), 'job-name'), element('span', t(jobStatusKeys[job.status] || 'job.status.Waiting'), 'job-status'));
  card.append(head);
  // A relay's line is a paragraph of its own, with the symbol of its two servers.
  if (job.direction === 'relay') card.append(relayJobLine(job));
  else card.append(element('p', t(job.direction === 'upload' ? 'job.upload' : 'job.download', { path: visibleName(job.destination || plannedDestination(job)) }), 'job-where'));
  if (job.status === 'Waiting' && !jobMatchesConnection(job)) {
    card.append(element('p', t('job.waitingForConnection', { host: relayWaitingHost(job) }), 'job-waiting'));
  }
  if (job.status === 'Transferring') {
    const box = element('div', null, 'job-progress');
    const bar = element('progress', null, 'job-bar');
    bar.max = 1;
    bar.setAttribute('aria-label', t('job.progressFor', { name: visibleName(job.name) }));
    box.append(bar, element('p', '', 'job-progress-line'));
    card.append(box);
    updateProgress(job, box);
  } else if (job.status === 'Complete' && job.progress) {
    card.append(element('p', t('common.bytesTransferred', { size: formatSize(job.progress.bytes || 0) }), 'job-bytes'));
  }
  const verifyLine = verifyStatus(job);
  if (verifyLine) card.append(verifyLine);
  const filterLine = transferFilterLine(job);
  if (filterLine) card.append(filterLine);
  if (job.error) {
    const shown = verifyIssue(job);
    card.append(diagnosis(shown, jobProtocol(job.profile)));
  }
  const buttons = jobButtons(job);
  if (buttons.length > 0) {
    const row = element('div', null, 'job-actions');
    row.append(...buttons);
    card.append(row);
  }
  return card;
}

export function jobCard(job) {
  const card = jobCards.get(Number(job.id));
  if (card && card.isConnected) return card;
  if (card) jobCards.delete(Number(job.id));
  return null;
}

function queueSummary(counts) {
  const parts = [];
  if (state.queuePaused) parts.push(counts.active > 0 ? t('queue.pausing', { count: counts.active }) : t('queue.paused'));
  for (const [key, count] of [['queue.waiting', counts.waiting], ['queue.active', counts.active], ['queue.complete', counts.complete], ['queue.failed', counts.failed], ['queue.cancelled', counts.cancelled]]) {
    if (count > 0) parts.push(t(key, { count }));
  }
  const limit = bandwidthSummary(state.bandwidth, new Date());
  if (limit) parts.push(limit);
  return parts.join(' · ');
}

export function updateProgress(job, box) {
  const bar = box.querySelector('progress');
  const progress = job.progress;
  const view = jobProgressView(progress, progress && progress.phase ? relayPhaseText(progress) : '');
  if (view.bar) {
    bar.max = view.bar.max;
    bar.value = view.bar.value;
  } else {
    bar.removeAttribute('value');
  }
  box.querySelector('.job-progress-line').textContent = view.line;
}

async function stopJob(job) {
  if (job.status !== 'Transferring' || !job.progress || job.cancelRequested) return;
  job.cancelRequested = true;
  setQueuePaused(true);
  renderJobs(job);
  const answer = await request('cancel-transfer', { transferId: job.transferId });
  if (job.status !== 'Transferring') return;
  if (answer.error) {
    job.cancelRequested = false;
    notice(answer.error);
    renderJobs(job);
  }
}

// A run's starts and ends are drawn together at most every few frames
// (`renderJobsSoon`): each draw costs the page a layout and a paint, which a
// queue of small files would otherwise pay several times per file, ahead of
// its requests. Every other change (`renderJobs`: what the user did, and
// anything outside a run) is drawn at once, with what waits.
const jobsDrawInterval = 150;
let jobsDrawTimer = null;
let jobsDrawnAt = 0;
let jobsDrawAll = true;
const jobsDrawCards = new Set();
const jobsDrawAppended = new Set();
let jobsAnnouncement = null;

export function renderJobs(changed = null, appended = false) {
  noteJobsChanged(changed, appended);
  drawJobs();
}

export function renderJobsSoon(job) {
  noteJobsChanged(job, false);
  if (!state.queueWorking) drawJobs();
  else if (!jobsDrawTimer) jobsDrawTimer = setTimeout(drawJobs, Math.max(0, jobsDrawnAt + jobsDrawInterval - Date.now()));
}

function noteJobsChanged(changed, appended) {
  persistQueue(changed === null || appended ? null : [changed].flat());
  if (changed === null) {
    jobsDrawAll = true;
    jobsDrawCards.clear();
    jobsDrawAppended.clear();
  } else if (!jobsDrawAll) {
    for (const job of [changed].flat()) {
      jobsDrawCards.add(job);
      if (appended) jobsDrawAppended.add(job);
    }
  }
}

// The cards sit in groups, in queue order, and a group out of sight is
// neither styled, laid out nor painted: a change to one card costs its group,
// not the whole queue.
const jobsGroupSize = 50;

function appendCards(list, cards) {
  let group = list.lastElementChild;
  for (const card of cards) {
    if (!group || group.childElementCount >= jobsGroupSize) {
      group = element('div', null, 'job-group');
      list.append(group);
    }
    group.append(card);
  }
}

function removeCard(card) {
  const group = card.parentElement;
  card.remove();
  if (group && group.classList.contains('job-group') && group.childElementCount === 0) group.remove();
}

function outstandingStatus(status) {
  return status === 'Transferring' || status === 'Waiting';
}

function outstandingJob(job) {
  return outstandingStatus(job.status);
}

// The cards show running and waiting jobs first, then the finished ones, each
// part in queue order, so the job at work is never buried under old ones.
function drawOrder(jobs) {
  return [...jobs.filter(outstandingJob), ...jobs.filter((job) => !outstandingJob(job))];
}

function drawJobs() {
  clearTimeout(jobsDrawTimer);
  jobsDrawTimer = null;
  jobsDrawnAt = Date.now();
  // Looking for staging folders no job uses any more reads the whole queue,
  // so it waits for the draw, as the cards do, rather than for every change.
  const releaseArchiveStaging = featureHook('archive', 'releaseArchiveStaging');
  if (releaseArchiveStaging) releaseArchiveStaging();
  const queue = $('queue');
  const list = $('history');
  const focused = document.activeElement;
  const focusJob = focused && focused.dataset && focused.dataset.jobId && list.contains(focused) ? { id: focused.dataset.jobId, action: focused.dataset.jobAction } : null;
  queue.hidden = state.jobs.length === 0 && state.page === 'files';
  const counts = { waiting: 0, active: 0, complete: 0, failed: 0, cancelled: 0 };
  for (const job of state.jobs) {
    if (job.status === 'Waiting') counts.waiting += 1;
    else if (job.status === 'Transferring') counts.active += 1;
    else if (job.status === 'Complete') counts.complete += 1;
    else if (job.status === 'Failed') counts.failed += 1;
    else if (job.status === 'Cancelled') counts.cancelled += 1;
  }
  const badge = $('count');
  const outstanding = counts.waiting + counts.active;
  badge.textContent = outstanding > 0 ? formatNumber(outstanding) : '';
  badge.hidden = outstanding === 0;
  emitEvent('queue-counted', outstanding);
  const empty = state.jobs.length === 0;
  $('empty-queue').hidden = !empty;
  $('queue-toolbar').hidden = empty;
  $('clear-finished').disabled = !state.jobs.some(finishedJob);
  $('queue-summary').textContent = queueSummary(counts);
  const pause = $('pause-queue');
  pause.textContent = t(state.queuePaused ? 'queue.resume' : 'queue.pauseAfter');
  pause.disabled = counts.waiting === 0 && !state.queuePaused;
  if (jobsAnnouncement !== null) {
    $('transfer-status').textContent = jobsAnnouncement;
    jobsAnnouncement = null;
  }

  // A card whose job moved between the outstanding and the finished part, or
  // a new outstanding job behind finished ones, needs the whole list redrawn.
  const ordered = drawOrder(state.jobs);
  if (!jobsDrawAll && jobsDrawCards.size > 0) {
    const lastOutstanding = ordered.findLastIndex(outstandingJob);
    const hasFinished = lastOutstanding < ordered.length - 1;
    for (const job of jobsDrawCards) {
      const old = jobCard(job);
      const behind = (!old || jobsDrawAppended.has(job)) && outstandingJob(job) && hasFinished;
      if (behind || (old && outstandingStatus(old.dataset.status) !== outstandingJob(job))) jobsDrawAll = true;
    }
  }
  if (jobsDrawAll) {
    jobCards.clear();
    list.replaceChildren();
    appendCards(list, ordered.map(renderJob));
  } else if (jobsDrawCards.size > 0) {
    const queued = new Set(state.jobs);
    for (const job of jobsDrawCards) {
      const old = jobCard(job);
      if (!queued.has(job)) {
        if (old) removeCard(old);
        jobCards.delete(Number(job.id));
      } else if (old && !jobsDrawAppended.has(job)) {
        old.replaceWith(renderJob(job));
      } else if (old) {
        removeCard(old);
      }
    }
    // Moved and new cards go to the end in queue order.
    const after = state.jobs.filter((job) => jobsDrawCards.has(job) && !jobCard(job));
    appendCards(list, after.map(renderJob));
  }
  jobsDrawAll = false;
  jobsDrawCards.clear();
  jobsDrawAppended.clear();
  if (focusJob && !list.contains(focused)) {
    const same = list.querySelector(`button[data-job-id="${Number(focusJob.id)}"][data-job-action="${focusJob.action}"]`);
    if (same) same.focus();
    else $('queue-summary').focus();
  }
}

export function showPage(page, focus = false) {
  setPage(page);
  $('workspace').hidden = false;
  $('action-strip').hidden = false;
  $('queue').hidden = state.jobs.length === 0 && state.page === 'files';
  emitEvent('page-shown', state.page);
  for (const [id, name] of [['files-nav', 'files'], ['transfers-nav', 'transfers']]) {
    const button = $(id);
    const current = name === state.page;
    button.classList.toggle('current', current);
    if (current) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  showHistory(state.page === 'transfers');
  // The page's own layout puts the queue first on Transfers; scrolling the
  // document to it would push the header away instead.
  $('main').dataset.page = state.page;
  if (state.page === 'transfers') {
    const queue = $('queue');
    queue.scrollTop = 0;
    if (focus) queue.focus({ preventScroll: true });
  }
}

// The job cards' Retry and Resume wait for the page to be free.
export function renderJobButtons() {
  const jobList = $('queue');
  if (!jobList) return;
  for (const button of jobList.querySelectorAll('button[data-job-action="retry"]')) button.disabled = state.busy || !state.profile;
  for (const button of jobList.querySelectorAll('button[data-job-action="resume"], button[data-job-action="resume-download"]')) button.disabled = state.busy;
}

export function wireQueue() {
  $('files-nav').addEventListener('click', () => showPage('files'));
  $('transfers-nav').addEventListener('click', () => showPage('transfers', true));
  $('back-files').addEventListener('click', () => {
    showPage('files');
    $('files-nav').focus();
  });
  $('transfer').addEventListener('click', transferSelection);
  $('clear-finished').addEventListener('click', clearFinishedJobs);
  $('pause-queue').addEventListener('click', () => {
    setQueuePaused(!state.queuePaused);
    renderJobs([]);
    emitEvent('queue-may-start');
  });
  $('queue-parallel').addEventListener('change', (event) => {
    setQueueParallel(event.target.value);
    emitEvent('queue-may-start');
  });
  $('replace-form').addEventListener('submit', submitReplace);
  $('replace-cancel').addEventListener('click', () => {
    replaceJob = null;
    $('replace-dialog').close();
  });
  $('replace-dialog').addEventListener('cancel', () => { replaceJob = null; });
  // A page being closed or hidden may never run the rest before its next save.
  window.addEventListener('pagehide', () => {
    pageLeaving = true;
    flushQueue();
  });
  window.addEventListener('pageshow', (event) => {
    if (!event.persisted) return;
    pageLeaving = false;
    emitEvent('queue-may-start');
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flushQueue();
  });
  loadQueueParallel();
  renderJobs();
}
