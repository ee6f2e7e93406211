// The setup the assistant's page tests share: the suite of `pageSuite` with a
// stand-in of the Ollama service (`suite.ollama`) that listens before the
// engine starts, so the engine knows where it is, and an opener that stores
// values for the page once before its first load, as a person's earlier
// session would have left them.
const test = require('node:test');
const { pageSuite, openInLanguage } = require('./harness.js');
const { startOllamaStandIn } = require('./ollama-stand-in.js');
const { startCloudStandIn } = require('./cloud-stand-in.js');

function assistantSuite(files) {
  const stand = { ollama: null };
  const suite = pageSuite({
    engine: async () => {
      stand.ollama = await startOllamaStandIn();
      return { env: { TARVOLIN_TEST_OLLAMA: stand.ollama.address } };
    },
    files,
  });
  Object.defineProperty(suite, 'ollama', { get: () => stand.ollama });
  test.after(() => stand.ollama && stand.ollama.stop());
  // A reload keeps what the page itself stored since.
  suite.open = (language = 'en', stored = {}) => async (page) => {
    await page.addInitScript((values) => {
      if (sessionStorage.getItem('assistant-test-stored')) return;
      sessionStorage.setItem('assistant-test-stored', '1');
      for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
    }, stored);
    await openInLanguage(suite.engine.url, language)(page);
  };
  return suite;
}

// The suite of `pageSuite` with a stand-in of the Tarvolin AI service
// (`suite.cloud`), pinned by the engine, listening before the engine starts;
// `servers` and `files` as `pageSuite` takes them.
function cloudSuite({ servers = {}, files } = {}) {
  const stand = { cloud: null };
  const suite = pageSuite({
    engine: async () => {
      stand.cloud = await startCloudStandIn();
      return { env: { TARVOLIN_TEST_CLOUD: stand.cloud.testSwitch } };
    },
    servers,
    files,
  });
  Object.defineProperty(suite, 'cloud', { get: () => stand.cloud });
  test.after(() => stand.cloud && stand.cloud.stop());
  return suite;
}

module.exports = { assistantSuite, cloudSuite };
