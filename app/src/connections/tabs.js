// Connection tabs above the quick-connect form: each holds its own server
// connection and server panel, the local panel is shared. Switching, opening
// and closing tabs, the quick form's look, and Disconnect.

import { t } from '../../i18n/lookup.js';
import { connectionEndpoint, connectionLabel, jobProtocol } from '../core/connections.js';
import { $, dialogOpen, element } from '../core/dom.js';
import { emitEvent, featureHook } from '../core/features.js';
import { waitingJobs } from '../core/locks.js';
import { notice, setFolderStatus } from '../core/problems.js';
import { request } from '../core/request.js';
import {
  addConnection, changeConnection, clearSelection, newConnectionTab, removeConnection, setBusy, setListing,
  setQueuePaused, showConnection, state,
} from '../core/state.js';
import {
  discardPanelLoads, disconnectBlockReason, endPanelDrag, explainBlockedDisconnect, renderConnection, setSyncBrowsing,
  syncBrowsing,
} from '../panels/folders.js';
import { renderPanel } from '../panels/panels.js';
import { activeTab, panelTabs } from '../panels/state.js';
import { resetPanelTabs, showTab, snapshotTab } from '../panels/tabs.js';

export const maxConnectionTabs = 10;
let nextConnectionTab = 0;
// Engine connections of closed tabs whose "disconnect" found the engine busy
// with a transfer. They are sent again once the work gate is free, so a closed
// tab never keeps holding one of the engine's ten connections.
const pendingDisconnects = new Set();
let pendingDisconnectTimer = null;
const pendingDisconnectRetry = 1000;

function makeConnection(id) {
  return { ...newConnectionTab(id), quick: null };
}

export function reserveConnectionTabIds(ids) {
  for (const id of ids || []) {
    const match = /^c-([0-9]{1,9})$/.exec(id || '');
    if (match) nextConnectionTab = Math.max(nextConnectionTab, Number(match[1]));
  }
}

export function connectionTabsBlockReason() {
  if (dialogOpen()) return t('conn.closeDialogFirst');
  if (state.busy && !state.queueWorking) return t('common.waitOperation');
  return '';
}

function connectionTabButtonId(tab) {
  return `connection-tab-${tab.id || 'default'}`;
}

function renderQuickProtocol() {
  const protocol = $('quick-protocol').value || 'sftp';
  const password = $('quick-password');
  password.removeAttribute('data-i18n-placeholder');
  password.placeholder = protocol === 'sftp' ? t('quick.passwordSftp') : t('common.password');
  $('quick-connect').dataset.protocol = protocol;
  const hint = $('quick-hint');
  hint.removeAttribute('data-i18n');
  hint.textContent = t(protocol === 'ftp' ? 'quick.hint.ftp' : protocol === 'ftps' ? 'quick.hint.ftps' : 'quick.hint.sftp');
}

// The tab and connection for which the person asked for the quick-connect
// form back while connected; any other connection shows its summary instead.
let quickAsked = { tab: null, profile: null };

function quickFormAsked() {
  return Boolean(state.profile) && quickAsked.tab === state.connection && quickAsked.profile === state.profile;
}

// A connected tab shows one line naming its connection; its form then holds
// that connection's own fields, so no other server's host or warning lingers.
function renderConnectionSummary() {
  const profile = state.profile;
  const asked = quickFormAsked();
  $('connection-summary').hidden = !profile;
  if (profile) {
    const protocol = profile.protocol || 'sftp';
    const port = profile.port ? `:${profile.port}` : '';
    const where = `${protocol.toUpperCase()} · ${connectionEndpoint(profile)}${port}`;
    const text = $('connection-summary-text');
    text.textContent = where;
    text.title = t('status.connectedTo', { where });
    if (!asked) {
      $('quick-protocol').value = protocol;
      $('quick-host').value = profile.host || '';
      $('quick-user').value = profile.user || '';
      $('quick-port').value = String(profile.port || (protocol === 'sftp' ? 22 : 21));
      $('quick-password').value = '';
      renderQuickProtocol();
    }
  }
  $('quick-connect').hidden = Boolean(profile) && !asked;
  $('quick-change').setAttribute('aria-expanded', String(asked));
}

// Brings the quick-connect form back (or, with `toggle` while it shows, hides
// it again) and, when asked, puts the focus in its host field.
export function showQuickConnect(focus = true, toggle = false) {
  if (state.profile) {
    quickAsked = toggle && quickFormAsked() ? { tab: null, profile: null } : { tab: state.connection, profile: state.profile };
    renderConnectionSummary();
  }
  if (focus && !$('quick-connect').hidden && !$('quick-connect').inert) $('quick-host').focus();
}

