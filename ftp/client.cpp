/*
 * Signs in to an FTP or FTPS server and then carries commands and replies over its control
 * connection. openFTP checks the password and dials, signInFTP runs the sign-in steps, and later
 * commands go out through send or commandReply. Both first read the outstanding reply of an EPSV
 * asked ahead, so that replies stay paired with their commands. While a call blocks, a stop
 * callback may run interrupt on another thread; it only shuts the socket down, and the calling
 * thread then sees the failure and frees the streams in closeControl.
 */
#include "ftp/client.h"

#include <stop_token>
#include <string_view>

#include "core/text.h"

namespace tarvolin {

namespace {

problem passwordRequired() {
  return problems::passwordRequired("Sign in", situations::passwordRequired::ftp,
                                    "Enter your FTP server password",
                                    "Edit this saved server and enter its password to connect.");
}

// Commands after which the server's current folder is still the one it was.
bool keepsFolder(std::string_view line) {
  // Without a space, find gives npos and substr takes the whole line, so "NOOP" and "SIZE a b"
  // both yield their bare verb. The match is case-sensitive; an unlisted verb merely costs the
  // remembered folder.
  std::string_view verb = line.substr(0, line.find(' '));
  for (std::string_view v :
       {"EPSV", "PASV", "STOU", "RETR", "REST", "SIZE", "MDTM", "PWD", "MKD", "TYPE", "NOOP", "MLSD", "LIST"})
    if (verb == v) return true;
  return false;
}

}  // namespace

bool ftpImplicitTLS(const profile& p) {
  if (p.protocolName() != "ftps" || isDemoProfile(p)) return false;
  // A setting that is neither "implicit" nor "explicit" leaves the choice to the port: 990 means
  // implicit. "explicit" on port 990 stays explicit.
  return p.tls == "implicit" || (p.tls != "explicit" && p.port == 990);
}

// An error outranks the code, so callers holding one pass 0. Code 421 counts as a lost connection,
// since the server is closing it; 530 becomes a rejected sign-in, while 550 falls through to the
// general reply problem.
problem ftpProblem(const std::string& stage, int code, const std::optional<error>& err) {
  if (err && isReplyTooLarge(*err)) return problems::ftpReplyTooLarge(stage);
  if (err || code == 421) return problems::ftpConnection(stage);
  if (code == 530 || code == 532)
    return problems::loginRejected(stage, situations::loginRejected::ftp, "The server refused the sign-in",
                                   "Check the username, password and protocol in Saved servers.");
  return problems::ftpReply(stage, code);
}

ftpClient::ftpClient(std::unique_ptr<socketStream> raw, const ftpLimits& limits)
    : limits_(limits), raw_(std::move(raw)) {
  read_ = std::make_unique<bufferedReader>(*raw_, limits_.readBuffer);
}

ftpClient::~ftpClient() { closeControl(); }

void ftpClient::interrupt() noexcept {
  std::lock_guard l(life_);
  // The socket can already be gone: during sign-in the outer stop callback stays registered after
  // a failed command has closed the connection.
  if (raw_) raw_->shutdown();
}

void ftpClient::closeControl() {
  std::lock_guard l(life_);
  place_.reset();
  passiveAsked_ = false;
  if (!raw_) return;
  // The socket goes first so that no TLS close can wait on the peer.
  raw_->shutdown();
  // The reader refers to the stream below it, and the TLS stream runs over the socket, so they are
  // released in that order.
  read_.reset();
  if (secure_) {
    secure_->shutdown();
    secure_->close();
    secure_.reset();
  }
  raw_->close();
  raw_.reset();
}

bool ftpClient::hasFeature(const std::string& name) const { return features_ && features_->count(name) > 0; }

result<socketAddress> ftpClient::peer() const {
  if (!raw_) return fail(makeError(errorKind::other, "unknown FTP peer address"));
  auto a = raw_->peerAddress();
  if (!a || a->ip.empty()) return fail(makeError(errorKind::other, "unknown FTP peer address"));
  return a;
}

status ftpClient::startTLS(const context& ctx, std::shared_ptr<ftpTLSStarter> tls) {
  auto s = tls->start(ctx, *raw_);
  if (!s) return fail(s.error());
  // Nothing is replaced until the handshake has succeeded. The new reader drops whatever the old
  // one had buffered, so no plaintext bytes are read as replies under TLS.
  tls_ = std::move(tls);
  secure_ = std::move(*s);
  read_ = std::make_unique<bufferedReader>(*secure_, limits_.readBuffer);
  return {};
}

result<ftpReply> ftpClient::readReply(const context& ctx) {
  if (!read_) return fail(makeError(errorKind::endOfInput, "the FTP control connection is closed"));
  replyAssembler a(limits_.reply);
  for (;;) {
    std::size_t limit = a.nextLineLimit();
    // The limit is unsigned, so taking one from 0 would wrap to a huge allowance; 0 stays 0 and
    // 100 becomes 99.
    auto line = read_->readLine(ctx, limit > 0 ? limit - 1 : 0);
    if (!line) {
      place_.reset();
      if (isTooLong(line.error())) return fail(errFTPReplyTooLarge());
      return fail(line.error());
    }
    line->append("\r\n");
    auto r = a.feed(*line);
    // While a multi-line reply is incomplete feed gives nothing, so "211-Features" keeps the loop
    // reading until "211 End".
    if (r) {
      // After a refusal or a reply that cannot be read nothing says where
      // the server left the connection.
      if (!*r || (*r)->code >= 400) place_.reset();
      return std::move(*r);
    }
  }
}

status ftpClient::dropPassive(const context& ctx) {
  if (!passiveAsked_) return {};
  // Only a failed read stops the caller's command. A refusal such as 502 is dropped like any other
  // reply, and the command still goes out.
  auto r = passiveReply(ctx);
  if (!r) return fail(r.error());
  return {};
}

status ftpClient::askPassive(const context& ctx) {
  if (auto sent = send(ctx, "EPSV"); !sent) return sent;
  // Set only after the send, because send itself calls dropPassive and would otherwise wait for
  // the reply of an EPSV not yet sent.
  passiveAsked_ = true;
  return {};
}

result<ftpReply> ftpClient::passiveReply(const context& ctx) {
  if (!passiveAsked_) return commandReply(ctx, "EPSV");
  passiveAsked_ = false;
  // Here the EPSV is already on its way, so giving up would leave its reply to be taken for the
  // next command's. That is why this early exit closes the connection, while those in send and
  // commandReply do not.
  if (auto e = ctx.done()) {
    closeControl();
    return fail(*e);
  }
  result<ftpReply> r;
  {
    // If the stop has already come, the constructor runs the callback at once. Its destructor
    // waits for a callback running on another thread, so interrupt is over before the code below
    // the block runs.
    std::stop_callback onStop(ctx.token(), [this] { interrupt(); });
    r = readReply(ftpDeadline(ctx, limits_.command));
  }
  if (!r) closeControl();
  return r;
}

status ftpClient::send(const context& ctx, const std::string& line) {
  if (auto e = ctx.done()) return fail(*e);
  if (!raw_) return fail(makeError(errorKind::endOfInput, "the FTP control connection is closed"));
  // Checked before the connection is touched, so a refused line leaves the client usable, with its
  // folder and any pending EPSV reply intact.
  if (breaksLine(line)) return fail(makeError(errorKind::protocol, "invalid FTP argument"));
  if (auto dropped = dropPassive(ctx); !dropped) return dropped;
  // Forgotten before the write, since a command that fails halfway may still have moved the folder
  // on the server.
  if (!keepsFolder(line)) place_.reset();
  status w;
  {
    std::stop_callback onStop(ctx.token(), [this] { interrupt(); });
    w = ctrl().writeAll(ftpDeadline(ctx, limits_.command), line + "\r\n");
  }
  if (!w) closeControl();
  return w;
}

result<ftpReply> ftpClient::commandReply(const context& ctx, const std::string& line) {
  return commandReply(ctx, line, limits_.command);
}

result<ftpReply> ftpClient::commandReply(const context& ctx, const std::string& line,
                                         std::chrono::milliseconds limit) {
  if (auto e = ctx.done()) return fail(*e);
  if (!raw_) return fail(makeError(errorKind::endOfInput, "the FTP control connection is closed"));
  if (breaksLine(line)) return fail(makeError(errorKind::protocol, "invalid FTP argument"));
  if (auto dropped = dropPassive(ctx); !dropped) return fail(dropped.error());
  if (!keepsFolder(line)) place_.reset();
  // One deadline covers the write and the whole reply: with 12 s, a write taking 5 s leaves 7 s.
  // It starts after dropPassive, whose read has a limit of its own.
  context step = ftpDeadline(ctx, limit);
  result<ftpReply> r;
  {
    std::stop_callback onStop(ctx.token(), [this] { interrupt(); });
    auto w = ctrl().writeAll(step, line + "\r\n");
    if (!w)
      r = fail(w.error());
    else
      r = readReply(step);
  }
  if (!r) closeControl();
  return r;
}

// A refusal such as 550 is a value here, not an error; only a command that could not be completed
// fails.
result<std::pair<int, std::string>> ftpClient::command(const context& ctx, const std::string& line) {
  auto r = commandReply(ctx, line);
  if (!r) return fail(r.error());
  return std::make_pair(r->code, r->last());
}

// The sign-in sequence, with access to the client's connection.
struct ftpSignInSteps {
  static ftpResult<std::unique_ptr<ftpClient>> run(const context& ctx, std::unique_ptr<socketStream> conn,
                                                   const ftpSignIn& how, const profile& p,
                                                   const ftpLimits& limits) {
    std::unique_ptr<ftpClient> c(new ftpClient(std::move(conn), limits));
    std::optional<problem> failed;
    {
      ftpClient* raw = c.get();
      // The greeting and the TLS handshakes call readReply and startTLS directly, which register
      // no callback themselves, so this one covers them. Commands add their own, and a second
      // shutdown does no harm.
      std::stop_callback onStop(ctx.token(), [raw] { raw->interrupt(); });
      failed = steps(ctx, *c, how, p, limits);
    }
    if (failed) {
      c->closeControl();
      return std::unexpected(std::move(*failed));
    }
    return c;
  }

