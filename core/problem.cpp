#include "core/problem.h"

#include <openssl/rand.h>

#include <climits>

namespace tarvolin {

problem makeProblem(std::string stage, std::string code, std::string title, std::string next) {
  problem p;
  p.stage = std::move(stage);
  p.code = std::move(code);
  p.title = std::move(title);
  p.next = std::move(next);
  return p;
}

problem explain(const std::string& stage, const error& err) {
  const error* sftp = nullptr;
  for (const error* e = &err; e != nullptr; e = e->cause.get()) {
    if (e->kind == errorKind::sftpStatus) {
      sftp = e;
      break;
    }
  }
  if (sftp != nullptr) {
    if (sftp->status == 2)
      return makeProblem(stage, "SFTP_PATH_NOT_FOUND", "The server could not find this path",
                         "Refresh the server folder and select the file or folder again.");
    if (sftp->status == 3)
      return makeProblem(stage, "SFTP_PERMISSION_DENIED", "The server denied access",
                         "Choose a server folder you can access or ask your hosting provider to check your "
                         "permissions.");
    return makeProblem(stage, "SFTP_STATUS_" + std::to_string(sftp->status),
                       "The server could not complete this step",
                       "Check the server path and permissions. The server did not confirm an exact cause.");
  }
  if (err.wrapsCondition(std::errc::file_exists))
    return makeProblem(
        "Check destination", "DESTINATION_EXISTS", "A file with this name already exists",
        "The original file was kept. Choose another destination folder or rename the source file.");
  if (err.wrapsCondition(std::errc::permission_denied) ||
      err.wrapsCondition(std::errc::operation_not_permitted))
    return makeProblem(stage, "LOCAL_PERMISSION_DENIED", "Your computer denied access",
                       "Choose a local path you can access, then try again.");
  if (err.wrapsCondition(std::errc::no_such_file_or_directory))
    return makeProblem(stage, "LOCAL_PATH_NOT_FOUND", "The local path was not found",
                       "Refresh the local folder and select the current file or folder.");
  if (err.wrapsKind(errorKind::endOfInput) || err.wrapsKind(errorKind::closedPipe) ||
      err.wrapsCondition(std::errc::broken_pipe))
    return makeProblem(stage, "CONNECTION_CLOSED", "The connection ended",
                       "Reconnect and check the destination before trying again.");
  return makeProblem(stage, "OPERATION_FAILED", "Tarvolin could not complete this step",
                     "Check the selected path and connection. The exact reason could not be confirmed.");
}

std::optional<problem> explain(const std::string& stage, const std::optional<error>& err) {
  if (!err) return std::nullopt;
  return explain(stage, *err);
}

result<std::string> randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (bytes > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    return fail(makeError(errorKind::other, "the random source failed"));
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

result<std::string> randomToken() { return randomHex(24); }

}  // namespace tarvolin
