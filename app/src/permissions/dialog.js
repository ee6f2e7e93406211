// The permissions dialog of a server item: nine boxes and the octal field kept
// in step, a preview of a recursive change before it may be applied, and the
// special bits only once their own box is ticked, since they change how the
// server runs or protects the item.

import { t } from '../../i18n/lookup.js';
import { $ } from '../core/dom.js';
import { onEvent } from '../core/features.js';
import { knownMode, modeLetters, modeOctal } from '../core/listing.js';
import { visibleName } from '../core/names.js';
import { setFolderStatus, showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { setBusy, state } from '../core/state.js';
import { closeItemDialog, itemTarget } from '../items/dialogs.js';
import { countText } from '../items/copy.js';
import { refreshFolder } from '../panels/folders.js';
import { parseOctal, permBits, permView, specialBits } from './logic.js';

// `target` the item (`entry`, its `folder`, `profile`, `connectionId`),
// `special` the bits 07000 the octal field last set, `preview` the last dry
// run (`key`, `total`) and `working` while a request is in flight.
const permState = { target: null, special: 0, preview: null, working: false };

function currentView() {
  const target = permState.target;
  return permView({
    text: $('perm-octal').value,
    kind: target ? target.entry.kind : 'file',
    recursive: $('perm-recursive').checked,
    applyTo: $('perm-apply-to').value,
    allowSpecial: $('perm-special').checked,
    working: permState.working,
    previewKey: permState.preview ? permState.preview.key : '',
  });
}

function showPermissions() {
  const target = itemTarget;
  const button = $('item-permissions');
  if (!target || target.side !== 'remote' || button.hidden || button.disabled) return;
  const entry = target.entry;
  permState.target = target;
  permState.preview = null;
  permState.working = false;
  const known = knownMode(entry.mode);
  $('perm-title').textContent = t('perm.title', { name: visibleName(entry.name) });
  $('perm-location').textContent = t('perm.location', { path: visibleName(target.folder) });
  $('perm-current').textContent = known
    ? t('perm.current', { mode: modeLetters(entry.mode), octal: modeOctal(entry.mode) })
    : t('perm.unknown');
  $('perm-recursive-group').hidden = entry.kind !== 'folder';
  $('perm-recursive').checked = false;
  $('perm-apply-to').value = 'all';
  $('perm-special').checked = false;
  showDialogError('perm-error', null);
  $('perm-preview-result').textContent = '';
  const mode = known ? entry.mode : entry.kind === 'folder' ? 0o755 : 0o644;
  $('perm-octal').value = modeOctal(mode);
  octalToBoxes();
  closeItemDialog();
  $('perm-dialog').showModal();
  $('perm-octal').focus();
  renderPermState();
}

function boxesToOctal() {
  let mode = permState.special;
  for (const [id, bit] of permBits) if ($(id).checked) mode |= bit;
  $('perm-octal').value = modeOctal(mode);
}

// A value still being typed leaves the boxes as they are.
function octalToBoxes() {
  const mode = parseOctal($('perm-octal').value);
  if (mode === null) return;
  permState.special = mode & specialBits;
  for (const [id, bit] of permBits) $(id).checked = (mode & bit) !== 0;
}

function renderPermState() {
  const view = currentView();
  const warning = $('perm-warning');
  warning.textContent = view.warning ? t(view.warning) : '';
  warning.hidden = !view.warning;
  $('perm-special-label').hidden = !view.special;
  if (!view.special) $('perm-special').checked = false;
  $('perm-apply-label').hidden = !view.recursive;
  $('perm-preview-row').hidden = !view.recursive;
  if (view.recursive && !view.previewValid && !permState.working) $('perm-preview-result').textContent = t('perm.previewFirst');
  $('perm-preview').disabled = !view.canPreview;
  $('perm-submit').disabled = !view.canApply;
}

function chmodFields(view, dryRun) {
  const target = permState.target;
  const fields = {
    profile: target.profile, path: target.folder, name: target.entry.name, kind: target.entry.kind,
    chmodMode: view.mode, recursive: view.recursive, dryRun,
  };
  if (view.recursive) fields.applyTo = view.scope;
  if (view.mode & specialBits) fields.allowSpecial = $('perm-special').checked;
  if (target.connectionId) fields.connectionId = target.connectionId;
  return fields;
}

async function previewPermissions() {
  const view = currentView();
  if (!permState.target || !view.canPreview) return;
  permState.working = true;
  showDialogError('perm-error', null);
  $('perm-preview-result').textContent = t('perm.reading');
  renderPermState();
  let answer;
  try {
    answer = await request('chmod-remote', chmodFields(view, true));
  } finally {
    permState.working = false;
  }
  const result = answer && answer.chmod;
  if (answer && answer.error && !answer.error.warning) {
    showDialogError('perm-error', answer.error);
    $('perm-preview-result').textContent = '';
  } else if (result && currentView().key === view.key) {
    permState.preview = { key: view.key, total: result.total };
    let text = t('perm.changes', { items: countText(result.total), mode: modeLetters(view.mode) });
    if (result.skipped) text += ` · ${t('perm.skipped', { links: countText(result.skipped, 'link') })}`;
    $('perm-preview-result').textContent = text;
  }
  renderPermState();
}

async function applyPermissions(event) {
  if (event) event.preventDefault();
  const target = permState.target;
  if (!target) return;
  const view = currentView();
  if (view.recursive && !view.previewValid) {
    $('perm-preview-result').textContent = t('perm.previewBefore');
    return;
  }
  if (!view.canApply) return;
  permState.working = true;
  showDialogError('perm-error', null);
  renderPermState();
  setBusy(true);
  let answer;
  try {
    answer = await request('chmod-remote', chmodFields(view, false));
  } finally {
    permState.working = false;
    setBusy(false);
  }
  const result = (answer && answer.chmod) || null;
  const changed = result ? result.changed || 0 : 0;
  if (!answer || (answer.error && !answer.error.warning) || !result) {
    showDialogError('perm-error', (answer && answer.error) || null);
    if (changed > 0) await refreshFolder('remote');
    if ($('perm-dialog').open) renderPermState();
    return;
  }
  $('perm-dialog').close();
  if (state.remote && state.remote.path === target.folder) await refreshFolder('remote');
  if (changed === 1 && !view.recursive) {
    setFolderStatus(t('perm.changedOne', { name: visibleName(target.entry.name), mode: modeLetters(view.mode) }));
  } else {
    setFolderStatus(t('perm.changedMany', { items: countText(changed) }));
  }
}

// The item menu offers permissions for a server file or folder that is not a
// link, while no action of the menu is chosen.
function renderPermItem({ target, action }) {
  const entry = target && target.entry;
  $('item-permissions').hidden = action !== '' || !entry || target.side !== 'remote' || Boolean(entry.link)
    || (entry.kind !== 'file' && entry.kind !== 'folder');
}

export function wirePermissions() {
  $('item-permissions').addEventListener('click', showPermissions);
  onEvent('item-menu-changed', renderPermItem);
  for (const [id] of permBits) {
    $(id).addEventListener('change', () => {
      boxesToOctal();
      renderPermState();
    });
  }
  $('perm-octal').addEventListener('input', () => {
    octalToBoxes();
    renderPermState();
  });
  for (const id of ['perm-special', 'perm-recursive', 'perm-apply-to']) $(id).addEventListener('change', renderPermState);
  $('perm-preview').addEventListener('click', previewPermissions);
  $('perm-form').addEventListener('submit', applyPermissions);
  $('perm-cancel').addEventListener('click', () => $('perm-dialog').close());
  $('perm-dialog').addEventListener('cancel', (event) => {
    if (permState.working) event.preventDefault();
  });
}
