// The features other areas call, and the page's events.
//
// A feature that is built registers the functions it offers when the page
// starts. An area asks the registry for one of them and gets null while the
// feature is not part of the page, so a control of that feature stays hidden
// and a command of it is left out instead of doing nothing. Each function has
// the name its feature defines; asking for a name the table does not list is
// a fault of the caller, not a missing feature.
// Document-free: node's tests import it as the page does.

export const featureHooks = {
  assistant: ['openAI', 'toggleAI'],
  cloudChat: ['aiCloudSettingsLoad'],
  ondriChange: ['ondriChangeDecorator', 'ondriChangeMode'],
  fileQuestion: ['ondriFilePayload', 'ondriFileMessage', 'ondriFileChipNode', 'ondriFileClear', 'ondriFileRefresh'],
  followAlong: ['ondriEvent', 'ondriQueueEmpty', 'ondriServerName', 'ondriAttention', 'ondriPanelSeen', 'ondriConsentGiven',
    'ondriConnectType'],
  ondriPlans: ['ondriPlanRender', 'ondriPlanCard', 'ondriPlanStop', 'ondriPlanScanFields', 'ondriPlanRows', 'ondriPlanClosed'],
  preview: ['cancelPreview', 'openPreview', 'renderPreviewAction'],
  textDiff: ['openTextDiff', 'renderTextDiffAction', 'addTextDiffButton', 'textDiffReadMode', 'showTextDiff'],
  editor: ['renderEdits'],
  archive: ['archiveFolderRequest', 'archivePath', 'archiveOpenEntry', 'archiveMarkRow', 'renderArchiveMode',
    'releaseArchiveStaging', 'archiveJobReleased', 'archiveItemActions', 'archiveBlocksShortcut', 'archiveTransfer'],
  compare: ['updatePanelComparison', 'panelComparisonHides', 'markPanelComparison', 'renderPanelComparisonControls',
    'renderComparison', 'scanComparisonFolders'],
  sync: ['renderSyncMatch', 'syncProfilePaletteEntries', 'syncProfilesImported', 'syncProfilePlan', 'syncPlanHint',
    'syncDeleteSummary', 'syncPlanSummary', 'syncPlanNext', 'syncPlanFields', 'syncPlanFinished', 'scheduledSyncRunning'],
  watch: ['renderWatchButton', 'renderWatches', 'stopWatchesFor'],
  sizes: ['folderSizeText'],
};

const registeredFeatures = new Map();

export function registerFeature(name, offers) {
  const hooks = featureHooks[name];
  if (!hooks) throw new Error(`no feature is called ${name}`);
  const missing = hooks.filter((hook) => typeof offers[hook] !== 'function');
  if (missing.length > 0) throw new Error(`${name} does not offer ${missing.join(', ')}`);
  registeredFeatures.set(name, Object.fromEntries(hooks.map((hook) => [hook, offers[hook]])));
}

export function featureBuilt(name) {
  if (!featureHooks[name]) throw new Error(`no feature is called ${name}`);
  return registeredFeatures.has(name);
}

// The function `hook` of feature `name`, or null while that feature is not built.
export function featureHook(name, hook) {
  if (!featureHooks[name] || !featureHooks[name].includes(hook)) throw new Error(`${name} offers no ${hook}`);
  const offers = registeredFeatures.get(name);
  return offers ? offers[hook] : null;
}

// Events: what happened, for whichever areas care. A listener that fails is
// reported and does not keep the others from hearing it.
const eventListeners = new Map();

export function onEvent(name, listener) {
  if (!eventListeners.has(name)) eventListeners.set(name, []);
  eventListeners.get(name).push(listener);
  return () => {
    const listeners = eventListeners.get(name);
    const at = listeners.indexOf(listener);
    if (at >= 0) listeners.splice(at, 1);
  };
}

export function emitEvent(name, detail) {
  for (const listener of [...(eventListeners.get(name) || [])]) {
    try {
      listener(detail);
    } catch (error) {
      reportError(error);
    }
  }
}
