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

test('engine problems are worded in Danish by code', () => {
  const busy = { stage: 'Wait', code: 'BUSY', title: 'Tarvolin already runs 4 transfers', next: 'The transfer waits in the queue and starts when a running transfer finishes.', warning: false, noRetry: true };
  assert.equal(inLanguage('en', () => i18n.localizeIssue(busy)), busy, 'English returns the same record');
  const danish = inLanguage('da', () => i18n.localizeIssue(busy));
  assert.equal(danish.title, 'Tarvolin kører allerede 4 overførsler');
  assert.match(danish.next, /venter i køen/);
  assert.equal(danish.stage, 'Wait');
  assert.equal(danish.code, 'BUSY');
  assert.equal(danish.noRetry, true);

  const mixed = inLanguage('da', () => i18n.localizeIssue({ code: 'LOCAL_PATH_NOT_FOUND', title: 'The local path was not found', next: 'A sentence the table does not know.' }));
  assert.equal(mixed.title, 'Den lokale sti blev ikke fundet');
  assert.equal(mixed.next, 'A sentence the table does not know.');

  const unknown = { code: 'NOT_IN_TABLE', title: 'The local path was not found', next: '' };
  assert.equal(inLanguage('da', () => i18n.localizeIssue(unknown)), unknown);
  const noCode = { title: 'The local path was not found' };
  assert.equal(inLanguage('da', () => i18n.localizeIssue(noCode)), noCode);

  const stalled = inLanguage('da', () => i18n.localizeIssue({ code: 'TRANSFER_STALLED', title: 'The transfer stopped making progress', next: 'No data moved for 2 minutes. Check the network and the server, then try again. The destination may hold a partial or temporary file.' }));
  assert.match(stalled.next, /2 minutter/);
  const limit = inLanguage('da', () => i18n.localizeIssue({ code: 'TRANSFER_TIME_LIMIT', title: 'The transfer reached the 1 hour limit', next: '' }));
  assert.equal(limit.title, 'Overførslen nåede grænsen på 1 time');
  assert.equal(i18n.durationDa('1 hour 2 minutes 1 second 3 seconds'), '1 time 2 minutter 1 sekund 3 sekunder');
});

test('key, backup, history and store problems have Danish titles and next steps', () => {
  const cases = [
    ['SSH_KEY_NAME', 'Choose a shorter comment', 'Vælg en kortere kommentar'],
    ['SSH_KEY_NAME', 'Use at most 1,024 characters without line breaks or control characters.', 'Brug højst 1.024 tegn uden linjeskift eller kontroltegn.'],
    ['SSH_KEY_NOT_FOUND', 'This SSH key changed after you chose it', 'SSH-nøglen blev ændret, efter du valgte den'],
    ['AUTHORIZED_KEYS_REPLACE', 'This server cannot replace authorized_keys safely', 'Denne server kan ikke erstatte authorized_keys sikkert'],
    ['BACKUP_VERSION', 'Update Tarvolin, then import the backup again.', 'Opdatér Tarvolin, og importér så sikkerhedskopien igen.'],
    ['HISTORY_FILTER', 'This result filter is unknown', 'Dette resultatfilter er ukendt'],
    ['QUEUE_STORE', 'The transfer queue could not be saved or restored', 'Overførselskøen kunne ikke gemmes eller gendannes'],
    ['VERIFY_SKIPPED', 'The transfer was not verified', 'Overførslen blev ikke kontrolleret'],
    ['RELAY_TOO_LARGE', 'This is larger than 20 GiB, the most Tarvolin copies between servers at once', 'Dette er større end 20 GiB, som er det meste, Tarvolin kopierer mellem servere ad gangen'],
  ];
  for (const [code, english, danish] of cases) {
    const shown = inLanguage('da', () => i18n.localizeIssue({ stage: 'S', code, title: english, next: english }));
    assert.equal(shown.title, danish, `${code}: ${english}`);
    assert.equal(shown.next, danish, `${code}: ${english}`);
    assert.equal(shown.code, code);
  }
  // A reason text the engine names under VERIFY_SKIPPED is its own sentence and stays as sent.
  const reason = 'A reason the engine wrote.';
  assert.equal(inLanguage('da', () => i18n.localizeIssue({ code: 'VERIFY_SKIPPED', title: 'Some files were not verified', next: reason })).next, reason);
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
  i18n.onChange((code) => heard.push(`a:${code}`));
  i18n.onChange((code) => heard.push(`b:${code}`));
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
test('no table of the translation file names a key twice', () => {
  const source = require('node:fs').readFileSync(require('node:path').join(__dirname, '../../app/i18n.js'), 'utf8');
  const tables = source.split(/^(?=  [a-z]{2}: \{$|const [A-Za-z]+ = \{$)/m);
  const repeated = [];
  for (const table of tables) {
    const seen = new Set();
    for (const [, key] of table.matchAll(/^ {4}"?([A-Za-z0-9_.-]+)"?: /gm)) {
      if (seen.has(key)) repeated.push(key);
      seen.add(key);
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
