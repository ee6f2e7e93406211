#pragma once
// Passwords and key passphrases reach OpenSSH without a command line, file or
// environment variable holding them: OpenSSH runs the engine's own executable as
// its askpass program, which fetches the secret over a short-lived Unix-domain
// channel in a private folder, guarded by a random token.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/error.h"
#include "net/socket.h"
#include "sftp/limits.h"

namespace tarvolin {

// When TARVOLIN_ASKPASS is set and not empty the process is OpenSSH's askpass
// program: gives the exit status to end with. Otherwise gives nothing and the
// engine starts normally. Must be the first thing main does.
std::optional<int> askpassMode(int argc, char** argv);

namespace sftp {

// One secret channel. Serving runs on a thread of its own until its uses are
// spent, its time is up or `close` is called.
class askpassServer {
 public:
  ~askpassServer() { close(); }
  askpassServer(const askpassServer&) = delete;
  askpassServer& operator=(const askpassServer&) = delete;

  // Ends the channel: stops serving, removes the socket and the private folder.
  // Safe to call more than once, from the owning thread.
  void close();

  const std::string& socket() const { return socket_; }
  const std::string& token() const { return token_; }
  const std::string& kind() const { return kind_; }

 private:
  friend result<std::unique_ptr<askpassServer>> startAskpassFor(std::string secret, std::string kind,
                                                                int uses, const limits& lim);
  askpassServer() = default;
  void serve(int uses);
  void answer(stream& conn);

  std::unique_ptr<socketListener> listener_;
  std::string socket_;
  std::string token_;
  std::string folder_;
  std::string kind_;
  std::string secret_;
  limits lim_;
  bool closed_ = false;
  std::jthread server_;
};

// Opens a channel that hands `secret` to at most `uses` connections within the
// channel's time. A secret of 0 or more than 4096 bytes, or holding CR, LF or
// NUL: "unusable password". A folder, token or socket that cannot be made: that
// error. Any thread.
result<std::unique_ptr<askpassServer>> startAskpassFor(std::string secret, std::string kind, int uses,
                                                       const limits& lim = {});

// The environment of an OpenSSH child: the engine's own without any askpass
// variable (names compared in upper case), and with `s`, the variables that
// make OpenSSH ask `program` (the engine's executable when empty) over `s`.
std::vector<std::string> sshEnv(const askpassServer* s, const std::string& program = {});

// The path of the running executable, or empty when it cannot be found.
std::string ownExecutable();

// The askpass mode: `args` as main got them (the prompt is args[1]); the
// secret goes to `out` followed by one line feed. Gives the exit status.
int askpassMain(const std::vector<std::string>& args, std::FILE* out, const limits& lim = {});

// True for the environment variables that hand ssh the engine's password
// helper (any letter case); no other program is given them.
bool askpassVariable(std::string_view name);
bool isPasswordPrompt(std::string_view prompt);
bool isPassphrasePrompt(std::string_view prompt);

}  // namespace sftp
}  // namespace tarvolin
