// The two file panels: order, filter, counts, rows, and the virtual window
// that keeps only the rows on screen (plus a buffer) in the document.

import { formatDate, t } from '../../i18n/lookup.js';
import { $, element, setText } from '../core/dom.js';
import { featureHook } from '../core/features.js';
import { formatSize } from '../core/format.js';
import {
  computePanelWindow, entryMatches, filterQuery, knownMode, linkLabelKey, modeLetters, modeOctal, panelMaxRows,
  panelRowEnabled, panelRowFallback, selectableEntry, sortEntriesForView, spacerHeights, typeLabel,
} from '../core/listing.js';
import { fileNames, nameOrder, visibleName } from '../core/names.js';
import { keepSelected, state } from '../core/state.js';
import { isSelected, renderSelection, showRowSelection } from './selection.js';
import { panelViews } from './state.js';
import { applyPanelView, panelTile, renderColumnHeads, scheduleThumbnails } from './views.js';

const nameOrders = new WeakMap();

function listingNameOrder(entries) {
  let names = nameOrders.get(entries);
  if (!names) {
    names = nameOrder(entries.map((entry) => entry.name), fileNames);
    nameOrders.set(entries, names);
  }
  return names;
}

export function renderPanel(side, resetFilter = false) {
  const listing = state[side];
  if (resetFilter) $(`${side}-filter`).value = '';
  for (const suffix of ['filter', 'sort', 'search', 'search-mode', 'search-case']) {
    const control = $(`${side}-${suffix}`);
    if (control) control.disabled = !listing;
  }
  if (listing) {
    $(`${side}-input`).value = listing.path;
    $(`${side}-input`).title = listing.path;
    $(`${side}-up`).disabled = listing.parent === listing.path;
  } else {
    $(`${side}-up`).disabled = true;
  }
  const updatePanelComparison = featureHook('compare', 'updatePanelComparison');
  if (updatePanelComparison) updatePanelComparison(side);
  sortPanel(side);
}

export function sortPanel(side) {
  const listing = state[side];
  const view = panelViews[side];
  const sortValue = $(`${side}-sort`).value || 'name';
  view.sorted = listing ? sortEntriesForView(listing.entries, listingNameOrder(listing.entries), sortValue) : [];
  renderColumnHeads(side);
  filterPanel(side);
}

export function filterPanel(side) {
  const listing = state[side];
  const view = panelViews[side];
  const query = filterQuery($(`${side}-filter`).value);
  const comparisonHides = featureHook('compare', 'panelComparisonHides');
  const hiddenByCompare = comparisonHides ? (entry) => comparisonHides(side, entry) : null;
  const matches = [];
  let fileCount = 0;
  let selectableCount = 0;
  for (const entry of view.sorted) {
    if (!entryMatches(entry, query, state.showHidden) || (hiddenByCompare && hiddenByCompare(entry))) continue;
    matches.push(entry);
    if (entry.kind === 'file') fileCount += 1;
    if (selectableEntry(entry)) selectableCount += 1;
  }
  view.matches = matches;
  view.fileCount = fileCount;
  view.selectableCount = selectableCount;
  if (state.selection && state.selection.side === side) {
    const matched = new Set(view.matches.map((entry) => entry.path));
    keepSelected(side, (path, entry) => (matched.has(path) ? entry : null));
  }
  const count = $(`${side}-result-count`);
  if (!listing) count.textContent = '';
  else if (query !== '') count.textContent = t('panel.matchCount', { count: view.matches.length, total: view.sorted.length });
  else count.textContent = t('panel.itemCount', { count: view.matches.length });
  $(`${side}-list`).scrollTop = 0;
  renderPanelRows(side);
  renderSelection();
}

function panelSpacer() {
  const spacer = element('li', null, 'panel-spacer');
  spacer.setAttribute('aria-hidden', 'true');
  return spacer;
}

