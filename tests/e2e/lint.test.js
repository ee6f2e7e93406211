// ESLint over the page's scripts. Every file of app/src/ shares one scope with
// the others and with the translation layer, so each sees the top-level names
// the others declare as its globals; a name no file declares is a fault.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ESLint } = require('eslint');
const globals = require('globals');
const espree = require('espree');

const app = path.resolve(__dirname, '../../app');
const srcDir = path.join(app, 'src');

function topLevelNames(file) {
  const ast = espree.parse(fs.readFileSync(file, 'utf8'), { ecmaVersion: 'latest', sourceType: 'script' });
  const names = [];
  for (const node of ast.body) {
    if ((node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration') && node.id) names.push(node.id.name);
    if (node.type === 'VariableDeclaration') {
      for (const d of node.declarations) if (d.id.type === 'Identifier') names.push(d.id.name);
    }
  }
  return names;
}

// Each file's globals: what the other files of the scope declare.
function sharedScopes(files) {
  const declared = new Map(files.map((file) => [file, topLevelNames(file)]));
  return files.map((file) => {
    const scope = {};
    for (const [other, names] of declared) if (other !== file) for (const name of names) scope[name] = 'writable';
    return { files: [path.relative(app, file)], languageOptions: { globals: scope } };
  });
}


test('the page passes the linter', async () => {
  const files = [path.join(app, 'i18n.js'), ...fs.readdirSync(srcDir).filter((n) => n.endsWith('.js')).map((n) => path.join(srcDir, n))];
  const eslint = new ESLint({
    cwd: app,
    overrideConfigFile: true,
    overrideConfig: [{
      files: ['**/*.js'],
      languageOptions: {
        ecmaVersion: 'latest',
        sourceType: 'script',
        globals: { ...globals.browser, module: 'readonly' },
      },
      linterOptions: { reportUnusedDisableDirectives: 'error' },
      rules: {
        'no-undef': ['error', { typeof: false }],
        // Top-level names are read by the other files of the scope.
        'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }],
        'no-redeclare': 'error',
        'no-dupe-keys': 'error',
        'no-unreachable': 'error',
      },
    }, ...sharedScopes(files)],
  });
  const results = await eslint.lintFiles(files);
  const problems = results.flatMap((r) => r.messages.map((m) => `${path.relative(app, r.filePath)}:${m.line}: ${m.message} (${m.ruleId})`));
  assert.deepEqual(problems, []);
});
