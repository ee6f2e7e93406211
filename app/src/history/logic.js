// The history view's and speed graph's rules that need no document: row texts
// of a recorded transfer, the combined speed from the progress the queue
// polls, the time left for the queue and the graph's scale and path.
// Document-free: node's tests import it as the page does.

import { t } from '../../i18n/lookup.js';
import { formatSize } from '../core/format.js';

export const historyPageSize = 100;
export const historyResults = { completed: 'history.completed', failed: 'history.failed', cancelled: 'history.cancelled' };
export const historyDirections = {
  upload: { mark: '↑', label: 'history.upload' },
  download: { mark: '↓', label: 'history.download' },
  relay: { mark: '⇄', label: 'relay.history' },
};

export const SPEED_POINTS = 60;
const SPEED_WARMUP = 3;
const SPEED_IDLE_RESET = 3;
export const SPEED_ANNOUNCE_MS = 10000;
const speedFastSeconds = 3;
const speedSlowSeconds = 10;
const speedMinimumTop = 64 * 1024;
const speedUsualShare = 0.9;
const speedRecentPoints = 5;
const speedSteps = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1024];
const speedWidth = 600;
const speedHeight = 100;

export function historyText(value) {
  return typeof value === 'string' ? value : '';
}

// The last non-empty element of the source (or the destination), split at
// both kinds of separator.
export function historyName(entry) {
  const from = historyText(entry && entry.source) || historyText(entry && entry.destination);
  const parts = from.split(/[\\/]/).filter((part) => part !== '');
  return parts.length > 0 ? parts[parts.length - 1] : from;
}

export function historyPathTip(entry) {
  return [historyText(entry.source), historyText(entry.destination)].filter((part) => part !== '').join(' → ');
}

export function historyServer(entry) {
  return [historyText(entry.user), historyText(entry.host)].filter((part) => part !== '').join('@');
}

function historyDirectionLabel(direction) {
  const known = historyDirections[direction];
  if (known) return t(known.label);
  return historyText(direction);
}

// The mark and its label (tooltip and accessible name) of an entry's direction.
export function historyDirection(entry) {
  const direction = historyText(entry.direction);
  if (entry.kind === 'plan') {
    return { mark: '⇅', label: t('history.plan', { direction: historyDirectionLabel(direction) || t('history.unknownDirection') }) };
  }
  const known = historyDirections[direction];
  if (known) return { mark: known.mark, label: t(known.label) };
  return { mark: '·', label: direction };
}

export function historyResultLabel(result) {
  const key = historyResults[result];
  return key ? t(key) : historyText(result);
}

export function historySpeedText(bytesPerSecond) {
  const speed = Number(bytesPerSecond) || 0;
  return speed > 0 ? `${formatSize(speed)}/s` : '–';
}

// The size the panel listed for a waiting job: regular files of known size only.
export function speedJobSize(entry) {
  if (!entry || entry.kind !== 'file' || entry.link) return undefined;
  return Number.isFinite(entry.size) && entry.size >= 0 ? entry.size : undefined;
}

export function speedInitial() {
  return {
    last: null, seen: new Map(), history: new Array(SPEED_POINTS).fill(0), fast: 0, slow: 0, warm: 0, samples: 0,
    idle: SPEED_IDLE_RESET, period: null, announced: '', announcedAt: null,
  };
}

function jobBytes(job) {
  const bytes = job && job.progress && job.progress.bytes;
  return Number.isFinite(bytes) ? bytes : null;
}

function jobResumed(job) {
  const resumed = job && job.progress && job.progress.resumed;
  return Number.isFinite(resumed) ? resumed : 0;
}

// Bytes moved since the last tick; replaces the seen table by the jobs now.
// A job that ended keeps its transfer id and its final count: it is measured
// against what it showed at the last tick, so a finished job adds its last
// bytes once and never again, however long it stays in the queue.
export function speedMoved(state, jobs) {
  let moved = 0;
  const seen = new Map();
  for (const job of jobs) {
    const bytes = jobBytes(job);
    const transferId = job.transferId || '';
    if (bytes !== null) {
      const before = state.seen.get(job.id);
      let base;
      if (!before) base = bytes;
      else if (before.status === 'Waiting' || before.transferId !== transferId || before.bytes === null) base = jobResumed(job);
      else base = before.bytes;
      moved += Math.max(0, bytes - base);
    }
    seen.set(job.id, { transferId, status: job.status, bytes });
  }
  state.seen = seen;
  return moved;
}

export function speedEma(previous, rate, seconds, tau) {
  return previous + (1 - Math.exp(-seconds / tau)) * (rate - previous);
}

