// The server editor's option to let OpenSSH read the user's ~/.ssh/config:
// shown for SFTP only, with its warning while ticked, and the host field
// worded for an alias. The engine refuses the option for other protocols, so
// only an SFTP profile ever carries it.

import { t } from '../../i18n/lookup.js';
import { onLanguageChange } from '../core/language.js';
import { $, element } from '../core/dom.js';

// The example address the document gives the host field, shown again when
// the field takes a plain address.
let hostExample = '';
// The saved-server editor this option lives in, given when the page wires it.
let editor = null;

export function sshConfigEditor() {
  const box = editor.fieldOf('useSSHConfig');
  if (!box) return;
  const sftp = editor.checkedProtocol() === 'sftp';
  const ticked = sftp && box.checked;
  $('ssh-config-row').hidden = !sftp;
  $('ssh-config-warning').hidden = !ticked;
  const label = $('server-host-label');
  label.removeAttribute('data-i18n');
  label.textContent = t(ticked ? 'editor.hostOrAlias' : 'editor.serverAddress');
  editor.fieldOf('host').placeholder = ticked ? t('editor.aliasPlaceholder') : hostExample;
}

export function sshConfigProfile(profile, data) {
  if (profile.protocol === 'sftp' && data.get('useSSHConfig')) profile.useSSHConfig = true;
  else delete profile.useSSHConfig;
  return profile;
}

// The address the user's SSH config resolved the alias to, shown above the
// fingerprints so the user compares them for the server really reached.
export function sshConfigAddress(result) {
  const keys = result && Array.isArray(result.keys) ? result.keys : [];
  const resolved = keys.find((key) => key && key.address);
  if (!resolved) return null;
  return element('p', t('editor.readFrom', { address: resolved.address }), 'hint ssh-config-address');
}

// Binds the editor's SSH config option.
export function wireSSHConfig(serverEditor) {
  editor = serverEditor;
  hostExample = editor.fieldOf('host').placeholder;
  editor.fieldOf('useSSHConfig').addEventListener('change', sshConfigEditor);
  onLanguageChange(sshConfigEditor);
}
