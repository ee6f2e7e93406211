// The text diff's rules that need no document: the saved view mode, the
// display rows made of the engine's hunks, where each run of changes begins,
// the window of rows worth drawing, and the partner of a file in the other
// panel.
// Document-free: node's tests import it as the page does.

export const diffModeKey = 'tarvolin-diff-mode';

// Rows drawn above and below the visible ones, so a short scroll needs no
// redraw; the height a row gets before one is measured; and the rows assumed
// visible at least, so a view not laid out yet still draws a screenful.
export const diffOverscan = 30;
export const diffRowFallback = 20;
export const diffMinVisible = 20;

// Longer lines are cut off on screen and carry their whole text as a tooltip.
export const diffTooltipLength = 80;

export function diffModeFrom(text) {
  return text === 'unified' ? 'unified' : 'split';
}

export function hunkHeader(hunk) {
  return `@@ \u2212${hunk.localStart},${hunk.localCount} +${hunk.remoteStart},${hunk.remoteCount} @@`;
}

// Display rows of a result's hunks in one mode, with the row indexes where
// each run of changes (removed lines, then the added lines after them) begins.
// Side by side pairs the k-th removed with the k-th added line of a run.
export function buildDiffRows(result, mode) {
  const rows = [];
  const changes = [];
  const hunks = result && Array.isArray(result.hunks) ? result.hunks : [];
  for (const hunk of hunks) {
    rows.push({ kind: 'header', text: hunkHeader(hunk) });
    const lines = Array.isArray(hunk.lines) ? hunk.lines : [];
    let at = 0;
    while (at < lines.length) {
      if (lines[at].op === ' ') {
        rows.push({ kind: 'same', left: lines[at], right: lines[at] });
        at += 1;
        continue;
      }
      const removed = [];
      const added = [];
      while (at < lines.length && lines[at].op === '-') removed.push(lines[at++]);
      while (at < lines.length && lines[at].op === '+') added.push(lines[at++]);
      // A line of no known kind ends the run instead of looping on it.
      if (removed.length === 0 && added.length === 0) {
        at += 1;
        continue;
      }
      changes.push(rows.length);
      if (mode === 'unified') {
        for (const line of removed) rows.push({ kind: 'del', line });
        for (const line of added) rows.push({ kind: 'add', line });
      } else {
        for (let k = 0; k < Math.max(removed.length, added.length); k += 1) {
          rows.push({ kind: 'change', left: removed[k] || null, right: added[k] || null });
        }
      }
    }
  }
  return { rows, changes };
}

// The mark after a changed line: its missing break, or its break where that
// differs from the file's own; "" for nothing. `fileEol` is the engine's name.
export function lineBreakMark(line, fileEol) {
  if (!line) return '';
  if (!line.eol) return 'noNewline';
  return line.eol !== fileEol ? line.eol : '';
}

// The rows to draw for a scroll offset: `first` to `last` (exclusive).
export function diffWindow({ scrollTop = 0, viewHeight = 0, rowHeight = 0, count = 0 }) {
  const height = rowHeight > 0 ? rowHeight : diffRowFallback;
  const visible = Math.max(Math.ceil(Math.max(0, viewHeight) / height), diffMinVisible);
  const first = Math.min(Math.max(0, Math.floor(Math.max(0, scrollTop) / height) - diffOverscan), Math.max(0, count - 1));
  const last = Math.min(count, first + visible + 2 * diffOverscan);
  return { first: count === 0 ? 0 : first, last };
}

// The index after the last row of the run of changes that begins at `start`.
export function changeRunEnd(rows, start) {
  let end = start;
  while (end < rows.length && rows[end].kind !== 'same' && rows[end].kind !== 'header') end += 1;
  return end;
}

const partnerTables = new WeakMap();

// The other listing's first file of each name; built once per listing.
function namesOf(listing) {
  let table = partnerTables.get(listing);
  if (!table) {
    table = new Map();
    for (const entry of Array.isArray(listing.entries) ? listing.entries : []) {
      if (!table.has(entry.name)) table.set(entry.name, entry);
    }
    partnerTables.set(listing, table);
  }
  return table;
}

// The file of the same name in the other panel that `file` can be compared
// with as text, or null: both are regular files and no links, both panels are
// listed and the server speaks SFTP.
export function textDiffPartner(side, file, local, remote, profile) {
  if (!file || file.kind !== 'file' || file.link || !local || !remote || !profile) return null;
  if ((profile.protocol || 'sftp') !== 'sftp') return null;
  const other = namesOf(side === 'local' ? remote : local).get(file.name);
  return other && other.kind === 'file' && !other.link ? other : null;
}
