// The sync-profile store: the field checks as a table, the strict reader over
// a table of damaged files (each set aside once, the next load empty and
// quiet), a newer program's file left alone, and the writer's round trip.
#include "sync/profiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/private_file.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

// A profile that passes `checkSyncProfile`, for tests to change one field at a time. Two of them
// in one store need ids of their own, since the default is the same.
syncProfile sampleProfile(std::string name, std::string id = "p1") {
  syncProfile p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.siteId = "site-1";
  p.localPath = "/home/ann/site";
  p.remotePath = "/var/www";
  p.direction = transferDirection::upload;
  p.compare = "size-time";
  p.useFilters = true;
  return p;
}

// Puts the text together by hand so that tests can plant stores `writeSyncProfiles` would not
// produce. The comma goes before each item but the first: version 1 with no items gives
// {"version": 1, "profiles": []}.
std::string storeText(std::int64_t version, const std::vector<std::string>& profiles) {
  std::string text = "{\"version\": " + std::to_string(version) + ", \"profiles\": [";
  for (std::size_t i = 0; i < profiles.size(); ++i) text += (i ? "," : "") + profiles[i];
  return text + "]}";
}

// `extra` goes in just before the closing brace and has to bring its own leading comma. Nothing is
// escaped, so an id or name with a quote or backslash would break the JSON.
std::string profileJSON(const std::string& id, const std::string& name, const std::string& extra = {}) {
  return "{\"id\":\"" + id + "\",\"name\":\"" + name +
         "\",\"siteId\":\"s\",\"localPath\":\"/home/a\",\"remotePath\":\"/srv\",\"direction\":\"upload\","
         "\"compare\":\"size\",\"useFilters\":false,\"deleteExtra\":false" +
         extra + "}";
}

// A failed ASSERT leaves only this helper, not the test that called it, and it needs a function
// returning void.
void plant(const std::string& folder, const std::string& text) {
  ASSERT_TRUE(platform::writePrivateFile(joinPath(folder, syncProfilesFileName), text).has_value());
}

std::vector<std::string> setAsideNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("sync-profiles-unreadable-")) names.push_back(name);
  }
  // The directory is walked in no particular order, so the names are sorted to give a stable
  // result.
  std::sort(names.begin(), names.end());
  return names;
}

