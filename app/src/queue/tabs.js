// Which connection tab a job belongs to: the tab of its connection, or one that
// shows the same saved server with the same account.
// Document-free: node's tests import it as the page does.

import { newConnectionTab, state } from '../core/state.js';

export function connectionTabs() {
  return state.connections && state.connections.length > 0 ? state.connections : [newConnectionTab('')];
}

function sameText(a, b) {
  return String(a === undefined || a === null ? '' : a) === String(b === undefined || b === null ? '' : b);
}

export function connectionMatchesJob(tab, job) {
  if (!tab || !tab.profile) return false;
  if (tab.profile === job.profile) return true;
  if (!tab.activeSite || tab.activeSite !== job.siteId || !job.profile) return false;
  for (const field of ['protocol', 'host', 'port', 'user', 'key', 'tls']) {
    if (!sameText(tab.profile[field], job.profile[field])) return false;
  }
  return Boolean(tab.profile.useSSHConfig) === Boolean(job.profile.useSSHConfig);
}

