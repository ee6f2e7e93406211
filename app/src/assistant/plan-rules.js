// The rules of Ondri's plans that need no document: the page's own check of
// a proposal the engine sent (a plan is shown only when the page would run
// it), the transfer filters' glob, which items of a folder a plan picks, the
// queue jobs it becomes and the rows of an update plan it leaves out.
// Document-free: node's tests import it as the page does.

import { speedJobSize } from '../history/logic.js';
import { selectableEntry } from '../core/listing.js';

export const ondriPlanLimit = 500;
export const ondriPlanPatterns = 20;
export const ondriPlanActions = ['upload', 'download', 'sync-upload', 'sync-download'];

const patternChars = 128;
const pathBytes = 256;
const pathElements = 16;
const explanationChars = 300;

function codePoints(text) {
  return [...text];
}

function hasControl(text) {
  return /[\u0000-\u001f\u007f]/u.test(text);
}

// A glob as a list of tokens over code points, or null when it is malformed:
// a class that never closes, is empty, or holds a range running backwards.
// "]" first in a class is one of its characters; only "^" negates.
function compileGlob(pattern) {
  const chars = codePoints(pattern);
  const tokens = [];
  let i = 0;
  while (i < chars.length) {
    const c = chars[i];
    if (c === '*') {
      i += 1;
      if (tokens.length === 0 || tokens[tokens.length - 1].kind !== 'star') tokens.push({ kind: 'star' });
    } else if (c === '?') {
      i += 1;
      tokens.push({ kind: 'any' });
    } else if (c === '[') {
      i += 1;
      const token = { kind: 'set', negated: false, ranges: [] };
      if (chars[i] === '^') {
        token.negated = true;
        i += 1;
      }
      let closed = false;
      while (i < chars.length) {
        if (chars[i] === ']' && token.ranges.length > 0) {
          closed = true;
          i += 1;
          break;
        }
        const low = chars[i].codePointAt(0);
        let high = low;
        let next = i + 1;
        if (next + 1 < chars.length && chars[next] === '-' && chars[next + 1] !== ']') {
          high = chars[next + 1].codePointAt(0);
          if (high < low) return null;
          next += 2;
        }
        token.ranges.push([low, high]);
        i = next;
      }
      if (!closed) return null;
      tokens.push(token);
    } else {
      i += 1;
      tokens.push({ kind: 'literal', c });
    }
  }
  return tokens;
}

function tokenTakes(token, c) {
  if (c === '/') return false;
  if (token.kind === 'literal') return token.c === c;
  if (token.kind === 'any') return true;
  const code = c.codePointAt(0);
  const inside = token.ranges.some(([low, high]) => low <= code && code <= high);
  return inside !== token.negated;
}

function globMatches(tokens, name) {
  const chars = codePoints(name);
  let p = 0;
  let n = 0;
  let star = -1;
  let starTook = 0;
  while (n < chars.length) {
    if (p < tokens.length && tokens[p].kind === 'star') {
      star = p;
      p += 1;
      starTook = n;
    } else if (p < tokens.length && tokenTakes(tokens[p], chars[n])) {
      p += 1;
      n += 1;
    } else if (star >= 0 && chars[starTook] !== '/') {
      // The last star takes one more character; a star never takes a "/".
      p = star + 1;
      starTook += 1;
      n = starTook;
    } else {
      return false;
    }
  }
  while (p < tokens.length && tokens[p].kind === 'star') p += 1;
  return p === tokens.length;
}

// A pattern of the transfer filters: a glob matched against a whole name,
// and one final "/" for folders only.
export function ondriPlanPatternValid(pattern) {
  if (typeof pattern !== 'string' || pattern === '' || codePoints(pattern).length > patternChars) return false;
  if (pattern !== pattern.trim() || pattern.includes('\\') || hasControl(pattern)) return false;
  const glob = pattern.endsWith('/') ? pattern.slice(0, -1) : pattern;
  return glob !== '' && !glob.includes('/') && compileGlob(glob) !== null;
}

// Whether `pattern` matches the item `name` (a folder when `folder`).
export function ondriPlanPatternMatches(pattern, name, folder) {
  if (!ondriPlanPatternValid(pattern)) return false;
  const folderOnly = pattern.endsWith('/');
  if (folderOnly && !folder) return false;
  return globMatches(compileGlob(folderOnly ? pattern.slice(0, -1) : pattern), String(name));
}

function anyMatches(patterns, name, folder) {
  return patterns.some((pattern) => ondriPlanPatternMatches(pattern, name, folder));
}

// A folder relative to an open one: "." or plain names joined by "/".
export function ondriPlanPathValid(path) {
  if (path === '.') return true;
  if (typeof path !== 'string' || path === '' || new TextEncoder().encode(path).length > pathBytes) return false;
  if (path.startsWith('/') || path.startsWith('~') || /[\\:]/.test(path)) return false;
  const elements = path.split('/');
  if (elements.length > pathElements) return false;
  return elements.every((element) => element !== '' && element !== '.' && element !== '..'
    && element === element.trim() && !hasControl(element) && !element.includes('\ufffd'));
}

function directionOf(action) {
  return action.endsWith('download') ? 'download' : 'upload';
}

