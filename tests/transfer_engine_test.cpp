// SFTP transfers through the built engine over HTTP, as the page drives them:
// a tab connects (trusting the key it is shown), files go up and down under
// the tab's connection, a running transfer reports its progress and stops on
// "cancel-transfer", and the speed limit is read, refused and set.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/wait.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

using testing::codeOf;

// A running sshd, an engine and a tab connected to the server with the test
// account's password; transfers then ride on the tab's connection and never
// carry the password themselves.
class TransfersThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::startSshd();
    ASSERT_NE(server, nullptr);
    remote = server->accountFolder("remote");
    local = server->folder() + "/local";
    fs::create_directories(local);
    engine.emplace();
    ASSERT_TRUE(engine->hasAddress()) << engine->stderrText();
    tab = testing::connectSftpTab(*engine, *server);
    ASSERT_TRUE(tab.connected()) << tab.failure;
  }
  json::value call(json::object body) { return testing::apiJson(*engine, body); }
  // One file's "transfer" on the tab's connection, as a queued job sends it.
  json::value fileTransfer(const std::string& id, const std::string& direction, const std::string& source,
                           const std::string& folder) {
    return testing::callOnTab(*engine, tab,
                              {{"action", "transfer"},
                               {"transferId", id},
                               {"direction", direction},
                               {"kind", "file"},
                               {"source", source},
                               {"path", folder}});
  }

  std::unique_ptr<testing::sshdServer> server;
  std::string remote;
  std::string local;
  std::optional<testing::engineProcess> engine;
  testing::engineTab tab;
};

TEST_F(TransfersThroughEngine, ConnectTransferBothWaysFollowStopAndLimit) {
  auto transfer = [&](const std::string& id, const std::string& direction, const std::string& source,
                      const std::string& folder) { return fileTransfer(id, direction, source, folder); };

  testing::writeFile(local + "/page.html", "<h1>up and back</h1>");
  auto up = transfer("t-up", "upload", local + "/page.html", remote);
  ASSERT_EQ(codeOf(up), "") << json::serialize(up);
  EXPECT_EQ(up.at("destination").as_string(), remote + "/page.html");
  EXPECT_EQ(testing::readFile(remote + "/page.html"), "<h1>up and back</h1>");
  EXPECT_EQ(up.at("progress").at("bytes").as_int64(), 20);

  fs::rename(local + "/page.html", local + "/sent.html");
  auto down = transfer("t-down", "download", remote + "/page.html", local);
  ASSERT_EQ(codeOf(down), "") << json::serialize(down);
  EXPECT_EQ(down.at("destination").as_string(), local + "/page.html");
  EXPECT_EQ(testing::readFile(local + "/page.html"), "<h1>up and back</h1>");

  // The speed limit: the current one, a refused value that changes nothing,
  // and a slow one that keeps the next transfer running long enough to watch.
  auto unlimited = call({{"action", "bandwidth"}});
  EXPECT_FALSE(unlimited.at("bandwidth").at("active").as_bool()) << json::serialize(unlimited);
  auto refused = call({{"action", "set-bandwidth"}, {"downloadKBps", 7}});
  EXPECT_EQ(codeOf(refused), codes::bandwidthInvalid);
  EXPECT_FALSE(call({{"action", "bandwidth"}}).at("bandwidth").at("active").as_bool());
  auto slow = call({{"action", "set-bandwidth"}, {"downloadKBps", 1024}});
  ASSERT_EQ(codeOf(slow), "") << json::serialize(slow);
  EXPECT_EQ(slow.at("bandwidth").at("downloadKBps").as_int64(), 1024);
  EXPECT_TRUE(slow.at("bandwidth").at("active").as_bool());

  const std::uint64_t size = 32 << 20;
  fs::resize_file((std::ofstream(remote + "/big.bin"), remote + "/big.bin"), size);
  auto running = std::async(std::launch::async,
                            [&] { return transfer("t-big", "download", remote + "/big.bin", local); });
  json::value seen;
  ASSERT_TRUE(testing::eventually(
      [&] {
        seen = call({{"action", "transfer-progress"}, {"transferId", "t-big"}});
        return seen.is_object() && seen.as_object().contains("progress") &&
               seen.at("progress").at("bytes").as_int64() > 0;
      },
      60s))
      << json::serialize(seen);
  EXPECT_EQ(seen.at("progress").at("total").as_int64(), static_cast<std::int64_t>(size));
  EXPECT_LT(seen.at("progress").at("bytes").as_int64(), static_cast<std::int64_t>(size));

  auto stop = call({{"action", "cancel-transfer"}, {"transferId", "t-big"}});
  EXPECT_EQ(codeOf(stop), "") << json::serialize(stop);
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  auto stopped = running.get();
  EXPECT_EQ(codeOf(stopped), codes::transferCancelled) << json::serialize(stopped);
  // A stopped file names where it was to go and what it moved, and left
  // nothing under that name.
  EXPECT_EQ(stopped.at("destination").as_string(), local + "/big.bin");
  EXPECT_GT(stopped.at("progress").at("bytes").as_int64(), 0) << json::serialize(stopped);
  EXPECT_FALSE(fs::exists(local + "/big.bin"));

  // Answers that fail before the first byte carry the same two fields: an
  // empty snapshot and the planned destination.
  auto missing = transfer("t-missing", "upload", local + "/nowhere.txt", remote);
  EXPECT_EQ(codeOf(missing), codes::localPathNotFound) << json::serialize(missing);
  EXPECT_EQ(missing.at("destination").as_string(), remote + "/nowhere.txt");
  EXPECT_EQ(json::serialize(missing.at("progress")), R"({"bytes":0})");
  auto oddKind = testing::callOnTab(*engine, tab,
                                    {{"action", "transfer"},
                                     {"transferId", "t-odd"},
                                     {"direction", "download"},
                                     {"kind", "link"},
                                     {"source", remote + "/page.html"},
                                     {"path", local}});
  EXPECT_EQ(codeOf(oddKind), codes::invalidTransfer) << json::serialize(oddKind);
  EXPECT_EQ(oddKind.at("destination").as_string(), local + "/page.html");
  EXPECT_EQ(json::serialize(oddKind.at("progress")), R"({"bytes":0})");

  // Once it ended there is nothing to follow or stop.
  EXPECT_EQ(json::serialize(call({{"action", "transfer-progress"}, {"transferId", "t-big"}})), "{}");
  EXPECT_EQ(codeOf(call({{"action", "cancel-transfer"}, {"transferId", "t-big"}})), codes::transferNotActive);

  // The limit was stored: it is there again after the engine restarts.
  auto stored = call({{"action", "set-bandwidth"}, {"uploadKBps", 100}});
  ASSERT_EQ(codeOf(stored), "");
  const std::string data = engine->dataFolder();
  engine->stop();
  testing::engineOptions again;
  again.data = data;
  testing::engineProcess restarted(again);
  ASSERT_TRUE(restarted.hasAddress()) << restarted.stderrText();
  auto kept = testing::apiJson(restarted, json::object{{"action", "bandwidth"}});
  EXPECT_EQ(kept.at("bandwidth").at("uploadKBps").as_int64(), 100) << json::serialize(kept);
  EXPECT_EQ(kept.at("bandwidth").at("downloadKBps").as_int64(), 0);
}

