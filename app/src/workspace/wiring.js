// Binds the document's controls to the areas above. Controls whose area is not
// part of this build stay hidden, so nothing on screen does nothing.

import { language, t } from '../../i18n/lookup.js';
import { renderQuickHint } from '../connections/tabs.js';
import { $ } from '../core/dom.js';
import { featureBuilt, featureHook } from '../core/features.js';
import { setLanguage } from '../core/language.js';
import { selectableEntry } from '../core/listing.js';
import { request } from '../core/request.js';
import { setAbout, state } from '../core/state.js';
import { supportEvents, supportReportText } from '../core/support.js';
import { currentTheme, setAppearance } from '../core/theme.js';
import { reloadVisibleHistory } from '../history/view.js';
import { openItemMenu } from '../items/dialogs.js';
import {
  endPanelDrag, navigateHistory, openFolder, panelDragOver, panelDrop, refreshFolder, renderConnection, setSyncBrowsing,
  startPanelDrag, syncBrowsing,
} from '../panels/folders.js';
import {
  filterPanel, listFocus, measurePanelRows, renderPanelWindow, sortPanel, tipPanelRow,
} from '../panels/panels.js';
import { fitSelectionText, renderSelection, selectAllFiles, toggleFile } from '../panels/selection.js';
import { panelViews } from '../panels/state.js';
import { openTab, panelTabShortcut, renderTabs } from '../panels/tabs.js';
import { resizePanelGrid, wirePanelViews } from '../panels/view-menu.js';
import { renderJobs } from '../queue/jobs.js';
import { setShowHiddenSetting } from '../settings/dialog.js';
import { renderBookmarks } from '../sites/bookmarks.js';
import { quickConnect, renderSavedServersIfOpen } from '../sites/dialog.js';
import { fileListShortcut, openEntryOnDoubleClick } from './commands.js';

// The header's theme switch says what a press changes to.
export function renderTheme() {
  const toLight = currentTheme() === 'dark';
  const toggle = $('theme-toggle');
  toggle.removeAttribute('data-i18n-title');
  toggle.title = t(toLight ? 'theme.toLight' : 'theme.toDark');
  toggle.setAttribute('aria-label', toggle.title);
  toggle.setAttribute('aria-pressed', String(!toLight));
  const label = $('theme-label');
  label.removeAttribute('data-i18n');
  label.textContent = t(toLight ? 'theme.light' : 'theme.dark');
}

const pageTitles = { files: 'page.files', transfers: 'page.transfers' };
const pageDescriptions = { files: 'page.files.description', transfers: 'page.transfers.description' };

export function renderPageHeading() {
  const page = state.page === 'transfers' ? 'transfers' : 'files';
  $('title').textContent = t(pageTitles[page]);
  $('description').textContent = t(pageDescriptions[page]);
}

export function refreshLanguage() {
  const steps = [
    renderPageHeading,
    renderTheme,
    renderConnection,
    renderQuickHint,
    () => {
      for (const side of ['local', 'remote']) {
        renderTabs(side);
        const view = panelViews[side];
        const list = $(`${side}-list`);
        const scroll = list.scrollTop;
        filterPanel(side);
        list.scrollTop = scroll;
        renderPanelWindow(side);
        void view;
      }
    },
    renderSelection,
    () => (renderBookmarks('local'), renderBookmarks('remote')),
    featureHook('compare', 'renderPanelComparisonControls'),
    renderJobs,
    featureHook('editor', 'renderEdits'),
    featureHook('watch', 'renderWatches'),
    reloadVisibleHistory,
    renderSavedServersIfOpen,
    featureHook('compare', 'renderComparison'),
  ].filter(Boolean);
  for (const step of steps) {
    try {
      step();
    } catch (error) {
      // An area that is not ready yet is skipped; the others still redraw.
      void error;
    }
  }
}

// The controls of a feature that is not part of this build stay hidden.
const featureControls = [
  ['sidebar-ai', 'assistant'],
  ['support-ai', 'assistant'],
  ['footer-ai', 'assistant'],
  ['compare-bar', 'compare'],
  ['sync-open', 'sync'],
  ['watch-open', 'watch'],
];

export function hideUnbuiltControls() {
  for (const [id, name] of featureControls) $(id).hidden = !featureBuilt(name);
}

function onListClick(event, side) {
  const focus = listFocus(event.target);
  if (!focus || !focus.file) return;
  const entry = focus.file;
  if (event.target.closest('.file-select')) {
    toggleFile(side, entry);
    return;
  }
  if (event.target.closest('.file-actions')) {
    openItemMenu(side, entry, event.target.closest('.file-actions'));
    return;
  }
  if (!event.target.closest('.file-row')) return;
  panelViews[side].lastFocus = entry.path;
  if (entry.kind === 'folder') openFolder(side, entry.path, true);
  else toggleFile(side, entry);
}

