#pragma once
// What the engine makes of the cloud assistant's answers: the service pin, the
// waiting times it asks for, the problems of its statuses and of failed calls,
// its health and plan replies, and the reader of its event stream. Pure: no
// I/O; any thread.

#include <array>
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/problem.h"
#include "net/context.h"
#include "net/error.h"

namespace tarvolin {

// Sizes the reader holds at most; the service's answers are refused beyond them.
struct aiCloudReplyLimits {
  std::size_t healthBytes = 4096;
  std::size_t errorBytes = 4096;
  std::size_t planBytes = 16384;
  std::size_t lineBytes = 65536;
  // The data of one event in all: a stream of data lines without an empty
  // line would otherwise gather without end.
  std::size_t eventBytes = 65536;
};

using aiCloudPinBytes = std::array<unsigned char, 32>;

// The pin's 32 bytes when `text` is standard base64 with padding of exactly
// 32 bytes (and not the placeholder); none means "not configured".
std::optional<aiCloudPinBytes> aiCloudPin(std::string_view text);

// Whole seconds from a JSON number or a decimal integer text, when they lie in
// 1..86400; else 0.
std::int64_t aiCloudSeconds(const boost::json::value& v);

// The error the pinned handshake fails with when the server's key is not the
// pinned one; recognised by `isAICloudPinError` through any wrapping.
error errAICloudPin();
bool isAICloudPinError(const error& e);

// A problem (or none when the caller stopped it) for a failed call under `ctx`.
std::optional<problem> aiCloudFailure(const context& ctx, const error& e);

struct aiCloudOutcome {
  std::optional<problem> issue;
  std::int64_t retryAfter = 0;
};

// The problem of a reply with a status other than 200, from the status, the
// first bytes of its body and its "Retry-After" header.
aiCloudOutcome aiCloudStatusProblem(int status, std::string_view body, std::string_view retryAfterHeader);

struct aiCloudHealth {
  std::string model;
  std::string knowledge;
};

// A label of the service shown to the person: 1 to 80 letters, digits, blanks
// and . _ : / + ( ) -.
bool aiCloudLabel(std::string_view label);

// A 200 health reply's body: the labels that pass `aiCloudLabel`, or none when
// the body is no health reply with `ok` true.
std::optional<aiCloudHealth> aiCloudHealthReply(std::string_view body);

// The raw JSON text of a 200 plan reply's `plan`, or none when the body does
// not parse or the plan is missing, null or empty.
std::optional<std::string> aiCloudPlanReply(std::string_view body);

// Where the answer of a chat goes, piece by piece.
class aiCloudAnswer {
 public:
  virtual ~aiCloudAnswer() = default;
  // Adds answer text; false when it was cut at the answer's limit.
  virtual bool append(std::string_view delta) = 0;
  virtual void notice(std::string_view word) = 0;
};

// Reads a server-sent event stream fed in pieces of any size and hands each
// event to the answer. Not thread-safe; one per stream.
class aiCloudEventReader {
 public:
  explicit aiCloudEventReader(aiCloudAnswer& answer, aiCloudReplyLimits limits = {})
      : answer_(answer), limits_(limits) {}
  // The outcome once the stream has ended (a finished answer or a problem);
  // none while reading goes on. Bytes after the end are not looked at.
  std::optional<aiCloudOutcome> feed(std::string_view bytes);
  // The outcome at the end of the body.
  aiCloudOutcome finish();
  bool ended() const { return end_.has_value(); }

 private:
  void line(std::string_view text);
  void dispatch();
  void endWith(aiCloudOutcome o) {
    if (!end_) end_ = std::move(o);
  }

  aiCloudAnswer& answer_;
  aiCloudReplyLimits limits_;
  std::string pending_;  // the line not yet ended
  std::string data_;     // the data lines of the event so far, joined
  bool hasData_ = false;
  std::optional<aiCloudOutcome> end_;
};

}  // namespace tarvolin