// Read as binary so the bytes can be compared exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SyncProfileCheck, RefusesEachFieldWithItsOwnNextStep) {
  struct row {
    const char* what;
    // A plain function pointer is enough because none of the lambdas below captures anything.
    void (*change)(syncProfile&);
    const char* next;  // empty: accepted
  };
  const std::vector<row> rows = {
      {"a valid profile", [](syncProfile&) {}, ""},
      {"a name of 100 bytes", [](syncProfile& p) { p.name = std::string(100, 'n'); }, ""},
      {"a name of 34 three-byte characters",
       [](syncProfile& p) {
         // 34 euro signs take 102 bytes, so this is refused although it has far fewer than 100
         // characters.
         p.name.clear();
         for (int i = 0; i < 34; ++i) p.name += "\u20AC";
       },
       "Enter a name of 1 to 100 characters without line breaks."},
      {"a name of white space", [](syncProfile& p) { p.name = " \u00A0 "; },
       "Enter a name of 1 to 100 characters without line breaks."},
      {"a name with a line break", [](syncProfile& p) { p.name = "a\nb"; },
       "Enter a name of 1 to 100 characters without line breaks."},
      {"no server", [](syncProfile& p) { p.siteId.clear(); }, "Choose a saved server."},
      {"a relative local folder", [](syncProfile& p) { p.localPath = "home/ann"; },
       "Enter the full path of a folder on this computer."},
      {"a local folder not in clean form", [](syncProfile& p) { p.localPath = "/home/ann/"; },
       "Enter the full path of a folder on this computer."},
      {"a server folder with ..", [](syncProfile& p) { p.remotePath = "/var/../etc"; },
       "Enter the full path of a folder on the server, starting with /."},
      {"another direction", [](syncProfile& p) { p.direction = transferDirection::other; },
       "Choose Upload (this computer to server) or Download (server to this computer)."},
      {"another comparison", [](syncProfile& p) { p.compare = "content"; },
       "Choose what counts as changed: size and time, or size only."},
      {"a run with an unknown result",
       [](syncProfile& p) {
         // "maybe" is the only fault here; the time and both counts are within their ranges.
         p.lastRun = syncLastRun{1, "maybe", 0, 0};
       },
       "The last run of this profile is not valid."},
      {"a run of too many items",
       [](syncProfile& p) {
         // One above `syncCountMost`, with a valid result, so the count alone decides.
         p.lastRun = syncLastRun{1, "done", 10001, 0};
       },
       "The last run of this profile is not valid."},
      {"an interval and a daily time",
       [](syncProfile& p) {
         // Each half would be valid alone; it is having both that is refused.
         p.schedule = syncSchedule{60, "02:30", 0};
       },
       "Choose either an interval or a daily time for the schedule."},
      {"neither interval nor time",
       [](syncProfile& p) {
         // The opposite case to the one above, refused by the same comparison in
         // `checkSyncSchedule` and so with the same text.
         p.schedule = syncSchedule{0, "", 0};
       },
       "Choose either an interval or a daily time for the schedule."},
      {"an interval of 45 minutes",
       [](syncProfile& p) {
         // Lies between two allowed intervals, which shows that the values are a list and not a
         // range.
         p.schedule = syncSchedule{45, "", 0};
       },
       "Choose an interval of 15, 30 or 60 minutes, or 6, 12 or 24 hours."},
      {"the time 24:00",
       [](syncProfile& p) {
         // The hour part of the pattern ends at 23, so midnight has to be written 00:00.
         p.schedule = syncSchedule{0, "24:00", 0};
       },
       "Enter the daily time as hours and minutes, for example 02:30."},
      {"the time 2:30",
       [](syncProfile& p) {
         // The same time with a leading zero, "02:30", would pass.
         p.schedule = syncSchedule{0, "2:30", 0};
       },
       "Enter the daily time as hours and minutes, for example 02:30."},
      {"the time 23:59",
       [](syncProfile& p) {
         // The last minute of the day, the upper end of what the pattern takes.
         p.schedule = syncSchedule{0, "23:59", 5};
       },
       ""},
      {"a schedule since before 1970",
       [](syncProfile& p) {
         // 1440 is an allowed interval and no daily time is given, so the check gets as far as
         // `since` and refuses that.
         p.schedule = syncSchedule{1440, "", -1};
       },
       "The schedule of this profile is not valid."},
      {"a scheduled run with a lower-case reason",
       [](syncProfile& p) { p.scheduled = syncScheduledRun{1, "failed", 0, 0, 0, 0, "Busy", 1}; },
       "The last scheduled run of this profile is not valid."},
      {"a scheduled run failed 1001 times",
       [](syncProfile& p) { p.scheduled = syncScheduledRun{1, "failed", 0, 0, 0, 0, "", 1001}; },
       "The last scheduled run of this profile is not valid."},
      {"a scheduled run waiting for replacements",
       [](syncProfile& p) { p.scheduled = syncScheduledRun{1, "waiting", 2, 0, 4, 1, "BUSY", 0}; }, ""},
  };
  for (const auto& r : rows) {
    // Made anew for each row, so that one row's change cannot reach the next.
    syncProfile p = sampleProfile("Site");
    r.change(p);
    auto refused = checkSyncProfile(p);
    if (std::string(r.next).empty()) {
      EXPECT_FALSE(refused.has_value()) << r.what << ": " << (refused ? refused->next : "");
      continue;
    }
    ASSERT_TRUE(refused.has_value()) << r.what;
    EXPECT_EQ(refused->code, "SYNC_PROFILE_INVALID") << r.what;
    EXPECT_EQ(refused->stage, "Sync profiles") << r.what;
    // The code and stage are the same for every refusal in the table, so this text is what shows
    // that the intended check refused.
    EXPECT_EQ(refused->next, r.next) << r.what;
  }
  syncProfile padded = sampleProfile("  Site \u3000");
  EXPECT_FALSE(checkSyncProfile(padded).has_value());
  EXPECT_EQ(padded.name, "Site") << "the check trims the name it passes";
}

