// Suggested changes' document-free rules: where a code block belongs in the
// file, the new text it makes, whether it reaches a hidden secret, and which
// attached file an answer belongs to.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  ondriBlockLines, ondriChangeMatch, ondriChangePropose, ondriChangeSourceFor, ondriChangeTouchesSecret, ondriFileLines, ondriMask,
} from '../../app/src/assistant/change-match.js';

const lines = (...rows) => `${rows.join('\n')}\n`;
const filler = (count, prefix = 'line') => Array.from({ length: count }, (_, at) => `${prefix} ${at + 1}`);

test('a file\'s lines drop one final LF, and a block\'s lines drop blank lines around it with every break made LF', () => {
  assert.deepEqual(ondriFileLines(''), []);
  assert.deepEqual(ondriFileLines('\n'), ['']);
  assert.deepEqual(ondriFileLines('a\n\n'), ['a', '']);
  assert.deepEqual(ondriFileLines('a\nb'), ['a', 'b']);
  assert.deepEqual(ondriBlockLines('\n  \r\nx = 1\r\n\r\n  y = 2\rz\n\t\n'), ['x = 1', '', '  y = 2', 'z']);
  assert.deepEqual(ondriBlockLines(' \n\t\n'), []);
});

test('a block is placed as the whole file, one range, or an error, by its first and last lines', () => {
  const config = lines('[server]', 'host = example', 'port = 22', '', '[client]', 'retries = 3', 'timeout = 10', '');
  const twice = lines('start', 'a', 'x', 'b', 'middle', 'a', 'y', 'b', 'end');
  // Block of two lines: the last line is looked for up to 23 lines after the first.
  const far = ['open', 'keep', ...filler(22), 'close', 'tail'];
  const cases = [
    ['blank block', config, ' \n\n', true, { error: 'empty' }],
    ['first and last filled lines: whole', config, '[server]\nhost = other\nport = 2222\n\n[client]\nretries = 3\ntimeout = 10', true, { kind: 'whole' }],
    ['the same block on a shortened file is a range', config, '[server]\nhost = other\nport = 2222\n\n[client]\nretries = 3\ntimeout = 10', false, { kind: 'range', from: 1, to: 7 }],
    ['keys ignore indentation', config, '  port = 22  \n\n    [client]', true, { kind: 'range', from: 3, to: 5 }],
    ['a one-line block on a line that occurs once', config, 'retries = 3', true, { kind: 'range', from: 6, to: 6 }],
    ['a one-line block on a line that occurs twice', twice, 'a', true, { error: 'ambiguous' }],
    ['two places, the one holding more block lines wins', twice, 'a\nx\nb', true, { kind: 'range', from: 2, to: 4 }],
    ['two places, the second holding more wins', twice, 'a\ny\nb', true, { kind: 'range', from: 6, to: 8 }],
    ['two places with equal scores', twice, 'a\nchanged\nb', true, { error: 'ambiguous' }],
    ['a first line not in the file', config, 'host = other\nnot here', true, { error: 'notFound' }],
    ['a last line too far after the first', lines(...far), 'open\nclose', true, { error: 'notFound' }],
    ['a last line just near enough', lines(...far.slice(0, -3), 'close', 'tail'), 'open\nclose', true, { kind: 'range', from: 1, to: 24 }],
    ['the nearest later last line ends the place', lines('x', '{', 'a', '}', 'b', '}'), '{\nA\n}', true, { kind: 'range', from: 2, to: 4 }],
  ];
  for (const [name, text, block, whole, expected] of cases) assert.deepEqual(ondriChangeMatch(text, block, whole), expected, name);
});

test('a whole file whose first or last line changed is still the whole file by its size, never for a shortened file', () => {
  const file = lines(...filler(10));
  const firstChanged = ['LINE ONE', ...filler(10).slice(1)].join('\n');
  assert.deepEqual(ondriChangeMatch(file, firstChanged, true), { kind: 'whole' }, '10 of 10 lines');
  assert.deepEqual(ondriChangeMatch(file, firstChanged, false), { error: 'notFound' }, 'shortened');
  // Six lines keeping the file's last line reach 0.6 of ten; five do not.
  const lastKept = (count) => ['new start', ...filler(10).slice(10 - count + 1)].join('\n');
  assert.deepEqual(ondriChangeMatch(file, lastKept(6), true), { kind: 'whole' }, 'six lines with the last');
  assert.deepEqual(ondriChangeMatch(file, lastKept(5), true), { error: 'notFound' }, 'five lines with the last');
  // Without the file's first or last line it takes 0.8 of the lines.
  const neither = (count) => ['new start', ...filler(count - 2, 'other'), 'new end'].join('\n');
  assert.deepEqual(ondriChangeMatch(file, neither(8), true), { kind: 'whole' }, 'eight new lines');
  assert.deepEqual(ondriChangeMatch(file, neither(7), true), { error: 'notFound' }, 'seven new lines');
  // A tie of places also falls back to the whole file when the block is big enough.
  const tie = lines('top', 'a', 'x', 'b', 'a', 'y', 'b', 'bottom');
  assert.deepEqual(ondriChangeMatch(tie, 'a\nq\nr\ns\nt\nb', true), { error: 'ambiguous' }, 'a tie of six lines in eight');
  assert.deepEqual(ondriChangeMatch(tie, 'a\nq\nr\ns\nt\nu\nb', true), { kind: 'whole' }, 'a tie of seven lines in eight');
  assert.deepEqual(ondriChangeMatch(tie, 'a\nq\nr\ns\nt\nu\nb', false), { error: 'ambiguous' }, 'a tie in a shortened file');
});

