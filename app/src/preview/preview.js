// The preview dialog: a file's text as read-only plain text, or an image that
// can be zoomed, with the Left and Right arrows stepping through the images of
// its folder. What the engine sends is placed inertly: text only as text
// content, an SVG only as an image's data address, so nothing from a file
// runs as markup or script. Other pictures are shown from their bytes through
// an object address the dialog gives back once the picture goes: such an
// address has the page's own origin, so it never carries an SVG.
//
// `openPreview(source)` is what other areas call. `source`:
//   { side: 'local' | 'remote', path: the folder, name: the file's name,
//     archive: true when `path` is a folder inside a zip archive shown in the
//     local panel (read with "archive-preview"; its `path` and `name` are those
//     the archive listing gives),
//     profile and connectionId: the server tab's, for a server file,
//     entry: the listing entry when the caller has it (its size shows in the
//     heading; a link is read at its resolved target) }
// It resolves with null once the dialog shows the file, or with the problem
// that kept it from showing.

import { localizeIssue, t } from '../../i18n/lookup.js';
import { $, focusRowActions } from '../core/dom.js';
import { featureHook, registerFeature } from '../core/features.js';
import { formatSize } from '../core/format.js';
import { splitTarget } from '../core/listing.js';
import { browseLocked } from '../core/locks.js';
import { visibleName } from '../core/names.js';
import { showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { state } from '../core/state.js';
import { closeItemDialog, itemTarget, lockOpenItemChanges } from '../items/dialogs.js';
import { previewImageNames, previewPicture, thumbnailText } from '../panels/views-logic.js';

// The file the dialog shows ({target, entry, path, name}), with `controller`
// while a step to another image is read; null while the dialog is closed.
let previewShown = null;

// The item whose preview is being read: the item dialog forgets its item as it
// closes, and closing it must still abort that read.
let itemRead = null;

const itemBusyButtons = ['item-preview', 'item-rename', 'item-move', 'item-delete'];

// The object address of the picture shown, or ''.
let pictureAddress = '';

// The address the preview's image shows: an object address of a raster
// picture's bytes, an SVG's data address, or '' for no picture.
function pictureSource(preview) {
  const picture = previewPicture(preview);
  if (!picture) return thumbnailText({ preview });
  pictureAddress = URL.createObjectURL(new Blob([picture.bytes], { type: picture.mime }));
  return pictureAddress;
}

function releasePicture() {
  if (pictureAddress) URL.revokeObjectURL(pictureAddress);
  pictureAddress = '';
}

function serverProtocol(target) {
  return (target.profile && target.profile.protocol) || 'sftp';
}

// Whether the item dialog offers Preview for its item: a file, or a link to a
// file whose target is known, on this computer or an SFTP server.
function previewable(target) {
  if (!target || !target.entry || target.entry.kind !== 'file') return false;
  if (target.side === 'remote' && serverProtocol(target) !== 'sftp') return false;
  return !target.entry.link || (typeof target.entry.target === 'string' && target.entry.target !== '');
}

export function previewFields(target, path, name) {
  const fields = { path, name, kind: 'file' };
  if (target.side === 'remote') {
    fields.profile = target.profile;
    if (target.connectionId) fields.connectionId = target.connectionId;
  }
  return fields;
}

function previewAction(target) {
  if (target.side === 'remote') return 'preview-remote';
  return target.archive ? 'archive-preview' : 'preview-local';
}

// What an item of the item dialog is read as. A local folder inside a zip
// archive has no file of its own on the disk: its entries are read from the
// archive, and only the archive area knows such paths.
function itemReader(target) {
  const archivePath = featureHook('archive', 'archivePath');
  const archive = target.side === 'local' && Boolean(archivePath) && archivePath(target.folder);
  return { side: target.side, profile: target.profile, connectionId: target.connectionId, archive };
}

// A link is read at its target, never through the link itself.
function readLocation(target, entry, folder) {
  if (entry && entry.link) return splitTarget(entry.target);
  return { path: folder, name: entry ? entry.name : '' };
}

function renderPreviewAction(target, action) {
  const button = $('item-preview');
  if (!button) return;
  button.hidden = action !== '' || !previewable(target);
}

function setItemButtons(reading) {
  for (const id of itemBusyButtons) {
    const button = $(id);
    if (button) button.disabled = reading;
  }
  $('item-preview').textContent = t(reading ? 'preview.reading' : 'preview.button');
}

async function previewItem() {
  const target = itemTarget;
  if (!target || target.previewController || !previewable(target) || browseLocked(target.side)) return;
  const reader = itemReader(target);
  const { path, name } = readLocation(target, target.entry, target.folder);
  const controller = new AbortController();
  target.previewController = controller;
  itemRead = target;
  setItemButtons(true);
  let answer;
  try {
    answer = await request(previewAction(reader), previewFields(reader, path, name), { signal: controller.signal });
  } finally {
    target.previewController = null;
    if (itemRead === target) itemRead = null;
    setItemButtons(false);
    lockOpenItemChanges();
  }
  if (controller.signal.aborted || itemTarget !== target || !$('item-dialog').open) return;
  if (!answer.preview) {
    showDialogError('item-error', answer.error || { title: t('preview.cannot'), next: '' });
    return;
  }
  closeItemDialog();
  openShown(reader, target.entry, target.folder, answer.preview);
}

function openShown(target, entry, folder, preview) {
  showPreview(target, entry, folder, preview);
  const dialog = $('preview-dialog');
  if (!dialog.open) dialog.showModal();
  focusShown();
}

function focusShown() {
  if (!$('preview-frame').hidden) $('preview-frame').focus();
  else $('preview-text').focus();
}

async function openPreview(source) {
  if (!source || (source.side !== 'local' && source.side !== 'remote')) return { title: t('preview.cannot'), next: '' };
  const target = {
    side: source.side, profile: source.profile || null, connectionId: source.connectionId || '', archive: Boolean(source.archive),
  };
  const entry = source.entry || { name: source.name, kind: 'file' };
  const { path, name } = readLocation(target, entry, source.path);
  const answer = await request(previewAction(target), previewFields(target, path, name));
  if (!answer.preview) return answer.error || { title: t('preview.cannot'), next: '' };
  openShown(target, entry, source.path, answer.preview);
  return null;
}

export function previewHeading(target, entry, path, preview) {
  const where = t(target.side === 'remote' ? 'preview.locServer' : 'preview.locLocal', { path: visibleName(path) });
  const parts = [where];
  const size = preview && Number.isSafeInteger(preview.size) ? preview.size : entry && entry.sizeKnown !== false && Number.isSafeInteger(entry.size) ? entry.size : null;
  if (preview && size !== null) parts.push(formatSize(size));
  const image = preview && preview.image;
  if (image && image.width > 0 && image.height > 0) parts.push(`${image.width} × ${image.height} px`);
  $('preview-title').textContent = visibleName(entry.name);
  $('preview-location').textContent = parts.join(' · ');
}

function showPreview(target, entry, path, preview) {
  previewShown = { target, entry, path, name: entry.name };
  releasePicture();
  const source = pictureSource(preview);
  previewHeading(target, entry, path, preview);
  $('preview-status').textContent = '';
  const image = $('preview-image');
  const text = $('preview-text');
  if (source) {
    text.textContent = '';
    text.hidden = true;
    $('preview-frame').hidden = false;
    $('preview-zoom').hidden = false;
    setPreviewZoom(false);
    image.alt = visibleName(entry.name);
    image.src = source;
    $('preview-hint').textContent = t(previewSiblings(previewShown).length > 1 ? 'preview.imageHintSiblings' : 'preview.imageHint');
  } else {
    hidePicture();
    text.hidden = false;
    text.textContent = typeof preview.text === 'string' ? preview.text : '';
    $('preview-hint').textContent = t('preview.textHint');
  }
}

function hidePicture() {
  const image = $('preview-image');
  image.removeAttribute('src');
  releasePicture();
  image.alt = '';
  image.title = '';
  $('preview-frame').hidden = true;
  $('preview-zoom').hidden = true;
}

function setPreviewZoom(zoomed) {
  $('preview-frame').className = zoomed ? 'preview-frame zoomed' : 'preview-frame';
  const zoom = $('preview-zoom');
  zoom.textContent = t(zoomed ? 'preview.fit' : 'preview.100');
  zoom.setAttribute('aria-pressed', zoomed ? 'true' : 'false');
  $('preview-image').title = t(zoomed ? 'preview.clickFit' : 'preview.click100');
}

function togglePreviewZoom() {
  if ($('preview-frame').hidden) return;
  setPreviewZoom(!$('preview-frame').classList.contains('zoomed'));
}

// The images the arrows step through: files of the side's loaded listing, in
// its order, while it still shows the shown file's folder.
export function previewSiblings(shown) {
  if (!shown || (shown.entry && shown.entry.link)) return [];
  const listing = state[shown.target.side];
  if (!listing || listing.path !== shown.path || !Array.isArray(listing.entries)) return [];
  return listing.entries.filter((entry) => entry.kind === 'file' && !entry.link && previewImageNames.test(entry.name));
}

function previewKey(event) {
  if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
  if (event.altKey || event.metaKey || event.ctrlKey || event.shiftKey) return;
  if (!previewShown || !previewImageNames.test(previewShown.name)) return;
  event.preventDefault();
  stepPreview(event.key === 'ArrowLeft' ? -1 : 1);
}

async function stepPreview(delta) {
  const shown = previewShown;
  if (!shown || shown.controller || !$('preview-dialog').open || browseLocked(shown.target.side)) return;
  const siblings = previewSiblings(shown);
  const at = siblings.findIndex((entry) => entry.name === shown.name);
  if (at < 0) return;
  const next = siblings[at + delta];
  if (!next) return;
  const controller = new AbortController();
  shown.controller = controller;
  $('preview-status').textContent = t('preview.readingFile', { name: visibleName(next.name) });
  let answer;
  try {
    answer = await request(previewAction(shown.target), previewFields(shown.target, shown.path, next.name), { signal: controller.signal });
  } finally {
    if (shown.controller === controller) shown.controller = null;
  }
  if (controller.signal.aborted || previewShown !== shown || !$('preview-dialog').open) return;
  if (!answer.preview) {
    // The failed file becomes the shown one, so the arrows move on past it.
    previewShown = { target: shown.target, entry: next, path: shown.path, name: next.name };
    previewHeading(shown.target, next, shown.path, null);
    hidePicture();
    $('preview-text').textContent = '';
    $('preview-text').hidden = true;
    const problem = localizeIssue(answer.error) || {};
    $('preview-status').textContent = `${problem.title || t('preview.cannot')}. ${problem.next || ''}`.trim();
    $('preview-dialog').focus();
    return;
  }
  showPreview(shown.target, next, shown.path, answer.preview);
  focusShown();
}

function cancelPreview() {
  if (itemRead && itemRead.previewController) itemRead.previewController.abort();
  itemRead = null;
}

function clearPreview() {
  const shown = previewShown;
  if (shown && shown.controller) shown.controller.abort();
  previewShown = null;
  $('preview-text').textContent = '';
  $('preview-text').hidden = false;
  hidePicture();
  $('preview-status').textContent = '';
  $('preview-location').textContent = '';
  $('preview-hint').textContent = '';
  $('preview-title').textContent = t('preview.title');
  if (shown) focusRowActions(shown.target.side, shown.entry.path || '');
}

export function wirePreview() {
  $('item-preview').addEventListener('click', previewItem);
  $('item-dialog').addEventListener('close', cancelPreview);
  $('preview-close').addEventListener('click', () => $('preview-dialog').close());
  $('preview-dialog').addEventListener('close', clearPreview);
  $('preview-dialog').addEventListener('keydown', previewKey);
  $('preview-frame').addEventListener('click', togglePreviewZoom);
  $('preview-zoom').addEventListener('click', togglePreviewZoom);
  registerFeature('preview', { cancelPreview, openPreview, renderPreviewAction });
}
