// ESLint over the page: every file of app/src/ and the translations in
// app/i18n/ is a module, so a name a file neither declares nor imports is a
// fault, and so is one it declares or imports and never uses. Import cycles
// and crossings of the layers are scripts/check-imports' part.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ESLint } = require('eslint');
const globals = require('globals');
const { app, srcDir, pageModules } = require('./load.js');

test('the page passes the linter', async () => {
  const translations = fs.readdirSync(path.join(app, 'i18n')).map((name) => path.join(app, 'i18n', name));
  const modules = pageModules().map((name) => path.join(srcDir, name));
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
      languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: { ...globals.browser } },
      linterOptions: { reportUnusedDisableDirectives: 'error' },
      rules,
    }],
  });
  const results = await eslint.lintFiles([...translations, ...modules]);
  const problems = results.flatMap((r) => r.messages.map((m) => `${path.relative(app, r.filePath)}:${m.line}: ${m.message} (${m.ruleId})`));
  assert.deepEqual(problems, []);
});
