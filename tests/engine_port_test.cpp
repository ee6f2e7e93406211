// The port of the real engine process across restarts: the same settings
// folder gets the same port back, so the page keeps its origin and with it
// everything it stores in the browser. A port something else holds, or a port
// file the engine cannot prove its own, gives a port the system picks, and the
// next start comes back to that one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/listen_port.h"
#include "net/descriptor.h"
#include "tests/engine_process.h"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;

// True when the engine answers a call of its page: its token and origin on its own port.
bool servesItsPage(const engineProcess& e) {
  auto about = apiJson(e, {{"action", "about"}});
  return about.is_object() && codeOf(about).empty() && about.as_object().contains("version");
}

// An engine on the settings folder `data`.
engineOptions onFolder(const std::string& data) {
  engineOptions o;
  o.data = data;
  return o;
}

// A listener of the test on `ip` and `port`, as another program of this or
// another account could hold the engine's port while it is not running.
class portHolder {
 public:
  portHolder(const char* ip, std::uint16_t port) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int one = 1;
    // The engine that had the port leaves its closed connections there a while.
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &in.sin_addr);
    listening_ = fd_ && ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
                 ::listen(fd_.get(), 16) == 0;
  }
  bool listening() const { return listening_; }
  // Whether anything connected to the holder so far.
  bool reached() const {
    const descriptor c(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(c);
  }

 private:
  descriptor fd_;
  bool listening_ = false;
};

TEST(EnginePort, ARestartOnTheSameSettingsFolderListensOnTheSamePortWithANewToken) {
  tempFolder root;
  const std::string data = root / "data";
  std::uint16_t port = 0;
  std::string oldToken;
  {
    engineProcess first(onFolder(data));
    ASSERT_TRUE(first.hasAddress()) << first.stderrText();
    ASSERT_TRUE(servesItsPage(first));
    port = first.port();
    oldToken = first.token();
    struct stat st {};
    ASSERT_EQ(::lstat((data + "/" + listenPortFile).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user may read or replace the port file";
  }
  // Twice: the port neither drifts nor depends on the first start.
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE(start);
    engineProcess again(onFolder(data));
    ASSERT_TRUE(again.hasAddress()) << again.stderrText();
    EXPECT_EQ(again.port(), port);
    EXPECT_TRUE(servesItsPage(again));
    // The page's origin is the same, its token is not: the front door checks as before.
    EXPECT_NE(again.token(), oldToken);
    auto stale =
        httpCall(again.port(), "POST", "/api", {{"Origin", again.origin()}, {"X-Tarvolin-Token", oldToken}},
                 R"({"action":"about"})");
    EXPECT_EQ(stale.status, 403u);
    oldToken = again.token();
  }
}

TEST(EnginePort, APortSomethingElseHoldsGivesASystemPortThatTheNextStartKeeps) {
  struct row {
    const char* name;
    const char* ip;
  };
  const row rows[] = {{"the loopback address", "127.0.0.1"}, {"every address", "0.0.0.0"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    tempFolder root;
    const std::string data = root / "data";
    std::uint16_t remembered = 0;
    {
      engineProcess first(onFolder(data));
      ASSERT_TRUE(first.hasAddress()) << first.stderrText();
      remembered = first.port();
    }
    std::uint16_t picked = 0;
    {
      portHolder holder(r.ip, remembered);
      ASSERT_TRUE(holder.listening()) << "the test could not take the engine's old port";
      engineProcess second(onFolder(data));
      ASSERT_TRUE(second.hasAddress()) << second.stderrText();
      picked = second.port();
      EXPECT_NE(picked, remembered);
      EXPECT_TRUE(servesItsPage(second));
      EXPECT_FALSE(holder.reached()) << "the engine never connects to what holds its old port";
      EXPECT_NE(second.stderrText().find("could not listen on its port " + std::to_string(remembered)),
                std::string::npos)
          << second.stderrText();
    }
    // The holder is gone, yet the port the system picked is the one remembered now.
    engineProcess third(onFolder(data));
    ASSERT_TRUE(third.hasAddress()) << third.stderrText();
    EXPECT_EQ(third.port(), picked);
    EXPECT_TRUE(servesItsPage(third));
  }
}

TEST(EnginePort, APortFileTheEngineCannotProveItsOwnIsNeverTrusted) {
  // Each damage leaves the old port named in some form, so a start that
  // trusted the file would come back to it.
  struct row {
    const char* name;
    void (*damage)(const std::string& file, const std::string& text);
    bool replaced;  // the engine puts its own file in place
  };
  const row rows[] = {
      {"others may read it",
       [](const std::string& file, const std::string&) { fs::permissions(file, fs::perms(0644)); }, true},
      {"another user owns it",
       [](const std::string& file, const std::string&) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); },
       true},
      {"a link to a copy",
       [](const std::string& file, const std::string& text) {
         writeFile(file + ".copy", text);
         fs::permissions(file + ".copy", fs::perms(0600));
         fs::remove(file);
         fs::create_symlink(file + ".copy", file);
       },
       true},
      {"bare digits",
       [](const std::string& file, const std::string& text) {
         const auto digits = text.substr(text.find(':') + 1, text.find('}') - text.find(':') - 1);
         writeFile(file, digits);
         fs::permissions(file, fs::perms(0600));
       },
       true},
      {"a pipe",
       [](const std::string& file, const std::string&) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       true},
      {"a folder",
       [](const std::string& file, const std::string&) {
         fs::remove(file);
         fs::create_directory(file);
       },
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    tempFolder root;
    const std::string data = root / "data";
    const std::string file = data + "/" + listenPortFile;
    std::uint16_t first = 0;
    {
      engineProcess e(onFolder(data));
      ASSERT_TRUE(e.hasAddress()) << e.stderrText();
      first = e.port();
    }
    const std::string text = readFile(file);
    ASSERT_NE(text.find(std::to_string(first)), std::string::npos) << text;
    r.damage(file, text);
    if (::testing::Test::HasFatalFailure()) return;

    engineProcess e(onFolder(data));
    ASSERT_TRUE(e.hasAddress()) << e.stderrText();
    EXPECT_NE(e.port(), first);
    EXPECT_TRUE(servesItsPage(e));
    if (r.replaced) {
      EXPECT_EQ(rememberedPort(data), e.port()) << "the port of this start is remembered";
    } else {
      EXPECT_TRUE(fs::is_directory(file)) << "what stood there is left as it was";
      EXPECT_NE(e.stderrText().find("could not remember its port"), std::string::npos) << e.stderrText();
    }
    if (fs::exists(file + ".copy")) {
      EXPECT_EQ(readFile(file + ".copy"), text) << "a link is replaced, never followed";
    }
  }
}

}  // namespace
}  // namespace tarvolin::testing
