// The folder comparison's two views, the marks in the panels and the compare
// dialog with its plan panel, offered to the areas that call them.

import { registerFeature } from '../core/features.js';
import { renderComparison, scanComparisonFolders, wireComparison } from './dialog.js';
import {
  markPanelComparison, panelComparisonHides, renderPanelComparisonControls, updatePanelComparison, wirePanelComparison,
} from './panel.js';

export function wireCompare() {
  wirePanelComparison();
  wireComparison();
  registerFeature('compare', {
    updatePanelComparison, panelComparisonHides, markPanelComparison, renderPanelComparisonControls, renderComparison,
    scanComparisonFolders,
  });
}
