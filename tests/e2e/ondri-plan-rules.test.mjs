// The rules of Ondri's plans without a document: the transfer filters' glob,
// the page's own check of the engine's proposal against hostile ones, which
// items a plan picks and the jobs they become, and the update plan's rows a
// plan leaves out.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import { useLanguage } from '../../app/i18n/lookup.js';
import {
  ondriPlanJobs, ondriPlanLeftOut, ondriPlanPathValid, ondriPlanPatternMatches, ondriPlanPatternValid, ondriPlanPicks,
  ondriPlanProposalValid, ondriPlanRowsApplied, ondriPlanTaskOf,
} from '../../app/src/assistant/plan-rules.js';
import { planActions } from '../../app/src/compare/logic.js';

useLanguage('en');

test('the glob matches whole names: stars and question marks stop at "/", classes with ranges and "^", a final "/" for folders', () => {
  // [pattern, name, folder, matches]
  const cases = [
    ['*.map', 'app.js.map', false, true],
    ['*.map', 'app.js', false, false],
    ['*.map', 'map', false, false],
    ['*', '', false, true],
    ['a*b*c', 'aXbYbZc', false, true],
    ['a*b*c', 'aXbYbZ', false, false],
    ['*ab', 'aab', false, true],
    ['?', 'é', false, true],
    ['??', 'é', false, false],
    ['report-??.pdf', 'report-07.pdf', false, true],
    ['report-??.pdf', 'report-7.pdf', false, false],
    ['[ab]x', 'bx', false, true],
    ['[a-c]x', 'dx', false, false],
    ['[^a-c]x', 'dx', false, true],
    ['[^a-c]x', 'ax', false, false],
    ['[]a]', ']', false, true],
    ['[a-]', '-', false, true],
    ['[!a]', '!', false, true],
    ['[α-ω]', 'λ', false, true],
    ['a]', 'a]', false, true],
    ['*.HTML', 'index.html', false, false],
    ['node_modules/', 'node_modules', true, true],
    ['node_modules/', 'node_modules', false, false],
    ['node_modules', 'node_modules', true, true],
    ['node_modules', 'node_modules', false, true],
    ['*', 'a/b', false, false],
    ['a?b', 'a/b', false, false],
  ];
  for (const [pattern, name, folder, matches] of cases) {
    assert.equal(ondriPlanPatternMatches(pattern, name, folder), matches, `${pattern} against ${name}${folder ? '/' : ''}`);
  }
  assert.equal(ondriPlanPatternMatches('*a*a*a*a*a*a*b', 'a'.repeat(60), false), false, 'a long run of stars fails without blowing up');
});

test('a pattern is valid only as a trimmed glob of one name, at most 128 characters, without "\\" or control characters', () => {
  const valid = ['*.map', 'node_modules/', '[]]', '[^]]', 'é'.repeat(128), '.env', 'a b'];
  const invalid = [
    '', ' *.map', '*.map ', 'a/b', '/', '//', 'a//', '[', '[ab', 'a[', '[]', '[^]', '[z-a]', 'src\\*.js', 'a\tb', 'a\u007fb',
    'a\nb', 'x'.repeat(129), null, 7, ['*.map'],
  ];
  for (const pattern of valid) assert.equal(ondriPlanPatternValid(pattern), true, JSON.stringify(pattern));
  for (const pattern of invalid) assert.equal(ondriPlanPatternValid(pattern), false, JSON.stringify(pattern));
});

test('plan paths are "." or plain relative names, never absolute, home, parent, drive or backslash paths', () => {
  const valid = ['.', 'site/public_html', 'dist', 'a/b/c', `${'a/'.repeat(15)}a`, 'x'.repeat(256)];
  const invalid = [
    '..', 'a/../b', './a', 'a/.', '/srv', '~/x', 'C:/x', 'a\\b', 'dist/', ' dist', 'dist ', '', 'a//b', `${'a/'.repeat(16)}a`,
    'x'.repeat(257), 'é'.repeat(129), 'a\u0001b', 'a\ufffdb', null, {},
  ];
  for (const path of valid) assert.equal(ondriPlanPathValid(path), true, JSON.stringify(path));
  for (const path of invalid) assert.equal(ondriPlanPathValid(path), false, JSON.stringify(path));
});

const where = { local: '/home/ann/site', remote: '/var/www' };

function proposal(more = {}) {
  return {
    kind: 'queue', action: 'upload', direction: 'upload', from: 'dist', to: 'public_html',
    localFolder: '/home/ann/site/dist', remoteFolder: '/var/www/public_html', include: [], exclude: ['*.map'],
    deleteExtra: false, explanation: 'Upload dist to public_html without the .map files.', ...more,
  };
}

