// Update plans through the running engine: a plan built from "compare-tree"
// runs on a tab's connection with its progress polled under the plan's id and
// lands in the history; refused requests answer only their problem; the
// largest plan the page builds gets through the front door, a larger one is
// told apart from a malformed one, and "cancel-plan" answers {} whatever runs.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::codeOf;

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json::object snapshotOf(const json::value& entry) {
  json::object s{{"kind", entry.at("kind")},
                 {"size", entry.at("size")},
                 {"sizeKnown", entry.at("sizeKnown")},
                 {"modified", entry.at("modified")}};
  if (entry.as_object().contains("sha256")) s["sha256"] = entry.at("sha256");
  return s;
}

const json::value* entryNamed(const json::value& side, const std::string& name) {
  for (const auto& e : side.at("entries").as_array())
    if (e.at("name") == json::value(name)) return &e;
  return nullptr;
}

class PlanThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::startSshd();
    ASSERT_NE(server, nullptr);
    tab = testing::connectSftpTab(engine, *server);
    ASSERT_TRUE(tab.connected()) << tab.failure;
    remote = server->accountFolder("remote");
    local = work.path() + "/local";
    fs::create_directories(local);
  }

  json::value call(json::object body) {
    body["password"] = testing::sshTestPassword();
    return testing::callOnTab(engine, tab, body);
  }

  std::unique_ptr<testing::sshdServer> server;
  testing::engineProcess engine;
  testing::engineTab tab;
  testing::tempFolder work;
  std::string local;
  std::string remote;
};

