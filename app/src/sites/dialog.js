// The Saved servers dialog with its server editor, and the page's ways of
// connecting the visible tab: a saved server, quick connect from the header
// form, saving a server, and reconnecting the last server at start. Server
// names, hosts, users and problems go on the page as text only.

import { localizeIssue, t } from '../../i18n/lookup.js';
import { jobProtocol } from '../core/connections.js';
import { $, element } from '../core/dom.js';
import { featureHook } from '../core/features.js';
import { waitingJobs } from '../core/locks.js';
import { fileNames } from '../core/names.js';
import { diagnosis, notice } from '../core/problems.js';
import { request } from '../core/request.js';
import { changeConnection, clearSelection, setBusy, state, takeBook } from '../core/state.js';
import { flushPendingDisconnects } from '../connections/tabs.js';
import { connectionLocked, renderConnection } from '../panels/folders.js';
import { renderPanel } from '../panels/panels.js';
import { resetPanelTabs } from '../panels/tabs.js';
import { renderJobs } from '../queue/jobs.js';
import { renderBookmarks } from './bookmarks.js';
import { appendGroupedSites, groupEditor } from './groups.js';
import { clearImportStatus } from './io.js';
import { hostKeyReviewControls } from '../trust/hosts.js';
import { sshKeyEditorChoices } from '../trust/keys-dialog.js';
import { sshConfigAddress, sshConfigEditor, sshConfigProfile } from '../trust/ssh-config.js';
import { rememberRecentServer } from '../history/recent.js';
import { recentBookReady } from '../welcome/welcome.js';

export let form = null;
// The desktop's file picker (`filePicker`), given when the page wires the
// dialog: the desktop hooks fill the dialog's key field, so importing them
// here would close a loop.
let page = null;
let editingSite = null;
let deleteCandidate = null;
let preferredProtocol = 'sftp';
// The server waiting for the user to trust its certificate, and the password
// typed for it, kept until the user decides.
let pendingTrust = null;
// The connection tab whose server could not be reconnected at start: the
// banner about it is that tab's own, shown only there and gone with it.
let restoreTab = null;
let pendingTrustPassword = '';

function fieldOf(name) {
  return form.elements.namedItem(name);
}

function checkedProtocol() {
  const chosen = form.querySelector('input[name="protocol"]:checked');
  return chosen ? chosen.value : 'sftp';
}

function defaultPort(protocol) {
  return (protocol || 'sftp') === 'sftp' ? 22 : 21;
}

function siteFeedback(problem) {
  const box = $('site-feedback');
  box.replaceChildren();
  if (!problem) {
    box.hidden = true;
    delete box.dataset.kind;
    return;
  }
  box.dataset.kind = problem.warning ? 'warning' : 'error';
  box.append(diagnosis(problem, problem.protocol));
  box.hidden = false;
}

function siteWords(site) {
  const profile = site.profile || {};
  return [site.name, profile.host, profile.user, profile.protocol || 'sftp', site.group].filter(Boolean).join(' ').toLowerCase();
}

function visibleSites() {
  const words = $('site-search').value.toLowerCase().trim().split(/\s+/).filter(Boolean);
  const names = fileNames;
  const current = state.activeSite;
  return state.book.sites
    .filter((site) => words.every((word) => siteWords(site).includes(word)))
    .sort((a, b) => {
      if ((a.id === current) !== (b.id === current)) return a.id === current ? -1 : 1;
      if (Boolean(a.favorite) !== Boolean(b.favorite)) return a.favorite ? -1 : 1;
      return names.compare(a.name || '', b.name || '');
    });
}

