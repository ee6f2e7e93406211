#pragma once
// One signed-in FTP or FTPS control connection (`ftpClient`), its sign-in, the
// reply reader, the command sender and the problems its steps report.
//
// A client has no lock: its owner (a tab's connection record) lets one
// operation at a time use it. The only other thread that touches it is the
// cancellation of the running step, which shuts the connection down so the
// waiting call fails; a client whose step was cancelled is closed for good.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/problem.h"
#include "core/profile.h"
#include "ftp/problems.h"
#include "ftp/reply.h"
#include "net/context.h"
#include "net/socket.h"
#include "net/stream.h"

namespace tarvolin {

using namespace std::chrono_literals;

// A value or the problem the page sees.
template <class T>
using ftpResult = std::expected<T, problem>;

// Time limits and counts of the FTP client; tests pass short ones.
struct ftpLimits {
  std::chrono::milliseconds dial = 8s;
  std::chrono::milliseconds demoDial = 5s;
  std::chrono::milliseconds command = 12s;  // every command and final reply
  std::chrono::milliseconds dataDial = 10s;
  std::chrono::milliseconds dataTLS = 15s;
  std::chrono::milliseconds dataIO = 20s;  // each read or write of a data connection
  std::chrono::milliseconds dataClose = 5s;
  std::size_t readBuffer = 8192;
  std::size_t passwordBytes = 4096;
  ftpReplyLimits reply;
  std::size_t listingEntries = 100000;
  std::size_t listingLineBytes = 65536;
  std::size_t listingRead = 65536;     // bytes a listing's data connection reads at a time
  std::size_t listingBatch = 1048576;  // bytes of a listing read before its lines are parsed
  std::size_t linkProbes = 200;
  std::size_t transferBlock = 262144;  // bytes read, written and counted at a time
  std::size_t uploadAhead = 65536;     // bytes of an upload sent before the server's preliminary reply
};

// Starts TLS over an open connection. One object serves a control connection
// and all of its data connections, so they share the server name, the
// certificate decision and the session cache (servers that demand session
// reuse on data connections accept them). Any thread; the certificate
// decision inside is serialised by its owner.
class ftpTLSStarter {
 public:
  virtual ~ftpTLSStarter() = default;
  // The TLS stream over `under` (which must outlive it) after a completed
  // handshake, or the handshake's error (a refused certificate among them).
  virtual result<std::unique_ptr<stream>> start(const context& ctx, stream& under) = 0;
  // The problem of a failed handshake on the control connection.
  virtual problem handshakeProblem(const error& e) const = 0;
};

// Dials the connection of the built-in demo server (set by the demo server).
using ftpDemoDialer = std::function<result<std::unique_ptr<socketStream>>(const context&)>;

class ftpClient {
 public:
  ftpClient(const ftpClient&) = delete;
  ftpClient& operator=(const ftpClient&) = delete;
  ~ftpClient();

  // Sends `line` (CR LF added) and reads the reply: all lines, or only the
  // last. Refuses CR, LF and NUL ("invalid FTP argument") without sending. A
  // stopped or expired `ctx` fails before anything is sent; a stop while
  // waiting closes the connection. Every I/O failure closes the connection,
  // whose conversation is then out of step.
  result<ftpReply> commandReply(const context& ctx, const std::string& line);
  // The same with its own time limit for a command whose reply takes long (a
  // server hashing a large file).
  result<ftpReply> commandReply(const context& ctx, const std::string& line, std::chrono::milliseconds limit);
  result<std::pair<int, std::string>> command(const context& ctx, const std::string& line);
  // Sends `line` as `commandReply` does without reading its reply, for a
  // command whose reply waits on something else the caller does first (the
  // data connection of a transfer). A failure closes the connection.
  status send(const context& ctx, const std::string& line);

  // Reads one reply under `ctx` (no deadline of its own).
  result<ftpReply> readReply(const context& ctx);

  // When set (by an owner that moves files one after another, a folder), a
  // transfer asks the next one's passive port (EPSV) once its data connection
  // has ended on the server's side, before its final reply is read, so the two
  // replies cross the link together instead of one round trip after another.
  // Only then: a server still in its transfer may take a command for an abort
  // or answer it out of turn.
  bool passiveAhead = false;
  // Sends EPSV without reading its reply, which the next `passiveReply` takes
  // and any other command reads and drops first. A failure closes the
  // connection.
  status askPassive(const context& ctx);
  // The reply of the EPSV asked ahead, else of one sent now.
  result<ftpReply> passiveReply(const context& ctx);

