// The one place where a panel's folder changes: opening folders, Back and
// Forward, the header's connection status, synchronized browsing and dragging
// rows from one panel to the other.

import { t } from '../../i18n/lookup.js';
import { $ } from '../core/dom.js';
import { emitEvent, featureHook } from '../core/features.js';
import { commitHistoryLists, navigationStep, selectableEntry } from '../core/listing.js';
import {
  browseBlockReason, browseLocked, markPanelLoading, panelLoading, parallelBrowsing, waitingJobs,
} from '../core/locks.js';
import { notice, setFolderStatus } from '../core/problems.js';
import { request } from '../core/request.js';
import { changeConnection, clearSelection, keepSelected, setBusy, setListing, state } from '../core/state.js';
import { listFocus, renderPanel } from './panels.js';
import { isSelected, renderSelection } from './selection.js';
import { activeTab, folderHistory, panelDrag, panelTabs, panelViews, setPanelDrag } from './state.js';

// Numbers of the last listing asked for on each side; an older answer is dropped.
let localRequest = 0;
let remoteRequest = 0;
export let syncBrowsing = null;
let syncFollowing = false;

function nextRequestNumber(side) {
  if (side === 'local') {
    localRequest += 1;
    return localRequest;
  }
  remoteRequest += 1;
  return remoteRequest;
}

function latestRequestNumber(side) {
  return side === 'local' ? localRequest : remoteRequest;
}

function setPanelLoading(side, loading) {
  markPanelLoading(side, loading);
  $(`${side}-list`).setAttribute('aria-busy', String(loading));
}

// Listings still under way for a side are dropped when they arrive.
export function discardPanelLoads(side) {
  nextRequestNumber(side);
  setPanelLoading(side, false);
}

function folderRequest(side, path) {
  const archiveFolderRequest = featureHook('archive', 'archiveFolderRequest');
  const inArchive = archiveFolderRequest && archiveFolderRequest(side, path, { path });
  if (inArchive) return inArchive;
  if (side === 'local') return request('local', { path });
  const fields = { path, profile: state.profile };
  if (state.connection.id) fields.connectionId = state.connection.id;
  return request('remote', fields);
}

export async function openFolder(side, path, focus = false, refresh = false, historyMode = 'normal') {
  if (side === 'remote' && (!state.profile || (!refresh && browseLocked('remote')))) return false;
  if (refresh && panelLoading(side)) return false;
  const tab = activeTab(side);
  const profile = state.profile;
  const connection = state.connection;
  const parallel = side === 'local' || parallelBrowsing(profile);
  const holdsWorkspace = !parallel && !refresh;
  if (holdsWorkspace) setBusy(true);
  if (!refresh) {
    notice();
    setFolderStatus('');
  }
  let number = 0;
  if (parallel) {
    setPanelLoading(side, true);
    renderNavigation(side);
    renderSelection();
    number = nextRequestNumber(side);
  }
  const previous = state[side];
  let result;
  try {
    result = await folderRequest(side, path);
  } finally {
    if (holdsWorkspace) setBusy(false);
  }
  if (parallel) {
    if (number !== latestRequestNumber(side)) return false;
    setPanelLoading(side, false);
    renderNavigation(side);
    renderSelection();
  }
  if (activeTab(side) !== tab) return false;
  if (side === 'remote' && (state.profile !== profile || state.connection !== connection)) return false;
  if (result.error) {
    notice(result.error);
    return false;
  }
  const got = result.list || {};
  const listing = { path: got.path || '', parent: got.parent || '', entries: Array.isArray(got.entries) ? got.entries : [] };
  // A folder inside an archive keeps what the archive's listing said about it.
  if (got.archive) listing.archive = got.archive;
  if (refresh) {
    const present = new Map(listing.entries.map((entry) => [entry.path, entry]));
    keepSelected(side, (path) => {
      const entry = present.get(path);
      return entry && selectableEntry(entry) ? entry : null;
    });
  } else {
    clearSelection(side);
  }
  commitFolderHistory(side, previous && previous.path, listing.path, historyMode);
  const changed = !previous || previous.path !== listing.path;
  setListing(side, listing);
  tab.path = listing.path;
  tab.listing = listing;
  renderPanel(side, changed && historyMode !== 'tab');
  renderNavigation(side);
  emitEvent('folder-opened', side);
  // A listing that left items out says so; otherwise the person would take the
  // folder for complete (and, on a server, for empty).
  if (result.notice) notice(result.notice);
  if (focus) $(`${side}-input`).focus();
  if (syncBrowsing && !syncFollowing && !refresh) {
    const step = navigationStep(previous, path, listing, historyMode);
    if (step) await followNavigation(side, step);
  }
  return true;
}

