// The feature registry and the page's events in node, and the page's calls of
// feature hooks checked against the names the features define.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { srcDir, pageModules } from './load.js';

import * as features from '../../app/src/core/features.js';

test('a feature is absent until it registers every hook it defines, and a misspelt hook is a fault', () => {
  const { featureHooks, registerFeature, featureBuilt, featureHook } = features;
  assert.equal(featureBuilt('watch'), false);
  assert.equal(featureHook('watch', 'renderWatches'), null);
  assert.throws(() => featureHook('watch', 'renderWatchList'), /offers no renderWatchList/);
  assert.throws(() => featureHook('watching', 'renderWatches'), /offers no/);
  assert.throws(() => featureBuilt('watching'), /no feature is called watching/);

  const calls = [];
  const offers = Object.fromEntries(featureHooks.watch.map((name) => [name, (...args) => calls.push([name, ...args])]));
  const { stopWatchesFor, ...partial } = offers;
  assert.throws(() => registerFeature('watch', partial), /does not offer stopWatchesFor/);
  assert.equal(featureBuilt('watch'), false, 'a refused registration leaves the feature absent');
  assert.throws(() => registerFeature('watching', offers), /no feature is called watching/);

  registerFeature('watch', { ...offers, stopWatchesFor, extra: () => calls.push('extra') });
  assert.equal(featureBuilt('watch'), true);
  featureHook('watch', 'stopWatchesFor')('tab-2');
  assert.deepEqual(calls, [['stopWatchesFor', 'tab-2']]);
  assert.throws(() => featureHook('watch', 'extra'), /offers no extra/, 'only the listed hooks are reachable');
});

test('an event reaches its listeners in order, a failing one is reported, and a listener can leave', () => {
  const { onEvent, emitEvent } = features;
  const heard = [];
  const reported = [];
  const before = globalThis.reportError;
  globalThis.reportError = (error) => reported.push(error.message);
  try {
    onEvent('book-changed', (book) => heard.push(['first', book]));
    onEvent('book-changed', () => { throw new Error('broken listener'); });
    const leave = onEvent('book-changed', (book) => heard.push(['third', book]));
    emitEvent('book-changed', 1);
    leave();
    emitEvent('book-changed', 2);
    emitEvent('nobody-listens', 3);
  } finally {
    globalThis.reportError = before;
  }
  assert.deepEqual(heard, [['first', 1], ['third', 1], ['first', 2]]);
  assert.deepEqual(reported, ['broken listener', 'broken listener']);
});

test('the page asks only for hooks the features define and guesses at no name', () => {
  const wrong = [];
  for (const name of pageModules()) {
    const text = fs.readFileSync(path.join(srcDir, name), 'utf8');
    for (const m of text.matchAll(/featureHook\('([^']+)', '([^']+)'\)/g)) {
      if (!(features.featureHooks[m[1]] || []).includes(m[2])) wrong.push(`${name}: ${m[1]}.${m[2]}`);
    }
    for (const m of text.matchAll(/featureBuilt\('([^']+)'\)/g)) if (!features.featureHooks[m[1]]) wrong.push(`${name}: ${m[1]}`);
    for (const m of text.matchAll(/typeof ([A-Za-z_$][\w$]*) [!=]==? 'function'/g)) wrong.push(`${name}: typeof ${m[1]}`);
  }
  assert.deepEqual(wrong, []);
});
