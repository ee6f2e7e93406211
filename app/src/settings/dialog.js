// The settings dialog: it keeps no copy of any setting, fills its controls
// from the page's state when it opens and changes each one through its
// setter, so it and the queue's own controls always agree. Export writes the
// settings to a file without passwords or servers; import applies one field by
// field.

import { language, localizeIssue, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { emitEvent, featureHook, onEvent } from '../core/features.js';
import { setLanguage } from '../core/language.js';
import { diagnosis } from '../core/problems.js';
import { request } from '../core/request.js';
import { setShowHidden, state } from '../core/state.js';
import { currentTheme, setAppearance } from '../core/theme.js';
import { forgetFolderHistory } from '../panels/folders.js';
import { settingsDefaultTolerance, settingsFileName, settingsFileText, settingsFolderStatusKey, settingsImportData, settingsImportReport, settingsMaxTolerance, settingsTolerance, settingsUiOrder, validateSettingsImport } from './logic.js';
import { applyTransferFiltersImport, bandwidthChanged, loadBandwidth, loadTransferFilters, openBandwidth, renderSettingsBandwidth, renderTransferFilters, setVerifySetting, showSettingsNotice, transferFiltersSnapshot } from './transfer.js';
import { openSSHKeys } from '../trust/keys-dialog.js';

const hiddenKey = 'tarvolin-hidden';
const confirmReplaceKey = 'tarvolin-confirm-replace';
const toleranceKey = 'tarvolin-time-tolerance';
const settingsLinkLifetime = 1000;

const settingsState = { defaultPath: { path: '', available: false } };
let settingsDefaultSaving = false;
let settingsImporting = false;
// Whether a transfer asks before it replaces a file, and how many seconds apart
// two modification times may be and still count as the same.
let confirmReplace = true;
let timeTolerance = settingsDefaultTolerance;
// What the dialog asks of the queue (`enqueue`, `queueParallelLimit`,
// `setQueueParallel`, `startQueue`) and of the history (`clearRecent`,
// `confirmClearHistory`), given when the page wires it: both read the
// settings this area keeps, so it cannot import them back.
let page = null;

function storedSetting(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storeSetting(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The setting still holds for this page.
  }
}

function loadPanelSettings() {
  setShowHidden(storedSetting(hiddenKey) === '1');
  confirmReplace = storedSetting(confirmReplaceKey) !== '0';
  const tolerance = settingsTolerance(storedSetting(toleranceKey));
  timeTolerance = tolerance === null ? settingsDefaultTolerance : tolerance;
  $('hidden-toggle').setAttribute('aria-pressed', String(state.showHidden));
}

export function setShowHiddenSetting(on) {
  storeSetting(hiddenKey, on ? '1' : '0');
  $('hidden-toggle').setAttribute('aria-pressed', String(Boolean(on)));
  setShowHidden(on);
  return state.showHidden;
}

function setConfirmReplaceSetting(on) {
  confirmReplace = Boolean(on);
  storeSetting(confirmReplaceKey, confirmReplace ? '1' : '0');
  return confirmReplace;
}

// The seconds two modified times may differ by and still count as the same.
export function timeToleranceSetting() {
  return timeTolerance;
}

function setTimeToleranceSetting(value) {
  const seconds = settingsTolerance(value);
  if (seconds === null) return null;
  timeTolerance = seconds;
  storeSetting(toleranceKey, String(seconds));
  emitEvent('time-tolerance-changed', seconds);
  return seconds;
}

function setLanguageSetting(code) {
  const chosen = setLanguage(code);
  $('language-select').value = chosen;
  return chosen;
}

function settingsTheme(theme) {
  setAppearance(theme);
  return currentTheme();
}

// A failed job's Replace or Merge goes straight back to the queue when the
// user switched the question off.
export function replaceWithoutAsking(job) {
  if (confirmReplace) return false;
  job.overwrite = true;
  if (job.kind === 'folder') job.merge = true;
  page.enqueue([job]);
  return true;
}

function settingsReport(text, problems = [], heading = '') {
  $('settings-status').textContent = text || '';
  const box = $('settings-error');
  if (!problems || problems.length === 0) {
    box.replaceChildren();
    box.hidden = true;
    return;
  }
  const parts = [];
  if (heading) parts.push(element('p', heading, 'settings-error-heading'));
  const list = element('ul', null, 'settings-error-list');
  for (const line of problems) list.append(element('li', line));
  parts.push(list);
  box.replaceChildren(...parts);
  box.hidden = false;
}

function renderSettingsFolder() {
  $('settings-default-status').textContent = t(settingsFolderStatusKey(settingsState.defaultPath));
  $('settings-default-current').disabled = !state.local || !state.local.path;
}

function renderSettings() {
  $('settings-theme').value = currentTheme();
  $('settings-language').value = language();
  $('settings-parallel').value = String(page.queueParallelLimit());
  $('settings-verify').checked = Boolean(state.verifyTransfers);
  $('settings-confirm-replace').checked = confirmReplace;
  $('settings-hidden').checked = Boolean(state.showHidden);
  $('settings-tolerance').value = String(timeTolerance);
  renderSettingsBandwidth();
  renderSettingsFolder();
  renderTransferFilters(false);
}

export function renderSettingsIfOpen() {
  if ($('settings-dialog').open) renderSettings();
}

function rememberDefaultPath(info) {
  settingsState.defaultPath = {
    path: info && typeof info.path === 'string' ? info.path : '',
    available: Boolean(info && info.available),
  };
}

// A warning the engine gave while it wrote a setting, such as a settings file
// it could not read and set aside: shown in the dialog while it is open, as the
// page's notice otherwise.

function clearSettingsNotice() {
  const box = $('settings-notice');
  box.replaceChildren();
  box.hidden = true;
}

function openSettings() {
  const dialog = $('settings-dialog');
  if (dialog.open) return false;
  settingsReport('');
  clearSettingsNotice();
  const folderError = $('settings-default-error');
  folderError.replaceChildren();
  folderError.hidden = true;
  $('settings-default-path').value = settingsState.defaultPath.path;
  renderSettings();
  dialog.showModal();
  const aiCloudSettingsLoad = featureHook('cloudChat', 'aiCloudSettingsLoad');
  if (aiCloudSettingsLoad) aiCloudSettingsLoad();
  loadTransferFilters();
  const shownPath = $('settings-default-path').value;
  request('default-local-path', {}, { quiet: true }).then((answer) => {
    if (answer.error || !answer.defaultLocalPath) return;
    rememberDefaultPath(answer.defaultLocalPath);
    // What the person typed meanwhile stays: the answer only refreshes a
    // field still showing what the dialog opened with.
    const field = $('settings-default-path');
    if (field.value === shownPath) field.value = settingsState.defaultPath.path;
    renderSettingsFolder();
  });
  return true;
}

async function saveSettingsDefault() {
  const button = $('settings-default-save');
  if (button.disabled || settingsDefaultSaving) return;
  settingsDefaultSaving = true;
  button.disabled = true;
  const folderError = $('settings-default-error');
  try {
    const answer = await request('set-default-local-path', { path: $('settings-default-path').value });
    if (answer.error) {
      folderError.replaceChildren(diagnosis(answer.error));
      folderError.hidden = false;
      return;
    }
    folderError.replaceChildren();
    folderError.hidden = true;
    rememberDefaultPath(answer.defaultLocalPath);
    $('settings-default-path').value = settingsState.defaultPath.path;
    renderSettingsFolder();
    settingsReport(t('settings.default.saved'));
    showSettingsNotice(answer);
  } finally {
    settingsDefaultSaving = false;
    button.disabled = false;
  }
}

function clearRecentFolders() {
  forgetFolderHistory();
  page.clearRecent();
  settingsReport(t('settings.recentCleared'));
}

function settingsValues() {
  return {
    theme: currentTheme(),
    language: language(),
    parallel: page.queueParallelLimit(),
    verify: Boolean(state.verifyTransfers),
    confirmReplace,
    showHidden: Boolean(state.showHidden),
    timeTolerance,
    bandwidth: state.bandwidth || {},
    defaultLocalPath: settingsState.defaultPath.path,
    transferFilters: transferFiltersSnapshot(),
  };
}

function offerDownload(text, name) {
  const address = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = element('a');
  link.href = address;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), settingsLinkLifetime);
}

