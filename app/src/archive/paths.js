// How the page recognises places inside a .zip file and the folders the
// engine stages uploads in. The engine makes every such path; the page only
// reads them, so nothing here builds a path the engine would have to trust.
// Document-free: node's tests import it as the page does.

// The separator after an archive's own path: a blank and U+203A.
export const archiveSeparator = ' \u203a';

// Whether a path lies inside an archive: ".zip ›" in any letter case,
// followed by a blank or the end.
export function archivePath(path) {
  if (typeof path !== 'string') return false;
  const lower = path.toLowerCase();
  const mark = `.zip${archiveSeparator}`;
  for (let at = lower.indexOf(mark); at >= 0; at = lower.indexOf(mark, at + 1)) {
    const after = at + mark.length;
    if (after === path.length || path[after] === ' ') return true;
  }
  return false;
}

// The archive's own local path of a display path ('' when it is none).
export function archiveOf(path) {
  if (!archivePath(path)) return '';
  const lower = path.toLowerCase();
  const mark = `.zip${archiveSeparator}`;
  for (let at = lower.indexOf(mark); at >= 0; at = lower.indexOf(mark, at + 1)) {
    const after = at + mark.length;
    if (after === path.length || path[after] === ' ') return path.slice(0, at + 4);
  }
  return '';
}

// The last element of a local path, and the folder that holds it.
export function lastElement(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

export function holdingFolder(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return '';
  if (cut === 0) return path.slice(0, 1);
  // A drive root keeps its separator.
  if (cut === 2 && path[1] === ':') return path.slice(0, 3);
  return path.slice(0, cut);
}

export function zipFileName(name) {
  return typeof name === 'string' && name.toLowerCase().endsWith('.zip');
}

// The name the zip dialog suggests, and how much of it is selected: a single
// folder gives its own name, anything else "Archive.zip".
export function suggestedZipName(items) {
  const name = items.length === 1 && items[0].kind === 'folder' ? `${items[0].name}.zip` : 'Archive.zip';
  return { name, selectEnd: name.length - 4 };
}

// The archive name a person typed, made whole, or null when the dialog
// refuses it: empty, a slash or backslash, a control character or a leading
// dot. ".zip" is added when it is missing.
export function typedZipName(text) {
  const name = String(text || '').trim();
  if (name === '' || name.startsWith('.') || /[/\\\u0000-\u001f]/.test(name)) return null;
  return zipFileName(name) ? name : `${name}.zip`;
}

// The distinct reasons of a listing's skipped names, in the order met; an
// unknown reason reads as unsafe.
const skipReasons = ['link', 'special', 'encrypted', 'unsupported', 'duplicate', 'unsafe', 'name'];

export function skippedReasonKeys(skipped) {
  const keys = [];
  for (const skip of Array.isArray(skipped) ? skipped : []) {
    const reason = skipReasons.includes(skip && skip.reason) ? skip.reason : 'unsafe';
    const key = `archive.reason.${reason}`;
    if (!keys.includes(key)) keys.push(key);
  }
  return keys;
}

// The reason text of an entry's issue; an issue the page does not know reads
// as a special item.
export function issueReasonKey(issue) {
  return ['link', 'special', 'encrypted', 'unsupported'].includes(issue) ? `archive.reason.${issue}` : 'archive.reason.special';
}

// The staging folder a queued upload reads from: its source up to a folder
// "archive-staging" and the 32 lower-case hexadecimal digits of one staging
// job, or '' for a source that is no staged copy.
export function stagingFolderOf(source) {
  if (typeof source !== 'string') return '';
  const found = /[/\\]archive-staging[/\\][0-9a-f]{32}(?=[/\\]|$)/.exec(source);
  return found ? source.slice(0, found.index + found[0].length) : '';
}

// Whether a job still needs its staging folder: it waits, runs, or failed on
// an existing destination that Replace can still upload over.
export function jobNeedsStaging(job) {
  if (job.status === 'Waiting' || job.status === 'Transferring') return true;
  return job.status === 'Failed' && Boolean(job.error) && job.error.code === 'DESTINATION_EXISTS';
}

// One pass of the staging bookkeeping over the queue's jobs: every upload
// from a staging folder makes it known (unless it was given back already),
// and every known folder no job needs is given back. Changes `known` and
// `released`, and gives the folders to send "archive-unstage" for.
export function releasableStaging(jobs, known, released) {
  const needed = new Set();
  for (const job of jobs) {
    if (job.direction !== 'upload') continue;
    const folder = stagingFolderOf(job.source);
    if (!folder) continue;
    if (!released.has(folder)) known.add(folder);
    if (jobNeedsStaging(job)) needed.add(folder);
  }
  const release = [];
  for (const folder of [...known]) {
    if (needed.has(folder)) continue;
    known.delete(folder);
    released.add(folder);
    release.push(folder);
  }
  return release;
}

// The percentage of an archive job's progress, or '' while no total is known.
export function archivePercent(progress) {
  if (!progress || !(progress.total > 0)) return '';
  return `${Math.min(100, Math.floor((progress.bytes / progress.total) * 100))}%`;
}
