// The follow-along log's document-free rules: what the share part may hold
// whatever an area hands in, the local part's cuts, the cap of 200, the log
// read back from a session storage someone changed, cards counted up within
// two minutes and folded beyond three, and the forms sent to Ondri. The
// page's list of event types is the engine's own.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  ondriBadgeText, ondriCardsAfter, ondriConnectType, ondriEventOf, ondriEventTypes, ondriIconOf, ondriLocalOf, ondriLogged,
  ondriSentForm, ondriShareOf, ondriStoredEvents, ondriStoredText, ondriSummaryCodes, ondriSummaryEvents, ondriTipsOn,
  ondriToneOf,
} from '../../app/src/assistant/events.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

test('the page records exactly the event types the engine accepts in a chat, in the same order', () => {
  const source = readFileSync(join(root, 'assistant', 'cloud_chat.cpp'), 'utf8');
  const list = source.match(/cloudEventTypes\s*=\s*\{([^}]*)\}/);
  assert.ok(list, 'the engine names its event types');
  const engine = [...list[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]);
  assert.equal(engine.length, 19);
  assert.deepEqual(ondriEventTypes, engine);
});

// Everything an area might carry that names a person, a place or a server.
const private_ = {
  server: 'Kunde Hansen prod', host: 'files.hansen.dk', user: 'mette', path: '/home/mette/secret-plans.docx',
  name: 'reports-nightly', text: 'Permission denied for /home/mette', title: 'Login rejected for mette@files.hansen.dk',
};

test('the share part holds only closed words, a checked code and a count, whatever the area hands in', () => {
  const cases = [
    // data, expected share (type left out)
    [{ code: 'LOGIN_REJECTED', count: 3.9, direction: 'upload', protocol: 'sftp' }, { code: 'LOGIN_REJECTED', count: 3, direction: 'upload', protocol: 'sftp' }],
    [{ problem: { code: 'FTP_550', title: private_.title, next: private_.text } }, { code: 'FTP_550', count: 0, direction: '', protocol: '' }],
    [{ code: 'SFTP_STATUS_3', problem: { code: 'FTP_550' } }, { code: 'SFTP_STATUS_3', count: 0, direction: '', protocol: '' }],
    [{ code: 'OK' }, { code: '', count: 0, direction: '', protocol: '' }],
    [{ code: 'UNCLASSIFIED' }, { code: '', count: 0, direction: '', protocol: '' }],
    [{ code: 'login rejected' }, { code: '', count: 0, direction: '', protocol: '' }],
    [{ code: `A${'B'.repeat(48)}` }, { code: '', count: 0, direction: '', protocol: '' }],
    [{ code: 'X' }, { code: '', count: 0, direction: '', protocol: '' }],
    [{ code: private_.path, direction: private_.user, protocol: private_.host }, { code: '', count: 0, direction: '', protocol: '' }],
    [{ count: -4, direction: 'Upload', protocol: 'SFTP' }, { code: '', count: 0, direction: '', protocol: '' }],
    [{ count: Infinity }, { code: '', count: 0, direction: '', protocol: '' }],
    [{ count: '12' }, { code: '', count: 0, direction: '', protocol: '' }],
    [{ count: 5e12, direction: 'relay', protocol: 'ftps' }, { code: '', count: 1000000000, direction: 'relay', protocol: 'ftps' }],
    [null, { code: '', count: 0, direction: '', protocol: '' }],
    ['connect-failed', { code: '', count: 0, direction: '', protocol: '' }],
  ];
  for (const [data, expected] of cases) {
    assert.deepEqual(ondriShareOf('connect-failed', data), { type: 'connect-failed', ...expected }, JSON.stringify(data));
  }
  // All private words at once: none of them reaches the share part.
  const share = JSON.stringify(ondriShareOf('transfer-failed', { ...private_, problem: { code: 'TRANSFER_FAILED', title: private_.title, next: private_.text } }));
  for (const word of Object.values(private_)) assert.ok(!share.includes(word), `${word} in ${share}`);
  for (const part of ['mette', 'hansen', 'home']) assert.ok(!share.toLowerCase().includes(part), share);
});

