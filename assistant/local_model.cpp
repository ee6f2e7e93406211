/*
 * Turns a problem code into a fixed sentence, asks the local model service about it and takes the
 * answer apart. The model list and the explanation share one path: a child context limits the
 * whole action, serviceCall makes one exchange, parsedObject reads the body, and the caller checks
 * the members it needs. The explanation also checks the model name and protocol first, because the
 * chat body is built from them. Calls share only the constant tables.
 */
#include "assistant/local_model.h"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <set>
#include <utility>

#include "assistant/http_exchange.h"
#include "assistant/problems.h"
#include "core/paths.h"
#include "net/socket.h"

namespace tarvolin {
namespace {

// The pieces join with nothing between them, so each needs its own space at the end. The test
// expects 466 bytes, so a rewording that changes the length must change that number too.
constexpr std::string_view systemPrompt =
    "You explain file transfer errors in plain English. Give up to 4 short diagnostic steps. You have no "
    "file "
    "access and cannot perform actions. State uncertainty. Never ask for passwords, private keys, tokens or "
    "file "
    "contents. Never suggest disabling certificate or host key verification, running shell commands, "
    "deleting "
    "files, overwriting files or retrying uncertain writes without inspection. Use only the supplied generic "
    "diagnostic. Your suggestions are unverified.";

constexpr std::string_view genericDiagnostic =
    "A Tarvolin operation failed. The exact cause has not been identified.";

// The size must equal the number of entries. One too many does not compile, but one too few leaves
// a pair with an empty code at the end, and aiDiagnostic("") would then return its empty sentence
// instead of the generic one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> diagnostics{{
    {"LOGIN_REJECTED", "The server rejected authentication."},
    {"PASSWORD_REQUIRED", "The connection needs a password before it can proceed."},
    {"SSH_MISSING", "The operating system OpenSSH client is unavailable."},
    {"HOST_KEY_REJECTED", "The SSH server identity did not match the saved trust."},
    {"VERIFY_HOST", "The SSH server fingerprint needs independent verification."},
    {"NOT_TRUSTED", "The SSH server has not been verified yet."},
    {"UNREACHABLE", "The server address or port could not be reached."},
    {"CONNECTION_CLOSED", "A connection ended before the operation was confirmed."},
    {"FTP_CONNECTION", "The FTP control connection stopped responding."},
    {"FTP_425", "The FTP passive data channel could not open."},
    {"FTP_426", "The FTP data channel was interrupted."},
    {"FTP_550", "The FTP server refused access to a file or folder."},
    {"FTPS_TLS", "The FTPS server certificate could not be verified."},
    {"FTPS_CERT_UNTRUSTED",
     "The FTPS server certificate is not trusted by the system and needs fingerprint verification."},
    {"FTPS_CERT_CHANGED",
     "The FTPS server certificate differs from the certificate the user trusted earlier."},
    {"FTPS_DATA_TLS", "The encrypted FTPS data channel could not start."},
    {"FTPS_UNAVAILABLE", "The server did not accept explicit FTPS."},
    {"LOCAL_PERMISSION_DENIED", "The operating system denied access to a local path."},
    {"SFTP_PERMISSION_DENIED", "The server denied access to an SFTP path."},
    {"LOCAL_PATH_NOT_FOUND", "The selected local path no longer exists."},
    {"SFTP_PATH_NOT_FOUND", "The selected remote path no longer exists."},
    {"DESTINATION_EXISTS",
     "The destination already contains an item with this name. The original was preserved."},
    {"SOURCE_CHANGED", "A source file changed during the operation; the copy could not be verified."},
    {"ENTRY_CHANGED", "The selected item changed before the requested operation."},
    {"FOLDER_NOT_EMPTY", "Deletion was refused because the selected folder contains items."},
    {"TRASH_UNAVAILABLE",
     "The local item was not moved to the Trash because no Trash is available. Nothing was deleted."},
    {"TRANSFER_CANCELLED",
     "The user stopped a transfer. The destination may contain partial or completed files."},
    {"TRANSFER_INTERRUPTED",
     "An active transfer was interrupted by a restart. The destination needs inspection."},
    {"FTP_UPLOAD_NAME_UNKNOWN", "An FTP upload did not confirm its destination filename."},
    {"FTP_MLSD_UNAVAILABLE", "The server does not support structured FTP directory listings."},
    {"FTP_STOU_UNAVAILABLE", "The server does not support unique FTP uploads."},
    {"SAFE_UPLOAD_UNAVAILABLE",
     "The SFTP server lacks the extension needed to publish an upload without replacing a destination."},
    {"SAFE_REPLACE_UNAVAILABLE", "The SFTP server lacks the extension needed for atomic replacement."},
    {"AI_PLAN_INVALID",
     "Ondri's answer could not be turned into a safe transfer plan; nothing was transferred."},
    {"ONDRI_PLAN_FOLDER",
     "Ondri's plan needs an open local and server folder, and the plan's local folder must exist."},
    {"ONDRI_CHANGE_SECRETS",
     "Ondri suggests a change: the change writes \u2022\u2022\u2022\u2022 or touches a line where secrets "
     "were "
     "hidden before Ondri saw the file, so it is never saved. The person fixes those lines in the editor."},
}};

