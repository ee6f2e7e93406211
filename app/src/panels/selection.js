// The selection: the files chosen in one panel, their marks on the rows, and
// the action strip under the panels that says what a transfer would do.

import { t } from '../../i18n/lookup.js';
import { $ } from '../core/dom.js';
import { featureHook } from '../core/features.js';
import { filterQuery, selectableEntry } from '../core/listing.js';
import { browseBlockReason, browseLocked, changeBlockReason, panelLoading } from '../core/locks.js';
import { clearSelection, setSelection, state, toggleSelected } from '../core/state.js';
import { panelViews } from './state.js';

export function toggleFile(side, entry) {
  if (!selectableEntry(entry)) return;
  toggleSelected(side, entry);
  renderSelection();
}

export function selectAllFiles(side) {
  const selectable = panelViews[side].matches.filter(selectableEntry);
  const selectedHere = state.selection && state.selection.side === side ? state.selection.files.size : 0;
  if (selectable.length > 0 && selectable.length !== selectedHere) setSelection(side, selectable);
  else clearSelection();
  renderSelection();
}

// The selection of `side` becomes exactly `entries` (none when empty).
export function selectPanelEntries(side, entries) {
  setSelection(side, entries.filter(selectableEntry));
  renderSelection();
}

export function renderSelection() {
  const renderWatchButton = featureHook('watch', 'renderWatchButton');
  if (renderWatchButton) renderWatchButton();
  const renderSyncMatch = featureHook('sync', 'renderSyncMatch');
  if (renderSyncMatch) renderSyncMatch();
  $('compare-open').disabled = !(state.local && state.remote && state.profile && !state.busy && !panelLoading('local') && !state.queueWorking);
  for (const side of ['local', 'remote']) {
    const cannotBrowse = !state[side] || browseLocked(side) || panelLoading(side);
    const newFolder = $(`${side}-new-folder`);
    if (side === 'local') {
      newFolder.disabled = !state.local || panelLoading('local');
    } else {
      newFolder.disabled = cannotBrowse || state.busy;
      const reason = state.busy ? changeBlockReason() || browseBlockReason(side) : '';
      if (newFolder.disabled && reason) newFolder.title = reason;
      else newFolder.removeAttribute('title');
    }
    $(`${side}-refresh`).disabled = cannotBrowse;
    panelViews[side].actionsLocked = cannotBrowse;
    for (const menu of $(`${side}-list`).querySelectorAll('.file-actions')) menu.disabled = cannotBrowse;
  }

  const selection = state.selection;
  const uploading = Boolean(selection) && selection.side === 'local';
  const destinationSide = selection ? (uploading ? 'remote' : 'local') : null;
  const destination = destinationSide && state[destinationSide] && (destinationSide === 'local' || state.profile) ? state[destinationSide].path : '';
  const copyUpload = uploading && Boolean(state.profile) && (state.profile.protocol || 'sftp') !== 'sftp';

  for (const side of ['local', 'remote']) {
    for (const item of panelViews[side].rows) showRowSelection(item, item.panelEntry, isSelected(side, item.panelEntry.path));
    const view = panelViews[side];
    const selectAll = $(`${side}-select-all`);
    const selectedHere = selection && selection.side === side ? selection.files.size : 0;
    selectAll.disabled = view.selectableCount === 0;
    let label;
    if (view.selectableCount > 0 && selectedHere === view.selectableCount) label = t('sel.clear');
    else if (filterQuery($(`${side}-filter`).value) !== '') label = t('sel.matching', { count: view.selectableCount });
    else label = t('sel.all');
    // The button is a box above the rows' own boxes: its words are its name and tooltip.
    selectAll.querySelector('.sr-only').textContent = label;
    selectAll.title = label;
    selectAll.dataset.all = String(view.selectableCount > 0 && selectedHere === view.selectableCount);
  }

  const files = selection ? [...selection.files.values()] : [];
  const count = files.length;
  const hasFolder = files.some((entry) => entry.kind === 'folder');
  $('selection').textContent = count === 1 ? files[0].name : count > 1 ? t('sel.count', { count }) : t('sel.none');
  stripWords.heading = !selection;
  let detail;
  if (!selection) detail = t('sel.hint');
  else if (!destination) detail = t('sel.connectFirst');
  else if (hasFolder) detail = t('sel.destinationFolders', { path: destination });
  else if (copyUpload) detail = t('sel.destinationCopy', { path: destination });
  else detail = t('sel.destination', { path: destination });
  $('selection-detail').textContent = detail;
  // A narrow strip shortens these lines; their whole text stays in the tooltip.
  $('selection').title = $('selection').textContent;
  $('selection-detail').title = detail;
  stripWords.detail = !selection || !destination;
  fitSelectionText();

  let label;
  if (!selection) label = t('xfer.transfer');
  else if (hasFolder) label = t(uploading ? 'xfer.uploadSelection' : 'xfer.downloadSelection');
  else if (uploading && copyUpload) label = count === 1 ? t('xfer.uploadCopy') : t('xfer.uploadCopies', { count });
  else if (uploading) label = count === 1 ? t('xfer.upload') : t('xfer.uploadFiles', { count });
  else label = count === 1 ? t('xfer.download') : t('xfer.downloadItems', { count });
  $('transfer-label').textContent = label;
  $('transfer-label').removeAttribute('data-i18n');
  const transfer = $('transfer');
  transfer.disabled = !destination || state.busy || panelLoading('local') || !state.profile;
  // A disabled button says why, as F5 does.
  if (transfer.disabled && selection) transfer.title = transferBlockReason();
  else transfer.removeAttribute('title');
  const renderArchiveMode = featureHook('archive', 'renderArchiveMode');
  if (renderArchiveMode) renderArchiveMode();
}