// `folder` is `root` itself or lies below it.
function within(folder, root) {
  if (typeof root !== 'string' || root === '') return true;
  if (folder === root) return true;
  const base = root.endsWith('/') ? root : `${root}/`;
  return folder.startsWith(base) && !folder.slice(base.length).split('/').some((part) => part === '..' || part === '.');
}

function patternList(list) {
  return Array.isArray(list) && list.every((pattern) => typeof pattern === 'string');
}

// The page's own check of the engine's proposal. With `where` (the folders
// open when the plan was made) both of the proposal's folders must also lie
// inside them: a plan never leaves the folders the person opened.
export function ondriPlanProposalValid(proposal, where = null) {
  if (!proposal || typeof proposal !== 'object' || Array.isArray(proposal)) return false;
  const { action } = proposal;
  if (!ondriPlanActions.includes(action)) return false;
  if (proposal.kind !== (action.startsWith('sync-') ? 'plan' : 'queue')) return false;
  if (proposal.direction !== directionOf(action)) return false;
  if (proposal.deleteExtra !== false) return false;
  if (!ondriPlanPathValid(proposal.from) || !ondriPlanPathValid(proposal.to)) return false;
  const { localFolder, remoteFolder } = proposal;
  if (typeof localFolder !== 'string' || localFolder === '' || hasControl(localFolder)) return false;
  if (typeof remoteFolder !== 'string' || !remoteFolder.startsWith('/') || hasControl(remoteFolder)) return false;
  if (!patternList(proposal.include) || !patternList(proposal.exclude)) return false;
  if (proposal.include.length + proposal.exclude.length > ondriPlanPatterns) return false;
  if (![...proposal.include, ...proposal.exclude].every(ondriPlanPatternValid)) return false;
  const { explanation } = proposal;
  if (typeof explanation !== 'string' || explanation.trim() === '' || codePoints(explanation).length > explanationChars) return false;
  if (where && (!within(localFolder, where.local) || !within(remoteFolder, where.remote))) return false;
  return true;
}

// The items of the source folder a queue plan picks: never one an exclude
// pattern matches; with include patterns every folder (the engine picks the
// matching files inside it) and the files an include pattern names.
export function ondriPlanPicks(entries, proposal) {
  const { include, exclude } = proposal;
  return (entries || []).filter((entry) => {
    if (!selectableEntry(entry)) return false;
    const folder = entry.kind === 'folder';
    if (anyMatches(exclude, entry.name, folder)) return false;
    return include.length === 0 || folder || anyMatches(include, entry.name, false);
  });
}

// One paused-queue job per picked item. `from`: profile, siteId and
// connectionId of the connection the plan was made for.
export function ondriPlanJobs(entries, proposal, from) {
  const upload = proposal.direction === 'upload';
  const path = upload ? proposal.remoteFolder : proposal.localFolder;
  return ondriPlanPicks(entries, proposal).map((entry) => {
    const folder = entry.kind === 'folder';
    const job = {
      name: entry.name, source: entry.link ? entry.target : entry.path, kind: folder ? 'folder' : 'file', path,
      direction: proposal.direction, profile: from.profile, siteId: from.siteId || '', connectionId: from.connectionId || '',
    };
    if (proposal.exclude.length > 0) job.jobExclude = [...proposal.exclude];
    if (folder && proposal.include.length > 0 && !anyMatches(proposal.include, entry.name, true)) job.jobInclude = [...proposal.include];
    const size = speedJobSize(entry);
    if (size !== undefined) job.size = size;
    return job;
  });
}

// Whether the plan leaves out the item at the relative name `name`.
export function ondriPlanLeftOut(name, folder, proposal) {
  const parts = String(name).split('/');
  const own = parts.pop();
  const { include, exclude } = proposal;
  if (parts.some((part) => anyMatches(exclude, part, true)) || anyMatches(exclude, own, folder)) return true;
  if (include.length === 0 || folder) return false;
  return !anyMatches(include, own, false) && !parts.some((part) => anyMatches(include, part, true));
}

function rowFolder(row) {
  if (row.action === 'create-folder') return true;
  const side = row.local || row.remote;
  return Boolean(side) && side.kind === 'folder';
}

// The proposed update with what the plan leaves out kept, the reason given
// as `reason`; with include patterns a folder is created only to hold a file
// the plan copies.
export function ondriPlanRowsApplied(rows, proposal, actions, reason) {
  const kept = (row) => ({ ...row, action: 'keep', reasonKey: 'ondriPlan.reason.leftOut', reason });
  const applied = rows.map((row) => (actions.includes(row.action) && ondriPlanLeftOut(row.name, rowFolder(row), proposal) ? kept(row) : row));
  if (proposal.include.length === 0) return applied;
  const copied = applied.filter((row) => row.action === 'create-file' || row.action === 'replace').map((row) => row.name);
  return applied.map((row) => {
    if (row.action !== 'create-folder') return row;
    const below = `${row.name}/`;
    return copied.some((name) => name.startsWith(below)) ? row : kept(row);
  });
}

// What the task field holds, as the plan's first checks see it: the trimmed
// task, or why it cannot be planned.
export function ondriPlanTaskOf(text) {
  const task = String(text || '').trim();
  if (task === '') return { task, problem: 'empty' };
  if (codePoints(task).length > ondriPlanLimit) return { task, problem: 'long' };
  return { task, problem: null };
}
