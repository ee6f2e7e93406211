// The cloud side of the panel: consent, the conversation with Ondri answered
// by the Tarvolin AI service through the engine, the kept conversations, and
// the problems shown. Answers come in by polling and are always drawn as
// text: markup or a link in an answer stays the characters it is.

import { formatTime, language, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { featureHook, registerFeature } from '../core/features.js';
import { diagnosis } from '../core/problems.js';
import { request } from '../core/request.js';
import { supportEvents } from '../core/support.js';
import { aiOndriState, aiPanelFocus, aiPanelShown, chosenSource, readStored, renderOndriState, writeStored } from './shell.js';
import {
  aiCloudCodesOf, aiCloudLimits, aiCloudLooksSecret, aiCloudPayloadOf, aiCloudPiecesOf, aiCloudPollDelay, aiHistoryEntries,
  aiHistoryKept,
  ondriFigureSource,
} from './logic.js';

const historyKey = 'tarvolin-ai-history';

const cloud = {
  status: { configured: false, consent: false },
  messages: [],
  chatId: '',
  timer: 0,
  streaming: false,
  stopRequested: false,
  codes: [],
  protocol: '',
  // Events the next question carries, set only by a tip's ask.
  events: [],
  statusKnown: false,
  // When the running answer was asked for: the first piece is polled for
  // quickly, for a while.
  askedAt: 0,
  sequence: 0,
  historyId: '',
  problem: null,
  retryAfter: 0,
  checking: false,
};

// Handed in by the panel, which imports this module: switching the source and
// closing the panel are the panel's own.
const panel = { chooseSource: null, closeAI: null, openSupport: null };

// The page's wording of the engine's answer when the engine carries no
// assistant service at all: the same problem as a build without one.
function notSetUp() {
  return { stage: 'Tarvolin AI', code: 'AI_UNAVAILABLE', title: t('aicloud.notSetUp'), next: t('aicloud.notSetUpNext'), parameters: { case: 'notSetUp' } };
}

function engineProblem(problem) {
  return problem && problem.code === 'UNKNOWN_ACTION' ? notSetUp() : problem;
}

// The file asked about (its own area): what goes with a question, and what
// the question keeps of it.
function fileHook(name) {
  return featureHook('fileQuestion', name);
}

function noAnswer() {
  return { stage: 'Tarvolin AI', code: 'AI_RESPONSE', title: t('aicloud.failed'), next: '', worded: true };
}

// History

// The kept conversations' one home: the panel's menu lists and deletes them.
export function historyEntries() {
  return aiHistoryEntries(readStored(historyKey));
}

export function storeHistory(entries) {
  writeStored(historyKey, entries.length > 0 ? JSON.stringify(entries) : null);
}

export function aiHistoryArchive() {
  const before = historyEntries();
  const { entries, id } = aiHistoryKept(before, cloud.messages, cloud.historyId);
  if (entries === before) return;
  cloud.historyId = id;
  storeHistory(entries);
}

// Opening a kept conversation starts over with its messages; it leaves the
// list until this conversation is kept again, under the same id.
export function aiHistoryOpen(id) {
  const entry = historyEntries().find((kept) => kept.id === id);
  if (!entry) return false;
  aiCloudReset();
  cloud.messages = entry.messages
    .filter((m) => m && typeof m.content === 'string')
    .map((m) => ({ role: m.role === 'user' ? 'user' : 'assistant', content: m.content }));
  cloud.historyId = entry.id;
  storeHistory(historyEntries().filter((kept) => kept.id !== entry.id));
  if (chosenSource() !== 'cloud') panel.chooseSource('cloud');
  aiCloudRender(true);
  return true;
}

// The conversation as drawn, for the suggested changes under its answers.
export function aiCloudMessages() {
  return cloud.messages;
}

// Drawing

const starterKeys = [
  ['aicloud.starter.connect', 'aicloud.starter.connectHint'],
  ['aicloud.starter.fingerprint', 'aicloud.starter.fingerprintHint'],
  ['aicloud.starter.upload', 'aicloud.starter.uploadHint'],
];

function drawWelcome(list) {
  const welcome = element('li', null, 'ai-welcome');
  const picture = element('img', null, 'ai-welcome-figure');
  picture.src = ondriFigureSource('02-welcome');
  picture.alt = '';
  picture.width = 120;
  picture.height = 120;
  const starters = element('div', null, 'ai-starters');
  for (const [title, hint] of starterKeys) {
    const button = element('button', null, 'ai-starter');
    button.type = 'button';
    button.append(element('span', t(title), 'ai-starter-title'), element('span', t(hint), 'ai-starter-hint'));
    button.addEventListener('click', () => {
      $('ai-chat-input').value = t(title);
      aiCloudSend();
    });
    starters.append(button);
  }
  welcome.append(picture, element('p', t('aicloud.empty'), 'ai-welcome-text'), starters);
  list.replaceChildren(welcome);
}

// `tools(code, number)` gives what stands under a code block, or nothing.
function formatted(text, tools) {
  const body = element('div', null, 'ai-message-text');
  let blocks = 0;
  for (const piece of aiCloudPiecesOf(text)) {
    if (piece.kind === 'code') {
      const pre = element('pre', null, 'ai-code');
      pre.append(element('code', piece.text));
      body.append(pre);
      const under = tools ? tools(piece.text, blocks) : null;
      if (under) body.append(under);
      blocks += 1;
    } else {
      body.append(element('p', piece.text));
    }
  }
  return body;
}

async function copyAnswer(text) {
  try {
    await navigator.clipboard.writeText(text);
    $('ai-chat-status').textContent = t('aicloud.copied');
  } catch {
    $('ai-chat-status').textContent = t('aicloud.copyFailed');
  }
}

export function aiCloudMessageNode(message) {
  const item = element('li', null, `ai-message ai-message-${message.role === 'user' ? 'user' : 'assistant'}`);
  item.dataset.role = message.role === 'user' ? 'user' : 'assistant';
  const who = element('p', null, 'ai-who');
  if (message.role !== 'user') {
    const portrait = element('img', null, 'ai-who-figure');
    portrait.src = ondriFigureSource('07-listening');
    portrait.alt = '';
    portrait.width = 20;
    portrait.height = 20;
    who.append(portrait);
  }
  who.append(element('span', message.role === 'user' ? t('aicloud.you') : t('aicloud.ondri')));
  item.append(who);
  const chip = message.attachment && fileHook('ondriFileChipNode');
  if (chip) item.append(chip(message.attachment.name, message.attachment.truncated === true));
  // A block still being written is no change yet.
  const decorate = message.role !== 'user' && !message.pending ? featureHook('ondriChange', 'ondriChangeDecorator') : null;
  if (message.pending && !message.content) item.append(element('p', t('aicloud.writing'), 'ai-writing'));
  else item.append(formatted(message.content, decorate ? decorate(message) : null));
  if (message.cancelled) item.append(element('p', t('aicloud.stoppedNote'), 'ai-note'));
  if (message.truncated) item.append(element('p', t('aicloud.truncated'), 'ai-note'));
  const planCard = message.ondriPlan ? featureHook('ondriPlans', 'ondriPlanCard') : null;
  if (planCard) item.append(planCard(message));
  if (message.role !== 'user' && !message.pending && message.content) {
    const copy = element('button', t('aicloud.copy'), 'link-button ai-copy');
    copy.type = 'button';
    copy.addEventListener('click', () => copyAnswer(message.content));
    item.append(copy);
  }
  return item;
}

function nearBottom(list) {
  return list.scrollHeight - list.scrollTop - list.clientHeight <= 40;
}

// The button of a code block (an answer's "Show as change") that has focus,
// as the message and block it belongs to, so that the redrawn list gives
// focus back to its new copy.
function focusedBlockButton(list) {
  const active = document.activeElement;
  if (!(active instanceof HTMLButtonElement) || !list.contains(active) || !active.dataset.block) return null;
  const item = active.closest('.ai-message');
  const at = item ? [...list.children].indexOf(item) : -1;
  return at < 0 ? null : { at, block: active.dataset.block, className: active.className };
}

function refocusBlockButton(list, focused) {
  if (!focused) return;
  const item = list.children[focused.at];
  const button = item ? [...item.querySelectorAll('button[data-block]')].find((b) => b.dataset.block === focused.block && b.className === focused.className) : null;
  if (button) button.focus();
}

export function aiCloudRender(follow = false) {
  const list = $('ai-messages');
  const wasNear = nearBottom(list);
  const focused = focusedBlockButton(list);
  if (cloud.messages.length === 0) drawWelcome(list);
  else list.replaceChildren(...cloud.messages.map(aiCloudMessageNode));
  if (follow || wasNear) list.scrollTop = list.scrollHeight;
  refocusBlockButton(list, focused);
  renderOndriState();
}

// A streaming answer replaces only its own item.
export function aiCloudRenderMessage(message) {
  const list = $('ai-messages');
  const index = cloud.messages.indexOf(message);
  const old = list.children[index];
  if (index < 0 || !old || !old.classList.contains('ai-message')) {
    aiCloudRender();
    return;
  }
  const wasNear = nearBottom(list);
  old.replaceWith(aiCloudMessageNode(message));
  if (wasNear) list.scrollTop = list.scrollHeight;
}

// State of the form

function sendAllowed() {
  return cloud.status.configured && cloud.status.consent && !cloud.streaming;
}

export function aiCloudBusy(busy) {
  const was = cloud.streaming;
  cloud.streaming = busy;
  const active = document.activeElement;
  if (active === $('ai-chat-send') || active === $('ai-chat-stop')) $('ai-chat-input').focus();
  $('ai-chat-send').disabled = !sendAllowed();
  $('ai-chat-send').hidden = busy;
  $('ai-chat-stop').hidden = !busy;
  $('ai-chat-stop').disabled = false;
  // A redraw while idle keeps what the line says (a stopped answer, a copy).
  if (busy || was) $('ai-chat-status').textContent = busy ? t('aicloud.writingStatus') : '';
  const planRender = featureHook('ondriPlans', 'ondriPlanRender');
  if (planRender) planRender();
}

export function aiCloudStreaming() {
  return cloud.streaming;
}

export function aiCloudConsented() {
  return cloud.status.configured && cloud.status.consent;
}

// What Ondri's plans do to the conversation: a plan's question and pending
// answer are messages like any other, and a plan's request is dropped the
// same way a chat's is, by the sequence moving on.
export function aiCloudConversation() {
  return {
    sequence: () => cloud.sequence,
    advance: () => {
      cloud.sequence += 1;
      return cloud.sequence;
    },
    add: (...messages) => {
      cloud.messages.push(...messages);
    },
    remove: (...messages) => {
      cloud.messages = cloud.messages.filter((m) => !messages.includes(m));
    },
  };
}

function renderSettingsLine() {
  const line = $('settings-ai-status');
  line.textContent = t(cloud.status.consent ? 'aicloud.settings.on' : 'aicloud.settings.off');
  $('settings-ai-withdraw').disabled = !cloud.status.consent;
}

export function aiCloudError(problem, retryAfter = 0) {
  const box = $('ai-chat-error');
  cloud.problem = problem || null;
  cloud.retryAfter = problem ? retryAfter : 0;
  box.replaceChildren();
  box.hidden = !problem;
  if (!problem) {
    if (!cloud.streaming) aiOndriState('idle');
    return;
  }
  aiOndriState('error');
  const shown = diagnosis(problem);
  // The chat is where the assistant already is: no asking it about itself.
  for (const ask of shown.querySelectorAll('.ask-ai')) ask.remove();
  if (problem.code === 'AI_RATE_LIMIT' && retryAfter > 0) {
    shown.append(element('p', t('aicloud.retryAt', { time: formatTime(Date.now() + retryAfter * 1000) }), 'ai-retry'));
  }
  if (problem.code === 'AI_UNAVAILABLE' || problem.code === 'AI_BUSY') {
    const actions = element('div', null, 'ai-error-actions');
    const useLocal = element('button', t('aicloud.useLocal'));
    useLocal.type = 'button';
    useLocal.addEventListener('click', () => panel.chooseSource('local'));
    const help = element('button', t('aicloud.openHelp'));
    help.type = 'button';
    help.addEventListener('click', () => {
      panel.closeAI({ returnFocus: false });
      panel.openSupport();
    });
    actions.append(useLocal, help);
    shown.append(actions);
  }
  box.append(shown);
}

function consentShown() {
  return cloud.status.configured && !cloud.status.consent;
}

export function aiCloudShow() {
  const local = chosenSource() === 'local';
  $('ai-cloud').hidden = local;
  $('ai-local').hidden = !local;
  $('ai-consent').hidden = local || !consentShown();
  $('ai-chat').hidden = local || consentShown();
  $('ai-chat-new').hidden = local || consentShown();
  $('ai-consent-accept').disabled = !$('ai-consent-check').checked;
  $('ai-source-label').textContent = t(local ? 'aicloud.source.local' : 'aicloud.source.cloud');
  aiCloudBusy(cloud.streaming);
  renderOndriState();
  const refreshFile = fileHook('ondriFileRefresh');
  if (refreshFile) refreshFile();
}

function takeStatus(answer) {
  const status = answer && answer.aiCloud && typeof answer.aiCloud === 'object' ? answer.aiCloud : {};
  cloud.status = { configured: status.configured === true, consent: status.consent === true };
  if (!answer || !answer.error) cloud.statusKnown = true;
  renderSettingsLine();
}

export async function aiCloudLoad() {
  const sequence = cloud.sequence;
  // The answers move focus only where the person has not moved it meanwhile:
  // a tip dismissed while the status was on its way keeps its place.
  const focused = document.activeElement;
  const focusUnmoved = (target) => {
    if (document.activeElement === focused) aiPanelFocus(target);
  };
  const answer = await request('ai-cloud-status', {}, { quiet: true });
  if (sequence !== cloud.sequence || !aiPanelShown()) return;
  takeStatus(answer);
  aiCloudShow();
  if (chosenSource() !== 'cloud') return;
  if (answer.error) {
    aiCloudError(engineProblem(answer.error));
    return;
  }
  if (consentShown()) {
    focusUnmoved($('ai-consent-check'));
    return;
  }
  const shown = cloud.problem;
  const health = await request('ai-cloud-health', {}, { quiet: true });
  if (sequence !== cloud.sequence || !aiPanelShown() || chosenSource() !== 'cloud') return;
  // A problem shown meanwhile (a plan the page refused, say) is newer than this answer.
  if (cloud.problem !== shown) return;
  aiCloudError(engineProblem(health.error) || null);
  focusUnmoved($('ai-chat-input'));
}

// Consent

export async function aiCloudConsent(given) {
  const fromSettings = !given && $('settings-dialog').open;
  const answer = await request('ai-cloud-consent', { consent: given });
  if (answer.error) {
    const box = fromSettings ? $('settings-error') : $('ai-consent-error');
    box.replaceChildren(diagnosis(answer.error));
    box.hidden = false;
    return;
  }
  $('ai-consent-error').hidden = true;
  takeStatus(answer);
  if (!given) {
    // The conversation and every kept one go with the consent.
    aiCloudReset({ archive: false });
    storeHistory([]);
    $('ai-consent-check').checked = false;
    if (fromSettings) $('settings-status').textContent = t('aicloud.settings.withdrawn');
  }
  if (aiPanelShown()) {
    aiCloudShow();
    if (given) aiCloudLoad();
  }
  const waiting = given && featureHook('followAlong', 'ondriConsentGiven');
  if (waiting) waiting();
}

// The consent as the engine last told it; asked for once when not known yet.
export async function aiCloudConsentKnown() {
  if (!cloud.statusKnown) {
    const answer = await request('ai-cloud-status', {}, { quiet: true });
    if (!answer.error) takeStatus(answer);
  }
  return cloud.status.consent;
}

export async function aiCloudSettingsLoad() {
  renderSettingsLine();
  const answer = await request('ai-cloud-status', {}, { quiet: true });
  if (!answer.error) takeStatus(answer);
}

// The conversation

export function aiCloudCodes(problem) {
  cloud.codes = aiCloudCodesOf(problem && problem.code, supportEvents);
  return cloud.codes;
}

export function aiCloudPayload() {
  const filePayload = fileHook('ondriFilePayload');
  const attachment = filePayload ? filePayload() : null;
  return aiCloudPayloadOf({
    messages: cloud.messages, codes: cloud.codes, protocol: cloud.protocol, language: language(), events: cloud.events, attachment,
  });
}

// What the file question needs to know of the chat: whether a question may
// go now, and whether an answer is being written.
export function aiCloudState() {
  return { configured: cloud.status.configured, consent: cloud.status.consent, streaming: cloud.streaming };
}

function hideSecret() {
  $('ai-secret').hidden = true;
}

// The engine's scan, the one that masks what leaves, decides with the page's
// own rule beside it; an engine that cannot answer leaves the page's rule.
export async function aiCloudSecretCheck(text) {
  if (aiCloudLooksSecret(text)) return true;
  const answer = await request('ai-secret-scan', { text }, { quiet: true });
  return !answer.error && Array.isArray(answer.secrets) && answer.secrets.length > 0;
}

function stopPolling() {
  if (cloud.timer) clearTimeout(cloud.timer);
  cloud.timer = 0;
}

export async function aiCloudSend(confirmed = false) {
  if (cloud.streaming) return;
  if (!cloud.status.consent) {
    if (cloud.status.configured) aiCloudShow();
    return;
  }
  const field = $('ai-chat-input');
  const text = field.value.trim();
  if (text === '') {
    field.focus();
    return;
  }
  if (!confirmed) {
    if (cloud.checking) return;
    const sequence = cloud.sequence;
    cloud.checking = true;
    const secret = await aiCloudSecretCheck(text).finally(() => {
      cloud.checking = false;
    });
    if (sequence !== cloud.sequence || cloud.streaming) return;
    if (secret) {
      $('ai-secret').hidden = false;
      $('ai-secret-edit').focus();
      return;
    }
  }
  hideSecret();
  const fileMessage = fileHook('ondriFileMessage');
  const question = { role: 'user', content: text, ...(fileMessage ? fileMessage() : null) };
  cloud.messages.push(question);
  const payload = aiCloudPayload();
  cloud.events = [];
  const answer = { role: 'assistant', content: '', pending: true };
  cloud.messages.push(answer);
  field.value = '';
  cloud.stopRequested = false;
  aiCloudError(null);
  $('ai-chat-live').textContent = '';
  aiCloudBusy(true);
  aiOndriState('thinking');
  aiCloudRender(true);
  cloud.sequence += 1;
  const sequence = cloud.sequence;
  const started = await request('ai-cloud-chat', { aiChat: payload });
  if (sequence !== cloud.sequence) return;
  const chatId = started.aiChat && typeof started.aiChat.chatId === 'string' ? started.aiChat.chatId : '';
  if (started.error || !chatId) {
    cloud.messages = cloud.messages.filter((m) => m !== question && m !== answer);
    field.value = text;
    aiCloudBusy(false);
    aiCloudRender();
    aiCloudError(engineProblem(started.error) || noAnswer());
    field.focus();
    return;
  }
  cloud.chatId = chatId;
  if (cloud.stopRequested) request('ai-cloud-chat-cancel', { chatId }, { quiet: true });
  cloud.askedAt = Date.now();
  poll(sequence, answer);
}

async function poll(sequence, answer) {
  cloud.timer = 0;
  const progress = await request('ai-cloud-chat-progress', { chatId: cloud.chatId }, { quiet: true });
  if (sequence !== cloud.sequence) return;
  const snapshot = progress.aiChat;
  if (progress.error || !snapshot || typeof snapshot !== 'object') {
    finish(answer, { done: true, error: progress.error || noAnswer() });
    return;
  }
  if (typeof snapshot.text === 'string' && snapshot.text !== answer.content) {
    answer.content = snapshot.text;
    if (!snapshot.done) aiOndriState('explaining');
    aiCloudRenderMessage(answer);
  }
  if (!snapshot.done) {
    cloud.timer = setTimeout(() => poll(sequence, answer), aiCloudPollDelay(answer.content !== '', Date.now() - cloud.askedAt));
    return;
  }
  finish(answer, snapshot);
}

function finish(answer, snapshot) {
  answer.pending = false;
  answer.cancelled = snapshot.cancelled === true;
  answer.truncated = snapshot.truncated === true;
  if (typeof snapshot.text === 'string') answer.content = snapshot.text;
  cloud.chatId = '';
  if (!answer.content) cloud.messages = cloud.messages.filter((m) => m !== answer);
  aiCloudBusy(false);
  aiCloudRender();
  const error = snapshot.error || null;
  aiCloudError(error, error ? (error.retryAfter || snapshot.retryAfter || 0) : 0);
  if (answer.cancelled) $('ai-chat-status').textContent = t('aicloud.stopped');
  if (answer.content && !error) $('ai-chat-live').textContent = t('aicloud.answered', { text: answer.content });
  aiPanelFocus($('ai-chat-input'));
}

export function aiCloudStop() {
  const planStop = featureHook('ondriPlans', 'ondriPlanStop');
  if (planStop && planStop()) return;
  if (!cloud.streaming) return;
  // A disabled button drops focus to the page; the question field keeps it.
  if (document.activeElement === $('ai-chat-stop')) $('ai-chat-input').focus();
  $('ai-chat-stop').disabled = true;
  cloud.stopRequested = true;
  if (cloud.chatId) request('ai-cloud-chat-cancel', { chatId: cloud.chatId }, { quiet: true });
}

// Starts the conversation over; an answer being written is stopped.
export function aiCloudReset({ archive = true } = {}) {
  if (archive) aiHistoryArchive();
  cloud.historyId = '';
  if (cloud.streaming && cloud.chatId) request('ai-cloud-chat-cancel', { chatId: cloud.chatId }, { quiet: true });
  cloud.sequence += 1;
  stopPolling();
  cloud.messages = [];
  cloud.chatId = '';
  cloud.stopRequested = false;
  cloud.events = [];
  aiCloudBusy(false);
  aiCloudError(null);
  hideSecret();
  $('ai-chat-live').textContent = '';
  $('ai-chat-status').textContent = '';
  const clearFile = fileHook('ondriFileClear');
  if (clearFile) clearFile();
  aiCloudRender();
}

// Reports whether the cloud source takes the panel; for the local source the
// local form does. With a problem the question about its code waits in the
// field, sent only when the person sends it.
export function aiCloudOpen(problem, protocol) {
  cloud.protocol = typeof protocol === 'string' ? protocol : '';
  const code = problem && problem.code;
  if (code || cloud.messages.length === 0) aiCloudCodes(problem);
  if (code) {
    aiCloudReset();
    $('ai-chat-input').value = t('aicloud.suggest', { code });
  } else if (!$('ai-messages').firstChild) {
    aiCloudRender();
  }
  hideSecret();
  $('ai-consent-check').checked = false;
  aiCloudShow();
  if (chosenSource() === 'local') return false;
  aiCloudLoad();
  return true;
}

// A question the page wrote from share fields alone (a tip's Explain more, a
// summary): a new conversation with its own codes, protocol and events, sent
// without the secret check, since no word of it came from the person.
// Nothing happens while an answer is being written.
export function aiCloudAsk({ text, codes = [], protocol = '', events = [] }) {
  if (cloud.streaming) return false;
  aiCloudReset();
  cloud.codes = codes.slice(0, aiCloudLimits.codes);
  cloud.protocol = protocol;
  cloud.events = events.slice(0, aiCloudLimits.events);
  $('ai-chat-input').value = text;
  aiCloudSend(true);
  return true;
}

// A new conversation begins without the codes of an earlier problem.
export function aiCloudNew() {
  aiCloudReset();
  aiCloudCodes(null);
}

export function redrawCloud() {
  aiCloudRender();
  aiCloudShow();
  renderSettingsLine();
  if (!cloud.problem) return;
  let shown = cloud.problem;
  if (typeof shown.reworded === 'function') shown = shown.reworded();
  else if (shown.parameters && shown.parameters.case === 'notSetUp') shown = notSetUp();
  aiCloudError(shown, cloud.retryAfter);
}

export function wireCloud({ chooseSource, closeAI, openSupport }) {
  panel.chooseSource = chooseSource;
  panel.closeAI = closeAI;
  panel.openSupport = openSupport;
  $('ai-chat-form').addEventListener('submit', (event) => {
    event.preventDefault();
    aiCloudSend();
  });
  const field = $('ai-chat-input');
  field.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    if (!$('ai-chat-send').disabled) aiCloudSend();
  });
  field.addEventListener('input', () => {
    hideSecret();
    field.style.height = '';
    field.style.height = `${Math.min(field.scrollHeight, 9 * 16)}px`;
  });
  $('ai-secret-edit').addEventListener('click', () => {
    hideSecret();
    field.focus();
  });
  $('ai-secret-send').addEventListener('click', () => aiCloudSend(true));
  $('ai-chat-stop').addEventListener('click', aiCloudStop);
  $('ai-consent-check').addEventListener('change', () => {
    $('ai-consent-accept').disabled = !$('ai-consent-check').checked;
  });
  $('ai-consent-accept').addEventListener('click', () => {
    if ($('ai-consent-check').checked) aiCloudConsent(true);
  });
  $('settings-ai-withdraw').addEventListener('click', () => aiCloudConsent(false));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') aiHistoryArchive();
  });
  registerFeature('cloudChat', { aiCloudSettingsLoad });
  renderSettingsLine();
  aiCloudRender();
}