async function exportSettings() {
  const answer = await request('default-local-path', {});
  if (answer.error) {
    const shown = localizeIssue(answer.error) || {};
    settingsReport('', [shown.title || '']);
    return false;
  }
  rememberDefaultPath(answer.defaultLocalPath);
  await loadTransferFilters();
  // The engine holds the speed limit; the file carries what is in force there.
  await loadBandwidth();
  offerDownload(settingsFileText(settingsValues()), settingsFileName());
  settingsReport(t('settings.exported'));
  return true;
}

async function importSettingsFile(file) {
  if (!file) return false;
  const read = await settingsImportData(file);
  const result = read.error ? read : validateSettingsImport(read.data);
  if (result.error) {
    settingsReport('', [result.error]);
    return false;
  }
  await applySettingsImport(result);
  return true;
}

const settingsUiSetters = {
  theme: settingsTheme,
  language: setLanguageSetting,
  parallel: (value) => {
    page.setQueueParallel(value);
    page.startQueue();
  },
  verify: setVerifySetting,
  confirmReplace: setConfirmReplaceSetting,
  showHidden: setShowHiddenSetting,
  timeTolerance: setTimeToleranceSetting,
};

function problemTitle(problem) {
  const shown = localizeIssue(problem) || {};
  return shown.title || '';
}

