// The comparison's statuses, the proposed update with its reasons, the view
// filters, the wording of a plan and an entry, the request a reviewed plan
// becomes, and the panel comparison's marks, in node without a document.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import { useLanguage } from '../../app/i18n/lookup.js';
import {
  compareFolderEntries, comparisonDetail, comparisonMatches, computePanelMarks, createUpdatePlan, panelComparisonMarks,
  panelComparisonTimeClose, planBodyBytes, planBodyLimit, planResultCounts, planSnapshot, serializePlan, timeToleranceOf,
  updatePlanMatches, updatePlanSummary,
} from '../../app/src/compare/logic.js';

const sha = (c) => c.repeat(64);
const file = (name, size, modified, more = {}) => ({ name, path: `/x/${name}`, kind: 'file', size, sizeKnown: true, modified, ...more });
const folder = (name, more = {}) => ({ name, path: `/x/${name}`, kind: 'folder', size: 0, sizeKnown: false, modified: 1000, ...more });
const other = (name, more = {}) => ({ name, path: `/x/${name}`, kind: 'other', size: 0, sizeKnown: false, modified: 1000, ...more });

// [what, local, remote, recursive, status]
const statusCases = [
  ['only here', file('a', 1, 10), null, false, 'local-only'],
  ['only there', null, file('a', 1, 10), false, 'remote-only'],
  ['a link on either side comes first', file('a', 1, 10, { link: true }), folder('a'), false, 'unsupported'],
  ['a file against a folder', file('a', 1, 10), folder('a'), false, 'type-conflict'],
  ['two folders, one level', folder('a'), folder('a'), false, 'folder'],
  ['two folders, a scan', folder('a'), folder('a'), true, 'folder-scanned'],
  ['two special items', other('a'), other('a'), false, 'unsupported'],
  ['equal digests beat different sizes', file('a', 1, 10, { sha256: sha('a') }), file('a', 2, 20, { sha256: sha('a') }), true, 'content-matches'],
  ['different digests beat equal metadata', file('a', 1, 10, { sha256: sha('a') }), file('a', 1, 10, { sha256: sha('b') }), true, 'content-differs'],
  ['one malformed digest falls back to metadata', file('a', 1, 10, { sha256: sha('A') }), file('a', 1, 10, { sha256: sha('a') }), true, 'metadata-matches'],
  ['different sizes', file('a', 1, 10), file('a', 2, 10), false, 'size-differs'],
  ['different sizes even with a time unknown', file('a', 1, 0), file('a', 2, 10), false, 'size-differs'],
  ['one second apart: no tolerance here', file('a', 1, 10), file('a', 1, 11), false, 'time-differs'],
  ['modified 0 on one side', file('a', 1, 0), file('a', 1, 10), false, 'unknown'],
  ['size not known', file('a', 1, 10, { sizeKnown: false }), file('a', 1, 10), false, 'unknown'],
  ['sizeKnown must be exactly true', file('a', 1, 10, { sizeKnown: 'yes' }), file('a', 1, 10), false, 'unknown'],
  ['a size that is no safe integer', file('a', 2 ** 53, 10), file('a', 2 ** 53, 10), false, 'unknown'],
  ['everything equal', file('a', 1, 10), file('a', 1, 10), false, 'metadata-matches'],
];

test('every status, by the first rule that applies', () => {
  for (const [what, local, remote, recursive, status] of statusCases) {
    const rows = compareFolderEntries(local ? [local] : [], remote ? [remote] : [], recursive);
    assert.equal(rows.length, 1, what);
    assert.equal(rows[0].status, status, what);
    assert.equal(rows[0].local, local || undefined, what);
  }
});

