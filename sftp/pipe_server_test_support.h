#pragma once
// OpenSSH's own sftp-server started straight over pipes, with no ssh between:
// the wire talks to a real server while the test decides what it sees (which
// extensions, which limits, which working folder). Tests of every folder above
// sftp/ share it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/process.h"
#include "sftp/channel.h"
#include "sftp/wire.h"

namespace tarvolin::sftp {

inline constexpr const char* openSshSftpServer = "/usr/lib/openssh/sftp-server";

// Whether this computer has the server; a test without it skips.
inline bool sftpServerInstalled() { return ::access(openSshSftpServer, X_OK) == 0; }

struct pipeServerOptions {
  std::vector<std::string> args;  // such as -P to deny single requests
  std::string directory;          // the server's working folder; empty keeps the test's
  limits lim;
  std::chrono::milliseconds budget = std::chrono::seconds(60);  // the wire's deadline
};

// One running sftp-server and the initialized wire to it. Destruction (or
// stop) closes the server's input and reaps it, so no test leaves it behind.
class pipeServer {
 public:
  pipeServer() = default;
  pipeServer(const pipeServer&) = delete;
  pipeServer& operator=(const pipeServer&) = delete;
  ~pipeServer() { stop(); }

  // (Re)starts the server and initializes the wire; fails the test (fatal
  // assertion inside, so call it under ASSERT_NO_FATAL_FAILURE) when either fails.
  void start(const pipeServerOptions& options = {}) {
    stop();
    processOptions o;
    o.program = openSshSftpServer;
    o.args = options.args;
    o.directory = options.directory;
    o.in = stdioMode::pipe;
    o.out = stdioMode::pipe;
    o.err = stdioMode::null;
    auto p = process::spawn(o);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    child_ = std::move(*p);
    reader_ = std::make_unique<streamChannel>(*child_->out);
    writer_ = std::make_unique<streamChannel>(*child_->in);
    wire_ = std::make_unique<sftp::wire>(*reader_, *writer_, context().child(options.budget), options.lim);
    auto ok = wire_->initialize();
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
  }

  void stop() {
    wire_.reset();
    if (child_) {
      (void)child_->in->closeWrite();
      (void)child_->wait(context().child(std::chrono::seconds(5)));
    }
    reader_.reset();
    writer_.reset();
    child_.reset();
  }

  bool running() const { return wire_ != nullptr; }
  sftp::wire& wire() { return *wire_; }
  sftp::wire& operator*() { return *wire_; }
  sftp::wire* operator->() { return wire_.get(); }

 private:
  std::unique_ptr<process> child_;
  std::unique_ptr<streamChannel> reader_, writer_;
  std::unique_ptr<sftp::wire> wire_;
};

}  // namespace tarvolin::sftp
