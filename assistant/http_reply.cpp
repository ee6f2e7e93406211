/*
 * Parses the head of a reply, decides how its body ends, decodes chunked bodies and splits an
 * https origin into host and port. A caller gathers bytes until httpHeadEnd finds the empty line,
 * passes that head to parseHttpReplyHead, and gives the result to httpFramingOf. Only a chunked
 * body then needs httpChunkedDecoder, which keeps its state between calls so that pieces may be
 * cut anywhere. Malformed replies come back as protocol errors, while a bad origin gives no value.
 */
#include "assistant/http_reply.h"

#include <charconv>

#include "core/paths.h"
#include "core/text.h"

namespace tarvolin {
namespace {

constexpr std::size_t httpChunkLineLimit = 4096;

error malformedReply(const std::string& what) {
  return makeError(errorKind::protocol, "malformed reply: " + what);
}

// The whole text must be digits: an empty text, a sign, "12x" or a number beyond 64 bits fails.
// `out` may be written even then, as "12x" leaves 12 in it, so it counts only when this returns
// true.
bool httpDecimal(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

// The comparison is exact, so `name` must be in lower case; "Content-Length" would find nothing.
std::optional<std::string> httpReplyHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Looks past each LF for a second line end. In "a\r\n\r\nb" the first LF is at 2, CR and LF follow
// at 3 and 4, and the result is 5, the place of "b".
std::optional<std::size_t> httpHeadEnd(std::string_view bytes) {
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return std::nullopt;
}

result<httpReplyHead> parseHttpReplyHead(std::string_view head) {
  httpReplyHead out;
  bool first = true;
  while (!head.empty()) {
    std::size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      // "HTTP/1.1 200 OK"
      if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ')
        return fail(malformedReply("status line"));
      std::uint64_t code = 0;
      // The code is exactly three digits: "099" falls below 100, and "2000" fails because its
      // fourth digit stands where a space must be.
      if (!httpDecimal(line.substr(9, 3), code) || code < 100 || code > 999 ||
          (line.size() > 12 && line[12] != ' '))
        return fail(malformedReply("status line"));
      out.status = static_cast<int>(code);
      continue;
    }
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail(malformedReply("header line"));
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x21 || c == 0x7f)
        return fail(malformedReply("header name"));
    }
    std::string_view value = trimSpace(line.substr(colon + 1));
    out.headers.emplace_back(asciiLower(name), std::string(value));
  }
  if (first) return fail(malformedReply("empty reply"));
  return out;
}

result<httpBodyFraming> httpFramingOf(const httpReplyHead& head) {
  httpBodyFraming framing;
  // Transfer-Encoding is looked at first and so overrides a Content-Length in the same head. Any
  // coding but plain "chunked" is refused, as nothing here could undo it.
  if (auto coding = head.header("transfer-encoding")) {
    if (asciiLower(*coding) != "chunked") return fail(malformedReply("transfer coding " + *coding));
    framing.how = httpBodyFraming::kind::chunked;
    return framing;
  }
  if (auto length = head.header("content-length")) {
    if (!httpDecimal(*length, framing.length)) return fail(malformedReply("content length"));
    framing.how = httpBodyFraming::kind::length;
    return framing;
  }
  // These statuses come without a body, so with neither field present the length stays 0 and the
  // reader does not wait for the peer to close.
  if (head.status == 204 || head.status == 304 || head.status < 200) {
    framing.how = httpBodyFraming::kind::length;
    return framing;
  }
  return framing;
}

// Walks size line, data, line end and back to size, until a zero size leads to the trailer. For
// "3\r\nabc\r\n0\r\n\r\n" it appends "abc" and ends in done; input after that is ignored.
status httpChunkedDecoder::feed(std::string_view in, std::string& out) {
  while (!in.empty() && state_ != state::done) {
    if (state_ == state::data) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size()));
      out.append(in.substr(0, take));
      in.remove_prefix(take);
      left_ -= take;
      if (left_ == 0) state_ = state::dataEnd;
      continue;
    }
    const std::size_t lf = in.find('\n');
    line_.append(in.substr(0, lf));
    if (line_.size() > httpChunkLineLimit) return fail(malformedReply("chunk line too long"));
    // The part of the line read so far stays in line_ for the next call, and the limit above
    // counts it too.
    if (lf == std::string_view::npos) return {};
    in.remove_prefix(lf + 1);
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    switch (state_) {
      case state::size: {
        // Anything from a ';' on is a chunk extension and is ignored: "1a;x=1" gives 26.
        std::string_view digits = line.substr(0, line.find(';'));
        digits = trimSpace(digits);
        std::uint64_t size = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
          return fail(malformedReply("chunk size"));
        left_ = size;
        state_ = size == 0 ? state::trailer : state::data;
        break;
      }
      case state::dataEnd:
        // Data longer than its stated size shows up here, as the line after it is then not empty.
        if (!line.empty()) return fail(malformedReply("chunk end"));
        state_ = state::size;
        break;
      case state::trailer:
        if (line.empty()) state_ = state::done;
        break;
      case state::data:
      case state::done:
        break;
    }
    // Cleared only after the switch, because `line` is a view into line_.
    line_.clear();
  }
  return {};
}

std::optional<httpsOrigin> parseHttpsOrigin(std::string_view base) {
  constexpr std::string_view scheme = "https://";
  if (base.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = base.substr(scheme.size());
  httpsOrigin o;
  o.hostHeader = std::string(rest);
  std::string_view host;
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:8443"
  // gives host "::1" and port 8443, while hostHeader keeps the brackets.
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return std::nullopt;
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == ':';
    if (!fine) return std::nullopt;
  }
  std::uint64_t number = 0;
  // The port is required, and a path after it fails as a number, as in "443/x". The range test
  // keeps the cast below from wrapping 65536 to 0.
  if (!httpDecimal(port, number) || number == 0 || number > 65535) return std::nullopt;
  o.host = std::string(host);
  o.port = static_cast<std::uint16_t>(number);
  return o;
}

}  // namespace tarvolin
