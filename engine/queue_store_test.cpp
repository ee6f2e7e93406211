/*
 * Tests the transfer queue's store against real files in a temporary folder. `store` pairs such a
 * folder with an app of its own; its `call` sends an action through the dispatcher, while `put`
 * and `text` reach "queue.json" without the store knowing. A save on an idle app writes before it
 * answers, so a test may read the file at once, but an update goes to the writer's thread and
 * needs a flush before the file is looked at. Updates build on the queue the app remembers from
 * its last save or load, so one of these must come first.
 */
#include "engine/queue_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/dispatcher.h"
#include "engine/json_writer.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// One app with a data folder to itself, so no test sees another's queue. `dir` is declared before
// `a` and is therefore destroyed after it: the folder's object outlives the app and its queue
// writer.
struct store {
  testing::tempFolder dir{"tarvolin-queue-"};
  app a;
  store() { a.data = dir.path(); }
  std::string file() const { return dir.path() + "/queue.json"; }
  // Gives an empty text when the file does not exist, so a test that must tell a missing file from
  // an empty one has to ask the file system.
  std::string text() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Skips the rules, the private mode and the app's remembered queue, which makes it the way to
  // plant damaged files. The stream closes on return, so the bytes are there for the next load.
  void put(const std::string& bytes) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Sorted because a directory is listed in no set order; tests compare the whole list to show
  // that no temporary file stayed behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Builds a fresh request each time and passes an empty stop token, so the call can't be
  // cancelled. `jobs` is taken by value: a test can still compare its own list after the call.
  response call(const std::string& action, std::vector<queuedJob> jobs = {}) {
    request r;
    r.action = action;
    r.jobs = std::move(jobs);
    return handle(a, {}, r);
  }
};

// No problem reads as an empty code, so a single comparison covers both "refused with this code"
// and "accepted".
std::string codeOf(const std::optional<problem>& p) { return p ? p->code : ""; }

// A job that passes the rules as it stands, so a test that changes one field knows which rule
// refused it. Two samples differ in `id` alone. The profile's protocol stays unset, and the saved
// JSON then carries no protocol field.
queuedJob sampleJob(std::int64_t id) {
  queuedJob j;
  j.id = id;
  j.profile.host = "sftp.example.com";
  j.profile.user = "me";
  j.profile.port = 22;
  j.name = "report.pdf";
  j.source = "/home/me/report.pdf";
  j.path = "/srv/in";
  j.direction = transferDirection::upload;
  j.status = "Waiting";
  return j;
}

// A usable profile that names its protocol; it serves both as a job's own account and as the
// source side of a relay.
profile ftpAccount() {
  profile p;
  p.protocol = "ftp";
  p.host = "ftp.example.com";
  p.user = "me";
  p.port = 21;
  return p;
}

// `change` edits a list of two valid jobs in place, and `valid` says whether the whole list should
// still pass. A case should break one rule at a time, or a missing check could hide behind
// another.
struct ruleCase {
  const char* what;
  std::function<void(std::vector<queuedJob>&)> change;
  bool valid;
};

