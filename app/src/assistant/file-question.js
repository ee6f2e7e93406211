// Asking Ondri about one file: the engine reads and masks it, and a card in
// the chat shows exactly what the assistant would see (the masked text, the
// kinds of secrets hidden and on which lines, never a value) with a question
// field. Nothing leaves before Send, which prepares the file again and
// attaches it to the next question only while its text is still the one
// shown. The file's text only ever goes into the page as text.

import { formatNumber, t } from '../../i18n/lookup.js';
import { $, canTakeFocus, element, rowActionsButton } from '../core/dom.js';
import { featureHook, onEvent, registerFeature } from '../core/features.js';
import { formatSize } from '../core/format.js';
import { onLanguageChange } from '../core/language.js';
import { splitTarget } from '../core/listing.js';
import { visibleName } from '../core/names.js';
import { diagnosis } from '../core/problems.js';
import { request } from '../core/request.js';
import { textEditor } from '../editor/editor.js';
import { itemTarget } from '../items/dialogs.js';
import { textDiffTarget } from '../textdiff/dialog.js';
import { aiCloudSend, aiCloudShow, aiCloudState } from './cloud.js';
import {
  ondriAttachmentOf, ondriBlockedKey, ondriFileAvailable, ondriFileUnchanged, ondriMaskPieces, ondriPrepareFields,
  ondriSecretFacts, ondriSecretLabelKey, ondriSelectionRange, ondriSentLines,
} from './file-question-logic.js';
import { ondriFigureSource } from './logic.js';
import { aiPanelReturnTo, chooseSource, openAI } from './panel.js';
import { aiPanelShown, chosenSource } from './shell.js';
import { ondriView } from './tips.js';

const ondriAskStage = 'Ask Ondri about a file';
const questionChars = 2000;

// One card per page. `sequence` moves on with every preparation and every
// close, so an answer of an earlier one is dropped.
const ondriFile = {
  target: null, prepared: null, problem: null, attached: null, sequence: 0, sending: false, notice: '', question: '',
};

// The page's own problem when the engine answers nothing usable. Its case
// keeps the Danish wording of the engine's code from standing in for it.
function unreadable() {
  return { stage: ondriAskStage, code: 'ONDRI_FILE_UNAVAILABLE', title: t('ondrifile.failed'), next: '', parameters: { case: 'unreadable' }, worded: true };
}

function shownProblem(problem) {
  return problem && problem.parameters && problem.parameters.case === 'unreadable' ? unreadable() : problem;
}

function cardState() {
  if (ondriFile.problem) return 'error';
  if (!ondriFile.prepared) return 'reading';
  return ondriFile.prepared.blocked ? 'blocked' : 'ready';
}

function card() {
  return $('ondri-file');
}

function part(selector) {
  return card().querySelector(selector);
}

// The chat

function chatField() {
  return $('ai-chat-input');
}

function sendAllowed() {
  const chat = aiCloudState();
  return chat.consent && !ondriFile.sending;
}

// The chat's own question form stands aside while a card shows, and Send
// follows the consent.
export function ondriFileRefresh() {
  $('ai-chat-form').hidden = Boolean(ondriFile.target);
  const send = part('.ondri-file-send');
  if (send) send.disabled = !sendAllowed();
}

export function ondriFilePayload() {
  return ondriFile.attached ? { ...ondriFile.attached.attachment } : null;
}

export function ondriFileMessage() {
  if (!ondriFile.attached) return null;
  const { attachment, source } = ondriFile.attached;
  return { attachment: { name: attachment.name, truncated: attachment.truncated }, ondriSource: { ...source } };
}

export function ondriFileChipNode(name, truncated) {
  const chip = element('span', null, 'ondri-file-chip');
  chip.append(element('span', t('ondrifile.chip'), 'sr-only'), element('span', visibleName(name), 'ondri-file-chip-name'));
  if (truncated) chip.append(element('span', t('ondrifile.chipShort'), 'ondri-file-chip-short'));
  return chip;
}

function renderAttached() {
  const area = $('ondri-file-attached');
  area.replaceChildren();
  const attached = ondriFile.attached;
  area.hidden = !attached;
  if (!attached) return;
  const { name, truncated } = attached.attachment;
  const chip = ondriFileChipNode(name, truncated);
  const remove = element('button', '×', 'icon-button ondri-file-remove');
  remove.type = 'button';
  remove.setAttribute('aria-label', t('ondrifile.remove', { name: visibleName(name) }));
  remove.addEventListener('click', ondriFileDetach);
  chip.append(remove);
  area.append(element('p', t('ondrifile.attachedNote'), 'ondri-file-note'), chip);
}

