// The command palette: one searchable list of actions, saved servers, recent
// servers, bookmarks, recent folders and connection tabs. Every entry runs the
// guarded function its button or key runs, after the palette has closed, so
// it never gets past an open dialog or a control that is disabled or hidden.
// An entry that cannot run now stays listed and says why.

import { t } from '../../i18n/lookup.js';
import { connectionLabel } from '../core/connections.js';
import { $, dialogOpen, element } from '../core/dom.js';
import { featureBuilt, featureHook } from '../core/features.js';
import { tabLabel } from '../core/listing.js';
import { browseBlockReason, changeBlockReason, waitingJobs } from '../core/locks.js';
import { visibleName } from '../core/names.js';
import { state } from '../core/state.js';
import { currentTheme } from '../core/theme.js';
import {
  connectionTabsBlockReason, maxConnectionTabs, openConnectionTab, selectConnection, showQuickConnect,
} from '../connections/tabs.js';
import { sideWhere } from '../items/dialogs.js';
import { disconnectBlockReason, openFolder } from '../panels/folders.js';
import { activePanel, folderHistory } from '../panels/state.js';
import { bookmarkLabel, closeBookmarkMenu, openBookmark, panelBookmarks } from '../sites/bookmarks.js';
import { connectSaved } from '../sites/dialog.js';
import { sshKeyPaletteEntries } from '../trust/keys-dialog.js';
import { controlUsable, workspaceCommand } from './commands.js';
import { paletteGroups, paletteResults, recentFolderPaths } from './palette-rank.js';
import { recentPaletteEntries } from '../history/recent.js';
import { whatsNewPaletteEntries } from '../welcome/whats-new.js';

// The heading of each group; an area that adds a group adds its heading here.
const paletteGroupKeys = {
  Actions: 'palette.group.Actions', 'Saved servers': 'palette.group.Saved servers', 'Recent servers': 'palette.group.Recent servers',
  Bookmarks: 'palette.group.Bookmarks', 'Recent folders': 'palette.group.Recent folders', 'Connection tabs': 'palette.group.Connection tabs',
  'Sync profiles': 'palette.group.Sync profiles',
};

let paletteEntries = [];
let paletteView = [];
let paletteActive = -1;
let paletteReturn = null;

function paletteKey(mac, other) {
  return state.platform === 'darwin' ? mac : other;
}

// Why the control cannot run now, or '' when it can. A disabled or inert
// control's tooltip says why; a hidden one's only says what it would do.
function paletteControlReason(id, fallback = '') {
  const control = $(id);
  const otherwise = fallback || t('palette.unavailable');
  if (!control || control.closest('[hidden]')) return otherwise;
  if (control.disabled || control.closest('[inert]')) return control.title || otherwise;
  return '';
}

function firstReason(...reasons) {
  return reasons.find((reason) => typeof reason === 'string' && reason !== '') || '';
}

function paletteAction(label, keywords, shortcut, reason, run) {
  return { group: 'Actions', label, keywords, shortcut, detail: reason, reason, run };
}

