// The one call to the engine, with the launch token that guards it, and the
// activity log every call writes to.

import { formatTime, localizeIssue, t } from '../../i18n/lookup.js';
import { $, element } from './dom.js';
import { emitEvent } from './features.js';
import { activityContext, apiToken, refusedProblem, reopenProblem, unloggedActions, unreachableProblem } from './format.js';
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

// A large answer (a folder of a hundred thousand items is 15 MB) is taken in
// as a blob and parsed here, several times faster than by Response.json().
// Smaller ones keep Response.json(), whose bodies the browser's developer
// tools and the page tests can still read: a blob's body never passes by them.
const blobAnswerBytes = 1024 * 1024;

async function answerBody(response) {
  const length = Number(response.headers.get('Content-Length'));
  if (!(length >= blobAnswerBytes)) return response.json();
  return JSON.parse(new TextDecoder().decode(await (await response.blob()).arrayBuffer()));
}

export async function request(action, fields = {}, options = {}) {
  const token = currentToken();
  if (!token) return { error: reopenProblem() };
  let result;
  const body = JSON.stringify({ action, ...fields });
  try {
    const response = await fetch('/api', {
      method: 'POST',
      signal: options.signal,
      headers: { 'Content-Type': 'application/json', 'X-Tarvolin-Token': token },
      body,
      keepalive: Boolean(options.keepalive) && new TextEncoder().encode(body).length <= keepaliveBytes,
    });
    // A body larger than the engine takes in is refused before any action sees it.
    if (response.status === 413 && options.tooLarge) return { error: options.tooLarge };
    if (response.status === 400) return await refused(action, response);
    if (!response.ok) return { error: unreachableProblem(action) };
    result = await answerBody(response);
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

async function refused(action, response) {
  let text = '';
  try {
    text = (await response.text()).trim();
  } catch {
    // An answer that breaks off is logged by its status alone.
  }
  const answer = engineAnswerText.test(text) ? `${response.status} ${text}` : String(response.status);
  rememberRefusedRequest(action, response.status);
  const problem = refusedProblem();
  addActivityRow(`${formatTime(Date.now())} · ${action} · ${problem.title} (${answer})`, true);
  return { error: problem };
}

function addActivityRow(text, failed) {
  const row = element('li', text);
  if (failed) row.dataset.error = 'true';
  const list = $('activity-log');
  list.prepend(row);
  while (list.children.length > maxActivityRows) list.lastElementChild.remove();
}

function recordActivity(action, fields, result) {
  if (unloggedActions.has(action)) return;
  rememberSupportEvent(action, result);
  const problem = result && result.error;
  const outcome = problem ? localizeIssue(problem).title : t('common.ok');
  const context = activityContext(fields, result);
  addActivityRow(`${formatTime(Date.now())} · ${action}${context ? ` ${context}` : ''} · ${outcome}`, problem && !problem.warning);
}

