// Hooks for a native window that hosts this page in a web view and offers
// script message handlers (a Dock badge, notifications, Quick Look, pickers,
// menus and the appearance). Without those handlers, as in a browser, nothing
// here posts anything or shows any control; only the menu command entry point
// always exists. The queue's count and its finished jobs arrive by events.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { waitingJobs } from '../core/locks.js';
import { state } from '../core/state.js';
import { firstChars, nativeHandler, nativePost } from './bridge.js';
import { finderInstall, finderPath } from './drag.js';
import { openFolder } from '../panels/folders.js';
import { listFocus } from '../panels/panels.js';
import { clearConnectionResult, connectDialogOpen, form, formatProtocol } from '../sites/dialog.js';
import { keyboardCommands, shortcutBlocked, workspaceCommand } from '../workspace/commands.js';
import { currentTheme } from '../core/theme.js';

const macNameLimit = 60;
const macTitleLimit = 120;
const macBodyLimit = 240;
const notifyKey = 'tarvolin-notify';
const macState = { badge: null };

export function macBadge(count) {
  const value = Number.isSafeInteger(count) && count > 0 ? count : 0;
  if (value === macState.badge) return false;
  if (!nativePost('tarvolinBadge', value)) return false;
  macState.badge = value;
  return true;
}

function macNotifyEnabled() {
  try {
    return localStorage.getItem(notifyKey) !== '0';
  } catch {
    return true;
  }
}

function setMacNotify(on) {
  try {
    localStorage.setItem(notifyKey, on ? '1' : '0');
  } catch {
    // The switch shows the choice for this page only.
  }
}

function macNotify(title, body) {
  if (!macNotifyEnabled()) return false;
  return nativePost('tarvolinNotify', { title: firstChars(title, macTitleLimit), body: firstChars(body, macBodyLimit) });
}

// The desktop window's notification, when it offers one.
export function nativeNotify(title, body) {
  return macNotify(title, body);
}

// A notification names a file and a server, never the folder the file lives in.
export function macShortName(text) {
  const parts = String(text === undefined || text === null ? '' : text).split(/[/\\]/).filter((part) => part !== '');
  const last = parts.length > 0 ? parts[parts.length - 1] : '';
  const chars = Array.from(last);
  return chars.length > macNameLimit ? `${chars.slice(0, macNameLimit - 1).join('')}…` : last;
}

export function macJobFinished(job, run) {
  if (!job || !run) return;
  if (job.status === 'Complete') {
    run.macDone = (run.macDone || 0) + 1;
  } else if (job.status === 'Failed') {
    run.macFailed = (run.macFailed || 0) + 1;
    const host = (job.profile && job.profile.host) || '';
    macNotify(t('mac.notify.failed.title'), t('mac.notify.failed.body', { name: macShortName(job.name), host: macShortName(host) }));
  }
}

export function macQueueFinished(run) {
  if (!run) return false;
  const done = run.macDone || 0;
  const failed = run.macFailed || 0;
  if (done + failed === 0) return false;
  if (waitingJobs().length > 0 || state.jobs.some((job) => job.status === 'Transferring')) return false;
  const body = failed > 0 ? t('mac.notify.doneFailed.body', { done, failed }) : t('mac.notify.done.body', { count: done });
  return macNotify(t('mac.notify.done.title'), body);
}

// Space on a local file: the wrapper checks the path again before it shows anything.
function macQuickLook(side, entry) {
  if (side !== 'local' || !entry || entry.kind !== 'file' || typeof entry.path !== 'string' || entry.path === '') return false;
  return nativePost('tarvolinQuickLook', entry.path);
}

export function macAppearance(theme) {
  return nativePost('tarvolinAppearance', theme === 'light' ? 'light' : 'dark');
}

// The starting theme a wrapper chose before the page loaded, or none; a page
// without the wrapper's appearance handler ignores the value.
export function nativeStartTheme() {
  if (!nativeHandler('tarvolinAppearance')) return '';
  try {
    const chosen = window.tarVolinAppearance;
    return chosen === 'light' || chosen === 'dark' ? chosen : '';
  } catch {
    return '';
  }
}