test('the page checks the proposal again and refuses hostile ones even when the engine sent them', () => {
  assert.equal(ondriPlanProposalValid(proposal(), where), true);
  assert.equal(ondriPlanProposalValid(proposal({
    kind: 'plan', action: 'sync-download', direction: 'download', from: '.', to: '.', localFolder: '/home/ann/site', remoteFolder: '/var/www',
  }), where), true);
  assert.equal(ondriPlanProposalValid(proposal({ include: Array(12).fill('*.html'), exclude: Array(8).fill('*.map') }), where), true);
  assert.equal(ondriPlanProposalValid(proposal({ explanation: 'é'.repeat(300) }), where), true);
  assert.equal(ondriPlanProposalValid(proposal({ localFolder: '/', remoteFolder: '/' }), { local: '/', remote: '/' }), true, 'the root holds everything');

  const hostile = [
    ['a delete', { action: 'delete' }],
    ['deleting extras', { deleteExtra: true }],
    ['no word on deleting', { deleteExtra: undefined }],
    ['deleting as a text', { deleteExtra: 'false' }],
    ['a kind that does not fit the action', { kind: 'plan' }],
    ['a direction that does not fit the action', { direction: 'download' }],
    ['a parent folder', { from: '..' }],
    ['a path through a parent', { to: 'a/../../etc' }],
    ['an absolute path', { from: '/etc' }],
    ['a home path', { to: '~/x' }],
    ['a drive', { to: 'C:/x' }],
    ['a local folder outside the open one', { localFolder: '/home/ann/other' }],
    ['a local folder beside the open one with its name as prefix', { localFolder: '/home/ann/site-old/dist' }],
    ['a local folder climbing out', { localFolder: '/home/ann/site/../../../etc' }],
    ['a server folder outside the open one', { remoteFolder: '/etc' }],
    ['a server folder climbing out', { remoteFolder: '/var/www/../../root' }],
    ['a relative server folder', { remoteFolder: 'public_html' }],
    ['no local folder', { localFolder: '' }],
    ['a folder with a line break', { localFolder: '/home/ann/site/a\nb' }],
    ['too many patterns', { include: Array(11).fill('*.html'), exclude: Array(10).fill('*.map') }],
    ['an absurd count of patterns', { exclude: Array(100000).fill('*.map') }],
    ['a pattern with a path', { exclude: ['../*'] }],
    ['a pattern with a blank', { include: [' *.html'] }],
    ['a malformed class', { exclude: ['['] }],
    ['a pattern that is not text', { exclude: [1] }],
    ['patterns that are not a list', { include: '*.html' }],
    ['patterns left out', { include: null }],
    ['an empty explanation', { explanation: '   ' }],
    ['an explanation too long', { explanation: 'x'.repeat(301) }],
    ['an explanation that is not text', { explanation: 5 }],
  ];
  for (const [what, change] of hostile) assert.equal(ondriPlanProposalValid(proposal(change), where), false, what);
  for (const value of [null, undefined, 'upload', [], 3]) assert.equal(ondriPlanProposalValid(value, where), false, String(value));
});

test('a task is trimmed and counted in characters: 500 go, 501 are too long, blanks alone are empty', () => {
  assert.deepEqual(ondriPlanTaskOf(`  ${'é'.repeat(500)}\n`), { task: 'é'.repeat(500), problem: null });
  assert.equal(ondriPlanTaskOf('😀'.repeat(500)).problem, null, 'a character outside the basic plane counts once');
  assert.equal(ondriPlanTaskOf('x'.repeat(501)).problem, 'long');
  assert.equal(ondriPlanTaskOf(' \n\t ').problem, 'empty');
  assert.equal(ondriPlanTaskOf(undefined).problem, 'empty');
});

const file = (name, more = {}) => ({ name, path: `/home/ann/site/dist/${name}`, kind: 'file', size: 10, ...more });
const folder = (name, more = {}) => ({ name, path: `/home/ann/site/dist/${name}`, kind: 'folder', size: 0, ...more });
const entries = [
  file('index.html'), file('app.js'), file('app.js.map'), folder('assets'), folder('pages.html'), folder('node_modules'),
  file('notes.txt', { link: true, target: '/home/ann/notes.txt', size: 3 }), file('broken', { link: true }),
  folder('linked', { link: true }), { name: 'fifo', path: '/x/fifo', kind: 'other' },
];
const from = { profile: { protocol: 'sftp', host: '127.0.0.1', port: 22, user: 'ann' }, siteId: 's1', connectionId: 'c2' };

