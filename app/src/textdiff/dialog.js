// Compare text: the line diff between a file on this computer and the file of
// the same name in the server panel (SFTP only), side by side or unified, with
// the rows drawn as they scroll into view. The engine reads both files beside
// transfers; closing the dialog aborts its work. Upload this and Download this
// queue the file like any transfer, so the queue still asks before replacing.
// Every line is set as text, never as markup.

import { formatNumber, t } from '../../i18n/lookup.js';
import { $, canTakeFocus, element, focusRowActions } from '../core/dom.js';
import { featureHook, registerFeature } from '../core/features.js';
import { unreachableProblem } from '../core/format.js';
import { visibleName } from '../core/names.js';
import { showDialogError, textProblem } from '../core/problems.js';
import { request } from '../core/request.js';
import { state } from '../core/state.js';
import { closeItemDialog, itemTarget } from '../items/dialogs.js';
import {
  buildDiffRows, changeRunEnd, diffModeFrom, diffModeKey, diffRowFallback, diffTooltipLength, diffWindow, lineBreakMark,
  textDiffPartner,
} from './logic.js';

// What the dialog needs of the joined page, given when the start wires it:
// queuing items from one panel to the other (`transferItems`) and whether
// transfers are blocked now (`transferBlocked`).
let page = null;

const textDiff = {
  target: null, result: null, rows: [], changes: [], current: -1, mode: 'split', controller: null, rowHeight: 0,
  window: { first: -1, last: -1 }, opener: null,
};

// The comparison on screen: the side it was opened from and both folders.
export function textDiffTarget() {
  return textDiff.target;
}

export function textDiffReadMode() {
  try {
    return diffModeFrom(localStorage.getItem(diffModeKey));
  } catch {
    return 'split';
  }
}

function saveMode(mode) {
  try {
    localStorage.setItem(diffModeKey, mode);
  } catch {
    // Without storage the choice holds for this window.
  }
}

function partnerOf(side, file) {
  return textDiffPartner(side, file, state.local, state.remote, state.profile);
}

function renderTextDiffAction(target, action) {
  const button = $('item-diff');
  if (!button) return;
  button.hidden = action !== '' || !target || !partnerOf(target.side, target.entry);
}

// The "±" button the panel comparison puts on a row whose size or time differ.
function addTextDiffButton(side, file, row, kind) {
  if (!row || !['size', 'newer', 'older'].includes(kind) || !partnerOf(side, file)) return null;
  const label = t('diff.openFor', { name: visibleName(file.name) });
  const button = element('button', '±', 'diff-open');
  button.type = 'button';
  button.title = label;
  button.setAttribute('aria-label', label);
  button.setAttribute('aria-haspopup', 'dialog');
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    openTextDiff(side, file, 'cmp', button);
  });
  row.append(button);
  return button;
}

function resetState() {
  if (textDiff.controller) textDiff.controller.abort();
  Object.assign(textDiff, {
    target: null, result: null, rows: [], changes: [], current: -1, mode: textDiffReadMode(), controller: null,
    rowHeight: 0, window: { first: -1, last: -1 },
  });
}

// Ondri's suggested change takes the dialog over: a comparison still being
// read stops, and closing returns focus through the change, not here.
export function textDiffTakeOver() {
  resetState();
  textDiff.opener = null;
}