// Some cases edit `js[1]` rather than `js[0]`, which shows that the checks go on past the first
// job. A new rule in `validateQueue` belongs here with a passing and a failing case, since the one
// loop over this table tries saving and loading alike.
const std::vector<ruleCase>& ruleCases() {
  static const std::vector<ruleCase> cases = {
      {"a plain upload", [](auto&) {}, true},
      {"id 0", [](auto& js) { js[0].id = 0; }, false},
      {"a negative id", [](auto& js) { js[0].id = -4; }, false},
      {"a repeated id", [](auto& js) { js[1].id = js[0].id; }, false},
      {"an empty name", [](auto& js) { js[1].name.clear(); }, false},
      {"an empty source", [](auto& js) { js[0].source.clear(); }, false},
      {"an empty path", [](auto& js) { js[0].path.clear(); }, false},
      {"direction move", [](auto& js) { js[0].direction = *fields::fromWord<transferDirection>("move"); },
       false},
      {"kind link", [](auto& js) { js[0].kind = *fields::fromWord<itemKind>("link"); }, false},
      {"kind folder", [](auto& js) { js[0].kind = itemKind::folder; }, true},
      {"status Paused", [](auto& js) { js[1].status = "Paused"; }, false},
      {"status in another case", [](auto& js) { js[1].status = "waiting"; }, false},
      {"every known status",
       [](auto& js) {
         // Starts at 10 to keep clear of ids 1 and 2 already in the list; a repeated id would fail
         // the case for the wrong reason. The list ends with seven jobs, ids 1, 2 and 10 to 14.
         int id = 10;
         for (const char* s : {"Failed", "Waiting", "Complete", "Cancelled", "Transferring"}) {
           js.push_back(sampleJob(id++));
           js.back().status = s;
         }
       },
       true},
      {"a connection id", [](auto& js) { js[0].connectionId = "tab-2"; }, true},
      {"a malformed connection id", [](auto& js) { js[0].connectionId = "Tab 2"; }, false},
      {"an unusable profile", [](auto& js) { js[0].profile.port = 0; }, false},
      {"an unknown protocol", [](auto& js) { js[0].profile.protocol = "scp"; }, false},
      {"an FTP profile", [](auto& js) { js[0].profile = ftpAccount(); }, true},
      {"a key file that is gone", [](auto& js) { js[0].profile.key = "/nowhere/id_ed25519"; }, true},
      {"a relative key path", [](auto& js) { js[0].profile.key = "id_ed25519"; }, false},
      {"a relay with its source",
       [](auto& js) {
         // The source profile is what a relay must have. The source connection id may be empty but
         // has to be well formed when given, and the source site id is not checked for a relay.
         js[0].direction = transferDirection::relay;
         js[0].sourceProfile = ftpAccount();
         js[0].sourceConnectionId = "tab-3";
         js[0].sourceSiteId = "site-1";
       },
       true},
      {"a relay without sourceProfile", [](auto& js) { js[0].direction = transferDirection::relay; }, false},
      {"a relay with an unusable source",
       [](auto& js) {
         // The job's own profile stays usable here, so the refusal can come only from the test of
         // the source profile.
         js[0].direction = transferDirection::relay;
         js[0].sourceProfile = ftpAccount();
         js[0].sourceProfile->host.clear();
       },
       false},
      {"a relay with a malformed source tab",
       [](auto& js) {
         // The source profile is usable, which leaves the malformed id as the one reason to
         // refuse.
         js[0].direction = transferDirection::relay;
         js[0].sourceProfile = ftpAccount();
         js[0].sourceConnectionId = "-_-";
       },
       false},
      {"a download carrying sourceSiteId",
       [](auto& js) {
         // One relay field is enough to refuse a job that is no relay, even with the source
         // profile unset and the source connection id empty.
         js[0].direction = transferDirection::download;
         js[0].sourceSiteId = "site-1";
       },
       false},
      {"an upload carrying sourceConnectionId", [](auto& js) { js[0].sourceConnectionId = "tab-1"; }, false},
      {"an upload carrying a sourceProfile", [](auto& js) { js[0].sourceProfile = ftpAccount(); }, false},
      {"job patterns",
       [](auto& js) {
         js[0].jobExclude = {"*.bak", "cache/"};
       },
       true},
      {"21 exclude patterns", [](auto& js) { js[0].jobExclude.assign(21, "*.bak"); }, false},
      {"a spaced include pattern", [](auto& js) { js[0].jobInclude = {" *.c"}; }, false},
      {"a malformed include pattern", [](auto& js) { js[0].jobInclude = {"[c"}; }, false},
      {"excluded within its count",
       [](auto& js) {
         // Both bounds at once: 200 items is exactly the limit, and a list shorter than its count
         // of 300 is fine because the summary need not list all it counts.
         js[0].excluded = excludedSummary{};
         js[0].excluded->count = 300;
         js[0].excluded->items.assign(200, "x.tmp");
       },
       true},
      {"excluded count 3 with 5 items",
       [](auto& js) {
         // Five items are far below the limit of 200, so this one fails on 5 > 3, more paths
         // listed than counted.
         js[0].excluded = excludedSummary{};
         js[0].excluded->count = 3;
         js[0].excluded->items.assign(5, "x.tmp");
       },
       false},
      {"excluded with 201 items",
       [](auto& js) {
         // The reverse of the case before: 201 is within the count of 500 but one over the limit
         // of 200.
         js[0].excluded = excludedSummary{};
         js[0].excluded->count = 500;
         js[0].excluded->items.assign(201, "x.tmp");
       },
       false},
      {"a verification with texts in detail",
       [](auto& js) {
         js[0].verify = verifyResult{};
         js[0].verify->detail = boost::json::object{{"limit", "2 GiB"}};
       },
       true},
      {"a verification detail that is no text",
       [](auto& js) {
         // Differs from the passing case in the value's type alone: the number 2 where a text is
         // wanted.
         js[0].verify = verifyResult{};
         js[0].verify->detail = boost::json::object{{"limit", 2}};
       },
       false},
  };
  return cases;
}

