// The text diff's display rows, its drawn window and the partner rule, in
// node without a document.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import { buildDiffRows, changeRunEnd, diffModeFrom, diffWindow, lineBreakMark, textDiffPartner } from '../../app/src/textdiff/logic.js';

const line = (op, text, local, remote, eol = 'LF') => ({ op, text, eol, ...(local ? { local } : {}), ...(remote ? { remote } : {}) });

// One hunk: a same line, two removed against three added, a same line, then
// one removed line alone.
const result = {
  hunks: [{
    localStart: 1, localCount: 5, remoteStart: 1, remoteCount: 5,
    lines: [
      line(' ', 'a', 1, 1), line('-', 'b', 2), line('-', 'c', 3), line('+', 'B', 0, 2), line('+', 'C', 0, 3), line('+', 'D', 0, 4),
      line(' ', 'e', 4, 5), line('-', 'f', 5),
    ],
  }],
};

test('side by side pairs the k-th removed with the k-th added line; unified lists removed, then added', () => {
  const split = buildDiffRows(result, 'split');
  assert.deepEqual(split.rows.map((row) => [row.kind, row.left && row.left.text, row.right && row.right.text]), [
    ['header', undefined, undefined], ['same', 'a', 'a'], ['change', 'b', 'B'], ['change', 'c', 'C'], ['change', null, 'D'],
    ['same', 'e', 'e'], ['change', 'f', null],
  ]);
  assert.equal(split.rows[0].text, '@@ \u22121,5 +1,5 @@');
  assert.deepEqual(split.changes, [2, 6]);
  assert.equal(changeRunEnd(split.rows, 2), 5);
  assert.equal(changeRunEnd(split.rows, 6), 7);

  const unified = buildDiffRows(result, 'unified');
  assert.deepEqual(unified.rows.slice(1).map((row) => [row.kind, (row.line || row.left).text]), [
    ['same', 'a'], ['del', 'b'], ['del', 'c'], ['add', 'B'], ['add', 'C'], ['add', 'D'], ['same', 'e'], ['del', 'f'],
  ]);
  assert.deepEqual(unified.changes, [2, 8]);

  assert.deepEqual(buildDiffRows({ hunks: [] }, 'split'), { rows: [], changes: [] });
  assert.deepEqual(buildDiffRows({ hunks: [{ localStart: 0, localCount: 0, remoteStart: 1, remoteCount: 1, lines: [{ op: '?', text: 'x' }] }] }, 'split').rows.length, 1,
    'a line of no known kind is passed over');
});

test('the drawn window covers the visible rows and 30 on each side, never past the ends', () => {
  const cases = [
    [{ scrollTop: 0, viewHeight: 400, rowHeight: 20, count: 1000 }, { first: 0, last: 80 }],
    [{ scrollTop: 2000, viewHeight: 400, rowHeight: 20, count: 1000 }, { first: 70, last: 150 }],
    [{ scrollTop: 19990, viewHeight: 400, rowHeight: 20, count: 1000 }, { first: 969, last: 1000 }],
    [{ scrollTop: 0, viewHeight: 0, rowHeight: 0, count: 1000 }, { first: 0, last: 80 }],
    [{ scrollTop: 0, viewHeight: 2000, rowHeight: 20, count: 1000 }, { first: 0, last: 160 }],
    [{ scrollTop: 500, viewHeight: 400, rowHeight: 20, count: 5 }, { first: 0, last: 5 }],
    [{ scrollTop: 0, viewHeight: 400, rowHeight: 20, count: 0 }, { first: 0, last: 0 }],
  ];
  for (const [input, expected] of cases) assert.deepEqual(diffWindow(input), expected, JSON.stringify(input));
});

test('marks, the saved mode and the partner in the other panel', () => {
  assert.equal(lineBreakMark({ text: 'x', eol: '' }, 'LF'), 'noNewline');
  assert.equal(lineBreakMark({ text: 'x', eol: 'CRLF' }, 'LF'), 'CRLF');
  assert.equal(lineBreakMark({ text: 'x', eol: 'LF' }, 'LF'), '');
  assert.equal(lineBreakMark(null, 'LF'), '');
  assert.deepEqual(['unified', 'split', 'sideways', null].map(diffModeFrom), ['unified', 'split', 'split', 'split']);

  const file = { name: 'a.txt', kind: 'file' };
  const local = { path: '/l', entries: [file, { name: 'link.txt', kind: 'file', link: true }, { name: 'dir', kind: 'folder' }] };
  const remote = {
    path: '/r',
    entries: [{ name: 'a.txt', kind: 'file', size: 1 }, { name: 'a.txt', kind: 'folder' }, { name: 'link.txt', kind: 'file' }, { name: 'dir', kind: 'folder' }],
  };
  const sftp = { protocol: 'sftp' };
  assert.equal(textDiffPartner('local', file, local, remote, sftp), remote.entries[0], 'the first entry of a name');
  assert.equal(textDiffPartner('remote', remote.entries[0], local, remote, {}), file, 'an empty protocol is SFTP');
  assert.equal(textDiffPartner('local', file, local, remote, { protocol: 'ftp' }), null);
  assert.equal(textDiffPartner('local', local.entries[1], local, remote, sftp), null, 'no links');
  assert.equal(textDiffPartner('remote', remote.entries[2], local, remote, sftp), null, 'nor onto a link');
  assert.equal(textDiffPartner('local', local.entries[2], local, remote, sftp), null, 'no folders');
  assert.equal(textDiffPartner('local', file, local, null, sftp), null, 'both panels listed');
});
