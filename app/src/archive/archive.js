// Zip files on this computer: Compress to .zip… and Extract here in the item
// menu, a .zip file opened in the local panel as a read-only folder with its
// bar, Extract selected…/Extract to… into a local folder, and uploads from
// inside an archive through copies the engine stages and the page gives back
// once no queued upload needs them. The engine makes every display path; the
// page only recognises them.

import { localizeIssue, t } from '../../i18n/lookup.js';
import { $ } from '../core/dom.js';
import { featureHook, onEvent, registerFeature } from '../core/features.js';
import { panelLoading } from '../core/locks.js';
import { visibleName } from '../core/names.js';
import { notice, setFolderStatus, showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { clearSelection, setBusy, setSelection, state } from '../core/state.js';
import { closeItemDialog, itemTarget } from '../items/dialogs.js';
import { newTransferId } from '../queue/plan.js';
import {
  archiveOf, archivePath, archivePercent, archiveSeparator, holdingFolder, issueReasonKey, lastElement, releasableStaging,
  skippedReasonKeys, stagingFolderOf, suggestedZipName, typedZipName, zipFileName,
} from './paths.js';

// What the archive area asks of the panels and the queue, given when the page
// wires it: opening and reading folders again (`openFolder`, `refreshFolder`),
// the selection strip (`renderSelection`), rows (`focusPanelRow`,
// `panelViews`), the Transfers page (`showPage`) and queueing
// (`enqueue`).
let page = null;

const archivePollInterval = 500;

const zipState = { target: null, files: [], working: false, transferId: '', timer: null };
const unzipState = { working: false, transferId: '', timer: null };
// The Extract dialog's files and where they go, while it is open.
let archiveExtract = null;
// The staging folders of uploads from archives: those the page knows and those it gave back.
let archiveStaging = { known: new Set(), released: new Set() };

function archiveBrowsing() {
  return Boolean(state.local && archivePath(state.local.path));
}

function localListingInfo() {
  return (archiveBrowsing() && state.local.archive) || null;
}

function localItemUsable(entry) {
  return Boolean(entry) && !entry.link && (entry.kind === 'file' || entry.kind === 'folder');
}

// Follows a job's progress every half second until `done` says it ended.
function pollProgress(holder, transferId, shown) {
  const poll = async () => {
    const answer = await request('transfer-progress', { transferId }, { quiet: true });
    if (holder.transferId !== transferId) return;
    const percent = archivePercent(answer && answer.progress);
    if (percent) shown(percent);
    holder.timer = setTimeout(poll, archivePollInterval);
  };
  holder.timer = setTimeout(poll, archivePollInterval);
}

function endJob(holder) {
  clearTimeout(holder.timer);
  holder.timer = null;
  holder.transferId = '';
  holder.working = false;
}

// What compressing left out, with the reasons it met.
function skippedNote(result) {
  const count = result && result.skippedCount > 0 ? result.skippedCount : 0;
  if (count === 0) return '';
  const reasons = skippedReasonKeys(result.skipped).map((key) => t(key)).join(', ');
  return ` · ${t('zip.skipped', { items: count, reasons })}`;
}

function extractSkippedNote(result) {
  const count = result && result.skippedCount > 0 ? result.skippedCount : 0;
  return count > 0 ? t('archive.extractSkipped', { items: count }) : '';
}

// Lists the local folder again without a filter and selects the named item.
async function showNewItem(folder, name) {
  $('local-filter').value = '';
  if (!state.local || state.local.path !== folder) await page.openFolder('local', folder);
  else await page.refreshFolder('local');
  const listing = state.local;
  const entry = listing && listing.entries.find((e) => e.name === name);
  if (!entry) return;
  setSelection('local', [entry]);
  page.renderSelection();
  const index = page.panelViews.local.matches.findIndex((e) => e.path === entry.path);
  if (index >= 0) page.focusPanelRow('local', index);
}

// The item menu's zip commands, and inside an archive only Preview and
// Extract to…: a change there would have nowhere to go.
const archiveHiddenCommands = [
  'item-edit', 'item-text-edit', 'item-diff', 'item-permissions', 'item-zip', 'item-unzip', 'item-relay',
  'item-folder-size', 'item-duplicate', 'item-copy-to', 'item-move', 'item-rename', 'item-delete', 'item-submit',
];

function archiveItemActions(target, action) {
  const entry = target.entry;
  const local = target.side === 'local';
  const inside = local && archivePath(target.folder);
  const menu = action === '';
  const zip = $('item-zip');
  const unzip = $('item-unzip');
  const extract = $('item-archive-extract');
  if (inside) {
    for (const id of archiveHiddenCommands) {
      const button = $(id);
      if (button) button.hidden = true;
    }
    extract.hidden = !menu || !entry || entry.kind === 'other';
    target.hint = t('archive.itemHint');
    const hint = $('item-hint');
    hint.textContent = target.hint;
    hint.hidden = false;
    return;
  }
  extract.hidden = true;
  zip.hidden = !menu || !local || !localItemUsable(entry);
  unzip.hidden = !menu || !local || !entry || entry.link || entry.kind !== 'file' || !zipFileName(entry.name);
  unzip.textContent = t('zip.extractHere');
}

// Compressing: the selection when it holds the menu's item, else the item.
function zipItems(target) {
  const selection = state.selection;
  if (selection && selection.side === 'local' && selection.files.has(target.entry.path)) {
    return [...selection.files.values()].filter(localItemUsable);
  }
  return localItemUsable(target.entry) ? [target.entry] : [];
}

function setZipWorking(working) {
  zipState.working = working;
  $('zip-name').disabled = working;
  $('zip-submit').disabled = working;
  $('zip-cancel').textContent = t(working ? 'common.stop' : 'common.cancel');
}

function openZipDialog() {
  const target = itemTarget;
  if (!target || $('item-zip').hidden || $('item-zip').disabled || zipState.working) return;
  const files = zipItems(target);
  if (files.length === 0) return;
  zipState.target = { folder: target.folder, entry: target.entry };
  zipState.files = files;
  closeItemDialog();
  $('zip-title').textContent = files.length === 1
    ? t('zip.title', { name: visibleName(files[0].name) })
    : t('zip.titleCount', { count: files.length });
  $('zip-location').textContent = `${t('common.thisComputer')} · ${visibleName(target.folder)}`;
  const suggested = suggestedZipName(files);
  const field = $('zip-name');
  field.value = suggested.name;
  $('zip-status').textContent = '';
  showDialogError('zip-error', null);
  setZipWorking(false);
  $('zip-dialog').showModal();
  field.focus();
  field.setSelectionRange(0, suggested.selectEnd);
}

async function submitZip(event) {
  event.preventDefault();
  if (zipState.working || !zipState.target) return;
  const archiveName = typedZipName($('zip-name').value);
  if (!archiveName) {
    showDialogError('zip-error', { stage: '', code: '', title: t('zip.invalid.title'), next: t('zip.invalid.next') });
    $('zip-name').focus();
    return;
  }
  showDialogError('zip-error', null);
  const folder = zipState.target.folder;
  const transferId = newTransferId();
  zipState.transferId = transferId;
  setZipWorking(true);
  const verb = t('zip.compressing');
  const status = $('zip-status');
  status.textContent = `${verb}…`;
  pollProgress(zipState, transferId, (percent) => { status.textContent = `${verb}… ${percent}`; });
  setBusy(true);
  let answer;
  try {
    answer = await request('zip-local', { path: folder, names: zipState.files.map((entry) => entry.name), archiveName, transferId });
  } finally {
    endJob(zipState);
    setBusy(false);
    setZipWorking(false);
  }
  status.textContent = '';
  if (answer.error) {
    showDialogError('zip-error', answer.error);
    $('zip-name').focus();
    return;
  }
  const result = answer.archive || {};
  $('zip-dialog').close();
  await showNewItem(folder, result.name || archiveName);
  setFolderStatus(`${t('zip.created', { count: result.files || 0, name: visibleName(result.name || archiveName) })}${skippedNote(result)}`);
}

function cancelZip() {
  if (zipState.working) {
    if (zipState.transferId) request('cancel-transfer', { transferId: zipState.transferId }, { quiet: true });
    return;
  }
  $('zip-dialog').close();
}

// Extract here: into a new folder beside the archive, named after it.
async function extractHere() {
  const target = itemTarget;
  const button = $('item-unzip');
  if (!target || unzipState.working || button.hidden || button.disabled) return;
  const entry = target.entry;
  const folder = target.folder;
  const transferId = newTransferId();
  unzipState.working = true;
  unzipState.transferId = transferId;
  const verb = t('zip.extracting');
  button.textContent = `${verb}…`;
  button.disabled = true;
  showDialogError('item-error', null);
  pollProgress(unzipState, transferId, (percent) => { button.textContent = `${verb}… ${percent}`; });
  setBusy(true);
  let answer;
  try {
    answer = await request('unzip-local', { path: folder, name: entry.name, transferId });
  } finally {
    endJob(unzipState);
    setBusy(false);
  }
  button.textContent = t('zip.extractHere');
  if (answer.error) {
    if ($('item-dialog').open && itemTarget === target) showDialogError('item-error', answer.error);
    else notice(answer.error);
    return;
  }
  if ($('item-dialog').open && itemTarget === target) closeItemDialog();
  const result = answer.archive || {};
  const made = result.name || lastElement(answer.destination || '');
  await showNewItem(folder, made);
  setFolderStatus(`${t('zip.extracted', {
    archive: visibleName(entry.name), folder: made ? visibleName(made) : t('zip.newFolder'), count: result.files || 0,
  })}${skippedNote(result)}`);
}

// Browsing: a .zip file opens as the folder at its root.
function archiveOpenEntry(side, entry) {
  if (side !== 'local' || !entry || entry.kind !== 'file' || !zipFileName(entry.name) || archiveBrowsing()) return false;
  const file = entry.link && entry.target && entry.target.startsWith('/') ? entry.target : entry.path;
  const before = state.local && state.local.path;
  page.openFolder('local', `${file}${archiveSeparator}`).then((opened) => {
    if (opened && state.local && state.local.path !== before) page.focusPanelRow('local', 0);
  });
  return true;
}

// Every local path inside an archive is listed by the engine's archive reader.
function archiveFolderRequest(side, path) {
  if (side !== 'local' || !archivePath(path)) return null;
  return request('archive-list', { path }).then((answer) => {
    if (answer.error || !answer.list) return answer;
    return { ...answer, list: { ...answer.list, archive: answer.archiveList || null } };
  });
}

function archiveMarkRow(row, label, entry) {
  if (entry.archiveIssue) {
    const name = visibleName(entry.name);
    const reason = t(issueReasonKey(entry.archiveIssue));
    label.textContent = `${name} — ${reason}`;
    row.title = `${name} — ${reason}`;
    row.dataset.archiveIssue = entry.archiveIssue;
  } else if (row.dataset.archiveIssue) {
    delete row.dataset.archiveIssue;
    row.removeAttribute('title');
  }
}

// The local panel's controls that would change the folder it shows; inside
// an archive they are off and say why.
const archiveLockedControls = ['local-new-folder', 'watch-open', 'local-search', 'local-search-mode', 'local-search-case'];

function renderArchiveMode() {
  const info = localListingInfo();
  const inside = archiveBrowsing();
  const bar = $('local-archive');
  bar.hidden = !inside;
  for (const id of archiveLockedControls) {
    const control = $(id);
    if (!control) continue;
    if (inside) {
      if (!('archiveTitle' in control.dataset)) control.dataset.archiveTitle = control.getAttribute('title') || '';
      control.disabled = true;
      control.title = t('archive.readOnly');
    } else if ('archiveTitle' in control.dataset) {
      if (control.dataset.archiveTitle) control.title = control.dataset.archiveTitle;
      else control.removeAttribute('title');
      delete control.dataset.archiveTitle;
    }
  }
  if (!inside) return;
  const archive = (info && info.archive) || archiveOf(state.local.path);
  $('local-archive-text').textContent = t('archive.bar', { name: visibleName(lastElement(archive)) });
  const note = $('local-archive-note');
  const skipped = info && info.skippedCount > 0 ? info.skippedCount : 0;
  note.hidden = skipped === 0;
  note.textContent = skipped > 0
    ? t('archive.skipped', { count: skipped, reasons: skippedReasonKeys(info.skipped).map((key) => t(key)).join(', ') })
    : '';
  const selected = state.selection && state.selection.side === 'local' ? state.selection.files.size : 0;
  $('local-archive-extract').disabled = selected === 0 || state.busy || panelLoading('local');
  $('local-archive-close').disabled = panelLoading('local');
}

async function closeArchive() {
  if (!archiveBrowsing() || panelLoading('local')) return;
  const archive = archiveOf(state.local.path);
  const opened = await page.openFolder('local', holdingFolder(archive));
  if (!opened) return;
  const index = page.panelViews.local.matches.findIndex((entry) => entry.path === archive);
  if (index >= 0) page.focusPanelRow('local', index);
}

// Extract to a local folder.
function setExtractWorking(working) {
  const extract = archiveExtract;
  if (extract) extract.working = working;
  $('archive-extract-destination').disabled = working;
  $('archive-extract-submit').disabled = working;
  $('archive-extract-cancel').textContent = t(working ? 'common.stop' : 'common.cancel');
}

function openExtractDialog(names) {
  if (!archiveBrowsing() || state.busy || names.length === 0) return;
  const folder = state.local.path;
  archiveExtract = { folder, names, working: false, replace: false, transferId: '' };
  $('archive-extract-title').textContent = names.length === 1
    ? t('archive.extractTitle', { name: visibleName(names[0]) })
    : t('archive.extractTitleCount', { count: names.length });
  $('archive-extract-source').textContent = visibleName(folder);
  const field = $('archive-extract-destination');
  field.value = holdingFolder(archiveOf(folder));
  $('archive-extract-status').textContent = '';
  showDialogError('archive-extract-error', null);
  setExtractWorking(false);
  $('archive-extract-dialog').showModal();
  field.focus();
}

function extractSelected() {
  if ($('local-archive-extract').disabled) return;
  const selection = state.selection;
  if (!selection || selection.side !== 'local') return;
  openExtractDialog([...selection.files.values()].map((entry) => entry.name));
}

function extractItem() {
  const target = itemTarget;
  if (!target || $('item-archive-extract').hidden) return;
  const name = target.entry.name;
  closeItemDialog();
  openExtractDialog([name]);
}

async function runExtract(overwrite) {
  const extract = archiveExtract;
  if (!extract || extract.working) return;
  const destination = $('archive-extract-destination').value.trim();
  const transferId = newTransferId();
  extract.transferId = transferId;
  extract.replace = false;
  showDialogError('archive-extract-error', null);
  setExtractWorking(true);
  $('archive-extract-status').textContent = `${t('archive.extracting')}…`;
  setBusy(true);
  let answer;
  try {
    answer = await request('archive-extract', { path: extract.folder, names: extract.names, destination, overwrite, transferId });
  } finally {
    extract.transferId = '';
    setBusy(false);
    setExtractWorking(false);
  }
  $('archive-extract-status').textContent = '';
  if (archiveExtract !== extract) return;
  if (answer.error) {
    if (answer.error.code === 'DESTINATION_EXISTS' && !overwrite) {
      extract.replace = true;
      const shown = (localizeIssue(answer.error) || {}).title || '';
      $('replace-title').textContent = t('archive.replaceTitle');
      $('replace-path').textContent = `${shown} · ${visibleName(destination)}`;
      $('replace-hint').textContent = t('archive.replaceHint');
      $('replace-dialog').showModal();
      const ondriEvent = featureHook('followAlong', 'ondriEvent');
      if (ondriEvent) ondriEvent('replace-asked', {});
      return;
    }
    showDialogError('archive-extract-error', answer.error);
    $('archive-extract-destination').focus();
    return;
  }
  const result = answer.archive || {};
  $('archive-extract-dialog').close();
  const count = (result.files || 0) + (result.folders || 0);
  const skipped = extractSkippedNote(result);
  setFolderStatus(`${t('archive.extracted', { count, path: visibleName(answer.destination || destination) })}${skipped ? ` · ${skipped}` : ''}`);
}

function cancelExtract() {
  const extract = archiveExtract;
  if (extract && extract.working) {
    if (extract.transferId) request('cancel-transfer', { transferId: extract.transferId }, { quiet: true });
    return;
  }
  $('archive-extract-dialog').close();
}

// The queue's Replace dialog confirms an extraction too; its own handler
// finds no job of its own then and only closes the dialog.
function confirmExtractReplace() {
  const extract = archiveExtract;
  if (!extract || !extract.replace) return;
  extract.replace = false;
  runExtract(true);
}

function dropExtractReplace() {
  if (archiveExtract) archiveExtract.replace = false;
}

// Transfers: nothing is written into an archive, and an upload from one
// goes from a staged copy of the selected items.
function archiveTransfer(side, files, path) {
  if (side === 'remote' && archivePath(path)) {
    notice({ stage: '', code: '', title: t('archive.dropTitle'), next: t('archive.readOnly'), warning: true });
    return true;
  }
  if (side !== 'local' || !archiveBrowsing()) return false;
  if (!state.profile) return true;
  stageUpload(files, path);
  return true;
}

async function stageUpload(files, destination) {
  const folder = state.local.path;
  const profile = state.profile;
  const siteId = state.activeSite || '';
  const connectionId = state.connection.id || '';
  clearSelection();
  page.renderSelection();
  notice();
  setFolderStatus(t('archive.preparing'));
  setBusy(true);
  let answer;
  try {
    answer = await request('archive-stage', { path: folder, names: files.map((entry) => entry.name), transferId: newTransferId() });
  } finally {
    setBusy(false);
  }
  setFolderStatus('');
  if (answer.error) {
    notice(answer.error);
    return;
  }
  const result = answer.archive || {};
  if (answer.destination) archiveStaging.known.add(answer.destination);
  const skipped = extractSkippedNote(result);
  if (skipped) setFolderStatus(skipped);
  page.showPage('transfers');
  const title = $('title');
  title.tabIndex = -1;
  title.focus({ preventScroll: true });
  const items = Array.isArray(result.items) ? result.items : [];
  page.enqueue(items.map((item) => ({
    name: item.name, kind: item.kind === 'folder' ? 'folder' : 'file', source: item.path, path: destination, direction: 'upload',
    profile, siteId, connectionId,
  })));
  releaseArchiveStaging();
}

// Gives back every staging folder no waiting, running or replaceable upload
// uses any more; the engine's sweep at the queue's restore takes the rest.
function releaseArchiveStaging() {
  if (!state.queueRestoreDone) return;
  const staging = archiveStaging;
  for (const path of releasableStaging(state.jobs || [], staging.known, staging.released)) {
    request('archive-unstage', { path }, { quiet: true });
  }
}

function archiveJobReleased(job) {
  const folder = job && job.direction === 'upload' ? stagingFolderOf(job.source) : '';
  return Boolean(folder) && archiveStaging.released.has(folder);
}

// F2 and Delete inside an archive say why nothing happens.
function archiveBlocksShortcut(action, side) {
  if (side !== 'local' || !archiveBrowsing()) return false;
  notice({ stage: '', code: '', title: t(action === 'rename' ? 'item.renameBlocked' : 'item.deleteBlocked'), next: t('archive.readOnly'), warning: true });
  return true;
}

function keepDialogWhileWorking(working) {
  return (event) => {
    if (working()) event.preventDefault();
  };
}

export function wireArchive(panels) {
  page = panels;
  archiveStaging = { known: new Set(), released: new Set() };
  archiveExtract = null;
  registerFeature('archive', {
    archiveFolderRequest, archivePath, archiveOpenEntry, archiveMarkRow, renderArchiveMode, releaseArchiveStaging,
    archiveJobReleased, archiveItemActions, archiveBlocksShortcut, archiveTransfer,
  });
  $('item-zip').addEventListener('click', openZipDialog);
  $('item-unzip').addEventListener('click', extractHere);
  $('item-archive-extract').addEventListener('click', extractItem);
  $('zip-form').addEventListener('submit', submitZip);
  $('zip-cancel').addEventListener('click', cancelZip);
  $('zip-dialog').addEventListener('cancel', keepDialogWhileWorking(() => zipState.working));
  $('zip-dialog').addEventListener('close', () => { zipState.target = null; zipState.files = []; });
  $('local-archive-extract').addEventListener('click', extractSelected);
  $('local-archive-close').addEventListener('click', closeArchive);
  $('archive-extract-form').addEventListener('submit', (event) => {
    event.preventDefault();
    runExtract(false);
  });
  $('archive-extract-cancel').addEventListener('click', cancelExtract);
  $('archive-extract-dialog').addEventListener('cancel', keepDialogWhileWorking(() => Boolean(archiveExtract && archiveExtract.working)));
  $('archive-extract-dialog').addEventListener('close', () => { archiveExtract = null; });
  $('replace-form').addEventListener('submit', confirmExtractReplace);
  $('replace-cancel').addEventListener('click', dropExtractReplace);
  $('replace-dialog').addEventListener('cancel', dropExtractReplace);
  onEvent('busy-changed', renderArchiveMode);
}
