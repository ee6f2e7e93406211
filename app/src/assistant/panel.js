// Ondri AI's panel, fixed to the right of the workspace below the header:
// not a dialog, so the file panels and Transfers shrink beside it and stay
// usable, with no backdrop and no focus trap. Every area brings the
// assistant up through `openAI`.

import { formatDateTime, localizeIssue, t } from '../../i18n/lookup.js';
import { $, canTakeFocus, element } from '../core/dom.js';
import { featureHook, registerFeature } from '../core/features.js';
import { onLanguageChange } from '../core/language.js';
import { openSupport } from '../workspace/wiring.js';
import {
  aiCloudLoad, aiCloudNew, aiCloudOpen, aiCloudShow, aiHistoryOpen, historyEntries, redrawCloud, storeHistory, wireCloud,
} from './cloud.js';
import {
  aiBusy, cancelLocalRequest, hideLocalResult, loadAIModels, localFor, redrawLocal, wireLocal,
} from './local.js';
import { wirePlans } from './plans.js';
import {
  aiPanelClamp, aiPanelKeyWidth, aiPanelLimits, aiPanelMax, aiSourceOf,
} from './logic.js';
import { wireTips } from './tips.js';
import {
  aiOndriState, aiPanelShown, chosenSource, currentProtocol, focusInPanel, readStored, writeStored,
} from './shell.js';

// `returnTo`: the element that had focus before the panel opened.
const panel = { returnTo: null, width: aiPanelLimits.standard, problem: null, dragging: null };

const menus = {
  source: { button: 'ai-source-button', menu: 'ai-source-menu' },
  history: { button: 'ai-history-button', menu: 'ai-history-menu' },
};

function menuOpen(name) {
  return !$(menus[name].menu).hidden;
}

export function aiMenuClose(name) {
  const { button, menu } = menus[name];
  $(menu).hidden = true;
  $(button).setAttribute('aria-expanded', 'false');
}

function openMenu(name) {
  for (const other of Object.keys(menus)) if (other !== name) aiMenuClose(other);
  const { button, menu } = menus[name];
  if (name === 'history') renderHistory();
  $(menu).hidden = false;
  $(button).setAttribute('aria-expanded', 'true');
  const into = name === 'source'
    ? $(chosenSource() === 'local' ? 'ai-source-local' : 'ai-source-cloud')
    : $(menu).querySelector('button:not([hidden]):not(:disabled)') || $(menu);
  into.focus();
}

function toggleMenu(name) {
  if (menuOpen(name)) aiMenuClose(name);
  else openMenu(name);
}

// The conversations kept in this browser profile, listed to be opened (by
// the chat that draws them) or deleted.
function renderHistory() {
  const list = $('ai-history-list');
  const entries = historyEntries();
  list.replaceChildren();
  if (entries.length === 0) list.append(element('li', t('aicloud.historyEmpty'), 'ai-history-empty'));
  for (const entry of entries) {
    const title = typeof entry.title === 'string' && entry.title !== '' ? entry.title : '…';
    const row = element('li', null, 'ai-history-entry');
    const text = element('button', null, 'ai-history-text');
    text.type = 'button';
    text.addEventListener('click', () => openKept(entry.id));
    const when = Number.isFinite(entry.time) ? formatDateTime(entry.time) : '';
    text.append(element('span', title, 'ai-history-title'), element('span', t('aicloud.historyCount', { count: entry.messages.length, time: when }), 'ai-history-meta'));
    const remove = element('button', '×', 'icon-button ai-history-delete');
    remove.type = 'button';
    remove.setAttribute('aria-label', t('aicloud.historyDelete', { title }));
    remove.addEventListener('click', () => {
      storeHistory(historyEntries().filter((kept) => kept.id !== entry.id));
      renderHistory();
      $('ai-history-menu').querySelector('button:not([hidden])')?.focus();
    });
    row.append(text, remove);
    list.append(row);
  }
  $('ai-history-clear').hidden = entries.length === 0;
}

function openKept(id) {
  aiMenuClose('history');
  if (!aiHistoryOpen(id)) return;
  panel.problem = null;
  $('ai-context').textContent = '';
  $('ai-context').hidden = true;
  $('ai-chat-input').focus();
}

function clearHistory() {
  storeHistory([]);
  renderHistory();
  $('ai-history-button').focus();
  aiMenuClose('history');
}

// Width

function applyWidth(width) {
  panel.width = aiPanelClamp(width, window.innerWidth);
  document.documentElement.style.setProperty('--ai-panel-width', `${panel.width}px`);
  const handle = $('ai-resize');
  handle.setAttribute('aria-valuemax', String(aiPanelMax(window.innerWidth)));
  handle.setAttribute('aria-valuenow', String(panel.width));
  handle.setAttribute('aria-valuetext', t('ai.widthValue', { width: panel.width }));
}

