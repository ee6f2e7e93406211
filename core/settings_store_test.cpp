/*
 * Runs the key store against real files in temporary folders and checks both the values read back
 * and the exact bytes and file names left on disk. settingsDir gives each case its folder and raw
 * access to settings.json, so a test can plant damaged content without going through the store.
 * The cases cover layout, foreign keys, read errors, damaged and empty files, failed writes and
 * concurrent writers.
 */
#include "core/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "tests/refusing_disks.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// Reading or planting the file here bypasses the store. text() gives an empty string when the file
// is missing, and put() replaces whatever was there.
struct settingsDir {
  testing::tempFolder dir{"tarvolin-settings-"};
  // Initialised from `dir`, so it must stay declared after it.
  std::string path = dir.path();
  std::string file() const { return path + "/settings.json"; }
  std::string text() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void put(const std::string& bytes) const {
    std::ofstream out(file(), std::ios::binary);
    out << bytes;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, and the tests compare whole lists or index into
    // them.
    std::sort(out.begin(), out.end());
    return out;
  }
};

#define BANDWIDTH_FIELDS(X)           \
  X(std::int64_t, uploadKBps, always) \
  X(std::string, scheduleStart, omitEmpty)
// A record with two fields whose order is not alphabetical, which lets the first test show that
// nested keys are not sorted.
struct bandwidthLike {
  TARVOLIN_FIELDS(bandwidthLike, BANDWIDTH_FIELDS)
};

TEST(SettingsStore, KeysSurviveEachOtherAndTheFileIsSortedAndIndented) {
  settingsDir d;
  // Written before "bandwidth" on purpose: the expected text below has them the other way round,
  // which proves the sort.
  ASSERT_TRUE(writeSettingsKey(d.path, "defaultLocalPath", std::optional<std::string>("/srv/www")));
  bandwidthLike bw;
  bw.uploadKBps = 512;
  bw.scheduleStart = "08:00";
  auto wrote = writeSettingsKey(d.path, "bandwidth", std::optional<bandwidthLike>(bw));
  ASSERT_TRUE(wrote);
  EXPECT_FALSE(wrote->has_value()) << "no notice for a sound file";

  EXPECT_EQ(d.text(),
            "{\n  \"bandwidth\": {\n    \"uploadKBps\": 512,\n    \"scheduleStart\": \"08:00\"\n  },\n"
            "  \"defaultLocalPath\": \"/srv/www\"\n}");

  std::string path;
  ASSERT_TRUE(readSettingsKey(d.path, "defaultLocalPath", path));
  EXPECT_EQ(path, "/srv/www");
  bandwidthLike back;
  ASSERT_TRUE(readSettingsKey(d.path, "bandwidth", back));
  EXPECT_EQ(back.uploadKBps, 512);
  EXPECT_EQ(back.scheduleStart, "08:00");

  // Removing a key leaves the others.
  ASSERT_TRUE(writeSettingsKey<std::string>(d.path, "defaultLocalPath", std::nullopt));
  auto gone = readSettingsKey(d.path, "defaultLocalPath", path);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().wrapsCondition(std::errc::no_such_file_or_directory));
  EXPECT_TRUE(readSettingsKey(d.path, "bandwidth", back));

  struct stat st {};
  ASSERT_EQ(::stat(d.file().c_str(), &st), 0);
  // The mask drops the file-type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(d.names(), (std::vector<std::string>{"settings.json"})) << "no temporary file is left";
}

TEST(SettingsStore, UnknownKeysAndNestedValuesAreKeptAsTheyWere) {
  settingsDir d;
  // Planted as raw bytes, with a null inside an array, a nested object and an empty array, to show
  // that a write for one key carries all of these over.
  d.put(R"({"zeta":{"b":[1,{"c":null}],"a":true},"aiCloudConsent":{"granted":true},"empty":[]})");
  ASSERT_TRUE(writeSettingsKey(d.path, "transferFilters", std::optional<std::string>("x")));
  auto v = boost::json::parse(d.text());
  EXPECT_EQ(v.at("zeta"), boost::json::parse(R"({"b":[1,{"c":null}],"a":true})"));
  EXPECT_EQ(v.at("aiCloudConsent"), boost::json::parse(R"({"granted":true})"));
  EXPECT_EQ(v.at("empty"), boost::json::array());
  EXPECT_EQ(v.at("transferFilters"), "x");
  // Parsing hides the layout, so the one-line form of an empty array is looked for in the text
  // itself.
  EXPECT_NE(d.text().find("\"empty\": []"), std::string::npos);
}

