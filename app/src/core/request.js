// The one call to the engine, with the launch token that guards it, and the
// activity log every call writes to.

import { formatTime, localizeIssue, t } from '../../i18n/lookup.js';
import { sendCall } from './calls.js';
import { $, element } from './dom.js';
import { emitEvent, onEvent } from './features.js';
import { activityContext, apiToken, refusedProblem, reopenProblem, unloggedActions, unreachableProblem } from './format.js';
import { state } from './state.js';
import { rememberRefusedRequest, rememberSupportEvent } from './support.js';

const tokenKey = 'tarvolin-token';

// The launch link carries the token in its fragment; it is kept for this tab
// and taken out of the address bar.
export function takeLaunchToken() {
  const fragment = location.hash.slice(1);
  if (apiToken.test(fragment)) {
    try {
      sessionStorage.setItem(tokenKey, fragment);
    } catch {
      // Without session storage every call asks the user to open Tarvolin again.
    }
    history.replaceState(null, '', location.pathname);
  }
}

function currentToken() {
  try {
    return sessionStorage.getItem(tokenKey) || '';
  } catch {
    return '';
  }
}

// Chromium lets a request outlive its page only up to 64 KiB of body.
const keepaliveBytes = 65536;

// The calls' worker, once it has said it runs; until then, and where no
// worker starts, calls go out from this thread. A call that leaves with the
// page goes from here too, since the worker ends with the page.
const calls = { worker: null, ready: false, waiting: new Map(), next: 1 };

// A worker that failed, or could not be made, is not tried again: the page's
// own thread serves.
function startCallWorker() {
  if (calls.worker !== null) return;
  try {
    calls.worker = new Worker(new URL('./call-worker.js', import.meta.url), { type: 'module', name: 'tarvolin-calls' });
  } catch {
    calls.worker = false;
    return;
  }
  calls.worker.onmessage = ({ data }) => {
    if (data.ready) {
      calls.ready = true;
      return;
    }
    const settle = calls.waiting.get(data.id);
    calls.waiting.delete(data.id);
    if (settle) settle(data.failed ? null : data);
  };
  // A worker that fails ends its calls without answers; the next ones go from here.
  calls.worker.onerror = () => {
    calls.ready = false;
    calls.worker.terminate();
    calls.worker = false;
    for (const settle of calls.waiting.values()) settle(null);
    calls.waiting.clear();
  };
}

function sendAway(body, token, signal) {
  if (signal && signal.aborted) return Promise.resolve(null);
  const id = calls.next++;
  return new Promise((resolve) => {
    calls.waiting.set(id, resolve);
    calls.worker.postMessage({ id, body, token });
    if (!signal) return;
    signal.addEventListener('abort', () => {
      if (!calls.waiting.delete(id)) return;
      if (calls.worker) calls.worker.postMessage({ stop: id });
      resolve(null);
    }, { once: true });
  });
}

const answerText = new TextDecoder();

export async function request(action, fields = {}, options = {}) {
  const token = currentToken();
  if (!token) return { error: reopenProblem() };
  startCallWorker();
  const body = JSON.stringify({ action, ...fields });
  const keepalive = Boolean(options.keepalive) && new TextEncoder().encode(body).length <= keepaliveBytes;
  const answer = calls.ready && !keepalive ? await sendAway(body, token, options.signal) : await sendCall(body, token, options.signal, keepalive);
  if (!answer) return { error: unreachableProblem(action) };
  // A body larger than the engine takes in is refused before any action sees it.
  if (answer.status === 413 && options.tooLarge) return { error: options.tooLarge };
  const text = answerText.decode(answer.bytes);
  if (answer.status === 400) return refused(action, answer.status, text);
  if (answer.status < 200 || answer.status > 299) return { error: unreachableProblem(action) };
  let result;
  try {
    result = JSON.parse(text);
  } catch {
    return { error: unreachableProblem(action) };
  }
  if (!result || typeof result !== 'object' || Array.isArray(result)) return { error: unreachableProblem(action) };
  if (!options.quiet) recordActivity(action, fields, result);
  if (action === 'transfer' || action === 'execute-plan') emitEvent('history-changed');
  return result;
}

const maxActivityRows = 100;

// The engine's answer to a refused request is a short fixed text of its own;
// the activity log shows it beside the status, for whoever reads the report.
const engineAnswerText = /^[A-Za-z0-9 .,:'-]{1,80}$/;

function refused(action, status, text) {
  const trimmed = text.trim();
  const answer = engineAnswerText.test(trimmed) ? `${status} ${trimmed}` : String(status);
  rememberRefusedRequest(action, status);
  const problem = refusedProblem();
  addActivityRow(`${formatTime(Date.now())} · ${action} · ${problem.title} (${answer})`, true);
  return { error: problem };
}

// A queue run of small files makes a call per file, and a row written on its
// own costs the page a style pass and a frame of its own: while a run goes
// on, the rows of a burst wait and are written together a short while after
// the last write, in their order. Outside a run every row is written at once.
const activityGap = 250;
const activityRows = { waiting: [], at: 0, timer: null };

function addActivityRow(text, failed) {
  activityRows.waiting.push({ text, failed });
  const rest = activityRows.at + activityGap - Date.now();
  if (!state.queueWorking || rest <= 0) writeActivityRows();
  else if (!activityRows.timer) activityRows.timer = setTimeout(writeActivityRows, rest);
}

function writeActivityRows() {
  clearTimeout(activityRows.timer);
  activityRows.timer = null;
  activityRows.at = Date.now();
  const rows = activityRows.waiting.splice(0).slice(-maxActivityRows).reverse().map(({ text, failed }) => {
    const row = element('li', text);
    if (failed) row.dataset.error = 'true';
    return row;
  });
  const list = $('activity-log');
  list.prepend(...rows);
  while (list.children.length > maxActivityRows) list.lastElementChild.remove();
}

onEvent('queue-working-changed', (working) => {
  if (!working && activityRows.waiting.length > 0) writeActivityRows();
});

function recordActivity(action, fields, result) {
  if (unloggedActions.has(action)) return;
  rememberSupportEvent(action, result);
  const problem = result && result.error;
  const outcome = problem ? localizeIssue(problem).title : t('common.ok');
  const context = activityContext(fields, result);
  addActivityRow(`${formatTime(Date.now())} · ${action}${context ? ` ${context}` : ''} · ${outcome}`, problem && !problem.warning);
}

