// The recursive search of each panel and its results dialog. One search runs
// at a time; its dialog outlives it, so the matches can still be opened or
// transferred as long as they belong to what the panel shows. A search over
// FTP needs the tab's one control connection, so it holds the workspace for
// its whole run, as an FTP listing does.

import { formatDateTime, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { formatSize } from '../core/format.js';
import { selectableEntry, splitTarget } from '../core/listing.js';
import { parallelBrowsing } from '../core/locks.js';
import { visibleName } from '../core/names.js';
import { diagnosis, notice, textProblem } from '../core/problems.js';
import { request } from '../core/request.js';
import { setBusy, setSelection, state } from '../core/state.js';
import { openFolder, transferBlocked } from '../panels/folders.js';
import { filterPanel, focusListRow } from '../panels/panels.js';
import { renderSelection } from '../panels/selection.js';
import { transferItems } from '../queue/jobs.js';

const searchPollInterval = 500;
// The search in flight: `id`, `side`, `stopped` and the progress `timer`.
let searchOperation = null;
let searchSequence = 0;
// What the dialog shows: `side`, `root`, the tab's `profile` and `connection`
// when it started, `matches` and `selected` (path to entry).
let searchShown = null;

const searchLimitText = {
  matches: 'search.limit.matches',
  scanned: 'search.limit.scanned',
  depth: 'search.limit.depth',
  time: 'search.limit.time',
  stopped: 'search.limit.stopped',
};

function otherSide(side) {
  return side === 'local' ? 'remote' : 'local';
}

// Server results belong to the panel only while the tab still has the very
// profile and connection the search ran on.
function searchCurrent(shown) {
  if (!shown) return false;
  return shown.side === 'local' || (state.profile === shown.profile && state.connection === shown.connection);
}

function searchFields(side, listing, id) {
  const fields = {
    side, path: listing.path, pattern: $(`${side}-search`).value, mode: $(`${side}-search-mode`).value,
    caseSensitive: $(`${side}-search-case`).checked, searchId: id,
  };
  if (side === 'remote') {
    fields.profile = { ...state.profile };
    if (state.connectionId) fields.connectionId = state.connectionId;
  }
  return fields;
}

async function startSearch(side) {
  const listing = state[side];
  if (searchOperation || !$(`${side}-search`).value.trim() || !listing) return;
  if (side === 'remote' && !state.profile) return;
  const holdsWorkspace = side === 'remote' && !parallelBrowsing(state.profile);
  if (holdsWorkspace && state.busy) return;

  const id = `search-${Date.now()}-${++searchSequence}`;
  const operation = { id, side, stopped: false, timer: null };
  const fields = searchFields(side, listing, id);
  searchOperation = operation;
  const shown = {
    side, root: listing.path, profile: side === 'remote' ? state.profile : null,
    connection: side === 'remote' ? state.connection : null, matches: [], selected: new Map(),
  };
  searchShown = shown;

  $('search-title').textContent = t('search.title', { pattern: fields.pattern });
  $('search-where').textContent = side === 'local'
    ? t('search.whereLocal', { path: visibleName(listing.path) })
    : t('search.whereServer', { host: visibleName(state.profile.host || ''), path: visibleName(listing.path) });
  $('search-summary').textContent = t('search.scanning', { count: 0 });
  showSearchError(null);
  $('search-rows').replaceChildren();
  const stop = $('search-stop');
  stop.hidden = false;
  stop.disabled = false;
  stop.textContent = t('common.stop');
  renderSearchTransfer();
  const dialog = $('search-dialog');
  if (!dialog.open) dialog.showModal();
  stop.focus();

  if (holdsWorkspace) setBusy(true);
  // The poll does not wait for its previous answer: a slow answer must not
  // hold back the next count.
  operation.timer = setInterval(async () => {
    const answer = await request('search-progress', { searchId: id }, { quiet: true });
    const progress = answer && answer.search;
    if (searchOperation !== operation || searchShown !== shown || !progress || !progress.running) return;
    $('search-summary').textContent = t('search.scanning', { count: progress.scanned || 0 });
  }, searchPollInterval);

  let answer;
  try {
    answer = await request('search', fields);
  } finally {
    clearInterval(operation.timer);
    operation.timer = null;
    if (holdsWorkspace) setBusy(false);
    if (searchOperation === operation) searchOperation = null;
  }
  if (searchShown !== shown || !$('search-dialog').open) return;
  stop.hidden = true;
  const result = answer && answer.search;
  if (!result) {
    $('search-summary').textContent = '';
    const problem = (answer && answer.error) || { ...textProblem(t('search.noResults.title')), next: t('search.noResults.next') };
    showSearchError(problem);
    $('search-close').focus();
    return;
  }
  shown.matches = Array.isArray(result.matches) ? result.matches : [];
  $('search-summary').textContent = searchSummary(result, shown.matches.length);
  renderSearchRows();
  const first = $('search-rows').querySelector('.search-open');
  (first || $('search-close')).focus();
}

// The folders the engine names are the first it met; "…" stands for the rest.
function unreadableText(result) {
  const named = Array.isArray(result.unreadable) ? result.unreadable.filter((folder) => typeof folder === 'string' && folder !== '') : [];
  if (named.length === 0) return t('search.unreadable', { count: result.skipped });
  const folders = named.map(visibleName).join(', ') + (result.skipped > named.length ? ', …' : '');
  return t('search.unreadableNamed', { count: result.skipped, folders });
}

function searchSummary(result, count) {
  const parts = [t('search.matches', { count }), t('search.scanned', { count: result.scanned || 0 })];
  if (result.skipped) parts.push(unreadableText(result));
  if (result.truncated) parts.push(t(searchLimitText[result.reason] || 'search.unfinished'));
  return parts.join(' · ');
}

function showSearchError(problem) {
  const box = $('search-error');
  box.replaceChildren();
  box.hidden = !problem;
  if (problem) box.append(diagnosis(problem));
}

function matchSize(entry) {
  if (entry.kind === 'file') return formatSize(entry.size);
  return t(entry.kind === 'folder' ? 'search.folder' : 'search.linkOrSpecial');
}

function renderSearchRows() {
  const shown = searchShown;
  if (!shown) return;
  if (shown.matches.length === 0) {
    $('search-rows').replaceChildren(element('li', t('panel.noMatch'), 'search-empty'));
    renderSearchTransfer();
    return;
  }
  const rows = shown.matches.map((entry) => {
    const name = visibleName(entry.name);
    const folder = visibleName(splitTarget(entry.path).path);
    const row = element('li', null, 'search-row');
    const box = element('input');
    box.type = 'checkbox';
    box.className = 'search-check';
    box.setAttribute('aria-label', t(entry.kind === 'folder' ? 'panel.selectFolder' : 'panel.select', { name }));
    box.disabled = !selectableEntry(entry);
    box.checked = shown.selected.has(entry.path);
    box.addEventListener('change', () => {
      if (box.checked) shown.selected.set(entry.path, entry);
      else shown.selected.delete(entry.path);
      renderSearchTransfer();
    });
    const open = element('button', null, 'search-open');
    open.type = 'button';
    open.title = t('search.openAndSelect', { folder, name });
    open.append(
      element('span', name, 'search-name'),
      element('span', matchSize(entry), 'search-size'),
      element('span', entry.modified > 0 ? formatDateTime(entry.modified * 1000) : '—', 'search-modified'),
      element('span', folder, 'search-folder'),
    );
    open.addEventListener('click', () => openSearchMatch(entry));
    row.append(box, open);
    return row;
  });
  $('search-rows').replaceChildren(...rows);
  renderSearchTransfer();
}

// The transfer button and its hint; the queue's state changes them too.
export function renderSearchTransfer() {
  const button = $('search-transfer');
  const hint = $('search-transfer-hint');
  const shown = searchShown;
  if (!button || !hint) return;
  if (!shown) {
    button.disabled = true;
    button.textContent = t('search.transferSelected');
    hint.textContent = '';
    return;
  }
  const count = shown.selected.size;
  const other = state[otherSide(shown.side)];
  button.disabled = !(count > 0 && other && searchCurrent(shown) && !transferBlocked());
  if (count === 0) button.textContent = t('search.transferSelected');
  else button.textContent = t(shown.side === 'local' ? 'search.uploadSelected' : 'search.downloadSelected', { count });
  if (!other) hint.textContent = t(shown.side === 'local' ? 'search.connectToUpload' : 'search.openLocal');
  else if (count > 0) hint.textContent = t('sel.destination', { path: visibleName(other.path) });
  else hint.textContent = t('search.selectHint');
}

function transferMatches() {
  const shown = searchShown;
  if (!shown || $('search-transfer').disabled || !searchCurrent(shown)) return;
  const other = state[otherSide(shown.side)];
  if (transferItems(shown.side, [...shown.selected.values()], other && other.path)) $('search-dialog').close();
}

async function openSearchMatch(match) {
  const shown = searchShown;
  if (!searchCurrent(shown)) return;
  const side = shown.side;
  $('search-dialog').close();
  const folder = splitTarget(match.path).path;
  if (!state[side] || state[side].path !== folder) {
    if (!(await openFolder(side, folder))) return;
  }
  const filter = $(`${side}-filter`);
  if (filter.value) {
    filter.value = '';
    filterPanel(side);
  }
  const listing = state[side];
  const entry = listing && listing.entries.find((item) => item.path === match.path);
  if (!entry) {
    const name = visibleName(match.name);
    notice({ stage: '', code: '', title: t('search.gone.title', { name }), next: t('search.gone.next'), warning: true });
    return;
  }
  if (selectableEntry(entry)) setSelection(side, [entry]);
  renderSelection();
  focusListRow(side, entry.path);
}

function stopSearch() {
  const operation = searchOperation;
  if (!operation || operation.stopped) return;
  operation.stopped = true;
  const stop = $('search-stop');
  stop.disabled = true;
  stop.textContent = t('common.stopping');
  request('cancel-search', { searchId: operation.id }, { quiet: true });
}

// However the dialog closes, the search in flight stops and its late answer
// is dropped with the rows.
function searchClosed() {
  stopSearch();
  searchShown = null;
  $('search-rows').replaceChildren();
}

// Binds both panels' search forms and the results dialog.
export function wireSearch() {
  for (const side of ['local', 'remote']) {
    $(`${side}-search-form`).addEventListener('submit', (event) => {
      event.preventDefault();
      startSearch(side);
    });
  }
  $('search-stop').addEventListener('click', stopSearch);
  $('search-close').addEventListener('click', () => $('search-dialog').close());
  $('search-dialog').addEventListener('close', searchClosed);
  $('search-transfer').addEventListener('click', transferMatches);
}
