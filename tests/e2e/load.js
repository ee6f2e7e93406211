// Loads the page's document-free scripts into node: the translation layer's
// names become globals, as they are in the page, before the page's own files.
const path = require('node:path');

const app = path.resolve(__dirname, '../../app');
const i18n = require(path.join(app, 'i18n.js'));
Object.assign(globalThis, i18n);
globalThis.nonEmptyText = (value) => typeof value === 'string' && value !== '';

function appFile(name) {
  return require(path.join(app, 'src', name));
}

module.exports = { app, i18n, appFile };
