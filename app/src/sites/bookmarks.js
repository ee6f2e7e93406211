// Folder bookmarks of the panels: the star bookmarks the folder the active
// folder tab shows, the menu opens or removes one. The local panel uses this
// computer's bookmarks, the server panel those of the saved server the visible
// tab is connected to; an unsaved quick connection has none. The engine keeps
// both lists; the page reads them from the book. Names and paths are text only.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { tabLabel } from '../core/listing.js';
import { featureHook } from '../core/features.js';
import { notice, setFolderStatus } from '../core/problems.js';
import { request } from '../core/request.js';
import { state, takeBook } from '../core/state.js';
import { openFolder } from '../panels/folders.js';

// While a bookmark is being saved, the star and the menu change nothing else.
let bookmarkSaving = false;

const bookmarkLimit = 100;

function bookmarkScope(side) {
  if (side === 'local') return { side: 'local' };
  if (state.profile && state.activeSite) return { side: 'remote', siteId: state.activeSite };
  return null;
}

function scopeKey(scope) {
  return scope ? `${scope.side}:${scope.siteId || ''}` : '';
}

export function panelBookmarks(side) {
  const book = state.book || {};
  if (side === 'local') return Array.isArray(book.localBookmarks) ? book.localBookmarks : [];
  const scope = bookmarkScope(side);
  const site = scope && (book.sites || []).find((s) => s.id === scope.siteId);
  return site && Array.isArray(site.bookmarks) ? site.bookmarks : [];
}

function currentFolder(side) {
  return state[side] && typeof state[side].path === 'string' ? state[side].path : '';
}

function bookmarkedFolder(side, folder) {
  return Boolean(folder) && panelBookmarks(side).some((b) => b.path === folder);
}

export function bookmarkLabel(item) {
  return item.name || tabLabel(item.path);
}

function insideArchive(side) {
  const archivePath = featureHook('archive', 'archivePath');
  return Boolean(archivePath && side === 'local' && state.local && archivePath(state.local.path));
}

export function renderBookmarks(side) {
  const star = $(`${side}-bookmark`);
  const opener = $(`${side}-bookmarks`);
  const scope = bookmarkScope(side);
  const folder = currentFolder(side);
  const marked = bookmarkedFolder(side, folder);
  const name = t(marked ? 'bm.remove' : 'bm.add');
  star.hidden = false;
  opener.hidden = false;
  star.textContent = marked ? '★' : '☆';
  star.setAttribute('aria-pressed', String(marked));
  star.setAttribute('aria-label', name);
  star.removeAttribute('data-i18n-title');
  star.removeAttribute('data-i18n-aria-label');
  star.title = scope ? `${name} (⌘D / Ctrl+D)` : t('bm.saveFirst');
  star.disabled = !scope || !folder || bookmarkSaving || insideArchive(side);
  opener.disabled = !scope;
  opener.title = t(scope ? 'bm.open' : 'bm.saveFirst');
  const menu = $(`${side}-bookmark-menu`);
  if (!menu.hidden) {
    if (menu.dataset.scope !== scopeKey(scope)) closeBookmarkMenu(side, false);
    else fillBookmarkMenu(side);
  }
}

export function renderAllBookmarks() {
  renderBookmarks('local');
  renderBookmarks('remote');
}

function bookmarkFields(scope, path) {
  const fields = { side: scope.side, path };
  if (scope.siteId) fields.siteId = scope.siteId;
  return fields;
}

async function toggleBookmark(side) {
  const scope = bookmarkScope(side);
  const folder = currentFolder(side);
  if (!scope || !folder || bookmarkSaving) return;
  const marked = bookmarkedFolder(side, folder);
  if (!marked && panelBookmarks(side).length >= bookmarkLimit) {
    notice({ warning: true, stage: '', code: '', title: t('bm.limit.title', { count: bookmarkLimit }), next: t('bm.limit.next') });
    return;
  }
  bookmarkSaving = true;
  renderAllBookmarks();
  const result = await request(marked ? 'remove-bookmark' : 'add-bookmark', bookmarkFields(scope, folder));
  bookmarkSaving = false;
  if (result.error) {
    notice(result.error);
  } else {
    takeBook(result.book);
    setFolderStatus(t(marked ? 'bm.removed' : 'bm.added', { name: tabLabel(folder) }));
  }
  renderAllBookmarks();
}

function bookmarkItems(side) {
  return [...$(`${side}-bookmark-menu`).querySelectorAll('button[role="menuitem"]:not([disabled])')];
}