export function renderPanelRows(side) {
  const view = panelViews[side];
  const list = $(`${side}-list`);
  Object.assign(view, { top: null, bottom: null, rows: [], first: 0, last: 0, parked: '' });
  list.replaceChildren();
  applyPanelView(side);
  const listing = state[side];
  view.showModes = side === 'remote' && view.columns.perms !== false && Boolean(listing) && listing.entries.some((entry) => knownMode(entry.mode));
  list.classList.toggle('with-modes', view.showModes);
  $(`${side}-columns`).classList.toggle('with-modes', view.showModes);
  const permsHead = $(`${side}-perms-column`);
  if (permsHead) permsHead.hidden = !view.showModes;
  if (!listing) return;
  if (view.matches.length === 0) {
    list.append(element('li', t(listing.entries.length > 0 ? 'panel.noMatch' : 'panel.empty'), 'panel-message'));
    return;
  }
  list.tabIndex = -1;
  view.top = panelSpacer();
  view.bottom = panelSpacer();
  const { first, last } = panelWindow(side);
  view.first = first;
  view.last = last;
  const fragment = document.createDocumentFragment();
  fragment.append(view.top);
  for (let i = first; i < last; i += 1) {
    const row = panelRow(side, i);
    view.rows.push(row);
    fragment.append(row);
  }
  fragment.append(view.bottom);
  list.append(fragment);
  placePanelSpacers(side);
  if (measurePanelRows(side)) renderPanelWindow(side);
  if (view.grid) scheduleThumbnails(side);
}

function panelWindow(side, include = -1) {
  const view = panelViews[side];
  const list = $(`${side}-list`);
  return computePanelWindow({
    scrollTop: list.scrollTop, offset: view.offset, viewHeight: list.clientHeight, rowHeight: view.rowHeight,
    cols: view.cols, count: view.matches.length, include,
  });
}

function placePanelSpacers(side) {
  const view = panelViews[side];
  if (!view.top) return;
  const { top, bottom } = spacerHeights({ first: view.first, last: view.last, count: view.matches.length, cols: view.cols, rowHeight: view.rowHeight });
  view.top.style.height = `${top}px`;
  view.bottom.style.height = `${bottom}px`;
}

// Gives true when the row height changed, after which the window must move.
export function measurePanelRows(side) {
  const view = panelViews[side];
  const list = $(`${side}-list`);
  if (view.rows.length === 0 || list.clientHeight === 0) return false;
  list.style.removeProperty('--panel-row-height');
  let height = 0;
  for (const row of view.rows.slice(0, 8)) {
    const h = row.getBoundingClientRect().height;
    if (h > 0 && (height === 0 || h < height)) height = h;
  }
  if (height === 0) return false;
  list.style.setProperty('--panel-row-height', `${height}px`);
  view.offset = parseFloat(getComputedStyle(list).paddingTop) || 0;
  if (height === view.rowHeight) return false;
  view.rowHeight = height;
  placePanelSpacers(side);
  return true;
}