// Two jobs are the fewest that can show a repeated id or a fault in a later job.
std::vector<queuedJob> twoJobs() { return {sampleJob(1), sampleJob(2)}; }

TEST(QueueStore, RulesHoldOnSaveAndOnLoad) {
  for (const auto& c : ruleCases()) {
    std::vector<queuedJob> jobs = twoJobs();
    c.change(jobs);
    // Asks the rules directly first, so a failure here points at `validateQueue` and one further
    // down at the save or the load around it.
    EXPECT_EQ(validateQueue(jobs).has_value(), c.valid) << c.what;

    // Saving a broken queue answers QUEUE_STORE and keeps the old file.
    store s;
    // A good queue goes in first, so that a refused save has an older file to leave alone. The
    // store is new for each case, and nothing carries over from the one before.
    ASSERT_FALSE(s.call("save-queue", twoJobs()).error);
    const std::string before = s.text();
    response saved = s.call("save-queue", jobs);
    EXPECT_EQ(codeOf(saved.error), c.valid ? "" : "QUEUE_STORE") << c.what;
    // A refused queue fails in `keptOf`, before any text reaches the writer. That is why the file
    // must match byte for byte and not merely hold equal jobs.
    if (!c.valid) {
      EXPECT_EQ(s.text(), before) << c.what;
    }

    // The same jobs written by hand make the file unreadable on load.
    s.put(jsonWriter::text(jobs));
    response loaded = s.call("load-queue");
    // A broken file is no error to the page: once it is moved aside the load succeeds with an
    // empty list and a notice. The error is kept for a file that could not be moved.
    EXPECT_FALSE(loaded.error) << c.what;
    EXPECT_EQ(codeOf(loaded.notice), c.valid ? "" : "QUEUE_SET_ASIDE") << c.what;
    EXPECT_EQ(loaded.jobs.size(), c.valid ? jobs.size() : 0u) << c.what;
  }
}

