// The what's new card beside the workspace: shown by itself once per new
// version of the engine, and again on request. It is not modal.

import { t } from '../../i18n/lookup.js';
import { $, canTakeFocus } from '../core/dom.js';
import { featureBuilt, featureHook, onEvent } from '../core/features.js';
import { request } from '../core/request.js';
import { setAbout, state } from '../core/state.js';
import { welcomeShowsInline } from './welcome.js';

const whatsNewKey = 'tarvolin-whats-new-seen';
let whatsNewChecked = false;
let whatsNewReturn = null;

function validVersion(text) {
  return typeof text === 'string' && /^\d+\.\d+\.\d+$/.test(text);
}

// Negative when a is older than b, by the three numbers in order.
function compareVersions(a, b) {
  const x = a.split('.').map(Number);
  const y = b.split('.').map(Number);
  for (let i = 0; i < 3; i += 1) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// The version comes only from the engine.
async function appVersion() {
  if (validVersion(state.version)) return state.version;
  const about = await request('about', {}, { quiet: true });
  if (about && !about.error) setAbout(about);
  return state.version;
}

function readSeenVersion() {
  try {
    return localStorage.getItem(whatsNewKey);
  } catch {
    return null;
  }
}

function storeSeenVersion(version) {
  try {
    localStorage.setItem(whatsNewKey, version);
  } catch {
    // Then the card may show again on the next start.
  }
}

async function whatsNewCheck() {
  if (whatsNewChecked) return false;
  whatsNewChecked = true;
  const version = await appVersion();
  if (!validVersion(version)) return false;
  const seen = readSeenVersion();
  if (seen === version) return false;
  storeSeenVersion(version);
  if (seen === null && welcomeShowsInline()) return false;
  if (seen !== null && (!validVersion(seen) || compareVersions(seen, version) > 0)) return false;
  return openWhatsNew({ focus: false });
}

function renderWhatsNew() {
  $('whats-new-version').textContent = validVersion(state.version) ? t('whatsNew.version', { version: state.version }) : '';
  // The item about the Mac's desktop only where the engine runs on a Mac.
  $('whats-new-mac').hidden = state.platform !== 'darwin';
  $('whats-new-ondri').hidden = !featureBuilt('assistant');
}

export function openWhatsNew({ focus = true } = {}) {
  const card = $('whats-new');
  if (focus) {
    const support = $('support-dialog');
    if (support.open) support.close();
    if (!card.contains(document.activeElement)) whatsNewReturn = document.activeElement;
  }
  renderWhatsNew();
  if (!validVersion(state.version)) appVersion().then(renderWhatsNew);
  card.hidden = false;
  if (focus) card.focus({ preventScroll: true });
  return true;
}

function closeWhatsNew({ returnFocus = true } = {}) {
  const card = $('whats-new');
  const hadFocus = card.contains(document.activeElement);
  card.hidden = true;
  if (validVersion(state.version)) storeSeenVersion(state.version);
  const back = whatsNewReturn;
  whatsNewReturn = null;
  if (returnFocus && hadFocus && canTakeFocus(back)) back.focus();
  return true;
}

export function whatsNewPaletteEntries() {
  return [{
    group: 'Actions', label: t('whatsNew.palette'),
    keywords: "what's new whats new release notes news update hvad er nyt nyheder opdatering version", shortcut: '',
    detail: '', reason: '', run: () => openWhatsNew({ focus: true }),
  }];
}

// Binds the What's new panel.
export function wireWhatsNew() {
  onEvent('saved-servers-loaded', whatsNewCheck);
  $('whats-new-x').addEventListener('click', () => closeWhatsNew());
  $('whats-new-close').addEventListener('click', () => closeWhatsNew());
  $('whats-new').addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    closeWhatsNew();
  });
  $('whats-new-ondri').addEventListener('click', () => {
    closeWhatsNew({ returnFocus: false });
    const openAI = featureHook('assistant', 'openAI');
    if (openAI) openAI();
  });
  $('support-whats-new').addEventListener('click', () => openWhatsNew({ focus: true }));
}
