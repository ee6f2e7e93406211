// The queue's rules that need no document: where a job writes, which jobs may
// run side by side, what of a job is kept across restarts, and how a saved
// queue comes back, and the progress line of a running job.
// Document-free: node's tests import it as the page does.

import { t } from '../../i18n/lookup.js';
import { jobProtocol } from '../core/connections.js';
import { formatSize } from '../core/format.js';
import { parallelChoices } from '../settings/logic.js';

export const maxQueueJobs = 2000;
export const sftpJobsPerServer = 3;
export const parallelDefault = 2;

export function sftpServerKey(profile) {
  return `${String((profile && profile.host) || '').toLowerCase()}:${(profile && profile.port) || ''}`;
}

// An FTP server picks the final name of an uploaded file itself, so only the
// folder is known in advance.
export function plannedDestination(job) {
  const path = String(job.path || '');
  if (job.direction === 'upload' && job.kind !== 'folder' && jobProtocol(job.profile) !== 'sftp') return path;
  const windowsLocal = job.direction === 'download' && /^(?:[A-Za-z]:|\\)/.test(path);
  const separator = windowsLocal ? '\\' : '/';
  const joined = path.endsWith('/') || path.endsWith('\\') ? path : `${path}${separator}`;
  return `${joined}${job.name}`;
}

export function destinationKey(job) {
  const path = plannedDestination(job).replace(/\\/g, '/').replace(/\/+$/, '');
  if (job.direction === 'download') return `local\n${path.toLowerCase()}`;
  return `remote\n${sftpServerKey(job.profile)}\n${path}`;
}

function keysNest(a, b) {
  return a === b || a.startsWith(`${b}/`) || b.startsWith(`${a}/`);
}

function connectionKey(id) {
  return id || '';
}

// Mirrors the engine's own slot rules, so that a refusal stays the exception;
// `relayFree` is the relay dialog's rule when it is present. `ahead` more jobs
// of one SFTP server may be on their way when they wait in the engine for
// their turn.
export function transferSlotFree(job, active, relayFree = null, ahead = 0) {
  if ((job.direction === 'relay' || active.some((other) => other.direction === 'relay')) && relayFree && !relayFree(job, active)) return false;
  const protocol = jobProtocol(job.profile);
  if (protocol === 'sftp') {
    const server = sftpServerKey(job.profile);
    const same = active.filter((other) => jobProtocol(other.profile) === 'sftp' && sftpServerKey(other.profile) === server).length;
    if (same >= sftpJobsPerServer + ahead) return false;
  } else if (active.some((other) => jobProtocol(other.profile) !== 'sftp' && connectionKey(other.connectionId) === connectionKey(job.connectionId))) {
    return false;
  }
  const key = destinationKey(job);
  return !active.some((other) => keysNest(destinationKey(other), key));
}

export function jobIdentity(job) {
  return JSON.stringify([connectionKey(job.connectionId), job.direction, job.source, job.path]);
}

// The saved form of a job: the stored fields only, never the page's own.
export function savedJob(job, filterFields = null) {
  const saved = {
    id: job.id,
    siteId: job.siteId || '',
  };
  if (job.connectionId) saved.connectionId = job.connectionId;
  Object.assign(saved, {
    profile: job.profile, name: job.name, source: job.source, path: job.path, direction: job.direction,
    kind: job.kind || '', status: job.status, destination: job.destination || '',
  });
  if (job.error) saved.error = job.error;
  if (job.progress) saved.progress = job.progress;
  if (job.verify) saved.verify = job.verify;
  if (job.direction === 'relay') {
    if (job.sourceConnectionId) saved.sourceConnectionId = job.sourceConnectionId;
    saved.sourceSiteId = job.sourceSiteId || '';
    saved.sourceProfile = job.sourceProfile;
  }
  if (filterFields) Object.assign(saved, filterFields(job));
  return saved;
}

// What the store answers when it cannot keep the queue, made in the page for a
// queue too large for the engine to take in at all.
export function queueStoreProblem() {
  return {
    code: 'QUEUE_STORE', stage: 'Save transfer queue', title: 'The transfer queue could not be saved or restored',
    next: 'Check access to Tarvolin\'s settings folder. Keep Tarvolin open until your transfers finish.',
  };
}

export function interruptedProblem() {
  return {
    code: 'TRANSFER_INTERRUPTED', stage: 'Restore transfer', title: 'This transfer was interrupted',
    next: 'Check the destination for a complete or partial copy before submitting it again. Waiting transfers can be resumed after reconnecting.',
    noRetry: true,
  };
}

// The jobs of a "load-queue" answer as the page keeps them: what the page sets
// only for one run is dropped, and a job that was running when the program
// stopped has failed.
export function restoredJobs(jobs) {
  return (Array.isArray(jobs) ? jobs : []).map((stored) => {
    const job = { ...stored };
    delete job.overwrite;
    delete job.merge;
    if (!job.connectionId) job.connectionId = '';
    if (job.status === 'Transferring') {
      job.status = 'Failed';
      job.error = interruptedProblem();
    }
    return job;
  });
}

export function parallelFrom(text) {
  const value = Number(text);
  return parallelChoices.includes(value) && String(value) === String(text) ? value : parallelDefault;
}

export function newTransferId(random = globalThis.crypto) {
  const bytes = new Uint8Array(16);
  random.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// What a running job's card shows of its progress: the bar's value and
// maximum (none while the size is unknown) and the line under it. A folder's
// copy counts its planned files too: a folder of empty files moves no bytes
// and would otherwise look finished from its first second. A copy between
// servers names its phase first (`phaseText`).
export function jobProgressView(progress, phaseText = '') {
  if (!progress) return { bar: null, line: t('job.preparing') };
  const bytes = progress.bytes || 0;
  const total = progress.total;
  const filesTotal = Number.isFinite(progress.filesTotal) ? progress.filesTotal : null;
  const filesDone = progress.files || 0;
  let bar = null;
  if (total > 0) bar = { max: total, value: Math.min(bytes, total) };
  else if (filesTotal > 0) bar = { max: filesTotal, value: Math.min(filesDone, filesTotal) };
  if (progress.verifying) return { bar, line: t('job.verifying') };
  const known = total !== undefined && total !== null;
  const confirming = known && bytes >= total && (filesTotal === null || filesDone >= filesTotal);
  const details = [];
  if (progress.phase && phaseText) details.push(phaseText);
  if (filesTotal !== null) details.push(t('job.folderFiles', { done: filesDone, count: filesTotal }));
  if (!known) details.push(t('common.bytesTransferred', { size: formatSize(bytes) }));
  else details.push(t('common.bytesOf', { done: formatSize(bytes), total: formatSize(total) }));
  if (confirming) details.push(t('job.confirming'));
  else if (total > 0) details.push(`${Math.floor((100 * bytes) / total)}%`);
  else if (filesTotal > 0) details.push(`${Math.floor((100 * filesDone) / filesTotal)}%`);
  if (!confirming && progress.bytesPerSecond > 0) details.push(`${formatSize(progress.bytesPerSecond)}/s`);
  return { bar, line: details.join(' · ') };
}