function siteRow(site) {
  const profile = site.profile || {};
  const item = element('li', null, 'site-row');
  item.dataset.site = site.id;
  const connect = element('button', null, 'site-connect');
  connect.type = 'button';
  connect.setAttribute('aria-label', t('sites.connectTo', { name: site.name }));
  const title = element('span', null, 'site-title');
  title.append(element('strong', site.name, 'site-name'), element('span', String(profile.protocol || 'sftp').toUpperCase(), 'site-protocol'));
  if (site.id && site.id === state.activeSite) title.append(element('span', t('sites.connected'), 'site-connected'));
  connect.append(title, element('span', `${profile.user} @ ${profile.host}`, 'site-endpoint'));
  connect.addEventListener('click', () => connectSaved(site));
  connect.addEventListener('keydown', siteListKeys);

  const favorite = element('button', site.favorite ? '★' : '☆', 'site-favorite icon-button');
  favorite.type = 'button';
  favorite.setAttribute('aria-pressed', String(Boolean(site.favorite)));
  favorite.title = t(site.favorite ? 'sites.unfavorite' : 'sites.addFavorite');
  favorite.setAttribute('aria-label', site.favorite ? t('sites.favorite', { name: site.name }) : favorite.title);
  favorite.addEventListener('click', () => toggleFavorite(site, favorite));

  const edit = element('button', t('common.edit'), 'site-edit');
  edit.type = 'button';
  edit.setAttribute('aria-label', t('sites.editName', { name: site.name }));
  edit.addEventListener('click', () => editSite(site));

  const armed = deleteCandidate === site.id;
  const remove = element('button', t(armed ? 'common.confirmRemove' : 'common.remove'), 'site-remove');
  remove.type = 'button';
  remove.dataset.armed = String(armed);
  remove.setAttribute('aria-label', t(armed ? 'sites.confirmRemoval' : 'sites.removeName', { name: site.name }));
  remove.addEventListener('click', () => removeSite(site));
  item.append(connect, favorite, edit, remove);
  return item;
}

function renderSites() {
  renderBookmarks('local');
  renderBookmarks('remote');
  const list = $('site-list');
  const shown = visibleSites();
  const fragment = document.createDocumentFragment();
  if (shown.length === 0) {
    fragment.append(element('li', t(state.book.sites.length > 0 ? 'sites.noMatch' : 'sites.empty'), 'site-message'));
  }
  appendGroupedSites(fragment, shown, $('site-search').value.trim() !== '', siteRow);
  list.replaceChildren(fragment);
}

export function renderSavedServersIfOpen() {
  if (!connectDialogOpen()) return;
  renderSites();
  if (!form.hidden) formatProtocol(false);
}

function siteConnectButtons() {
  return [...$('site-list').querySelectorAll('.site-connect')].filter((button) => !button.closest('details:not([open]), [hidden]'));
}

function siteListKeys(event) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey || state.busy) return;
  const buttons = siteConnectButtons();
  const index = buttons.indexOf(event.currentTarget);
  if (event.key === 'ArrowDown' && index + 1 < buttons.length) buttons[index + 1].focus();
  else if (event.key === 'ArrowUp' && index > 0) buttons[index - 1].focus();
  else if (event.key === 'ArrowUp' && index === 0) $('site-search').focus();
  else return;
  event.preventDefault();
}

function searchKeys(event) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey || state.busy) return;
  const buttons = siteConnectButtons();
  if (buttons.length === 0) return;
  if (event.key === 'Enter') buttons[0].click();
  else if (event.key === 'ArrowDown') buttons[0].focus();
  else if (event.key === 'ArrowUp') buttons[buttons.length - 1].focus();
  else return;
  event.preventDefault();
}

async function toggleFavorite(site, button) {
  if (state.busy) return;
  button.disabled = true;
  const result = await request('favorite-site', { siteId: site.id, favorite: !site.favorite });
  button.disabled = false;
  if (result.error) {
    siteFeedback(result.error);
    return;
  }
  const saved = result.book && Array.isArray(result.book.sites) && result.book.sites.find((entry) => entry.id === site.id);
  const mine = state.book.sites.find((entry) => entry.id === site.id);
  if (mine) mine.favorite = Boolean(saved && saved.favorite);
  renderSites();
  const again = $('site-list').querySelector(`.site-row[data-site="${CSS.escape(site.id)}"] .site-favorite`);
  if (again) again.focus();
}

