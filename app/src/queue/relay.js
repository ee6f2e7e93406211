// Copies between two servers open in two connection tabs, the rules that need
// no document: which tabs can take an item, which tab a waiting copy reads
// from, the extra fields of its request, how its two servers count against
// the engine's slots, and its phase text. The copy passes through this
// computer, so it holds a slot on each of its servers while it runs.
// Document-free: node's tests import it as the page does.

import { t } from '../../i18n/lookup.js';
import { jobProtocol } from '../core/connections.js';
import { state } from '../core/state.js';
import { sftpJobsPerServer, sftpServerKey } from './plan.js';
import { connectionMatchesJob, connectionTabs } from './tabs.js';

export function relayTabId(value) {
  return value || '';
}

// Every other tab that is connected and shows a server folder. A folder goes
// only where one of the two sides speaks SFTP: between two FTP servers the
// engine copies single files only.
export function relayTargets(target, tabs = state.connections) {
  if (!target) return [];
  const own = relayTabId(target.connectionId);
  const folder = Boolean(target.entry && target.entry.kind === 'folder');
  const sourceSftp = Boolean(target.profile) && jobProtocol(target.profile) === 'sftp';
  return (tabs || []).filter((tab) => relayTabId(tab.id) !== own && tab.profile && tab.remote && tab.remote.path
    && (!folder || sourceSftp || jobProtocol(tab.profile) === 'sftp'));
}

// The tabs the item menu offers, or none: only a server file or folder (never
// a link) of a connected tab, and only while no other action is chosen.
export function relayOffered(target, action, tabs = state.connections) {
  if (!target || action || target.side !== 'remote' || !target.profile) return [];
  const entry = target.entry;
  if (!entry || entry.link || (entry.kind !== 'file' && entry.kind !== 'folder')) return [];
  return relayTargets(target, tabs);
}

export function relaySourceTab(target, tabs = state.connections) {
  if (!target) return null;
  const id = relayTabId(target.connectionId);
  return (tabs || []).find((tab) => relayTabId(tab.id) === id) || null;
}

// The connected tab a relay job reads from. A tab closed and connected again
// to the same saved server and account is taken over; a tab that has its
// own id but another account now is not the job's source any more.
export function relaySourceConnection(job, tabs = connectionTabs()) {
  if (!job || !job.sourceProfile) return null;
  const probe = { profile: job.sourceProfile, siteId: job.sourceSiteId || '' };
  const id = relayTabId(job.sourceConnectionId);
  const owner = tabs.find((tab) => relayTabId(tab.id) === id);
  if (owner) return connectionMatchesJob(owner, probe) ? owner : null;
  const destination = relayTabId(job.connectionId);
  const taker = tabs.find((tab) => relayTabId(tab.id) !== destination && connectionMatchesJob(tab, probe));
  if (!taker) return null;
  job.sourceConnectionId = relayTabId(taker.id);
  return taker;
}

// The source tab's current profile goes with the request: after a reconnect
// it carries what the new connection was opened with.
export function relayFields(job, tabs = connectionTabs()) {
  const tab = relaySourceConnection(job, tabs);
  if (tab) job.sourceProfile = tab.profile;
  return { sourceConnectionId: relayTabId(job.sourceConnectionId), sourceProfile: job.sourceProfile };
}

// The server a job waits for: a relay whose source tab is not connected
// waits for its source, every other job for its destination.
export function relayWaitingHost(job, tabs = connectionTabs()) {
  const missingSource = job.direction === 'relay' && !relaySourceConnection(job, tabs);
  const profile = missingSource ? job.sourceProfile : job.profile;
  return (profile && profile.host) || '';
}

export function relaySides(job) {
  const sides = [{ profile: job.profile, connectionId: relayTabId(job.connectionId) }];
  if (job.direction === 'relay' && job.sourceProfile) {
    sides.push({ profile: job.sourceProfile, connectionId: relayTabId(job.sourceConnectionId) });
  }
  return sides;
}

// The engine counts a relay on both of its servers, so the page does too:
// a relay between two folders of one SFTP server takes two of its three, and
// an FTP tab serves one transfer at a time whichever side uses it.
export function relaySlotFree(job, active) {
  if (job.direction !== 'relay' && !active.some((other) => other.direction === 'relay')) return true;
  const busy = active.flatMap(relaySides);
  const own = relaySides(job);
  for (const side of own) {
    if (jobProtocol(side.profile) === 'sftp') {
      const server = sftpServerKey(side.profile);
      const same = (other) => jobProtocol(other.profile) === 'sftp' && sftpServerKey(other.profile) === server;
      if (busy.filter(same).length + own.filter(same).length > sftpJobsPerServer) return false;
    } else if (busy.some((other) => jobProtocol(other.profile) !== 'sftp' && other.connectionId === side.connectionId)) {
      return false;
    }
  }
  return true;
}

export function relayPhaseText(progress) {
  const key = progress && progress.phase === 'download' ? 'relay.phase.download' : 'relay.phase.upload';
  return t(key, { step: (progress && progress.step) || 0, steps: (progress && progress.steps) || 0 });
}
