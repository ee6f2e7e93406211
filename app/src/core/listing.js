// Listing logic of the panels that needs no document: which entries can be
// selected, the sort order, the filter, the virtual window arithmetic, tab
// labels and stored tabs, and folder history.
// Document-free: node's tests import it as the page does.

import { t } from '../../i18n/lookup.js';

const panelRowBuffer = 12;
export const panelRowFallback = 32;
const panelViewportRows = 40;
export const panelMaxRows = 180;
export const maxPanelTabs = 10;
const maxHistory = 100;
const maxStoredPathLength = 4096;

export function selectableEntry(entry) {
  if (!entry) return false;
  if (entry.kind === 'file') return !entry.link || (typeof entry.target === 'string' && entry.target !== '');
  if (entry.kind === 'folder') return !entry.link;
  return false;
}

export function panelRowEnabled(entry) {
  if (!entry) return false;
  if (entry.kind === 'folder') return true;
  return entry.kind === 'file' && selectableEntry(entry);
}

export function linkLabelKey(entry) {
  if (entry.kind === 'other') {
    const known = { broken: 'link.broken', loop: 'link.loop', unresolved: 'link.unresolved', limit: 'link.limit' };
    return known[entry.linkIssue] || 'link.unresolved';
  }
  return 'link.link';
}

export function splitTarget(target) {
  const text = String(target || '');
  const at = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  if (at < 0) return { path: '', name: text };
  let folder = text.slice(0, at);
  if (at === 0) folder = text[0];
  else if (/^[A-Za-z]:$/.test(folder)) folder += text[at];
  return { path: folder, name: text.slice(at + 1) };
}

export function knownMode(mode) {
  return Number.isInteger(mode) && mode >= 0 && mode <= 0o7777;
}

// Nine letters rwx with the set-id and sticky bits as s/S and t/T.
export function modeLetters(mode) {
  if (!knownMode(mode)) return '—';
  const special = [[0o4000, 's', 'S'], [0o2000, 's', 'S'], [0o1000, 't', 'T']];
  let text = '';
  for (let group = 0; group < 3; group += 1) {
    const bits = (mode >> (6 - group * 3)) & 7;
    text += bits & 4 ? 'r' : '-';
    text += bits & 2 ? 'w' : '-';
    const [flag, withExec, withoutExec] = special[group];
    if (mode & flag) text += bits & 1 ? withExec : withoutExec;
    else text += bits & 1 ? 'x' : '-';
  }
  return text;
}

export function modeOctal(mode) {
  return mode.toString(8).padStart(3, '0');
}

export function typeLabel(entry) {
  if (entry.kind === 'file') {
    const dot = entry.name.lastIndexOf('.');
    if (dot > 0 && dot < entry.name.length - 1) return { text: entry.name.slice(dot + 1).toUpperCase() };
    return { key: 'view.type.file' };
  }
  return { key: entry.kind === 'folder' ? 'view.type.folder' : 'view.type.other' };
}

// Folders first, then files, then everything else.
const kindOf = (entry) => (entry.kind === 'folder' ? 0 : entry.kind === 'file' ? 1 : 2);

// Kind, then name alone: the name order split by kind, each part in place (or
// its runs of equal names reversed for a falling order) is exactly what the
// comparator's stable sort gives, without its hundred thousand calls.
function nameSortedEntries(entries, names, nameDir) {
  const { order, rank } = names;
  if (nameDir > 0) {
    // Each entry goes straight to its place: its kind's start plus the
    // entries of that kind before it.
    const kinds = new Uint8Array(entries.length);
    const start = [0, 0, 0];
    for (let i = 0; i < entries.length; i += 1) {
      const kind = kindOf(entries[i]);
      kinds[i] = kind;
      start[kind] += 1;
    }
    start[2] = start[0] + start[1];
    start[1] = start[0];
    start[0] = 0;
    const sorted = new Array(order.length);
    for (const index of order) sorted[start[kinds[index]]++] = entries[index];
    return sorted;
  }
  const parts = [[], [], []];
  for (const index of order) parts[kindOf(entries[index])].push(index);
  const sorted = [];
  for (const part of parts) {
    let end = part.length;
    while (end > 0) {
      let start = end - 1;
      while (start > 0 && rank[part[start - 1]] === rank[part[end - 1]]) start -= 1;
      for (let i = start; i < end; i += 1) sorted.push(entries[part[i]]);
      end = start;
    }
  }
  return sorted;
}

