/*
 * Tests the digests against fixed values and the refusals by their problem codes. hashContent is
 * driven by scripted readers without any file, so sizes, errors and stops can be staged exactly.
 * The local functions run on localTree, a temporary folder with a nested file, an empty file and
 * two links; its entries are taken from real files and then paired with a bad name or altered to
 * provoke a refusal.
 */
#include "core/digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "net/descriptor.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::tempFolder;
using testing::writeFile;

// Written out as literals so that the hash is compared with something it did not compute itself.
// The same two values serve the files of localTree, which hold "abc" and nothing.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A reader that hands out `pieces` one per call, then ends with `last`.
contentReader piecesThen(std::vector<std::string> pieces, std::optional<error> last) {
  // Shared, because contentReader is a std::function and may be copied: every copy goes on from
  // the same piece. The pointer also lets the lambda advance the position without being mutable.
  auto at = std::make_shared<std::size_t>(0);
  return [pieces = std::move(pieces), last, at](std::span<char> buf) -> contentRead {
    if (*at < pieces.size()) {
      const std::string& p = pieces[(*at)++];
      // There is no bounds check, so a piece must fit the block; those used here have at most 3
      // bytes against the default 32768.
      std::copy(p.begin(), p.end(), buf.begin());
      return {p.size(), std::nullopt};
    }
    // Without an error in `last` this is a read of nothing, the case that would otherwise keep
    // hashContent looping.
    return {0, last};
  };
}

error endOfFile() { return makeError(errorKind::endOfInput, "end of file"); }

TEST(Digest, StreamAgreesWithTheOneShotDigestAndStartsOverAfterFinishing) {
  EXPECT_EQ(sha256Hex(""), emptyDigest);
  EXPECT_EQ(sha256Hex("abc"), abcDigest);
  sha256Stream s;
  s.update("a");
  s.update("");
  s.update("bc");
  EXPECT_EQ(s.finish(), abcDigest);
  // Nothing was added since the previous finish, so the digest of no bytes proves that "abc" was
  // forgotten.
  EXPECT_EQ(s.finish(), emptyDigest);
  std::string big(100000, 'x');
  // The pieces do not line up with SHA-256's 64-byte blocks. Twelve of them cover 95028 bytes, and
  // substr cuts the thirteenth to the remaining 4972.
  for (std::size_t i = 0; i < big.size(); i += 7919) s.update(std::string_view(big).substr(i, 7919));
  EXPECT_EQ(s.finish(), sha256Hex(big));
}

TEST(Digest, HashContentNeedsExactlyTheSizeItWasGiven) {
  struct row {
    const char* what;
    std::uint64_t size;
    std::vector<std::string> pieces;
    std::optional<error> last;
    std::string code;  // empty: the digest of the pieces
  };
  // The refused rows fail at different checks: "a" then "bc" exceeds size 2 on the second read,
  // "abc" meets the end with 3 of 4 bytes counted, and "ab" is followed by neither bytes nor an
  // error.
  const std::vector<row> rows = {
      {"all bytes then the end", 3, {"a", "bc"}, endOfFile(), ""},
      {"an empty file ends at once", 0, {}, endOfFile(), ""},
      {"more bytes than the size (grew)", 2, {"a", "bc"}, endOfFile(), "CONTENT_CHANGED"},
      {"the end before the size (shrank)", 4, {"abc"}, endOfFile(), "CONTENT_CHANGED"},
      {"a read of nothing without an end", 3, {"ab"}, std::nullopt, "CONTENT_CHANGED"},
      {"a failing read", 3, {"a"}, systemError(EIO, "read f"), "OPERATION_FAILED"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    transferProgress progress;
    const auto before = progress.marker();
    auto got = hashContent(context(), r.size, piecesThen(r.pieces, r.last), &progress);
    if (r.code.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().code;
      std::string all;
      for (const auto& p : r.pieces) all += p;
      EXPECT_EQ(*got, sha256Hex(all));
      // The read that reports the end carries no bytes and does not touch the progress: "a" and
      // "bc" count 2, the empty file 0.
      EXPECT_EQ(progress.marker() - before, r.pieces.size()) << "one touch per block";
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, r.code);
      if (r.code == "OPERATION_FAILED") {
        EXPECT_EQ(got.error().stage, "Read file contents");
      }
    }
  }
}

TEST(Digest, ABlockLargerThanTheBufferIsRefused) {
  contentHashLimits lim{4};
  // Claims 5 bytes for a block of 4. The size of 100 leaves room for them, so the refusal can only
  // come from the buffer bound.
  auto read = [](std::span<char> buf) -> contentRead { return {buf.size() + 1, std::nullopt}; };
  auto got = hashContent(context(), 100, read, nullptr, lim);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, "CONTENT_CHANGED");
}

