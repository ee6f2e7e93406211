#pragma once
// The engine's only way to the cloud assistant: an HTTPS client that talks to
// the pinned server alone, and the service's three calls (health, chat as a
// stream of server-sent events, plan). Each call opens and closes its own
// connection on the caller's thread; calls share nothing. Consent is the
// callers' check.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/cloud_reply.h"
#include "assistant/http_exchange.h"
#include "assistant/http_reply.h"
#include "assistant/service_body.h"
#include "core/problem.h"
#include "net/context.h"
#include "net/stream.h"

namespace tarvolin {

// The service's address and the pins of its key. Configured only with a
// usable address and at least one pin.
struct aiCloudTarget {
  std::string base;                   // "https://HOST:PORT"
  std::vector<aiCloudPinBytes> pins;  // a second pin lets the key change between releases
  bool configured() const { return !pins.empty() && parseHttpsOrigin(base).has_value(); }
};

// The target from the texts of a build (or a test run): the base address and
// one or two pin texts; pins that do not decode are left out.
aiCloudTarget aiCloudTargetOf(std::string_view base, std::string_view pin, std::string_view secondPin = {});

struct aiCloudClientLimits {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds handshake{10000};
  std::chrono::milliseconds replyHeaders{60000};  // from the end of the request
  std::size_t headerBytes = 16384;
  aiCloudReplyLimits reply{};
};

// An open reply on its own connection: its head and its body, read piece by
// piece. The connection ends with it.
class aiCloudReply {
 public:
  aiCloudReply(std::unique_ptr<stream> conn, httpReplyReader reader);
  ~aiCloudReply();
  aiCloudReply(const aiCloudReply&) = delete;
  aiCloudReply& operator=(const aiCloudReply&) = delete;

  const httpReplyHead& head() const { return reader_.head(); }
  result<std::optional<std::string>> next(const context& ctx) { return reader_.next(ctx); }
  result<httpReplyReader::bounded> readUpTo(const context& ctx, std::size_t limit) {
    return reader_.readUpTo(ctx, limit);
  }

 private:
  std::unique_ptr<stream> conn_;
  httpReplyReader reader_;
};

// Sends one request to the pinned server and reads the reply's head.
// Transport failures, the pin's refusal (`isAICloudPinError`) and a
// malformed head are errors; any status is a reply.
result<std::unique_ptr<aiCloudReply>> aiCloudSend(const context& ctx, const aiCloudTarget& target,
                                                  const aiCloudClientLimits& limits, std::string_view method,
                                                  std::string_view path, std::string_view contentType,
                                                  std::string_view accept, const serviceBody& body);

// "/v1/support/health": the labels, or the problem.
std::expected<aiCloudHealth, problem> aiCloudHealthCall(const context& ctx, const aiCloudTarget& target,
                                                        const aiCloudClientLimits& limits = {});

// "/v1/support/chat": streams the answer into `answer`; the problem (none when
// answered, or when `ctx` was stopped) and the wait a rate limit asks for.
aiCloudOutcome aiCloudStream(const context& ctx, const aiCloudTarget& target, const serviceBody& body,
                             aiCloudAnswer& answer, const aiCloudClientLimits& limits = {});

// "/v1/support/plan": the raw JSON text of the plan, or the problem.
std::expected<std::string, problem> aiCloudPlanCall(const context& ctx, const aiCloudTarget& target,
                                                    const serviceBody& body,
                                                    const aiCloudClientLimits& limits = {});

}  // namespace tarvolin