TEST(QueueStore, SavedFileIsCompactPrivateAndInOrder) {
  store s;
  // Id 7 stands before id 3 on purpose: the file keeps the order of the list and does not sort by
  // id.
  std::vector<queuedJob> jobs = {sampleJob(7), sampleJob(3)};
  jobs[1].connectionId = "tab-1";
  jobs[1].profile.password = "never stored";
  ASSERT_FALSE(s.call("save-queue", jobs).error);
  // Pins the exact bytes, so a new field or another field order fails here. `siteId` is written
  // though empty because it is marked `always`, while empty `omitEmpty` fields are missing.
  // `keptOf` must count the same length: for texts of L1 and L2 bytes it gives 2 + (L1 + 1) + (L2
  // + 1) - 1 = L1 + L2 + 3, the two brackets and one comma.
  EXPECT_EQ(s.text(),
            R"([{"id":7,"siteId":"","profile":{"host":"sftp.example.com","user":"me","port":22,"key":""},)"
            R"("name":"report.pdf","source":"/home/me/report.pdf","path":"/srv/in","direction":"upload",)"
            R"("status":"Waiting"},{"id":3,"siteId":"","connectionId":"tab-1","profile":{"host":)"
            R"("sftp.example.com","user":"me","port":22,"key":""},"name":"report.pdf","source":)"
            R"("/home/me/report.pdf","path":"/srv/in","direction":"upload","status":"Waiting"}])");
  struct stat st {};
  ASSERT_EQ(::stat(s.file().c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner and nothing for anyone
  // else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(s.names(), std::vector<std::string>{"queue.json"}) << "no temporary file is left";

  // An empty list is a queue of its own and replaces the old one. Its size stays at the 2 bytes
  // `keptQueue` starts with, as there is no last comma to take off.
  ASSERT_FALSE(s.call("save-queue").error);
  EXPECT_EQ(s.text(), "[]");
  response loaded = s.call("load-queue");
  EXPECT_EQ(encodeResponse(loaded), "{}");
}

TEST(QueueStore, JobCountIsBounded) {
  store s;
  std::vector<queuedJob> jobs;
  // Ids run from 1 because 0 is refused. A sample takes about 200 bytes, so 2000 of them come to
  // some 400 KB, well under the byte limit: what refuses the next job is the count.
  for (int i = 1; i <= 2000; ++i) jobs.push_back(sampleJob(i));
  ASSERT_FALSE(s.call("save-queue", jobs).error);
  EXPECT_EQ(s.call("load-queue").jobs.size(), 2000u);
  jobs.push_back(sampleJob(2001));
  EXPECT_EQ(codeOf(s.call("save-queue", jobs).error), "QUEUE_STORE");
  // The load reads the file again rather than the app's memory, so this checks what is on disk.
  EXPECT_EQ(s.call("load-queue").jobs.size(), 2000u) << "the refused save changed nothing";
  // A hand-written file is held to the same count.
  s.put(jsonWriter::text(jobs));
  EXPECT_EQ(codeOf(s.call("load-queue").notice), "QUEUE_SET_ASIDE");
}

TEST(QueueStore, WhatAFileMayHold) {
  const std::string job = jsonWriter::text(sampleJob(1));
  std::string exact = "[]";
  // White space after the list is allowed, so padding with blanks reaches exactly
  // `queueLimits::bytes` without adding a job. `readQueue` asks for one byte more than the limit,
  // which is how it tells this file from the next larger one.
  exact.resize(4194304, ' ');
  std::string bigJob = job;
  // The first "report.pdf" in the text is the name, as `name` is written before `source`; the
  // insertion makes that one value longer than the whole file may be.
  bigJob.insert(bigJob.find("report.pdf"), 4194304, 'x');  // one job's name beyond the cap
  struct fileCase {
    const char* what;
    std::string text;
    int jobs;  // -1: set aside
  };
  // The cases edit the text of a valid job: `job.size() - 1` cuts the closing brace so that a
  // field can be added, and the lengths given to `replace` are those of the quoted pieces, 8 for
  // "key":"" with its quotes and colon. If a sample value changes, these pieces must still be
  // found.
  const fileCase cases[] = {
      {"null", "null", 0},
      {"an empty list", "[]", 0},
      {"trailing white space", "[" + job + "] \n\t\r\n", 1},
      {"exactly the cap", exact, 0},
      {"one byte over the cap", exact + " ", -1},
      {"a long job over the cap", "[" + bigJob + "]", -1},
      {"a second value", "[" + job + "][]", -1},
      {"a second value after a space", "[] 1", -1},
      {"not JSON", "[{", -1},
      {"empty", "", -1},
      {"an object", "{}", -1},
      {"a number in the list", "[1]", -1},
      {"an unknown job field", "[" + job.substr(0, job.size() - 1) + R"(,"size":12})" + "]", -1},
      {"an unknown profile field",
       "[" + std::string(job).replace(job.find(R"("key":"")"), 8, R"("key":"","password":"x")") + "]", -1},
      {"an unknown problem field",
       "[" + job.substr(0, job.size() - 1) +
           R"(,"error":{"stage":"s","code":"C","title":"t","next":"n","extra":1}})" + "]",
       -1},
      {"keys in another letter case",
       "[" + std::string(job).replace(job.find(R"("name")"), 6, R"("NAME")") + "]", 1},
      {"a text where a number belongs",
       "[" + std::string(job).replace(job.find(R"("id":1)"), 6, R"("id":"1")") + "]", -1},
  };
  for (const auto& c : cases) {
    store s;
    s.put(c.text);
    response r = s.call("load-queue");
    EXPECT_FALSE(r.error) << c.what;
    if (c.jobs < 0) {
      ASSERT_TRUE(r.notice) << c.what;
      EXPECT_EQ(r.notice->code, "QUEUE_SET_ASIDE");
      EXPECT_TRUE(r.notice->warning);
      EXPECT_TRUE(r.jobs.empty());
      // One name left means the damaged file was moved and not copied: no "queue.json" remains
      // beside it.
      ASSERT_EQ(s.names().size(), 1u) << c.what;
      const std::string aside = s.names()[0];
      EXPECT_TRUE(aside.starts_with("queue-unreadable-")) << aside;
      // The page shows this text to the user, who needs the file's new name to find it.
      EXPECT_NE(r.notice->next.find(" as " + aside + " in its settings folder."), std::string::npos)
          << r.notice->next;
      std::ifstream in(s.dir.path() + "/" + aside, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << "kept whole: " << c.what;
    } else {
      EXPECT_FALSE(r.notice) << c.what;
      EXPECT_EQ(r.jobs.size(), static_cast<std::size_t>(c.jobs)) << c.what;
      // Holds even for "null" and for the padded list, which a save would have written
      // differently.
      EXPECT_EQ(s.text(), c.text) << "a load never rewrites the file: " << c.what;
    }
  }
}

TEST(QueueStore, RunningJobsComeBackInterrupted) {
  store s;
  std::vector<queuedJob> jobs;
  int id = 1;
  // Running jobs sit at positions 1 and 5, between jobs at rest, so a load that changed a
  // neighbour or stopped at the first running job would show.
  for (const char* status : {"Waiting", "Transferring", "Complete", "Failed", "Cancelled", "Transferring"}) {
    jobs.push_back(sampleJob(id++));
    jobs.back().status = status;
  }
  // This earlier warning must give way to the interruption, while the problems on jobs 2 and 3
  // must come back as they were.
  jobs[1].error = problems::localNamesSkipped(2);  // a warning before the stop
  jobs[2].error = problems::localNamesSkipped(1);
  jobs[3].error = problems::destinationExists();
  progressSnapshot seen;
  seen.bytes = 100;
  seen.total = 400;
  jobs[5].progress = seen;
  ASSERT_FALSE(s.call("save-queue", jobs).error);
  const std::string saved = s.text();

  response r = s.call("load-queue");
  ASSERT_EQ(r.jobs.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].status != "Transferring") {
      // Compared as JSON, which covers all the fields the store writes without naming them one by
      // one.
      EXPECT_EQ(jsonWriter::text(r.jobs[i]), jsonWriter::text(jobs[i])) << "unchanged: " << i;
      continue;
    }
    EXPECT_EQ(r.jobs[i].status, "Failed");
    ASSERT_TRUE(r.jobs[i].error);
    EXPECT_EQ(r.jobs[i].error->code, "TRANSFER_INTERRUPTED");
    EXPECT_EQ(r.jobs[i].error->stage, "Restore transfer");
    EXPECT_EQ(r.jobs[i].error->title, "This transfer was interrupted");
    EXPECT_EQ(r.jobs[i].error->next,
              "Check the destination for a complete or partial copy before submitting it again. Waiting "
              "transfers can be resumed after reconnecting.");
    // A partial copy may already lie at the destination, so the job must not simply be tried
    // again.
    EXPECT_TRUE(r.jobs[i].error->noRetry);
    EXPECT_FALSE(r.jobs[i].error->warning);
  }
  EXPECT_EQ(r.jobs[5].progress->bytes, 100u) << "the rest of the job is kept";
  // The change to "Failed" is made in the answer and in the queue the app remembers, not on disk,
  // so loading twice gives the same result.
  EXPECT_EQ(s.text(), saved) << "the file changes only when the page saves";
}

TEST(QueueStore, UnreadableFilesAreSetAsideUnderFreeStampedNames) {
  store s;
  // 2026-03-04 05:06:07 UTC
  const auto when = std::chrono::system_clock::from_time_t(1772600767);
  const std::string plain = "queue-unreadable-20260304-050607.json";
  for (const char* expected :
       {"queue-unreadable-20260304-050607.json", "queue-unreadable-20260304-050607-1.json",
        "queue-unreadable-20260304-050607-2.json"}) {
    // The round before moved the file away, so a new one is needed. The names already given stay
    // in the folder and push the number up: none, then 1, then 2.
    s.put("damaged");
    auto name = setAsideQueue(s.dir.path(), s.file(), when);
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, expected);
  }
  EXPECT_FALSE(fs::exists(s.file()));
  // A dangling link holds its name too.
  s.put("damaged");
  // `lstat` looks at the link itself and finds it. A look that followed the link would report
  // nothing there, and the name would seem free.
  fs::create_symlink("/nowhere", s.dir.path() + "/queue-unreadable-20260304-050607-3.json");
  auto afterLink = setAsideQueue(s.dir.path(), s.file(), when);
  ASSERT_TRUE(afterLink);
  EXPECT_EQ(*afterLink, "queue-unreadable-20260304-050607-4.json");
  // When every name is taken the file stays where it is.
  s.put("damaged");
  queueLimits few;
  // Five tries cover the plain name and numbers 1 to 4, all taken by now, the third by the link.
  few.asideNames = 5;
  EXPECT_FALSE(setAsideQueue(s.dir.path(), s.file(), when, few));
  EXPECT_EQ(s.text(), "damaged");
  EXPECT_TRUE(fs::exists(s.dir.path() + "/" + plain));
}

