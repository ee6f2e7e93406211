// Native drag and drop through a wrapper's handlers: files dragged in from the
// system desktop, rows dragged out as system files or promised downloads.
// A page never sees real paths in a file drop, so the wrapper hands them in;
// everything it hands in is checked here before anything opens or is queued,
// and everything is queued through the queue so its duplicate and replace
// rules hold as for any transfer.

import { localizeIssue, t } from '../../i18n/lookup.js';
import { $, dialogOpen, element } from '../core/dom.js';
import { selectableEntry } from '../core/listing.js';
import { notice } from '../core/problems.js';
import { state } from '../core/state.js';
import { firstChars, nativeHandler, nativePost } from './bridge.js';
import { dropDestination, endPanelDrag, markDropTarget, openFolder } from '../panels/folders.js';
import { listFocus } from '../panels/panels.js';
import { panelDrag } from '../panels/state.js';
import { enqueue, finishedJob, showPage, transferItems } from '../queue/jobs.js';

const finderLimit = 500;
const finderPathLimit = 4096;
const finderNameLimit = 255;
const finderPromiseLength = 36;
const finderErrorLimit = 300;
const finderCheckInterval = 500;
const finderDrag = { out: false, offered: null, promises: new Map(), timer: null };
const usedPromiseIds = new Set();

function finderMac() {
  return Boolean(nativeHandler('tarvolinDragOut'));
}

export function finderPath(text) {
  if (typeof text !== 'string' || !text.startsWith('/') || text.length > finderPathLimit || text.includes('\0')) return false;
  return !text.split('/').some((part) => part === '.' || part === '..');
}

function finderName(text) {
  return typeof text === 'string' && text !== '' && text !== '.' && text !== '..' && text.length <= finderNameLimit &&
    !text.includes('/') && !text.includes('\0');
}

// null when the list is refused whole, else the items that can be used.
function finderEntries(items) {
  if (!Array.isArray(items) || items.length > finderLimit) return null;
  const usable = [];
  for (const item of items) {
    if (!item || typeof item !== 'object' || Array.isArray(item)) continue;
    const { path, name, kind } = item;
    if (!finderPath(path) || !finderName(name) || !path.endsWith(`/${name}`)) continue;
    if (kind !== 'file' && kind !== 'folder') continue;
    const entry = { path, name, kind };
    if (item.link !== undefined && item.link !== false) {
      if (item.link !== true || !finderPath(item.target)) continue;
      entry.link = true;
      entry.target = item.target;
    }
    usable.push(entry);
  }
  return usable;
}

function finderElementAt(x, y) {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  return document.elementFromPoint(x, y);
}

function finderAt(x, y) {
  if (!Number.isFinite(x) || !Number.isFinite(y) || dialogOpen()) return '';
  const under = finderElementAt(x, y);
  const pane = under && under.closest('.pane');
  return pane && (pane.dataset.side === 'local' || pane.dataset.side === 'remote') ? pane.dataset.side : '';
}

// Transfers may join a running queue, but not while the page connects or lists.
function finderCanQueue() {
  return Boolean(state.profile) && (!state.busy || state.queueWorking);
}

function finderUploadTarget(under) {
  const focus = under && $('remote-list').contains(under) ? listFocus(under) : null;
  const entry = focus && focus.file;
  if (entry && entry.kind === 'folder' && !entry.link) return { path: entry.path, item: focus.item };
  return { path: state.remote ? state.remote.path : '', item: null };
}

function finderClearMarks() {
  for (const el of document.querySelectorAll('.finder-drop')) el.classList.remove('finder-drop');
  for (const el of document.querySelectorAll('.finder-drop-label')) el.remove();
  for (const el of document.querySelectorAll('.drop-zone')) el.classList.remove('drop-zone');
  for (const el of document.querySelectorAll('.drop-target')) el.classList.remove('drop-target');
}

