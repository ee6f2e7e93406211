// Recent local folders, recent folders of each saved server and recent saved
// servers: the ◷ menus at each path, the palette's entries and the server
// panel's empty state. Only paths, saved-server ids and times are kept, never
// a host, an account or a password, so a connection that was not saved leaves
// nothing behind.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { tabLabel } from '../core/listing.js';
import { onEvent } from '../core/features.js';
import { browseBlockReason, waitingJobs } from '../core/locks.js';
import { state } from '../core/state.js';
import { connectionLocked, openFolder } from '../panels/folders.js';
import { finishWelcome, openWelcomeGuide, renderWelcome, savedServersLoaded, welcomeShowsInline } from '../welcome/welcome.js';

const recentKey = 'tarvolin-recent';
const recentLimits = { local: 20, perServer: 20, servers: 10, serverLists: 100, shown: 5, text: 4096 };
let recentStore = null;
// What the recent lists ask of Saved servers, given when the page wires them:
// connecting to a saved server (`connectSaved`) and closing the bookmarks'
// menus (`closeBookmarkMenu`). Saved servers remembers the servers it
// connects to here, so this area cannot import it back.
let page = null;

function emptyRecent() {
  return { local: [], remote: Object.create(null), servers: [] };
}

function recentText(value) {
  return typeof value === 'string' && value !== '' && value.length <= recentLimits.text;
}

function cleanRecentList(list, field, limit) {
  if (!Array.isArray(list)) return [];
  const seen = new Set();
  const clean = [];
  for (const item of list) {
    if (clean.length >= limit) break;
    if (!item || typeof item !== 'object' || !recentText(item[field]) || seen.has(item[field])) continue;
    seen.add(item[field]);
    clean.push({ [field]: item[field], time: Number.isFinite(item.time) ? item.time : 0 });
  }
  return clean;
}

function cleanRecentStore(raw) {
  const store = emptyRecent();
  let record = null;
  try {
    record = typeof raw === 'string' ? JSON.parse(raw) : null;
  } catch {
    record = null;
  }
  if (!record || typeof record !== 'object' || Array.isArray(record)) return store;
  store.local = cleanRecentList(record.local, 'path', recentLimits.local);
  store.servers = cleanRecentList(record.servers, 'siteId', recentLimits.servers);
  const remote = record.remote;
  if (remote && typeof remote === 'object' && !Array.isArray(remote)) {
    for (const id of Object.keys(remote).slice(0, recentLimits.serverLists)) {
      const list = cleanRecentList(remote[id], 'path', recentLimits.perServer);
      if (recentText(id) && list.length > 0) store.remote[id] = list;
    }
  }
  return store;
}

function loadRecent() {
  if (recentStore) return recentStore;
  let raw = null;
  try {
    raw = localStorage.getItem(recentKey);
  } catch {
    raw = null;
  }
  recentStore = cleanRecentStore(raw);
  return recentStore;
}

function saveRecent() {
  try {
    localStorage.setItem(recentKey, JSON.stringify(loadRecent()));
  } catch {
    // The lists still serve this page.
  }
}

function pushRecent(list, item, field, limit) {
  const older = list.findIndex((other) => other[field] === item[field]);
  if (older >= 0) list.splice(older, 1);
  list.unshift(item);
  list.length = Math.min(list.length, limit);
  saveRecent();
  return list;
}

// The saved server of the visible connection while it is connected.
function recentSiteId() {
  return state.profile && state.activeSite ? state.activeSite : '';
}

function serverFolderList(id) {
  const store = loadRecent();
  if (store.remote[id]) return store.remote[id];
  const ids = Object.keys(store.remote);
  if (ids.length >= recentLimits.serverLists) {
    const newest = (key) => (store.remote[key][0] ? store.remote[key][0].time : 0);
    const oldest = ids.reduce((a, b) => (newest(b) < newest(a) ? b : a));
    delete store.remote[oldest];
  }
  store.remote[id] = [];
  return store.remote[id];
}

export function rememberRecentFolder(side, path) {
  if (!recentText(path)) return;
  const item = { path, time: Date.now() };
  if (side === 'local') {
    pushRecent(loadRecent().local, item, 'path', recentLimits.local);
  } else {
    const id = recentSiteId();
    if (!id) return;
    pushRecent(serverFolderList(id), item, 'path', recentLimits.perServer);
  }
  if (!$(`${side}-recent-menu`).hidden) fillRecentMenu(side);
}

export function rememberRecentServer() {
  if (!state.profile) return;
  if (welcomeShowsInline()) finishWelcome(false);
  const id = recentSiteId();
  if (!id) return;
  pushRecent(loadRecent().servers, { siteId: id, time: Date.now() }, 'siteId', recentLimits.servers);
  if (state.remote && state.remote.path) rememberRecentFolder('remote', state.remote.path);
  renderRecentEmpty();
}