TEST_F(PlanThroughEngine, APlanBuiltFromAComparisonRunsWithItsProgressAndHistory) {
  writeText(local + "/new.txt", "brand new");
  writeText(local + "/changed.txt", std::string(1 << 20, 'n'));
  writeText(remote + "/changed.txt", "old server copy");
  const json::value scan = call({{"action", "compare-tree"},
                                 {"path", local},
                                 {"source", remote},
                                 {"comparisonId", "cmp-7"},
                                 {"verifyContents", true}});
  ASSERT_EQ(codeOf(scan), "") << json::serialize(scan);
  const json::value& c = scan.at("comparison");
  const json::value* newLocal = entryNamed(c.at("local"), "new.txt");
  const json::value* changedLocal = entryNamed(c.at("local"), "changed.txt");
  const json::value* changedRemote = entryNamed(c.at("remote"), "changed.txt");
  ASSERT_TRUE(newLocal && changedLocal && changedRemote) << json::serialize(c);

  json::object plan{{"direction", "upload"},
                    {"localRoot", local},
                    {"remoteRoot", remote},
                    {"items", json::array{
                                  json::object{{"name", "new.txt"},
                                               {"action", "create-file"},
                                               {"source", snapshotOf(*newLocal)},
                                               {"target", nullptr}},
                                  json::object{{"name", "changed.txt"},
                                               {"action", "replace"},
                                               {"source", snapshotOf(*changedLocal)},
                                               {"target", snapshotOf(*changedRemote)}},
                              }}};
  // A plan whose replacements are not all confirmed touches nothing.
  json::value refused = call(
      {{"action", "execute-plan"}, {"planId", "cmp-7"}, {"plan", plan}, {"confirmedReplace", json::array{}}});
  EXPECT_EQ(codeOf(refused), codes::planUnconfirmed);
  EXPECT_FALSE(refused.as_object().contains("planResult"));
  EXPECT_FALSE(fs::exists(remote + "/new.txt"));

  std::atomic<bool> sawProgress{false};
  std::atomic<bool> done{false};
  std::thread poller([&] {
    while (!done) {
      json::value p = apiJson(engine, json::object{{"action", "transfer-progress"}, {"transferId", "cmp-7"}});
      if (p.is_object() && p.as_object().contains("progress") &&
          p.at("progress").as_object().contains("total"))
        sawProgress =
            sawProgress || p.at("progress").at("total").to_number<std::uint64_t>() == (1u << 20) + 9;
      // Each look is a connection of its own: without a pause they would
      // crowd out the plan's own call and its work on a busy machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  json::value ran = call({{"action", "execute-plan"},
                          {"planId", "cmp-7"},
                          {"plan", plan},
                          {"confirmedReplace", json::array{"changed.txt"}},
                          {"verify", true}});
  done = true;
  poller.join();
  ASSERT_EQ(codeOf(ran), "") << json::serialize(ran);
  const json::array& items = ran.at("planResult").at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  for (const auto& item : items) EXPECT_EQ(item.at("state"), json::value("done")) << json::serialize(item);
  EXPECT_EQ(items[1].at("name"), json::value("changed.txt"));
  EXPECT_EQ(readText(remote + "/new.txt"), "brand new");
  EXPECT_EQ(readText(remote + "/changed.txt").size(), 1u << 20);
  EXPECT_TRUE(sawProgress) << "the plan's progress is polled under its id with the plan's whole total";

  json::value history = apiJson(engine, json::object{{"action", "history"}});
  ASSERT_EQ(codeOf(history), "") << json::serialize(history);
  const std::string text = json::serialize(history);
  EXPECT_NE(text.find(remote), std::string::npos) << text;

  // A plan runs once: the same plan again finds the server changed.
  json::value again = call({{"action", "execute-plan"},
                            {"planId", "cmp-7"},
                            {"plan", plan},
                            {"confirmedReplace", json::array{"changed.txt"}}});
  EXPECT_EQ(codeOf(again), codes::planStale) << json::serialize(again);
  EXPECT_EQ(json::serialize(apiJson(engine, json::object{{"action", "cancel-plan"}, {"planId", "cmp-7"}})),
            "{}");
}

// The largest plan the page builds: 10,000 confirmed replacements with long
// names and digests on both sides. An FTP account is refused only after
// every other check passed, so the whole plan was read and checked.
TEST(PlanRequestSize, TheLargestPlanGetsInAndALargerOneIsToldTooLarge) {
  testing::engineProcess engine;
  auto planOf = [](std::size_t nameBytes) {
    json::array items;
    json::array confirmed;
    const std::string digest(64, 'a');
    for (int i = 0; i < 10000; ++i) {
      std::string name = "folder-" + std::string(200, 'f') + "/";
      name += std::to_string(i) + "-" + std::string(nameBytes - name.size() - 8, 'n');
      name.resize(nameBytes, 'x');
      json::object snap{{"kind", "file"},
                        {"size", 123456789},
                        {"sizeKnown", true},
                        {"modified", 1700000000},
                        {"sha256", digest}};
      items.push_back(
          json::object{{"name", name}, {"action", "replace"}, {"source", snap}, {"target", snap}});
      confirmed.push_back(json::value(name));
    }
    return json::object{
        {"action", "execute-plan"},
        {"planId", "big"},
        {"plan", json::object{{"direction", "upload"},
                              {"localRoot", "/home/someone/projects"},
                              {"remoteRoot", "/var/www/site"},
                              {"items", items}}},
        {"confirmedReplace", confirmed},
        {"profile", json::object{{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"user", "me"}}}};
  };
  const std::string largest = json::serialize(planOf(1200));
  ASSERT_GT(largest.size(), 5u << 20) << "larger than any other call may be";
  testing::httpReply in = testing::apiCall(engine, largest);
  ASSERT_EQ(in.status, 200u) << in.body.substr(0, 200);
  EXPECT_EQ(codeOf(json::parse(in.body)), codes::planUnavailable) << in.body.substr(0, 400);

  // Over its own limit a plan is told too large, never malformed. (The
  // limit is lowered here so that the whole refused body stays within what
  // the server drains before it answers.)
  testing::engineOptions lower;
  lower.env = {"TARVOLIN_TEST_LIMITS=planBodyBytes=12582912"};
  testing::engineProcess smaller(lower);
  const std::string larger = json::serialize(planOf(600));
  ASSERT_GT(larger.size(), 12u << 20);
  testing::httpReply over = testing::apiCall(smaller, larger);
  EXPECT_EQ(over.status, 413u) << over.failure << over.body.substr(0, 200);
  EXPECT_EQ(over.body, "Request too large\n");
  // Only a plan may be that large.
  json::object other{{"action", "about"}, {"text", std::string(6u << 20, 'a')}};
  EXPECT_EQ(testing::apiCall(engine, json::serialize(other)).status, 413u);
}

}  // namespace
}  // namespace tarvolin
