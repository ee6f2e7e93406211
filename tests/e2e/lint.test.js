// ESLint over the page. The modules in the folders of app/src/ and the
// translations in app/i18n/ are linted as modules. The files still joined into
// app.js share one scope with each other and with what app.js imports from the
// modules and the translations' lookup, so each sees the top-level names the
// others declare as its globals; a name nothing declares is a fault.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ESLint } = require('eslint');
const globals = require('globals');
const espree = require('espree');
const { app, srcDir, pageModules, pageScripts } = require('./load.js');

function topLevelNames(file, sourceType) {
  const ast = espree.parse(fs.readFileSync(file, 'utf8'), { ecmaVersion: 'latest', sourceType });
  const names = [];
  for (let node of ast.body) {
    if (node.type === 'ExportNamedDeclaration') node = node.declaration;
    else if (sourceType === 'module') continue;
    if (!node) continue;
    if ((node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration') && node.id) names.push(node.id.name);
    if (node.type === 'VariableDeclaration') {
      for (const d of node.declarations) if (d.id.type === 'Identifier') names.push(d.id.name);
    }
  }
  return names;
}

const asGlobals = (names) => Object.fromEntries(names.map((name) => [name, 'writable']));

test('the page passes the linter', async () => {
  const translations = fs.readdirSync(path.join(app, 'i18n')).map((name) => path.join(app, 'i18n', name));
  const scripts = pageScripts().map((name) => path.join(srcDir, name));
  const modules = pageModules().map((name) => path.join(srcDir, name));
  const translated = topLevelNames(path.join(app, 'i18n', 'lookup.js'), 'module');
  const imported = modules.flatMap((file) => topLevelNames(file, 'module'));
  const declared = new Map(scripts.map((file) => [file, topLevelNames(file, 'script')]));
  // Each joined file's globals: what the others and the modules declare.
  const sharedScopes = scripts.map((file) => {
    const others = [...declared].filter(([other]) => other !== file).flatMap(([, names]) => names);
    return { files: [path.relative(app, file)], languageOptions: { globals: asGlobals([...others, ...imported, ...translated]) } };
  });
  const rules = {
    'no-undef': ['error', { typeof: false }],
    'no-unused-vars': ['error', { vars: 'all', args: 'none', caughtErrors: 'none' }],
    'no-redeclare': 'error',
    'no-dupe-keys': 'error',
    'no-unreachable': 'error',
  };
  const eslint = new ESLint({
    cwd: app,
    overrideConfigFile: true,
    overrideConfig: [{
      files: ['**/*.js'],
      languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals: { ...globals.browser } },
      linterOptions: { reportUnusedDisableDirectives: 'error' },
      rules,
    }, {
      files: ['src/*/**/*.js', 'i18n/*.js'],
      languageOptions: { sourceType: 'module' },
    }, {
      files: scripts.map((file) => path.relative(app, file)),
      // Their top-level names are read by the other joined files.
      languageOptions: { sourceType: 'script' },
      rules: { 'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }] },
    }, ...sharedScopes],
  });
  const results = await eslint.lintFiles([...translations, ...scripts, ...modules]);
  const problems = results.flatMap((r) => r.messages.map((m) => `${path.relative(app, r.filePath)}:${m.line}: ${m.message} (${m.ruleId})`));
  assert.deepEqual(problems, []);
});
