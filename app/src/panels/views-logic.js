// The panel views' rules that need no document: the stored column and view
// choices, read value by value, and the bounded cache of thumbnails with the
// image texts made of preview answers.
// Document-free: node's tests import it as the page does.

export const panelColumnNames = ['size', 'modified', 'perms', 'type'];

// A head's two sort values, the first taken by a first click.
export const panelColumnSorts = {
  name: ['name', 'name-desc'], size: ['size', 'size-asc'], modified: ['modified', 'modified-asc'], perms: ['perms', 'perms-desc'],
};

export const panelSortDirections = {
  name: 'ascending', 'name-desc': 'descending', size: 'descending', 'size-asc': 'ascending',
  modified: 'descending', 'modified-asc': 'ascending', perms: 'ascending', 'perms-desc': 'descending',
};

// The file names the image previews step through and the icon view reads
// thumbnails of; the engine still decides from the contents what is an image.
export const previewImageNames = /\.(png|jpe?g|gif|webp|svg)$/i;

const panelThumbCacheItems = 200;

const panelThumbCacheBytes = 64 * 1024 * 1024;

const panelThumbTypes = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);

// Whether a text is standard base64: its alphabet, then at most two "=" at
// the end. A search for a character outside the alphabet runs several times
// faster than one pattern anchored at both ends, which shows on the 14 MB of a
// 10 MiB image.
export function base64Shape(text) {
  if (typeof text !== 'string' || text === '' || /[^A-Za-z0-9+/=]/.test(text)) return false;
  const pad = text.indexOf('=');
  return pad < 0 || (pad > 0 && pad >= text.length - 2 && /^=+$/.test(text.slice(pad)));
}

// The cache keeps image texts oldest first; "" means the file has no thumbnail.
export const panelThumbs = { cache: new Map(), bytes: 0, active: 0, queue: { local: [], remote: [] }, loading: new Set() };

function defaultPanelView() {
  return { view: 'list', columns: { size: true, modified: true, perms: true, type: false } };
}

// Each stored value counts only with the right type, so a damaged record
// falls back value by value.
function panelViewFrom(stored) {
  const view = defaultPanelView();
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return view;
  if (stored.view === 'grid') view.view = 'grid';
  const columns = stored.columns;
  if (columns && typeof columns === 'object' && !Array.isArray(columns)) {
    for (const name of panelColumnNames) if (typeof columns[name] === 'boolean') view.columns[name] = columns[name];
  }
  return view;
}

export function parsePanelViewPrefs(text) {
  let record = null;
  try {
    record = typeof text === 'string' ? JSON.parse(text) : null;
  } catch {
    record = null;
  }
  if (!record || typeof record !== 'object' || Array.isArray(record)) record = {};
  return { local: panelViewFrom(record.local), remote: panelViewFrom(record.remote), remoteThumbnails: record.remoteThumbnails === true };
}

// The cached text (a lookup makes it the newest), or undefined.
export function panelThumbCached(key) {
  const cache = panelThumbs.cache;
  if (!cache.has(key)) return undefined;
  const text = cache.get(key);
  cache.delete(key);
  cache.set(key, text);
  return text;
}

export function rememberThumbnail(key, text) {
  const cache = panelThumbs.cache;
  if (cache.has(key)) {
    panelThumbs.bytes -= cache.get(key).length;
    cache.delete(key);
  }
  cache.set(key, text);
  panelThumbs.bytes += text.length;
  while (cache.size > panelThumbCacheItems || (panelThumbs.bytes > panelThumbCacheBytes && cache.size > 1)) {
    const [oldest, value] = cache.entries().next().value;
    cache.delete(oldest);
    panelThumbs.bytes -= value.length;
  }
}

// The raster picture of a preview answer as its bytes and type, or null (an
// SVG too, which is shown only through its data address). A large picture
// shown from its bytes spares the browser a second copy of its text as an
// address and that address's own decoding.
export function previewPicture(preview) {
  const image = preview && typeof preview === 'object' ? preview.image : null;
  if (!image || typeof image !== 'object' || !panelThumbTypes.has(image.mime)) return null;
  const bytes = base64Bytes(image.data);
  return bytes && bytes.length > 0 ? { mime: image.mime, bytes } : null;
}

// The bytes of a standard base64 text, or null when it is not one.
export function base64Bytes(text) {
  if (typeof text !== 'string') return null;
  try {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text, { lastChunkHandling: 'strict' });
    if (!base64Shape(text)) return null;
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

// The image text of a preview answer: "" when it gives no thumbnail.
export function thumbnailText(result) {
  const preview = result && !result.error ? result.preview : null;
  if (!preview || typeof preview !== 'object') return '';
  const image = preview.image;
  if (image && typeof image === 'object' && panelThumbTypes.has(image.mime) && base64Shape(image.data)) {
    return `data:${image.mime};base64,${image.data}`;
  }
  if (preview.svg === true && typeof preview.text === 'string') return `data:image/svg+xml;base64,${base64Text(preview.text)}`;
  return '';
}

// The UTF-8 bytes of a text as standard base64, in slices small enough for
// one call's arguments.
export function base64Text(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}
