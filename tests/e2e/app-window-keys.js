#!/usr/bin/env node
// Which of the workspace's keys reach a page in a Chromium app window, the
// way the engine opens its window (`--app=`, a profile folder of its own),
// with real key presses of the X server rather than the DevTools input that
// the page tests use, which skips the browser's own shortcuts. Needs Xvfb and
// xdotool:
// xvfb-run -a node app-window-keys.js [BROWSER] [leave]
// Prints one line per key and place: "page" when the page saw the key down
// (it takes every key it sees unless told to leave them), and what the
// window did besides.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const browser = process.argv[2] || '/usr/bin/chromium';
// With "leave" as the second argument the page only watches the keys and
// leaves them to the browser, which shows what each would do to the window.
const take = process.argv[3] !== 'leave';

// xdotool names; "ctrl" stands for Command/Ctrl, tried also with the Super key.
// KEYS="ctrl+k F5" tries only those.
const keys = process.env.KEYS ? process.env.KEYS.split(/\s+/).filter(Boolean) : [
  'ctrl+k', 'ctrl+shift+p', 'ctrl+d', 'ctrl+j', 'ctrl+1', 'ctrl+2', 'ctrl+l', 'ctrl+comma', 'ctrl+shift+h',
  'ctrl+shift+n', 'F5', 'F7', 'ctrl+r', 'F2', 'Delete', 'BackSpace', 'ctrl+Up', 'ctrl+a', 'ctrl+BackSpace', 'Tab',
  'shift+Tab', 'Return', 'space', 'shift+space', 'Escape', 'Down', 'Up', 'Home', 'End', 'Left', 'Right',
  'ctrl+Tab', 'ctrl+shift+Tab', 'ctrl+t', 'ctrl+w', 'ctrl+shift+t', 'ctrl+alt+Left', 'ctrl+alt+Right',
  'ctrl+Prior', 'ctrl+Next', 'super+k', 'super+r', 'super+1', 'super+comma',
];

const probe = `<!doctype html><meta charset="utf-8"><title>probe</title>
<button id="button" autofocus>button</button> <input id="field">
<script>
const place = new URLSearchParams(location.search).get('focus');
addEventListener('load', () => { document.getElementById(place).focus(); fetch('/loaded', { method: 'POST', body: place }); });
const take = new URLSearchParams(location.search).get('take') === '1';
document.addEventListener('keydown', (event) => {
  if (take) event.preventDefault();
  fetch('/key', { method: 'POST', body: JSON.stringify({ key: event.key, ctrl: event.ctrlKey, meta: event.metaKey, shift: event.shiftKey, alt: event.altKey }) });
}, true);
</script>`;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function windows() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'chromium'], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

async function main() {
  let events = [];
  let loads = 0;
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      if (req.url === '/key') events.push(JSON.parse(body));
      else if (req.url === '/loaded') loads += 1;
      if (req.method === 'GET' && req.url.startsWith('/?')) res.writeHead(200, { 'Content-Type': 'text/html' }).end(probe);
      else res.writeHead(204).end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const results = [];
  for (const place of ['button', 'field']) {
    for (const key of keys) {
      const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvolin-keys-'));
      events = [];
      loads = 0;
      const child = spawn(browser, [
        `--app=http://127.0.0.1:${port}/?focus=${place}&take=${take ? 1 : 0}`, `--user-data-dir=${profile}`, '--no-first-run',
        '--no-default-browser-check', '--no-sandbox', '--disable-gpu', '--window-size=800,600',
      ], { stdio: 'ignore', detached: true });
      const exited = new Promise((resolve) => child.once('exit', resolve));
      try {
        for (let i = 0; i < 200 && loads === 0; i += 1) await sleep(50);
        await sleep(300);
        const [win] = windows();
        if (win) execFileSync('xdotool', ['windowfocus', '--sync', win]);
        await sleep(200);
        const before = windows().length;
        execFileSync('xdotool', ['key', '--clearmodifiers', key]);
        await sleep(900);
        // The page takes every key it sees; what the window still did afterwards is reported too.
        let after = '';
        if (child.exitCode !== null || windows().length === 0) after = 'window closed';
        else if (loads > 1) after = 'page reloaded';
        else if (windows().length > before) after = 'new window';
        let outcome;
        if (events.length > 0) outcome = after ? `page, then ${after}` : 'page';
        else outcome = after || 'nothing reached the page';
        results.push({ place, key, outcome });
        console.log(`${place}\t${key}\t${outcome}`);
      } finally {
        try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
        await Promise.race([exited, sleep(3000)]);
        try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
        fs.rmSync(profile, { recursive: true, force: true });
      }
    }
  }
  server.close();
  const missed = results.filter((r) => r.outcome !== 'page');
  console.log(`\n${missed.length} of ${results.length} presses did not reach the page`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