// The display order of a listing, starting from its name order.
export function sortEntriesForView(entries, names, sortValue) {
  const { order, rank } = names;
  const sizeDir = sortValue === 'size' ? -1 : sortValue === 'size-asc' ? 1 : 0;
  const timeDir = sortValue === 'modified' ? -1 : sortValue === 'modified-asc' ? 1 : 0;
  const modeDir = sortValue === 'perms' ? 1 : sortValue === 'perms-desc' ? -1 : 0;
  const nameDir = sortValue === 'name-desc' ? -1 : 1;
  if (!sizeDir && !timeDir && !modeDir) return nameSortedEntries(entries, names, nameDir);
  const sorted = order.slice();
  sorted.sort((ia, ib) => {
    const a = entries[ia];
    const b = entries[ib];
    const byKind = kindOf(a) - kindOf(b);
    if (byKind) return byKind;
    if (sizeDir && a.kind === 'file' && b.kind === 'file' && a.size !== b.size) return (a.size - b.size) * sizeDir;
    if (timeDir) {
      const ta = a.modified > 0;
      const tb = b.modified > 0;
      if (ta !== tb) return ta ? -1 : 1;
      if (ta && a.modified !== b.modified) return (a.modified - b.modified) * timeDir;
    }
    if (modeDir) {
      const ma = knownMode(a.mode);
      const mb = knownMode(b.mode);
      if (ma !== mb) return ma ? -1 : 1;
      if (ma && a.mode !== b.mode) return (a.mode - b.mode) * modeDir;
    }
    return (rank[ia] - rank[ib]) * nameDir;
  });
  return sorted.map((i) => entries[i]);
}

export function filterQuery(text) {
  return String(text || '').trim().toLowerCase().normalize('NFC');
}

export function entryMatches(entry, query, showHidden) {
  if (!showHidden && entry.name.startsWith('.')) return false;
  if (query === '') return true;
  return entry.name.toLowerCase().normalize('NFC').includes(query);
}

// The half-open range of match indexes that get rows, for a list scrolled to
// `scrollTop` whose rows are `rowHeight` tall (0 while unknown).
export function computePanelWindow({ scrollTop = 0, offset = 0, viewHeight = 0, rowHeight = 0, cols = 1, count = 0, include = -1 }) {
  const height = rowHeight > 0 ? rowHeight : panelRowFallback;
  const visible = viewHeight > 0 ? viewHeight : panelViewportRows * height;
  const top = Math.max(0, scrollTop - offset);
  const lines = Math.ceil(count / cols);
  let first = Math.floor(top / height);
  let last = Math.ceil((top + visible) / height);
  if (include >= 0) {
    const line = Math.floor(include / cols);
    if (line < first || line >= last) {
      const length = last - first;
      first = line;
      last = line + length;
    }
  }
  const buffer = cols > 1 ? Math.max(1, Math.ceil(panelRowBuffer / cols)) : panelRowBuffer;
  first = Math.min(Math.max(0, first - buffer), lines);
  last = Math.max(first, Math.min(last + buffer, lines, first + Math.max(1, Math.floor(panelMaxRows / cols))));
  return { first: Math.min(first * cols, count), last: Math.min(last * cols, count) };
}

// Heights of the spacers above and below a window, in pixels.
export function spacerHeights({ first, last, count, cols = 1, rowHeight = 0 }) {
  const height = rowHeight > 0 ? rowHeight : panelRowFallback;
  const lines = Math.ceil(count / cols);
  const above = Math.ceil(first / cols);
  const below = Math.max(0, lines - Math.ceil(last / cols));
  return { top: above * height, bottom: below * height };
}

// A folder's name on its tab, in bookmarks and in the recent lists.
export function tabLabel(path) {
  const label = tabLabelText(path);
  return label === null ? t('tab.home') : label;
}

export function tabLabelText(path) {
  let text = String(path || '');
  if (text.length > 1) text = text.replace(/[\\/]+$/, '');
  if (text === '') return null;
  const at = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  const part = text.slice(at + 1);
  return part === '' ? text : part;
}

// The stored local tabs as {active, paths}, or null when nothing usable is stored.
export function parseStoredTabs(text) {
  let record;
  try {
    record = JSON.parse(text);
  } catch {
    return null;
  }
  if (!record || typeof record !== 'object' || !Array.isArray(record.paths)) return null;
  const paths = record.paths.filter((p) => typeof p === 'string' && p !== '' && p.length <= maxStoredPathLength).slice(0, maxPanelTabs);
  if (paths.length === 0) return null;
  const active = Number.isInteger(record.active) && record.active >= 0 && record.active < paths.length ? record.active : 0;
  return { active, paths };
}

function trimHistory(list) {
  while (list.length > maxHistory) list.shift();
}

// Moves the Back and Forward lists after a folder changed from `previous` to `current`.
export function commitHistoryLists(history, previous, current, mode) {
  if (!previous || previous === current || mode === 'tab') return;
  if (mode === 'back' || mode === 'forward') {
    const from = mode === 'back' ? history.back : history.forward;
    const to = mode === 'back' ? history.forward : history.back;
    if (from.length > 0 && from[from.length - 1] === current) {
      from.pop();
      to.push(previous);
    }
  } else {
    history.back.push(previous);
    history.forward.length = 0;
  }
  trimHistory(history.back);
  trimHistory(history.forward);
}

// What the other panel should do when synchronized browsing follows a move.
export function navigationStep(previous, requested, current, historyMode) {
  if (!previous || !current || previous.path === current.path) return null;
  if (historyMode === 'back') return { kind: 'back' };
  if (historyMode !== 'normal') return null;
  if (previous.parent && previous.parent !== previous.path && requested === previous.parent) return { kind: 'up' };
  const entry = (previous.entries || []).find((e) => e.kind === 'folder' && e.path === requested);
  if (entry) return { kind: 'open', name: entry.name };
  return null;
}
