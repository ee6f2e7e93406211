// Named workspace commands and the keyboard map of the workspace. A command
// presses the control a person would press, so a key, a palette entry or a
// native menu can never do what a disabled, hidden or inert control refuses,
// and nothing runs behind an open dialog.

import { t } from '../../i18n/lookup.js';
import { $, dialogOpen } from '../core/dom.js';
import { emitEvent, featureBuilt, featureHook } from '../core/features.js';
import { selectableEntry } from '../core/listing.js';
import { browseLocked, panelLoading } from '../core/locks.js';
import { notice } from '../core/problems.js';
import { request } from '../core/request.js';
import { setAbout, state } from '../core/state.js';
import { itemShortcut, openItemMenu } from '../items/dialogs.js';
import { disconnectBlockReason, explainBlockedDisconnect, openFolder } from '../panels/folders.js';
import { filterPanel, focusListRow, focusPanelRow, listFocus, nextPanelRow } from '../panels/panels.js';
import { selectAllFiles, toggleFile, transferBlockReason } from '../panels/selection.js';
import { activePanel, panelViews, setActivePanel } from '../panels/state.js';
import { panelGridStep } from '../panels/view-menu.js';
import { connectDialogOpen, editSite, openConnectDialog } from '../sites/dialog.js';
import { openWhatsNew } from '../welcome/whats-new.js';

// Commands a native menu may also send as a key equivalent.
export const keyboardCommands = ['transfer', 'new-folder', 'rename', 'delete', 'refresh'];

// Whether a person could press the control now: it exists, is enabled and
// lies in no hidden or inert area.
export function controlUsable(control) {
  if (!control || control.disabled) return false;
  return !control.closest('[hidden], [inert]');
}

function pressControl(id) {
  const control = $(id);
  if (!controlUsable(control)) return false;
  control.click();
  return true;
}

const commandControls = {
  files: 'files-nav', transfers: 'transfers-nav', servers: 'connect-open', help: 'support-open', hidden: 'hidden-toggle',
  compare: 'compare-open', theme: 'theme-toggle', settings: 'settings-open', transfer: 'transfer', pause: 'pause-queue',
  'clear-finished': 'clear-finished', disconnect: 'disconnect', 'pick-folder': 'pick-folder',
};

const panelCommandControls = {
  'new-folder': 'new-folder', bookmark: 'bookmark', bookmarks: 'bookmarks', refresh: 'refresh', back: 'back', forward: 'forward',
  parent: 'up',
};

function focusLocation() {
  const side = activePanel();
  const field = $(`${side}-input`);
  if (!state[side] || browseLocked(side) || !controlUsable(field)) return false;
  field.focus();
  field.select();
  return true;
}

// Runs a named command; true when it did something.
export function workspaceCommand(name) {
  if (dialogOpen()) {
    if (name === 'theme') return pressControl(commandControls.theme);
    if (name === 'servers' && connectDialogOpen()) {
      $('site-search').focus();
      return true;
    }
    return false;
  }
  if (name === 'new-server') {
    if (!openConnectDialog()) return false;
    editSite(null);
    return true;
  }
  if (name === 'ai' || name === 'ai-toggle') {
    const open = featureHook('assistant', name === 'ai' ? 'openAI' : 'toggleAI');
    return open ? open() !== false : false;
  }
  if (name === 'whats-new') return openWhatsNew() !== false;
  if (name === 'rename' || name === 'delete') return itemShortcut(name, document.activeElement);
  if (name === 'location') return focusLocation();
  if (name === 'disconnect' && state.profile && $('disconnect').disabled) {
    explainBlockedDisconnect(disconnectBlockReason());
    return false;
  }
  if (Object.prototype.hasOwnProperty.call(panelCommandControls, name)) return pressControl(`${activePanel()}-${panelCommandControls[name]}`);
  if (Object.prototype.hasOwnProperty.call(commandControls, name)) return pressControl(commandControls[name]);
  return false;
}

// Keys that a dialog or a text field keeps for itself. The row checkboxes of
// the two lists are the only inputs whose keys the lists take.
export function shortcutBlocked(el) {
  if (dialogOpen()) return true;
  if (!el || !el.closest) return false;
  if (el.closest('dialog, select, textarea, [contenteditable]:not([contenteditable="false"])')) return true;
  if (el.closest('input')) return !(el.matches('.file-select') && el.closest('.file-list'));
  return false;
}

function commandKey(event) {
  return (event.ctrlKey || event.metaKey) && !event.altKey;
}

function plainKey(event) {
  return !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey;
}

