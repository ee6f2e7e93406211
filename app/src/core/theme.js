// The page's theme, like its language one choice for every area: which theme
// shows, the choice kept in the browser's storage, and "theme-applied" for
// the controls that show it.

import { emitEvent } from './features.js';

const appearanceKey = 'tarvolin-appearance';

export function currentTheme() {
  return document.documentElement.dataset.theme === 'light' ? 'light' : 'dark';
}

export function applyTheme(theme, save) {
  if (theme === 'light') document.documentElement.dataset.theme = 'light';
  else delete document.documentElement.dataset.theme;
  if (save) {
    try {
      localStorage.setItem(appearanceKey, theme);
    } catch {
      // The theme still changes for this page.
    }
  }
  emitEvent('theme-applied', currentTheme());
}

// "light" gives the light theme, anything else the dark one; the choice is
// kept, and a native wrapper is told so that its window matches.
export function setAppearance(theme) {
  const chosen = theme === 'light' ? 'light' : 'dark';
  applyTheme(chosen, true);
  emitEvent('appearance-chosen', chosen);
}

export function storedTheme() {
  try {
    return localStorage.getItem(appearanceKey) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}