// Which of the strip's two lines are sentences rather than a name or a path.
const stripWords = { heading: false, detail: false };

function overflows(el) {
  return el.scrollWidth > el.clientWidth + 1;
}

// A sentence is never shown cut: where the strip is too narrow for both lines
// the hint gives way, then the heading takes its short wording. A name, a
// count or a path may be shortened, since its tooltip holds it whole.
export function fitSelectionText() {
  const heading = $('selection');
  const detail = $('selection-detail');
  const box = heading.parentElement;
  box.dataset.heading = stripWords.heading ? 'words' : 'value';
  box.dataset.fit = 'full';
  if (stripWords.heading) heading.textContent = t('sel.none');
  if ((stripWords.detail && overflows(detail)) || (stripWords.heading && overflows(heading))) box.dataset.fit = 'brief';
  if (stripWords.heading && overflows(heading)) heading.textContent = t('sel.noneShort');
}

export function isSelected(side, path) {
  return Boolean(state.selection && state.selection.side === side && state.selection.files.has(path));
}

// A file's row is a toggle button for the selection as well as its box.
export function showRowSelection(item, entry, selected) {
  const parts = item.panelParts;
  item.classList.toggle('selected', selected);
  parts.check.checked = selected;
  if (entry.kind === 'file') parts.row.setAttribute('aria-pressed', String(selected));
  else parts.row.removeAttribute('aria-pressed');
}

// Why F5 did not transfer, the first that applies.
export function transferBlockReason() {
  if (!state.profile) return t('palette.connectFirst');
  if (!state.selection || state.selection.files.size === 0) return t('xfer.blocked.select');
  // The queue's own work holds the page: its reason, not the one for renaming.
  if (state.busy) return state.queueWorking ? t('xfer.blocked.running') : t('common.waitOperation');
  if (panelLoading('local') || panelLoading('remote')) return t('xfer.blocked.loading');
  const destination = state.selection.side === 'local' ? 'remote' : 'local';
  if (!state[destination]) return t('palette.connectFirst');
  return t('common.waitOperation');
}