test('the new text puts the block in place of the match and keeps the file\'s final line break', () => {
  const cases = [
    ['a range in the middle', 'a\nb\nc\nd\n', 'B\nC2\nC3', { kind: 'range', from: 2, to: 3 }, 'a\nB\nC2\nC3\nd\n'],
    ['a range at the end of a file without a final break', 'a\nb\nc', 'C', { kind: 'range', from: 3, to: 3 }, 'a\nb\nC'],
    ['the whole file', 'a\nb\n', '\r\nx\r\ny\r\n\r\n', { kind: 'whole' }, 'x\ny\n'],
    ['the whole of a file without a final break', 'a\nb', 'x\ny\n', { kind: 'whole' }, 'x\ny'],
    ['an empty file gets a final break', '', 'x', { kind: 'whole' }, 'x\n'],
    ['a blank block as the whole file is the empty text', 'a\n', ' \n', { kind: 'whole' }, ''],
    ['blank lines inside a block stay', 'a\nb\n', 'a\n\nb', { kind: 'range', from: 1, to: 2 }, 'a\n\nb\n'],
  ];
  for (const [name, text, block, match, expected] of cases) assert.equal(ondriChangePropose(text, block, match), expected, name);
});

test('a block equal to its place makes the same text again', () => {
  const text = 'one\n  two\nthree\n';
  const block = 'one\n  two';
  const match = ondriChangeMatch(text, block, true);
  assert.deepEqual(match, { kind: 'range', from: 1, to: 2 });
  assert.equal(ondriChangePropose(text, block, match), text);
});

test('a change touches a secret when the block writes the mask or a range covers a masked line', () => {
  const range = { kind: 'range', from: 3, to: 5 };
  const cases = [
    ['the mask in a range', `password = ${ondriMask}`, range, [], true],
    ['the mask in a whole file', `x\ntoken: ${ondriMask}\n`, { kind: 'whole' }, [], true],
    ['a masked line inside the range', 'x', range, [1, 4], true],
    ['a masked line at the range\'s first line', 'x', range, [3], true],
    ['a masked line at the range\'s last line', 'x', range, [5], true],
    ['masked lines outside the range', 'x', range, [2, 6], false],
    ['a whole file leaves masked lines to the engine', 'x', { kind: 'whole' }, [1, 2], false],
    ['three bullets are no mask', '\u2022\u2022\u2022', range, [], false],
    ['no masked lines given', 'x', range, undefined, false],
  ];
  for (const [name, block, match, masked, expected] of cases) assert.equal(ondriChangeTouchesSecret(block, match, masked), expected, name);
});

test('an answer belongs to the file of the nearest question before it that was asked with one', () => {
  const first = { side: 'local', name: 'a.conf' };
  const second = { side: 'remote', name: 'b.conf' };
  const messages = [
    { role: 'user', content: 'q1', ondriSource: first },
    { role: 'assistant', content: 'a1' },
    { role: 'user', content: 'q2' },
    { role: 'assistant', content: 'a2' },
    { role: 'user', content: 'q3', ondriSource: second },
    { role: 'assistant', content: 'a3' },
  ];
  assert.deepEqual([1, 3, 5].map((index) => ondriChangeSourceFor(messages, index)), [first, first, second]);
  assert.equal(ondriChangeSourceFor([{ role: 'user', content: 'q' }, { role: 'assistant', content: 'a' }], 1), null);
  assert.equal(ondriChangeSourceFor([{ role: 'assistant', content: 'a', ondriSource: first }], 1), null, 'only a question carries a file');
  assert.equal(ondriChangeSourceFor(messages, 0), null);
});
