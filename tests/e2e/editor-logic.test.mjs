// The built-in editor's and the Editing panel's rules in node without a
// document: which files offer Edit, the indent of Tab and Shift+Tab, literal
// find, the caret's line and column, a row's state and the conflict wording.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import { useLanguage } from '../../app/i18n/lookup.js';
import {
  matchFrom, replaceAllIn, textConflictWording, textEditable, textIndentEdit, textMatches, textPosition,
} from '../../app/src/editor/logic.js';
import { editConflictWording, editStatus, editWhere } from '../../app/src/editing/logic.js';

const profile = { protocol: 'sftp', host: 'example.org' };

test('Edit is offered for small text files by name and extension', () => {
  const cases = [
    ['notes.txt', 10, 'local', true],
    ['README', undefined, 'local', true],
    ['ReadMe', 5, 'local', true],
    ['robots.txt', 5, 'local', true],
    ['Makefile', 5, 'remote', true],
    ['site.CSS', 5, 'remote', true],
    ['deploy.ps1', 5, 'remote', true],
    ['archive.tar.gz', 5, 'local', false],
    ['notes.', 5, 'local', false],
    ['.txt', 5, 'local', true],
    ['photo.jpg', 5, 'local', false],
    ['big.log', 1048577, 'local', false],
    ['exactly.log', 1048576, 'local', true],
    ['noext', 5, 'local', false],
  ];
  for (const [name, size, side, offered] of cases) {
    const file = { name, kind: 'file', ...(size === undefined ? { sizeKnown: false } : { size, sizeKnown: true }) };
    assert.equal(textEditable(side, file, side === 'remote' ? profile : null), offered, name);
  }
  assert.equal(textEditable('local', { name: 'a.txt', kind: 'folder' }, null), false, 'a folder');
  assert.equal(textEditable('local', { name: 'a.txt', kind: 'file', link: true }, null), false, 'a link');
  assert.equal(textEditable('remote', { name: 'a.txt', kind: 'file' }, null), false, 'a server file without a profile');
  assert.equal(textEditable('local', { name: 'huge.txt', kind: 'file', size: 5e6, sizeKnown: false }, null), true, 'an unknown size lets the engine decide');
});

// `|` marks the selection's ends in the cases below.
function edit(marked, outdent) {
  const start = marked.indexOf('|');
  const end = marked.indexOf('|', start + 1) - 1;
  const text = marked.replace(/\|/g, '');
  const change = textIndentEdit(text, start, end < start ? start : end, outdent);
  if (!change) return null;
  const after = text.slice(0, change.start) + change.text + text.slice(change.end);
  return `${after.slice(0, change.selStart)}|${after.slice(change.selStart, change.selEnd)}|${after.slice(change.selEnd)}`;
}

test('Tab and Shift+Tab indent and outdent the selected lines', () => {
  const cases = [
    // Tab without a selection, or within one line, types one tab.
    ['ab||cd', false, 'ab\t||cd'],
    ['a|bc|d\nx', false, 'a\t||d\nx'],
    // Across lines every line gains a tab; the start stays at a line start.
    ['|one\ntwo|\nthree', false, '|\tone\n\ttwo|\nthree'],
    ['o|ne\ntw|o', false, '\to|ne\n\ttw|o'],
    // A selection that ends just after a line break leaves the next line alone.
    ['|one\n|two', false, '|\tone\n|two'],
    // Shift+Tab removes a tab, or else up to four spaces.
    ['      si||x', true, '  si||x'],
    ['\t  ta||b', true, '  ta||b'],
    ['|\tone\n  two\n    three|', true, '|one\ntwo\nthree|'],
    ['  a|b\n  c|d', true, 'a|b\nc|d'],
    // The start never moves before its line's start.
    [' |abc\nd|ef', true, '|abc\nd|ef'],
  ];
  for (const [before, outdent, after] of cases) assert.equal(edit(before, outdent), after, JSON.stringify(before));
  assert.equal(edit('plain|| text', true), null, 'nothing to remove changes nothing');
});