TEST(SettingsStore, ReadFailures) {
  settingsDir d;
  std::string s;
  auto none = readSettingsKey(d.path, "defaultLocalPath", s);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().wrapsCondition(std::errc::no_such_file_or_directory));

  d.put("{\"defaultLocalPath\": 5}");
  auto wrongType = readSettingsKey(d.path, "defaultLocalPath", s);
  ASSERT_FALSE(wrongType);
  // The key exists but holds a number, and that must not look like a missing key, or a caller
  // could take the setting for unset.
  EXPECT_FALSE(wrongType.error().wrapsCondition(std::errc::no_such_file_or_directory));

  // The first and last fail to parse, while null and [] parse but are no objects. A read refuses
  // null and empty content although a write accepts both as an empty start.
  for (const char* damaged : {"{\"defaultLocalPath\": ", "null", "[]", ""}) {
    d.put(damaged);
    auto r = readSettingsKey(d.path, "defaultLocalPath", s);
    EXPECT_FALSE(r) << damaged;
  }
}

TEST(SettingsStore, DamagedFileIsSetAsideWithANotice) {
  settingsDir d;
  // Cut off inside the second member, so even the intact first key cannot be recovered by the
  // parser.
  const std::string damaged = "{\"defaultLocalPath\": \"/srv\", \"bandwidth\": {";
  d.put(damaged);
  auto wrote = writeSettingsKey(d.path, "defaultLocalPath", std::optional<std::string>("/home"));
  ASSERT_TRUE(wrote) << wrote.error().message;
  ASSERT_TRUE(wrote->has_value());
  const problem& p = **wrote;
  EXPECT_TRUE(p.warning);
  EXPECT_EQ(p.code, codes::settingsReset);
  EXPECT_EQ(p.stage, "Settings");
  EXPECT_EQ(d.text(), "{\n  \"defaultLocalPath\": \"/home\"\n}");

  auto names = d.names();
  ASSERT_EQ(names.size(), 2u);
  // The copy sorts first because '-' (0x2D) comes before '.' (0x2E) in "settings-" and
  // "settings.".
  const std::string& aside = names[0];
  EXPECT_EQ(aside.rfind("settings-unreadable-", 0), 0u) << aside;
  // The stamp depends on the clock, so only the length is compared: eight digits, a dash and six
  // digits, with no number after them.
  EXPECT_EQ(aside.size(), std::string("settings-unreadable-20261215-071500.json").size()) << aside;
  EXPECT_NE(p.next.find(aside), std::string::npos) << p.next;
  std::ifstream in(d.path + "/" + aside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), damaged);

  // A later damaged file gets a name of its own and never replaces the first.
  d.put("not json");
  // Within the same second this copy gets "-2" in its name, otherwise a later stamp. Either way
  // there are two copies beside settings.json.
  auto again = writeSettingsKey(d.path, "x", std::optional<std::string>("y"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_value());
  EXPECT_EQ(d.names().size(), 3u);
}

TEST(SettingsStore, NullOrEmptyFileStartsEmptyWithoutNotice) {
  for (const char* content : {"null", "", "  \n"}) {
    settingsDir d;
    d.put(content);
    auto wrote = writeSettingsKey(d.path, "bandwidth", std::optional<std::string>("b"));
    ASSERT_TRUE(wrote) << content;
    EXPECT_FALSE(wrote->has_value()) << content;
    EXPECT_EQ(d.text(), "{\n  \"bandwidth\": \"b\"\n}");
    // A single name means nothing was set aside.
    EXPECT_EQ(d.names().size(), 1u);
  }
}

TEST(SettingsStore, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  settingsDir d;
  ASSERT_TRUE(writeSettingsKey(d.path, "defaultLocalPath", std::optional<std::string>("/keep")));
  const std::string before = d.text();

  // A file-size limit makes the write of a large value fail part-way.
  std::optional<testing::fileSizeLimit> small(std::in_place, 4096);
  // 100000 bytes against a limit of 4096, so the write cannot complete.
  auto wrote = writeSettingsKey(d.path, "big", std::optional<std::string>(std::string(100000, 'x')));
  // Lifts the limit before the checks, so it does not affect what they or later tests write.
  small.reset();

  EXPECT_FALSE(wrote);
  EXPECT_EQ(d.text(), before);
  EXPECT_EQ(d.names(), (std::vector<std::string>{"settings.json"}));
}

TEST(SettingsStore, MissingFolderFailsWithoutWriting) {
  settingsDir d;
  // The read also fails with "does not exist" here, which a write takes for an empty start, so the
  // error checked below comes from the writing step.
  auto wrote = writeSettingsKey(d.path + "/absent", "k", std::optional<std::string>("v"));
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(wrote.error().wrapsCondition(std::errc::no_such_file_or_directory));
}

TEST(SettingsStore, ConcurrentWritersLoseNoKey) {
  settingsDir d;
  std::vector<std::jthread> writers;
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    writers.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j)
        EXPECT_TRUE(writeSettingsKey(d.path, "k" + std::to_string(i), std::optional<std::int64_t>(j)));
    });
  }
  // Destroying a jthread joins it, so all writes are finished before the file is read.
  writers.clear();
  auto v = boost::json::parse(d.text());
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.get_object().size(), 8u);
  // Each thread writes 0 to 4 in order to its own key, so 4 must remain. A writer working from a
  // stale copy of the file would drop or roll back another thread's key.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v.at("k" + std::to_string(i)), 4) << i;
}

}  // namespace
}  // namespace tarvolin
