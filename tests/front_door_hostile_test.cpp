// The running engine against clients that misbehave on purpose: slow drips,
// stalled bodies, floods of connections, request smuggling and NUL in paths.
// Every wait has a hang guard; nothing here measures time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/problem_codes.h"
#include "engine/limits.h"
#include "net/descriptor.h"
#include "tests/engine_process.h"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;

// Far beyond every shortened limit below; reaching it means a connection was
// never closed.
constexpr auto hangGuard = 30s;

std::size_t entries(const std::string& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}
std::size_t descriptorsOf(pid_t pid) { return entries("/proc/" + std::to_string(pid) + "/fd"); }
std::size_t threadsOf(pid_t pid) { return entries("/proc/" + std::to_string(pid) + "/task"); }

// Waits until `count()` is at most `most`; gives the last count seen.
template <class F>
std::size_t settlesTo(F count, std::size_t most) {
  auto until = std::chrono::steady_clock::now() + hangGuard;
  std::size_t n = count();
  while (n > most && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    n = count();
  }
  return n;
}

// A plain TCP connection whose reads and writes give up after the hang guard.
struct rawConnection {
  descriptor own;
  int fd = -1;  // own's, or -1 when the connection was not made
  explicit rawConnection(unsigned short port) : own(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (own && ::connect(own.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) own.reset();
    fd = own.get();
    timeval guard{static_cast<time_t>(hangGuard.count()), 0};
    if (fd >= 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    }
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What the server sends until it closes the connection; `closed` stays
  // false when the guard ran out first.
  struct outcome {
    std::string text;
    bool closed = false;
  };
  outcome readToClose() {
    outcome o;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        o.text.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      o.closed = n == 0 || errno == ECONNRESET;
      return o;
    }
  }

  // Reads until `marker` has arrived; false when the connection ended or the
  // guard ran out first.
  bool readUntil(const std::string& marker, std::string& text) {
    char chunk[4096];
    while (text.find(marker) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends one byte every `pause` until the server has closed the connection
  // for good (a send fails); false when the guard ran out first.
  bool dripUntilClosed(std::chrono::milliseconds pause) {
    auto until = std::chrono::steady_clock::now() + hangGuard;
    while (std::chrono::steady_clock::now() < until) {
      if (!send("a")) return true;
      std::this_thread::sleep_for(pause);
    }
    return false;
  }
};

std::size_t answersIn(const std::string& text) {
  std::size_t n = 0;
  for (auto at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1)) ++n;
  return n;
}

std::string aboutVersion(const engineProcess& e) {
  auto v = apiJson(e, {{"action", "about"}});
  if (!v.is_object() || !v.as_object().contains("version")) return "";
  return std::string(v.at("version").as_string());
}

// `before`, a NUL character, then `after`.
std::string nul(const std::string& before, const std::string& after = "") { return before + '\0' + after; }

std::string errorCode(const boost::json::value& v) {
  if (!v.is_object() || !v.as_object().contains("error")) return "";
  return std::string(v.at("error").at("code").as_string());
}

// One engine with short connection limits for the whole suite.
class HostileClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engineOptions o;
    o.env = {"TARVOLIN_TEST_LIMITS=headerRead=1000,bodyRead=1000,lingerTime=1000,idleConnection=1000"};
    engine = new engineProcess(o);
  }
  static void TearDownTestSuite() {
    delete engine;
    engine = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(engine->hasAddress()) << engine->stderrText(); }

  std::string apiHead(const std::string& extra) const {
    return "POST /api HTTP/1.1\r\nHost: " + engine->host() + "\r\nOrigin: " + engine->origin() +
           "\r\nX-Tarvolin-Token: " + engine->token() + "\r\n" + extra + "\r\n";
  }
  static engineProcess* engine;
};
engineProcess* HostileClients::engine = nullptr;

