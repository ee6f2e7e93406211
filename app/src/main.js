// The page's one entry: the order in which the areas are wired, the events
// that connect them, and the first folders opened. The areas do nothing when
// they load; all of that starts here.

import { renderConnectionTabs, wireConnectionTabs } from './connections/tabs.js';
import { onEvent } from './core/features.js';
import { detectLanguage, onLanguageChange, setLanguage } from './core/language.js';
import { request, takeLaunchToken } from './core/request.js';
import { state } from './core/state.js';
import { applyTheme, storedTheme } from './core/theme.js';
import { clearRecent, rememberRecentFolder, renderRecentEmpty, wireRecent } from './history/recent.js';
import { confirmClearHistory, wireHistory } from './history/view.js';
import { wireArchive } from './archive/archive.js';
import { wireFileQuestion } from './assistant/file-question.js';
import { wireOndriChange } from './assistant/change.js';
import { restoreAssistant, wireAssistant } from './assistant/panel.js';
import { ondriEvent, ondriServerName } from './assistant/tips.js';
import { wireCompare } from './compare/compare.js';
import { panelComparisonToleranceChanged } from './compare/panel.js';
import { wireCopy } from './items/copy.js';
import { lockOpenItemChanges, wireItemDialogs } from './items/dialogs.js';
import { wireEditing } from './editing/panel.js';
import { wireTextEditor } from './editor/editor.js';
import {
  filePicker, macAppearance, macBadge, macJobFinished, macQueueFinished, nativeStart, nativeStartTheme,
  wireNativeCommands,
} from './native/hooks.js';
import { openFolder, refreshFolder, renderConnection, transferBlocked } from './panels/folders.js';
import { filterPanel, focusPanelRow, renderPanel } from './panels/panels.js';
import { renderSelection } from './panels/selection.js';
import { panelViews } from './panels/state.js';
import { renderTabs, restoreLocalTabs, showOpenedFolder } from './panels/tabs.js';
import { wirePermissions } from './permissions/dialog.js';
import {
  enqueue, jobMatchesConnection, queueParallelLimit, renderJobButtons, renderJobs, restoreQueue, setQueueParallel,
  showPage, transferItems, wireQueue,
} from './queue/jobs.js';
import { wirePreview } from './preview/preview.js';
import { wireRelay } from './queue/relay-dialog.js';
import { startQueue, startQueueWhenFree } from './queue/run.js';
import { renderSearchTransfer, wireSearch } from './search/search.js';
import { wireSizes } from './search/sizes.js';
import { wireSync } from './sync/sync.js';
import { wireSettings } from './settings/dialog.js';
import { loadBandwidth, wireTransferSettings } from './settings/transfer.js';
import { closeBookmarkMenu, renderBookmarks, wireBookmarks } from './sites/bookmarks.js';
import {
  closeEditor, connectSaved, openConnectDialog, reconnectLastServer, renderRestoreNotice, serverEditor, wireSites,
} from './sites/dialog.js';
import { wireGroups } from './sites/groups.js';
import { wireSiteIO } from './sites/io.js';
import { wireHostKeys } from './trust/hosts.js';
import { wireSSHKeys } from './trust/keys-dialog.js';
import { wireTextDiff } from './textdiff/dialog.js';
import { wireSSHConfig } from './trust/ssh-config.js';
import { showWelcomeTheme, wireWelcome } from './welcome/welcome.js';
import { wireWatch } from './watch/watch.js';
import { wireWhatsNew } from './welcome/whats-new.js';
import { wireWorkspace } from './workspace/commands.js';
import { openPalette, wirePalette } from './workspace/palette.js';
import { hideUnbuiltControls, refreshLanguage, renderPageHeading, renderTheme, wirePage } from './workspace/wiring.js';

const heartbeatInterval = 20000;

async function openStartFolder() {
  if (restoreLocalTabs()) return;
  const answer = await request('default-local-path', {}, { quiet: true });
  const info = answer && answer.defaultLocalPath;
  await openFolder('local', info && info.available ? info.path : '', false, false, 'tab');
}

