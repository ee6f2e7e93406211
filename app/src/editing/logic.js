// The Editing panel's rules that need no document: the state a session's row
// shows, and the wording of the question a refused upload asks.
// Document-free: node's tests import it as the page does.

import { formatDateTime, locale, t } from '../../i18n/lookup.js';
import { formatSize } from '../core/format.js';
import { visibleName } from '../core/names.js';

export const editPollInterval = 2000;
// Double quotes: a storage key, not a text of the translation tables.
export const editAutoKey = "tarvolin.editAuto";

export function editAutoFrom(stored) {
  return stored === '1';
}

function uploadTime(seconds) {
  return new Intl.DateTimeFormat(locale(), { hour: '2-digit', minute: '2-digit' }).format(new Date(seconds * 1000));
}

// The state of one row, the first that applies: what the engine says of the
// copy, and what only this page knows (an upload it started, a conflict it
// met, a failed upload). `view` is that page state, or undefined.
export function editStatus(session, view) {
  const state = view && view.state;
  if (session.uploading || state === 'uploading') return { state: 'uploading', text: t('edit.uploading') };
  if (session.missing) return { state: 'missing', text: t('edit.missing') };
  if (state === 'conflict') return { state: 'conflict', text: t('edit.conflict') };
  if (session.changed && state === 'error') return { state: 'error', text: t('edit.failedRetry') };
  if (session.changed) return { state: 'changed', text: t('edit.changedUpload') };
  if (session.uploaded) return { state: 'uploaded', text: t('edit.uploaded', { time: uploadTime(session.uploaded) }) };
  return { state: 'unchanged', text: t('edit.unchanged') };
}

// The second line of a row: where the file lives on the server.
export function editWhere(session) {
  const where = `${visibleName(session.host || '')} · ${visibleName(session.path || '')}`;
  return session.weakCheck ? `${where} · ${t('edit.sizeCheckOnly')}` : where;
}

function serverTime(seconds) {
  return Number.isFinite(Number(seconds)) && Number(seconds) > 0 ? formatDateTime(Number(seconds) * 1000) : t('edit.unknownTime');
}

// The text and the detail line of the question before replacing a server file
// that someone else changed (or deleted) since it was opened.
export function editConflictWording(session, conflict) {
  const details = conflict || {};
  const path = visibleName(session.path || '');
  if (details.missing) return { text: t('edit.conflictMissing', { name: visibleName(session.name || '') }), detail: path };
  let detail = t('edit.conflictDetail', {
    path, opened: serverTime(details.openedModified), openedSize: formatSize(details.openedSize || 0),
    current: serverTime(details.currentModified), currentSize: formatSize(details.currentSize || 0),
  });
  if (details.weak) detail += ` · ${t('edit.sizeOnly')}`;
  return { text: t('edit.conflictChanged'), detail };
}
