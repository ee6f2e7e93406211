// ESLint over the page with the project's own configuration (eslint.config.js
// at the top of the tree, which the `eslint` command and an editor find too).
// The test names every file of app/src/ and app/i18n/ itself, so a file the
// configuration leaves out is a problem here, not a file passed in silence.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ESLint } = require('eslint');
const { app, srcDir, pageModules } = require('./load.js');

const root = path.dirname(app);

test('the page passes the linter', async () => {
  const translations = fs.readdirSync(path.join(app, 'i18n')).map((name) => path.join(app, 'i18n', name));
  const modules = pageModules().map((name) => path.join(srcDir, name));
  const eslint = new ESLint({ cwd: root, overrideConfigFile: path.join(root, 'eslint.config.js') });
  const files = [...translations, ...modules];
  for (const file of files) {
    const config = await eslint.calculateConfigForFile(file);
    assert.ok(config?.rules?.['no-undef'] && config.rules['no-unused-vars'], `${path.relative(root, file)} is linted`);
  }
  const results = await eslint.lintFiles(files);
  const problems = results.flatMap((r) => r.messages.map((m) => `${path.relative(app, r.filePath)}:${m.line}: ${m.message} (${m.ruleId})`));
  assert.deepEqual(problems, []);
});
