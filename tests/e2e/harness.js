// Starts the real engine and one headless Chromium for the browser tests, and
// watches every page for console errors and content-policy violations.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const binary = process.env.TARVOLIN_BINARY || path.resolve(__dirname, '../../build/tarvolin');
// How long an engine may take to print its address before it counts as hung:
// a loaded machine starting an engine beside browsers and servers takes many
// seconds, and the wait ends at the address (or the engine's exit) anyway.
const engineStartGuard = 120000;

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// `data` starts the engine on a settings folder an earlier engine left
// (`keepData` leaves it in place on stop), as a person restarts the program;
// `env` adds to its environment (a HOME of the test's own, say).
async function startEngine({ data = tempDir('tarvolin-e2e-data-'), keepData = false, env = {} } = {}) {
  // The data-protection key lives outside the settings folder, so each run gets a
  // share folder of its own beside it instead of the account's real one; a restart
  // on the same settings folder finds the same key.
  const share = `${data}.share`;
  const child = spawn(binary, ['--no-open', '--data', data], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, XDG_DATA_HOME: share, ...env },
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`engine printed no address: ${stderr}`));
    }, engineStartGuard);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n').find((l) => /^http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]{48}$/.test(l.trim()));
      if (line) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`engine exited with ${code}: ${stderr}`));
    });
  });
  const origin = url.slice(0, url.indexOf('/#'));
  const token = url.slice(url.indexOf('#') + 1);
  return {
    url, origin, token, data, child,
    // One call of the engine's API from outside any page, as another page's would be.
    async api(body) {
      const answer = await fetch(`${origin}/api`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tarvolin-Token': token, Origin: origin },
        body: JSON.stringify(body),
      });
      return answer.json();
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      if (!keepData) {
        fs.rmSync(data, { recursive: true, force: true });
        fs.rmSync(share, { recursive: true, force: true });
      }
    },
  };
}

const chromiumBinary = '/usr/bin/chromium';
// Without a GPU the compositor still runs in a process of its own, and every
// frame crosses to it and back; in the browser's process the same tests take
// a third less processor time.
const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--in-process-gpu', '--disable-background-networking',
  '--disable-component-update', '--no-first-run', '--disable-sync', '--disable-quic',
];

async function launchBrowser(extraArgs = []) {
  // Playwright gives every launch a fresh profile folder of its own and removes it on close.
  return chromium.launch({ executablePath: chromiumBinary, args: [...chromiumArgs, ...extraArgs] });
}