async function removeSite(site) {
  if (deleteCandidate !== site.id) {
    deleteCandidate = site.id;
    renderSites();
    const again = $('site-list').querySelector(`.site-row[data-site="${CSS.escape(site.id)}"] .site-remove`);
    if (again) again.focus();
    return;
  }
  if (state.busy) return;
  editBusy(true);
  let result;
  try {
    result = await request('delete-site', { siteId: site.id });
  } finally {
    editBusy(false);
  }
  deleteCandidate = null;
  if (result.error) {
    siteFeedback(result.error);
    renderSites();
    return;
  }
  for (const tab of state.connections) if (tab.activeSite === site.id) changeConnection(tab, { activeSite: '' });
  if ($('restore-notice').dataset.site === site.id) restoreNotice(null, null);
  if (!form.hidden && editingSite === site.id) closeEditor();
  takeBook(result.book);
  siteFeedback(result.notice || null);
  renderSites();
  renderConnection();
  $('site-search').focus();
}

function editBusy(busy) {
  setBusy(busy);
  for (const id of ['close-dialog', 'cancel-dialog', 'save-site', 'connect-submit', 'add-site']) $(id).disabled = Boolean(busy);
  $('site-list').inert = Boolean(busy);
  for (const part of form.querySelectorAll('fieldset, label, details, .connection-result, .group-suggestion')) part.inert = Boolean(busy);
  if (!busy) applyReviewButtons();
}

export function openConnectDialog(review = null) {
  const dialog = $('connect-dialog');
  if (!review && (state.busy || connectionLocked())) return false;
  if (dialog.open) return false;
  for (const id of ['folder-dialog', 'item-dialog']) if ($(id).open) return false;
  closeEditor(false);
  siteFeedback(null);
  $('site-search').value = '';
  deleteCandidate = null;
  renderSites();
  clearImportStatus();
  dialog.showModal();
  if (review && review.site) {
    editSite(review.site);
    if (review.result) showConnectionResult(review.result, review.site);
  } else if (state.book.sites.length === 0) {
    editSite(null);
  } else {
    $('site-search').focus();
  }
  return true;
}

export function closeEditor(focusSearch = true) {
  form.hidden = true;
  $('site-browser').hidden = false;
  clearConnectionResult();
  if (focusSearch && connectDialogOpen()) $('site-search').focus();
}

export function editSite(site = null) {
  editingSite = site && site.id ? site.id : null;
  clearConnectionResult();
  siteFeedback(null);
  const title = $('editor-title');
  title.removeAttribute('data-i18n');
  title.textContent = t(editingSite ? 'editor.editServer' : 'editor.newServer');
  const profile = (site && site.profile) || { protocol: 'sftp', port: 22 };
  const protocol = profile.protocol || 'sftp';
  fieldOf('name').value = (site && site.name) || '';
  groupEditor(site);
  for (const radio of form.querySelectorAll('input[name="protocol"]')) radio.checked = radio.value === protocol;
  fieldOf('host').value = profile.host || '';
  fieldOf('user').value = profile.user || '';
  fieldOf('port').value = String(profile.port || defaultPort(protocol));
  fieldOf('tls').value = profile.tls || '';
  fieldOf('startPath').value = (site && site.startPath) || '';
  fieldOf('key').value = profile.key || '';
  fieldOf('useSSHConfig').checked = Boolean(profile.useSSHConfig);
  fieldOf('remember').checked = Boolean(site && site.remember);
  fieldOf('restore').checked = Boolean(site && site.restore);
  const password = fieldOf('password');
  password.value = '';
  if (editingSite && site.remember) password.dataset.saved = 'true';
  else delete password.dataset.saved;
  preferredProtocol = protocol;
  $('server-advanced').open = Boolean(profile.key || profile.tls || profile.useSSHConfig || (site && site.startPath) ||
    Number(fieldOf('port').value) !== defaultPort(protocol));
  $('site-browser').hidden = true;
  form.hidden = false;
  formatProtocol(false);
  sshKeyEditorChoices();
  fieldOf('name').focus();
}

