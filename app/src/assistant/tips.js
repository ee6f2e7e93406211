// Ondri follows along: the short log of what happened in this window, the
// tip cards at the top of the panel with the program's own explanation, the
// badge and the spoken note while the panel is closed (it never opens by
// itself), and the activity view. Nothing of it leaves this computer until
// the person asks Ondri, and then only the events' share fields do.

import { formatTime, localizeIssue, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { registerFeature } from '../core/features.js';
import { formatSize } from '../core/format.js';
import { onLanguageChange } from '../core/language.js';
import { findSavedSite } from '../sites/dialog.js';
import { aiCloudAsk, aiCloudConsentKnown, aiCloudShow } from './cloud.js';
import {
  ondriBadgeText, ondriCardTypes, ondriConnectType, ondriCardsAfter, ondriEventOf, ondriFailureTypes, ondriIconOf, ondriKnownType,
  ondriLogged, ondriSentForm, ondriStoredEvents, ondriStoredText, ondriSuccessTypes, ondriSummaryCodes,
  ondriSummaryEvents, ondriTipsOn, ondriToneOf,
} from './events.js';
import { aiOndriState, aiPanelShown, chosenSource, readStored, writeStored } from './shell.js';

const eventsKey = 'tarvolin-ondri-events';
const tipsKey = 'tarvolin-ondri-tips';

const ondri = {
  events: [],
  cards: [],
  folded: 0,
  unseen: 0,
  streak: 0,
  queueDone: 0,
  view: 'chat',
  sequence: 0,
  pending: null,
  tipsOn: true,
};

// Handed in by the panel, which imports this module: choosing the source is
// the panel's own.
const panel = { chooseSource: null };

// The log lives in this window's session only; a storage that refuses it
// leaves the log in memory. A queue of small files logs an event per file,
// and each write of the whole log crosses to the browser's process: within a
// short while of the last write the log is written once more at the end of
// the burst, and at once when the page goes away.
const storeGap = 500;
const storing = { at: 0, timer: null };

function writeEvents() {
  clearTimeout(storing.timer);
  storing.timer = null;
  storing.at = Date.now();
  try {
    if (ondri.events.length === 0) sessionStorage.removeItem(eventsKey);
    else sessionStorage.setItem(eventsKey, ondriStoredText(ondri.events));
  } catch {
    // Kept in memory for this page only.
  }
}

function storeEvents() {
  const rest = storing.at + storeGap - Date.now();
  if (ondri.events.length === 0 || rest <= 0) writeEvents();
  else if (!storing.timer) storing.timer = setTimeout(writeEvents, rest);
}

function flushEvents() {
  if (storing.timer) writeEvents();
}

function readEvents() {
  try {
    return sessionStorage.getItem(eventsKey);
  } catch {
    return null;
  }
}

function refreshFigure() {
  aiOndriState($('ai-panel').dataset.mood);
}

function cardsVisible() {
  return aiPanelShown() && ondri.view === 'chat';
}

// Texts

// The texts by type and kind, each key spelled out so the checks find it.
const typeKeys = {
  'connect-ok': 'ondri.type.connect-ok', 'connect-failed': 'ondri.type.connect-failed',
  'disconnected': 'ondri.type.disconnected', 'transfer-done': 'ondri.type.transfer-done',
  'transfer-failed': 'ondri.type.transfer-failed', 'transfer-stopped': 'ondri.type.transfer-stopped',
  'queue-empty': 'ondri.type.queue-empty', 'compare-done': 'ondri.type.compare-done',
  'sync-done': 'ondri.type.sync-done', 'sync-failed': 'ondri.type.sync-failed',
  'schedule-done': 'ondri.type.schedule-done', 'schedule-waiting': 'ondri.type.schedule-waiting',
  'schedule-failed': 'ondri.type.schedule-failed', 'hostkey-new': 'ondri.type.hostkey-new',
  'hostkey-changed': 'ondri.type.hostkey-changed', 'cert-new': 'ondri.type.cert-new',
  'cert-changed': 'ondri.type.cert-changed', 'replace-asked': 'ondri.type.replace-asked',
  'filtered': 'ondri.type.filtered',
};
const titleKeys = {
  'connect-failed': 'ondri.card.connect-failed', 'transfer-failed': 'ondri.card.transfer-failed',
  'hostkey-changed': 'ondri.card.hostkey-changed', 'cert-changed': 'ondri.card.cert-changed',
  'schedule-waiting': 'ondri.card.schedule-waiting', 'schedule-failed': 'ondri.card.schedule-failed',
  'streak': 'ondri.card.streak',
};
const textKeys = {
  'connect-failed': 'ondri.cardText.connect-failed', 'transfer-failed': 'ondri.cardText.transfer-failed',
  'hostkey-changed': 'ondri.cardText.hostkey-changed', 'cert-changed': 'ondri.cardText.cert-changed',
  'schedule-waiting': 'ondri.cardText.schedule-waiting', 'schedule-failed': 'ondri.cardText.schedule-failed',
  'streak': 'ondri.cardText.streak',
};
const directionKeys = {
  'upload': 'ondri.direction.upload', 'download': 'ondri.direction.download', 'relay': 'ondri.direction.relay',
};

function typeText(share) {
  return t(typeKeys[share.type], { count: share.count });
}

function detailText(share) {
  const parts = [];
  if (share.direction) parts.push(t(directionKeys[share.direction]));
  if (share.protocol) parts.push(share.protocol.toUpperCase());
  if (share.code) parts.push(share.code);
  return parts.join(' · ');
}

function cardTitle(card) {
  return t(titleKeys[card.kind], { count: card.streak });
}

function timeNode(at) {
  const node = element('time', formatTime(at));
  node.dateTime = new Date(at).toISOString();
  return node;
}

function icon(name) {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('class', 'glyph');
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
  use.setAttribute('href', `#icon-${name}`);
  svg.append(use);
  return svg;
}

// The badge and what a screen reader hears

function renderBadge() {
  const text = ondriBadgeText(ondri.unseen);
  const badge = $('ondri-badge');
  badge.textContent = text;
  badge.hidden = text === '';
  $('ondri-badge-label').textContent = text === '' ? '' : t('ondri.badge', { count: ondri.unseen });
}

function ondriNotify(card) {
  if (cardsVisible()) return;
  ondri.unseen += 1;
  renderBadge();
  $('ondri-live').textContent = t('ondri.live', { title: cardTitle(card) });
}

function markSeen() {
  if (!cardsVisible() || ondri.unseen === 0) return;
  ondri.unseen = 0;
  renderBadge();
}

export function ondriPanelSeen() {
  markSeen();
}

export function ondriAttention() {
  return ondri.tipsOn && ondri.cards.length > 0;
}

// Cards

function cardExplanation(card) {
  const body = element('div', null, 'ondri-card-text');
  const problem = card.kind !== 'streak' && card.event.local.problem;
  if (problem) {
    const shown = localizeIssue(problem) || problem;
    if (shown.title) body.append(element('p', shown.title));
    if (shown.next) body.append(element('p', shown.next));
  } else {
    body.append(element('p', t(textKeys[card.kind])));
  }
  return body;
}

function cardNode(card) {
  const item = element('li', null, 'ondri-card');
  item.id = card.id;
  item.dataset.kind = card.kind;
  const portrait = element('img', null, 'ondri-card-figure');
  portrait.src = '/brand/ondri/v1/web/01-master-320.webp';
  portrait.alt = '';
  portrait.width = 28;
  portrait.height = 28;
  const body = element('div', null, 'ondri-card-body');
  const head = element('p', null, 'ondri-card-head');
  head.append(element('strong', cardTitle(card), 'ondri-card-title'));
  if (card.kind !== 'streak' && card.times > 1) {
    const times = element('span', `×${card.times}`, 'ondri-card-times');
    times.setAttribute('aria-label', t('ondri.times', { count: card.times }));
    times.setAttribute('role', 'img');
    head.append(times);
  }
  head.append(timeNode(card.event.at));
  const actions = element('div', null, 'ondri-card-actions');
  const explain = element('button', t('ondri.explainMore'), 'primary ondri-explain');
  explain.type = 'button';
  explain.addEventListener('click', () => ondriExplain(card.id));
  const dismiss = element('button', t('ondri.dismiss'), 'ondri-dismiss');
  dismiss.type = 'button';
  dismiss.addEventListener('click', () => ondriDismiss(card.id));
  actions.append(explain, dismiss);
  body.append(head, cardExplanation(card), actions);
  item.append(portrait, body);
  return item;
}

function renderCards() {
  const list = $('ondri-cards');
  const nodes = ondri.cards.map(cardNode);
  if (ondri.folded > 0 && ondri.cards.length > 0) {
    const row = element('li', null, 'ondri-folded');
    const open = element('button', t('ondri.folded', { count: ondri.folded }), 'link-button');
    open.type = 'button';
    open.addEventListener('click', () => ondriView('activity', true));
    row.append(open);
    nodes.push(row);
  }
  list.replaceChildren(...nodes);
  list.hidden = nodes.length === 0;
}

function ondriCard(event, kind) {
  if (!ondri.tipsOn) return;
  ({ cards: ondri.cards, folded: ondri.folded } = ondriCardsAfter(ondri, event, kind, ondri.streak));
  renderCards();
  ondriNotify(ondri.cards[0]);
  refreshFigure();
}

function ondriDismiss(id) {
  const list = $('ondri-cards');
  const hadFocus = list.contains(document.activeElement);
  const index = ondri.cards.findIndex((card) => card.id === id);
  if (index < 0) return;
  ondri.cards = ondri.cards.filter((card) => card.id !== id);
  if (ondri.cards.length === 0) ondri.folded = 0;
  renderCards();
  refreshFigure();
  if (!hadFocus) return;
  const buttons = list.querySelectorAll('.ondri-dismiss');
  const next = buttons[Math.min(index, buttons.length - 1)];
  if (next) next.focus();
  else $('ai-panel').focus();
}

// Recording

export function ondriEvent(type, data = {}) {
  if (!ondriKnownType(type)) return;
  ondri.sequence += 1;
  const event = ondriEventOf(ondri.sequence, Date.now(), type, data);
  ondri.events = ondriLogged(ondri.events, event);
  if (type.startsWith('transfer-')) ondri.queueDone += 1;
  storeEvents();
  if (ondriSuccessTypes.includes(type)) ondri.streak = 0;
  if (ondriFailureTypes.includes(type)) ondri.streak += 1;
  // Asking for the password is no failure worth a tip; the form asks for it.
  if (ondriCardTypes.includes(type) && !(type === 'connect-failed' && event.share.code === 'PASSWORD_REQUIRED')) ondriCard(event, type);
  if (ondri.streak >= 3 && ondriFailureTypes.includes(type)) ondriCard(event, 'streak');
  renderTimeline();
}

// A queue run that ends with nothing waiting sums up the transfers since the
// queue last emptied; none makes no event.
export function ondriQueueEmpty() {
  const count = ondri.queueDone;
  ondri.queueDone = 0;
  if (count > 0) ondriEvent('queue-empty', { count });
}

export function ondriServerName(profile) {
  const site = profile ? findSavedSite(profile) : null;
  return (site && site.name) || '';
}

// Asking Ondri

function ondriAsk(ask) {
  ondri.pending = null;
  aiCloudAsk(ask);
}

async function ondriSendToChat(ask) {
  ondriView('chat');
  if (chosenSource() !== 'cloud') panel.chooseSource('cloud');
  const consent = await aiCloudConsentKnown();
  if (!consent) {
    ondri.pending = ask;
    aiCloudShow();
    const box = $('ai-consent-check');
    if (!$('ai-consent').hidden) box.focus();
    return;
  }
  ondriAsk(ask);
}

export function ondriConsentGiven() {
  if (ondri.pending) ondriAsk(ondri.pending);
}

function ondriExplain(id) {
  const card = ondri.cards.find((c) => c.id === id);
  if (!card) return;
  const { share } = card.event;
  const detail = detailText(share);
  const what = detail ? `${typeText(share)} (${detail})` : typeText(share);
  ondriSendToChat({
    text: t('ondri.explain.ask', { what }),
    codes: share.code ? [share.code] : [],
    protocol: share.protocol,
    events: [ondriSentForm(card.event, Date.now())],
  });
}

function ondriSummarize() {
  const sent = ondriSummaryEvents(ondri.events, Date.now());
  if (sent.length === 0) {
    $('ondri-activity-status').textContent = t('ondri.summary.none');
    return;
  }
  ondriSendToChat({ text: t('ondri.summary.ask', { count: sent.length }), codes: ondriSummaryCodes(sent), protocol: '', events: sent });
}

// The activity view

function timelineNode(event) {
  const { share, local } = event;
  const item = element('li', null, 'ondri-entry');
  item.dataset.tone = ondriToneOf(share.type);
  item.dataset.type = share.type;
  const body = element('div', null, 'ondri-entry-body');
  const head = element('p', null, 'ondri-entry-head');
  head.append(element('span', typeText(share), 'ondri-entry-type'), timeNode(event.at));
  body.append(head);
  const detail = detailText(share);
  if (detail) body.append(element('p', detail, 'ondri-entry-detail'));
  const here = [];
  if (local.server) here.push(local.server);
  if (local.bytes) here.push(formatSize(local.bytes));
  if (here.length > 0) {
    const line = element('p', null, 'ondri-entry-local');
    line.title = t('ondri.localTitle');
    line.append(element('span', t('ondri.localOnly'), 'sr-only'), document.createTextNode(` ${here.join(' · ')}`));
    body.append(line);
  }
  item.append(icon(ondriIconOf(share.type)), body);
  return item;
}

function renderTimeline() {
  const empty = ondri.events.length === 0;
  $('ondri-view-activity').dataset.count = String(ondri.events.length);
  $('ondri-clear').disabled = empty;
  $('ondri-summarize').disabled = empty;
  if (ondri.view !== 'activity') return;
  const list = $('ondri-timeline');
  if (empty) list.replaceChildren(element('li', t('ondri.empty'), 'ondri-empty'));
  else list.replaceChildren(...ondri.events.map(timelineNode));
}

export function ondriView(view, focus = false) {
  ondri.view = view === 'activity' ? 'activity' : 'chat';
  $('ai-panel').dataset.view = ondri.view;
  $('ondri-view-chat').setAttribute('aria-pressed', String(ondri.view === 'chat'));
  $('ondri-view-activity').setAttribute('aria-pressed', String(ondri.view === 'activity'));
  $('ondri-activity').hidden = ondri.view !== 'activity';
  renderTimeline();
  markSeen();
  if (focus) $(ondri.view === 'activity' ? 'ondri-view-activity' : 'ondri-view-chat').focus();
}

function clearActivity() {
  ondri.events = [];
  ondri.folded = 0;
  ondri.queueDone = 0;
  ondri.streak = 0;
  storeEvents();
  renderCards();
  renderTimeline();
  $('ondri-activity-status').textContent = t('ondri.cleared');
  $('ondri-view-activity').focus();
}

function setTips(on) {
  ondri.tipsOn = on;
  writeStored(tipsKey, on ? 'on' : 'off');
  $('ondri-tips-panel').checked = on;
  $('settings-ondri-tips').checked = on;
  if (!on) {
    ondri.cards = [];
    ondri.folded = 0;
    ondri.unseen = 0;
  }
  renderCards();
  renderBadge();
  refreshFigure();
}

function redraw() {
  renderCards();
  renderTimeline();
  renderBadge();
}

export function wireTips({ chooseSource }) {
  panel.chooseSource = chooseSource;
  registerFeature('followAlong', {
    ondriEvent, ondriQueueEmpty, ondriServerName, ondriAttention, ondriPanelSeen, ondriConsentGiven, ondriConnectType,
  });
  $('ondri-view-chat').addEventListener('click', () => ondriView('chat', true));
  $('ondri-view-activity').addEventListener('click', () => ondriView('activity', true));
  $('ondri-summarize').addEventListener('click', ondriSummarize);
  $('ondri-clear').addEventListener('click', clearActivity);
  for (const id of ['ondri-tips-panel', 'settings-ondri-tips']) $(id).addEventListener('change', (event) => setTips(event.target.checked));
  onLanguageChange(redraw);
  window.addEventListener('pagehide', flushEvents);

  ondri.events = ondriStoredEvents(readEvents());
  ondri.sequence = ondri.events.length;
  ondri.tipsOn = ondriTipsOn(readStored(tipsKey));
  $('ondri-tips-panel').checked = ondri.tipsOn;
  $('settings-ondri-tips').checked = ondri.tipsOn;
  ondriView('chat');
  redraw();
}
