// The transfer settings' document-free rules in node: speeds and their units,
// the daily period, filter lines and imported filters, what a job sends and
// keeps of filters, and which verification line a job shows.
import test from 'node:test';
import assert from 'node:assert/strict';
import { t } from '../../app/i18n/lookup.js';
import { setLanguage } from '../../app/src/core/language.js';

import {
  bandwidthSpeed, bandwidthMinutes, bandwidthActive, bandwidthSummary, bandwidthKBps, bandwidthFieldValue,
  transferFilterLines, transferFiltersImport, transferFilterFields, transferFilterResult, transferFilterPersist,
  transferFilterRetryable, transferFiltersStatusKey, verifyStatusParts,
} from '../../app/src/settings/transfer-logic.js';

test('typed speeds become whole KB/s, and anything but a positive number is no limit', () => {
  const cases = [
    ['1.5', 'MB', 1536], ['0.001', 'MB', 1], ['', 'MB', 0], ['  ', 'KB', 0], ['500', 'KB', 500], ['2', 'MB', 2048],
    [' 12.6 ', 'KB', 13], ['-3', 'MB', 0], ['0', 'KB', 0], ['abc', 'MB', 0], ['Infinity', 'KB', 0], [undefined, 'MB', 0],
  ];
  for (const [value, unit, kbps] of cases) assert.equal(bandwidthKBps(value, unit), kbps, `${value} ${unit}`);
});

test('a stored speed opens in MB/s only when it is whole megabytes', () => {
  const cases = [
    [2048, { value: '2', unit: 'MB' }], [1500, { value: '1500', unit: 'KB' }], [1024, { value: '1', unit: 'MB' }],
    [512, { value: '512', unit: 'KB' }], [0, { value: '', unit: 'MB' }], [undefined, { value: '', unit: 'MB' }],
  ];
  for (const [kbps, shown] of cases) assert.deepEqual(bandwidthFieldValue(kbps), shown, String(kbps));
});

test('speeds are written in KB/s below a megabyte and in MB/s with one decimal above, in the interface language', () => {
  const cases = [
    ['en', 500, '500 KB/s'], ['en', 1023, '1,023 KB/s'], ['en', 1024, '1 MB/s'], ['en', 1536, '1.5 MB/s'],
    ['en', 2048, '2 MB/s'], ['en', 1100, '1.1 MB/s'], ['da', 1536, '1,5 MB/s'], ['da', 1023, '1.023 KB/s'],
  ];
  for (const [language, kbps, text] of cases) {
    setLanguage(language, { save: false });
    assert.equal(bandwidthSpeed(kbps), text, `${language} ${kbps}`);
  }
  setLanguage('en', { save: false });
});

test('clock times are read only in their two-digit form', () => {
  const cases = [['08:00', 480], ['23:59', 1439], ['00:00', 0], ['8:00', null], ['08:00:00', null], ['', null], [undefined, null]];
  for (const [text, minutes] of cases) assert.equal(bandwidthMinutes(text), minutes, String(text));
});

test('the limit applies across its daily period, also one that runs past midnight', () => {
  const at = (hours, minutes) => new Date(2026, 5, 1, hours, minutes);
  const day = { uploadKBps: 2048, downloadKBps: 500, scheduleStart: '08:00', scheduleEnd: '18:00' };
  const night = { uploadKBps: 0, downloadKBps: 100, scheduleStart: '22:00', scheduleEnd: '06:00' };
  const cases = [
    ['no settings', null, at(12, 0), false],
    ['no speed above 0', { uploadKBps: 0, downloadKBps: 0 }, at(12, 0), false],
    ['no period: all day', { uploadKBps: 100, downloadKBps: 0 }, at(3, 0), true],
    ['one time missing counts as all day', { uploadKBps: 100, downloadKBps: 0, scheduleStart: '08:00' }, at(3, 0), true],
    ['the first minute of the period', day, at(8, 0), true],
    ['the minute before it', day, at(7, 59), false],
    ['the last minute of the period', day, at(17, 59), true],
    ['the end is outside', day, at(18, 0), false],
    ['a night period before midnight', night, at(23, 30), true],
    ['a night period after midnight', night, at(5, 59), true],
    ['a night period ends at its end', night, at(6, 0), false],
    ['the day between nights', night, at(12, 0), false],
  ];
  for (const [name, settings, now, active] of cases) assert.equal(bandwidthActive(settings, now), active, name);
});

test('the queue summary names both limits while they apply and nothing outside the period', () => {
  const settings = { uploadKBps: 2048, downloadKBps: 500, scheduleStart: '08:00', scheduleEnd: '18:00' };
  assert.equal(bandwidthSummary(settings, new Date(2026, 5, 1, 9, 0)), 'Limited to 2 MB/s ↑ / 500 KB/s ↓');
  assert.equal(bandwidthSummary(settings, new Date(2026, 5, 1, 19, 0)), '');
  assert.equal(bandwidthSummary({ uploadKBps: 0, downloadKBps: 300 }, new Date()), 'Limited to 300 KB/s ↓');
});

test('filter lines are trimmed and empty ones dropped, whatever the line ends', () => {
  assert.deepEqual(transferFilterLines(' .git \r\n\r\n*.tmp\n  \nbuild/\n'), ['.git', '*.tmp', 'build/']);
  assert.deepEqual(transferFilterLines(''), []);
});