// Enter on a row: a folder opens, a file offers its actions (and its preview
// when it has one).
function openListEntry(side, entry) {
  if (!entry) return false;
  const archiveOpenEntry = featureHook('archive', 'archiveOpenEntry');
  if (archiveOpenEntry && archiveOpenEntry(side, entry)) return true;
  if (entry.kind === 'folder') {
    const before = state[side] && state[side].path;
    openFolder(side, entry.path).then((opened) => {
      if (opened && state[side] && state[side].path !== before) focusPanelRow(side, nextPanelRow(side, -1, 1));
    });
    return true;
  }
  if (!selectableEntry(entry)) return false;
  const item = panelViews[side].rows.find((row) => row.panelEntry.path === entry.path) || null;
  openItemMenu(side, entry, item);
  // The item menu gains its Preview choice with the preview area.
  const preview = document.getElementById('item-preview');
  if ($('item-dialog').open && controlUsable(preview)) preview.click();
  return true;
}

// A double-click on a file opens it as Enter does, and a zip file as a
// folder. A server file opens its item menu at "Edit with default app…"
// instead of a preview: a person who double-clicks a server file means to
// work on it, and the menu holds both ways of editing it.
export function openEntryOnDoubleClick(side, entry) {
  if (!entry || entry.kind === 'folder' || browseLocked(side) || panelLoading(side)) return false;
  if (side !== 'remote') return openListEntry(side, entry);
  if (!selectableEntry(entry)) return false;
  const item = panelViews[side].rows.find((row) => row.panelEntry.path === entry.path) || null;
  openItemMenu(side, entry, item);
  const edit = $('item-edit');
  if ($('item-dialog').open && controlUsable(edit)) edit.focus();
  return true;
}

// Backspace on a row: the parent folder, with the folder that was left focused.
function openParentFolder(side) {
  const listing = state[side];
  if (!listing || !controlUsable($(`${side}-up`)) || panelLoading(side) || !listing.parent || listing.parent === listing.path) return false;
  const left = listing.path;
  openFolder(side, listing.parent).then((opened) => {
    if (!opened) return;
    const index = panelViews[side].matches.findIndex((entry) => entry.path === left);
    if (index >= 0) focusPanelRow(side, index);
  });
  return true;
}

function selectAllShortcut(side) {
  const view = panelViews[side];
  const selectedHere = state.selection && state.selection.side === side ? state.selection.files.size : 0;
  if (!controlUsable($(`${side}-select-all`)) || view.selectableCount === 0 || selectedHere === view.selectableCount) return;
  selectAllFiles(side);
}

// Down past the end of the icon view's lines: onto a shorter last line it
// goes to that line's last tile, from the last line it stays.
function gridDownStep(side, index) {
  const view = panelViews[side];
  const next = nextPanelRow(side, index, view.cols);
  if (next >= 0 || index < 0) return next;
  const lastLine = Math.floor((view.matches.length - 1) / view.cols);
  if (Math.floor(index / view.cols) >= lastLine) return -1;
  return nextPanelRow(side, view.matches.length, -1);
}

// The keys of a panel's rows and list.
export function fileListShortcut(event, side) {
  const focus = listFocus(event.target);
  if (!focus || event.isComposing || event.defaultPrevented || dialogOpen()) return;
  const view = panelViews[side];
  const onRow = Boolean(focus.item && focus.file) && !event.target.matches('.file-select');
  const onItem = Boolean(focus.item && focus.file);
  const command = commandKey(event) && !event.shiftKey;
  const key = event.key;
  const rowKey = onItem && (
    (key === 'Tab' && !event.ctrlKey && !event.metaKey && !event.altKey)
    || (plainKey(event) && ['Enter', 'Backspace', 'F2', 'Delete'].includes(key))
    || (command && ['ArrowUp', 'a', 'A', 'Backspace'].includes(key))
    || (onRow && key === ' ' && !event.ctrlKey && !event.metaKey && !event.altKey)
  );
  if (rowKey) {
    if (browseLocked(side)) {
      event.preventDefault();
      return;
    }
    if (key === 'Tab') {
      const other = side === 'local' ? 'remote' : 'local';
      if (!browseLocked(other) && focusListRow(other)) event.preventDefault();
      return;
    }
    event.preventDefault();
    if (key === 'Enter') openListEntry(side, focus.file);
    else if (key === 'Backspace' && !command) openParentFolder(side);
    else if (key === 'ArrowUp') openParentFolder(side);
    else if (key === ' ') toggleFile(side, focus.file);
    else if (key === 'a' || key === 'A') selectAllShortcut(side);
    else if (key === 'F2') itemShortcut('rename', event.target);
    else itemShortcut('delete', event.target);
    return;
  }
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const index = focus.item ? focus.item.panelIndex : view.matches.findIndex((entry) => focus.file && entry.path === focus.file.path);
  let target = -1;
  if (key === 'ArrowDown') target = view.grid ? gridDownStep(side, index) : nextPanelRow(side, index, 1);
  else if (key === 'ArrowUp') target = index < 0 ? -1 : nextPanelRow(side, index, -view.cols);
  else if (key === 'Home') target = nextPanelRow(side, -1, 1);
  else if (key === 'End') target = nextPanelRow(side, view.matches.length, -1);
  else if (view.grid && (key === 'ArrowLeft' || key === 'ArrowRight')) target = panelGridStep(side, index, key);
  else return;
  event.preventDefault();
  if (target >= 0) {
    focusPanelRow(side, target);
    view.lastFocus = view.matches[target].path;
  } else if (key === 'ArrowUp' && index >= 0) {
    $(`${side}-filter`).focus();
  }
}

