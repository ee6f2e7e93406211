// Document-free logic of the page, run in node.
import test from 'node:test';
import assert from 'node:assert/strict';
import { i18n } from './load.js';

import { formatSize, unreachableProblem, reopenProblem, activityContext, apiToken } from '../../app/src/core/format.js';
import { nameOrder, nameWeights, panelFastSortMin, visibleName } from '../../app/src/core/names.js';
import * as listing from '../../app/src/core/listing.js';
import * as support from '../../app/src/core/support.js';

function inLanguage(code, fn) {
  const before = i18n.language();
  i18n.setLanguage(code, { save: false });
  try {
    return fn();
  } finally {
    i18n.setLanguage(before, { save: false });
  }
}

test('sizes are written in the interface language', () => {
  const cases = [
    ['en', 0, '0 B'],
    ['en', 1023, '1,023 B'],
    ['en', 1024, '1.0 KB'],
    ['en', 1536, '1.5 KB'],
    ['en', 1024 ** 2 * 5.25, '5.3 MB'],
    ['en', 1024 ** 5, '1,024.0 TB'],
    ['da', 1536, '1,5 KB'],
    ['da', 1023, '1.023 B'],
  ];
  for (const [lang, bytes, expected] of cases) {
    assert.equal(inLanguage(lang, () => formatSize(bytes)), expected, `${lang} ${bytes}`);
  }
});

test('a lost call names what the user should check', () => {
  const cases = [
    ['transfer', 'Check the destination for a complete or partial file before trying again.', true],
    ['rename-remote', 'Refresh the parent folder to check whether the change went through before trying again.', false],
    ['mkdir-local', 'Refresh the parent folder to check whether the change went through before trying again.', false],
    ['local', 'Keep Tarvolin running and try again.', false],
    ['rename-remote-x', 'Keep Tarvolin running and try again.', false],
  ];
  for (const [action, next, noRetry] of cases) {
    const problem = unreachableProblem(action);
    assert.equal(problem.title, 'Tarvolin could not be reached');
    assert.equal(problem.next, next, action);
    assert.equal(problem.noRetry, noRetry, action);
    assert.equal(problem.code, undefined);
  }
  assert.deepEqual(reopenProblem(), { title: 'Open Tarvolin again', next: 'Start Tarvolin to open a fresh window.' });
});

test('the activity context and the token form', () => {
  assert.equal(activityContext({ source: '', path: '/srv' }, {}), '/srv');
  assert.equal(activityContext({ source: '/a.txt', path: '/srv' }, {}), '/a.txt');
  assert.equal(activityContext({ profile: { host: 'typed' } }, { profile: { host: 'answered' } }), 'answered');
  assert.equal(activityContext({ profile: { host: 'typed' } }, {}), 'typed');
  assert.equal(activityContext({}, {}), '');
  assert.ok(apiToken.test('a'.repeat(48)));
  assert.ok(!apiToken.test('a'.repeat(47)));
  assert.ok(!apiToken.test('A' + 'a'.repeat(47)));
});

function reference(names, collator) {
  return names.map((_, i) => i).sort((a, b) => collator.compare(names[a], names[b]) || a - b);
}

function randomNames(count, seed, alphabet) {
  let state = seed;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
  const names = [];
  for (let i = 0; i < count; i += 1) {
    let name = '';
    const length = 1 + Math.floor(next() * 10);
    for (let j = 0; j < length; j += 1) name += alphabet[Math.floor(next() * alphabet.length)];
    names.push(name);
  }
  return names;
}

test('names show their direction controls and control characters as code points', () => {
  const cases = [
    ['\u202Etxt.exe', '<U+202E>txt.exe'],
    ['a\u202Ab\u202Bc\u202Cd\u202De', 'a<U+202A>b<U+202B>c<U+202C>d<U+202D>e'],
    ['\u2066x\u2067y\u2068z\u2069', '<U+2066>x<U+2067>y<U+2068>z<U+2069>'],
    ['\u200Eleft\u200Fright\u061C', '<U+200E>left<U+200F>right<U+061C>'],
    ['tab\there\nline\u007F\u0085\u009F', 'tab<U+0009>here<U+000A>line<U+007F><U+0085><U+009F>'],
    ['\u0000', '<U+0000>'],
    ['rapport æøå שלום 😀.pdf', 'rapport æøå שלום 😀.pdf'],
    ['zero\u200Bwidth\u00A0space', 'zero\u200Bwidth\u00A0space'],
    ['', ''],
  ];
  for (const [name, shown] of cases) assert.equal(visibleName(name), shown, JSON.stringify(name));
});

