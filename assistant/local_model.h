#pragma once
// Explanations of a problem by a language model on this computer, through the
// Ollama service on the loopback interface. What reaches the model is kept to
// the protocol and one fixed English sentence chosen by the problem's code:
// never the error text, a path, a server or a user name, so nothing the person
// typed or the server said can leave the engine through a model's prompt. The
// answer is plain text for the page to show, never acted on. Every call opens
// its own connection and keeps nothing; any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/service_body.h"
#include "core/problem.h"
#include "net/context.h"

namespace tarvolin {

// Where the local model service listens: always an IPv4 loopback address.
struct ollamaService {
  std::string host = "127.0.0.1";
  std::uint16_t port = 11434;
};

struct localModelLimits {
  using ms = std::chrono::milliseconds;
  ms listTime{5000};                 // a whole "ai-models"
  ms explainTime{45000};             // a whole "ai-explain"
  ms connectTime{3000};              // to open the connection
  ms exchangeTime{45000};            // one request and its reply
  std::size_t replyBytes = 1048576;  // one byte more is a failure
  std::size_t adviceBytes = 16384;   // the explanation, before trimming
  std::size_t modelCount = 200;      // distinct names kept from the list
};

// 1 to 128 characters: a letter or digit, then letters, digits and . _ : / -.
bool aiModelName(std::string_view name);

// The fixed sentence the model is told for a problem code; the generic one for
// an empty or unknown code.
std::string_view aiDiagnostic(std::string_view code);

// The chat request's body, members in the service's documented order.
// `protocol` is already checked.
serviceBody localChatBody(std::string_view model, std::string_view protocol, std::string_view code);

// The installed models' names: distinct, valid, the first `modelCount` met,
// in byte order. AI_UNAVAILABLE on any failure of the service.
std::expected<std::vector<std::string>, problem> localModels(const context& ctx, const ollamaService& service,
                                                             const localModelLimits& limits = {});

// The model's explanation of `code` for a connection of `protocol` (empty is
// "sftp"), trimmed. AI_MODEL for a name or protocol refused before any
// network work, AI_UNAVAILABLE when the service fails, AI_RESPONSE when its
// answer is not a complete explanation.
std::expected<std::string, problem> localExplain(const context& ctx, const ollamaService& service,
                                                 std::string_view model, std::string_view code,
                                                 std::string_view protocol,
                                                 const localModelLimits& limits = {});

}  // namespace tarvolin