TEST(SyncProfileStore, WritesWhatItReadsPrivatelyWithTheVersionItsProfilesNeed) {
  testing::tempFolder t;
  std::vector<syncProfile> profiles = {sampleProfile("One", "a"), sampleProfile("Two", "b")};
  profiles[1].deleteExtra = true;
  profiles[1].lastRun = syncLastRun{1700000000, "done", 3, 0};
  ASSERT_TRUE(writeSyncProfiles(t.path(), profiles).has_value());
  const std::string path = joinPath(t.path(), syncProfilesFileName);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that `st_mode` also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = fileText(path);
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"profiles\": [")) << text;
  EXPECT_TRUE(text.ends_with("}\n"));
  // One search covers both records, because "scheduled" contains "schedule".
  EXPECT_EQ(text.find("schedule"), std::string::npos) << "absent records are left out";
  auto read = readSyncProfiles(t.path());
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(read->version, 1);
  ASSERT_EQ(read->profiles.size(), 2u);
  // Comparing the encoded text of both lists takes in every field, including those a profile
  // leaves out, without naming them one by one.
  EXPECT_EQ(fields::encodeText(read->profiles), fields::encodeText(profiles));

  // A schedule makes it version 2; a schedule lost with a recorded
  // scheduled run kept stays version 2, and without one goes back to 1.
  profiles[0].schedule = syncSchedule{30, "", 1700000000};
  ASSERT_TRUE(writeSyncProfiles(t.path(), profiles).has_value());
  EXPECT_EQ(readSyncProfiles(t.path())->version, 2);
  profiles[0].schedule.reset();
  profiles[0].scheduled = syncScheduledRun{1700000100, "done", 1, 0, 0, 0, "", 0};
  ASSERT_TRUE(writeSyncProfiles(t.path(), profiles).has_value());
  EXPECT_EQ(readSyncProfiles(t.path())->version, 2);
  profiles[0].scheduled.reset();
  ASSERT_TRUE(writeSyncProfiles(t.path(), profiles).has_value());
  EXPECT_EQ(readSyncProfiles(t.path())->version, 1);
  // Looked at after four saves, each of which went through a temporary file with its own random
  // name.
  for (const auto& e : std::filesystem::directory_iterator(t.path()))
    EXPECT_EQ(e.path().filename(), syncProfilesFileName) << "no temporary file is left";

  // Empty: written as [], read as none.
  ASSERT_TRUE(writeSyncProfiles(t.path(), {}).has_value());
  // The key has to be there even for an empty list.
  EXPECT_NE(fileText(path).find("\"profiles\": []"), std::string::npos);
  EXPECT_TRUE(readSyncProfiles(t.path())->profiles.empty());
}