export function renderPanelWindow(side, include = -1) {
  const view = panelViews[side];
  const list = $(`${side}-list`);
  if (!view.top || view.top.parentNode !== list) return;
  let { first, last } = panelWindow(side, include);
  if (view.dragging) {
    const from = Math.min(first, view.first);
    const to = Math.max(last, view.last);
    if (to - from <= 2 * panelMaxRows) {
      first = from;
      last = to;
    }
  }
  if (first === view.first && last === view.last) {
    if (view.grid) scheduleThumbnails(side);
    return;
  }
  // When most of the window changes, every row is refilled where it stands:
  // the browser then lays out new text in the same boxes, where rows moved to
  // the other end had their styles and boxes built again, and scrolling a long
  // folder fast made it collect garbage every second. A few rows that leave
  // are refilled for the ones that come in at the other end. A drag keeps
  // its rows as they are: the dragged one must go on showing what it carries.
  const shift = Math.abs(first - view.first);
  const inPlace = !view.dragging && view.rows.length > 0 && (last <= view.first || first >= view.last || 2 * shift >= last - first);
  const active = document.activeElement;
  const focusedItem = active && active !== list && list.contains(active) ? active.closest('.file-item') : null;
  if (focusedItem && (inPlace || focusedItem.panelIndex < first || focusedItem.panelIndex >= last)) {
    view.parked = focusedItem.panelEntry.path;
    list.focus({ preventScroll: true });
  }
  const spare = [];
  if (inPlace) {
    const kept = Math.min(view.rows.length, last - first);
    for (let k = 0; k < kept; k += 1) {
      const old = view.rows[k];
      const row = panelRow(side, first + k, old);
      if (row !== old) old.replaceWith(row);
      view.rows[k] = row;
    }
    for (const row of view.rows.splice(kept)) row.remove();
    view.first = first;
    view.last = first + kept;
  } else {
    while (view.rows.length > 0 && view.first < first) {
      spare.push(view.rows.shift());
      view.first += 1;
    }
    while (view.rows.length > 0 && view.last > last) {
      spare.push(view.rows.pop());
      view.last -= 1;
    }
    for (const row of spare) row.remove();
  }
  if (view.rows.length === 0) {
    view.first = first;
    view.last = first;
  }
  const before = [];
  const ahead = document.createDocumentFragment();
  for (let i = first; i < view.first; i += 1) {
    const row = panelRow(side, i, spare.pop());
    before.push(row);
    ahead.append(row);
  }
  list.insertBefore(ahead, view.rows[0] || view.bottom);
  const after = [];
  const behind = document.createDocumentFragment();
  for (let i = view.last; i < last; i += 1) {
    const row = panelRow(side, i, spare.pop());
    after.push(row);
    behind.append(row);
  }
  list.insertBefore(behind, view.bottom);
  view.rows = before.concat(view.rows, after);
  view.first = first;
  view.last = last;
  placePanelSpacers(side);
  if (view.parked && document.activeElement === list) {
    const row = view.rows.find((item) => item.panelEntry.path === view.parked);
    if (row) {
      row.querySelector('.file-row').focus({ preventScroll: true });
      view.parked = '';
    }
  }
  if (view.grid) scheduleThumbnails(side);
}

function sizeCell(side, entry) {
  if (entry.kind === 'file') return formatSize(entry.size);
  const folderSizeText = featureHook('sizes', 'folderSizeText');
  if (entry.kind === 'folder' && folderSizeText) return folderSizeText(side, entry) || '—';
  return '—';
}

// What a row's nodes are made of. A reused row must have the same parts;
// a tile is never reused, since its thumbnail belongs to its entry.
const tileShape = 64;

function panelRowShape(view, entry) {
  let shape = entry.link ? 1 : 0;
  if (selectableEntry(entry)) shape |= 2;
  if (view.grid) return shape | tileShape;
  if (view.columns.type) shape |= 4;
  if (view.showModes) shape |= 8;
  if (view.columns.size !== false) shape |= 16;
  if (view.columns.modified !== false) shape |= 32;
  return shape;
}