TEST_F(HostileClients, SlowAndStalledClientsAreClosedWhileAboutAnswers) {
  ASSERT_EQ(aboutVersion(*engine), "0.18.0");
  const pid_t pid = engine->pid();
  // The call's own connection and thread end a moment after its answer.
  std::this_thread::sleep_for(200ms);
  const std::size_t fds = descriptorsOf(pid);
  const std::size_t threads = threadsOf(pid);

  const std::string host = "Host: " + engine->host() + "\r\n";
  struct slowClient {
    const char* name;
    std::string opening;
    std::string answer;  // the status line to read before dripping; empty: none
    bool drips;
  };
  const std::vector<slowClient> clients = {
      {"headers one byte at a time", "GET / HTTP/1.1\r\n" + host + "X-Slow: ", "", true},
      {"a refused request, then its body one byte at a time",
       "GET /nope HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\n", "HTTP/1.1 404", true},
      {"no token, then the body one byte at a time",
       "POST /api HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\n", "HTTP/1.1 403", true},
      {"a body that stops half-way", apiHead("Content-Length: 100\r\n") + R"({"action":)", "", false},
  };
  std::vector<std::unique_ptr<std::atomic<int>>> closed;  // 0 running, 1 closed, 2 guard ran out
  std::vector<std::jthread> runs;
  for (const auto& c : clients) {
    auto& state = *closed.emplace_back(std::make_unique<std::atomic<int>>(0));
    runs.emplace_back([&, port = engine->port()] {
      rawConnection conn(port);
      bool ok = conn.fd >= 0 && conn.send(c.opening);
      std::string seen;
      if (ok && !c.answer.empty()) ok = conn.readUntil(c.answer, seen);
      if (ok) ok = c.drips ? conn.dripUntilClosed(200ms) : conn.readToClose().closed;
      state = ok ? 1 : 2;
    });
  }
  // The page's calls go on while the slow clients hold their connections.
  auto allDone = [&] {
    for (auto& s : closed)
      if (*s == 0) return false;
    return true;
  };
  int calls = 0;
  while (!allDone()) {
    EXPECT_EQ(aboutVersion(*engine), "0.18.0");
    ++calls;
    std::this_thread::sleep_for(50ms);
  }
  runs.clear();
  EXPECT_GT(calls, 0);
  for (std::size_t i = 0; i < clients.size(); ++i) EXPECT_EQ(*closed[i], 1) << clients[i].name;

  EXPECT_LE(settlesTo([&] { return descriptorsOf(pid); }, fds), fds);
  EXPECT_LE(settlesTo([&] { return threadsOf(pid); }, threads), threads);
}

TEST_F(HostileClients, SmugglingFormsAreAnsweredOnceAndClosed) {
  const std::string heartbeat = R"({"action":"heartbeat"})";
  const std::string chunkedHeartbeat = "16\r\n" + heartbeat + "\r\n0\r\n\r\n";
  const std::string about = R"({"action":"about"})";
  const std::string next =
      apiHead("Content-Length: " + std::to_string(about.size()) + "\r\nConnection: close\r\n") + about;
  struct form {
    const char* name;
    std::string request;
    std::size_t answers;
    std::string firstStatus;
  };
  const std::vector<form> forms = {
      {"gzip", apiHead("Transfer-Encoding: gzip\r\n") + next, 1, "400"},
      {"identity", apiHead("Transfer-Encoding: identity\r\n") + next, 1, "400"},
      {"xchunked", apiHead("Transfer-Encoding: xchunked\r\n") + next, 1, "400"},
      {"chunked, gzip", apiHead("Transfer-Encoding: chunked, gzip\r\n") + chunkedHeartbeat + next, 1, "400"},
      {"gzip, chunked", apiHead("Transfer-Encoding: gzip, chunked\r\n") + chunkedHeartbeat + next, 1, "400"},
      {"chunked twice",
       apiHead("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + chunkedHeartbeat + next, 1,
       "400"},
      {"chunked and a length",
       apiHead("Transfer-Encoding: chunked\r\nContent-Length: 22\r\n") + chunkedHeartbeat + next, 1, "400"},
      {"a length and chunked",
       apiHead("Content-Length: 22\r\nTransfer-Encoding: chunked\r\n") + chunkedHeartbeat + next, 1, "400"},
      {"two lengths", apiHead("Content-Length: 22\r\nContent-Length: 0\r\n") + heartbeat + next, 1, "400"},
      // Every refusal closes, also one of a well-formed request.
      {"no token",
       "POST /api HTTP/1.1\r\nHost: " + engine->host() + "\r\nContent-Length: 22\r\n\r\n" + heartbeat + next,
       1, "403"},
      {"a missing file", "GET /nope HTTP/1.1\r\nHost: " + engine->host() + "\r\n\r\n" + next, 1, "404"},
      // Plain chunked is the one coding taken; the connection then goes on.
      {"chunked alone", apiHead("Transfer-Encoding: chunked\r\n") + chunkedHeartbeat + next, 2, "200"},
      {"chunked in capitals", apiHead("Transfer-Encoding:  Chunked \r\n") + chunkedHeartbeat + next, 2,
       "200"},
  };
  for (const auto& f : forms) {
    rawConnection conn(engine->port());
    ASSERT_GE(conn.fd, 0);
    ASSERT_TRUE(conn.send(f.request)) << f.name;
    auto got = conn.readToClose();
    EXPECT_TRUE(got.closed) << f.name;
    EXPECT_EQ(answersIn(got.text), f.answers) << f.name << ":\n" << got.text;
    EXPECT_EQ(got.text.substr(0, 12), "HTTP/1.1 " + f.firstStatus) << f.name;
  }
}

TEST_F(HostileClients, NulInAPathOrNameIsRefusedByEveryAction) {
  tempFolder dir;
  writeFile(dir.path() + "/kept", "x");
  boost::json::object nestedKey{{"host", "127.0.0.1"}, {"user", "u"}, {"port", 22}, {"key", nul("/k", "ey")}};
  struct row {
    const char* name;
    boost::json::object request;
    std::string_view code;
  };
  const std::vector<row> rows = {
      {"local path", {{"action", "local"}, {"path", nul("/tmp", "/etc")}}, codes::invalidPath},
      {"local path with the NUL last", {{"action", "local"}, {"path", nul(dir.path())}}, codes::invalidPath},
      {"folder name",
       {{"action", "mkdir-local"}, {"path", dir.path()}, {"name", nul("a", "b")}},
       codes::invalidPath},
      {"new name",
       {{"action", "rename-local"}, {"path", dir.path() + "/kept"}, {"newName", nul("k")}},
       codes::invalidPath},
      {"one of several names",
       {{"action", "delete-local"},
        {"path", dir.path()},
        {"names", boost::json::array{"kept", nul("k", "ept")}}},
       codes::invalidPath},
      {"a server path beside a profile",
       {{"action", "remote"}, {"profile", nestedKey}, {"path", nul("/", "etc")}},
       codes::invalidPath},
      {"an action with no lock", {{"action", "heartbeat"}, {"destination", nul("/x")}}, codes::invalidPath},
      {"an action nobody handles",
       {{"action", "no-such-action"}, {"localPath", nul("/x")}},
       codes::invalidPath},
      // The key file and the user name have checks of their own, with their own problems.
      {"a key file", {{"action", "remote"}, {"profile", nestedKey}, {"path", "/"}}, codes::keyPath},
      {"a user name",
       {{"action", "connect"}, {"profile", {{"host", "127.0.0.1"}, {"user", nul("a", "b")}, {"port", 22}}}},
       codes::invalidConnection},
      {"the same listing without NUL", {{"action", "local"}, {"path", dir.path()}}, ""},
  };
  for (const auto& r : rows) {
    auto answer = apiJson(*engine, r.request);
    ASSERT_TRUE(answer.is_object()) << r.name;
    EXPECT_EQ(errorCode(answer), r.code) << r.name << ": " << boost::json::serialize(answer);
    if (r.code == codes::invalidPath) {
      EXPECT_FALSE(answer.as_object().contains("list")) << r.name;
    }
  }
  auto refused = apiJson(*engine, rows[0].request);
  EXPECT_EQ(refused.at("error").at("title").as_string(), "This path or name cannot be used");
  EXPECT_EQ(refused.at("error").at("stage").as_string(), "Request");
  // Nothing was made or changed.
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_EQ(readFile(dir.path() + "/kept"), "x");
}

// The test holds a thousand connections besides its own files.
void allowDescriptors(rlim_t wanted) {
  struct rlimit nofile {};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) != 0 || nofile.rlim_cur >= wanted) return;
  nofile.rlim_cur = std::min(wanted, nofile.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &nofile);
}