function restoreAllowed(protocol, remember, password) {
  return Boolean(remember) || ((protocol || 'sftp') === 'sftp' && !password);
}

export function formatProtocol(updatePort) {
  const protocol = checkedProtocol();
  const port = fieldOf('port');
  if (updatePort && Number(port.value) === defaultPort(preferredProtocol)) port.value = String(defaultPort(protocol));
  preferredProtocol = protocol;
  const sftp = protocol === 'sftp';
  $('sftp-key-label').hidden = !sftp;
  $('editor-ssh-keys').hidden = !sftp;
  sshConfigEditor();
  $('sftp-hint').hidden = !sftp;
  $('ftp-warning').hidden = protocol !== 'ftp';
  $('ftps-tls-label').hidden = protocol !== 'ftps';
  $('ftps-tls-hint').hidden = protocol !== 'ftps';
  $('pick-key').hidden = !(sftp && page.filePicker());
  const password = fieldOf('password');
  password.placeholder = password.dataset.saved ? t('editor.savedPassword') : sftp ? t('editor.optionalKey') : '';
  const restore = fieldOf('restore');
  restore.disabled = !restoreAllowed(protocol, fieldOf('remember').checked, password.value);
  if (restore.disabled) restore.checked = false;
}

function startFolderValue(text) {
  const value = String(text || '').trim();
  if (value.length > 1 && /^\/+$/.test(value)) return '/';
  if (value.length > 1) return value.replace(/\/+$/, '');
  return value;
}

function setReviewLabel(trusting) {
  const submit = $('connect-submit');
  submit.removeAttribute('data-i18n');
  submit.textContent = t(trusting ? 'trust.trustConnect' : 'editor.saveConnect');
}

// The buttons follow the review: while one is pending only an approved
// fingerprint lets Save and connect go, and nothing can be saved.
function applyReviewButtons() {
  const submit = $('connect-submit');
  const save = $('save-site');
  if (!pendingTrust) {
    setReviewLabel(false);
    submit.disabled = false;
    save.disabled = false;
    return;
  }
  setReviewLabel(true);
  save.disabled = true;
  submit.disabled = approvedFingerprint(new FormData(form)) === '';
}

export function clearConnectionResult() {
  pendingTrust = null;
  pendingTrustPassword = '';
  const box = $('connection-result');
  box.replaceChildren();
  box.hidden = true;
  delete box.dataset.kind;
  applyReviewButtons();
}

function approvedFingerprint(data) {
  const value = data.get('fingerprint');
  return typeof value === 'string' ? value : '';
}

function detailRow(list, label, value, mono = false) {
  list.append(element('dt', label));
  const shown = element('dd', value || t('common.unknown'));
  if (mono) shown.className = 'fingerprint';
  list.append(shown);
}

function certificateTrustControls(site, result) {
  const problem = result && result.error;
  const cert = problem && problem.certificate;
  const protocol = (site.profile && site.profile.protocol) || 'sftp';
  if (!cert || !cert.fingerprint || protocol !== 'ftps') return null;
  if (problem.code !== 'FTPS_CERT_UNTRUSTED' && problem.code !== 'FTPS_CERT_CHANGED') return null;
  const changed = problem.code === 'FTPS_CERT_CHANGED';
  const group = element('div', null, 'trust-review');
  group.setAttribute('role', 'group');
  const heading = element('h4', t(changed ? 'cert.new' : 'cert.title'));
  heading.id = 'cert-heading';
  group.setAttribute('aria-labelledby', heading.id);
  group.append(heading, element('p', t(changed ? 'cert.changed' : 'cert.untrusted'), 'trust-warning'));
  const details = element('dl', null, 'cert-details');
  detailRow(details, t('common.server'), cert.endpoint);
  detailRow(details, t('cert.subject'), cert.subject);
  detailRow(details, t('cert.issuer'), cert.issuer);
  detailRow(details, t('cert.validFrom'), cert.notBefore);
  detailRow(details, t('cert.validUntil'), cert.notAfter);
  detailRow(details, t('cert.fingerprint'), cert.fingerprint, true);
  if (changed && cert.previous) detailRow(details, t('cert.previous'), cert.previous, true);
  group.append(details);
  const confirm = element('label', null, 'check-row trust-confirm');
  const box = element('input');
  box.type = 'checkbox';
  box.name = 'fingerprint';
  box.value = cert.fingerprint;
  box.addEventListener('change', applyReviewButtons);
  const text = element('span', `${t('cert.confirm')} `);
  text.append(element('code', cert.fingerprint, 'fingerprint'));
  confirm.append(box, text);
  group.append(confirm);
  return { group, focus: box };
}

