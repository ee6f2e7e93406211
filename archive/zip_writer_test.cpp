/*
 * Packs small trees through archiveRequest and checks the zip with outside tools, libzip's reader
 * and the project's own reading of the central directory. writerRig supplies a request's
 * environment: the registry of running jobs, limits that cut files into small pieces, and hooks.
 * Later tests use the hook before a file's data to change a file or to stop the job, which they
 * find under the id the rig gives it. Refused requests are judged by their problem code and by the
 * names left in the source folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "archive/archive_test_zips.h"
#include "archive/jobs.h"
#include "archive/zip.h"
#include "core/problem_codes.h"
#include "net/descriptor.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::shellIn;
using testing::tempFolder;
using testing::writeTreeFile;

// Small enough to cut modest files into many pieces: the 200000-byte file makes 48 full pieces and
// one of 3392 bytes.
constexpr std::uint64_t writerTestPiece = 4096;

// env points at running in the same object, so a copied rig would still report to the registry of
// the one it was copied from. Build it in place and keep it alive while a request runs.
struct writerRig {
  activeTransfers running;
  archiveEnv env;
  writerRig(std::size_t workers, bool zip64) {
    env.running = &running;
    env.lim.compressWorkers = workers;
    env.lim.compressPieceBytes = writerTestPiece;
    env.hooks.zip64Always = zip64;
  }
  archiveAnswer zip(const std::string& folder, std::vector<std::string> names, const std::string& archive) {
    return archiveRequest(env, context(),
                          {"zip-local", folder, std::move(names), archive, "", "", false, "w"});
  }
};

std::string writerCodeOf(const archiveAnswer& a) { return a.error ? a.error->code : std::string(); }

// Files whose sizes meet the piece boundaries, with data that refers back
// across them, so a piece deflated against the wrong history shows.
void makePieceTree(const std::string& root) {
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, writerTestPiece - 1, writerTestPiece,
                             writerTestPiece + 1, 3 * writerTestPiece, std::uint64_t{200000}})
    writeTreeFile(root + "/t/sizes/f" + std::to_string(size), testing::patternBytes(size, size % 7));
  // The numbering starts over after 300 lines, or 8590 bytes. That is longer than two pieces, so a
  // match with the whole previous round has to reach back across piece boundaries.
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "line " + std::to_string(i % 300) + " of a repeating text\n";
  writeTreeFile(root + "/t/text.txt", lines);
  writeTreeFile(root + "/t/m\u00F8ller/\u00E6.txt", "non-ASCII names\n");
  fs::create_directories(root + "/t/empty-folder");
  ::chmod((root + "/t/text.txt").c_str(), 0604);
  // Set after the write, which would itself move the modification time. The second element is the
  // one compared after unpacking.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ::utimensat(AT_FDCWD, (root + "/t/text.txt").c_str(), times, 0);
}

// The entries libzip's reader and the direct reading of the central
// directory give, which must agree.
std::vector<zipEntry> entriesBothWays(const std::string& zip) {
  auto file = openFile(zip, O_RDONLY);
  EXPECT_TRUE(file);
  // gtest's ASSERT macros need a function that returns void, so failures are recorded with EXPECT
  // and an empty list goes back; the callers' check of the entry count then fails too.
  if (!file) return {};
  const auto size = static_cast<std::int64_t>(fs::file_size(zip));
  std::uint64_t declared = 0;
  auto listed = readListedEntries(file->get(), size, 200000, declared);
  auto reader = zipReader::open(file->get(), size);
  EXPECT_TRUE(reader);
  EXPECT_TRUE(listed);
  if (!reader || !listed) return {};
  EXPECT_EQ(listed->size(), reader->count());
  for (std::uint64_t i = 0; i < reader->count() && i < listed->size(); ++i) {
    const zipEntry theirs = reader->entry(i);
    const zipEntry& ours = (*listed)[i];
    EXPECT_EQ(ours.name, theirs.name);
    EXPECT_EQ(ours.size, theirs.size) << ours.name;
    EXPECT_EQ(ours.method, theirs.method) << ours.name;
    EXPECT_EQ(ours.modified, theirs.modified) << ours.name;
    EXPECT_EQ(ours.mode, theirs.mode) << ours.name;
  }
  return *listed;
}

TEST(ZipWriter, PiecesDeflatedSideBySideMakeArchivesEveryReaderTakes) {
  struct row {
    std::size_t workers;
    bool zip64;
  };
  // The last row forces Zip64 records onto an archive far too small to need them.
  for (const row r : {row{1, false}, row{4, false}, row{3, true}}) {
    SCOPED_TRACE(std::to_string(r.workers) + (r.zip64 ? " workers, Zip64" : " workers"));
    tempFolder t;
    makePieceTree(t / "src");
    writerRig rig(r.workers, r.zip64);
    auto made = rig.zip(t / "src", {"t"}, "out.zip");
    ASSERT_FALSE(made.error) << made.error->title;
    EXPECT_EQ(made.archive->files, 9);
    const std::string zip = t / "src/out.zip";
    ASSERT_TRUE(shellIn(t.path(), "unzip -tq src/out.zip >/dev/null"));
    ASSERT_TRUE(shellIn(t.path(), "mkdir back && cd back && unzip -q ../src/out.zip"));
    EXPECT_EQ(testing::treeDifferences(t / "src/t", t / "back/t"), "");
    struct stat st {};
    ASSERT_EQ(::stat((t / "back/t/text.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    // Python's reader checks every CRC-32 too.
    ASSERT_TRUE(testing::runTool(
        "/usr/bin/python3",
        {"-c", "import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)", zip}));
    const std::string bytes = testing::readFile(zip);
    // These four bytes sign the Zip64 end of central directory record, expected here just when the
    // hook asks for it.
    EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)) != bytes.npos, r.zip64);
    const auto entries = entriesBothWays(zip);
    // The 9 files (seven sizes, text.txt and the one with a non-ASCII name) plus 4 folders: t,
    // sizes, the non-ASCII one and empty-folder.
    ASSERT_EQ(entries.size(), 13u);
    // Our own extraction reads the same tree back through libzip.
    fs::create_directories(t / "ours");
    auto back = archiveRequest(rig.env, context(),
                               {"unzip-local", t / "src", {}, "", "out.zip", t / "ours", false, "u"});
    ASSERT_FALSE(back.error) << back.error->title;
    EXPECT_EQ(testing::treeDifferences(t / "src/t", t / "ours/out/t"), "");
  }
}

TEST(ZipWriter, MoreEntriesThanTheEndRecordCountsGoIntoZip64Records) {
  tempFolder t;
  const std::string zip = t / "many.zip";
  auto file = openFile(zip, O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_TRUE(file);
  // Past 65535, the largest count the plain end record's 16-bit field can hold; cut to 16 bits,
  // 70000 would read as 4464.
  constexpr int many = 70000;
  {
    // The writer works on the descriptor that file owns, so its scope ends before file is reset.
    zipWriter w(file->get());
    for (int i = 0; i < many; ++i)
      ASSERT_TRUE(w.addFolder({"d" + std::to_string(i) + "/", 1600000000, 0755}));
    ASSERT_TRUE(w.close());
  }
  file->reset();
  ASSERT_TRUE(shellIn(t.path(), "unzip -tq many.zip >/dev/null"));
  const auto entries = entriesBothWays(zip);
  ASSERT_EQ(entries.size(), std::size_t{many});
  EXPECT_EQ(entries.back().name, "d69999/");
  EXPECT_EQ(entries.back().modified, 1600000000);
  ASSERT_TRUE(testing::runTool(
      "/usr/bin/python3",
      {"-c", "import sys, zipfile; sys.exit(len(zipfile.ZipFile(sys.argv[1]).infolist()) != 70000)", zip}));
}

TEST(ZipWriter, AFileThatGrowsWhileCompressedIsTakenWholeWithinTheBudget) {
  tempFolder t;
  const std::string walked = testing::patternBytes(3 * writerTestPiece);
  const std::string more = testing::patternBytes(5 * writerTestPiece + 17, 3);
  writeTreeFile(t / "src/grows.bin", walked);
  const auto grow = [&](const context&) {
    // The temporary stream closes at the end of this statement, so the added bytes are in the file
    // before the hook returns.
    std::ofstream(t / "src/grows.bin", std::ios::binary | std::ios::app) << more;
  };
  {
    writerRig rig(3, false);
    rig.env.hooks.beforeData = grow;
    auto made = rig.zip(t / "src", {"grows.bin"}, "grown.zip");
    ASSERT_FALSE(made.error) << made.error->title;
    EXPECT_EQ(made.archive->bytes, walked.size() + more.size());
    ASSERT_TRUE(shellIn(t.path(), "unzip -tq src/grown.zip >/dev/null"));
    ASSERT_TRUE(shellIn(t.path(), "mkdir back && cd back && unzip -q ../src/grown.zip"));
    EXPECT_EQ(testing::readFile(t / "back/grows.bin"), walked + more);
  }
  // The first run left the file at its grown length, so the short content is put back.
  writeTreeFile(t / "src/grows.bin", walked);
  {
    writerRig rig(3, false);
    rig.env.hooks.beforeData = grow;
    // 20480 bytes: room for the 12288 the file starts with but not for the 32785 it grows to, so a
    // check of the starting size alone would let it through.
    rig.env.lim.maxBytes = walked.size() + 2 * writerTestPiece;
    auto refused = rig.zip(t / "src", {"grows.bin"}, "budget.zip");
    EXPECT_EQ(writerCodeOf(refused), codes::archiveTooLarge);
    EXPECT_EQ(testing::namesIn(t / "src"), (std::vector<std::string>{"grown.zip", "grows.bin"}));
  }
}

TEST(ZipWriter, AFileChangedInPlaceBetweenItsPiecesIsRefusedRatherThanStoredDamaged) {
  tempFolder t;
  const std::string original = testing::patternBytes(8 * writerTestPiece);
  writeTreeFile(t / "src/a.bin", original);
  writeTreeFile(t / "src/b.txt", "b\n");
  writerRig rig(1, false);
  int opened = 0;
  rig.env.hooks.beforeData = [&](const context& work) {
    if (++opened == 1) {
      // It grows before its pieces are read, so the last planned piece
      // finds more and a further piece follows once it is written.
      std::ofstream(t / "src/a.bin", std::ios::binary | std::ios::app)
          << testing::patternBytes(3 * writerTestPiece, 5);
      return;
    }
    // b.txt is opened while a.bin's last pieces still wait to be written:
    // once every planned piece is read, the bytes the further piece will be
    // deflated against change.
    auto job = rig.running.find("w");
    // Waits at most about a minute (12000 rounds of 5 ms) for the job to report all 32768 planned
    // bytes. Changing the file sooner could alter a piece before it was read.
    for (int i = 0; i < 12000 && job->snapshot().bytes < original.size() && !work.stopped(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Opening for reading and writing keeps the content, where output alone would truncate it. The
    // 100 bytes from offset 32668 end the planned part, directly before the further piece and so
    // within deflate's 32 KiB history.
    std::fstream f(t / "src/a.bin", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(original.size() - 100));
    f << std::string(100, 'x');
  };
  auto refused = rig.zip(t / "src", {"a.bin", "b.txt"}, "out.zip");
  EXPECT_EQ(writerCodeOf(refused), codes::entryChanged);
  EXPECT_EQ(testing::namesIn(t / "src"), (std::vector<std::string>{"a.bin", "b.txt"}));
}

TEST(ZipWriter, AStopWhileWorkersDeflateEndsEveryOneOfThem) {
  tempFolder t;
  // 4 MiB makes 1024 pieces, plenty to keep four workers busy.
  writeTreeFile(t / "src/a-large.bin", testing::patternBytes(4 << 20));
  writeTreeFile(t / "src/b-next.txt", "next\n");
  writerRig rig(4, false);
  int files = 0;
  // The large file's pieces are queued and being deflated when the second
  // file is opened.
  rig.env.hooks.beforeData = [&](const context&) {
    if (++files == 2) rig.running.find("w")->stop();
  };
  auto stopped = rig.zip(t / "src", {"a-large.bin", "b-next.txt"}, "out.zip");
  EXPECT_EQ(writerCodeOf(stopped), codes::archiveCancelled);
  EXPECT_EQ(testing::namesIn(t / "src"), (std::vector<std::string>{"a-large.bin", "b-next.txt"}));
  EXPECT_EQ(rig.running.count(), 0u);
}

}  // namespace
}  // namespace tarvolin