TEST(ConnectionFlood, AThousandHostileConnectionsLeaveRoomForThePage) {
  allowDescriptors(4096);
  // The engine's own limits, as it runs for the user.
  engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  ASSERT_EQ(aboutVersion(engine), "0.18.0");
  const pid_t pid = engine.pid();
  std::this_thread::sleep_for(200ms);
  const std::size_t fds = descriptorsOf(pid);
  const std::size_t cap = engineLimits{}.maxConnections;

  std::vector<std::unique_ptr<rawConnection>> flood;
  const std::string opening = "GET / HTTP/1.1\r\nHost: " + engine.host() + "\r\n";
  for (int i = 0; i < 1000; ++i) {
    auto& c = flood.emplace_back(std::make_unique<rawConnection>(engine.port()));
    ASSERT_GE(c->fd, 0) << "connection " << i;
    if (i % 2 == 0) c->send(opening);  // half begin a request and never end it, half stay silent
  }
  // The page's calls still get through, one after the other, all while the
  // flood's sockets stay open on the test's side.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(aboutVersion(engine), "0.18.0") << "call " << i;
  EXPECT_LE(descriptorsOf(pid), fds + cap + 1);
  // A second wave while the first is still held.
  for (int i = 0; i < 300; ++i) flood.emplace_back(std::make_unique<rawConnection>(engine.port()));
  EXPECT_EQ(aboutVersion(engine), "0.18.0");
  EXPECT_LE(descriptorsOf(pid), fds + cap + 1);

  flood.clear();
  EXPECT_LE(settlesTo([&] { return descriptorsOf(pid); }, fds), fds);
  EXPECT_EQ(aboutVersion(engine), "0.18.0");
}

}  // namespace
}  // namespace tarvolin::testing
