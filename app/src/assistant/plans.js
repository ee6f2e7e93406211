// Ondri's plans: "Make a plan" turns the task in the chat's field into a
// proposal the engine checked and this page checks again, drawn as a card
// after Ondri's answer. "Show plan" only opens the program's own preview:
// paused queue jobs that the queue's own Resume starts, or the folder
// comparison with its update plan, which runs only with its own Apply.
// Nothing a plan proposes ever deletes.

import { language, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { registerFeature } from '../core/features.js';
import { waitingJobs } from '../core/locks.js';
import { request } from '../core/request.js';
import { setQueuePaused, state } from '../core/state.js';
import { planActions } from '../compare/logic.js';
import {
  comparisonState, openComparison, renderComparison, scanComparisonFolders, showComparisonHint, startPlanApply,
} from '../compare/dialog.js';
import { openFolder } from '../panels/folders.js';
import { enqueue, showPage } from '../queue/jobs.js';
import {
  aiCloudBusy, aiCloudConsented, aiCloudConversation, aiCloudError, aiCloudRender, aiCloudRenderMessage,
  aiCloudSecretCheck, aiCloudShow, aiCloudStreaming,
} from './cloud.js';
import {
  ondriPlanJobs, ondriPlanLimit, ondriPlanProposalValid, ondriPlanRowsApplied, ondriPlanTaskOf,
} from './plan-rules.js';
import { aiOndriState, aiPanelFocus } from './shell.js';

// `sequence`: the chat's sequence of the plan being made, `text` its task and
// `pair` its question and pending answer; `scanFor`: the plan whose
// comparison scan runs; `active`: the plan whose comparison is on screen,
// with that scan's id.
const ondriPlanState = { busy: false, sequence: 0, ids: 0, scanFor: null, active: null, text: '', pair: [] };

const actionNames = {
  upload: 'ondriPlan.action.upload', download: 'ondriPlan.action.download',
  'sync-upload': 'ondriPlan.action.syncUpload', 'sync-download': 'ondriPlan.action.syncDownload',
};

// A reset of the conversation advances its sequence: a plan of an earlier
// one is no longer being made.
function planBusy() {
  return ondriPlanState.busy && ondriPlanState.sequence === aiCloudConversation().sequence();
}

// The page's own problem, worded again in the language chosen later.
function pageProblem(titleKey, nextKey, code = '', values = {}) {
  return {
    stage: '', code, title: t(titleKey), next: t(nextKey, values), parameters: { nextReworded: true },
    reworded: () => pageProblem(titleKey, nextKey, code, values),
  };
}

export function ondriPlanRender() {
  const button = $('ondri-plan-make');
  button.hidden = false;
  const disabled = aiCloudStreaming() || planBusy() || !aiCloudConsented();
  // A disabled button drops focus to the page; the question field keeps it.
  if (disabled && document.activeElement === button) $('ai-chat-input').focus();
  button.disabled = disabled;
}

function status(text) {
  $('ai-chat-status').textContent = text;
}

export async function ondriPlanMake() {
  if (planBusy() || aiCloudStreaming()) return;
  if (!aiCloudConsented()) {
    aiCloudShow();
    return;
  }
  const field = $('ai-chat-input');
  const { task, problem } = ondriPlanTaskOf(field.value);
  if (problem === 'empty') {
    status(t('ondriPlan.writeTask'));
    field.focus();
    return;
  }
  if (problem === 'long') {
    aiCloudError(pageProblem('ondriPlan.tooLong', 'ondriPlan.tooLongNext', '', { count: ondriPlanLimit }));
    field.focus();
    return;
  }
  const conversation = aiCloudConversation();
  const before = conversation.sequence();
  ondriPlanState.busy = true;
  ondriPlanState.sequence = before;
  ondriPlanState.pair = [];
  ondriPlanRender();
  const secret = await aiCloudSecretCheck(task);
  ondriPlanState.busy = false;
  if (conversation.sequence() !== before || aiCloudStreaming()) {
    ondriPlanRender();
    return;
  }
  if (secret) {
    ondriPlanRender();
    aiCloudError(pageProblem('ondriPlan.secret', 'ondriPlan.secretNext'));
    field.focus();
    return;
  }
  if (!(state.local && state.remote && state.profile)) {
    ondriPlanRender();
    aiCloudError(pageProblem('ondriPlan.folders', 'ondriPlan.foldersNext', 'ONDRI_PLAN_FOLDER'));
    field.focus();
    return;
  }
  const where = {
    connectionId: state.connectionId || '', profile: { ...state.profile }, local: state.local.path, remote: state.remote.path,
  };
  const question = { role: 'user', content: task };
  const answer = { role: 'assistant', content: '', pending: true };
  conversation.add(question, answer);
  field.value = '';
  aiCloudError(null);
  $('ai-chat-live').textContent = '';
  ondriPlanState.busy = true;
  ondriPlanState.text = task;
  ondriPlanState.pair = [question, answer];
  aiCloudBusy(true);
  status(t('ondriPlan.working'));
  aiOndriState('thinking');
  aiCloudRender(true);
  const sequence = conversation.advance();
  ondriPlanState.sequence = sequence;
  ondriPlanRender();
  const reply = await request('ondri-plan', {
    ondriPlan: { request: task, lang: language() === 'da' ? 'da' : 'en', localPath: where.local, remotePath: where.remote },
  }, { quiet: true });
  if (sequence !== conversation.sequence()) return;
  ondriPlanState.busy = false;
  aiCloudBusy(false);
  const proposal = reply && reply.ondriPlan;
  if (reply.error || !ondriPlanProposalValid(proposal, where)) {
    conversation.remove(question, answer);
    field.value = task;
    aiCloudRender();
    aiCloudError(reply.error || pageProblem('ondriPlan.invalid', 'ondriPlan.invalidNext', 'AI_PLAN_INVALID'));
    field.focus();
    return;
  }
  ondriPlanState.ids += 1;
  answer.pending = false;
  answer.content = proposal.explanation;
  answer.ondriPlan = { id: ondriPlanState.ids, proposal, where, status: 'open', message: null };
  aiOndriState('idle');
  aiCloudRender(true);
  $('ai-chat-live').textContent = t('ondriPlan.ready', { text: proposal.explanation });
  aiPanelFocus($(`ondri-plan-${answer.ondriPlan.id}-show`));
}

// Stop while a plan is being made: its late answer is dropped (the engine's
// request runs to its end) and the task goes back to the field. Reports
// whether a plan was stopped.
export function ondriPlanStop() {
  if (!planBusy() || ondriPlanState.pair.length === 0) return false;
  const conversation = aiCloudConversation();
  ondriPlanState.busy = false;
  conversation.advance();
  conversation.remove(...ondriPlanState.pair);
  const field = $('ai-chat-input');
  field.value = ondriPlanState.text;
  aiCloudBusy(false);
  aiOndriState('idle');
  aiCloudRender();
  status(t('ondriPlan.stopped'));
  field.focus();
  return true;
}

// The card

function sideLine(label, local, folder) {
  const line = element('p', null, 'ondri-plan-line');
  line.append(element('span', label, 'ondri-plan-label'), ' ',
    element('span', t(local ? 'ondriPlan.side.local' : 'ondriPlan.side.server'), 'ondri-plan-side'), ' ',
    element('code', folder, 'ondri-plan-folder'));
  return line;
}

function filtersText(proposal) {
  const parts = [];
  if (proposal.include.length > 0) parts.push(t('ondriPlan.only', { list: proposal.include.join(', ') }));
  if (proposal.exclude.length > 0) parts.push(t('ondriPlan.without', { list: proposal.exclude.join(', ') }));
  return parts.length > 0 ? parts.join(' · ') : t('ondriPlan.noFilters');
}

function messageText(plan) {
  if (!plan.message) return '';
  const [key, values] = plan.message;
  return t(key, values || {});
}

export function ondriPlanCard(message) {
  const plan = message.ondriPlan;
  const { proposal } = plan;
  const card = element('div', null, 'ondri-plan');
  card.setAttribute('role', 'group');
  card.dataset.status = plan.status;
  const titleId = `ondri-plan-${plan.id}-title`;
  card.setAttribute('aria-labelledby', titleId);
  const title = element('p', t('ondriPlan.title'), 'ondri-plan-title');
  title.id = titleId;
  const upload = proposal.direction === 'upload';
  card.append(title, element('p', t(actionNames[proposal.action]), 'ondri-plan-action'),
    sideLine(t('ondriPlan.from'), upload, upload ? proposal.localFolder : proposal.remoteFolder),
    sideLine(t('ondriPlan.to'), !upload, upload ? proposal.remoteFolder : proposal.localFolder));
  const filters = element('p', null, 'ondri-plan-line ondri-plan-filters');
  filters.append(element('span', t('ondriPlan.filters'), 'ondri-plan-label'), ' ', element('span', filtersText(proposal)));
  card.append(filters, element('p', t(proposal.kind === 'plan' ? 'ondriPlan.note.compare' : 'ondriPlan.note.queue'), 'ai-note'));
  if (proposal.kind === 'queue' && proposal.include.length > 0) card.append(element('p', t('ondriPlan.note.includeTop'), 'ai-note'));
  if (plan.status === 'cancelled') {
    card.append(element('p', t('ondriPlan.cancelled'), 'ondri-plan-status'));
    return card;
  }
  const buttons = element('div', null, 'ondri-plan-buttons');
  const show = element('button', t('ondriPlan.show'), 'primary');
  show.type = 'button';
  show.id = `ondri-plan-${plan.id}-show`;
  show.disabled = plan.status === 'working';
  show.addEventListener('click', () => ondriPlanShow(message));
  const cancel = element('button', t('common.cancel'));
  cancel.type = 'button';
  cancel.id = `ondri-plan-${plan.id}-cancel`;
  cancel.disabled = plan.status === 'working';
  cancel.addEventListener('click', () => ondriPlanCancel(message));
  buttons.append(show, cancel);
  const line = element('p', messageText(plan), 'ondri-plan-status');
  line.setAttribute('role', 'status');
  card.append(buttons, line);
  return card;
}

// Focus inside the card stays on its button, or goes to the question field
// while that button cannot take it.
function redrawCard(message) {
  const focused = document.activeElement;
  const inCard = focused && focused.closest && focused.closest('.ondri-plan') ? focused.id : '';
  aiCloudRenderMessage(message);
  if (!inCard) return;
  const again = $(inCard);
  if (again && !again.disabled) again.focus();
  else $('ai-chat-input').focus();
}

function ondriPlanCancel(message) {
  const plan = message.ondriPlan;
  if (plan.status === 'working' || plan.status === 'cancelled') return;
  if (ondriPlanState.active && ondriPlanState.active.plan === plan) ondriPlanState.active = null;
  plan.status = 'cancelled';
  plan.message = null;
  redrawCard(message);
  $('ai-chat-live').textContent = t('ondriPlan.cancelled');
  $('ai-chat-input').focus();
}

// Show plan

function ondriPlanSameServer(where) {
  const profile = state.profile;
  if (!profile) return false;
  const same = ['protocol', 'host', 'port', 'user'].every((field) => (profile[field] || '') === (where.profile[field] || ''));
  return same && (state.connectionId || '') === where.connectionId;
}

function ondriPlanQueueBusy() {
  return state.queueWorking || (waitingJobs().length > 0 && !state.queuePaused);
}

function operationRunning() {
  const { comparisonOperation, planExecution } = comparisonState();
  return state.busy || Boolean(comparisonOperation) || Boolean(planExecution);
}

function settle(message, statusName, key = null, values = null) {
  const plan = message.ondriPlan;
  plan.status = statusName;
  plan.message = key ? [key, values] : null;
  redrawCard(message);
  if (statusName === 'open') {
    const show = $(`ondri-plan-${plan.id}-show`);
    if (show) show.focus();
  }
}

export async function ondriPlanShow(message) {
  const plan = message.ondriPlan;
  if (!plan || plan.status === 'working' || plan.status === 'cancelled') return;
  const { proposal, where } = plan;
  if (!ondriPlanSameServer(where)) {
    settle(message, 'open', 'ondriPlan.sameServer');
    return;
  }
  if (operationRunning()) {
    settle(message, 'open', 'common.waitOperation');
    return;
  }
  if (proposal.kind === 'queue' && ondriPlanQueueBusy()) {
    settle(message, 'open', 'ondriPlan.queueBusy');
    return;
  }
  settle(message, 'working', 'ondriPlan.opening');
  const opening = [];
  if (!state.local || state.local.path !== proposal.localFolder) opening.push(openFolder('local', proposal.localFolder));
  if (!state.remote || state.remote.path !== proposal.remoteFolder) opening.push(openFolder('remote', proposal.remoteFolder));
  await Promise.all(opening);
  const opened = state.local && state.local.path === proposal.localFolder && state.remote && state.remote.path === proposal.remoteFolder;
  if (!opened || !ondriPlanSameServer(where)) {
    settle(message, 'open', 'ondriPlan.notOpened', { local: proposal.localFolder, remote: proposal.remoteFolder });
    return;
  }
  if (proposal.kind === 'plan') await ondriPlanCompare(message);
  else ondriPlanQueue(message);
}

function ondriPlanQueue(message) {
  const { proposal } = message.ondriPlan;
  const side = proposal.direction === 'upload' ? 'local' : 'remote';
  const jobs = ondriPlanJobs(state[side].entries, proposal, {
    profile: state.profile, siteId: state.activeSite || '', connectionId: state.connectionId || '',
  });
  if (jobs.length === 0) {
    settle(message, 'open', 'ondriPlan.nothingPicked');
    return;
  }
  if (ondriPlanQueueBusy()) {
    settle(message, 'open', 'ondriPlan.queueBusy');
    return;
  }
  setQueuePaused(true);
  const added = enqueue(jobs);
  if (added.length === 0) {
    settle(message, 'open', 'ondriPlan.queueBusy');
    return;
  }
  settle(message, 'shown', 'ondriPlan.queued', { count: added.length });
  showPage('transfers');
  $('ai-chat-live').textContent = t('ondriPlan.queued', { count: added.length });
}

async function ondriPlanCompare(message) {
  const plan = message.ondriPlan;
  const { proposal } = plan;
  openComparison();
  if (!$('compare-dialog').open) {
    settle(message, 'open', 'common.waitOperation');
    return;
  }
  ondriPlanState.active = { plan, scanId: null };
  ondriPlanState.scanFor = plan;
  try {
    await scanComparisonFolders(false);
  } finally {
    if (ondriPlanState.scanFor === plan) ondriPlanState.scanFor = null;
  }
  const active = ondriPlanState.active;
  if (!active || active.plan !== plan || !$('compare-dialog').open) {
    settle(message, 'open');
    return;
  }
  const { comparisonScope, comparisonScan } = comparisonState();
  if (comparisonScope !== 'recursive' || !comparisonScan) {
    ondriPlanState.active = null;
    settle(message, 'open', 'ondriPlan.compareFailed');
    return;
  }
  active.scanId = comparisonScan.id;
  $('compare-view').value = proposal.direction;
  $('plan-filter').value = 'all';
  showComparisonHint('ondriPlan.hint', { text: proposal.explanation });
  settle(message, 'shown', 'ondriPlan.shownCompare');
  renderComparison();
  if (!$('plan-apply').disabled) startPlanApply();
}

// For the compare dialog

export function ondriPlanScanFields() {
  const plan = ondriPlanState.scanFor;
  if (!plan || plan.proposal.exclude.length === 0) return {};
  return { jobExclude: [...plan.proposal.exclude] };
}

export function ondriPlanRows(rows) {
  const active = ondriPlanState.active;
  const { comparisonScan } = comparisonState();
  if (!active || !active.scanId || !comparisonScan || comparisonScan.id !== active.scanId) return rows;
  const { proposal } = active.plan;
  if ($('compare-view').value !== proposal.direction) return rows;
  return ondriPlanRowsApplied(rows, proposal, [...planActions, 'delete'], t('ondriPlan.reason.leftOut'));
}

export function ondriPlanClosed() {
  ondriPlanState.active = null;
  ondriPlanState.scanFor = null;
}

export function wirePlans() {
  registerFeature('ondriPlans', {
    ondriPlanRender, ondriPlanCard, ondriPlanStop, ondriPlanScanFields, ondriPlanRows, ondriPlanClosed,
  });
  $('ondri-plan-make').addEventListener('click', ondriPlanMake);
  ondriPlanRender();
}