  // Closes the connection without sending anything; the TCP socket first, so
  // closing never waits for the peer. Idempotent. Owner's thread only.
  void closeControl();
  bool closed() const { return !raw_; }
  // Wakes a call in progress from another thread; the connection is then dead.
  // Any thread.
  void interrupt() noexcept;

  // A context that ends `limit` from now, or at `ctx`'s own end when earlier,
  // stopped with `ctx`.
  static context ftpDeadline(const context& ctx, std::chrono::milliseconds limit) { return ctx.child(limit); }

  bool hasFeature(const std::string& name) const;
  const std::optional<ftpFeatures>& features() const { return features_; }
  std::shared_ptr<ftpTLSStarter> tls() const { return tls_; }
  const ftpLimits& limits() const { return limits_; }
  bool noMLSD = false;
  bool noEPSV = false;  // refused once and PASV answered: PASV from then on (IPv4 only)

  // The folder the connection was last put in (`asked` as the caller named
  // it, `path` as the server gave it back) while nothing since can have moved
  // it: kept across the commands that leave the current folder alone (data
  // channel, transfers, sizes and dates, MKD, PWD), forgotten on any other
  // command, on every refusal or failed reply and when the connection
  // closes, so that only what the server itself confirmed is ever reused.
  struct ftpPlace {
    std::string asked;
    std::string path;
  };
  const std::optional<ftpPlace>& place() const { return place_; }
  void entered(std::string asked, std::string path) { place_ = ftpPlace{std::move(asked), std::move(path)}; }

  // The IP address of the control connection's peer ("unknown FTP peer address").
  result<socketAddress> peer() const;

  // The control connection's socket (-1 once closed) and whether a reply's
  // bytes already wait read in this client, for a wait that also watches
  // another connection.
  int controlSocket() const { return raw_ ? raw_->readFd() : -1; }
  bool replyBuffered() const { return read_ && read_->buffered() > 0; }

 private:
  friend struct ftpSignInSteps;
  ftpClient(std::unique_ptr<socketStream> raw, const ftpLimits& limits);
  status startTLS(const context& ctx, std::shared_ptr<ftpTLSStarter> tls);

  stream& ctrl() { return secure_ ? *secure_ : static_cast<stream&>(*raw_); }

  ftpLimits limits_;
  std::mutex life_;  // between `interrupt` on a stopping thread and closing
  std::unique_ptr<socketStream> raw_;
  std::unique_ptr<stream> secure_;  // TLS over raw_
  std::unique_ptr<bufferedReader> read_;
  std::shared_ptr<ftpTLSStarter> tls_;
  std::optional<ftpFeatures> features_;
  std::optional<ftpPlace> place_;
  bool passiveAsked_ = false;  // an EPSV's reply is still to be read
  // Reads the reply of an EPSV asked ahead, if any, before another command.
  status dropPassive(const context& ctx);
};

// What to sign in with. `tls` is none for plain FTP.
struct ftpSignIn {
  std::string password;
  std::shared_ptr<ftpTLSStarter> tls;
  ftpDemoDialer demo;  // used when the profile names the demo host
};

// Dials the profile's server (the demo server for the demo host) and signs in.
// Gives the client or the problem of the step that failed; every failure
// closes what was opened. A stop or deadline of `ctx` fails the running step.
// Calling thread.
ftpResult<std::unique_ptr<ftpClient>> openFTP(const context& ctx, const ftpSignIn& how, const profile& p,
                                              const ftpLimits& limits = {});

// Signs in on an open connection: greeting, implicit or explicit TLS, USER and
// PASS, data protection, FEAT, UTF-8 and binary mode.
ftpResult<std::unique_ptr<ftpClient>> signInFTP(const context& ctx, std::unique_ptr<socketStream> conn,
                                                const ftpSignIn& how, const profile& p,
                                                const ftpLimits& limits = {});

// True when TLS starts before the greeting for this profile.
bool ftpImplicitTLS(const profile& p);

// The problem of an FTP step: a reply code (0 for none) or an I/O error.
problem ftpProblem(const std::string& stage, int code, const std::optional<error>& err);

}  // namespace tarvolin
