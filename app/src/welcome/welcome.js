// The welcome guide: inline in the server panel's empty state on the first
// start, and again as a dialog from Help or the palette.

import { language, t } from '../../i18n/lookup.js';
import { $, canTakeFocus, dialogOpen } from '../core/dom.js';
import { emitEvent } from '../core/features.js';
import { state } from '../core/state.js';
import { currentTheme, setAppearance } from '../core/theme.js';
import { connectionLocked } from '../panels/folders.js';

let recentBookLoaded = false;
// The welcome guide shows in the empty state of the server panel.
let welcomeInline = false;

// The saved servers' dialog (`openConnectDialog`, `closeEditor`), given when
// the page wires the guide: Saved servers shows the guide in its empty state
// and so imports this area, which cannot import it back.
let page = null;

// Whether the saved servers have arrived, and whether the guide shows in the
// server panel's empty state.
export function savedServersLoaded() {
  return recentBookLoaded;
}

export function welcomeShowsInline() {
  return welcomeInline;
}

const welcomeDoneKey = 'tarvolin-welcome-done';
let welcomeReturn = null;

function welcomeDone() {
  try {
    return localStorage.getItem(welcomeDoneKey) === '1';
  } catch {
    return false;
  }
}

function welcomeInDialog() {
  return $('welcome-dialog').contains($('welcome'));
}

export function recentBookReady() {
  recentBookLoaded = true;
  welcomeInline = !welcomeDone() && state.book.sites.length === 0 && !state.profile;
  emitEvent('saved-servers-loaded');
}

export function renderWelcome() {
  const guide = $('welcome');
  const inDialog = welcomeInDialog();
  guide.hidden = !(inDialog || welcomeInline);
  $('empty-remote').classList.toggle('welcoming', welcomeInline && !inDialog);
  $('welcome-skip').textContent = t(inDialog ? 'welcome.close' : 'welcome.skip');
  $('welcome-language').value = language();
  $('welcome-theme').value = currentTheme();
  const locked = connectionLocked();
  // Import belongs to Saved servers; without its button the guide offers no import.
  const importable = Boolean(document.getElementById('import-sites'));
  $('welcome-connect').disabled = locked;
  $('welcome-import').disabled = locked;
  $('welcome-import').closest('li').hidden = !importable;
  $('empty-import').hidden = !importable;
}

// The guide's Appearance shows the theme however it was chosen: in the
// guide, the header, the settings or the desktop window.
export function showWelcomeTheme(theme) {
  $('welcome-theme').value = theme === 'light' ? 'light' : 'dark';
}

export function finishWelcome(focus = true) {
  try {
    localStorage.setItem(welcomeDoneKey, '1');
  } catch {
    // The guide still ends for this page.
  }
  welcomeInline = false;
  if (welcomeInDialog()) {
    closeWelcomeDialog();
    return;
  }
  renderWelcome();
  if (focus && !state.profile && canTakeFocus($('empty-connect'))) $('empty-connect').focus();
}

export function openWelcomeGuide() {
  const dialog = $('welcome-dialog');
  if (dialogOpen()) return false;
  welcomeReturn = document.activeElement;
  $('welcome-dialog-body').append($('welcome'));
  renderWelcome();
  dialog.showModal();
  $('welcome-language').focus();
  return true;
}

// The dialog's close event comes a task later; the guide goes back to its
// place at once, so nothing that follows the click finds it still in the
// closed dialog. The event then finds it home and does nothing.
function closeWelcomeDialog() {
  const dialog = $('welcome-dialog');
  if (!dialog.open) return;
  dialog.close();
  welcomeDialogClosed();
}

// Connect… and Import… leave the dialog for the saved-servers dialog, which
// keeps the focus.
function leaveWelcomeDialog() {
  if (!welcomeInDialog()) return;
  welcomeReturn = null;
  closeWelcomeDialog();
}

function welcomeDialogClosed() {
  const dialog = $('welcome-dialog');
  if (dialog.open || !welcomeInDialog()) return;
  $('empty-remote').insertBefore($('welcome'), $('empty-recent'));
  renderWelcome();
  const back = welcomeReturn;
  welcomeReturn = null;
  if (canTakeFocus(back)) back.focus();
}

function openImport() {
  leaveWelcomeDialog();
  if (!page.openConnectDialog()) return false;
  const button = document.getElementById('import-sites');
  if (!button || button.disabled) return false;
  // With no saved server the dialog starts in its editor; the import lives in the list.
  if (button.closest('[hidden]')) page.closeEditor(false);
  button.focus();
  button.click();
  return true;
}

function welcomeConnect() {
  leaveWelcomeDialog();
  return page.openConnectDialog();
}

// Binds the welcome guide.
export function wireWelcome(pageAreas) {
  page = pageAreas;
  $('welcome-language').addEventListener('change', () => {
    const choice = $('language-select');
    choice.value = $('welcome-language').value;
    choice.dispatchEvent(new Event('change'));
    renderWelcome();
  });
  $('welcome-theme').addEventListener('change', () => {
    const theme = $('welcome-theme').value === 'light' ? 'light' : 'dark';
    setAppearance(theme);
  });
  $('welcome-connect').addEventListener('click', welcomeConnect);
  $('welcome-import').addEventListener('click', openImport);
  $('empty-import').addEventListener('click', openImport);
  $('welcome-skip').addEventListener('click', () => finishWelcome(true));
  $('welcome-dialog').addEventListener('close', welcomeDialogClosed);
  $('support-welcome').addEventListener('click', () => {
    $('support-dialog').close();
    openWelcomeGuide();
  });
}