test('rows pair names exactly and follow the panels\' name order', () => {
  const rows = compareFolderEntries(
    [file('b10', 1, 1), file('B2', 1, 1), file('a', 1, 1), file('Read.txt', 1, 1)],
    [file('b2', 1, 1), file('read.txt', 1, 1), file('é', 1, 1), file('e\u0301', 1, 1)],
  );
  // Case and Unicode form make different names; ties of the collation break by code units.
  assert.deepEqual(rows.map((row) => [row.name, row.status]), [
    ['a', 'local-only'], ['B2', 'local-only'], ['b2', 'remote-only'], ['b10', 'local-only'], ['e\u0301', 'remote-only'], ['é', 'remote-only'],
    ['Read.txt', 'local-only'], ['read.txt', 'remote-only'],
  ]);
});

test('the comparison filters', () => {
  const statuses = ['local-only', 'remote-only', 'unsupported', 'type-conflict', 'folder', 'folder-scanned', 'content-matches',
    'content-differs', 'size-differs', 'time-differs', 'unknown', 'metadata-matches'];
  const shown = (filter) => statuses.filter((status) => comparisonMatches({ status }, filter));
  assert.deepEqual(shown('all'), statuses);
  assert.deepEqual(shown('differences'), ['local-only', 'remote-only', 'type-conflict', 'content-differs', 'size-differs', 'time-differs']);
  assert.deepEqual(shown('review'), ['unsupported', 'folder', 'unknown']);
  assert.deepEqual(shown('content-matches'), ['content-matches']);
});

function planOf(local, remote, direction = 'upload', protocol = 'sftp') {
  return createUpdatePlan(compareFolderEntries(local, remote, true), direction, protocol)
    .map((row) => [row.name, row.action, row.reasonKey]);
}

test('every reason of a proposed update, in either direction', () => {
  // [what, local, remote, direction, protocol, the row's action, its reason]
  const cases = [
    ['only on the destination is kept', [], [file('a', 1, 10)], 'upload', 'sftp', 'keep', 'plan.reason.destOnly'],
    ['only on the destination, downloading', [file('a', 1, 10)], [], 'download', 'sftp', 'keep', 'plan.reason.destOnly'],
    ['an upload over FTP', [file('a', 1, 10)], [], 'upload', 'ftp', 'review', 'plan.reason.ftpCopies'],
    ['a download over FTP is proposed', [], [file('a', 1, 10)], 'download', 'ftps', 'create-file', 'plan.reason.missing'],
    ['a missing file', [file('a', 1, 10)], [], 'upload', 'sftp', 'create-file', 'plan.reason.missing'],
    ['a missing folder', [folder('a')], [], 'upload', 'sftp', 'create-folder', 'plan.reason.missing'],
    ['a folder on both sides', [folder('a')], [folder('a')], 'upload', 'sftp', 'keep', 'plan.reason.folderExists'],
    ['a file against a folder', [file('a', 1, 10)], [folder('a')], 'upload', 'sftp', 'review', 'plan.reason.conflict'],
    ['a special item', [other('a')], [], 'upload', 'sftp', 'review', 'plan.reason.conflict'],
    ['a link as source', [file('a', 1, 10, { link: true })], [], 'upload', 'sftp', 'review', 'plan.reason.conflict'],
    ['equal digests', [file('a', 1, 10, { sha256: sha('1') })], [file('a', 2, 20, { sha256: sha('1') })], 'upload', 'sftp', 'keep', 'plan.reason.shaMatches'],
    ['different digests, never a replacement', [file('a', 1, 30, { sha256: sha('1') })], [file('a', 2, 20, { sha256: sha('2') })], 'upload', 'sftp', 'review', 'plan.reason.shaDiffers'],
    ['equal metadata', [file('a', 1, 10)], [file('a', 1, 10)], 'upload', 'sftp', 'keep', 'plan.reason.noChange'],
    ['a time unknown with equal sizes', [file('a', 1, 0)], [file('a', 1, 10)], 'upload', 'sftp', 'review', 'plan.reason.incomplete'],
    ['a time unknown with different sizes', [file('a', 1, 0)], [file('a', 2, 10)], 'upload', 'sftp', 'review', 'plan.reason.incomplete'],
    ['the destination is newer', [file('a', 1, 10)], [file('a', 2, 20)], 'upload', 'sftp', 'review', 'plan.reason.destNewer'],
    ['the destination is newer, downloading', [file('a', 1, 30)], [file('a', 2, 20)], 'download', 'sftp', 'review', 'plan.reason.destNewer'],
    ['equal sizes and a newer source', [file('a', 1, 30)], [file('a', 1, 20)], 'upload', 'sftp', 'review', 'plan.reason.timeOnly'],
    ['different sizes and a newer source', [file('a', 1, 30)], [file('a', 2, 20)], 'upload', 'sftp', 'replace', 'plan.reason.sizeDiffers'],
    ['different sizes at the same time', [file('a', 1, 20)], [file('a', 2, 20)], 'download', 'sftp', 'replace', 'plan.reason.sizeDiffers'],
  ];
  for (const [what, local, remote, direction, protocol, action, reason] of cases) {
    assert.deepEqual(planOf(local, remote, direction, protocol), [['a', action, reason]], what);
  }
});