function macSettings() {
  if (!nativeHandler('tarvolinNotify') || document.getElementById('settings-notify')) return false;
  const replace = document.getElementById('settings-confirm-replace');
  const line = replace && (replace.closest('label') || replace);
  if (!line) return false;
  const box = element('input');
  box.type = 'checkbox';
  box.id = 'settings-notify';
  box.checked = macNotifyEnabled();
  box.addEventListener('change', () => setMacNotify(box.checked));
  const text = element('span', t('mac.settings.notify'));
  text.dataset.i18n = 'mac.settings.notify';
  const row = element('label', null, line.className || 'check-row');
  row.append(box, ' ', text);
  line.after(row);
  return true;
}

// Opening the settings dialog adds the switch when its content came later, and
// shows the stored choice again, whoever changed it.
function macSettingsShown() {
  macSettings();
  const box = document.getElementById('settings-notify');
  if (box) box.checked = macNotifyEnabled();
}

function macFooter() {
  if (!nativeHandler('tarvolinQuickLook') || document.querySelector('#app-footer [data-i18n="mac.footer.quickLook"]')) return false;
  const select = document.querySelector('#app-footer [data-i18n="html.select"]');
  if (!select) return false;
  const quickLook = element('span', t('mac.footer.quickLook'));
  quickLook.dataset.i18n = 'mac.footer.quickLook';
  select.before(quickLook, ' · ', element('kbd', '⇧ Space'), ' ');
  return true;
}

// Space on a local row opens Quick Look in the wrapper; Shift+Space still selects.
function macQuickLookKeys(event) {
  if (event.key !== ' ' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey || event.isComposing) return;
  if (event.target.closest('.file-select')) return;
  const focus = listFocus(event.target);
  if (!focus || !focus.file || !macQuickLook('local', focus.file)) return;
  event.preventDefault();
}

export function filePicker() {
  return nativeHandler('tarvolinPick');
}

function pickedPath(path) {
  return finderPath(path);
}

function tarVolinPicked(kind, path) {
  if (!pickedPath(path)) return false;
  if (kind === 'folder') {
    openFolder('local', path, true);
    return true;
  }
  if (kind === 'key') {
    const field = form && form.elements.namedItem('key');
    if (!field || form.hidden || !connectDialogOpen()) return false;
    field.value = path;
    clearConnectionResult();
    field.focus();
    return true;
  }
  return false;
}

// A menu key equivalent arrives only when the page left the key alone, so a
// text field or dialog that keeps the key keeps the command too.
function tarVolinCommand(command, viaKey = false) {
  const name = String(command === undefined || command === null ? '' : command);
  if (viaKey === true && keyboardCommands.includes(name) && shortcutBlocked(document.activeElement)) return false;
  return Boolean(workspaceCommand(name));
}

// Run once at start, after the page's own controls are wired.
export function nativeStart() {
  // The wrapper's window follows the theme the page starts with, a stored choice too.
  macAppearance(currentTheme());
  if (nativeHandler('tarvolinNotify')) {
    macSettings();
    $('settings-dialog').addEventListener('focusin', macSettingsShown);
  }
  macFooter();
  // Before the list's own keys, which leave a key another handler took.
  if (nativeHandler('tarvolinQuickLook')) $('local-list').addEventListener('keydown', macQuickLookKeys, true);
  if (filePicker()) {
    window.tarVolinPicked = tarVolinPicked;
    const folder = $('pick-folder');
    folder.hidden = false;
    folder.addEventListener('click', () => nativePost('tarvolinPick', 'folder'));
    $('pick-key').addEventListener('click', () => nativePost('tarvolinPick', 'key'));
    formatProtocol(false);
  }
  finderInstall();
}

// Lets the desktop window send its menu commands.
export function wireNativeCommands() {
  window.tarVolinCommand = tarVolinCommand;
}