TEST(SyncProfileStore, SetsADamagedFileAsideOnceAndStartsEmpty) {
  std::vector<std::string> many;
  // Ids and names all differ, so the number of profiles, one above the limit, is the only rule
  // this store breaks.
  for (int i = 0; i < 101; ++i)
    many.push_back(profileJSON("id" + std::to_string(i), "P" + std::to_string(i)));
  struct row {
    const char* what;
    std::string text;
  };
  const std::vector<row> rows = {
      {"an unknown key in a profile", storeText(1, {profileJSON("a", "A", ",\"colour\":\"red\"")})},
      {"an unknown key at the top", "{\"version\":1,\"profiles\":[],\"extra\":1}"},
      {"two objects", storeText(1, {}) + storeText(1, {})},
      {"a name with a trailing space", storeText(1, {profileJSON("a", "A ")})},
      {"names differing in case", storeText(1, {profileJSON("a", "Web"), profileJSON("b", "wEB")})},
      {"names differing in case beyond ASCII",
       storeText(1, {profileJSON("a", "\u0130"), profileJSON("b", "i\u0307")})},
      {"names equal after folding",
       storeText(1, {profileJSON("a", "Stra\u00DFe"), profileJSON("b", "STRASSE")})},
      {"the same id twice", storeText(1, {profileJSON("a", "One"), profileJSON("a", "Two")})},
      {"101 profiles", storeText(1, many)},
      {"no version", "{\"profiles\":[]}"},
      {"version 0", storeText(0, {})},
      {"version 2 with an unknown key", storeText(2, {profileJSON("a", "A", ",\"colour\":\"red\"")})},
      {"a list instead of an object", "[]"},
      {"a text cut short", storeText(1, {profileJSON("a", "A")}).substr(0, 40)},
      {"more than 1 MiB", storeText(1, {}) + std::string(syncProfilesBytes, ' ')},
  };
  for (const auto& r : rows) {
    // A new folder for each row, so that the count of files set aside below starts from zero.
    testing::tempFolder t;
    plant(t.path(), r.text);
    auto load = loadSyncProfiles(t.path(), std::chrono::system_clock::now());
    // Setting aside a damaged file is a notice and not a failure: the caller may go on with the
    // empty store.
    EXPECT_FALSE(load.failure.has_value()) << r.what;
    EXPECT_TRUE(load.profiles.empty()) << r.what;
    ASSERT_TRUE(load.notice.has_value()) << r.what;
    EXPECT_EQ(load.notice->code, "SYNC_PROFILES_SET_ASIDE") << r.what;
    EXPECT_TRUE(load.notice->warning);
    const auto aside = setAsideNames(t.path());
    ASSERT_EQ(aside.size(), 1u) << r.what;
    EXPECT_NE(load.notice->next.find(aside[0]), std::string::npos) << "the notice names the kept file";
    EXPECT_EQ(fileText(joinPath(t.path(), aside[0])), r.text) << r.what << ": kept as it was";
    // The damaged file has been moved away, so this load finds none and returns the defaults: no
    // profiles, no notice and version 2.
    auto again = loadSyncProfiles(t.path(), std::chrono::system_clock::now());
    EXPECT_FALSE(again.notice.has_value() || again.failure.has_value()) << r.what;
    EXPECT_EQ(again.version, 2);
  }
}

TEST(SyncProfileStore, ReadsExactlyOneMebibyteAndAVersionOneFileWithSchedules) {
  testing::tempFolder t;
  // The schedule leaves out `every`, which has to be read as 0; any other value beside a daily
  // time would be refused.
  const std::string scheduled = profileJSON("a", "Nightly", ",\"schedule\":{\"at\":\"02:30\",\"since\":5}");
  std::string text = storeText(1, {scheduled});
  // Line feeds after the closing brace are white space, which the reader allows, so the text can
  // be filled up to the limit and stay valid.
  text += std::string(syncProfilesBytes - text.size(), '\n');
  ASSERT_EQ(text.size(), syncProfilesBytes);
  plant(t.path(), text);
  auto read = readSyncProfiles(t.path());
  ASSERT_TRUE(read.has_value()) << read.error().text;
  // The reader gives the version found in the file, although a save of the same profiles would
  // write 2.
  EXPECT_EQ(read->version, 1);
  ASSERT_EQ(read->profiles.size(), 1u);
  ASSERT_TRUE(read->profiles[0].schedule.has_value());
  EXPECT_EQ(read->profiles[0].schedule->at, "02:30");
}