export function ondriFileDetach() {
  const attached = ondriFile.attached;
  if (!attached) return;
  ondriFile.attached = null;
  renderAttached();
  $('ai-chat-live').textContent = t('ondrifile.removed', { name: visibleName(attached.attachment.name) });
  chatField().focus();
}

// The card

function closeButton(className, label) {
  const button = element('button', label, className);
  button.type = 'button';
  button.addEventListener('click', ondriFileClose);
  return button;
}

function head(state) {
  const target = ondriFile.target;
  const prepared = ondriFile.prepared;
  const top = element('div', null, 'ondri-file-head');
  const portrait = element('img', null, 'ondri-file-figure');
  portrait.src = ondriFigureSource('01-master');
  portrait.alt = '';
  portrait.width = 28;
  portrait.height = 28;
  const heading = element('div', null, 'ondri-file-heading');
  heading.append(element('h3', t(state === 'blocked' ? 'ondrifile.blockedTitle' : 'ondrifile.title'), 'ondri-file-title'));
  const name = visibleName(target.name);
  let line = name;
  if (state === 'reading') line = t('ondrifile.reading', { name });
  else if (state === 'ready') line = `${name} · ${formatSize(prepared.size)} · ${t('ondrifile.lines', { count: prepared.lines })}`;
  heading.append(element('p', line, 'ondri-file-line'));
  const close = closeButton('icon-button ondri-file-close', '×');
  close.setAttribute('aria-label', t('ondrifile.cancel'));
  top.append(portrait, heading, close);
  return top;
}

function lineList(lines, more) {
  const text = lines.map((line) => formatNumber(line)).join(', ');
  return more ? `${text} …` : text;
}

function facts(prepared) {
  const list = element('ul', null, 'ondri-file-facts');
  const findings = Array.isArray(prepared.findings) ? prepared.findings : [];
  const secrets = element('li', null, 'ondri-file-secrets');
  if (findings.length === 0) {
    secrets.append(element('span', t('ondrifile.noSecrets')));
  } else {
    secrets.append(element('span', t('ondrifile.hidden', { count: findings.length })));
    const kinds = element('ul', null, 'ondri-file-kinds');
    for (const kind of ondriSecretFacts(findings)) {
      const row = element('li', null, 'ondri-file-kind');
      row.dataset.type = kind.type;
      row.append(
        element('span', t(ondriSecretLabelKey(kind.type)), 'ondri-file-kind-label'),
        element('span', t('ondrifile.secretLines', { count: kind.count, lines: lineList(kind.lines, kind.more) }), 'ondri-file-kind-lines'),
      );
      kinds.append(row);
    }
    secrets.append(kinds);
  }
  let extent;
  if (prepared.range) {
    extent = t('ondrifile.range', { from: prepared.range.from, to: prepared.range.to, count: prepared.lines });
  } else if (prepared.truncated) {
    extent = t('ondrifile.truncated', { limit: formatSize(prepared.limit), size: formatSize(prepared.size) });
  } else {
    extent = t('ondrifile.whole');
  }
  list.append(secrets, element('li', extent, 'ondri-file-extent'));
  return list;
}

function preview(text) {
  const details = element('details', null, 'ondri-file-preview');
  details.append(element('summary', t('ondrifile.preview', { count: ondriSentLines(text) })));
  const pre = element('pre', null, 'ondri-file-text');
  pre.tabIndex = 0;
  pre.setAttribute('aria-label', t('ondrifile.previewLabel'));
  for (const piece of ondriMaskPieces(text)) {
    pre.append(piece.mask ? element('span', piece.text, 'ondri-file-mask') : document.createTextNode(piece.text));
  }
  details.append(pre);
  return details;
}

function questionForm() {
  const form = element('form', null, 'ondri-file-form');
  const label = element('label', null, 'ondri-file-ask');
  label.append(element('span', t('ondrifile.question')));
  const field = element('textarea', null, 'ondri-file-question');
  field.rows = 2;
  field.maxLength = questionChars;
  field.value = ondriFile.question;
  field.addEventListener('input', () => {
    ondriFile.question = field.value;
  });
  field.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    ondriFileSend();
  });
  label.append(field);
  const buttons = element('div', null, 'ondri-file-buttons');
  const send = element('button', t(ondriFile.sending ? 'ondrifile.sending' : 'ondrifile.send'), 'primary ondri-file-send');
  send.type = 'submit';
  send.disabled = !sendAllowed();
  buttons.append(closeButton('ondri-file-cancel', t('ondrifile.cancelButton')), send);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    ondriFileSend();
  });
  form.append(label, element('p', t('ondrifile.consent'), 'ondri-file-consent'), buttons);
  return form;
}