function hostKeyChoice(result) {
  const keys = Array.isArray(result.keys) ? result.keys : [];
  if (keys.length === 0) return null;
  const group = element('fieldset', null, 'trust-review host-key-choice');
  group.append(element('legend', t('trust.fingerprints')));
  const address = sshConfigAddress(result);
  if (address) group.append(address);
  let first = null;
  for (const key of keys) {
    const row = element('label', null, 'check-row');
    const radio = element('input');
    radio.type = 'radio';
    radio.name = 'fingerprint';
    radio.value = key.fingerprint;
    radio.addEventListener('change', applyReviewButtons);
    if (!first) first = radio;
    const text = element('span', `${key.kind} `);
    text.append(element('code', key.fingerprint, 'fingerprint'));
    row.append(radio, text);
    group.append(row);
  }
  return { group, focus: first };
}

function passwordRetryControls(site, result) {
  const problem = result && result.error;
  const protocol = (site.profile && site.profile.protocol) || 'sftp';
  if (!problem || problem.code !== 'PASSWORD_REQUIRED' || protocol !== 'sftp') return null;
  const group = element('div', null, 'password-retry');
  const label = element('label', null, 'field');
  const input = element('input');
  input.type = 'password';
  input.maxLength = 4096;
  input.autocomplete = 'current-password';
  input.className = 'retry-password';
  label.append(element('span', t('common.password')), input);
  const retry = element('button', t('common.tryAgain'), 'primary');
  retry.type = 'button';
  const attempt = () => {
    const password = input.value;
    input.value = '';
    if (!password) {
      input.focus();
      return;
    }
    connectSaved(site, password);
  };
  retry.addEventListener('click', attempt);
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    attempt();
  });
  group.append(label, retry);
  return { group, focus: input };
}

function showConnectionResult(result, site, password = '') {
  const box = $('connection-result');
  clearConnectionResult();
  const problem = (result && result.error) || null;
  if (!problem) return null;
  const protocol = (site && site.profile && site.profile.protocol) || 'sftp';
  box.dataset.kind = problem.warning ? 'warning' : 'error';
  box.append(diagnosis(problem, protocol));
  const review = hostKeyReviewControls(site, result);
  if (review) box.append(review);
  let added = certificateTrustControls(site, result);
  if (added) {
    pendingTrust = site;
    pendingTrustPassword = password;
  } else if ((added = passwordRetryControls(site, result))) {
    // The typed password goes only into the retry's own request.
  } else if ((added = hostKeyChoice(result))) {
    // The password typed for this attempt waits for the key choice as it
    // waits for a certificate, so trusting the server does not ask for it again.
    pendingTrust = site;
    pendingTrustPassword = password;
  }
  if (added) box.append(added.group);
  box.hidden = false;
  applyReviewButtons();
  if (added && added.focus && pendingTrust) added.focus.focus();
  return added;
}

