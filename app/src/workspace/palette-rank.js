// How the command palette ranks what a person typed against its entries: a
// subsequence score that favours letters in a row and at word starts, and the
// grouping of the best entries.
// Document-free: node's tests import it as the page does.

export const paletteGroups = ['Actions', 'Saved servers', 'Recent servers', 'Bookmarks', 'Recent folders', 'Connection tabs'];
export const paletteLimit = 50;

const paletteWordStart = /[\s/._@:-]/;

// The score of `text` for `query`, or -Infinity when the query's letters do
// not all occur in it in order. An empty query scores 0.
export function fuzzyScore(query, text) {
  const needle = String(query).toLowerCase().replace(/\s+/g, '');
  if (needle === '') return 0;
  const hay = String(text).toLowerCase();
  let score = 0;
  let previous = -1;
  for (const ch of needle) {
    const found = hay.indexOf(ch, previous + 1);
    if (found < 0) return -Infinity;
    score += 1;
    if (previous >= 0 && found === previous + 1) score += 5;
    if (found === 0 || paletteWordStart.test(hay[found - 1])) score += 8;
    if (previous < 0) score -= 0.1 * Math.min(found, 20);
    else score -= 0.2 * Math.min(found - previous - 1, 10);
    previous = found + ch.length - 1;
  }
  return score - 0.01 * String(text).length;
}

function collapsedWords(text) {
  return String(text || '').toLowerCase().trim().replace(/\s+/g, ' ');
}

// The entries to show for `query`, best first and grouped, at most
// `paletteLimit` of them. Without a search the collection order stays.
export function paletteResults(query, entries) {
  const searching = /\S/.test(String(query || ''));
  const phrase = ` ${collapsedWords(query)} `;
  const scored = [];
  entries.forEach((entry, index) => {
    let score = 0;
    if (searching) {
      const label = String(entry.label || '');
      score = Math.max(fuzzyScore(query, label), fuzzyScore(query, `${label} ${entry.keywords || ''}`) - 6);
      if (score === -Infinity) return;
      if (` ${collapsedWords(entry.keywords)} `.includes(phrase)) score += 20;
    }
    scored.push({ entry, index, score });
  });
  if (searching) scored.sort((a, b) => b.score - a.score || a.index - b.index);
  const kept = scored.slice(0, paletteLimit);
  const groups = new Map();
  for (const item of kept) {
    const name = item.entry.group;
    if (!groups.has(name)) groups.set(name, { name, best: item.score, items: [] });
    const group = groups.get(name);
    group.items.push(item);
    group.best = Math.max(group.best, item.score);
  }
  const rank = (name) => {
    const at = paletteGroups.indexOf(name);
    return at < 0 ? paletteGroups.length : at;
  };
  const ordered = [...groups.values()].sort((a, b) => (searching ? b.best - a.best : 0) || rank(a.name) - rank(b.name));
  const shown = [];
  for (const group of ordered) {
    group.items.sort((a, b) => b.score - a.score || a.index - b.index);
    for (const item of group.items) shown.push({ ...item.entry, score: item.score });
  }
  return shown;
}

// The recent folders of one panel: its Back history from the newest, without
// empty paths, the folder on screen and repeats, at most `limit` of them.
export function recentFolderPaths(back, current, limit = 10) {
  const paths = [];
  for (let i = back.length - 1; i >= 0 && paths.length < limit; i -= 1) {
    const path = back[i];
    if (typeof path !== 'string' || path === '' || path === current || paths.includes(path)) continue;
    paths.push(path);
  }
  return paths;
}
