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

// The actions button of the row of the item at `path`, while that row is drawn.
export function rowActionsButton(side, path) {
  const list = $(`${side}-list`);
  const rows = list ? [...list.querySelectorAll('.file-item')] : [];
  const row = rows.find((item) => item.panelEntry && item.panelEntry.path === path);
  return (row && row.querySelector('.file-actions')) || null;
}

// Where focus goes back to after a dialog about one listed item: the actions
// button of its row while that row is drawn and enabled, else the panel's
// filter field.
export function focusRowActions(side, path) {
  const button = rowActionsButton(side, path);
  if (canTakeFocus(button)) button.focus();
  else if ($(`${side}-filter`)) $(`${side}-filter`).focus();
}