export function clearRecent() {
  recentStore = emptyRecent();
  try {
    localStorage.removeItem(recentKey);
  } catch {
    // Nothing stored stays readable by this page anyway.
  }
  closeRecentMenu('local', false);
  closeRecentMenu('remote', false);
  renderRecentEmpty();
}

function recentFolders(side) {
  const store = loadRecent();
  if (side === 'local') return store.local;
  const id = recentSiteId();
  return (id && store.remote[id]) || [];
}

function recentServers() {
  const sites = new Map(state.book.sites.map((site) => [site.id, site]));
  return loadRecent().servers.map((item) => sites.get(item.siteId)).filter(Boolean);
}

function pruneRecent() {
  if (!savedServersLoaded()) return false;
  const store = loadRecent();
  const saved = new Set(state.book.sites.map((site) => site.id));
  const servers = store.servers.filter((item) => saved.has(item.siteId));
  let dropped = servers.length !== store.servers.length;
  store.servers = servers;
  for (const id of Object.keys(store.remote)) {
    if (saved.has(id)) continue;
    delete store.remote[id];
    dropped = true;
  }
  if (dropped) saveRecent();
  return dropped;
}

function serverDetail(site) {
  const profile = (site && site.profile) || {};
  const user = profile.user ? `${profile.user}@` : '';
  return `${String(profile.protocol || 'sftp').toUpperCase()} · ${user}${profile.host || ''}`;
}

function serverChangeReason(site) {
  if (state.profile && site.id === state.activeSite) return t('palette.alreadyConnected');
  if (state.busy) return t('common.waitOperation');
  if (waitingJobs().length > 0 && !state.queuePaused) return t('palette.pauseFirst');
  return '';
}

export function recentPaletteEntries(entries) {
  const listed = Array.isArray(entries) ? entries : [];
  const added = [];
  for (const side of ['local', 'remote']) {
    const place = t(side === 'local' ? 'common.thisComputer' : 'common.server');
    const onScreen = state[side] && state[side].path;
    for (const { path } of recentFolders(side)) {
      const keywords = `${path} ${place}`;
      if (path === onScreen || listed.some((entry) => entry.keywords === keywords) || added.some((entry) => entry.keywords === keywords)) continue;
      const reason = browseBlockReason(side);
      added.push({
        group: 'Recent folders', label: t('palette.open', { name: tabLabel(path) }), keywords, shortcut: '',
        detail: reason || `${place} · ${path}`, reason, run: () => openFolder(side, path, true),
      });
    }
  }
  for (const site of recentServers()) {
    const profile = site.profile || {};
    const reason = serverChangeReason(site);
    added.push({
      group: 'Recent servers', label: t('sites.connectTo', { name: site.name }),
      keywords: ['recent seneste', profile.user, profile.host, profile.protocol || 'sftp'].filter(Boolean).join(' '), shortcut: '',
      detail: reason || serverDetail(site), reason, run: () => page.connectSaved(site),
    });
  }
  added.push({
    group: 'Actions', label: t('welcome.palette'), keywords: 'welcome guide onboarding start velkommen velkomst guide', shortcut: '',
    detail: '', reason: '', run: () => openWelcomeGuide(),
  });
  return added;
}

function recentMenuItems(side) {
  return [...$(`${side}-recent-menu`).querySelectorAll('[role="menuitem"]')];
}

function renderRecentOpener(side) {
  const opener = $(`${side}-recent`);
  opener.hidden = false;
  const locked = side === 'remote' && !recentSiteId();
  opener.disabled = locked;
  opener.title = t(locked ? 'recent.saveFirst' : side === 'local' ? 'html.recent-local-folders' : 'html.recent-server-folders');
  if (locked) closeRecentMenu(side, false);
}

function fillRecentMenu(side) {
  const menu = $(`${side}-recent-menu`);
  const folders = recentFolders(side);
  const onScreen = state[side] && state[side].path;
  const items = [];
  if (folders.length === 0) {
    const none = element('button', t('recent.none'), 'recent-item');
    none.type = 'button';
    none.setAttribute('role', 'menuitem');
    none.setAttribute('aria-disabled', 'true');
    items.push(none);
  }
  for (const { path } of folders) {
    const item = element('button', null, 'recent-item');
    item.type = 'button';
    item.setAttribute('role', 'menuitem');
    item.title = path;
    item.append(element('span', tabLabel(path), 'recent-name'), element('span', path, 'recent-path'));
    if (path === onScreen) item.setAttribute('aria-current', 'true');
    item.addEventListener('click', () => {
      closeRecentMenu(side, false);
      openFolder(side, path, true);
    });
    items.push(item);
  }
  const hint = element('p', t('recent.hint'), 'recent-hint');
  hint.setAttribute('role', 'presentation');
  menu.replaceChildren(...items, hint);
}