function showSavedConnectionFailure(site, result, password = '') {
  if (!connectDialogOpen()) openConnectDialog({ site: null });
  const showing = !form.hidden && ((site.id && editingSite === site.id) || (!site.id && !editingSite && fieldOf('host').value.trim() === site.profile.host));
  if (!showing) {
    editSite(site.id ? site : { id: '', name: site.name, profile: site.profile, remember: false, restore: false });
  }
  const added = showConnectionResult(result, site, password);
  const code = result.error && result.error.code;
  if (added && added.focus && added.group.classList.contains('password-retry')) added.focus.focus();
  else if (!pendingTrust && ['PASSWORD_REQUIRED', 'LOGIN_REJECTED', 'CREDENTIAL_STORE'].includes(code)) fieldOf('password').focus();
}

function sameEndpoint(a, b) {
  if (!a || !b) return false;
  const host = (value) => String(value || '').trim().replace(/^\[(.*)\]$/, '$1').toLowerCase();
  return (a.protocol || 'sftp') === (b.protocol || 'sftp') && host(a.host) === host(b.host) &&
    Number(a.port) === Number(b.port) && String(a.user || '').trim() === String(b.user || '').trim();
}

export function findSavedSite(profile) {
  const matches = state.book.sites.filter((site) => sameEndpoint(site.profile, profile));
  return matches.find((site) => site.id === state.activeSite) || matches[0] || null;
}

function setStatusText(key) {
  const status = $('status');
  status.removeAttribute('data-i18n');
  status.textContent = t(key);
}

export async function connectSaved(site, password = '', fingerprint = '', restoring = false, saveNotice = null) {
  if (state.busy) return false;
  editBusy(true);
  setStatusText(restoring ? 'status.reconnecting' : 'status.connecting');
  const tab = state.connection;
  let result;
  try {
    await flushPendingDisconnects();
    const fields = site.id ? { siteId: site.id } : { profile: site.profile };
    if (password) fields.password = password;
    if (fingerprint) fields.fingerprint = fingerprint;
    if (tab.id) fields.connectionId = tab.id;
    result = await request('connect', fields);
  } catch (error) {
    editBusy(false);
    throw error;
  }
  const ondriEvent = featureHook('followAlong', 'ondriEvent');
  if (ondriEvent) {
    const type = result.error ? featureHook('followAlong', 'ondriConnectType')(result) : 'connect-ok';
    const named = site.id ? site : site.profile && findSavedSite(site.profile);
    ondriEvent(type, { problem: result.error, protocol: jobProtocol(site.profile), server: (named && named.name) || '' });
  }
  if (result.error) {
    editBusy(false);
    if (restoring) restoreNotice(site, result, tab);
    else showSavedConnectionFailure(site, result, password);
    return false;
  }
  let saved = site.id ? site : null;
  let shown = result.notice || saveNotice || null;
  if (!saved) {
    saved = findSavedSite(result.profile);
    if (!saved) {
      const added = await request('save-site', {
        site: { id: '', name: site.name || result.profile.host, profile: result.profile, remember: false, restore: false },
      });
      if (added.error) {
        shown = { ...added.error, title: t('connect.notSaved'), warning: true };
      } else {
        takeBook(added.book);
        saved = added.saved || findSavedSite(result.profile);
        if (added.notice && !result.notice) shown = added.notice;
      }
    }
  }
  editBusy(false);
  const got = result.list || {};
  changeConnection(tab, {
    profile: result.profile || site.profile,
    activeSite: (saved && saved.id) || '',
    remote: { path: got.path || '', parent: got.parent || '', entries: Array.isArray(got.entries) ? got.entries : [] },
  });
  if (tab === state.connection) {
    resetPanelTabs('remote');
    clearSelection('remote');
    $('remote-input').value = tab.remote.path;
  }
  fieldOf('password').value = '';
  if (connectDialogOpen()) $('connect-dialog').close();
  if (restoreTab === tab) restoreNotice(null, null);
  notice(shown);
  renderPanel('remote', true);
  renderConnection();
  // Every card says again whether its servers are connected; a waiting relay takes this tab as its source here.
  renderJobs();
  if (saved) rememberRecentServer(saved);
  if (!restoring) $('connect-open').focus();
  return true;
}

