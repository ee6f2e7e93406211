// The translation runtime: lookups, plurals, placeholders, engine problems.
const test = require('node:test');
const assert = require('node:assert/strict');
const { i18n } = require('./load.js');

function inLanguage(code, fn) {
  i18n.setLanguage(code, { save: false });
  try {
    return fn();
  } finally {
    i18n.setLanguage('en', { save: false });
  }
}

test('lookups fall back to English, then to the key', () => {
  i18n.dictionaries.en['test.onlyEnglish'] = 'Only English';
  try {
    assert.equal(inLanguage('da', () => i18n.t('test.onlyEnglish')), 'Only English');
    assert.equal(inLanguage('da', () => i18n.t('no.such.key')), 'no.such.key');
    assert.equal(inLanguage('da', () => i18n.t('common.tryAgain')), 'Prøv igen');
  } finally {
    delete i18n.dictionaries.en['test.onlyEnglish'];
  }
});

test('placeholders take numbers in the language format and texts as written', () => {
  const cases = [
    ['en', { count: 1234, total: 5 }, '1,234 of 5 items match'],
    ['da', { count: 1234, total: 5 }, '1.234 af 5 elementer passer'],
    ['en', { count: '1234', total: '5' }, '1234 of 5 items match'],
    ['da', { count: '1234', total: null }, '1234 af  elementer passer'],
    ['en', { count: 3 }, '3 of {total} items match'],
  ];
  for (const [lang, params, expected] of cases) assert.equal(inLanguage(lang, () => i18n.t('panel.matchCount', params)), expected);
});

test('plural pairs follow the locale rules', () => {
  const cases = [['en', 1, '1 item'], ['en', 0, '0 items'], ['en', 2, '2 items'], ['da', 1, '1 element'], ['da', 2, '2 elementer']];
  for (const [lang, count, expected] of cases) assert.equal(inLanguage(lang, () => i18n.t('panel.itemCount', { count })), expected);
});

