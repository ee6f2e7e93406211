#include "assistant/http_exchange.h"

#include <array>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tarvolin {
namespace {

namespace http = boost::beast::http;

error replyError(const boost::system::error_code& ec) {
  if (ec == http::error::body_limit || ec == http::error::header_limit) {
    error e = makeError(errorKind::protocol, "the reply is too long");
    e.code = std::make_error_code(std::errc::message_size);
    return e;
  }
  return makeError(errorKind::protocol, "unreadable HTTP reply: " + ec.message());
}

}  // namespace

std::string httpRequestBytes(const httpRequestText& r) {
  std::string out = r.method + " " + r.target + " HTTP/1.1\r\nHost: " + r.host + "\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  if (!r.body.empty() || r.method == "POST")
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += r.body;
  return out;
}

std::string httpReplyMessage::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (boost::beast::iequals(field, name)) return value;
  }
  return {};
}

result<httpReplyMessage> httpExchange(const context& ctx, stream& s, std::string_view requestBytes,
                                      const httpReplyLimits& limits) {
  if (auto sent = s.writeAll(ctx, requestBytes); !sent)
    return fail(wrapError("send the request", sent.error()));
  http::response_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.headerBytes, UINT32_MAX)));
  parser.body_limit(limits.bodyBytes);
  parser.eager(true);
  // What arrived but the parser has not taken yet: it takes a header only
  // whole, and refuses one over its limit, so this stays bounded.
  std::string pending;
  std::array<char, 16384> chunk{};
  boost::system::error_code ec;
  while (!parser.is_done()) {
    auto got = s.readSome(ctx, std::span<char>(chunk));
    if (!got) {
      if (got.error().kind != errorKind::endOfInput) return fail(wrapError("read the reply", got.error()));
      // A reply without a length ends where the peer closes; one whose
      // header never came whole is no reply.
      if (!parser.is_header_done())
        return fail(wrapError("read the reply", makeError(errorKind::endOfInput, "the reply ended early")));
      parser.put_eof(ec);
      if (ec) return fail(replyError(ec));
      break;
    }
    pending.append(chunk.data(), *got);
    while (!pending.empty() && !parser.is_done()) {
      std::size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      if (ec == http::error::need_more) {
        ec = {};
        pending.erase(0, used);
        break;
      }
      if (ec) return fail(replyError(ec));
      pending.erase(0, used);
      if (used == 0) break;
    }
  }
  auto message = parser.release();
  httpReplyMessage reply;
  reply.status = message.result_int();
  for (const auto& field : message)
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  reply.body = std::move(message.body());
  return reply;
}

}  // namespace tarvolin
