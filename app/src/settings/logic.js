// The settings file without a document: the time tolerance rule, the texts of
// the speed limit and the start folder, writing the file and checking one that
// is being imported, field by field.
// Document-free: node's tests import it as the page does.

import { languages, t } from '../../i18n/lookup.js';
import { bandwidthSpeedsText, plainObject, transferFiltersImport } from './transfer-logic.js';

// How many transfers may run side by side.
export const parallelChoices = [1, 2, 3, 4];

export const settingsFormat = 'tarvolin-settings';
export const settingsVersion = 1;
export const settingsMaxTolerance = 60;
export const settingsDefaultTolerance = 2;
export const settingsImportBytes = 64 * 1024;
const settingsPathCharacters = 4096;
const settingsSpeedLeast = 8;
const settingsSpeedMost = 1000000;
export const settingsUiOrder = ['theme', 'language', 'parallel', 'verify', 'confirmReplace', 'showHidden', 'timeTolerance'];

export function settingsTolerance(value) {
  if (typeof value === 'number') return Number.isInteger(value) && value >= 0 && value <= settingsMaxTolerance ? value : null;
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (!/^\d{1,2}$/.test(text)) return null;
  const seconds = Number(text);
  return seconds <= settingsMaxTolerance ? seconds : null;
}

export function settingsBandwidthText(settings) {
  const speeds = bandwidthSpeedsText(settings);
  if (speeds === '') return t('settings.bandwidth.off');
  if (settings.scheduleStart && settings.scheduleEnd) {
    return t('settings.bandwidth.window', { speeds, start: settings.scheduleStart, end: settings.scheduleEnd });
  }
  return t('settings.bandwidth.on', { speeds });
}

export function settingsFolderStatusKey(info) {
  if (!info || !info.path) return 'settings.default.home';
  return info.available ? 'settings.default.set' : 'settings.default.missing';
}

export function settingsFileName(now = new Date()) {
  return `tarvolin-settings-${now.toISOString().slice(0, 10)}.json`;
}

function wholeSpeed(value) {
  return Number.isInteger(value) ? value : 0;
}

// The settings file: what the page holds now, and never a password, server or bookmark.
export function settingsFileText(values) {
  const bandwidth = values.bandwidth || {};
  const file = {
    format: settingsFormat,
    version: settingsVersion,
    ui: {
      theme: values.theme === 'light' ? 'light' : 'dark',
      language: values.language,
      parallel: values.parallel,
      verify: Boolean(values.verify),
      confirmReplace: Boolean(values.confirmReplace),
      showHidden: Boolean(values.showHidden),
      timeTolerance: values.timeTolerance,
    },
    bandwidth: {
      uploadKBps: wholeSpeed(bandwidth.uploadKBps),
      downloadKBps: wholeSpeed(bandwidth.downloadKBps),
      scheduleStart: typeof bandwidth.scheduleStart === 'string' ? bandwidth.scheduleStart : '',
      scheduleEnd: typeof bandwidth.scheduleEnd === 'string' ? bandwidth.scheduleEnd : '',
    },
    defaultLocalPath: typeof values.defaultLocalPath === 'string' ? values.defaultLocalPath : '',
    transferFilters: { enabled: Boolean(values.transferFilters.enabled), patterns: [...values.transferFilters.patterns] },
  };
  return `${JSON.stringify(file, null, 2)}\n`;
}

function settingsUiValid(name, value, languageCodes) {
  switch (name) {
    case 'theme': return value === 'dark' || value === 'light';
    case 'language': return languageCodes.includes(value);
    case 'parallel': return parallelChoices.includes(value);
    case 'verify':
    case 'confirmReplace':
    case 'showHidden': return typeof value === 'boolean';
    case 'timeTolerance': return typeof value === 'number' && settingsTolerance(value) !== null;
    default: return false;
  }
}

function settingsSpeedValid(value) {
  return Number.isInteger(value) && (value === 0 || (value >= settingsSpeedLeast && value <= settingsSpeedMost));
}

