#pragma once
// The built-in demo FTP and FTPS server: one per process, listening only on
// 127.0.0.1 on a port the system picks, started by the first demo connection
// and serving the demo folder of the settings folder, which is filled with
// sample files whenever it is empty.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/context.h"
#include "net/error.h"
#include "net/socket.h"
#include "net/tls.h"

namespace tarvolin {

using namespace std::chrono_literals;

// Bounds of the demo server; tests pass short ones.
struct demoLimits {
  std::size_t lineBytes = 4096;                 // one command line with its terminator
  std::chrono::milliseconds silence = 600s;     // a session without a command ends
  std::chrono::milliseconds replyWrite = 10s;   // writing one reply
  std::chrono::milliseconds passiveWait = 10s;  // a passive listener waits for its connection
  // A data connection ends after this long without any byte moving.
  std::chrono::milliseconds dataIdle = 120s;
  std::chrono::milliseconds tlsHandshake = 15s;
  std::size_t treeEntries = 5000;         // entries of the demo folder, itself counted
  std::uint64_t uploadBytes = 209715200;  // 200 MiB
  std::chrono::milliseconds dial = 5s;
  std::size_t sessions = 32;  // control sessions open at once; more are turned away
  // A session that has not signed in ends after this long without a command.
  std::chrono::milliseconds signInSilence = 30s;
  int passwordTries = 3;                              // wrong passwords that end a session
  std::chrono::milliseconds wrongPasswordPause = 1s;  // before a wrong password is answered
  // After accepting failed (out of descriptors, most likely) the acceptor
  // tries again after this pause instead of spinning or giving up the port.
  std::chrono::milliseconds acceptRetry = 200ms;
  // Closing after a refusal takes this much of what the client still sends,
  // for at most this long, so the refusal is not lost to a reset connection.
  std::size_t closingBytes = 65536;
  std::chrono::milliseconds closingWait = 2s;
};

// The demo account's user name, and the default of its password setting.
inline constexpr const char* demoUser = "demo";
inline constexpr const char* defaultDemoPassword = "vexu";
// The settings key (settings.json) that holds the demo password; the page
// reads the same key to tell the user.
inline constexpr const char* demoPasswordKey = "demoPassword";
// The demo password of a settings folder: its setting, or the default.
std::string demoPassword(const std::string& settingsFolder);

// The demo certificate (made once per process; a failure is remembered), the
// server's TLS settings and the roots a client trusts for the demo host.
result<selfSignedCertificate> demoCertificate();
result<std::shared_ptr<tlsServer>> demoServerTLS();
result<std::string> demoRoots();

// One sample file: its path below the demo folder and its bytes.
struct demoSample {
  std::string path;
  std::string content;
};
std::vector<demoSample> demoSamples();
// 2026-10-31 09:30:00 UTC in Unix seconds.
inline constexpr std::int64_t demoSampleTime = 1793439000;
// Makes the folder (mode 0700) and, when it is empty, writes every sample.
status seedDemoFiles(const std::string& folder);

// One running session's thread.
struct demoRunning {
  std::atomic<bool> done{false};
  std::jthread thread;
};

class demoServer {
 public:
  explicit demoServer(demoLimits limits = {}) : limits_(limits) {}
  // Stops the listener and every session, and waits for their threads.
  ~demoServer();
  demoServer(const demoServer&) = delete;
  demoServer& operator=(const demoServer&) = delete;

  // The demo folder. A different folder stops the listener; sessions already
  // open keep running. Any thread.
  void setRoot(const std::string& folder);
  // Where the password setting is read at each sign-in (the default when unset).
  void setPasswordSource(std::function<std::string()> source);
  // Seeds the folder and starts listening when needed: the listening port.
  result<std::uint16_t> start();
  // Starts the server and connects to it.
  result<std::unique_ptr<socketStream>> dial(const context& ctx);
  const demoLimits& limits() const { return limits_; }
  // Sessions still running. Any thread.
  std::size_t openSessions();
  // How often accepting a connection failed and was tried again. Any thread.
  std::size_t acceptFailures() const { return acceptFailures_.load(); }

 private:
  void acceptLoop(std::stop_token stop, socketListener* listener, std::string folder);
  void reap();
  std::string password() const;

  demoLimits limits_;
  mutable std::mutex mu_;
  std::string root_;
  std::function<std::string()> passwordSource_;
  std::unique_ptr<socketListener> listener_;
  std::jthread acceptor_;
  std::list<std::jthread> retired_;  // acceptors of earlier folders
  std::list<std::unique_ptr<socketListener>> retiredListeners_;
  std::mutex sessionsMu_;
  std::list<std::unique_ptr<demoRunning>> sessions_;
  std::atomic<std::size_t> acceptFailures_{0};
};

// The process-wide demo server.
demoServer& builtInDemo();
// Gives the demo server its folder (start-up).
void setDemoRoot(const std::string& folder);
// Dials the process-wide demo server.
result<std::unique_ptr<socketStream>> dialDemo(const context& ctx);

}  // namespace tarvolin