function storeWidth(width) {
  applyWidth(width);
  writeStored('tarvolin-ai-panel-width', String(panel.width));
}

function resizeKeys(event) {
  const width = aiPanelKeyWidth(panel.width, event.key, event, window.innerWidth);
  if (width === null) return;
  event.preventDefault();
  storeWidth(width);
}

function startDrag(event) {
  if (event.button !== 0 || !event.isPrimary) return;
  event.preventDefault();
  const handle = $('ai-resize');
  handle.setPointerCapture(event.pointerId);
  panel.dragging = event.pointerId;
  document.body.classList.add('ai-resizing');
}

function drag(event) {
  if (panel.dragging !== event.pointerId) return;
  applyWidth(window.innerWidth - event.clientX);
}

function endDrag(event) {
  if (panel.dragging !== event.pointerId) return;
  panel.dragging = null;
  document.body.classList.remove('ai-resizing');
  const handle = $('ai-resize');
  if (handle.hasPointerCapture(event.pointerId)) handle.releasePointerCapture(event.pointerId);
  storeWidth(event.type === 'pointercancel' ? panel.width : window.innerWidth - event.clientX);
}

// Open and closed

function setFull(on) {
  if (on) document.body.dataset.aiFull = 'true';
  else delete document.body.dataset.aiFull;
  $('ai-full').setAttribute('aria-pressed', String(on));
  document.querySelector('main').inert = on;
}

function setPanelOpen(open) {
  const aside = $('ai-panel');
  aside.dataset.open = String(open);
  aside.inert = !open;
  document.body.dataset.aiPanel = open ? 'open' : 'closed';
  $('sidebar-ai').setAttribute('aria-expanded', String(open));
  const seen = open && featureHook('followAlong', 'ondriPanelSeen');
  if (seen) seen();
  if (!open) {
    setFull(false);
    aiMenuClose('source');
    aiMenuClose('history');
  }
}

// Modal dialogs give way first, each asked as Escape would ask it; one that
// stays open (it asks about unsaved changes, say) keeps the panel closed.
function leaveDialogs() {
  for (let i = 0; i < 8; i += 1) {
    const open = [...document.querySelectorAll('dialog[open]')];
    const top = open[open.length - 1];
    if (!top) return true;
    const cancel = new Event('cancel', { cancelable: true });
    const allowed = top.dispatchEvent(cancel);
    if (allowed && top.open) top.close();
    if (top.open) return false;
  }
  return !document.querySelector('dialog[open]');
}

function startTarget() {
  if (chosenSource() === 'cloud' && !$('ai-cloud').hidden && !$('ai-consent').hidden) return $('ai-consent-check');
  if (chosenSource() === 'cloud' && !$('ai-chat').hidden && !$('ai-cloud').hidden) return $('ai-chat-input');
  if (chosenSource() === 'local' && !$('ai-model').disabled) return $('ai-model');
  return $('ai-panel');
}

function showContext(problem) {
  const context = $('ai-context');
  const shown = localizeIssue(problem) || {};
  context.textContent = shown.title || '';
  context.hidden = !shown.title;
}

function isProblem(value) {
  return Boolean(value) && typeof value === 'object' && !(value instanceof Event) && (typeof value.code === 'string' || typeof value.title === 'string');
}

export function openAI(problem = null, protocol = null, { focus = true } = {}) {
  const given = isProblem(problem) ? problem : null;
  if (focus && !leaveDialogs()) return false;
  if (!aiPanelShown()) {
    if (focus) panel.returnTo = document.activeElement;
    setPanelOpen(true);
    if (focus) writeStored('tarvolin-ai-panel', 'open');
  } else if (!given) {
    if (focus) startTarget().focus();
    return true;
  }
  if (focus) $('ai-panel').focus();
  const chosenProtocol = typeof protocol === 'string' && protocol !== '' ? protocol : currentProtocol();
  localFor(given, chosenProtocol);
  if (given) {
    panel.problem = given;
    showContext(given);
  }
  hideLocalResult();
  if (!aiCloudOpen(given, chosenProtocol)) loadAIModels();
  return true;
}

export function closeAI({ returnFocus = true } = {}) {
  if (!aiPanelShown()) return;
  const hadFocus = focusInPanel();
  setPanelOpen(false);
  writeStored('tarvolin-ai-panel', 'closed');
  // A local answer is only ever shown in the open panel.
  cancelLocalRequest();
  if (!hadFocus || !returnFocus) return;
  const back = panel.returnTo;
  if (canTakeFocus(back) && back.getClientRects().length > 0) back.focus();
  if (document.activeElement !== back) $('sidebar-ai').focus();
}

