// The compare dialog and its plan panel: the two loaded listings side by
// side, a recursive scan by the engine, the update proposed for either
// direction, the review of every replacement, and the run with its progress
// and per-item result. One scan and one plan at a time, each holding the
// workspace while it runs; a plan runs once and needs a new scan after it.

import { formatDateTime, localizeIssue, t } from '../../i18n/lookup.js';
import { $, canTakeFocus, element } from '../core/dom.js';
import { emitEvent, featureHook } from '../core/features.js';
import { formatSize } from '../core/format.js';
import { panelLoading } from '../core/locks.js';
import { visibleName } from '../core/names.js';
import { showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { setBusy, state } from '../core/state.js';
import { refreshFolder } from '../panels/folders.js';
import { transferFilterComparison, transferFilterScanFields } from '../settings/transfer.js';
import {
  comparisonDetail, comparisonLabels, comparisonMatches, compareFolderEntries, createUpdatePlan, planActions, planBodyBytes,
  planBodyLimit, planCounts, planResultCounts, planSides, planStateLabels, serializePlan, updatePlanLabels, updatePlanMatches,
  updatePlanSummary,
} from './logic.js';

const rowStep = 200;
const firstPoll = 150;
const pollInterval = 300;

export const comparisonSnapshotHint = 'cmp.snapshotHint';

export const planErrorTitles = {
  PLAN_INVALID: ['plan.err.invalid.title', 'plan.err.invalid.next'],
  PLAN_UNCONFIRMED: ['plan.err.unconfirmed.title', 'plan.err.unconfirmed.next'],
  PLAN_UNAVAILABLE: ['plan.err.unavailable.title', 'plan.err.unavailable.next'],
  PLAN_STALE: ['plan.err.stale.title', 'plan.err.stale.next'],
  PLAN_CANCELLED: ['plan.err.cancelled.title', 'plan.err.cancelled.next'],
};

// This area's state; other areas read it through `comparisonState()`.
let comparisonRows = [];
let comparisonLimit = rowStep;
let comparisonSequence = 0;
let comparisonOperation = null;
let comparisonScope = 'snapshot';
let comparisonScan = null;
let planDraft = null;
let planExecution = null;
// What the dialog shows about its scope: the paths line, the hint and the
// scan's error, kept as keys and values so a change of language words them again.
let comparisonShown = { paths: null, hint: '', error: null, contentChecked: false };

export function comparisonState() {
  return { comparisonRows, comparisonScope, comparisonScan, comparisonOperation, planDraft, planExecution };
}

function protocolOf(profile) {
  return (profile && profile.protocol) || 'sftp';
}

function dialogOpenNow() {
  return $('compare-dialog').open;
}

// A problem the page words itself, kept by its keys until it is shown.
function pageProblem(titleKey, nextKey) {
  return { page: [titleKey, nextKey] };
}

function shownProblem(problem) {
  if (!problem) return null;
  if (problem.page) return { stage: '', code: '', title: t(problem.page[0]), next: t(problem.page[1]) };
  const fallback = planErrorTitles[problem.code] || ['plan.err.generic.title', 'plan.err.generic.next'];
  return { ...problem, title: problem.title || t(fallback[0]), next: problem.next || t(fallback[1]) };
}

function scanAllowed() {
  return Boolean(state.local && state.remote && state.profile) && !state.busy && !state.queueWorking && !panelLoading('local');
}

function planMode() {
  const view = $('compare-view').value;
  return comparisonScope === 'recursive' && (view === 'upload' || view === 'download');
}

// A sync profile that runs in this dialog refines the proposed plan by its own rules.
function plannedRows() {
  const planned = createUpdatePlan(comparisonRows, $('compare-view').value, protocolOf(state.profile));
  const profilePlan = featureHook('sync', 'syncProfilePlan');
  const refined = profilePlan ? profilePlan(planned) : planned;
  // An assistant's plan the person asked to see leaves out what it does not name.
  const assistantRows = featureHook('ondriPlans', 'ondriPlanRows');
  return assistantRows ? assistantRows(refined) : refined;
}

// The bound scan still describes what is open: the same account, tab and folders.
function planScanCurrent() {
  const scan = comparisonScan;
  if (!scan) return false;
  const profile = state.profile;
  const current = comparisonScope === 'recursive' && Boolean(profile)
    && ['host', 'port', 'user'].every((field) => (profile[field] || '') === (scan.profile[field] || ''))
    && protocolOf(profile) === protocolOf(scan.profile)
    && (state.connectionId || '') === scan.connectionId
    && Boolean(state.local) && state.local.path === scan.localRoot && Boolean(state.remote) && state.remote.path === scan.remoteRoot;
  if (!current) comparisonScan = null;
  return current;
}

function planAvailability(planned) {
  if (!planMode()) return { available: false, text: '' };
  if (protocolOf(state.profile) !== 'sftp') return { available: false, text: t('plan.avail.sftpOnly') };
  if (!planScanCurrent()) return { available: false, text: t('plan.avail.rescan') };
  if (!planned.some((row) => planActions.includes(row.action))) return { available: false, text: t('plan.avail.nothing') };
  if (planExecution || comparisonOperation || state.busy) return { available: false, text: t('common.waitOperation') };
  return { available: true, text: t('plan.avail.ok') };
}

export function openComparison() {
  if ($('compare-open').disabled || comparisonOperation || !(state.local && state.remote && state.profile)) return;
  comparisonScope = 'snapshot';
  comparisonScan = null;
  resetPlanFlow();
  $('compare-view').value = 'comparison';
  $('plan-filter').value = 'all';
  $('compare-filter').value = 'all';
  transferFilterComparison(null);
  comparisonShown = {
    paths: ['cmp.paths.snapshot', { local: state.local.path, host: state.profile.host || '', remote: state.remote.path, time: Date.now() }],
    hint: comparisonSnapshotHint, error: null, contentChecked: false,
  };
  $('compare-scan').disabled = false;
  $('compare-stop').hidden = true;
  comparisonRows = compareFolderEntries(state.local.entries, state.remote.entries, false);
  comparisonLimit = rowStep;
  const dialog = $('compare-dialog');
  if (!dialog.open) dialog.showModal();
  renderComparison();
}

function scanFields(id, verify) {
  const fields = { path: state.local.path, source: state.remote.path, profile: { ...state.profile }, comparisonId: id };
  if (verify) fields.verifyContents = true;
  if (state.connectionId) fields.connectionId = state.connectionId;
  const assistantFields = featureHook('ondriPlans', 'ondriPlanScanFields');
  return { ...fields, ...transferFilterScanFields(), ...(assistantFields ? assistantFields() : {}) };
}

export async function scanComparisonFolders(verifyContents) {
  const verify = verifyContents === true;
  if (verify && protocolOf(state.profile) !== 'sftp') return;
  if (comparisonOperation || !scanAllowed() || !dialogOpenNow()) return;
  comparisonSequence += 1;
  const id = `${Date.now()}-${comparisonSequence}`;
  const operation = { id, stopped: false, controller: new AbortController() };
  const fields = scanFields(id, verify);
  comparisonOperation = operation;
  comparisonScope = 'scanning';
  comparisonScan = null;
  resetPlanFlow();
  $('compare-view').value = 'comparison';
  comparisonRows = [];
  comparisonLimit = rowStep;
  comparisonShown = { ...comparisonShown, hint: verify ? 'cmp.hint.verifying' : 'cmp.hint.scanning', error: null };
  transferFilterComparison(null);
  $('compare-scan').disabled = true;
  const stop = $('compare-stop');
  stop.hidden = false;
  stop.disabled = false;
  stop.textContent = t('cmp.stopScan');
  renderComparison();
  setBusy(true);
  let stopHadFocus = false;
  try {
    const answer = await request('compare-tree', fields, { signal: operation.controller.signal });
    stopHadFocus = document.activeElement === stop;
    if (comparisonOperation !== operation || !dialogOpenNow()) return;
    const comparison = answer && answer.comparison;
    if (operation.stopped || answer.error || !comparison || (verify && comparison.contentChecked !== true)) {
      comparisonScope = 'failed';
      let error = pageProblem('cmp.noResults.title', 'cmp.noResults.next');
      if (operation.stopped) error = pageProblem('cmp.stopped.title', 'cmp.stopped.next');
      else if (answer.error) error = answer.error;
      comparisonShown = { ...comparisonShown, error };
      return;
    }
    comparisonScope = 'recursive';
    comparisonScan = {
      id, profile: fields.profile, localRoot: fields.path, remoteRoot: fields.source, connectionId: fields.connectionId || '',
    };
    comparisonRows = compareFolderEntries(comparison.local.entries, comparison.remote.entries, true);
    transferFilterComparison({ ...comparison, content: verify });
    emitEvent('compare-done', {
      differences: comparisonRows.filter((row) => comparisonMatches(row, 'differences')).length,
      protocol: protocolOf(fields.profile), server: fields.profile.host || '', profile: fields.profile,
    });
    comparisonShown = {
      paths: ['cmp.paths.scan', {
        local: fields.path, host: fields.profile.host || '', remote: fields.source,
        started: comparison.started * 1000, ended: comparison.ended * 1000,
      }],
      hint: comparison.contentChecked === true ? 'cmp.hint.verified' : 'cmp.hint.scanned',
      error: null, contentChecked: comparison.contentChecked === true,
    };
  } finally {
    if (comparisonOperation === operation) {
      comparisonOperation = null;
      stop.hidden = true;
      $('compare-scan').disabled = false;
      setBusy(false);
      if (dialogOpenNow()) {
        renderComparison();
        if (stopHadFocus || document.activeElement === document.body) $('compare-scan').focus();
      } else if (!canTakeFocus(document.activeElement)) {
        $('compare-open').focus();
      }
    }
  }
}

// A hint in place of the scan's own, until the next scan: a sync profile's preview.
export function showComparisonHint(key, values) {
  comparisonShown = { ...comparisonShown, hint: key, hintValues: values };
  renderComparison();
}

function stopComparisonScan() {
  const operation = comparisonOperation;
  if (!operation || operation.stopped) return;
  operation.stopped = true;
  operation.controller.abort();
  const stop = $('compare-stop');
  stop.disabled = true;
  stop.textContent = t('common.stopping');
  request('cancel-comparison', { comparisonId: operation.id }, { quiet: true });
}

function closeComparison() {
  const hadFocus = $('compare-dialog').contains(document.activeElement) || !canTakeFocus(document.activeElement);
  stopComparisonScan();
  stopPlanExecution();
  comparisonScan = null;
  resetPlanFlow();
  comparisonRows = [];
  $('compare-rows').replaceChildren();
  const assistantClosed = featureHook('ondriPlans', 'ondriPlanClosed');
  if (assistantClosed) assistantClosed();
  if (hadFocus && canTakeFocus($('compare-open'))) $('compare-open').focus();
}

function pathsText() {
  if (!comparisonShown.paths) return '';
  const [key, values] = comparisonShown.paths;
  const time = (ms) => formatDateTime(ms);
  const shown = { ...values };
  for (const field of ['time', 'started', 'ended']) if (field in shown) shown[field] = time(shown[field]);
  return t(key, shown);
}

function rowResult(row, inPlan) {
  if (inPlan) return `${t(updatePlanLabels[row.action])} · ${row.reason}`;
  return t(comparisonLabels[row.status]);
}

function comparisonRow(row, inPlan) {
  const tr = element('tr');
  tr.dataset.status = inPlan ? row.action : row.status;
  const name = element('th', visibleName(row.name));
  name.scope = 'row';
  tr.append(name, element('td', comparisonDetail(row.local)), element('td', comparisonDetail(row.remote)), element('td', rowResult(row, inPlan)));
  return tr;
}

function messageRow(text) {
  const tr = element('tr', null, 'compare-message');
  const cell = element('td', text);
  cell.colSpan = 4;
  tr.append(cell);
  return tr;
}

function planHintText() {
  const view = $('compare-view').value;
  const digests = comparisonRows.some((row) => (row.local && row.local.sha256) || (row.remote && row.remote.sha256));
  return [t(view === 'upload' ? 'plan.hint.upload' : 'plan.hint.download'), t('plan.hint.base'),
    t(digests ? 'plan.hint.sha' : 'plan.hint.unchecked'), t(planNothingKey())].join(' ');
}

function planNothingKey() {
  const hint = featureHook('sync', 'syncPlanHint');
  return (hint && hint()) || 'plan.hint.nothing';
}

function summaryText(inPlan, planned, filtered, drawn) {
  if (comparisonScope === 'scanning') return t('cmp.scanning');
  if (comparisonScope === 'failed') return t('cmp.scanIncomplete');
  const showing = t('cmp.showing', { shown: drawn, total: filtered });
  const deletions = featureHook('sync', 'syncDeleteSummary');
  if (inPlan) return `${updatePlanSummary(planned, $('compare-view').value, deletions ? deletions(planned) : '')} · ${showing}`;
  return [
    t('cmp.entries', { count: comparisonRows.length }),
    t('cmp.reportedDifferences', { count: comparisonRows.filter((row) => comparisonMatches(row, 'differences')).length }),
    t('plan.count.needReview', { count: comparisonRows.filter((row) => comparisonMatches(row, 'review')).length }),
    showing,
  ].join(' · ');
}

export function renderComparison() {
  const dialog = $('compare-dialog');
  if (!dialog || !dialog.open) return;
  const sftp = protocolOf(state.profile) === 'sftp';
  $('compare-verify').disabled = Boolean(comparisonOperation) || state.busy || !sftp;
  $('compare-view').disabled = comparisonScope !== 'recursive' || Boolean(planExecution);
  if (comparisonScope !== 'recursive' && $('compare-view').value !== 'comparison') $('compare-view').value = 'comparison';
  const inPlan = planMode();
  $('compare-filter-label').hidden = inPlan;
  $('plan-filter-label').hidden = !inPlan;
  $('plan-hint').hidden = !inPlan;
  $('plan-hint').textContent = inPlan ? planHintText() : '';
  $('compare-result-heading').textContent = t(inPlan ? 'cmp.proposedAction' : 'cmp.result');
  $('compare-paths').textContent = pathsText();
  $('compare-hint').textContent = comparisonShown.hint ? t(comparisonShown.hint, comparisonShown.hintValues || {}) : '';
  showDialogError('compare-error', shownProblem(comparisonShown.error));

  const planned = inPlan ? plannedRows() : [];
  renderApplyBar(inPlan, planned);
  const source = inPlan ? planned : comparisonRows;
  const filter = inPlan ? $('plan-filter').value : $('compare-filter').value;
  const filtered = source.filter((row) => (inPlan ? updatePlanMatches(row, filter) : comparisonMatches(row, filter)));
  const drawn = filtered.slice(0, comparisonLimit);
  const body = $('compare-rows');
  const fragment = document.createDocumentFragment();
  for (const row of drawn) fragment.append(comparisonRow(row, inPlan));
  if (drawn.length === 0 && comparisonScope !== 'scanning' && comparisonScope !== 'failed') {
    let empty = 'cmp.noMatch';
    if (source.length === 0) empty = comparisonScope === 'recursive' ? 'cmp.bothScannedEmpty' : 'cmp.bothLoadedEmpty';
    fragment.append(messageRow(t(empty)));
  }
  body.replaceChildren(fragment);
  $('compare-summary').textContent = summaryText(inPlan, planned, filtered.length, drawn.length);
  const more = $('compare-more');
  more.hidden = drawn.length >= filtered.length;
  more.textContent = more.hidden ? '' : t('cmp.showMore', { count: Math.min(rowStep, filtered.length - drawn.length) });
  renderPlanPanel();
}

function renderApplyBar(inPlan, planned) {
  $('plan-apply-bar').hidden = !inPlan;
  const { available, text } = planAvailability(planned);
  $('plan-apply').disabled = !available || Boolean(planDraft);
  $('plan-apply-hint').textContent = text;
}

// The plan under review.

function resetPlanFlow() {
  planDraft = null;
  $('plan-panel').hidden = true;
  for (const id of ['plan-replacements', 'plan-results', 'plan-stale-names', 'sync-deletions']) $(id).replaceChildren();
  for (const id of ['plan-replacements', 'plan-results', 'plan-stale', 'sync-deletions']) $(id).hidden = true;
  showDialogError('plan-error', null);
  $('plan-progress-box').hidden = true;
  $('plan-stop').hidden = true;
  $('plan-verify').disabled = false;
  for (const id of ['plan-next', 'plan-back']) {
    $(id).hidden = false;
    $(id).disabled = false;
  }
}

export function startPlanApply() {
  if (planDraft || $('plan-apply').disabled || !planMode()) return;
  const planned = plannedRows();
  if (!planAvailability(planned).available) return;
  resetPlanFlow();
  $('plan-verify').checked = Boolean(state.verifyTransfers);
  planDraft = {
    step: 'summary', direction: $('compare-view').value, scan: comparisonScan, planned, checks: [], error: null, answer: null,
    progress: null,
  };
  const profileSummary = featureHook('sync', 'syncPlanSummary');
  if (profileSummary) profileSummary(planDraft);
  $('plan-panel').hidden = false;
  renderComparison();
  $('plan-next').focus();
}

export function showPlanReplacements() {
  if (!planDraft) return;
  planDraft.step = 'replace';
  const box = $('plan-replacements');
  box.replaceChildren();
  planDraft.checks = [];
  for (const row of planDraft.planned.filter((planned) => planned.action === 'replace')) {
    const { source, target } = planSides(row, planDraft.direction);
    const label = element('label', null, 'check-row plan-replacement');
    const input = element('input');
    input.type = 'checkbox';
    const text = element('span');
    text.append(element('strong', visibleName(row.name)), ' ',
      element('span', t('plan.sourceDest', { source: comparisonDetail(source), target: comparisonDetail(target) }), 'hint'));
    label.append(input, text);
    box.append(label);
    planDraft.checks.push({ name: row.name, input });
  }
  box.hidden = false;
  renderPlanPanel();
  const first = planDraft.checks[0];
  if (first) first.input.focus();
}

function planNext() {
  if (!planDraft || planExecution || $('plan-next').disabled) return;
  const profileNext = featureHook('sync', 'syncPlanNext');
  if (profileNext && profileNext(planDraft)) return;
  const replacements = planCounts(planDraft.planned).replace;
  if (planDraft.step === 'summary' && replacements > 0) showPlanReplacements();
  else if (planDraft.step === 'summary' || planDraft.step === 'replace') executePlan();
}

function planBack() {
  if (planExecution) return;
  resetPlanFlow();
  renderComparison();
  if (canTakeFocus($('plan-apply'))) $('plan-apply').focus();
  else $('compare-view').focus();
}

function renderPlanPanel() {
  const draft = planDraft;
  const panel = $('plan-panel');
  if (!draft) {
    panel.hidden = true;
    return;
  }
  panel.hidden = false;
  const counts = planCounts(draft.planned);
  const next = $('plan-next');
  const back = $('plan-back');
  $('plan-verify-row').hidden = !['summary', 'replace', 'delete'].includes(draft.step);
  if (draft.step === 'summary') {
    $('plan-step-title').textContent = t(draft.direction === 'upload' ? 'plan.step.toServer' : 'plan.step.toLocal');
    const parts = [
      t('plan.count.foldersToCreate', { count: counts['create-folder'] }),
      t('plan.count.filesToCreate', { count: counts['create-file'] }),
      t('plan.count.filesToReplace', { count: counts.replace }),
    ];
    let text = `${parts.join(' · ')}. ${t('plan.step.untouched')}`;
    if (counts.replace > 0) text += ` ${t('plan.step.chooseNext')}`;
    const profileSummary = featureHook('sync', 'syncPlanSummary');
    const deletions = profileSummary ? profileSummary(draft) : '';
    if (deletions) text += ` ${deletions}`;
    $('plan-step-text').textContent = text;
    next.textContent = t(counts.replace > 0 || deletions ? 'common.continue' : 'plan.apply');
    back.textContent = t('common.cancel');
  } else if (draft.step === 'replace') {
    $('plan-step-title').textContent = t('plan.chooseReplace');
    $('plan-step-text').textContent = t('plan.chooseReplaceText');
    // A profile's deletions come as a step of their own after this one.
    const profileSummary = featureHook('sync', 'syncPlanSummary');
    next.textContent = t(profileSummary && profileSummary(draft) ? 'common.continue' : 'plan.apply');
    back.textContent = t('common.cancel');
  } else if (draft.step === 'running') {
    const items = draft.fields ? draft.fields.plan.items.length : 0;
    $('plan-step-title').textContent = t('plan.applying', { count: items });
    $('plan-step-text').textContent = t('plan.applyingText');
    const stop = $('plan-stop');
    stop.textContent = t(planExecution && planExecution.stopped ? 'common.stopping' : 'common.stop');
    renderPlanProgress();
  } else if (draft.step === 'done') {
    renderPlanResult();
  }
  showDialogError('plan-error', shownProblem(draft.error));
}

function renderPlanProgress() {
  const draft = planDraft;
  const bar = $('plan-progress');
  const text = $('plan-progress-text');
  const progress = draft && draft.progress;
  if (progress && progress.total > 0) {
    bar.max = progress.total;
    bar.value = Math.min(progress.bytes || 0, progress.total);
    text.textContent = t('common.bytesOf', { done: formatSize(Math.min(progress.bytes || 0, progress.total)), total: formatSize(progress.total) });
  } else {
    bar.removeAttribute('value');
    text.textContent = t('common.bytesTransferred', { size: formatSize((progress && progress.bytes) || 0) });
  }
}

async function pollPlanProgress(execution) {
  if (execution.done) return;
  const answer = await request('transfer-progress', { transferId: execution.planId }, { quiet: true });
  if (execution.done) return;
  if (answer && answer.progress && planDraft && planDraft.step === 'running') {
    planDraft.progress = answer.progress;
    renderPlanProgress();
  }
  execution.timer = setTimeout(() => pollPlanProgress(execution), pollInterval);
}

// The page's run of a reviewed plan (the engine's run answers it).
export async function executePlan() {
  const draft = planDraft;
  if (!draft || planExecution || state.busy || comparisonOperation) return;
  if (protocolOf(state.profile) !== 'sftp' || draft.scan !== comparisonScan || !planScanCurrent()) {
    draft.error = pageProblem('plan.rescan.title', 'plan.rescan.next');
    renderComparison();
    return;
  }
  const approved = draft.checks.filter((check) => check.input.checked).map((check) => check.name);
  const fields = serializePlan(draft.planned, draft.direction, draft.scan, approved);
  if ($('plan-verify').checked) fields.verify = true;
  const profileFields = featureHook('sync', 'syncPlanFields');
  if (profileFields) profileFields(fields, draft);
  const tooLarge = pageProblem('plan.tooLarge.title', 'plan.tooLarge.next');
  if (planBodyBytes(fields) > planBodyLimit) {
    draft.error = tooLarge;
    renderComparison();
    return;
  }
  const execution = { planId: fields.planId, connectionId: fields.connectionId || '', stopped: false, done: false, timer: 0 };
  planExecution = execution;
  draft.step = 'running';
  draft.fields = fields;
  draft.error = null;
  comparisonScan = null;
  $('plan-next').hidden = true;
  $('plan-back').hidden = true;
  for (const check of draft.checks) check.input.disabled = true;
  $('plan-verify').disabled = true;
  const stop = $('plan-stop');
  stop.hidden = false;
  stop.disabled = false;
  $('plan-progress-box').hidden = false;
  setBusy(true);
  renderComparison();
  $('compare-scan').disabled = true;
  $('compare-view').disabled = true;
  stop.focus();
  execution.timer = setTimeout(() => pollPlanProgress(execution), firstPoll);
  let answer;
  try {
    answer = await request('execute-plan', fields, { tooLarge: shownProblem(tooLarge) });
  } finally {
    execution.done = true;
    clearTimeout(execution.timer);
    if (planExecution === execution) planExecution = null;
  }
  if (planDraft === draft) showPlanResult(answer);
  const profileFinished = featureHook('sync', 'syncPlanFinished');
  if (profileFinished) profileFinished(answer || {}, draft);
  await Promise.all(['local', 'remote'].filter((side) => state[side]).map((side) => refreshFolder(side)));
  setBusy(false);
  if (dialogOpenNow()) {
    $('compare-scan').disabled = false;
    renderComparison();
  }
}

function stopPlanExecution() {
  const execution = planExecution;
  if (!execution || execution.stopped) return;
  execution.stopped = true;
  const stop = $('plan-stop');
  stop.disabled = true;
  stop.textContent = t('common.stopping');
  const fields = { planId: execution.planId };
  if (execution.connectionId) fields.connectionId = execution.connectionId;
  request('cancel-plan', fields, { quiet: true });
}

function showPlanResult(answer) {
  const draft = planDraft;
  $('plan-stop').hidden = true;
  $('plan-progress-box').hidden = true;
  const back = $('plan-back');
  back.hidden = false;
  back.disabled = false;
  $('plan-replacements').replaceChildren();
  $('plan-replacements').hidden = true;
  draft.checks = [];
  draft.step = 'done';
  draft.answer = answer || {};
  draft.error = draft.answer.error || null;
  renderPlanPanel();
  if (document.activeElement === document.body || !canTakeFocus(document.activeElement)) back.focus();
}

function problemTitle(problem) {
  if (typeof problem === 'string') return problem;
  if (!problem || typeof problem !== 'object') return '';
  const shown = localizeIssue(problem) || problem;
  return shown.title || problem.code || '';
}

function renderPlanResult() {
  const draft = planDraft;
  const answer = draft.answer || {};
  const result = answer.planResult;
  const counts = planResultCounts(result);
  // An item that failed without a stop leaves the answer without an error;
  // the title still must not call such a run applied.
  const incomplete = Boolean(answer.error) || counts.failed > 0 || counts.uncertain > 0 || !result;
  $('plan-step-title').textContent = t(incomplete ? 'plan.notCompleted' : 'plan.applied');
  $('plan-step-text').textContent = t('plan.resultText', counts);
  $('plan-back').textContent = t('common.done');
  const items = result && Array.isArray(result.items) ? result.items : [];
  const stale = items.filter((item) => item && item.error && item.error.code === 'PLAN_STALE');
  const staleList = $('plan-stale-names');
  staleList.replaceChildren(...stale.map((item) => element('li', visibleName(item.name))));
  $('plan-stale').hidden = !(answer.error && answer.error.code === 'PLAN_STALE' && stale.length > 0);
  const list = $('plan-results');
  list.replaceChildren(...items.map((item) => {
    const known = Object.prototype.hasOwnProperty.call(planStateLabels, item.state);
    let text = `${visibleName(item.name)} · ${t(known ? planStateLabels[item.state] : 'common.unknown')}`;
    const title = problemTitle(item.error);
    if (title) text += ` · ${title}`;
    const line = element('li', text);
    line.dataset.state = known ? item.state : 'unknown';
    return line;
  }));
  list.hidden = items.length === 0;
}

export function wireComparison() {
  $('compare-open').addEventListener('click', openComparison);
  $('compare-close').addEventListener('click', () => $('compare-dialog').close());
  $('compare-dialog').addEventListener('close', closeComparison);
  $('compare-scan').addEventListener('click', () => scanComparisonFolders(false));
  $('compare-verify').addEventListener('click', () => scanComparisonFolders(true));
  $('compare-stop').addEventListener('click', stopComparisonScan);
  for (const id of ['compare-filter', 'plan-filter']) {
    $(id).addEventListener('change', () => {
      comparisonLimit = rowStep;
      renderComparison();
    });
  }
  $('compare-view').addEventListener('change', () => {
    comparisonLimit = rowStep;
    $('plan-filter').value = 'all';
    if (!planExecution) resetPlanFlow();
    renderComparison();
  });
  $('compare-more').addEventListener('click', () => {
    comparisonLimit += rowStep;
    renderComparison();
  });
  $('plan-apply').addEventListener('click', startPlanApply);
  $('plan-next').addEventListener('click', planNext);
  $('plan-back').addEventListener('click', planBack);
  $('plan-stop').addEventListener('click', stopPlanExecution);
}
