// The transfer queue's store and the transfer filters of the real engine over
// HTTP: the queue survives a restart with its running jobs marked interrupted,
// a damaged file is set aside with a notice, a transfer stores the jobs it
// carries before its work, and filters persist.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/wait.h"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Holds no field that the store leaves out when empty, such as "kind", so a stored job can be
// compared as a whole with what was sent. The markup in the name shows whether anything escapes it
// on the way.
json::object job(std::int64_t id, const char* status) {
  return {{"id", id},
          {"siteId", ""},
          {"profile", {{"host", "sftp.example.com"}, {"user", "me"}, {"port", 22}, {"key", ""}}},
          {"name", "<b>report</b>.pdf"},
          {"source", "/home/me/report.pdf"},
          {"path", "/srv/in"},
          {"direction", "upload"},
          {"status", status}};
}

// Two engines use one data folder in turn. The inner block ends the first before the second
// starts, so what the second loads can come from the disk alone.
TEST(QueueEngine, QueueSurvivesARestartWithRunningJobsInterrupted) {
  tempFolder settings;
  engineOptions o;
  o.data = settings.path() + "/data";
  json::array jobs = {job(1, "Waiting"), job(2, "Transferring"), job(3, "Complete")};
  {
    engineProcess first(o);
    ASSERT_TRUE(first.hasAddress());
    // An empty queue is answered without a "jobs" field and not with an empty list.
    EXPECT_EQ(json::serialize(apiJson(first, {{"action", "load-queue"}})), "{}") << "no queue yet";
    EXPECT_EQ(json::serialize(apiJson(first, {{"action", "save-queue"}, {"jobs", jobs}})), "{}");
    // A job field the store does not define refuses the whole call.
    json::array odd = jobs;
    // `odd` is a deep copy, so `jobs` stays fit for the comparison after the restart.
    odd[0].as_object()["size"] = 12;
    auto refused = apiCall(first, json::serialize(json::object{{"action", "save-queue"}, {"jobs", odd}}));
    EXPECT_EQ(refused.status, 400u);
    // A broken rule answers QUEUE_STORE and keeps what was stored.
    json::array repeated = {job(1, "Waiting"), job(1, "Waiting")};
    // Each job is well formed but the id 1 appears twice. That is a problem inside an ordinary
    // answer, unlike the unknown field above, which fails the request with status 400.
    EXPECT_EQ(codeOf(apiJson(first, {{"action", "save-queue"}, {"jobs", repeated}}), "error"), "QUEUE_STORE");
  }
  engineProcess second(o);
  ASSERT_TRUE(second.hasAddress());
  auto loaded = apiJson(second, {{"action", "load-queue"}});
  ASSERT_TRUE(loaded.is_object() && loaded.as_object().contains("jobs")) << json::serialize(loaded);
  const auto& back = loaded.at("jobs").as_array();
  // Three jobs also prove that neither refused save replaced the first one.
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], jobs[0]);
  EXPECT_EQ(back[2], jobs[2]);
  // The job was stored as "Transferring", and no transfer outlives its engine, so it comes back as
  // failed with a reason. The waiting and the finished job are returned unchanged.
  EXPECT_EQ(back[1].at("status"), "Failed");
  EXPECT_EQ(back[1].at("error").at("code"), "TRANSFER_INTERRUPTED");
  EXPECT_EQ(back[1].at("error").at("noRetry"), true);
  EXPECT_EQ(back[1].at("name"), "<b>report</b>.pdf") << "names come back as they were sent";
}

