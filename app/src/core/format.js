// Shared helpers of the page that need no document: size text, the problems
// the page makes up when the engine cannot answer, and what the activity log
// skips.
// Document-free: node's tests import it as the page does.

import { formatNumber, sharedOptions, t } from '../../i18n/lookup.js';

const sizeUnits = ['KB', 'MB', 'GB', 'TB'];
const sizeDecimals = sharedOptions({ minimumFractionDigits: 1, maximumFractionDigits: 1 });

export function formatSize(bytes) {
  let value = Number(bytes) || 0;
  if (value < 1024) return `${formatNumber(value)} B`;
  let unit = -1;
  while (value >= 1024 && unit < sizeUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${formatNumber(value, sizeDecimals)} ${sizeUnits[unit]}`;
}

// The problem a call gets when no answer of the engine arrived: the next step
// depends on whether the call may have changed something before it was lost.
export function unreachableProblem(action) {
  let next = 'err.unreachable.next';
  if (action === 'transfer') next = 'err.unreachable.transfer';
  else if (/^(mkdir|rename|delete|move)-(local|remote)$/.test(action)) next = 'err.unreachable.change';
  return { title: t('err.unreachable.title'), next: t(next), noRetry: action === 'transfer' };
}

// The engine refused the request itself (HTTP 400): a field it does not know
// or a value of the wrong kind, which trying again does not mend.
export function refusedProblem() {
  return { title: t('err.refused.title'), next: t('err.refused.next'), noRetry: true };
}

export function reopenProblem() {
  return { title: t('err.reopen.title'), next: t('err.reopen.next') };
}

export const unloggedActions = new Set([
  'about', 'cancel-transfer', 'cancel-comparison', 'cancel-plan', 'heartbeat', 'transfer-progress', 'load-queue',
  'save-queue', 'update-queue', 'sites', 'favorite-site', 'edit-status', 'search-progress', 'cancel-search', 'history',
  'history-export', 'default-local-path', 'transfer-filters', 'watch-status',
]);

function nonEmptyText(value) {
  return typeof value === 'string' && value !== '';
}

export function activityContext(fields, result) {
  const candidates = [
    fields && fields.source,
    fields && fields.path,
    result && result.profile && result.profile.host,
    fields && fields.profile && fields.profile.host,
  ];
  return candidates.find(nonEmptyText) || '';
}

export const apiToken = /^[0-9a-f]{48}$/;