test('fast name order equals the collator on random names', () => {
  const alphabet = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ._-aaAAæøåÆØÅé~';
  for (const locale of ['en', 'da', 'de', 'cs', 'sv']) {
    const collator = new Intl.Collator(locale, { numeric: true, sensitivity: 'base' });
    const names = randomNames(20000, locale.length * 7919, alphabet);
    const result = nameOrder(names, collator);
    assert.deepEqual(result.order, reference(names, collator), locale);
    assert.equal(result.fast, nameWeights(collator) !== null, locale);
  }
});

test('name order edge cases land in collator order', () => {
  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  const filler = Array.from({ length: panelFastSortMin }, (_, i) => `file${i}.txt`);
  const special = ['file2', 'file10', 'a.txt', 'A.txt', `n${'9'.repeat(101)}`, `n${'9'.repeat(100)}`, 'ångström', 'x'.repeat(1001), 'x'.repeat(999), '007', '7', 'b\u0001'];
  for (const names of [special, [...filler, ...special]]) {
    const { order, rank } = nameOrder(names, collator);
    assert.deepEqual(order, reference(names, collator));
    const pos = (name) => order.indexOf(names.indexOf(name));
    assert.ok(pos('file2') < pos('file10'));
    assert.equal(rank[names.indexOf('a.txt')], rank[names.indexOf('A.txt')]);
    assert.ok(pos('a.txt') < pos('A.txt'), 'equal names keep listing order');
  }
  const small = nameOrder(filler.slice(0, panelFastSortMin - 1), collator);
  const large = nameOrder(filler, collator);
  assert.equal(small.fast, false);
  assert.equal(large.fast, true);
});

test('a Danish collator places "aa" names by the collator', () => {
  const collator = new Intl.Collator('da', { numeric: true, sensitivity: 'base' });
  const table = nameWeights(collator);
  assert.ok(table.pairs.has('aa'), 'the Danish double a is a letter of its own');
  const names = [...Array.from({ length: 2500 }, (_, i) => `z${i}`), 'aarhus', 'abe', 'zoo', 'ål'];
  const { order } = nameOrder(names, collator);
  assert.deepEqual(order, reference(names, collator));
  const pos = (name) => order.indexOf(names.indexOf(name));
  assert.ok(pos('aarhus') > pos('zoo'), 'aa sorts after z in Danish');
});

const e = (name, kind = 'file', extra = {}) => ({ name, path: `/d/${name}`, kind, size: 0, modified: 0, ...extra });

function viewOrder(entries, sortValue) {
  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  const names = nameOrder(entries.map((x) => x.name), collator);
  return listing.sortEntriesForView(entries, names, sortValue).map((x) => x.name);
}

test('sorting by size, time and permissions', () => {
  const entries = [
    e('b.bin', 'file', { size: 10, modified: 300, mode: 0o644 }),
    e('dir2', 'folder', { modified: 100 }),
    e('a.bin', 'file', { size: 10, modified: 0, mode: 0o600 }),
    e('sock', 'other', { modified: 200 }),
    e('big', 'file', { size: 99, modified: 200 }),
    e('Dir1', 'folder', { modified: 0, mode: 0o755 }),
  ];
  assert.deepEqual(viewOrder(entries, 'name'), ['Dir1', 'dir2', 'a.bin', 'b.bin', 'big', 'sock']);
  assert.deepEqual(viewOrder(entries, 'name-desc'), ['dir2', 'Dir1', 'big', 'b.bin', 'a.bin', 'sock']);
  assert.deepEqual(viewOrder(entries, 'size'), ['Dir1', 'dir2', 'big', 'a.bin', 'b.bin', 'sock']);
  assert.deepEqual(viewOrder(entries, 'size-asc'), ['Dir1', 'dir2', 'a.bin', 'b.bin', 'big', 'sock']);
  assert.deepEqual(viewOrder(entries, 'modified'), ['dir2', 'Dir1', 'b.bin', 'big', 'a.bin', 'sock']);
  assert.deepEqual(viewOrder(entries, 'modified-asc'), ['dir2', 'Dir1', 'big', 'b.bin', 'a.bin', 'sock']);
  assert.deepEqual(viewOrder(entries, 'perms'), ['Dir1', 'dir2', 'a.bin', 'b.bin', 'big', 'sock']);
  assert.deepEqual(viewOrder(entries, 'perms-desc'), ['Dir1', 'dir2', 'b.bin', 'a.bin', 'big', 'sock']);
});