function wirePanel(side) {
  const list = $(`${side}-list`);
  list.addEventListener('click', (event) => onListClick(event, side));
  list.addEventListener('keydown', (event) => fileListShortcut(event, side));
  list.addEventListener('dblclick', (event) => {
    const focus = listFocus(event.target);
    if (!focus || !focus.file || !event.target.closest('.file-row') || event.target.closest('.file-select, .file-actions')) return;
    if (!panelViews[side].actionsLocked) openEntryOnDoubleClick(side, focus.file);
  });
  list.addEventListener('scroll', () => renderPanelWindow(side), { passive: true });
  list.addEventListener('mouseover', (event) => tipPanelRow(event.target));
  list.addEventListener('focusin', (event) => {
    // A focused row is described by its tooltip too, for a screen reader.
    tipPanelRow(event.target);
    const focus = listFocus(event.target);
    if (focus && focus.item && focus.file) panelViews[side].lastFocus = focus.file.path;
  });
  list.addEventListener('contextmenu', (event) => {
    const focus = listFocus(event.target);
    if (!focus || !focus.file || !selectableEntry(focus.file)) return;
    event.preventDefault();
    if (!panelViews[side].actionsLocked) openItemMenu(side, focus.file, focus.item);
  });
  list.addEventListener('dragstart', (event) => startPanelDrag(event, side));
  list.addEventListener('dragend', endPanelDrag);
  list.addEventListener('dragover', (event) => panelDragOver(event, side));
  list.addEventListener('dragleave', (event) => {
    if (!list.contains(event.relatedTarget)) {
      list.closest('.pane').classList.remove('drop-zone');
      for (const row of list.querySelectorAll('.drop-target')) row.classList.remove('drop-target');
    }
  });
  list.addEventListener('drop', (event) => panelDrop(event, side));
  new ResizeObserver(() => {
    if (resizePanelGrid(side)) return;
    if (measurePanelRows(side) || panelViews[side].rows.length > 0) renderPanelWindow(side);
  }).observe(list);
  wirePanelViews(side);

  $(`${side}-filter`).addEventListener('input', () => filterPanel(side));
  $(`${side}-sort`).addEventListener('change', () => sortPanel(side));
  $(`${side}-select-all`).addEventListener('click', () => selectAllFiles(side));
  $(`${side}-refresh`).addEventListener('click', () => refreshFolder(side));
  $(`${side}-up`).addEventListener('click', () => state[side] && openFolder(side, state[side].parent));
  $(`${side}-back`).addEventListener('click', () => navigateHistory(side, 'back'));
  $(`${side}-forward`).addEventListener('click', () => navigateHistory(side, 'forward'));
  $(`${side}-tab-new`).addEventListener('click', () => openTab(side, true));
  $(`${side}-path-form`).addEventListener('submit', (event) => {
    event.preventDefault();
    openFolder(side, $(`${side}-input`).value.trim(), true);
  });
}

export function wirePage() {
  wirePanel('local');
  wirePanel('remote');
  $('quick-connect').addEventListener('submit', (event) => {
    event.preventDefault();
    quickConnect();
  });
  $('sync-browsing').addEventListener('click', () => {
    if (!$('sync-browsing').disabled) setSyncBrowsing(!syncBrowsing);
  });
  $('hidden-toggle').addEventListener('click', () => {
    setShowHiddenSetting(!state.showHidden);
  });
  $('support-open').addEventListener('click', openSupport);
  $('sidebar-help').addEventListener('click', openSupport);
  $('support-close').addEventListener('click', () => $('support-dialog').close());
  $('support-copy').addEventListener('click', copySupportReport);
  $('theme-toggle').addEventListener('click', () => setAppearance(currentTheme() === 'dark' ? 'light' : 'dark'));
  const languageSelect = $('language-select');
  languageSelect.value = language();
  languageSelect.addEventListener('change', () => {
    setLanguage(languageSelect.value);
  });
  document.addEventListener('keydown', (event) => {
    if (panelTabShortcut(event)) return;
  });
  document.addEventListener('dragend', endPanelDrag);
  // The strip narrows as the assistant opens or the window shrinks.
  new ResizeObserver(fitSelectionText).observe($('selection').parentElement);
}

// The help dialog's support report: recent operations and their codes only.
function supportReport() {
  return supportReportText(state.version, state.platform, supportEvents);
}

export async function openSupport() {
  const dialog = $('support-dialog');
  $('support-report').value = supportReport();
  $('support-status').textContent = '';
  if (!dialog.open) dialog.showModal();
  const about = await request('about', {}, { quiet: true });
  setAbout(about);
  if (dialog.open) $('support-report').value = supportReport();
}

async function copySupportReport() {
  const report = $('support-report');
  try {
    await navigator.clipboard.writeText(report.value);
    $('support-status').textContent = t('support.copied');
  } catch {
    report.focus();
    report.select();
    $('support-status').textContent = t('support.copyManually');
  }
}