test('engine problems are worded in Danish by code, case and parameters', () => {
  const busy = { stage: 'Wait', code: 'BUSY', title: 'Tarvolin already runs 1234 transfers', next: 'The transfer waits in the queue and starts when a running transfer finishes.', noRetry: true, parameters: { count: 1234, case: 'transfers' } };
  assert.equal(inLanguage('en', () => i18n.localizeIssue(busy)), busy, 'English returns the same record');
  const danish = inLanguage('da', () => i18n.localizeIssue(busy));
  assert.equal(danish.title, 'Tarvolin kører allerede 1.234 overførsler');
  assert.match(danish.next, /venter i køen/);
  assert.equal(danish.stage, 'Wait');
  assert.equal(danish.code, 'BUSY');
  assert.equal(danish.noRetry, true);
  assert.equal(danish.parameters, busy.parameters);

  const cases = [
    ['one wording, no parameters', { code: 'LOCAL_PATH_NOT_FOUND', title: 'The local path was not found', next: 'Refresh the local folder and select the current file or folder.' }, 'Den lokale sti blev ikke fundet', 'Opdater den lokale mappe, og vælg den aktuelle fil eller mappe.'],
    ['the case picks the wording', { code: 'BUSY', title: 'Tarvolin is already reading several folders on this server', next: 'Wait a moment, then try again.', parameters: { case: 'reads' } }, 'Tarvolin læser allerede flere mapper på denne server', 'Vent et øjeblik, og prøv så igen.'],
    ['a code-wide title beside a case', { code: 'TRANSFER_STALLED', title: 'The transfer stopped making progress', next: 'No data moved for 2 minutes. x', parameters: { case: 'file', stall: 120000 } }, 'Overførslen gik i stå', /^Der blev ikke overført data i 2 minutter\./],
    ['durations in whole units', { code: 'TRANSFER_TIME_LIMIT', title: 'The transfer reached the 1 hour limit', next: '', parameters: { limit: 3600000 } }, 'Overførslen nåede grænsen på 1 time', ''],
    ['short durations in milliseconds', { code: 'COPY_TIME_LIMIT', title: 'The copy reached the 250ms limit', next: 'x', parameters: { limit: 250 } }, 'Kopieringen nåede grænsen på 250 millisekunder', /^Elementer/],
    ['a plural by count', { code: 'LOCAL_NAMES_SKIPPED', title: 't', next: '1 item was left out', parameters: { count: 1 } }, 'Nogle elementer i mappen kan ikke vises', /^1 element blev udeladt, fordi navnet/],
    ['a family of numbered codes', { code: 'FTP_426', title: 'The file channel could not complete', next: 'x', parameters: { case: 'channel', reply: 426 } }, 'Filkanalen kunne ikke gennemføres', /passiv FTP/],
    ['a name as it was sent', { code: 'SSH_CONFIG', title: 't', next: 'n', parameters: { case: 'badAddress', host: 'web 1' } }, 'Din SSH-konfiguration angiver en adresse, Tarvolin ikke kan bruge', 'Tjek HostName og Port for web 1 i ~/.ssh/config.'],
    ['a missing parameter keeps the English', { code: 'SSH_CONFIG', title: 't', next: 'Check the HostName and Port for x in ~/.ssh/config.', parameters: { case: 'badAddress' } }, 'Din SSH-konfiguration angiver en adresse, Tarvolin ikke kan bruge', 'Check the HostName and Port for x in ~/.ssh/config.'],
    ['an unknown case keeps the English', { code: 'BUSY', title: 'A new kind of wait', next: 'Wait.', parameters: { case: 'later' } }, 'A new kind of wait', 'Wait.'],
    ['a reworded next step keeps the English', { code: 'TRANSFER_CANCELLED', title: 'Transfer stopped', next: 'Check the destination. Temporary file: .x.part', parameters: { case: 'file', nextReworded: true } }, 'Overførslen blev stoppet', 'Check the destination. Temporary file: .x.part'],
    ['parameters that are not a record count as none', { code: 'TRANSFER_FILTER_INVALID', title: 'This filter pattern cannot be used: a/b', next: 'x', parameters: ['a/b'] }, 'This filter pattern cannot be used: a/b', /^Brug ét navn pr\. linje/],
  ];
  for (const [what, problem, title, next] of cases) {
    const shown = inLanguage('da', () => i18n.localizeIssue(problem));
    assert.equal(shown.title, title, what);
    if (next instanceof RegExp) assert.match(shown.next, next, what);
    else assert.equal(shown.next, next, what);
    assert.equal(shown.code, problem.code, what);
  }

  const unknown = { code: 'NOT_IN_TABLE', title: 'The local path was not found', next: '' };
  assert.equal(inLanguage('da', () => i18n.localizeIssue(unknown)), unknown);
  const noCode = { title: 'The local path was not found' };
  assert.equal(inLanguage('da', () => i18n.localizeIssue(noCode)), noCode);
  // The page's own problem under an engine code was worded when it was made.
  const pageMade = { code: 'ONDRI_FILE_UNAVAILABLE', title: 'Filen kunne ikke læses', next: '', worded: true };
  assert.equal(inLanguage('da', () => i18n.localizeIssue(pageMade)), pageMade);
  const engineMade = { code: 'ONDRI_FILE_UNAVAILABLE', title: 'Use SFTP to ask Ondri about server files', next: 'x' };
  assert.notEqual(inLanguage('da', () => i18n.localizeIssue(engineMade)).title, engineMade.title);
  // A skipped verification's next step is the reason's own sentence and stays as sent.
  const reason = 'A reason the engine wrote.';
  const skipped = inLanguage('da', () => i18n.localizeIssue({ code: 'VERIFY_SKIPPED', title: 'Some files were not verified', next: reason, parameters: { case: 'some' } }));
  assert.deepEqual([skipped.title, skipped.next], ['Nogle filer blev ikke kontrolleret', reason]);
});

