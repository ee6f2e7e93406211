#pragma once
// One HTTP/1.1 exchange over a stream the caller opened: the request is
// written whole, the reply is read with a cap on its header and on its body,
// and the connection is not kept. The assistant's services speak plain HTTP
// (the local model on loopback) or HTTPS (a TLS stream laid over the socket),
// so this knows nothing of how the stream was made. Redirects are the
// caller's reply like any other: nothing here follows one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/http_reply.h"
#include "assistant/service_body.h"
#include "net/context.h"
#include "net/error.h"
#include "net/stream.h"

namespace tarvolin {

struct httpRequestText {
  std::string method;                                        // "GET", "POST"
  std::string target;                                        // "/api/tags"
  std::string host;                                          // the Host field, "127.0.0.1:11434"
  std::vector<std::pair<std::string, std::string>> headers;  // sent once each, in order
  serviceBody body;                                          // sent with its Content-Length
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
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, values trimmed
  std::string body;                                          // decoded from chunks when chunked
  // The first field named `name` (any case); empty when absent.
  std::string header(std::string_view name) const;
};

// One reply read from a stream the caller keeps open: its head first, then
// its body piece by piece, so a stream of events is taken as it arrives. The
// reader does not own the stream, which must outlive it.
class httpReplyReader {
 public:
  // Reads the head that answers a request already written. A head over
  // `headerBytes` fails with an error that isTooLong recognises.
  static result<httpReplyReader> start(const context& ctx, stream& s, std::size_t headerBytes);

  const httpReplyHead& head() const { return head_; }
  // The next bytes of the body (never empty); none at its end. A body cut
  // short of its length or its last chunk is an error.
  result<std::optional<std::string>> next(const context& ctx);
  // The body up to `limit` bytes; `over` tells that more followed.
  struct bounded {
    std::string text;
    bool over = false;
  };
  result<bounded> readUpTo(const context& ctx, std::size_t limit);

 private:
  httpReplyReader(stream& s, httpReplyHead head, httpBodyFraming framing, std::string early);
  result<std::optional<std::string>> raw(const context& ctx);

  stream* stream_;
  httpReplyHead head_;
  httpBodyFraming framing_;
  std::string early_;  // body bytes that came with the head
  std::uint64_t left_ = 0;
  httpChunkedDecoder chunks_;
  bool ended_ = false;
};

// Writes `requestBytes` and reads one reply until its end (its length, its
// last chunk or the peer's close). Fails on the context's stop or deadline, a
// broken reply, a header over its cap, or a body over its cap (an error that
// isTooLong recognises).
result<httpReplyMessage> httpExchange(const context& ctx, stream& s, std::string_view requestBytes,
                                      const httpReplyLimits& limits = {});

}  // namespace tarvolin