export async function openTextDiff(side, file, from = 'actions', opener = null) {
  if (!file || !partnerOf(side, file)) return;
  resetState();
  const changeMode = featureHook('ondriChange', 'ondriChangeMode');
  if (changeMode) changeMode(false);
  const controller = new AbortController();
  const target = {
    side, from, name: file.name, path: file.path, localPath: state.local.path, remotePath: state.remote.path,
    profile: state.profile, connectionId: state.connectionId || '',
  };
  Object.assign(textDiff, { target, controller, opener: opener || (document.activeElement !== document.body ? document.activeElement : null) });
  if ($('item-dialog').open) closeItemDialog();
  $('diff-title').textContent = t('diff.title', { name: visibleName(file.name) });
  $('diff-location').textContent = t('diff.location', { local: visibleName(target.localPath), remote: visibleName(target.remotePath) });
  $('diff-summary').textContent = t('diff.reading');
  $('diff-notice').hidden = true;
  showDialogError('diff-error', null);
  $('diff-view').hidden = true;
  $('diff-view').replaceChildren();
  renderControls();
  const dialog = $('diff-dialog');
  if (!dialog.open) dialog.showModal();
  $('diff-close').focus();

  const fields = { path: target.localPath, name: target.name, kind: 'file', remotePath: target.remotePath, profile: target.profile };
  if (target.connectionId) fields.connectionId = target.connectionId;
  const answer = await request('text-diff', fields, { signal: controller.signal });
  if (controller.signal.aborted || textDiff.target !== target || !dialog.open) return;
  textDiff.controller = null;
  if (!answer.textDiff) {
    $('diff-summary').textContent = '';
    showDialogError('diff-error', answer.error || unreachableProblem('text-diff'));
    renderControls();
    return;
  }
  showTextDiff(answer.textDiff);
}

function eolName(name) {
  if (name === 'None') return t('diff.eol.None');
  return name === 'Mixed' ? t('diff.eol.Mixed') : name;
}

// Shows a result in the open dialog.
export function showTextDiff(result) {
  textDiff.result = result;
  $('diff-summary').textContent = t('diff.summary', {
    added: formatNumber(result.added || 0), removed: formatNumber(result.removed || 0),
    local: formatNumber(result.localLines || 0), remote: formatNumber(result.remoteLines || 0),
  });
  let noticeText = '';
  if (result.identical) noticeText = t('diff.identical');
  else if (result.onlyLineEndings) noticeText = t('diff.onlyLineEndings', { local: eolName(result.localEol), remote: eolName(result.remoteEol) });
  else if (result.tooDifferent) noticeText = t('diff.tooDifferent');
  else if (result.onlyFinalNewline) noticeText = t('diff.onlyFinalNewline');
  $('diff-notice').textContent = noticeText;
  $('diff-notice').hidden = noticeText === '';
  rebuildRows();
  const view = $('diff-view');
  view.scrollTop = 0;
  drawRows(true);
  if (textDiff.changes.length > 0) goToChange(0);
  renderControls();
  if (!view.hidden) view.focus();
  else $('diff-close').focus();
}

function rebuildRows() {
  const built = buildDiffRows(textDiff.result, textDiff.mode);
  textDiff.rows = built.rows;
  textDiff.changes = built.changes;
  textDiff.window = { first: -1, last: -1 };
  const view = $('diff-view');
  view.hidden = built.rows.length === 0;
  view.classList.toggle('unified', textDiff.mode === 'unified');
}

function lineCells(line, number, sign, changed, fileEol) {
  const cells = [element('span', number ? formatNumber(number) : '', 'diff-num')];
  const mark = element('span', sign, 'diff-sign');
  mark.setAttribute('aria-hidden', 'true');
  cells.push(mark);
  const text = element('span', null, 'diff-text');
  if (line) {
    if (changed) text.append(element('span', t(sign === '+' ? 'diff.added' : 'diff.removed'), 'sr-only'));
    text.append(document.createTextNode(line.text));
    if (line.text.length > diffTooltipLength) text.title = line.text;
    const breakMark = changed ? lineBreakMark(line, fileEol) : '';
    if (breakMark) text.append(element('span', breakMark === 'noNewline' ? t('diff.noNewline') : breakMark, 'diff-eol'));
  }
  cells.push(text);
  return cells;
}

