// Running the queue: which waiting jobs start when, one "transfer" request per
// running job with its progress polls, and BUSY answers waiting for another
// turn.

import { t } from '../../i18n/lookup.js';
import { jobProtocol } from '../core/connections.js';
import { emitEvent, featureHook, onEvent } from '../core/features.js';
import { waitingJobs } from '../core/locks.js';
import { notice } from '../core/problems.js';
import { request } from '../core/request.js';
import { setBusy, setQueuePaused, setQueueWorking, state } from '../core/state.js';
import { openFolder } from '../panels/folders.js';
import {
  announceJob, carrySettled, carryStart, jobCard, jobMatchesConnection, pageLeaving, persistQueue, persistStart,
  queueParallelLimit, renderJobs, renderJobsSoon, updateProgress,
} from './jobs.js';
import { newTransferId, sftpJobsPerServer, sftpServerKey, transferSlotFree } from './plan.js';
import { relayFields, relaySlotFree, relayWaitingHost } from './relay.js';
import { transferFilterFields, transferFilterResult } from '../settings/transfer-logic.js';

// A small SFTP file may be sent ahead of its turn, to wait in the engine for
// the slot the job before it gives back: the engine then starts it at once,
// without the page's turn of an answer and a new request between the two,
// which on a busy machine costs more than the file itself. A browser keeps six
// connections to the engine, so two go ahead at most and one stays free for
// polls and saves. Where jobs may go ahead, every SFTP job waits in the engine
// for its slot, since one sent ahead may reach it first.
const aheadMost = 2;
const aheadMostBytes = 1024 * 1024;
const firstPollDelay = 150;
const pollInterval = 300;
const busyRetryDelay = 1000;
let queueRun = null;

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function startQueue() {
  if (state.queueRestoreDone && !state.queueLoaded && waitingJobs().length > 0) {
    notice({ title: t('queue.unavailable.title'), next: t('queue.unavailable.next') });
    return;
  }
  if (queueRun) {
    fillTransferSlots();
    return;
  }
  if (state.queuePaused || state.busy || !state.queueLoaded || waitingJobs().length === 0) return;
  setQueueWorking(true);
  setBusy(true);
  const run = { running: new Map(), waiting: new Set(), refused: new Set(), dirty: { local: new Set(), remote: new Set() }, error: null };
  queueRun = run;
  // A pause lets the running files finish and starts nothing: the jobs that
  // still wait in the engine for a slot are taken back (and wait here again);
  // the engine answers the others, already running, that they do not wait.
  const stopListening = onEvent('queue-paused-changed', (paused) => {
    if (!paused) return;
    for (const job of run.waiting) request('cancel-transfer', { transferId: job.transferId, awaitSlot: true }, { quiet: true });
  });
  try {
    fillTransferSlots();
    const refusedWaiting = () => !state.queuePaused && waitingJobs().some((job) => run.refused.has(job));
    while (run.running.size > 0 || refusedWaiting()) {
      if (run.running.size > 0) {
        await Promise.race(run.running.values());
      } else {
        await delay(busyRetryDelay);
        run.refused.clear();
      }
      fillTransferSlots();
    }
    if (!run.error) refreshDirtyFolders(run);
  } finally {
    stopListening();
    queueRun = null;
    setQueueWorking(false);
    if (waitingJobs().length === 0) {
      setQueuePaused(false);
      const ondriQueueEmpty = featureHook('followAlong', 'ondriQueueEmpty');
      if (ondriQueueEmpty) ondriQueueEmpty();
    }
    setBusy(false);
    renderJobs([]);
    emitEvent('queue-finished', run);
  }
  if (run.error) throw run.error;
}

function refreshDirtyFolders(run) {
  if (state.local && run.dirty.local.has(state.local.path)) openFolder('local', state.local.path, false, true);
  if (state.remote && state.profile && run.dirty.remote.has(`${state.connection.id || ''}\n${state.remote.path}`)) {
    openFolder('remote', state.remote.path, false, true);
  }
}

