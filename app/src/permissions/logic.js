// What the permissions dialog allows for a mode as typed: the bits of its
// boxes, the octal parser and the state its controls show.
// Document-free: node's tests import it as the page does.

// Each box's bit, in the order of the boxes' ids.
export const permBits = [
  ['perm-u-r', 0o400], ['perm-u-w', 0o200], ['perm-u-x', 0o100],
  ['perm-g-r', 0o40], ['perm-g-w', 0o20], ['perm-g-x', 0o10],
  ['perm-o-r', 0o4], ['perm-o-w', 0o2], ['perm-o-x', 0o1],
];

export const specialBits = 0o7000;

// One to four octal digits, as the dialog's hint says; anything else is no mode.
export function parseOctal(text) {
  const trimmed = String(text === undefined || text === null ? '' : text).trim();
  return /^[0-7]{1,4}$/.test(trimmed) ? parseInt(trimmed, 8) : null;
}

// The dialog's controls for a mode as typed (`text`) on an item of `kind`,
// with `recursive` and `applyTo` as chosen, `allowSpecial` ticked or not, a
// request in flight (`working`) and the key of the last preview.
export function permView({ text, kind, recursive, applyTo, allowSpecial, working, previewKey }) {
  const mode = parseOctal(text);
  const deep = kind === 'folder' && Boolean(recursive);
  const scope = deep ? applyTo || 'all' : 'all';
  const key = mode === null ? '' : `${mode}:${deep}:${scope}`;
  let warning = '';
  if (mode === null) warning = 'perm.incomplete';
  else if (mode & 0o2) warning = kind === 'folder' && scope !== 'files' ? 'perm.worldFolder' : 'perm.worldFile';
  const special = mode !== null && (mode & specialBits) !== 0;
  const previewValid = deep && key !== '' && previewKey === key;
  const blocked = Boolean(working) || mode === null || (special && !allowSpecial);
  return {
    mode, key, warning, special, recursive: deep, scope, previewValid,
    canPreview: deep && !blocked, canApply: !blocked && (!deep || previewValid),
  };
}
