/*
 * Turns each reason for refusing or ending a watch request, or for not replacing a server file,
 * into a problem value with a title and a next step. Every function passes the same stage and its
 * own code to makeProblem and keeps no state, so calls are independent of each other. Where one
 * code has two texts, a wording argument says which of them was used. Limits and patterns named in
 * the English text are also handed over as parameters, and both must be changed together.
 */
#include "sync/watch_problems.h"

namespace tarvolin::problems {
namespace {

// A view keeps this a compile-time constant. It does not convert to std::string implicitly, hence
// the explicit copy in each call.
constexpr std::string_view watchStage = "Watch and upload";

}  // namespace

problem watchSftpOnly() {
  return makeProblem(std::string(watchStage), codes::watchSftpOnly,
                     "Watch and upload needs an SFTP connection",
                     "FTP and FTPS cannot replace server files safely. Connect with SFTP to watch a folder.");
}

problem watchNotConnected(bool otherServer) {
  // Both outcomes carry the same code, so a caller that compares codes cannot tell them apart;
  // only the situation and the texts differ.
  if (otherServer)
    return makeProblem(std::string(watchStage), codes::watchNotConnected,
                       "This tab is connected to another server",
                       "Open the server folder in this tab again, then start watching.",
                       wording(situations::watchNotConnected::otherServer));
  return makeProblem(std::string(watchStage), codes::watchNotConnected, "Connect to the server first",
                     "Open the connection, then start watching the folder.",
                     wording(situations::watchNotConnected::notConnected));
}

problem watchLocalPath(bool unavailable) {
  if (unavailable)
    return makeProblem(std::string(watchStage), codes::watchLocalPath, "The local folder is unavailable",
                       "Open an existing folder on this computer. Links to folders are not watched.",
                       wording(situations::watchLocalPath::unavailable));
  return makeProblem(std::string(watchStage), codes::watchLocalPath, "Open the local folder first",
                     "Open the folder on this computer that you want to watch.",
                     wording(situations::watchLocalPath::open));
}

problem watchRemotePath() {
  return makeProblem(std::string(watchStage), codes::watchRemotePath, "Open the server folder first",
                     "Open the server folder that should receive the files.");
}

// With a limit of 64 the advice reads "Use at most 64 patterns.", a text the tests compare word
// for word.
problem watchTooManyPatterns(std::size_t limit) {
  return makeProblem(std::string(watchStage), codes::watchExclude, "Too many exclude patterns",
                     "Use at most " + std::to_string(limit) + " patterns.",
                     wording(situations::watchExclude::tooMany, {{"count", limit}}));
}

problem watchBadPattern(const std::string& pattern) {
  // The pattern is appended unchanged, so line breaks and even a zero byte in it reach the title.
  return makeProblem(std::string(watchStage), codes::watchExclude,
                     "This exclude pattern cannot be used: " + pattern,
                     "Use patterns such as *.log, build/ or docs/*.tmp.",
                     wording(situations::watchExclude::pattern, {{"pattern", pattern}}));
}

problem watchExists() {
  return makeProblem(std::string(watchStage), codes::watchExists, "This folder is already being watched",
                     "Its status is shown under Watching.");
}

problem watchLimit(std::size_t limit) {
  return makeProblem(std::string(watchStage), codes::watchLimit,
                     "Tarvolin already watches " + std::to_string(limit) + " folders",
                     "Stop a watcher under Watching before starting another one.", {{"count", limit}});
}

problem watchTooManyFiles(std::size_t limit) {
  // The number travels under the key "limit" here but under "count" in watchLimit, so the keys are
  // not interchangeable.
  return makeProblem(std::string(watchStage), codes::watchTooManyFiles,
                     "The folder has more than " + std::to_string(limit) + " files",
                     "Watch a smaller folder, or exclude folders such as build output.", {{"limit", limit}});
}

problem watchNotFound() {
  return makeProblem(std::string(watchStage), codes::watchNotFound, "This watcher is no longer running",
                     "Start watching the folder again.");
}

problem watchConflict() {
  problem p = makeProblem(std::string(watchStage), codes::watchConflict,
                          "The server's copy was changed since Tarvolin last saw it",
                          "Nothing was replaced. Compare the two copies, then upload the one to keep.");
  // Set on the finished value, and only for this problem: repeating the upload settles nothing
  // until someone has compared the two copies.
  p.noRetry = true;
  return p;
}

}  // namespace tarvolin::problems
