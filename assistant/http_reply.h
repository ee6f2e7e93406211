#pragma once
// The parts of HTTP/1.1 the assistant's clients read from their services:
// the reply's status line and headers, and a chunked body. Pure: no I/O; any
// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/error.h"

namespace tarvolin {

struct httpReplyHead {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, values trimmed
  // The first value of `name` (lower case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// The end of the head in `bytes` (just past the empty line), or none while it
// has not all arrived. Lines end in CR LF or a lone LF.
std::optional<std::size_t> httpHeadEnd(std::string_view bytes);

// The status line and headers of `head` (up to and including its empty line).
result<httpReplyHead> parseHttpReplyHead(std::string_view head);

// How the body of a reply ends.
struct httpBodyFraming {
  enum class kind { length, chunked, close } how = kind::close;
  std::uint64_t length = 0;
};
result<httpBodyFraming> httpFramingOf(const httpReplyHead& head);

// Undoes chunked transfer coding, fed in pieces of any size.
class httpChunkedDecoder {
 public:
  // Appends the body bytes of `in` to `out`. Fails on a malformed chunk.
  status feed(std::string_view in, std::string& out);
  // True once the last chunk and its trailer have been read.
  bool done() const { return state_ == state::done; }

 private:
  enum class state { size, data, dataEnd, trailer, done };
  state state_ = state::size;
  std::string line_;
  std::uint64_t left_ = 0;
};

// The host and port of an "https://HOST:PORT" origin (no path); none for any
// other form.
struct httpsOrigin {
  std::string host;  // without brackets for an IPv6 address
  std::uint16_t port = 0;
  std::string hostHeader;  // as written in the origin
};
std::optional<httpsOrigin> parseHttpsOrigin(std::string_view base);

}  // namespace tarvolin
