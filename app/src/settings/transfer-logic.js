// The transfer settings' rules that need no document: speeds and their units,
// the daily period of the speed limit, filter lines and the shape of imported
// filters, what a job sends, keeps and shows of filters and verification.
// Document-free: node's tests import it as the page does.

import { formatNumber, localizeReason, t } from '../../i18n/lookup.js';
import { jobProtocol } from '../core/connections.js';

export const transferFiltersListed = 200;
const transferFilterImportPatterns = 100;
const transferFilterImportCharacters = 128;
const kbPerMb = 1024;

export function bandwidthSpeed(kbps) {
  const value = Number(kbps) || 0;
  if (value < kbPerMb) return `${formatNumber(value)} KB/s`;
  return `${formatNumber(Math.round((value / kbPerMb) * 10) / 10, { maximumFractionDigits: 1 })} MB/s`;
}

export function bandwidthMinutes(text) {
  const match = /^(\d\d):(\d\d)$/.exec(typeof text === 'string' ? text : '');
  if (!match) return null;
  return Number(match[1]) * 60 + Number(match[2]);
}

function bandwidthSpeeds(settings) {
  return {
    upload: Math.max(0, Number(settings && settings.uploadKBps) || 0),
    download: Math.max(0, Number(settings && settings.downloadKBps) || 0),
  };
}

// The engine's own rule, so the page shows the limit exactly while it applies.
export function bandwidthActive(settings, now = new Date()) {
  if (!settings) return false;
  const { upload, download } = bandwidthSpeeds(settings);
  if (upload <= 0 && download <= 0) return false;
  const start = bandwidthMinutes(settings.scheduleStart);
  const end = bandwidthMinutes(settings.scheduleEnd);
  if (start === null || end === null) return true;
  const minute = now.getHours() * 60 + now.getMinutes();
  if (start < end) return start <= minute && minute < end;
  return minute >= start || minute < end;
}

export function bandwidthSpeedsText(settings) {
  const { upload, download } = bandwidthSpeeds(settings);
  const parts = [];
  if (upload > 0) parts.push(`${bandwidthSpeed(upload)} ↑`);
  if (download > 0) parts.push(`${bandwidthSpeed(download)} ↓`);
  return parts.join(' / ');
}

export function bandwidthSummary(settings, now = new Date()) {
  if (!bandwidthActive(settings, now)) return '';
  return t('bw.limited', { speeds: bandwidthSpeedsText(settings) });
}

// A typed speed in KB/s; anything that is not a positive number is no limit.
export function bandwidthKBps(value, unit) {
  const text = String(value === undefined || value === null ? '' : value).trim();
  const number = text === '' ? 0 : Number(text);
  if (!Number.isFinite(number) || number <= 0) return 0;
  return Math.round(unit === 'MB' ? number * kbPerMb : number);
}

// How a stored speed opens in its field: whole megabytes as MB/s, else KB/s.
export function bandwidthFieldValue(kbps) {
  const value = Number(kbps) || 0;
  if (value <= 0) return { value: '', unit: 'MB' };
  if (value >= kbPerMb && value % kbPerMb === 0) return { value: String(value / kbPerMb), unit: 'MB' };
  return { value: String(value), unit: 'KB' };
}

export function transferFilterLines(text) {
  return String(text || '').split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== '');
}

export function plainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// An imported filter value is taken whole or not at all.
export function transferFiltersImport(value, accepted, rejected) {
  const valid = plainObject(value)
    && Object.keys(value).every((key) => key === 'enabled' || key === 'patterns')
    && typeof value.enabled === 'boolean'
    && Array.isArray(value.patterns)
    && value.patterns.length <= transferFilterImportPatterns
    && value.patterns.every((pattern) => typeof pattern === 'string' && [...pattern].length <= transferFilterImportCharacters);
  if (valid) accepted.transferFilters = { enabled: value.enabled, patterns: [...value.patterns] };
  else rejected.push({ field: 'transferFilters' });
  return valid;
}

function nonEmptyList(value) {
  return Array.isArray(value) && value.length > 0;
}

export function transferFilterFields(job) {
  const fields = {};
  if (job.noFilters) fields.noFilters = true;
  for (const key of ['jobExclude', 'jobInclude']) if (nonEmptyList(job[key])) fields[key] = [...job[key]];
  return fields;
}

export function transferFilterResult(job, result) {
  const excluded = result && result.excluded;
  if (excluded && Number.isInteger(excluded.count) && excluded.count > 0) {
    const items = Array.isArray(excluded.items) ? excluded.items.filter((item) => typeof item === 'string') : [];
    job.excluded = { count: excluded.count, items: items.slice(0, transferFiltersListed) };
  } else {
    job.excluded = null;
  }
}

export function transferFilterPersist(job) {
  const fields = {};
  if (job.noFilters) fields.noFilters = true;
  if (job.excluded) fields.excluded = job.excluded;
  for (const key of ['jobExclude', 'jobInclude']) if (nonEmptyList(job[key])) fields[key] = [...job[key]];
  return fields;
}

// Resuming keeps the files already there only on downloads and SFTP uploads.
export function transferFilterRetryable(job) {
  return job.status === 'Complete' && job.kind === 'folder' && !job.noFilters
    && Boolean(job.excluded) && job.excluded.count > 0
    && (job.direction === 'download' || jobProtocol(job.profile) === 'sftp');
}

export function transferFiltersStatusKey(filters) {
  if (!filters.enabled) return { key: 'filters.summary.off' };
  if (filters.patterns.length === 0) return { key: 'filters.summary.empty' };
  return { key: 'filters.summary.on', params: { count: filters.patterns.length } };
}

// Which verification line a finished job shows: its key, its values and its kind.
export function verifyStatusParts(job) {
  const result = job && job.verify;
  if (!result || (job.status !== 'Complete' && job.status !== 'Failed')) return null;
  const mismatched = Array.isArray(result.mismatched) ? result.mismatched : [];
  const checked = Number(result.checked) || 0;
  const skipped = Number(result.skipped) || 0;
  const matched = Number(result.matched) || 0;
  if (mismatched.length > 0) return { key: 'verify.failed', params: { names: mismatched.join(', ') }, kind: 'failed' };
  if (checked > 0 && skipped === 0) return { key: 'verify.ok', params: {}, kind: 'verified' };
  if (checked > 0) return { key: 'verify.partial', params: { matched, total: checked + skipped, skipped }, kind: 'partial' };
  if (skipped > 0) return { key: 'verify.not', params: {}, kind: 'partial' };
  return null;
}

export function verifyStatusText(job) {
  const parts = verifyStatusParts(job);
  return parts ? t(parts.key, parts.params) : '';
}

export function verifyReasonText(result) {
  if (!result) return '';
  return localizeReason(result.reasonCode, result.detail, result.reason || '');
}