function body(state) {
  const parts = [];
  if (state === 'error') {
    const alert = element('div', null, 'dialog-error ondri-file-error');
    alert.setAttribute('role', 'alert');
    alert.append(diagnosis(shownProblem(ondriFile.problem)));
    parts.push(alert, closeButton('ondri-file-done', t('ondrifile.close')));
  } else if (state === 'blocked') {
    parts.push(
      element('p', t(ondriBlockedKey(ondriFile.prepared.reason)), 'ondri-file-blocked'),
      element('p', t('ondrifile.blockedNext'), 'ondri-file-next'),
      closeButton('ondri-file-done', t('ondrifile.close')),
    );
  } else if (state === 'ready') {
    const prepared = ondriFile.prepared;
    parts.push(facts(prepared), preview(prepared.text));
    if (ondriFile.notice) {
      const note = element('p', t(ondriFile.notice), 'ondri-file-notice');
      note.setAttribute('role', 'alert');
      parts.push(note);
    }
    parts.push(questionForm());
  }
  return parts;
}

export function ondriFileRender() {
  const shown = card();
  const hadFocus = shown.contains(document.activeElement);
  const open = part('.ondri-file-preview');
  const wasOpen = Boolean(open && open.open);
  shown.replaceChildren();
  if (!ondriFile.target) {
    shown.hidden = true;
    delete shown.dataset.state;
    shown.removeAttribute('aria-busy');
    ondriFileRefresh();
    return;
  }
  const state = cardState();
  shown.hidden = false;
  shown.dataset.state = state;
  shown.setAttribute('aria-busy', String(state === 'reading' || ondriFile.sending));
  shown.append(head(state), ...body(state));
  const details = part('.ondri-file-preview');
  if (details && wasOpen) details.open = true;
  ondriFileRefresh();
  if (hadFocus) part('.ondri-file-close').focus();
}

// Focus moves into the card only while it already is in the panel, so a
// preparation that ends later never pulls it from the file panels.
function focusCard(selector, select = false) {
  const target = part(selector);
  if (!target || !$('ai-panel').contains(document.activeElement)) return;
  target.focus();
  if (select && typeof target.select === 'function') target.select();
}

// Asking

function prepared(answer) {
  return answer && !answer.error && answer.ondriFile && typeof answer.ondriFile === 'object' ? answer.ondriFile : null;
}

function failure(answer) {
  return (answer && answer.error) || unreadable();
}

export async function ondriFileAsk(target) {
  if (!target) return false;
  const protocol = target.side === 'remote' ? (target.profile && target.profile.protocol) || 'sftp' : 'sftp';
  const wasOpen = aiPanelShown();
  if (!openAI(null, protocol)) return false;
  if (!wasOpen) aiPanelReturnTo(target.returnTo ? target.returnTo() : null);
  if (chosenSource() !== 'cloud') chooseSource('cloud');
  ondriView('chat');
  aiCloudShow();
  ondriFile.sequence += 1;
  const sequence = ondriFile.sequence;
  Object.assign(ondriFile, { target, prepared: null, problem: null, sending: false, notice: '', question: t('ondrifile.suggest') });
  // The card takes the place of the chat's question field, which may have
  // held the focus the panel gave it.
  const focusInPanel = $('ai-panel').contains(document.activeElement);
  ondriFileRender();
  if (focusInPanel) part('.ondri-file-close').focus();
  card().scrollIntoView({ block: 'nearest' });
  const answer = await request('ondri-file-prepare', ondriPrepareFields(target), { quiet: true });
  if (sequence !== ondriFile.sequence) return false;
  const file = prepared(answer);
  if (!file) {
    ondriFile.problem = failure(answer);
    ondriFileRender();
    focusCard('.ondri-file-close');
    return false;
  }
  ondriFile.prepared = file;
  ondriFileRender();
  if (file.blocked) focusCard('.ondri-file-close');
  else focusCard('.ondri-file-question', true);
  return true;
}

