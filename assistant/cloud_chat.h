#pragma once
// The engine's side of the cloud assistant's chats: the question the page
// sends, checked again and turned into the body that leaves this computer
// (every message and attachment masked first), the chat records the answer
// streams into, and the registry of chats with its one running answer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assistant/cloud_reply.h"
#include "assistant/service_body.h"
#include "core/fields.h"
#include "core/problem.h"
#include "net/context.h"

namespace tarvolin {

#define TARVOLIN_AI_CLOUD_MESSAGE_FIELDS(X) \
  X(std::string, role, always)              \
  X(std::string, content, always)
struct aiCloudMessage {
  TARVOLIN_FIELDS(aiCloudMessage, TARVOLIN_AI_CLOUD_MESSAGE_FIELDS)
};

#define TARVOLIN_AI_CLOUD_EVENT_FIELDS(X) \
  X(std::string, type, always)            \
  X(std::string, code, always)            \
  X(std::int64_t, count, always)          \
  X(std::string, direction, always)       \
  X(std::string, protocol, always)        \
  X(std::int64_t, at, always)
struct aiCloudEvent {
  TARVOLIN_FIELDS(aiCloudEvent, TARVOLIN_AI_CLOUD_EVENT_FIELDS)
};

#define TARVOLIN_AI_CLOUD_ATTACHMENT_FIELDS(X) \
  X(std::string, name, always)                 \
  X(std::string, language, always)             \
  X(std::string, text, always)                 \
  X(bool, truncated, always)
struct aiCloudAttachment {
  TARVOLIN_FIELDS(aiCloudAttachment, TARVOLIN_AI_CLOUD_ATTACHMENT_FIELDS)
};

// The page's question (request field `aiChat`).
#define TARVOLIN_AI_CLOUD_CHAT_REQUEST_FIELDS(X)                  \
  X(std::string, lang, omitEmpty)                                 \
  X(std::vector<std::string>, codes, omitEmpty)                   \
  X(std::string, protocol, omitEmpty)                             \
  X(std::vector<::tarvolin::aiCloudMessage>, messages, omitEmpty) \
  X(std::vector<::tarvolin::aiCloudEvent>, events, omitEmpty)     \
  X(std::optional<::tarvolin::aiCloudAttachment>, attachment, omitEmpty)
struct aiCloudChatRequest {
  TARVOLIN_FIELDS(aiCloudChatRequest, TARVOLIN_AI_CLOUD_CHAT_REQUEST_FIELDS)
};

// A chat's problem as the page gets it: the problem and the wait it asks for.
#define TARVOLIN_AI_CLOUD_PROBLEM_FIELDS(X) \
  TARVOLIN_PROBLEM_FIELDS(X)                \
  X(std::int64_t, retryAfter, omitEmpty)
struct aiCloudProblem {
  TARVOLIN_FIELDS(aiCloudProblem, TARVOLIN_AI_CLOUD_PROBLEM_FIELDS)
};

// What the page polls (response field `aiChat`).
#define TARVOLIN_AI_CLOUD_PROGRESS_FIELDS(X) \
  X(std::string, chatId, always)             \
  X(std::string, text, always)               \
  X(bool, done, always)                      \
  X(bool, cancelled, omitEmpty)              \
  X(bool, truncated, omitEmpty)              \
  X(std::int64_t, retryAfter, omitEmpty)     \
  X(bool, attachmentTruncated, omitEmpty)    \
  X(std::optional<::tarvolin::aiCloudProblem>, error, omitEmpty)
struct aiCloudProgress {
  TARVOLIN_FIELDS(aiCloudProgress, TARVOLIN_AI_CLOUD_PROGRESS_FIELDS)
};

// The status (response field `aiCloud`).
#define TARVOLIN_AI_CLOUD_INFO_FIELDS(X) \
  X(bool, configured, always)            \
  X(bool, consent, always)               \
  X(bool, ok, omitEmpty)                 \
  X(std::string, model, omitEmpty)       \
  X(std::string, knowledge, omitEmpty)
struct aiCloudInfo {
  TARVOLIN_FIELDS(aiCloudInfo, TARVOLIN_AI_CLOUD_INFO_FIELDS)
};

// The stored consent ("aiCloudConsent" of the settings).
#define TARVOLIN_AI_CLOUD_CONSENT_FIELDS(X) \
  X(std::int64_t, version, always)          \
  X(bool, given, always)
struct aiCloudConsentRecord {
  TARVOLIN_FIELDS(aiCloudConsentRecord, TARVOLIN_AI_CLOUD_CONSENT_FIELDS)
};

struct aiCloudChatLimits {
  std::size_t codes = 5;
  std::size_t messages = 8;
  std::size_t messageChars = 2000;
  std::size_t totalChars = 8000;
  std::size_t events = 30;
  std::int64_t eventCount = 1000000000;
  std::int64_t eventAge = 86400;
  std::size_t attachmentNameChars = 128;
  std::size_t attachmentBytes = 262144;
  std::size_t bodyBytes = 557056;
  std::size_t answerBytes = 16384;
  std::chrono::milliseconds answerTime{120000};
  std::chrono::minutes keptFor{10};
  std::size_t keptChats = 8;
};

// Whether the stored consent counts: the record with version 1 and `given`.
bool aiCloudConsented(const std::string& settingsFolder);

// The codes of the page's own list in the text of the script that holds it
// (`const knownCodes = new Set([...])`); empty when it is not found.
std::set<std::string> aiCloudPageCodes(std::string_view script);

// A code the service may hear about: in the page's list or of the shape of
// an FTP reply or SFTP status.
bool aiCloudKnownCode(const std::set<std::string>& pageCodes, std::string_view code);

// "0.18.0" when `text` trimmed is three numbers of 1 to 4 digits; else empty.
std::string aiCloudAppVersion(std::string_view text);

// The checked question as the body sent to the service, every message and
// the attachment masked; the problem of the first check that fails.
std::expected<serviceBody, problem> aiCloudBuild(const std::optional<aiCloudChatRequest>& chat,
                                                 const std::set<std::string>& pageCodes,
                                                 std::string_view version,
                                                 const aiCloudChatLimits& limits = {});

// One chat's answer. Every method takes the record's own lock.
class aiCloudChat : public aiCloudAnswer {
 public:
  aiCloudChat(context ctx, std::size_t answerBytes) : ctx_(std::move(ctx)), answerBytes_(answerBytes) {}

