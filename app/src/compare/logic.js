// The judgements between the engine's two lists and its plan run: pairing the
// entries of both sides, the status of each pair, the update proposed for one
// direction with its reason, the wording of a plan and an entry, the request
// that carries a reviewed plan, and the marks of the panel comparison.
// Document-free: node's tests import it as the page does.

import { formatDateTime, formatNumber, t } from '../../i18n/lookup.js';
import { fileNames, nameOrder } from '../core/names.js';

export const comparisonLabels = {
  'local-only': 'cmp.label.localOnly',
  'remote-only': 'cmp.label.remoteOnly',
  unsupported: 'cmp.label.unsupported',
  'type-conflict': 'cmp.label.typeConflict',
  folder: 'cmp.label.folder',
  'folder-scanned': 'cmp.label.folderScanned',
  'content-matches': 'cmp.label.contentMatches',
  'content-differs': 'cmp.label.contentDiffers',
  'size-differs': 'cmp.label.sizeDiffers',
  'time-differs': 'cmp.label.timeDiffers',
  unknown: 'cmp.label.unknown',
  'metadata-matches': 'cmp.label.metadataMatches',
};

export const updatePlanLabels = {
  'create-file': 'plan.action.createFile',
  'create-folder': 'plan.action.createFolder',
  replace: 'plan.action.replace',
  keep: 'plan.action.keep',
  review: 'plan.action.review',
};

// The actions a plan sends to be run; everything else stays as it is.
export const planActions = ['create-folder', 'create-file', 'replace'];

const differenceStatuses = new Set(['local-only', 'remote-only', 'type-conflict', 'size-differs', 'time-differs', 'content-differs']);
const reviewStatuses = new Set(['folder', 'unknown', 'unsupported']);
const changeActions = new Set(planActions);

export function knownSize(entry) {
  return Boolean(entry) && entry.sizeKnown === true && Number.isSafeInteger(entry.size) && entry.size >= 0;
}

export function knownTime(entry) {
  return Boolean(entry) && Number.isSafeInteger(entry.modified) && entry.modified > 0;
}

export function wellFormedDigest(value) {
  return typeof value === 'string' && /^[0-9a-f]{64}$/.test(value);
}

// The panels' name order, through their keyed sort (a scan can list 100,000
// names); names the collation ties keep plain code-unit order.
function sortedNames(names) {
  const { rank } = nameOrder(names, fileNames);
  const order = names.map((_, index) => index);
  order.sort((a, b) => rank[a] - rank[b] || (names[a] < names[b] ? -1 : Number(names[a] > names[b])));
  return order.map((index) => names[index]);
}

function pairStatus(local, remote, recursive) {
  if (!local) return 'remote-only';
  if (!remote) return 'local-only';
  if (local.link === true || remote.link === true) return 'unsupported';
  if (local.kind !== remote.kind) return 'type-conflict';
  if (local.kind === 'folder') return recursive ? 'folder-scanned' : 'folder';
  if (local.kind !== 'file') return 'unsupported';
  if (wellFormedDigest(local.sha256) && wellFormedDigest(remote.sha256)) {
    return local.sha256 === remote.sha256 ? 'content-matches' : 'content-differs';
  }
  const sizes = knownSize(local) && knownSize(remote);
  if (sizes && local.size !== remote.size) return 'size-differs';
  const times = knownTime(local) && knownTime(remote);
  if (times && local.modified !== remote.modified) return 'time-differs';
  if (!sizes || !times) return 'unknown';
  return 'metadata-matches';
}

// Names are paired exactly: two names that differ only in case or Unicode
// form are two rows, which the plan then holds back for review.
function byName(entries) {
  const index = new Map();
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (entry && typeof entry.name === 'string' && !index.has(entry.name)) index.set(entry.name, entry);
  }
  return index;
}

export function compareFolderEntries(localEntries, remoteEntries, recursive = false) {
  const local = byName(localEntries);
  const remote = byName(remoteEntries);
  const names = sortedNames([...new Set([...local.keys(), ...remote.keys()])]);
  return names.map((name) => {
    const row = { name, local: local.get(name), remote: remote.get(name) };
    row.status = pairStatus(row.local, row.remote, recursive);
    return row;
  });
}

