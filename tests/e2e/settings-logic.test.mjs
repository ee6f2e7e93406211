// The settings file without a document, in node: the time tolerance rule, the
// file export writes, the size and JSON checks of a chosen file, and the
// import check field by field.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import {
  settingsTolerance, settingsBandwidthText, settingsFolderStatusKey, settingsFileName, settingsFileText, validateSettingsImport,
  settingsImportData, settingsImportReport,
} from '../../app/src/settings/logic.js';

function settingsFile(extra = {}) {
  return { format: 'tarvolin-settings', version: 1, ...extra };
}

test('the time tolerance is whole seconds from 0 to 60', () => {
  const cases = [
    [0, 0], [60, 60], [61, null], [2.5, null], [-1, null], ['2', 2], [' 45 ', 45], ['07', 7], ['61', null], ['2.5', null],
    ['', null], ['100', null], ['1e1', null], [null, null], [true, null],
  ];
  for (const [value, seconds] of cases) assert.equal(settingsTolerance(value), seconds, JSON.stringify(value));
});

test('the dialog names the speed limit with its daily period', () => {
  const cases = [
    [null, 'No speed limit.'],
    [{ uploadKBps: 0, downloadKBps: 0, scheduleStart: '08:00', scheduleEnd: '18:00' }, 'No speed limit.'],
    [{ uploadKBps: 2048, downloadKBps: 0 }, 'Limited to 2 MB/s ↑.'],
    [{ uploadKBps: 2048, downloadKBps: 500, scheduleStart: '08:00', scheduleEnd: '18:00' }, 'Limited to 2 MB/s ↑ / 500 KB/s ↓ from 08:00 to 18:00.'],
  ];
  for (const [settings, text] of cases) assert.equal(settingsBandwidthText(settings), text);
});

test('the folder status tells where the program starts', () => {
  assert.equal(settingsFolderStatusKey({ path: '', available: false }), 'settings.default.home');
  assert.equal(settingsFolderStatusKey({ path: '/srv', available: true }), 'settings.default.set');
  assert.equal(settingsFolderStatusKey({ path: '/gone', available: false }), 'settings.default.missing');
});

test('the export is the settings of this page and nothing else, and reads back as it was written', () => {
  const text = settingsFileText({
    theme: 'light', language: 'da', parallel: 3, verify: true, confirmReplace: false, showHidden: true, timeTolerance: 5,
    bandwidth: { uploadKBps: 2048, downloadKBps: 1.5, scheduleStart: '08:00', scheduleEnd: '18:00', active: true },
    defaultLocalPath: '/srv/www', transferFilters: { enabled: false, patterns: ['.git'] },
  });
  assert.ok(text.endsWith('}\n'), 'a final line feed');
  assert.ok(text.includes('\n  "ui": {\n    "theme"'), 'two-space indentation');
  const data = JSON.parse(text);
  assert.deepEqual(data, {
    format: 'tarvolin-settings', version: 1,
    ui: { theme: 'light', language: 'da', parallel: 3, verify: true, confirmReplace: false, showHidden: true, timeTolerance: 5 },
    bandwidth: { uploadKBps: 2048, downloadKBps: 0, scheduleStart: '08:00', scheduleEnd: '18:00' },
    defaultLocalPath: '/srv/www', transferFilters: { enabled: false, patterns: ['.git'] },
  });
  const back = validateSettingsImport(data);
  assert.deepEqual(back, {
    accepted: { ui: data.ui, bandwidth: data.bandwidth, defaultLocalPath: '/srv/www', transferFilters: data.transferFilters },
    rejected: [], ignored: [],
  });
  assert.equal(settingsFileName(new Date(Date.UTC(2026, 11, 16, 23, 59))), 'tarvolin-settings-2026-12-16.json');
});