TEST(QueueEngine, DamagedQueueIsSetAsideWithANotice) {
  tempFolder settings;
  engineOptions o;
  o.data = settings.path() + "/data";
  fs::create_directories(o.data);
  // Valid JSON, but with a field the store does not know, so the damage is found by checking the
  // jobs and not by the parser. It is written before the engine starts.
  writeFile(o.data + "/queue.json", R"([{"id":1,"unknown":true}])");
  engineProcess e(o);
  ASSERT_TRUE(e.hasAddress());
  auto answer = apiJson(e, {{"action", "load-queue"}});
  // The loss is told as a notice and not as an error: the call itself succeeds, without jobs.
  ASSERT_EQ(codeOf(answer, "notice"), "QUEUE_SET_ASIDE") << json::serialize(answer);
  EXPECT_FALSE(answer.as_object().contains("jobs"));
  EXPECT_FALSE(fs::exists(o.data + "/queue.json"));
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(o.data)) {
    const std::string name = entry.path().filename().string();
    // The full name is made at run time, so the file is found by its prefix. The notice must then
    // give that very name, or a user could not find the old queue.
    if (!name.starts_with("queue-unreadable-")) continue;
    ++aside;
    EXPECT_NE(std::string(answer.at("notice").at("next").as_string()).find(name), std::string::npos);
    EXPECT_EQ(readFile(entry.path().string()), R"([{"id":1,"unknown":true}])");
  }
  // Also fails when no file matched, in which case the checks inside the loop never ran.
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(json::serialize(apiJson(e, {{"action", "load-queue"}})), "{}") << "the next start is clean";
}

// The front door takes in every queue the store keeps, sent as the page sends
// it (fields the store leaves out when empty included), and tells one too
// large for it from a malformed request.
TEST(QueueEngine, AQueueAtTheStoreCapIsSavedAndLargerOnesAreRefusedByName) {
  tempFolder settings;
  engineOptions o;
  o.data = settings.path() + "/data";
  engineProcess e(o);
  ASSERT_TRUE(e.hasAddress());
  // 4 MiB, the largest "queue.json" in bytes that the store keeps.
  const std::size_t cap = 4194304;
  // The two empty fields go into the request but not into the file, which makes the request larger
  // than what is stored. At the cap this shows that the limit on requests leaves room for them.
  auto named = [](std::size_t length) {
    json::object j = job(1, "Waiting");
    j["name"] = std::string(length, 'n');
    j["kind"] = "";
    j["destination"] = "";
    return json::array{j};
  };
  auto save = [&](std::size_t length) {
    return apiCall(e, json::serialize(json::object{{"action", "save-queue"}, {"jobs", named(length)}}));
  };
  ASSERT_EQ(save(1).body, "{}\n");
  const std::string stored = o.data + "/queue.json";
  const std::size_t small = fs::file_size(stored);
  // One more letter in the name is one more byte in the file, so a name of n letters gives small +
  // n - 1 bytes. If small were 300, atCap would be 4194005 and the file 300 + 4194004 = 4194304,
  // exactly the cap.
  const std::size_t atCap = 1 + cap - small;

  auto full = save(atCap);
  ASSERT_EQ(full.status, 200u);
  EXPECT_EQ(full.body, "{}\n");
  EXPECT_EQ(fs::file_size(stored), cap) << "a queue of exactly the cap is kept";

  // One byte over the cap is still taken in as a request and then refused by the store under its
  // own code.
  auto over = json::parse(save(atCap + 1).body);
  EXPECT_EQ(codeOf(over, "error"), "QUEUE_STORE");
  EXPECT_EQ(fs::file_size(stored), cap) << "a refused save keeps what was stored";

  // A name of 8 MiB is turned away by the HTTP status before the store sees it, so there is no
  // QUEUE_STORE code to look for.
  auto huge = save(2 * cap);
  EXPECT_EQ(huge.status, 413u) << "too large to take in, not malformed";
  EXPECT_EQ(fs::file_size(stored), cap);
}

// The statuses of "queue.json" as the engine last wrote it, by job id.
std::map<std::int64_t, std::string> storedStatuses(const std::string& data) {
  std::map<std::int64_t, std::string> statuses;
  boost::system::error_code ec;
  const std::string text = readFile(data + "/queue.json");
  auto parsed = json::parse(text, ec);
  if (ec || !parsed.is_array()) return statuses;
  for (const auto& j : parsed.as_array())
    statuses[j.at("id").as_int64()] = std::string(j.at("status").as_string());
  return statuses;
}