test('the name orders equal a stable sort by kind and name, equal names in listing order', () => {
  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  const kinds = ['file', 'folder', 'other', 'file'];
  const bases = ['a', 'A', 'b', 'B.txt', 'b.txt', 'file2', 'file10', 'File2', 'z', 'Z'];
  let seed = 5;
  const pick = (list) => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return list[seed % list.length];
  };
  for (const size of [40, panelFastSortMin + 500]) {
    const entries = Array.from({ length: size }, (_, i) => e(i % 7 === 0 ? `${pick(bases)}${i}` : pick(bases), pick(kinds), { id: i }));
    const names = nameOrder(entries.map((x) => x.name), collator);
    for (const [sortValue, dir] of [['name', 1], ['name-desc', -1]]) {
      const kind = (x) => ({ folder: 0, file: 1 })[x.kind] ?? 2;
      const expected = entries.map((x, i) => i)
        .sort((a, b) => kind(entries[a]) - kind(entries[b]) || dir * collator.compare(entries[a].name, entries[b].name) || a - b)
        .map((i) => entries[i]);
      assert.deepEqual(listing.sortEntriesForView(entries, names, sortValue), expected, `${sortValue} of ${size}`);
    }
  }
});

test('the filter folds case, blanks and hidden names', () => {
  const query = listing.filterQuery('  ABC ');
  assert.equal(query, 'abc');
  assert.ok(listing.entryMatches(e('xabcx'), query, false));
  assert.ok(!listing.entryMatches(e('xab'), query, false));
  assert.ok(!listing.entryMatches(e('.abc'), query, false));
  assert.ok(listing.entryMatches(e('.abc'), query, true));
  assert.ok(listing.entryMatches(e('Cafe\u0301'), listing.filterQuery('CAFÉ'), false), 'composed and decomposed accents match');
});

test('selectable entries, links and modes', () => {
  const cases = [
    [e('f'), true, true],
    [e('f', 'file', { link: true, target: '/t' }), true, true],
    [e('f', 'file', { link: true }), false, false],
    [e('d', 'folder'), true, true],
    [e('d', 'folder', { link: true }), false, true],
    [e('o', 'other', { link: true, linkIssue: 'broken' }), false, false],
  ];
  for (const [entry, selectable, enabled] of cases) {
    assert.equal(listing.selectableEntry(entry), selectable, JSON.stringify(entry));
    assert.equal(listing.panelRowEnabled(entry), enabled, JSON.stringify(entry));
  }
  assert.equal(listing.linkLabelKey(e('o', 'other', { linkIssue: 'loop' })), 'link.loop');
  assert.equal(listing.linkLabelKey(e('o', 'other', { linkIssue: 'odd' })), 'link.unresolved');
  assert.equal(listing.linkLabelKey(e('f', 'file', { link: true })), 'link.link');
  assert.equal(listing.modeLetters(0o755), 'rwxr-xr-x');
  assert.equal(listing.modeLetters(0o4755), 'rwsr-xr-x');
  assert.equal(listing.modeLetters(0o2640), 'rw-r-S---');
  assert.equal(listing.modeLetters(0o1777), 'rwxrwxrwt');
  assert.equal(listing.modeLetters(0o1776), 'rwxrwxrwT');
  assert.equal(listing.modeLetters(undefined), '—');
  assert.equal(listing.modeOctal(0o7), '007');
  assert.deepEqual(listing.typeLabel(e('a.tar.gz')), { text: 'GZ' });
  assert.deepEqual(listing.typeLabel(e('.bashrc')), { key: 'view.type.file' });
  assert.deepEqual(listing.typeLabel(e('name.')), { key: 'view.type.file' });
});

