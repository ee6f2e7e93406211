// "connect", "disconnect" and FTP "remote" through the engine's dispatcher,
// against vsftpd on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "engine/app.h"
#include "engine/dispatcher.h"
#include "net/descriptor.h"
#include "tests/sshd_fixture.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

struct engineState {
  testing::tempFolder dir{"tarvolin-conn-"};
  std::string folder = dir.path();
  app a;
  engineState() { a.data = folder; }
  response call(request req) { return handle(a, std::stop_token(), req); }
};

profile ftpAccount(std::uint16_t port) {
  profile p;
  p.protocol = "ftp";
  p.host = "127.0.0.1";
  p.port = port;
  p.user = testing::ftpTestUser;
  return p;
}

request connectRequest(const std::string& id, const profile& p, const std::string& password) {
  request r;
  r.action = "connect";
  r.connectionId = id;
  r.profile = p;
  r.password = password;
  return r;
}

request remoteRequest(const std::string& id, const profile& p, const std::string& path) {
  request r;
  r.action = "remote";
  r.connectionId = id;
  r.profile = p;
  r.path = path;
  return r;
}

std::string codeOf(const response& r) { return r.error ? r.error->code : ""; }

TEST(FtpConnections, ConnectListDisconnect) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  server->put("site/index.html", "<h1>hi</h1>");
  engineState e;
  const profile p = ftpAccount(server->port());

  auto c = e.call(connectRequest("", p, testing::ftpTestPassword));
  ASSERT_FALSE(c.error) << codeOf(c);
  ASSERT_TRUE(c.list && c.list->entries);
  EXPECT_EQ(c.list->path, server->root());
  ASSERT_EQ(c.list->entries->size(), 1u);
  EXPECT_EQ(c.list->entries->at(0).name, "site");
  ASSERT_TRUE(c.profile);
  EXPECT_EQ(c.profile->protocol, "ftp");
  // the answer never carries the password
  EXPECT_EQ(fields::encodeText(c).find(testing::ftpTestPassword), std::string::npos);

  auto l = e.call(remoteRequest("", p, server->root() + "/site"));
  ASSERT_FALSE(l.error) << codeOf(l);
  ASSERT_EQ(l.list->entries->size(), 1u);
  EXPECT_EQ(l.list->entries->at(0).name, "index.html");

  // Another account on the same tab id needs a new connect.
  profile other = p;
  other.user = "someone-else";
  EXPECT_EQ(codeOf(e.call(remoteRequest("", other, ""))), codes::passwordRequired);
  EXPECT_EQ(codeOf(e.call(remoteRequest("c-9", p, ""))), codes::passwordRequired);
  EXPECT_EQ(codeOf(e.call(remoteRequest("C-1", p, ""))), codes::invalidConnection);

  // A transfer holding the tab's connection makes a listing answer BUSY at once.
  {
    auto conn = e.a.conns.conn("");
    ASSERT_TRUE(conn);
    std::lock_guard held(conn->mu);
    auto busy = e.call(remoteRequest("", p, ""));
    EXPECT_EQ(codeOf(busy), codes::busy);
    EXPECT_EQ(busy.error->stage, "Wait");
  }

  // A failed connect leaves the tab's connection as it was.
  auto wrong = e.call(connectRequest("", p, "wrong password"));
  EXPECT_EQ(codeOf(wrong), codes::loginRejected);
  EXPECT_FALSE(e.call(remoteRequest("", p, "")).error);

  request d;
  d.action = "disconnect";
  EXPECT_FALSE(e.call(d).error);
  EXPECT_FALSE(e.a.conns.conn(""));
  EXPECT_EQ(codeOf(e.call(remoteRequest("", p, ""))), codes::passwordRequired);
  d.connectionId = "c-4";  // nothing there: no error
  EXPECT_FALSE(e.call(d).error);
}

TEST(FtpConnections, AtMostTenConnections) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  engineState e;
  const profile p = ftpAccount(server->port());
  for (int i = 1; i <= 10; ++i) {
    auto r = e.call(connectRequest("c-" + std::to_string(i), p, testing::ftpTestPassword));
    ASSERT_FALSE(r.error) << i << " " << codeOf(r);
  }
  auto eleventh = e.call(connectRequest("c-11", p, testing::ftpTestPassword));
  EXPECT_EQ(codeOf(eleventh), codes::connectionLimit);
  // Reconnecting a registered tab is always allowed, and needs no typed password.
  auto again = e.call(connectRequest("c-3", p, ""));
  EXPECT_FALSE(again.error) << codeOf(again);
  EXPECT_EQ(e.a.conns.connectedProfiles().size(), 10u);
}