// The language switch redraws the hint through this name.
export function renderQuickHint() {
  renderQuickProtocol();
}

export function renderConnectionTabs() {
  renderConnectionSummary();
  const bar = $('connection-tabs');
  const hadFocus = bar.contains(document.activeElement);
  const reason = connectionTabsBlockReason();
  const busyElsewhere = state.busy && !state.queueWorking;
  const fragment = document.createDocumentFragment();
  for (const [index, tab] of state.connections.entries()) {
    const selected = tab === state.connection;
    const label = connectionLabel(tab);
    const wrap = element('span', null, 'connection-tab');
    const button = element('button', null, 'connection-tab-button');
    button.type = 'button';
    button.id = connectionTabButtonId(tab);
    button.setAttribute('role', 'tab');
    button.setAttribute('aria-selected', String(selected));
    button.tabIndex = selected ? 0 : -1;
    button.dataset.connected = String(Boolean(tab.profile));
    button.title = tab.profile
      ? `${String(tab.profile.protocol || 'sftp').toUpperCase()} · ${connectionEndpoint(tab.profile)}`
      : t('status.notConnected');
    button.setAttribute('aria-label', t(tab.profile ? 'conn.tabLabelConnected' : 'conn.tabLabelOffline', { label }));
    button.append(element('span', null, 'connection-dot'), element('span', label, 'connection-tab-label'));
    button.addEventListener('click', () => selectConnection(index, true));
    button.addEventListener('keydown', connectionTabBarKeys);
    const close = element('button', '×', 'connection-tab-close');
    close.type = 'button';
    close.tabIndex = -1;
    close.hidden = state.connections.length < 2;
    close.disabled = busyElsewhere;
    close.setAttribute('aria-label', t('conn.closeTab', { label }));
    if (busyElsewhere) close.title = reason;
    else close.title = t('conn.close', { label });
    close.addEventListener('click', () => closeConnectionTab(index, true));
    wrap.append(button, close);
    fragment.append(wrap);
  }
  bar.replaceChildren(fragment);
  const add = $('connection-tab-new');
  add.disabled = state.connections.length >= maxConnectionTabs || reason !== '';
  if (hadFocus) focusConnectionTab();
}

function focusConnectionTab() {
  const button = $(connectionTabButtonId(state.connection));
  if (button) button.focus();
}

function leaveConnection() {
  const tab = state.connection;
  if (tab.profile && state.remote) snapshotTab('remote');
  changeConnection(tab, {
    quick: {
      protocol: $('quick-protocol').value, host: $('quick-host').value, user: $('quick-user').value, port: $('quick-port').value,
    },
    syncBrowsing: Boolean(syncBrowsing),
  });
  $('quick-password').value = '';
  endPanelDrag();
}

function enterConnection(focus = false) {
  const tab = state.connection;
  discardPanelLoads('remote');
  clearSelection('remote');
  setSyncBrowsing(tab.syncBrowsing);
  const quick = tab.quick || { protocol: 'sftp', host: '', user: '', port: '22' };
  $('quick-protocol').value = quick.protocol || 'sftp';
  $('quick-host').value = quick.host;
  $('quick-user').value = quick.user;
  $('quick-port').value = quick.port;
  $('quick-password').value = '';
  renderQuickProtocol();
  notice();
  setFolderStatus('');
  if (tab.profile) {
    renderConnection();
    if (panelTabs.remote.tabs.length === 0) activeTab('remote');
    showTab('remote');
  } else {
    setListing('remote', null);
    resetPanelTabs('remote');
    renderPanel('remote');
    renderConnection();
  }
  if (focus) focusConnectionTab();
}

export function selectConnection(index, focus = false) {
  const target = state.connections[index];
  if (!target || connectionTabsBlockReason()) return false;
  if (target === state.connection) {
    if (focus) focusConnectionTab();
    return true;
  }
  leaveConnection();
  showConnection(target);
  enterConnection(focus);
  return true;
}

function cycleConnection(step) {
  const count = state.connections.length;
  if (count < 2) return;
  const index = state.connections.indexOf(state.connection);
  selectConnection((((index + step) % count) + count) % count, true);
}