function fillBookmarkMenu(side) {
  const menu = $(`${side}-bookmark-menu`);
  const focused = menu.contains(document.activeElement) ? document.activeElement.dataset.path : null;
  const list = panelBookmarks(side);
  const folder = currentFolder(side);
  const parts = [];
  if (list.length === 0) {
    const empty = element('button', t(side === 'local' ? 'bm.emptyLocal' : 'bm.emptyServer'), 'menu-item');
    empty.type = 'button';
    empty.setAttribute('role', 'menuitem');
    empty.disabled = true;
    parts.push(empty);
  }
  for (const item of list) {
    const button = element('button', null, 'menu-item bookmark-item');
    button.type = 'button';
    button.setAttribute('role', 'menuitem');
    button.dataset.path = item.path;
    button.title = item.path;
    if (item.path === folder) button.setAttribute('aria-current', 'true');
    button.append(element('span', bookmarkLabel(item), 'bookmark-name'), element('span', item.path, 'bookmark-path'));
    button.addEventListener('click', () => openBookmark(side, item.path));
    parts.push(button);
  }
  parts.push(element('p', t('bm.hint'), 'menu-hint'));
  menu.replaceChildren(...parts);
  if (focused !== null) {
    const again = bookmarkItems(side).find((b) => b.dataset.path === focused);
    if (again) again.focus();
  }
}

function openBookmarkMenu(side, focusLast = false) {
  const scope = bookmarkScope(side);
  const opener = $(`${side}-bookmarks`);
  if (!scope || opener.disabled) return;
  closeBookmarkMenu(side === 'local' ? 'remote' : 'local', false);
  const menu = $(`${side}-bookmark-menu`);
  menu.dataset.scope = scopeKey(scope);
  fillBookmarkMenu(side);
  menu.hidden = false;
  opener.setAttribute('aria-expanded', 'true');
  const items = bookmarkItems(side);
  if (items.length > 0) items[focusLast ? items.length - 1 : 0].focus();
  else menu.querySelector('button').focus();
}

export function closeBookmarkMenu(side, focus = false) {
  const menu = $(`${side}-bookmark-menu`);
  if (menu.hidden) return;
  menu.hidden = true;
  delete menu.dataset.scope;
  $(`${side}-bookmarks`).setAttribute('aria-expanded', 'false');
  if (focus) $(`${side}-bookmarks`).focus();
}

export function openBookmark(side, path) {
  closeBookmarkMenu(side, false);
  if (side === 'remote' && !bookmarkScope(side)) return;
  openFolder(side, path, true);
}

async function removeBookmark(side, path) {
  const scope = bookmarkScope(side);
  if (!scope || bookmarkSaving) return;
  bookmarkSaving = true;
  renderAllBookmarks();
  const result = await request('remove-bookmark', bookmarkFields(scope, path));
  bookmarkSaving = false;
  if (result.error) notice(result.error);
  else takeBook(result.book);
  renderAllBookmarks();
  const first = bookmarkItems(side)[0];
  if (!$(`${side}-bookmark-menu`).hidden) (first || $(`${side}-bookmark-menu`).querySelector('button')).focus();
}

function bookmarkMenuKeys(event, side) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const items = bookmarkItems(side);
  const at = items.indexOf(document.activeElement);
  const move = (index) => {
    if (items.length === 0) return;
    event.preventDefault();
    items[(index + items.length) % items.length].focus();
  };
  if (event.key === 'ArrowDown') move(at + 1);
  else if (event.key === 'ArrowUp') move(at < 0 ? items.length - 1 : at - 1);
  else if (event.key === 'Home' && !event.shiftKey) move(0);
  else if (event.key === 'End' && !event.shiftKey) move(items.length - 1);
  else if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    closeBookmarkMenu(side, true);
  } else if (event.key === 'Tab') closeBookmarkMenu(side, false);
  else if ((event.key === 'Delete' || event.key === 'Backspace') && !event.shiftKey && at >= 0) {
    event.preventDefault();
    removeBookmark(side, items[at].dataset.path);
  }
}

function bookmarkOpenerKeys(event, side) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    openBookmarkMenu(side, event.key === 'ArrowUp');
  }
}

export function wireBookmarks() {
  for (const side of ['local', 'remote']) {
    const opener = $(`${side}-bookmarks`);
    const menu = $(`${side}-bookmark-menu`);
    $(`${side}-bookmark`).addEventListener('click', () => toggleBookmark(side));
    opener.addEventListener('click', () => (menu.hidden ? openBookmarkMenu(side) : closeBookmarkMenu(side, false)));
    opener.addEventListener('keydown', (event) => bookmarkOpenerKeys(event, side));
    menu.addEventListener('keydown', (event) => bookmarkMenuKeys(event, side));
    const outside = (event) => {
      if (!menu.hidden && !menu.contains(event.target) && !opener.contains(event.target)) closeBookmarkMenu(side, false);
    };
    document.addEventListener('pointerdown', outside);
    document.addEventListener('focusin', outside);
  }
  renderAllBookmarks();
}

