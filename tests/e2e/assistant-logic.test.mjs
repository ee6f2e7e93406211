// The assistant panel's document-free rules: widths by stored text, key and
// window; the stored source; Ondri's figure by mood; the kept conversations.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  aiHistoryEntries, aiPanelClamp, aiPanelKeyWidth, aiPanelMax, aiSourceOf, ondriFigureOf,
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
