// The command palette's ranking in node: the subsequence score, keyword
// lifts, grouping, the cap on shown entries and the recent-folder walk.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import { fuzzyScore, paletteResults, paletteLimit, recentFolderPaths } from '../../app/src/workspace/palette-rank.js';

function close(actual, expected, message) {
  assert.ok(Math.abs(actual - expected) < 1e-9, `${message}: ${actual} is not ${expected}`);
}

test('the score rewards letters in a row and at word starts and costs skips and length', () => {
  const cases = [
    // query, text, score
    ['', 'anything', 0],
    ['   ', 'anything', 0],
    ['a', 'a', 1 + 8 - 0.01],
    ['ab', 'ab', (1 + 8) + (1 + 5) - 0.02],
    ['ab', 'a b', (1 + 8) + (1 + 8 - 0.2) - 0.03],
    ['b', 'ab', 1 - 0.1 - 0.02],
    ['nf', 'New folder', (1 + 8) + (1 + 8 - 0.2 * 3) - 0.1],
    ['N F', 'new folder', (1 + 8) + (1 + 8 - 0.2 * 3) - 0.1],
    ['x', 'a/x', 1 + 8 - 0.1 * 2 - 0.03],
    ['x', 'a@x', 1 + 8 - 0.1 * 2 - 0.03],
    ['x', 'a:x', 1 + 8 - 0.1 * 2 - 0.03],
    ['x', 'a_x', 1 + 8 - 0.1 * 2 - 0.03],
    ['x', 'a-x', 1 + 8 - 0.1 * 2 - 0.03],
    ['x', 'a.x', 1 + 8 - 0.1 * 2 - 0.03],
    ['z', `${'a'.repeat(30)}z`, 1 - 0.1 * 20 - 0.31],
    ['az', `a${'b'.repeat(15)}z`, (1 + 8) + (1 - 0.2 * 10) - 0.17],
  ];
  for (const [query, text, expected] of cases) close(fuzzyScore(query, text), expected, `${JSON.stringify(query)} in ${JSON.stringify(text)}`);
  for (const [query, text] of [['ba', 'ab'], ['q', 'Download'], ['dll', 'dl']]) {
    assert.equal(fuzzyScore(query, text), -Infinity, `${query} does not match ${text}`);
  }
  assert.ok(fuzzyScore('dl', 'dl') > fuzzyScore('dl', 'dxl'), 'letters in a row win');
  assert.ok(fuzzyScore('dl', 'dl') > fuzzyScore('dl', 'dlxxx'), 'the shorter text wins a tie');
});

// The Actions entries as the palette lists them, with their keywords.
const actions = [
  ['Saved servers…', 'sites connect open servers gemte servere åbn'],
  ['Connect…', 'quick connect host sftp ftp ftps forbind opret forbindelse hurtig'],
  ['Disconnect', 'close server disconnect afbryd luk forbindelse'],
  ['New connection tab', 'server tab open ny fane åbn'],
  ['Refresh folder', 'reload folder opdater genindlæs mappe'],
  ['New folder…', 'create mkdir directory new folder ny mappe opret'],
  ['Upload selected', 'transfer copy kopier upload ul put send overfør'],
  ['Download selected', 'transfer copy kopier download dl get hent modtag'],
  ['Rename', 'rename name item omdøb navn'],
  ['Move to Trash', 'delete remove trash slet fjern papirkurv'],
  ['Compare folders…', 'diff sync differences sammenlign forskelle synkroniser'],
  ['Search subfolders', 'find recursive files søg undermapper filer'],
  ['Toggle hidden files', 'show hide dotfiles vis skjul skjulte filer'],
  ['Light appearance', 'theme mode light dark tema lys mørk udseende'],
  ['Pause queue', 'pause resume queue transfers sæt på pause genoptag kø overførsler'],
  ['Show transfers', 'queue history jobs overførsler kø historik'],
  ['Settings…', 'settings preferences options export import indstillinger præferencer eksporter importer'],
  ['Help & support…', 'support troubleshooting hjælp fejlfinding'],
  ['Ask Ondri AI', 'ai assistant chat ollama troubleshooting ask spørg assistent fejlfinding'],
].map(([label, keywords]) => ({ group: 'Actions', label, keywords }));

function servers(count) {
  return Array.from({ length: count }, (_, i) => ({
    group: 'Saved servers', label: `Connect to Server ${i + 1}`, keywords: `ann host${i + 1}.example sftp`,
  }));
}

