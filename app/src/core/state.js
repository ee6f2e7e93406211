// The page's shared state: the busy switch, the listings, the queue, the saved
// servers and the connection tabs, one of which is visible.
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
    importPreview: null, book: { sites: [], last: '' },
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
