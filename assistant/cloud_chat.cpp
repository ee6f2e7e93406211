/*
 * Turns the page's question into a masked body for the service and keeps the answers that stream
 * back. aiCloudBuild checks the request, copies what passes into a new JSON object and masks it
 * last. The registry, aiCloudChats, runs a task on its own thread; the task appends text to its
 * aiCloudChat while other threads read snapshots or stop it. One mutex guards the registry's map
 * and running count, another guards each chat's record. A thread needs the registry's mutex to
 * end, so entries that leave the map are joined after that mutex is released.
 */
#include "assistant/cloud_chat.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "assistant/problems.h"
#include "core/paths.h"
#include "core/settings_store.h"
#include "core/text.h"

namespace tarvolin {
namespace {

// The size must equal the number of words: a larger one would fill the rest with empty views, and
// an event with an empty type would then pass cloudOneOf.
constexpr std::array<std::string_view, 19> cloudEventTypes = {
    "connect-ok",       "connect-failed",   "disconnected",    "transfer-done", "transfer-failed",
    "transfer-stopped", "queue-empty",      "compare-done",    "sync-done",     "sync-failed",
    "schedule-done",    "schedule-waiting", "schedule-failed", "hostkey-new",   "hostkey-changed",
    "cert-new",         "cert-changed",     "replace-asked",   "filtered"};

constexpr std::array<std::string_view, 26> cloudAttachmentLanguages = {
    "text", "html", "css",      "js",    "ts",     "json", "yaml", "toml",       "ini",
    "xml",  "php",  "py",       "rb",    "go",     "rs",   "java", "sh",         "sql",
    "md",   "conf", "htaccess", "nginx", "apache", "log",  "csv",  "env-example"};

template <std::size_t N>
bool cloudOneOf(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// An empty protocol passes, so a question or an event may leave it out.
bool cloudProtocolWord(std::string_view p) { return p.empty() || p == "sftp" || p == "ftp" || p == "ftps"; }

bool cloudBlank(std::string_view s) { return trimUnicodeSpace(s).empty(); }

// Removes the control characters an answer may not carry: all of C0 but tab
// and line feed, DEL and C1. Bytes that are no valid UTF-8 are kept for the
// cut below to judge.
std::string cloudWithoutControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\n') continue;
    if (c == 0x7f) continue;
    // C1 is U+0080 to U+009F, in UTF-8 the byte 0xc2 and one from 0x80 to 0x9f, so both bytes go
    // together. A pair such as 0xc2 0xa9 is a printable character and stays.
    if (c == 0xc2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The longest start of `s` of at most `room` bytes that cuts no character.
std::size_t cloudWholeCharacters(std::string_view s, std::size_t room) {
  if (s.size() <= room) return s.size();
  // s[cut] is the first byte left out. While it is a continuation byte, the cut lies inside a
  // character and moves back. With three-byte characters and room for 16384 bytes, byte 16384 is
  // the second of its character, so the cut becomes 16383.
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xc0) == 0x80) --cut;
  return cut;
}

}  // namespace

bool aiCloudConsented(const std::string& settingsFolder) {
  aiCloudConsentRecord stored;
  // A record that is missing or cannot be read counts as no consent.
  if (!readSettingsKey(settingsFolder, "aiCloudConsent", stored)) return false;
  return stored.version == 1 && stored.given;
}

std::set<std::string> aiCloudPageCodes(std::string_view script) {
  static const RE2 list(R"(const knownCodes = new Set\(\[([^\]]*)\]\))");
  static const RE2 code(R"('([A-Z][A-Z0-9_]{1,47})')");
  std::set<std::string> out;
  // A view into script, not a copy: the first pattern sets it to the text between the brackets,
  // and FindAndConsume moves its start past each match. Entries pass only in single quotes, as 2
  // to 48 capitals, digits and underscores that begin with a capital.
  re2::StringPiece inside;
  if (!RE2::PartialMatch(re2::StringPiece(script.data(), script.size()), list, &inside)) return out;
  std::string one;
  while (RE2::FindAndConsume(&inside, code, &one)) out.insert(one);
  return out;
}

bool aiCloudKnownCode(const std::set<std::string>& pageCodes, std::string_view code) {
  static const RE2 shape(R"(^(?:FTP_[1-5][0-9]{2}|SFTP_STATUS_[0-9]{1,3})$)");
  return pageCodes.contains(std::string(code)) ||
         RE2::FullMatch(re2::StringPiece(code.data(), code.size()), shape);
}

std::string aiCloudAppVersion(std::string_view text) {
  static const RE2 form(R"(^[0-9]{1,4}\.[0-9]{1,4}\.[0-9]{1,4}$)");
  const std::string_view trimmed = trimSpace(text);
  return RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), form) ? std::string(trimmed)
                                                                                : std::string{};
}

