#include "ftp/data.h"

#include <poll.h>

#include <cerrno>
#include <mutex>
#include <stop_token>

namespace tarvolin {
namespace {

const char* const passiveStage = "Open passive file channel";

// The data connection beneath TLS while the command's preliminary reply has
// not been read: FTPS starts TLS right after the dial, so the client's hello
// crosses the link with the reply instead of after it. Until the reply is in,
// a read waits for the data connection and the control connection at once; a
// refusal there fails the handshake, and the reply says why.
class preliminaryWatch : public stream {
 public:
  preliminaryWatch(socketStream& data, ftpClient& c) : data_(data), c_(c) {}
  std::optional<ftpReply> reply;  // the preliminary reply, once read
  status closeWrite() override { return data_.closeWrite(); }
  void shutdown() noexcept override { data_.shutdown(); }
  void close() noexcept override {}
  // Reads the reply now, if it was not read while TLS started.
  result<ftpReply> take(const context& ctx) {
    if (reply) return *reply;
    return c_.readReply(ctx);
  }

 protected:
  result<size_t> doRead(const context& ctx, std::span<std::byte> buf) override {
    while (!reply) {
      if (auto e = ctx.done()) return fail(*e);
      bool control = c_.replyBuffered();
      if (!control) {
        pollfd fds[2] = {{data_.readFd(), POLLIN, 0}, {c_.controlSocket(), POLLIN, 0}};
        const int n = ::poll(fds, 2, pollTimeout(ctx));
        if (n < 0 && errno != EINTR) return fail(systemError(errno, "poll"));
        if (n <= 0) continue;
        control = fds[1].revents != 0;
        if (!control) break;  // the data came first; the reply is read after TLS
      }
      auto r = c_.readReply(ftpClient::ftpDeadline(ctx, c_.limits().command));
      if (!r) return fail(r.error());
      reply = std::move(*r);
      if (reply->code != 125 && reply->code != 150)
        return fail(makeError(errorKind::protocol, "the server refused the data command"));
    }
    return data_.readSome(ctx, buf);
  }
  status doWrite(const context& ctx, std::span<const std::byte> buf) override {
    return data_.writeAll(ctx, buf);
  }

