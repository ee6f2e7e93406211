// The worker that sends the page's calls to the engine. A call's fetch costs
// the thread that makes it about a millisecond on a busy machine, which a
// queue of small files pays once per file: made here, on a thread of its own,
// it leaves the page's thread to the page. The answer's bytes are handed over,
// not copied; the page reads and logs them.
// Document-free: it runs as a worker.

import { sendCall } from './calls.js';

const stops = new Map();

self.onmessage = async ({ data }) => {
  if (data.stop) {
    const stop = stops.get(data.stop);
    if (stop) stop.abort();
    return;
  }
  const { id, body, token } = data;
  const stop = new AbortController();
  stops.set(id, stop);
  const answer = await sendCall(body, token, stop.signal);
  stops.delete(id);
  if (answer) self.postMessage({ id, ...answer }, [answer.bytes]);
  else self.postMessage({ id, failed: true });
};

// The page sends its calls from its own thread until it hears this, so that
// a worker that never runs takes no call with it.
self.postMessage({ ready: true });
