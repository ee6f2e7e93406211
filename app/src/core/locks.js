// When panels may open folders and items may change while transfers run or
// wait.

import { t } from '../../i18n/lookup.js';
import { state } from './state.js';

export function waitingJobs() {
  return (state.jobs || []).filter((job) => job.status === 'Waiting');
}

export function parallelBrowsing(profile = state.profile) {
  return Boolean(profile) && (profile.protocol || 'sftp') === 'sftp';
}

// Whether each panel waits for a listing; the folders' area sets it.
const panelLoads = { local: false, remote: false };

export function panelLoading(side) {
  return panelLoads[side === 'local' ? 'local' : 'remote'];
}

export function markPanelLoading(side, loading) {
  panelLoads[side === 'local' ? 'local' : 'remote'] = Boolean(loading);
}

export function browseBlockReason(side) {
  if (side === 'remote' && !state.profile) return t('block.connectToBrowse');
  if (!state.busy || (state.queueWorking && (side === 'local' || parallelBrowsing()))) return '';
  if (state.queueWorking) return t('block.ftpBusy');
  return t('common.waitOperation');
}

export function browseLocked(side) {
  return browseBlockReason(side) !== '';
}

export function changeBlockReason() {
  if (state.queueWorking || waitingJobs().length > 0) return t('block.changes');
  if (state.busy) return t('block.changesBusy');
  return '';
}