function settingsClockTime(value) {
  return typeof value === 'string' && /^([01]\d|2[0-3]):[0-5]\d$/.test(value);
}

function settingsBandwidthImport(value, accepted, rejected, ignored) {
  if (!plainObject(value)) {
    rejected.push({ field: 'bandwidth' });
    return;
  }
  const known = ['uploadKBps', 'downloadKBps', 'scheduleStart', 'scheduleEnd'];
  for (const name of Object.keys(value)) if (!known.includes(name)) ignored.push(`bandwidth.${name}`);
  let valid = true;
  for (const name of ['uploadKBps', 'downloadKBps']) {
    if (!settingsSpeedValid(value[name])) {
      rejected.push({ field: `bandwidth.${name}` });
      valid = false;
    }
  }
  const start = value.scheduleStart === undefined ? '' : value.scheduleStart;
  const end = value.scheduleEnd === undefined ? '' : value.scheduleEnd;
  const unset = start === '' && end === '';
  if (!unset && !(settingsClockTime(start) && settingsClockTime(end) && start !== end)) {
    rejected.push({ field: 'bandwidth.scheduleStart/scheduleEnd' });
    valid = false;
  }
  if (valid) accepted.bandwidth = { uploadKBps: value.uploadKBps, downloadKBps: value.downloadKBps, scheduleStart: start, scheduleEnd: end };
}

// The page only looks at the form; whether the folder exists, and whether a
// path is one of this computer's, is the engine's check.
export function settingsPathShape(value) {
  if (typeof value !== 'string' || [...value].length > settingsPathCharacters || value.includes('\0')) return false;
  return value === '' || value.startsWith('/') || /^[A-Za-z]:[\\/]/.test(value) || value.startsWith('\\\\');
}

// Gives { error } for a file that is not a settings file of this version,
// else what would be applied, what was refused and what was not known.
export function validateSettingsImport(data, languageCodes = languages) {
  if (!plainObject(data) || data.format !== settingsFormat) return { error: t('settings.import.notSettings') };
  if (data.version !== settingsVersion) return { error: t('settings.import.version', { version: settingsVersion }) };
  const accepted = {};
  const rejected = [];
  const ignored = [];
  for (const [key, value] of Object.entries(data)) {
    if (key === 'format' || key === 'version') continue;
    if (key === 'ui') {
      if (!plainObject(value)) {
        rejected.push({ field: 'ui' });
        continue;
      }
      const ui = {};
      for (const [name, member] of Object.entries(value)) {
        if (!settingsUiOrder.includes(name)) ignored.push(`ui.${name}`);
        else if (settingsUiValid(name, member, languageCodes)) ui[name] = member;
        else rejected.push({ field: `ui.${name}` });
      }
      accepted.ui = ui;
    } else if (key === 'bandwidth') {
      settingsBandwidthImport(value, accepted, rejected, ignored);
    } else if (key === 'defaultLocalPath') {
      if (settingsPathShape(value)) accepted.defaultLocalPath = value;
      else rejected.push({ field: 'defaultLocalPath' });
    } else if (key === 'transferFilters') {
      transferFiltersImport(value, accepted, rejected);
    } else {
      ignored.push(key);
    }
  }
  return { accepted, rejected, ignored };
}

// A chosen file as parsed JSON, or { error }: a file too large for a settings
// file is refused before any of it is read.
export async function settingsImportData(file) {
  if (file.size > settingsImportBytes) return { error: t('settings.import.tooLarge') };
  try {
    return { data: JSON.parse(await file.text()) };
  } catch {
    return { error: t('settings.import.notJson') };
  }
}

// The lines of an import's report: the count, the unknown fields, and each
// field that was refused here or by the engine.
export function settingsImportReport(count, ignored, problems) {
  let text = t('settings.import.applied', { count });
  if (ignored.length > 0) text += ` ${t('settings.import.ignored', { fields: ignored.join(', ') })}`;
  const lines = problems.map((problem) => (problem.reason
    ? `${problem.field}: ${problem.reason}`
    : t('settings.import.invalidField', { field: problem.field })));
  return { text, lines };
}