test('a plan picks the selectable items its filters allow and each becomes a job carrying the patterns', () => {
  const onlyExclude = ondriPlanJobs(entries, proposal(), from);
  assert.deepEqual(onlyExclude.map((job) => job.name), ['index.html', 'app.js', 'assets', 'pages.html', 'node_modules', 'notes.txt']);
  for (const job of onlyExclude) {
    assert.deepEqual(job.jobExclude, ['*.map']);
    assert.equal(job.jobInclude, undefined);
    assert.deepEqual([job.path, job.direction, job.siteId, job.connectionId], ['/var/www/public_html', 'upload', 's1', 'c2']);
    assert.equal(job.profile, from.profile);
  }
  const link = onlyExclude.find((job) => job.name === 'notes.txt');
  assert.deepEqual([link.source, link.size], ['/home/ann/notes.txt', undefined], 'a link is sent as its target, without a listed size');
  assert.equal(onlyExclude.find((job) => job.name === 'app.js').size, 10);

  const include = proposal({ include: ['*.html', 'assets/'], exclude: ['node_modules/'] });
  const jobs = ondriPlanJobs(entries, include, from);
  assert.deepEqual(jobs.map((job) => [job.name, job.kind, job.jobInclude || null]), [
    ['index.html', 'file', null],
    ['assets', 'folder', null],
    ['pages.html', 'folder', null],
  ], 'folders an include pattern names take everything; none else is left here but the named file');
  const broad = ondriPlanJobs([folder('src'), folder('assets'), file('a.php'), file('b.txt')], proposal({ include: ['*.php', 'assets/'], exclude: [] }), from);
  assert.deepEqual(broad.map((job) => [job.name, job.jobInclude || null, job.jobExclude || null]), [
    ['src', ['*.php', 'assets/'], null], ['assets', null, null], ['a.php', null, null],
  ], 'any other folder carries the include patterns for the engine to pick inside it');

  const download = ondriPlanJobs([file('x.log', { path: '/var/www/x.log' })], proposal({
    action: 'download', direction: 'download', localFolder: '/home/ann/site', remoteFolder: '/var/www', exclude: [],
  }), from);
  assert.deepEqual([download[0].path, download[0].source, download[0].direction, download[0].jobExclude], ['/home/ann/site', '/var/www/x.log', 'download', undefined]);
  assert.deepEqual(ondriPlanPicks(entries, proposal({ include: ['*.pdf'], exclude: ['*'] })), [], 'nothing is left to pick');
});

const row = (name, action, kind = 'file') => ({ name, action, reason: 'r', local: { kind }, remote: null });

test('an update plan keeps what the plan leaves out, with its reason, and creates folders only for files it copies', () => {
  const rows = [
    row('index.php', 'create-file'), row('readme.txt', 'replace'), row('node_modules', 'create-folder', 'folder'),
    row('node_modules/x.php', 'create-file'), row('lib', 'create-folder', 'folder'), row('lib/a.php', 'create-file'),
    row('css', 'create-folder', 'folder'), row('css/site.css', 'create-file'), row('old.php', 'delete'),
    row('same.php', 'keep'), row('odd.php', 'review'),
  ];
  const applied = ondriPlanRowsApplied(rows, proposal({ include: ['*.php'], exclude: ['node_modules/'] }), [...planActions, 'delete'], 'Left out by Ondri\'s plan');
  assert.deepEqual(applied.map((r) => [r.name, r.action, r.action === 'keep' ? r.reason : '']), [
    ['index.php', 'create-file', ''],
    ['readme.txt', 'keep', 'Left out by Ondri\'s plan'],
    ['node_modules', 'keep', 'Left out by Ondri\'s plan'],
    ['node_modules/x.php', 'keep', 'Left out by Ondri\'s plan'],
    ['lib', 'create-folder', ''],
    ['lib/a.php', 'create-file', ''],
    ['css', 'keep', 'Left out by Ondri\'s plan'],
    ['css/site.css', 'keep', 'Left out by Ondri\'s plan'],
    ['old.php', 'delete', ''],
    ['same.php', 'keep', 'r'],
    ['odd.php', 'review', ''],
  ]);
  assert.equal(applied[1].reasonKey, 'ondriPlan.reason.leftOut');
  assert.deepEqual(rows.map((r) => r.action)[1], 'replace', 'the rows given are not changed');

  const excludeOnly = ondriPlanRowsApplied(rows, proposal({ include: [], exclude: ['node_modules/', '*.txt'] }), planActions, 'left');
  assert.deepEqual(excludeOnly.filter((r) => r.reason === 'left').map((r) => r.name), ['readme.txt', 'node_modules', 'node_modules/x.php'],
    'without include patterns an empty folder is still created');
});

test('an item is left out by an excluded parent folder, its own excluded name, or include patterns naming neither it nor a parent', () => {
  const plan = proposal({ include: ['*.html', 'docs/'], exclude: ['drafts/', '*.bak'] });
  // [name, folder, left out]
  const cases = [
    ['index.html', false, false], ['a/b/index.html', false, false], ['drafts/index.html', false, true], ['a/drafts/x.html', false, true],
    ['drafts', true, true], ['drafts', false, true], ['old.html.bak', false, true], ['docs/guide.txt', false, false],
    ['docs/deep/guide.txt', false, false], ['notes.txt', false, true], ['assets', true, false], ['assets/logo.png', false, true],
  ];
  for (const [name, isFolder, left] of cases) assert.equal(ondriPlanLeftOut(name, isFolder, plan), left, name);
});
