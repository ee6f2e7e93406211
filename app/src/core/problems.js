// The ways a problem is shown: the problem box, the page-wide notice and the
// folder status line.

import { localizeIssue, t } from '../../i18n/lookup.js';
import { $, element } from './dom.js';
import { featureHook } from './features.js';
import { state } from './state.js';

function visibleProtocol() {
  return (state.profile && state.profile.protocol) || 'sftp';
}

export function diagnosis(problem, protocol) {
  const shown = localizeIssue(problem) || {};
  const box = element('div', null, 'diagnosis');
  box.append(element('strong', shown.title || '', 'diagnosis-title'), element('p', shown.next || '', 'diagnosis-next'));
  if (shown.stage && shown.code) {
    const details = element('details', null, 'technical');
    details.append(element('summary', t('diag.technical')), element('code', `${shown.stage} / ${shown.code}`));
    box.append(details);
  }
  const openAI = featureHook('assistant', 'openAI');
  if (shown.code && !shown.code.startsWith('AI_') && openAI) {
    const ask = element('button', t('diag.askAI'), 'ask-ai');
    ask.type = 'button';
    ask.addEventListener('click', () => openAI(problem, protocol || visibleProtocol()));
    box.append(ask);
  }
  return box;
}

// A problem the page words itself, shown where the engine's are.
export function textProblem(text) {
  return { stage: '', code: '', title: text, next: '' };
}

// A dialog's error box: the problem, or hidden without one.
export function showDialogError(id, problem) {
  const box = $(id);
  box.replaceChildren();
  if (!problem) {
    box.hidden = true;
    return;
  }
  box.append(diagnosis(problem, visibleProtocol()));
  box.hidden = false;
}

export function notice(problem) {
  const banner = $('notice');
  banner.replaceChildren();
  if (!problem) {
    banner.hidden = true;
    delete banner.dataset.kind;
    return;
  }
  banner.dataset.kind = problem.warning ? 'warning' : 'error';
  banner.append(diagnosis(problem));
  banner.hidden = false;
}

export function setFolderStatus(text) {
  const line = $('folder-status');
  line.textContent = text || '';
  line.hidden = !text;
}

