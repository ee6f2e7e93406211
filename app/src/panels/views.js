// Each panel's columns and its list or icon view, kept in the browser per
// panel; the column heads' sort marks; the tiles of the icon view, which share
// the list's virtual window with a line of tiles counted as one row, and their
// thumbnails, read through the engine's previews only for tiles on screen.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { browseLocked } from '../core/locks.js';
import { request } from '../core/request.js';
import { state } from '../core/state.js';
import { panelDrag, panelViews } from './state.js';
import {
  panelColumnSorts, panelSortDirections, panelThumbCached, panelThumbs, parsePanelViewPrefs, rememberThumbnail,
  thumbnailText,
} from './views-logic.js';

const panelViewKey = 'tarvolin-panel-views';
const panelTileWidth = 104;
const panelTileFallback = 120;
const panelGridHiddenColumns = 4;
let panelViewPrefs = null;

const panelThumbLimit = 3;
const panelThumbMaxSize = 10 * 1024 * 1024;
// The names that count as images, for thumbnails and the preview alike.
const previewImageNames = /\.(png|jpe?g|gif|webp|svg)$/i;

export function loadPanelViewPrefs() {
  if (panelViewPrefs) return panelViewPrefs;
  let text = null;
  try {
    text = localStorage.getItem(panelViewKey);
  } catch {
    // Without storage the defaults hold.
  }
  panelViewPrefs = parsePanelViewPrefs(text);
  return panelViewPrefs;
}

export function savePanelViewPrefs() {
  try {
    localStorage.setItem(panelViewKey, JSON.stringify(loadPanelViewPrefs()));
  } catch {
    // The choice still holds for this page.
  }
}

function panelListHidden(list) {
  return list.clientWidth === 0 || Boolean(list.closest('[hidden]'));
}

// Tiles per line: as many as fit in the list's inner width, at least one.
export function panelGridColumns(side) {
  const view = panelViews[side];
  const list = $(`${side}-list`);
  if (panelListHidden(list)) return view.gridColumns > 1 ? view.gridColumns : panelGridHiddenColumns;
  const style = getComputedStyle(list);
  const inner = list.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
  view.gridColumns = Math.max(1, Math.floor(inner / panelTileWidth));
  return view.gridColumns;
}

export function applyPanelView(side) {
  const prefs = loadPanelViewPrefs()[side];
  const view = panelViews[side];
  const grid = prefs.view === 'grid';
  if (grid !== view.grid) {
    view.grid = grid;
    view.rowHeight = grid ? panelTileFallback : 0;
  }
  view.columns = { ...prefs.columns };
  view.cols = grid ? panelGridColumns(side) : 1;
  const list = $(`${side}-list`);
  const head = $(`${side}-columns`);
  list.classList.toggle('grid-view', grid);
  head.classList.toggle('grid-view', grid);
  list.style.setProperty('--grid-columns', String(view.cols));
  $(`${side}-type-column`).hidden = grid || !view.columns.type;
  $(`${side}-size-column`).hidden = !view.columns.size;
  $(`${side}-modified-column`).hidden = !view.columns.modified;
  const toggle = $(`${side}-view`);
  toggle.setAttribute('aria-pressed', String(grid));
  toggle.disabled = !state[side];
  $(`${side}-columns-button`).disabled = !state[side];
  syncColumnMenu(side);
  renderColumnHeads(side);
}

export function renderColumnHeads(side) {
  const value = $(`${side}-sort`).value || 'name';
  for (const head of $(`${side}-columns`).querySelectorAll('[data-sort-column]')) {
    const sorts = panelColumnSorts[head.dataset.sortColumn] || [];
    head.setAttribute('aria-sort', sorts.includes(value) ? panelSortDirections[value] : 'none');
    head.title = t('view.sortBy', { column: head.textContent });
  }
}

export function syncColumnMenu(side) {
  const prefs = loadPanelViewPrefs();
  const menu = $(`${side}-columns-menu`);
  for (const box of menu.querySelectorAll('input[data-column]')) box.checked = Boolean(prefs[side].columns[box.dataset.column]);
  const thumbs = side === 'remote' ? $('remote-thumbnails') : null;
  if (thumbs) thumbs.checked = prefs.remoteThumbnails;
}

// The icon view's tile: the kind icon in a frame before the name, the size
// after it, and an image for the thumbnail where the file may have one.
export function panelTile(side, entry, item, row, icon, size) {
  item.classList.add('file-tile');
  const frame = element('span', null, 'thumb-frame');
  row.insertBefore(frame, icon);
  frame.append(icon);
  row.append(element('span', size, 'tile-size'));
  if (!panelThumbnailsAllowed(side) || !panelThumbCandidate(entry)) return;
  const image = element('img', null, 'thumb-image');
  image.alt = '';
  image.hidden = true;
  image.draggable = false;
  // An image the browser cannot show leaves the kind icon in place.
  image.addEventListener('error', () => {
    image.hidden = true;
    frame.classList.remove('with-thumb');
  });
  frame.append(image);
  item.thumbImage = image;
  item.thumbShown = false;
  item.thumbKey = panelThumbKey(side, entry);
  const cached = panelThumbCached(item.thumbKey);
  if (cached) showThumbnail(item, cached);
  else if (cached === '') item.thumbShown = true;
}

