// The welcome guide: inline in the server panel's empty state on the first
// start, and again as a dialog from Help or the palette.

let recentBookLoaded = false;
// The welcome guide shows in the empty state of the server panel.
let welcomeInline = false;

const welcomeDoneKey = 'tarvolin-welcome-done';
let welcomeReturn = null;

function welcomeDone() {
  try {
    return localStorage.getItem(welcomeDoneKey) === '1';
  } catch {
    return false;
  }
}

// An element that focus may go back to: still in the page, enabled, and in no
// hidden, inert or closed area.
function canTakeFocus(el) {
  if (!el || !el.isConnected || el === document.body || typeof el.focus !== 'function' || el.disabled) return false;
  if (el.closest('[hidden], [inert]')) return false;
  const dialog = el.closest('dialog');
  return !dialog || dialog.open;
}

function welcomeInDialog() {
  return $('welcome-dialog').contains($('welcome'));
}

function recentBookReady() {
  recentBookLoaded = true;
  welcomeInline = !welcomeDone() && state.book.sites.length === 0 && !state.profile;
  renderRecentEmpty();
  whatsNewCheck();
}

function renderWelcome() {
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

function finishWelcome(focus = true) {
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

function openWelcomeGuide() {
  const dialog = $('welcome-dialog');
  if (dialogOpen()) return false;
  welcomeReturn = document.activeElement;
  $('welcome-dialog-body').append($('welcome'));
  renderWelcome();
  dialog.showModal();
  $('welcome-language').focus();
  return true;
}

function closeWelcomeDialog() {
  const dialog = $('welcome-dialog');
  if (dialog.open) dialog.close();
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
  if (!openConnectDialog()) return false;
  const button = document.getElementById('import-sites');
  if (!button || button.disabled) return false;
  // With no saved server the dialog starts in its editor; the import lives in the list.
  if (button.closest('[hidden]')) closeEditor(false);
  button.focus();
  button.click();
  return true;
}

function welcomeConnect() {
  leaveWelcomeDialog();
  return openConnectDialog();
}

// Binds the welcome guide.
function wireWelcome() {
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