async function applySettingsImport(result) {
  if (settingsImporting) return 0;
  settingsImporting = true;
  try {
    const { accepted } = result;
    const failed = [...result.rejected];
    let count = 0;
    for (const name of settingsUiOrder) {
      if (!accepted.ui || !Object.prototype.hasOwnProperty.call(accepted.ui, name)) continue;
      settingsUiSetters[name](accepted.ui[name]);
      count += 1;
    }
    if (accepted.bandwidth) {
      const answer = await request('set-bandwidth', accepted.bandwidth);
      if (answer.error) {
        failed.push({ field: 'bandwidth', reason: problemTitle(answer.error) });
      } else {
        bandwidthChanged(answer.bandwidth);
        showSettingsNotice(answer);
        count += 1;
      }
    }
    if (accepted.defaultLocalPath !== undefined) {
      const answer = await request('set-default-local-path', { path: accepted.defaultLocalPath });
      if (answer.error) {
        failed.push({ field: 'defaultLocalPath', reason: problemTitle(answer.error) });
      } else {
        rememberDefaultPath(answer.defaultLocalPath);
        $('settings-default-path').value = settingsState.defaultPath.path;
        showSettingsNotice(answer);
        count += 1;
      }
    }
    if (accepted.transferFilters) count += await applyTransferFiltersImport(accepted, failed);
    renderSettingsIfOpen();
    const report = settingsImportReport(count, result.ignored, failed);
    settingsReport(report.text, report.lines, report.lines.length > 0 ? t('settings.import.rejected') : '');
    return count;
  } finally {
    settingsImporting = false;
  }
}

function settingsToleranceChanged() {
  const field = $('settings-tolerance');
  const kept = setTimeToleranceSetting(field.value);
  if (kept === null) {
    settingsReport('', [t('settings.tolerance.invalid', { max: settingsMaxTolerance })]);
    field.value = String(timeTolerance);
    return;
  }
  field.value = String(kept);
  settingsReport('');
}

export function wireSettings(pageAreas) {
  page = pageAreas;
  onEvent('settings-changed', renderSettingsIfOpen);
  loadPanelSettings();
  $('settings-open').addEventListener('click', openSettings);
  $('settings-form').addEventListener('submit', (event) => {
    event.preventDefault();
    if (document.activeElement === $('settings-default-path')) saveSettingsDefault();
  });
  // The form holds more than one text field, so Enter submits nothing by itself.
  $('settings-default-path').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    saveSettingsDefault();
  });
  $('settings-theme').addEventListener('change', (event) => {
    settingsTheme(event.target.value);
    renderSettings();
  });
  $('settings-language').addEventListener('change', (event) => {
    setLanguageSetting(event.target.value);
    renderSettings();
  });
  $('settings-parallel').addEventListener('change', (event) => {
    settingsUiSetters.parallel(event.target.value);
    event.target.value = String(page.queueParallelLimit());
  });
  $('settings-verify').addEventListener('change', (event) => {
    event.target.checked = setVerifySetting(event.target.checked);
  });
  $('settings-confirm-replace').addEventListener('change', (event) => {
    event.target.checked = setConfirmReplaceSetting(event.target.checked);
  });
  $('settings-hidden').addEventListener('change', (event) => {
    event.target.checked = setShowHiddenSetting(event.target.checked);
  });
  $('settings-tolerance').addEventListener('change', settingsToleranceChanged);
  $('settings-bandwidth').addEventListener('click', () => {
    openBandwidth();
  });
  $('settings-default-current').addEventListener('click', () => {
    if (!state.local || !state.local.path) return;
    const field = $('settings-default-path');
    field.value = state.local.path;
    field.focus();
  });
  $('settings-default-save').addEventListener('click', saveSettingsDefault);
  $('settings-clear-history').addEventListener('click', () => {
    page.confirmClearHistory();
  });
  $('settings-clear-recent').addEventListener('click', clearRecentFolders);
  $('settings-ssh-keys').addEventListener('click', () => {
    openSSHKeys();
  });
  $('settings-export').addEventListener('click', exportSettings);
  $('settings-import').addEventListener('click', () => {
    const chooser = $('settings-import-file');
    chooser.value = '';
    chooser.click();
  });
  $('settings-import-file').addEventListener('change', (event) => {
    importSettingsFile(event.target.files && event.target.files[0]);
  });
  $('settings-close').addEventListener('click', () => $('settings-dialog').close());
}

