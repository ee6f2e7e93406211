// Watch and upload: the button that starts a watch of the two open folders of
// the visible tab, its dialog, and the Watching panel, which lists every watch
// the engine runs with its counts and recent events. The engine keeps watches
// in memory only, so a reloaded page asks it which still run.

import { formatTime, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { registerFeature } from '../core/features.js';
import { notice, showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { state } from '../core/state.js';
import {
  watchBlockReason, watchCounts, watchDefaults, watchEventText, watchPatterns, watchPollInterval, withWatch,
} from './logic.js';

// `watches` as the engine last answered them; `target` the folders and tab
// the open dialog was opened for; `timer` the polling while any watch runs.
export const watchState = { watches: [], target: null, timer: 0 };

function blockReason() {
  return watchBlockReason({ profile: state.profile, local: state.local, remote: state.remote, watches: watchState.watches });
}

export function renderWatchButton() {
  const button = $('watch-open');
  if (!button) return;
  const reason = blockReason();
  button.disabled = reason !== '';
  button.title = reason || t('watch.buttonTitle');
}

function openWatch() {
  if (blockReason()) return;
  watchState.target = {
    localPath: state.local.path,
    remotePath: state.remote.path,
    profile: { ...state.profile },
    connectionId: state.connectionId || '',
  };
  const host = state.profile.host || '';
  $('watch-route').textContent = `${watchState.target.localPath} → ${host}:${watchState.target.remotePath}`;
  $('watch-defaults').textContent = `${t('watch.alwaysExcluded')} ${watchDefaults.join('  ')}`;
  $('watch-exclude').value = '';
  showDialogError('watch-error', null);
  $('watch-submit').disabled = false;
  $('watch-dialog').showModal();
  $('watch-exclude').focus();
}

function closeWatch() {
  watchState.target = null;
  if ($('watch-dialog').open) $('watch-dialog').close();
}

async function submitWatch(event) {
  event.preventDefault();
  const target = watchState.target;
  if (!target) return;
  const fields = {
    localPath: target.localPath,
    remotePath: target.remotePath,
    profile: target.profile,
    exclude: watchPatterns($('watch-exclude').value),
  };
  if (target.connectionId) fields.connectionId = target.connectionId;
  const submit = $('watch-submit');
  submit.disabled = true;
  try {
    const answer = await request('watch-start', fields);
    if (answer.error) {
      showDialogError('watch-error', answer.error);
      return;
    }
    closeWatch();
    watchState.watches = withWatch(watchState.watches, answer.watch);
    renderWatches();
  } finally {
    submit.disabled = false;
  }
}

export async function refreshWatches() {
  const answer = await request('watch-status', {}, { quiet: true });
  if (Array.isArray(answer.watches)) watchState.watches = answer.watches;
  renderWatches();
}

async function controlWatch(id, action) {
  const answer = await request(action, { id });
  if (answer.error) {
    notice(answer.error);
    if (answer.error.code === 'WATCH_NOT_FOUND') watchState.watches = watchState.watches.filter((w) => w.id !== id);
  }
  if (Array.isArray(answer.watches)) watchState.watches = answer.watches;
  renderWatches();
}

// Stops the listed watches of a connection one after the other, before it closes.
export async function stopWatchesFor(connectionId) {
  const ids = watchState.watches.filter((w) => (w.connectionId || '') === (connectionId || '')).map((w) => w.id);
  for (const id of ids) await controlWatch(id, 'watch-stop');
}

function rowButton(text, role, action) {
  const button = element('button', text);
  button.type = 'button';
  button.dataset.role = role;
  button.addEventListener('click', action);
  return button;
}

function eventItem(event) {
  const item = element('li', null, 'watch-event');
  item.dataset.kind = event.kind || 'info';
  const when = typeof event.time === 'number' ? formatTime(event.time) : '';
  const where = event.path ? `${event.path}: ` : '';
  item.append(element('span', when, 'watch-event-time'), element('span', ` · ${where}${watchEventText(event)}`, 'watch-event-text'));
  return item;
}

function watchRow(watch) {
  const row = element('li', null, 'watch-row');
  row.dataset.id = watch.id;
  row.dataset.state = watch.state;
  const head = element('div', null, 'watch-row-head');
  const title = element('strong', `${watch.localPath} → ${watch.remotePath}`, 'watch-title');
  title.title = title.textContent;
  const status = element('span', watch.state === 'paused' ? t('queue.paused') : t('watch.active'), 'watch-status');
  const paused = watch.state === 'paused';
  const actions = element('div', null, 'watch-actions');
  actions.append(
    rowButton(paused ? t('common.resume') : t('common.pause'), paused ? 'resume' : 'pause',
      () => controlWatch(watch.id, paused ? 'watch-resume' : 'watch-pause')),
    rowButton(t('common.stop'), 'stop', () => controlWatch(watch.id, 'watch-stop')),
  );
  head.append(title, status, actions);
  const counts = element('p', watchCounts(watch), 'watch-counts');
  const events = element('ol', null, 'watch-events');
  events.setAttribute('aria-label', t('watch.recent'));
  for (const event of (watch.events || []).slice(0, 50)) events.append(eventItem(event));
  row.append(head, counts, events);
  return row;
}

export function renderWatches() {
  const section = $('watching');
  const list = $('watch-list');
  list.replaceChildren(...watchState.watches.map(watchRow));
  section.hidden = watchState.watches.length === 0;
  if (watchState.watches.length > 0 && !watchState.timer) {
    watchState.timer = setInterval(refreshWatches, watchPollInterval);
  } else if (watchState.watches.length === 0 && watchState.timer) {
    clearInterval(watchState.timer);
    watchState.timer = 0;
  }
  renderWatchButton();
}

export function wireWatch() {
  $('watch-open').addEventListener('click', openWatch);
  $('watch-form').addEventListener('submit', submitWatch);
  $('watch-cancel').addEventListener('click', closeWatch);
  $('watch-dialog').addEventListener('close', () => {
    watchState.target = null;
  });
  registerFeature('watch', { renderWatchButton, renderWatches, stopWatchesFor });
  refreshWatches();
}
