// One call of the engine's API over HTTP, as the page's thread and the calls'
// worker both send it: the answer's status and bytes, or null when no answer
// came (the engine gone, the call stopped).
// Document-free: the calls' worker imports it, and has no document.

// A large answer (a folder of a hundred thousand items is 15 MB) is taken in
// as a blob, several times faster than as the body's own bytes. Smaller ones
// are read from the body, which the browser's developer tools and the page
// tests can still read: a blob's body never passes by them.
const blobAnswerBytes = 1024 * 1024;

export async function sendCall(body, token, signal = undefined, keepalive = false) {
  try {
    const response = await fetch('/api', {
      method: 'POST',
      signal,
      headers: { 'Content-Type': 'application/json', 'X-Tarvolin-Token': token },
      body,
      keepalive,
    });
    const length = Number(response.headers.get('Content-Length'));
    const bytes = length >= blobAnswerBytes ? await (await response.blob()).arrayBuffer() : await response.arrayBuffer();
    return { status: response.status, bytes };
  } catch {
    return null;
  }
}
