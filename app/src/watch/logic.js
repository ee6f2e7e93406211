// Watch and upload's rules that need no document: why the button is
// disabled, how typed patterns are split, and the wording of an event.
// Document-free: node's tests import it as the page does.

import { localizeIssue, t } from '../../i18n/lookup.js';

export const watchPollInterval = 2000;
export const watchLimit = 3;
// The engine's own list, always applied; the page sends only the person's additions.
export const watchDefaults = ['.git/', 'node_modules/', '.DS_Store', '*.swp', '*~', '.tarvolin-*'];

// The reason the button is disabled, or "" when it can start a watch.
export function watchBlockReason({ profile, local, remote, watches }) {
  if (!profile) return t('palette.connectFirst');
  if ((profile.protocol || 'sftp') !== 'sftp') return t('watch.sftpOnly');
  if (!local || !local.path || !remote || !remote.path) return t('watch.openFolders');
  if (watches.length >= watchLimit) return t('watch.limit', { count: watchLimit });
  return '';
}

// The typed patterns, split at white space and commas, without empty pieces.
export function watchPatterns(text) {
  return String(text || '').split(/[\s,]+/).map((piece) => piece.trim()).filter(Boolean);
}

// The list after an answer's `watch`: a record with the same id is replaced.
export function withWatch(watches, watch) {
  if (!watch || typeof watch.id !== 'string') return watches;
  const at = watches.findIndex((known) => known.id === watch.id);
  if (at < 0) return [...watches, watch];
  return watches.map((known, i) => (i === at ? watch : known));
}

function localizedTitle(params) {
  if (typeof params.title !== 'string') return '';
  if (typeof params.cause !== 'string') return params.title;
  const shown = localizeIssue({ code: params.cause, title: params.title, next: '' });
  return (shown && shown.title) || params.title;
}

// An event in the interface language: the key "watch.event." and its code
// with the event's params, else the engine's own English text.
export function watchEventText(event) {
  const code = event && typeof event.code === 'string' ? event.code : '';
  const key = `watch.event.${code}`;
  const params = event && event.params && typeof event.params === 'object' ? { ...event.params } : {};
  if (!code || t(key) === key) return (event && event.text) || '';
  if (typeof params.count === 'number') params.files = t('count.file', { count: params.count });
  const title = localizedTitle(params);
  if (title) params.title = title;
  let text = t(key, params);
  if ((code === 'WATCH_UPLOADED' || code === 'WATCH_REPLACED') && title) text += ` – ${title}`;
  return text;
}

// The counts line of one watch.
export function watchCounts(watch) {
  const line = t('watch.counts', {
    uploads: t('count.upload', { count: watch.uploaded || 0 }),
    pending: watch.pending || 0,
    failed: watch.failed || 0,
    files: t('count.file', { count: watch.files || 0 }),
  });
  return watch.current ? `${line} · ${t('watch.uploading', { name: watch.current })}` : line;
}