export function refreshFolder(side) {
  const listing = state[side];
  if (!listing) return Promise.resolve(false);
  return openFolder(side, listing.path, false, true);
}

function commitFolderHistory(side, previous, current, mode) {
  commitHistoryLists(folderHistory[side], previous, current, mode);
}

export function renderNavigation(side) {
  const history = folderHistory[side];
  const blocked = browseLocked(side) || panelLoading(side) || !state[side];
  $(`${side}-back`).disabled = blocked || history.back.length === 0;
  $(`${side}-forward`).disabled = blocked || history.forward.length === 0;
  emitEvent('navigation-rendered', side);
}

export function navigateHistory(side, direction) {
  const button = $(`${side}-${direction}`);
  if (button.disabled) return Promise.resolve(false);
  const history = folderHistory[side];
  const list = direction === 'back' ? history.back : history.forward;
  return openFolder(side, list[list.length - 1], false, false, direction);
}

export function disconnectBlockReason() {
  if (state.busy && state.queueWorking) return t('block.disconnectTransfer');
  if (state.busy) return t('block.disconnectBusy');
  if (waitingJobs().length > 0 && !state.queuePaused) return t('block.disconnectQueue');
  return '';
}

export function explainBlockedDisconnect(reason) {
  if (!reason) return false;
  notice({ title: t('block.disconnect.title'), next: reason, warning: true });
  return true;
}

export function connectionLocked() {
  return state.busy || (waitingJobs().length > 0 && !state.queuePaused);
}

export function renderConnection() {
  const profile = state.profile;
  const status = $('status');
  status.removeAttribute('data-i18n');
  if (profile) {
    const where = `${String(profile.protocol || 'sftp').toUpperCase()} · ${profile.user}@${profile.host}`;
    status.textContent = where;
    status.title = t('status.connectedTo', { where });
    status.dataset.active = 'true';
  } else {
    status.textContent = t('status.notConnected');
    status.title = t('status.notConnectedServer');
    status.dataset.active = 'false';
  }
  const disconnect = $('disconnect');
  const reason = disconnectBlockReason();
  disconnect.hidden = !profile;
  disconnect.disabled = reason !== '';
  if (reason) disconnect.title = reason;
  else disconnect.removeAttribute('title');
  const locked = connectionLocked();
  for (const id of ['connect-open', 'empty-connect']) $(id).disabled = locked;
  $('quick-connect').inert = locked || !state.queueRestoreDone;
  for (const button of $('restore-notice').querySelectorAll('button')) button.disabled = locked;

  const subtitle = $('remote-subtitle');
  subtitle.removeAttribute('data-i18n');
  subtitle.textContent = profile ? `${profile.user} @ ${profile.host}` : t('server.remoteFiles');
  subtitle.title = subtitle.textContent;
  const pane = $('remote-pane');
  for (const part of pane.querySelectorAll('.panel-tabbar, .path-row, .panel-controls, .column-bar, .file-list, .pane-actions')) part.hidden = !profile;
  $('empty-remote').hidden = Boolean(profile);
  const blockReason = profile ? browseBlockReason('remote') : '';
  for (const part of pane.querySelectorAll('.path-row, .panel-controls, .column-bar, .file-list')) part.inert = blockReason !== '';
  const list = $('remote-list');
  if (blockReason) list.title = blockReason;
  else list.removeAttribute('title');

  renderSelection();
  renderNavigation('local');
  renderNavigation('remote');
  renderSyncBrowsing();
  emitEvent('connection-rendered');
}

export function setSyncBrowsing(on) {
  syncBrowsing = on && state.profile ? state.profile : null;
  changeConnection(state.connection, { syncBrowsing: Boolean(syncBrowsing) });
  renderSyncBrowsing();
}

function renderSyncBrowsing() {
  if (syncBrowsing && syncBrowsing !== state.profile) syncBrowsing = null;
  const button = $('sync-browsing');
  button.disabled = !state.profile;
  button.setAttribute('aria-pressed', String(Boolean(syncBrowsing)));
}

function placeName(side) {
  return t(side === 'local' ? 'sync.place.local' : 'sync.place.server');
}