TEST(QueueEngine, ATransferStoresTheJobsItCarriesBeforeItsWorkAndARefusalThereMovesNothing) {
  using namespace std::chrono_literals;
  auto server = startSshd();
  ASSERT_NE(server, nullptr);
  const std::string remote = server->accountFolder("remote");
  const std::string local = server->folder() + "/local";
  fs::create_directories(local);
  engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto tab = connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  // 8 MiB at the 64 KB a second set below takes about 128 seconds, longer than the 60 and 20
  // second waits together, so the transfer is still running when the store is checked.
  writeFile(local + "/a.bin", std::string(8 << 20, 'a'));
  // Describes a job without needing its file: b.bin and c.bin are never created, because just
  // a.bin is sent.
  auto queued = [&](std::int64_t id, const char* name, const char* status) {
    return json::object{{"id", id},
                        {"siteId", ""},
                        {"connectionId", tab.connectionId},
                        {"profile", tab.profile},
                        {"name", name},
                        {"source", local + "/" + name},
                        {"path", remote},
                        {"direction", "upload"},
                        {"kind", "file"},
                        {"status", status}};
  };
  ASSERT_EQ(json::serialize(
                apiJson(engine, {{"action", "save-queue"},
                                 {"jobs", {queued(1, "a.bin", "Waiting"), queued(2, "b.bin", "Waiting")}}})),
            "{}");
  // Blocks until the transfer ends. The source is a.bin whatever jobs are carried; those are
  // status changes for the store.
  auto transfer = [&](const char* id, json::array jobs) {
    return callOnTab(engine, tab,
                     {{"action", "transfer"},
                      {"transferId", id},
                      {"direction", "upload"},
                      {"kind", "file"},
                      {"source", local + "/a.bin"},
                      {"path", remote},
                      {"jobs", std::move(jobs)}});
  };

  // Jobs the store does not take (one it never held, one named twice) refuse
  // the transfer before anything moves or is recorded.
  for (auto jobs : {json::array{queued(1, "a.bin", "Transferring"), queued(9, "c.bin", "Complete")},
                    json::array{queued(1, "a.bin", "Transferring"), queued(1, "a.bin", "Complete")}}) {
    auto refused = transfer("t-refused", jobs);
    EXPECT_EQ(codeOf(refused), "QUEUE_STORE") << json::serialize(refused);
    // The refusal still names where the file would have gone.
    EXPECT_EQ(refused.at("destination").as_string(), remote + "/a.bin");
  }
  EXPECT_FALSE(fs::exists(remote + "/a.bin"));
  EXPECT_FALSE(fs::exists(engine.dataFolder() + "/history.jsonl"));
  // In both lists the first entry alone would have been acceptable. Job 1 still waiting shows that
  // the jobs are taken together or not at all.
  EXPECT_EQ(storedStatuses(engine.dataFolder()),
            (std::map<std::int64_t, std::string>{{1, "Waiting"}, {2, "Waiting"}}));

  // A taken change is in the store while the work still runs: the start and
  // the end it carried for another job.
  ASSERT_EQ(codeOf(apiJson(engine, {{"action", "set-bandwidth"}, {"uploadKBps", 64}})), "");
  // Needs its own thread, since the call returns when the transfer is over. The future's
  // destructor waits for that thread, so a failed ASSERT below does not leave it using destroyed
  // locals.
  auto running = std::async(std::launch::async, [&] {
    return transfer("t-run", {queued(1, "a.bin", "Transferring"), queued(2, "b.bin", "Complete")});
  });
  json::value seen;
  // Ends early when the transfer is already over, so a quick failure is reported at once and not
  // after a minute.
  ASSERT_TRUE(eventually(
      [&] {
        seen = apiJson(engine, {{"action", "transfer-progress"}, {"transferId", "t-run"}});
        return running.wait_for(0s) == std::future_status::ready ||
               (seen.is_object() && seen.as_object().contains("progress"));
      },
      60s))
      << json::serialize(seen);
  // The get() in the message is evaluated just when the check fails. Otherwise the result, which
  // can be taken once, is left for the check after the cancel.
  ASSERT_NE(running.wait_for(0s), std::future_status::ready) << json::serialize(running.get());
  EXPECT_TRUE(eventually(
      [&] {
        return storedStatuses(engine.dataFolder()) ==
               std::map<std::int64_t, std::string>{{1, "Transferring"}, {2, "Complete"}};
      },
      20s))
      << readFile(engine.dataFolder() + "/queue.json");
  // Asked after the statuses were seen: progress now means that the store was written during the
  // work and not at its end.
  EXPECT_TRUE(apiJson(engine, {{"action", "transfer-progress"}, {"transferId", "t-run"}})
                  .as_object()
                  .contains("progress"))
      << "the transfer still runs";
  EXPECT_EQ(codeOf(apiJson(engine, {{"action", "cancel-transfer"}, {"transferId", "t-run"}})), "");
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(codeOf(running.get()), codes::transferCancelled);
  // A cancelled upload leaves nothing under the final name.
  EXPECT_FALSE(fs::exists(remote + "/a.bin"));
}