export function openConnectionTab(focus = false) {
  if (state.connections.length >= maxConnectionTabs || connectionTabsBlockReason()) return false;
  nextConnectionTab += 1;
  const tab = makeConnection(`c-${nextConnectionTab}`);
  leaveConnection();
  const index = state.connections.indexOf(state.connection);
  addConnection(tab, index);
  showConnection(tab);
  enterConnection(false);
  if (focus) {
    if ($('quick-connect').inert) focusConnectionTab();
    else $('quick-host').focus();
  }
  return true;
}

function jobOfConnection(job, id) {
  return (job.connectionId || '') === id || (job.direction === 'relay' && (job.sourceConnectionId || '') === id);
}

function confirmCloseConnection(tab, waiting) {
  const dialog = $('connection-close-dialog');
  const label = connectionLabel(tab);
  const host = (tab.profile && tab.profile.host) || t('conn.sameServer');
  const body = element('form', null, 'dialog-body');
  body.method = 'dialog';
  body.append(
    element('h2', t('conn.closeConfirm', { label })),
    element('p', `${t('conn.closeUses', { count: waiting })} ${t('conn.closeKeeps', { count: waiting, host })}`),
  );
  const actions = element('div', null, 'dialog-actions');
  const keep = element('button', t('conn.keepOpen'));
  keep.value = 'keep';
  const close = element('button', t('conn.pauseClose'), 'primary');
  close.value = 'close';
  actions.append(keep, close);
  body.append(actions);
  dialog.replaceChildren(body);
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'close'), { once: true });
    dialog.showModal();
    keep.focus();
  });
}

function transferringJobOf(tab) {
  return (state.jobs || []).some((job) => job.status === 'Transferring' && jobOfConnection(job, tab.id));
}

async function closeConnectionTab(index = state.connections.indexOf(state.connection), focus = false) {
  const closable = (tab) => tab && state.connections.includes(tab) && state.connections.length > 1 && !connectionTabsBlockReason();
  const tab = state.connections[index];
  if (!closable(tab)) return false;
  if (transferringJobOf(tab)) {
    notice({ title: t('conn.transferring.title'), next: t('conn.transferring.next'), warning: true });
    return false;
  }
  const waiting = waitingJobs().filter((job) => jobOfConnection(job, tab.id)).length;
  if (waiting > 0) {
    const confirmed = await confirmCloseConnection(tab, waiting);
    if (!confirmed) {
      if (tab === state.connection) focusConnectionTab();
      else {
        const button = $(connectionTabButtonId(tab));
        if (button) button.focus();
      }
      return false;
    }
    if (!closable(tab) || transferringJobOf(tab)) return false;
    setQueuePaused(true);
  }
  const host = tab.profile && tab.profile.host;
  const closedProfile = tab.profile;
  const wasConnected = Boolean(tab.profile);
  const place = state.connections.indexOf(tab);
  if (tab === state.connection) {
    leaveConnection();
    removeConnection(tab);
    showConnection(state.connections[Math.min(place, state.connections.length - 1)]);
    enterConnection(focus);
  } else {
    removeConnection(tab);
    renderConnection();
  }
  changeConnection(tab, { profile: null, remote: null });
  if (wasConnected) {
    const stopWatchesFor = featureHook('watch', 'stopWatchesFor');
    if (stopWatchesFor) await stopWatchesFor(tab.id);
    await sendDisconnect(tab.id);
    followDisconnect(closedProfile);
  }
  if (waiting > 0) {
    notice({
      title: t('queue.staysPaused', { count: waiting }),
      next: t('queue.connectInTab', { host: host || t('queue.originalServer') }),
      warning: true,
    });
    // Every card says again whether its servers are connected.
    emitEvent('connections-changed');
  }
  return true;
}

// Ondri's log hears of every connection that ends, by the button or by closing its tab.
function followDisconnect(profile) {
  const ondriEvent = featureHook('followAlong', 'ondriEvent');
  if (ondriEvent && profile) ondriEvent('disconnected', { protocol: jobProtocol(profile), server: featureHook('followAlong', 'ondriServerName')(profile) });
}

function disconnectFields(id) {
  return id ? { connectionId: id } : {};
}

// A closed tab's connection: BUSY means a transfer of another tab holds the
// engine, so the disconnect waits for it instead of being dropped.
async function sendDisconnect(id) {
  const result = await request('disconnect', disconnectFields(id));
  const problem = result.error;
  if (problem && problem.code === 'BUSY') {
    pendingDisconnects.add(id);
    schedulePendingDisconnects();
    return;
  }
  pendingDisconnects.delete(id);
  if (problem) notice(problem);
}

