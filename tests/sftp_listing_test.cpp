// A server folder listed through the engine's HTTP API ("remote" over SFTP),
// with the built engine, a real sshd and the engine's own askpass mode.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "net/process.h"
#include "net/socket.h"
#include "sftp/session.h"
#include "tests/sshd_fixture.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the built engine as a child process, takes its address and token from the first line it
// prints, and sends each API call over a new connection. The test then leads one server through a
// fixed order of states: untrusted, trusted, signed in by password and by key, and paused. The key
// that the test stores in the shared data folder is what lets the same request succeed the second
// time. The wrong password comes after the listings because it blocks further calls to that
// endpoint.
class engineProcess {
 public:
  explicit engineProcess(const std::string& data) {
    processOptions o;
    o.program = TARVOLIN_BINARY_DIR "/tarvolin";
    o.args = {"--no-open", "--data", data};
    // The address and token are read from this pipe.
    o.out = stdioMode::pipe;
    auto p = process::spawn(o);
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failure is recorded and the
    // constructor returns early.
    EXPECT_TRUE(p.has_value());
    if (!p) return;
    proc = std::move(*p);
    bufferedReader r(*proc->out);
    auto line = r.readLine(context().child(10s), 4096);
    EXPECT_TRUE(line.has_value());
    if (!line) return;
    origin = line->substr(0, line->find("/#"));
    token = line->substr(line->find("/#") + 2);
    hostPort = origin.substr(std::string("http://").size());
  }
  ~engineProcess() {
    if (proc) (void)proc->terminate();
  }
  // One API call; the decoded JSON answer.
  boost::json::value call(const boost::json::object& body) {
    std::string text = boost::json::serialize(body);
    auto colon = hostPort.rfind(':');
    auto conn = dialTcp(context().child(5s), hostPort.substr(0, colon),
                        static_cast<std::uint16_t>(std::stoi(hostPort.substr(colon + 1))));
    EXPECT_TRUE(conn.has_value());
    if (!conn) return {};
    // With Connection: close the end of the stream marks the end of the answer, so whatever
    // follows the blank line is taken as the body.
    std::string req = "POST /api HTTP/1.1\r\nHost: " + hostPort + "\r\nOrigin: " + origin +
                      "\r\nX-Tarvolin-Token: " + token +
                      "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\n\r\n" + text;
    EXPECT_TRUE((*conn)->writeAll(context().child(5s), req).has_value());
    auto answer = readAll(**conn, context().child(30s), 64 << 20);
    EXPECT_TRUE(answer.has_value());
    if (!answer) return {};
    auto at = answer->find("\r\n\r\n");
    // Refusals also arrive with status 200 and an "error" member in the body, so this holds for
    // the calls that are meant to fail.
    EXPECT_NE(answer->find(" 200 "), std::string::npos) << *answer;
    return boost::json::parse(answer->substr(at + 4));
  }

  std::unique_ptr<process> proc;
  // These stay empty when the engine did not start or print its line, which is why the test checks
  // the token before its first call.
  std::string origin, token, hostPort;
};