// The restore banner's Try again.
function reconnectSite(site) {
  return connectSaved(site, '', '', true);
}

export function quickConnect() {
  if (state.busy || !state.queueRestoreDone || (waitingJobs().length > 0 && !state.queuePaused)) return false;
  const protocol = $('quick-protocol').value || 'sftp';
  const portText = $('quick-port').value.trim();
  const profile = {
    protocol, host: $('quick-host').value.trim(), user: $('quick-user').value.trim(),
    port: portText === '' ? defaultPort(protocol) : Number(portText), key: '',
  };
  const password = $('quick-password').value;
  $('quick-password').value = '';
  const saved = findSavedSite(profile);
  if (saved) return connectSaved(saved, password);
  return connectSaved({ id: '', name: profile.host, profile, remember: false, restore: false }, password);
}

function editorSite() {
  const protocol = checkedProtocol();
  const profile = {
    protocol, host: fieldOf('host').value.trim(), user: fieldOf('user').value.trim(),
    port: Number(fieldOf('port').value.trim() || defaultPort(protocol)), key: fieldOf('key').value.trim(),
  };
  if (protocol === 'ftps' && fieldOf('tls').value) profile.tls = fieldOf('tls').value;
  sshConfigProfile(profile, new FormData(form));
  const site = {
    id: editingSite || '', name: fieldOf('name').value.trim(), profile, remember: fieldOf('remember').checked,
    restore: fieldOf('restore').checked, startPath: startFolderValue(fieldOf('startPath').value),
  };
  const group = fieldOf('group').value.trim();
  if (group) site.group = group;
  return site;
}

async function saveServer(event) {
  event.preventDefault();
  if (state.busy) return;
  const typed = fieldOf('password').value;
  if (pendingTrust) {
    const fingerprint = approvedFingerprint(new FormData(form));
    if (fingerprint) connectSaved(pendingTrust, typed || pendingTrustPassword, fingerprint);
    return;
  }
  const intent = event.submitter && event.submitter.value === 'connect' ? 'connect' : 'save';
  const site = editorSite();
  clearConnectionResult();
  editBusy(true);
  let result;
  try {
    const fields = { site };
    if (typed) fields.password = typed;
    result = await request('save-site', fields);
  } finally {
    editBusy(false);
  }
  if (result.error) {
    showConnectionResult(result, site, typed);
    return;
  }
  takeBook(result.book);
  const saved = result.saved || state.book.sites.find((entry) => entry.id === editingSite) || site;
  editingSite = saved.id || editingSite;
  if ($('restore-notice').dataset.site === editingSite) restoreNotice(null, null);
  fieldOf('name').value = saved.name || '';
  fieldOf('password').value = '';
  $('site-search').value = '';
  renderSites();
  if (intent === 'connect') {
    connectSaved(saved, typed, '', false, result.notice || null);
    return;
  }
  siteFeedback(result.notice || null);
  closeEditor();
}

// At start, after the saved queue: the book, and the last server when it
// asks to be reconnected.
async function restoreServer() {
  const result = await request('sites', {}, { quiet: true });
  if (result.error) {
    // An engine without the book simply has no saved servers yet.
    if (result.error.code !== 'UNKNOWN_ACTION') notice(result.error);
    return;
  }
  takeBook(result.book);
  renderSites();
  recentBookReady();
  const last = state.book.last && state.book.sites.find((site) => site.id === state.book.last);
  if (last && last.restore && !connectDialogOpen() && !state.profile) await connectSaved(last, '', '', true);
}

export function reconnectLastServer() {
  return restoreServer();
}

