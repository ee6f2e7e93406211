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

// The cloud chat's limits, the same the engine checks again.
export const aiCloudLimits = {
  messages: 8, messageChars: 2000, totalChars: 8000, codes: 5, events: 30, pollMs: 250, firstPollMs: 25, firstPollForMs: 10000,
};

// How long the page waits before asking for a running answer again. Until
// its first piece arrives the wait is short, so the first words show about
// as soon as the engine has them; for a bounded time only, after which a
// service slow to begin is asked at the usual pace.
export function aiCloudPollDelay(hasText, waitedMs) {
  return !hasText && waitedMs < aiCloudLimits.firstPollForMs ? aiCloudLimits.firstPollMs : aiCloudLimits.pollMs;
}

const codeShape = /^[A-Z][A-Z0-9_]{1,47}$/;

// A problem code of the program's own that may be sent, or nothing: never OK
// or UNCLASSIFIED, and a text that is no code's shape is someone's words.
export function aiOwnCode(code) {
  return typeof code === 'string' && codeShape.test(code) && code !== 'OK' && code !== 'UNCLASSIFIED' ? code : '';
}

// The codes a question is about: the problem's own first, then those of the
// recent events from the newest, each once.
export function aiCloudCodesOf(problemCode, events = []) {
  const codes = [];
  const take = (code) => {
    if (codes.length >= aiCloudLimits.codes || !aiOwnCode(code) || codes.includes(code)) return;
    codes.push(code);
  };
  take(problemCode);
  for (let i = events.length - 1; i >= 0; i -= 1) take(events[i] && events[i].code);
  return codes;
}

function codePoints(text) {
  return [...text].length;
}

// The first `count` characters (code points) of `text`.
export function firstChars(text, count) {
  const chars = [...text];
  return chars.length > count ? chars.slice(0, count).join('') : text;
}

// The newest messages that fit the service's limits, beginning with a
// question; pending and blank ones are not part of it.
export function aiCloudMessagesOf(messages) {
  const shown = messages
    .filter((m) => !m.pending && typeof m.content === 'string' && m.content.trim() !== '')
    .map((m) => ({ role: m.role === 'user' ? 'user' : 'assistant', content: firstChars(m.content, aiCloudLimits.messageChars) }));
  const taken = [];
  let total = 0;
  for (let i = shown.length - 1; i >= 0 && taken.length < aiCloudLimits.messages; i -= 1) {
    const length = codePoints(shown[i].content);
    if (total + length > aiCloudLimits.totalChars) break;
    total += length;
    taken.unshift(shown[i]);
  }
  while (taken.length > 1 && taken[0].role !== 'user') taken.shift();
  return taken;
}

export function aiCloudPayloadOf({ messages, codes = [], protocol = '', language = 'en', events = [], attachment = null }) {
  const payload = {
    lang: language === 'da' ? 'da' : 'en',
    codes: codes.slice(0, aiCloudLimits.codes),
    protocol: ['sftp', 'ftp', 'ftps'].includes(protocol) ? protocol : '',
    messages: aiCloudMessagesOf(messages),
  };
  if (events.length > 0) payload.events = events.slice(0, aiCloudLimits.events);
  if (attachment) payload.attachment = attachment;
  return payload;
}

const secretWords = /(?:^|[^\p{L}\p{N}_])(?:password|passwd|pwd|passphrase|adgangskode|kodeord|secret|token|api[ _-]?key|access[ _-]?key|private[ _-]?key)[ \t]*[:=][ \t]*\S/iu;

// The page's own first look at a question: a key block, a password word with
// a value, or a long run that mixes cases and digits as tokens do.
export function aiCloudLooksSecret(text) {
  if (typeof text !== 'string') return false;
  if (text.includes('-----BEGIN')) return true;
  if (secretWords.test(text)) return true;
  for (const run of text.match(/[A-Za-z0-9+/=_-]{40,}/g) || []) {
    if (/[a-z]/.test(run) && /[A-Z]/.test(run) && /[0-9]/.test(run) && (run.match(/\//g) || []).length <= 3) return true;
  }
  return false;
}

// An answer as pieces to be drawn as text: code blocks between runs of three
// backticks (a language tag line dropped) and paragraphs between blank lines.
export function aiCloudPiecesOf(text) {
  const pieces = [];
  String(text).split('```').forEach((part, index) => {
    if (index % 2 === 1) {
      let code = part.replace(/^[A-Za-z0-9_+.-]+\n/, '');
      if (code.endsWith('\n')) code = code.slice(0, -1);
      pieces.push({ kind: 'code', text: code });
      return;
    }
    for (const paragraph of part.replace(/^\n+|\n+$/g, '').split(/\n{2,}/)) {
      if (paragraph.trim() !== '') pieces.push({ kind: 'paragraph', text: paragraph });
    }
  });
  return pieces;
}

// The history after keeping `messages` under `id` (a new id when none):
// nothing changes when no question was asked.
export function aiHistoryKept(entries, messages, id, now = Date.now(), random = Math.random) {
  const kept = messages
    .filter((m) => !m.pending && typeof m.content === 'string' && m.content.trim() !== '')
    .map((m) => ({ role: m.role === 'user' ? 'user' : 'assistant', content: firstChars(m.content, aiCloudLimits.messageChars) }))
    .slice(-40);
  const question = kept.find((m) => m.role === 'user');
  if (!question) return { entries, id };
  const newId = id || `c${now.toString(36)}${Array.from({ length: 4 }, () => Math.floor(random() * 36).toString(36)).join('')}`;
  const title = firstChars(question.content.replace(/\s+/g, ' ').trim(), 70);
  const entry = { id: newId, time: now, title, messages: kept };
  return { entries: [entry, ...entries.filter((e) => e.id !== newId)].slice(0, 20), id: newId };
}