// Polls `predicate` in a page through its `evaluate(fn, arg)` until it holds.
// A page on its way to the next document has no context to ask for a moment.
async function pollPage(evaluate, predicate, arg = null, budget = 1800000) {
  const end = Date.now() + budget;
  while (!(await evaluate(predicate, arg).catch(() => false))) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A page in a Chromium that nothing watches but a DevTools pipe of its own,
// which asks only for what `evaluate` needs: Playwright follows every request
// of its pages from the page's threads, which costs each call to the engine
// more than the call itself on a busy machine, and no person's browser does
// that. `initScript` runs in the page before its own scripts.
async function launchPlainPage(url, { viewport = { width: 1280, height: 900 }, initScript = '' } = {}) {
  const profile = tempDir('tarvolin-e2e-chromium-');
  const child = spawn(chromiumBinary, [...chromiumArgs, '--remote-debugging-pipe', `--user-data-dir=${profile}`, 'about:blank'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'], detached: true,
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const waiting = new Map();
  let next = 0;
  let unread = '';
  child.stdio[4].on('data', (chunk) => {
    unread += chunk;
    for (let end = unread.indexOf('\0'); end >= 0; end = unread.indexOf('\0')) {
      const message = JSON.parse(unread.slice(0, end));
      unread = unread.slice(end + 1);
      const call = message.id && waiting.get(message.id);
      if (!call) continue;
      waiting.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    next += 1;
    waiting.set(next, { resolve, reject, method });
    child.stdio[3].write(`${JSON.stringify({ id: next, method, params, sessionId })}\0`);
  });
  const close = async () => {
    await stopGroup(child, exited);
    fs.rmSync(profile, { recursive: true, force: true });
  };
  try {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    await send('Emulation.setDeviceMetricsOverride', { ...viewport, deviceScaleFactor: 1, mobile: false }, sessionId);
    await send('Page.enable', {}, sessionId);
    if (initScript) await send('Page.addScriptToEvaluateOnNewDocument', { source: initScript }, sessionId);
    await send('Page.bringToFront', {}, sessionId);
    const evaluate = async (fn, arg = null) => {
      const { result, exceptionDetails } = await send('Runtime.evaluate', {
        expression: `(${fn})(${JSON.stringify(arg)})`, awaitPromise: true, returnByValue: true,
      }, sessionId);
      if (exceptionDetails) throw new Error(`in the page: ${(exceptionDetails.exception && exceptionDetails.exception.description) || exceptionDetails.text}`);
      return result.value;
    };
    const until = (predicate, arg = null, budget = undefined) => pollPage(evaluate, predicate, arg, budget);
    const loaded = async (navigate) => {
      await navigate();
      await until(() => document.readyState === 'complete' && location.href !== 'about:blank', null, 30000);
    };
    await loaded(() => send('Page.navigate', { url }, sessionId));
    return { evaluate, until, reload: () => loaded(() => send('Page.reload', {}, sessionId)), close };
  } catch (error) {
    await close();
    throw error;
  }
}

// A page whose console errors, uncaught exceptions and policy violations are
// collected; `problems()` gives those not matched by an allowed pattern.
async function watchedPage(context) {
  const page = await context.newPage();
  // The tests wait for states; these guards only keep a broken one from
  // hanging. A loaded machine with two processors may take longer than
  // Playwright's 30 seconds to load the page again or to show a control.
  page.setDefaultTimeout(90000);
  page.setDefaultNavigationTimeout(90000);
  // Pages in the background draw no frames, and the virtual rows move on frames.
  await page.bringToFront();
  const seen = [];
  page.on('console', (message) => {
    if (message.type() === 'error') seen.push(message.text());
  });
  page.on('pageerror', (error) => seen.push(`uncaught: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  // The page starts as a person's who has seen the newest What's new card, so
  // the card that opens by itself after an update covers nothing in tests of
  // other things; the page stores the engine's version over it on first load.
  await page.addInitScript(() => {
    try {
      if (localStorage.getItem('tarvolin-whats-new-seen') === null) localStorage.setItem('tarvolin-whats-new-seen', '999.999.999');
    } catch {
      // A page without storage has no card to hide.
    }
  });
  page.problems = (allowed = []) => seen.filter((text) => !allowed.some((pattern) => pattern.test(text)));
  return page;
}

// Files for a test folder: names map to contents (a string) or null for a folder.
function makeTree(root, tree) {
  fs.mkdirSync(root, { recursive: true });
  for (const [name, content] of Object.entries(tree)) {
    const target = path.join(root, name);
    if (content === null) fs.mkdirSync(target, { recursive: true });
    else fs.writeFileSync(target, content);
  }
  return root;
}

// A port free on loopback now, for a server the test starts itself.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function canDial(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// True once a server the test started answers on `port`; false when it
// exited first or did not answer within ten seconds.
async function dialableSoon(port, child) {
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline) {
    if (await canDial(port)) return true;
    if (child.exitCode !== null) return false;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return false;
}

// Stops a detached server and everything it started: SIGTERM to its process
// group, SIGKILL after five seconds; `exited` is its exit event's promise.
async function stopGroup(child, exited) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    // Already gone.
  }
  const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 5000);
  await exited;
  clearTimeout(timer);
}

// Polls a predicate in the page from node: the page's policy forbids the
// string evaluation that a polling wait inside the page would need.
async function waitUntil(page, predicate, arg, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(predicate, arg)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Waits, generously, for a condition on the test's own side (what a route or
// a stand-in recorded, which arrives in the background); false when it never holds.
async function eventually(condition, budget = 30000) {
  const end = Date.now() + budget;
  while (!condition()) {
    if (Date.now() > end) return false;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return true;
}

// Waits until the panel shows a listing of `folder` (any folder when omitted).
function waitForListing(page, side, folder) {
  return waitUntil(page, ([s, f]) => {
    const tab = document.querySelector(`#${s}-tabs [aria-selected="true"]`);
    const list = document.getElementById(`${s}-list`);
    return tab && list.getAttribute('aria-busy') !== 'true' && list.children.length > 0 && (f === null || tab.title === f);
  }, [side, folder === undefined ? null : folder]);
}

// Types `folder` into the panel's path field and waits for its listing.
async function openPanel(page, side, folder) {
  await page.fill(`#${side}-input`, folder);
  await page.press(`#${side}-input`, 'Enter');
  await waitForListing(page, side, folder);
}

// The module of the page that exports each of `names`, as a path from the start.
function exportingModules(names) {
  const src = path.resolve(__dirname, '../../app/src');
  const found = new Map();
  for (const file of fs.readdirSync(src, { recursive: true }).filter((name) => name.endsWith('.js'))) {
    const text = fs.readFileSync(path.join(src, file), 'utf8');
    for (const name of names) {
      if (new RegExp(`^export (?:async function|function|const|let|class) ${name.replace(/\$/g, '\\$')}\\b`, 'm').test(text)) found.set(name, `./${file.split(path.sep).join('/')}`);
    }
  }
  const missing = names.filter((name) => !found.has(name));
  if (missing.length > 0) throw new Error(`no module of the page exports ${missing.join(', ')}`);
  return found;
}

// Ends what `exposePage` set up, once the page has started with its names: a
// route keeps every later request of the page waiting for this process to
// let it through, which a measurement must not count.
async function stopExposing(page) {
  await page.unroute('**/src/main.js');
}

// Hands the page's exported `names` to the test as `window.tarvolinPage`, for
// what no control of the page does (opening the server side before the
// connect dialog exists, reading state): the served start gets extra imports
// of them and one line that hands them over once the page has started.
async function exposePage(page, names) {
  const modules = exportingModules(names);
  const imports = names.map((name, i) => `import { ${name} as exposed${i} } from '${modules.get(name)}';`).join('\n');
  const handed = names.map((name, i) => `${name}: exposed${i}`).join(', ');
  await page.route('**/src/main.js', async (route) => {
    const response = await route.fetch();
    const body = `${await response.text()}\n${imports}\nwindow.tarvolinPage = { ${handed} };\n`;
    await route.fulfill({ response, body });
  });
}

// A page made by `watchedPage` that exposes `names` (see `exposePage`).
async function exposingPage(context, names) {
  const page = await watchedPage(context);
  await exposePage(page, names);
  return page;
}

// Opens the server side of a page made by `exposingPage` with `request`,
// `state` and `renderConnection`: connects with `profile` (and `password`, an
// FTP account's), trusting the host key it is shown. Gives the engine's
// problem, or null.
// A connect the engine answers BUSY, because the page's own start-up work
// holds it, is asked again as a person would, for up to 30 seconds; one
// answered RECONNECT_PAUSED, because a connect of an earlier test of the file
// failed on the engine they share, is asked again once that first pause is
// over (for up to 40 seconds), so each test meets only its own failures.
function connectServer(page, profile, password = '') {
  return page.evaluate(async ([account, secret]) => {
    const { request, state, renderConnection } = window.tarvolinPage;
    const fields = secret ? { profile: account, password: secret } : { profile: account };
    const deadline = Date.now() + 30000;
    const pausedUntil = Date.now() + 40000;
    let answer = await request('connect', fields);
    while (answer.error && ((answer.error.code === 'BUSY' && Date.now() < deadline) ||
      (answer.error.code === 'RECONNECT_PAUSED' && Date.now() < pausedUntil))) {
      await new Promise((resolve) => { setTimeout(resolve, answer.error.code === 'BUSY' ? 100 : 1000); });
      answer = await request('connect', fields);
    }
    if (answer.error && Array.isArray(answer.keys) && answer.keys.length > 0) {
      answer = await request('connect', { ...fields, fingerprint: answer.keys[0].fingerprint });
    }
    if (answer.error) return answer.error;
    state.profile = answer.profile || account;
    renderConnection();
    return null;
  }, [profile, password]);
}

// The setup a file of page tests shares: one engine (started with `engine`'s
// options, or with those the function `engine` gives once what it starts for
// the engine to reach is listening), one browser, each server `servers` names (a function giving a
// started server with `stop()`) and, with `files`, a temporary folder of that
// prefix the servers' test accounts may read. All start before the first test
// and stop after the last; the object given back holds them under those names
// (`engine`, `browser`, `files`, each server's) while the tests run, and a test
// that starts the engine again puts the new one in its place.
function pageSuite({ engine = {}, servers = {}, files = null } = {}) {
  const suite = {};
  test.before(async () => {
    if (files) {
      suite.files = tempDir(files);
      fs.chmodSync(suite.files, 0o755);
    }
    // Every start is waited for and kept, so one that fails leaves the others
    // for the after hook to stop instead of running on behind it.
    const starts = await Promise.allSettled([
      Promise.resolve(typeof engine === 'function' ? engine() : engine).then(startEngine).then((started) => { suite.engine = started; }),
      launchBrowser().then((started) => { suite.browser = started; }),
      ...Object.entries(servers).map(([name, start]) => start().then((started) => { suite[name] = started; })),
    ]);
    const failed = starts.find((outcome) => outcome.status === 'rejected');
    if (failed) throw failed.reason;
  });
  test.after(async () => {
    await Promise.all([
      suite.browser && suite.browser.close(), suite.engine && suite.engine.stop(),
      ...Object.keys(servers).map((name) => suite[name] && suite[name].stop()),
    ]);
    if (suite.files) fs.rmSync(suite.files, { recursive: true, force: true });
  });
  // Runs `fn(page, context)` on a page of a fresh browser context (`context`
  // adds to its options), made by `exposingPage` when `expose` names what it
  // hands over and by `watchedPage` otherwise, and readied by `open(page)`.
  // The page must have logged no problem beyond `allowed`; the context closes
  // whatever happened.
  suite.withPage = async (fn, { context = {}, expose = null, open = null, allowed = [] } = {}) => {
    const browserContext = await suite.browser.newContext({ viewport: { width: 1280, height: 900 }, ...context });
    try {
      const page = expose ? await exposingPage(browserContext, expose) : await watchedPage(browserContext);
      if (open) await open(page);
      await fn(page, browserContext);
      assert.deepEqual(page.problems(allowed), [], 'no console errors or policy violations');
    } finally {
      await browserContext.close();
    }
  };
  return suite;
}

// Opens the engine's page with Saved servers open, keeping every API request
// the page sends in `page.calls`.
async function openSavedServers(page, engine) {
  page.calls = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api')) page.calls.push(JSON.parse(r.postData() || '{}'));
  });
  await page.goto(engine.url);
  await page.waitForSelector('#quick-connect:not([inert])', { state: 'attached' });
  await page.click('#connect-open');
  await page.waitForSelector('#connect-dialog[open] .site-row');
}

// Sends one request through the page's own request function, as a control would.
function engineCall(page, action, fields = {}) {
  return page.evaluate(([name, values]) => window.tarvolinPage.request(name, values), [action, fields]);
}

// The panel row whose shown name is `name`; a link's row also shows its mark
// and label around the name. Rows carry no path of their own to select by.
function fileItem(page, side, name) {
  const exact = new RegExp(`(^|\\s)${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(\\s|$)`);
  return page.locator(`#${side}-list .file-item`).filter({ has: page.locator('.file-name', { hasText: exact }) });
}

// What the preview dialog shows, as a person reads it: `text` and `image`
// (a data address up to its comma, "blob" for an object address of the page)
// are null while hidden, and `width` is the decoded picture's (0 until it has
// decoded).
function previewShown(page) {
  return page.evaluate(() => {
    const pictureKind = (src) => (src.startsWith(`blob:${location.origin}/`) ? 'blob' : src.split(',')[0]);
    const visible = (id) => !document.getElementById(id).hidden;
    const image = document.getElementById('preview-image');
    return {
      title: document.getElementById('preview-title').textContent,
      location: document.getElementById('preview-location').textContent,
      hint: document.getElementById('preview-hint').textContent,
      status: document.getElementById('preview-status').textContent,
      text: visible('preview-text') ? document.getElementById('preview-text').textContent : null,
      image: visible('preview-frame') ? pictureKind(image.getAttribute('src') || '') : null,
      width: visible('preview-frame') && image.complete ? image.naturalWidth : 0,
      zoom: visible('preview-zoom') ? document.getElementById('preview-zoom').textContent : null,
      focus: document.activeElement.id,
    };
  });
}

// Opens the page and waits for the local panel's listing.
async function openToLocalListing(page, url) {
  await page.goto(url);
  await waitForListing(page, 'local');
}

// A page opener for `suite.withPage`: the page in `language` and, when given,
// the `theme` ("dark" or "light"), opened at the local listing.
function openInLanguage(url, language = 'en', theme = null) {
  return async (page) => {
    await page.addInitScript(([code, look]) => {
      localStorage.setItem('tarvolin-language', code);
      if (look) localStorage.setItem('tarvolin-appearance', look);
    }, [language, theme]);
    await openToLocalListing(page, url);
  };
}

module.exports = {
  pageSuite, engineCall, openToLocalListing, openInLanguage, startEngine, launchBrowser, watchedPage, makeTree, tempDir, freePort, dialableSoon, stopGroup, waitUntil, eventually, waitForListing,
  openPanel,
  exposingPage, exposePage, stopExposing, connectServer, fileItem, previewShown, launchPlainPage, pollPage, exportingModules,
};
module.exports.openSavedServers = openSavedServers;