// Jobs the queue sends ahead of their turn: one waits while the account's
// three slots are taken and runs in the slot given back; one taken back while
// it waits answers BUSY with nothing written; a running one is not taken back.
TEST_F(TransfersThroughEngine, AJobSentAheadWaitsForASlotAndIsTakenBackOnlyWhileItWaits) {
  // Slow enough that the three large uploads hold their slots while the
  // rest of the test runs on a loaded machine; lifted to let them finish.
  ASSERT_EQ(codeOf(call({{"action", "set-bandwidth"}, {"uploadKBps", 8}})), "");
  std::vector<std::future<json::value>> holders;
  for (int i = 0; i < 3; ++i) {
    const std::string name = local + "/hold-" + std::to_string(i) + ".bin";
    testing::writeFile(name, std::string(4 << 20, static_cast<char>('a' + i)));
    const std::string id = "t-hold-" + std::to_string(i);
    holders.push_back(std::async(std::launch::async,
                                 [this, id, name] { return fileTransfer(id, "upload", name, remote); }));
    ASSERT_TRUE(testing::eventually(
        [&] {
          return call({{"action", "transfer-progress"}, {"transferId", id}}).as_object().contains("progress");
        },
        60s));
  }
  auto ahead = [&](const std::string& id, const std::string& source) {
    return std::async(std::launch::async, [this, id, source] {
      return testing::callOnTab(*engine, tab,
                                {{"action", "transfer"},
                                 {"transferId", id},
                                 {"direction", "upload"},
                                 {"kind", "file"},
                                 {"source", source},
                                 {"path", remote},
                                 {"awaitSlot", true}});
    });
  };
  testing::writeFile(local + "/later.txt", "later");
  testing::writeFile(local + "/taken-back.txt", "taken back");
  auto later = ahead("t-later", local + "/later.txt");
  auto takenBack = ahead("t-taken-back", local + "/taken-back.txt");
  // Each is taken back only while it waits, which it does until a slot frees.
  json::value withdrawn;
  ASSERT_TRUE(testing::eventually(
      [&] {
        withdrawn =
            call({{"action", "cancel-transfer"}, {"transferId", "t-taken-back"}, {"awaitSlot", true}});
        return codeOf(withdrawn).empty();
      },
      60s))
      << json::serialize(withdrawn);
  ASSERT_EQ(takenBack.wait_for(60s), std::future_status::ready);
  auto refused = takenBack.get();
  EXPECT_EQ(codeOf(refused), codes::busy) << json::serialize(refused);
  EXPECT_EQ(later.wait_for(0s), std::future_status::timeout) << "it waits while the slots are taken";
  EXPECT_EQ(codeOf(call({{"action", "cancel-transfer"}, {"transferId", "t-hold-0"}, {"awaitSlot", true}})),
            codes::transferNotActive)
      << "a running transfer is not taken back";

  ASSERT_EQ(codeOf(call({{"action", "set-bandwidth"}, {"uploadKBps", 0}})), "");
  for (auto& held : holders) EXPECT_EQ(codeOf(held.get()), "");
  auto ran = later.get();
  EXPECT_EQ(codeOf(ran), "") << json::serialize(ran);
  EXPECT_EQ(testing::readFile(remote + "/later.txt"), "later");
  EXPECT_FALSE(fs::exists(remote + "/taken-back.txt"));
  EXPECT_EQ(testing::readFile(remote + "/hold-2.bin").size(), std::size_t{4} << 20);
}

