// The archive area's document-free rules in node: which paths lie inside an
// archive, the names the zip dialog takes, and which staging folders the page
// gives back as the queue's jobs move on.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import {
  archivePath, archiveOf, holdingFolder, typedZipName, suggestedZipName, skippedReasonKeys, stagingFolderOf, releasableStaging,
} from '../../app/src/archive/paths.js';

test('a path lies inside an archive only after ".zip ›" followed by a blank or the end', () => {
  const cases = [
    ['/home/ann/a.zip ›', true, '/home/ann/a.zip'],
    ['/home/ann/a.zip › docs/', true, '/home/ann/a.zip'],
    ['/home/ann/A.ZIP › docs/x.txt', true, '/home/ann/A.ZIP'],
    ['/home/ann/a.zip ›docs', false, ''],
    ['/home/ann/a.zip', false, ''],
    ['/home/ann/notes ›/b.zip ›', true, '/home/ann/notes ›/b.zip'],
    ['/home/ann/a.zip ›x/b.zip › in/', true, '/home/ann/a.zip ›x/b.zip'],
    ['/home/ann/a.tar ›', false, ''],
    ['', false, ''],
  ];
  for (const [path, inside, archive] of cases) {
    assert.equal(archivePath(path), inside, path);
    assert.equal(archiveOf(path), archive, path);
  }
  assert.equal(archivePath(null), false);
  assert.equal(holdingFolder('/home/ann/a.zip'), '/home/ann');
  assert.equal(holdingFolder('/a.zip'), '/');
});

test('the zip dialog adds .zip and refuses hidden, slashed and control names', () => {
  const cases = [
    ['report', 'report.zip'],
    ['  report  ', 'report.zip'],
    ['Photos.ZIP', 'Photos.ZIP'],
    ['a.zip.zip', 'a.zip.zip'],
    ['.hidden', null],
    ['a/b', null],
    ['a\\b', null],
    ['tab\there', null],
    ['   ', null],
  ];
  for (const [typed, name] of cases) assert.equal(typedZipName(typed), name, typed);
  assert.deepEqual(suggestedZipName([{ name: 'Photos', kind: 'folder' }]), { name: 'Photos.zip', selectEnd: 6 });
  assert.deepEqual(suggestedZipName([{ name: 'a.txt', kind: 'file' }]), { name: 'Archive.zip', selectEnd: 7 });
  assert.deepEqual(suggestedZipName([{ name: 'a', kind: 'folder' }, { name: 'b', kind: 'folder' }]).name, 'Archive.zip');
});

test('skipped reasons are listed once each, unknown ones as unsafe', () => {
  const skipped = [{ reason: 'duplicate' }, { reason: 'link' }, { reason: 'duplicate' }, { reason: 'odd' }, { reason: 'unsafe' }];
  assert.deepEqual(skippedReasonKeys(skipped), ['archive.reason.duplicate', 'archive.reason.link', 'archive.reason.unsafe']);
  assert.deepEqual(skippedReasonKeys(undefined), []);
});

test('a staging folder is given back once no waiting, running or replaceable upload needs it', () => {
  const folderA = `/data/archive-staging/${'a'.repeat(32)}`;
  const folderB = `/data/archive-staging/${'b'.repeat(32)}`;
  assert.equal(stagingFolderOf(`${folderA}/docs/x.txt`), folderA);
  assert.equal(stagingFolderOf(folderA), folderA);
  assert.equal(stagingFolderOf(`/data/archive-staging/${'A'.repeat(32)}/x`), '');
  assert.equal(stagingFolderOf(`/data/archive-staging/${'a'.repeat(31)}/x`), '');
  assert.equal(stagingFolderOf(`/data/archive-staging/${'a'.repeat(33)}`), '');
  assert.equal(stagingFolderOf('/home/ann/x.txt'), '');

  const upload = (source, status, code = '') => ({ direction: 'upload', source, status, error: code ? { code } : null });
  const known = new Set();
  const released = new Set();
  const jobs = [upload(`${folderA}/x`, 'Waiting'), upload(`${folderB}/y`, 'Failed', 'DESTINATION_EXISTS'), upload('/home/ann/z', 'Complete')];
  assert.deepEqual(releasableStaging(jobs, known, released), []);
  assert.deepEqual([...known].sort(), [folderA, folderB]);

  jobs[0].status = 'Transferring';
  assert.deepEqual(releasableStaging(jobs, known, released), []);
  jobs[0].status = 'Complete';
  assert.deepEqual(releasableStaging(jobs, known, released), [folderA]);
  assert.ok(released.has(folderA) && !known.has(folderA));
  // A folder given back is not taken up again by its finished jobs.
  assert.deepEqual(releasableStaging(jobs, known, released), []);
  assert.ok(!known.has(folderA));

  jobs[1].error = { code: 'PERMISSION_DENIED' };
  assert.deepEqual(releasableStaging(jobs, known, released), [folderB]);
  // A download never counts, even from a path that looks staged.
  const downloads = [{ direction: 'download', source: `/data/archive-staging/${'c'.repeat(32)}/q`, status: 'Waiting' }];
  assert.deepEqual(releasableStaging(downloads, known, released), []);
  assert.equal(known.size, 0);
});
