// The Editing panel: server files opened in their default application from a
// private copy the engine keeps. The engine holds the sessions, so the list
// comes back after a reload of the page; the page keeps only what the engine
// cannot know (an upload it started, a conflict it met, a failed upload). A
// copy saved in its application is uploaded with a click, or at the next poll
// with the automatic setting, but an upload that would replace someone else's
// change always waits for the person's answer.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { onEvent, registerFeature } from '../core/features.js';
import { visibleName } from '../core/names.js';
import { notice, showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { closeItemDialog, connectionFields, itemTarget, lockOpenItemChanges } from '../items/dialogs.js';
import { editAutoFrom, editAutoKey, editConflictWording, editPollInterval, editStatus, editWhere } from './logic.js';

// `sessions` as the last poll answered them, with the answers of other actions
// merged in by id; `view` the page's own state of a session ({state:
// 'uploading'}, {state: 'conflict', conflict}, {state: 'error', error}).
export const editState = { sessions: [], view: new Map(), timer: null, polling: false, auto: false, merges: 0 };

function findSession(id) {
  return editState.sessions.find((session) => session.id === id) || null;
}

export function mergeEdit(session) {
  if (!session || typeof session.id !== 'string') return;
  editState.merges += 1;
  const at = editState.sessions.findIndex((known) => known.id === session.id);
  if (at >= 0) editState.sessions[at] = session;
  else editState.sessions.push(session);
}

// The page's own state of a session: set it, or drop it with null.
export function setEditView(id, view) {
  if (view) editState.view.set(id, view);
  else editState.view.delete(id);
}

export function editView(id) {
  return editState.view.get(id);
}

export function knownEditIds() {
  return new Set(editState.sessions.map((session) => session.id));
}

// A session that ended elsewhere (the editor closed it) leaves the list.
export function forgetEditSession(id) {
  editState.sessions = editState.sessions.filter((session) => session.id !== id);
  editState.view.delete(id);
  renderEdits();
  scheduleEditPoll();
}

// Shows a dialog whose form closes it with a button's value; resolves with
// that value, or "" when it was closed with Escape.
export function waitForDialog(id) {
  const dialog = $(id);
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue || ''), { once: true });
    if (!dialog.open) dialog.showModal();
    const first = dialog.querySelector('[autofocus]');
    if (first) first.focus();
  });
}

export function scheduleEditPoll() {
  clearTimeout(editState.timer);
  editState.timer = null;
  if (editState.sessions.length > 0) editState.timer = setTimeout(pollEdits, editPollInterval);
}

async function pollEdits() {
  if (editState.polling) return;
  editState.polling = true;
  const merges = editState.merges;
  try {
    const answer = await request('edit-status', {}, { quiet: true });
    // An answer that set out before another action reported a session would
    // bring its older state back; the next poll gives the news.
    if (!answer.error && merges === editState.merges) {
      editState.sessions = Array.isArray(answer.edits) ? answer.edits : [];
      for (const [id, view] of [...editState.view]) {
        const session = findSession(id);
        // A failed upload is tried again only after a click, or once the copy
        // no longer differs from the server.
        if (!session || (view.state === 'error' && !session.changed)) editState.view.delete(id);
      }
      renderEdits();
      autoUploadEdits();
    }
  } finally {
    editState.polling = false;
    scheduleEditPoll();
  }
}

function rowButton(text, label, className, role, action) {
  const button = element('button', text, className);
  button.type = 'button';
  button.dataset.role = role;
  if (label) button.setAttribute('aria-label', label);
  button.addEventListener('click', action);
  return button;
}

