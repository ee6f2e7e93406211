// A stand-in of the Tarvolin AI service for the page tests: HTTPS on
// loopback with a self-signed key made when it starts (openssl), whose pin
// (the base64 SHA-256 of the key's SubjectPublicKeyInfo) the engine is given
// through TARVOLIN_TEST_CLOUD. It answers the health call and streams each
// chat answer as server-sent events; an answer may hold back after its first
// pieces until the test lets it go, so a test can stop it or withdraw consent
// while it streams. The plan call answers `plan` (held back while `planHold`
// until `release`). Every request it was sent is kept.
const https = require('node:https');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

function selfSigned() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvolin-e2e-cloud-'));
  try {
    const key = path.join(dir, 'key.pem');
    const cert = path.join(dir, 'cert.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
    return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function pinOf(certPem) {
  const spki = new crypto.X509Certificate(certPem).publicKey.export({ type: 'spki', format: 'der' });
  return crypto.createHash('sha256').update(spki).digest('base64');
}

async function startCloudStandIn() {
  const { key, cert } = selfSigned();
  const stand = {
    // The next answer: the pieces sent at once, those sent after `release`,
    // and an error event to end with instead of done.
    answer: { first: ['Hello'], rest: [' there.'], hold: false, error: null },
    requests: [],
    waiting: [],
    streams: new Set(),
    firstSent: null,
    plan: null,
    planHold: false,
  };
  const server = https.createServer({ key, cert, minVersion: 'TLSv1.3' }, (req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      stand.requests.push({ method: req.method, url: req.url, body: body ? JSON.parse(body) : null });
      if (req.method === 'GET' && req.url === '/v1/support/health') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ ok: true, model: 'Ondri stand-in', knowledge: '2026-12' }));
        return;
      }
      if (req.method === 'POST' && req.url === '/v1/support/plan') {
        const answer = () => {
          if (res.writableEnded || res.destroyed) return;
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify({ plan: stand.plan }));
        };
        if (stand.planHold) stand.waiting.push(answer);
        else answer();
        return;
      }
      if (req.method !== 'POST' || req.url !== '/v1/support/chat') {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        res.end('{}');
        return;
      }
      const answer = stand.answer;
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      const send = (event) => {
        if (res.writableEnded || res.destroyed) return;
        // When the answer's first text left, on the clock the page reads too.
        if (event.delta && stand.firstSent === null) stand.firstSent = performance.timeOrigin + performance.now();
        res.write(`data: ${JSON.stringify(event)}\n\n`);
      };
      const end = () => {
        stand.streams.delete(res);
        for (const piece of answer.rest) send({ delta: piece });
        send(answer.error ? { error: answer.error } : { done: true });
        res.end();
      };
      for (const piece of answer.first) send({ delta: piece });
      stand.streams.add(res);
      res.on('close', () => stand.streams.delete(res));
      if (answer.hold) stand.waiting.push(end);
      else end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  stand.port = server.address().port;
  stand.pin = pinOf(cert);
  stand.testSwitch = `127.0.0.1:${stand.port},${stand.pin}`;
  stand.chats = () => stand.requests.filter((r) => r.url === '/v1/support/chat');
  stand.plans = () => stand.requests.filter((r) => r.url === '/v1/support/plan');
  // Streams still open: an answer the engine has not given up on.
  stand.open = () => stand.streams.size;
  stand.release = () => {
    for (const end of stand.waiting.splice(0)) end();
  };
  stand.stop = () => new Promise((resolve) => {
    stand.release();
    server.closeAllConnections();
    server.close(() => resolve());
  });
  return stand;
}

module.exports = { startCloudStandIn };
