// The Transfers page's history view (what the engine recorded, a page at a
// time, with search, result filter, CSV export and clearing) and the speed
// graph of all transfers over the last minute. Every recorded name goes onto
// the page as text.

import { formatDateTime, localizeIssue, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { onEvent } from '../core/features.js';
import { formatSize } from '../core/format.js';
import { notice } from '../core/problems.js';
import { request } from '../core/request.js';
import { state } from '../core/state.js';
import { SPEED_ANNOUNCE_MS, historyDirection, historyName, historyPageSize, historyPathTip, historyResultLabel, historyServer, historySpeedText, historyText, speedEstimate, speedEtaText, speedInitial, speedLimit, speedNow, speedPath, speedScale, speedScaleValue, speedStep, speedText, speedY } from './logic.js';
import { bandwidthActive } from '../settings/transfer-logic.js';

const historySearchDelay = 250;
const historyChangeDelay = 500;
const historyLinkLifetime = 1000;
const speedTickInterval = 1000;

const historyView = {
  visible: false, entries: [], more: false, total: 0, sequence: 0, loading: false, refresh: null, search: null, error: null,
};
const speedState = speedInitial();

function historyFilters() {
  return { query: $('history-search').value.trim(), result: $('history-result').value };
}

function historyFiltered(filters = historyFilters()) {
  return filters.query !== '' || filters.result !== '';
}

function historyCell(content, className, tip) {
  const cell = element('td', content, className);
  if (tip) cell.title = tip;
  return cell;
}

function historyRow(entry) {
  const row = element('tr', null, 'history-row');
  row.dataset.seq = String(Number(entry.seq) || 0);
  row.dataset.result = historyText(entry.result);
  const direction = historyDirection(entry);
  const mark = element('span', direction.mark, 'history-mark');
  mark.setAttribute('role', 'img');
  if (direction.label) {
    mark.title = direction.label;
    mark.setAttribute('aria-label', direction.label);
  }
  const directionCell = element('td', null, 'history-direction');
  directionCell.append(mark);
  const protocol = historyText(entry.protocol).toUpperCase();
  row.append(
    historyCell(Number.isFinite(entry.time) ? formatDateTime(entry.time) : '', 'history-time'),
    directionCell,
    historyCell(historyName(entry), 'history-name', historyPathTip(entry)),
    historyCell(historyServer(entry), 'history-server', protocol),
    historyCell(formatSize(entry.bytes), 'history-size'),
    historyCell(historySpeedText(entry.bytesPerSecond), 'history-speed'),
    historyCell(historyResultLabel(entry.result), 'history-result', historyText(entry.errorCode)),
  );
  return row;
}

function renderHistorySummary() {
  const filtered = historyFiltered();
  let text;
  if (historyView.error) text = (localizeIssue(historyView.error) || {}).title || '';
  else if (historyView.total > 0) text = t(filtered ? 'history.showingMatching' : 'history.showing', { shown: historyView.entries.length, count: historyView.total });
  else text = t(filtered ? 'history.noMatch' : 'history.none');
  $('history-summary').textContent = text;
  const more = $('history-more');
  more.hidden = !historyView.more || Boolean(historyView.error);
  more.disabled = historyView.loading;
  $('history-export').disabled = historyView.total === 0;
  $('history-clear').disabled = historyView.total === 0 && !filtered;
}

async function loadHistory(reset = true) {
  historyView.sequence += 1;
  const sequence = historyView.sequence;
  const oldest = historyView.entries[historyView.entries.length - 1];
  const before = reset || !oldest ? 0 : Number(oldest.seq) || 0;
  historyView.loading = true;
  renderHistorySummary();
  const answer = await request('history', { ...historyFilters(), limit: historyPageSize, before }, { quiet: true });
  if (sequence !== historyView.sequence) return;
  historyView.loading = false;
  if (answer.error) {
    historyView.error = answer.error;
    renderHistorySummary();
    return;
  }
  historyView.error = null;
  const page = answer.history || {};
  const entries = Array.isArray(page.entries) ? page.entries.filter((entry) => entry && typeof entry === 'object') : [];
  const rows = $('history-rows');
  if (reset) {
    historyView.entries = [];
    rows.replaceChildren();
  }
  historyView.entries.push(...entries);
  rows.append(...entries.map(historyRow));
  historyView.total = Number(page.total) || 0;
  historyView.more = Boolean(page.more);
  renderHistorySummary();
}

export function showHistory(visible) {
  const was = historyView.visible;
  historyView.visible = Boolean(visible);
  if (historyView.visible && !was) loadHistory(true);
  speedRender();
}

// A transfer or plan ended: the first page follows, unless the user reads older pages.
function historyChanged() {
  clearTimeout(historyView.refresh);
  historyView.refresh = setTimeout(() => {
    historyView.refresh = null;
    if (historyView.visible && historyView.entries.length <= historyPageSize) loadHistory(true);
  }, historyChangeDelay);
}

// A new language: the rows and the summary are written again from what is loaded.
export function reloadVisibleHistory() {
  $('history-rows').replaceChildren(...historyView.entries.map(historyRow));
  renderHistorySummary();
  speedRender();
}

function historyFileName(now = new Date()) {
  return `tarvolin-history-${now.toISOString().slice(0, 10)}.csv`;
}

async function exportHistory() {
  const answer = await request('history-export', historyFilters());
  if (answer.error) {
    notice(answer.error);
    return;
  }
  const blob = new Blob([typeof answer.csv === 'string' ? answer.csv : ''], { type: 'text/csv;charset=utf-8' });
  const address = URL.createObjectURL(blob);
  const link = element('a');
  link.href = address;
  link.download = historyFileName();
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), historyLinkLifetime);
}

