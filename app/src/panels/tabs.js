// Each panel's folder tabs with their storage and keys.

import { t } from '../../i18n/lookup.js';
import { $, dialogOpen, element } from '../core/dom.js';
import { maxPanelTabs, parseStoredTabs, tabLabel } from '../core/listing.js';
import { setFolderStatus } from '../core/problems.js';
import { clearSelection, setListing, state } from '../core/state.js';
import { discardPanelLoads, endPanelDrag, openFolder, refreshFolder, renderNavigation } from './folders.js';
import { renderPanel, renderPanelWindow } from './panels.js';
import { activePanel, activeTab, folderHistory, newTab, panelTabs } from './state.js';

const localTabsKey = 'tarvolin-local-tabs';

export function renderTabs(side) {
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

export function snapshotTab(side) {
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

export async function showTab(side, focus = false) {
  const tabs = panelTabs[side];
  const tab = tabs.tabs[tabs.active];
  if (side === 'local') folderHistory.local = tab.history;
  else folderHistory.remote = tab.history;
  discardPanelLoads(side);
  endPanelDrag();
  clearSelection();
  $(`${side}-filter`).value = tab.filter;
  $(`${side}-sort`).value = tab.sort || 'name';
  setListing(side, tab.listing);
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

export function openTab(side, focus = false) {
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

export function resetPanelTabs(side) {
  const listing = state[side];
  if (side === 'remote') discardPanelLoads('remote');
  const tab = newTab(listing ? listing.path : '', listing || null, $(`${side}-sort`).value || 'name');
  panelTabs[side] = { tabs: [tab], active: 0 };
  folderHistory[side] = tab.history;
  renderTabs(side);
}

// A panel opened a folder in its tab: the tab bar shows it, and the local tabs
// are kept for the next start.
export function showOpenedFolder(side) {
  if (side === 'local') saveLocalTabs();
  renderTabs(side);
}

export function saveLocalTabs() {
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

export function restoreLocalTabs() {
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

export function activePanelSide() {
  return activePanel();
}

export function panelTabShortcut(event) {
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
