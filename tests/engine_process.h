#pragma once
// Test fixtures around the built engine: a temporary folder, the engine
// process started with --no-open and its own settings folder, and a small HTTP
// client for 127.0.0.1.

#include <sys/types.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/temp_folder.h"

namespace tarvolin::testing {

struct engineOptions {
  bool noOpen = true;
  // The settings folder; empty gives a fresh one inside the fixture's folder.
  std::string data;
  // Arguments instead of the usual ones (--no-open and --data); used as given.
  std::optional<std::vector<std::string>> args;
  // Environment entries "NAME=value" added to (or replacing those of) the test's own.
  std::vector<std::string> env;
  // Start with standard error closed instead of captured.
  bool closeStderr = false;
  // Working folder of the engine; empty keeps the test's.
  std::string directory;
  // Wait for the address line after start.
  bool expectAddress = true;
};

// The engine process. Starting waits for its address line (up to a safety
// limit); destruction stops it (SIGTERM, then SIGKILL) and removes its folders.
class engineProcess {
 public:
  explicit engineProcess(engineOptions options = {});
  ~engineProcess();
  engineProcess(const engineProcess&) = delete;
  engineProcess& operator=(const engineProcess&) = delete;

  bool hasAddress() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  unsigned short port() const { return port_; }
  std::string host() const;    // "127.0.0.1:PORT"
  std::string origin() const;  // "http://127.0.0.1:PORT"
  const std::string& token() const { return token_; }
  const std::string& dataFolder() const { return data_; }
  const std::string& workFolder() const { return work_.path(); }
  std::string stdoutText() const;
  std::string stderrText() const;

  // The exit status once the process has ended (128 + signal for a signal),
  // or nothing when it still runs after `budget`.
  std::optional<int> waitExit(std::chrono::milliseconds budget);
  // Stops the process (SIGTERM, then SIGKILL) and reaps it.
  void stop();

 private:
  tempFolder work_;
  std::string data_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  unsigned short port_ = 0;
  std::string token_;
};

struct httpReply {
  unsigned status = 0;                         // 0 when the exchange failed
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string failure;  // why the exchange failed
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
};

using headerList = std::vector<std::pair<std::string, std::string>>;

// One HTTP/1.1 exchange with 127.0.0.1:`port` on a new connection. `headers`
// are sent as given; a Host field is added only when `headers` has none and
// `addHost` is set.
httpReply httpCall(unsigned short port, const std::string& method, const std::string& target,
                   const headerList& headers = {}, const std::string& body = {}, bool addHost = true);

// POST "/api" with the engine's origin and token and `body`.
httpReply apiCall(const engineProcess& engine, const std::string& body);
// apiCall with a JSON object; gives the parsed answer (null when it is no JSON).
boost::json::value apiJson(const engineProcess& engine, const boost::json::value& requestBody);

// The code of the problem an engine answer carries under `key`: empty when
// there is none, "NO ANSWER" when the exchange gave no JSON object and "NO
// CODE" when the problem names none, so that a failed call never passes for
// a success.
std::string codeOf(const boost::json::value& answer, std::string_view key = "error");

// True when the problem of an engine answer sets its flag `name` (noRetry, partial...).
bool errorFlag(const boost::json::value& answer, const char* name);

// An engine's own data folder and XDG data folder (where its key lives), both
// inside one temporary folder, and the options that start an engine on them.
struct engineFolders {
  tempFolder root;
  engineOptions options;
  std::string data = root.path() + "/data";
  std::string share = root.path() + "/share";
  engineFolders();
};

}  // namespace tarvolin::testing
