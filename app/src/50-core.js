// Page core: language and token at start, the one call to the engine, the
// activity log and the ways of showing a problem.

const tokenKey = 'tarvolin-token';

// The launch link carries the token in its fragment; it is kept for this tab
// and taken out of the address bar.
function takeLaunchToken() {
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

function newConnectionTab(id = '') {
  return {
    id, profile: null, activeSite: '', remote: null, history: { back: [], forward: [] },
    panelTabs: { tabs: [], active: 0 }, syncBrowsing: false,
  };
}

// The page's shared state. The fields of a server connection are read and
// written through to the visible connection tab.
function pageState() {
  const shared = {
    version: '', platform: '', busy: false, page: 'files', local: null, selection: null, showHidden: false,
    importPreview: null, book: { sites: [], last: '' },
    jobs: [], queuePaused: false, queueWorking: false, queueLoaded: false, queueRestoreDone: false,
    connections: [newConnectionTab('')], connection: null,
  };
  shared.connection = shared.connections[0];
  for (const field of ['profile', 'activeSite', 'remote']) {
    Object.defineProperty(shared, field, {
      get: () => shared.connection[field],
      set: (value) => { shared.connection[field] = value; },
      enumerable: true,
    });
  }
  Object.defineProperty(shared, 'connectionId', {
    get: () => shared.connection.id,
    set: (value) => { shared.connection.id = value; },
    enumerable: true,
  });
  return shared;
}

const state = pageState();

const fileNames = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function $(id) {
  return document.getElementById(id);
}

function element(tag, content, className) {
  const el = document.createElement(tag);
  if (content !== undefined && content !== null) el.textContent = content;
  if (className) el.className = className;
  return el;
}

// Changes an element's text in its own text node, which the browser lays out
// again in place, where textContent would drop the node for a new one.
function setText(el, text) {
  const node = el.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) {
    if (node.data !== text) node.data = text;
  } else {
    el.textContent = text;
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

async function request(action, fields = {}, options = {}) {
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

function recordActivity(action, fields, result) {
  if (unloggedActions.has(action)) return;
  rememberSupportEvent(action, result);
  const problem = result && result.error;
  const outcome = problem ? localizeIssue(problem).title : t('common.ok');
  const context = activityContext(fields, result);
  const row = element('li', `${formatTime(Date.now())} · ${action}${context ? ` ${context}` : ''} · ${outcome}`);
  if (problem && !problem.warning) row.dataset.error = 'true';
  const list = $('activity-log');
  list.prepend(row);
  while (list.children.length > maxActivityRows) list.lastElementChild.remove();
}

function visibleProtocol() {
  return (state.profile && state.profile.protocol) || 'sftp';
}

function diagnosis(problem, protocol) {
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

function notice(problem) {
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

const retryableRestoreCodes = new Set(['UNREACHABLE', 'FTP_CONNECTION', 'CONNECTION_CLOSED', 'FTP_421', 'FTP_425', 'FTP_426']);

function connectDialogOpen() {
  const dialog = $('connect-dialog');
  return Boolean(dialog && dialog.open);
}

function restoreNotice(site, result) {
  const banner = $('restore-notice');
  banner.replaceChildren();
  if (!result) {
    banner.hidden = true;
    delete banner.dataset.site;
    return;
  }
  const problem = (result && result.error) || {};
  banner.dataset.site = site.id;
  banner.dataset.kind = 'error';
  const shown = { ...localizeIssue(problem), title: t('restore.title', { name: site.name }) };
  const box = diagnosis({ ...shown, code: problem.code, stage: problem.stage });
  box.querySelector('.diagnosis-title').textContent = shown.title;
  const actions = element('div', null, 'notice-actions');
  if (retryableRestoreCodes.has(problem.code)) {
    const retry = element('button', t('common.tryAgain'), 'primary');
    retry.type = 'button';
    retry.addEventListener('click', async () => {
      if (state.busy || waitingJobs().length > 0 || connectDialogOpen()) return;
      const hadFocus = document.activeElement === retry;
      await reconnectSite(site);
      if (hadFocus && (document.activeElement === document.body || document.activeElement === retry)) {
        const first = banner.querySelector('button');
        (first || $('connect-open')).focus();
      }
    });
    actions.append(retry);
  }
  const review = element('button', t('restore.review'));
  review.type = 'button';
  review.addEventListener('click', () => openConnectDialog({ site, result }));
  actions.append(review);
  box.append(actions);
  banner.append(box);
  banner.hidden = false;
}

function setFolderStatus(text) {
  const line = $('folder-status');
  line.textContent = text || '';
  line.hidden = !text;
}
