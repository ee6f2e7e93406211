// Translation layer of the page: the lookup `t` in the tables of i18n/ (one
// file per language), the formatters of the current language, the wording of
// engine problems by code and the language choice. A plain script, loaded after
// the tables and before app.js, so every name declared here is a global of the
// page.
'use strict';

const languages = ['en', 'da'];
const localeOf = { en: 'en-US', da: 'da-DK' };
const storageKey = 'tarvolin-language';
let currentLanguage = 'en';
const languageListeners = [];

// The tables are scripts loaded before this one; in node they are required.
const tables = typeof module !== 'undefined' && module.exports
  ? { ...require('./i18n/en.js'), ...require('./i18n/da.js') }
  : { englishTexts, danishTexts, engineProblemsDa };
const dictionaries = { en: tables.englishTexts, da: tables.danishTexts };
const problemsDa = tables.engineProblemsDa;

function storageArea() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

function language() {
  return currentLanguage;
}

function locale() {
  return localeOf[currentLanguage] || 'en-US';
}

// Building an Intl formatter costs far more than using one, and a panel formats
// a date for every row it draws, so each language and set of options keeps one.
// The shared option sets below are found by identity: a key spelled out for
// every row was a quarter of what a scrolled panel allocated.
const formatters = new Map();
const sharedFormatOptions = new Map();
function formatter(kind, options) {
  const language = locale();
  const shared = sharedFormatOptions.get(options);
  if (shared && shared.language === language) return shared.format;
  const cacheKey = `${kind}|${language}|${JSON.stringify(options)}`;
  let format = formatters.get(cacheKey);
  if (!format) {
    format = kind === 'number' ? new Intl.NumberFormat(language, options) : new Intl.DateTimeFormat(language, options);
    formatters.set(cacheKey, format);
  }
  if (shared) {
    shared.language = language;
    shared.format = format;
  }
  return format;
}

function sharedOptions(options) {
  sharedFormatOptions.set(options, { language: '', format: null });
  return options;
}

const plainNumber = sharedOptions({});

function formatNumber(value, options = plainNumber) {
  return formatter('number', options).format(value);
}

