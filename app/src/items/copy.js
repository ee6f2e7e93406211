// Duplicate and Copy to…: local copies of the selection ("copy-local") and
// server duplicates of one file ("duplicate-remote"), the folder picker, the
// progress they show and their stop. One copy runs at a time.

import { language, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { emitEvent } from '../core/features.js';
import { visibleName } from '../core/names.js';
import { notice, setFolderStatus, showDialogError, textProblem } from '../core/problems.js';
import { request } from '../core/request.js';
import { setBusy, state } from '../core/state.js';
import { refreshFolder } from '../panels/folders.js';
import { closeItemDialog, connectionFields, copyTargets, itemTarget } from './dialogs.js';

const copyPollInterval = 500;
const copyState = { running: false, transferId: '', timer: null, target: null, items: [], listing: null, browse: 0 };

// 32 lower-case hexadecimal digits from the browser's cryptographic source:
// the id of a copy or of a folder-size measurement.
export function copyOperationId() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function countText(count, word = 'item') {
  const keys = { item: 'count.item', link: 'count.link', file: 'count.file', upload: 'count.upload' };
  return t(keys[word] || keys.item, { count });
}

export function showOperationStatus(text) {
  $('size-status-text').textContent = text;
  $('size-status').hidden = false;
}

export function hideOperationStatus() {
  $('size-status').hidden = true;
  $('size-status-text').textContent = '';
}

function stopOperation() {
  if (copyState.running && copyState.transferId) request('cancel-transfer', { transferId: copyState.transferId }, { quiet: true });
  emitEvent('operation-stopped');
}

function copyPercent(progress) {
  if (!progress || !progress.total) return '';
  return `${Math.min(100, Math.floor((progress.bytes * 100) / progress.total))}%`;
}

// Sends one copy and shows its progress in `shown` until it answers.
async function runCopy(action, fields, verb, shown) {
  copyState.running = true;
  const transferId = copyOperationId();
  copyState.transferId = transferId;
  shown(`${verb}…`);
  const poll = async () => {
    const answer = await request('transfer-progress', { transferId }, { quiet: true });
    if (copyState.transferId !== transferId) return;
    if (answer && answer.progress) {
      const percent = copyPercent(answer.progress);
      shown(percent ? `${verb}… ${percent}` : `${verb}…`);
    }
    copyState.timer = setTimeout(poll, copyPollInterval);
  };
  copyState.timer = setTimeout(poll, copyPollInterval);
  setBusy(true);
  try {
    return await request(action, { ...fields, transferId, copyNaming: language() === 'da' ? 'da' : 'en' });
  } finally {
    clearTimeout(copyState.timer);
    copyState.timer = null;
    copyState.transferId = '';
    copyState.running = false;
    setBusy(false);
  }
}

function copyFields(target, items, destination) {
  if (target.side === 'local') {
    const fields = { path: target.folder, names: items.map((entry) => entry.name) };
    if (destination) fields.destination = destination;
    return { action: 'copy-local', fields };
  }
  const fields = { path: target.folder, name: items[0].name, kind: 'file', ...connectionFields(target) };
  if (destination) fields.destination = destination;
  return { action: 'duplicate-remote', fields };
}

function createdNames(answer) {
  return (answer && answer.copy && Array.isArray(answer.copy.names)) ? answer.copy.names : [];
}

async function duplicateItem() {
  const target = itemTarget;
  const button = $('item-duplicate');
  if (copyState.running || !target || button.hidden || button.disabled) return;
  const items = copyTargets(target);
  if (items.length === 0) return;
  closeItemDialog();
  notice();
  const { action, fields } = copyFields(target, items);
  const verb = t('copy.duplicating');
  showOperationStatus(`${verb}…`);
  let answer;
  try {
    answer = await runCopy(action, fields, verb, showOperationStatus);
  } finally {
    hideOperationStatus();
  }
  if (answer.error && !answer.error.warning) {
    notice(answer.error);
    return;
  }
  await refreshFolder(target.side);
  const names = createdNames(answer);
  if (items.length === 1 && names.length === 1) {
    setFolderStatus(t('copy.duplicated', { name: visibleName(items[0].name), copy: visibleName(names[0]) }));
  } else {
    setFolderStatus(t('copy.duplicatedMany', { items: countText(names.length) }));
  }
  if (answer.error) notice(answer.error);
}

function openCopyPicker() {
  const target = itemTarget;
  const button = $('item-copy-to');
  if (copyState.running || !target || button.hidden || button.disabled) return;
  const items = copyTargets(target);
  if (items.length === 0) return;
  copyState.target = target;
  copyState.items = items;
  copyState.listing = null;
  $('copy-title').textContent = t('copy.title', { name: items.length === 1 ? visibleName(items[0].name) : countText(items.length) });
  $('copy-where').textContent = t(target.side === 'local' ? 'copy.whereLocal' : 'copy.whereServer');
  showDialogError('copy-error', null);
  $('copy-submit').textContent = t('copy.copyHere');
  $('copy-submit').disabled = false;
  $('copy-cancel').textContent = t('common.cancel');
  $('copy-folders').replaceChildren();
  $('copy-destination').value = target.folder;
  closeItemDialog();
  $('copy-dialog').showModal();
  listCopyFolder(target.folder);
  $('copy-destination').focus();
}

async function listCopyFolder(path) {
  const target = copyState.target;
  if (!target) return;
  const number = ++copyState.browse;
  const action = target.side === 'local' ? 'local' : 'remote';
  const fields = target.side === 'local' ? { path } : { path, ...connectionFields(target) };
  const answer = await request(action, fields, { quiet: true });
  if (copyState.target !== target || number !== copyState.browse) return;
  const listing = answer && answer.list;
  if ((answer && answer.error && !answer.error.warning) || !listing) {
    showDialogError('copy-error', (answer && answer.error) || textProblem(t('copy.invalid')));
    return;
  }
  showDialogError('copy-error', null);
  copyState.listing = listing;
  $('copy-destination').value = listing.path;
  $('copy-up').disabled = !listing.parent || listing.parent === listing.path;
  const folders = (listing.entries || []).filter((entry) => entry.kind === 'folder' && !entry.link);
  const rows = folders.map((entry) => {
    const row = element('li');
    const open = element('button', visibleName(entry.name), 'copy-folder');
    open.type = 'button';
    open.addEventListener('click', () => listCopyFolder(entry.path));
    row.append(open);
    return row;
  });
  $('copy-folders').replaceChildren(...rows);
}

async function submitCopy(event) {
  if (event) event.preventDefault();
  const target = copyState.target;
  if (!target || copyState.running) return;
  const destination = $('copy-destination').value.trim();
  if (!destination) {
    showDialogError('copy-error', textProblem(t('copy.invalid')));
    return;
  }
  showDialogError('copy-error', null);
  const items = copyState.items;
  const { action, fields } = copyFields(target, items, destination);
  const submit = $('copy-submit');
  submit.disabled = true;
  $('copy-cancel').textContent = t('common.stop');
  let answer;
  try {
    answer = await runCopy(action, fields, t('copy.copying'), (text) => {
      submit.textContent = text;
    });
  } finally {
    submit.textContent = t('copy.copyHere');
    submit.disabled = false;
    $('copy-cancel').textContent = t('common.cancel');
  }
  if (answer.error && !answer.error.warning) {
    showDialogError('copy-error', answer.error);
    return;
  }
  $('copy-dialog').close();
  if (state[target.side] && state[target.side].path === (answer.destination || destination)) await refreshFolder(target.side);
  const count = createdNames(answer).length || items.length;
  setFolderStatus(t('copy.copied', { items: countText(count), path: visibleName(answer.destination || destination) }));
  if (answer.error) notice(answer.error);
}

function cancelCopy() {
  if (copyState.running) {
    if (copyState.transferId) request('cancel-transfer', { transferId: copyState.transferId }, { quiet: true });
    return;
  }
  $('copy-dialog').close();
}

// Binds the copy picker and the stop button of a folder's size.
export function wireCopy() {
  $('item-duplicate').addEventListener('click', duplicateItem);
  $('item-copy-to').addEventListener('click', openCopyPicker);
  $('copy-up').addEventListener('click', () => {
    if (copyState.listing && copyState.listing.parent) listCopyFolder(copyState.listing.parent);
  });
  $('copy-form').addEventListener('submit', submitCopy);
  $('copy-cancel').addEventListener('click', cancelCopy);
  $('copy-dialog').addEventListener('cancel', (event) => {
    if (copyState.running) event.preventDefault();
  });
  $('copy-dialog').addEventListener('close', () => {
    copyState.target = null;
    copyState.items = [];
    copyState.listing = null;
  });
  $('size-stop').addEventListener('click', stopOperation);
}
