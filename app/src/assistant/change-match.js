// Where a code block of Ondri's answer belongs in the file it was asked about,
// the whole new text it makes, and whether it reaches a line whose secret the
// assistant never saw. The page decides the place itself: the assistant only
// ever wrote a block, and a guess between two places could overwrite the
// wrong one, so anything unsure is an error the person reads.
// Document-free: node's tests import it as the page does.

// The scanner's mask, four bullets, as the engine writes it.
export const ondriMask = '\u2022\u2022\u2022\u2022';

// A place's last line is looked for only this near its first, in lines: twice
// the block and a margin, so a short block never spans half a file.
export function ondriChangeReach(blockLines) {
  return 2 * blockLines + 20;
}

// The file's lines: one final LF is the end of the last line, not a line.
export function ondriFileLines(text) {
  const value = String(text);
  if (value === '') return [];
  return (value.endsWith('\n') ? value.slice(0, -1) : value).split('\n');
}

function blank(line) {
  return line.trim() === '';
}

// The block's lines, with every line break made LF and the blank lines that
// open and close it dropped: answers often pad a block with them.
export function ondriBlockLines(block) {
  const lines = String(block).replace(/\r\n/g, '\n').replace(/\r/g, '\n').split('\n');
  let start = 0;
  let end = lines.length;
  while (start < end && blank(lines[start])) start += 1;
  while (end > start && blank(lines[end - 1])) end -= 1;
  return lines.slice(start, end);
}

// Lines compare by their text without surrounding white space, since an
// answer rarely keeps the file's indentation exactly.
function keyOf(line) {
  return line.trim();
}

// The candidate places: every line that matches the block's first, running to
// the nearest later line that matches its last, in file order.
function placesOf(keys, first, last, count) {
  const places = [];
  const reach = ondriChangeReach(count);
  for (let from = 0; from < keys.length; from += 1) {
    if (keys[from] !== first) continue;
    if (count === 1) {
      places.push({ from, to: from });
      continue;
    }
    for (let to = from + 1; to < keys.length && to - from < reach; to += 1) {
      if (keys[to] === last) {
        places.push({ from, to });
        break;
      }
    }
  }
  return places;
}

// What the block replaces in `text` (the file as the assistant saw it):
// {kind "whole"}, {kind "range", from, to} (1-based, inclusive) or
// {error "empty" | "notFound" | "ambiguous"}. A whole-file answer is allowed
// only when the assistant saw the whole file.
export function ondriChangeMatch(text, block, wholeAllowed) {
  const lines = ondriBlockLines(block);
  if (lines.length === 0) return { error: 'empty' };
  const blockKeys = lines.map(keyOf);
  const first = blockKeys[0];
  const last = blockKeys[blockKeys.length - 1];
  const keys = ondriFileLines(text).map(keyOf);
  const filled = keys.filter((key) => key !== '');
  const firstFilled = filled.length > 0 ? filled[0] : null;
  const lastFilled = filled.length > 0 ? filled[filled.length - 1] : null;
  if (wholeAllowed && filled.length > 0 && firstFilled === first && lastFilled === last) return { kind: 'whole' };

  const wanted = new Set(blockKeys.filter((key) => key !== ''));
  const places = placesOf(keys, first, last, lines.length).map((place, order) => {
    let score = 0;
    for (let at = place.from; at <= place.to; at += 1) if (wanted.has(keys[at])) score += 1;
    return { ...place, score, order };
  });
  places.sort((a, b) => b.score - a.score || a.order - b.order);
  if (places.length === 1 || (places.length > 1 && places[0].score > places[1].score)) {
    return { kind: 'range', from: places[0].from + 1, to: places[0].to + 1 };
  }
  // A whole file whose first or last line the assistant changed matches no
  // place, or ties; it still reads as the whole file by its size.
  if (wholeAllowed) {
    const enough = (share) => lines.length >= Math.ceil(share * keys.length);
    if (enough(0.8) || ((firstFilled === first || lastFilled === last) && enough(0.6))) return { kind: 'whole' };
  }
  return { error: places.length >= 2 ? 'ambiguous' : 'notFound' };
}

// The whole new text, built on the real file text (not the masked one, whose
// lines stand in the same places): the block's lines in place of the match,
// joined with LF, ending with LF when the file did or was empty.
export function ondriChangePropose(text, block, match) {
  const value = String(text);
  const added = ondriBlockLines(block);
  let lines = added;
  if (match && match.kind === 'range') {
    const file = ondriFileLines(value);
    lines = [...file.slice(0, match.from - 1), ...added, ...file.slice(match.to)];
  }
  if (lines.length === 0) return '';
  const ending = value === '' || value.endsWith('\n') ? '\n' : '';
  return lines.join('\n') + ending;
}

// Whether the change reaches a secret the assistant never saw: the block
// writes the mask, or a range covers a masked line. A whole-file answer is
// judged by the engine's own diff, which knows which masked lines it keeps.
export function ondriChangeTouchesSecret(block, match, maskedLines) {
  if (String(block).includes(ondriMask)) return true;
  if (!match || match.kind !== 'range') return false;
  const masked = Array.isArray(maskedLines) ? maskedLines : [];
  return masked.some((line) => Number.isInteger(line) && line >= match.from && line <= match.to);
}

// The attached file of the question nearest before answer `index`, or null:
// only answers to a conversation about a file can be shown as changes.
export function ondriChangeSourceFor(messages, index) {
  const list = Array.isArray(messages) ? messages : [];
  for (let at = Math.min(index, list.length) - 1; at >= 0; at -= 1) {
    const message = list[at];
    if (message && message.role === 'user' && message.ondriSource && typeof message.ondriSource === 'object') return message.ondriSource;
  }
  return null;
}
