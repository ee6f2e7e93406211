// The rules of asking Ondri about one file that need no document: which
// items are offered, the lines an editor selection names, what the engine is
// asked for, the facts shown beside the masked text, and the two halves of
// an attached file.
// Document-free: node's tests import it as the page does.

// Kinds that are never text worth reading, by the name's ending after a dot.
const binaryEnding = new RegExp(`\\.(?:${[
  'png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'icns', 'tif', 'tiff', 'psd', 'pdf', 'zip', 'gz', 'tgz', 'bz2',
  'xz', '7z', 'rar', 'jar', 'war', 'dmg', 'iso', 'exe', 'dll', 'so', 'dylib', 'bin', 'class', 'o', 'a', 'wasm', 'woff',
  'woff2', 'ttf', 'otf', 'eot', 'mp3', 'mp4', 'm4a', 'mov', 'avi', 'mkv', 'webm', 'wav', 'flac', 'ogg', 'sqlite',
  'sqlite3', 'db',
].join('|')})$`, 'i');

function knownTarget(file) {
  return typeof file.target === 'string' && file.target !== '';
}

// A file of this computer or of an SFTP tab, a link only when it is known
// where it leads, and never a name of a known binary kind.
export function ondriFileAvailable(side, file, profile) {
  if (!file || file.kind !== 'file' || typeof file.name !== 'string' || file.name === '') return false;
  if (file.link && !knownTarget(file)) return false;
  if (side === 'remote') {
    if (!profile) return false;
    if ((profile.protocol || 'sftp') !== 'sftp') return false;
  } else if (side !== 'local') {
    return false;
  }
  return !binaryEnding.test(file.name);
}

// The lines a selection of `text` covers, 1-based: from the line of its
// start to the line of its last character, so a selection ending right
// after a line break leaves the next line out. Null without a selection.
export function ondriSelectionRange(text, start, end) {
  const value = String(text);
  const from = Math.max(0, Math.min(start, end, value.length));
  const to = Math.min(Math.max(start, end), value.length);
  if (to <= from) return null;
  const lineOf = (at) => {
    let line = 1;
    for (let i = value.indexOf('\n'); i >= 0 && i < at; i = value.indexOf('\n', i + 1)) line += 1;
    return line;
  };
  return { from: lineOf(from), to: lineOf(to - 1) };
}

// The fields of "ondri-file-prepare" for a target.
export function ondriPrepareFields(target) {
  const fields = { side: target.side, path: target.path, name: target.name, kind: 'file' };
  if (target.side === 'remote') {
    fields.profile = target.profile;
    if (target.connectionId) fields.connectionId = target.connectionId;
  }
  if (target.range) fields.range = { from: target.range.from, to: target.range.to };
  return fields;
}

export const ondriSecretLinesShown = 6;

// One line per kind of secret, in the order the kinds first appear, with
// its distinct line numbers in order and whether more than are shown.
export function ondriSecretFacts(findings) {
  const kinds = new Map();
  for (const finding of Array.isArray(findings) ? findings : []) {
    if (!finding || typeof finding.type !== 'string') continue;
    if (!kinds.has(finding.type)) kinds.set(finding.type, new Set());
    if (Number.isInteger(finding.line) && finding.line > 0) kinds.get(finding.type).add(finding.line);
  }
  return [...kinds].map(([type, lineSet]) => {
    const lines = [...lineSet].sort((a, b) => a - b);
    return { type, count: lines.length, lines: lines.slice(0, ondriSecretLinesShown), more: lines.length > ondriSecretLinesShown };
  });
}

// The lines of the text as it is sent: without one final LF, split at LF.
export function ondriSentLines(text) {
  const value = typeof text === 'string' ? text : '';
  if (value === '') return 0;
  const body = value.endsWith('\n') ? value.slice(0, -1) : value;
  return body.split('\n').length;
}

// The masked text as pieces: each run of four or more bullets is a mask,
// the rest plain text.
export function ondriMaskPieces(text) {
  const pieces = [];
  const value = typeof text === 'string' ? text : '';
  let at = 0;
  for (const m of value.matchAll(/\u2022{4,}/g)) {
    if (m.index > at) pieces.push({ mask: false, text: value.slice(at, m.index) });
    pieces.push({ mask: true, text: m[0] });
    at = m.index + m[0].length;
  }
  if (at < value.length) pieces.push({ mask: false, text: value.slice(at) });
  return pieces;
}

// Whether a second preparation shows what the person looked at: anything
// blocked, or another text or extent, is not.
export function ondriFileUnchanged(shown, again) {
  if (!shown || !again || again.blocked) return false;
  return again.text === shown.text && (again.truncated === true) === (shown.truncated === true);
}

// The attached file: `attachment` is exactly what goes to the chat, and
// `source` stays in the page to tell later where the text came from.
export function ondriAttachmentOf(prepared, target) {
  const truncated = prepared.truncated === true;
  return {
    attachment: { name: prepared.name, language: prepared.language, text: prepared.text, truncated },
    source: {
      side: target.side,
      path: target.path,
      name: target.name,
      profile: target.side === 'remote' && target.profile ? target.profile : null,
      connectionId: target.side === 'remote' && target.connectionId ? target.connectionId : '',
      sha256: typeof prepared.sha256 === 'string' ? prepared.sha256 : '',
      truncated,
    },
  };
}

// The labels of the kinds of secrets, and of why a file is never sent; an
// unknown kind or reason takes the general one.
export const ondriSecretLabels = {
  'private-key': 'ondrifile.type.private-key',
  'aws-access-key': 'ondrifile.type.aws-access-key',
  'stripe-key': 'ondrifile.type.stripe-key',
  'github-token': 'ondrifile.type.github-token',
  'gitlab-token': 'ondrifile.type.gitlab-token',
  'slack-token': 'ondrifile.type.slack-token',
  'slack-webhook': 'ondrifile.type.slack-webhook',
  'google-api-key': 'ondrifile.type.google-api-key',
  'npm-token': 'ondrifile.type.npm-token',
  'sendgrid-key': 'ondrifile.type.sendgrid-key',
  'api-key': 'ondrifile.type.api-key',
  jwt: 'ondrifile.type.jwt',
  'url-password': 'ondrifile.type.url-password',
  authorization: 'ondrifile.type.authorization',
  password: 'ondrifile.type.password',
  secret: 'ondrifile.type.secret',
  token: 'ondrifile.type.token',
  'high-entropy': 'ondrifile.type.high-entropy',
};

export const ondriBlockedReasons = {
  env: 'ondrifile.blocked.env',
  'private-key': 'ondrifile.blocked.private-key',
  'certificate-store': 'ondrifile.blocked.certificate-store',
  'ssh-key': 'ondrifile.blocked.ssh-key',
  netrc: 'ondrifile.blocked.netrc',
  npmrc: 'ondrifile.blocked.npmrc',
  credentials: 'ondrifile.blocked.credentials',
};

function ownKey(table, name, fallback) {
  return typeof name === 'string' && Object.prototype.hasOwnProperty.call(table, name) ? table[name] : fallback;
}

export function ondriSecretLabelKey(type) {
  return ownKey(ondriSecretLabels, type, 'ondrifile.type.secret');
}

export function ondriBlockedKey(reason) {
  return ownKey(ondriBlockedReasons, reason, 'ondrifile.blocked.credentials');
}
