// The assistant panel's document-free rules: widths by stored text, key and
// window; the stored source; Ondri's figure by mood; the kept conversations.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  aiCloudCodesOf, aiCloudLimits, aiCloudLooksSecret, aiCloudMessagesOf, aiCloudPayloadOf, aiCloudPiecesOf, aiCloudPollDelay,
  aiHistoryEntries, aiHistoryKept, aiPanelClamp, aiPanelKeyWidth, aiPanelMax, aiSourceOf, ondriFigureOf,
} from '../../app/src/assistant/logic.js';

test('a width is rounded and kept between the minimum and half the window, never below the minimum', () => {
  const cases = [
    [2000, 1200, 600], ['2000', 1200, 600], ['wide', 1200, 380], [null, 1200, 380], ['', 1200, 380], [NaN, 1200, 380],
    [100, 1200, 320], [400.6, 1200, 401], ['  500 ', 1200, 500], [380, 500, 320], [null, 500, 320], [700, 1401, 700],
  ];
  for (const [width, window, expected] of cases) assert.equal(aiPanelClamp(width, window), expected, `${width} in ${window}`);
  assert.deepEqual([aiPanelMax(1200), aiPanelMax(1201), aiPanelMax(500), aiPanelMax(undefined)], [600, 600, 320, 320]);
});

test('the handle\'s keys widen, narrow and jump to the ends, and leave keys with modifiers alone', () => {
  const cases = [
    [380, 'ArrowLeft', {}, 1200, 396], [380, 'ArrowRight', {}, 1200, 364], [380, 'ArrowLeft', { shiftKey: true }, 1200, 444],
    [380, 'ArrowRight', { shiftKey: true }, 1200, 320], [590, 'ArrowLeft', {}, 1200, 600], [380, 'Home', {}, 1200, 320],
    [380, 'End', {}, 1200, 600], [320, 'ArrowLeft', {}, 500, 320], [380, 'ArrowLeft', { ctrlKey: true }, 1200, null],
    [380, 'ArrowLeft', { altKey: true }, 1200, null], [380, 'End', { metaKey: true }, 1200, null], [380, 'ArrowUp', {}, 1200, null],
  ];
  for (const [width, key, mods, window, expected] of cases) assert.equal(aiPanelKeyWidth(width, key, mods, window), expected, `${key} ${JSON.stringify(mods)}`);
});

test('only "local" chooses the local model, and an unknown mood is idle unless a tip waits', () => {
  assert.deepEqual(['local', 'cloud', 'LOCAL', '', null, 'ollama'].map(aiSourceOf), ['local', 'cloud', 'cloud', 'cloud', 'cloud', 'cloud']);
  assert.deepEqual(ondriFigureOf('thinking'), { mood: 'thinking', figure: '05-thinking', text: 'aicloud.state.thinking' });
  assert.deepEqual(ondriFigureOf('dancing'), { mood: 'idle', figure: '07-listening', text: 'aicloud.state.idle' });
  assert.deepEqual(ondriFigureOf('idle', true), { mood: 'idle', figure: '12-attention', text: 'aicloud.state.error' });
  assert.equal(ondriFigureOf('thinking', true).figure, '05-thinking', 'attention only stands in for idle');
});

test('kept conversations skip entries without a text id or a message list, and unreadable storage reads as none', () => {
  const kept = [{ id: 'a', messages: [] }, { id: 1, messages: [] }, { id: 'b' }, null, 'x', { id: 'c', messages: 'no' }, { id: 'd', messages: [{}] }];
  assert.deepEqual(aiHistoryEntries(JSON.stringify(kept)).map((e) => e.id), ['a', 'd']);
  for (const stored of [null, '', '{', '{"id":"a"}', '42']) assert.deepEqual(aiHistoryEntries(stored), [], String(stored));
});

test('a question is about the problem\'s code first, then the codes of the recent events from the newest, each once and at most five', () => {
  const events = [{ code: 'OK' }, { code: 'LOGIN_REJECTED' }, { code: 'UNCLASSIFIED' }, { code: 'ftp_550' }, { code: 'FTP_550' }, { code: 'PASV' }, { code: 'X' }, { code: 'MLSD' }, { code: 'EPSV' }, { code: 'STOU' }];
  assert.deepEqual(aiCloudCodesOf('FTP_550', events), ['FTP_550', 'STOU', 'EPSV', 'MLSD', 'PASV']);
  assert.deepEqual(aiCloudCodesOf(undefined, events.slice(0, 4)), ['LOGIN_REJECTED']);
  assert.deepEqual(aiCloudCodesOf('OK', []), []);
});