function buildPanelRow(shape) {
  const item = element('li', null, 'file-item');
  const parts = {};
  // The box and the menu button are named by hidden text, not aria-label:
  // the browser interns every attribute value, and scrolling a folder of a
  // hundred thousand names end to end made that table stall whole frames.
  parts.check = element('input', null, 'file-select');
  parts.check.type = 'checkbox';
  parts.check.tabIndex = -1;
  parts.checkText = element('span', '', 'sr-only');
  const checkLabel = element('label', null, 'file-check');
  checkLabel.append(parts.check, parts.checkText);

  // Neither the path nor the tooltip is an attribute here, for the reason
  // above: the item holds its entry, and the tooltip is given on hover.
  parts.row = element('button', null, 'file-row');
  parts.row.type = 'button';
  parts.icon = element('span', null, 'file-icon');
  parts.icon.setAttribute('aria-hidden', 'true');
  parts.name = element('span', null, 'file-name');
  if (shape & 1) {
    const mark = element('span', '↪', 'link-mark');
    mark.setAttribute('role', 'img');
    mark.setAttribute('aria-label', t('panel.symlink'));
    parts.linkName = document.createTextNode('');
    parts.linkLabel = element('span', '', 'link-label');
    parts.name.append(mark, parts.linkName, parts.linkLabel);
  }
  parts.row.append(parts.icon, parts.name);
  const column = (flag, className) => {
    if (!(shape & flag)) return null;
    const cell = element('span', '', className);
    parts.row.append(cell);
    return cell;
  };
  parts.type = column(4, 'col col-type');
  parts.perms = column(8, 'col col-perms');
  parts.size = column(16, 'col col-size');
  parts.modified = column(32, 'col col-modified');
  item.append(checkLabel, parts.row);
  if (shape & 2) {
    parts.menu = element('button', null, 'file-actions');
    parts.menu.type = 'button';
    parts.menu.tabIndex = -1;
    const dots = element('span', '⋯');
    dots.setAttribute('aria-hidden', 'true');
    parts.menuText = element('span', '', 'sr-only');
    parts.menu.append(dots, parts.menuText);
    item.append(parts.menu);
  }
  item.panelShape = shape;
  item.panelParts = parts;
  return item;
}

// Gives the row for an index, refilling `reuse` when it has the same parts.
// Scrolling a long folder then keeps its nodes, styles and layout, where a
// new set of rows each frame made the browser collect garbage every second.
function panelRow(side, index, reuse = null) {
  const view = panelViews[side];
  const entry = view.matches[index];
  const shape = panelRowShape(view, entry);
  const item = reuse && !(shape & tileShape) && reuse.panelShape === shape ? reuse : buildPanelRow(shape);
  const parts = item.panelParts;
  const selectable = selectableEntry(entry);
  const selected = isSelected(side, entry.path);
  const shownName = visibleName(entry.name);
  showRowSelection(item, entry, selected);
  // Stripes follow the index, not the place among the list's children, so a
  // row refilled where it stands is striped as its entry is.
  item.classList.toggle('odd-row', index % 2 === 1);
  item.panelIndex = index;
  item.panelEntry = entry;
  item.setAttribute('aria-setsize', String(view.matches.length));
  item.setAttribute('aria-posinset', String(index + 1));
  if (selectable) item.draggable = true;
  else item.removeAttribute('draggable');

  parts.check.disabled = !selectable;
  setText(parts.checkText, t(entry.kind === 'folder' ? 'panel.selectFolder' : 'panel.select', { name: shownName }));
  parts.row.disabled = !panelRowEnabled(entry);
  // A row that had a tooltip may be under the pointer, which gives it no new one.
  if (parts.row.title) parts.row.title = panelRowTip(entry);
  if (item.panelKind !== entry.kind) {
    parts.icon.className = `file-icon ${entry.kind}`;
    item.panelKind = entry.kind;
  }
  if (parts.linkName) {
    parts.linkName.data = ` ${shownName} `;
    setText(parts.linkLabel, `→ ${t(linkLabelKey(entry))}`);
  } else {
    setText(parts.name, shownName);
  }
  if (parts.type) {
    const type = typeLabel(entry);
    setText(parts.type, type.text || t(type.key));
  }
  if (parts.perms) {
    setText(parts.perms, modeLetters(entry.mode));
    if (knownMode(entry.mode)) parts.perms.title = t('panel.permissions', { mode: modeOctal(entry.mode) });
    else parts.perms.removeAttribute('title');
  }
  if (parts.size) {
    const size = sizeCell(side, entry);
    setText(parts.size, size);
    // A folder's measured size and count may not fit the column: its tooltip holds it whole.
    if (entry.kind === 'folder' && size !== '—') parts.size.title = size;
    else parts.size.removeAttribute('title');
  }
  if (parts.modified) setText(parts.modified, entry.modified > 0 ? formatDate(entry.modified * 1000) : '—');
  if (parts.menu) {
    setText(parts.menuText, t('panel.actionsFor', { name: shownName }));
    parts.menu.disabled = view.actionsLocked;
  }
  if (view.grid) panelTile(side, entry, item, parts.row, parts.icon, sizeCell(side, entry));
  const label = parts.name || parts.linkLabel;
  const markComparison = featureHook('compare', 'markPanelComparison');
  if (markComparison) markComparison(side, entry, parts.row, label);
  const markArchive = featureHook('archive', 'archiveMarkRow');
  if (markArchive) markArchive(parts.row, label, entry);
  return item;
}

