// Ondri's suggested changes: a code block of an answer about an attached
// file is placed in that file by the page (never by the assistant), shown as
// a diff in Compare text, and saved by the engine only while the file is the
// version Ondri read and no hidden secret is touched. The block is placed in
// the masked text Ondri saw, so its line numbers are the real file's; the new
// text is built on the real text. Every text is set as text, never as markup.

import { t } from '../../i18n/lookup.js';
import { $, element } from '../core/dom.js';
import { registerFeature } from '../core/features.js';
import { visibleName } from '../core/names.js';
import { diagnosis, showDialogError } from '../core/problems.js';
import { request } from '../core/request.js';
import { state } from '../core/state.js';
import { waitForDialog } from '../editing/panel.js';
import { textConflictWording } from '../editor/logic.js';
import { refreshFolder } from '../panels/folders.js';
import { showTextDiff, textDiffTakeOver } from '../textdiff/dialog.js';
import { ondriChangeMatch, ondriChangePropose, ondriChangeSourceFor, ondriChangeTouchesSecret } from './change-match.js';
import { aiCloudMessages, aiCloudRenderMessage } from './cloud.js';

// One change at a time: `busy` while a block is placed, then the dialog
// holds it until Save change, Cancel or close.
const ondriChange = {
  message: null, index: -1, source: null, block: '', original: null, proposed: '', match: null, secrets: false,
  saving: false, busy: false, shown: false,
};

function dropChange() {
  Object.assign(ondriChange, { message: null, index: -1, source: null, block: '', original: null, proposed: '', match: null, secrets: false, shown: false });
}

const serverSide = (source) => source.side === 'remote';

function fileName(source) {
  return visibleName(source.name);
}

function changeFields(source) {
  const fields = { side: serverSide(source) ? 'remote' : 'local', path: source.path, name: source.name, kind: 'file' };
  if (serverSide(source)) {
    fields.profile = source.profile;
    if (source.connectionId) fields.connectionId = source.connectionId;
  }
  return fields;
}

function failed() {
  return { stage: '', code: '', title: t('ondrichange.failed'), next: '' };
}

const conflictCodes = ['LOCAL_CHANGED', 'EDIT_CONFLICT'];

// Notes

function setNote(message, index, note) {
  if (!message.ondriChangeNotes || typeof message.ondriChangeNotes !== 'object') message.ondriChangeNotes = {};
  if (note) message.ondriChangeNotes[index] = note;
  else delete message.ondriChangeNotes[index];
}

function noteNode(note) {
  if (note.problem) {
    const box = element('div', null, 'ondri-change-note ondri-change-problem');
    box.setAttribute('role', 'alert');
    box.append(diagnosis(note.problem));
    return box;
  }
  const line = element('p', t(note.key, { name: note.name }), `ondri-change-note ondri-change-${note.kind}`);
  line.setAttribute('role', 'status');
  return line;
}

function blockButton(message, index) {
  const list = $('ai-messages');
  const at = aiCloudMessages().indexOf(message);
  const item = at >= 0 ? list.children[at] : null;
  return item ? item.querySelector(`button.ondri-change-show[data-block="${index}"]`) : null;
}

// Redraws the answer with its notes and keeps focus on the block's button,
// which the redraw replaced.
function redrawBlock(message, index, focus) {
  const hadFocus = focus || document.activeElement === blockButton(message, index);
  aiCloudRenderMessage(message);
  const button = blockButton(message, index);
  if (hadFocus && button) button.focus();
}

// The block's tools under a code block of an answer; blank blocks get none.
function blockTools(message, source, code, index) {
  if (code.trim() === '') return null;
  const tools = element('div', null, 'ondri-change-tools');
  const button = element('button', t('ondrichange.show'), 'ondri-change-show');
  button.type = 'button';
  button.dataset.block = String(index);
  button.setAttribute('aria-label', t('ondrichange.showFor', { name: fileName(source) }));
  button.addEventListener('click', () => ondriChangeStart(message, source, code, index));
  tools.append(button);
  const notes = message.ondriChangeNotes;
  const note = notes && typeof notes === 'object' ? notes[index] : null;
  if (note) tools.append(noteNode(note));
  return tools;
}

// For the chat's drawing of an answer: the tools of each of its code blocks
// when the conversation is about an attached file, else null.
export function ondriChangeDecorator(message) {
  const messages = aiCloudMessages();
  const source = ondriChangeSourceFor(messages, messages.indexOf(message));
  if (!source) return null;
  return (code, index) => blockTools(message, source, code, index);
}

