// Export and import of saved servers in the Saved servers dialog: a backup
// saved as a download, and a backup or another program's site files read by
// the engine into a preview that nothing is saved from until the person
// presses Import selected. Files are checked for size here first, so a file
// too large never reaches the engine. Names and paths go on the page as text only.

import { localizeReason, t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { featureHook } from '../core/features.js';
import { request } from '../core/request.js';
import { state, takeBook } from '../core/state.js';

// The saved-servers dialog, given when the page wires this area.
let editor = null;

const importLimit = 2097152;
const backupLimit = 3145728;
let siteIOBusy = false;
// The servers a file offers to import, shown for choosing, or null.
let importPreview = null;

function importStatus(text) {
  const line = $('import-status');
  line.textContent = text || '';
  line.hidden = !text;
}

export function clearImportStatus() {
  importStatus('');
  cancelSiteImport();
}

function pageProblem(titleKey, nextKey) {
  return { stage: 'Import servers', code: '', title: t(titleKey), next: t(nextKey) };
}

function siteIOLock(busy) {
  siteIOBusy = Boolean(busy);
  for (const id of ['export-sites', 'import-backup', 'import-sites']) $(id).disabled = siteIOBusy;
  renderImportPreview();
}

function readImportFile(file) {
  return file.text();
}

// The date of a download's name, in UTC as year-month-day.
function backupDate(now = new Date()) {
  return now.toISOString().slice(0, 10);
}

async function exportServers() {
  if (state.busy || siteIOBusy) return;
  editor.siteFeedback(null);
  importStatus('');
  siteIOLock(true);
  const result = await request('export-sites');
  siteIOLock(false);
  if (result.error) {
    editor.siteFeedback(result.error);
    return;
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([result.backup || ''], { type: 'application/json;charset=utf-8' }));
  link.download = `tarvolin-servers-${backupDate()}.json`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  if (result.notice) editor.siteFeedback(result.notice);
  importStatus(t('backup.exported', { count: state.book.sites.length }));
}

function takePreview(result, withBackupParts) {
  importPreview = {
    imported: (Array.isArray(result.imported) ? result.imported : []).map((site) => ({ site, selected: true })),
    skipped: Array.isArray(result.skipped) ? result.skipped : [],
    localBookmarks: withBackupParts && Array.isArray(result.localBookmarks) ? result.localBookmarks : [],
    backupSyncProfiles: withBackupParts && Array.isArray(result.backupSyncProfiles) ? result.backupSyncProfiles : [],
  };
  renderImportPreview();
}

async function sendImport(format, content, withBackupParts) {
  siteIOLock(true);
  // Escaped as JSON a text can outgrow the engine's body limit; that is still too large.
  const tooLarge = withBackupParts
    ? pageProblem('backup.tooLarge.title', 'backup.tooLarge.next')
    : pageProblem('import.tooLarge.title', 'import.tooLarge.next');
  const result = await request('import-sites', { format, content }, { tooLarge });
  siteIOLock(false);
  if (result.error) {
    editor.siteFeedback(result.error);
    return;
  }
  takePreview(result, withBackupParts);
}

async function previewServerBackup(file) {
  if (!file || siteIOBusy) return;
  editor.siteFeedback(null);
  importStatus('');
  if (file.size > backupLimit) {
    editor.siteFeedback(pageProblem('backup.tooLarge.title', 'backup.tooLarge.next'));
    return;
  }
  let text;
  try {
    text = await readImportFile(file);
  } catch {
    editor.siteFeedback(pageProblem('import.unreadable.title', 'import.unreadable.next'));
    return;
  }
  await sendImport('tarvolin', text, true);
}

async function previewSiteImport(files) {
  const chosen = [...(files || [])];
  if (chosen.length === 0 || siteIOBusy) return;
  editor.siteFeedback(null);
  importStatus('');
  if (chosen.reduce((sum, file) => sum + file.size, 0) > importLimit) {
    editor.siteFeedback(pageProblem('import.tooLarge.title', 'import.tooLarge.next'));
    return;
  }
  if (chosen.length > 1 && !chosen.every((file) => file.name.toLowerCase().endsWith('.duck'))) {
    editor.siteFeedback(pageProblem('import.oneFile.title', 'import.oneFile.next'));
    return;
  }
  let texts;
  try {
    texts = await Promise.all(chosen.map(readImportFile));
  } catch {
    editor.siteFeedback(pageProblem('import.unreadable.title', 'import.unreadable.next'));
    return;
  }
  await sendImport(chosen.length > 1 ? 'cyberduck' : 'auto', texts.join('\n'), false);
}

function importAddress(site) {
  const profile = site.profile || {};
  let text = (profile.protocol || 'sftp').toUpperCase();
  if (profile.tls) text += ` (${profile.tls})`;
  text += ` · ${profile.user || ''} @ ${profile.host || ''}:${profile.port}`;
  if (site.path) text += ` · ${site.path}`;
  return text;
}

function importSkipReason(item) {
  return localizeReason(item.code, item.detail, item.reason || '');
}

function importNote(site) {
  if (!site.noteCode && !site.note) return '';
  const key = `import.note.${site.noteCode}`;
  const translated = site.noteCode ? t(key) : key;
  return translated === key ? site.note || '' : translated;
}

function importRow(entry) {
  const site = entry.site;
  const item = element('li', null, 'import-row');
  const label = element('label', null, 'check-row');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = entry.selected;
  box.disabled = siteIOBusy;
  box.addEventListener('change', () => {
    entry.selected = box.checked;
    renderImportPreview();
  });
  const group = site.group || site.folder || '';
  label.append(box, element('span', group ? `${group} / ${site.name}` : site.name, 'import-name'));
  item.append(label, element('span', importAddress(site), 'import-address'));
  const marks = Array.isArray(site.bookmarks) ? site.bookmarks.length : 0;
  if (marks > 0) item.append(element('span', t('import.bookmarks', { count: marks }), 'import-detail'));
  if (site.keyFile) {
    item.append(element('span', t(site.keyMissing ? 'import.keyMissing' : 'import.keyFile', { path: site.keyFile }), 'import-detail'));
  }
  const note = importNote(site);
  if (note) item.append(element('span', note, 'import-detail import-note'));
  return item;
}

function renderImportPreview() {
  const panel = $('import-panel');
  const preview = importPreview;
  panel.hidden = !preview;
  if (!preview) return;
  const list = $('import-list');
  list.replaceChildren();
  if (preview.imported.length === 0) list.append(element('li', t('import.none'), 'site-message'));
  for (const entry of preview.imported) list.append(importRow(entry));
  const local = $('import-local');
  local.hidden = preview.localBookmarks.length === 0;
  local.textContent = local.hidden ? '' : t('import.localBookmarks', { count: preview.localBookmarks.length });
  const skippedPanel = $('import-skipped-panel');
  skippedPanel.hidden = preview.skipped.length === 0;
  $('import-skipped-title').textContent = t('import.skippedTitle', { count: preview.skipped.length });
  $('import-skipped').replaceChildren(...preview.skipped.map((item) => element('li', `${item.name}: ${importSkipReason(item)}`)));
  const anySelected = preview.imported.some((entry) => entry.selected);
  $('import-apply').disabled = siteIOBusy || (!anySelected && preview.localBookmarks.length === 0);
  $('import-cancel').disabled = siteIOBusy;
}

async function applySiteImport() {
  const preview = importPreview;
  if (!preview || state.busy || siteIOBusy) return;
  const sites = preview.imported.filter((entry) => entry.selected).map((entry) => entry.site);
  if (sites.length === 0 && preview.localBookmarks.length === 0) return;
  const fields = { sites };
  if (preview.localBookmarks.length > 0) fields.localBookmarks = preview.localBookmarks;
  if (preview.backupSyncProfiles.length > 0) fields.backupSyncProfiles = preview.backupSyncProfiles;
  editor.siteFeedback(null);
  siteIOLock(true);
  const result = await request('import-sites-apply', fields);
  siteIOLock(false);
  if (result.error) {
    editor.siteFeedback(result.error);
    return;
  }
  takeBook(result.book);
  const imported = Array.isArray(result.imported) ? result.imported.length : 0;
  const skipped = preview.skipped.length + (Array.isArray(result.skipped) ? result.skipped.length : 0);
  importPreview = null;
  renderImportPreview();
  editor.renderSites();
  if (result.notice) editor.siteFeedback(result.notice);
  importStatus(t('import.done', { count: imported, skipped }));
  const syncProfilesImported = featureHook('sync', 'syncProfilesImported');
  if (syncProfilesImported) syncProfilesImported(result);
}

function cancelSiteImport() {
  importPreview = null;
  renderImportPreview();
}

export function wireSiteIO(area) {
  editor = area;
  $('export-sites').addEventListener('click', exportServers);
  $('import-backup').addEventListener('click', () => $('backup-file').click());
  $('import-sites').addEventListener('click', () => $('import-file').click());
  for (const id of ['backup-file', 'import-file']) {
    const input = $(id);
    input.addEventListener('change', async () => {
      const files = [...input.files];
      input.value = '';
      if (id === 'backup-file') await previewServerBackup(files[0]);
      else await previewSiteImport(files);
    });
  }
  $('import-apply').addEventListener('click', applySiteImport);
  $('import-cancel').addEventListener('click', cancelSiteImport);
}

