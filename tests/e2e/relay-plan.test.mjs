// The rules of copies between two servers, run in node: which tabs the item
// menu offers, how a relay counts against its servers' slots, which tab a
// waiting relay reads from, and its phase text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setLanguage } from '../../app/src/core/language.js';
import { transferSlotFree } from '../../app/src/queue/plan.js';
import {
  relayTargets, relayOffered, relaySourceTab, relaySlotFree, relaySides, relaySourceConnection, relayFields, relayWaitingHost, relayPhaseText,
} from '../../app/src/queue/relay.js';

const sftpA = { protocol: 'sftp', host: 'files.example', port: 22, user: 'ann', key: '' };
const sftpB = { protocol: 'sftp', host: 'other.example', port: 22, user: 'ann', key: '' };
const ftpA = { protocol: 'ftp', host: 'ftp.example', port: 21, user: 'ann', key: '' };
const ftpB = { protocol: 'ftps', host: 'ftps.example', port: 21, user: 'bob', key: '' };

function tab(id, profile, folder = '/home', extra = {}) {
  return { id, profile, activeSite: '', remote: profile && folder !== null ? { path: folder } : null, ...extra };
}

function item(connectionId, profile, entry, side = 'remote') {
  return { side, folder: '/home', profile, connectionId, entry: { name: 'x', path: '/home/x', kind: 'file', ...entry } };
}

test('the item menu offers the other connected tabs that can take the item', () => {
  const file = { kind: 'file' };
  const folder = { kind: 'folder' };
  const tabs = [tab('', sftpA), tab('c-1', ftpA), tab('c-2', sftpB), tab('c-3', ftpB)];
  const ids = (list) => list.map((each) => each.id);
  const cases = [
    ['only one tab', [tab('', sftpA)], item('', sftpA, file), '', []],
    ['exactly one other', [tab('', sftpA), tab('c-1', sftpB)], item('', sftpA, file), '', ['c-1']],
    ['an unconnected tab is left out', [tab('', sftpA), tab('c-1', null), tab('c-2', ftpA)], item('', sftpA, file), '', ['c-2']],
    ['a tab without a server folder is left out', [tab('', sftpA), tab('c-1', sftpB, null), tab('c-2', sftpB, '')], item('', sftpA, file), '', []],
    ['a file goes to every other tab, in tab order', tabs, item('c-1', ftpA, file), '', ['', 'c-2', 'c-3']],
    ['a folder of an FTP tab goes only to SFTP tabs', tabs, item('c-1', ftpA, folder), '', ['', 'c-2']],
    ['a folder of an SFTP tab goes to every other tab', tabs, item('c-2', sftpB, folder), '', ['', 'c-1', 'c-3']],
    ['a missing tab id is the first tab', tabs, item(undefined, sftpA, file), '', ['c-1', 'c-2', 'c-3']],
    ['a link', tabs, item('', sftpA, { kind: 'file', link: true }), '', []],
    ['a local item', tabs, item('', null, file, 'local'), '', []],
    ['a tab without a profile', tabs, item('', null, file), '', []],
    ['an item that is neither file nor folder', tabs, item('', sftpA, { kind: 'special' }), '', []],
    ['a sub-action is chosen', tabs, item('', sftpA, file), 'move', []],
  ];
  for (const [name, list, target, action, wanted] of cases) assert.deepEqual(ids(relayOffered(target, action, list)), wanted, name);
  assert.deepEqual(ids(relayTargets(item('c-1', ftpA, folder), tabs)), ['', 'c-2'], 'the dialog offers what the menu does');
  assert.equal(relaySourceTab(item('c-2', sftpB, file), tabs), tabs[2]);
  assert.equal(relaySourceTab(item(undefined, sftpA, file), tabs), tabs[0]);
  assert.equal(relaySourceTab(item('c-9', sftpA, file), tabs), null);
});

function relay(sourceProfile, sourceConnectionId, profile, connectionId, extra = {}) {
  return {
    direction: 'relay', kind: 'file', name: 'r', source: '/src/r', path: '/in', profile, connectionId, sourceProfile, sourceConnectionId,
    ...extra,
  };
}

function upload(profile, connectionId, name) {
  return { direction: 'upload', kind: 'file', name, source: `/local/${name}`, path: '/in', profile, connectionId };
}

function download(profile, connectionId, name) {
  return { direction: 'download', kind: 'file', name, source: `/srv/${name}`, path: '/local', profile, connectionId };
}

