// The end of a data connection over FTPS, against a stand-in server that
// sends one more TLS record once the client's upload is on its way and only
// then reads it, as a TLS 1.3 server sends its session tickets once it has
// read the client's Finished: a client that closed its socket at once makes
// its kernel answer that record with a reset, which destroys the upload
// bytes the server had not read yet.
#include "ftp/data.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/problem_codes.h"
#include "ftp/problems.h"
#include "ftp/scripted_ftp.h"
#include "ftp/stand_in_tls_test_support.h"
#include "net/socket.h"
#include "net/tls.h"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;

// Implicit FTPS with one STOU whose data connection writes late, then checks
// that every byte and the client's close alert arrived: 226, else 426.
class lateRecordFtps {
 public:
  explicit lateRecordFtps(std::size_t expect) : expect_(expect) {
    tls_ = testing::standInServerTLS();
    auto l = listenTcp("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    listener_ = std::move(*l);
    thread_ = std::jthread([this](std::stop_token st) { serve(st); });
  }
  ~lateRecordFtps() {
    listener_->shutdown();
    thread_.request_stop();
  }
  std::uint16_t port() const { return listener_->localPort(); }

 private:
  // What the data connection brought: every byte up to the close alert.
  bool receivedWhole(const context& ctx, socketListener& data) {
    auto raw = data.accept(ctx.child(5s));
    if (!raw) return false;
    auto d = tls_->accept(ctx.child(5s), std::move(*raw));
    if (!d) return false;
    // The client has long sent everything (and, closing at once, gone).
    std::this_thread::sleep_for(300ms);
    if (!(*d)->writeAll(ctx.child(5s), "late")) return false;
    std::this_thread::sleep_for(100ms);
    auto got = readAll(**d, ctx.child(5s), expect_ + 1);
    const bool whole = got && got->size() == expect_ && (*d)->peerClosed();
    // The server's end of the data comes before its final reply.
    (*d)->close();
    return whole;
  }

  void serve(std::stop_token st) {
    context ctx(st);
    auto conn = listener_->accept(ctx);
    if (!conn) return;
    auto ctrl = tls_->accept(ctx.child(5s), std::move(*conn));
    if (!ctrl) return;
    bufferedReader reader(**ctrl);
    if (!(*ctrl)->writeAll(ctx, "220 Ready\r\n")) return;
    std::unique_ptr<socketListener> data;
    for (;;) {
      auto line = reader.readLine(ctx, 4096);
      if (!line) return;
      std::string verb = line->substr(0, line->find(' '));
      std::string out;
      if (verb == "EPSV") {
        data = std::move(*listenTcp("127.0.0.1", 0));
        out = "229 Extended (|||" + std::to_string(data->localPort()) + "|)\r\n";
      } else if (verb == "STOU" && data) {
        if (!(*ctrl)->writeAll(ctx, "150 FILE: a.1\r\n")) return;
        out = receivedWhole(ctx, *data) ? "226 Done\r\n" : "426 Failure reading network stream.\r\n";
        data.reset();
      } else {
        static const std::map<std::string, std::string> replies = {
            {"USER", "331 Password\r\n"}, {"PASS", "230 In\r\n"}, {"TYPE", "200 Binary\r\n"},
            {"PBSZ", "200 Ok\r\n"},       {"PROT", "200 Ok\r\n"}, {"FEAT", "211-Features\r\n211 End\r\n"},
        };
        auto r = replies.find(verb);
        out = r != replies.end() ? r->second : "502 Not here\r\n";
      }
      if (!(*ctrl)->writeAll(ctx, out)) return;
    }
  }

  std::size_t expect_;
  std::shared_ptr<tlsServer> tls_;
  std::unique_ptr<socketListener> listener_;
  std::jthread thread_;
};

TEST(FtpData, AnUploadWaitsForTheServersEndBeforeClosing) {
  const std::string bytes(200000, 'u');
  lateRecordFtps server(bytes.size());
  const profile p = testing::standInProfile(server.port(), true);
  ftpSignIn how;
  how.password = "secret";
  how.tls = std::make_shared<testing::standInTLS>();
  auto c = openFTP(context(), how, p);
  ASSERT_TRUE(c.has_value()) << c.error().code << " " << c.error().stage;
  auto r = transferData(context(), **c, "Upload file", "STOU a",
                        [&](ftpDataStream& s, const std::string&, bool) -> std::optional<problem> {
                          auto w = s.write(bytes);
                          return w ? std::nullopt : ftpDataProblem("Send file", w.error());
                        });
  EXPECT_FALSE(r.trouble) << r.trouble->code;
  EXPECT_FALSE((*c)->closed());
}

TEST(FtpData, ARefusalWhileTlsWaitsToStartIsTheServersAndKeepsTheConnection) {
  // The client's hello goes out right after the dial; the server refuses the
  // command instead and never takes the connection.
  const std::string bytes(1000, 'u');
  lateRecordFtps server(bytes.size());
  const profile p = testing::standInProfile(server.port(), true);
  ftpSignIn how;
  how.password = "secret";
  how.tls = std::make_shared<testing::standInTLS>();
  auto c = openFTP(context(), how, p);
  ASSERT_TRUE(c.has_value()) << c.error().code << " " << c.error().stage;
  auto refused = transferData(context(), **c, "Download file", "RETR /a",
                              [](ftpDataStream&, const std::string&, bool) -> std::optional<problem> {
                                ADD_FAILURE() << "no exchange after a refusal";
                                return std::nullopt;
                              });
  ASSERT_TRUE(refused.trouble);
  EXPECT_EQ(refused.trouble->code, codes::ftpReply(502));
  EXPECT_FALSE(refused.started);
  EXPECT_FALSE((*c)->closed());
  // The conversation is still in step for the next data command.
  auto r = transferData(context(), **c, "Upload file", "STOU a",
                        [&](ftpDataStream& s, const std::string&, bool) -> std::optional<problem> {
                          auto w = s.write(bytes);
                          return w ? std::nullopt : ftpDataProblem("Send file", w.error());
                        });
  EXPECT_FALSE(r.trouble) << r.trouble->code;
}

}  // namespace
}  // namespace tarvolin
