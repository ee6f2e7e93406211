// The panel comparison: marks on the rows of both panels for what differs
// between the two folders on screen, one level only and without asking the
// engine, recomputed whenever a panel is drawn.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { featureHook } from '../core/features.js';
import { selectableEntry } from '../core/listing.js';
import { state } from '../core/state.js';
import { filterPanel, renderPanelWindow } from '../panels/panels.js';
import { selectPanelEntries } from '../panels/selection.js';
import { activePanel, panelViews } from '../panels/state.js';
import { timeToleranceSetting } from '../settings/dialog.js';
import { computePanelMarks, panelComparisonKinds, panelComparisonTransferable, timeToleranceOf } from './logic.js';

const sides = ['local', 'remote'];

// Private to this area: nothing outside it writes the comparison's state.
const panelComparison = {
  on: false, onlyDifferences: false, ignoreSmallTime: true, marks: { local: new Map(), remote: new Map() }, counts: null,
  note: '',
};

export function panelComparisonState() {
  return panelComparison;
}

function available() {
  return Boolean(state.local && state.remote && state.profile);
}

function computePanelComparison() {
  if (!panelComparison.on || !available()) {
    panelComparison.marks = { local: new Map(), remote: new Map() };
    panelComparison.counts = null;
    return;
  }
  const { marks, counts } = computePanelMarks(state.local.entries, state.remote.entries, panelComparison.ignoreSmallTime,
    timeToleranceOf(timeToleranceSetting()));
  panelComparison.marks = marks;
  panelComparison.counts = counts;
}

function markOf(side, entry) {
  return entry ? panelComparison.marks[side].get(entry.name) || null : null;
}

// The rows of one panel drawn again in place: the filter may hide or show
// rows now, and the window is drawn at once, where the scroll event that
// would draw it can come after the next paint.
function rerenderPanelForComparison(side) {
  const view = panelViews[side];
  if (!view.sorted) return;
  const list = $(`${side}-list`);
  const scroll = list.scrollTop;
  filterPanel(side);
  list.scrollTop = scroll;
  renderPanelWindow(side);
}

export function updatePanelComparison(side) {
  if (panelComparison.on && side === 'remote' && !state.profile) {
    panelComparison.on = false;
    panelComparison.note = '';
    computePanelComparison();
    rerenderPanelForComparison('local');
  } else if (panelComparison.on) {
    computePanelComparison();
    rerenderPanelForComparison(side === 'local' ? 'remote' : 'local');
  }
  renderPanelComparisonControls();
}

export function panelComparisonHides(side, entry) {
  return panelComparison.on && panelComparison.onlyDifferences && markOf(side, entry) === 'same';
}

const markClasses = Object.keys(panelComparisonKinds).map((kind) => `cmp-${kind}`);

// Rows are refilled for other entries as a panel scrolls, so every call
// first takes off what an earlier entry left on the row.
export function markPanelComparison(side, entry, row, label) {
  if (!row) return;
  row.classList.remove('cmp-row', ...markClasses);
  delete row.dataset.compare;
  for (const old of row.querySelectorAll(':scope .cmp-mark, :scope > .diff-open')) old.remove();
  const kind = markOf(side, entry);
  if (!kind) return;
  const shown = panelComparisonKinds[kind];
  const text = t(shown.key);
  row.classList.add('cmp-row', `cmp-${kind}`);
  row.dataset.compare = kind;
  const mark = element('span', shown.symbol, 'cmp-mark');
  mark.setAttribute('role', 'img');
  mark.setAttribute('aria-label', text);
  mark.title = text;
  if (label && label.parentNode) label.before(mark);
  else row.prepend(mark);
  const addTextDiffButton = featureHook('textDiff', 'addTextDiffButton');
  if (addTextDiffButton) addTextDiffButton(side, entry, row, kind);
}

export function setPanelComparison(on) {
  panelComparison.on = Boolean(on);
  panelComparison.note = '';
  computePanelComparison();
  for (const side of sides) rerenderPanelForComparison(side);
  renderPanelComparisonControls();
}

export function stopPanelComparison() {
  if (panelComparison.on) setPanelComparison(false);
}

export function selectPanelDifferences(side) {
  if (!panelComparison.on || !state[side]) return 0;
  const chosen = panelViews[side].matches.filter((entry) => selectableEntry(entry)
    && panelComparisonTransferable.has(markOf(side, entry)));
  selectPanelEntries(side, chosen);
  panelComparison.note = chosen.length > 0
    ? t('pcmp.selected', { count: chosen.length, side: t(side === 'local' ? 'common.thisComputer' : 'common.server') })
    : t('pcmp.noneToSelect');
  renderPanelComparisonControls();
  return chosen.length;
}

function summaryText() {
  if (!panelComparison.on) return '';
  const { counts } = panelComparison;
  if (!counts) return t('pcmp.resumes');
  const parts = [t('pcmp.differences', { count: counts.differences }), t('pcmp.same.count', { count: counts.same })];
  if (counts.unknown > 0) parts.push(t('pcmp.notCompared', { count: counts.unknown }));
  const line = `${parts.join(' · ')}. ${t('pcmp.levelOnly')}`;
  return panelComparison.note ? `${line} ${panelComparison.note}` : line;
}

export function renderPanelComparisonControls() {
  const button = $('panel-compare');
  if (!button) return;
  const { on, counts } = panelComparison;
  button.setAttribute('aria-pressed', String(on));
  button.disabled = !on && !available();
  $('panel-compare-options').hidden = !on;
  $('panel-compare-differences').checked = panelComparison.onlyDifferences;
  $('panel-compare-time').checked = panelComparison.ignoreSmallTime;
  $('panel-compare-select').disabled = !(on && counts && counts.differences > 0);
  const summary = summaryText();
  $('panel-compare-summary').textContent = summary;
  $('panel-compare-summary').title = summary;
  // The bar's standing hint makes room for the summary while the marks are on.
  $('compare-bar-hint').hidden = on;
}

export function wirePanelComparison() {
  $('panel-compare').addEventListener('click', () => setPanelComparison(!panelComparison.on));
  $('panel-compare-differences').addEventListener('change', (event) => {
    panelComparison.onlyDifferences = event.target.checked;
    setPanelComparison(panelComparison.on);
  });
  $('panel-compare-time').addEventListener('change', (event) => {
    panelComparison.ignoreSmallTime = event.target.checked;
    setPanelComparison(panelComparison.on);
  });
  $('panel-compare-select').addEventListener('click', () => selectPanelDifferences(activePanel()));
}

export function panelComparisonToleranceChanged() {
  if (panelComparison.on) setPanelComparison(true);
}