function drawRow(row, index) {
  const result = textDiff.result;
  const item = element('div', null, `diff-row ${row.kind}`);
  item.dataset.row = String(index);
  if (row.kind === 'header') {
    item.append(element('span', row.text, 'diff-hunk'));
    return item;
  }
  if (row.kind === 'del' || row.kind === 'add') {
    const line = row.line;
    const sign = row.kind === 'del' ? '−' : '+';
    const cells = lineCells(line, 0, sign, true, row.kind === 'del' ? result.localEol : result.remoteEol);
    cells[0].textContent = line.local ? formatNumber(line.local) : '';
    item.append(cells[0], element('span', line.remote ? formatNumber(line.remote) : '', 'diff-num'), ...cells.slice(1));
    return item;
  }
  if (textDiff.mode === 'unified') {
    const cells = lineCells(row.left, 0, ' ', false, '');
    cells[0].textContent = row.left.local ? formatNumber(row.left.local) : '';
    item.append(cells[0], element('span', row.left.remote ? formatNumber(row.left.remote) : '', 'diff-num'), ...cells.slice(1));
    return item;
  }
  const changed = row.kind === 'change';
  const left = element('div', null, `diff-half local${changed && row.left ? ' del' : ''}${changed && !row.left ? ' blank' : ''}`);
  left.append(...lineCells(row.left, row.left && row.left.local, changed && row.left ? '−' : ' ', changed, result.localEol));
  const right = element('div', null, `diff-half remote${changed && row.right ? ' add' : ''}${changed && !row.right ? ' blank' : ''}`);
  right.append(...lineCells(row.right, row.right && row.right.remote, changed && row.right ? '+' : ' ', changed, result.remoteEol));
  item.append(left, right);
  return item;
}

// Draws the rows near the scroll offset between two spacers; only a change of
// the window's first or last row redraws.
function drawRows(force = false) {
  const view = $('diff-view');
  const rows = textDiff.rows;
  if (rows.length === 0) {
    view.replaceChildren();
    return;
  }
  if (!textDiff.rowHeight) {
    const probe = drawRow(rows[0], 0);
    view.replaceChildren(probe);
    textDiff.rowHeight = probe.getBoundingClientRect().height || diffRowFallback;
  }
  const height = textDiff.rowHeight;
  const { first, last } = diffWindow({ scrollTop: view.scrollTop, viewHeight: view.clientHeight, rowHeight: height, count: rows.length });
  if (!force && first === textDiff.window.first && last === textDiff.window.last) return;
  textDiff.window = { first, last };
  const top = element('div', null, 'diff-spacer');
  top.style.height = `${first * height}px`;
  const bottom = element('div', null, 'diff-spacer');
  bottom.style.height = `${(rows.length - last) * height}px`;
  const drawn = [];
  for (let index = first; index < last; index += 1) drawn.push(drawRow(rows[index], index));
  view.replaceChildren(top, ...drawn, bottom);
  markCurrent();
}

function markCurrent() {
  const start = textDiff.current >= 0 ? textDiff.changes[textDiff.current] : -1;
  const end = start >= 0 ? changeRunEnd(textDiff.rows, start) : -1;
  for (const item of $('diff-view').querySelectorAll('.diff-row')) {
    const index = Number(item.dataset.row);
    item.classList.toggle('current', index >= start && index < end);
  }
}

function goToChange(at) {
  const count = textDiff.changes.length;
  if (count === 0) return;
  textDiff.current = ((at % count) + count) % count;
  const view = $('diff-view');
  const height = textDiff.rowHeight || diffRowFallback;
  view.scrollTop = Math.max(0, (textDiff.changes[textDiff.current] - 3) * height);
  drawRows(true);
  renderControls();
}

function stepChange(delta) {
  if (textDiff.changes.length === 0) return;
  goToChange(textDiff.current < 0 ? (delta > 0 ? 0 : -1) : textDiff.current + delta);
}

function setMode(mode) {
  if (mode === textDiff.mode) {
    renderControls();
    return;
  }
  textDiff.mode = mode;
  saveMode(mode);
  if (!textDiff.result) {
    renderControls();
    return;
  }
  const current = textDiff.current;
  rebuildRows();
  $('diff-view').scrollTop = 0;
  drawRows(true);
  if (current >= 0) goToChange(current);
  renderControls();
}

