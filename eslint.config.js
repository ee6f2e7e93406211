// ESLint over the page, for the lint test, the `eslint` command and an editor
// alike: every file of app/src/ and the translations in app/i18n/ is a module,
// so a name a file neither declares nor imports is a fault, and so is one it
// declares or imports and never uses. Import cycles and crossings of the
// layers are scripts/check-imports' part. ESLint and `globals` are the page
// tests' packages, so they are found from tests/e2e.
const path = require('node:path');
const { createRequire } = require('node:module');

const globals = createRequire(path.join(__dirname, 'tests/e2e/package.json'))('globals');

module.exports = [
  // Only the page is linted; the tests, benchmarks and builds are plain
  // programs of their own.
  { ignores: ['**/*', '!app/', '!app/src/', '!app/src/**/', '!app/src/**/*.js', '!app/i18n/', '!app/i18n/*.js'] },
  {
    files: ['app/**/*.js'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: { ...globals.browser } },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': ['error', { typeof: false }],
      'no-unused-vars': ['error', { vars: 'all', args: 'none', caughtErrors: 'none' }],
      'no-redeclare': 'error',
      'no-dupe-keys': 'error',
      'no-unreachable': 'error',
    },
  },
];