TEST(SftpListingThroughEngine, TrustedServerFolderListsWithPasswordOrKey) {
  auto server = tarvolin::testing::startSshd();
  ASSERT_NE(server, nullptr);
  std::string data = server->folder() + "/engine-data";
  fs::create_directories(data);
  std::string folder = server->folder() + "/share";
  fs::create_directories(folder + "/docs");
  // Five bytes, the size expected below for the link to this file.
  std::ofstream(folder + "/notes.txt") << "12345";
  fs::create_symlink(folder + "/notes.txt", folder + "/latest");
  fs::create_symlink(folder + "/nowhere", folder + "/broken");

  engineProcess engine(data);
  ASSERT_FALSE(engine.token.empty());
  boost::json::object account{
      {"host", "127.0.0.1"}, {"port", server->port()}, {"user", tarvolin::testing::sshTestUser}, {"key", ""}};
  boost::json::object req{{"action", "remote"},
                          {"profile", account},
                          {"path", folder},
                          {"password", tarvolin::testing::sshTestPassword()}};

  // Not trusted yet: an empty listing and the problem.
  auto before = engine.call(req);
  EXPECT_EQ(before.at("error").at("code").as_string(), codes::notTrusted);
  // Null, not an empty array, so a refused listing differs from that of an empty folder.
  EXPECT_TRUE(before.at("list").at("entries").is_null());
  EXPECT_EQ(before.at("list").at("path").as_string(), "");

  // Trust the server as a first connect does, in the engine's settings folder.
  sftp::connectionBackoff backoff;
  sftp::scanCache scans;
  sftp::sshSetup setup;
  setup.data = data;
  // The setup keeps only pointers, so backoff and scans must live until its last use, the scan of
  // the second server.
  setup.backoff = &backoff;
  setup.scans = &scans;
  profile p;
  p.host = "127.0.0.1";
  p.port = server->port();
  p.user = tarvolin::testing::sshTestUser;
  auto keys = sftp::scan(setup, context(), p);
  ASSERT_TRUE(keys.has_value()) << keys.error().code;
  // An empty result means success here, the reverse of scan above.
  ASSERT_FALSE(sftp::trustKey(setup, p, (*keys)[0]).has_value());

  auto listed = engine.call(req);
  ASSERT_FALSE(listed.as_object().contains("error")) << boost::json::serialize(listed);
  const auto& list = listed.at("list");
  EXPECT_EQ(list.at("path").as_string(), folder);
  std::vector<std::string> names;
  for (const auto& e : list.at("entries").as_array()) names.emplace_back(e.at("name").as_string());
  // The folder comes first, then the other entries by name, with links among them. The indexes
  // used below rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"docs", "broken", "latest", "notes.txt"}));
  const auto& latest = list.at("entries").as_array()[2];
  EXPECT_EQ(latest.at("kind").as_string(), "file");
  EXPECT_EQ(latest.at("target").as_string(), folder + "/notes.txt");
  // The link is reported with the kind and size of its target, not its own.
  EXPECT_EQ(boost::json::value_to<std::uint64_t>(latest.at("size")), 5u);
  EXPECT_EQ(list.at("entries").as_array()[1].at("linkIssue").as_string(), "broken");
  EXPECT_FALSE(list.at("entries").as_array()[3].as_object().contains("isSymlink"));

  // The same account with its key and no password.
  account["key"] = server->clientKey();
  boost::json::object byKey{{"action", "remote"}, {"profile", account}, {"path", folder}};
  auto keyed = engine.call(byKey);
  EXPECT_FALSE(keyed.as_object().contains("error")) << boost::json::serialize(keyed);

  // A wrong password is refused, and the engine then pauses the endpoint.
  req["password"] = "wrong";
  EXPECT_EQ(engine.call(req).at("error").at("code").as_string(), codes::loginRejected);
  // This same request succeeded just before, so the refusal comes from the pause and not from the
  // key.
  EXPECT_EQ(engine.call(byKey).at("error").at("code").as_string(), codes::reconnectPaused);

  // Another server is reached at once meanwhile: the pause is that endpoint's alone.
  auto other = tarvolin::testing::startSshd();
  ASSERT_NE(other, nullptr);
  profile elsewhere = p;
  // Both servers share the host, so only the port tells their endpoints apart.
  elsewhere.port = other->port();
  auto otherKeys = sftp::scan(setup, context(), elsewhere);
  ASSERT_TRUE(otherKeys.has_value()) << otherKeys.error().code;
  ASSERT_FALSE(sftp::trustKey(setup, elsewhere, (*otherKeys)[0]).has_value());
  boost::json::object otherAccount = account;
  otherAccount["port"] = other->port();
  otherAccount["key"] = other->clientKey();
  auto reached = engine.call({{"action", "remote"}, {"profile", otherAccount}, {"path", other->folder()}});
  EXPECT_FALSE(reached.as_object().contains("error")) << boost::json::serialize(reached);
  // The success on the other server must not lift the first one's pause.
  EXPECT_EQ(engine.call(byKey).at("error").at("code").as_string(), codes::reconnectPaused);
}

}  // namespace
}  // namespace tarvolin
