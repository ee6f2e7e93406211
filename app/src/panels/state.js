// The panels' shared state: what each panel shows, the rows a drag from one
// panel carries, each panel's history and folder tabs, and the panel last
// worked in. The panel areas read it here; the drag and the panel last worked
// in change only through their setters.

import { $ } from '../core/dom.js';
import { changeConnection, state } from '../core/state.js';

export function newPanelView() {
  return {
    sorted: [], matches: [], fileCount: 0, selectableCount: 0,
    top: null, bottom: null, rows: [], first: 0, last: 0, parked: '',
    rowHeight: 0, offset: 0, cols: 1, grid: false,
    columns: { size: true, modified: true, perms: true, type: false }, showModes: false,
    actionsLocked: false, dragging: false, lastFocus: '',
  };
}
export const panelViews = { local: newPanelView(), remote: newPanelView() };

// The rows being dragged from one panel (`{ side, files }`), or null.
export let panelDrag = null;

export function setPanelDrag(drag) {
  panelDrag = drag;
}

// Each panel's Back and Forward; the server side's lives with its connection.
export const folderHistory = {
  local: { back: [], forward: [] },
  get remote() { return state.connection.history; },
  set remote(value) { changeConnection(state.connection, { history: value }); },
};

// Each panel's folder tabs; the server side's live with its connection.
export const panelTabs = {
  local: { tabs: [], active: 0 },
  get remote() { return state.connection.panelTabs; },
  set remote(value) { changeConnection(state.connection, { panelTabs: value }); },
};
let nextTabId = 1;

export function newTab(path, listing, sort = 'name') {
  const tab = { id: nextTabId, path, history: { back: [], forward: [] }, listing, filter: '', sort, scroll: 0 };
  nextTabId += 1;
  return tab;
}

export function activeTab(side) {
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

// The panel that last held the focus: the target of commands and shortcuts.
let workspaceSide = 'local';

export function activePanel() {
  return workspaceSide;
}

export function setActivePanel(side) {
  workspaceSide = side;
}
