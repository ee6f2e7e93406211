/*
 * Turns a request into bytes, writes it to a stream, and reads back one reply, whole or piece by
 * piece. httpExchange sends the bytes, start reads until the head is complete and picks the body's
 * framing from it, and readUpTo calls next until the body ends or its limit is passed. Bytes that
 * arrived behind the head wait in early_ and are used up before the stream is read again. Once
 * ended_ is set, next gives none without touching the stream.
 */
#include "assistant/http_exchange.h"

#include <boost/beast/core/string.hpp>
#include <span>

namespace tarvolin {
namespace {

constexpr std::size_t readPiece = 16384;

// Malformed replies have the protocol kind too, so the message_size code is what tells this error
// apart.
error replyTooLong() {
  error e = makeError(errorKind::protocol, "the reply is too long");
  e.code = std::make_error_code(std::errc::message_size);
  return e;
}

}  // namespace

std::string httpRequestBytes(const httpRequestText& r) {
  std::string out = r.method + " " + r.target + " HTTP/1.1\r\nHost: " + r.host + "\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  // A POST with an empty body still says "Content-Length: 0", which tells the server that no body
  // follows; a GET without one leaves the field out.
  if (!r.body.empty() || r.method == "POST")
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += r.body.text();
  return out;
}

std::string httpReplyMessage::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (boost::beast::iequals(field, name)) return value;
  }
  return {};
}

httpReplyReader::httpReplyReader(stream& s, httpReplyHead head, httpBodyFraming framing, std::string early)
    : stream_(&s),
      head_(std::move(head)),
      framing_(framing),
      early_(std::move(early)),
      left_(framing.length) {
  // An empty body is complete before any read. Without this, next would wait on the stream for
  // bytes that need not come.
  if (framing_.how == httpBodyFraming::kind::length && left_ == 0) ended_ = true;
}

result<httpReplyReader> httpReplyReader::start(const context& ctx, stream& s, std::size_t headerBytes) {
  std::string head;
  std::optional<std::size_t> end;
  while (!(end = httpHeadEnd(head))) {
    if (head.size() > headerBytes) return fail(replyTooLong());
    std::string buf(readPiece, '\0');
    auto got = s.readSome(ctx, std::span<char>(buf));
    if (!got) {
      if (got.error().kind == errorKind::endOfInput)
        return fail(wrapError("read the reply", makeError(errorKind::endOfInput, "the reply ended early")));
      return fail(wrapError("read the reply", got.error()));
    }
    head.append(buf.data(), *got);
  }
  // One read may bring a long head whole, so the test in the loop never sees it. With a cap of
  // 256, a head of 330 bytes that arrives in one piece is refused here.
  if (*end > headerBytes) return fail(replyTooLong());
  auto parsed = parseHttpReplyHead(std::string_view(head).substr(0, *end));
  if (!parsed) return fail(parsed.error());
  auto framing = httpFramingOf(*parsed);
  if (!framing) return fail(framing.error());
  return httpReplyReader(s, std::move(*parsed), *framing, head.substr(*end));
}

result<std::optional<std::string>> httpReplyReader::raw(const context& ctx) {
  if (!early_.empty()) {
    std::string out = std::move(early_);
    // A moved-from string has no promised content; clearing it keeps the early bytes from being
    // handed out twice.
    early_.clear();
    return out;
  }
  std::string buf(readPiece, '\0');
  auto got = stream_->readSome(ctx, std::span<char>(buf));
  if (!got) {
    if (got.error().kind == errorKind::endOfInput) return std::optional<std::string>{};
    return fail(got.error());
  }
  buf.resize(*got);
  return buf;
}

result<std::optional<std::string>> httpReplyReader::next(const context& ctx) {
  while (!ended_) {
    auto piece = raw(ctx);
    if (!piece) return fail(piece.error());
    if (!*piece) {
      // The end of the connection ends only a body that runs to it.
      if (framing_.how == httpBodyFraming::kind::close) {
        ended_ = true;
        break;
      }
      return fail(makeError(errorKind::endOfInput, "the reply ended early"));
    }
    std::string& bytes = **piece;
    switch (framing_.how) {
      case httpBodyFraming::kind::close:
        return std::move(*piece);
      case httpBodyFraming::kind::length: {
        // Bytes past the stated length are dropped: with 5 left, "hello and more" is cut to
        // "hello" and left_ falls to 0. The cast loses nothing, as left_ is below bytes.size()
        // here.
        if (bytes.size() > left_) bytes.resize(static_cast<std::size_t>(left_));
        left_ -= bytes.size();
        if (left_ == 0) ended_ = true;
        if (!bytes.empty()) return std::move(*piece);
        break;
      }
      case httpBodyFraming::kind::chunked: {
        std::string out;
        if (auto fed = chunks_.feed(bytes, out); !fed) return fail(fed.error());
        if (chunks_.done()) ended_ = true;
        // A piece may hold only chunk framing, such as part of a size line; then nothing is
        // returned and the loop reads on.
        if (!out.empty()) return std::optional<std::string>(std::move(out));
        break;
      }
    }
  }
  return std::optional<std::string>{};
}

result<httpReplyReader::bounded> httpReplyReader::readUpTo(const context& ctx, std::size_t limit) {
  bounded out;
  for (;;) {
    auto piece = next(ctx);
    if (!piece) return fail(piece.error());
    if (!*piece) return out;
    out.text.append(**piece);
    // Testing after each piece keeps the text from growing past the limit by more than one piece.
    // A body of exactly `limit` bytes is not over.
    if (out.text.size() > limit) {
      out.text.resize(limit);
      out.over = true;
      return out;
    }
  }
}

result<httpReplyMessage> httpExchange(const context& ctx, stream& s, std::string_view requestBytes,
                                      const httpReplyLimits& limits) {
  if (auto sent = s.writeAll(ctx, requestBytes); !sent)
    return fail(wrapError("send the request", sent.error()));
  auto reader = httpReplyReader::start(ctx, s, limits.headerBytes);
  if (!reader) return fail(reader.error());
  auto body = reader->readUpTo(ctx, limits.bodyBytes);
  if (!body) return fail(wrapError("read the reply", body.error()));
  if (body->over) return fail(replyTooLong());
  httpReplyMessage reply;
  reply.status = static_cast<unsigned>(reader->head().status);
  reply.headers = reader->head().headers;
  reply.body = std::move(body->text);
  return reply;
}

}  // namespace tarvolin