// Sessions sshd let in so far.
std::size_t signIns(const testing::sshdServer& server) {
  const std::string log = server.log();
  std::size_t n = 0;
  for (auto at = log.find("Accepted "); at != std::string::npos; at = log.find("Accepted ", at + 1)) ++n;
  return n;
}

TEST_F(TransfersThroughEngine, ASessionThatEndedCleanlyServesTheTabsNextJobsAndGoesWithTheTab) {
  auto transfer = [&](const std::string& id, const std::string& source) {
    return fileTransfer(id, "download", source, local);
  };
  for (int i = 0; i < 5; ++i) testing::writeFile(remote + "/small-" + std::to_string(i) + ".txt", "small");

  // The connect's listing, a click into a folder, another and three small
  // jobs all ride on one sign-in.
  const std::size_t atConnect = signIns(*server);
  ASSERT_GE(atConnect, 1u);
  for (int i = 0; i < 2; ++i) {
    auto listed = testing::callOnTab(*engine, tab, {{"action", "remote"}, {"path", remote}});
    ASSERT_EQ(codeOf(listed), "") << json::serialize(listed);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    auto got = transfer("small-" + n, remote + "/small-" + n + ".txt");
    ASSERT_EQ(codeOf(got), "") << json::serialize(got);
  }
  EXPECT_EQ(signIns(*server), atConnect);

  // A job that failed, and one that was cancelled, leave nothing to lend: the
  // job after each signs in again.
  auto missing = transfer("missing", remote + "/no-such-file.txt");
  EXPECT_NE(codeOf(missing), "");
  EXPECT_EQ(signIns(*server), atConnect);
  ASSERT_EQ(codeOf(transfer("after-failure", remote + "/small-3.txt")), "");
  EXPECT_EQ(signIns(*server), atConnect + 1);

  ASSERT_EQ(codeOf(call({{"action", "set-bandwidth"}, {"downloadKBps", 1024}})), "");
  fs::resize_file((std::ofstream(remote + "/big.bin"), remote + "/big.bin"), 32 << 20);
  auto running = std::async(std::launch::async, [&] { return transfer("big", remote + "/big.bin"); });
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto seen = call({{"action", "transfer-progress"}, {"transferId", "big"}});
        return seen.as_object().contains("progress") && seen.at("progress").at("bytes").as_int64() > 0;
      },
      60s));
  ASSERT_EQ(codeOf(call({{"action", "cancel-transfer"}, {"transferId", "big"}})), "");
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(codeOf(running.get()), codes::transferCancelled);
  ASSERT_EQ(codeOf(call({{"action", "set-bandwidth"}, {"downloadKBps", 0}})), "");
  ASSERT_EQ(codeOf(transfer("after-cancel", remote + "/small-4.txt")), "");
  EXPECT_EQ(signIns(*server), atConnect + 2);

  // The tab's kept session ends with the tab.
  EXPECT_EQ(testing::sshChildren(engine->pid()).size(), 1u);
  ASSERT_EQ(codeOf(call({{"action", "disconnect"}, {"connectionId", "tab-1"}})), "");
  EXPECT_TRUE(testing::sshChildren(engine->pid()).empty());
}

}  // namespace
}  // namespace tarvolin