// Codes and the version are treated leniently: unknown or repeated codes are left out, an event's
// unknown code becomes empty, and so does a malformed version. The other checks refuse the whole
// question.
std::expected<serviceBody, problem> aiCloudBuild(const std::optional<aiCloudChatRequest>& chat,
                                                 const std::set<std::string>& pageCodes,
                                                 std::string_view version, const aiCloudChatLimits& limits) {
  const auto bad = [] { return std::unexpected(problems::aiBadQuestion()); };
  const auto large = [] { return std::unexpected(problems::aiTooLarge()); };
  if (!chat || (chat->lang != "da" && chat->lang != "en") || !cloudProtocolWord(chat->protocol)) return bad();

  boost::json::array codes;
  std::set<std::string> kept;
  for (const std::string& c : chat->codes) {
    // The limit counts the codes kept, not those given, so unknown and repeated ones use up no
    // place.
    if (kept.size() >= limits.codes) break;
    if (!aiCloudKnownCode(pageCodes, c) || kept.contains(c)) continue;
    kept.insert(c);
    codes.emplace_back(c);
  }

  const auto& messages = chat->messages;
  // These checks come before the count, so nine messages that end with the assistant's are a bad
  // question, not one too large.
  if (messages.empty() || messages.back().role != "user") return bad();
  if (messages.size() > limits.messages) return large();
  boost::json::array outMessages;
  std::size_t total = 0;
  for (const aiCloudMessage& m : messages) {
    if (m.role != "user" && m.role != "assistant") return bad();
    if (!validUTF8(m.content) || m.content.find('\0') != std::string::npos || cloudBlank(m.content))
      return bad();
    // Lengths are in code points, which is why the text is checked as UTF-8 first. Messages of
    // 2000, 2000 and five times 800 make exactly 8000 and still fit the default total.
    const std::size_t chars = codePoints(m.content);
    total += chars;
    if (chars > limits.messageChars || total > limits.totalChars) return large();
    outMessages.emplace_back(boost::json::object{{"role", m.role}, {"content", m.content}});
  }

  if (chat->events.size() > limits.events) return large();
  boost::json::array outEvents;
  for (const aiCloudEvent& e : chat->events) {
    const bool direction =
        e.direction.empty() || e.direction == "upload" || e.direction == "download" || e.direction == "relay";
    if (!cloudOneOf(cloudEventTypes, e.type) || !direction || !cloudProtocolWord(e.protocol) || e.count < 0 ||
        e.count > limits.eventCount || e.at < 0 || e.at > limits.eventAge)
      return bad();
    outEvents.emplace_back(boost::json::object{{"type", e.type},
                                               {"code", aiCloudKnownCode(pageCodes, e.code) ? e.code : ""},
                                               {"count", e.count},
                                               {"direction", e.direction},
                                               {"protocol", e.protocol},
                                               {"at", e.at}});
  }

  boost::json::object body;
  body["lang"] = chat->lang;
  body["codes"] = std::move(codes);
  body["context"] = boost::json::object{
      {"protocol", chat->protocol}, {"os", "linux"}, {"version", aiCloudAppVersion(version)}};
  body["messages"] = std::move(outMessages);
  // Events and the attachment appear only when there are some, while codes is written even when
  // empty.
  if (!outEvents.empty()) body["events"] = std::move(outEvents);

  if (chat->attachment) {
    const aiCloudAttachment& a = *chat->attachment;
    if (a.name.empty() || a.name == "." || a.name == ".." || !validUTF8(a.name) || cloudBlank(a.name) ||
        codePoints(a.name) > limits.attachmentNameChars || a.name.find_first_of("/\\") != std::string::npos ||
        hasControlCharacter(a.name) || !cloudOneOf(cloudAttachmentLanguages, a.language))
      return bad();
    // This limit is in bytes and comes before the UTF-8 check, so an oversized text is refused
    // without being read through.
    if (a.text.size() > limits.attachmentBytes) return large();
    if (!validUTF8(a.text) || a.text.find('\0') != std::string::npos) return bad();
    body["attachment"] = boost::json::object{
        {"name", a.name}, {"language", a.language}, {"text", a.text}, {"truncated", a.truncated}};
  }

  // The attachment is masked as the file it is, as its preview was.
  const serviceBodyFile file{"/attachment/text",
                             chat->attachment ? std::string_view(chat->attachment->name) : ""};
  serviceBody text = serviceBody::masked(std::move(body), std::span(&file, 1));
  // Measured after masking, since masking can change the length and the limit is for the text that
  // is sent.
  if (text.size() > limits.bodyBytes) return large();
  return text;
}

bool aiCloudChat::append(std::string_view delta) {
  const std::string clean = cloudWithoutControls(delta);
  std::lock_guard lock(mu_);
  // The min keeps the unsigned subtraction from wrapping. Room is compared with the cleaned text,
  // so dropped control characters use none of it.
  const std::size_t room = answerBytes_ - std::min(answerBytes_, text_.size());
  if (clean.size() <= room) {
    text_.append(clean);
    return true;
  }
  text_.append(clean, 0, cloudWholeCharacters(clean, room));
  truncated_ = true;
  return false;
}

void aiCloudChat::notice(std::string_view word) {
  std::lock_guard lock(mu_);
  if (word == "attachment-truncated") fileCut_ = true;
}