test('splitting resolved paths and naming tabs', () => {
  assert.deepEqual(listing.splitTarget('/etc/hosts'), { path: '/etc', name: 'hosts' });
  assert.deepEqual(listing.splitTarget('/vmlinuz'), { path: '/', name: 'vmlinuz' });
  assert.deepEqual(listing.splitTarget('C:\\boot.ini'), { path: 'C:\\', name: 'boot.ini' });
  assert.deepEqual(listing.splitTarget('D:\\a\\b.txt'), { path: 'D:\\a', name: 'b.txt' });
  const labels = [['/home/ann/', 'ann'], ['/', '/'], ['', null], ['C:\\', 'C:'], ['/srv//www//', 'www'], ['C:\\Users\\x', 'x']];
  for (const [path, label] of labels) assert.equal(listing.tabLabelText(path), label, path);
});

test('the virtual window holds at most 180 rows and the spacers cover the rest', () => {
  const count = 100000;
  const rowHeight = 30;
  const middle = listing.computePanelWindow({ scrollTop: 50000 * rowHeight, viewHeight: 600, rowHeight, count });
  assert.ok(middle.last - middle.first <= 180);
  assert.equal(middle.first, 50000 - 12);
  assert.equal(middle.last, 50000 + 20 + 12);
  const spacers = listing.spacerHeights({ ...middle, count, rowHeight });
  assert.equal(spacers.top + spacers.bottom + (middle.last - middle.first) * rowHeight, count * rowHeight);

  const hidden = listing.computePanelWindow({ scrollTop: 0, viewHeight: 0, rowHeight: 0, count });
  assert.deepEqual(hidden, { first: 0, last: 52 }, 'a list without height builds 40 rows and the buffer');

  const tall = listing.computePanelWindow({ scrollTop: 0, viewHeight: 10000, rowHeight: 20, count });
  assert.equal(tall.last - tall.first, 180);

  const grid = listing.computePanelWindow({ scrollTop: 100 * 120, viewHeight: 100000, rowHeight: 120, cols: 5, count });
  assert.equal(grid.first, (100 - 3) * 5, 'icon view keeps 3 lines of buffer at 5 tiles a line');
  assert.equal(grid.last - grid.first, 180, 'at most 36 lines of 5 tiles');

  const include = listing.computePanelWindow({ scrollTop: 0, viewHeight: 300, rowHeight: 30, count, include: 5000 });
  assert.ok(include.first <= 5000 && include.last > 5000);

  const end = listing.computePanelWindow({ scrollTop: count * 30, viewHeight: 600, rowHeight: 30, count });
  assert.equal(end.last, count);
  const few = listing.computePanelWindow({ scrollTop: 0, viewHeight: 600, rowHeight: 30, count: 7 });
  assert.deepEqual(few, { first: 0, last: 7 });
});

test('stored local tabs are read defensively', () => {
  const paths = Array.from({ length: 12 }, (_, i) => `/p${i}`);
  assert.deepEqual(listing.parseStoredTabs(JSON.stringify({ active: 12, paths })), { active: 0, paths: paths.slice(0, 10) });
  assert.deepEqual(listing.parseStoredTabs(JSON.stringify({ active: 1, paths: ['', 3, '/a', 'x'.repeat(4097), '/b'] })), { active: 1, paths: ['/a', '/b'] });
  for (const bad of ['not json', 'null', '{"paths":"x"}', '{"paths":[]}', JSON.stringify({ active: 0, paths: [''] })]) {
    assert.equal(listing.parseStoredTabs(bad), null, bad);
  }
  assert.equal(listing.parseStoredTabs(JSON.stringify({ active: 1.5, paths: ['/a', '/b'] })).active, 0);
});

