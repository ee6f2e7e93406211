// The queue's document-free rules in node: which jobs may run side by side,
// where a job writes, what a saved job keeps and how a saved queue returns.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import {
  sftpServerKey, plannedDestination, destinationKey, transferSlotFree, jobIdentity, savedJob, restoredJobs, parallelFrom,
  newTransferId, jobProgressView,
} from '../../app/src/queue/plan.js';

const sftpA = { protocol: 'sftp', host: 'Files.Example', port: 22, user: 'ann', key: '' };
const sftpB = { protocol: 'sftp', host: 'other.example', port: 22, user: 'ann', key: '' };
const ftp = { protocol: 'ftp', host: 'ftp.example', port: 21, user: 'ann', key: '' };

function upload(profile, path, name, extra = {}) {
  return { direction: 'upload', kind: 'file', profile, path, name, source: `/local/${name}`, ...extra };
}

function download(path, name, extra = {}) {
  return { direction: 'download', kind: 'file', profile: sftpA, path, name, source: `/srv/${name}`, ...extra };
}

test('a job starts only where the engine has a slot for it', () => {
  const cases = [
    ['a fourth job to one SFTP server waits', upload(sftpA, '/in', 'd'), [upload(sftpA, '/in', 'a'), upload(sftpA, '/in', 'b'), upload(sftpA, '/in', 'c')], false],
    ['a third job to one SFTP server starts', upload(sftpA, '/in', 'c'), [upload(sftpA, '/in', 'a'), upload(sftpA, '/in', 'b')], true],
    ['the host is compared without case', upload({ ...sftpA, host: 'files.example' }, '/in', 'd'), [upload(sftpA, '/in', 'a'), upload(sftpA, '/in', 'b'), upload(sftpA, '/in', 'c')], false],
    ['another server has slots of its own', upload(sftpB, '/in', 'd'), [upload(sftpA, '/in', 'a'), upload(sftpA, '/in', 'b'), upload(sftpA, '/in', 'c')], true],
    ['one FTP job per tab', upload(ftp, '/in', 'b', { connectionId: 't1' }), [download('/local', 'x', { profile: ftp, connectionId: 't1' })], false],
    ['a missing tab id is the first tab', download('/l', 'b', { profile: ftp }), [download('/m', 'a', { profile: ftp, connectionId: '' })], false],
    ['FTP jobs of two tabs run together', download('/l', 'b', { profile: ftp, connectionId: 't2' }), [download('/m', 'a', { profile: ftp, connectionId: 't1' })], true],
    ['a folder inside a running destination waits', upload(sftpA, '/site/docs', 'img'), [upload(sftpA, '/site', 'docs')], false],
    ['a folder around a running destination waits', upload(sftpA, '/site', 'docs'), [upload(sftpA, '/site/docs', 'img')], false],
    ['a name that only begins the same is apart', upload(sftpA, '/site', 'doc'), [upload(sftpA, '/site', 'docs')], true],
    ['the same path on another server is apart', upload(sftpB, '/site', 'docs'), [upload(sftpA, '/site', 'docs')], true],
    ['local destinations nest without case and across separators', download('c:\\data', 'Sub'), [download('C:\\', 'Data')], false],
    ['an FTP upload writes into the folder itself', upload(ftp, '/in', 'b', { connectionId: 't2' }), [upload(ftp, '/in', 'a', { connectionId: 't1' })], false],
    ['an upload and a download of the same path are apart', download('/in', 'a'), [upload(sftpA, '/in', 'a')], true],
  ];
  for (const [name, job, active, free] of cases) assert.equal(transferSlotFree(job, active), free, name);
});

test('jobs sent ahead to wait for a server\'s slot count against that server only, and never share a destination', () => {
  const three = [upload(sftpA, '/in', 'a'), upload(sftpA, '/in', 'b'), upload(sftpA, '/in', 'c')];
  const cases = [
    ['one of two ahead of a full server', upload(sftpA, '/in', 'd'), three, true],
    ['the second ahead', upload(sftpA, '/in', 'e'), [...three, upload(sftpA, '/in', 'd')], true],
    ['no third', upload(sftpA, '/in', 'f'), [...three, upload(sftpA, '/in', 'd'), upload(sftpA, '/in', 'e')], false],
    ['not onto a running job\'s destination', upload(sftpA, '/in', 'a'), three, false],
    ['not into a running folder', upload(sftpA, '/in/docs', 'x'), [...three.slice(0, 2), upload(sftpA, '/in', 'docs')], false],
  ];
  for (const [name, job, active, free] of cases) assert.equal(transferSlotFree(job, active, null, 2), free, name);
});

test('a relay asks the relay rule first', () => {
  const relay = { ...upload(sftpA, '/in', 'r'), direction: 'relay' };
  assert.equal(transferSlotFree(relay, [], () => false), false);
  assert.equal(transferSlotFree(relay, [], () => true), true);
  assert.equal(transferSlotFree(upload(sftpB, '/x', 'y'), [relay], () => false), false, 'a running relay counts too');
});

test('planned destinations and their keys', () => {
  const cases = [
    [upload(sftpA, '/site/', 'a.txt'), '/site/a.txt', 'remote\nfiles.example:22\n/site/a.txt'],
    [upload(ftp, '/in', 'a.txt'), '/in', 'remote\nftp.example:21\n/in'],
    [upload(ftp, '/in', 'docs', { kind: 'folder' }), '/in/docs', 'remote\nftp.example:21\n/in/docs'],
    [download('C:\\Data', 'Report.PDF'), 'C:\\Data\\Report.PDF', 'local\nc:/data/report.pdf'],
    [download('\\\\host\\share\\', 'x'), '\\\\host\\share\\x', 'local\n//host/share/x'],
    [download('/home/ann', 'x'), '/home/ann/x', 'local\n/home/ann/x'],
  ];
  for (const [job, planned, key] of cases) {
    assert.equal(plannedDestination(job), planned);
    assert.equal(destinationKey(job), key);
  }
  assert.equal(sftpServerKey({ host: 'A.B', port: 2222 }), 'a.b:2222');
});