// Placing a block

// A conversation started over while the engine answered has no block left
// to place or to note.
function gone(message) {
  return !aiCloudMessages().includes(message);
}

function stopWith(message, index, note) {
  ondriChange.busy = false;
  if (gone(message)) return false;
  setNote(message, index, note);
  redrawBlock(message, index, true);
  return false;
}

// Notes keep their key, so a change of language words them anew.
function named(key, source) {
  return { kind: 'info', key, name: fileName(source) };
}

export async function ondriChangeStart(message, source, code, index, { reload = false } = {}) {
  if (ondriChange.busy || ondriChange.saving) return false;
  ondriChange.busy = true;
  setNote(message, index, { kind: 'busy', key: 'ondrichange.reading', name: fileName(source) });
  redrawBlock(message, index, true);

  const fields = changeFields(source);
  const read = await request('ondri-change-read', fields, { quiet: true });
  if (gone(message)) return stopWith(message, index, null);
  const original = read.ondriChange;
  if (read.error || !original || typeof original !== 'object') return stopWith(message, index, { problem: read.error || failed() });
  if (reload) source.sha256 = original.sha256;
  if (!source.sha256 || original.sha256 !== source.sha256) return stopWith(message, index, named('ondrichange.fileChanged', source));

  const text = typeof original.text === 'string' ? original.text : '';
  const seen = typeof original.masked === 'string' ? original.masked : text;
  const match = ondriChangeMatch(seen, code, !source.truncated);
  if (match.error) return stopWith(message, index, named(`ondrichange.${match.error}`, source));
  const proposed = ondriChangePropose(text, code, match);
  if (proposed === text) return stopWith(message, index, named('ondrichange.same', source));

  const diff = await request('ondri-change-diff', { ...fields, expectSha256: source.sha256, text: proposed }, { quiet: true });
  if (gone(message)) return stopWith(message, index, null);
  if (diff.error && conflictCodes.includes(diff.error.code)) return stopWith(message, index, named('ondrichange.fileChanged', source));
  if (diff.error || !diff.textDiff) return stopWith(message, index, { problem: diff.error || failed() });

  const engineSecrets = Boolean(diff.ondriChange && diff.ondriChange.secrets);
  const secrets = ondriChangeTouchesSecret(code, match, original.maskedLines) || engineSecrets;
  Object.assign(ondriChange, { message, index, source, block: code, original, proposed, match, secrets, busy: false });
  setNote(message, index, null);
  aiCloudRenderMessage(message);
  showChange(diff.textDiff);
  return true;
}

// The dialog in this mode

function setHidden(id, hidden) {
  const node = $(id);
  if (node) node.hidden = hidden;
}

// Switches Compare text between its comparison and the suggested change.
export function ondriChangeMode(on) {
  for (const id of ['diff-ondri', 'diff-download', 'diff-upload', 'diff-hint']) setHidden(id, on);
  for (const id of ['diff-ondri-save', 'diff-ondri-cancel', 'diff-ondri-hint']) setHidden(id, !on);
  $('diff-dialog').dataset.ondri = on ? 'true' : 'false';
  if (!on) setHidden('diff-ondri-secret', true);
}

function renderSaveControls() {
  const save = $('diff-ondri-save');
  save.disabled = ondriChange.secrets || ondriChange.saving;
  save.textContent = t(ondriChange.saving ? 'ondrichange.saving' : 'ondrichange.save');
  $('diff-ondri-cancel').disabled = ondriChange.saving;
  const note = $('diff-ondri-secret');
  note.textContent = t('ondrichange.secrets');
  note.hidden = !ondriChange.secrets;
  if (ondriChange.secrets) save.setAttribute('aria-describedby', 'diff-ondri-secret');
  else save.removeAttribute('aria-describedby');
}

function showChange(result) {
  const source = ondriChange.source;
  textDiffTakeOver();
  ondriChange.shown = true;
  $('diff-title').textContent = t('ondrichange.title', { name: fileName(source) });
  $('diff-location').textContent = t(serverSide(source) ? 'ondrichange.locationServer' : 'ondrichange.locationLocal', {
    name: fileName(source), folder: visibleName(source.path),
  });
  $('diff-notice').hidden = true;
  showDialogError('diff-error', null);
  ondriChangeMode(true);
  renderSaveControls();
  const dialog = $('diff-dialog');
  if (!dialog.open) dialog.showModal();
  showTextDiff(result);
  const whole = ondriChange.match.kind === 'whole';
  $('diff-summary').textContent = t(whole ? 'ondrichange.summaryWhole' : 'ondrichange.summaryRange', {
    added: result.added || 0, removed: result.removed || 0, from: whole ? 1 : ondriChange.match.from, to: whole ? 1 : ondriChange.match.to,
  });
}

