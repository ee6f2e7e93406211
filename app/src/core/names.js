// The panels' name order. The collator decides; for large folders a key per
// name turns most of the work into a plain string sort, and one pass with the
// collator over neighbours proves the result (or throws it away).
// Document-free: node's tests import it as the page does.

export const panelFastSortMin = 2000;
export const panelFastSortMax = 2000000;
const fastNameMaxLength = 1000;
const fastNameMaxDigits = 100;

const nameWeightTables = new WeakMap();

// Ranks of the printable ASCII characters under the collator, or null when the
// collator's digits are not ten distinct ranks in order (no fast path then).
// `codes` holds the same ranks by character code (0: no rank) and `pairCodes`
// flags the special pairs by their two lower-case codes, so that a name's key
// is built from codes alone.
export function nameWeights(collator) {
  if (nameWeightTables.has(collator)) return nameWeightTables.get(collator);
  const chars = [];
  for (let c = 32; c <= 126; c += 1) chars.push(String.fromCharCode(c));
  chars.sort((a, b) => collator.compare(a, b) || a.charCodeAt(0) - b.charCodeAt(0));
  const weight = new Map();
  const codes = new Uint8Array(128);
  let rank = 0;
  for (let i = 0; i < chars.length; i += 1) {
    if (i === 0 || collator.compare(chars[i - 1], chars[i]) !== 0) rank += 1;
    weight.set(chars[i], rank);
    codes[chars[i].charCodeAt(0)] = rank;
  }
  let table = { weight, codes, pairs: new Set(), pairCodes: new Uint8Array(128 * 128) };
  const zero = weight.get('0');
  const nine = weight.get('9');
  const between = chars.filter((ch) => weight.get(ch) >= zero && weight.get(ch) <= nine);
  const distinct = new Set(between.map((ch) => weight.get(ch)));
  if (between.join('') !== '0123456789' || distinct.size !== 10) table = null;
  if (table) {
    // Letter pairs that the locale treats as one letter (Danish "aa") disagree
    // with the single letters' weights somewhere; names holding them go to the collator.
    const letters = 'abcdefghijklmnopqrstuvwxyz';
    for (const x of letters) {
      for (const y of letters) {
        for (const other of letters) {
          if (other === y) continue;
          const byCollator = Math.sign(collator.compare(x + y, x + other));
          const byWeight = Math.sign(weight.get(y) - weight.get(other));
          if (byCollator !== byWeight) {
            table.pairs.add(x + y);
            table.pairCodes[x.charCodeAt(0) * 128 + y.charCodeAt(0)] = 1;
            break;
          }
        }
      }
    }
  }
  nameWeightTables.set(collator, table);
  return table;
}

// Keys are written here code by code and made a string once: a string grown a
// character at a time costs far more to build, and sorts slower until flattened.
// A plain array, because String.fromCharCode.apply reads one in about half the
// time it takes over a view of a typed array.
const keyCodes = [];

const lowerCode = (code) => (code >= 65 && code <= 90 ? code + 32 : code);

// The sort key of one name, or null when the collator must place it. Every
// name with a key is printable ASCII, where lower case is a matter of A-Z.
export function fastNameKey(name, index, table) {
  const length = name.length;
  if (length > fastNameMaxLength) return null;
  const { codes, pairs, pairCodes } = table;
  const checkPairs = pairs.size > 0;
  let previous = 0;
  for (let i = 0; i < length; i += 1) {
    const code = name.charCodeAt(i);
    if (code >= 128 || codes[code] === 0) return null;
    const lower = lowerCode(code);
    if (checkPairs && i > 0 && pairCodes[previous * 128 + lower] === 1) return null;
    previous = lower;
  }
  const zeroMark = codes[48];
  let k = 0;
  let i = 0;
  while (i < length) {
    const code = name.charCodeAt(i);
    if (code >= 48 && code <= 57) {
      let end = i + 1;
      while (end < length && name.charCodeAt(end) >= 48 && name.charCodeAt(end) <= 57) end += 1;
      let start = i;
      while (start < end && name.charCodeAt(start) === 48) start += 1;
      const digits = end - start;
      if (digits > fastNameMaxDigits) return null;
      keyCodes[k++] = zeroMark;
      keyCodes[k++] = 128 + digits;
      for (let d = start; d < end; d += 1) keyCodes[k++] = codes[name.charCodeAt(d)];
      i = end;
      continue;
    }
    keyCodes[k++] = codes[code];
    i += 1;
  }
  keyCodes[k++] = 0;
  keyCodes[k++] = ((index >> 14) & 127) + 1;
  keyCodes[k++] = ((index >> 7) & 127) + 1;
  keyCodes[k++] = (index & 127) + 1;
  keyCodes.length = k;
  return String.fromCharCode.apply(null, keyCodes);
}

