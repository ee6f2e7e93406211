// New folder and the item dialog: rename, move and delete of one listed item
// on this computer or the server. A local delete goes to the Trash and can be
// undone, a server delete cannot, so the two sides are worded apart. Every
// name from a disk or a server is shown through visibleName.

import { t } from '../../i18n/lookup.js';
import { $ } from '../core/dom.js';
import { emitEvent, featureHook } from '../core/features.js';
import { selectableEntry } from '../core/listing.js';
import { browseLocked, changeBlockReason, panelLoading, waitingJobs } from '../core/locks.js';
import { visibleName } from '../core/names.js';
import { notice, setFolderStatus, showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { setBusy, state } from '../core/state.js';
import { refreshFolder } from '../panels/folders.js';
import { listFocus, revealPanelRow, rowItem } from '../panels/panels.js';
import { panelViews } from '../panels/state.js';
import { activePanelSide } from '../panels/tabs.js';
import { renderRelayAction } from '../queue/relay-dialog.js';

let folderTarget = null;
export let itemTarget = null;
let itemAction = '';

// While a preview of the item is read, the preview decides when the menu's
// change buttons come back.
function itemPreviewReading() {
  return Boolean(itemTarget && itemTarget.previewController);
}

export function sideWhere(side) {
  return t(side === 'local' ? 'common.thisComputer' : 'common.server');
}

// The fields that name the tab's server: its profile and, when the tab has
// one, its connection id. Nothing for this computer.
export function connectionFields(target) {
  if (!target || target.side !== 'remote') return {};
  const fields = { profile: target.profile };
  if (target.connectionId) fields.connectionId = target.connectionId;
  return fields;
}

function panelTarget(side) {
  return {
    side, folder: state[side] ? state[side].path : '',
    profile: side === 'remote' ? state.profile : null,
    connectionId: side === 'remote' ? state.connectionId || '' : '',
  };
}


function newFolderDialog(side) {
  const button = $(`${side}-new-folder`);
  if (button && button.disabled) return;
  if (!state[side]) return;
  folderTarget = panelTarget(side);
  $('folder-name').value = '';
  $('folder-parent').textContent = `${sideWhere(side)} · ${visibleName(folderTarget.folder)}`;
  showDialogError('folder-error', null);
  setFolderStatus('');
  setFolderControls(true);
  const dialog = $('folder-dialog');
  if (!dialog.open) dialog.showModal();
  $('folder-name').focus();
}

function setFolderControls(enabled) {
  for (const id of ['folder-name', 'folder-cancel', 'folder-create']) $(id).disabled = !enabled;
}

async function createFolder(event) {
  if (event) event.preventDefault();
  const target = folderTarget;
  if (!target || $('folder-create').disabled) return;
  showDialogError('folder-error', null);
  notice();
  setFolderControls(false);
  const remote = target.side === 'remote';
  if (remote) setBusy(true);
  const name = $('folder-name').value;
  let answer;
  try {
    answer = await request(remote ? 'mkdir-remote' : 'mkdir-local', { path: target.folder, name, ...connectionFields(target) });
  } finally {
    if (remote) setBusy(false);
    setFolderControls(true);
  }
  if (answer.error && !answer.error.warning) {
    showDialogError('folder-error', answer.error);
    $('folder-name').focus();
    return;
  }
  $(`${target.side}-filter`).value = '';
  await refreshFolder(target.side);
  setFolderStatus(t('folder.created', { name: visibleName(name) }));
  $('folder-dialog').close();
  folderTarget = null;
  $(`${target.side}-new-folder`).focus();
}

// Renaming and moving: never a link, and on a server only over SFTP.
function canRename(target) {
  if (target.entry.link) return false;
  return target.side === 'local' || ((target.profile && target.profile.protocol) || 'sftp') === 'sftp';
}

// The items a Duplicate or Copy to… takes: on this computer the usable
// selected items in selection order when the item is among them, else the
// item alone; on a server always the one file.
export function copyTargets(target) {
  const usable = (entry) => entry && !entry.link && (entry.kind === 'file' || (target.side === 'local' && entry.kind === 'folder'));
  if (target.side === 'local' && state.selection && state.selection.side === 'local' && state.selection.files.has(target.entry.path)) {
    return [...state.selection.files.values()].filter(usable);
  }
  return usable(target.entry) ? [target.entry] : [];
}

export function openItemMenu(side, entry, anchor, action = '') {
  if (!entry || browseLocked(side) || panelLoading(side)) return;
  itemTarget = { ...panelTarget(side), entry, hint: '', anchor };
  $('item-location').textContent = t('item.location', { where: sideWhere(side), path: visibleName(itemTarget.folder) });
  showDialogError('item-error', null);
  setItemAction('');
  const dialog = $('item-dialog');
  if (!dialog.open) dialog.showModal();
  if (action && (action !== 'rename' || canRename(itemTarget)) && !entry.link && !$(action === 'rename' ? 'item-rename' : 'item-delete').disabled) {
    setItemAction(action);
  } else {
    $('item-cancel').focus();
  }
}

const itemTitles = {
  rename: () => t('item.renameTitle', { name: visibleName(itemTarget.entry.name) }),
  move: () => t('item.moveTitle', { name: visibleName(itemTarget.entry.name) }),
  delete: () => t(itemTarget.side === 'local' ? 'del.local.title' : 'del.remote.title', { name: visibleName(itemTarget.entry.name) }),
};

function itemHint(action) {
  const target = itemTarget;
  const folder = target.entry.kind === 'folder';
  if (action === 'move') return t('item.moveHint');
  if (action === 'delete') {
    if (target.side === 'local') return t(folder ? 'del.local.hintFolder' : 'del.local.hintFile');
    return t(folder ? 'del.remote.hintFolder' : 'del.remote.hintFile');
  }
  if (action) return '';
  if (target.entry.link) return t('item.linkHint', { target: visibleName(target.entry.target || '') });
  if (!canRename(target)) return t('item.sftpToRename');
  return '';
}

function setItemAction(action) {
  const target = itemTarget;
  if (!target) return;
  itemAction = action;
  const entry = target.entry;
  const rename = canRename(target);
  const menu = action === '';
  const copyable = copyTargets(target).length > 0 && (target.side === 'local' || Boolean(target.profile));
  $('item-move').hidden = !menu || !rename;
  $('item-rename').hidden = !menu || !rename;
  $('item-delete').hidden = !menu || Boolean(entry.link);
  $('item-delete').textContent = t(target.side === 'local' ? 'del.local.button' : 'del.remote.button');
  $('item-duplicate').hidden = !menu || !copyable;
  $('item-copy-to').hidden = !menu || !copyable;
  renderRelayAction(target, action);
  for (const [feature, hook] of [['preview', 'renderPreviewAction'], ['textDiff', 'renderTextDiffAction']]) {
    const render = featureHook(feature, hook);
    if (render) render(target, action);
  }
  emitEvent('item-menu-changed', { target, action });
  $('item-submit').hidden = menu;

  const naming = action === 'rename';
  const moving = action === 'move';
  $('item-name-label').hidden = !naming;
  $('item-name').disabled = !naming;
  $('item-name').required = naming;
  if (naming) $('item-name').value = entry.name;
  $('item-destination-label').hidden = !moving;
  $('item-destination').disabled = !moving;
  $('item-destination').required = moving;
  if (moving) $('item-destination').value = target.folder;

  $('item-title').textContent = menu ? visibleName(entry.name) : itemTitles[action]();
  target.hint = itemHint(action);
  const hint = $('item-hint');
  hint.textContent = target.hint;
  hint.hidden = target.hint === '';
  const archiveItemActions = featureHook('archive', 'archiveItemActions');
  if (archiveItemActions) archiveItemActions(target, action);
  const submit = $('item-submit');
  submit.classList.toggle('danger', action === 'delete' && target.side === 'remote');
  if (action === 'rename') submit.textContent = t('item.rename');
  else if (action === 'move') submit.textContent = t('item.moveItem');
  else if (action === 'delete') submit.textContent = t(target.side === 'local' ? 'del.local.button' : 'del.remote.submit');
  submit.disabled = false;
  if (menu) {
    lockItemChanges();
    return;
  }
  showDialogError('item-error', null);
  focusItemField();
}

function focusItemField() {
  if (itemAction === 'rename') {
    const field = $('item-name');
    field.focus();
    const name = field.value;
    const dot = itemTarget.entry.kind === 'file' ? name.lastIndexOf('.') : -1;
    field.setSelectionRange(0, dot > 0 ? dot : name.length);
  } else if (itemAction === 'move') {
    $('item-destination').focus();
  } else {
    $('item-cancel').focus();
  }
}

function setItemControls(enabled) {
  for (const id of ['item-name', 'item-destination']) $(id).disabled = !enabled || $(`${id}-label`).hidden;
  $('item-submit').disabled = !enabled;
  $('item-cancel').disabled = !enabled;
}

async function submitItem(event) {
  if (event) event.preventDefault();
  const target = itemTarget;
  const action = itemAction;
  if (!target || !action || $('item-submit').disabled || state.busy || waitingJobs().length > 0) return;
  showDialogError('item-error', null);
  setFolderStatus('');
  notice();
  const newName = action === 'rename' ? $('item-name').value : '';
  const destination = action === 'move' ? $('item-destination').value : '';
  setItemControls(false);
  setBusy(true);
  let answer;
  try {
    answer = await request(`${action}-${target.side}`, {
      path: target.folder, name: target.entry.name, kind: target.entry.kind, newName, destination, ...connectionFields(target),
    });
  } finally {
    setBusy(false);
    setItemControls(true);
  }
  if (answer.error && !answer.error.warning) {
    showDialogError('item-error', answer.error);
    focusItemField();
    return;
  }
  if (action === 'rename') $(`${target.side}-filter`).value = '';
  await refreshFolder(target.side);
  const name = visibleName(target.entry.name);
  let done;
  if (action === 'rename') done = t('item.renamed', { name: visibleName(newName) });
  else if (action === 'move') done = t('item.moved', { name, path: visibleName(destination) });
  else done = t(target.side === 'local' ? 'del.local.done' : 'del.remote.done', { name });
  setFolderStatus(done);
  if (answer.error) notice(answer.error);
  $('item-dialog').close();
  $(`${target.side}-filter`).focus();
}

export function closeItemDialog() {
  $('item-dialog').close();
}

// Rename and delete by key or command: the focused row's item, else the one
// item selected in the active panel, always through the item menu, so a delete
// is only ever confirmed there. While changes are blocked a warning says why.
export function itemShortcut(action, el) {
  const archiveBlocks = featureHook('archive', 'archiveBlocksShortcut');
  const shortcutFocus = listFocus(el);
  if (archiveBlocks && archiveBlocks(action, shortcutFocus && shortcutFocus.file ? shortcutFocus.side : activePanelSide())) return false;
  const reason = changeBlockReason();
  if (reason) {
    notice({ stage: '', code: '', title: t(action === 'rename' ? 'item.renameBlocked' : 'item.deleteBlocked'), next: reason, warning: true });
    return false;
  }
  const focus = listFocus(el);
  let side = focus && focus.item && focus.file ? focus.side : '';
  let item = side ? focus.item : null;
  let entry = side ? focus.file : null;
  if (!entry) {
    side = activePanelSide();
    const selection = state.selection;
    if (!selection || selection.side !== side || selection.files.size !== 1) return false;
    const index = panelViews[side].matches.findIndex((match) => selection.files.has(match.path));
    if (index < 0) return false;
    revealPanelRow(side, index);
    item = rowItem(side, index);
    entry = panelViews[side].matches[index];
  }
  const menu = item && item.querySelector('.file-actions');
  if (!menu || menu.disabled || !selectableEntry(entry)) return false;
  openItemMenu(side, entry, item, action);
  return $('item-dialog').open;
}

// Binds the new-folder and file-action dialogs.
export function wireItemDialogs() {
  $('folder-form').addEventListener('submit', createFolder);
  $('folder-cancel').addEventListener('click', () => $('folder-dialog').close());
  $('folder-dialog').addEventListener('cancel', (event) => {
    if ($('folder-create').disabled) event.preventDefault();
  });
  $('folder-dialog').addEventListener('close', () => {
    folderTarget = null;
  });
  for (const side of ['local', 'remote']) $(`${side}-new-folder`).addEventListener('click', () => newFolderDialog(side));
  $('item-form').addEventListener('submit', submitItem);
  $('item-move').addEventListener('click', () => setItemAction('move'));
  $('item-rename').addEventListener('click', () => setItemAction('rename'));
  $('item-delete').addEventListener('click', () => setItemAction('delete'));
  $('item-cancel').addEventListener('click', closeItemDialog);
  $('item-dialog').addEventListener('cancel', (event) => {
    if ($('item-submit').disabled && !$('item-submit').hidden) event.preventDefault();
    else {
      const cancelPreview = featureHook('preview', 'cancelPreview');
      if (cancelPreview) cancelPreview();
    }
  });
  $('item-dialog').addEventListener('close', () => {
    itemTarget = null;
    itemAction = '';
  });
}

const itemChangeButtons = ['item-move', 'item-rename', 'item-delete', 'item-edit', 'item-permissions', 'item-zip', 'item-unzip', 'item-duplicate', 'item-copy-to'];

// While a preview of the item is read, the preview unlocks the buttons itself.
export function lockOpenItemChanges() {
  const itemDialog = $('item-dialog');
  if (itemDialog && itemDialog.open && !itemPreviewReading()) lockItemChanges();
}

function lockItemChanges() {
  if (!itemTarget || itemAction) return;
  const reason = changeBlockReason();
  for (const id of itemChangeButtons) {
    const button = $(id);
    if (button) button.disabled = reason !== '';
  }
  const hint = $('item-hint');
  if (hint) {
    const text = [itemTarget.hint || '', reason].filter(Boolean).join(' ');
    hint.textContent = text;
    hint.hidden = text === '';
  }
}