TEST(QueueStore, ALoadThatCannotSetTheFileAsideLeavesIt) {
  store s;
  s.put("damaged");
  // Every name the next second could give is taken, so the stamp cannot matter.
  const auto now = std::chrono::system_clock::now();
  for (auto when : {now, now + std::chrono::seconds(1), now + std::chrono::seconds(2)}) {
    // Numbers 0 to 99 match the default `asideNames` of 100, with 0 standing for the name without
    // a number. The names must be built just as `setAsideQueue` builds them, or the load would
    // find a free one.
    for (int n = 0; n < 100; ++n) {
      const std::time_t t = std::chrono::system_clock::to_time_t(when);
      std::tm utc{};
      ::gmtime_r(&t, &utc);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
      std::string name =
          std::string("queue-unreadable-") + stamp + (n ? "-" + std::to_string(n) : "") + ".json";
      std::ofstream(s.dir.path() + "/" + name) << "taken";
    }
  }
  response r = s.call("load-queue");
  // With no name free the load reports an error instead of a notice, and no queue is remembered,
  // so updates stay refused until a whole queue is saved.
  EXPECT_EQ(codeOf(r.error), "QUEUE_STORE");
  EXPECT_FALSE(r.notice);
  EXPECT_EQ(s.text(), "damaged");
}

