// Watch and upload's rules in node without a document: the button's reason,
// the typed patterns, a watch merged into the list, and an event's wording,
// which falls back to the engine's English for a code the page does not know.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import { useLanguage } from '../../app/i18n/lookup.js';
import { watchBlockReason, watchCounts, watchEventText, watchPatterns, withWatch } from '../../app/src/watch/logic.js';

const sftp = { protocol: 'sftp', host: 'example.org' };
const folders = { local: { path: '/home/me/site' }, remote: { path: '/srv/www' } };

test('the button says why it cannot start a watch, the first reason that applies', () => {
  useLanguage('en');
  const cases = [
    [{ profile: null, ...folders, watches: [] }, 'Connect to a server first.'],
    [{ profile: { ...sftp, protocol: 'ftps' }, ...folders, watches: [] }, 'Watch and upload needs an SFTP connection.'],
    [{ profile: sftp, local: null, remote: folders.remote, watches: [] }, 'Open a local folder and a server folder first.'],
    [{ profile: sftp, local: folders.local, remote: null, watches: [] }, 'Open a local folder and a server folder first.'],
    [{ profile: sftp, ...folders, watches: [{}, {}, {}] }, 'Tarvolin already watches 3 folders. Stop one under Watching first.'],
    [{ profile: { ...sftp, protocol: '' }, ...folders, watches: [{}, {}] }, ''],
  ];
  for (const [given, reason] of cases) assert.equal(watchBlockReason(given), reason);
});

test('typed patterns split at white space and commas, in order, without empty pieces', () => {
  assert.deepEqual(watchPatterns('*.log,  build/ docs/*.tmp'), ['*.log', 'build/', 'docs/*.tmp']);
  assert.deepEqual(watchPatterns(' ,, \t\n'), []);
  assert.deepEqual(watchPatterns(undefined), []);
});

test('an answer\'s watch replaces the record with its id or joins the list', () => {
  const list = [{ id: 'w1', state: 'active' }, { id: 'w2', state: 'active' }];
  assert.deepEqual(withWatch(list, { id: 'w2', state: 'paused' }), [{ id: 'w1', state: 'active' }, { id: 'w2', state: 'paused' }]);
  assert.deepEqual(withWatch(list, { id: 'w3' }).map((w) => w.id), ['w1', 'w2', 'w3']);
  assert.equal(withWatch(list, null), list);
});

test('events are worded by code with their params, in both languages', () => {
  const started = { code: 'WATCH_STARTED', text: 'engine', params: { local: '/a', remote: '/b', count: 1 } };
  const uploaded = { code: 'WATCH_UPLOADED', text: 'Uploaded – x', params: { cause: 'PERMISSIONS_NOT_SET', title: 'Permissions were not set' } };
  const unknown = { code: 'WATCH_SOMETHING_NEW', text: 'Something the engine says' };
  const deep = { code: 'WATCH_TOO_DEEP', text: 'engine', params: { folder: 'a/b', limit: 64 } };
  const unread = { code: 'WATCH_SERVER_UNREAD', text: 'engine', params: { cause: 'UNREACHABLE', title: 'The server did not answer' } };
  useLanguage('en');
  assert.equal(watchEventText(deep), 'Not watched: a/b and everything in it lie more than 64 folder levels below the watched folder.');
  assert.equal(watchEventText(unread),
    'The server folder could not be read: The server did not answer. Files that were here at the start are not replaced until watching starts again.');
  assert.equal(watchEventText(started), 'Watching /a – /b on the server. 1 file at the start; nothing was uploaded.');
  assert.equal(watchEventText(uploaded), 'Uploaded – Permissions were not set');
  assert.equal(watchEventText(unknown), 'Something the engine says');
  assert.equal(watchEventText({ text: 'no code' }), 'no code');
  assert.equal(watchCounts({ uploaded: 1, pending: 2, failed: 0, files: 5, current: 'a/b.txt' }),
    '1 upload · 2 waiting · 0 failed · 5 files watched · uploading a/b.txt');
  useLanguage('da');
  assert.equal(watchEventText({ ...started, params: { ...started.params, count: 2 } }),
    'Overvåger /a – /b på serveren. 2 filer ved start; intet blev uploadet.');
  assert.equal(watchEventText(unknown), 'Something the engine says');
  assert.equal(watchEventText(deep), 'Ikke overvåget: a/b og alt i den ligger mere end 64 mappeniveauer under den overvågede mappe.');
  assert.equal(watchEventText({ code: 'WATCH_SERVER_READ', text: 'engine', params: { count: 3 } }),
    'Servermappen blev læst: 3 filer der. En ændret fil erstatter kun sin kopi på serveren, så længe den kopi er uændret.');
  useLanguage('en');
});
