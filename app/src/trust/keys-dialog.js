// The SSH keys dialog: the public keys of ~/.ssh, copying one, creating an
// Ed25519 pair and adding a key to authorized_keys on the visible SFTP server;
// and the saved-server editor's choice among the keys. A passphrase goes from
// its fields straight into one request and is never kept, shown or logged.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { diagnosis } from '../core/problems.js';
import { request } from '../core/request.js';
import { setBusy, state } from '../core/state.js';

const sshKeys = { list: [], folder: '', confirming: null, editorSequence: 0 };
// The saved-server editor the key choice lives in, given when the page wires it.
let editor = null;

// The visible connection's account when it is SFTP, else null.
function sshKeyServer() {
  const profile = state.profile;
  if (!profile || (profile.protocol || 'sftp') !== 'sftp') return null;
  return { profile, label: `${profile.user}@${profile.host}`, connectionId: state.connectionId || '' };
}

function sshKeyMessage(text, problem = null) {
  $('ssh-keys-status').textContent = text || '';
  const box = $('ssh-keys-error');
  box.replaceChildren();
  box.hidden = !problem;
  if (problem) box.append(diagnosis(problem, 'sftp'));
}

function clearSSHKeyPassphrase() {
  $('ssh-key-passphrase').value = '';
  $('ssh-key-passphrase-again').value = '';
}

function sshKeySummary() {
  if (sshKeys.list.length === 0) return t('ssh.empty', { folder: sshKeys.folder });
  return t('ssh.count', { count: sshKeys.list.length, folder: sshKeys.folder });
}

function sshKeyBusy(busy) {
  setBusy(busy);
  for (const id of ['ssh-key-create', 'ssh-keys-close']) $(id).disabled = Boolean(busy);
  $('ssh-key-list').inert = Boolean(busy);
}

function renderSSHKeys() {
  const list = $('ssh-key-list');
  const server = sshKeyServer();
  const fragment = document.createDocumentFragment();
  for (const key of sshKeys.list) {
    const row = element('li', null, 'ssh-key-row');
    row.dataset.key = key.name;
    const about = element('div', null, 'ssh-key-about');
    about.append(element('strong', key.name, 'ssh-key-name'));
    about.append(element('span', key.comment ? `${key.type} · ${key.comment}` : key.type, 'ssh-key-kind'));
    about.append(element('span', t('ssh.fingerprint', { fingerprint: key.fingerprint }), 'fingerprint'));
    if (!key.hasPrivate) about.append(element('span', t('ssh.noPrivate'), 'ssh-key-warning'));
    const copy = element('button', t('ssh.copy'), 'ssh-key-copy');
    copy.type = 'button';
    copy.addEventListener('click', () => copySSHKey(key));
    const install = element('button', t('ssh.install'), 'ssh-key-install');
    install.type = 'button';
    install.disabled = !server;
    if (!server) install.title = t('ssh.installNeedsSftp');
    install.addEventListener('click', () => confirmSSHKeyInstall(key));
    row.append(about, copy, install);
    fragment.append(row);
  }
  list.replaceChildren(fragment);
}

function showSSHKeys(result) {
  const answer = (result && result.sshKeys) || {};
  sshKeys.list = Array.isArray(answer.keys) ? answer.keys : [];
  sshKeys.folder = answer.folder || sshKeys.folder;
  renderSSHKeys();
}

async function loadSSHKeys() {
  sshKeyMessage(t('ssh.loading'));
  const result = await request('ssh-keys');
  if (result.error) {
    sshKeyMessage('', result.error);
    return;
  }
  showSSHKeys(result);
  sshKeyMessage(sshKeySummary());
}

export function openSSHKeys() {
  const dialog = $('ssh-keys-dialog');
  if (dialog.open) return false;
  closeSSHKeyConfirm();
  clearSSHKeyPassphrase();
  sshKeyMessage('');
  dialog.showModal();
  loadSSHKeys();
  return true;
}

async function copySSHKey(key) {
  try {
    await navigator.clipboard.writeText(key.public);
    sshKeyMessage(t('ssh.copied', { name: key.name }));
  } catch {
    sshKeyMessage(t('ssh.copyFailed', { name: key.name }));
  }
}

function closeSSHKeyConfirm() {
  sshKeys.confirming = null;
  const box = $('ssh-keys-confirm');
  box.replaceChildren();
  box.hidden = true;
}

function confirmSSHKeyInstall(key) {
  const server = sshKeyServer();
  if (!server || state.busy) return;
  sshKeys.confirming = { key, server };
  const box = $('ssh-keys-confirm');
  const title = element('h3', t('ssh.confirmTitle', { name: key.name, server: server.label }));
  title.id = 'ssh-keys-confirm-title';
  box.setAttribute('aria-labelledby', title.id);
  const cancel = element('button', t('common.cancel'));
  cancel.type = 'button';
  cancel.addEventListener('click', closeSSHKeyConfirm);
  const confirm = element('button', t('ssh.confirm'), 'primary');
  confirm.type = 'button';
  confirm.id = 'ssh-keys-confirm-add';
  confirm.addEventListener('click', installSSHKey);
  const actions = element('div', null, 'dialog-actions');
  actions.append(cancel, confirm);
  box.replaceChildren(title, element('p', t('ssh.fingerprint', { fingerprint: key.fingerprint }), 'fingerprint'),
    element('p', t('ssh.confirmText', { server: server.label, user: server.profile.user })), actions);
  box.hidden = false;
  cancel.focus();
}

