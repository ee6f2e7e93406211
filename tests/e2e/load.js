// The page's translations in node: the lookup, the language choice and the
// Danish wording of engine problems, as one object. Also lists the page's
// sources: the modules in the folders of app/src/ and the files still joined
// into app.js.
const fs = require('node:fs');
const path = require('node:path');

const app = path.resolve(__dirname, '../../app');
const srcDir = path.join(app, 'src');
const i18n = {
  ...require(path.join(app, 'i18n/lookup.js')),
  ...require(path.join(srcDir, 'core/language.js')),
  engineProblemsDa: require(path.join(app, 'i18n/da.js')).engineProblemsDa,
};

// The files order.txt lists, in its order.
function joinedFiles() {
  return fs.readFileSync(path.join(srcDir, 'order.txt'), 'utf8').split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
}

function pageModules() {
  const joined = new Set(joinedFiles());
  return fs.readdirSync(srcDir, { recursive: true }).filter((name) => name.includes(path.sep) && name.endsWith('.js') && !joined.has(name)).sort();
}

// Every file the joining may take: the top level of app/src/ and what order.txt lists.
function pageScripts() {
  const top = fs.readdirSync(srcDir).filter((name) => name.endsWith('.js'));
  return [...new Set([...top, ...joinedFiles()])].sort();
}

module.exports = { app, srcDir, i18n, pageModules, pageScripts, joinedFiles };
