// Static checks of the page's files: translation tables, keys in use, the
// document's fit with the front door's content security policy.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { app, srcDir, i18n, pageModules } = require('./load.js');

const sources = Object.fromEntries(pageModules().map((name) => [name, fs.readFileSync(path.join(srcDir, name), 'utf8')]));
const html = fs.readFileSync(path.join(app, 'index.html'), 'utf8');

function placeholders(value) {
  const texts = typeof value === 'string' ? [value] : Object.values(value);
  return [...new Set(texts.flatMap((text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1])))].sort();
}

function decode(text) {
  return text.replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'");
}

// The browser loads only what the start imports, directly or through others,
// and the workers a module starts by their address beside it.
test('the start reaches every module of the page through its imports', () => {
  const translations = fs.readdirSync(path.join(app, 'i18n')).filter((name) => name.endsWith('.js')).map((name) => `i18n/${name}`);
  const every = [...pageModules().map((name) => `src/${name}`), ...translations];
  const reached = new Set();
  const open = ['src/main.js'];
  while (open.length > 0) {
    const file = open.pop();
    if (reached.has(file)) continue;
    reached.add(file);
    const text = fs.readFileSync(path.join(app, file), 'utf8');
    for (const m of text.matchAll(/^\s*(?:import|export)\b[^'";]*?\bfrom\s*'([^']+)'|\bimport\(\s*'([^']+)'\s*\)|\bnew Worker\(new URL\('([^']+)', import\.meta\.url\)/gm)) {
      const name = m[1] || m[2] || m[3];
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(file), name));
      assert.ok(every.includes(target), `${file} imports ${name}, which is no module of the page`);
      open.push(target);
    }
  }
  assert.deepEqual(every.filter((file) => !reached.has(file)), []);
});

test('English and Danish hold the same keys, forms and placeholders', () => {
  const { en, da } = i18n.dictionaries;
  assert.deepEqual(Object.keys(da).sort(), Object.keys(en).sort());
  for (const key of Object.keys(en)) {
    const a = en[key];
    const b = da[key];
    assert.equal(typeof a, typeof b, key);
    if (typeof a === 'object') {
      assert.ok(typeof a.one === 'string' && typeof a.other === 'string', `${key} English plural pair`);
      assert.ok(typeof b.one === 'string' && typeof b.other === 'string', `${key} Danish plural pair`);
    } else {
      assert.ok(a !== '' && b !== '', `${key} has a value in both`);
    }
    assert.deepEqual(placeholders(b), placeholders(a), `${key} placeholders`);
  }
});

test('every key the page uses exists', () => {
  const used = new Set();
  for (const [name, text] of Object.entries(sources)) {
    for (const m of text.matchAll(/'([a-z][A-Za-z]*\.[A-Za-z][A-Za-z0-9_.-]*)'/g)) used.add(m[1]);
    assert.ok(!/\bt\(`/.test(text), `${name} builds a key from a template; use literal keys`);
  }
  for (const m of html.matchAll(/data-i18n(?:-placeholder|-title|-aria-label)?="([^"]+)"/g)) used.add(m[1]);
  const missing = [...used].filter((key) => !(key in i18n.dictionaries.en));
  assert.deepEqual(missing, []);
});

test('the document carries the English texts of its keys', () => {
  const attrs = { 'data-i18n-placeholder': 'placeholder', 'data-i18n-title': 'title', 'data-i18n-aria-label': 'aria-label' };
  for (const tag of html.matchAll(/<(\w+)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*>/g)) {
    const attributes = Object.fromEntries([...tag[2].matchAll(/([\w-]+)(?:="([^"]*)")?/g)].map((m) => [m[1], m[2] === undefined ? '' : decode(m[2])]));
    for (const [keyAttr, shown] of Object.entries(attrs)) {
      if (attributes[keyAttr]) assert.equal(attributes[shown], i18n.dictionaries.en[attributes[keyAttr]], `${attributes[keyAttr]} on ${tag[1]}`);
    }
    if (attributes['data-i18n']) {
      const rest = html.slice(tag.index + tag[0].length);
      assert.equal(decode(rest.slice(0, rest.indexOf('<'))), i18n.dictionaries.en[attributes['data-i18n']], attributes['data-i18n']);
    }
  }
});

test('the document fits the content security policy', () => {
  assert.ok(!/<style[\s>]/i.test(html), 'no style element');
  assert.ok(!/\sstyle=/i.test(html), 'no style attribute');
  assert.ok(!/\son[a-z]+=/i.test(html), 'no inline event handler');
  assert.ok(!/javascript:/i.test(html), 'no script address');
  for (const script of html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)) {
    assert.match(script[1], /\ssrc="\/[a-z0-9.]+(\/[a-z0-9.]+)?"/, 'scripts come from the engine');
    assert.equal(script[2].trim(), '', 'no inline script');
  }
  const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
  const headOrder = ['<meta charset="utf-8">', 'name="viewport"', '<title>Tarvolin</title>', 'href="/drask.svg"', 'href="/styles.css"', 'type="module" src="/src/main.js"'];
  const positions = headOrder.map((part) => head.indexOf(part));
  assert.ok(positions.every((p) => p >= 0), `head holds ${headOrder.join(', ')}`);
  assert.deepEqual([...positions].sort((a, b) => a - b), positions, 'head in order');
  for (const [name, text] of Object.entries(sources)) {
    assert.ok(!/setAttribute\(\s*'style'/.test(text) && !/\.innerHTML\s*=/.test(text) && !/\beval\(|new Function\(/.test(text), `${name} keeps to the policy`);
  }
});

test('every element the script asks for by id is in the document', () => {
  const ids = new Set([...html.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]));
  const wanted = new Set();
  for (const text of Object.values(sources)) {
    for (const m of text.matchAll(/\$\('([^']+)'\)/g)) wanted.add(m[1]);
    for (const m of text.matchAll(/\$\(`\$\{side\}-([a-z-]+)`\)/g)) for (const side of ['local', 'remote']) wanted.add(`${side}-${m[1]}`);
  }
  const optional = new Set(['item-hint', 'local-perms-column']);
  const missing = [...wanted].filter((id) => !ids.has(id) && !optional.has(id));
  assert.deepEqual(missing, []);
});

// The codes the page knows, read from their one literal line as a reader of
// the page's files finds them.
function knownCodeList() {
  const lines = Object.values(sources).join('\n').split('\n').filter((line) => line.includes('const knownCodes = new Set(['));
  assert.equal(lines.length, 1);
  const m = /^export const knownCodes = new Set\(\[((?:'[A-Z0-9_]+'(?:, )?)+)\]\);$/.exec(lines[0]);
  assert.ok(m, 'one line, single-quoted codes separated by ", "');
  assert.ok(!m[1].includes(']'));
  return m[1].split(', ').map((code) => code.slice(1, -1));
}

test('the known codes stand as one literal line of the agreed form', () => {
  const codes = knownCodeList();
  assert.equal(new Set(codes).size, codes.length, 'no code twice');
  for (const code of ['BUSY', 'UNKNOWN_ACTION', 'LOCAL_PATH_NOT_FOUND', 'EPSV', 'ZIP_UNSUPPORTED']) assert.ok(codes.includes(code), code);
});

// Every problem the engine can send reaches the assistant as its code, not
// as UNCLASSIFIED: an update plan's outcome, a watch's conflict or an edit's
// refusal is what a person asks about.
test('the known codes hold every code the engine can send', () => {
  const header = fs.readFileSync(path.join(app, '..', 'core', 'problem_codes.h'), 'utf8');
  const start = header.indexOf('namespace tarvolin::codes {');
  assert.ok(start >= 0);
  const block = header.slice(start, header.indexOf('}  // namespace tarvolin::codes', start));
  const engineCodes = [...block.matchAll(/\{"([A-Z0-9_]+)"\}/g)].map((m) => m[1]);
  for (const code of ['PLAN_UNCERTAIN', 'WATCH_CONFLICT', 'EDIT_CONFLICT']) assert.ok(engineCodes.includes(code), code);
  const codes = new Set(knownCodeList());
  assert.deepEqual(engineCodes.filter((code) => !codes.has(code)), []);
});

test('the Danish engine wording is texts and cases of texts', () => {
  const isText = (v) => (typeof v === 'string' && v !== '') || (v !== null && typeof v === 'object' && typeof v.one === 'string' && typeof v.other === 'string');
  for (const [code, entry] of Object.entries(i18n.engineProblemsDa)) {
    assert.match(code, /^[A-Z][A-Z0-9_]*(_n)?$/, code);
    const own = Object.keys(entry).filter((k) => k !== 'cases');
    assert.ok(own.every((k) => (k === 'title' || k === 'next') && isText(entry[k])), `${code}: title and next are texts`);
    for (const [name, chosen] of Object.entries(entry.cases || {})) {
      assert.ok(Object.keys(chosen).length > 0, `${code}/${name}`);
      for (const [k, v] of Object.entries(chosen)) assert.ok((k === 'title' || k === 'next') && isText(v), `${code}/${name}: ${k}`);
    }
  }
});

// A rule left open swallows every rule after it into a block the browser
// drops, so whole areas lose their styles without a single error.
test('every rule of the style sheet closes where it opens, and only at-rules hold rules', () => {
  const sheet = fs.readFileSync(path.join(app, 'styles.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  const open = [];
  let head = '';
  let line = 1;
  for (const c of sheet) {
    if (c === '\n') line += 1;
    if (c === '{') {
      const inside = open[open.length - 1];
      assert.ok(!inside || inside.head.startsWith('@'), `line ${line}: "${head.trim()}" opens inside the rule "${inside && inside.head}" of line ${inside && inside.line}`);
      open.push({ head: head.trim(), line });
      head = '';
    } else if (c === '}') {
      assert.ok(open.pop(), `line ${line}: a brace closes what never opened`);
      head = '';
    } else if (c === ';') {
      head = '';
    } else {
      head += c;
    }
  }
  assert.deepEqual(open.map((rule) => `${rule.head} (line ${rule.line})`), [], 'rules left open at the end');
});

test('the persona pictures and the logo are served from the app folder', () => {
  for (const name of ['01-master', '02-welcome', '03-present-right', '05-thinking', '07-listening', '12-attention']) {
    const file = path.join(app, 'brand/ondri/v1/web', `${name}-320.webp`);
    const head = fs.readFileSync(file).subarray(0, 12);
    assert.equal(head.toString('latin1', 0, 4), 'RIFF', name);
    assert.equal(head.toString('latin1', 8, 12), 'WEBP', name);
  }
  assert.match(fs.readFileSync(path.join(app, 'drask.svg'), 'utf8'), /^<svg[\s\S]*<\/svg>\s*$/);
});