test('coded reasons fall back to the engine wording', () => {
  i18n.dictionaries.en['reason.TEST_REASON'] = 'Skipped {name} on {host}';
  i18n.dictionaries.da['reason.TEST_REASON'] = 'Sprang {name} over på {host}';
  try {
    assert.equal(i18n.localizeReason('NOPE', {}, 'engine text'), 'engine text');
    assert.equal(i18n.localizeReason('', {}, 'engine text'), 'engine text');
    assert.equal(i18n.localizeReason('TEST_REASON', { name: 'a' }, 'engine text'), 'engine text');
    assert.equal(i18n.localizeReason('TEST_REASON', 'not a record', 'fallback'), 'fallback');
    assert.equal(inLanguage('da', () => i18n.localizeReason('TEST_REASON', { name: 'a', host: 'h' }, 'x')), 'Sprang a over på h');
  } finally {
    delete i18n.dictionaries.en['reason.TEST_REASON'];
    delete i18n.dictionaries.da['reason.TEST_REASON'];
  }
});

test('the language comes from storage, else from the browser', () => {
  const stored = new Map();
  globalThis.localStorage = { getItem: (k) => (stored.has(k) ? stored.get(k) : null), setItem: (k, v) => stored.set(k, String(v)) };
  try {
    const cases = [[{ language: 'da-DK' }, 'da'], [{ language: 'da' }, 'da'], [{ language: 'DA' }, 'da'], [{ language: 'dav' }, 'en'], [{ language: 'en-GB' }, 'en'], [{}, 'en']];
    for (const [nav, expected] of cases) assert.equal(i18n.detectLanguage(nav), expected, JSON.stringify(nav));
    assert.equal(stored.size, 0, 'detecting stores nothing');
    i18n.setLanguage('da');
    assert.equal(stored.get('tarvolin-language'), 'da');
    assert.equal(i18n.detectLanguage({ language: 'en-US' }), 'da');
    assert.equal(i18n.setLanguage('xx', { save: false }), 'en');
    globalThis.localStorage = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    assert.equal(i18n.detectLanguage({ language: 'da-DK' }), 'da');
    assert.equal(i18n.setLanguage('da'), 'da', 'a refused write still changes the language');
  } finally {
    delete globalThis.localStorage;
    i18n.setLanguage('en', { save: false });
  }
});

test('listeners hear every change in order', () => {
  const heard = [];
  i18n.onLanguageChange((code) => heard.push(`a:${code}`));
  i18n.onLanguageChange((code) => heard.push(`b:${code}`));
  i18n.setLanguage('da', { save: false });
  i18n.setLanguage('en', { save: false });
  assert.deepEqual(heard, ['a:da', 'b:da', 'a:en', 'b:en']);
});

test('dates follow the locale short form', () => {
  const when = new Date(2026, 10, 27, 15, 4, 5).getTime();
  assert.equal(inLanguage('en', () => i18n.formatDate(when)), '11/27/2026');
  assert.equal(inLanguage('da', () => i18n.formatDate(when)), '27.11.2026');
  assert.match(inLanguage('da', () => i18n.formatTime(when)), /^15[.:]04[.:]05$/);
  // Formatters are kept between calls: a change of language must not reuse the other one's.
  assert.equal(inLanguage('en', () => i18n.formatDate(when)), '11/27/2026');
  assert.equal(inLanguage('en', () => i18n.formatDateTime(when)), new Date(when).toLocaleString('en-US', {
    year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit',
  }));
  assert.match(inLanguage('da', () => i18n.formatDateTime(when)), /^27\.11\.2026[ ,.]+15[.:]04$/);
});