test('names that fold together and conflicting parents hold back everything below them', () => {
  const rows = planOf(
    [folder('Docs'), file('Docs/a.txt', 1, 10), file('x', 1, 10), file('x/y', 1, 10), file('x/y/z', 1, 10), file('ok', 1, 10)],
    [folder('docs'), file('docs/b.txt', 1, 10), folder('x'), file('x/y/z', 1, 10)],
  );
  assert.deepEqual(rows, [
    ['Docs', 'review', 'plan.reason.alias'],
    ['docs', 'keep', 'plan.reason.destOnly'],
    ['Docs/a.txt', 'review', 'plan.reason.alias'],
    ['docs/b.txt', 'keep', 'plan.reason.destOnly'],
    ['ok', 'create-file', 'plan.reason.missing'],
    ['x', 'review', 'plan.reason.conflict'],
    ['x/y', 'review', 'plan.reason.parentConflict'],
    ['x/y/z', 'review', 'plan.reason.parentConflict'],
  ]);
  // Two server names of one folded key, one of them also here: a download holds both; an upload
  // keeps the one only on the server and holds the other.
  const twins = [[file('Read.md', 1, 10)], [file('read.md', 1, 10), file('Read.md', 2, 5)]];
  assert.deepEqual(planOf(...twins, 'download'), [['Read.md', 'review', 'plan.reason.alias'], ['read.md', 'review', 'plan.reason.alias']]);
  assert.deepEqual(planOf(...twins, 'upload'), [['Read.md', 'review', 'plan.reason.alias'], ['read.md', 'keep', 'plan.reason.destOnly']]);
  // The NFC form folds a decomposed name into its composed twin.
  assert.deepEqual(planOf([file('é', 1, 10), file('e\u0301', 1, 10)], []).map((row) => row[2]), ['plan.reason.alias', 'plan.reason.alias']);
});

test('a plan needs a direction; the reason is the translated sentence beside its key', () => {
  assert.throws(() => createUpdatePlan([], 'both', 'sftp'), /Choose an update direction/);
  useLanguage('da');
  try {
    const [row] = createUpdatePlan(compareFolderEntries([file('a', 1, 10)], [file('a', 1, 20)]), 'upload', 'sftp');
    assert.equal(row.reasonKey, 'plan.reason.destNewer');
    assert.equal(row.reason, 'Destinationen har et senere ændringstidspunkt; gennemgå den, før du erstatter.');
  } finally {
    useLanguage('en');
  }
});

const mixed = () => createUpdatePlan(compareFolderEntries(
  [folder('new'), file('new/deep/f', 5, 10), file('new/f', 3, 10), file('grow', 10, 30), file('keep', 1, 10), file('odd', 1, 10), folder('new/deep')],
  [file('grow', 2, 20), file('keep', 1, 10), file('odd', 1, 20), file('theirs', 7, 10)],
  true,
), 'upload', 'sftp');

