// The thumbnail cache's bounds and the image texts made of preview answers,
// in node without a document.
import test from 'node:test';
import assert from 'node:assert/strict';
import './load.js';

import {
  base64Shape, panelThumbs, previewPicture, rememberThumbnail, panelThumbCached, thumbnailText,
} from '../../app/src/panels/views-logic.js';

function freshCache() {
  panelThumbs.cache.clear();
  panelThumbs.bytes = 0;
}

test('the cache keeps the newest 200 thumbnails and a lookup makes one the newest', () => {
  freshCache();
  for (let i = 0; i < 200; i += 1) rememberThumbnail(`k${i}`, 'x');
  assert.equal(panelThumbCached('k0'), 'x');
  rememberThumbnail('k200', '');
  assert.equal(panelThumbs.cache.size, 200);
  assert.equal(panelThumbCached('k1'), undefined, 'the oldest unused one went');
  assert.equal(panelThumbCached('k0'), 'x', 'the one looked up stayed');
  assert.equal(panelThumbCached('k200'), '', 'a file without a thumbnail is remembered as such');
  rememberThumbnail('k0', 'longer');
  assert.equal(panelThumbs.cache.size, 200);
  assert.equal(panelThumbs.bytes, 199 + 'longer'.length - 1, 'a replaced value is counted once');
});

test('the cache stays within 64 MiB of image text but keeps a single larger one', () => {
  freshCache();
  const mib = 1024 * 1024;
  rememberThumbnail('a', 'a'.repeat(30 * mib));
  rememberThumbnail('b', 'b'.repeat(30 * mib));
  rememberThumbnail('c', 'c'.repeat(30 * mib));
  assert.deepEqual([...panelThumbs.cache.keys()], ['b', 'c']);
  assert.equal(panelThumbs.bytes, 60 * mib);
  rememberThumbnail('huge', 'h'.repeat(70 * mib));
  assert.deepEqual([...panelThumbs.cache.keys()], ['huge']);
  assert.equal(panelThumbs.bytes, 70 * mib);
});

test('only the four image types and SVG text become image texts', () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg"><script>alert("ø")</script></svg>';
  const rows = [
    [{ preview: { text: '', size: 3, image: { mime: 'image/png', data: 'iVBO' } } }, 'data:image/png;base64,iVBO'],
    [{ preview: { text: '', size: 3, image: { mime: 'image/webp', data: 'UklG' } } }, 'data:image/webp;base64,UklG'],
    [{ preview: { text: '', size: 3, image: { mime: 'image/svg+xml', data: 'PHN2' } } }, ''],
    [{ preview: { text: '', size: 3, image: { mime: 'text/html', data: 'PGgx' } } }, ''],
    [{ preview: { text: '', size: 3, image: { mime: 'image/png', data: 'iVBO");x' } } }, ''],
    [{ preview: { text: '', size: 3, image: { mime: 'image/png', data: '' } } }, ''],
    [{ preview: { text: svg, size: svg.length, svg: true } }, `data:image/svg+xml;base64,${Buffer.from(svg, 'utf8').toString('base64')}`],
    [{ preview: { text: svg, size: svg.length } }, ''],
    [{ preview: { text: '<svg/>', size: 6, svg: 'true' } }, ''],
    [{ error: { code: 'PREVIEW_BINARY' } }, ''],
    [{}, ''],
  ];
  for (const [answer, text] of rows) assert.equal(thumbnailText(answer), text, JSON.stringify(answer));
});

test('a raster picture is taken as its bytes; an SVG, another type or a damaged text is not', () => {
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 255, 7]);
  const rows = [
    [{ image: { mime: 'image/png', data: png.toString('base64') } }, { mime: 'image/png', bytes: [...png] }],
    [{ image: { mime: 'image/gif', data: 'R0lG' } }, { mime: 'image/gif', bytes: [0x47, 0x49, 0x46] }],
    [{ image: { mime: 'image/svg+xml', data: 'PHN2' } }, null],
    [{ text: '<svg/>', svg: true }, null],
    [{ image: { mime: 'text/html', data: 'PGgx' } }, null],
    [{ image: { mime: 'image/png', data: 'iVBO");x' } }, null],
    [{ image: { mime: 'image/png', data: 'YQ===' } }, null],
    [{ image: { mime: 'image/png', data: '' } }, null],
    [{ image: { mime: 'image/png', data: 7 } }, null],
    [null, null],
  ];
  for (const [preview, expected] of rows) {
    const picture = previewPicture(preview);
    assert.deepEqual(picture && { mime: picture.mime, bytes: [...picture.bytes] }, expected, JSON.stringify(preview));
  }
});

test('base64 is its alphabet with at most two "=" at the end', () => {
  const rows = [
    ['iVBO', true], ['YQ==', true], ['YWI=', true], ['a+/9', true], ['', false], ['=', false], ['==', false], ['YQ===', false],
    ['Y=Q=', false], ['YQ=a', false], ['iVBO");x', false], ['iVB O', false], ['iVBØ', false], ['iVBO\n', false], [null, false], [42, false],
  ];
  for (const [text, ok] of rows) assert.equal(base64Shape(text), ok, JSON.stringify(text));
});