// A stop wins over the outcome: if stop_ was set before the task returned, its problem and wait
// are dropped, and a call that failed because it was cancelled shows no error. ended_ is set
// either way, as prune sorts by it.
void aiCloudChat::finish(std::optional<problem> issue, std::int64_t retryAfter) {
  std::lock_guard lock(mu_);
  done_ = true;
  ended_ = std::chrono::steady_clock::now();
  if (stop_) {
    cancelled_ = true;
    return;
  }
  problem_ = std::move(issue);
  retryAfter_ = retryAfter;
}

aiCloudProgress aiCloudChat::snapshot(const std::string& id) const {
  // One lock covers the whole copy, so a snapshot that says done also holds the outcome.
  std::lock_guard lock(mu_);
  aiCloudProgress p;
  p.chatId = id;
  p.text = text_;
  p.done = done_;
  p.cancelled = cancelled_;
  p.truncated = truncated_;
  p.retryAfter = retryAfter_;
  p.attachmentTruncated = fileCut_;
  if (problem_) {
    aiCloudProblem e;
    const problem& from = *problem_;
    e.stage = from.stage;
    e.code = from.code;
    e.title = from.title;
    e.next = from.next;
    e.warning = from.warning;
    e.noRetry = from.noRetry;
    e.resumable = from.resumable;
    e.parameters = from.parameters;
    e.retryAfter = retryAfter_;
    p.error = std::move(e);
  }
  return p;
}

std::pair<bool, std::chrono::steady_clock::time_point> aiCloudChat::finished() const {
  std::lock_guard lock(mu_);
  return {done_, ended_};
}

void aiCloudChat::stop() {
  {
    std::lock_guard lock(mu_);
    // Set before the cancel, because the task may return as soon as its call ends and finish must
    // then find the mark. A chat that is already done keeps its outcome.
    if (!done_) stop_ = true;
  }
  ctx_.cancel();
}

aiCloudChats::~aiCloudChats() {
  cancelAll();
  std::map<std::string, entry> all;
  {
    std::lock_guard lock(mu_);
    all.swap(chats_);
  }
  // The tasks are joined here, outside the lock they finish under.
}

// Call with mu_ held. Entries move to dropped instead of being erased, because destroying one
// joins its thread, which may still be waiting for mu_. Chats that ended longer ago than keptFor
// go first, then the oldest of the others beyond keptChats; running ones stay.
void aiCloudChats::prune(std::map<std::string, entry>& dropped) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> finished;
  for (auto it = chats_.begin(); it != chats_.end();) {
    auto [done, ended] = it->second.chat->finished();
    if (done && now - ended > limits_.keptFor) {
      dropped.insert(chats_.extract(it++));
      continue;
    }
    if (done) finished.emplace_back(ended, it->first);
    ++it;
  }
  std::sort(finished.begin(), finished.end());
  // With nine finished and eight to keep, 9 - 0 > 8 drops the oldest and 9 - 1 > 8 ends the loop.
  for (std::size_t i = 0; finished.size() - i > limits_.keptChats; ++i)
    dropped.insert(chats_.extract(finished[i].second));
}

std::optional<problem> aiCloudChats::start(const std::string& id,
                                           std::function<aiCloudOutcome(aiCloudChat&)> task) {
  // Declared before the lock so that it is destroyed after the lock is released, when the threads
  // it joins can take mu_ to end.
  std::map<std::string, entry> dropped;
  std::unique_lock lock(mu_);
  prune(dropped);
  // active_ keeps the id of the last chat started even after that chat ended or was pruned, so
  // both the lookup and finished() are needed.
  if (auto it = chats_.find(active_); it != chats_.end() && !it->second.chat->finished().first)
    return problems::aiAlreadyAnswering();
  // Independent of the page's request: a page that goes away leaves the answer running.
  auto chat = std::make_shared<aiCloudChat>(context().child(limits_.answerTime), limits_.answerBytes);
  entry& e = chats_[id];
  e.chat = chat;
  active_ = id;
  ++running_;
  // finish comes before running_ falls, so whoever returns from waitIdle finds the record done.
  // The cancel after it does not mark the chat as cancelled, since stop_ alone decides that. The
  // task must return its failures as an outcome: an exception leaving a thread function ends the
  // program.
  e.task = std::jthread([this, chat, task = std::move(task)] {
    aiCloudOutcome outcome = task(*chat);
    chat->finish(std::move(outcome.issue), outcome.retryAfter);
    chat->call().cancel();
    std::lock_guard done(mu_);
    --running_;
    idle_.notify_all();
  });
  lock.unlock();
  return std::nullopt;
}

std::shared_ptr<aiCloudChat> aiCloudChats::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  if (id.empty()) return nullptr;
  auto it = chats_.find(id);
  return it == chats_.end() ? nullptr : it->second.chat;
}

// Marks and cancels without waiting; waitIdle or the destructor does that.
void aiCloudChats::cancelAll() {
  std::lock_guard lock(mu_);
  for (auto& [id, e] : chats_) e.chat->stop();
}

void aiCloudChats::waitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace tarvolin