TEST(FtpConnections, DroppedControlConnectionSignsInAgain) {
  testing::vsftpdOptions o;
  // Long enough that the sign-in again on a loaded machine is not cut short too.
  o.idleSeconds = 2;
  auto server = testing::startVsftpd(o);
  ASSERT_TRUE(server);
  server->put("a.txt", "a");
  engineState e;
  const profile p = ftpAccount(server->port());
  ASSERT_FALSE(e.call(connectRequest("c-1", p, testing::ftpTestPassword)).error);
  // vsftpd drops the idle session; the next listing signs in without a prompt.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  auto l = e.call(remoteRequest("c-1", p, ""));
  ASSERT_FALSE(l.error) << codeOf(l);
  ASSERT_EQ(l.list->entries->size(), 1u);
  EXPECT_EQ(l.list->entries->at(0).name, "a.txt");

  // Without the server the reconnect's own problem is what the page sees.
  server->stop();
  auto gone = e.call(remoteRequest("c-1", p, ""));
  EXPECT_EQ(codeOf(gone), codes::unreachable);
  ASSERT_TRUE(gone.error);
  EXPECT_EQ(gone.error->stage, "Reach server");
  // The tab stays registered without a client, ready for the next try.
  ASSERT_TRUE(e.a.conns.conn("c-1"));
}

// A port of 127.0.0.1 bound and never listened on: the test holds it, so no
// other program takes it meanwhile, and every connection to it is refused.
class refusedPort {
 public:
  refusedPort() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    if (fd_ && ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&in), len) == 0 &&
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&in), &len) == 0)
      port_ = ntohs(in.sin_port);
  }
  std::uint16_t port() const { return port_; }

 private:
  descriptor fd_;
  std::uint16_t port_ = 0;
};

TEST(FtpConnections, AClosedPortIsUnreachableNotAServerThatStoppedResponding) {
  struct row {
    const char* name;
    const char* protocol;
    const char* tls;
  };
  const row rows[] = {
      {"ftp", "ftp", ""}, {"ftps explicit", "ftps", "explicit"}, {"ftps implicit", "ftps", "implicit"}};
  refusedPort closed;
  ASSERT_NE(closed.port(), 0);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    engineState e;
    profile p = ftpAccount(closed.port());
    p.protocol = r.protocol;
    p.tls = r.tls;
    auto c = e.call(connectRequest("c-1", p, "any password"));
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->code, codes::unreachable);
    EXPECT_EQ(c.error->stage, "Reach server");
    EXPECT_EQ(c.error->title, "Could not reach the server");
    EXPECT_EQ(c.error->next, "Check the address, port and network, then try again.");
    EXPECT_FALSE(e.a.conns.conn("c-1")) << "no tab is registered for a server never reached";
  }
}

TEST(SftpConnections, HostKeyApprovalThenARegisteredAccount) {
  auto server = testing::startSshd();
  ASSERT_TRUE(server);
  engineState e;
  profile p;
  p.protocol = "sftp";
  p.host = "127.0.0.1";
  p.port = server->port();
  p.user = testing::sshTestUser;
  // A key signs in here: a password would need the engine's own program as
  // OpenSSH's askpass helper, which this in-process test does not run.
  p.key = server->clientKey();

  auto breaks = e.call(connectRequest("", p, "line\nbreak"));
  EXPECT_EQ(codeOf(breaks), codes::loginRejected);

  auto first = e.call(connectRequest("", p, ""));
  ASSERT_EQ(codeOf(first), codes::verifyHost);
  ASSERT_FALSE(first.keys.empty());
  EXPECT_FALSE(e.a.conns.conn(""));

  request approve = connectRequest("", p, "");
  approve.fingerprint = first.keys[0].fingerprint;
  auto second = e.call(approve);
  ASSERT_FALSE(second.error) << codeOf(second) << " " << second.error->title;
  ASSERT_TRUE(second.list);
  auto c = e.a.conns.conn("");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->client);
  EXPECT_EQ(c->account.key, server->clientKey());
  EXPECT_TRUE(c->password.empty());
  // An SFTP tab disconnects like an FTP one.
  request d;
  d.action = "disconnect";
  EXPECT_FALSE(e.call(d).error);
  EXPECT_FALSE(e.a.conns.conn(""));
}

}  // namespace
}  // namespace tarvolin