  bool append(std::string_view delta) override;
  void notice(std::string_view word) override;
  void finish(std::optional<problem> issue, std::int64_t retryAfter);
  aiCloudProgress snapshot(const std::string& id) const;
  // Whether it is done, and when it ended.
  std::pair<bool, std::chrono::steady_clock::time_point> finished() const;
  // The person's stop: marks it unless done, then cancels its call.
  void stop();
  const context& call() const { return ctx_; }

 private:
  context ctx_;
  std::size_t answerBytes_;
  mutable std::mutex mu_;
  std::string text_;
  bool done_ = false;
  bool cancelled_ = false;
  bool truncated_ = false;
  bool fileCut_ = false;
  bool stop_ = false;
  std::optional<problem> problem_;
  std::int64_t retryAfter_ = 0;
  std::chrono::steady_clock::time_point ended_{};
};

// The chats of the engine by id: at most one running, the finished ones kept
// for a while. Thread-safe; its lock is taken before a chat's.
class aiCloudChats {
 public:
  explicit aiCloudChats(aiCloudChatLimits limits = {}) : limits_(limits) {}
  ~aiCloudChats();
  aiCloudChats(const aiCloudChats&) = delete;
  aiCloudChats& operator=(const aiCloudChats&) = delete;

  // Registers a chat under `id` and runs `task` for it on a thread of its own
  // within the answer time; the task streams into the chat and returns the
  // outcome, which finishes it. AI_BUSY while another answer runs.
  std::optional<problem> start(const std::string& id, std::function<aiCloudOutcome(aiCloudChat&)> task);
  std::shared_ptr<aiCloudChat> find(const std::string& id) const;
  // Stops every chat that runs.
  void cancelAll();
  // Waits until no chat runs (tests, and the engine's end).
  void waitIdle();
  const aiCloudChatLimits& limits() const { return limits_; }

 private:
  struct entry {
    std::shared_ptr<aiCloudChat> chat;
    std::jthread task;
  };
  void prune(std::map<std::string, entry>& dropped);

  aiCloudChatLimits limits_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  std::map<std::string, entry> chats_;
  std::string active_;
};

}  // namespace tarvolin
