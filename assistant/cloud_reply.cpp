/*
 * Turns the cloud assistant's raw replies into values and problems for the rest of the program.
 * Status replies, health replies and plan replies are each parsed in one go, while
 * `aiCloudEventReader` takes the chat stream in pieces. There `feed` gathers bytes into lines,
 * `line` gathers data lines into one event, and `dispatch` parses the event and hands its text or
 * notice to the answer. The first outcome set in `end_` stays and stops all further reading;
 * `finish` must be called when the body ends without one.
 */
#include "assistant/cloud_reply.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "assistant/problems.h"
#include "core/paths.h"
#include "sftp/keyscan.h"

namespace tarvolin {
namespace {

// The pin check's refusal carries a code of this category alone, so it is
// known by identity, never by its wording.
class cloudPinCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tarvolin-ai-pin"; }
  std::string message(int) const override { return "the server's key does not match the pin"; }
};

// The static inside the function gives the program one category object, made on first use. Its
// address is what `isAICloudPinError` compares, so there must never be a second instance.
const cloudPinCategory& thePinCategory() {
  static const cloudPinCategory category;
  return category;
}

// Seconds to wait when a rate limit names no usable time, in a status reply as well as in an
// event.
constexpr std::int64_t cloudRateLimitWait = 60;

// The pointer leads into `*v`, so the parsed value must outlive it. Null goes in and comes out,
// which lets callers chain lookups of missing members without checks in between.
const boost::json::object* cloudObjectOf(const boost::json::value* v) {
  return v != nullptr && v->is_object() ? &v->as_object() : nullptr;
}

std::optional<boost::json::value> cloudParseJSON(std::string_view text) {
  // With an error code passed in, malformed text is reported through `ec` rather than by an
  // exception. Text left over after a complete value is an error too.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace

std::optional<aiCloudPinBytes> aiCloudPin(std::string_view text) {
  if (text.empty() || text == "PIN_PLACEHOLDER") return std::nullopt;
  std::string raw;
  // The length is checked on the decoded bytes, since texts of 31, 32 and 33 bytes all encode to
  // 44 characters.
  if (!sftp::decodeBase64(text, raw) || raw.size() != 32) return std::nullopt;
  aiCloudPinBytes pin{};
  for (std::size_t i = 0; i < pin.size(); ++i) pin[i] = static_cast<unsigned char>(raw[i]);
  return pin;
}

std::int64_t aiCloudSeconds(const boost::json::value& v) {
  double seconds = 0;
  if (v.is_int64()) {
    seconds = static_cast<double>(v.as_int64());
  } else if (v.is_uint64()) {
    seconds = static_cast<double>(v.as_uint64());
  } else if (v.is_double()) {
    seconds = v.as_double();
  } else if (v.is_string()) {
    std::string_view text = trimSpace(std::string_view(v.as_string()));
    std::int64_t whole = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
    // `from_chars` stops at the first character it can't use, so the end must be compared as well:
    // "12abc" would otherwise count as 12, and "1.5" as 1. A number too large for 64 bits sets
    // `ec` and gives 0.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return 0;
    seconds = static_cast<double>(whole);
  } else {
    return 0;
  }
  // Written as a negation so that a NaN, for which both comparisons are false, also gives 0. The
  // range is tested before rounding down: 1.9 becomes 1, 0.5 is refused, and the cast below only
  // sees values that fit.
  if (!(seconds >= 1 && seconds <= 86400)) return 0;
  return static_cast<std::int64_t>(std::floor(seconds));
}

error errAICloudPin() {
  error e = makeError(errorKind::protocol, thePinCategory().message(1));
  // The code is the mark that identifies this error; the message is only for reading.
  e.code = std::error_code(1, thePinCategory());
  return e;
}

bool isAICloudPinError(const error& e) {
  // `wraps` is given a test for a single error, so the pin's code is found at whatever depth it
  // was wrapped.
  return e.wraps([](const error& one) { return &one.code.category() == &thePinCategory(); });
}

std::optional<problem> aiCloudFailure(const context& ctx, const error& e) {
  // The order matters. A pin mismatch is reported even when the context has also expired or been
  // stopped, and expiry is asked before the stop, so a context for which both hold gives a timeout
  // instead of silence.
  if (isAICloudPinError(e)) return problems::aiUnverified();
  if (ctx.expired() || e.wrapsKind(errorKind::timeout)) return problems::aiTimeout();
  if (ctx.stopped()) return std::nullopt;
  return problems::aiUnreachable();
}

aiCloudOutcome aiCloudStatusProblem(int status, std::string_view body, std::string_view retryAfterHeader) {
  // `parsed` owns the values that `reply` and `err` point into, so it has to live as long as they
  // do. A body that is empty, cut short or not an object leaves both null, and the status alone
  // decides.
  const std::optional<boost::json::value> parsed = cloudParseJSON(body);
  const boost::json::object* reply = parsed ? cloudObjectOf(&*parsed) : nullptr;
  const boost::json::object* err = reply != nullptr ? cloudObjectOf(reply->if_contains("error")) : nullptr;
  // A missing object or key comes back as JSON null, which `aiCloudSeconds` turns into 0 and which
  // is no string for the code check.
  const auto member = [](const boost::json::object* o, std::string_view key) -> boost::json::value {
    if (o == nullptr) return nullptr;
    const boost::json::value* v = o->if_contains(key);
    return v != nullptr ? *v : boost::json::value(nullptr);
  };
  switch (status) {
    case 400:
      return {problems::aiBadQuestion(), 0};
    case 413:
      return {problems::aiTooLarge(), 0};
    case 429: {
      // The first usable time wins: the error object's, then the reply's own, then the header's.
      // With 0 in the error object, 40 in the reply and 50 in the header, the wait is 40.
      std::int64_t wait = aiCloudSeconds(member(err, "retryAfter"));
      if (wait == 0) wait = aiCloudSeconds(member(reply, "retryAfter"));
      // Wrapped as a JSON string, the header goes through the text branch, so " 75 " gives 75 and
      // an HTTP date gives 0.
      if (wait == 0) wait = aiCloudSeconds(boost::json::string(retryAfterHeader));
      return {problems::aiRateLimit(), wait != 0 ? wait : cloudRateLimitWait};
    }
    case 503: {
      const boost::json::value code = member(err, "code");
      if (code.is_string() && code.as_string() == "AI_BUSY") return {problems::aiServiceBusy(), 0};
      return {problems::aiUnavailable(), 0};
    }
    default:
      return {problems::aiUnavailable(), 0};
  }
}

bool aiCloudLabel(std::string_view label) {
  // Compiled once and then shared. The pattern counts characters, not bytes, so a letter such as
  // "æ" uses up one of the 80 places.
  static const RE2 pattern(R"(^[\p{L}\p{N} ._:/+()-]{1,80}$)");
  return RE2::FullMatch(re2::StringPiece(label.data(), label.size()), pattern);
}

std::optional<aiCloudHealth> aiCloudHealthReply(std::string_view body) {
  const std::optional<boost::json::value> parsed = cloudParseJSON(body);
  const boost::json::object* reply = parsed ? cloudObjectOf(&*parsed) : nullptr;
  if (reply == nullptr) return std::nullopt;
  const boost::json::value* ok = reply->if_contains("ok");
  // Only the boolean true will do; the string "true" is refused.
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) return std::nullopt;
  aiCloudHealth health;
  const auto label = [&](std::string_view key) -> std::string {
    const boost::json::value* v = reply->if_contains(key);
    if (v == nullptr || !v->is_string()) return {};
    std::string text(v->as_string());
    // An unfit label becomes empty but doesn't spoil the reply, which still counts as healthy.
    return aiCloudLabel(text) ? text : std::string{};
  };
  health.model = label("model");
  health.knowledge = label("knowledge");
  return health;
}

std::optional<std::string> aiCloudPlanReply(std::string_view body) {
  const std::optional<boost::json::value> parsed = cloudParseJSON(body);
  const boost::json::object* reply = parsed ? cloudObjectOf(&*parsed) : nullptr;
  if (reply == nullptr) return std::nullopt;
  const boost::json::value* plan = reply->if_contains("plan");
  if (plan == nullptr || plan->is_null()) return std::nullopt;
  // Only empty objects, arrays and strings are turned away here. Other values, such as 0 or false,
  // are passed on as their JSON text.
  if ((plan->is_object() && plan->as_object().empty()) || (plan->is_array() && plan->as_array().empty()) ||
      (plan->is_string() && plan->as_string().empty()))
    return std::nullopt;
  return boost::json::serialize(*plan);
}

std::optional<aiCloudOutcome> aiCloudEventReader::feed(std::string_view bytes) {
  while (!end_ && !bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    // Without a line feed `lf` is `npos`, and the piece is all that remains.
    const std::string_view piece = bytes.substr(0, lf);
    // A carriage return may still follow the longest line.
    if (pending_.size() + piece.size() > limits_.lineBytes + 1) {
      endWith({problems::aiResponse(), 0});
      break;
    }
    pending_.append(piece);
    if (lf == std::string_view::npos) break;
    bytes.remove_prefix(lf + 1);
    std::string text = std::move(pending_);
    // A moved-from string holds an unspecified value, so it is cleared before the next line
    // gathers in it.
    pending_.clear();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // The extra byte was allowed only for a carriage return. A line of 65537 bytes without one
    // passes the first check and is refused here.
    if (text.size() > limits_.lineBytes) {
      endWith({problems::aiResponse(), 0});
      break;
    }
    line(text);
  }
  return end_;
}

aiCloudOutcome aiCloudEventReader::finish() {
  // The last line may lack its line feed, so what is pending is treated as a line of its own.
  if (!end_ && !pending_.empty()) {
    std::string text = std::move(pending_);
    pending_.clear();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    line(text);
  }
  // The last event may lack its empty line. If that line did come, no data is left and this does
  // nothing.
  if (!end_) dispatch();
  // A body that ends without `done` is an unfinished answer, whatever it held.
  if (!end_) endWith({problems::aiResponse(), 0});
  return *end_;
}

void aiCloudEventReader::line(std::string_view text) {
  if (text.empty()) {
    dispatch();
    return;
  }
  // A line that begins with a colon is a comment in an event stream.
  if (text.front() == ':') return;
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  if (name != "data") return;
  // A line that is just "data" has no colon and counts as a data line with an empty value.
  std::string_view value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  // Asks `hasData_` and not whether `data_` is empty, because an empty first data line must still
  // be followed by a line feed.
  if (hasData_) data_.push_back('\n');
  data_.append(value);
  hasData_ = true;
  if (data_.size() > limits_.eventBytes) endWith({problems::aiResponse(), 0});
}

void aiCloudEventReader::dispatch() {
  if (!hasData_) return;
  // The event's state is reset before parsing, so nothing of it can leak into the next event.
  const std::string text = std::move(data_);
  data_.clear();
  hasData_ = false;
  const std::optional<boost::json::value> parsed = cloudParseJSON(text);
  const boost::json::object* event = parsed ? cloudObjectOf(&*parsed) : nullptr;
  if (event == nullptr) {
    endWith({problems::aiResponse(), 0});
    return;
  }
  const boost::json::value* delta = event->if_contains("delta");
  const boost::json::value* done = event->if_contains("done");
  const boost::json::value* notice = event->if_contains("notice");
  const boost::json::value* err = event->if_contains("error");
  // A null delta or error counts as absent. Null is also accepted for `done` and `notice`, whose
  // uses below test the type again.
  if (delta != nullptr && delta->is_null()) delta = nullptr;
  if (err != nullptr && err->is_null()) err = nullptr;
  // All types are checked before anything is handed on: in {"delta":"a","done":1} the wrong `done`
  // refuses the event, and "a" never reaches the answer.
  const bool badTypes = (delta != nullptr && !delta->is_string()) ||
                        (done != nullptr && !done->is_bool() && !done->is_null()) ||
                        (notice != nullptr && !notice->is_string() && !notice->is_null()) ||
                        (err != nullptr && !err->is_object());
  if (badTypes) {
    endWith({problems::aiResponse(), 0});
    return;
  }
  const bool finished = done != nullptr && done->is_bool() && done->as_bool();
  // An error outranks everything else in its event, so a delta beside it is not appended.
  if (err != nullptr) {
    const boost::json::object& e = err->as_object();
    const boost::json::value* code = e.if_contains("code");
    const std::string_view word =
        code != nullptr && code->is_string() ? std::string_view(code->as_string()) : std::string_view{};
    if (word == "AI_RATE_LIMIT") {
      const boost::json::value* after = e.if_contains("retryAfter");
      std::int64_t wait = after != nullptr ? aiCloudSeconds(*after) : 0;
      endWith({problems::aiRateLimit(), wait != 0 ? wait : cloudRateLimitWait});
    } else if (word == "AI_UNAVAILABLE") {
      endWith({problems::aiUnavailable(), 0});
    } else if (word == "AI_BUSY") {
      endWith({problems::aiServiceBusy(), 0});
    } else {
      endWith({problems::aiResponse(), 0});
    }
    return;
  }
  if (delta != nullptr) {
    // The text is appended before `finished` is looked at, because the last delta may come
    // together with `done`. An answer that is full ends the stream as a normal finish, without a
    // problem.
    const bool fitted = answer_.append(std::string_view(delta->as_string()));
    if (!fitted || finished) endWith({std::nullopt, 0});
    return;
  }
  if (finished) {
    endWith({std::nullopt, 0});
    return;
  }
  // Reached only by events without error, delta or a true `done`; a notice beside one of those is
  // dropped.
  if (notice != nullptr && notice->is_string() && !notice->as_string().empty())
    answer_.notice(std::string_view(notice->as_string()));
}

}  // namespace tarvolin