function finderMark(side, item) {
  finderClearMarks();
  markDropTarget(side, item);
  const pane = $(`${side}-pane`);
  pane.classList.add('finder-drop');
  const label = element('div', t(side === 'remote' ? 'finder.drop.upload' : 'finder.drop.open'), 'finder-drop-label');
  label.setAttribute('aria-hidden', 'true');
  pane.append(label);
}

function finderRefuse(title, next) {
  notice({ title: t(title), next: t(next), warning: true });
  return false;
}

// One job per entry from the account the entries belong to; gives the jobs that entered the queue.
function finderQueue(direction, entries, path, from) {
  const jobs = entries.map((entry) => ({
    name: entry.name, source: entry.link ? entry.target : entry.path, kind: entry.kind === 'folder' ? 'folder' : 'file', path,
    direction, profile: from.profile, siteId: from.siteId || '', connectionId: from.connectionId || '',
  }));
  return jobs.length > 0 ? enqueue(jobs) : [];
}

function visibleConnectionSource() {
  return { profile: state.profile, siteId: state.activeSite || '', connectionId: state.connection.id || '' };
}

function finderUpload(entries, under, given) {
  if (!finderCanQueue() || !state.remote) return finderRefuse('finder.busy.title', 'finder.busy.next');
  const usable = entries.filter(selectableEntry);
  if (usable.length === 0) return finderRefuse('finder.invalid.title', 'finder.invalid.next');
  const target = finderUploadTarget(under);
  if (!target.path) return finderRefuse('finder.busy.title', 'finder.busy.next');
  const added = finderQueue('upload', usable, target.path, visibleConnectionSource());
  if (added.length === 0) return false;
  showPage('transfers');
  const skipped = given - added.length;
  if (skipped > 0) notice({ title: t('finder.skipped', { count: skipped }), next: t('finder.invalid.next'), warning: true });
  return true;
}

function parentFolder(path) {
  const cut = path.lastIndexOf('/');
  return cut > 0 ? path.slice(0, cut) : '/';
}

// A drop on the local panel only opens a folder: nothing is copied.
function finderOpenLocal(entry) {
  openFolder('local', entry.kind === 'folder' ? entry.path : parentFolder(entry.path), true);
  return true;
}

function finderDropAt(x, y) {
  const side = finderAt(x, y);
  if (finderDrag.out) {
    const under = finderElementAt(x, y);
    const destination = side && under ? dropDestination({ target: under }, side) : null;
    finderClearMarks();
    if (!destination) return '';
    markDropTarget(side, destination.item);
    return side;
  }
  if (!side) {
    finderClearMarks();
    return '';
  }
  if (side === 'remote') {
    if (!finderCanQueue() || !state.remote) {
      finderClearMarks();
      return '';
    }
    finderMark(side, finderUploadTarget(finderElementAt(x, y)).item);
    return side;
  }
  finderMark(side, null);
  return side;
}

function finderDropFiles(side, items, x, y) {
  finderClearMarks();
  if (!finderMac() || finderDrag.out) return false;
  let place = side;
  if (x !== undefined || y !== undefined) place = finderAt(x, y);
  if (place !== 'local' && place !== 'remote') return false;
  const entries = finderEntries(items);
  if (!entries || entries.length === 0) return finderRefuse('finder.invalid.title', 'finder.invalid.next');
  if (place === 'local') return finderOpenLocal(entries.find((entry) => entry.kind === 'folder' && !entry.link) || entries[0]);
  return finderUpload(entries, finderElementAt(x, y), items.length);
}

function finderDropInternal(x, y) {
  const side = finderAt(x, y);
  const under = finderElementAt(x, y);
  const destination = side && under ? dropDestination({ target: under }, side) : null;
  const drag = panelDrag;
  finderClearMarks();
  endPanelDrag();
  if (!destination || !drag) return false;
  return transferItems(drag.side, [...drag.files.values()], destination.path);
}

function finderDragEnded() {
  if (!finderDrag.out) return false;
  finderDrag.out = false;
  endPanelDrag();
  finderClearMarks();
  return true;
}