// Sending: the file is read again, and only the text the person saw leaves.
export async function ondriFileSend() {
  const target = ondriFile.target;
  const shown = ondriFile.prepared;
  if (!target || !shown || shown.blocked || ondriFile.problem || ondriFile.sending || aiCloudState().streaming) return false;
  if (!aiCloudState().consent) {
    aiCloudShow();
    if (!$('ai-consent').hidden) $('ai-consent-check').focus();
    return false;
  }
  const field = part('.ondri-file-question');
  if (field) ondriFile.question = field.value;
  const question = ondriFile.question.trim() || t('ondrifile.suggest');
  ondriFile.sending = true;
  ondriFileRender();
  const sequence = ondriFile.sequence;
  const answer = await request('ondri-file-prepare', ondriPrepareFields(target), { quiet: true });
  if (sequence !== ondriFile.sequence) return false;
  ondriFile.sending = false;
  const again = prepared(answer);
  if (!again) {
    Object.assign(ondriFile, { prepared: null, problem: failure(answer), notice: '' });
    ondriFileRender();
    focusCard('.ondri-file-close');
    return false;
  }
  if (!ondriFileUnchanged(shown, again)) {
    Object.assign(ondriFile, { prepared: again, notice: 'ondrifile.changed' });
    ondriFileRender();
    focusCard(again.blocked ? '.ondri-file-close' : '.ondri-file-send');
    return false;
  }
  ondriFile.attached = ondriAttachmentOf(again, target);
  closeCard();
  renderAttached();
  // The Send button went with the card; the question field takes the focus.
  const chat = chatField();
  chat.value = question;
  if (canTakeFocus(chat)) chat.focus();
  aiCloudSend();
  return true;
}

function closeCard() {
  ondriFile.sequence += 1;
  Object.assign(ondriFile, { target: null, prepared: null, problem: null, sending: false, notice: '', question: '' });
  ondriFileRender();
}

export function ondriFileClose() {
  closeCard();
  const field = chatField();
  if (canTakeFocus(field)) field.focus();
}

// A new conversation, or consent withdrawn: the file goes with it.
export function ondriFileClear() {
  ondriFile.attached = null;
  renderAttached();
  if (ondriFile.target) closeCard();
}

// The ways in

// The row's actions button, found again when the panel closes, since the
// row may have been drawn anew meanwhile.
function rowReturn(side, path) {
  return () => rowActionsButton(side, path);
}

// A link is read where it leads, never through the link itself.
function itemLocation(folder, entry) {
  if (entry.link && typeof entry.target === 'string' && entry.target !== '') return splitTarget(entry.target);
  return { path: folder, name: entry.name };
}

function inArchive(side, folder) {
  const archivePath = featureHook('archive', 'archivePath');
  return side === 'local' && Boolean(archivePath) && Boolean(archivePath(folder));
}

function itemOffered(target) {
  return Boolean(target) && !inArchive(target.side, target.folder) && ondriFileAvailable(target.side, target.entry, target.profile);
}

export function renderOndriFileAction(action) {
  const button = $('item-ondri');
  if (button) button.hidden = action !== '' || !itemOffered(itemTarget);
}

export function ondriFileFromItem() {
  const item = itemTarget;
  if (!itemOffered(item)) return Promise.resolve(false);
  const where = itemLocation(item.folder, item.entry);
  return ondriFileAsk({
    side: item.side, path: where.path, name: where.name, profile: item.profile, connectionId: item.connectionId || '',
    from: 'item', returnTo: rowReturn(item.side, item.entry.path),
  });
}

export function ondriFileFromEditor() {
  const edited = textEditor.target;
  if (!edited || !ondriFileAvailable(edited.side, edited.entry, edited.profile)) return Promise.resolve(false);
  const text = $('text-editor-text');
  const range = ondriSelectionRange(text.value, text.selectionStart, text.selectionEnd);
  const where = itemLocation(edited.folder, edited.entry);
  const target = {
    side: edited.side, path: where.path, name: where.name, profile: edited.profile, connectionId: edited.connectionId || '',
    from: 'editor', returnTo: rowReturn(edited.side, edited.entry.path || ''),
  };
  if (range) target.range = range;
  return ondriFileAsk(target);
}

export function ondriFileFromDiff() {
  const compared = textDiffTarget();
  if (!compared) return Promise.resolve(false);
  const local = compared.side === 'local';
  return ondriFileAsk({
    side: compared.side, path: local ? compared.localPath : compared.remotePath, name: compared.name,
    profile: compared.profile, connectionId: compared.connectionId || '', from: 'diff',
    returnTo: rowReturn(compared.side, compared.path),
  });
}

function redraw() {
  if (ondriFile.target) {
    const field = part('.ondri-file-question');
    if (field) ondriFile.question = field.value;
    ondriFileRender();
  }
  renderAttached();
}

export function wireFileQuestion() {
  $('item-ondri').addEventListener('click', ondriFileFromItem);
  $('text-editor-ondri').addEventListener('click', ondriFileFromEditor);
  $('diff-ondri').addEventListener('click', ondriFileFromDiff);
  onEvent('item-menu-changed', ({ action }) => renderOndriFileAction(action));
  onLanguageChange(redraw);
  registerFeature('fileQuestion', { ondriFilePayload, ondriFileMessage, ondriFileChipNode, ondriFileClear, ondriFileRefresh });
  renderAttached();
  ondriFileRender();
}