const dateOptions = sharedOptions({ year: 'numeric', month: 'numeric', day: 'numeric' });
const dateTimeOptions = sharedOptions({ year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' });
const timeOptions = sharedOptions({ hour: '2-digit', minute: '2-digit', second: '2-digit' });

function formatDate(value) {
  return formatter('date', dateOptions).format(new Date(value));
}

function formatDateTime(value) {
  return formatter('date', dateTimeOptions).format(new Date(value));
}

function formatTime(value) {
  return formatter('date', timeOptions).format(new Date(value));
}

const pluralRules = new Map();
function pluralForm(count) {
  let rules = pluralRules.get(locale());
  if (!rules) {
    rules = new Intl.PluralRules(locale());
    pluralRules.set(locale(), rules);
  }
  return rules.select(count);
}

function isPlural(value) {
  return value !== null && typeof value === 'object' && typeof value.other === 'string';
}

// Each text is split at its placeholders once: a scrolled panel fills the same
// few texts for every row it draws, and a pattern replace for each cost more
// than the rest of the row's strings.
const textPieces = new Map();
function fillPlaceholders(text, params) {
  let pieces = textPieces.get(text);
  if (!pieces) {
    // Names sit at the odd places, the text between them at the even ones.
    pieces = text.split(/\{([A-Za-z0-9_]+)\}/);
    textPieces.set(text, pieces);
  }
  if (pieces.length === 1) return text;
  let out = pieces[0];
  for (let i = 1; i < pieces.length; i += 2) {
    const name = pieces[i];
    if (!params || !Object.prototype.hasOwnProperty.call(params, name)) out += `{${name}}`;
    else {
      const value = params[name];
      if (value !== null && value !== undefined) out += typeof value === 'number' ? formatNumber(value) : String(value);
    }
    out += pieces[i + 1];
  }
  return out;
}

function t(key, params = {}) {
  const own = dictionaries[currentLanguage] || dictionaries.en;
  let value = Object.prototype.hasOwnProperty.call(own, key) ? own[key] : dictionaries.en[key];
  if (value === undefined) return key;
  if (isPlural(value)) {
    const form = pluralForm(Number(params && params.count));
    value = typeof value[form] === 'string' ? value[form] : value.other;
  }
  return fillPlaceholders(value, params);
}

// The whole units the engine itself writes a duration in; below a second it
// writes milliseconds.
const durationUnits = [
  [3600000, sharedOptions({ style: 'unit', unit: 'hour', unitDisplay: 'long' })],
  [60000, sharedOptions({ style: 'unit', unit: 'minute', unitDisplay: 'long' })],
];
const secondUnit = sharedOptions({ style: 'unit', unit: 'second', unitDisplay: 'long' });
const millisecondUnit = sharedOptions({ style: 'unit', unit: 'millisecond', unitDisplay: 'long' });

function formatDuration(ms) {
  for (const [size, options] of durationUnits) if (ms >= size && ms % size === 0) return formatNumber(ms / size, options);
  if (ms < 1000) return formatNumber(ms, millisecondUnit);
  return formatNumber(Math.round(ms / 1000), secondUnit);
}

// A problem text with its placeholders filled, or null when the problem lacks
// one of them: a half-filled sentence is never shown, the engine's English is.
function problemText(value, params) {
  const text = isPlural(value) ? value[pluralForm(Number(params.count))] || value.other : value;
  let missing = false;
  const filled = text.replace(/\{([A-Za-z0-9_]+)(?::(duration))?\}/g, (all, name, format) => {
    const given = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : null;
    if (format === 'duration') {
      if (typeof given === 'number' && Number.isFinite(given) && given >= 0) return formatDuration(given);
    } else if (typeof given === 'number') {
      return formatNumber(given);
    } else if (typeof given === 'string') {
      return given;
    }
    missing = true;
    return all;
  });
  return missing ? null : filled;
}

function problemWordingDa(code) {
  const own = (name) => (Object.prototype.hasOwnProperty.call(problemsDa, name) ? problemsDa[name] : null);
  return own(code) || (/_\d+$/.test(code) ? own(code.replace(/\d+$/, 'n')) : null);
}

function localizeIssue(problem) {
  if (!problem || currentLanguage !== 'da' || typeof problem.code !== 'string' || !problem.code) return problem;
  const wording = problemWordingDa(problem.code);
  if (!wording) return problem;
  const given = problem.parameters;
  const params = given !== null && typeof given === 'object' && !Array.isArray(given) ? given : {};
  const cases = wording.cases || {};
  const chosen = typeof params.case === 'string' && Object.prototype.hasOwnProperty.call(cases, params.case) ? cases[params.case] : {};
  const translate = (field) => {
    const english = problem[field];
    const danish = chosen[field] !== undefined ? chosen[field] : wording[field];
    if (typeof english !== 'string' || english === '' || danish === undefined) return english;
    if (field === 'next' && params.nextReworded === true) return english;
    const text = problemText(danish, params);
    return text === null ? english : text;
  };
  const title = translate('title');
  const next = translate('next');
  if (title === problem.title && next === problem.next) return problem;
  return { ...problem, title, next };
}

function placeholdersOf(value) {
  const texts = isPlural(value) ? Object.values(value).filter((v) => typeof v === 'string') : [value];
  const names = new Set();
  for (const text of texts) for (const m of String(text).matchAll(/\{([A-Za-z0-9_]+)\}/g)) names.add(m[1]);
  return names;
}

function localizeReason(code, detail, fallback = '') {
  if (typeof code !== 'string' || code === '') return fallback;
  const key = `reason.${code}`;
  if (!Object.prototype.hasOwnProperty.call(dictionaries.en, key)) return fallback;
  const params = detail !== null && typeof detail === 'object' && !Array.isArray(detail) ? detail : {};
  const own = dictionaries[currentLanguage] && dictionaries[currentLanguage][key] !== undefined ? dictionaries[currentLanguage][key] : dictionaries.en[key];
  for (const name of placeholdersOf(own)) {
    if (!Object.prototype.hasOwnProperty.call(params, name) || params[name] === null || params[name] === undefined) return fallback;
  }
  return t(key, params);
}

function detectLanguage(nav = typeof navigator !== 'undefined' ? navigator : {}) {
  const storage = storageArea();
  let saved = null;
  try {
    saved = storage ? storage.getItem(storageKey) : null;
  } catch {
    saved = null;
  }
  if (languages.includes(saved)) return saved;
  const browser = String((nav && (nav.language || (nav.languages && nav.languages[0]))) || '');
  return /^da(?![a-z0-9])/i.test(browser) ? 'da' : 'en';
}

function translateDocument(doc = typeof document !== 'undefined' ? document : null) {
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

function setLanguage(code, { save = true } = {}) {
  currentLanguage = languages.includes(code) ? code : 'en';
  if (save) {
    try {
      const storage = storageArea();
      if (storage) storage.setItem(storageKey, currentLanguage);
    } catch {
      // A storage that refuses writes still lets the language change for this page.
    }
  }
  if (typeof document !== 'undefined' && document.documentElement) {
    document.documentElement.lang = currentLanguage;
    translateDocument(document);
  }
  for (const listener of languageListeners) listener(currentLanguage);
  return currentLanguage;
}

function onChange(listener) {
  languageListeners.push(listener);
}

const TarvolinI18n = {
  dictionaries, engineProblemsDa: problemsDa, languages, storageKey, detectLanguage, setLanguage, translateDocument,
  localizeReason, language, onChange,
};

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {
    ...TarvolinI18n, t, locale, sharedOptions, formatNumber, formatDate, formatDateTime, formatTime, localizeIssue,
  };
}