export function comparisonMatches(row, filter) {
  if (filter === 'all') return true;
  if (filter === 'differences') return differenceStatuses.has(row.status);
  if (filter === 'review') return reviewStatuses.has(row.status);
  return row.status === filter;
}

function checkedDirection(direction) {
  if (direction !== 'upload' && direction !== 'download') throw new Error('Choose an update direction');
  return direction;
}

export function planSides(row, direction) {
  return direction === 'upload' ? { source: row.local, target: row.remote } : { source: row.remote, target: row.local };
}

function blockedRow(row) {
  const { local, remote } = row;
  if (local && remote && local.kind !== remote.kind) return true;
  if ((local && local.link === true) || (remote && remote.link === true)) return true;
  return [local, remote].some((entry) => entry && entry.kind !== 'file' && entry.kind !== 'folder');
}

// A destination whose case or Unicode rules fold two names into one would
// write both rows into the same item.
function aliasNames(rows) {
  const aliases = new Set();
  const first = new Map();
  for (const row of rows) {
    const key = row.name.normalize('NFC').toLowerCase();
    const seen = first.get(key);
    if (seen === undefined) first.set(key, row.name);
    else if (seen !== row.name) {
      aliases.add(row.name);
      aliases.add(seen);
    }
  }
  return aliases;
}

// Each prefix is a slice of the name up to one of its separators, so a deep
// tree of long names is not joined again element by element for every row.
function prefixHold(name, aliases, blocked) {
  if (aliases.size === 0 && blocked.size === 0) return '';
  for (let end = name.indexOf('/'); ; end = name.indexOf('/', end + 1)) {
    const whole = end < 0;
    const prefix = whole ? name : name.slice(0, end);
    if (aliases.has(prefix)) return 'plan.reason.alias';
    if (blocked.has(prefix)) return whole ? 'plan.reason.conflict' : 'plan.reason.parentConflict';
    if (whole) return '';
  }
}

function proposal(row, direction, protocol, aliases, blocked) {
  const { source, target } = planSides(row, direction);
  if (!source) return ['keep', 'plan.reason.destOnly'];
  const held = prefixHold(row.name, aliases, blocked);
  if (held) return ['review', held];
  if (direction === 'upload' && protocol !== 'sftp') return ['review', 'plan.reason.ftpCopies'];
  if (!target) return [source.kind === 'folder' ? 'create-folder' : 'create-file', 'plan.reason.missing'];
  if (source.kind === 'folder') return ['keep', 'plan.reason.folderExists'];
  if (row.status === 'content-matches') return ['keep', 'plan.reason.shaMatches'];
  if (row.status === 'content-differs') return ['review', 'plan.reason.shaDiffers'];
  if (row.status === 'metadata-matches') return ['keep', 'plan.reason.noChange'];
  if (!knownSize(source) || !knownSize(target) || !knownTime(source) || !knownTime(target)) return ['review', 'plan.reason.incomplete'];
  if (source.modified < target.modified) return ['review', 'plan.reason.destNewer'];
  if (source.size === target.size) return ['review', 'plan.reason.timeOnly'];
  return ['replace', 'plan.reason.sizeDiffers'];
}

// Each planned row keeps its reason's key beside the translated sentence, so
// whatever refines a plan later recognises a row by key, not by wording.
export function createUpdatePlan(rows, direction, protocol) {
  checkedDirection(direction);
  const blocked = new Set(rows.filter(blockedRow).map((row) => row.name));
  const aliases = aliasNames(rows);
  return rows.map((row) => {
    const [action, reasonKey] = proposal(row, direction, protocol, aliases, blocked);
    return { ...row, action, reasonKey, reason: t(reasonKey) };
  });
}

export function updatePlanMatches(row, filter) {
  if (filter === 'all') return true;
  if (filter === 'changes') return changeActions.has(row.action);
  return row.action === filter;
}