TEST(QueueEngine, FiltersPersistAndJobPatternsGuardEveryCall) {
  tempFolder settings;
  engineOptions o;
  o.data = settings.path() + "/data";
  const json::array defaults = {".git", "node_modules", ".DS_Store", "Thumbs.db", "*.tmp", "*.swp"};
  {
    engineProcess first(o);
    ASSERT_TRUE(first.hasAddress());
    auto fresh = apiJson(first, {{"action", "transfer-filters"}});
    EXPECT_EQ(fresh.at("transferFilters"),
              (json::object{{"enabled", true}, {"patterns", defaults}, {"defaults", defaults}}));
    // Spaces around a pattern are trimmed before duplicates are dropped, so " *.log " and "*.log"
    // become one entry. The slash at the end of "build/" is kept.
    auto set =
        apiJson(first, {{"action", "set-transfer-filters"},
                        {"filters", {{"enabled", false}, {"patterns", {" *.log ", "*.log", "build/"}}}}});
    EXPECT_EQ(set.at("transferFilters"),
              (json::object{{"enabled", false}, {"patterns", {"*.log", "build/"}}, {"defaults", defaults}}));
    EXPECT_EQ(codeOf(apiJson(first, {{"action", "set-transfer-filters"}}), "error"),
              "TRANSFER_FILTER_INVALID");
    // A slash inside a pattern is refused, though one at the end is allowed.
    EXPECT_EQ(codeOf(apiJson(first, {{"action", "set-transfer-filters"},
                                     {"filters", {{"enabled", true}, {"patterns", {"a/b"}}}}}),
                     "error"),
              "TRANSFER_FILTER_INVALID");
    // A bad job pattern stops even the heartbeat.
    auto hb = apiJson(first, {{"action", "heartbeat"}, {"jobExclude", {"[x"}}});
    // The pattern opens a bracket and never closes it. A heartbeat transfers nothing, so this
    // shows the check comes before the action; the valid pattern below passes through the same
    // call.
    EXPECT_EQ(codeOf(hb, "error"), "TRANSFER_FILTER_INVALID");
    EXPECT_EQ(json::serialize(apiJson(first, {{"action", "heartbeat"}, {"jobInclude", {"*.c"}}})), "{}");
  }
  engineProcess second(o);
  ASSERT_TRUE(second.hasAddress());
  auto kept = apiJson(second, {{"action", "transfer-filters"}});
  EXPECT_EQ(kept.at("transferFilters").at("enabled"), false);
  // The set from before the two refused calls, which shows that they stored nothing.
  EXPECT_EQ(kept.at("transferFilters").at("patterns"), (json::array{"*.log", "build/"}));
}

}  // namespace
}  // namespace tarvolin::testing