function paletteActions() {
  const side = activePanel();
  const busy = state.busy ? t('common.waitOperation') : '';
  const offline = state.profile ? '' : t('palette.connectFirst');
  const selection = state.selection;
  const selected = selection ? selection.files.size : 0;
  const quickInert = $('quick-connect').inert;
  const tabCount = state.connections.length;
  const theme = currentTheme();
  const command = (name) => () => workspaceCommand(name);
  const actions = [
    paletteAction(t('palette.savedServers'), 'sites connect open servers gemte servere åbn', '',
      firstReason(busy, paletteControlReason('connect-open', t('palette.pauseFirst'))), command('servers')),
    paletteAction(t('palette.connect'), 'quick connect host sftp ftp ftps forbind opret forbindelse hurtig', '',
      firstReason(busy, quickInert ? t('palette.quickBlocked') : ''), () => {
        if ($('quick-connect').inert) return false;
        showQuickConnect();
        return true;
      }),
    paletteAction(t('palette.disconnect'), 'close server disconnect afbryd luk forbindelse', '',
      firstReason(offline, disconnectBlockReason()), command('disconnect')),
    paletteAction(t('palette.newTab'), 'server tab open ny fane åbn', paletteKey('⌘⇧T', 'Ctrl+Shift+T'),
      tabCount >= maxConnectionTabs ? t('palette.tabLimit', { count: maxConnectionTabs }) : connectionTabsBlockReason(),
      () => openConnectionTab(true)),
    paletteAction(t('palette.refresh'), 'reload folder opdater genindlæs mappe', paletteKey('⌘R', 'Ctrl+R'),
      firstReason(browseBlockReason(side), paletteControlReason(`${side}-refresh`)), command('refresh')),
    paletteAction(t('palette.newFolder'), 'create mkdir directory new folder ny mappe opret', 'F7',
      firstReason(busy, browseBlockReason(side), paletteControlReason(`${side}-new-folder`)), command('new-folder')),
    paletteAction(t('palette.upload'), 'transfer copy kopier upload ul put send overfør', 'F5',
      firstReason(busy, offline, selection && selection.side === 'local' ? '' : t('palette.selectLocal'), paletteControlReason('transfer')),
      command('transfer')),
    paletteAction(t('palette.download'), 'transfer copy kopier download dl get hent modtag', 'F5',
      firstReason(busy, offline, selection && selection.side === 'remote' ? '' : t('palette.selectRemote'), paletteControlReason('transfer')),
      command('transfer')),
    paletteAction(t('item.rename'), 'rename name item omdøb navn', 'F2',
      firstReason(changeBlockReason(), selected === 1 ? '' : t('palette.selectOne')), command('rename')),
    paletteAction(t(selection && selection.side === 'remote' ? 'palette.deleteServer' : 'del.local.button'),
      'delete remove trash slet fjern papirkurv', 'Del',
      firstReason(changeBlockReason(), selected === 1 ? '' : t('palette.selectOne')), command('delete')),
    paletteAction(t('palette.compare'), 'diff sync differences sammenlign forskelle synkroniser', '',
      firstReason(busy, offline, paletteControlReason('compare-open')), command('compare')),
    paletteAction(t('palette.search'), 'find recursive files søg undermapper filer', '',
      firstReason(browseBlockReason(side), paletteControlReason(`${side}-search`)), () => {
        const field = $(`${side}-search`);
        if (!controlUsable(field)) return false;
        field.focus();
        return true;
      }),
    paletteAction(t('palette.hidden'), 'show hide dotfiles vis skjul skjulte filer', paletteKey('⌘⇧H', 'Ctrl+Shift+H'),
      paletteControlReason('hidden-toggle'), command('hidden')),
    paletteAction(t(theme === 'light' ? 'theme.dark' : 'theme.light'), 'theme mode light dark tema lys mørk udseende', '', '',
      command('theme')),
    paletteAction(t(state.queuePaused ? 'queue.resume' : 'palette.pauseQueue'),
      'pause resume queue transfers sæt på pause genoptag kø overførsler', '',
      paletteControlReason('pause-queue', t('palette.emptyQueue')), command('pause')),
    paletteAction(t('palette.showTransfers'), 'queue history jobs overførsler kø historik', paletteKey('⌘2', 'Ctrl+2'),
      paletteControlReason('transfers-nav'), command('transfers')),
    paletteAction(t('palette.settings'), 'settings preferences options export import indstillinger præferencer eksporter importer',
      paletteKey('⌘,', 'Ctrl+,'), paletteControlReason('settings-open'), command('settings')),
    paletteAction(t('palette.help'), 'support troubleshooting hjælp fejlfinding', '', paletteControlReason('support-open'), command('help')),
  ];
  if (featureBuilt('assistant')) {
    actions.push(paletteAction(t('palette.ai'), 'ai assistant chat ollama troubleshooting ask spørg assistent fejlfinding',
      paletteKey('⌘J', 'Ctrl+J'), '', command('ai')));
  }
  return actions;
}