test('the payload keeps the newest messages that fit eight and 8000 characters, beginning with a question', () => {
  const twelve = Array.from({ length: 12 }, (_, i) => ({ role: i % 2 === 0 ? 'user' : 'assistant', content: `m${i}` }));
  assert.deepEqual(aiCloudMessagesOf(twelve).map((m) => m.content), ['m4', 'm5', 'm6', 'm7', 'm8', 'm9', 'm10', 'm11']);
  // Newest last is an answer; eight are taken, then the first must be a question.
  const endsAsked = [...twelve, { role: 'user', content: 'm12' }];
  assert.deepEqual(aiCloudMessagesOf(endsAsked).map((m) => m.content), ['m6', 'm7', 'm8', 'm9', 'm10', 'm11', 'm12']);
  const long = [{ role: 'user', content: 'a'.repeat(3000) }, { role: 'assistant', content: 'b'.repeat(2000) }, { role: 'user', content: 'c'.repeat(2000) },
    { role: 'assistant', content: 'd'.repeat(2000) }, { role: 'user', content: '\u{1F600}'.repeat(2000) }, { role: 'assistant', content: 'x', pending: true }, { role: 'user', content: '   ' }];
  const taken = aiCloudMessagesOf(long);
  assert.deepEqual(taken.map((m) => [m.role, [...m.content].length]), [['user', 2000], ['assistant', 2000], ['user', 2000]], 'cut to 2000 characters, 8000 in all, counted in code points');
  const payload = aiCloudPayloadOf({ messages: [{ role: 'user', content: 'hi' }], codes: ['A1', 'B1', 'C1', 'D1', 'E1', 'F1'], protocol: 'scp', language: 'da' });
  assert.deepEqual(payload, { lang: 'da', codes: ['A1', 'B1', 'C1', 'D1', 'E1'], protocol: '', messages: [{ role: 'user', content: 'hi' }] });
  assert.equal(aiCloudPayloadOf({ messages: [], protocol: 'ftps', language: 'fr', events: [{ type: 'x' }] }).lang, 'en');
});

test('the page holds back a key block, a password word with a value and a long mixed token, and lets plain paths go', () => {
  const held = ['-----BEGIN OPENSSH PRIVATE KEY-----', 'password: hunter2', 'my Adgangskode = x', 'API_KEY=abc', 'api-key:z', 'token:abc',
    `key ${'aB3'.repeat(14)}`, 'privatekey= k'];
  const passed = ['/var/www/html/site/assets/images/logo/and/more/folders/here/too', 'the password is wrong', 'password:', 'mypassword: x',
    `${'abc'.repeat(20)}`, `${'aB3/'.repeat(12)}`];
  for (const text of held) assert.equal(aiCloudLooksSecret(text), true, text);
  for (const text of passed) assert.equal(aiCloudLooksSecret(text), false, text);
});

test('an answer becomes code blocks and paragraphs of text: a language tag and a last line feed go, blank lines split', () => {
  assert.deepEqual(aiCloudPiecesOf('\n\nFirst <b>x</b>\n\n\nSecond\nline\n```sh\nls -la\n```\nAfter'), [
    { kind: 'paragraph', text: 'First <b>x</b>' }, { kind: 'paragraph', text: 'Second\nline' },
    { kind: 'code', text: 'ls -la' }, { kind: 'paragraph', text: 'After' },
  ]);
  assert.deepEqual(aiCloudPiecesOf('```\nnot a tag line here\n```'), [{ kind: 'code', text: '\nnot a tag line here' }]);
  assert.deepEqual(aiCloudPiecesOf('unclosed ```code'), [{ kind: 'paragraph', text: 'unclosed ' }, { kind: 'code', text: 'code' }]);
});

test('keeping a conversation puts it first under its id, titled by its first question, and keeps nothing without one', () => {
  const old = [{ id: 'c1', time: 1, title: 'One', messages: [] }, { id: 'c2', time: 2, title: 'Two', messages: [] }];
  const messages = [{ role: 'assistant', content: 'Hi' }, { role: 'user', content: `  Why   does\nit ${'x'.repeat(80)}` }, { role: 'tool', content: 'odd' }, { role: 'assistant', content: '', pending: true }];
  const again = aiHistoryKept(old, messages, 'c2', 5);
  assert.deepEqual(again.entries.map((e) => e.id), ['c2', 'c1']);
  assert.equal(again.entries[0].title, `Why does it ${'x'.repeat(58)}`);
  assert.deepEqual(again.entries[0].messages.map((m) => m.role), ['assistant', 'user', 'assistant']);
  const fresh = aiHistoryKept(old, messages, '', 36 ** 3, () => 0.5);
  assert.equal(fresh.id, 'c1000iiii');
  assert.equal(aiHistoryKept(old, [{ role: 'assistant', content: 'Hi' }], '').entries, old);
  const many = Array.from({ length: 20 }, (_, i) => ({ id: `k${i}`, time: i, title: 't', messages: [] }));
  assert.equal(aiHistoryKept(many, messages, '', 1).entries.length, 20);
});

test('a running answer is asked for quickly until its first piece, for ten seconds at most, then at the usual pace', () => {
  const cases = [
    [false, 0, aiCloudLimits.firstPollMs], [false, 9999, aiCloudLimits.firstPollMs], [false, 10000, aiCloudLimits.pollMs],
    [false, 600000, aiCloudLimits.pollMs], [true, 0, aiCloudLimits.pollMs], [true, 9999, aiCloudLimits.pollMs],
  ];
  for (const [hasText, waited, expected] of cases) assert.equal(aiCloudPollDelay(hasText, waited), expected, `${hasText} ${waited}`);
});
