// The selection with the action strip under the panels, and each panel's
// folder tabs with their storage and keys.

const localTabsKey = 'tarvolin-local-tabs';
let nextTabId = 1;
const panelTabs = {
  local: { tabs: [], active: 0 },
  get remote() { return state.connection.panelTabs; },
  set remote(value) { state.connection.panelTabs = value; },
};

function toggleFile(side, entry) {
  if (!selectableEntry(entry)) return;
  if (!state.selection || state.selection.side !== side) state.selection = { side, files: new Map() };
  const files = state.selection.files;
  if (files.has(entry.path)) files.delete(entry.path);
  else files.set(entry.path, entry);
  if (files.size === 0) state.selection = null;
  renderSelection();
}

function selectAllFiles(side) {
  const selectable = panelViews[side].matches.filter(selectableEntry);
  const selectedHere = state.selection && state.selection.side === side ? state.selection.files.size : 0;
  if (selectable.length > 0 && selectable.length !== selectedHere) {
    state.selection = { side, files: new Map(selectable.map((entry) => [entry.path, entry])) };
  } else {
    state.selection = null;
  }
  renderSelection();
}

function dialogOpen() {
  return Boolean(document.querySelector('dialog[open]'));
}

function renderSelection() {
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
    if (view.selectableCount > 0 && selectedHere === view.selectableCount) selectAll.textContent = t('sel.clear');
    else if (filterQuery($(`${side}-filter`).value) !== '') selectAll.textContent = t('sel.matching', { count: view.selectableCount });
    else selectAll.textContent = t('sel.all');
  }

  const files = selection ? [...selection.files.values()] : [];
  const count = files.length;
  const hasFolder = files.some((entry) => entry.kind === 'folder');
  $('selection').textContent = count === 1 ? files[0].name : count > 1 ? t('sel.count', { count }) : t('sel.none');
  let detail;
  if (!selection) detail = t('sel.hint');
  else if (!destination) detail = t('sel.connectFirst');
  else if (hasFolder) detail = t('sel.destinationFolders', { path: destination });
  else if (copyUpload) detail = t('sel.destinationCopy', { path: destination });
  else detail = t('sel.destination', { path: destination });
  $('selection-detail').textContent = detail;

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

function newTab(path, listing, sort = 'name') {
  const tab = { id: nextTabId, path, history: { back: [], forward: [] }, listing, filter: '', sort, scroll: 0 };
  nextTabId += 1;
  return tab;
}

function activeTab(side) {
  const bar = panelTabs[side];
  if (bar.tabs.length === 0) {
    const listing = state[side];
    const tab = newTab(listing ? listing.path : '', listing || null, $(`${side}-sort`).value || 'name');
    tab.history = folderHistory[side];
    bar.tabs.push(tab);
    bar.active = 0;
  }
  return bar.tabs[bar.active];
}

function renderTabs(side) {
  const bar = $(`${side}-tabs`);
  const tabs = panelTabs[side];
  const hadFocus = bar.contains(document.activeElement);
  const fragment = document.createDocumentFragment();
  tabs.tabs.forEach((tab, index) => {
    const selected = index === tabs.active;
    const wrap = element('span', null, 'panel-tab');
    const button = element('button', tabLabel(tab.path), 'panel-tab-button');
    button.type = 'button';
    button.id = `${side}-tab-${tab.id}`;
    button.title = tab.path;
    button.setAttribute('role', 'tab');
    button.setAttribute('aria-selected', String(selected));
    button.setAttribute('aria-controls', `${side}-list`);
    button.tabIndex = selected ? 0 : -1;
    button.addEventListener('click', () => selectTab(side, index, true));
    button.addEventListener('keydown', (event) => tabBarKeys(event, side));
    const close = element('button', '×', 'panel-tab-close');
    close.type = 'button';
    close.tabIndex = -1;
    close.hidden = tabs.tabs.length < 2;
    close.setAttribute('aria-label', t('tab.close', { label: tabLabel(tab.path) }));
    close.addEventListener('click', () => closeTab(side, index, true));
    wrap.append(button, close);
    fragment.append(wrap);
  });
  bar.replaceChildren(fragment);
  $(`${side}-tab-new`).disabled = tabs.tabs.length >= maxPanelTabs || !state[side];
  if (hadFocus) {
    const active = tabs.tabs[tabs.active];
    if (active) $(`${side}-tab-${active.id}`).focus();
  }
}

function snapshotTab(side) {
  const tab = activeTab(side);
  tab.filter = $(`${side}-filter`).value;
  tab.sort = $(`${side}-sort`).value;
  tab.scroll = $(`${side}-list`).scrollTop;
  tab.listing = state[side];
  tab.path = state[side] ? state[side].path : tab.path;
}

function tabsAvailable(side) {
  if (dialogOpen()) return false;
  return side === 'local' || Boolean(state.profile);
}

function selectTab(side, index, focus = false) {
  if (!tabsAvailable(side)) return;
  const tabs = panelTabs[side];
  if (!tabs.tabs[index]) return;
  if (index === tabs.active) {
    if (focus) $(`${side}-tab-${tabs.tabs[index].id}`).focus();
    return;
  }
  snapshotTab(side);
  tabs.active = index;
  showTab(side, focus);
}

function restoreTabScroll(side, tab) {
  $(`${side}-list`).scrollTop = tab.scroll;
  renderPanelWindow(side);
}