test('the local part keeps the server name, a size and the problem text, cut to their lengths, and nothing blank', () => {
  assert.deepEqual(ondriLocalOf({ server: '   ', bytes: 0, problem: { code: 'LOGIN_REJECTED' } }), {});
  assert.deepEqual(ondriLocalOf({ server: '  Kunde  ', bytes: 2048, problem: { code: 'nope', title: 'T', next: '' } }), {
    server: 'Kunde', bytes: 2048, problem: { code: '', title: 'T', next: '' },
  });
  const long = ondriLocalOf({ server: 'æ'.repeat(90), bytes: Number.NaN, problem: { code: 'FTP_550', title: 't'.repeat(400), next: 'n'.repeat(700) } });
  assert.deepEqual([[...long.server].length, long.bytes, long.problem.code, long.problem.title.length, long.problem.next.length], [80, undefined, 'FTP_550', 300, 600]);
  // The wording parameters go along, so the card is worded in the page's language: plain named values only.
  const worded = ondriLocalOf({ problem: {
    code: 'RECONNECT_PAUSED', title: 'T', next: 'N',
    parameters: { case: 'connect', seconds: 9, kept: true, folder: 'f'.repeat(700), list: ['x'], nested: { a: 1 }, 'bad name': 'x', none: null, far: Infinity },
  } });
  assert.deepEqual(worded.problem.parameters, { case: 'connect', seconds: 9, kept: true, folder: 'f'.repeat(600) });
  const many = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`p${i}`, i]));
  assert.equal(Object.keys(ondriLocalOf({ problem: { title: 'T', parameters: many } }).problem.parameters).length, 12);
  for (const parameters of [null, [], 'case', { list: [1] }]) {
    assert.equal(ondriLocalOf({ problem: { title: 'T', parameters } }).problem.parameters, undefined, JSON.stringify(parameters));
  }
});

test('the log keeps the newest 200, and what storage keeps reads back through the same rules', () => {
  let events = [];
  for (let id = 1; id <= 205; id += 1) events = ondriLogged(events, ondriEventOf(id, 1000 + id, 'transfer-done', { count: 1, server: `s${id}` }));
  assert.equal(events.length, 200);
  assert.deepEqual([events[0].id, events[199].id], [205, 6]);

  const back = ondriStoredEvents(ondriStoredText(events), 1);
  assert.equal(back.length, 200);
  assert.deepEqual(back.map((e) => e.id), Array.from({ length: 200 }, (_, i) => i + 1), 'new ids');
  assert.deepEqual(back.map((e) => [e.at, e.share, e.local]), events.map((e) => [e.at, e.share, e.local]));

  // A session storage someone changed: names moved into share fields, unknown types, missing times, too many entries.
  const changed = [
    { at: 5, share: { type: 'connect-failed', code: private_.host, count: 2, direction: private_.user, protocol: 'sftp' }, local: { server: 'Prod', problem: { code: 'X1', title: private_.title } } },
    { at: 6, share: { type: 'rm -rf', code: 'FTP_550' }, local: {} },
    { at: '7', share: { type: 'connect-ok' }, local: {} },
    { share: { type: 'connect-ok' } },
    { at: 8, share: null },
    'text',
    { at: 9, share: { type: 'queue-empty', count: 4 } },
    ...Array.from({ length: 300 }, (_, i) => ({ at: 100 + i, share: { type: 'connect-ok' }, local: {} })),
  ];
  const read = ondriStoredEvents(JSON.stringify(changed), 10);
  assert.equal(read.length, 200);
  assert.deepEqual(read[0], { id: 10, at: 5, share: { type: 'connect-failed', code: '', count: 2, direction: '', protocol: 'sftp' }, local: { server: 'Prod', problem: { code: 'X1', title: private_.title, next: '' } } });
  assert.deepEqual([read[1].share, read[1].local], [{ type: 'queue-empty', code: '', count: 4, direction: '', protocol: '' }, {}]);
  for (const text of ['', 'not json', '{"at":1}', 'null']) assert.deepEqual(ondriStoredEvents(text), [], text);
});

test('a connection attempt names the trust it asked for, else a failure', () => {
  const cases = [
    [{ error: { code: 'HOST_KEY_REJECTED' } }, 'hostkey-changed'],
    [{ error: { code: 'FTPS_CERT_CHANGED', certificate: { fingerprint: 'ab' } } }, 'cert-changed'],
    [{ error: { code: 'FTPS_CERT_UNTRUSTED' } }, 'cert-new'],
    [{ error: { code: 'FTPS_TLS', certificate: { fingerprint: 'ab' } } }, 'cert-new'],
    [{ error: { code: 'HOST_KEY_UNKNOWN' }, keys: [{ fingerprint: 'SHA256:x' }] }, 'hostkey-new'],
    [{ error: { code: 'HOST_KEY_UNKNOWN' }, keys: [] }, 'connect-failed'],
    [{ error: { code: 'LOGIN_REJECTED' } }, 'connect-failed'],
    [{ error: 'text' }, 'connect-failed'],
  ];
  for (const [result, expected] of cases) assert.equal(ondriConnectType(result), expected, JSON.stringify(result));
});

const minute = 60000;

function put(cards, id, at, code, kind = 'connect-failed', streak = 0) {
  return ondriCardsAfter(cards, ondriEventOf(id, at, kind === 'streak' ? 'connect-failed' : kind, { code }), kind, streak);
}

