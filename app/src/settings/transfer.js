// The transfer settings on screen: verification and parallel jobs in the
// queue's toolbar, the speed-limit dialog, the filters of the settings dialog,
// and what job cards and comparisons show of filters and verification.

import { localizeIssue, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { emitEvent, featureHook } from '../core/features.js';
import { visibleName } from '../core/names.js';
import { diagnosis, notice } from '../core/problems.js';
import { request } from '../core/request.js';
import { setBandwidth, setVerifyTransfers, state } from '../core/state.js';
import { settingsBandwidthText } from './logic.js';
import { bandwidthActive, bandwidthFieldValue, bandwidthKBps, bandwidthSummary, transferFilterLines, transferFilterRetryable, transferFiltersStatusKey, verifyReasonText, verifyStatusParts } from './transfer-logic.js';

const verifyKey = 'tarvolin-verify';
const bandwidthRecheck = 30000;
// The comparison dialog's controls, present only once that dialog is built.
const compareFilterIds = { use: 'compare-use-filters', excluded: 'compare-excluded' };

// Filters count as on until the engine said otherwise, so that a page which
// could not load them never sends a job believing they are off.
const transferFiltersState = { enabled: true, patterns: [], defaults: [], loaded: false };
let transferFiltersSaving = false;
let bandwidthSaving = false;
let bandwidthWasActive = false;
// The queue's area (`renderJobs`, `jobMatchesConnection`, `enqueue`), given
// when the page wires this one: the queue reads the transfer settings kept
// here, so this area cannot import it back.
let queue = null;

function loadVerifySetting() {
  let stored = null;
  try {
    stored = localStorage.getItem(verifyKey);
  } catch {
    // Without storage verification stays off.
  }
  setVerifyTransfers(stored === '1');
  return state.verifyTransfers;
}

export function setVerifySetting(on) {
  setVerifyTransfers(on);
  try {
    localStorage.setItem(verifyKey, state.verifyTransfers ? '1' : '0');
  } catch {
    // The choice still holds for this page.
  }
  const box = $('queue-verify');
  if (box) box.checked = state.verifyTransfers;
  return state.verifyTransfers;
}

function initVerifySetting() {
  const box = $('queue-verify');
  box.checked = loadVerifySetting();
  box.addEventListener('change', () => {
    box.checked = setVerifySetting(box.checked);
    emitEvent('settings-changed');
  });
}

// The stored job keeps the engine's English reason; only what is shown is translated.
export function verifyIssue(job) {
  const problem = job.error;
  if (!problem || problem.code !== 'VERIFY_SKIPPED' || !job.verify || !job.verify.reasonCode) return problem;
  const reason = verifyReasonText(job.verify);
  if (!reason || reason === problem.next) return problem;
  return { ...problem, next: reason };
}

export function verifyStatus(job) {
  const parts = verifyStatusParts(job);
  if (!parts) return null;
  const line = element('p', t(parts.key, parts.params), 'job-verify');
  line.dataset.verify = parts.kind;
  return line;
}

// Speed limit

function bandwidthFields() {
  const on = $('bandwidth-enabled').checked;
  const scheduled = on && $('bandwidth-scheduled').checked;
  return {
    uploadKBps: on ? bandwidthKBps($('bandwidth-upload').value, $('bandwidth-upload-unit').value) : 0,
    downloadKBps: on ? bandwidthKBps($('bandwidth-download').value, $('bandwidth-download-unit').value) : 0,
    scheduleStart: scheduled ? $('bandwidth-start').value : '',
    scheduleEnd: scheduled ? $('bandwidth-end').value : '',
  };
}

function renderBandwidthControls() {
  const on = $('bandwidth-enabled').checked;
  for (const id of ['bandwidth-upload', 'bandwidth-upload-unit', 'bandwidth-download', 'bandwidth-download-unit', 'bandwidth-scheduled']) {
    $(id).disabled = !on;
  }
  const timed = on && $('bandwidth-scheduled').checked;
  $('bandwidth-start').disabled = !timed;
  $('bandwidth-end').disabled = !timed;
}

export function openBandwidth() {
  const dialog = $('bandwidth-dialog');
  if (dialog.open) return false;
  const settings = state.bandwidth || { uploadKBps: 0, downloadKBps: 0 };
  const upload = bandwidthFieldValue(settings.uploadKBps);
  const download = bandwidthFieldValue(settings.downloadKBps);
  $('bandwidth-upload').value = upload.value;
  $('bandwidth-upload-unit').value = upload.unit;
  $('bandwidth-download').value = download.value;
  $('bandwidth-download-unit').value = download.unit;
  $('bandwidth-enabled').checked = Number(settings.uploadKBps) > 0 || Number(settings.downloadKBps) > 0;
  const timed = Boolean(settings.scheduleStart) && Boolean(settings.scheduleEnd);
  $('bandwidth-scheduled').checked = timed;
  if (timed) {
    $('bandwidth-start').value = settings.scheduleStart;
    $('bandwidth-end').value = settings.scheduleEnd;
  }
  const error = $('bandwidth-error');
  error.replaceChildren();
  error.hidden = true;
  renderBandwidthControls();
  dialog.showModal();
  return true;
}

// The settings dialog's line for the limit.
export function renderSettingsBandwidth() {
  $('settings-bandwidth-summary').textContent = settingsBandwidthText(state.bandwidth);
}

// A settings answer's notice: in the dialog while it is open, else on the page.
export function showSettingsNotice(answer) {
  const problem = answer && answer.notice;
  if (!problem) return;
  if (!$('settings-dialog').open) {
    notice(problem);
    return;
  }
  const box = $('settings-notice');
  box.replaceChildren(diagnosis(problem));
  box.hidden = false;
}

// Redrawing the jobs also saves the queue, so it happens only when what the
// queue shows of the limit changed.
export function bandwidthChanged(settings) {
  const now = new Date();
  const shown = bandwidthSummary(state.bandwidth, now);
  setBandwidth(settings);
  bandwidthWasActive = bandwidthActive(state.bandwidth, now);
  if (bandwidthSummary(state.bandwidth, now) !== shown) queue.renderJobs([]);
  // Settings opened before the engine's limit arrived at start-up show it now.
  renderSettingsBandwidth();
}

async function saveBandwidth(event) {
  if (event) event.preventDefault();
  if (bandwidthSaving) return;
  bandwidthSaving = true;
  const save = $('bandwidth-save');
  save.disabled = true;
  try {
    const answer = await request('set-bandwidth', bandwidthFields());
    if (answer.error) {
      const box = $('bandwidth-error');
      box.replaceChildren(diagnosis(answer.error));
      box.hidden = false;
      return;
    }
    bandwidthChanged(answer.bandwidth);
    showSettingsNotice(answer);
    $('bandwidth-dialog').close();
  } finally {
    bandwidthSaving = false;
    save.disabled = false;
  }
}

export async function loadBandwidth() {
  const answer = await request('bandwidth', {}, { quiet: true });
  if (answer.error) return;
  bandwidthChanged(answer.bandwidth);
}

// The daily period begins and ends without any call, so the page looks again.
function recheckBandwidth() {
  const active = bandwidthActive(state.bandwidth, new Date());
  if (active === bandwidthWasActive) return;
  bandwidthWasActive = active;
  queue.renderJobs([]);
}

// Filters

function rememberTransferFilters(settings) {
  const texts = (list) => (Array.isArray(list) ? list.filter((item) => typeof item === 'string') : []);
  transferFiltersState.enabled = Boolean(settings) && settings.enabled === true;
  transferFiltersState.patterns = texts(settings && settings.patterns);
  transferFiltersState.defaults = texts(settings && settings.defaults);
  transferFiltersState.loaded = true;
}

function transferFiltersStatusText(saved = false) {
  const { key, params } = transferFiltersStatusKey(transferFiltersState);
  const summary = t(key, params);
  return saved ? `${t('filters.saved')} ${summary}` : summary;
}

export function renderTransferFilters(fill = false, saved = false) {
  const box = $('settings-filters-enabled');
  if (box) box.checked = transferFiltersState.enabled;
  if (fill && $('settings-filters')) $('settings-filters').value = transferFiltersState.patterns.join('\n');
  if ($('settings-filters-status')) $('settings-filters-status').textContent = transferFiltersStatusText(saved);
  const compare = $(compareFilterIds.use);
  if (compare) compare.disabled = !transferFiltersState.enabled || transferFiltersState.patterns.length === 0;
}

function transferFiltersError(problem) {
  const box = $('settings-filters-error');
  if (!box) return;
  if (problem) box.replaceChildren(diagnosis(problem));
  else box.replaceChildren();
  box.hidden = !problem;
}

export async function loadTransferFilters() {
  const answer = await request('transfer-filters', {}, { quiet: true });
  if (answer.error) return false;
  rememberTransferFilters(answer.transferFilters);
  renderTransferFilters(true);
  return true;
}

function transferFilterButtons(disabled) {
  for (const id of ['settings-filters-enabled', 'settings-filters-defaults', 'settings-filters-save']) {
    if ($(id)) $(id).disabled = disabled;
  }
}

async function saveTransferFilters(enabled, patterns, fill = false) {
  if (transferFiltersSaving) return false;
  transferFiltersSaving = true;
  transferFilterButtons(true);
  try {
    const answer = await request('set-transfer-filters', { filters: { enabled: Boolean(enabled), patterns: [...patterns] } });
    if (answer.error) {
      transferFiltersError(answer.error);
      renderTransferFilters(false);
      return false;
    }
    transferFiltersError(null);
    rememberTransferFilters(answer.transferFilters);
    showSettingsNotice(answer);
    renderTransferFilters(fill, true);
    return true;
  } finally {
    transferFiltersSaving = false;
    transferFilterButtons(false);
  }
}

function saveTransferFiltersText() {
  return saveTransferFilters($('settings-filters-enabled').checked, transferFilterLines($('settings-filters').value), true);
}

function restoreTransferFilterDefaults() {
  $('settings-filters').value = transferFiltersState.defaults.join('\n');
  return saveTransferFilters($('settings-filters-enabled').checked, transferFiltersState.defaults, true);
}

// The switch alone: lines being edited stay unsaved and on screen.
function toggleTransferFilters() {
  return saveTransferFilters($('settings-filters-enabled').checked, transferFiltersState.patterns, false);
}

export function transferFiltersSnapshot() {
  return { enabled: transferFiltersState.enabled, patterns: [...transferFiltersState.patterns] };
}

export async function applyTransferFiltersImport(accepted, failed) {
  const value = accepted.transferFilters;
  const answer = await request('set-transfer-filters', { filters: { enabled: value.enabled, patterns: [...value.patterns] } });
  if (answer.error) {
    const shown = localizeIssue(answer.error) || {};
    failed.push({ field: 'transferFilters', reason: shown.title || '' });
    return 0;
  }
  rememberTransferFilters(answer.transferFilters);
  showSettingsNotice(answer);
  renderTransferFilters(true);
  return 1;
}

// What filters left out, as a note that opens to the list.
function transferFilterNote(excluded, action = null) {
  const note = element('details', null, 'filters-excluded');
  note.append(element('summary', t('filters.excluded', { count: excluded.count })));
  const list = element('ul', null, 'filters-excluded-list');
  const items = Array.isArray(excluded.items) ? excluded.items : [];
  for (const item of items) list.append(element('li', visibleName(item)));
  if (excluded.count > items.length) list.append(element('li', t('filters.more', { count: excluded.count - items.length }), 'filters-more'));
  note.append(list);
  if (action) {
    const button = element('button', action.label);
    button.type = 'button';
    button.disabled = Boolean(action.disabled);
    for (const [name, value] of Object.entries(action.data || {})) button.dataset[name] = value;
    button.addEventListener('click', () => action.run(button));
    note.append(button);
  }
  return note;
}

function retryWithoutFilters(job) {
  if (state.busy || !transferFilterRetryable(job) || !queue.jobMatchesConnection(job)) return false;
  job.noFilters = true;
  job.resume = true;
  queue.enqueue([job]);
  return true;
}

export function transferFilterLine(job) {
  if (job.status !== 'Complete' && job.status !== 'Failed') return null;
  if (job.kind === 'folder' && job.noFilters) return element('p', t('filters.off'), 'filters-off');
  if (!job.excluded || !(job.excluded.count > 0)) return null;
  let action = null;
  if (transferFilterRetryable(job) && queue.jobMatchesConnection(job)) {
    action = {
      label: t('filters.retry'), disabled: state.busy, data: { jobId: String(job.id), jobAction: 'no-filters' },
      run: () => retryWithoutFilters(job),
    };
  }
  return transferFilterNote(job.excluded, action);
}

// What the folder comparison, once built, asks of the filters: its scan's
// fields and the note of what the filters left out of it.
export function transferFilterScanFields() {
  const box = $(compareFilterIds.use);
  return box && box.checked ? {} : { noFilters: true };
}

export function transferFilterComparison(comparison) {
  const box = $(compareFilterIds.excluded);
  if (!box) return;
  const excluded = comparison && comparison.excluded;
  if (!excluded || !(excluded.count > 0)) {
    box.replaceChildren();
    box.hidden = true;
    return;
  }
  box.replaceChildren(transferFilterNote(excluded, {
    label: t('filters.compareAgain'),
    run: () => {
      const use = $(compareFilterIds.use);
      if (use) use.checked = false;
      const scanComparisonFolders = featureHook('compare', 'scanComparisonFolders');
      if (scanComparisonFolders) scanComparisonFolders(Boolean(comparison.content));
    },
  }));
  box.hidden = false;
}

// `queueArea` draws the jobs (`renderJobs`), tells whether a job belongs to
// the visible connection (`jobMatchesConnection`) and takes jobs (`enqueue`).
export function wireTransferSettings(queueArea) {
  queue = queueArea;
  initVerifySetting();
  $('bandwidth-open').addEventListener('click', openBandwidth);
  $('bandwidth-form').addEventListener('submit', saveBandwidth);
  $('bandwidth-cancel').addEventListener('click', () => $('bandwidth-dialog').close());
  $('bandwidth-enabled').addEventListener('change', renderBandwidthControls);
  $('bandwidth-scheduled').addEventListener('change', renderBandwidthControls);
  $('bandwidth-dialog').addEventListener('close', () => {
    emitEvent('settings-changed');
  });
  $('settings-filters-enabled').addEventListener('change', toggleTransferFilters);
  $('settings-filters-save').addEventListener('click', saveTransferFiltersText);
  $('settings-filters-defaults').addEventListener('click', restoreTransferFilterDefaults);
  setInterval(recheckBandwidth, bandwidthRecheck);
  renderTransferFilters(true);
  loadTransferFilters();
}

