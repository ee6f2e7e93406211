// Asking Ondri about a file, the rules that need no document: which items
// are offered, the lines an editor selection names, what the engine is asked
// for, the facts beside the masked text, and the halves of an attached file.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  ondriAttachmentOf, ondriBlockedKey, ondriFileAvailable, ondriFileUnchanged, ondriMaskPieces, ondriPrepareFields,
  ondriSecretFacts, ondriSecretLabelKey, ondriSelectionRange, ondriSentLines,
} from '../../app/src/assistant/file-question-logic.js';

const sftp = { protocol: 'sftp', host: 'h', user: 'u' };

test('a text file of this computer or an SFTP tab is offered; folders, unknown links, FTP tabs and binary kinds are not', () => {
  const file = (name, extra = {}) => ({ name, kind: 'file', ...extra });
  const cases = [
    ['local', file('notes.txt'), null, true],
    ['remote', file('config.yml'), sftp, true],
    ['remote', file('config.yml'), { host: 'h' }, true],
    ['remote', file('config.yml'), { protocol: 'ftp' }, false],
    ['remote', file('config.yml'), { protocol: 'ftps' }, false],
    ['remote', file('config.yml'), null, false],
    ['local', { name: 'src', kind: 'folder' }, null, false],
    ['local', file('a.txt', { link: true }), null, false],
    ['local', file('a.txt', { link: true, target: '/srv/real/a.txt' }), null, true],
    ['local', { name: 'gone', kind: 'other', link: true, linkIssue: 'broken' }, null, false],
    ['local', file('Logo.PNG'), null, false],
    ['local', file('data.sqlite3'), null, false],
    ['local', file('archive.tar.gz'), null, false],
    ['local', file('lib.so'), null, false],
    ['local', file('main.o'), null, false],
    ['local', file('photo.JPEG'), null, false],
    ['local', file('pngnotes.txt'), null, true],
    ['local', file('Dockerfile'), null, true],
    ['local', file('db'), null, true],
    ['local', file('.env'), null, true],
    ['elsewhere', file('a.txt'), null, false],
    ['local', null, null, false],
  ];
  for (const [side, entry, profile, expected] of cases) {
    assert.equal(ondriFileAvailable(side, entry, profile), expected, `${side} ${JSON.stringify(entry)} ${JSON.stringify(profile)}`);
  }
});

test('an editor selection names the lines from its start to its last character, never the line after a final break', () => {
  const text = Array.from({ length: 10 }, (_, i) => `line ${i + 1}\n`).join('');
  const at = (line) => text.indexOf(`line ${line}\n`);
  const cases = [
    ['lines 3 to 7 ending after the break of 7', at(3), at(8), { from: 3, to: 7 }],
    ['lines 3 to 7 ending before the break of 7', at(3), at(8) - 1, { from: 3, to: 7 }],
    ['one character of the next line takes it', at(3), at(8) + 1, { from: 3, to: 8 }],
    ['a selection inside one line', at(5) + 1, at(5) + 3, { from: 5, to: 5 }],
    ['only the break of a line', at(5) + 6, at(5) + 7, { from: 5, to: 5 }],
    ['backwards is the same', at(8), at(3), { from: 3, to: 7 }],
    ['the whole text', 0, text.length, { from: 1, to: 10 }],
    ['no selection', at(4), at(4), null],
  ];
  for (const [what, start, end, expected] of cases) assert.deepEqual(ondriSelectionRange(text, start, end), expected, what);
  assert.deepEqual(ondriSelectionRange('no break', 0, 8), { from: 1, to: 1 });
});

test('the engine is asked for the file with the server\'s fields only for a server file, and the range only when there is one', () => {
  assert.deepEqual(ondriPrepareFields({ side: 'local', path: '/home/a', name: 'x.txt', profile: sftp, connectionId: 'c1' }),
    { side: 'local', path: '/home/a', name: 'x.txt', kind: 'file' });
  assert.deepEqual(ondriPrepareFields({ side: 'remote', path: '/srv', name: 'x.txt', profile: sftp, connectionId: '', range: { from: 3, to: 7 } }),
    { side: 'remote', path: '/srv', name: 'x.txt', kind: 'file', profile: sftp, range: { from: 3, to: 7 } });
  assert.deepEqual(ondriPrepareFields({ side: 'remote', path: '/srv', name: 'x.txt', profile: sftp, connectionId: 'tab-2' }).connectionId, 'tab-2');
});