test('a card of the same key within two minutes of its first event counts up; later it starts over', () => {
  let cards = { cards: [], folded: 0 };
  cards = put(cards, 1, 0, 'LOGIN_REJECTED');
  cards = put(cards, 2, 10000, 'FTP_550', 'transfer-failed');
  cards = put(cards, 3, 2 * minute - 1, 'LOGIN_REJECTED');
  assert.deepEqual(cards.cards.map((c) => [c.key, c.times, c.first, c.event.id, c.id]), [
    ['LOGIN_REJECTED', 2, 0, 3, 'ondri-card-1-connect-failed'],
    ['FTP_550', 1, 10000, 2, 'ondri-card-2-transfer-failed'],
  ]);
  // Counted from the first event, not the latest: exactly two minutes on is a new card.
  cards = put(cards, 4, 2 * minute, 'LOGIN_REJECTED');
  assert.deepEqual(cards.cards.map((c) => [c.key, c.times, c.first]), [['LOGIN_REJECTED', 1, 2 * minute], ['FTP_550', 1, 10000]]);
  // Without a code the kind is the key; a streak card has its own key and keeps the newest streak.
  cards = put(cards, 5, 2 * minute + 1, '', 'hostkey-changed');
  cards = put(cards, 6, 2 * minute + 2, 'LOGIN_REJECTED', 'streak', 3);
  cards = put(cards, 7, 2 * minute + 3, 'LOGIN_REJECTED', 'streak', 4);
  assert.deepEqual(cards.cards.map((c) => [c.key, c.times, c.streak]), [['streak', 2, 4], ['hostkey-changed', 1, 0], ['LOGIN_REJECTED', 1, 0]]);
  assert.equal(cards.folded, 1, 'the fourth card folded away');
  cards = put(cards, 8, 3 * minute, 'A_B', 'transfer-failed');
  cards = put(cards, 9, 3 * minute, 'C_D', 'transfer-failed');
  assert.deepEqual([cards.cards.map((c) => c.key), cards.folded], [['C_D', 'A_B', 'streak'], 3]);
});

test('what is sent holds share fields and an age in whole seconds; a summary takes the last day, at most 30, and 5 codes', () => {
  const now = 10 * 86400 * 1000;
  const event = ondriEventOf(1, now - 1499, 'transfer-failed', { code: 'FTP_550', direction: 'download', protocol: 'ftp', count: 1, server: private_.server, bytes: 99, problem: { code: 'FTP_550', title: private_.title } });
  assert.deepEqual(ondriSentForm(event, now), { type: 'transfer-failed', code: 'FTP_550', count: 1, direction: 'download', protocol: 'ftp', at: 1 });
  assert.equal(ondriSentForm(ondriEventOf(2, now + 5000, 'connect-ok', {}), now).at, 0, 'a clock set back gives no negative age');
  assert.equal(ondriSentForm(ondriEventOf(3, 0, 'connect-ok', {}), now).at, 86400);

  const codes = ['A_1', 'A_1', '', 'B_2', 'C_3', 'D_4', 'E_5', 'F_6'];
  let events = [];
  for (let i = 0; i < 40; i += 1) events = ondriLogged(events, ondriEventOf(i + 1, now - (40 - i) * 1000, 'connect-failed', { code: codes[(39 - i) % codes.length], server: private_.server }));
  events = [...events, ondriEventOf(0, now - 86401 * 1000, 'connect-ok', {})];
  const sent = ondriSummaryEvents(events, now);
  assert.equal(sent.length, 30);
  assert.deepEqual(sent.slice(0, 3).map((e) => [e.code, e.at]), [['A_1', 1], ['A_1', 2], ['', 3]]);
  assert.ok(!JSON.stringify(sent).includes('Kunde'));
  assert.deepEqual(ondriSummaryCodes(sent), ['A_1', 'B_2', 'C_3', 'D_4', 'E_5']);
  assert.deepEqual(ondriSummaryEvents([ondriEventOf(0, now - 86401 * 1000, 'connect-ok', {})], now), []);
});

test('the activity view picks an icon and a tone by type; the badge counts to 9; tips are on unless switched off', () => {
  const cases = [
    ['connect-ok', 'connect', 'ok'], ['connect-failed', 'connect', 'error'], ['disconnected', 'connect', 'info'],
    ['transfer-stopped', 'transfer', 'warning'], ['queue-empty', 'transfer', 'ok'], ['compare-done', 'files', 'ok'],
    ['sync-failed', 'files', 'error'], ['replace-asked', 'files', 'warning'], ['filtered', 'files', 'info'],
    ['schedule-waiting', 'clock', 'warning'], ['schedule-done', 'clock', 'ok'], ['hostkey-new', 'server', 'warning'],
    ['cert-changed', 'server', 'error'], ['hostkey-changed', 'server', 'error'],
  ];
  for (const [type, icon, tone] of cases) assert.deepEqual([ondriIconOf(type), ondriToneOf(type)], [icon, tone], type);
  assert.deepEqual([0, 1, 9, 10, 250].map(ondriBadgeText), ['', '1', '9', '9+', '9+']);
  assert.deepEqual([null, 'on', 'off', 'OFF', ''].map(ondriTipsOn), [true, true, false, true, true]);
});