 private:
  socketStream& data_;
  ftpClient& c_;
};

// The data connection of one command, closable from a stopping thread.
struct dataLine {
  std::mutex mu;
  std::unique_ptr<socketStream> raw;
  std::unique_ptr<preliminaryWatch> watch;  // beneath `secure`, which borrows it
  std::unique_ptr<stream> secure;
  void interrupt() noexcept {
    std::lock_guard l(mu);
    if (raw) raw->shutdown();
  }
  stream& use() { return secure ? *secure : static_cast<stream&>(*raw); }
  // Ends an exchange that went well: this side's end of the data (the TLS
  // close alert, then the TCP half-close), then the server's end is awaited
  // before the socket closes, within `ctx`. Closing at once is not harmless:
  // anything the server still sends (a TLS 1.3 server sends its session
  // tickets only once it has read the client's Finished, which a fast upload
  // overtakes; then its own close alert) would meet a closed socket, which
  // the kernel answers with a reset, and the reset makes the server's kernel
  // drop the upload bytes it had not read yet, so the upload fails with 426.
  // Owner's thread only; `interrupt` may run at any time meanwhile and ends
  // the wait.
  // Gives whether the server's end arrived.
  bool finish(const context& ctx) {
    if (!raw) return false;
    (void)(secure ? secure->closeWrite() : raw->closeWrite());
    char sink[4096];
    result<std::size_t> r;
    do {
      r = use().readSome(ctx, std::span(sink));
    } while (r);
    close();
    return r.error().kind == errorKind::endOfInput;
  }
  // Owner's thread only; `interrupt` may run at any time meanwhile.
  void close() {
    if (!raw) return;
    // A TLS close alert tells the server the data ended on purpose. Its write
    // may wait on a full socket, so it runs without the lock: a stop's
    // `interrupt` must still get through to end that wait.
    if (secure) (void)secure->closeWrite();
    std::lock_guard l(mu);
    if (secure) {
      secure->close();
      secure.reset();
    }
    watch.reset();
    raw->shutdown();
    raw->close();
    raw.reset();
  }
};

}  // namespace

result<std::size_t> ftpDataStream::read(std::span<char> buf) {
  if (auto e = ctx_.done()) return fail(*e);
  return s_.readSome(ctx_.child(perCall_), buf);
}

status ftpDataStream::write(std::string_view bytes) {
  if (auto e = ctx_.done()) return fail(*e);
  return s_.writeAll(ctx_.child(perCall_), bytes);
}

status ftpDataStream::closeWrite() { return s_.closeWrite(); }

std::optional<problem> ftpDataProblem(const std::string& stage, const std::optional<error>& err) {
  if (!err) return std::nullopt;
  return ftpProblem(stage, 0, err);
}

ftpResult<socketAddress> passiveAddress(const context& ctx, ftpClient& c) {
  auto peer = c.peer();
  if (!peer) return std::unexpected(ftpProblem(passiveStage, 0, peer.error()));
  int code = 0;
  result<int> port = fail(makeError(errorKind::other, "no passive port"));
  bool havePort = false;
  if (!c.noEPSV || peer->ipv6) {
    auto epsv = c.passiveReply(ctx);
    if (!epsv) return std::unexpected(ftpProblem(passiveStage, 0, epsv.error()));
    code = epsv->code;
    if (code == 229) {
      port = epsvPort(epsv->last());
      if (!port) return std::unexpected(ftpProblem(passiveStage, 0, port.error()));
      havePort = true;
    }
  }
  if (!havePort && !peer->ipv6 && (c.noEPSV || code == 500 || code == 501 || code == 502 || code == 522)) {
    auto pasv = c.command(ctx, "PASV");
    if (!pasv) return std::unexpected(ftpProblem(passiveStage, 0, pasv.error()));
    code = pasv->first;
    if (code == 227) {
      port = pasvPort(pasv->second);
      if (!port) return std::unexpected(ftpProblem(passiveStage, 0, port.error()));
      havePort = true;
      // A server that refused EPSV once is not asked again on this connection.
      c.noEPSV = true;
    }
  }
  if (!havePort) return std::unexpected(ftpProblem(passiveStage, code, std::nullopt));
  socketAddress at = *peer;
  at.port = static_cast<std::uint16_t>(*port);
  return at;
}

ftpResult<std::unique_ptr<socketStream>> dialPassive(const context& ctx, ftpClient& c,
                                                     const socketAddress& at) {
  auto conn = dialTcp(ctx.child(c.limits().dataDial), at.ip, at.port);
  if (!conn) return std::unexpected(ftpProblem(passiveStage, 0, conn.error()));
  return std::move(*conn);
}

ftpDataResult transferDataAt(const context& ctx, ftpClient& c, const std::string& stage,
                             const std::string& command, std::uint64_t restartOffset,
                             const ftpExchange& exchange, const ftpEarly& early) {
  auto at = passiveAddress(ctx, c);
  if (!at) return {false, std::move(at.error())};
  dataLine line;
  ftpDataResult out;
  {
    std::stop_callback onStop(ctx.token(), [&line, &c] {
      line.interrupt();
      c.interrupt();
    });
    out = [&]() -> ftpDataResult {
      bool restarted = false;
      if (restartOffset > 0) {
        auto rest = c.command(ctx, "REST " + std::to_string(restartOffset));
        if (!rest || rest->first == 421) {
          c.closeControl();
          return {false, rest ? ftpProblem(stage, 421, std::nullopt) : ftpProblem(stage, 0, rest.error())};
        }
        restarted = rest->first == 350;
      }
      // The command goes out before the data connection is dialled, so the
      // server reads it while the connection's handshake crosses the link:
      // one round trip for both instead of one after the other. A server
      // answers such a command only once it has taken the connection, so
      // its reply is read after the dial.
      if (auto sent = c.send(ctx, command); !sent) return {true, ftpProblem(stage, 0, sent.error())};
      auto opened = dialPassive(ctx, c, *at);
      if (!opened) {
        // The server holds the command and waits for a connection that will
        // not come: the conversation is out of step.
        c.closeControl();
        return {true, std::move(opened.error())};
      }
      {
        std::lock_guard l(line.mu);
        line.raw = std::move(*opened);
      }
      // Without TLS the first bytes of an upload need not wait for the
      // preliminary reply: the server reads them from the connection it takes
      // when it accepts the command, and drops the connection unread when it
      // refuses it. A small file is then all sent within the round trip that
      // brings the reply. A failure here counts only once the server accepted.
      std::optional<problem> earlyTrouble;
      if (early && !c.tls()) {
        ftpDataStream ds(line.use(), ctx, c.limits().dataIO);
        earlyTrouble = early(ds);
      }
      std::optional<result<std::unique_ptr<stream>>> secure;
      if (auto tls = c.tls()) {
        line.watch = std::make_unique<preliminaryWatch>(*line.raw, c);
        secure = tls->start(ftpClient::ftpDeadline(ctx, c.limits().dataTLS), *line.watch);
        if (!*secure && line.watch->reply && line.watch->reply->code != 125 && line.watch->reply->code != 150)
          return {false, ftpProblem(stage, line.watch->reply->code, std::nullopt)};
        if (!*secure && !line.watch->reply && ctx.done()) {
          // Stopped while the handshake was under way, the reply read or not:
          // the stop is the data handshake's, as when it began after the reply.
          c.closeControl();
          return {true, problems::ftpsDataTls(stage)};
        }
      }
      auto start = line.watch ? line.watch->take(ftpClient::ftpDeadline(ctx, c.limits().command))
                              : c.readReply(ftpClient::ftpDeadline(ctx, c.limits().command));
      if (!start) {
        c.closeControl();
        return {true, ftpProblem(stage, 0, start.error())};
      }
      if (start->code != 125 && start->code != 150)
        return {false, ftpProblem(stage, start->code, std::nullopt)};
      if (earlyTrouble) {
        line.close();
        c.closeControl();
        return {true, std::move(earlyTrouble)};
      }
      if (secure) {
        if (!*secure) {
          c.closeControl();
          return {true, problems::ftpsDataTls(stage)};
        }
        std::lock_guard l(line.mu);
        line.secure = std::move(**secure);
      }
      std::string preliminary;
      for (std::size_t i = 0; i < start->lines.size(); ++i) {
        if (i) preliminary += '\n';
        preliminary += start->lines[i];
      }
      std::optional<problem> trouble;
      {
        ftpDataStream ds(line.use(), ctx, c.limits().dataIO);
        if (early && c.tls()) trouble = early(ds);
        if (!trouble) trouble = exchange(ds, preliminary, restarted);
      }
      if (trouble) {
        line.close();
        c.closeControl();
        return {true, std::move(trouble)};
      }
      // Once the server closed its end of the data it has left the transfer
      // and reads commands again.
      if (line.finish(ftpClient::ftpDeadline(ctx, c.limits().dataClose)) && c.passiveAhead && !c.noEPSV)
        (void)c.askPassive(ctx);
      auto final = c.readReply(ftpClient::ftpDeadline(ctx, c.limits().command));
      if (!final || (final->code != 226 && final->code != 250)) {
        c.closeControl();
        return {true,
                final ? ftpProblem(stage, final->code, std::nullopt) : ftpProblem(stage, 0, final.error())};
      }
      return {true, std::nullopt};
    }();
  }
  line.close();
  return out;
}

std::optional<problem> data(const context& ctx, ftpClient& c, const std::string& stage,
                            const std::string& command,
                            const std::function<std::optional<error>(ftpDataStream&)>& read) {
  auto r = transferData(ctx, c, stage, command, [&](ftpDataStream& s, const std::string&, bool) {
    return ftpDataProblem(stage, read(s));
  });
  return r.trouble;
}

}  // namespace tarvolin