test('a relay counts against the slots of both its servers', () => {
  const sameServer = relay(sftpA, 't1', sftpA, 't2');
  const fromFtp = relay(ftpA, 'fa', sftpB, 't3');
  const cases = [
    ['one SFTP server twice with two other jobs there waits', sameServer, [upload(sftpA, 't1', 'a'), download(sftpA, 't2', 'b')], false],
    ['one SFTP server twice with one other job there starts', sameServer, [upload(sftpA, 't1', 'a')], true],
    ['a relay next to two jobs on its source server and none on its destination starts', relay(sftpA, 't1', sftpB, 't2'), [upload(sftpA, 't1', 'a'), upload(sftpA, 't1', 'b')], true],
    ['a relay next to three jobs on its source server waits', relay(sftpA, 't1', sftpB, 't2'), [upload(sftpA, 't1', 'a'), upload(sftpA, 't1', 'b'), download(sftpA, 't1', 'c')], false],
    ['a job on a server a running relay uses twice, with one more there, waits', upload(sftpA, 't1', 'a'), [sameServer, download(sftpA, 't1', 'b')], false],
    ['a job on a server a running relay uses twice starts while there is room', upload(sftpA, 't1', 'a'), [sameServer], true],
    ['a running relay from FTP tab A blocks a download from tab A', download(ftpA, 'fa', 'x'), [fromFtp], false],
    ['a running relay from FTP tab A blocks an upload to tab A', upload(ftpA, 'fa', 'x'), [fromFtp], false],
    ['a running relay from FTP tab A blocks a relay from tab A', relay(ftpA, 'fa', sftpA, 't1'), [fromFtp], false],
    ['a running relay from FTP tab A blocks a relay to tab A', relay(sftpA, 't1', ftpA, 'fa'), [fromFtp], false],
    ['a running relay to FTP tab A blocks a relay from tab A', relay(ftpA, 'fa', sftpA, 't1'), [relay(sftpB, 't3', ftpA, 'fa')], false],
    ['another FTP tab of the same server is apart', download(ftpA, 'fb', 'x'), [fromFtp], true],
    ['a relay from FTP tab A waits for a download running there', relay(ftpA, 'fa', sftpB, 't3'), [download(ftpA, 'fa', 'x')], false],
    ['the first tab is the empty id', relay(ftpA, undefined, sftpB, 't3'), [download(ftpA, '', 'x')], false],
    ['without relays the ordinary rule decides alone', upload(sftpA, 't1', 'd'), [upload(sftpA, 't1', 'a'), upload(sftpA, 't1', 'b'), upload(sftpA, 't1', 'c')], true],
  ];
  for (const [name, job, active, free] of cases) assert.equal(relaySlotFree(job, active), free, name);
  // The queue asks both rules: the relay's, then the ordinary one on the destination.
  assert.equal(transferSlotFree(download(ftpA, 'fa', 'x'), [fromFtp], relaySlotFree), false);
  assert.equal(transferSlotFree(relay(sftpB, 't3', sftpA, 't1', { name: 'r2' }), [upload(sftpA, 't1', 'a')], relaySlotFree), true);
  assert.deepEqual(relaySides(upload(sftpA, undefined, 'a')), [{ profile: sftpA, connectionId: '' }]);
  assert.deepEqual(relaySides({ ...upload(sftpA, 't1', 'a'), sourceProfile: sftpB }), [{ profile: sftpA, connectionId: 't1' }], 'only a relay has a source side');
});

test('a waiting relay adopts a tab connected again to the same saved server and account, not a quick connection', () => {
  const saved = { ...sftpB, useSSHConfig: false };
  const job = relay(saved, 'c-1', sftpA, '', { sourceSiteId: 'site-7' });
  const destination = tab('', sftpA);
  // The source tab is gone: a quick connection to the same account is a new profile record without a saved server.
  const quick = tab('c-2', { ...saved }, '/home');
  assert.equal(relaySourceConnection(job, [destination, quick]), null);
  assert.equal(job.sourceConnectionId, 'c-1', 'nothing adopted');
  assert.equal(relayWaitingHost(job, [destination, quick]), 'other.example', 'the job waits for its source server');
  // A tab connected to the saved server with the same account is taken over, and its profile goes with the request.
  const again = tab('c-3', { ...saved, password: undefined }, '/home', { activeSite: 'site-7' });
  assert.equal(relaySourceConnection(job, [destination, quick, again]), again);
  assert.equal(job.sourceConnectionId, 'c-3');
  assert.deepEqual(relayFields(job, [destination, quick, again]), { sourceConnectionId: 'c-3', sourceProfile: again.profile });
  assert.equal(job.sourceProfile, again.profile);
  assert.equal(relayWaitingHost(job, [quick, again]), 'files.example', 'with its source connected it waits for its destination');
  assert.equal(relayWaitingHost(upload(sftpB, 't1', 'a'), []), 'other.example');
  // The saved server with another account is not the same source.
  const other = relay(saved, 'c-1', sftpA, '', { sourceSiteId: 'site-7' });
  assert.equal(relaySourceConnection(other, [destination, tab('c-4', { ...saved, user: 'eve' }, '/', { activeSite: 'site-7' })]), null);
  // A tab that kept the source's id but now holds another account stops the relay rather than being adopted elsewhere.
  const moved = relay(saved, 'c-5', sftpA, '', { sourceSiteId: 'site-7' });
  const reused = tab('c-5', sftpA);
  assert.equal(relaySourceConnection(moved, [destination, reused, again]), null);
  assert.equal(moved.sourceConnectionId, 'c-5');
  // The destination tab is never adopted as the source.
  const self = relay(saved, 'c-1', saved, 'c-6', { sourceSiteId: 'site-7', siteId: 'site-7' });
  assert.equal(relaySourceConnection(self, [tab('c-6', saved, '/', { activeSite: 'site-7' })]), null);
  assert.equal(relaySourceConnection(relay(undefined, 'c-1', sftpA, ''), [destination]), null, 'a relay without a source account has no source');
});

test('the phase text names the phase and its step', () => {
  assert.equal(relayPhaseText({ phase: 'download', step: 1, steps: 2 }), 'Downloading 1/2');
  assert.equal(relayPhaseText({ phase: 'upload', step: 2, steps: 2 }), 'Uploading 2/2');
  setLanguage('da', { save: false });
  try {
    assert.equal(relayPhaseText({ phase: 'download', step: 1, steps: 2 }), 'Downloader 1/2');
  } finally {
    setLanguage('en', { save: false });
  }
});
