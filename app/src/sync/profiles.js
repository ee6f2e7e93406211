// Sync profiles: the dialog that keeps them, the match button beside Compare
// folders, and a run a person starts. A run never transfers by itself: it
// connects the visible tab, opens both folders, scans them in the compare
// dialog and shows the plan refined by the profile's rules; only Apply update
// sends it, and deletions wait for a step and a box of their own.

import { formatDateTime, t } from '../../i18n/lookup.js';
import { $, canTakeFocus, element } from '../core/dom.js';
import { emitEvent } from '../core/features.js';
import { onLanguageChange } from '../core/language.js';
import { waitingJobs } from '../core/locks.js';
import { notice, showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { state } from '../core/state.js';
import {
  comparisonState, executePlan, openComparison, scanComparisonFolders, showComparisonHint, showPlanReplacements,
} from '../compare/dialog.js';
import { panelComparisonTimeClose, planCounts, planResultCounts, planSnapshot, timeToleranceOf } from '../compare/logic.js';
import { openFolder } from '../panels/folders.js';
import { timeToleranceSetting } from '../settings/dialog.js';
import { connectSaved } from '../sites/dialog.js';
import { syncDeleteItems, syncLastRunText, syncMarkDeletions, syncRefineRows, syncSourceSides } from './logic.js';

export const syncState = { profiles: [], error: null, run: null, pending: '', editing: '', opener: null };

const deletionsShown = 200;

// The schedule's part of this area, handed in when the page wires it (the
// schedule imports this module, so it cannot be imported here).
let schedule = {
  running: () => false, rowParts: () => [], fillForm: () => {}, formFields: () => ({}),
};

export function syncSite(profile) {
  return state.book.sites.find((site) => site.id === profile.siteId) || null;
}

export function syncConnected(profile) {
  return Boolean(state.profile) && state.activeSite === profile.siteId;
}

export function syncTimeClose(a, b) {
  return panelComparisonTimeClose(a, b, timeToleranceOf(timeToleranceSetting()));
}

function comparisonWorking() {
  const { comparisonOperation, planExecution } = comparisonState();
  return Boolean(comparisonOperation || planExecution);
}

export function syncRunReason(profile) {
  if (!syncSite(profile)) return t('sync.reason.noServer');
  if (state.busy || syncState.run || syncState.pending || comparisonWorking() || schedule.running()) return t('common.waitOperation');
  if (!syncConnected(profile) && waitingJobs().length > 0 && !state.queuePaused) return t('palette.pauseFirst');
  return '';
}

function serverName(profile) {
  const site = syncSite(profile);
  return site ? site.name : t('sync.reason.noServer');
}

export function syncProfileDetail(profile) {
  const values = { local: profile.localPath, server: serverName(profile), remote: profile.remotePath };
  return t(profile.direction === 'download' ? 'sync.detail.download' : 'sync.detail.upload', values);
}

export function syncStatus(text) {
  $('sync-status').textContent = text || '';
}

export function syncShowError(id, problem) {
  showDialogError(id, problem);
}

export function syncTakeList(result) {
  if (result && Array.isArray(result.syncProfiles)) syncState.profiles = result.syncProfiles;
  renderSyncProfiles();
  renderSyncMatch();
}

export async function loadSyncProfiles() {
  const answer = await request('sync-profiles', {}, { quiet: true });
  syncState.error = answer.error || null;
  if (answer.notice) notice({ ...answer.notice, warning: true });
  syncTakeList(answer);
}

export function syncButton(label, ariaLabel, action) {
  const button = element('button', label);
  button.type = 'button';
  button.setAttribute('aria-label', ariaLabel);
  button.addEventListener('click', action);
  return button;
}

function profileRow(profile) {
  const row = element('li', null, 'sync-row');
  row.dataset.id = profile.id;
  const head = element('div', null, 'sync-row-head');
  const values = { name: profile.name };
  const run = syncButton(t('sync.run'), t('sync.runNamed', values), () => runSyncProfile(profile.id));
  run.classList.add('primary');
  const reason = syncRunReason(profile);
  run.disabled = reason !== '';
  if (reason) run.title = reason;
  head.append(element('strong', profile.name, 'sync-row-name'), run,
    syncButton(t('sync.edit'), t('sync.editNamed', values), () => openSyncForm(profile)),
    syncButton(t('sync.delete'), t('sync.deleteNamed', values), () => deleteSyncProfile(profile.id)));
  row.append(head, element('p', syncProfileDetail(profile), 'sync-row-detail'));
  if (profile.deleteExtra) row.append(element('p', t('sync.deletesExtra'), 'sync-row-line hint'));
  row.append(element('p', syncLastRunText(profile, formatDateTime), 'sync-row-line'));
  for (const part of schedule.rowParts(profile)) row.append(part);
  return row;
}

export function renderSyncProfiles() {
  showDialogError('sync-error', syncState.error);
  const list = $('sync-list');
  if (syncState.profiles.length === 0) {
    list.replaceChildren(element('li', t('sync.none'), 'sync-none hint'));
    return;
  }
  list.replaceChildren(...syncState.profiles.map(profileRow));
}

export function openSyncDialog() {
  const dialog = $('sync-dialog');
  syncState.opener = document.activeElement;
  $('sync-form').hidden = true;
  syncStatus('');
  renderSyncProfiles();
  if (!dialog.open) dialog.showModal();
  $('sync-add').focus();
  loadSyncProfiles();
}

function closeSyncDialog() {
  const opener = syncState.opener;
  syncState.opener = null;
  const dialog = $('sync-dialog');
  const focusHere = document.activeElement === document.body || dialog.contains(document.activeElement);
  if (opener && document.contains(opener) && focusHere && canTakeFocus(opener)) opener.focus();
}

function siteLabel(site) {
  const profile = site.profile || {};
  return `${site.name} (${(profile.protocol || 'sftp').toUpperCase()} · ${profile.user || ''}@${profile.host || ''})`;
}

export function openSyncForm(profile) {
  syncState.editing = profile ? profile.id : '';
  $('sync-form-title').textContent = profile ? t('sync.form.edit', { name: profile.name }) : t('sync.form.new');
  const select = $('sync-site');
  select.replaceChildren(...state.book.sites.map((site) => {
    const option = element('option', siteLabel(site));
    option.value = site.id;
    return option;
  }));
  const ids = state.book.sites.map((site) => site.id);
  const wanted = [profile && profile.siteId, state.profile ? state.activeSite : '', ids[0]].find((id) => id && ids.includes(id));
  select.value = wanted || '';
  $('sync-name').value = profile ? profile.name : '';
  $('sync-local').value = profile ? profile.localPath : (state.local && state.local.path) || '';
  $('sync-remote').value = profile ? profile.remotePath : (state.profile && state.remote && state.remote.path) || '';
  $('sync-direction').value = profile ? profile.direction : 'upload';
  $('sync-compare').value = profile ? profile.compare : 'size-time';
  $('sync-filters').checked = profile ? profile.useFilters === true : true;
  $('sync-delete').checked = Boolean(profile && profile.deleteExtra);
  schedule.fillForm(profile);
  showDialogError('sync-form-error', null);
  $('sync-save').disabled = false;
  $('sync-form').hidden = false;
  $('sync-name').focus();
}

function closeSyncForm() {
  $('sync-form').hidden = true;
  syncState.editing = '';
  showDialogError('sync-form-error', null);
}

function useOpenFolders() {
  if (state.local) $('sync-local').value = state.local.path;
  if (state.profile && state.remote) {
    $('sync-remote').value = state.remote.path;
    if (state.activeSite && [...$('sync-site').options].some((option) => option.value === state.activeSite)) {
      $('sync-site').value = state.activeSite;
    }
  }
}

async function saveSyncProfile(event) {
  event.preventDefault();
  const save = $('sync-save');
  if (save.disabled) return;
  const profile = {
    id: syncState.editing, name: $('sync-name').value.trim(), siteId: $('sync-site').value,
    localPath: $('sync-local').value.trim(), remotePath: $('sync-remote').value.trim(), direction: $('sync-direction').value,
    compare: $('sync-compare').value, useFilters: $('sync-filters').checked, deleteExtra: $('sync-delete').checked,
    ...schedule.formFields(),
  };
  save.disabled = true;
  let answer;
  try {
    answer = await request('save-sync-profile', { syncProfile: profile });
  } finally {
    save.disabled = false;
  }
  if (answer.error) {
    showDialogError('sync-form-error', answer.error);
    return;
  }
  syncState.error = null;
  syncTakeList(answer);
  syncStatus(t('sync.saved', { name: (answer.syncProfile && answer.syncProfile.name) || profile.name }));
  closeSyncForm();
  $('sync-add').focus();
}

async function deleteSyncProfile(id) {
  const profile = syncState.profiles.find((item) => item.id === id);
  const answer = await request('delete-sync-profile', { id });
  if (answer.error) {
    showDialogError('sync-error', answer.error);
    return;
  }
  syncState.error = null;
  syncTakeList(answer);
  syncStatus(t('sync.deleted', { name: profile ? profile.name : '' }));
  if (syncState.editing === id) closeSyncForm();
  if (!canTakeFocus(document.activeElement)) $('sync-add').focus();
}

// Records a manual run once; the engine keeps it as the profile's last run.
async function syncRecord(run, result, done, failed) {
  if (!run || run.recorded) return;
  run.recorded = true;
  const site = syncSite(run.profile);
  emitEvent(result === 'failed' ? 'sync-failed' : 'sync-done', {
    count: done, protocol: (site && site.profile && site.profile.protocol) || 'sftp', name: run.profile.name,
  });
  const answer = await request('sync-profile-ran', { id: run.profile.id, syncRun: { result, done, failed } });
  if (!answer.error) syncTakeList(answer);
}

function endRun(run) {
  if (syncState.run === run) syncState.run = null;
  renderSyncMatch();
  renderSyncProfiles();
}

function syncFail(run, titleKey, nextKey, values) {
  notice({ stage: '', code: '', title: t(titleKey, values), next: t(nextKey, values) });
  syncRecord(run, 'failed', 0, 0);
  endRun(run);
}

function newRun(profile) {
  const run = { profile, scanId: '', recorded: false };
  syncState.run = run;
  renderSyncMatch();
  return run;
}

export async function runSyncProfile(id) {
  const profile = syncState.profiles.find((item) => item.id === id);
  if (!profile) return;
  const reason = syncRunReason(profile);
  if (reason) {
    syncStatus(reason);
    return;
  }
  if ($('sync-dialog').open) $('sync-dialog').close();
  if (!syncConnected(profile)) {
    const run = newRun(profile);
    await connectSaved(syncSite(profile));
    if (syncState.run !== run) return;
    if (!syncConnected(profile)) {
      syncState.run = null;
      if ($('connect-dialog').open) {
        // A password or host-key prompt: the run goes on once it is answered.
        syncState.pending = profile.id;
        renderSyncMatch();
        return;
      }
      syncFail(run, 'sync.err.connect.title', 'sync.err.connect.next', { name: profile.name });
      return;
    }
    syncState.run = null;
  }
  await continueSyncRun(profile);
}

function connectDialogClosed() {
  const id = syncState.pending;
  if (!id) return;
  syncState.pending = '';
  renderSyncMatch();
  const profile = syncState.profiles.find((item) => item.id === id);
  // The dialog closes before the connect's answer is taken in.
  setTimeout(() => {
    if (profile && !syncState.run && syncConnected(profile)) continueSyncRun(profile);
  }, 0);
}

async function continueSyncRun(profile) {
  const run = newRun(profile);
  await Promise.all([openFolder('local', profile.localPath), openFolder('remote', profile.remotePath)]);
  if (syncState.run !== run) return;
  const values = { name: profile.name, local: profile.localPath, remote: profile.remotePath };
  const opened = state.local && state.local.path === profile.localPath && state.remote && state.remote.path === profile.remotePath;
  if (!opened || !syncConnected(profile)) {
    syncFail(run, 'sync.err.folders.title', 'sync.err.folders.next', values);
    return;
  }
  openComparison();
  if (!$('compare-dialog').open) {
    syncFail(run, 'sync.err.compare.title', 'common.waitOperation', values);
    return;
  }
  const filters = $('compare-use-filters');
  if (filters && !filters.disabled) filters.checked = profile.useFilters === true;
  await scanComparisonFolders(false);
  if (syncState.run !== run || !$('compare-dialog').open) return;
  const { comparisonScope, comparisonScan } = comparisonState();
  if (comparisonScope !== 'recursive' || !comparisonScan) {
    syncRecord(run, 'failed', 0, 0);
    return;
  }
  run.scanId = comparisonScan.id;
  $('compare-view').value = profile.direction;
  $('plan-filter').value = 'all';
  showComparisonHint('sync.hint.preview', { name: profile.name });
  renderSyncMatch();
  if ($('plan-apply').disabled) {
    const sftp = ((state.profile && state.profile.protocol) || 'sftp') === 'sftp';
    syncRecord(run, sftp ? 'up-to-date' : 'failed', 0, 0);
    return;
  }
  $('plan-apply').click();
}

function activeRun() {
  const run = syncState.run;
  const { comparisonScan } = comparisonState();
  if (!run || !run.scanId || !comparisonScan || comparisonScan.id !== run.scanId) return null;
  return $('compare-view').value === run.profile.direction ? run : null;
}

function syncProfilePlan(rows) {
  const run = activeRun();
  if (!run) return rows;
  const { direction, compare, deleteExtra } = run.profile;
  const refined = syncRefineRows(rows, direction, compare, syncTimeClose);
  if (!deleteExtra) return refined;
  const [source, target] = syncSourceSides(direction);
  return syncMarkDeletions(refined, source, target);
}

function syncPlanHint() {
  const run = activeRun();
  return run && run.profile.deleteExtra ? 'sync.hint.nothing' : '';
}

function syncDeleteSummary(rows) {
  const count = rows.filter((row) => row.action === 'delete').length;
  return count > 0 ? t('sync.count.deletions', { count }) : t('plan.noDeletions');
}

// The plan under review remembers its profile while the profile is active;
// the deletions step's line for the first step, or nothing.
function syncPlanSummary(draft) {
  if (!draft.sync) {
    const run = activeRun();
    if (!run) return '';
    draft.sync = { profile: run.profile, run, deletions: draft.planned.filter((row) => row.action === 'delete'), confirm: null };
  }
  const count = draft.sync.deletions.length;
  return count > 0 ? t('sync.step.deletions', { count }) : '';
}

function showDeletionStep(draft) {
  const { deletions, profile } = draft.sync;
  draft.step = 'delete';
  $('plan-replacements').hidden = true;
  $('plan-step-title').textContent = t('sync.delete.title');
  $('plan-step-text').textContent = t(profile.direction === 'upload' ? 'sync.delete.textServer' : 'sync.delete.textLocal', { count: deletions.length });
  const [, target] = syncSourceSides(profile.direction);
  const names = element('ul', null, 'sync-deletion-names');
  for (const row of deletions.slice(0, deletionsShown)) {
    names.append(element('li', row[target].kind === 'folder' ? `${row.name}/` : row.name));
  }
  const box = $('sync-deletions');
  box.replaceChildren(names);
  if (deletions.length > deletionsShown) box.append(element('p', t('sync.delete.more', { count: deletions.length - deletionsShown }), 'hint'));
  const label = element('label', null, 'check-row sync-delete-confirm');
  const input = element('input');
  input.type = 'checkbox';
  input.id = 'sync-delete-confirm';
  label.append(input, ' ', element('span', t('sync.delete.confirm', { count: deletions.length })));
  box.append(label);
  box.hidden = false;
  draft.sync.confirm = input;
  $('plan-verify-row').hidden = false;
  $('plan-next').textContent = t('plan.apply');
  input.focus();
}

function syncPlanNext(draft) {
  if (!draft.sync || draft.sync.deletions.length === 0) return false;
  if (draft.step === 'delete') {
    executePlan();
    return true;
  }
  if (draft.step === 'summary' && planCounts(draft.planned).replace > 0) {
    showPlanReplacements();
    return true;
  }
  if (draft.step === 'summary' || draft.step === 'replace') {
    showDeletionStep(draft);
    return true;
  }
  return false;
}

function syncPlanFields(fields, draft) {
  if (!draft.sync || !draft.sync.confirm) return;
  const { confirm, deletions, profile } = draft.sync;
  confirm.disabled = true;
  if (!confirm.checked || deletions.length === 0) return;
  const items = syncDeleteItems(deletions, profile.direction, planSnapshot);
  fields.plan.items.push(...items);
  fields.confirmedDelete = items.map((item) => item.name);
}

function syncPlanFinished(answer, draft) {
  if (!draft.sync) return;
  $('sync-deletions').hidden = true;
  const { run } = draft.sync;
  const code = answer.error && answer.error.code;
  let result = 'done';
  if (code === 'PLAN_CANCELLED') result = 'stopped';
  else if (answer.error) result = 'failed';
  const counts = planResultCounts(answer.planResult);
  syncRecord(run, result, counts.done, counts.failed + counts.uncertain);
}

function comparisonClosed() {
  const run = syncState.run;
  if (!run) return;
  syncRecord(run, 'cancelled', 0, 0);
  endRun(run);
}

function matchingProfile() {
  if (!state.profile || !state.local || !state.remote) return null;
  return syncState.profiles.find((profile) => profile.siteId === state.activeSite
    && profile.localPath === state.local.path && profile.remotePath === state.remote.path) || null;
}

export function renderSyncMatch() {
  const button = $('sync-match');
  if (!button) return;
  const profile = matchingProfile();
  button.hidden = !profile;
  if (!profile) {
    button.textContent = '';
    delete button.dataset.id;
    return;
  }
  button.textContent = t('sync.match', { name: profile.name });
  button.dataset.id = profile.id;
  const reason = syncRunReason(profile);
  button.disabled = reason !== '';
  if (reason) button.title = reason;
  else button.removeAttribute('title');
}

function syncProfilePaletteEntries() {
  const entries = [{
    group: 'Sync profiles', label: t('sync.palette.open'), keywords: 'sync profiles mirror synkronisering profiler spejl', shortcut: '',
    detail: '', reason: '', run: openSyncDialog,
  }];
  for (const profile of syncState.profiles) {
    const reason = syncRunReason(profile);
    entries.push({
      group: 'Sync profiles', label: t('sync.palette.run', { name: profile.name }),
      keywords: `sync synkroniser ${profile.localPath} ${profile.remotePath} ${serverName(profile)}`, shortcut: '',
      detail: reason || syncProfileDetail(profile), reason, run: () => runSyncProfile(profile.id),
    });
  }
  return entries;
}

async function syncProfilesImported(result) {
  const count = result && result.syncProfilesImported;
  if (count > 0) {
    const status = $('import-status');
    if (status) status.textContent = `${status.textContent} ${t('sync.imported', { count })}`;
  }
  await loadSyncProfiles();
}

// The schedule's functions this area calls, and the hooks of both for the
// areas below them.
export function syncHooks(scheduled) {
  schedule = scheduled;
  return {
    renderSyncMatch, syncProfilePaletteEntries, syncProfilesImported, syncProfilePlan, syncPlanHint, syncDeleteSummary,
    syncPlanSummary, syncPlanNext, syncPlanFields, syncPlanFinished, scheduledSyncRunning: scheduled.running,
  };
}

export function wireSyncProfiles() {
  $('sync-open').addEventListener('click', openSyncDialog);
  $('sync-match').addEventListener('click', () => {
    const id = $('sync-match').dataset.id;
    if (id && !$('sync-match').disabled) runSyncProfile(id);
  });
  $('sync-close').addEventListener('click', () => $('sync-dialog').close());
  $('sync-dialog').addEventListener('close', closeSyncDialog);
  $('sync-add').addEventListener('click', () => openSyncForm(null));
  $('sync-cancel').addEventListener('click', () => {
    closeSyncForm();
    $('sync-add').focus();
  });
  $('sync-use-open').addEventListener('click', useOpenFolders);
  $('sync-form').addEventListener('submit', saveSyncProfile);
  $('compare-dialog').addEventListener('close', comparisonClosed);
  $('connect-dialog').addEventListener('close', connectDialogClosed);
  onLanguageChange(() => {
    renderSyncProfiles();
    renderSyncMatch();
    if (!$('sync-form').hidden) {
      const profile = syncState.profiles.find((item) => item.id === syncState.editing);
      $('sync-form-title').textContent = profile ? t('sync.form.edit', { name: profile.name }) : t('sync.form.new');
    }
  });
}
