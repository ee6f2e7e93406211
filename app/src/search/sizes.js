// "Calculate size" of a folder's item menu: one measurement at a time,
// folder after folder, with the status line under the panels while it runs.
// Results hang on the listing they were measured for, so a refresh or any new
// listing of the panel drops them with it.

import { t } from '../../i18n/lookup.js';
import { $ } from '../core/dom.js';
import { onEvent, registerFeature } from '../core/features.js';
import { formatSize } from '../core/format.js';
import { visibleName } from '../core/names.js';
import { notice, setFolderStatus } from '../core/problems.js';
import { request } from '../core/request.js';
import { state } from '../core/state.js';
import { closeItemDialog, connectionFields, itemTarget } from '../items/dialogs.js';
import { copyOperationId, countText, hideOperationStatus, showOperationStatus } from '../items/copy.js';
import { panelViews } from '../panels/state.js';

const sizeState = { running: null, sizeId: '', stop: false, results: new WeakMap() };

function sizeUsable(entry) {
  return Boolean(entry) && entry.kind === 'folder' && !entry.link;
}

// The size column of a folder row.
export function folderSizeText(side, entry) {
  if (!entry || entry.kind !== 'folder') return '—';
  if (sizeState.running && sizeState.running.side === side && sizeState.running.path === entry.path) return t('size.calculating');
  const listing = state[side];
  const measured = listing && sizeState.results.get(listing);
  const size = measured && measured.get(entry.path);
  if (!size) return '—';
  const value = t('size.value', { size: formatSize(size.bytes), files: countText(size.files, 'file') });
  return size.truncated ? t('size.atLeast', { value }) : value;
}

function showFolderSize(side, path) {
  const view = panelViews[side];
  for (const item of view.rows) {
    const entry = item.panelEntry;
    if (!entry || entry.path !== path || !item.panelParts || !item.panelParts.size) continue;
    const text = folderSizeText(side, entry);
    item.panelParts.size.textContent = text;
    if (text === '—') item.panelParts.size.removeAttribute('title');
    else item.panelParts.size.title = text;
  }
}

// The folders a measurement takes: the selected folders when the menu's item
// is among them, else the item alone.
function sizeTargets(target) {
  const selection = state.selection;
  if (selection && selection.side === target.side && selection.files.has(target.entry.path)) {
    return [...selection.files.values()].filter(sizeUsable);
  }
  return sizeUsable(target.entry) ? [target.entry] : [];
}

async function calculateSizes() {
  const target = itemTarget;
  const button = $('item-folder-size');
  if (!target || sizeState.running || sizeState.sizeId || button.hidden || button.disabled) return;
  const folders = sizeTargets(target);
  if (folders.length === 0) return;
  closeItemDialog();
  const side = target.side;
  const listing = state[side];
  if (!listing) return;
  if (!sizeState.results.has(listing)) sizeState.results.set(listing, new Map());
  const results = sizeState.results.get(listing);
  sizeState.stop = false;
  let done = 0;
  let stopped = false;
  let failure = null;
  try {
    for (const folder of folders) {
      if (sizeState.stop) {
        stopped = true;
        break;
      }
      const sizeId = copyOperationId();
      sizeState.sizeId = sizeId;
      sizeState.running = { side, path: folder.path };
      const name = visibleName(folder.name);
      showOperationStatus(folders.length > 1
        ? t('size.statusMany', { name, done: done + 1, total: folders.length })
        : t('size.status', { name }));
      showFolderSize(side, folder.path);
      const answer = await request('folder-size', {
        side, path: target.folder, name: folder.name, sizeId, ...connectionFields(target),
      });
      sizeState.running = null;
      if (!answer || !answer.folderSize) {
        failure = (answer && answer.error) || null;
        showFolderSize(side, folder.path);
        break;
      }
      results.set(folder.path, answer.folderSize);
      done += 1;
      showFolderSize(side, folder.path);
      if (answer.folderSize.reason === 'stopped') {
        stopped = true;
        break;
      }
    }
  } finally {
    sizeState.running = null;
    sizeState.sizeId = '';
    hideOperationStatus();
  }
  if (failure) {
    notice(failure);
    return;
  }
  if (stopped) setFolderStatus(t('size.stopped'));
  else if (folders.length === 1) setFolderStatus(t('size.done', { name: visibleName(folders[0].name), value: folderSizeText(side, folders[0]) }));
  else setFolderStatus(t('size.doneMany', { count: done }));
}

// The status line's Stop ends the series, and the measurement in flight.
function stopSizes() {
  if (!sizeState.running && !sizeState.sizeId) return;
  sizeState.stop = true;
  if (sizeState.sizeId) request('cancel-folder-size', { sizeId: sizeState.sizeId }, { quiet: true });
}

// The item menu offers the size of a folder that is not a link, while no
// action of the menu is chosen and no measurement runs.
function renderSizeItem({ target, action }) {
  const button = $('item-folder-size');
  button.hidden = action !== '' || !target || !sizeUsable(target.entry);
  button.disabled = Boolean(sizeState.running || sizeState.sizeId);
}

export function wireSizes() {
  registerFeature('sizes', { folderSizeText });
  $('item-folder-size').addEventListener('click', calculateSizes);
  onEvent('operation-stopped', stopSizes);
  onEvent('item-menu-changed', renderSizeItem);
}
