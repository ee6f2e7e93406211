/*
 * Sends one request over a fresh TLS 1.3 connection whose certificate must carry a pinned public
 * key, and turns what comes back into values or problems. aiCloudSend dials, shakes hands, writes
 * the request and reads the reply's head; the health, chat and plan calls build on it and sort its
 * errors through aiCloudFailure. A status they do not handle themselves goes to cloudRefusedReply,
 * which reads a bounded start of the body. The reply object owns the connection, so the body must
 * be read while that object is alive.
 */
#include "assistant/cloud_client.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <atomic>

#include "assistant/http_exchange.h"
#include "assistant/problems.h"
#include "core/text.h"
#include "net/openssl.h"
#include "net/socket.h"
#include "net/tls.h"

namespace tarvolin {
namespace {

// SHA-256 of the DER SubjectPublicKeyInfo of the certificate `der`.
std::optional<aiCloudPinBytes> cloudKeyDigest(std::string_view der) {
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local copy.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  x509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return std::nullopt;
  X509_PUBKEY* key = X509_get_X509_PUBKEY(cert.get());
  if (key == nullptr) return std::nullopt;
  unsigned char* spki = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself; it is ours to release with
  // OPENSSL_free once hashed.
  const int length = i2d_X509_PUBKEY(key, &spki);
  if (length <= 0 || spki == nullptr) return std::nullopt;
  aiCloudPinBytes digest{};
  SHA256(spki, static_cast<std::size_t>(length), digest.data());
  OPENSSL_free(spki);
  return digest;
}

bool matchesAPin(const aiCloudPinBytes& digest, const std::vector<aiCloudPinBytes>& pins) {
  // An empty pin list leaves this false, so no pins means no match.
  bool any = false;
  // Every pin is compared, each in constant time.
  for (const auto& pin : pins) any |= CRYPTO_memcmp(digest.data(), pin.data(), pin.size()) == 0;
  return any;
}

}  // namespace

aiCloudTarget aiCloudTargetOf(std::string_view base, std::string_view pin, std::string_view secondPin) {
  aiCloudTarget t;
  t.base = std::string(base);
  // The base is stored unparsed; a bad address shows up later, when configured() or aiCloudSend
  // parses it.
  for (std::string_view text : {pin, secondPin}) {
    if (auto bytes = aiCloudPin(text)) t.pins.push_back(*bytes);
  }
  return t;
}

aiCloudReply::aiCloudReply(std::unique_ptr<stream> conn, httpReplyReader reader)
    : conn_(std::move(conn)), reader_(std::move(reader)) {}

aiCloudReply::~aiCloudReply() {
  // reader_ is declared after conn_, so it is destroyed before the stream is.
  if (conn_) {
    conn_->shutdown();
    conn_->close();
  }
}

result<std::unique_ptr<aiCloudReply>> aiCloudSend(const context& ctx, const aiCloudTarget& target,
                                                  const aiCloudClientLimits& limits, std::string_view method,
                                                  std::string_view path, std::string_view contentType,
                                                  std::string_view accept, const serviceBody& body) {
  const std::optional<httpsOrigin> origin = parseHttpsOrigin(target.base);
  // Refused before dialling: without a pin there is nothing to verify the server against.
  if (!origin || target.pins.empty())
    return fail(makeError(errorKind::other, "the service is not configured"));
  // These texts become part of the request's header lines, where a line break would end one header
  // and begin another.
  if (breaksLine(path) || breaksLine(contentType) || breaksLine(accept))
    return fail(makeError(errorKind::other, "request header holds a line break"));

  // Connecting, the handshake and the wait for the reply's head each get their own limit under
  // ctx; writing the request and reading the body are bound by ctx alone.
  auto tcp = dialTcp(ctx.child(limits.connect), origin->host, origin->port);
  if (!tcp) return fail(tcp.error());

  tlsClientConfig config;
  config.serverName = origin->host;
  config.minVersion = tlsVersion::tls13;
  config.maxVersion = tlsVersion::tls13;
  config.sessions = nullptr;  // nothing is kept between calls
  // The check moves into the client with the config, so the flag is shared for this function to
  // read after the handshake.
  auto presented = std::make_shared<std::atomic<bool>>(false);
  config.check = [pins = target.pins, presented](const certificateInfo& leaf) -> status {
    // Set before the pin is compared: it records that a certificate was seen, not that it was
    // accepted.
    presented->store(true);
    const std::optional<aiCloudPinBytes> digest = cloudKeyDigest(leaf.der);
    if (!digest || !matchesAPin(*digest, pins)) return fail(errAICloudPin());
    return {};
  };
  auto client = tlsClient::make(std::move(config));
  if (!client) return fail(client.error());
  auto tls = (*client)->connect(ctx.child(limits.handshake), std::move(*tcp));
  if (!tls) return fail(tls.error());
  // A handshake that came through without the check seeing a certificate
  // (or below TLS 1.3) proves nothing about the server.
  if (!presented->load() || (*tls)->version() != "TLSv1.3") return fail(errAICloudPin());

  // Built after the pin check, so the body is not written to a server that failed it.
  httpRequestText text{
      std::string(method), std::string(path), origin->hostHeader, {{"User-Agent", "Tarvolin"}}, body};
  // An empty type or accept text leaves the header out, which is how the health call sends
  // neither.
  if (!contentType.empty()) text.headers.emplace_back("Content-Type", contentType);
  if (!accept.empty()) text.headers.emplace_back("Accept", accept);
  if (auto sent = (*tls)->writeAll(ctx, httpRequestBytes(text)); !sent) return fail(sent.error());

  auto reader = httpReplyReader::start(ctx.child(limits.replyHeaders), **tls, limits.headerBytes);
  if (!reader) return fail(reader.error());
  // The reader's later reads name no stream, so it depends on the one it was started on; moving
  // the pointer changes the owner, not the object's address.
  std::unique_ptr<stream> conn = std::move(*tls);
  return std::make_unique<aiCloudReply>(std::move(conn), std::move(*reader));
}

namespace {

// The problem of a reply whose status is not 200, from the start of its body.
aiCloudOutcome cloudRefusedReply(const context& ctx, aiCloudReply& reply, const aiCloudClientLimits& limits) {
  std::string body;
  // A failed read leaves the body empty, and the status and Retry-After still decide the problem.
  if (auto read = reply.readUpTo(ctx, limits.reply.errorBytes)) body = std::move(read->text);
  return aiCloudStatusProblem(reply.head().status, body, reply.head().header("retry-after").value_or(""));
}

}  // namespace

std::expected<aiCloudHealth, problem> aiCloudHealthCall(const context& ctx, const aiCloudTarget& target,
                                                        const aiCloudClientLimits& limits) {
  auto reply = aiCloudSend(ctx, target, limits, "GET", "/v1/support/health", "", "", serviceBody());
  if (!reply) {
    std::optional<problem> p = aiCloudFailure(ctx, reply.error());
    // A stopped call has no problem of its own, but a health check must report one, so it counts
    // as unreachable like a time-out; a pin refusal passes through unchanged.
    if (!p || p->code == codes::aiTimeout) return std::unexpected(problems::aiUnreachable());
    return std::unexpected(std::move(*p));
  }
  // The issue is dereferenced unchecked, so aiCloudStatusProblem must give one for every status
  // other than 200.
  if ((*reply)->head().status != 200) return std::unexpected(*cloudRefusedReply(ctx, **reply, limits).issue);
  auto body = (*reply)->readUpTo(ctx, limits.reply.healthBytes);
  if (!body || body->over) return std::unexpected(problems::aiUnavailable());
  std::optional<aiCloudHealth> health = aiCloudHealthReply(body->text);
  if (!health) return std::unexpected(problems::aiUnavailable());
  return *health;
}

aiCloudOutcome aiCloudStream(const context& ctx, const aiCloudTarget& target, const serviceBody& body,
                             aiCloudAnswer& answer, const aiCloudClientLimits& limits) {
  auto reply = aiCloudSend(ctx, target, limits, "POST", "/v1/support/chat", "application/json",
                           "text/event-stream", body);
  if (!reply) return {aiCloudFailure(ctx, reply.error()), 0};
  if ((*reply)->head().status != 200) return cloudRefusedReply(ctx, **reply, limits);
  // Lower-cased and matched as a prefix, so "Text/Event-Stream; Charset=UTF-8" passes; a missing
  // header does not.
  const std::string type = asciiLower((*reply)->head().header("content-type").value_or(""));
  if (type.rfind("text/event-stream", 0) != 0) return {problems::aiResponse(), 0};
  aiCloudEventReader reader(answer, limits.reply);
  for (;;) {
    auto piece = (*reply)->next(ctx);
    if (!piece) {
      std::optional<problem> p = aiCloudFailure(ctx, piece.error());
      // Once the stream has begun, a failure other than a time-out is a bad response. A stop stays
      // without a problem.
      if (p && p->code != codes::aiTimeout) p = problems::aiResponse();
      return {std::move(p), 0};
    }
    // An empty piece is the end of the body, and finish() judges whether the answer was complete.
    // A value from feed() ends the call even if more bytes would follow.
    if (!*piece) return reader.finish();
    if (auto end = reader.feed(**piece)) return *end;
  }
}

std::expected<std::string, problem> aiCloudPlanCall(const context& ctx, const aiCloudTarget& target,
                                                    const serviceBody& body,
                                                    const aiCloudClientLimits& limits) {
  auto reply = aiCloudSend(ctx, target, limits, "POST", "/v1/support/plan", "application/json",
                           "application/json", body);
  if (!reply) {
    std::optional<problem> p = aiCloudFailure(ctx, reply.error());
    // A stop gives no problem, yet there is no plan to return either, so it is reported as a
    // time-out.
    return std::unexpected(p ? std::move(*p) : problems::aiTimeout());
  }
  const int status = (*reply)->head().status;
  // The body and the outcome of reading it are ignored: this status alone means there is no valid
  // plan.
  if (status == 422) {
    (void)(*reply)->readUpTo(ctx, limits.reply.errorBytes);
    return std::unexpected(problems::aiPlanInvalid());
  }
  if (status != 200) return std::unexpected(*cloudRefusedReply(ctx, **reply, limits).issue);
  auto read = (*reply)->readUpTo(ctx, limits.reply.planBytes);
  // A broken read is a bad response, while a body over the limit counts as an invalid plan, as
  // unusable JSON does below.
  if (!read) return std::unexpected(problems::aiResponse());
  if (read->over) return std::unexpected(problems::aiPlanInvalid());
  std::optional<std::string> plan = aiCloudPlanReply(read->text);
  if (!plan) return std::unexpected(problems::aiPlanInvalid());
  return *plan;
}

}  // namespace tarvolin
