// The local-model form: the models installed in the Ollama service on this
// computer, and one explanation of the problem the panel was opened for.
// Only the problem's code and the protocol go to the engine; what the model
// answers is shown as text and never acted on.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { aiOndriState, aiPanelFocus, aiPanelShown } from './shell.js';

// One request at a time: a newer one, the cancel button or a closing panel
// advances the sequence, so an answer that arrives after it is dropped.
const local = { controller: null, sequence: 0, busy: false, problem: null, protocol: 'sftp', statusKey: '' };

export function localFor(problem, protocol) {
  if (problem) local.problem = problem;
  local.protocol = protocol || 'sftp';
}

function startRequest() {
  if (local.controller) local.controller.abort();
  local.controller = new AbortController();
  local.sequence += 1;
  return { signal: local.controller.signal, sequence: local.sequence };
}

function superseded(sequence) {
  return sequence !== local.sequence || !aiPanelShown();
}

function finishRequest() {
  local.controller = null;
  aiBusy(false);
}

export function aiBusy(busy) {
  local.busy = busy;
  const select = $('ai-model');
  const cancel = $('ai-cancel');
  const focused = document.activeElement;
  // A control that is disabled or hidden under focus would drop it to the page.
  const losing = busy ? [select, $('ai-reload'), $('ai-ask')].includes(focused) : focused === cancel;
  select.disabled = busy;
  $('ai-reload').disabled = busy;
  $('ai-ask').disabled = busy || select.value === '';
  cancel.hidden = !busy;
  if (losing) (busy ? cancel : select).focus();
}

// The status line by key, so a change of language words it again.
function setStatus(key) {
  local.statusKey = key;
  $('ai-status').textContent = key ? t(key) : '';
}

export function redrawLocal() {
  setStatus(local.statusKey);
  const select = $('ai-model');
  if (select.options.length === 1 && select.options[0].value === '') select.options[0].textContent = t('html.ai-model-first');
}

export function hideLocalResult() {
  const answer = $('ai-answer');
  answer.textContent = '';
  answer.hidden = true;
  showDialogError('ai-error', null);
}

// Ends a running request without an answer: the panel closes, or the person
// cancels.
export function cancelLocalRequest() {
  if (!local.controller && !local.busy) return;
  local.sequence += 1;
  if (local.controller) local.controller.abort();
  local.controller = null;
  aiBusy(false);
}

function fillModels(names) {
  const select = $('ai-model');
  const before = select.value;
  if (names.length === 0) {
    select.replaceChildren(element('option', t('html.ai-model-first')));
    select.firstChild.value = '';
    return;
  }
  select.replaceChildren(...names.map((name) => {
    const option = element('option', name);
    option.value = name;
    return option;
  }));
  if (names.includes(before)) select.value = before;
}

export async function loadAIModels() {
  const { signal, sequence } = startRequest();
  aiBusy(true);
  showDialogError('ai-error', null);
  setStatus('ai.looking');
  const answer = await request('ai-models', {}, { signal });
  if (superseded(sequence)) return;
  const names = Array.isArray(answer.models) ? answer.models.filter((name) => typeof name === 'string' && name !== '') : [];
  fillModels(answer.error ? [] : names);
  if (answer.error) {
    showDialogError('ai-error', answer.error);
    setStatus('');
  } else {
    setStatus(names.length > 0 ? 'ai.choose' : 'ai.none');
  }
  aiOndriState(answer.error ? 'error' : 'idle');
  finishRequest();
}

export async function askAI(event) {
  if (event) event.preventDefault();
  if ($('ai-ask').disabled) return;
  const model = $('ai-model').value;
  const { signal, sequence } = startRequest();
  aiBusy(true);
  hideLocalResult();
  setStatus('ai.asking');
  aiOndriState('thinking');
  const code = local.problem && typeof local.problem.code === 'string' ? local.problem.code : '';
  const answer = await request('ai-explain', { model, diagnosticCode: code, profile: { protocol: local.protocol } }, { signal });
  if (superseded(sequence)) return;
  if (answer.error || typeof answer.advice !== 'string') {
    showDialogError('ai-error', answer.error || { stage: 'AI troubleshooting', code: 'AI_RESPONSE', title: t('ai.noAnswer'), next: '', worded: true });
    setStatus('');
    aiOndriState('error');
    finishRequest();
    return;
  }
  aiOndriState('idle');
  const shown = $('ai-answer');
  shown.textContent = answer.advice;
  shown.hidden = false;
  setStatus('ai.ready');
  finishRequest();
  aiPanelFocus(shown);
}

function cancelByPerson() {
  cancelLocalRequest();
  setStatus('');
  $('ai-model').focus();
}

export function wireLocal() {
  $('ai-form').addEventListener('submit', askAI);
  $('ai-model').addEventListener('change', () => aiBusy(local.busy));
  $('ai-reload').addEventListener('click', () => loadAIModels());
  $('ai-cancel').addEventListener('click', cancelByPerson);
}