function openRecentMenu(side, focusLast = false) {
  const opener = $(`${side}-recent`);
  if (opener.disabled || opener.hidden) return false;
  closeRecentMenu(side === 'local' ? 'remote' : 'local', false);
  page.closeBookmarkMenu('local');
  page.closeBookmarkMenu('remote');
  fillRecentMenu(side);
  $(`${side}-recent-menu`).hidden = false;
  opener.setAttribute('aria-expanded', 'true');
  const items = recentMenuItems(side);
  const first = focusLast ? items[items.length - 1] : items[0];
  if (first) first.focus();
  return true;
}

function closeRecentMenu(side, focus = false) {
  const menu = $(`${side}-recent-menu`);
  const wasOpen = !menu.hidden;
  menu.hidden = true;
  $(`${side}-recent`).setAttribute('aria-expanded', 'false');
  if (focus) $(`${side}-recent`).focus();
  return wasOpen;
}

function recentMenuKeys(event, side) {
  if (event.altKey || event.metaKey || event.ctrlKey || event.isComposing) return;
  const items = recentMenuItems(side);
  const at = items.indexOf(document.activeElement);
  let next = -1;
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    closeRecentMenu(side, true);
    return;
  }
  if (event.key === 'Tab') {
    closeRecentMenu(side, false);
    return;
  }
  if (event.shiftKey || items.length === 0) return;
  if (event.key === 'ArrowDown') next = (at + 1) % items.length;
  else if (event.key === 'ArrowUp') next = at <= 0 ? items.length - 1 : at - 1;
  else if (event.key === 'Home') next = 0;
  else if (event.key === 'End') next = items.length - 1;
  else return;
  event.preventDefault();
  items[next].focus();
}

function recentOpenerKeys(event, side) {
  if (event.altKey || event.metaKey || event.ctrlKey || event.shiftKey) return;
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  event.preventDefault();
  openRecentMenu(side, event.key === 'ArrowUp');
}

function closeRecentMenusOutside(event) {
  for (const side of ['local', 'remote']) {
    const menu = $(`${side}-recent-menu`);
    if (menu.hidden || menu.contains(event.target) || $(`${side}-recent`).contains(event.target)) continue;
    closeRecentMenu(side, false);
  }
}

function recentServerButtons() {
  return [...$('empty-recent-list').querySelectorAll('button')];
}

export function renderRecentEmpty() {
  renderRecentOpener('local');
  renderRecentOpener('remote');
  pruneRecent();
  const list = $('empty-recent-list');
  const focusedId = list.contains(document.activeElement) ? document.activeElement.dataset.site : '';
  const locked = connectionLocked();
  const rows = recentServers().slice(0, recentLimits.shown).map((site) => {
    const item = element('li');
    const button = element('button', null, 'recent-server');
    button.type = 'button';
    button.dataset.site = site.id;
    button.disabled = locked;
    button.append(element('span', site.name || '', 'recent-server-name'), element('span', serverDetail(site), 'recent-server-detail'));
    button.addEventListener('click', () => {
      if (!connectionLocked()) page.connectSaved(site);
    });
    item.append(button);
    return item;
  });
  list.replaceChildren(...rows);
  $('empty-recent').hidden = rows.length === 0;
  $('empty-import').disabled = locked;
  if (focusedId) {
    const again = list.querySelector(`button[data-site="${CSS.escape(focusedId)}"]`);
    if (again) again.focus();
  }
  renderWelcome();
}

function recentServerKeys(event) {
  if (event.altKey || event.metaKey || event.ctrlKey || event.shiftKey) return;
  const buttons = recentServerButtons().filter((button) => !button.disabled);
  const at = buttons.indexOf(document.activeElement);
  if (at < 0 || buttons.length === 0) return;
  let next = -1;
  if (event.key === 'ArrowDown') next = (at + 1) % buttons.length;
  else if (event.key === 'ArrowUp') next = (at - 1 + buttons.length) % buttons.length;
  else if (event.key === 'Home') next = 0;
  else if (event.key === 'End') next = buttons.length - 1;
  else return;
  event.preventDefault();
  buttons[next].focus();
}

// Binds the recent-server menus.
export function wireRecent(pageAreas) {
  page = pageAreas;
  onEvent('saved-servers-loaded', renderRecentEmpty);
  for (const side of ['local', 'remote']) {
    const opener = $(`${side}-recent`);
    const menu = $(`${side}-recent-menu`);
    menu.setAttribute('role', 'menu');
    opener.setAttribute('aria-haspopup', 'menu');
    opener.setAttribute('aria-controls', menu.id);
    opener.addEventListener('click', () => {
      if (!menu.hidden) closeRecentMenu(side, true);
      else openRecentMenu(side, false);
    });
    opener.addEventListener('keydown', (event) => recentOpenerKeys(event, side));
    menu.addEventListener('keydown', (event) => recentMenuKeys(event, side));
  }
  document.addEventListener('pointerdown', closeRecentMenusOutside);
  document.addEventListener('focusin', closeRecentMenusOutside);
  $('empty-recent-list').addEventListener('keydown', recentServerKeys);
}
