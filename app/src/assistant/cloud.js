// The cloud side of the panel as far as this version goes: the engine's
// status of the Tarvolin AI service, the chat's frame and the problem it
// shows. No service of Tarvolin's exists yet, so the engine answers that it
// is not set up, Send stays disabled, and the problem offers the local model
// and Help & support instead.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { diagnosis } from '../core/problems.js';
import { request } from '../core/request.js';
import { aiOndriState, aiPanelFocus, aiPanelShown, chosenSource, renderOndriState } from './shell.js';
import { ondriFigureSource } from './logic.js';

const cloud = { status: { configured: false, consent: false }, sequence: 0, problem: null };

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

function drawEmptyChat() {
  const list = $('ai-messages');
  const welcome = element('li', null, 'ai-welcome');
  const picture = element('img', null, 'ai-welcome-figure');
  picture.src = ondriFigureSource('02-welcome');
  picture.alt = '';
  picture.width = 120;
  picture.height = 120;
  welcome.append(picture, element('p', t('aicloud.empty'), 'ai-welcome-text'));
  list.replaceChildren(welcome);
}

function renderSendState() {
  $('ai-chat-send').disabled = !cloud.status.configured || !cloud.status.consent;
}

export function aiCloudError(problem) {
  const box = $('ai-chat-error');
  cloud.problem = problem || null;
  box.replaceChildren();
  box.hidden = !problem;
  if (!problem) {
    aiOndriState('idle');
    return;
  }
  aiOndriState('error');
  const shown = diagnosis(problem);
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

export function aiCloudShow() {
  const local = chosenSource() === 'local';
  $('ai-cloud').hidden = local;
  $('ai-local').hidden = !local;
  $('ai-chat').hidden = local;
  $('ai-chat-new').hidden = local;
  $('ai-source-label').textContent = t(local ? 'aicloud.source.local' : 'aicloud.source.cloud');
  renderSendState();
  renderOndriState();
}

export async function aiCloudLoad() {
  cloud.sequence += 1;
  const sequence = cloud.sequence;
  const answer = await request('ai-cloud-status', {}, { quiet: true });
  if (sequence !== cloud.sequence || !aiPanelShown()) return;
  const status = answer.aiCloud && typeof answer.aiCloud === 'object' ? answer.aiCloud : {};
  cloud.status = { configured: status.configured === true, consent: status.consent === true };
  aiCloudShow();
  if (chosenSource() !== 'cloud') return;
  if (answer.error) {
    aiCloudError(engineProblem(answer.error));
    return;
  }
  // The consent card that asks first belongs with the chat itself.
  if (cloud.status.configured && !cloud.status.consent) return;
  const health = await request('ai-cloud-health', {}, { quiet: true });
  if (sequence !== cloud.sequence || !aiPanelShown() || chosenSource() !== 'cloud') return;
  aiCloudError(engineProblem(health.error) || null);
  aiPanelFocus($('ai-chat-input'));
}

// Starts the conversation over: with a problem, the question about its code
// waits in the field, sent only when the person sends it.
export function aiCloudReset() {
  cloud.sequence += 1;
  drawEmptyChat();
  $('ai-chat-live').textContent = '';
  $('ai-chat-status').textContent = '';
  renderOndriState();
}

// Reports whether the cloud source takes the panel; for the local source the
// local form does.
export function aiCloudOpen(problem) {
  if (problem && problem.code) {
    aiCloudReset();
    $('ai-chat-input').value = t('aicloud.suggest', { code: problem.code });
  } else if (!$('ai-messages').firstChild) {
    drawEmptyChat();
  }
  aiCloudShow();
  if (chosenSource() === 'local') return false;
  aiCloudLoad();
  return true;
}

export function redrawCloud() {
  if (!$('ai-messages').querySelector('.ai-message')) drawEmptyChat();
  aiCloudShow();
  if (cloud.problem) aiCloudError(cloud.problem.parameters && cloud.problem.parameters.case === 'notSetUp' ? notSetUp() : cloud.problem);
}

export function wireCloud({ chooseSource, closeAI, openSupport }) {
  panel.chooseSource = chooseSource;
  panel.closeAI = closeAI;
  panel.openSupport = openSupport;
  // Until the chat sends, Enter in the field and the disabled Send do nothing.
  $('ai-chat-form').addEventListener('submit', (event) => event.preventDefault());
  $('ai-chat-input').addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    if (!$('ai-chat-send').disabled) $('ai-chat-form').requestSubmit();
  });
  drawEmptyChat();
}