// Sends one of the changing actions with the page marked busy; the problem
// goes to the dialog, an answer redraws the list. Gives the answer, or null.
async function sshKeyChange(action, fields) {
  sshKeyBusy(true);
  let result;
  try {
    result = await request(action, fields);
  } finally {
    sshKeyBusy(false);
  }
  if (result.error) {
    sshKeyMessage('', result.error);
    return null;
  }
  showSSHKeys(result);
  return result;
}

async function installSSHKey() {
  const pending = sshKeys.confirming;
  if (!pending || state.busy) return;
  closeSSHKeyConfirm();
  sshKeyMessage(t('ssh.installing'));
  const fields = { name: pending.key.name, fingerprint: pending.key.fingerprint, profile: { ...pending.server.profile } };
  if (pending.server.connectionId) fields.connectionId = pending.server.connectionId;
  const result = await sshKeyChange('ssh-key-install', fields);
  if (!result) return;
  const words = { name: pending.key.name, server: pending.server.label };
  sshKeyMessage(t(result.sshKeys && result.sshKeys.installed ? 'ssh.installed' : 'ssh.present', words));
}

async function createSSHKey() {
  if (state.busy) return;
  const passphrase = $('ssh-key-passphrase').value;
  const again = $('ssh-key-passphrase-again').value;
  clearSSHKeyPassphrase();
  if (passphrase !== again) {
    sshKeyMessage('', { title: t('ssh.mismatch'), next: '' });
    $('ssh-key-passphrase').focus();
    return;
  }
  const name = $('ssh-key-name').value.trim();
  const fields = { name, comment: $('ssh-key-comment').value.trim() };
  if (passphrase) fields.passphrase = passphrase;
  sshKeyMessage(t('ssh.creating'));
  const result = await sshKeyChange('ssh-key-create', fields);
  if (!result) return;
  const created = result.sshKeys && result.sshKeys.created;
  sshKeyMessage(t('ssh.created', { name: (created && created.name) || name }));
  $('ssh-key-new').open = false;
}

// The command palette's entry, for the palette to collect when it opens.
export function sshKeyPaletteEntries() {
  return [{
    group: 'Actions', label: t('palette.sshKeys'),
    keywords: 'ssh keys key pair public authorized_keys ed25519 nøgler nøglepar offentlig',
    shortcut: '', detail: '', reason: '', run: openSSHKeys,
  }];
}

// The saved-server editor's key choice.
function sshKeyChoiceShown() {
  const choice = $('sftp-key-choice');
  $('sftp-key-choice-label').hidden = choice.options.length < 2 || editor.checkedProtocol() !== 'sftp';
}

function syncSSHKeyChoice() {
  const choice = $('sftp-key-choice');
  const path = editor.fieldOf('key').value.trim();
  const index = [...choice.options].findIndex((option) => option.value && option.value === path);
  choice.selectedIndex = index < 0 ? 0 : index;
}

function fillSSHKeyChoice(keys) {
  const choice = $('sftp-key-choice');
  const options = [];
  if (keys.length > 0) {
    options.push(new Option(t('ssh.choose'), ''));
    for (const key of keys) {
      const label = [key.name, key.type, key.comment].filter(Boolean).join(' · ');
      options.push(new Option(label, key.path));
    }
  }
  choice.replaceChildren(...options);
  sshKeyChoiceShown();
  syncSSHKeyChoice();
}

export async function sshKeyEditorChoices() {
  const sequence = ++sshKeys.editorSequence;
  fillSSHKeyChoice([]);
  const result = await request('ssh-keys', {}, { quiet: true });
  if (sequence !== sshKeys.editorSequence || result.error) return;
  const keys = (result.sshKeys && Array.isArray(result.sshKeys.keys)) ? result.sshKeys.keys : [];
  fillSSHKeyChoice(keys.filter((key) => key.hasPrivate));
}

// Binds the SSH key dialog and the editor's key choice.
export function wireSSHKeys(serverEditor) {
  editor = serverEditor;
  $('sftp-key-choice').addEventListener('change', (event) => {
    if (!event.target.value) return;
    editor.fieldOf('key').value = event.target.value;
    editor.clearConnectionResult();
  });
  $('connect-form').addEventListener('input', (event) => {
    if (event.target.name === 'key') syncSSHKeyChoice();
    else if (event.target.name === 'protocol') sshKeyChoiceShown();
  });
  $('ssh-keys-form').addEventListener('submit', (event) => event.preventDefault());
  $('ssh-keys-form').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.target.tagName !== 'INPUT') return;
    event.preventDefault();
    const section = $('ssh-key-new');
    if (section.open && section.contains(event.target)) createSSHKey();
  });
  $('ssh-key-create').addEventListener('click', createSSHKey);
  $('ssh-keys-close').addEventListener('click', () => {
    if (!state.busy) $('ssh-keys-dialog').close();
  });
  $('ssh-keys-dialog').addEventListener('cancel', (event) => {
    if (state.busy) event.preventDefault();
  });
  $('ssh-keys-dialog').addEventListener('close', () => {
    clearSSHKeyPassphrase();
    closeSSHKeyConfirm();
    // A key made here is offered by an editor that is still open.
    if (editor.connectDialogOpen() && editor.editorShown()) sshKeyEditorChoices();
  });
  $('editor-ssh-keys').addEventListener('click', openSSHKeys);
}
