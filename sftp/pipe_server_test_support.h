#pragma once
// OpenSSH's own sftp-server started straight over pipes, with no ssh between:
// the wire talks to a real server while the test decides what it sees (which
// extensions, which limits, which working folder). Tests of every folder above
// sftp/ share it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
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
  // Above 0, the server's limit of open descriptors (its own three among
  // them): opens beyond it fail as a server short of handles answers.
  int openFiles = 0;
  limits lim;
  std::chrono::milliseconds budget = std::chrono::seconds(60);  // the wire's deadline
  // When set, the wire talks to this channel instead of the server's pipes,
  // and it passes what it does not answer itself on to `server` (the pipes in
  // both directions): the seam for answers no real server gives on demand.
  // It must outlive the server.
  std::function<byteChannel&(byteChannel& server)> between;
};

// One channel over a reader and a writer, so that a seam has both in one.
class pairedChannel : public byteChannel {
 public:
  pairedChannel(byteChannel& reader, byteChannel& writer) : reader_(reader), writer_(writer) {}
  result<std::size_t> readSome(const context& ctx, char* buf, std::size_t n) override {
    return reader_.readSome(ctx, buf, n);
  }
  status writeAll(const context& ctx, const char* buf, std::size_t n) override {
    return writer_.writeAll(ctx, buf, n);
  }

 private:
  byteChannel& reader_;
  byteChannel& writer_;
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
    if (options.openFiles > 0) {
      o.args.insert(o.args.begin(),
                    {"-c", "ulimit -n " + std::to_string(options.openFiles) + " && exec \"$0\" \"$@\"",
                     openSshSftpServer});
      o.program = "/bin/sh";
    }
    o.directory = options.directory;
    o.in = stdioMode::pipe;
    o.out = stdioMode::pipe;
    o.err = stdioMode::null;
    auto p = process::spawn(o);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    child_ = std::move(*p);
    reader_ = std::make_unique<streamChannel>(*child_->out);
    writer_ = std::make_unique<streamChannel>(*child_->in);
    both_ = std::make_unique<pairedChannel>(*reader_, *writer_);
    byteChannel& reader = options.between ? options.between(*both_) : *reader_;
    byteChannel& writer = options.between ? reader : *writer_;
    wire_ = std::make_unique<sftp::wire>(reader, writer, context().child(options.budget), options.lim);
    auto ok = wire_->initialize();
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
  }

  void stop() {
    wire_.reset();
    if (child_) {
      (void)child_->in->closeWrite();
      (void)child_->wait(context().child(std::chrono::seconds(5)));
    }
    both_.reset();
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
  std::unique_ptr<pairedChannel> both_;
  std::unique_ptr<sftp::wire> wire_;
};

}  // namespace tarvolin::sftp