// The full name, which a narrow column cuts short, and where a link leads.
function panelRowTip(entry) {
  const shownName = visibleName(entry.name);
  if (!entry.link) return shownName;
  return `${shownName} → ${entry.target ? visibleName(entry.target) : t(linkLabelKey(entry))}`;
}

// Gives a row its tooltip when the pointer comes over it or it takes the focus.
export function tipPanelRow(target) {
  const row = target instanceof Element ? target.closest('.file-row') : null;
  if (!row || row.title) return;
  const item = row.closest('.file-item');
  if (item && item.panelEntry) row.title = panelRowTip(item.panelEntry);
}

export function nextPanelRow(side, index, step) {
  const matches = panelViews[side].matches;
  for (let i = index + step; i >= 0 && i < matches.length; i += step) if (panelRowEnabled(matches[i])) return i;
  return -1;
}

export function firstVisiblePanelRow(side) {
  const view = panelViews[side];
  const height = view.rowHeight || panelRowFallback;
  return Math.floor(Math.max(0, $(`${side}-list`).scrollTop - view.offset) / height) * view.cols;
}

export function revealPanelRow(side, index) {
  const view = panelViews[side];
  const list = $(`${side}-list`);
  const height = view.rowHeight || panelRowFallback;
  const top = view.offset + Math.floor(index / view.cols) * height;
  if (top < list.scrollTop) list.scrollTop = top;
  else if (top + height > list.scrollTop + list.clientHeight) list.scrollTop = top + height - list.clientHeight;
  renderPanelWindow(side, index);
}

export function rowItem(side, index) {
  return panelViews[side].rows.find((item) => item.panelIndex === index) || null;
}

export function focusPanelRow(side, index) {
  if (index < 0) return false;
  revealPanelRow(side, index);
  const item = rowItem(side, index);
  const button = item && item.querySelector('.file-row');
  if (!button || button.disabled) return false;
  button.focus({ preventScroll: true });
  return true;
}

export function focusListRow(side, path = panelViews[side].lastFocus) {
  const view = panelViews[side];
  const list = $(`${side}-list`);
  if (list.hidden || list.closest('[inert]') || list.closest('[hidden]')) return false;
  const matches = view.matches;
  let index = path ? matches.findIndex((entry) => entry.path === path && panelRowEnabled(entry)) : -1;
  if (index < 0 && state.selection && state.selection.side === side) {
    index = matches.findIndex((entry) => state.selection.files.has(entry.path) && panelRowEnabled(entry));
  }
  if (index < 0) {
    const start = firstVisiblePanelRow(side);
    index = panelRowEnabled(matches[start]) ? start : nextPanelRow(side, start, 1);
  }
  if (index < 0) index = nextPanelRow(side, -1, 1);
  return focusPanelRow(side, index);
}

export function listFocus(el) {
  if (!el || !el.closest) return null;
  const list = el.closest('.file-list');
  if (!list) return null;
  const side = list.id === 'local-list' ? 'local' : 'remote';
  const view = panelViews[side];
  if (el === list) {
    const file = view.parked ? view.matches.find((entry) => entry.path === view.parked) || null : null;
    return { side, list, item: null, file };
  }
  const item = el.closest('.file-item');
  if (!item) return null;
  return { side, list, item, file: view.matches[item.panelIndex] || null };
}