function renderControls() {
  const result = textDiff.result;
  $('diff-split').setAttribute('aria-pressed', textDiff.mode === 'split' ? 'true' : 'false');
  $('diff-unified').setAttribute('aria-pressed', textDiff.mode === 'unified' ? 'true' : 'false');
  const none = textDiff.changes.length === 0;
  $('diff-prev').disabled = none;
  $('diff-next').disabled = none;
  let position = '';
  if (result) position = none ? t('diff.noChanges') : t('diff.position', { current: formatNumber(textDiff.current + 1), total: formatNumber(textDiff.changes.length) });
  $('diff-position').textContent = position;
  const usable = Boolean(result) && !result.identical;
  $('diff-upload').disabled = !usable;
  $('diff-download').disabled = !usable;
}

function listedFile(listing, name) {
  const entry = listing && Array.isArray(listing.entries) ? listing.entries.find((item) => item.name === name) : null;
  return entry && entry.kind === 'file' && !entry.link ? entry : null;
}

// Queues the file from `side` to the other panel's folder, while both panels
// still show the compared folders of the same connection.
function transferThis(side) {
  const target = textDiff.target;
  if (!target || !textDiff.result || textDiff.result.identical) return;
  const still = state.local && state.remote && state.local.path === target.localPath && state.remote.path === target.remotePath
    && (state.connectionId || '') === target.connectionId && state.profile;
  const entry = still ? listedFile(state[side], target.name) : null;
  if (!entry || !listedFile(state[side === 'local' ? 'remote' : 'local'], target.name) || page.transferBlocked()) {
    showDialogError('diff-error', { ...textProblem(t('diff.moved.title')), next: t('diff.moved.next') });
    return;
  }
  textDiff.target = null;
  $('diff-dialog').close();
  page.transferItems(side, [entry], state[side === 'local' ? 'remote' : 'local'].path);
}

function diffKey(event) {
  if (event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
    event.preventDefault();
    stepChange(event.key === 'ArrowDown' ? 1 : -1);
    return;
  }
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  if (event.key !== 'n' && event.key !== 'p') return;
  if (event.target.closest && event.target.closest('input, textarea, select, [contenteditable="true"]')) return;
  event.preventDefault();
  stepChange(event.key === 'n' ? 1 : -1);
}

function closedTextDiff() {
  const dialog = $('diff-dialog');
  if (dialog.open) return;
  const target = textDiff.target;
  const opener = textDiff.opener;
  resetState();
  textDiff.opener = null;
  $('diff-view').replaceChildren();
  $('diff-summary').textContent = '';
  $('diff-position').textContent = '';
  $('diff-notice').hidden = true;
  showDialogError('diff-error', null);
  const focused = document.activeElement;
  if (focused && focused !== document.body && focused.closest('dialog[open]')) return;
  if (canTakeFocus(opener)) opener.focus();
  else if (target) focusRowActions(target.side, target.path);
}

export function wireTextDiff(joined) {
  page = joined;
  textDiff.mode = textDiffReadMode();
  $('item-diff').addEventListener('click', () => {
    const target = itemTarget;
    if (target) openTextDiff(target.side, target.entry, 'actions', target.anchor || null);
  });
  $('diff-close').addEventListener('click', () => $('diff-dialog').close());
  $('diff-dialog').addEventListener('close', closedTextDiff);
  $('diff-dialog').addEventListener('keydown', diffKey);
  $('diff-split').addEventListener('click', () => setMode('split'));
  $('diff-unified').addEventListener('click', () => setMode('unified'));
  $('diff-prev').addEventListener('click', () => stepChange(-1));
  $('diff-next').addEventListener('click', () => stepChange(1));
  $('diff-upload').addEventListener('click', () => transferThis('local'));
  $('diff-download').addEventListener('click', () => transferThis('remote'));
  $('diff-view').addEventListener('scroll', () => drawRows());
  registerFeature('textDiff', { openTextDiff, renderTextDiffAction, addTextDiffButton, textDiffReadMode, showTextDiff });
}