function fillTransferSlots() {
  const run = queueRun;
  if (!run || pageLeaving) return;
  // An SFTP server whose slots are all taken stays so for the rest of this
  // pass, so its other jobs wait without a look at each: a long queue of one
  // server's small files costs a step per job, not one per waiting job. Once
  // a server's job waits, none behind it goes ahead of it.
  const fullServers = new Set();
  const heldServers = new Set();
  const limit = queueParallelLimit();
  for (const job of waitingJobs()) {
    if (state.queuePaused || run.running.size >= limit + aheadMost) return;
    if (run.refused.has(job)) continue;
    if (!jobMatchesConnection(job)) {
      setQueuePaused(true);
      notice({ title: t('queue.connectToResume.title', { host: relayWaitingHost(job) }), next: t('queue.connectToResume.next'), warning: true });
      renderJobs([]);
      return;
    }
    const server = job.direction !== 'relay' && jobProtocol(job.profile) === 'sftp' ? sftpServerKey(job.profile) : null;
    if (server !== null && fullServers.has(server)) continue;
    const relayFree = relaySlotFree;
    const active = [...run.running.keys()];
    const counts = inFlight(active);
    const inTurn = counts.running < limit && transferSlotFree(job, active, relayFree);
    // Only behind a server's own full slots: the engine then holds the job
    // until one of them ends, so no more run at once than the setting allows.
    const same = server === null ? 0 : counts.perServer.get(server) || 0;
    const ahead = !inTurn && server !== null && limit >= sftpJobsPerServer && same >= sftpJobsPerServer
      && counts.ahead < aheadMost && !heldServers.has(server) && sendsAhead(job)
      && transferSlotFree(job, active, relayFree, aheadMost);
    if (!inTurn && !ahead) {
      if (server !== null) {
        heldServers.add(server);
        if (same >= sftpJobsPerServer) fullServers.add(server);
      }
      continue;
    }
    const waits = server !== null && limit >= sftpJobsPerServer;
    const promise = runTransfer(job, run, waits).catch((error) => {
      if (!run.error) run.error = error;
    }).finally(() => run.running.delete(job));
    run.running.set(job, promise);
  }
}

// The jobs on their way: how many the engine runs (a server's beyond its
// slots wait there), how many wait, and how many each SFTP server has.
function inFlight(active) {
  const perServer = new Map();
  let running = 0;
  for (const job of active) {
    if (job.direction === 'relay' || jobProtocol(job.profile) !== 'sftp') {
      running += 1;
      continue;
    }
    const server = sftpServerKey(job.profile);
    perServer.set(server, (perServer.get(server) || 0) + 1);
  }
  let ahead = 0;
  for (const count of perServer.values()) {
    running += Math.min(count, sftpJobsPerServer);
    ahead += Math.max(0, count - sftpJobsPerServer);
  }
  return { running, ahead, perServer };
}

function sendsAhead(job) {
  return (job.direction === 'upload' || job.direction === 'download') && job.kind !== 'folder'
    && Number.isFinite(job.size) && job.size <= aheadMostBytes;
}

function transferFields(job) {
  const fields = {
    direction: job.direction, source: job.source, path: job.path, profile: job.profile, kind: job.kind || '',
    overwrite: Boolean(job.overwrite), merge: Boolean(job.merge), resume: Boolean(job.resume), transferId: job.transferId,
  };
  if (job.connectionId) fields.connectionId = job.connectionId;
  if (state.verifyTransfers) fields.verify = true;
  if (job.direction === 'relay') Object.assign(fields, relayFields(job));
  Object.assign(fields, transferFilterFields(job));
  return fields;
}