const folders = [{ group: 'Recent folders', label: 'Open Downloads', keywords: '/home/ann/Downloads This computer' }];
const hooks = [{ group: 'Actions', label: 'SSH keys…', keywords: 'ssh keys key pair' }];
const tabs = [{ group: 'Connection tabs', label: 'Switch to tab New connection', keywords: 'tab 1' }];

test('what a person types puts the entry they mean first', () => {
  const entries = [...actions, ...servers(3), ...folders, ...hooks, ...tabs];
  const cases = [
    ['dl', 'Download selected'],
    ['hent', 'Download selected'],
    ['ny mappe', 'New folder…'],
    ['  NY   Mappe ', 'New folder…'],
    ['upload', 'Upload selected'],
    ['host2', 'Connect to Server 2'],
    ['downloads', 'Download selected'],
    ['open downl', 'Open Downloads'],
    ['home/ann', 'Open Downloads'],
    ['indstillinger', 'Settings…'],
    ['tab 1', 'Switch to tab New connection'],
    ['ssh', 'SSH keys…'],
  ];
  for (const [query, first] of cases) {
    const shown = paletteResults(query, entries);
    assert.equal(shown[0] && shown[0].label, first, `"${query}" gives ${shown.slice(0, 3).map((e) => e.label).join(', ')}`);
  }
  assert.deepEqual(paletteResults('qqq', entries), [], 'entries that do not match are dropped');
  const phrase = paletteResults('ny mappe', entries).find((e) => e.label === 'New folder…');
  const fuzzyOnly = paletteResults('ny mapp', entries).find((e) => e.label === 'New folder…');
  assert.ok(phrase.score > fuzzyOnly.score + 15, 'whole keywords lift an entry, a part of a word does not');
});

test('while searching, the group of the best entry comes first; without a search the fixed order holds', () => {
  const entries = [...tabs, ...folders, ...servers(2), ...actions.slice(0, 2)];
  const grouped = (shown) => [...new Set(shown.map((e) => e.group))];
  assert.deepEqual(grouped(paletteResults('', entries)), ['Actions', 'Saved servers', 'Recent folders', 'Connection tabs']);
  assert.deepEqual(grouped(paletteResults('open downl', entries))[0], 'Recent folders');
  const serversFirst = paletteResults('server', entries);
  assert.equal(serversFirst[0].group, 'Saved servers');
  const inGroup = serversFirst.filter((e) => e.group === 'Saved servers').map((e) => e.label);
  assert.deepEqual(inGroup, ['Connect to Server 1', 'Connect to Server 2'], 'equal scores keep the collection order');
  for (let i = 1; i < serversFirst.length; i += 1) {
    const before = serversFirst[i - 1];
    if (before.group === serversFirst[i].group) assert.ok(before.score >= serversFirst[i].score, 'a group goes by score');
  }
});

test('forty saved servers push the late entries past the cap', () => {
  const entries = [...actions, ...servers(40), ...folders, ...hooks, ...tabs];
  const shown = paletteResults('', entries);
  assert.equal(shown.length, paletteLimit);
  const labels = shown.map((e) => e.label);
  assert.deepEqual(labels.slice(0, actions.length), actions.map((e) => e.label), 'the Actions keep their order');
  assert.equal(labels[actions.length], 'Connect to Server 1');
  assert.equal(labels.at(-1), `Connect to Server ${paletteLimit - actions.length}`);
  for (const late of ['SSH keys…', 'Open Downloads', 'Switch to tab New connection']) assert.ok(!labels.includes(late), `${late} fell off`);
  const few = paletteResults('', [...actions, ...servers(3), ...folders, ...hooks, ...tabs]).map((e) => e.label);
  assert.deepEqual(few.slice(actions.length - 1, actions.length + 1), ['Ask Ondri AI', 'SSH keys…'], 'a hook entry joins the end of its group');
  assert.equal(few.at(-1), 'Switch to tab New connection');
  assert.equal(paletteResults('connect', [...actions, ...servers(80)]).length, paletteLimit, 'a search is capped too');
});

test('recent folders walk the Back history from the newest, once each', () => {
  const eleven = Array.from({ length: 11 }, (_, i) => `/f${i}`);
  assert.deepEqual(recentFolderPaths(eleven, '/here'), ['/f10', '/f9', '/f8', '/f7', '/f6', '/f5', '/f4', '/f3', '/f2', '/f1']);
  assert.deepEqual(recentFolderPaths(['/a', '', '/b', '/here', '/a', '/b'], '/here'), ['/b', '/a']);
  assert.deepEqual(recentFolderPaths([], '/here'), []);
});