function editRow(session) {
  const status = editStatus(session, editView(session.id));
  const name = visibleName(session.name || '');
  const row = element('li', null, 'edit-row');
  row.dataset.id = session.id;
  row.dataset.state = status.state;
  const label = element('div', null, 'edit-label');
  label.append(element('strong', name, 'edit-name'), element('span', editWhere(session), 'edit-where'));
  label.title = `${name}\n${editWhere(session)}`;
  let indicator;
  if (status.state === 'changed' || status.state === 'error') {
    indicator = rowButton(status.text, t('edit.uploadName', { name }), 'primary edit-status', 'status', () => uploadEdit(session.id));
  } else if (status.state === 'conflict') {
    indicator = rowButton(status.text, t('edit.resolveFor', { name }), 'edit-status', 'status', () => resolveEditConflict(session.id));
  } else {
    indicator = element('span', status.text, 'edit-status');
    indicator.dataset.role = 'status';
  }
  indicator.dataset.state = status.state;
  const open = rowButton(t('edit.open'), t('edit.openAgain', { name }), 'edit-open', 'open', () => openEdit(session.id));
  const close = rowButton(t('common.close'), t('edit.closeName', { name }), 'edit-close', 'close', () => closeEdit(session.id));
  close.disabled = status.state === 'uploading';
  row.append(label, indicator, open, close);
  return row;
}

// Rows are drawn again on every poll; a row whose button had the focus hands
// it to the same button of its new row.
export function renderEdits() {
  const section = $('editing');
  const list = $('edit-list');
  if (!section || !list) return;
  section.hidden = editState.sessions.length === 0;
  const focused = document.activeElement && list.contains(document.activeElement) ? document.activeElement : null;
  const focusedRow = focused && focused.closest('.edit-row');
  const focusId = focusedRow ? focusedRow.dataset.id : '';
  const focusRole = focused ? focused.dataset.role || '' : '';
  list.replaceChildren(...editState.sessions.map(editRow));
  if (!focusId) return;
  const row = [...list.children].find((item) => item.dataset.id === focusId);
  const target = row && (row.querySelector(`button[data-role="${focusRole}"]:not([disabled])`) || row.querySelector('button:not([disabled])'));
  if (target) target.focus();
  else if (!section.hidden) $('edit-auto').focus();
}

function conflictDialogOpen() {
  return $('edit-conflict-dialog').open;
}

export async function uploadEdit(id, force = false, automatic = false) {
  const session = findSession(id);
  const view = editView(id);
  if (!session || (view && view.state === 'uploading')) return false;
  setEditView(id, { state: 'uploading' });
  renderEdits();
  const fields = { id, force };
  if (session.connectionId) fields.connectionId = session.connectionId;
  const answer = await request('edit-upload', fields);
  const problem = answer.error;
  if (problem && problem.code === 'EDIT_CONFLICT') {
    setEditView(id, { state: 'conflict', conflict: problem.conflict || {} });
    renderEdits();
    // A second automatic upload that meets a conflict while the question is
    // shown for another file waits on its row's button.
    if (!(automatic && conflictDialogOpen())) resolveEditConflict(id);
    return false;
  }
  if (problem) {
    setEditView(id, { state: 'error', error: problem });
    notice(problem);
    renderEdits();
    return false;
  }
  setEditView(id, null);
  mergeEdit(answer.edit);
  renderEdits();
  // The upload went through, but what it could not keep (the server file's
  // permissions) is said.
  if (answer.notice) notice(answer.notice);
  return true;
}

export async function openEdit(id) {
  const answer = await request('edit-open', { id });
  if (answer.error) {
    notice(answer.error);
    return false;
  }
  if (answer.edit) {
    mergeEdit(answer.edit);
    renderEdits();
  }
  return true;
}

export async function resolveEditConflict(id) {
  const session = findSession(id);
  const view = editView(id);
  if (!session || !view || view.state !== 'conflict' || conflictDialogOpen()) return false;
  const wording = editConflictWording(session, view.conflict);
  $('edit-conflict-text').textContent = wording.text;
  $('edit-conflict-detail').textContent = wording.detail;
  const answer = await waitForDialog('edit-conflict-dialog');
  if (answer !== 'replace') return false;
  setEditView(id, null);
  return uploadEdit(id, true);
}