// The bytes a plan moves: the sources of its new and replaced files, or null
// when one of their sizes is unknown or the sum leaves the exact range.
export function planTransferBytes(rows, direction) {
  let bytes = 0;
  for (const row of rows) {
    if (row.action !== 'create-file' && row.action !== 'replace') continue;
    const { source } = planSides(row, direction);
    if (!knownSize(source)) return null;
    bytes += source.size;
    if (!Number.isSafeInteger(bytes)) return null;
  }
  return bytes;
}

export function planCounts(rows) {
  const counts = { 'create-file': 0, 'create-folder': 0, replace: 0, review: 0, keep: 0 };
  for (const row of rows) if (Object.prototype.hasOwnProperty.call(counts, row.action)) counts[row.action] += 1;
  return counts;
}

// `deletions` is the line of sync profiles when they take part.
export function updatePlanSummary(rows, direction, deletions = '') {
  const counts = planCounts(rows);
  const bytes = planTransferBytes(rows, direction);
  return [
    t('plan.count.filesToAdd', { count: counts['create-file'] }),
    t('plan.count.foldersToCreate', { count: counts['create-folder'] }),
    t('plan.count.replacements', { count: counts.replace }),
    t('plan.count.needReview', { count: counts.review }),
    t('plan.count.kept', { count: counts.keep }),
    bytes === null ? t('plan.sizeUnavailable') : t('plan.bytesToTransfer', { bytes }),
    deletions || t('plan.noDeletions'),
  ].join(' · ');
}

export function comparisonDetail(entry) {
  if (!entry) return '—';
  if (entry.kind === 'folder') return t('common.folder');
  if (entry.kind !== 'file') return t('common.specialItem');
  const size = knownSize(entry) ? `${formatNumber(entry.size)} B` : t('cmp.sizeUnavailable');
  const time = knownTime(entry) ? formatDateTime(entry.modified * 1000) : t('cmp.timeUnavailable');
  return `${size} · ${time}`;
}

// What the scan saw of one side, as the run checks it against the disk. A
// value the engine would not take is sent as unknown rather than guessed.
export function planSnapshot(entry) {
  const snapshot = {
    kind: entry && typeof entry.kind === 'string' ? entry.kind : '',
    size: entry && Number.isSafeInteger(entry.size) && entry.size >= 0 ? entry.size : 0,
    sizeKnown: Boolean(entry) && entry.sizeKnown === true,
    modified: entry && Number.isSafeInteger(entry.modified) ? entry.modified : 0,
  };
  if (entry && wellFormedDigest(entry.sha256)) snapshot.sha256 = entry.sha256;
  return snapshot;
}

function depthOf(name) {
  return name.split('/').length;
}

export function serializePlan(planned, direction, scan, approvedReplacements = new Set()) {
  if (!scan) throw new Error('A completed scan is required');
  checkedDirection(direction);
  const approved = approvedReplacements instanceof Set ? approvedReplacements : new Set(approvedReplacements || []);
  const items = [];
  for (const row of planned) {
    const create = row.action === 'create-folder' || row.action === 'create-file';
    if (!create && !(row.action === 'replace' && approved.has(row.name))) continue;
    const { source, target } = planSides(row, direction);
    items.push({ name: row.name, action: row.action, source: planSnapshot(source), target: create ? null : planSnapshot(target) });
  }
  // A stable sort: every folder before what it holds, equal depths in order.
  items.sort((a, b) => depthOf(a.name) - depthOf(b.name));
  const fields = {
    profile: { ...scan.profile },
    planId: scan.id,
    plan: { direction, localRoot: scan.localRoot, remoteRoot: scan.remoteRoot, items },
    confirmedReplace: items.filter((item) => item.action === 'replace').map((item) => item.name),
  };
  if (scan.connectionId) fields.connectionId = scan.connectionId;
  return fields;
}

// The largest "execute-plan" body the engine reads; a plan above it is not sent.
export const planBodyLimit = 33554432;

