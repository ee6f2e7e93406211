// What every part of the assistant panel shares: whether it is open, where
// focus may go inside it, the chosen source, and Ondri's figure.

import { t } from '../../i18n/lookup.js';
import { $ } from '../core/dom.js';
import { featureHook } from '../core/features.js';
import { state } from '../core/state.js';
import { aiSourceOf, ondriFigureOf, ondriFigureSource } from './logic.js';

// Storage that cannot be read or written counts as empty: the panel then
// starts closed, at the standard width and with the cloud source.
export function readStored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Not kept; the panel works the same in this session.
  }
}

export function chosenSource() {
  return aiSourceOf(readStored('tarvolin-ai-source'));
}

export function aiPanelShown() {
  return $('ai-panel').dataset.open === 'true';
}

export function focusInPanel() {
  return aiPanelShown() && $('ai-panel').contains(document.activeElement);
}

// An answer that arrives later never pulls focus from the file panels: focus
// moves only while it already is inside the open panel.
export function aiPanelFocus(target) {
  if (target && focusInPanel()) target.focus();
}

export function currentProtocol() {
  return (state.profile && state.profile.protocol) || 'sftp';
}

// The state block stands aside while the empty chat greets with its own
// picture: cloud source, chat on screen, no message yet, Ondri idle.
export function renderOndriState() {
  const panel = $('ai-panel');
  const chatShown = !$('ai-cloud').hidden && !$('ai-chat').hidden;
  const empty = !$('ai-messages').querySelector('.ai-message');
  $('ai-state').hidden = chosenSource() === 'cloud' && chatShown && empty && panel.dataset.mood === 'idle';
}

export function aiOndriState(mood) {
  const attention = featureHook('followAlong', 'ondriAttention');
  const shown = ondriFigureOf(mood, Boolean(attention && attention()));
  const panel = $('ai-panel');
  panel.dataset.mood = shown.mood;
  panel.dataset.ondri = shown.figure;
  const figure = $('ai-figure');
  const source = ondriFigureSource(shown.figure);
  if (figure.getAttribute('src') !== source) figure.setAttribute('src', source);
  $('ai-state-text').textContent = t(shown.text);
  renderOndriState();
}