async function showTab(side, focus = false) {
  const tabs = panelTabs[side];
  const tab = tabs.tabs[tabs.active];
  if (side === 'local') folderHistory.local = tab.history;
  else folderHistory.remote = tab.history;
  discardPanelLoads(side);
  endPanelDrag();
  state.selection = null;
  $(`${side}-filter`).value = tab.filter;
  $(`${side}-sort`).value = tab.sort || 'name';
  state[side] = tab.listing;
  if (tab.listing) $(`${side}-input`).value = tab.listing.path;
  else $(`${side}-input`).value = tab.path;
  renderPanel(side);
  renderNavigation(side);
  renderTabs(side);
  if (side === 'local') saveLocalTabs();
  if (focus) $(`${side}-tab-${tab.id}`).focus();
  if (!tab.listing) {
    await loadTabFolder(side, tab);
    return;
  }
  restoreTabScroll(side, tab);
  if (!$(`${side}-refresh`).disabled) {
    const refreshButton = $(`${side}-refresh`);
    await refreshFolder(side);
    if (tabs.tabs[tabs.active] === tab) {
      restoreTabScroll(side, tab);
      if (document.activeElement === refreshButton) $(`${side}-tab-${tab.id}`).focus();
    }
  }
}

function openTab(side, focus = false) {
  const tabs = panelTabs[side];
  if (!tabsAvailable(side) || tabs.tabs.length >= maxPanelTabs || !state[side]) return;
  snapshotTab(side);
  const current = tabs.tabs[tabs.active];
  const tab = newTab(current.path, current.listing, current.sort);
  tabs.tabs.splice(tabs.active + 1, 0, tab);
  tabs.active += 1;
  showTab(side, focus);
}

function closeTab(side, index = panelTabs[side].active, focus = false) {
  const tabs = panelTabs[side];
  if (!tabsAvailable(side) || tabs.tabs.length < 2 || !tabs.tabs[index]) return;
  if (index !== tabs.active) {
    tabs.tabs.splice(index, 1);
    if (index < tabs.active) tabs.active -= 1;
    renderTabs(side);
    if (side === 'local') saveLocalTabs();
    return;
  }
  tabs.tabs.splice(index, 1);
  tabs.active = Math.min(index, tabs.tabs.length - 1);
  showTab(side, focus);
}

function cycleTab(side, step) {
  const tabs = panelTabs[side];
  if (tabs.tabs.length < 2) return;
  const count = tabs.tabs.length;
  selectTab(side, (((tabs.active + step) % count) + count) % count, true);
}

function resetPanelTabs(side) {
  const listing = state[side];
  if (side === 'remote') discardPanelLoads('remote');
  const tab = newTab(listing ? listing.path : '', listing || null, $(`${side}-sort`).value || 'name');
  panelTabs[side] = { tabs: [tab], active: 0 };
  folderHistory[side] = tab.history;
  renderTabs(side);
}

function saveLocalTabs() {
  const tabs = panelTabs.local;
  if (tabs.tabs.length === 0 || tabs.tabs.some((tab) => !tab.path)) return;
  try {
    localStorage.setItem(localTabsKey, JSON.stringify({ active: tabs.active, paths: tabs.tabs.map((tab) => tab.path) }));
  } catch {
    // Tabs are a convenience; a storage that refuses them only loses them at the next start.
  }
}

function readLocalTabs() {
  try {
    return parseStoredTabs(localStorage.getItem(localTabsKey));
  } catch {
    return null;
  }
}

function restoreLocalTabs() {
  const stored = readLocalTabs();
  if (!stored) return false;
  panelTabs.local = { tabs: stored.paths.map((path) => newTab(path, null)), active: stored.active };
  const tab = panelTabs.local.tabs[stored.active];
  folderHistory.local = tab.history;
  renderTabs('local');
  loadTabFolder('local', tab);
  return true;
}

async function loadTabFolder(side, tab) {
  const opened = await openFolder(side, tab.path, false, false, 'tab');
  const stillActive = () => panelTabs[side].tabs[panelTabs[side].active] === tab;
  if (opened || side !== 'local' || !tab.path || !stillActive()) return opened;
  const home = await openFolder('local', '', false, false, 'tab');
  if (home && stillActive()) setFolderStatus(t('tab.homeFallback'));
  return home;
}

function tabBarKeys(event, side) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const tabs = panelTabs[side];
  const count = tabs.tabs.length;
  let handled = true;
  if (event.key === 'Delete') closeTab(side, tabs.active, true);
  else if (event.key === 'ArrowLeft') selectTab(side, (tabs.active - 1 + count) % count, true);
  else if (event.key === 'ArrowRight') selectTab(side, (tabs.active + 1) % count, true);
  else if (event.key === 'Home') selectTab(side, 0, true);
  else if (event.key === 'End') selectTab(side, count - 1, true);
  else handled = false;
  if (handled) event.preventDefault();
}

function focusedPanelSide() {
  const pane = document.activeElement && document.activeElement.closest && document.activeElement.closest('.pane');
  return pane ? pane.dataset.side : null;
}

function activePanelSide() {
  return activePanel();
}

function panelTabShortcut(event) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.isComposing) return false;
  if (dialogOpen() || (event.target && event.target.closest && event.target.closest('dialog'))) return false;
  const key = event.key.toLowerCase();
  if (event.key === 'Tab' && event.ctrlKey && !event.metaKey) {
    const side = focusedPanelSide() || activePanelSide();
    if (!tabsAvailable(side)) return false;
    event.preventDefault();
    cycleTab(side, event.shiftKey ? -1 : 1);
    return true;
  }
  if (key === 't' && !event.shiftKey) {
    const side = activePanelSide();
    if (!tabsAvailable(side)) return false;
    event.preventDefault();
    openTab(side, true);
    return true;
  }
  if (key === 'w' && !event.shiftKey) {
    const side = focusedPanelSide() || activePanelSide();
    if (!tabsAvailable(side) || panelTabs[side].tabs.length < 2) return false;
    event.preventDefault();
    closeTab(side, panelTabs[side].active, true);
    return true;
  }
  return false;
}
