#include "core/partial_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/local_publish.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

using testing::namesIn;
using testing::readFile;
using testing::tempFolder;
using testing::writeFile;

TEST(PartialDownload, OutOfOrderBlocksCountOnlyTheirContiguousPrefix) {
  tempFolder dir;
  auto d = prepareDownload(dir.path(), dir / "f.bin", "acct", "/srv/f.bin", 200000, true, 1700000000);
  ASSERT_TRUE(d) << d.error().message;
  std::string block(32768, 'x');
  ASSERT_TRUE((*d)->writeAt(block, 0));
  ASSERT_TRUE((*d)->writeAt(block, 65536));
  ASSERT_TRUE((*d)->writeAt(block, 98304));
  EXPECT_EQ((*d)->have(), 32768u);
  // A keep now cuts off the blocks beyond the gap.
  ASSERT_TRUE((*d)->keep());
  EXPECT_EQ(fs::file_size((*d)->part()), 32768u);
  ASSERT_TRUE((*d)->writeAt(block, 32768));
  EXPECT_EQ((*d)->have(), 131072u);
}

TEST(PartialDownload, KeptPartResumesOnlyForTheSameServerFile) {
  tempFolder dir;
  const std::string dest = dir / "f.bin";
  std::string bytes(100000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  {
    auto d = prepareDownload(dir.path(), dest, "acct", "/srv/f.bin", 300000, true, 1700000000);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)->part().substr(dir.path().size() + 1, 10), ".tarvolin-");
    EXPECT_TRUE(resumeName(fs::path((*d)->part()).filename().string()));
    ASSERT_TRUE((*d)->writeAt(bytes, 0));
    ASSERT_TRUE((*d)->keep());
  }
  EXPECT_EQ(namesIn(dir.path()).size(), 2u);  // the part and its record stay
  {
    auto d = prepareDownload(dir.path(), dest, "acct", "/srv/f.bin", 300000, true, 1700000000);
    ASSERT_TRUE(d);
    EXPECT_TRUE((*d)->restored());
    EXPECT_EQ((*d)->start(), 100000u);
    auto t = (*d)->tail();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->first, 100000u - 65536u);
    EXPECT_TRUE((*d)->matchesTail(std::string_view(bytes).substr(100000 - 65536)));
    EXPECT_FALSE((*d)->matchesTail(std::string(65536, 'z')));
    ASSERT_TRUE((*d)->keep());
  }
  struct variant {
    const char* name;
    std::string account, source;
    std::uint64_t size;
    std::int64_t modified;
  };
  // Each of these differs from the kept attempt; the last is a record offset
  // beyond the server file's size.
  for (const variant& v : {variant{"modified", "acct", "/srv/f.bin", 300000, 1700000001},
                           variant{"smaller file", "acct", "/srv/f.bin", 99999, 1700000000}}) {
    auto d = prepareDownload(dir.path(), dest, v.account, v.source, v.size, v.modified == 0 ? false : true,
                             v.modified);
    ASSERT_TRUE(d) << v.name;
    EXPECT_FALSE((*d)->restored()) << v.name;
    EXPECT_EQ((*d)->start(), 0u) << v.name;
    EXPECT_EQ(fs::file_size((*d)->part()), 0u) << v.name;
  }
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(PartialDownload, RecordIsNeverWrittenOrReadThroughALink) {
  tempFolder dir;
  const std::string dest = dir / "f.bin";
  const std::string victim = dir / "victim";
  writeFile(victim, "keep me");
  auto d = prepareDownload(dir.path(), dest, "acct", "/srv/f.bin", 10, true, 5);
  ASSERT_TRUE(d);
  ASSERT_EQ(::symlink(victim.c_str(), (*d)->sidecar().c_str()), 0);
  ASSERT_TRUE((*d)->writeAt("0123456789", 0));
  ASSERT_TRUE((*d)->keep());
  EXPECT_EQ(readFile(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat((*d)->sidecar().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A part replaced by a link is not resumed.
  std::string part = (*d)->part();
  d->reset();
  fs::remove(part);
  ASSERT_EQ(::symlink(victim.c_str(), part.c_str()), 0);
  auto again = prepareDownload(dir.path(), dest, "acct", "/srv/f.bin", 10, true, 5);
  ASSERT_TRUE(again);
  EXPECT_FALSE((*again)->restored());
  EXPECT_EQ(readFile(victim), "keep me");
}

TEST(PartialDownload, UnidentifiedDownloadsGetDecimalPartsAndNoRecord) {
  tempFolder dir;
  for (auto [account, known, modified] : {std::tuple{"", true, 5}, {"acct", false, 5}, {"acct", true, 0}}) {
    auto d = prepareDownload(dir.path(), dir / "f", account, "/f", 10, known, modified);
    ASSERT_TRUE(d);
    EXPECT_TRUE((*d)->sidecar().empty());
    std::string name = fs::path((*d)->part()).filename().string();
    EXPECT_FALSE(resumeName(name)) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789", 10), name.size() - 5) << name;
    ASSERT_TRUE((*d)->writeAt("abc", 0));
    EXPECT_FALSE((*d)->keep());
  }
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(PartialDownload, StaleResumeFilesAreCleanedAndOthersKept) {
  tempFolder dir;
  std::string stale = ".tarvolin-" + std::string(64, 'a') + ".part";
  std::string fresh = ".tarvolin-" + std::string(64, 'b') + ".part.json";
  for (const auto& n : {stale, fresh, std::string(".tarvolin-123.part"), std::string("other")})
    writeFile(dir / n, "x");
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
  fs::last_write_time(dir / stale, old);
  fs::last_write_time(dir / ".tarvolin-123.part", old);
  cleanupResumeFiles(dir.path(), std::chrono::system_clock::now());
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".tarvolin-123.part", fresh, "other"}));
}

TEST(ParseMDTM, ReadsUTCDigitsOnly) {
  EXPECT_EQ(parseMDTM("20240102030405.123"), 1704164645);
  EXPECT_EQ(parseMDTM(" 20240102030405 "), 1704164645);
  EXPECT_FALSE(parseMDTM("213 20240102030405"));
  EXPECT_FALSE(parseMDTM("20241302030405"));
  EXPECT_FALSE(parseMDTM("20230229000000"));
  EXPECT_EQ(parseMDTM("20240229000000"), 1709164800);
  EXPECT_FALSE(parseMDTM("2024010203040"));
}

TEST(LocalPublish, NeverOverwritesUnlessReplacing) {
  tempFolder dir;
  const std::string temp = dir / ".tarvolin-1.part";
  const std::string dest = dir / "f.txt";
  writeFile(temp, "new");
  writeFile(dest, "old");
  ::chmod(dest.c_str(), 0640);
  EXPECT_EQ(checkLocalDestination(dest, false)->code, codes::destinationExists);
  EXPECT_FALSE(checkLocalDestination(dest, true));
  EXPECT_FALSE(checkLocalDestination(dir / "missing", false));
  EXPECT_EQ(checkLocalDestination(dir.path(), true)->code, codes::fileRequired);

  auto refused = publishLocal(temp, dest, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(explain("Complete download", refused.error()).code, codes::destinationExists);
  EXPECT_EQ(readFile(dest), "old");

  ASSERT_TRUE(publishLocal(temp, dest, true));
  EXPECT_EQ(readFile(dest), "new");
  struct stat st {};
  ::stat(dest.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  writeFile(temp, "fresh");
  ASSERT_TRUE(publishLocal(temp, dir / "g.txt", false));
  EXPECT_EQ(readFile(dir / "g.txt"), "fresh");
  ASSERT_TRUE(publishWithoutLink(temp, dir / "h.txt"));
  EXPECT_EQ(readFile(dir / "h.txt"), "fresh");
  writeFile(temp, "again");
  EXPECT_FALSE(publishWithoutLink(temp, dest));
  EXPECT_EQ(readFile(dest), "new");
}

TEST(LocalPublish, LocalNamesRefuseWhatCannotBeOneElement) {
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_TRUE(checkLocalName(bad, "Prepare download")) << bad;
  EXPECT_TRUE(checkLocalName("\xff", "Prepare download"));
  for (const char* good : {"CON", "a:b", "a\\b", "12:30.log"})
    EXPECT_FALSE(checkLocalName(good, "x")) << good;
}

}  // namespace
}  // namespace tarvolin