export function confirmClearHistory() {
  const dialog = $('history-clear-dialog');
  dialog.returnValue = '';
  if (!dialog.open) dialog.showModal();
}

async function clearHistory() {
  const answer = await request('history-clear', {});
  if (answer.error) {
    notice(answer.error);
    return;
  }
  $('history-search').value = '';
  $('history-result').value = '';
  loadHistory(true);
}

function speedBandwidthActive() {
  return Boolean(bandwidthActive(state.bandwidth, new Date()));
}

function speedShown(jobs = state.jobs || []) {
  if (state.page !== 'transfers' || document.visibilityState !== 'visible' || $('queue').hidden) return false;
  return jobs.some((job) => job.status === 'Transferring' || job.status === 'Waiting') || speedState.history.some((point) => point > 0);
}

function speedAnnounce(estimate, now) {
  if (estimate.state !== 'ok' && estimate.state !== 'unknown') return;
  const text = t('speed.left', { time: speedEtaText(estimate) });
  if (text === speedState.announced) return;
  if (speedState.announcedAt !== null && now - speedState.announcedAt < SPEED_ANNOUNCE_MS) return;
  speedState.announced = text;
  speedState.announcedAt = now;
  $('speed-live').textContent = text;
}

function speedRender(now = Date.now()) {
  const graph = $('speed-graph');
  const jobs = state.jobs || [];
  if (!speedShown(jobs)) {
    graph.hidden = true;
    return;
  }
  graph.hidden = false;
  const limit = speedLimit(jobs, state.bandwidth, speedBandwidthActive());
  const points = speedState.history;
  const peak = Math.max(...points);
  const top = speedScale(speedScaleValue(points, limit));
  const path = speedPath(points, top);
  $('speed-line').setAttribute('d', path.line);
  $('speed-area').setAttribute('d', path.area);
  const limitLine = $('speed-limit-line');
  const limitLabel = $('speed-limit-label');
  limitLine.classList.toggle('is-off', !limit);
  limitLabel.hidden = !limit;
  if (limit) {
    const y = speedY(limit, top).toFixed(1);
    limitLine.setAttribute('y1', y);
    limitLine.setAttribute('y2', y);
    limitLabel.textContent = t('speed.limit', { speed: speedText(limit) });
  }
  $('speed-scale').textContent = t('speed.scale', { speed: speedText(top) });
  const period = speedState.period;
  const average = period && period.seconds > 0 ? period.bytes / period.seconds : 0;
  const estimate = speedEstimate(speedState, jobs, state.queuePaused, limit);
  const newest = speedNow(speedState, jobs);
  $('speed-text').textContent = [
    t('speed.now', { speed: speedText(newest) }),
    t('speed.average', { speed: speedText(average) }),
    estimate.state === 'idle' ? t('speed.idle') : t('speed.left', { time: speedEtaText(estimate) }),
  ].join(' · ');
  let label = t('speed.chart', { now: speedText(newest), peak: speedText(peak) });
  if (limit) label += ` ${t('speed.chartLimit', { speed: speedText(limit) })}`;
  $('speed-svg').setAttribute('aria-label', label);
  speedAnnounce(estimate, now);
}

function speedTick(now = Date.now()) {
  speedStep(speedState, state.jobs || [], now);
  speedRender(now);
}

export function wireHistory() {
  onEvent('history-changed', historyChanged);
  $('history-search').addEventListener('input', () => {
    clearTimeout(historyView.search);
    historyView.search = setTimeout(() => {
      historyView.search = null;
      loadHistory(true);
    }, historySearchDelay);
  });
  $('history-result').addEventListener('change', () => {
    clearTimeout(historyView.search);
    loadHistory(true);
  });
  $('history-more').addEventListener('click', () => loadHistory(false));
  $('history-export').addEventListener('click', exportHistory);
  $('history-clear').addEventListener('click', confirmClearHistory);
  $('history-clear-dialog').addEventListener('close', () => {
    if ($('history-clear-dialog').returnValue === 'clear') clearHistory();
  });
  document.addEventListener('visibilitychange', () => speedRender());
  renderHistorySummary();
  setInterval(() => speedTick(Date.now()), speedTickInterval);
}