async function runTransfer(job, run, waits) {
  job.status = 'Transferring';
  job.transferId = newTransferId();
  job.progress = null;
  job.cancelRequested = false;
  renderJobsSoon(job);
  const transferId = job.transferId;
  // The start rides in the transfer itself, which the engine stores before
  // its work; when it cannot, the start is saved first and the transfer follows.
  const carry = carryStart(job);
  let result = null;
  if (carry) {
    result = await transferOnce(job, transferId, carry.jobs, waits);
    carrySettled(carry, result);
    if (pageLeaving) return;
  }
  if (!carry || (result.error && result.error.code === 'QUEUE_STORE')) {
    const saved = await persistStart(job);
    if (!saved) {
      job.status = 'Waiting';
      delete job.transferId;
      setQueuePaused(true);
      renderJobsSoon(job);
      return;
    }
    result = await transferOnce(job, transferId, null, waits);
  }
  // The page going away cut the request, not the engine: the job stays as the
  // store has it, running, and comes back as interrupted.
  if (pageLeaving) return;
  const problem = result.error;
  if (problem && problem.code === 'BUSY') {
    job.status = 'Waiting';
    delete job.transferId;
    job.progress = null;
    job.cancelRequested = false;
    run.refused.add(job);
    // The store took its start before the refusal: it waits again there too.
    persistQueue([job]);
    renderJobsSoon(job);
    return;
  }
  run.refused.clear();
  job.destination = result.destination || '';
  job.error = problem || null;
  if (result.progress) job.progress = result.progress;
  job.verify = result.verify || null;
  transferFilterResult(job, result);
  job.cancelRequested = false;
  if (problem && problem.code === 'TRANSFER_CANCELLED') job.status = 'Cancelled';
  else if (problem && !problem.warning) job.status = 'Failed';
  else job.status = 'Complete';
  if (job.status !== 'Failed' || job.kind === 'folder') {
    if (job.direction === 'download') run.dirty.local.add(job.path);
    else run.dirty.remote.add(`${job.connectionId || ''}\n${job.path}`);
  }
  const ondriEvent = featureHook('followAlong', 'ondriEvent');
  if (ondriEvent) {
    const event = job.status === 'Complete' ? 'transfer-done' : job.status === 'Cancelled' ? 'transfer-stopped' : 'transfer-failed';
    const details = {
      direction: job.direction, protocol: jobProtocol(job.profile), count: 1, bytes: (job.progress && job.progress.bytes) || 0,
      server: featureHook('followAlong', 'ondriServerName')(job.profile),
    };
    if (job.status === 'Failed') details.problem = problem;
    ondriEvent(event, details);
    if (job.excluded && job.excluded.count > 0) ondriEvent('filtered', { direction: job.direction, protocol: details.protocol, count: job.excluded.count, bytes: 0 });
  }
  announceJob(job);
  emitEvent('job-finished', { job, run });
  renderJobsSoon(job);
}

// One "transfer" request of a job, carrying `jobs` for the store when given;
// one that `waits` waits in the engine for a slot instead of answering BUSY.
// A job that ends before its first poll is never polled.
async function transferOnce(job, transferId, jobs, waits) {
  const fields = transferFields(job);
  if (jobs) fields.jobs = jobs;
  if (waits) fields.awaitSlot = true;
  const firstPoll = setTimeout(() => pollProgress(job, transferId), firstPollDelay);
  const run = queueRun;
  if (waits && run) run.waiting.add(job);
  try {
    return await request('transfer', fields);
  } finally {
    clearTimeout(firstPoll);
    if (run) run.waiting.delete(job);
  }
}

function stillPolling(job, transferId) {
  return job.status === 'Transferring' && job.transferId === transferId;
}

async function pollProgress(job, transferId) {
  if (!stillPolling(job, transferId)) return;
  const answer = await request('transfer-progress', { transferId }, { quiet: true });
  if (!stillPolling(job, transferId)) return;
  if (answer.progress) {
    job.progress = answer.progress;
    const card = jobCard(job);
    const stop = card && card.querySelector('button[data-job-action="stop"]');
    if (stop && !job.cancelRequested) stop.disabled = false;
    const box = card && card.querySelector('.job-progress');
    if (box) updateProgress(job, box);
  }
  setTimeout(() => pollProgress(job, transferId), pollInterval);
}

export function startQueueWhenFree() {
  if (!state.busy) startQueue();
}