async function followNavigation(side, step) {
  const other = side === 'local' ? 'remote' : 'local';
  const listing = state[other];
  const place = placeName(other);
  let reason = '';
  let target = '';
  if (!listing) {
    reason = t(other === 'local' ? 'sync.localNoFolder' : 'sync.serverNoFolder');
  } else if (step.kind === 'open') {
    const entry = listing.entries.find((e) => e.kind === 'folder' && e.name === step.name);
    if (entry) target = entry.path;
    else reason = t('sync.noFolder', { name: step.name, path: listing.path, place });
  } else if (step.kind === 'up') {
    if (listing.parent && listing.parent !== listing.path) target = listing.parent;
    else reason = t('sync.noParent', { path: listing.path, place });
  } else if (step.kind === 'back') {
    const back = folderHistory[other].back;
    if (back.length > 0) target = back[back.length - 1];
    else reason = t('sync.noPrevious', { place });
  }
  if (target) {
    const before = listing.path;
    syncFollowing = true;
    try {
      await openFolder(other, target, false, false, step.kind === 'back' ? 'back' : 'normal');
    } finally {
      syncFollowing = false;
    }
    if (state[other] && state[other].path !== before) return true;
    reason = t('sync.openFailed', { place });
  }
  setSyncBrowsing(false);
  notice({ title: t('sync.off.title'), next: t('sync.off.next', { reason }), warning: true });
  return false;
}

export function transferBlocked() {
  return state.busy || panelLoading('local') || !state.profile || !state.local || !state.remote;
}

const panelDragType = 'application/x-tarvolin-panel';

export function startPanelDrag(event, side) {
  const focus = listFocus(event.target);
  const entry = focus && focus.file;
  if (!entry || !selectableEntry(entry) || transferBlocked()) {
    event.preventDefault();
    return;
  }
  const files = new Map();
  if (isSelected(side, entry.path)) for (const [path, item] of state.selection.files) files.set(path, item);
  else files.set(entry.path, entry);
  setPanelDrag({ side, files });
  panelViews[side].dragging = true;
  event.dataTransfer.effectAllowed = 'copy';
  event.dataTransfer.setData(panelDragType, side);
}

export function dropDestination(event, side) {
  if (!panelDrag || panelDrag.side === side || transferBlocked() || !state[side]) return null;
  const focus = listFocus(event.target);
  const entry = focus && focus.file;
  if (entry && entry.kind === 'folder' && !entry.link) return { path: entry.path, item: focus.item };
  return { path: state[side].path, item: null };
}

export function markDropTarget(side, item) {
  const list = $(`${side}-list`);
  list.closest('.pane').classList.add('drop-zone');
  for (const row of list.querySelectorAll('.drop-target')) if (row !== item) row.classList.remove('drop-target');
  if (item) item.classList.add('drop-target');
}

export function panelDragOver(event, side) {
  const destination = dropDestination(event, side);
  if (!destination) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
  markDropTarget(side, destination.item);
}

export function endPanelDrag() {
  setPanelDrag(null);
  for (const side of ['local', 'remote']) panelViews[side].dragging = false;
  for (const el of document.querySelectorAll('.drop-zone')) el.classList.remove('drop-zone');
  for (const el of document.querySelectorAll('.drop-target')) el.classList.remove('drop-target');
}

export function panelDrop(event, side) {
  const destination = dropDestination(event, side);
  const drag = panelDrag;
  endPanelDrag();
  if (!destination || !drag) return;
  event.preventDefault();
  emitEvent('panel-files-dropped', { side: drag.side, files: [...drag.files.values()], path: destination.path });
}

function emptyFolderHistory(history) {
  if (!history) return;
  if (Array.isArray(history.back)) history.back.length = 0;
  if (Array.isArray(history.forward)) history.forward.length = 0;
}

// Forgets the folders gone back and forward through, in every tab.
export function forgetFolderHistory() {
  emptyFolderHistory(folderHistory.local);
  for (const tab of panelTabs.local.tabs) emptyFolderHistory(tab.history);
  for (const connection of state.connections) {
    emptyFolderHistory(connection.history);
    for (const tab of (connection.panelTabs && connection.panelTabs.tabs) || []) emptyFolderHistory(tab.history);
  }
  emptyFolderHistory(folderHistory.remote);
  for (const side of ['local', 'remote']) {
    try {
      renderNavigation(side);
    } catch {
      // A panel that is not drawn yet has no navigation to redraw.
    }
  }
}
