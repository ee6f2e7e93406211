/*
 * Runs the part file's life cycle on real files and checks that a later attempt continues only
 * from bytes that were proven. A typical test makes an attempt with prepareDownload, writes
 * blocks, then keeps, publishes or simply drops it, and looks at the names, modes and JSON record
 * left in the folder. A second prepareDownload with the same account, source and destination plays
 * the next attempt, often after the files were tampered with in between. Tests that touch the disk
 * work in temporary folders of their own, and cases with files of another account need root. The
 * tests at the end cover MDTM times, publishing and local name rules.
 */
#include "core/partial_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/local_publish.h"
#include "platform/confined.h"
#include "platform/private_file.h"
#include "tests/foreign_client.h"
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
  // This block starts exactly where the held range 65536 to 98304 ends, so writeAt stretches that
  // ahead_ entry to 131072 instead of adding a second one. The gap from 32768 to 65536 still holds
  // have() at 32768.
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
    // The record claims 100000 bytes, so the new attempt starts there, and tail() reads the last
    // 65536 of them, from 34464 on.
    EXPECT_EQ((*d)->start(), 100000u);
    auto t = (*d)->tail();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->first, 100000u - 65536u);
    EXPECT_TRUE((*d)->matchesTail(std::string_view(bytes).substr(100000 - 65536)));
    EXPECT_FALSE((*d)->matchesTail(std::string(65536, 'z')));
    // Restoring does not carry kept_ over. Without this second keep the destructor would remove
    // the part and record, and the loop below would find nothing to refuse.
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
    // The name hashes only account, source and destination. A changed size or time therefore leads
    // to the same two names, and only comparing the record's fields can tell the server file is
    // another one.
    auto d = prepareDownload(dir.path(), dest, v.account, v.source, v.size, v.modified == 0 ? false : true,
                             v.modified);
    ASSERT_TRUE(d) << v.name;
    EXPECT_FALSE((*d)->restored()) << v.name;
    EXPECT_EQ((*d)->start(), 0u) << v.name;
    EXPECT_EQ(fs::file_size((*d)->part()), 0u) << v.name;
  }
  // Nothing in the loop was kept, so each destructor removed its own part and record. The pair
  // kept earlier went when the first variant cleared the names for its fresh start.
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(PartialDownload, RecordIsNeverWrittenOrReadThroughALink) {
  tempFolder dir;
  const std::string dest = dir / "f.bin";
  const std::string victim = dir / "victim";
  writeFile(victim, "keep me");
  auto d = prepareDownload(dir.path(), dest, "acct", "/srv/f.bin", 10, true, 5);
  ASSERT_TRUE(d);
  // prepareDownload has already written a record with offset 0, so that name must go before a link
  // can take its place.
  ASSERT_EQ(::unlink((*d)->sidecar().c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (*d)->sidecar().c_str()), 0);
  ASSERT_TRUE((*d)->writeAt("0123456789", 0));
  // keep() writes the record through writePrivateFile, which must replace the link itself.
  // Following it would put JSON into the victim file.
  ASSERT_TRUE((*d)->keep());
  EXPECT_EQ(readFile(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(::lstat((*d)->sidecar().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A part replaced by a link is not resumed.
  std::string part = (*d)->part();
  // Destroys the attempt but leaves its files, because it was kept. The record still matches with
  // offset 10, so the next attempt gets as far as opening the part.
  d->reset();
  fs::remove(part);
  ASSERT_EQ(::symlink(victim.c_str(), part.c_str()), 0);
  // O_NOFOLLOW refuses the link, and the fresh start then unlinks the link by name, which does not
  // touch its target.
  auto again = prepareDownload(dir.path(), dest, "acct", "/srv/f.bin", 10, true, 5);
  ASSERT_TRUE(again);
  EXPECT_FALSE((*again)->restored());
  EXPECT_EQ(readFile(victim), "keep me");
}

// Permission bits of the name itself, as lstat does not follow a link. A missing file gives 0,
// which cannot pass for the 0600 the tests expect.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The offset a later attempt would trust. This parse overload throws on broken JSON, and at()
// throws when the field is absent, so a half-written record fails the test rather than giving a
// number.
std::uint64_t recordedOffset(const std::string& record) {
  auto v = boost::json::parse(readFile(record));
  return boost::json::value_to<std::uint64_t>(v.at("offset"));
}

// Sessions reading one file in ranges write into the part at once; the
// prefix and the record come out as with one writer.
TEST(PartialDownload, SeveralWritersAtOnceProveOnlyTheirContiguousPrefix) {
  tempFolder dir;
  constexpr std::size_t block = 4096, ranges = 3, perRange = 64;
  std::string bytes(block * ranges * perRange, '\0');
  // i * 31 alone repeats every 256 bytes, which would make all 4096-byte blocks equal. Adding i /
  // 4093 makes the blocks differ, so one written at the wrong place shows up when the part is
  // compared.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 4093);
  partialLimits lim;
  // Three blocks, 12288 bytes, so that the record is brought up to date many times while the
  // writers run.
  lim.provenBytes = 3 * block;
  auto d =
      prepareDownload(dir.path(), dir / "f.bin", "acct", "/srv/f.bin", bytes.size(), true, 1700000000, lim);
  ASSERT_TRUE(d);
  std::vector<std::uint64_t> proofs;
  {
    // The jthreads join when this scope closes. have() reads without the lock and keep() expects
    // no writers, so both have to wait until after it.
    std::vector<std::jthread> writers;
    for (std::size_t r = 0; r < ranges; ++r)
      writers.emplace_back([&, r] {
        for (std::size_t b = 0; b < perRange; ++b) {
          // Range 1 starts at 64 * 4096 = 262144 and range 2 at 524288. Until range 0 reaches
          // 262144, their blocks sit in ahead_ and count for nothing.
          const std::size_t at = (r * perRange + b) * block;
          EXPECT_TRUE((*d)->writeAt(std::string_view(bytes).substr(at, block), at));
        }
      });
    // The record read meanwhile is always whole, and its offset only moves up.
    for (int i = 0; i < 200; ++i) proofs.push_back(recordedOffset((*d)->sidecar()));
  }
  EXPECT_EQ((*d)->have(), bytes.size());
  EXPECT_EQ(readFile((*d)->part()), bytes);
  // proving_ lets one writer at a time into the periodic prove(), and each proof takes a have_
  // above the last proven offset, so records cannot go back. Equal neighbours are fine: they are
  // the same record read twice.
  EXPECT_TRUE(std::is_sorted(proofs.begin(), proofs.end()));
  // How far the last periodic proof got depends on timing, so only a value above 0 is certain. The
  // keep() below then proves the whole length.
  EXPECT_GT(recordedOffset((*d)->sidecar()), 0u);
  ASSERT_TRUE((*d)->keep());
  EXPECT_EQ(recordedOffset((*d)->sidecar()), bytes.size());
}

// What an engine killed mid-way leaves: the part and record as they are on
// disk at this moment, put back after the attempt's own clean-up.
struct leftBehind {
  // Members are initialised in the order declared here. The two paths must come before the bytes,
  // which are read through them.
  std::string part, record, partBytes, recordBytes;
  explicit leftBehind(const partialDownload& d)
      : part(d.part()), record(d.sidecar()), partBytes(readFile(part)), recordBytes(readFile(record)) {}
  // The modes are set explicitly because provablyOurs refuses a file that group or others can
  // write, and such a copy would never be resumed.
  void restore() const {
    writeFile(part, partBytes);
    writeFile(record, recordBytes);
    ::chmod(part.c_str(), 0600);
    ::chmod(record.c_str(), 0600);
  }
};

TEST(PartialDownload, TheRecordIsThereFromTheStartAndFollowsTheSavedBytes) {
  tempFolder dir;
  const std::string dest = dir / "f.bin";
  std::string bytes(6000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
  partialLimits lim;
  lim.provenBytes = 1000;
  // An hour rules out the time trigger, so only the count of new bytes decides when the record
  // moves.
  lim.provenPeriod = std::chrono::hours(1);
  std::optional<leftBehind> killed;
  {
    auto d = prepareDownload(dir.path(), dest, "acct", "/srv/f.bin", bytes.size(), true, 1700000000, lim);
    ASSERT_TRUE(d);
    EXPECT_EQ(modeOf((*d)->part()), 0600u);
    EXPECT_EQ(modeOf((*d)->sidecar()), 0600u);
    EXPECT_EQ(recordedOffset((*d)->sidecar()), 0u);
    ASSERT_TRUE((*d)->writeAt(bytes.substr(0, 500), 0));
    EXPECT_EQ(recordedOffset((*d)->sidecar()), 0u);  // not enough new bytes yet
    // The prefix is now 1200, which is 1200 past the recorded 0 and over the limit of 1000. The
    // record takes the whole prefix, not just the 1000 that set it off.
    ASSERT_TRUE((*d)->writeAt(bytes.substr(500, 700), 500));
    EXPECT_EQ(recordedOffset((*d)->sidecar()), 1200u);
    // A block beyond a gap is on the disk but proves nothing.
    ASSERT_TRUE((*d)->writeAt(bytes.substr(4000, 2000), 4000));
    EXPECT_EQ(recordedOffset((*d)->sidecar()), 1200u);
    EXPECT_EQ(modeOf((*d)->sidecar()), 0600u);
    killed.emplace(**d);
  }
  EXPECT_TRUE(namesIn(dir.path()).empty());
  killed->restore();
  // The part is back with 6000 bytes, including the block after the gap, but the record proves
  // only 1200. prepareDownload cuts it to that length before going on.
  auto d = prepareDownload(dir.path(), dest, "acct", "/srv/f.bin", bytes.size(), true, 1700000000, lim);
  ASSERT_TRUE(d);
  EXPECT_TRUE((*d)->restored());
  EXPECT_EQ((*d)->start(), 1200u);
  EXPECT_EQ(fs::file_size((*d)->part()), 1200u);
  EXPECT_TRUE((*d)->matchesTail(std::string_view(bytes).substr(0, 1200)));
  ASSERT_TRUE((*d)->writeAt(bytes.substr(1200), 1200));
  ASSERT_TRUE((*d)->closeFile());
  ASSERT_TRUE((*d)->publish(dest, false));
  EXPECT_EQ(readFile(dest), bytes);
  EXPECT_EQ(modeOf(dest), platform::usualFileMode());
  // Publishing does not deal with the record. The destructor's discard removes it, along with the
  // part's name if that is still there.
  d->reset();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f.bin"});
}

TEST(PartialDownload, APartOrRecordNotProvablyOursIsNeverAdopted) {
  const bool root = ::geteuid() == 0;
  const auto nobody = testing::nobodyAccount();
  // One way to spoil a kept pair. make gets both paths after the first attempt has closed; rows
  // with needsOtherAccount use chown to give a file away, which takes root.
  struct plant {
    const char* name;
    bool needsOtherAccount;
    std::function<void(const std::string& part, const std::string& record)> make;
  };
  const plant plants[] = {
      {"part of another account", true,
       [&](const std::string& part, const std::string&) {
         ASSERT_EQ(::chown(part.c_str(), nobody->uid, nobody->gid), 0);
       }},
      {"record of another account", true,
       [&](const std::string&, const std::string& record) {
         ASSERT_EQ(::chown(record.c_str(), nobody->uid, nobody->gid), 0);
       }},
      {"part writable by others", false,
       [](const std::string& part, const std::string&) { ASSERT_EQ(::chmod(part.c_str(), 0666), 0); }},
      {"record writable by the group", false,
       [](const std::string&, const std::string& record) { ASSERT_EQ(::chmod(record.c_str(), 0620), 0); }},
      {"part with a second name", false,
       [](const std::string& part, const std::string&) {
         // A second hard link raises st_nlink to 2, so whoever holds the other name could still
         // change the bytes.
         ASSERT_EQ(::link(part.c_str(), (part + ".other").c_str()), 0);
       }},
      {"part that is a link to a real part", false,
       [](const std::string& part, const std::string&) {
         ASSERT_EQ(::rename(part.c_str(), (part + ".other").c_str()), 0);
         ASSERT_EQ(::symlink((part + ".other").c_str(), part.c_str()), 0);
       }},
      {"part that is a FIFO", false,
       [](const std::string& part, const std::string&) {
         ASSERT_EQ(::unlink(part.c_str()), 0);
         // O_NONBLOCK keeps the open from waiting for a peer, and the S_ISREG check then turns the
         // FIFO down.
         ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
       }},
  };
  // If the planted part were adopted, start() and the file size would be 5000 instead of 0.
  const std::string theirs(5000, 'T');
  const std::string ours(8000, 'o');
  for (const plant& p : plants) {
    SCOPED_TRACE(p.name);
    if (p.needsOtherAccount && (!root || !nobody)) continue;
    tempFolder dir;
    const std::string dest = dir / "f.bin";
    std::string part, record;
    {
      auto d = prepareDownload(dir.path(), dest, "acct", "/srv/f.bin", ours.size(), true, 1700000000);
      ASSERT_TRUE(d);
      ASSERT_TRUE((*d)->writeAt(theirs, 0));
      ASSERT_TRUE((*d)->keep());
      part = (*d)->part();
      record = (*d)->sidecar();
    }
    // A failed ASSERT inside the lambda only returns from the lambda. This wrapper makes it end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(p.make(part, record));
    struct stat plantedPart {
    }, plantedRecord{};
    ::lstat(part.c_str(), &plantedPart);
    ::lstat(record.c_str(), &plantedRecord);

    auto d = prepareDownload(dir.path(), dest, "acct", "/srv/f.bin", ours.size(), true, 1700000000);
    ASSERT_TRUE(d);
    EXPECT_FALSE((*d)->restored());
    EXPECT_EQ((*d)->start(), 0u);
    EXPECT_EQ(fs::file_size((*d)->part()), 0u);
    EXPECT_EQ(modeOf((*d)->part()), 0600u);
    ASSERT_TRUE((*d)->writeAt(ours, 0));
    ASSERT_TRUE((*d)->closeFile());
    ASSERT_TRUE((*d)->publish(dest, false));
    EXPECT_EQ(readFile(dest), ours);
    struct stat published {};
    ASSERT_EQ(::lstat(dest.c_str(), &published), 0);
    EXPECT_EQ(published.st_uid, ::geteuid());
    if (p.needsOtherAccount) {
      // What another account holds is left as it is, and the attempt went
      // under a name of its own.
      EXPECT_FALSE(resumeName(fs::path((*d)->part()).filename().string()));
      // An empty sidecar also means that discard() will not try to unlink the other account's
      // record.
      EXPECT_TRUE((*d)->sidecar().empty());
      struct stat now {};
      // In a foreign row only one of the two files was given away, so its owner tells which one
      // must have survived.
      const std::string& planted = plantedPart.st_uid != ::geteuid() ? part : record;
      const struct stat& before = plantedPart.st_uid != ::geteuid() ? plantedPart : plantedRecord;
      ASSERT_EQ(::lstat(planted.c_str(), &now), 0);
      EXPECT_TRUE(platform::sameFile(now, before));
      EXPECT_EQ(now.st_uid, nobody->uid);
    }
  }
}

TEST(PartialDownload, PartsOfAnotherAccountInASharedFolderAreLeftAlone) {
  const auto nobody = testing::nobodyAccount();
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the account nobody";
  tempFolder dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);  // the other account reaches the shared folder
  const std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, so chmod sets the full bits, with the sticky bit as in /tmp.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string dest = shared + "/f.bin";
  const std::string ours(4000, 'o');
  // Built as prepareDownload builds it, so the planted files sit under the very names the attempt
  // looks for.
  const std::string id = resumeID("acct", "/srv/f.bin", dest);
  const std::string part = shared + "/.tarvolin-" + id + ".part";
  const std::string record = part + ".json";
  // The other account writes both, matching what a real attempt would have kept.
  const std::string planted(3000, 'P');
  const std::string plantedRecord =
      "{\"format\":1,\"profile\":\"acct\",\"source\":\"/srv/f.bin\",\"destination\":\"" + dest +
      "\",\"size\":4000,\"modified\":1700000000,\"offset\":3000}";
  ASSERT_TRUE(testing::writeAsForeign(*nobody, part.c_str(), planted));
  ASSERT_TRUE(testing::writeAsForeign(*nobody, record.c_str(), plantedRecord));
  // Root could unlink these files despite the sticky bit. What spares them is clearResumeName
  // comparing the owner, on the first publish and again when replacing.
  for (bool publishedBefore : {false, true}) {
    SCOPED_TRACE(publishedBefore ? "replacing" : "new");
    auto d = prepareDownload(shared, dest, "acct", "/srv/f.bin", ours.size(), true, 1700000000);
    ASSERT_TRUE(d);
    EXPECT_FALSE((*d)->restored());
    EXPECT_TRUE((*d)->sidecar().empty());
    ASSERT_TRUE((*d)->writeAt(ours, 0));
    ASSERT_TRUE((*d)->closeFile());
    ASSERT_TRUE((*d)->publish(dest, publishedBefore));
    EXPECT_EQ(readFile(dest), ours);
  }
  EXPECT_EQ(readFile(part), planted);
  EXPECT_EQ(readFile(record), plantedRecord);
  // The two planted files and f.bin; the attempts' own parts are gone.
  EXPECT_EQ(namesIn(shared).size(), 3u);
}

TEST(PartialDownload, UnidentifiedDownloadsGetDecimalPartsAndNoRecord) {
  tempFolder dir;
  // Each row lacks one of the three things that make a download recognisable: an account, a known
  // size, a modification time.
  for (auto [account, known, modified] : {std::tuple{"", true, 5}, {"acct", false, 5}, {"acct", true, 0}}) {
    auto d = prepareDownload(dir.path(), dir / "f", account, "/f", 10, known, modified);
    ASSERT_TRUE(d);
    EXPECT_TRUE((*d)->sidecar().empty());
    std::string name = fs::path((*d)->part()).filename().string();
    EXPECT_FALSE(resumeName(name)) << name;
    // The prefix takes 10 characters and ".part" the last 5, so everything between them must be a
    // decimal digit. Such a name can never pass resumeName.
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
  // Eight days, one more than the default stale age of 604800 seconds.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
  fs::last_write_time(dir / stale, old);
  // Just as old as the stale part, yet it stays: the clean-up only considers names with 64 hex
  // digits.
  fs::last_write_time(dir / ".tarvolin-123.part", old);
  cleanupResumeFiles(dir.path(), std::chrono::system_clock::now());
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".tarvolin-123.part", fresh, "other"}));
}

TEST(ParseMDTM, ReadsUTCDigitsOnly) {
  // Only the first 14 characters are read, so the fraction drops out. 1704067200 is the start of
  // 2024; one day and 11045 seconds more give 1704164645.
  EXPECT_EQ(parseMDTM("20240102030405.123"), 1704164645);
  EXPECT_EQ(parseMDTM(" 20240102030405 "), 1704164645);
  // The reply code has to be stripped by the caller, as the space after it is not a digit.
  EXPECT_FALSE(parseMDTM("213 20240102030405"));
  EXPECT_FALSE(parseMDTM("20241302030405"));
  // 2023 is not a leap year, so February ends at 28. The same day in 2024 is accepted below.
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
  // The check gives a problem when it refuses and nothing when the destination may be used.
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
  // The replaced file's permissions carry over to the new one.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  writeFile(temp, "fresh");
  ASSERT_TRUE(publishLocal(temp, dir / "g.txt", false));
  EXPECT_EQ(readFile(dir / "g.txt"), "fresh");
  // temp is not written again before this call, so the publish to g.txt must have left it in
  // place.
  ASSERT_TRUE(publishWithoutLink(temp, dir / "h.txt"));
  EXPECT_EQ(readFile(dir / "h.txt"), "fresh");
  writeFile(temp, "again");
  EXPECT_FALSE(publishWithoutLink(temp, dest));
  EXPECT_EQ(readFile(dest), "new");
}

TEST(LocalPublish, LocalNamesRefuseWhatCannotBeOneElement) {
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_TRUE(checkLocalName(bad, "Prepare download")) << bad;
  EXPECT_TRUE(checkLocalName("\xff", "Prepare download"));
  // Only what cannot be a single path element here is refused. Colons, backslashes and names
  // reserved on Windows are ordinary characters and names.
  for (const char* good : {"CON", "a:b", "a\\b", "12:30.log"})
    EXPECT_FALSE(checkLocalName(good, "x")) << good;
}

}  // namespace
}  // namespace tarvolin