// Server thumbnails cost bandwidth: only over SFTP, and only once ticked.
function panelThumbnailsAllowed(side) {
  if (side === 'local') return true;
  const profile = state.profile;
  return Boolean(profile) && (profile.protocol || 'sftp') === 'sftp' && loadPanelViewPrefs().remoteThumbnails === true;
}

function panelThumbCandidate(entry) {
  return entry.kind === 'file' && !entry.link && previewImageNames.test(entry.name) && Number(entry.size) <= panelThumbMaxSize;
}

// One version of one file on one computer or server.
function panelThumbKey(side, entry) {
  const version = [entry.path, entry.size, entry.modified];
  if (side === 'local') return ['local', ...version].join('|');
  const profile = state.profile || {};
  const account = `${profile.protocol || 'sftp'}://${profile.user || ''}@${profile.host || ''}:${profile.port || ''}`;
  return [state.connection.id || '', account, ...version].join('|');
}

// The text is always a data: image, so an SVG never becomes markup of the page.
function showThumbnail(row, text) {
  const image = row.thumbImage;
  if (!image) return;
  row.thumbShown = true;
  image.src = text;
  image.hidden = false;
  image.parentNode.classList.add('with-thumb');
}

// The items on screen, without the window's buffer; none while hidden.
function panelVisibleRange(side) {
  const view = panelViews[side];
  const list = $(`${side}-list`);
  if (panelListHidden(list) || list.clientHeight === 0) return { first: 0, last: 0 };
  const height = view.rowHeight || panelTileFallback;
  const top = Math.max(0, list.scrollTop - view.offset);
  const firstLine = Math.floor(top / height);
  const lastLine = Math.ceil((top + list.clientHeight) / height);
  return { first: firstLine * view.cols, last: Math.min(view.matches.length, lastLine * view.cols) };
}

export function scheduleThumbnails(side) {
  const view = panelViews[side];
  const listing = state[side];
  const blocked = browseLocked(side);
  if (!view.grid || !listing || !panelThumbnailsAllowed(side) || blocked) {
    panelThumbs.queue[side] = [];
    return;
  }
  const { first, last } = panelVisibleRange(side);
  const jobs = [];
  for (const item of view.rows) {
    if (!item.thumbImage || item.thumbShown || item.panelIndex < first || item.panelIndex >= last) continue;
    const cached = panelThumbCached(item.thumbKey);
    if (cached) showThumbnail(item, cached);
    else if (cached === '') item.thumbShown = true;
    else if (!panelThumbs.loading.has(item.thumbKey)) {
      jobs.push({ side, entry: view.matches[item.panelIndex], key: item.thumbKey, folder: listing.path });
    }
  }
  // Tiles that left the screen drop out with the old list.
  panelThumbs.queue[side] = jobs;
  pumpThumbnails();
}

function pumpThumbnails() {
  while (panelThumbs.active < panelThumbLimit) {
    const job = panelThumbs.queue.local.shift() || panelThumbs.queue.remote.shift();
    if (!job) return;
    if (panelThumbs.loading.has(job.key) || !thumbnailWanted(job)) continue;
    panelThumbs.active += 1;
    panelThumbs.loading.add(job.key);
    loadThumbnail(job).catch(() => {}).finally(() => {
      panelThumbs.active -= 1;
      panelThumbs.loading.delete(job.key);
      pumpThumbnails();
    });
  }
}

function thumbnailWanted(job) {
  const view = panelViews[job.side];
  const listing = state[job.side];
  if (!view.grid || !listing || listing.path !== job.folder || !panelThumbnailsAllowed(job.side)) return false;
  if (panelThumbKey(job.side, job.entry) !== job.key) return false;
  const { first, last } = panelVisibleRange(job.side);
  for (let i = first; i < last; i += 1) if (view.matches[i] === job.entry) return true;
  return false;
}

async function loadThumbnail(job) {
  const fields = { path: job.folder, name: job.entry.name, kind: 'file' };
  let action = 'preview-local';
  if (job.side === 'remote') {
    action = 'preview-remote';
    fields.profile = state.profile;
    if (state.connection.id) fields.connectionId = state.connection.id;
  }
  const result = await request(action, fields, { quiet: true });
  // A problem the page made itself (no code) means the engine was not
  // reached: it may answer later, so nothing is kept.
  const problem = result && result.error;
  if (problem && !problem.code) return;
  const text = thumbnailText(result);
  rememberThumbnail(job.key, text);
  for (const item of panelViews[job.side].rows) {
    if (item.thumbKey !== job.key || item.panelEntry.path !== job.entry.path || item.thumbShown) continue;
    if (text) showThumbnail(item, text);
    else item.thumbShown = true;
  }
}

// Files dragged in from outside the window are never opened or uploaded: the
// browser's own answer to such a drop would open the file in the page.
let outsideDropsGuarded = false;
export function guardOutsideDrops() {
  if (outsideDropsGuarded) return;
  outsideDropsGuarded = true;
  const carriesFiles = (event) => !panelDrag && event.dataTransfer && [...event.dataTransfer.types].includes('Files');
  document.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'none';
  });
  document.addEventListener('drop', (event) => {
    if (carriesFiles(event)) event.preventDefault();
  });
}

