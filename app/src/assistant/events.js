// The follow-along log's rules: which events exist, what of an event may
// ever leave this computer (its share part) and what is only shown here (its
// local part), the log's cap, the tip cards counted up, and the forms sent to
// Ondri when the person asks for it.
// Document-free: node's tests import it as the page does.

import { aiOwnCode, firstChars } from './logic.js';

// The same list the engine accepts in a chat's events, in the same order.
export const ondriEventTypes = [
  'connect-ok', 'connect-failed', 'disconnected', 'transfer-done', 'transfer-failed', 'transfer-stopped', 'queue-empty',
  'compare-done', 'sync-done', 'sync-failed', 'schedule-done', 'schedule-waiting', 'schedule-failed', 'hostkey-new',
  'hostkey-changed', 'cert-new', 'cert-changed', 'replace-asked', 'filtered',
];

export const ondriCardTypes = ['connect-failed', 'transfer-failed', 'hostkey-changed', 'cert-changed', 'schedule-waiting', 'schedule-failed'];
export const ondriFailureTypes = ['connect-failed', 'transfer-failed', 'sync-failed', 'schedule-failed'];
export const ondriSuccessTypes = ['connect-ok', 'transfer-done', 'sync-done', 'schedule-done'];

export const ondriLimits = {
  events: 200, sent: 30, cards: 3, countUpMs: 120000, streak: 3, ageSeconds: 86400, codes: 5, parameters: 12, parameterChars: 600,
};

const directions = ['upload', 'download', 'relay'];
const protocols = ['sftp', 'ftp', 'ftps'];

export function ondriKnownType(type) {
  return typeof type === 'string' && ondriEventTypes.includes(type);
}