function savedServerEntries() {
  const waiting = waitingJobs().length > 0 && !state.queuePaused;
  return state.book.sites.map((site) => {
    const profile = site.profile || {};
    const protocol = String(profile.protocol || 'sftp');
    let reason = '';
    if (state.profile && site.id && site.id === state.activeSite) reason = t('palette.alreadyConnected');
    else if (state.busy) reason = t('common.waitOperation');
    else if (waiting) reason = t('palette.pauseFirst');
    return {
      group: 'Saved servers', label: t('sites.connectTo', { name: site.name }),
      keywords: [profile.user, profile.host, protocol].filter(Boolean).join(' '), shortcut: '',
      detail: reason || `${protocol.toUpperCase()} · ${profile.user}@${profile.host}`, reason,
      run: () => connectSaved(site),
    };
  });
}

function placeEntry(group, side, path, label, run) {
  const place = sideWhere(side);
  const reason = browseBlockReason(side);
  return {
    group, label, keywords: `${path} ${place}`, shortcut: '', detail: reason || `${place} · ${visibleName(path)}`, reason, run,
  };
}

function bookmarkEntries() {
  const entries = [];
  for (const side of ['local', 'remote']) {
    for (const item of panelBookmarks(side) || []) {
      const name = visibleName(bookmarkLabel(item));
      entries.push(placeEntry('Bookmarks', side, item.path, t('palette.goTo', { name }), () => openBookmark(side, item.path)));
    }
  }
  return entries;
}

function recentFolderEntries() {
  const entries = [];
  for (const side of ['local', 'remote']) {
    if (side === 'remote' && !state.profile) continue;
    const current = state[side] ? state[side].path : '';
    for (const path of recentFolderPaths(folderHistory[side].back, current)) {
      entries.push(placeEntry('Recent folders', side, path, t('palette.open', { name: visibleName(tabLabel(path)) }), () => openFolder(side, path)));
    }
  }
  return entries;
}

function connectionTabEntries() {
  const blocked = connectionTabsBlockReason();
  return state.connections.map((tab, index) => {
    const reason = tab === state.connection ? t('palette.tabShowing') : blocked;
    return {
      group: 'Connection tabs', label: t('palette.switchTab', { label: connectionLabel(tab) }), keywords: `tab ${index + 1}`,
      shortcut: '', detail: reason || t('palette.tabN', { n: index + 1 }), reason, run: () => selectConnection(index, true),
    };
  });
}

function paletteSources() {
  const entries = [...paletteActions(), ...savedServerEntries(), ...bookmarkEntries(), ...recentFolderEntries()];
  entries.push(...paletteHook(() => sshKeyPaletteEntries()));
  const syncEntries = featureHook('sync', 'syncProfilePaletteEntries');
  if (syncEntries) entries.push(...paletteHook(syncEntries));
  entries.push(...paletteHook(() => recentPaletteEntries(entries.slice())));
  entries.push(...paletteHook(() => whatsNewPaletteEntries()));
  entries.push(...connectionTabEntries());
  return entries;
}

function paletteHook(collect) {
  try {
    const entries = collect();
    return Array.isArray(entries) ? entries : [];
  } catch (error) {
    // One area's broken entries leave the rest of the palette usable.
    console.warn('palette entries failed', error);
    return [];
  }
}

function paletteOption(entry, index) {
  const option = element('div', null, 'palette-option');
  option.id = `palette-option-${index}`;
  option.setAttribute('role', 'option');
  option.dataset.index = String(index);
  option.setAttribute('aria-selected', String(index === paletteActive));
  if (entry.reason) option.setAttribute('aria-disabled', 'true');
  const text = element('span', null, 'palette-text');
  text.append(element('span', entry.label, 'palette-label'));
  if (entry.detail) text.append(element('span', entry.detail, 'palette-detail'));
  option.append(text);
  if (entry.shortcut) option.append(element('kbd', entry.shortcut, 'palette-key'));
  return option;
}

