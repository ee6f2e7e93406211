// The assistant panel's rules that need no document: its widths, what the
// browser storage may hold, and which picture of Ondri stands for a mood.
// Document-free: node's tests import it as the page does.

export const aiPanelLimits = { min: 320, standard: 380, step: 16, bigStep: 64 };

// The widest the panel may be in a window `innerWidth` wide: half of it, and
// never narrower than the minimum, so a small window still fits the form.
export function aiPanelMax(innerWidth) {
  const half = Math.floor(Number(innerWidth) / 2);
  return Number.isFinite(half) ? Math.max(aiPanelLimits.min, half) : aiPanelLimits.min;
}

// A width as drawn: rounded and kept inside the limits; anything that is not
// a number (a stored text someone changed, say) is the standard width.
export function aiPanelClamp(width, innerWidth) {
  const value = typeof width === 'string' && width.trim() !== '' ? Number(width) : width;
  const wanted = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : aiPanelLimits.standard;
  return Math.min(aiPanelMax(innerWidth), Math.max(aiPanelLimits.min, wanted));
}

// The width a key asks for, or null for a key the handle leaves alone.
export function aiPanelKeyWidth(width, key, { shiftKey = false, altKey = false, ctrlKey = false, metaKey = false } = {}, innerWidth) {
  if (altKey || ctrlKey || metaKey) return null;
  const step = shiftKey ? aiPanelLimits.bigStep : aiPanelLimits.step;
  if (key === 'ArrowLeft') return aiPanelClamp(width + step, innerWidth);
  if (key === 'ArrowRight') return aiPanelClamp(width - step, innerWidth);
  if (key === 'Home') return aiPanelLimits.min;
  if (key === 'End') return aiPanelMax(innerWidth);
  return null;
}

// Only "local" picks the local model; anything else, or nothing, is the cloud.
export function aiSourceOf(stored) {
  return stored === 'local' ? 'local' : 'cloud';
}

export const ondriMoods = {
  idle: { figure: '07-listening', text: 'aicloud.state.idle' },
  thinking: { figure: '05-thinking', text: 'aicloud.state.thinking' },
  explaining: { figure: '03-present-right', text: 'aicloud.state.explaining' },
  error: { figure: '12-attention', text: 'aicloud.state.error' },
};

export function ondriFigureSource(figure) {
  return `/brand/ondri/v1/web/${figure}-320.webp`;
}

// What the figure shows for `mood`: an unknown mood is idle, and an idle
// Ondri with a tip waiting looks up for attention instead.
export function ondriFigureOf(mood, attention = false) {
  const known = Object.prototype.hasOwnProperty.call(ondriMoods, mood) ? mood : 'idle';
  const shown = known === 'idle' && attention ? 'error' : known;
  return { mood: known, figure: ondriMoods[shown].figure, text: ondriMoods[shown].text };
}

// The conversations kept in this browser profile, newest first: entries
// without a text id or a list of messages are left out, and unreadable
// storage reads as none.
export function aiHistoryEntries(stored) {
  let list;
  try {
    list = JSON.parse(stored || '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter((entry) => entry && typeof entry.id === 'string' && Array.isArray(entry.messages));
}