TEST(QueueStore, AFailedWriteKeepsTheOldFile) {
  store s;
  ASSERT_FALSE(s.call("save-queue", twoJobs()).error);
  // A folder where the file should go: the rename over it fails.
  fs::remove(s.file());
  fs::create_directory(s.file());
  // Something inside the folder lets the test see that the failed save left it whole.
  fs::create_directory(s.file() + "/inside");
  // The app is at rest, so the save writes before it answers and the failed rename reaches the
  // caller in this same answer.
  EXPECT_EQ(codeOf(s.call("save-queue", {sampleJob(9)}).error), "QUEUE_STORE");
  EXPECT_TRUE(fs::is_directory(s.file() + "/inside"));
  EXPECT_EQ(s.names(), std::vector<std::string>{"queue.json"}) << "no temporary is left";
}

TEST(QueueStore, LoadSweepsStagingFoldersNoJobNeeds) {
  store s;
  const std::string staging = s.dir.path() + "/archive-staging";
  // Names of 32 equal lower-case hex digits, which the sweep takes for staging folders; anything
  // else below the staging folder is not its to remove.
  auto folder = [&](char fill) { return std::string(32, fill); };
  for (char c : {'a', 'b', 'c', 'd', 'e', 'f', '0'}) {
    // The item lies one level deeper, so the sweep has to take the first part of the path below
    // the staging folder, not the item's parent, and has to remove whole trees.
    fs::create_directories(staging + "/" + folder(c) + "/sub");
    std::ofstream(staging + "/" + folder(c) + "/sub/item.txt") << "x";
  }
  fs::create_directories(staging + "/not-a-staging-folder");
  fs::create_directories(staging + "/" + std::string(32, 'A'));  // upper case is no staging name
  auto upload = [&](std::int64_t id, char fill, const char* status) {
    queuedJob j = sampleJob(id);
    j.source = staging + "/" + folder(fill) + "/sub/item.txt";
    j.status = status;
    return j;
  };
  // Of these, a stays because its upload waits and b because it failed on an existing destination.
  // c failed for another reason and d is complete, so both go. e is running when saved, but the
  // load marks it interrupted before it sweeps, so it goes too.
  std::vector<queuedJob> jobs = {upload(1, 'a', "Waiting"), upload(2, 'b', "Failed"),
                                 upload(3, 'c', "Failed"), upload(4, 'd', "Complete"),
                                 upload(5, 'e', "Transferring")};
  jobs[1].error = problems::destinationExists();
  jobs[2].error = problems::operationFailed("Upload");
  jobs.push_back(upload(6, 'f', "Waiting"));
  jobs.back().direction = transferDirection::download;  // only uploads keep their staged copies
  ASSERT_FALSE(s.call("save-queue", jobs).error);
  EXPECT_TRUE(fs::exists(staging + "/" + folder('0'))) << "saving sweeps nothing";

  ASSERT_EQ(s.call("load-queue").jobs.size(), jobs.size());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(staging)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // Capital letters sort before small ones, which puts the upper-case name first.
  EXPECT_EQ(left, (std::vector<std::string>{std::string(32, 'A'), folder('a'), folder('b'),
                                            "not-a-staging-folder"}));

  // Without a queue file every staging folder goes.
  fs::remove(s.file());
  // An empty answer, with neither error nor notice: a missing file is a normal first start, and
  // the sweep then runs with no jobs to protect anything.
  EXPECT_EQ(encodeResponse(s.call("load-queue")), "{}");
  left.clear();
  for (const auto& e : fs::directory_iterator(staging)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{std::string(32, 'A'), "not-a-staging-folder"}));
}

