// How a connection tab is named: its saved server's name, else its account.
// Document-free: node's tests import it as the page does.

import { t } from '../../i18n/lookup.js';
import { state } from './state.js';

export function connectionEndpoint(profile) {
  return `${profile.user}@${profile.host}`;
}

export function connectionLabel(tab) {
  if (!tab.profile) return t('conn.new');
  const site = tab.activeSite && state.book.sites.find((entry) => entry.id === tab.activeSite);
  if (site && site.name) return site.name;
  return connectionEndpoint(tab.profile);
}

// A saved profile's protocol; a profile that names none is SFTP.
export function jobProtocol(profile) {
  return (profile && profile.protocol) || 'sftp';
}
