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
  wireItemDialogs();
  wireCopy();
  wireNativeCommands();
  wireQueue();
  wireTransferSettings();
  wireSettings();
  wireConnectionTabs();
  wireSites();
  wireSiteIO();
  wireBookmarks();
  wireGroups();
  wireSSHConfig();
  wireHostKeys();
  wireSSHKeys();
  wireHistory();
  wireRelay();
  wireWorkspace();
  wirePalette();
  wireRecent();
  wireWelcome();
  wireWhatsNew();

  applyTheme((typeof nativeStartTheme === 'function' && nativeStartTheme()) || storedTheme(), false);
  wirePage();
  if (typeof nativeStart === 'function') nativeStart();
  hideUnbuiltControls();
  renderPageHeading();
  if (typeof restoreQueue !== 'function') state.queueRestoreDone = true;
  renderConnection();
  renderTabs('local');
  renderPanel('local');
  renderPanel('remote');
  openStartFolder();

  (async () => {
    if (typeof restoreQueue === 'function') await restoreQueue();
    if (typeof reconnectLastServer === 'function') await reconnectLastServer();
    if (typeof loadBandwidth === 'function') await loadBandwidth();
  })();

  setInterval(() => request('heartbeat', {}, { quiet: true }), heartbeatInterval);
}

startPage();