test('a chosen file is refused when too large before it is read, and when it is not JSON', async () => {
  const file = (size, text) => {
    const chosen = { size, read: false, async text() { chosen.read = true; return text; } };
    return chosen;
  };
  const large = file(65537, '{}');
  assert.deepEqual(await settingsImportData(large), { error: 'The file is too large for a settings file.' });
  assert.equal(large.read, false, 'not read');
  assert.deepEqual(await settingsImportData(file(65536, '{"a":1}')), { data: { a: 1 } });
  assert.deepEqual(await settingsImportData(file(3, '{no')), { error: 'The file could not be read as JSON.' });
});

test('the import takes what is valid, refuses what is not and names what it does not know', () => {
  const notSettings = 'This file does not hold Tarvolin settings.';
  const version = 'This settings file has an unsupported version. Tarvolin reads version 1.';
  const filters101 = { enabled: true, patterns: Array.from({ length: 101 }, (_, i) => `p${i}`) };
  const cases = [
    ['an array', [], { error: notSettings }],
    ['another format', { format: 'other', version: 1 }, { error: notSettings }],
    ['version 2', settingsFile({ version: 2 }), { error: version }],
    ['version as text', settingsFile({ version: '1' }), { error: version }],
    ['parallel 5 with a valid theme', settingsFile({ ui: { theme: 'light', parallel: 5 } }),
      { accepted: { ui: { theme: 'light' } }, rejected: [{ field: 'ui.parallel' }], ignored: [] }],
    ['every ui member', settingsFile({ ui: { theme: 'dark', language: 'da', parallel: 4, verify: false, confirmReplace: true, showHidden: false, timeTolerance: 0 } }),
      { accepted: { ui: { theme: 'dark', language: 'da', parallel: 4, verify: false, confirmReplace: true, showHidden: false, timeTolerance: 0 } }, rejected: [], ignored: [] }],
    ['a language the page does not speak', settingsFile({ ui: { language: 'de' } }),
      { accepted: { ui: {} }, rejected: [{ field: 'ui.language' }], ignored: [] }],
    ['tolerance 61', settingsFile({ ui: { timeTolerance: 61 } }), { accepted: { ui: {} }, rejected: [{ field: 'ui.timeTolerance' }], ignored: [] }],
    ['tolerance 2.5', settingsFile({ ui: { timeTolerance: 2.5 } }), { accepted: { ui: {} }, rejected: [{ field: 'ui.timeTolerance' }], ignored: [] }],
    ['tolerance as text', settingsFile({ ui: { timeTolerance: '2' } }), { accepted: { ui: {} }, rejected: [{ field: 'ui.timeTolerance' }], ignored: [] }],
    ['ui that is not an object', settingsFile({ ui: 'dark' }), { accepted: {}, rejected: [{ field: 'ui' }], ignored: [] }],
    ['unknown keys at the top and in ui', settingsFile({ extra: 1, ui: { theme: 'dark', color: 'red' } }),
      { accepted: { ui: { theme: 'dark' } }, rejected: [], ignored: ['extra', 'ui.color'] }],
    ['a bandwidth of 4 is refused whole', settingsFile({ bandwidth: { uploadKBps: 4, downloadKBps: 0 } }),
      { accepted: {}, rejected: [{ field: 'bandwidth.uploadKBps' }], ignored: [] }],
    ['a bandwidth of 0 and 8', settingsFile({ bandwidth: { uploadKBps: 0, downloadKBps: 8 } }),
      { accepted: { bandwidth: { uploadKBps: 0, downloadKBps: 8, scheduleStart: '', scheduleEnd: '' } }, rejected: [], ignored: [] }],
    ['the largest speed', settingsFile({ bandwidth: { uploadKBps: 1000000, downloadKBps: 1000001, scheduleStart: '', scheduleEnd: '' } }),
      { accepted: {}, rejected: [{ field: 'bandwidth.downloadKBps' }], ignored: [] }],
    ['a speed that is not whole', settingsFile({ bandwidth: { uploadKBps: 8.5, downloadKBps: 0 } }),
      { accepted: {}, rejected: [{ field: 'bandwidth.uploadKBps' }], ignored: [] }],
    ['equal schedule times', settingsFile({ bandwidth: { uploadKBps: 100, downloadKBps: 0, scheduleStart: '08:00', scheduleEnd: '08:00' } }),
      { accepted: {}, rejected: [{ field: 'bandwidth.scheduleStart/scheduleEnd' }], ignored: [] }],
    ['one schedule time', settingsFile({ bandwidth: { uploadKBps: 100, downloadKBps: 0, scheduleStart: '08:00' } }),
      { accepted: {}, rejected: [{ field: 'bandwidth.scheduleStart/scheduleEnd' }], ignored: [] }],
    ['a time past the day', settingsFile({ bandwidth: { uploadKBps: 100, downloadKBps: 0, scheduleStart: '24:00', scheduleEnd: '08:00' } }),
      { accepted: {}, rejected: [{ field: 'bandwidth.scheduleStart/scheduleEnd' }], ignored: [] }],
    ['a valid period and an unknown member', settingsFile({ bandwidth: { uploadKBps: 100, downloadKBps: 0, scheduleStart: '22:00', scheduleEnd: '06:00', active: true } }),
      { accepted: { bandwidth: { uploadKBps: 100, downloadKBps: 0, scheduleStart: '22:00', scheduleEnd: '06:00' } }, rejected: [], ignored: ['bandwidth.active'] }],
    ['bandwidth that is not an object', settingsFile({ bandwidth: [] }), { accepted: {}, rejected: [{ field: 'bandwidth' }], ignored: [] }],
    ['an empty start folder', settingsFile({ defaultLocalPath: '' }), { accepted: { defaultLocalPath: '' }, rejected: [], ignored: [] }],
    ['a POSIX start folder', settingsFile({ defaultLocalPath: '/srv/www' }), { accepted: { defaultLocalPath: '/srv/www' }, rejected: [], ignored: [] }],
    ['a Windows start folder goes to the engine to judge', settingsFile({ defaultLocalPath: 'C:\\Users\\ann' }),
      { accepted: { defaultLocalPath: 'C:\\Users\\ann' }, rejected: [], ignored: [] }],
    ['a relative start folder', settingsFile({ defaultLocalPath: 'projects' }), { accepted: {}, rejected: [{ field: 'defaultLocalPath' }], ignored: [] }],
    ['a start folder with a NUL', settingsFile({ defaultLocalPath: '/srv\u0000x' }), { accepted: {}, rejected: [{ field: 'defaultLocalPath' }], ignored: [] }],
    ['a start folder of 4,097 characters', settingsFile({ defaultLocalPath: `/${'a'.repeat(4096)}` }), { accepted: {}, rejected: [{ field: 'defaultLocalPath' }], ignored: [] }],
    ['filters with an extra key', settingsFile({ transferFilters: { enabled: true, patterns: [], more: 1 } }),
      { accepted: {}, rejected: [{ field: 'transferFilters' }], ignored: [] }],
    ['101 filters', settingsFile({ transferFilters: filters101 }), { accepted: {}, rejected: [{ field: 'transferFilters' }], ignored: [] }],
    ['a filter of 129 characters', settingsFile({ transferFilters: { enabled: true, patterns: ['x'.repeat(129)] } }),
      { accepted: {}, rejected: [{ field: 'transferFilters' }], ignored: [] }],
  ];
  for (const [name, data, expected] of cases) assert.deepEqual(validateSettingsImport(data), expected, name);
});

test('the import report counts, names unknown fields and lists each refused field with its reason', () => {
  const one = settingsImportReport(1, ['extra', 'ui.color'], [{ field: 'ui.parallel' }, { field: 'defaultLocalPath', reason: 'Enter the full path of a folder' }]);
  assert.equal(one.text, '1 setting was imported. Unknown fields were ignored: extra, ui.color.');
  assert.deepEqual(one.lines, ['ui.parallel: the value is not valid', 'defaultLocalPath: Enter the full path of a folder']);
  assert.equal(settingsImportReport(3, [], []).text, '3 settings were imported.');
});