test('find is literal and ignores case; a search wraps around', () => {
  assert.deepEqual(textMatches('A.b a.B axb', 'a.b'), [{ start: 0, end: 3 }, { start: 4, end: 7 }]);
  assert.deepEqual(textMatches('aaaa', 'aa'), [{ start: 0, end: 2 }, { start: 2, end: 4 }], 'matches never overlap');
  assert.deepEqual(textMatches('(x) [y] {z} \\w', '[y]'), [{ start: 4, end: 7 }]);
  assert.deepEqual(textMatches('anything', ''), []);
  const matches = textMatches('one two one two one', 'one');
  assert.equal(matchFrom(matches, 0, false), 0, 'a match at the point counts forwards');
  assert.equal(matchFrom(matches, 1, false), 1);
  assert.equal(matchFrom(matches, 17, false), 0, 'forwards wraps to the first');
  assert.equal(matchFrom(matches, 8, true), 0, 'backwards takes the last before the point');
  assert.equal(matchFrom(matches, 0, true), 2, 'backwards wraps to the last');
  assert.equal(matchFrom([], 0, false), -1);
  assert.deepEqual(replaceAllIn('Cat cat CAT dog', 'cat', 'fox'), { text: 'fox fox fox dog', count: 3 });
  assert.deepEqual(replaceAllIn('dog', 'cat', 'fox'), { text: 'dog', count: 0 });
});

test('the caret stands at a line and a column from 1', () => {
  assert.deepEqual(textPosition('', 0), { line: 1, column: 1 });
  assert.deepEqual(textPosition('ab\ncde\n', 5), { line: 2, column: 3 });
  assert.deepEqual(textPosition('ab\ncde\n', 7), { line: 3, column: 1 });
});

test('a row shows the first state that applies', () => {
  useLanguage('en');
  const base = { id: 'a', name: 'n.txt', host: 'h', path: '/n.txt', changed: false, opened: 1 };
  const cases = [
    [{ ...base, uploading: true, missing: true }, undefined, 'uploading'],
    [{ ...base, changed: true }, { state: 'uploading' }, 'uploading'],
    [{ ...base, missing: true, changed: true }, { state: 'conflict' }, 'missing'],
    [{ ...base, changed: true }, { state: 'conflict' }, 'conflict'],
    [{ ...base, changed: true }, { state: 'error' }, 'error'],
    [{ ...base, changed: false, uploaded: 100 }, { state: 'error' }, 'uploaded'],
    [{ ...base, changed: true, uploaded: 100 }, undefined, 'changed'],
    [base, undefined, 'unchanged'],
  ];
  for (const [session, view, state] of cases) assert.equal(editStatus(session, view).state, state, JSON.stringify([session, view]));
  assert.equal(editStatus({ ...base, changed: true }, { state: 'error' }).text, 'Upload failed – Retry');
  assert.match(editStatus({ ...base, uploaded: 1700000000 }).text, /^Uploaded \d\d:\d\d/);
  assert.equal(editWhere({ ...base, weakCheck: true }), 'h · /n.txt · size check only');
  assert.equal(editWhere({ ...base, path: '/a\u202Etxt.exe' }), 'h · /a<U+202E>txt.exe', 'control characters are shown');
});

test('the conflict questions say what changed, in both languages', () => {
  useLanguage('en');
  const session = { name: 'n.txt', path: '/srv/n.txt' };
  assert.deepEqual(editConflictWording(session, { missing: true, openedSize: 3 }), {
    text: 'The server file n.txt was deleted or renamed since you opened it. Upload your version to the same path?', detail: '/srv/n.txt',
  });
  const changed = editConflictWording(session, { openedModified: 0, currentModified: 1700000000, openedSize: 3, currentSize: 2048, weak: true });
  assert.match(changed.detail, /^\/srv\/n\.txt · opened unknown time \(3 B\) · now .+ \(2\.0 KB\) · only the size could be compared$/);
  const disk = textConflictWording('disk', { changed: { openedModified: 1700000000000000, currentModified: 1700000060000000, openedSize: 5, currentSize: 6 } });
  assert.equal(disk.title, 'Changed on disk since you opened it');
  assert.match(disk.detail, /^Opened .*2023.* \(5 B\) · now .*2023.* \(6 B\)$/);
  const gone = textConflictWording('server', { conflict: { missing: true } });
  assert.deepEqual(gone, { title: 'Changed on the server since you opened it', text: textConflictWording('server', { conflict: { missing: true } }).text, detail: '' });
  assert.match(gone.text, /Overwrite creates it again/);
  useLanguage('da');
  assert.equal(textConflictWording('server', { conflict: {} }).title, 'Ændret på serveren, siden du åbnede den');
  assert.match(textConflictWording('server', { conflict: {} }).detail, /^Åbnet ukendt tidspunkt \(0 B\) · nu ukendt tidspunkt \(0 B\)$/);
  assert.equal(editStatus({ changed: true }).text, 'Ændret – upload');
  useLanguage('en');
});