test('the same item from another tab is another job', () => {
  const first = upload(sftpA, '/in', 'a', { connectionId: 't1' });
  assert.equal(jobIdentity(first), jobIdentity({ ...first, status: 'Failed', id: 9 }));
  assert.notEqual(jobIdentity(first), jobIdentity({ ...first, connectionId: 't2' }));
  assert.equal(jobIdentity({ ...first, connectionId: undefined }), jobIdentity({ ...first, connectionId: '' }));
});

test('a saved job keeps the stored fields and none of the page\'s own', () => {
  const job = {
    ...upload(sftpA, '/in', 'a'), id: 3, siteId: undefined, connectionId: '', status: 'Waiting', size: 10, overwrite: true,
    merge: true, resume: false, transferId: 'f'.repeat(32), cancelRequested: false, error: null, progress: null, destination: '',
  };
  assert.deepEqual(savedJob(job), {
    id: 3, siteId: '', profile: sftpA, name: 'a', source: '/local/a', path: '/in', direction: 'upload', kind: 'file',
    status: 'Waiting', destination: '',
  });
  const relay = savedJob({ ...job, direction: 'relay', connectionId: 't1', sourceConnectionId: 't2', sourceProfile: sftpB, progress: { bytes: 4 } });
  assert.equal(relay.connectionId, 't1');
  assert.deepEqual([relay.sourceConnectionId, relay.sourceSiteId, relay.sourceProfile], ['t2', '', sftpB]);
  assert.deepEqual(relay.progress, { bytes: 4 });
  assert.equal('sourceProfile' in savedJob(job), false, 'only a relay names a source server');
});

test('a restored queue: running jobs were interrupted, the rest comes back as it was', () => {
  const warning = { code: 'VERIFY_SKIPPED', title: 'w', next: 'n', warning: true };
  const jobs = restoredJobs([
    { id: 1, status: 'Transferring', error: warning, overwrite: true, merge: true },
    { id: 2, status: 'Waiting', connectionId: 't4' },
    { id: 3, status: 'Complete', error: warning },
    { id: 4, status: 'Cancelled' },
  ]);
  assert.equal(jobs[0].status, 'Failed');
  assert.equal(jobs[0].error.code, 'TRANSFER_INTERRUPTED');
  assert.equal(jobs[0].error.noRetry, true);
  assert.equal('overwrite' in jobs[0] || 'merge' in jobs[0], false);
  assert.equal(jobs[0].connectionId, '');
  assert.deepEqual(jobs.slice(1).map((job) => [job.status, job.connectionId]), [['Waiting', 't4'], ['Complete', ''], ['Cancelled', '']]);
  assert.deepEqual(jobs[2].error, warning);
  assert.deepEqual(restoredJobs(undefined), []);
});

test('the parallel setting reads 1 to 4 and anything else as 2', () => {
  for (const [stored, value] of [['1', 1], ['4', 4], [' 3', 2], ['7', 2], ['0', 2], ['2.5', 2], ['x', 2], ['', 2], [null, 2]]) {
    assert.equal(parallelFrom(stored), value, String(stored));
  }
});

test('every run gets a fresh id of 32 lower-case hexadecimal digits', () => {
  const a = newTransferId();
  assert.match(a, /^[0-9a-f]{32}$/);
  assert.notEqual(newTransferId(), a);
});

test('a running card tells files and bytes against the plan, and confirms only once both are done', () => {
  const cases = [
    ['nothing heard yet', null, null, 'Preparing transfer…'],
    ['a folder still planning', { bytes: 0 }, null, '0 B transferred'],
    ['a folder of empty files under way', { bytes: 0, total: 0, files: 3, filesTotal: 10 }, { max: 10, value: 3 }, '3 of 10 files · 0 B of 0 B · 30%'],
    ['a folder whose bytes lead its files', { bytes: 2048, total: 2048, files: 1, filesTotal: 2, bytesPerSecond: 1024 }, { max: 2048, value: 2048 }, '1 of 2 files · 2.0 KB of 2.0 KB · 100% · 1.0 KB/s'],
    ['a folder with every file done', { bytes: 0, total: 0, files: 10, filesTotal: 10 }, { max: 10, value: 10 }, '10 of 10 files · 0 B of 0 B · Confirming transfer…'],
    ['one file half-way', { bytes: 512, total: 1024, bytesPerSecond: 256 }, { max: 1024, value: 512 }, '512 B of 1.0 KB · 50% · 256 B/s'],
    ['one file whose bytes are all there', { bytes: 1024, total: 1024 }, { max: 1024, value: 1024 }, '1.0 KB of 1.0 KB · Confirming transfer…'],
    ['a folder being verified', { bytes: 10, total: 10, files: 1, filesTotal: 1, verifying: true }, { max: 10, value: 10 }, 'Verifying…'],
  ];
  for (const [name, progress, bar, line] of cases) assert.deepEqual(jobProgressView(progress), { bar, line }, name);
  assert.equal(jobProgressView({ bytes: 5, total: 10, phase: 'download' }, 'Step 1 of 2').line, 'Step 1 of 2 · 5 B of 10 B · 50%');
});
