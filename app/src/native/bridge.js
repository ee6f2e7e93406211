// The messages a native window that hosts this page offers: its script message
// handlers, looked up at every use, and the posts to them.



// The handler is looked up at every use: a wrapper may add or drop it at any time.
export function nativeHandler(name) {
  try {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers[name];
    return handler && typeof handler.postMessage === 'function' ? handler : null;
  } catch {
    return null;
  }
}

// A post that throws counts as not sent.
export function nativePost(name, message) {
  const handler = nativeHandler(name);
  if (!handler) return false;
  try {
    handler.postMessage(message);
    return true;
  } catch {
    return false;
  }
}

// Cuts by characters, never inside a surrogate pair.
export function firstChars(text, limit) {
  const chars = Array.from(String(text));
  return chars.length > limit ? chars.slice(0, limit).join('') : chars.join('');
}