export async function closeEdit(id) {
  const session = findSession(id);
  const view = editView(id);
  if (!session || session.uploading || (view && view.state === 'uploading')) return false;
  if (session.changed || (view && view.state === 'conflict')) {
    $('edit-close-text').textContent = t('edit.closeUnsaved', { name: visibleName(session.name || '') });
    if ((await waitForDialog('edit-close-dialog')) !== 'close') return false;
  }
  const answer = await request('edit-close', { id });
  if (answer.error) {
    notice(answer.error);
    return false;
  }
  forgetEditSession(id);
  return true;
}

// Every changed copy that nothing else holds is uploaded, one after another:
// the engine runs one upload at a time.
async function autoUploadEdits() {
  if (!editState.auto) return;
  const waiting = editState.sessions.filter((session) => session.changed && !session.missing && !session.uploading && !editView(session.id));
  for (const session of waiting) {
    if (!editState.auto) return;
    if (findSession(session.id) && !editView(session.id)) await uploadEdit(session.id, false, true);
  }
}

export function editAutoUpload() {
  return editState.auto;
}

export function setEditAutoUpload(on) {
  editState.auto = Boolean(on);
  try {
    localStorage.setItem(editAutoKey, editState.auto ? '1' : '0');
  } catch {
    // Without storage the setting holds for this window.
  }
  if (editState.auto) autoUploadEdits();
}

export function restoreEditAutoUpload() {
  let stored = null;
  try {
    stored = localStorage.getItem(editAutoKey);
  } catch {
    stored = null;
  }
  editState.auto = editAutoFrom(stored);
  return editState.auto;
}

function editableOnServer(target) {
  const entry = target && target.entry;
  return Boolean(entry) && target.side === 'remote' && entry.kind === 'file' && !entry.link && Boolean(target.profile);
}

function renderEditAction({ target, action }) {
  $('item-edit').hidden = action !== '' || !editableOnServer(target);
}

async function editItem() {
  const target = itemTarget;
  const button = $('item-edit');
  if (!editableOnServer(target) || button.disabled) return;
  button.disabled = true;
  button.textContent = t('edit.downloading');
  showDialogError('item-error', null);
  try {
    const known = knownEditIds();
    const answer = await request('edit-start', {
      profile: target.profile, path: target.folder, name: target.entry.name, kind: 'file', ...connectionFields(target),
    });
    if (answer.error || !answer.edit) {
      const problem = answer.error || { title: t('edit.cannotStart'), next: '' };
      if ($('item-dialog').open && itemTarget === target) showDialogError('item-error', problem);
      else notice(problem);
      return;
    }
    mergeEdit(answer.edit);
    renderEdits();
    scheduleEditPoll();
    closeItemDialog();
    if (answer.notice) notice(answer.notice);
    const opened = await request('edit-open', { id: answer.edit.id });
    if (!opened.error) {
      if (opened.edit) {
        mergeEdit(opened.edit);
        renderEdits();
      }
      return;
    }
    notice(opened.error);
    // A program the default application may not have is of no use here: the
    // session started for it goes again, one the editor already held stays.
    if (opened.error.code === 'EDIT_PROGRAM_FILE' && !known.has(answer.edit.id)) {
      const closed = await request('edit-close', { id: answer.edit.id });
      if (!closed.error) {
        forgetEditSession(answer.edit.id);
        renderEdits();
      }
    }
  } finally {
    button.disabled = false;
    button.textContent = t('edit.withDefault');
    lockOpenItemChanges();
  }
}

export function wireEditing() {
  $('item-edit').addEventListener('click', editItem);
  onEvent('item-menu-changed', renderEditAction);
  const auto = $('edit-auto');
  auto.checked = restoreEditAutoUpload();
  auto.addEventListener('change', () => setEditAutoUpload(auto.checked));
  registerFeature('editor', { renderEdits });
  pollEdits();
}
