// The built-in text editor: a small UTF-8 file in a modal dialog with line
// numbers, find and replace, Tab indentation and a status bar. A file of this
// computer is saved in place; a server file is edited in the private copy of
// an edit session and uploaded after each save. The engine hands over the text
// with LF line breaks and puts the file's own endings and byte-order mark back
// on saving. The text only ever goes into the text area's value, and nothing
// replaces a file that changed meanwhile without the person's answer.

import { t } from '../../i18n/lookup.js';
import { $, focusRowActions } from '../core/dom.js';
import { onEvent } from '../core/features.js';
import { visibleName } from '../core/names.js';
import { notice, showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { connectionFields, closeItemDialog, itemTarget } from '../items/dialogs.js';
import {
  forgetEditSession, knownEditIds, mergeEdit, renderEdits, scheduleEditPoll, setEditView, waitForDialog,
} from '../editing/panel.js';
import {
  matchFrom, replaceAllIn, textConflictWording, textEditable, textIndentEdit, textLineCount, textMatches, textPosition,
} from './logic.js';

export const textEditor = {
  target: null, doc: null, session: null, startedHere: false, saved: '', pending: false, saving: '', lineCount: 0,
  findOpen: false,
};

const area = () => $('text-editor-text');

// The item the dialog showed as it closes, so the focus goes back to its row.
let closingTarget = null;

function serverTarget(target) {
  return Boolean(target) && target.side === 'remote';
}

// Back to the text after a question. The browser hands the focus back to the
// text area as the question closes but may leave it without a caret that
// takes typing, so it is given the focus afresh.
// `caret` is the selection from before the question.
function focusText(caret) {
  const text = area();
  if (!$('text-editor-dialog').open) return;
  if (document.activeElement === text) text.blur();
  text.focus();
  if (caret) text.setSelectionRange(Math.min(caret[0], text.value.length), Math.min(caret[1], text.value.length));
}

// Back to the text after a question, unless a key pressed since it closed
// already moved on within the editor (a find opened right after Escape): the
// dialog's close event comes a task after the browser gave focus back.
function focusTextAfterQuestion(caret) {
  const active = document.activeElement;
  if (active && active !== area() && active !== document.body && $('text-editor-dialog').contains(active)) return;
  focusText(caret);
}

function caretOf() {
  const text = area();
  return [text.selectionStart, text.selectionEnd];
}

function dirty() {
  return Boolean(textEditor.target) && (textEditor.pending || area().value !== textEditor.saved);
}

export function textEditorDirty() {
  return dirty();
}

function readOnly() {
  return Boolean(textEditor.doc && textEditor.doc.readOnly);
}

// The document and, for a server file, its edit session: { doc, session,
// startedHere } or { problem }.
async function readTextTarget(target) {
  if (!serverTarget(target)) {
    const answer = await request('local-text-read', { path: target.folder, name: target.entry.name });
    if (answer.error || !answer.textDoc) return { problem: answer.error || { title: t('text.cannotOpen'), next: '' } };
    return { doc: answer.textDoc, session: null, startedHere: false };
  }
  const known = knownEditIds();
  const start = await request('edit-start', {
    profile: target.profile, path: target.folder, name: target.entry.name, kind: 'file', ...connectionFields(target),
  });
  if (start.error || !start.edit) return { problem: start.error || { title: t('text.cannotOpen'), next: '' } };
  const session = start.edit;
  const startedHere = !known.has(session.id);
  mergeEdit(session);
  renderEdits();
  scheduleEditPoll();
  const read = await request('edit-read', { id: session.id });
  if (read.error || !read.textDoc) {
    if (startedHere) {
      const closed = await request('edit-close', { id: session.id });
      if (!closed.error) forgetEditSession(session.id);
    }
    return { problem: read.error || { title: t('text.cannotOpen'), next: '' } };
  }
  if (start.notice) notice(start.notice);
  return { doc: read.textDoc, session: read.edit || session, startedHere };
}

function showTextEditor(target, doc, session, startedHere) {
  Object.assign(textEditor, {
    target, doc, session, startedHere, saved: doc.text || '', pending: false, saving: '', lineCount: 0,
  });
  closeItemDialog();
  $('text-editor-title').textContent = visibleName(target.entry.name);
  $('text-editor-location').textContent = session
    ? t('text.locServer', { host: visibleName(session.host || ''), path: visibleName(session.path || '') })
    : t('preview.locLocal', { path: visibleName(target.folder) });
  const text = area();
  text.value = doc.text || '';
  text.readOnly = Boolean(doc.readOnly);
  text.scrollTop = 0;
  text.scrollLeft = 0;
  showDialogError('text-editor-error', null);
  closeTextFind(false);
  const dialog = $('text-editor-dialog');
  if (!dialog.open) dialog.showModal();
  text.focus();
  text.setSelectionRange(0, 0);
  renderTextEditor();
}

function renderGutter() {
  const text = area();
  const count = textLineCount(text.value);
  const gutter = $('text-editor-lines');
  if (count !== textEditor.lineCount) {
    textEditor.lineCount = count;
    const numbers = new Array(count);
    for (let i = 0; i < count; i += 1) numbers[i] = i + 1;
    gutter.textContent = numbers.join('\n');
  }
  gutter.scrollTop = text.scrollTop;
}

export function renderTextPosition() {
  const text = area();
  const { line, column } = textPosition(text.value, text.selectionStart);
  $('text-editor-position').textContent = t('text.position', { line, column });
}

export function renderTextEditor() {
  const doc = textEditor.doc;
  if (!doc) return;
  renderGutter();
  renderTextPosition();
  $('text-editor-encoding').textContent = doc.bom ? t('text.bom') : 'UTF-8';
  const eol = doc.lineEnding || 'LF';
  $('text-editor-eol').textContent = doc.mixed ? t('text.mixed', { eol }) : eol;
  let status = '';
  if (textEditor.saving) status = textEditor.saving;
  else if (readOnly()) status = t('text.readOnly');
  else if (serverTarget(textEditor.target) && textEditor.pending && area().value === textEditor.saved) status = t('text.savedLocally');
  $('text-editor-state').textContent = status;
  $('text-editor-dirty').hidden = !dirty();
  const save = $('text-editor-save');
  save.disabled = Boolean(textEditor.saving) || readOnly() || !textEditor.target;
  save.textContent = t(serverTarget(textEditor.target) ? 'text.saveUpload' : 'common.save');
  for (const id of ['text-editor-replace', 'text-editor-replace-all']) $(id).disabled = readOnly();
}

// A save's outcome: null when a server file was saved into its copy and the
// upload follows, else { done }, { conflict, problem } or { problem }.
async function writeTextCopy(force) {
  const target = textEditor.target;
  const doc = textEditor.doc;
  const text = area().value;
  const fields = {
    text, bom: Boolean(doc.bom), lineEnding: doc.lineEnding || 'LF', expectModified: doc.modified || 0,
    expectSize: doc.size || 0, expectSha256: doc.sha256 || '', force,
  };
  const session = textEditor.session;
  const answer = serverTarget(target)
    ? await request('edit-write', { id: session.id, ...fields })
    : await request('local-text-write', { path: target.folder, name: target.entry.name, ...fields });
  if (textEditor.target !== target) return { done: true };
  if (answer.error && answer.error.code === 'LOCAL_CHANGED') return { conflict: 'disk', problem: answer.error };
  if (answer.error || !answer.textDoc) return { problem: answer.error || { title: t('text.cannotSave'), next: '' } };
  textEditor.doc = { ...doc, size: answer.textDoc.size, modified: answer.textDoc.modified, sha256: answer.textDoc.sha256 };
  textEditor.saved = text;
  if (!serverTarget(target)) return { done: true };
  if (answer.edit) {
    mergeEdit(answer.edit);
    textEditor.session = answer.edit;
    renderEdits();
  }
  textEditor.pending = true;
  return null;
}

async function uploadTextCopy(force) {
  const session = textEditor.session;
  // The panel shows the upload, and its automatic upload leaves the copy alone.
  setEditView(session.id, { state: 'uploading' });
  renderEdits();
  const fields = { id: session.id, force };
  if (session.connectionId) fields.connectionId = session.connectionId;
  const answer = await request('edit-upload', fields);
  const conflict = Boolean(answer.error && answer.error.code === 'EDIT_CONFLICT');
  // A conflict stays on the panel's row too, so that its automatic upload does
  // not ask a second question over the editor's.
  setEditView(session.id, conflict ? { state: 'conflict', conflict: answer.error.conflict || {} } : null);
  if (answer.edit) mergeEdit(answer.edit);
  renderEdits();
  if (conflict) return { conflict: 'server', problem: answer.error };
  if (answer.error) return { problem: answer.error };
  if (textEditor.session && textEditor.session.id === session.id) {
    if (answer.edit) textEditor.session = answer.edit;
    textEditor.pending = false;
  }
  return { done: true, notice: answer.notice || null };
}

export async function saveTextEditor(force = false, uploadOnly = false) {
  const target = textEditor.target;
  if (!target || textEditor.saving || readOnly()) return;
  textEditor.saving = t('text.saving');
  showDialogError('text-editor-error', null);
  renderTextEditor();
  let outcome = null;
  try {
    if (!uploadOnly) outcome = await writeTextCopy(force);
    if ((outcome === null || uploadOnly) && textEditor.target === target && serverTarget(target)) {
      textEditor.saving = t('edit.uploading');
      renderTextEditor();
      outcome = await uploadTextCopy(uploadOnly && force);
    }
  } finally {
    textEditor.saving = '';
    renderTextEditor();
  }
  if (textEditor.target !== target || !outcome) return;
  if (outcome.conflict) resolveTextConflict(outcome.conflict, outcome.problem);
  else if (outcome.problem) showDialogError('text-editor-error', outcome.problem);
  else if (outcome.notice) showDialogError('text-editor-error', outcome.notice);
}

export async function resolveTextConflict(where, problem) {
  if ($('text-conflict-dialog').open) return;
  const wording = textConflictWording(where, problem);
  $('text-conflict-title').textContent = wording.title;
  $('text-conflict-text').textContent = wording.text;
  const detail = $('text-conflict-detail');
  detail.textContent = wording.detail;
  detail.hidden = wording.detail === '';
  const caret = caretOf();
  const answer = await waitForDialog('text-conflict-dialog');
  if (answer === 'overwrite') {
    // A server conflict repeats only the upload; a disk conflict writes again
    // and then uploads a server copy with the ordinary check.
    await saveTextEditor(true, where === 'server');
    if (textEditor.target && !$('text-conflict-dialog').open) focusTextAfterQuestion(caret);
  } else if (answer === 'reload') {
    await reloadTextEditor(where);
  } else {
    focusTextAfterQuestion(caret);
  }
}

async function reloadTextEditor(where) {
  const target = textEditor.target;
  if (!target) return;
  const session = textEditor.session;
  let result;
  if (serverTarget(target) && where === 'server') {
    const closed = await request('edit-close', { id: session.id });
    if (closed.error) {
      showDialogError('text-editor-error', closed.error);
      return;
    }
    forgetEditSession(session.id);
    result = await readTextTarget(target);
  } else if (serverTarget(target)) {
    const read = await request('edit-read', { id: session.id });
    result = read.error || !read.textDoc
      ? { problem: read.error || { title: t('text.cannotOpen'), next: '' } }
      : { doc: read.textDoc, session: read.edit || session, startedHere: textEditor.startedHere };
  } else {
    result = await readTextTarget(target);
  }
  if (textEditor.target !== target) return;
  if (result.problem) {
    showDialogError('text-editor-error', result.problem);
    // Without its session the editor has nothing to save into: it can only close.
    if (serverTarget(target)) {
      textEditor.target = null;
      renderTextEditor();
    }
    return;
  }
  showTextEditor(target, result.doc, result.session, result.startedHere);
}

export async function closeTextEditor() {
  const dialog = $('text-editor-dialog');
  const target = textEditor.target;
  if (!target) {
    dialog.close();
    return;
  }
  if (textEditor.saving) return;
  if (dirty()) {
    const name = visibleName(target.entry.name);
    $('text-close-text').textContent = t(serverTarget(target) ? 'text.closeRemote' : 'text.closeLocal', { name });
    const caret = caretOf();
    if ((await waitForDialog('text-close-dialog')) !== 'discard') {
      focusTextAfterQuestion(caret);
      return;
    }
    if (textEditor.target !== target) return;
  }
  const { session, startedHere } = textEditor;
  closingTarget = target;
  textEditor.target = null;
  dialog.close();
  if (session && startedHere) {
    const closed = await request('edit-close', { id: session.id });
    if (closed.error) notice(closed.error);
    else forgetEditSession(session.id);
  }
}

// Every change the editor makes itself goes through the browser's undoable
// insert, so Ctrl+Z takes it back; a plain replacement where that is missing.
function applyTextEdit(start, end, replacement, selStart, selEnd) {
  const text = area();
  const expected = text.value.slice(0, start) + replacement + text.value.slice(end);
  text.focus();
  text.setSelectionRange(start, end);
  let done = false;
  try {
    done = replacement === '' ? document.execCommand('delete') : document.execCommand('insertText', false, replacement);
  } catch {
    done = false;
  }
  if (!done || text.value !== expected) {
    text.value = expected;
  }
  text.setSelectionRange(selStart, selEnd);
  renderTextEditor();
}

function textIndent(outdent) {
  const text = area();
  const edit = textIndentEdit(text.value, text.selectionStart, text.selectionEnd, outdent);
  if (edit) applyTextEdit(edit.start, edit.end, edit.text, edit.selStart, edit.selEnd);
}

function lineHeight() {
  const value = parseFloat(getComputedStyle(area()).lineHeight);
  return Number.isFinite(value) && value > 0 ? value : 18;
}

function revealMatch(match) {
  const text = area();
  const height = lineHeight();
  const top = (textLineCount(text.value.slice(0, match.start)) - 1) * height;
  if (top < text.scrollTop || top > text.scrollTop + text.clientHeight - 2 * height) {
    text.scrollTop = Math.max(0, top - 3 * height);
  }
  renderGutter();
}

function setFindStatus(text) {
  $('text-editor-find-status').textContent = text;
}

function findCount() {
  const query = $('text-editor-query').value;
  if (!query) return setFindStatus('');
  const count = textMatches(area().value, query).length;
  setFindStatus(count === 0 ? t('palette.noResults') : t('text.found', { count }));
}

export function findText(direction, fromStart) {
  const text = area();
  const query = $('text-editor-query').value;
  if (!query) return setFindStatus('');
  const matches = textMatches(text.value, query);
  const backwards = direction < 0;
  const from = fromStart || backwards ? text.selectionStart : text.selectionEnd;
  const at = matchFrom(matches, from, backwards);
  if (at < 0) return setFindStatus(t('palette.noResults'));
  text.setSelectionRange(matches[at].start, matches[at].end);
  revealMatch(matches[at]);
  renderTextPosition();
  setFindStatus(t('text.findPosition', { current: at + 1, total: matches.length }));
}

function replaceText() {
  if (readOnly() || !textEditor.target) return;
  const text = area();
  const query = $('text-editor-query').value;
  const match = textMatches(text.value, query).find((m) => m.start === text.selectionStart && m.end === text.selectionEnd);
  if (match) {
    const replacement = $('text-editor-replacement').value;
    applyTextEdit(match.start, match.end, replacement, match.start + replacement.length, match.start + replacement.length);
    $('text-editor-query').focus();
  }
  findText(1, false);
}

function replaceAllText() {
  if (readOnly() || !textEditor.target) return;
  const text = area();
  const caret = text.selectionStart;
  const result = replaceAllIn(text.value, $('text-editor-query').value, $('text-editor-replacement').value);
  if (result.count === 0) {
    setFindStatus(t('palette.noResults'));
    return;
  }
  const at = Math.min(caret, result.text.length);
  applyTextEdit(0, text.value.length, result.text, at, at);
  setFindStatus(t('text.replaced', { count: result.count }));
}

export function openTextFind(replace) {
  const text = area();
  $('text-editor-find').hidden = false;
  $('text-editor-replace-row').hidden = !replace;
  textEditor.findOpen = true;
  const selected = text.value.slice(text.selectionStart, text.selectionEnd);
  const query = $('text-editor-query');
  if (selected && !selected.includes('\n')) query.value = selected;
  findCount();
  if (replace && query.value !== '') {
    $('text-editor-replacement').focus();
    $('text-editor-replacement').select();
  } else {
    query.focus();
    query.select();
  }
}

export function closeTextFind(focusText = true) {
  $('text-editor-find').hidden = true;
  textEditor.findOpen = false;
  setFindStatus('');
  if (focusText) area().focus();
}

function commandKey(event) {
  return event.ctrlKey || event.metaKey;
}

function editorKeys(event) {
  if (event.isComposing) return;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (commandKey(event) && key === 's' && !event.altKey && !event.shiftKey) {
    event.preventDefault();
    saveTextEditor();
  } else if (commandKey(event) && key === 'f' && !event.shiftKey) {
    event.preventDefault();
    openTextFind(event.altKey);
  } else if (commandKey(event) && key === 'g' && !event.altKey) {
    event.preventDefault();
    if (!textEditor.findOpen) openTextFind(false);
    findText(event.shiftKey ? -1 : 1, false);
  } else if (key === 'Escape' && event.target.closest('#text-editor-find')) {
    event.preventDefault();
    closeTextFind();
  }
}

function textAreaKeys(event) {
  if (event.isComposing || event.key !== 'Tab' || event.altKey || event.metaKey || event.ctrlKey || readOnly()) return;
  event.preventDefault();
  textIndent(event.shiftKey);
}

async function textEditItem() {
  const target = itemTarget;
  const button = $('item-text-edit');
  if (!target || button.disabled || !textEditable(target.side, target.entry, target.profile)) return;
  button.disabled = true;
  button.textContent = t(serverTarget(target) ? 'edit.downloading' : 'text.opening');
  showDialogError('item-error', null);
  const own = {
    side: target.side, folder: target.folder, profile: target.profile, connectionId: target.connectionId, entry: target.entry,
  };
  try {
    const result = await readTextTarget(own);
    if (result.problem) {
      if ($('item-dialog').open && itemTarget === target) showDialogError('item-error', result.problem);
      else notice(result.problem);
      return;
    }
    showTextEditor(own, result.doc, result.session, result.startedHere);
  } finally {
    button.disabled = false;
    button.textContent = t('common.edit');
  }
}

function renderTextEditAction({ target, action }) {
  $('item-text-edit').hidden = action !== '' || !target || !textEditable(target.side, target.entry, target.profile);
}

function forgetEditor() {
  const target = textEditor.target || closingTarget;
  closingTarget = null;
  Object.assign(textEditor, {
    target: null, doc: null, session: null, startedHere: false, saved: '', pending: false, saving: '', lineCount: 0,
  });
  area().value = '';
  $('text-editor-lines').textContent = '';
  closeTextFind(false);
  if (target) focusRowActions(target.side, target.entry.path || '');
}

export function wireTextEditor() {
  $('item-text-edit').addEventListener('click', textEditItem);
  onEvent('item-menu-changed', renderTextEditAction);
  const dialog = $('text-editor-dialog');
  const text = area();
  $('text-editor-save').addEventListener('click', () => saveTextEditor());
  $('text-editor-close').addEventListener('click', closeTextEditor);
  dialog.addEventListener('keydown', editorKeys);
  // Escape never closes the editor by itself: it asks first when there are
  // changes, and the questions above it answer their own Escape.
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    if (!$('text-close-dialog').open && !$('text-conflict-dialog').open) closeTextEditor();
  });
  dialog.addEventListener('close', forgetEditor);
  text.addEventListener('keydown', textAreaKeys);
  text.addEventListener('input', renderTextEditor);
  text.addEventListener('scroll', () => {
    $('text-editor-lines').scrollTop = text.scrollTop;
  }, { passive: true });
  for (const name of ['keyup', 'mouseup', 'select', 'focus']) text.addEventListener(name, renderTextPosition);
  const query = $('text-editor-query');
  query.addEventListener('input', () => findText(1, true));
  query.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    findText(event.shiftKey ? -1 : 1, false);
  });
  $('text-editor-replacement').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    replaceText();
  });
  $('text-editor-prev').addEventListener('click', () => findText(-1, false));
  $('text-editor-next').addEventListener('click', () => findText(1, false));
  $('text-editor-replace').addEventListener('click', replaceText);
  $('text-editor-replace-all').addEventListener('click', replaceAllText);
  $('text-editor-find-close').addEventListener('click', () => closeTextFind());
  window.addEventListener('beforeunload', (event) => {
    if (!dirty()) return;
    event.preventDefault();
    event.returnValue = '';
  });
}