// A key written twice in one table silently keeps only its last text, so an
// edit to the first copy would never show.
test('no table of the translation files names a key twice', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const folder = path.join(__dirname, '../../app/i18n');
  const repeated = [];
  for (const name of ['en.js', 'da.js']) {
    const source = fs.readFileSync(path.join(folder, name), 'utf8');
    for (const table of source.split(/^(?=export const [A-Za-z]+ = \{$)/m)) {
      const seen = new Set();
      // The engine problems' table is keyed by code, a code's texts below it.
      const keys = table.startsWith('export const engineProblemsDa') ? /^ {2}([A-Za-z0-9_]+): \{/gm : /^ {2}"?([A-Za-z0-9_.-]+)"?: /gm;
      for (const [, key] of table.matchAll(keys)) {
        if (seen.has(`${name} ${key}`)) repeated.push(`${name} ${key}`);
        seen.add(`${name} ${key}`);
      }
    }
  }
  assert.deepEqual(repeated, []);
});

// The engine names why it skipped an imported server or left a file
// unverified by a code; the page words the code itself. A code with no
// wording, or with only the English one, shows the engine's English in a
// Danish page, so every code the engine's sources can send is looked up here.
test('every reason code the engine sends has its English and Danish wording', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const root = path.join(__dirname, '../..');
  const read = (file) => fs.readFileSync(path.join(root, file), 'utf8');
  const constants = new Map([...read('core/problem_codes.h').matchAll(/std::string_view (\w+)\{"(\w+)"\}/g)].map((m) => [m[1], m[2]]));
  // The named values an import reason may carry: the fields of its detail record.
  const detailBlock = read('servers/site_import.h').split('#define TARVOLIN_REASON_DETAIL_FIELDS(X)')[1].split('\n').filter((line, i, lines) => i === 0 || lines[i - 1].trimEnd().endsWith('\\'));
  const importDetail = new Set(detailBlock.flatMap((line) => [...line.matchAll(/X\([^,]+, (\w+), \w+\)/g)].map((m) => m[1])));
  assert.ok(importDetail.has('name') && importDetail.has('count') && importDetail.has('protocol'), 'the detail fields were found');

  const sent = new Map();  // key -> names of the detail the engine fills
  const importSources = fs.readdirSync(path.join(root, 'servers'))
    .filter((name) => /^site_(import|backup).*\.cpp$/.test(name) && !/_(test|fuzz)\.cpp$/.test(name) && name !== 'site_import_problems.cpp');
  for (const name of importSources) {
    for (const line of read(`servers/${name}`).split('\n')) {
      for (const [, constant] of line.matchAll(/codes::(\w+)/g)) {
        const code = constants.get(constant);
        if (!code || !code.startsWith('IMPORT_')) continue;
        sent.set(line.includes('noteCode') ? `import.note.${code}` : `reason.${code}`, importDetail);
      }
    }
  }
  for (const [, code, call] of read('transfer/verify.cpp').matchAll(/skipOf\("(\w+)",([\s\S]*?)\);/g)) {
    sent.set(`reason.${code}`, new Set([...call.matchAll(/\{"(\w+)", /g)].map((m) => m[1])));
  }
  for (const code of ['IMPORT_NO_HOST', 'IMPORT_MERGED', 'IMPORT_BOOKMARK_FILE', 'IMPORT_MORE_SKIPPED', 'VERIFY_HASH_FAILED']) {
    assert.ok(sent.has(`reason.${code}`), `the search of the engine's sources finds ${code}`);
  }

  const { en, da } = i18n.dictionaries;
  const problems = [];
  for (const [key, detail] of sent) {
    if (en[key] === undefined) problems.push(`${key}: no English wording`);
    else if (da[key] === undefined) problems.push(`${key}: no Danish wording`);
    else if (JSON.stringify(da[key]) === JSON.stringify(en[key])) problems.push(`${key}: the Danish is the English`);
    else {
      const texts = typeof en[key] === 'object' ? Object.values(en[key]) : [en[key]];
      const missing = texts.flatMap((text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1])).filter((name) => !detail.has(name));
      if (missing.length > 0) problems.push(`${key}: the engine never fills ${missing.join(', ')}`);
    }
  }
  for (const key of Object.keys(en).filter((k) => k.startsWith('reason.'))) {
    if (da[key] === undefined || JSON.stringify(da[key]) === JSON.stringify(en[key])) problems.push(`${key}: not in Danish`);
  }
  assert.deepEqual(problems, []);

  const skipped = { code: 'IMPORT_BOOKMARK_PROTOCOL', detail: { protocol: 'DAV' }, reason: 'Tarvolin supports SFTP, FTP and FTPS; this bookmark uses DAV' };
  assert.equal(i18n.localizeReason(skipped.code, skipped.detail, skipped.reason), skipped.reason);
  assert.equal(inLanguage('da', () => i18n.localizeReason(skipped.code, skipped.detail, skipped.reason)), 'Tarvolin understøtter SFTP, FTP og FTPS; dette bogmærke bruger DAV');
  assert.equal(inLanguage('da', () => i18n.localizeReason('IMPORT_MORE_SKIPPED', { count: 1200 }, '')), '1.200 servere mere blev sprunget over');
});