// The UTF-8 length of the body the request sends, counted without encoding
// tens of megabytes once more.
export function planBodyBytes(fields) {
  const text = JSON.stringify({ action: 'execute-plan', ...fields });
  let bytes = text.length;
  for (const unit of text.match(/[^\u0000-\u007f]/g) || []) {
    const code = unit.charCodeAt(0);
    // Two bytes below U+0800; three for the rest, and a surrogate pair's four
    // are counted as two and two.
    bytes += code < 0x800 || (code >= 0xd800 && code <= 0xdfff) ? 1 : 2;
  }
  return bytes;
}

// The counts of a plan's answer by state, and the states a person is shown.
export const planStateLabels = {
  done: 'plan.state.done',
  skipped: 'plan.state.skipped',
  failed: 'plan.state.failed',
  uncertain: 'plan.state.uncertain',
};

export function planResultCounts(result) {
  const counts = { done: 0, skipped: 0, failed: 0, uncertain: 0 };
  const items = result && Array.isArray(result.items) ? result.items : [];
  for (const item of items) if (item && Object.prototype.hasOwnProperty.call(counts, item.state)) counts[item.state] += 1;
  return counts;
}

// The panel comparison: one folder level, forgiving the time differences that
// FTP servers, FAT disks and daylight saving time make.
export const panelComparisonKinds = {
  only: { key: 'pcmp.only', symbol: '+' },
  newer: { key: 'pcmp.newer', symbol: '▲' },
  older: { key: 'pcmp.older', symbol: '▼' },
  size: { key: 'pcmp.size', symbol: '≠' },
  type: { key: 'pcmp.type', symbol: '⇄' },
  unknown: { key: 'pcmp.unknown', symbol: '?' },
  same: { key: 'pcmp.same', symbol: '=' },
};

export const panelComparisonTransferable = new Set(['only', 'newer', 'older', 'size']);

export const defaultTimeTolerance = 2;

export function timeToleranceOf(value) {
  return Number.isInteger(value) && value >= 0 && value <= 60 ? value : defaultTimeTolerance;
}

export function panelComparisonTimeClose(a, b, tolerance = defaultTimeTolerance) {
  const d = Math.abs(a - b);
  return d <= timeToleranceOf(tolerance) || d === 3600;
}

// The marks of one row, { local, remote }; a side without its entry has none.
export function panelComparisonMarks(row, ignoreSmallTime, tolerance = defaultTimeTolerance) {
  const both = (kind) => ({ local: kind, remote: kind });
  switch (row.status) {
    case 'local-only': return { local: 'only', remote: null };
    case 'remote-only': return { local: null, remote: 'only' };
    case 'type-conflict': return both('type');
    case 'folder': case 'folder-scanned': case 'metadata-matches': case 'content-matches': return both('same');
    case 'unsupported': case 'unknown': return both('unknown');
    default: break;
  }
  const { local, remote } = row;
  if (knownTime(local) && knownTime(remote) && local.modified !== remote.modified
    && !(ignoreSmallTime && panelComparisonTimeClose(local.modified, remote.modified, tolerance))) {
    return local.modified > remote.modified ? { local: 'newer', remote: 'older' } : { local: 'older', remote: 'newer' };
  }
  if (row.status === 'size-differs') return both('size');
  if (row.status === 'time-differs' && knownSize(local) && knownSize(remote)) return both('same');
  return both('unknown');
}

// Marks by name for each side and the counts of the rows: a row counts by its
// first mark, this computer's when it has one.
export function computePanelMarks(localEntries, remoteEntries, ignoreSmallTime, tolerance = defaultTimeTolerance) {
  const marks = { local: new Map(), remote: new Map() };
  const counts = { differences: 0, same: 0, unknown: 0 };
  for (const row of compareFolderEntries(localEntries, remoteEntries, false)) {
    const mark = panelComparisonMarks(row, ignoreSmallTime, tolerance);
    if (mark.local) marks.local.set(row.name, mark.local);
    if (mark.remote) marks.remote.set(row.name, mark.remote);
    const first = mark.local || mark.remote;
    if (first === 'same') counts.same += 1;
    else if (first === 'unknown') counts.unknown += 1;
    else counts.differences += 1;
  }
  return { marks, counts };
}