function countOf(value) {
  const n = typeof value === 'number' ? value : Number.NaN;
  return Number.isFinite(n) && n > 0 ? Math.min(Math.floor(n), 1000000000) : 0;
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Each field is built on its own from a closed set or a checked shape, so no
// name, path, server, user or error text can reach it whatever `data` holds.
export function ondriShareOf(type, data = {}) {
  const given = isObject(data) ? data : {};
  const problem = isObject(given.problem) ? given.problem : null;
  return {
    type,
    code: aiOwnCode(typeof given.code === 'string' && given.code !== '' ? given.code : problem && problem.code),
    count: countOf(given.count),
    direction: directions.includes(given.direction) ? given.direction : '',
    protocol: protocols.includes(given.protocol) ? given.protocol : '',
  };
}

// The wording parameters of a problem, by which the page words it in its own
// language: plain named values only, cut to their lengths.
function problemParametersOf(given) {
  if (!isObject(given)) return null;
  const kept = {};
  let count = 0;
  for (const [name, value] of Object.entries(given)) {
    if (count >= ondriLimits.parameters) break;
    if (!/^[A-Za-z][A-Za-z0-9_]{0,39}$/.test(name)) continue;
    if (typeof value === 'string') kept[name] = firstChars(value, ondriLimits.parameterChars);
    else if ((typeof value === 'number' && Number.isFinite(value)) || typeof value === 'boolean') kept[name] = value;
    else continue;
    count += 1;
  }
  return count > 0 ? kept : null;
}

export function ondriLocalOf(data = {}) {
  const given = isObject(data) ? data : {};
  const local = {};
  if (typeof given.server === 'string' && given.server.trim() !== '') local.server = firstChars(given.server.trim(), 80);
  if (typeof given.bytes === 'number' && Number.isFinite(given.bytes) && given.bytes > 0) local.bytes = given.bytes;
  const problem = isObject(given.problem) ? given.problem : null;
  const title = problem && typeof problem.title === 'string' ? problem.title : '';
  const next = problem && typeof problem.next === 'string' ? problem.next : '';
  if (title !== '' || next !== '') {
    local.problem = { code: aiOwnCode(problem.code), title: firstChars(title, 300), next: firstChars(next, 600) };
    const parameters = problemParametersOf(problem.parameters);
    if (parameters) local.problem.parameters = parameters;
  }
  return local;
}

export function ondriEventOf(id, at, type, data) {
  return { id, at, share: ondriShareOf(type, data), local: ondriLocalOf(data) };
}

// The log with `event` first, the oldest beyond the cap dropped.
export function ondriLogged(events, event) {
  return [event, ...events].slice(0, ondriLimits.events);
}

// What the window's session storage keeps: no ids, which the next load gives anew.
export function ondriStoredText(events) {
  return JSON.stringify(events.map((event) => ({ at: event.at, share: event.share, local: event.local })));
}

// The log read back from session storage. Storage anyone could have changed
// is taken through the same rules as a new event, so a stored server name
// never turns into a share field; unknown types and entries without a time
// are left out.
export function ondriStoredEvents(text, firstId = 1) {
  let list;
  try {
    list = JSON.parse(text || '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const events = [];
  for (const entry of list) {
    if (events.length >= ondriLimits.events) break;
    if (!isObject(entry) || !isObject(entry.share) || !ondriKnownType(entry.share.type)) continue;
    if (typeof entry.at !== 'number' || !Number.isFinite(entry.at)) continue;
    const local = isObject(entry.local) ? entry.local : {};
    const problem = isObject(local.problem) ? local.problem : undefined;
    const data = { ...entry.share, server: local.server, bytes: local.bytes, problem };
    events.push(ondriEventOf(firstId + events.length, entry.at, entry.share.type, data));
  }
  return events;
}

// The kind of tip a connection attempt's answer makes.
export function ondriConnectType(result) {
  const problem = result && isObject(result.error) ? result.error : null;
  const code = problem && problem.code;
  if (code === 'HOST_KEY_REJECTED') return 'hostkey-changed';
  if (code === 'FTPS_CERT_CHANGED') return 'cert-changed';
  if (code === 'FTPS_CERT_UNTRUSTED' || (problem && problem.certificate)) return 'cert-new';
  if (result && Array.isArray(result.keys) && result.keys.length > 0) return 'hostkey-new';
  return 'connect-failed';
}

export function ondriCardKey(event, kind) {
  if (kind === 'streak') return 'streak';
  return event.share.code || kind;
}

// The cards after `event` put one of `kind`: the same key within two minutes
// of its first event counts up and moves first; otherwise the old card of
// that key goes and a new one leads, the oldest beyond three folded away.
export function ondriCardsAfter({ cards, folded }, event, kind, streak = 0) {
  const key = ondriCardKey(event, kind);
  const same = cards.find((card) => card.key === key);
  if (same && event.at - same.first < ondriLimits.countUpMs) {
    const counted = { ...same, times: same.times + 1, event, streak };
    return { cards: [counted, ...cards.filter((card) => card !== same)], folded };
  }
  const card = { id: `ondri-card-${event.id}-${kind}`, key, kind, event, times: 1, first: event.at, streak };
  const kept = [card, ...cards.filter((c) => c.key !== key)];
  let more = folded;
  while (kept.length > ondriLimits.cards) {
    kept.pop();
    more += 1;
  }
  return { cards: kept, folded: more };
}

// The form an event is sent in: share fields and its age in whole seconds.
export function ondriSentForm(event, now) {
  const age = Math.round((now - event.at) / 1000);
  const at = Math.min(ondriLimits.ageSeconds, Math.max(0, Number.isFinite(age) ? age : 0));
  const { type, code, count, direction, protocol } = event.share;
  return { type, code, count, direction, protocol, at };
}

// The events a summary is about: the last day's, newest first, at most 30.
export function ondriSummaryEvents(events, now) {
  return events
    .filter((event) => now - event.at <= ondriLimits.ageSeconds * 1000)
    .slice(0, ondriLimits.sent)
    .map((event) => ondriSentForm(event, now));
}

export function ondriSummaryCodes(sent) {
  const codes = [];
  for (const event of sent) {
    if (codes.length >= ondriLimits.codes) break;
    if (event.code && !codes.includes(event.code)) codes.push(event.code);
  }
  return codes;
}

export function ondriIconOf(type) {
  const first = String(type).split('-')[0];
  if (first === 'connect' || first === 'disconnected') return 'connect';
  if (first === 'transfer' || first === 'queue') return 'transfer';
  if (['compare', 'sync', 'replace', 'filtered'].includes(first)) return 'files';
  if (first === 'schedule') return 'clock';
  if (first === 'hostkey' || first === 'cert') return 'server';
  return 'spark';
}

export function ondriToneOf(type) {
  if (ondriFailureTypes.includes(type) || type.endsWith('-changed')) return 'error';
  if (['schedule-waiting', 'transfer-stopped', 'replace-asked'].includes(type) || type.endsWith('-new')) return 'warning';
  if (ondriSuccessTypes.includes(type) || type === 'queue-empty' || type === 'compare-done') return 'ok';
  return 'info';
}

export function ondriBadgeText(unseen) {
  if (!(unseen > 0)) return '';
  return unseen > 9 ? '9+' : String(unseen);
}

export function ondriTipsOn(stored) {
  return stored !== 'off';
}
