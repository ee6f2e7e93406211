// The page's language: the one saved on this computer or the browser's, saved
// when the person picks one, the document's fixed texts translated to it and
// the areas that draw texts of their own told of the change.

import { languages, t, useLanguage } from '../../i18n/lookup.js';

export const languageStorageKey = 'tarvolin-language';
const languageListeners = [];

function storageArea() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export function detectLanguage(nav = typeof navigator !== 'undefined' ? navigator : {}) {
  const storage = storageArea();
  let saved = null;
  try {
    saved = storage ? storage.getItem(languageStorageKey) : null;
  } catch {
    saved = null;
  }
  if (languages.includes(saved)) return saved;
  const browser = String((nav && (nav.language || (nav.languages && nav.languages[0]))) || '');
  return /^da(?![a-z0-9])/i.test(browser) ? 'da' : 'en';
}

export function translateDocument(doc = typeof document !== 'undefined' ? document : null) {
  if (!doc) return;
  const attributes = [
    ['data-i18n', (el, text) => { el.textContent = text; }],
    ['data-i18n-placeholder', (el, text) => el.setAttribute('placeholder', text)],
    ['data-i18n-title', (el, text) => el.setAttribute('title', text)],
    ['data-i18n-aria-label', (el, text) => el.setAttribute('aria-label', text)],
  ];
  for (const [attribute, apply] of attributes) {
    for (const el of doc.querySelectorAll(`[${attribute}]`)) apply(el, t(el.getAttribute(attribute)));
  }
}

export function setLanguage(code, { save = true } = {}) {
  const chosen = useLanguage(code);
  if (save) {
    try {
      const storage = storageArea();
      if (storage) storage.setItem(languageStorageKey, chosen);
    } catch {
      // A storage that refuses writes still lets the language change for this page.
    }
  }
  if (typeof document !== 'undefined' && document.documentElement) {
    document.documentElement.lang = chosen;
    translateDocument(document);
  }
  for (const listener of languageListeners) listener(chosen);
  return chosen;
}

// `listener` hears each change of language, with the language's code.
export function onLanguageChange(listener) {
  languageListeners.push(listener);
}