function renderPalette() {
  const field = $('palette-input');
  paletteView = paletteResults(field.value, paletteEntries);
  if (paletteView.length === 0) paletteActive = -1;
  else if (paletteActive < 0 || paletteActive >= paletteView.length) paletteActive = 0;
  const list = $('palette-list');
  const fragment = document.createDocumentFragment();
  let group = null;
  let box = null;
  paletteView.forEach((entry, index) => {
    if (entry.group !== group || !box) {
      group = entry.group;
      box = element('div', null, 'palette-group');
      box.setAttribute('role', 'group');
      const at = paletteGroups.indexOf(group);
      const heading = element('div', t(paletteGroupKeys[group] || group), 'palette-heading');
      heading.id = `palette-group-${at < 0 ? paletteGroups.length : at}`;
      heading.setAttribute('role', 'presentation');
      box.setAttribute('aria-labelledby', heading.id);
      box.append(heading);
      fragment.append(box);
    }
    box.append(paletteOption(entry, index));
  });
  if (paletteView.length === 0) fragment.append(element('p', t('palette.noMatch'), 'palette-empty'));
  list.replaceChildren(fragment);
  field.setAttribute('aria-expanded', String(paletteView.length > 0));
  if (paletteActive >= 0) field.setAttribute('aria-activedescendant', `palette-option-${paletteActive}`);
  else field.removeAttribute('aria-activedescendant');
  $('palette-status').textContent = paletteView.length > 0 ? t('palette.results', { count: paletteView.length }) : t('palette.noResults');
}

function movePaletteSelection(index) {
  const count = paletteView.length;
  if (count === 0) return;
  paletteActive = ((index % count) + count) % count;
  renderPalette();
  const option = $(`palette-option-${paletteActive}`);
  if (option) option.scrollIntoView({ block: 'nearest' });
}

export function openPalette() {
  const dialog = $('command-palette');
  if (dialog.open) {
    $('palette-input').focus();
    return;
  }
  if (dialogOpen()) {
    workspaceCommand('servers');
    return;
  }
  closeBookmarkMenu('local');
  closeBookmarkMenu('remote');
  paletteReturn = document.activeElement;
  paletteEntries = paletteSources();
  paletteActive = 0;
  $('palette-input').value = '';
  renderPalette();
  dialog.showModal();
  $('palette-input').focus();
}

function canTakeFocusBack(el) {
  if (!el || !el.isConnected || el === document.body || typeof el.focus !== 'function') return false;
  if (el.disabled || el.closest('[hidden], [inert]')) return false;
  const dialog = el.closest('dialog');
  return !dialog || dialog.open;
}

function closePalette() {
  const dialog = $('command-palette');
  if (dialog.open) dialog.close();
  const field = $('palette-input');
  field.setAttribute('aria-expanded', 'false');
  field.removeAttribute('aria-activedescendant');
  paletteEntries = [];
  paletteView = [];
  paletteActive = -1;
  const back = paletteReturn;
  paletteReturn = null;
  if (canTakeFocusBack(back)) back.focus();
}

function runPaletteItem(index) {
  const entry = paletteView[index];
  if (!entry) return false;
  if (entry.reason) {
    $('palette-status').textContent = t('palette.isUnavailable', { label: entry.label, reason: entry.reason });
    return false;
  }
  closePalette();
  return entry.run();
}

function paletteKeys(event) {
  if (event.isComposing) return;
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    movePaletteSelection(paletteActive + (event.key === 'ArrowDown' ? 1 : -1));
  } else if (event.key === 'Enter') {
    event.preventDefault();
    if (paletteActive >= 0) runPaletteItem(paletteActive);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    closePalette();
  } else if (event.key === 'Tab') {
    event.preventDefault();
  }
}

export function wirePalette() {
  const dialog = $('command-palette');
  const field = $('palette-input');
  field.addEventListener('keydown', paletteKeys);
  field.addEventListener('input', () => {
    paletteActive = 0;
    renderPalette();
  });
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    closePalette();
  });
  const list = $('palette-list');
  list.addEventListener('pointerdown', (event) => event.preventDefault());
  list.addEventListener('click', (event) => {
    const option = event.target.closest('.palette-option');
    if (option && list.contains(option)) runPaletteItem(Number(option.dataset.index));
  });
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog) closePalette();
  });
}

