// The start of the page, after every area has loaded: the order in which the
// areas are wired and the first folders opened.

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
  onEvent('busy-changed', renderConnection);
  onEvent('busy-changed', lockOpenItemChanges);
  onEvent('busy-changed', renderJobButtons);
  onEvent('busy-changed', startQueueWhenFree);
  onEvent('busy-changed', renderSearchTransfer);
  onEvent('show-hidden-changed', () => {
    for (const side of ['local', 'remote']) filterPanel(side);
  });
  wireItemDialogs({ refreshFolder, listFocus, activePanelSide, panelViews, revealPanelRow, rowItem });
  wireCopy({ refreshFolder });
  wireSizes({ panelViews });
  wirePermissions({ refreshFolder });
  wireSearch({ openFolder, filterPanel, focusListRow, renderSelection, transferItems, transferBlocked });
  wireNativeCommands();
  wireQueue();
  wireTransferSettings({ renderJobs, jobMatchesConnection, enqueue });
  wireSettings({
    currentTheme, setAppearance, refreshLanguage, enqueue, queueParallelLimit, setQueueParallel, startQueue,
    forgetFolderHistory, clearRecent, confirmClearHistory,
  });
  wireConnectionTabs();
  wireSites({
    renderConnection, renderPanel, resetPanelTabs, connectionLocked, flushPendingDisconnects, renderJobs, filePicker,
  });
  wireSiteIO(serverEditor);
  wireBookmarks({ openFolder });
  wireGroups(serverEditor);
  wireSSHConfig(serverEditor);
  wireHostKeys(serverEditor);
  wireSSHKeys(serverEditor);
  wireHistory();
  wireRelay(enqueue);
  wireWorkspace();
  wirePalette({
    workspaceCommand, controlUsable, activePanel, openFolder, folderHistory, maxConnectionTabs, connectionTabsBlockReason,
    openConnectionTab, selectConnection, disconnectBlockReason, currentTheme, dialogOpen,
  });
  wireRecent({ openFolder, connectSaved, connectionLocked, closeBookmarkMenu });
  wireWelcome({ currentTheme, setAppearance, connectionLocked, dialogOpen, openConnectDialog, closeEditor });
  wireWhatsNew();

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

  (async () => {
    await restoreQueue();
    await reconnectLastServer();
    await loadBandwidth();
  })();

  setInterval(() => request('heartbeat', {}, { quiet: true }), heartbeatInterval);
}

startPage();