function collatorOrder(names, collator) {
  const order = names.map((_, i) => i);
  order.sort((a, b) => collator.compare(names[a], names[b]) || a - b);
  return order;
}

// Ranks of an order: equal names share one, each difference adds one. Gives
// null when a neighbouring pair is out of the collator's order.
function rankOrder(order, names, collator) {
  // Typed: a hundred thousand numbers the collector never has to visit.
  const rank = new Uint32Array(names.length);
  let current = 0;
  for (let i = 0; i < order.length; i += 1) {
    if (i > 0) {
      const c = collator.compare(names[order[i - 1]], names[order[i]]);
      if (c > 0 || (c === 0 && order[i - 1] > order[i])) return null;
      if (c !== 0) current += 1;
    }
    rank[order[i]] = current;
  }
  return rank;
}

// Returns {order, rank, fast}: `order` lists indexes of `names` in the
// collator's order (ties by index), `rank[index]` its name rank, `fast` whether
// the keyed path produced the result.
export function nameOrder(names, collator) {
  const count = names.length;
  const table = count >= panelFastSortMin && count < panelFastSortMax ? nameWeights(collator) : null;
  if (table) {
    const keyed = [];
    const rest = [];
    for (let i = 0; i < count; i += 1) {
      const key = fastNameKey(names[i], i, table);
      if (key === null) rest.push(i);
      else keyed.push(key);
    }
    keyed.sort();
    let order = keyed.map((key) => {
      const n = key.length;
      return ((key.charCodeAt(n - 3) - 1) << 14) | ((key.charCodeAt(n - 2) - 1) << 7) | (key.charCodeAt(n - 1) - 1);
    });
    if (rest.length > 0) {
      rest.sort((a, b) => collator.compare(names[a], names[b]) || a - b);
      // Each name of the collator's path is placed by binary search; since they
      // come in order, each search starts where the previous one ended.
      const before = (a, b) => (collator.compare(names[a], names[b]) || a - b) < 0;
      const merged = [];
      let from = 0;
      for (const index of rest) {
        let lo = from;
        let hi = order.length;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (before(order[mid], index)) lo = mid + 1;
          else hi = mid;
        }
        for (let i = from; i < lo; i += 1) merged.push(order[i]);
        merged.push(index);
        from = lo;
      }
      for (let i = from; i < order.length; i += 1) merged.push(order[i]);
      order = merged;
    }
    const rank = rankOrder(order, names, collator);
    if (rank) return { order, rank, fast: true };
  }
  const order = collatorOrder(names, collator);
  return { order, rank: rankOrder(order, names, collator), fast: false };
}

// Characters that change how a name looks without showing themselves: the
// bidirectional embeddings, overrides, isolates and marks (U+202A-U+202E,
// U+2066-U+2069, U+200E, U+200F, U+061C) and the C0 and C1 control
// characters. "\u202Etxt.exe" would read as "exe.txt".
const hiddenNameCharacters = /[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/gu;

// A name from a disk or a server as a person must confirm it: every such
// character spelled as its code point (a tab as "<U+0009>"), so nothing in the
// name can reorder or hide the rest. Names without them come back unchanged.
export function visibleName(name) {
  const text = String(name == null ? '' : name);
  return text.replace(hiddenNameCharacters, (ch) => `<U+${ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}>`);
}
// The order of names a person reads: numbers by value, case and accents aside.
export const fileNames = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

