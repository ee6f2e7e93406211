#include "engine/records.h"

namespace tarvolin {

fields::decodeResult decodeRequest(std::string_view body, request& out) {
  boost::json::stream_parser p;
  boost::system::error_code ec;
  p.write(body.data(), body.size(), ec);
  if (!ec) p.finish(ec);
  if (ec) return std::unexpected("malformed JSON: " + ec.message());
  boost::json::value v = p.release();
  // The literal null is the empty request; any other non-object is refused.
  if (!v.is_object() && !v.is_null()) return std::unexpected(std::string("expected an object"));
  request fresh;
  auto r = fields::decode(v, fresh);
  if (!r) return r;
  out = std::move(fresh);
  return {};
}

std::string encodeResponse(const response& r) { return fields::encodeText(r); }

}  // namespace tarvolin
