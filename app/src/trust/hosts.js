// The trusted-servers list in Saved servers and the review offered beside a
// connection refused because the server's key changed. A changed key is never
// trusted by itself: forgetting the old one is the only way on, and the next
// connection shows the new fingerprints to compare. Endpoints, subjects and
// fingerprints go on the page as text only.

import { t } from '../../i18n/lookup.js';
import { onLanguageChange } from '../core/language.js';
import { $, element } from '../core/dom.js';
import { request } from '../core/request.js';
import { setBusy, state } from '../core/state.js';

let hostKeyCandidate = '';
let hostKeyRows = [];
// The saved-servers dialog the list and the review belong to, given when the
// page wires them.
let editor = null;

function hostKeyLabel(row) {
  return row.endpoint || t('hostkey.unknownServer');
}

function hostKeyDetail(row) {
  if (!row.fingerprint) return t('hostkey.unreadable');
  if (row.protocol === 'ftps') {
    return row.subject ? t('hostkey.ftpsCertSubject', { subject: row.subject, sha: row.fingerprint })
      : t('hostkey.ftpsCert', { sha: row.fingerprint });
  }
  return `${row.kind || ''} ${row.fingerprint}`;
}

function hostKeyRow(row) {
  const item = element('li', null, 'host-key-row');
  item.dataset.hostKey = row.id;
  const text = element('div', null, 'host-key-text');
  text.append(element('strong', hostKeyLabel(row), 'host-key-endpoint'),
    element('span', hostKeyDetail(row), row.fingerprint ? 'host-key-detail fingerprint' : 'host-key-detail'));
  const armed = hostKeyCandidate === row.id;
  const remove = element('button', t(armed ? 'common.confirmRemove' : 'common.remove'), 'host-key-remove');
  remove.type = 'button';
  remove.dataset.armed = String(armed);
  remove.setAttribute('aria-label', t(armed ? 'hostkey.confirmRemoval' : 'hostkey.remove', { name: hostKeyLabel(row) }));
  remove.addEventListener('click', () => removeHostKey(row));
  item.append(text, remove);
  return item;
}

function renderHostKeys(rows) {
  hostKeyRows = Array.isArray(rows) ? rows : [];
  const list = $('host-key-list');
  if (hostKeyRows.length === 0) {
    list.replaceChildren(element('li', t('hostkey.none'), 'host-key-message'));
    return;
  }
  list.replaceChildren(...hostKeyRows.map(hostKeyRow));
}

async function loadHostKeys() {
  const result = await request('host-keys');
  if (result.error) {
    editor.siteFeedback(result.error);
    return;
  }
  renderHostKeys(result.hostKeys);
}

async function removeHostKey(row) {
  if (state.busy) return;
  if (hostKeyCandidate !== row.id) {
    hostKeyCandidate = row.id;
    renderHostKeys(hostKeyRows);
    const button = $('host-key-list').querySelector(`[data-host-key="${CSS.escape(row.id)}"] .host-key-remove`);
    if (button) button.focus();
    return;
  }
  setBusy(true);
  let result;
  try {
    result = await request('forget-host-key', { hostKeyId: row.id });
  } finally {
    setBusy(false);
    hostKeyCandidate = '';
  }
  if (result.error) {
    editor.siteFeedback(result.error);
    renderHostKeys(hostKeyRows);
    return;
  }
  renderHostKeys(result.hostKeys);
  editor.siteFeedback({ warning: true, title: t('hostkey.removed.title'), next: t('hostkey.removed.next') });
}

// The controls beside a failed connection: one button, then the warning with
// Cancel and the forget-and-verify choice.
export function hostKeyReviewControls(site, result) {
  const problem = result && result.error;
  const protocol = (site && site.profile && site.profile.protocol) || 'sftp';
  if (!problem || problem.code !== 'HOST_KEY_REJECTED' || protocol !== 'sftp') return null;
  const box = element('div', null, 'host-key-review');
  const review = element('button', t('hostkey.review'), 'host-key-review-open');
  review.type = 'button';
  const showButton = () => {
    box.replaceChildren(review);
    review.focus();
  };
  review.addEventListener('click', () => {
    const cancel = element('button', t('common.cancel'), 'host-key-review-cancel');
    cancel.type = 'button';
    cancel.addEventListener('click', showButton);
    const forget = element('button', t('hostkey.forget'), 'host-key-forget danger');
    forget.type = 'button';
    forget.addEventListener('click', () => reviewHostKey(site));
    const actions = element('div', null, 'dialog-actions');
    actions.append(cancel, forget);
    box.replaceChildren(element('p', t('hostkey.warning'), 'trust-warning'), actions);
    cancel.focus();
  });
  box.append(review);
  return box;
}

async function reviewHostKey(site) {
  if (state.busy) return;
  editor.editBusy(true);
  let result;
  try {
    result = await request('forget-host-key', { profile: site.profile });
  } finally {
    editor.editBusy(false);
  }
  if (result.error) {
    editor.showConnectionResult(result, site);
    return;
  }
  renderHostKeys(result.hostKeys);
  // Without a fingerprint the engine answers with the server's keys, and the
  // user picks the one the host confirmed.
  editor.connectSaved(site);
}

// The dialog opens again with the panel folded, so its list is never stale.

// Binds the list of trusted server keys.
export function wireHostKeys(serverEditor) {
  editor = serverEditor;
  $('host-keys-panel').addEventListener('toggle', () => {
    hostKeyCandidate = '';
    if ($('host-keys-panel').open) loadHostKeys();
    else renderHostKeys(hostKeyRows);
  });
  onLanguageChange(() => {
    if ($('host-keys-panel').open) renderHostKeys(hostKeyRows);
  });
  $('connect-dialog').addEventListener('close', () => {
    $('host-keys-panel').open = false;
  });
}
