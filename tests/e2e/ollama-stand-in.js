// A stand-in of the local Ollama service for the page tests: it answers
// "/api/tags" and "/api/chat" on loopback the way the service does, keeps
// every request it was sent, and can hold a chat answer back until the test
// lets it go, so a test can close the panel or cancel while one is on its way.
const http = require('node:http');

async function startOllamaStandIn() {
  const stand = {
    models: [],
    // A status other than 200 for the model list: the service is there but failing.
    tagsStatus: 200,
    advice: 'Check the address.',
    requests: [],
    holding: false,
    held: [],
  };
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      const seen = { method: req.method, url: req.url, body: body ? JSON.parse(body) : null };
      stand.requests.push(seen);
      const answer = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.method === 'GET' && req.url === '/api/tags') {
        answer(stand.tagsStatus, stand.tagsStatus === 200 ? { models: stand.models.map((name) => ({ name, size: 1 })) } : { error: 'failing' });
      } else if (req.method === 'POST' && req.url === '/api/chat') {
        const reply = () => answer(200, { model: seen.body.model, done: true, message: { role: 'assistant', content: stand.advice } });
        if (stand.holding) stand.held.push(reply);
        else reply();
      } else {
        answer(404, { error: 'not found' });
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  stand.port = server.address().port;
  stand.address = `127.0.0.1:${stand.port}`;
  stand.chats = () => stand.requests.filter((r) => r.url === '/api/chat');
  stand.hold = () => { stand.holding = true; };
  stand.release = () => {
    stand.holding = false;
    for (const reply of stand.held.splice(0)) reply();
  };
  stand.stop = () => new Promise((resolve) => {
    stand.release();
    server.closeAllConnections();
    server.close(() => resolve());
  });
  return stand;
}

module.exports = { startOllamaStandIn };