test('folder history moves between Back and Forward', () => {
  const h = { back: [], forward: [] };
  listing.commitHistoryLists(h, '/a', '/b', 'normal');
  listing.commitHistoryLists(h, '/b', '/c', 'normal');
  assert.deepEqual(h, { back: ['/a', '/b'], forward: [] });
  listing.commitHistoryLists(h, '/c', '/b', 'back');
  assert.deepEqual(h, { back: ['/a'], forward: ['/c'] });
  listing.commitHistoryLists(h, '/b', '/x', 'back');
  assert.deepEqual(h, { back: ['/a'], forward: ['/c'] }, 'a Back that landed elsewhere changes nothing');
  listing.commitHistoryLists(h, '/b', '/c', 'forward');
  assert.deepEqual(h, { back: ['/a', '/b'], forward: [] });
  listing.commitHistoryLists(h, '/c', '/d', 'tab');
  listing.commitHistoryLists(h, '/c', '/c', 'normal');
  listing.commitHistoryLists(h, '', '/c', 'normal');
  assert.deepEqual(h, { back: ['/a', '/b'], forward: [] });
  const long = { back: [], forward: ['/f'] };
  for (let i = 0; i < 101; i += 1) listing.commitHistoryLists(long, `/${i}`, `/${i + 1}`, 'normal');
  assert.equal(long.back.length, 100);
  assert.equal(long.back[0], '/1', 'the 101st entry drops the oldest');
  assert.deepEqual(long.forward, []);
});

test('synchronized browsing steps', () => {
  const previous = { path: '/a', parent: '/', entries: [e('sub', 'folder', { path: '/a/sub' }), e('f', 'file', { path: '/a/f' })] };
  const at = (path) => ({ path, parent: '/', entries: [] });
  assert.deepEqual(listing.navigationStep(previous, '/a/sub', at('/a/sub'), 'normal'), { kind: 'open', name: 'sub' });
  assert.deepEqual(listing.navigationStep(previous, '/', at('/'), 'normal'), { kind: 'up' });
  assert.deepEqual(listing.navigationStep(previous, '/x', at('/x'), 'back'), { kind: 'back' });
  assert.equal(listing.navigationStep(previous, '/x', at('/x'), 'forward'), null);
  assert.equal(listing.navigationStep(previous, '/elsewhere', at('/elsewhere'), 'normal'), null);
  assert.equal(listing.navigationStep(previous, '/a', at('/a'), 'normal'), null);
  assert.equal(listing.navigationStep(null, '/a', at('/a'), 'normal'), null);
  const root = { path: '/', parent: '/', entries: [] };
  assert.equal(listing.navigationStep(root, '/', at('/b'), 'normal'), null);
});

test('the support report records codes only', () => {
  support.supportEvents.length = 0;
  const record = [
    ['transfer', { error: { code: 'FTP_421', title: 'host example.com' } }, 'FTP_421'],
    ['transfer', { error: { code: 'SFTP_STATUS_4' } }, 'SFTP_STATUS_4'],
    ['transfer', { error: { code: 'SFTP_STATUS_4444' } }, 'UNCLASSIFIED'],
    ['local', { error: { code: 'LOCAL_PATH_NOT_FOUND' } }, 'LOCAL_PATH_NOT_FOUND'],
    ['remote', { error: { code: 'SOMETHING_NEW' } }, 'UNCLASSIFIED'],
    ['remote', { error: { title: 'no code' } }, 'UNCLASSIFIED'],
    ['connect', { profile: { host: 'secret.example' } }, 'OK'],
  ];
  for (const [action, result] of record) support.rememberSupportEvent(action, result);
  support.rememberSupportEvent('about', { error: { code: 'BUSY' } });
  assert.deepEqual(support.supportEvents.map((x) => x.code), record.map((x) => x[2]));
  for (let i = 0; i < 51; i += 1) support.rememberSupportEvent('local', {});
  assert.equal(support.supportEvents.length, 50);
  const report = support.supportReportText('1.4.2', 'linux', support.supportEvents);
  const lines = report.split('\n');
  assert.deepEqual(lines.slice(0, 4), ['Tarvolin 1.4.2', 'Platform: Linux', 'Report: operation identifiers only', '']);
  assert.equal(lines.length, 54);
  assert.ok(!report.includes('secret.example') && !report.includes('example.com'));
  const versions = [['1.4.2-beta', 'Unknown'], ['', 'Unknown'], ['10.0.11', '10.0.11']];
  for (const [version, shown] of versions) assert.equal(support.supportReportText(version, 'x', []).split('\n')[0], `Tarvolin ${shown}`);
  const platforms = [['darwin', 'macOS'], ['windows', 'Windows'], ['linux', 'Linux'], ['', 'Unknown'], ['toString', 'Unknown']];
  for (const [platform, shown] of platforms) assert.equal(support.supportReportText('1.0.0', platform, []).split('\n')[1], `Platform: ${shown}`);
});