test('imported filters are taken whole or refused whole', () => {
  const long = 'x'.repeat(129);
  const cases = [
    ['a valid value', { enabled: false, patterns: ['.git', 'x'.repeat(128)] }, true],
    ['no patterns at all', { enabled: true, patterns: [] }, true],
    ['an extra key', { enabled: true, patterns: ['.git'], defaults: [] }, false],
    ['101 patterns', { enabled: true, patterns: Array.from({ length: 101 }, (_, i) => `p${i}`) }, false],
    ['100 patterns', { enabled: true, patterns: Array.from({ length: 100 }, (_, i) => `p${i}`) }, true],
    ['a pattern of 129 characters', { enabled: true, patterns: ['.git', long] }, false],
    ['enabled as text', { enabled: 'true', patterns: [] }, false],
    ['a pattern that is not text', { enabled: true, patterns: [7] }, false],
    ['an array', [true, []], false],
    ['no enabled', { patterns: [] }, false],
  ];
  for (const [name, value, valid] of cases) {
    const accepted = {};
    const rejected = [];
    assert.equal(transferFiltersImport(value, accepted, rejected), valid, name);
    if (valid) {
      assert.deepEqual(accepted.transferFilters, { enabled: value.enabled, patterns: value.patterns }, name);
      assert.notEqual(accepted.transferFilters.patterns, value.patterns, `${name}: a copy`);
      assert.deepEqual(rejected, [], name);
    } else {
      assert.equal(accepted.transferFilters, undefined, name);
      assert.deepEqual(rejected, [{ field: 'transferFilters' }], name);
    }
  }
});

test('a job sends and keeps its filter fields, and running without filters never drops its own patterns', () => {
  const job = { kind: 'folder', noFilters: true, jobExclude: ['*.log'], jobInclude: [], excluded: { count: 2, items: ['a', 'b/'] } };
  assert.deepEqual(transferFilterFields(job), { noFilters: true, jobExclude: ['*.log'] });
  assert.deepEqual(transferFilterPersist(job), { noFilters: true, excluded: { count: 2, items: ['a', 'b/'] }, jobExclude: ['*.log'] });
  assert.deepEqual(transferFilterFields({ kind: 'folder' }), {});
});

test('what filters left out is kept only with a count, and at most 200 of its items', () => {
  const many = Array.from({ length: 250 }, (_, i) => `f${i}`);
  const cases = [
    ['a count with items', { count: 3, items: ['a', 7, 'b/'] }, { count: 3, items: ['a', 'b/'] }],
    ['more items than are kept', { count: 250, items: many }, { count: 250, items: many.slice(0, 200) }],
    ['a count of 0', { count: 0, items: [] }, null],
    ['a count that is not whole', { count: 1.5, items: ['a'] }, null],
    ['nothing left out', undefined, null],
  ];
  for (const [name, excluded, kept] of cases) {
    const job = { excluded: { count: 9, items: ['old'] } };
    transferFilterResult(job, { excluded });
    assert.deepEqual(job.excluded, kept, name);
  }
});

test('a finished folder job may run again without filters only where resuming keeps the finished files', () => {
  const sftp = { protocol: 'sftp' };
  const ftp = { protocol: 'ftp' };
  const base = { status: 'Complete', kind: 'folder', excluded: { count: 1, items: ['.git/'] } };
  const cases = [
    ['an SFTP upload', { ...base, direction: 'upload', profile: sftp }, true],
    ['an FTP upload', { ...base, direction: 'upload', profile: ftp }, false],
    ['an FTP download', { ...base, direction: 'download', profile: ftp }, true],
    ['already without filters', { ...base, direction: 'download', profile: ftp, noFilters: true }, false],
    ['a failed job', { ...base, status: 'Failed', direction: 'download', profile: ftp }, false],
    ['a file job', { ...base, kind: 'file', direction: 'download', profile: ftp }, false],
    ['nothing left out', { ...base, excluded: null, direction: 'download', profile: ftp }, false],
  ];
  for (const [name, job, retryable] of cases) assert.equal(transferFilterRetryable(job), retryable, name);
});

test('the filter status names how many are on, or that folders go in full', () => {
  assert.deepEqual(transferFiltersStatusKey({ enabled: false, patterns: ['.git'] }), { key: 'filters.summary.off' });
  assert.deepEqual(transferFiltersStatusKey({ enabled: true, patterns: [] }), { key: 'filters.summary.empty' });
  assert.deepEqual(transferFiltersStatusKey({ enabled: true, patterns: ['.git', '*.tmp'] }), { key: 'filters.summary.on', params: { count: 2 } });
});

test('a finished job shows what verification found', () => {
  const done = (verify, status = 'Complete') => ({ status, verify });
  const cases = [
    ['mismatches come first', done({ checked: 3, matched: 1, mismatched: ['a.txt', 'b.txt'], skipped: 1 }, 'Failed'), 'Verification failed: a.txt, b.txt', 'failed'],
    ['all checked', done({ checked: 2, matched: 2, mismatched: [], skipped: 0 }), 'Verified ✓', 'verified'],
    ['some skipped', done({ checked: 3, matched: 3, mismatched: [], skipped: 1 }), 'Verified ✓ 3 of 4 files · 1 not verified', 'partial'],
    ['none checked', done({ checked: 0, matched: 0, mismatched: [], skipped: 2 }), 'Not verified', 'partial'],
  ];
  for (const [name, job, text, kind] of cases) {
    const parts = verifyStatusParts(job);
    assert.equal(t(parts.key, parts.params), text, name);
    assert.equal(parts.kind, kind, name);
  }
  assert.equal(verifyStatusParts(done({ checked: 1, matched: 1, mismatched: [], skipped: 0 }, 'Transferring')), null, 'a running job');
  assert.equal(verifyStatusParts({ status: 'Complete' }), null, 'no verification');
  assert.equal(verifyStatusParts(done({ checked: 0, matched: 0, mismatched: [], skipped: 0 })), null, 'nothing to say');
});
