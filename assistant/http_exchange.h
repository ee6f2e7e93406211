#pragma once
// One HTTP/1.1 exchange over a stream the caller opened: the request is
// written whole, the reply is read with a cap on its header and on its body,
// and the connection is not kept. The assistant's services speak plain HTTP
// (the local model on loopback) or HTTPS (a TLS stream laid over the socket),
// so this knows nothing of how the stream was made. Redirects are the
// caller's reply like any other: nothing here follows one.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/context.h"
#include "net/error.h"
#include "net/stream.h"

namespace tarvolin {

struct httpRequestText {
  std::string method;                                        // "GET", "POST"
  std::string target;                                        // "/api/tags"
  std::string host;                                          // the Host field, "127.0.0.1:11434"
  std::vector<std::pair<std::string, std::string>> headers;  // sent once each, in order
  std::string body;                                          // sent with its Content-Length
};

// The bytes of a request, with "Connection: close"; a body (or a POST) gets
// its Content-Length. Pure.
std::string httpRequestBytes(const httpRequestText& r);

struct httpReplyLimits {
  std::size_t headerBytes = 16384;  // status line and header fields
  std::size_t bodyBytes = 1048576;  // one byte more fails the exchange
};

struct httpReplyMessage {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;                                          // decoded from chunks when chunked
  // The first field named `name` (any case); empty when absent.
  std::string header(std::string_view name) const;
};

// Writes `requestBytes` and reads one reply until its end (its length, its
// last chunk or the peer's close). Fails on the context's stop or deadline, a
// broken reply, a header over its cap, or a body over its cap (an error that
// isTooLong recognises).
result<httpReplyMessage> httpExchange(const context& ctx, stream& s, std::string_view requestBytes,
                                      const httpReplyLimits& limits = {});

}  // namespace tarvolin
