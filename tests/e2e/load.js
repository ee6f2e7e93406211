// The page's translations in node: the lookup, the language choice and the
// Danish wording of engine problems, as one object. Also lists the page's
// modules: the start, app/src/main.js, and those in the folders of app/src/.
const fs = require('node:fs');
const path = require('node:path');

const app = path.resolve(__dirname, '../../app');
const srcDir = path.join(app, 'src');
const i18n = {
  ...require(path.join(app, 'i18n/lookup.js')),
  ...require(path.join(srcDir, 'core/language.js')),
  engineProblemsDa: require(path.join(app, 'i18n/da.js')).engineProblemsDa,
};

function pageModules() {
  return fs.readdirSync(srcDir, { recursive: true }).filter((name) => name.endsWith('.js')).sort();
}

module.exports = { app, srcDir, i18n, pageModules };
