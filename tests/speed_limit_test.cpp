// Many small files under the lowest speed limit, through the built engine
// over HTTP against sshd and vsftpd, both as one folder and as one job per
// file the way the queue sends them: the limit paces their bytes, so the
// files move at its rate instead of paying for bytes that never move.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <future>
#include <string>

#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"
#include "tests/wait.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

using testing::codeOf;

constexpr int smallCount = 20;
constexpr std::size_t smallSize = 150;
constexpr std::int64_t lowestKBps = 8;

std::string smallName(int i) { return "f" + std::to_string(100 + i) + ".txt"; }
std::string smallContent(int i) { return std::string(smallSize, static_cast<char>('a' + i)); }

// How many of the small files stand whole under their own names in `folder`.
int arrivedIn(const std::string& folder) {
  int n = 0;
  for (int i = 0; i < smallCount; ++i) {
    if (testing::readFile(folder + "/" + smallName(i)) == smallContent(i)) ++n;
  }
  return n;
}

// A tab of one engine on one server, and the folders a row copies between.
struct limitedTab {
  testing::engineProcess engine;
  testing::engineTab tab;
  std::string serverFolder;  // holds "small" as a source, and takes uploads
  std::function<void(const std::string& relative, const std::string& content)> putOnServer;
  // Makes a folder below `serverFolder` that the account may write in; gives its path.
  std::function<std::string(const std::string& relative)> folderOnServer;

  json::value call(json::object body) { return testing::callOnTab(engine, tab, std::move(body)); }
  void limit(std::int64_t up, std::int64_t down) {
    ASSERT_EQ(codeOf(testing::apiJson(
                  engine, {{"action", "set-bandwidth"}, {"uploadKBps", up}, {"downloadKBps", down}})),
              "");
  }
};

// Every row: 20 files of 150 bytes under 8 KB/s in its direction, as one
// folder or as 20 single transfers. All 20 arrive, and each answer counts
// exactly the bytes that moved. The limit in force while they go is turned
// off again when the guard runs out, so a fault here fails the count instead
// of leaving the copy crawling.
void smallFilesMoveAtTheLimit(limitedTab& t, const std::string& name) {
  testing::tempFolder local;
  for (int i = 0; i < smallCount; ++i) {
    testing::writeTreeFile(local / ("small/" + smallName(i)), smallContent(i));
    t.putOnServer("small/" + smallName(i), smallContent(i));
  }
  struct row {
    const char* way;
    const char* direction;
    bool folder;
  };
  int turn = 0;
  for (const row& r : {row{"folder", "download", true}, row{"folder", "upload", true},
                       row{"jobs", "download", false}, row{"jobs", "upload", false}}) {
    SCOPED_TRACE(name + " " + r.way + " " + r.direction);
    const bool up = std::string(r.direction) == "upload";
    const std::string place = "in-" + std::to_string(turn++);
    const std::string into = up ? t.folderOnServer(place) : local / place;
    if (!up) fs::create_directories(into);
    ASSERT_NO_FATAL_FAILURE(t.limit(up ? lowestKBps : 0, up ? 0 : lowestKBps));
    const std::string sourceRoot = up ? local / "small" : t.serverFolder + "/small";
    // A folder lands inside the destination under its own name.
    const std::string landed = r.folder ? into + "/small" : into;

    auto answers = std::async(std::launch::async, [&] {
      std::vector<json::value> out;
      auto send = [&](const std::string& id, const std::string& source, bool folder) {
        json::object body{{"action", "transfer"},
                          {"transferId", id},
                          {"direction", r.direction},
                          {"source", source},
                          {"path", into}};
        if (folder) body["kind"] = "folder";
        out.push_back(t.call(body));
      };
      if (r.folder) {
        send("small-folder", sourceRoot, true);
      } else {
        for (int i = 0; i < smallCount; ++i)
          send("small-" + std::to_string(i), sourceRoot + "/" + smallName(i), false);
      }
      return out;
    });
    const bool all = testing::eventually([&] { return arrivedIn(landed) == smallCount; }, 90s);
    EXPECT_TRUE(all) << arrivedIn(landed) << " of " << smallCount << " arrived";
    if (!all) {
      ASSERT_NO_FATAL_FAILURE(t.limit(0, 0));
    }
    std::uint64_t counted = 0;
    for (const json::value& a : answers.get()) {
      ASSERT_EQ(codeOf(a), "") << json::serialize(a);
      counted += a.at("progress").at("bytes").to_number<std::uint64_t>();
    }
    EXPECT_EQ(counted, smallCount * smallSize);
    EXPECT_EQ(arrivedIn(landed), smallCount);
  }
  ASSERT_NO_FATAL_FAILURE(t.limit(0, 0));
}

TEST(SpeedLimit, SmallSftpFilesMoveAtTheLimitsRate) {
  auto server = testing::startSshd();
  ASSERT_TRUE(server);
  limitedTab t;
  ASSERT_TRUE(t.engine.hasAddress()) << t.engine.stderrText();
  t.tab = testing::connectSftpTab(t.engine, *server);
  ASSERT_TRUE(t.tab.connected()) << t.tab.failure;
  t.serverFolder = server->accountFolder("remote");
  t.putOnServer = [&](const std::string& relative, const std::string& content) {
    testing::writeTreeFile(t.serverFolder + "/" + relative, content);
  };
  t.folderOnServer = [&](const std::string& relative) { return server->accountFolder("remote/" + relative); };
  smallFilesMoveAtTheLimit(t, "sftp");
}

TEST(SpeedLimit, SmallFtpFilesMoveAtTheLimitsRate) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  limitedTab t;
  ASSERT_TRUE(t.engine.hasAddress()) << t.engine.stderrText();
  t.tab = testing::connectFtpTab(t.engine, *server);
  ASSERT_TRUE(t.tab.connected()) << t.tab.failure;
  t.serverFolder = server->root();
  t.putOnServer = [&](const std::string& relative, const std::string& content) {
    server->put(relative, content);
  };
  // vsftpd's account owns what `put` makes, parents included.
  t.folderOnServer = [&](const std::string& relative) {
    server->put(relative + "/.kept", "");
    return server->root() + "/" + relative;
  };
  smallFilesMoveAtTheLimit(t, "ftp");
}

}  // namespace
}  // namespace tarvolin