TEST(QueueStore, AnUpdateReplacesOnlyTheJobsItNames) {
  store s;
  // A new app remembers no queue, so an update has nothing to put its jobs into, whatever the
  // folder holds.
  EXPECT_EQ(codeOf(s.call("update-queue", {sampleJob(1)}).error), "QUEUE_STORE")
      << "nothing is stored in this run yet: the page must send the whole queue";
  std::vector<queuedJob> jobs = {sampleJob(1), sampleJob(2), sampleJob(3)};
  ASSERT_FALSE(s.call("save-queue", jobs).error);

  queuedJob running = sampleJob(2);
  running.status = "Transferring";
  running.name = "renamed.pdf";
  ASSERT_FALSE(s.call("update-queue", {running}).error);
  // A change is handed to the writer's thread; the engine's end (or the next
  // load) writes what still waits.
  ASSERT_TRUE(s.a.queueWrites.flush());
  std::vector<queuedJob> expected = {sampleJob(1), running, sampleJob(3)};
  // Job 2 keeps its place between 1 and 3. The file is joined from the texts kept for each job,
  // and it must equal the list encoded in one go.
  EXPECT_EQ(s.text(), jsonWriter::text(expected)) << "in place, the others as they were";

  // Refused as a whole, with the store as it was: a job the store does not
  // hold, a job named twice, a job that breaks a rule.
  queuedJob unknown = sampleJob(9);
  queuedJob broken = sampleJob(3);
  broken.status = "Paused";
  // Valid on its own and first in all three updates below: if the store took jobs one at a time,
  // job 1 would turn "Complete" before the bad one was met.
  queuedJob done = sampleJob(1);
  done.status = "Complete";
  for (const auto& [what, update] : std::vector<std::pair<const char*, std::vector<queuedJob>>>{
           {"unknown id", {done, unknown}}, {"named twice", {done, done}}, {"broken rule", {done, broken}}}) {
    EXPECT_EQ(codeOf(s.call("update-queue", update).error), "QUEUE_STORE") << what;
    // Writes out anything a refused update might have handed over, so the comparison can't pass
    // merely because a write was still waiting.
    ASSERT_TRUE(s.a.queueWrites.flush());
    EXPECT_EQ(s.text(), jsonWriter::text(expected)) << what;
  }

  // A load turns a running job into a failed one, and later updates start
  // from what the load answered, not from what the file held.
  response loaded = s.call("load-queue");
  ASSERT_EQ(loaded.jobs.size(), 3u);
  EXPECT_EQ(loaded.jobs[1].status, "Failed");
  ASSERT_FALSE(s.call("update-queue", {done}).error);
  // The load flushes the waiting update before it reads, so no flush is needed here to see job 1
  // complete.
  std::vector<queuedJob> back = s.call("load-queue").jobs;
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].status, "Complete");
  EXPECT_EQ(codeOf(back[1].error), "TRANSFER_INTERRUPTED");
  EXPECT_EQ(back[2].status, "Waiting");

  // After a write that failed, what the file holds is unknown: updates are
  // refused until the whole queue is saved again.
  fs::remove(s.file());
  fs::create_directory(s.file());
  EXPECT_EQ(codeOf(s.call("save-queue", jobs).error), "QUEUE_STORE");
  // With the folder gone the path can be written again. The refusal that follows therefore comes
  // from the forgotten queue and not from the disk.
  fs::remove(s.file());
  EXPECT_EQ(codeOf(s.call("update-queue", {done}).error), "QUEUE_STORE");
  ASSERT_FALSE(s.call("save-queue", jobs).error);
  EXPECT_FALSE(s.call("update-queue", {done}).error);
}

TEST(QueueStore, ActionsRunWhileTheGateIsHeld) {
  store s;
  // Held by this thread across both calls, so a queue action that began to need this lock would
  // not get through.
  ASSERT_TRUE(s.a.gate.try_lock());
  EXPECT_FALSE(s.call("save-queue", twoJobs()).error);
  EXPECT_EQ(s.call("load-queue").jobs.size(), 2u);
  // Released before `s`, and with it the app that owns the lock, is destroyed.
  s.a.gate.unlock();
}

}  // namespace
}  // namespace tarvolin