test('the plan filters and the summary line', () => {
  const planned = mixed();
  const names = (filter) => planned.filter((row) => updatePlanMatches(row, filter)).map((row) => row.name);
  assert.deepEqual(names('changes'), ['grow', 'new', 'new/deep', 'new/deep/f', 'new/f']);
  assert.deepEqual(names('review'), ['odd']);
  assert.deepEqual(names('keep'), ['keep', 'theirs']);
  assert.equal(names('all').length, planned.length);
  assert.equal(updatePlanSummary(planned, 'upload'),
    '2 files to add · 2 folders to create · 1 replacement · 1 needs review · 2 kept · 18 B to transfer · 0 deletions');
  // The bytes count the source side: downloading, the server's files.
  const down = createUpdatePlan(compareFolderEntries([], [file('big', 1234567, 10), file('small', 1, 10)]), 'download', 'sftp');
  assert.match(updatePlanSummary(down, 'download'), / · 1,234,568 B to transfer · 0 deletions$/);
  const unknown = createUpdatePlan(compareFolderEntries([file('u', 0, 10, { sizeKnown: false })], []), 'upload', 'sftp');
  assert.match(updatePlanSummary(unknown, 'upload'), / · transfer size unavailable · 0 deletions$/);
  const huge = createUpdatePlan(compareFolderEntries([file('p', 2 ** 52, 10), file('q', 2 ** 52, 10)], []), 'upload', 'sftp');
  assert.match(updatePlanSummary(huge, 'upload'), /transfer size unavailable/, 'a sum past the exact range');
  assert.match(updatePlanSummary(planned, 'upload', '3 deletions'), / · 3 deletions$/);
});

test('one side of a row in words', () => {
  assert.equal(comparisonDetail(undefined), '—');
  assert.equal(comparisonDetail(folder('a')), 'Folder');
  assert.equal(comparisonDetail(other('a')), 'Special item');
  assert.match(comparisonDetail(file('a', 12345, 1700000000)), /^12,345 B · \S/);
  assert.equal(comparisonDetail(file('a', 1, 0, { sizeKnown: false })), 'Size unavailable · Modified time unavailable');
});

test('a snapshot keeps only what the engine can check', () => {
  assert.deepEqual(planSnapshot(file('a', 5, 10, { sha256: sha('f'), mode: 0o644 })), { kind: 'file', size: 5, sizeKnown: true, modified: 10, sha256: sha('f') });
  assert.deepEqual(planSnapshot({ kind: 'file', size: 5, modified: 10, sha256: sha('F') }), { kind: 'file', size: 5, sizeKnown: false, modified: 10 });
  assert.deepEqual(planSnapshot({ kind: 'file', size: -1, sizeKnown: true, modified: 1.5 }), { kind: 'file', size: 0, sizeKnown: true, modified: 0 });
});

const scan = { id: '17-1', profile: { protocol: 'sftp', host: 'h', port: 22, user: 'u' }, localRoot: '/l', remoteRoot: '/r', connectionId: '' };

test('a reviewed plan becomes its request: folders first, only approved replacements', () => {
  const planned = mixed();
  assert.throws(() => serializePlan(planned, 'upload', null), /A completed scan is required/);
  assert.throws(() => serializePlan(planned, 'sideways', scan), /Choose an update direction/);

  const none = serializePlan(planned, 'upload', scan);
  assert.deepEqual(none.plan.items.map((item) => [item.name, item.action]), [
    ['new', 'create-folder'], ['new/deep', 'create-folder'], ['new/f', 'create-file'], ['new/deep/f', 'create-file'],
  ]);
  assert.deepEqual(none.confirmedReplace, []);
  assert.equal('connectionId' in none, false, 'no connection id without one');

  const fields = serializePlan(planned, 'upload', { ...scan, connectionId: 'tab-1' }, ['grow']);
  assert.deepEqual(Object.keys(fields).sort(), ['confirmedReplace', 'connectionId', 'plan', 'planId', 'profile']);
  assert.equal(fields.planId, '17-1');
  assert.equal(fields.connectionId, 'tab-1');
  assert.deepEqual(fields.profile, scan.profile);
  assert.notEqual(fields.profile, scan.profile, 'a copy of the scan\'s profile');
  assert.deepEqual({ ...fields.plan, items: undefined }, { direction: 'upload', localRoot: '/l', remoteRoot: '/r', items: undefined });
  assert.deepEqual(fields.plan.items[0], { name: 'grow', action: 'replace', source: { kind: 'file', size: 10, sizeKnown: true, modified: 30 }, target: { kind: 'file', size: 2, sizeKnown: true, modified: 20 } });
  assert.deepEqual(fields.plan.items[1], { name: 'new', action: 'create-folder', source: { kind: 'folder', size: 0, sizeKnown: false, modified: 1000 }, target: null });
  assert.deepEqual(fields.confirmedReplace, ['grow']);

  // A download takes the server's entries as sources.
  const down = createUpdatePlan(compareFolderEntries([file('a', 1, 10)], [file('a', 9, 20)]), 'download', 'sftp');
  assert.deepEqual(serializePlan(down, 'download', scan, new Set(['a'])).plan.items[0].source, { kind: 'file', size: 9, sizeKnown: true, modified: 20 });
});

