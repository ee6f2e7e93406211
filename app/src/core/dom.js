// The document helpers every area uses.

export function $(id) {
  return document.getElementById(id);
}

export function element(tag, content, className) {
  const el = document.createElement(tag);
  if (content !== undefined && content !== null) el.textContent = content;
  if (className) el.className = className;
  return el;
}

// Changes an element's text in its own text node, which the browser lays out
// again in place, where textContent would drop the node for a new one.
export function setText(el, text) {
  const node = el.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) {
    if (node.data !== text) node.data = text;
  } else {
    el.textContent = text;
  }
}

// An element that focus may go back to: still in the page, enabled, and in no
// hidden, inert or closed area.
export function canTakeFocus(el) {
  if (!el || !el.isConnected || el === document.body || typeof el.focus !== 'function' || el.disabled) return false;
  if (el.closest('[hidden], [inert]')) return false;
  const dialog = el.closest('dialog');
  return !dialog || dialog.open;
}

export function dialogOpen() {
  return Boolean(document.querySelector('dialog[open]'));
}
