// The lookup of the page's texts: `t` in the tables beside it (one file per
// language), the formatters of the current language and the wording of engine
// problems by code. The language is chosen by core/language.js, which also
// translates the document and tells the page.
// Document-free: node's tests import it as the page does.

import { danishTexts, engineProblemsDa } from './da.js';
import { englishTexts } from './en.js';

export const languages = ['en', 'da'];
const localeOf = { en: 'en-US', da: 'da-DK' };
let currentLanguage = 'en';

export const dictionaries = { en: englishTexts, da: danishTexts };

// The language the page shows from now on: one of `languages`, else English.
export function useLanguage(code) {
  currentLanguage = languages.includes(code) ? code : 'en';
  return currentLanguage;
}

export function language() {
  return currentLanguage;
}

export function locale() {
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

export function sharedOptions(options) {
  sharedFormatOptions.set(options, { language: '', format: null });
  return options;
}

const plainNumber = sharedOptions({});

export function formatNumber(value, options = plainNumber) {
  return formatter('number', options).format(value);
}

const dateOptions = sharedOptions({ year: 'numeric', month: 'numeric', day: 'numeric' });
const dateTimeOptions = sharedOptions({ year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' });
const timeOptions = sharedOptions({ hour: '2-digit', minute: '2-digit', second: '2-digit' });

export function formatDate(value) {
  return formatter('date', dateOptions).format(new Date(value));
}

export function formatDateTime(value) {
  return formatter('date', dateTimeOptions).format(new Date(value));
}

export function formatTime(value) {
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

export function t(key, params = {}) {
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

export function formatDuration(ms) {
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
  const own = (name) => (Object.prototype.hasOwnProperty.call(engineProblemsDa, name) ? engineProblemsDa[name] : null);
  return own(code) || (/_\d+$/.test(code) ? own(code.replace(/\d+$/, 'n')) : null);
}

// A problem the page made itself is worded already, in the language it was
// made in (`worded`); only the engine's English is reworded here.
export function localizeIssue(problem) {
  if (!problem || currentLanguage !== 'da' || typeof problem.code !== 'string' || !problem.code) return problem;
  if (problem.worded === true) return problem;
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

export function localizeReason(code, detail, fallback = '') {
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