test('the largest plan the page can build is measured before it is sent', () => {
  // 10,000 confirmed replacements of names near the longest a plan may hold: a file 15 folders down. (The
  // names differ in their first element, which keeps the collation of the rows quick.)
  const folders = Array.from({ length: 14 }, (_, i) => `${i}`.padStart(250, 'd')).join('/');
  const long = (i) => `${String(i).padStart(5, '0')}${'f'.repeat(245)}/${folders}/${'n'.repeat(240)}`;
  // The rows are made as the pairing makes them, without sorting 10,000 such names.
  const rows = Array.from({ length: 10000 }, (_, i) => ({
    name: long(i), local: file(long(i), 2000, 30, { sha256: sha('a') }), remote: file(long(i), 1000, 20), status: 'size-differs',
  }));
  assert.ok(long(0).length > 4000 && long(0).length <= 4096);
  assert.equal(compareFolderEntries([rows[0].local], [rows[0].remote])[0].status, 'size-differs');
  const planned = createUpdatePlan(rows, 'upload', 'sftp');
  const names = planned.filter((row) => row.action === 'replace').map((row) => row.name);
  const fields = serializePlan(planned, 'upload', scan, names);
  assert.equal(fields.plan.items.length, 10000);
  assert.equal(fields.confirmedReplace.length, 10000);
  assert.equal(fields.plan.items[0].source.sha256, sha('a'), 'a digest the scan read goes with the plan');
  const bytes = planBodyBytes(fields);
  assert.ok(bytes > planBodyLimit, `${bytes} bytes: such a plan is refused by the page`);
  const fewer = serializePlan(planned.slice(0, 1000), 'upload', scan, names);
  assert.ok(planBodyBytes(fewer) < planBodyLimit, 'a thousand of them fit');
  for (const planId of ['é', '€', '😀', 'a\u{10FFFF}z']) {
    assert.equal(planBodyBytes({ planId }), Buffer.byteLength(JSON.stringify({ action: 'execute-plan', planId })), `bytes, not characters: ${planId}`);
  }
});

test('the counts of a plan\'s answer', () => {
  assert.deepEqual(planResultCounts({ items: [{ state: 'done' }, { state: 'done' }, { state: 'failed' }, { state: 'skipped' }, { state: 'odd' }] }),
    { done: 2, skipped: 1, failed: 1, uncertain: 0 });
  assert.deepEqual(planResultCounts(undefined), { done: 0, skipped: 0, failed: 0, uncertain: 0 });
});

test('the panel comparison\'s time closeness', () => {
  // [a, b, tolerance, close]
  const cases = [
    [100, 102, 2, true], [100, 103, 2, false], [100, 3700, 2, true], [100, 3699, 2, false], [100, 3701, 2, false],
    [100, 160, 60, true], [100, 3699, 60, false], [100, 100, 0, true], [100, 101, 0, false], [3700, 100, 0, true],
    [100, 102, 'x', true], [100, 103, 2.5, false], [100, 160, 61, false],
  ];
  for (const [a, b, tolerance, close] of cases) assert.equal(panelComparisonTimeClose(a, b, tolerance), close, `${a} ${b} ${tolerance}`);
  assert.deepEqual([timeToleranceOf(0), timeToleranceOf(60), timeToleranceOf(61), timeToleranceOf(1.5), timeToleranceOf(undefined)], [0, 60, 2, 2, 2]);
});

