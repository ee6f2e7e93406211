// The page's shared state: the busy switch, the listings, the queue, the saved
// servers and the connection tabs, one of which is visible. Every area reads
// it here; only the changers below write it, and each tells the areas what
// changed by an event, so no area changes what another shows behind its back.
// State only one module reads lives in that module.
// Document-free: node's tests import it as the page does.

import { emitEvent } from './features.js';

export function newConnectionTab(id = '') {
  return {
    id, profile: null, activeSite: '', remote: null, history: { back: [], forward: [] },
    panelTabs: { tabs: [], active: 0 }, syncBrowsing: false,
  };
}

// The page's shared state. The fields of a server connection are read and
// written through to the visible connection tab.
function pageState() {
  const shared = {
    version: '', platform: '', busy: false, page: 'files', local: null, selection: null, showHidden: false,
    verifyTransfers: false, bandwidth: null, book: { sites: [], last: '' },
    jobs: [], queuePaused: false, queueWorking: false, queueLoaded: false, queueRestoreDone: false,
    connections: [newConnectionTab('')], connection: null,
  };
  shared.connection = shared.connections[0];
  for (const field of ['profile', 'activeSite', 'remote']) {
    Object.defineProperty(shared, field, {
      get: () => shared.connection[field],
      set: (value) => { shared.connection[field] = value; },
      enumerable: true,
    });
  }
  Object.defineProperty(shared, 'connectionId', {
    get: () => shared.connection.id,
    set: (value) => { shared.connection.id = value; },
    enumerable: true,
  });
  return shared;
}

export const state = pageState();

// The saved servers as the engine answered them, told to every area.
export function takeBook(book) {
  if (!book || typeof book !== 'object') return;
  state.book = { ...book, sites: Array.isArray(book.sites) ? book.sites : [], last: book.last || '' };
  emitEvent('book-changed', state.book);
}

// What the engine said about itself.
export function setAbout(about) {
  state.version = (about && typeof about.version === 'string' && about.version) || '';
  state.platform = (about && typeof about.platform === 'string' && about.platform) || '';
  emitEvent('about-changed', { version: state.version, platform: state.platform });
}

// The page shown: 'files' or 'transfers'.
export function setPage(page) {
  state.page = page === 'transfers' ? 'transfers' : 'files';
  emitEvent('page-changed', state.page);
}

// The areas that follow the busy state hear "busy-changed", in the order the
// page's start gave them.
export function setBusy(busy) {
  state.busy = Boolean(busy);
  emitEvent('busy-changed', state.busy);
}

// The listing a panel shows ('remote' is the visible connection's), or null.
export function setListing(side, listing) {
  const key = side === 'local' ? 'local' : 'remote';
  state[key] = listing || null;
  emitEvent('listing-changed', { side: key, listing: state[key] });
}

// The selection is the chosen entries of one panel, or null when nothing is
// chosen; it never holds an empty set.
function takeSelection(side, files) {
  state.selection = files && files.size > 0 ? { side, files } : null;
  emitEvent('selection-changed', state.selection);
}

export function setSelection(side, entries) {
  takeSelection(side, new Map(Array.from(entries || [], (entry) => [entry.path, entry])));
}

// Adds the entry to the panel's selection or takes it out; a selection in the
// other panel gives way.
export function toggleSelected(side, entry) {
  const files = state.selection && state.selection.side === side ? state.selection.files : new Map();
  if (files.has(entry.path)) files.delete(entry.path);
  else files.set(entry.path, entry);
  takeSelection(side, files);
}

// Keeps of the panel's selection what `pick(path, entry)` answers (the entry,
// or its newer copy), dropping the paths it answers null for.
export function keepSelected(side, pick) {
  if (!state.selection || state.selection.side !== side) return;
  const kept = new Map();
  for (const [path, entry] of state.selection.files) {
    const chosen = pick(path, entry);
    if (chosen) kept.set(path, chosen);
  }
  if (kept.size === state.selection.files.size && [...kept].every(([path, entry]) => state.selection.files.get(path) === entry)) return;
  takeSelection(side, kept);
}

// Clears the selection, or only a selection in panel `side` when it is given.
export function clearSelection(side = '') {
  if (!state.selection || (side && state.selection.side !== side)) return;
  takeSelection('', null);
}

export function setShowHidden(on) {
  const value = Boolean(on);
  if (state.showHidden === value) return;
  state.showHidden = value;
  emitEvent('show-hidden-changed', value);
}

export function setVerifyTransfers(on) {
  state.verifyTransfers = Boolean(on);
  emitEvent('verify-changed', state.verifyTransfers);
}

// The engine's speed limit settings, or null before they arrive.
export function setBandwidth(settings) {
  state.bandwidth = settings || null;
  emitEvent('bandwidth-changed', state.bandwidth);
}

// The queue's jobs, in their order.
export function setJobs(jobs) {
  state.jobs = jobs;
  emitEvent('jobs-changed', state.jobs);
}

export function addJob(job) {
  state.jobs.push(job);
  emitEvent('jobs-changed', state.jobs);
}

// How many jobs run at once, as the queue's settings chose it.
export function takeQueueParallel(count) {
  state.queueParallel = count;
  emitEvent('queue-parallel-changed', count);
}

export function setQueuePaused(paused) {
  state.queuePaused = Boolean(paused);
  emitEvent('queue-paused-changed', state.queuePaused);
}

export function setQueueWorking(working) {
  state.queueWorking = Boolean(working);
  emitEvent('queue-working-changed', state.queueWorking);
}

// The saved queue has been asked for (`restoreDone`) and has arrived (`loaded`).
export function markQueueRestored({ restoreDone = state.queueRestoreDone, loaded = state.queueLoaded } = {}) {
  state.queueRestoreDone = Boolean(restoreDone);
  state.queueLoaded = Boolean(loaded);
  emitEvent('queue-restored', { restoreDone: state.queueRestoreDone, loaded: state.queueLoaded });
}

// The connection tabs: a new one after `index` (at the end without it), one
// taken away, and the one shown.
export function addConnection(tab, index = state.connections.length - 1) {
  state.connections.splice(index + 1, 0, tab);
  emitEvent('connection-added', tab);
}

export function removeConnection(tab) {
  const place = state.connections.indexOf(tab);
  if (place < 0) return;
  state.connections.splice(place, 1);
  emitEvent('connection-removed', tab);
}

export function showConnection(tab) {
  if (!state.connections.includes(tab)) return;
  state.connection = tab;
  emitEvent('connection-shown', tab);
}

const connectionFields = new Set(['profile', 'activeSite', 'remote', 'history', 'panelTabs', 'syncBrowsing', 'quick']);

// Changes fields of one connection tab (the visible one without `tab`).
export function changeConnection(tab, fields) {
  const target = tab || state.connection;
  for (const [field, value] of Object.entries(fields)) {
    if (!connectionFields.has(field)) throw new Error(`a connection tab has no ${field}`);
    target[field] = value;
  }
  emitEvent('connection-changed', { tab: target, fields: Object.keys(fields) });
}