function schedulePendingDisconnects() {
  if (pendingDisconnectTimer || pendingDisconnects.size === 0) return;
  pendingDisconnectTimer = setTimeout(() => {
    pendingDisconnectTimer = null;
    flushPendingDisconnects();
  }, pendingDisconnectRetry);
}

let pendingDisconnectRun = null;

// Sends every pending disconnect once; those still refused stay pending. A
// connect waits for this first, so a new connection never finds the engine
// full of closed tabs' connections.
export function flushPendingDisconnects() {
  if (pendingDisconnectRun) return pendingDisconnectRun;
  if (pendingDisconnects.size === 0) return Promise.resolve();
  pendingDisconnectRun = (async () => {
    try {
      for (const id of [...pendingDisconnects]) {
        if (state.connections.some((tab) => tab.id === id)) {
          pendingDisconnects.delete(id);
          continue;
        }
        const result = await request('disconnect', disconnectFields(id), { quiet: true });
        if (!(result.error && result.error.code === 'BUSY')) pendingDisconnects.delete(id);
      }
    } finally {
      pendingDisconnectRun = null;
      schedulePendingDisconnects();
    }
  })();
  return pendingDisconnectRun;
}

function connectionTabBarKeys(event) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  const count = state.connections.length;
  const index = state.connections.indexOf(state.connection);
  let handled = true;
  if (event.key === 'Delete') closeConnectionTab(index, true);
  else if (event.key === 'ArrowLeft') selectConnection((index - 1 + count) % count, true);
  else if (event.key === 'ArrowRight') selectConnection((index + 1) % count, true);
  else if (event.key === 'Home') selectConnection(0, true);
  else if (event.key === 'End') selectConnection(count - 1, true);
  else handled = false;
  if (handled) event.preventDefault();
}

function connectionTabShortcut(event) {
  if (event.defaultPrevented || event.isComposing || dialogOpen()) return false;
  if (event.target && event.target.closest && event.target.closest('dialog')) return false;
  const command = event.ctrlKey || event.metaKey;
  const key = event.key.toLowerCase();
  let handled = false;
  if (command && event.shiftKey && !event.altKey && key === 't') {
    openConnectionTab(true);
    handled = true;
  } else if (command && event.altKey && !event.shiftKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
    cycleConnection(event.key === 'ArrowLeft' ? -1 : 1);
    handled = true;
  } else if (event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey && (event.key === 'PageUp' || event.key === 'PageDown')) {
    cycleConnection(event.key === 'PageUp' ? -1 : 1);
    handled = true;
  }
  if (handled) event.preventDefault();
  return handled;
}

async function disconnectServer() {
  if (explainBlockedDisconnect(disconnectBlockReason())) return;
  const tab = state.connection;
  const profile = tab.profile;
  setBusy(true);
  const stopWatchesFor = featureHook('watch', 'stopWatchesFor');
  if (stopWatchesFor) await stopWatchesFor(tab.id);
  let result;
  try {
    result = await request('disconnect', disconnectFields(tab.id));
  } finally {
    changeConnection(tab, { profile: null, activeSite: '', remote: null });
    if (tab === state.connection) {
      resetPanelTabs('remote');
      clearSelection('remote');
    }
  }
  if (!result.error) followDisconnect(profile);
  if (result.error) notice(result.error);
  else if (waitingJobs().length > 0) {
    notice({
      title: t('queue.staysPaused', { count: waitingJobs().length }),
      next: t('queue.reconnectResume', { host: (profile && profile.host) || t('queue.originalServer') }),
      warning: true,
    });
  }
  renderPanel('remote');
  setBusy(false);
  // Every card says again whether its servers are connected.
  emitEvent('connections-changed');
  $('connect-open').focus();
}

// Binds the connection tabs, the disconnect button, quick connect's protocol and their keys.
export function wireConnectionTabs() {
  $('connection-tab-new').addEventListener('click', () => openConnectionTab(true));
  $('disconnect').addEventListener('click', disconnectServer);
  $('quick-change').addEventListener('click', () => showQuickConnect(true, true));
  $('quick-protocol').addEventListener('change', () => {
    $('quick-port').value = $('quick-protocol').value === 'sftp' ? '22' : '21';
    renderQuickProtocol();
  });
  document.addEventListener('keydown', connectionTabShortcut);
  renderQuickProtocol();
}