test('the panel marks of every kind of row', () => {
  // [what, local, remote, ignore small times, tolerance, marks]
  const cases = [
    ['only here', file('a', 1, 10), null, true, 2, { local: 'only', remote: null }],
    ['only there', null, file('a', 1, 10), true, 2, { local: null, remote: 'only' }],
    ['different types', file('a', 1, 10), folder('a'), true, 2, { local: 'type', remote: 'type' }],
    ['folders', folder('a'), folder('a'), true, 2, { local: 'same', remote: 'same' }],
    ['equal', file('a', 1, 10), file('a', 1, 10), true, 2, { local: 'same', remote: 'same' }],
    ['special', other('a'), other('a'), true, 2, { local: 'unknown', remote: 'unknown' }],
    ['no times', file('a', 1, 0), file('a', 1, 0), true, 2, { local: 'unknown', remote: 'unknown' }],
    ['an hour apart, ignored', file('a', 1, 3610), file('a', 1, 10), true, 2, { local: 'same', remote: 'same' }],
    ['an hour apart, counted', file('a', 1, 3610), file('a', 1, 10), false, 2, { local: 'newer', remote: 'older' }],
    ['two seconds apart', file('a', 1, 10), file('a', 1, 12), true, 2, { local: 'same', remote: 'same' }],
    ['three seconds apart', file('a', 1, 10), file('a', 1, 13), true, 2, { local: 'older', remote: 'newer' }],
    ['a tolerance of 0', file('a', 1, 10), file('a', 1, 11), true, 0, { local: 'older', remote: 'newer' }],
    ['sizes differ, times close', file('a', 1, 10), file('a', 2, 11), true, 2, { local: 'size', remote: 'size' }],
    ['sizes differ, times far', file('a', 1, 100), file('a', 2, 10), true, 2, { local: 'newer', remote: 'older' }],
    ['sizes differ, no times', file('a', 1, 0), file('a', 2, 10), true, 2, { local: 'size', remote: 'size' }],
    ['close times, size unknown', file('a', 1, 10, { sizeKnown: false }), file('a', 1, 11), true, 2, { local: 'unknown', remote: 'unknown' }],
  ];
  for (const [what, local, remote, ignore, tolerance, marks] of cases) {
    const [row] = compareFolderEntries(local ? [local] : [], remote ? [remote] : []);
    assert.deepEqual(panelComparisonMarks(row, ignore, tolerance), marks, what);
  }
  // Digests decide before times: equal contents are the same whatever the clock says.
  assert.deepEqual(panelComparisonMarks({ status: 'content-matches' }, false), { local: 'same', remote: 'same' });
  assert.deepEqual(panelComparisonMarks({ status: 'content-differs', local: file('a', 1, 10), remote: file('a', 1, 10) }, true), { local: 'unknown', remote: 'unknown' });
});

test('the panel marks of two listings and their counts', () => {
  const { marks, counts } = computePanelMarks(
    [file('same', 1, 10), file('mine', 1, 10), file('grown', 5, 100), folder('dir'), other('fifo')],
    [file('same', 1, 11), file('theirs', 1, 10), file('grown', 1, 10), folder('dir'), other('fifo')],
    true, 2,
  );
  assert.deepEqual([...marks.local], [['dir', 'same'], ['fifo', 'unknown'], ['grown', 'newer'], ['mine', 'only'], ['same', 'same']]);
  assert.deepEqual([...marks.remote], [['dir', 'same'], ['fifo', 'unknown'], ['grown', 'older'], ['same', 'same'], ['theirs', 'only']]);
  assert.deepEqual(counts, { differences: 3, same: 2, unknown: 1 });
});
