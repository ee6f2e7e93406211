// The shared state's changers, run in node: what each leaves in the state and
// which event tells the areas.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import { onEvent } from '../../app/src/core/features.js';
import * as shared from '../../app/src/core/state.js';

const { state } = shared;

// Every event of `names` heard while `fn` runs, in order.
function heard(names, fn) {
  const events = [];
  const stops = names.map((name) => onEvent(name, (detail) => events.push([name, detail])));
  try {
    fn();
  } finally {
    for (const stop of stops) stop();
  }
  return events;
}

const entry = (name) => ({ name, path: `/d/${name}`, kind: 'file' });
const selectedPaths = () => (state.selection ? [state.selection.side, [...state.selection.files.keys()]] : null);

test('the selection belongs to one panel and is never an empty set', () => {
  const [a, b, c] = ['a', 'b', 'c'].map(entry);
  const cases = [
    ['toggle one in', () => shared.toggleSelected('local', a), ['local', ['/d/a']]],
    ['toggle a second', () => shared.toggleSelected('local', b), ['local', ['/d/a', '/d/b']]],
    ['the other panel takes over', () => shared.toggleSelected('remote', c), ['remote', ['/d/c']]],
    ['toggling the last out leaves none', () => shared.toggleSelected('remote', c), null],
    ['a set of entries', () => shared.setSelection('local', [a, b, c]), ['local', ['/d/a', '/d/b', '/d/c']]],
    ['clearing the other panel keeps it', () => shared.clearSelection('remote'), ['local', ['/d/a', '/d/b', '/d/c']]],
    ['keeping what a listing still has', () => shared.keepSelected('local', (path, e) => (path === '/d/b' ? null : e)), ['local', ['/d/a', '/d/c']]],
    ['keeping in the other panel changes nothing', () => shared.keepSelected('remote', () => null), ['local', ['/d/a', '/d/c']]],
    ['keeping nothing leaves none', () => shared.keepSelected('local', () => null), null],
    ['an empty set is none', () => shared.setSelection('local', []), null],
  ];
  for (const [what, change, expected] of cases) {
    const events = heard(['selection-changed'], change);
    assert.deepEqual(selectedPaths(), expected, what);
    for (const [, detail] of events) assert.equal(detail, state.selection, `${what}: the event carries the selection`);
  }
  shared.setSelection('local', [a]);
  assert.deepEqual(heard(['selection-changed'], () => shared.clearSelection()), [['selection-changed', null]]);
  assert.deepEqual(heard(['selection-changed'], () => shared.clearSelection()), [], 'nothing to clear, nothing told');
});

test('keeping a selection takes the newer copy of an entry', () => {
  const old = entry('a');
  shared.setSelection('remote', [old]);
  const newer = { ...old, size: 9 };
  const events = heard(['selection-changed'], () => shared.keepSelected('remote', () => newer));
  assert.equal(state.selection.files.get('/d/a'), newer);
  assert.equal(events.length, 1);
  assert.deepEqual(heard(['selection-changed'], () => shared.keepSelected('remote', (path, e) => e)), [], 'the same entries are no change');
  shared.clearSelection();
});

test('the connection tabs are added, shown, changed and taken away through the changers', () => {
  const first = state.connection;
  const second = shared.newConnectionTab('c-2');
  const events = heard(['connection-added', 'connection-shown', 'connection-changed', 'connection-removed'], () => {
    shared.addConnection(second, state.connections.indexOf(first));
    shared.showConnection(second);
    shared.changeConnection(null, { profile: { host: 'h' }, activeSite: 's' });
  });
  assert.deepEqual(events.map(([name]) => name), ['connection-added', 'connection-shown', 'connection-changed']);
  assert.equal(state.connections[state.connections.indexOf(first) + 1], second);
  assert.equal(state.connection, second);
  assert.deepEqual([state.profile, state.activeSite, state.connectionId], [{ host: 'h' }, 's', 'c-2'], 'the visible tab is read through');
  assert.deepEqual(events[2][1], { tab: second, fields: ['profile', 'activeSite'] });
  assert.throws(() => shared.changeConnection(second, { password: 'x' }), /no password/, 'a field a tab does not have is refused');
  assert.equal(second.password, undefined);

  shared.showConnection(shared.newConnectionTab('c-9'));
  assert.equal(state.connection, second, 'a tab that is not in the list is never shown');
  shared.showConnection(first);
  shared.removeConnection(second);
  assert.ok(!state.connections.includes(second));
  assert.deepEqual(heard(['connection-removed'], () => shared.removeConnection(second)), [], 'a tab already gone is not removed twice');
});

test('each flag and list changes through its changer and is told', () => {
  const job = { id: 1, status: 'Waiting' };
  const cases = [
    [() => shared.setBusy(1), 'busy-changed', () => state.busy, true],
    [() => shared.setBusy(0), 'busy-changed', () => state.busy, false],
    [() => shared.setPage('transfers'), 'page-changed', () => state.page, 'transfers'],
    [() => shared.setPage('elsewhere'), 'page-changed', () => state.page, 'files'],
    [() => shared.setListing('remote', { path: '/srv' }), 'listing-changed', () => state.remote, { path: '/srv' }],
    [() => shared.setListing('local', undefined), 'listing-changed', () => state.local, null],
    [() => shared.setVerifyTransfers('yes'), 'verify-changed', () => state.verifyTransfers, true],
    [() => shared.setBandwidth({ uploadKBps: 5 }), 'bandwidth-changed', () => state.bandwidth, { uploadKBps: 5 }],
    [() => shared.setBandwidth(undefined), 'bandwidth-changed', () => state.bandwidth, null],
    [() => shared.setJobs([job]), 'jobs-changed', () => state.jobs, [job]],
    [() => shared.addJob({ id: 2 }), 'jobs-changed', () => state.jobs.map((j) => j.id), [1, 2]],
    [() => shared.setQueuePaused(1), 'queue-paused-changed', () => state.queuePaused, true],
    [() => shared.setQueueWorking(1), 'queue-working-changed', () => state.queueWorking, true],
    [() => shared.markQueueRestored({ restoreDone: true }), 'queue-restored', () => [state.queueRestoreDone, state.queueLoaded], [true, false]],
    [() => shared.markQueueRestored({ loaded: true }), 'queue-restored', () => [state.queueRestoreDone, state.queueLoaded], [true, true]],
    [() => shared.setAbout({ version: '2.1.0', platform: 7 }), 'about-changed', () => [state.version, state.platform], ['2.1.0', '']],
    [() => shared.setAbout({ error: {} }), 'about-changed', () => [state.version, state.platform], ['', '']],
  ];
  for (const [change, name, read, expected] of cases) {
    const events = heard([name], change);
    assert.deepEqual(read(), expected, name);
    assert.equal(events.length, 1, `${name} is told once`);
  }
});

test('the hidden-files switch is told only when it changes', () => {
  shared.setShowHidden(false);
  assert.deepEqual(heard(['show-hidden-changed'], () => shared.setShowHidden(true)), [['show-hidden-changed', true]]);
  assert.deepEqual(heard(['show-hidden-changed'], () => shared.setShowHidden(1)), []);
  assert.equal(state.showHidden, true);
  shared.setShowHidden(false);
});