  static std::optional<problem> steps(const context& ctx, ftpClient& c, const ftpSignIn& how,
                                      const profile& p, const ftpLimits& limits) {
    const bool ftps = p.protocolName() == "ftps";
    if (ftps && !how.tls) return problems::ftpsTls("Start FTPS");
    {
      // Shared by the implicit handshake, a 120 "wait" reply and the greeting after it, so a slow
      // server cannot restart the limit. Only one 120 is accepted; a second fails the 220 check.
      context greet = ftpClient::ftpDeadline(ctx, limits.command);
      if (ftpImplicitTLS(p)) {
        auto t = c.startTLS(greet, how.tls);
        if (!t) return how.tls->handshakeProblem(t.error());
      }
      auto hello = c.readReply(greet);
      if (hello && hello->code == 120) hello = c.readReply(greet);
      if (!hello) return ftpProblem("Reach FTP server", 0, hello.error());
      if (hello->code != 220) return ftpProblem("Reach FTP server", hello->code, std::nullopt);
    }
    if (ftps && !c.secure_) {
      auto auth = c.command(ctx, "AUTH TLS");
      if (!auth) return ftpProblem("Start FTPS", 0, auth.error());
      if (auth->first != 234) return problems::ftpsUnavailable();
      auto t = c.startTLS(ftpClient::ftpDeadline(ctx, limits.command), how.tls);
      if (!t) return how.tls->handshakeProblem(t.error());
    }
    auto user = c.command(ctx, "USER " + p.user);
    if (!user) return ftpProblem("Sign in", 0, user.error());
    int code = user->first;
    // A server may answer USER with 230 and need no password, in which case PASS is skipped. Any
    // code other than 331 or 230 ends the sign-in.
    if (code == 331) {
      auto pass = c.command(ctx, "PASS " + how.password);
      if (!pass) return ftpProblem("Sign in", 0, pass.error());
      code = pass->first;
    }
    if (code != 230) return ftpProblem("Sign in", code, std::nullopt);
    if (c.secure_) {
      // PBSZ has to precede PROT. Without a 200 to both, sign-in fails rather than continue with
      // unprotected data connections.
      for (const char* line : {"PBSZ 0", "PROT P"}) {
        auto r = c.command(ctx, line);
        if (!r || r->first != 200) return problems::ftpsDataProtection();
      }
    }
    auto feat = c.commandReply(ctx, "FEAT");
    if (!feat) return ftpProblem("Read server features", 0, feat.error());
    // Other codes leave the features unset, so hasFeature answers false for every name and sign-in
    // goes on.
    if (feat->code == 211) c.features_ = parseFEAT(feat->lines);
    if (c.hasFeature("UTF8")) {
      auto u = c.command(ctx, "OPTS UTF8 ON");
      // Only a failed exchange matters here; a server that refuses the option is still used.
      // Binary mode below is required, because text mode may rewrite line endings in files.
      if (!u) return ftpProblem("Enable UTF-8 names", 0, u.error());
    }
    auto type = c.command(ctx, "TYPE I");
    if (!type) return ftpProblem("Set binary transfer mode", 0, type.error());
    if (type->first != 200) return ftpProblem("Set binary transfer mode", type->first, std::nullopt);
    return std::nullopt;
  }
};

ftpResult<std::unique_ptr<ftpClient>> signInFTP(const context& ctx, std::unique_ptr<socketStream> conn,
                                                const ftpSignIn& how, const profile& p,
                                                const ftpLimits& limits) {
  return ftpSignInSteps::run(ctx, std::move(conn), how, p, limits);
}

ftpResult<std::unique_ptr<ftpClient>> openFTP(const context& ctx, const ftpSignIn& how, const profile& p,
                                              const ftpLimits& limits) {
  // Tested before dialling, so an unusable password opens no connection. A line break would end
  // the PASS command early.
  if (how.password.empty() || how.password.size() > limits.passwordBytes || breaksLine(how.password))
    return std::unexpected(passwordRequired());
  result<std::unique_ptr<socketStream>> conn;
  if (isDemoProfile(p)) {
    if (!how.demo)
      conn = fail(makeError(errorKind::other, "the demo server is not available"));
    else
      conn = how.demo(ctx.child(limits.demoDial));
  } else {
    conn = dialTcp(ctx.child(limits.dial), p.host, static_cast<std::uint16_t>(p.port));
    // No answer at the address is not a server that stopped responding: the
    // person has the address or port to check, as with SFTP. A stop or the
    // operation's own deadline stays the running step's failure.
    if (!conn && !ctx.done()) return std::unexpected(problems::unreachable());
  }
  // Reached by a failed demo dial, or by a dial cut short by the context.
  if (!conn) return std::unexpected(ftpProblem("Reach server", 0, conn.error()));
  return signInFTP(ctx, std::move(*conn), how, p, limits);
}

}  // namespace tarvolin
