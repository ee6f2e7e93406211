// The built-in editor's rules that need no document: which files it offers to
// edit, where the caret stands, literal find, the indent of a block of lines,
// and the wording of a save that met a changed file.
// Document-free: node's tests import it as the page does.

import { formatDateTime, t } from '../../i18n/lookup.js';
import { formatSize } from '../core/format.js';

// The engine refuses anything larger; a listing that already says so saves a
// request.
export const textEditLimit = 1048576;

// Text files that carry no extension.
export const textEditNames = new Set([
  'dockerfile', 'makefile', 'gemfile', 'rakefile', 'procfile', 'vagrantfile', 'jenkinsfile', 'readme', 'license',
  'licence', 'changelog', 'authors', 'contributing', 'copying', 'notice', 'todo', "robots.txt",
]);

export const textEditExtensions = new Set([
  'txt', 'text', 'md', 'markdown', 'rst', 'adoc', 'html', 'htm', 'xhtml', 'shtml', 'css', 'scss', 'sass', 'less', 'js',
  'mjs', 'cjs', 'jsx', 'ts', 'tsx', 'json', 'jsonc', 'json5', 'map', 'xml', 'xsl', 'xslt', 'svg', 'rss', 'atom', 'yml',
  'yaml', 'toml', 'ini', 'cfg', 'conf', 'config', 'properties', 'env', 'htaccess', 'htpasswd', 'gitignore',
  'gitattributes', 'editorconfig', 'npmrc', 'nvmrc', 'babelrc', 'eslintrc', 'prettierrc', 'browserslist', 'php',
  'phtml', 'inc', 'py', 'pyw', 'rb', 'erb', 'pl', 'pm', 'sh', 'bash', 'zsh', 'fish', 'ps1', 'bat', 'cmd', 'go', 'mod',
  'sum', 'rs', 'java', 'kt', 'kts', 'groovy', 'gradle', 'scala', 'c', 'h', 'cc', 'cpp', 'cxx', 'hpp', 'hh', 'm', 'mm',
  'cs', 'vb', 'swift', 'dart', 'lua', 'r', 'sql', 'csv', 'tsv', 'log', 'diff', 'patch', 'tex', 'bib', 'vue', 'svelte',
  'astro', 'twig', 'tpl', 'hbs', 'mustache', 'liquid', 'njk', 'ejs', 'pug', 'haml', 'lock', 'tf', 'hcl', 'graphql',
  'gql', 'proto', 'srt', 'vtt', 'ics', 'vcf', 'nginx', 'service', 'desktop', 'example', 'sample', 'dist',
]);

// Whether the item dialog offers Edit. The engine still reads the contents
// and refuses what is not small UTF-8 text.
export function textEditable(side, file, profile) {
  if (!file || file.kind !== 'file' || file.link) return false;
  if (side === 'remote' && !profile) return false;
  if (file.sizeKnown !== false && Number.isSafeInteger(file.size) && file.size > textEditLimit) return false;
  const name = String(file.name || '').toLowerCase();
  if (textEditNames.has(name)) return true;
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return false;
  return textEditExtensions.has(name.slice(dot + 1));
}

export function textLineCount(text) {
  let count = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) count += 1;
  return count;
}

// Line and column (both from 1) of a caret offset.
export function textPosition(text, caret) {
  const before = text.slice(0, Math.max(0, Math.min(caret, text.length)));
  const lastBreak = before.lastIndexOf('\n');
  return { line: textLineCount(before), column: before.length - lastBreak };
}

function literalPattern(query) {
  return new RegExp(query.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&'), 'giu');
}

// Every non-overlapping occurrence of `query` as literal text, ignoring case,
// left to right, as offsets into `text`.
export function textMatches(text, query) {
  if (!query) return [];
  const found = [];
  const pattern = literalPattern(query);
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (m[0].length === 0) {
      pattern.lastIndex += 1;
      continue;
    }
    found.push({ start: m.index, end: m.index + m[0].length });
  }
  return found;
}

// The match a search lands on: forwards the first at or after `from`, else
// the first; backwards the last before `from`, else the last. Its index, or
// -1 without matches.
export function matchFrom(matches, from, backwards) {
  if (matches.length === 0) return -1;
  if (backwards) {
    for (let i = matches.length - 1; i >= 0; i -= 1) if (matches[i].start < from) return i;
    return matches.length - 1;
  }
  const next = matches.findIndex((match) => match.start >= from);
  return next >= 0 ? next : 0;
}

// Every match replaced at once: the new text and how many were replaced.
export function replaceAllIn(text, query, replacement) {
  const matches = textMatches(text, query);
  if (matches.length === 0) return { text, count: 0 };
  let out = '';
  let at = 0;
  for (const match of matches) {
    out += text.slice(at, match.start) + replacement;
    at = match.end;
  }
  return { text: out + text.slice(at), count: matches.length };
}

// What Tab (or Shift+Tab with `outdent`) does to the selection `start`..`end`:
// the range to replace, its replacement and the selection after, or null when
// nothing changes.
export function textIndentEdit(text, start, end, outdent) {
  const selected = text.slice(start, end);
  if (!outdent && !selected.includes('\n')) return { start, end, text: '\t', selStart: start + 1, selEnd: start + 1 };
  const lineStart = text.lastIndexOf('\n', start - 1) + 1;
  // A selection that ends just after a line break leaves the next line alone.
  const lastEnd = end > start && text[end - 1] === '\n' ? end - 1 : end;
  let blockEnd = text.indexOf('\n', lastEnd);
  if (blockEnd < 0) blockEnd = text.length;
  const lines = text.slice(lineStart, blockEnd).split('\n');
  const deltas = [];
  const changed = lines.map((line) => {
    if (!outdent) {
      deltas.push(1);
      return `\t${line}`;
    }
    let cut = 0;
    if (line.startsWith('\t')) cut = 1;
    else while (cut < 4 && line[cut] === ' ') cut += 1;
    deltas.push(-cut);
    return line.slice(cut);
  });
  const total = deltas.reduce((sum, delta) => sum + delta, 0);
  if (total === 0) return null;
  const selStart = start === lineStart ? lineStart : Math.max(lineStart, start + deltas[0]);
  const selEnd = Math.max(selStart, end + total);
  return { start: lineStart, end: blockEnd, text: changed.join('\n'), selStart, selEnd };
}

function conflictTime(value, where) {
  const ms = where === 'server' ? Number(value) * 1000 : Number(value) / 1000;
  return Number.isFinite(ms) && ms > 0 ? formatDateTime(ms) : t('edit.unknownTime');
}

// Title, text and detail of the question a save asks when the file changed:
// on the server (details in `problem.conflict`, Unix seconds) or on the disk
// (details in `problem.changed`, Unix microseconds).
export function textConflictWording(where, problem) {
  const details = (problem && (where === 'server' ? problem.conflict : problem.changed)) || {};
  const title = t(where === 'server' ? 'text.changedServer' : 'text.changedDisk');
  if (details.missing) return { title, text: t('text.deletedSince'), detail: '' };
  return {
    title,
    text: t('text.overwriteHint'),
    detail: t('text.conflictDetail', {
      opened: conflictTime(details.openedModified, where), openedSize: formatSize(details.openedSize || 0),
      current: conflictTime(details.currentModified, where), currentSize: formatSize(details.currentSize || 0),
    }),
  };
}