export function toggleAI() {
  if (aiPanelShown()) {
    closeAI();
    return true;
  }
  return openAI();
}

// Where focus goes back to when the panel that an area opened closes: the
// area knows better than the focus it found (a row, not a dialog's button).
export function aiPanelReturnTo(element) {
  if (element) panel.returnTo = element;
}

export function chooseSource(source) {
  const chosen = aiSourceOf(source);
  const fromMenu = $('ai-source-menu').contains(document.activeElement);
  writeStored('tarvolin-ai-source', chosen);
  $('ai-source-cloud').checked = chosen === 'cloud';
  $('ai-source-local').checked = chosen === 'local';
  aiMenuClose('source');
  aiCloudShow();
  if (chosen === 'local') {
    if (fromMenu) $('ai-source-button').focus();
    hideLocalResult();
    loadAIModels();
  } else {
    cancelLocalRequest();
    aiCloudLoad();
  }
}

function newConversation() {
  aiCloudNew();
  panel.problem = null;
  $('ai-context').textContent = '';
  $('ai-context').hidden = true;
  $('ai-chat-input').value = '';
  $('ai-chat-input').focus();
}

function panelKeys(event) {
  if (event.key !== 'Escape' || event.isComposing || event.defaultPrevented) return;
  event.preventDefault();
  for (const name of Object.keys(menus)) {
    if (menuOpen(name)) {
      aiMenuClose(name);
      $(menus[name].button).focus();
      return;
    }
  }
  closeAI();
}

function pressOutsideMenus(event) {
  if (event.target.closest && event.target.closest('.ai-pill-wrap')) return;
  for (const name of Object.keys(menus)) if (menuOpen(name)) aiMenuClose(name);
}

function toggleAbout() {
  const about = $('ai-about');
  about.hidden = !about.hidden;
  $('ai-about-toggle').setAttribute('aria-expanded', String(!about.hidden));
}

function redraw() {
  aiOndriState($('ai-panel').dataset.mood);
  applyWidth(panel.width);
  redrawCloud();
  redrawLocal();
  if (panel.problem && !$('ai-context').hidden) showContext(panel.problem);
  if (menuOpen('history')) renderHistory();
}

export function wireAssistant() {
  registerFeature('assistant', { openAI, toggleAI });
  wireCloud({ chooseSource, closeAI, openSupport });
  wireLocal();
  wireTips({ chooseSource });
  wirePlans();
  const aside = $('ai-panel');
  aside.addEventListener('keydown', panelKeys);
  document.addEventListener('pointerdown', pressOutsideMenus);
  $('ai-close').addEventListener('click', () => closeAI());
  $('ai-full').addEventListener('click', () => setFull(document.body.dataset.aiFull !== 'true'));
  $('ai-chat-new').addEventListener('click', newConversation);
  $('ai-about-toggle').addEventListener('click', toggleAbout);
  $('ai-source-button').addEventListener('click', () => toggleMenu('source'));
  $('ai-history-button').addEventListener('click', () => toggleMenu('history'));
  $('ai-history-clear').addEventListener('click', clearHistory);
  for (const id of ['ai-source-cloud', 'ai-source-local']) $(id).addEventListener('change', (event) => chooseSource(event.target.value));
  const handle = $('ai-resize');
  handle.addEventListener('keydown', resizeKeys);
  handle.addEventListener('pointerdown', startDrag);
  handle.addEventListener('pointermove', drag);
  handle.addEventListener('pointerup', endDrag);
  handle.addEventListener('pointercancel', endDrag);
  handle.addEventListener('dblclick', () => storeWidth(aiPanelLimits.standard));
  window.addEventListener('resize', () => applyWidth(panel.width));
  $('support-ai').addEventListener('click', () => {
    $('support-dialog').close();
    openAI();
  });
  onLanguageChange(redraw);

  applyWidth(readStored('tarvolin-ai-panel-width'));
  setPanelOpen(false);
  const source = chosenSource();
  $('ai-source-cloud').checked = source === 'cloud';
  $('ai-source-local').checked = source === 'local';
  aiCloudShow();
  aiBusy(false);
  aiOndriState('idle');
}

// A panel the person left open comes back, without taking focus from the
// file panels; the first start keeps it closed.
export function restoreAssistant() {
  if (readStored('tarvolin-ai-panel') === 'open') openAI(null, currentProtocol(), { focus: false });
}
