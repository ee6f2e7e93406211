// The permissions dialog's parser and the state its controls take, in node
// without a document: the hint's promise of one to four octal digits, the
// special bits behind their own box, and a preview bound to mode, recursion
// and scope.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import { parseOctal, permView } from '../../app/src/permissions/logic.js';

test('a mode is one to four octal digits, spaces around them aside', () => {
  const cases = [
    ['644', 0o644], ['0755', 0o755], ['4755', 0o4755], ['7777', 0o7777], ['64', 0o64], ['7', 0o7], [' 600 ', 0o600],
    ['', null], ['   ', null], ['8', null], ['648', null], ['77777', null], ['0o644', null], ['-1', null], ['6 4', null],
    ['１２３', null], [undefined, null],
  ];
  for (const [text, want] of cases) assert.equal(parseOctal(text), want, JSON.stringify(text));
});

test('the controls follow the mode, the kind, the special box and the preview', () => {
  // The key a preview of 755 on the whole tree keeps.
  const previewed = permView({ text: '755', kind: 'folder', recursive: true, applyTo: 'all' }).key;
  const base = { kind: 'file', recursive: false, applyTo: 'all', allowSpecial: false, working: false, previewKey: '' };
  const cases = [
    // A plain change of one item may be applied at once; it has no preview.
    [{ text: '644' }, { warning: '', special: false, canPreview: false, canApply: true }],
    [{ text: '8' }, { warning: 'perm.incomplete', canApply: false }],
    [{ text: '646' }, { warning: 'perm.worldFile', canApply: true }],
    [{ text: '777', kind: 'folder' }, { warning: 'perm.worldFolder', canApply: true }],
    // A recursive change limited to files warns as a file does.
    [{ text: '777', kind: 'folder', recursive: true, applyTo: 'files' }, { warning: 'perm.worldFile' }],
    // Special bits need their box for both buttons.
    [{ text: '4755' }, { special: true, canApply: false }],
    [{ text: '4755', allowSpecial: true }, { special: true, canApply: true }],
    // A recursive change needs a preview of the same mode, recursion and scope.
    [{ text: '755', kind: 'folder', recursive: true }, { recursive: true, canPreview: true, canApply: false }],
    [{ text: '755', kind: 'folder', recursive: true, previewKey: previewed }, { previewValid: true, canApply: true }],
    [{ text: '755', kind: 'folder', recursive: true, applyTo: 'files', previewKey: previewed }, { previewValid: false, canApply: false }],
    [{ text: '750', kind: 'folder', recursive: true, previewKey: previewed }, { previewValid: false, canApply: false }],
    // A file is never recursive, whatever the box says.
    [{ text: '755', recursive: true }, { recursive: false, canPreview: false, canApply: true }],
    // Nothing starts while a request is in flight.
    [{ text: '755', kind: 'folder', recursive: true, working: true, previewKey: previewed }, { canPreview: false, canApply: false }],
  ];
  for (const [given, want] of cases) {
    const view = permView({ ...base, ...given });
    for (const [field, value] of Object.entries(want)) assert.equal(view[field], value, `${JSON.stringify(given)}: ${field}`);
  }
});