function startPage() {
  setLanguage(detectLanguage(), { save: false });
  takeLaunchToken();
  onEvent('folder-opened', showOpenedFolder);
  onEvent('folder-opened', (side) => rememberRecentFolder(side, state[side].path));
  onEvent('navigation-rendered', renderBookmarks);
  onEvent('connection-rendered', renderConnectionTabs);
  onEvent('connection-rendered', renderRecentEmpty);
  onEvent('connections-changed', () => renderJobs());
  onEvent('connection-removed', renderRestoreNotice);
  onEvent('connection-shown', renderRestoreNotice);
  onEvent('panel-files-dropped', ({ side, files, path }) => transferItems(side, files, path));
  onEvent('queue-may-start', startQueue);
  onEvent('queue-counted', macBadge);
  onEvent('job-finished', ({ job, run }) => macJobFinished(job, run));
  onEvent('queue-finished', macQueueFinished);
  onEvent('page-shown', renderPageHeading);
  onEvent('appearance-chosen', macAppearance);
  onEvent('theme-applied', renderTheme);
  onEvent('theme-applied', showWelcomeTheme);
  onEvent('palette-asked', openPalette);
  onEvent('busy-changed', renderConnection);
  onEvent('busy-changed', lockOpenItemChanges);
  onEvent('busy-changed', renderJobButtons);
  onEvent('busy-changed', startQueueWhenFree);
  onEvent('busy-changed', renderSearchTransfer);
  onEvent('time-tolerance-changed', panelComparisonToleranceChanged);
  onEvent('compare-done', ({ differences, protocol, profile }) => ondriEvent('compare-done', { count: differences, protocol, server: ondriServerName(profile) }));
  for (const type of ['sync-done', 'sync-failed', 'schedule-done', 'schedule-waiting', 'schedule-failed']) {
    onEvent(type, (detail) => ondriEvent(type, { ...detail, server: detail.name }));
  }
  onEvent('show-hidden-changed', () => {
    for (const side of ['local', 'remote']) filterPanel(side);
  });
  wireItemDialogs();
  wireCopy();
  wireSizes();
  wirePermissions();
  wireSearch();
  wireNativeCommands();
  wireQueue();
  wireArchive({ openFolder, refreshFolder, renderSelection, focusPanelRow, panelViews, showPage, enqueue });
  wireTransferSettings({ renderJobs, jobMatchesConnection, enqueue });
  wireSettings({ enqueue, queueParallelLimit, setQueueParallel, startQueue, clearRecent, confirmClearHistory });
  wireConnectionTabs();
  wireSites({ filePicker });
  wireSiteIO(serverEditor);
  wireBookmarks();
  wireGroups(serverEditor);
  wireSSHConfig(serverEditor);
  wireHostKeys(serverEditor);
  wireSSHKeys(serverEditor);
  wireHistory();
  wireRelay(enqueue);
  wireWorkspace();
  wirePalette();
  wireRecent({ connectSaved, closeBookmarkMenu });
  wireWelcome({ openConnectDialog, closeEditor });
  wireWhatsNew();
  wirePreview();
  wireEditing();
  wireTextEditor();
  wireTextDiff({ transferItems, transferBlocked });
  wireCompare();
  wireAssistant();
  wireFileQuestion();
  wireOndriChange();
  wireWatch();
  wireSync();
  // Last, so that the areas wired above have redrawn their own texts first.
  onLanguageChange(refreshLanguage);

  applyTheme(nativeStartTheme() || storedTheme(), false);
  wirePage();
  nativeStart();
  hideUnbuiltControls();
  renderPageHeading();
  renderConnection();
  renderTabs('local');
  renderPanel('local');
  renderPanel('remote');
  openStartFolder();
  restoreAssistant();

  (async () => {
    await restoreQueue();
    await reconnectLastServer();
    await loadBandwidth();
  })();

  setInterval(() => request('heartbeat', {}, { quiet: true }), heartbeatInterval);
}

startPage();