TEST(SyncProfileStore, LeavesANewerProgramsFileAlone) {
  testing::tempFolder t;
  // The unknown key makes the strict decoder fail, so this goes through the second parse that
  // looks for the version. Without that step the file would be set aside as damaged.
  const std::string text = storeText(3, {profileJSON("a", "A", ",\"colour\":\"red\"")});
  plant(t.path(), text);
  // Loaded twice because a first load that moved the file would leave the second with an empty
  // store and no failure.
  for (int i = 0; i < 2; ++i) {
    auto load = loadSyncProfiles(t.path(), std::chrono::system_clock::now());
    ASSERT_TRUE(load.failure.has_value());
    EXPECT_EQ(load.failure->code, "SYNC_PROFILES_VERSION");
    EXPECT_FALSE(load.notice.has_value());
  }
  EXPECT_TRUE(setAsideNames(t.path()).empty());
  EXPECT_EQ(fileText(joinPath(t.path(), syncProfilesFileName)), text);
}

TEST(SyncProfileStore, TwoSetAsidesInOneSecondGetTheirOwnNames) {
  testing::tempFolder t;
  // One time for both calls, so the stamps are equal even if the clock moves on to the next second
  // in between.
  const auto now = std::chrono::system_clock::now();
  // Not even JSON: setting a store aside moves the file without reading it.
  plant(t.path(), "first");
  auto one = setAsideSyncProfiles(t.path(), now);
  plant(t.path(), "second");
  auto two = setAsideSyncProfiles(t.path(), now);
  ASSERT_TRUE(one.has_value() && two.has_value());
  EXPECT_TRUE(one->starts_with("sync-profiles-unreadable-"));
  ASSERT_TRUE(one->ends_with(".json"));
  // Cuts the five characters of ".json" from the first name and puts "-1" before the ending.
  EXPECT_EQ(*two, one->substr(0, one->size() - 5) + "-1.json");
  // Both texts are checked because a second move over the first file would lose "first".
  EXPECT_EQ(fileText(joinPath(t.path(), *one)), "first");
  EXPECT_EQ(fileText(joinPath(t.path(), *two)), "second");
}

TEST(SyncProfileStore, StampsASchedulesTimeOnlyWhenItChanges) {
  syncProfile earlier = sampleProfile("A");
  earlier.schedule = syncSchedule{60, "", 100};
  // Three failures is `syncPausedAfter`, so this record belongs to a paused schedule.
  earlier.scheduled = syncScheduledRun{90, "failed", 0, 1, 0, 0, "UNREACHABLE", 3};
  syncProfile same = earlier;
  // 5 differs from the earlier 100 and from the 200 passed as `now`, so the result shows which of
  // the three was used.
  same.schedule->since = 5;  // what the page sends is never used
  // Removed so that the record found after the call can only have come from `earlier`.
  same.scheduled.reset();
  stampSyncSchedule(same, &earlier, 200);
  EXPECT_EQ(same.schedule->since, 100);
  ASSERT_TRUE(same.scheduled.has_value()) << "what the last scheduled run left stays";
  EXPECT_EQ(same.scheduled->failures, 0) << "a save resumes a paused schedule";
  EXPECT_EQ(same.scheduled->reason, "UNREACHABLE");

  // Another interval is another schedule, so the time counts from this save and not from 100.
  syncProfile faster = earlier;
  faster.schedule = syncSchedule{30, "", 0};
  stampSyncSchedule(faster, &earlier, 200);
  EXPECT_EQ(faster.schedule->since, 200);
  syncProfile daily = earlier;
  // A change from an interval to a daily time alters both compared fields and restarts `since` in
  // the same way.
  daily.schedule = syncSchedule{0, "02:30", 0};
  stampSyncSchedule(daily, &earlier, 300);
  EXPECT_EQ(daily.schedule->since, 300);

  // The copy still holds a scheduled run. With no earlier profile to take one from, the call has
  // to remove it.
  syncProfile fresh = earlier;
  stampSyncSchedule(fresh, nullptr, 400);
  EXPECT_EQ(fresh.schedule->since, 400);
  EXPECT_FALSE(fresh.scheduled.has_value());
}