export function speedStep(state, jobs, now) {
  const seconds = state.last === null ? 1 : (now - state.last) / 1000;
  if (!(seconds > 0)) return state;
  state.last = now;
  const moved = speedMoved(state, jobs);
  const rate = moved / seconds;
  const transferring = jobs.some((job) => job.status === 'Transferring');
  if (transferring || moved > 0) {
    state.idle = 0;
    if (moved > 0) {
      state.samples += 1;
      if (state.samples <= 2) {
        state.fast = rate;
        state.slow = rate;
      } else {
        state.fast = speedEma(state.fast, rate, seconds, speedFastSeconds);
        state.slow = speedEma(state.slow, rate, seconds, speedSlowSeconds);
      }
    }
    if (state.samples > 0) state.warm += seconds;
    if (!state.period) state.period = { seconds: 0, bytes: 0 };
    state.period.seconds += seconds;
    state.period.bytes += moved;
  } else {
    state.idle += seconds;
    if (state.idle >= SPEED_IDLE_RESET) {
      state.fast = 0;
      state.slow = 0;
      state.warm = 0;
      state.samples = 0;
      if (!jobs.some((job) => job.status === 'Waiting')) state.period = null;
    }
  }
  const point = moved > 0 ? state.fast : 0;
  const copies = Math.min(SPEED_POINTS, Math.max(1, Math.round(seconds)));
  for (let i = 0; i < copies; i += 1) state.history.push(point);
  state.history.splice(0, state.history.length - SPEED_POINTS);
  return state;
}

// Bytes left over transferring and waiting jobs; null when a size is unknown.
export function speedRemaining(jobs) {
  let left = 0;
  for (const job of jobs) {
    if (job.status !== 'Transferring' && job.status !== 'Waiting') continue;
    const progressTotal = job.status === 'Transferring' && job.progress ? job.progress.total : undefined;
    const total = Number.isFinite(progressTotal) ? progressTotal : job.size;
    if (!Number.isFinite(total)) return null;
    const done = job.status === 'Transferring' ? jobBytes(job) || 0 : 0;
    left += Math.max(0, total - done);
  }
  return left;
}

// The speed limit in force for the jobs that move now (or next), in bytes per
// second; null when none applies.
export function speedLimit(jobs, bandwidth, active) {
  if (!active || !bandwidth) return null;
  let considered = jobs.filter((job) => job.status === 'Transferring');
  if (considered.length === 0) considered = jobs.filter((job) => job.status === 'Waiting');
  if (considered.length === 0) return null;
  const up = considered.some((job) => job.direction === 'upload' || job.direction === 'relay');
  const down = considered.some((job) => job.direction === 'download' || job.direction === 'relay');
  const upload = Number(bandwidth.uploadKBps) || 0;
  const download = Number(bandwidth.downloadKBps) || 0;
  if ((up && upload === 0) || (down && download === 0)) return null;
  return ((up ? upload : 0) + (down ? download : 0)) * 1024;
}

// The speed shown as "Now": the newest point while a transfer runs, and 0
// once none does, even in the second whose last bytes ended the queue.
export function speedNow(state, jobs) {
  if (!jobs.some((job) => job.status === 'Transferring')) return 0;
  return state.history[state.history.length - 1];
}

export function speedEstimate(state, jobs, paused, limit) {
  const transferring = jobs.some((job) => job.status === 'Transferring');
  const waiting = jobs.some((job) => job.status === 'Waiting');
  if (!transferring && !waiting) return { state: 'idle' };
  if (!transferring && paused) return { state: 'paused' };
  const left = speedRemaining(jobs);
  if (left === null) return { state: 'unknown' };
  if (!transferring || state.warm < SPEED_WARMUP || !(state.slow > 0)) return { state: 'collecting' };
  const speed = limit ? Math.min(state.slow, limit) : state.slow;
  return { state: 'ok', seconds: left / speed };
}

export function speedEtaText(estimate) {
  if (estimate.state === 'unknown') return t('speed.unknown');
  if (estimate.state === 'paused') return t('speed.paused');
  if (estimate.state !== 'ok') return t('speed.estimating');
  if (estimate.seconds < 60) return t('speed.underMinute');
  const minutes = Math.round(estimate.seconds / 60);
  if (minutes < 60) return t('speed.minutes', { count: minutes });
  return t('speed.hours', { hours: Math.floor(minutes / 60), minutes: minutes % 60 });
}

export function speedText(value) {
  return `${formatSize(Math.round(value))}/s`;
}

export function speedScale(value) {
  const target = Math.max(value * 1.15, speedMinimumTop);
  const unit = 1024 ** Math.floor(Math.log(target) / Math.log(1024));
  for (const step of speedSteps) if (step * unit >= target) return step * unit;
  return 1024 * unit;
}

// The speed the graph's scale is made for: the last minute's speeds without
// their fastest tenth, unless the last few seconds ran faster, and never below
// the limit. A burst of a few seconds draws at the top edge for as long as it
// is recent and then stops flattening the rest of the minute.
export function speedScaleValue(points, limit = 0) {
  const moving = points.filter((point) => point > 0).sort((a, b) => a - b);
  const usual = moving.length > 0 ? moving[Math.floor((moving.length - 1) * speedUsualShare)] : 0;
  const recent = Math.max(0, ...points.slice(-speedRecentPoints));
  return Math.max(usual, recent, limit || 0);
}

export function speedY(value, top) {
  return speedHeight - Math.min(1, value / top) * speedHeight;
}

// The line and the area below it in the 600 × 100 drawing.
export function speedPath(points, top) {
  const steps = Math.max(1, points.length - 1);
  const parts = points.map((value, i) => `${i === 0 ? 'M' : 'L'}${((i * speedWidth) / steps).toFixed(1)} ${speedY(value, top).toFixed(1)}`);
  const line = parts.join(' ');
  const lastX = (((points.length - 1) * speedWidth) / steps).toFixed(1);
  return { line, area: `${line} L${lastX} ${speedHeight.toFixed(1)} L0.0 ${speedHeight.toFixed(1)} Z` };
}