// Saving

function listAgain(source) {
  const side = serverSide(source) ? 'remote' : 'local';
  const listing = state[side];
  if (!listing || listing.path !== source.path) return;
  if (side === 'remote' && (state.connectionId || '') !== (source.connectionId || '')) return;
  refreshFolder(side);
}

export async function ondriChangeSave() {
  const { source, original, message, index } = ondriChange;
  if (!source || !original || ondriChange.saving || ondriChange.secrets) return;
  ondriChange.saving = true;
  showDialogError('diff-error', null);
  renderSaveControls();
  const fields = {
    ...changeFields(source), expectSha256: source.sha256, expectSize: original.size || 0, expectModified: original.modified || 0,
    text: ondriChange.proposed,
  };
  const answer = await request('ondri-apply-change', fields, { quiet: true });
  ondriChange.saving = false;
  const still = ondriChange.shown && ondriChange.source === source;
  const saved = !answer.error && answer.ondriChange && answer.ondriChange.saved === true;
  if (saved) {
    // The next block of this answer is placed against what was just written.
    source.sha256 = answer.ondriChange.sha256;
    const note = { kind: 'saved', key: serverSide(source) ? 'ondrichange.savedServer' : 'ondrichange.savedLocal', name: fileName(source) };
    if (still) {
      ondriChange.original = null;
      ondriChange.proposed = '';
      closeChange();
    }
    setNote(message, index, note);
    redrawBlock(message, index, true);
    $('ai-chat-live').textContent = t(note.key, { name: note.name });
    listAgain(source);
    return;
  }
  const problem = answer.error || failed();
  if (!still) {
    // The dialog was closed while the save ran: the outcome stays by the block.
    setNote(message, index, { problem });
    redrawBlock(message, index, false);
    return;
  }
  renderSaveControls();
  if (problem.code === 'ONDRI_CHANGE_SECRETS') {
    ondriChange.secrets = true;
    renderSaveControls();
    $('diff-ondri-secret').focus();
    return;
  }
  if (conflictCodes.includes(problem.code)) {
    ondriChangeConflict(problem);
    return;
  }
  showDialogError('diff-error', problem);
}

// The file changed since Ondri read it: the editor's conflict question, but
// never Overwrite, since the change was made for another version.
export async function ondriChangeConflict(problem) {
  const dialog = $('text-conflict-dialog');
  if (dialog.open) return;
  const { message, source, block, index } = ondriChange;
  const wording = textConflictWording(serverSide(source) ? 'server' : 'disk', problem);
  $('text-conflict-title').textContent = wording.title;
  $('text-conflict-text').textContent = t('ondrichange.conflict');
  const detail = $('text-conflict-detail');
  detail.textContent = wording.detail;
  detail.hidden = wording.detail === '';
  const overwrite = dialog.querySelector('button[value="overwrite"]');
  const keep = dialog.querySelector('button[value="keep"]');
  overwrite.hidden = true;
  keep.textContent = t('ondrichange.back');
  let choice = '';
  try {
    choice = await waitForDialog('text-conflict-dialog');
  } finally {
    overwrite.hidden = false;
    keep.textContent = t('html.keep-editing');
  }
  if (choice === 'reload') {
    closeChange();
    await ondriChangeStart(message, source, block, index, { reload: true });
    return;
  }
  if (ondriChange.shown) $('diff-ondri-save').focus();
}

// Closing

export function ondriChangeClosed() {
  if (!ondriChange.shown) return;
  const { message, index } = ondriChange;
  ondriChangeMode(false);
  const saving = ondriChange.saving;
  dropChange();
  if (saving || !message) return;
  const button = blockButton(message, index);
  if (button) button.focus();
}

// The close event comes a task later; what follows a close here must not
// find the change it ended still in place.
function closeChange() {
  $('diff-dialog').close();
  ondriChangeClosed();
}

export function wireOndriChange() {
  $('diff-ondri-save').addEventListener('click', ondriChangeSave);
  $('diff-ondri-cancel').addEventListener('click', closeChange);
  $('diff-dialog').addEventListener('close', ondriChangeClosed);
  ondriChangeMode(false);
  registerFeature('ondriChange', { ondriChangeDecorator, ondriChangeMode });
}