TEST(SyncProfileStore, OneNameComparisonForEveryUse) {
  EXPECT_TRUE(sameSyncProfileName("\u0130", "i\u0307"));
  EXPECT_TRUE(sameSyncProfileName("Backup", "BACKUP"));
  EXPECT_FALSE(sameSyncProfileName("\u0130", "i"));
  // What a save accepts beside another name, the reader accepts too.
  testing::tempFolder t;
  // These two look alike but fold differently, so both may stand in one store. The reader finds
  // doubles through a set of folded names, not through `sameSyncProfileName`, so the test goes
  // through a real file.
  std::vector<syncProfile> profiles = {sampleProfile("\u0130", "a"), sampleProfile("i", "b")};
  ASSERT_FALSE(sameSyncProfileName(profiles[0].name, profiles[1].name));
  ASSERT_TRUE(writeSyncProfiles(t.path(), profiles).has_value());
  auto read = readSyncProfiles(t.path());
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(read->profiles.size(), 2u);
}

TEST(SyncProfileStore, OnlyRunsThatStartedAndFailedCountTowardThePause) {
  // "BUSY" stands here twice: a skipped run with it leaves 2 as it is, while a failed run turns 2
  // into 3. "waiting" clears the count just as "done" does, and the last case shows the count
  // staying at its cap.
  struct {
    const char* result;
    const char* reason;
    std::int64_t before, after;
  } cases[] = {
      {"failed", "UNREACHABLE", 1, 2},
      {"skipped", "SYNC_SCHEDULE_UNTRUSTED", 2, 3},
      {"skipped", "QUEUE_PAUSED", 2, 2},
      {"skipped", "QUEUE_WAITING", 1, 1},
      {"skipped", "BUSY", 2, 2},
      {"skipped", "CONNECTION_LIMIT", 0, 0},
      {"skipped", "RECONNECT_PAUSED", 2, 2},
      {"failed", "BUSY", 2, 3},
      {"waiting", "", 2, 0},
      {"done", "", 2, 0},
      {"failed", "", syncFailuresMost, syncFailuresMost},
  };
  for (const auto& c : cases)
    EXPECT_EQ(syncScheduledFailures(c.result, c.reason, c.before), c.after) << c.result << " " << c.reason;
}

// A store restored with the usual mode is still the user's own as long as
// nobody else may write it; the next save makes it private again.
TEST(SyncProfileStore, ReadsAStoreOthersMayOnlyReadAndSavesItPrivately) {
  // A mode is accepted when neither the group nor others have the write bit: 0644 and 022 share no
  // bit, 0664 and 022 share 020.
  const struct {
    mode_t mode;
    bool read;
  } modes[] = {{0644, true}, {0640, true}, {0604, true}, {0664, false}, {0646, false}, {0666, false}};
  for (const auto& m : modes) {
    // Names the mode in a failure message, printed in decimal: 0644 appears as 420.
    SCOPED_TRACE(m.mode);
    testing::tempFolder t;
    const std::string path = joinPath(t.path(), syncProfilesFileName);
    plant(t.path(), storeText(1, {profileJSON("a", "Restored")}));
    // Set after planting, since the file is written privately at first; `chmod` is not narrowed by
    // the umask.
    ASSERT_EQ(::chmod(path.c_str(), m.mode), 0);
    auto load = loadSyncProfiles(t.path(), std::chrono::system_clock::now());
    EXPECT_FALSE(load.failure.has_value());
    // A file others may write is treated like any damaged store: moved aside with a notice, while
    // the load itself does not fail.
    if (!m.read) {
      EXPECT_TRUE(load.profiles.empty());
      ASSERT_TRUE(load.notice.has_value());
      EXPECT_EQ(load.notice->code, "SYNC_PROFILES_SET_ASIDE");
      continue;
    }
    EXPECT_FALSE(load.notice.has_value());
    ASSERT_EQ(load.profiles.size(), 1u);
    EXPECT_EQ(load.profiles[0].name, "Restored");
    // The save puts a new file in place of the old one, so the wider mode is not carried over.
    ASSERT_TRUE(writeSyncProfiles(t.path(), load.profiles).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Neither the load nor the save may treat a file that others can only read as damaged.
    EXPECT_TRUE(setAsideNames(t.path()).empty());
  }
}

}  // namespace
}  // namespace tarvolin