// ASCII ranges written out, so the locale has no say and the bytes of an accented UTF-8 letter are
// refused.
bool modelNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '/' || c == '-';
}

// The result brings its own quotes and escapes: a"b becomes "a\"b", quotes included.
std::string jsonText(std::string_view s) { return boost::json::serialize(boost::json::string_view(s)); }

// One exchange with the service on a connection of its own. Every failure
// of the transport, another status than 200 and a body over its cap are the
// service being unavailable; nothing of the error reaches the page, which
// only learns that the service did not answer.
std::expected<std::string, problem> serviceCall(const context& ctx, const ollamaService& service,
                                                const localModelLimits& limits, httpRequestText request) {
  // Each step has a limit of its own below the caller's, and whichever ends first counts: with the
  // defaults a list is over after 5 seconds although its exchange alone could take 45.
  auto conn = dialTcp(ctx.child(limits.connectTime), service.host, service.port);
  if (!conn) return std::unexpected(problems::aiLocalUnavailable());
  // Taken from the same service that was dialled, so the host named in the request is the one
  // connected to.
  request.host = joinHostPort(service.host, service.port);
  const std::string bytes = httpRequestBytes(request);
  httpReplyLimits replyLimits;
  replyLimits.bodyBytes = limits.replyBytes;
  auto reply = httpExchange(ctx.child(limits.exchangeTime), **conn, bytes, replyLimits);
  (*conn)->close();
  // A redirect is not followed: 302 fails like 500, even when its body would be a good answer.
  if (!reply || reply->status != 200) return std::unexpected(problems::aiLocalUnavailable());
  return std::move(reply->body);
}

std::optional<boost::json::object> parsedObject(std::string_view body) {
  // With an error code to fill, malformed text from the service ends as an empty result and not as
  // an exception.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  // Valid JSON of another kind, such as [] or 5, is refused as well, so callers can look up
  // members straight away.
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.as_object());
}

}  // namespace

bool aiModelName(std::string_view name) {
  // The empty name has to be refused first, since front() below needs a character. The length is
  // in bytes.
  if (name.empty() || name.size() > 128) return false;
  // The first character is held to a narrower set than the rest: "m-1" passes, while "-m" and "/m"
  // do not.
  const char first = name.front();
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9')))
    return false;
  return std::all_of(name.begin(), name.end(), modelNameChar);
}

// The code serves only as a key, compared exactly, so "login_rejected" gets the generic sentence.
// What comes back is one of the constants, so the text of an unknown code never enters the prompt,
// and the view stays valid for as long as the program runs.
std::string_view aiDiagnostic(std::string_view code) {
  for (const auto& [known, sentence] : diagnostics) {
    if (known == code) return sentence;
  }
  return genericDiagnostic;
}

serviceBody localChatBody(std::string_view model, std::string_view protocol, std::string_view code) {
  std::string question = "Protocol: ";
  question += protocol;
  question += ". Diagnostic: ";
  question += aiDiagnostic(code);
  // Written by hand: the members keep the service's order, and the
  // temperature is written as 0.2 rather than in exponent form.
  return serviceBody::maskedJson(R"({"messages":[{"content":)" + jsonText(systemPrompt) +
                                 R"(,"role":"system"},{"content":)" + jsonText(question) +
                                 R"(,"role":"user"}],"model":)" + jsonText(model) +
                                 R"(,"options":{"num_predict":512,"temperature":0.2},"stream":false})");
}