test('findings become one line per kind in the order kinds appear, with distinct lines in order and at most six', () => {
  const findings = [
    { type: 'password', line: 9 }, { type: 'aws-access-key', line: 2 }, { type: 'password', line: 3 },
    ...[4, 5, 6, 7, 8, 3, 10].map((line) => ({ type: 'password', line })),
    { type: 'made-up', line: 1 },
  ];
  assert.deepEqual(ondriSecretFacts(findings), [
    { type: 'password', count: 8, lines: [3, 4, 5, 6, 7, 8], more: true },
    { type: 'aws-access-key', count: 1, lines: [2], more: false },
    { type: 'made-up', count: 1, lines: [1], more: false },
  ]);
  const six = [1, 2, 3, 4, 5, 6].map((line) => ({ type: 'token', line }));
  assert.deepEqual(ondriSecretFacts(six)[0], { type: 'token', count: 6, lines: [1, 2, 3, 4, 5, 6], more: false });
  assert.deepEqual(ondriSecretFacts([]), []);
  assert.deepEqual(ondriSecretFacts(undefined), []);
  assert.equal(ondriSecretLabelKey('jwt'), 'ondrifile.type.jwt');
  assert.equal(ondriSecretLabelKey('made-up'), 'ondrifile.type.secret');
  assert.equal(ondriSecretLabelKey('constructor'), 'ondrifile.type.secret');
  assert.equal(ondriBlockedKey('npmrc'), 'ondrifile.blocked.npmrc');
  assert.equal(ondriBlockedKey('keychain'), 'ondrifile.blocked.credentials');
});

test('the sent text counts its lines without one final break, and its masks are pieces of their own', () => {
  const cases = [['', 0], ['a', 1], ['a\n', 1], ['a\nb', 2], ['a\n\n', 2], ['\n', 1]];
  for (const [text, lines] of cases) assert.equal(ondriSentLines(text), lines, JSON.stringify(text));
  const bullets = '\u2022\u2022\u2022\u2022';
  assert.deepEqual(ondriMaskPieces(`user=admin\npassword=${bullets}\nkey=${bullets}${bullets} end •••`), [
    { mask: false, text: 'user=admin\npassword=' }, { mask: true, text: bullets }, { mask: false, text: '\nkey=' },
    { mask: true, text: bullets + bullets }, { mask: false, text: ' end •••' },
  ]);
  assert.deepEqual(ondriMaskPieces('<b>plain</b>'), [{ mask: false, text: '<b>plain</b>' }]);
  assert.deepEqual(ondriMaskPieces(''), []);
});

test('a second preparation counts as unchanged only with the same text and extent, never when blocked', () => {
  const shown = { text: 'a\n', truncated: false };
  assert.equal(ondriFileUnchanged(shown, { text: 'a\n', truncated: false, sha256: 'other' }), true);
  assert.equal(ondriFileUnchanged(shown, { text: 'a\n' }), true);
  assert.equal(ondriFileUnchanged(shown, { text: 'b\n', truncated: false }), false);
  assert.equal(ondriFileUnchanged(shown, { text: 'a\n', truncated: true }), false);
  assert.equal(ondriFileUnchanged(shown, { text: '', blocked: true, reason: 'npmrc' }), false);
  assert.equal(ondriFileUnchanged(null, shown), false);
});

test('an attached file sends its masked text and keeps where it came from in the page', () => {
  const prepared = { name: 'app.yml', language: 'yaml', text: 'x: 1\n', size: 5, lines: 1, findings: [], truncated: false, limit: 262144, sha256: 'ab'.repeat(32) };
  const server = ondriAttachmentOf({ ...prepared, truncated: true }, { side: 'remote', path: '/srv', name: 'app.yml', profile: sftp, connectionId: 'tab-1' });
  assert.deepEqual(server, {
    attachment: { name: 'app.yml', language: 'yaml', text: 'x: 1\n', truncated: true },
    source: { side: 'remote', path: '/srv', name: 'app.yml', profile: sftp, connectionId: 'tab-1', sha256: 'ab'.repeat(32), truncated: true },
  });
  const local = ondriAttachmentOf({ ...prepared, sha256: undefined }, { side: 'local', path: '/home/a', name: 'app.yml', profile: sftp, connectionId: 'tab-1' });
  assert.deepEqual(local.source, { side: 'local', path: '/home/a', name: 'app.yml', profile: null, connectionId: '', sha256: '', truncated: false });
  assert.equal(local.attachment.truncated, false);
});