TEST(Digest, AnEndedContextStopsTheHashAsTheComparisonsInterruption) {
  std::stop_source stop;
  context cancelled(stop.get_token());
  stop.request_stop();
  context expired(std::stop_token(), context::clock::now() - std::chrono::seconds(1));
  // Never reports an end. If the context were ignored, 32 blocks of 32768 would fill the size and
  // the next would give CONTENT_CHANGED, so the codes expected below show that the context was
  // heeded.
  auto endless = [](std::span<char> buf) -> contentRead { return {buf.size(), std::nullopt}; };
  auto a = hashContent(cancelled, 1 << 20, endless, nullptr);
  auto b = hashContent(expired, 1 << 20, endless, nullptr);
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(a.error().code, "COMPARISON_CANCELLED");
  EXPECT_EQ(b.error().code, "COMPARISON_TIMEOUT");

  // A stop while reading: the next block is not asked for, and a read that
  // failed because of the stop is the stop too.
  std::stop_source later;
  context running(later.get_token());
  int reads = 0;
  // Two full blocks pass, then the stop and the cancelled error arrive in the same read. The check
  // at the top of the loop has already run by then, so this reaches the one made after a failed
  // read.
  auto stopsAtThird = [&](std::span<char> buf) -> contentRead {
    if (++reads == 3) {
      later.request_stop();
      return {0, makeError(errorKind::cancelled, "operation cancelled")};
    }
    return {buf.size(), std::nullopt};
  };
  auto c = hashContent(running, std::uint64_t(1) << 40, stopsAtThird, nullptr);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().code, "COMPARISON_CANCELLED");
  EXPECT_EQ(reads, 3);
}

// The root descriptor is declared after the folder and so is destroyed before it.
struct localTree {
  tempFolder dir{"tarvolin-digest-"};
  descriptor root;
  localTree() {
    fs::create_directories(dir.path() + "/a/b");
    writeFile(dir.path() + "/a/b/c.txt", "abc");
    writeFile(dir.path() + "/top.txt", "");
    fs::create_directory_symlink(dir.path() + "/a", dir.path() + "/via");
    fs::create_symlink(dir.path() + "/top.txt", dir.path() + "/link.txt");
    root = std::move(*openFile(dir.path(), O_PATH | O_DIRECTORY));
  }
  // With `statName` the size and time come from another path than the name, so a bad name can
  // carry the values of a real file and is not refused merely for a wrong size.
  entry item(const std::string& name, const std::string& statName = "") const {
    struct stat st {};
    const std::string full = dir.path() + "/" + (statName.empty() ? name : statName);
    entry e;
    e.name = name;
    e.path = full;
    e.kind = itemKind::file;
    e.sizeKnown = true;
    if (::lstat(full.c_str(), &st) == 0) {
      e.size = static_cast<std::uint64_t>(st.st_size);
      e.modified = st.st_mtim.tv_sec;
    }
    return e;
  }
};

TEST(Digest, LocalContentIsHashedOnlyInsideTheRootAndWithoutLinks) {
  localTree t;
  auto nested = hashLocalContent(context(), t.root.get(), t.item("a/b/c.txt"), nullptr);
  ASSERT_TRUE(nested.has_value()) << nested.error().code;
  EXPECT_EQ(*nested, abcDigest);
  // The name has no parent to open, and the first read already meets the end with 0 of 0 bytes.
  auto empty = hashLocalContent(context(), t.root.get(), t.item("top.txt"), nullptr);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, emptyDigest);

  struct row {
    const char* name;
    const char* statName;
  };
  // "via/b/c.txt" leads to the same file as "a/b/c.txt" and is refused for the link on the way;
  // "a/b" is a proper path but names a folder.
  const std::vector<row> refused = {
      {"", "top.txt"},
      {"/top.txt", "top.txt"},
      {".", "top.txt"},
      {"../top.txt", "top.txt"},
      {"a/../top.txt", "top.txt"},
      {"a/./b/c.txt", "a/b/c.txt"},
      {"a//b/c.txt", "a/b/c.txt"},
      {"a/b/", "a/b/c.txt"},
      {"via/b/c.txt", "a/b/c.txt"},
      {"link.txt", "top.txt"},
      {"a/b", "a/b/c.txt"},
      {"missing.txt", "top.txt"},
  };
  for (const row& r : refused) {
    SCOPED_TRACE(r.name);
    auto got = hashLocalContent(context(), t.root.get(), t.item(r.name, r.statName), nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, "CONTENT_CHANGED");
  }
}

TEST(Digest, ALocalFileThatIsNotWhatTheListingSawIsRefused) {
  localTree t;
  entry seen = t.item("a/b/c.txt");

  // The file holds 3 bytes, so 4 is one too many. Each of the three copies alters a single field
  // of a good entry.
  entry otherSize = seen;
  otherSize.size = 4;
  entry otherTime = seen;
  otherTime.modified -= 10;
  // Size and time stay correct here, so the flag alone causes the refusal.
  entry sizeUnknown = seen;
  sizeUnknown.sizeKnown = false;
  for (const entry& e : {otherSize, otherTime, sizeUnknown}) {
    auto got = hashLocalContent(context(), t.root.get(), e, nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, "CONTENT_CHANGED");
  }
}

TEST(Digest, HashLocalFileTakesTheFileAsItIsNowButNeverALink) {
  localTree t;
  auto good = hashLocalFile(context(), t.dir.path() + "/a/b/c.txt", nullptr);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, abcDigest);
  // These end at the first lstat: a link, a name that does not exist and a folder.
  for (const char* bad : {"/link.txt", "/missing.txt", "/a"}) {
    SCOPED_TRACE(bad);
    auto got = hashLocalFile(context(), t.dir.path() + bad, nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, "CONTENT_CHANGED");
  }
}

}  // namespace
}  // namespace tarvolin