std::expected<std::vector<std::string>, problem> localModels(const context& ctx, const ollamaService& service,
                                                             const localModelLimits& limits) {
  // One limit over connecting and exchanging together, so the two cannot add up to more than
  // listTime.
  const context action = ctx.child(limits.listTime);
  auto body = serviceCall(action, service, limits, {"GET", "/api/tags", {}, {}, {}});
  if (!body) return std::unexpected(std::move(body.error()));
  auto reply = parsedObject(*body);
  // For the list an unreadable body means the service is unavailable; localExplain reports the
  // same fault as a bad response.
  if (!reply) return std::unexpected(problems::aiLocalUnavailable());
  std::vector<std::string> names;
  const boost::json::value* models = reply->if_contains("models");
  // A missing or null list means that no models are installed, which is a success with no names.
  // Another kind of value is a failure.
  if (models == nullptr || models->is_null()) return names;
  if (!models->is_array()) return std::unexpected(problems::aiLocalUnavailable());
  // The set drops repeated names and keeps the rest in byte order, so no sort is needed
  // afterwards.
  std::set<std::string, std::less<>> kept;
  for (const boost::json::value& m : models->as_array()) {
    // Counts names kept, not entries met, so repeated and invalid ones use up no place. With a
    // limit of 2, the entries b, b, c, a give b and c; a is never reached although it sorts first.
    if (kept.size() >= limits.modelCount) break;
    // An entry of the wrong shape is passed over, so one odd entry does not cost the whole list.
    const boost::json::object* entry = m.if_object();
    const boost::json::value* name = entry != nullptr ? entry->if_contains("name") : nullptr;
    if (name == nullptr || !name->is_string()) continue;
    const std::string_view text(name->as_string());
    if (aiModelName(text)) kept.emplace(text);
  }
  names.assign(kept.begin(), kept.end());
  return names;
}

std::expected<std::string, problem> localExplain(const context& ctx, const ollamaService& service,
                                                 std::string_view model, std::string_view code,
                                                 std::string_view protocol, const localModelLimits& limits) {
  const std::string_view used = protocol.empty() ? std::string_view("sftp") : protocol;
  // The protocol is the one text from the caller that enters the question, so only these three
  // lower-case words get through; "SFTP" is refused.
  if (!aiModelName(model) || (used != "sftp" && used != "ftp" && used != "ftps"))
    return std::unexpected(problems::aiLocalModel());
  const context action = ctx.child(limits.explainTime);
  // Built from used and not from protocol, so an empty protocol is named to the model as sftp.
  auto body = serviceCall(
      action, service, limits,
      {"POST", "/api/chat", {}, {{"Content-Type", "application/json"}}, localChatBody(model, used, code)});
  if (!body) return std::unexpected(std::move(body.error()));
  auto reply = parsedObject(*body);
  if (!reply) return std::unexpected(problems::aiLocalResponse());
  const boost::json::value* done = reply->if_contains("done");
  const boost::json::value* message = reply->if_contains("message");
  // A message that is no object leaves content null, and the check below then covers it together
  // with a missing one.
  const boost::json::value* content =
      message != nullptr && message->is_object() ? message->as_object().if_contains("content") : nullptr;
  // Presence and kind are tested before the value is read. A reply whose done is false or the text
  // "true" is refused, however good its content looks.
  if (done == nullptr || !done->is_bool() || !done->as_bool() || content == nullptr || !content->is_string())
    return std::unexpected(problems::aiLocalResponse());
  const std::string_view text(content->as_string());
  // Measured before trimming: 16,383 letters and two blanks make 16,385 bytes and are refused,
  // although the trimmed text would fit the default limit.
  if (text.size() > limits.adviceBytes) return std::unexpected(problems::aiLocalResponse());
  const std::string_view advice = trimSpace(text);
  // Blanks alone are no explanation, so a successful result has at least one character.
  if (advice.empty()) return std::unexpected(problems::aiLocalResponse());
  // Copied, because advice points into reply, which ends with this call.
  return std::string(advice);
}

}  // namespace tarvolin