// Binds the saved-servers dialog and its editor.
// The dialog as the areas beside it work on it (trust, import and export,
// groups): the editor's fields, its result box and busy switch, the list and
// its feedback, handed over when the page wires those areas.
export const serverEditor = {
  fieldOf, checkedProtocol, clearConnectionResult, connectDialogOpen, siteFeedback, editBusy, showConnectionResult,
  connectSaved, renderSites, editorShown: () => !form.hidden, editingSite: () => editingSite,
};

export function wireSites(pageAreas) {
  page = pageAreas;
  form = $('connect-form');
  form.addEventListener('submit', saveServer);
  form.addEventListener('input', (event) => {
    if (event.target.name === 'fingerprint') return;
    if (event.target.closest('.connection-result')) return;
    if (!$('connection-result').hidden) clearConnectionResult();
    if (['protocol', 'remember', 'password'].includes(event.target.name)) formatProtocol(event.target.name === 'protocol');
    if (event.target.name === 'tls') {
      const port = fieldOf('port');
      if (event.target.value === 'implicit' && port.value.trim() === '21') port.value = '990';
      else if (event.target.value === 'explicit' && port.value.trim() === '990') port.value = '21';
    }
  });
  $('cancel-dialog').addEventListener('click', () => closeEditor());
  $('add-site').addEventListener('click', () => editSite(null));
  $('close-dialog').addEventListener('click', () => {
    if (!state.busy) $('connect-dialog').close();
  });
  $('connect-dialog').addEventListener('cancel', (event) => {
    if (state.busy) event.preventDefault();
  });
  $('connect-dialog').addEventListener('close', () => {
    clearConnectionResult();
    renderConnection();
  });
  $('site-search').addEventListener('input', () => {
    deleteCandidate = null;
    renderSites();
  });
  $('site-search').addEventListener('keydown', searchKeys);
  for (const id of ['connect-open', 'empty-connect', 'sidebar-servers']) $(id).addEventListener('click', () => openConnectDialog());
}

const retryableRestoreCodes = new Set(['UNREACHABLE', 'FTP_CONNECTION', 'CONNECTION_CLOSED', 'FTP_421', 'FTP_425', 'FTP_426']);

export function connectDialogOpen() {
  const dialog = $('connect-dialog');
  return Boolean(dialog && dialog.open);
}

function restoreNotice(site, result, tab = state.connection) {
  const banner = $('restore-notice');
  banner.replaceChildren();
  if (!result) {
    banner.hidden = true;
    delete banner.dataset.site;
    restoreTab = null;
    return;
  }
  restoreTab = tab;
  const problem = (result && result.error) || {};
  banner.dataset.site = site.id;
  banner.dataset.kind = 'error';
  const shown = { ...localizeIssue(problem), title: t('restore.title', { name: site.name }) };
  const box = diagnosis({ ...shown, code: problem.code, stage: problem.stage });
  box.querySelector('.diagnosis-title').textContent = shown.title;
  const actions = element('div', null, 'notice-actions');
  if (retryableRestoreCodes.has(problem.code)) {
    const retry = element('button', t('common.tryAgain'), 'primary');
    retry.type = 'button';
    retry.addEventListener('click', async () => {
      if (state.busy || waitingJobs().length > 0 || connectDialogOpen() || state.connection !== restoreTab) return;
      const hadFocus = document.activeElement === retry;
      await reconnectSite(site);
      if (hadFocus && (document.activeElement === document.body || document.activeElement === retry)) {
        const first = banner.querySelector('button');
        (first || $('connect-open')).focus();
      }
    });
    actions.append(retry);
  }
  const review = element('button', t('restore.review'));
  review.type = 'button';
  review.addEventListener('click', () => openConnectDialog({ site, result }));
  actions.append(review);
  box.append(actions);
  banner.append(box);
  banner.hidden = tab !== state.connection;
}

// After a change of tabs: the banner shows in its own tab only, and goes when
// that tab was closed.
export function renderRestoreNotice() {
  if (!restoreTab) return;
  if (!state.connections.includes(restoreTab)) restoreNotice(null, null);
  else $('restore-notice').hidden = restoreTab !== state.connection;
}

