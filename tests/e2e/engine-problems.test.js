// Reads the engine's problem catalogues from its C++ sources and checks that
// the page can word in Danish every problem the engine can send, from
// parameters the engine really sends.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { i18n } = require('./load.js');

const root = path.resolve(__dirname, '../..');
const folders = ['core', 'ftp', 'sftp', 'demo', 'servers', 'transfer', 'files', 'documents', 'archive', 'sync', 'assistant', 'engine'];

function engineSources() {
  const files = [];
  for (const folder of folders) {
    for (const name of fs.readdirSync(path.join(root, folder))) {
      if (/\.(cpp|h)$/.test(name) && !/_(test|fuzz)(_.*)?\.(cpp|h)$/.test(name)) files.push(fs.readFileSync(path.join(root, folder, name), 'utf8'));
    }
  }
  return files;
}

// The text of a call's arguments, from just after its opening parenthesis to
// the matching one; string literals may hold parentheses.
function argumentsAt(text, open) {
  let depth = 1;
  for (let i = open + 1; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      for (i++; i < text.length && text[i] !== '"'; i++) if (text[i] === '\\') i++;
    } else if (c === '(') depth++;
    else if (c === ')' && --depth === 0) return text.slice(open + 1, i);
  }
  return '';
}

function catalogue() {
  const header = fs.readFileSync(path.join(root, 'core/problem_codes.h'), 'utf8');
  const codeOf = new Map([...header.matchAll(/inline constexpr std::string_view (\w+)\{"([A-Z0-9_]+)"\};/g)].map((m) => [m[1], m[2]]));
  // The families whose code ends in the peer's number.
  codeOf.set('ftpReply', 'FTP_n');
  codeOf.set('sftpStatus', 'SFTP_STATUS_n');
  const situationsText = header.slice(header.indexOf('namespace tarvolin::situations {'));
  const situations = new Map();
  for (const m of situationsText.matchAll(/namespace (\w+) \{\n([\s\S]*?)\n\}/g)) {
    assert.ok(codeOf.has(m[1]), `situations of ${m[1]} belong to a code`);
    // A second block for one code would hide the first one's names from this check.
    assert.ok(!situations.has(codeOf.get(m[1])), `the situations of ${m[1]} are declared in one block`);
    situations.set(codeOf.get(m[1]), [...m[2].matchAll(/\{"(\w+)"\}/g)].map((s) => s[1]));
  }

  const sources = engineSources();
  const sent = new Set();
  const params = new Map();
  const addParams = (code, text) => {
    if (!params.has(code)) params.set(code, new Set());
    for (const m of text.matchAll(/\{"(\w+)",/g)) params.get(code).add(m[1]);
  };
  // What each function that makes a problem gives: the codes it makes itself
  // and the functions it hands the work to.
  const functions = new Map();
  for (const text of sources) {
    for (const m of text.matchAll(/^problem (\w+)\(([^)]*)\)[^;{]*\{\n([\s\S]*?)^\}/gm)) {
      const entry = functions.get(m[1]) || { codes: new Set(), calls: new Set() };
      for (const c of m[3].matchAll(/makeProblem\(\s*[^,;]*?,\s*codes::(\w+)/g)) entry.codes.add(codeOf.get(c[1]));
      for (const c of m[3].matchAll(/(?:problems::)?\b(\w+)\(/g)) if (c[1] !== m[1]) entry.calls.add(c[1]);
      functions.set(m[1], entry);
    }
    for (const m of text.matchAll(/makeProblem\(/g)) {
      const args = argumentsAt(text, m.index + m[0].length - 1);
      const code = /^\s*[^,;]*?,\s*codes::(\w+)/.exec(args);
      if (!code) continue;
      assert.ok(codeOf.has(code[1]), `codes::${code[1]} is a code of the catalogue`);
      sent.add(codeOf.get(code[1]));
      addParams(codeOf.get(code[1]), args);
    }
  }
  const codesOf = (name, seen = new Set()) => {
    const entry = functions.get(name);
    if (!entry || seen.has(name)) return new Set();
    seen.add(name);
    const out = new Set(entry.codes);
    for (const call of entry.calls) for (const code of codesOf(call, seen)) out.add(code);
    return out;
  };
  // Parameters a caller hands to a constructor that passes them on.
  for (const text of sources) {
    for (const m of text.matchAll(/\b(\w+)\(/g)) {
      if (!functions.has(m[1])) continue;
      const args = argumentsAt(text, m.index + m[0].length - 1);
      if (!args.includes('{"')) continue;
      for (const code of codesOf(m[1])) addParams(code, args);
    }
  }
  return { sent, params, situations };
}

const { sent, params, situations } = catalogue();
const wording = i18n.engineProblemsDa;

function placeholders(value) {
  const texts = typeof value === 'string' ? [value] : [value.one, value.other];
  return texts.flatMap((text) => [...text.matchAll(/\{([A-Za-z0-9_]+)(?::\w+)?\}/g)].map((m) => m[1]));
}

test('the sources show the codes, wordings and parameters the engine sends', () => {
  for (const code of ['BUSY', 'OPERATION_FAILED', 'TRASH_UNAVAILABLE', 'COPY_TOO_LARGE', 'PREVIEW_BINARY', 'FTP_n', 'SFTP_STATUS_n']) assert.ok(sent.has(code), code);
  // Reasons of a skipped import are never sent as a problem.
  assert.ok(!sent.has('IMPORT_NO_HOST'));
  assert.deepEqual([...params.get('COPY_TOO_LARGE')].sort(), ['items', 'size']);
  assert.ok(params.get('BUSY').has('count'), 'a caller hands the count of running transfers on');
  assert.ok(params.get('SSH_CONFIG').has('host'), 'a local wrapper hands the host on');
  assert.ok(situations.get('BUSY').includes('reads'));
});

test('every problem the engine can send has Danish wording', () => {
  const missing = [...sent].filter((code) => !Object.prototype.hasOwnProperty.call(wording, code));
  assert.deepEqual(missing, [], 'codes without Danish');
  const stale = Object.keys(wording).filter((code) => !sent.has(code));
  assert.deepEqual(stale, [], 'Danish for codes the engine does not send');
});

test('every wording of a code is worded in Danish, title and next step', () => {
  // The next step of a skipped verification is the reason's own sentence.
  const englishNext = new Set(['VERIFY_SKIPPED']);
  for (const code of sent) {
    const entry = wording[code];
    const cases = entry.cases || {};
    const names = situations.get(code) || [];
    for (const name of Object.keys(cases)) assert.ok(names.includes(name), `${code}: the engine has no wording "${name}"`);
    for (const name of names.length ? names : [null]) {
      const chosen = name === null ? {} : cases[name] || {};
      const where = name === null ? code : `${code}/${name}`;
      assert.ok((chosen.title || entry.title) !== undefined, `${where} has a title`);
      if (!englishNext.has(code)) assert.ok((chosen.next || entry.next) !== undefined, `${where} has a next step`);
    }
  }
});

test('Danish placeholders name parameters the engine sends for that code', () => {
  for (const [code, entry] of Object.entries(wording)) {
    const texts = [entry.title, entry.next, ...Object.values(entry.cases || {}).flatMap((c) => [c.title, c.next])].filter((v) => v !== undefined);
    for (const text of texts) {
      for (const name of placeholders(text)) assert.ok(params.get(code)?.has(name), `${code}: {${name}} is not a parameter the engine sends`);
    }
  }
});
