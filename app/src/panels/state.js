// The panels' shared state: what each panel shows and the rows a drag from one
// panel carries. The panel areas read it here; the drag changes only through
// `setPanelDrag`.

export function newPanelView() {
  return {
    sorted: [], matches: [], fileCount: 0, selectableCount: 0,
    top: null, bottom: null, rows: [], first: 0, last: 0, parked: '',
    rowHeight: 0, offset: 0, cols: 1, grid: false,
    columns: { size: true, modified: true, perms: true, type: false }, showModes: false,
    actionsLocked: false, dragging: false, lastFocus: '',
  };
}
export const panelViews = { local: newPanelView(), remote: newPanelView() };

// The rows being dragged from one panel (`{ side, files }`), or null.
export let panelDrag = null;

export function setPanelDrag(drag) {
  panelDrag = drag;
}