function finderDragItem(side, entry) {
  if (side === 'local') return finderPath(entry.path) && finderName(entry.name) ? { path: entry.path, name: entry.name, kind: entry.kind } : null;
  const path = entry.link ? entry.target : entry.path;
  if (typeof path !== 'string' || path === '' || path.includes('\0')) return null;
  const parts = path.split('/').filter((part) => part !== '');
  return { path, name: parts.length > 0 ? parts[parts.length - 1] : path, kind: entry.kind };
}

// After the page's own drag start has checked the rows.
function finderDragStart(event, side) {
  if (!finderMac() || event.defaultPrevented || !panelDrag || panelDrag.side !== side) return false;
  const rows = [...panelDrag.files.values()];
  if (rows.length === 0 || rows.length > finderLimit) return false;
  const items = [];
  for (const entry of rows) {
    const item = finderDragItem(side, entry);
    if (!item) return false;
    items.push(item);
  }
  if (!nativePost('tarvolinDragOut', { side, items })) return false;
  event.preventDefault();
  finderDrag.out = true;
  if (side === 'remote') {
    const entries = new Map();
    rows.forEach((entry, index) => entries.set(items[index].path, { ...entry, name: items[index].name }));
    finderDrag.offered = { entries, ...visibleConnectionSource() };
  }
  return true;
}

function finderPromise(id, path, folder) {
  if (!finderMac() || typeof id !== 'string' || id.length !== finderPromiseLength || !/^[0-9A-Fa-f-]+$/.test(id)) return false;
  if (usedPromiseIds.has(id) || finderDrag.promises.has(id)) return false;
  const offer = finderDrag.offered;
  const entry = offer && typeof path === 'string' ? offer.entries.get(path) : null;
  if (!entry || !finderPath(folder)) return false;
  if (!finderCanQueue()) return finderRefuse('finder.busy.title', 'finder.busy.next');
  const source = { ...entry, path, link: false };
  const added = finderQueue('download', [source], folder, offer);
  if (added.length === 0) return false;
  usedPromiseIds.add(id);
  showPage('transfers');
  finderDrag.promises.set(id, added[0]);
  if (!finderDrag.timer) finderDrag.timer = setInterval(finderCheckPromises, finderCheckInterval);
  return true;
}

function finderCheckPromises() {
  for (const [id, job] of [...finderDrag.promises]) {
    const queued = state.jobs.includes(job);
    if (queued && !finishedJob(job)) continue;
    finderDrag.promises.delete(id);
    const message = { id, ok: queued && job.status === 'Complete' };
    if (!message.ok) {
      const problem = queued && job.status === 'Failed' && job.error ? localizeIssue(job.error) : null;
      message.error = firstChars((problem && problem.title) || t('finder.promise.stopped'), finderErrorLimit);
    }
    nativePost('tarvolinDragDone', message);
  }
  if (finderDrag.promises.size === 0 && finderDrag.timer) {
    clearInterval(finderDrag.timer);
    finderDrag.timer = null;
  }
}

// A browser window would open a file dropped from the desktop in place of the
// page, and could not read its path anyway.
function refuseDesktopDrop(event) {
  const types = event.dataTransfer ? [...event.dataTransfer.types] : [];
  if (panelDrag || !types.includes('Files')) return;
  event.preventDefault();
  if (event.type === 'dragover') {
    event.dataTransfer.dropEffect = 'none';
    return;
  }
  notice({ title: t('finder.browserDrop.title'), next: t('finder.browserDrop.next'), warning: true });
}

export function finderInstall() {
  if (!finderMac()) {
    document.addEventListener('dragover', refuseDesktopDrop);
    document.addEventListener('drop', refuseDesktopDrop);
    return false;
  }
  for (const side of ['local', 'remote']) $(`${side}-list`).addEventListener('dragstart', (event) => finderDragStart(event, side));
  window.tarVolinDropAt = finderDropAt;
  window.tarVolinDropFiles = finderDropFiles;
  window.tarVolinDropInternal = finderDropInternal;
  window.tarVolinPromise = finderPromise;
  window.tarVolinDragEnded = finderDragEnded;
  return true;
}