function filterFieldKeys(event, side) {
  if (!plainKey(event) || event.isComposing) return;
  const field = $(`${side}-filter`);
  if (event.key === 'Escape' && field.value !== '') {
    event.preventDefault();
    field.value = '';
    filterPanel(side);
  } else if (event.key === 'ArrowDown') {
    const first = nextPanelRow(side, -1, 1);
    if (first >= 0) {
      event.preventDefault();
      focusPanelRow(side, first);
    }
  }
}

function notTransferred() {
  notice({ stage: '', code: '', title: t('xfer.blocked.title'), next: transferBlockReason(), warning: true });
}

// Keys whose browser meaning would reload the page are always taken.
function reloadKey(event) {
  return event.key === 'F5' || (commandKey(event) && (event.key === 'r' || event.key === 'R'));
}

// The workspace keys that work anywhere, and F5, F7 and Command/Ctrl+R
// outside text fields and dialogs.
function workspaceShortcut(event) {
  if (event.isComposing) {
    if (reloadKey(event)) event.preventDefault();
    return;
  }
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (commandKey(event)) {
    if ((key === 'k' && !event.shiftKey) || (key === 'p' && event.shiftKey)) {
      event.preventDefault();
      // The palette runs these commands, so it hears the key instead of being imported.
      emitEvent('palette-asked');
      return;
    }
    if (key === 'd' && !event.shiftKey) {
      if (event.defaultPrevented) return;
      const macForwardDelete = state.platform === 'darwin' && event.ctrlKey && !event.metaKey && shortcutBlocked(event.target);
      if (macForwardDelete) return;
      event.preventDefault();
      workspaceCommand('bookmark');
      return;
    }
    // Without the assistant the key stays the browser's.
    if (key === 'j' && !featureBuilt('assistant')) return;
    const anywhere = {
      j: [false, 'ai-toggle'], 1: [false, 'files'], 2: [false, 'transfers'], l: [false, 'location'], ',': [false, 'settings'],
      h: [true, 'hidden'], n: [true, 'new-folder'],
    };
    if (Object.prototype.hasOwnProperty.call(anywhere, key) && anywhere[key][0] === event.shiftKey) {
      event.preventDefault();
      workspaceCommand(anywhere[key][1]);
      return;
    }
    if (key === 'r') {
      event.preventDefault();
      if (event.shiftKey || shortcutBlocked(event.target)) return;
      if (!state.busy || !browseLocked(activePanel())) workspaceCommand('refresh');
      return;
    }
    return;
  }
  if (event.key === 'F5') {
    event.preventDefault();
    if (!plainKey(event) || shortcutBlocked(event.target)) return;
    if (state.busy || !workspaceCommand('transfer')) notTransferred();
    return;
  }
  if (event.key === 'F7' && plainKey(event) && !event.defaultPrevented && !shortcutBlocked(event.target)) {
    event.preventDefault();
    if (!state.busy) workspaceCommand('new-folder');
  }
}

export function wireWorkspace() {
  document.addEventListener('focusin', (event) => {
    const pane = event.target && event.target.closest && event.target.closest('.pane');
    if (pane && (pane.dataset.side === 'local' || pane.dataset.side === 'remote')) setActivePanel(pane.dataset.side);
  });
  document.addEventListener('keydown', workspaceShortcut);
  for (const side of ['local', 'remote']) $(`${side}-filter`).addEventListener('keydown', (event) => filterFieldKeys(event, side));
  $('sidebar-ai').addEventListener('click', () => workspaceCommand('ai'));
  // The key texts and Control+D follow the engine's system, not the browser's guess.
  request('about', {}, { quiet: true }).then((about) => {
    if (!state.platform && about && typeof about.platform === 'string') setAbout({ version: state.version, platform: about.platform });
  });
}

