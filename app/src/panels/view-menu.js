// The panels' view controls: sorting by a column head, the column menu, the
// list or icon view, and the icon view's keys. Changing a view rebuilds the
// rows where they are.

import { $ } from '../core/dom.js';
import { panelRowFallback } from '../core/listing.js';
import { firstVisiblePanelRow, nextPanelRow, renderPanelRows, renderPanelWindow, sortPanel } from './panels.js';
import { panelViews } from './state.js';
import { panelColumnNames, panelColumnSorts, panelThumbs } from './views-logic.js';
import {
  guardOutsideDrops, loadPanelViewPrefs, panelGridColumns, savePanelViewPrefs, syncColumnMenu,
} from './views.js';

function sortByColumn(side, column) {
  const sorts = panelColumnSorts[column];
  const select = $(`${side}-sort`);
  if (!sorts || select.disabled) return;
  const wanted = select.value === sorts[0] ? sorts[1] : sorts[0];
  if (![...select.options].some((option) => option.value === wanted)) return;
  select.value = wanted;
  sortPanel(side);
}

// Rebuilds the rows where they are: the first item on screen stays at the top.
function rerenderPanelView(side) {
  const view = panelViews[side];
  const list = $(`${side}-list`);
  const first = view.matches.length > 0 ? firstVisiblePanelRow(side) : 0;
  renderPanelRows(side);
  const height = view.rowHeight || panelRowFallback;
  list.scrollTop = view.offset + Math.floor(first / view.cols) * height;
  renderPanelWindow(side);
}

function setPanelColumn(side, column, on) {
  if (!panelColumnNames.includes(column)) return;
  loadPanelViewPrefs()[side].columns[column] = Boolean(on);
  savePanelViewPrefs();
  rerenderPanelView(side);
}

function setPanelGrid(side, on) {
  loadPanelViewPrefs()[side].view = on ? 'grid' : 'list';
  savePanelViewPrefs();
  panelThumbs.queue[side] = [];
  rerenderPanelView(side);
}

function setRemoteThumbnails(on) {
  loadPanelViewPrefs().remoteThumbnails = on === true;
  savePanelViewPrefs();
  panelThumbs.queue.remote = [];
  if (panelViews.remote.grid) rerenderPanelView('remote');
}

// True when a new number of tiles per line made it rebuild.
export function resizePanelGrid(side) {
  const view = panelViews[side];
  if (!view.grid || view.rows.length === 0) return false;
  if (panelGridColumns(side) === view.cols) return false;
  rerenderPanelView(side);
  return true;
}

function toggleColumnMenu(side, open, focus) {
  const menu = $(`${side}-columns-menu`);
  const button = $(`${side}-columns-button`);
  const opening = open === undefined ? menu.hidden : Boolean(open);
  if (opening) {
    if (button.disabled) return;
    syncColumnMenu(side);
    menu.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    if (focus) {
      const first = [...menu.querySelectorAll('input')].find((box) => !box.disabled && !box.closest('[hidden]'));
      if (first) first.focus();
    }
    return;
  }
  if (menu.hidden) return;
  menu.hidden = true;
  button.setAttribute('aria-expanded', 'false');
  if (focus) button.focus();
}

// The icon view's Left and Right keys move along a line of tiles and on to
// the next or previous line; Up and Down move a whole line (the list's keys).
export function panelGridStep(side, index, key) {
  if (key === 'ArrowRight') return nextPanelRow(side, index, 1);
  if (key === 'ArrowLeft') return index < 0 ? -1 : nextPanelRow(side, index, -1);
  return -1;
}

export function wirePanelViews(side) {
  guardOutsideDrops();
  const head = $(`${side}-columns`);
  head.addEventListener('click', (event) => {
    const cell = event.target.closest('[data-sort-column]');
    if (cell && head.contains(cell)) sortByColumn(side, cell.dataset.sortColumn);
  });
  const toggle = $(`${side}-view`);
  toggle.hidden = false;
  toggle.addEventListener('click', () => setPanelGrid(side, !panelViews[side].grid));
  const button = $(`${side}-columns-button`);
  const menu = $(`${side}-columns-menu`);
  button.hidden = false;
  if (side === 'remote') $('remote-thumbnails-option').hidden = false;
  button.addEventListener('click', () => toggleColumnMenu(side, undefined, true));
  menu.addEventListener('change', (event) => {
    const box = event.target;
    if (box.id === 'remote-thumbnails') setRemoteThumbnails(box.checked);
    else if (box.dataset && box.dataset.column) setPanelColumn(side, box.dataset.column, box.checked);
  });
  menu.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    toggleColumnMenu(side, false, true);
  });
  const inside = (target) => target instanceof Node && (menu.contains(target) || button.contains(target));
  for (const part of [menu, button]) {
    part.addEventListener('focusout', (event) => {
      if (event.relatedTarget && !inside(event.relatedTarget)) toggleColumnMenu(side, false, false);
    });
  }
  document.addEventListener('pointerdown', (event) => {
    if (!menu.hidden && !inside(event.target)) toggleColumnMenu(side, false, false);
  });
}
