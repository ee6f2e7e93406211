/*
 * Drives the archive code end to end against real files in temporary folders: archives are made by
 * Python, zip or 7z, or by the request under test, and the resulting tree, listing or problem code
 * is checked. Tests of the index go straight to the loader, while whole jobs go through jobRig,
 * which hands archiveRequest an environment whose limits, hooks and running jobs a test may change
 * before the run. Damaged and hostile archives start as valid ones: the script writes and closes
 * the file, then alters its bytes. The close has to come first, since it writes the central
 * directory that header and patch also edit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "archive/archive_test_zips.h"
#include "archive/browse.h"
#include "archive/index.h"
#include "archive/jobs.h"
#include "archive/problems.h"
#include "core/problem_codes.h"
#include "tests/scoped_env.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::pythonZip;
using testing::readFile;
using testing::shellIn;
using testing::tempFolder;
using testing::writeTreeFile;

// A display path is the archive path, this separator and then the inner path. The space after the
// separator is left out here because the archive root is shown without one, so tests add " docs/"
// with its leading space.
const std::string zipSep = " \u203A";

// The environment points at the running member of the same object, so a copied or moved rig would
// still point at the old one. Tests build one in place and change its limits or hooks directly.
struct jobRig {
  activeTransfers running;
  archiveEnv env;
  jobRig(const std::string& settings = "") {
    env.running = &running;
    env.settingsFolder = settings;
  }
  // Each run gets a fresh context, while the registry of running jobs is shared by all runs of one
  // rig. That lets a test occupy a job id before the run or look at the registry afterwards.
  archiveAnswer run(archiveFields f) { return archiveRequest(env, context(), f); }
};

// Success gives an empty string, so one comparison covers both outcomes and a mismatch prints the
// code that came instead.
std::string codeOf(const archiveAnswer& a) { return a.error ? a.error->code : std::string(); }

// Only the index outlives this call; the rest of the loaded archive is destroyed on return. That
// is enough for tests that look at names, issues and skips.
std::expected<archiveIndex, problem> indexOf(const std::string& zip, archiveLimits lim = {}) {
  auto l = loadArchive(zip, "Open archive", lim);
  if (!l) return std::unexpected(l.error());
  return std::move(l->index);
}

// Two outcomes are told apart here: an entry that can be shown but not opened stays in the tree
// with an issue, while one whose name cannot be placed is left out and recorded as a skip.
TEST(ArchiveIndex, UnusableEntriesAreMarkedOrSkippedAndTheFirstOfTwoNamesWins) {
  tempFolder t;
  const std::string zip = t / "a.zip";
  // header looks for the bytes of a name, so the call for lock also finds lockdir/ and flags both.
  // The second call merely ORs the same bit in again.
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('dir/x', 0o100644, date=(2020, 1, 1, 0, 0, 0)), 'x')
z.writestr(entry('dir/', 0o40755, date=(2022, 2, 2, 2, 2, 2)), '')
z.writestr(entry('same'), 'first')
z.writestr(entry('./same'), 'second')
z.writestr(entry('../up'), 'u')
z.writestr(entry('/root'), 'r')
z.writestr(entry('C:/drive'), 'd')
z.writestr(entry('con'), 'c')
z.writestr(entry('back\\'), '')
z.writestr(entry('./'), '')
z.writestr(entry('lock'), 'e')
z.writestr(entry('lockdir/', 0o40755), '')
z.writestr(entry('link', 0o120777), 'target')
z.writestr(entry('fifo', 0o10644), '')
z.writestr(entry('dev', 0o20644), '')
z.writestr(entry('bz', method=zipfile.ZIP_BZIP2), 'b' * 100)
z.writestr(entry('a:b'), 'colon')
z.close()
header('lock', flags=1)
header('lockdir/', flags=1)
)"));
  auto index = indexOf(zip);
  ASSERT_TRUE(index) << index.error().title;
  // dir/x comes before dir/ in the archive, so the folder is first implied by its child. Its own
  // entry must still attach later, bringing the 2022 time and not the child's 2020 one.
  const archiveNode* dir = index->find("dir");
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(dir->dir);
  ASSERT_TRUE(dir->entry && dir->entry->modified);
  EXPECT_EQ(*dir->entry->modified, 1643767322);  // 2022-02-02 02:02:02 UTC
  ASSERT_NE(index->find("dir/x"), nullptr);
  // A lookup that tries to go below a file ends in null, not in the file.
  EXPECT_EQ(index->find("dir/x/y"), nullptr);
  // The size tells which of the two won: "first" has 5 bytes, "second" has 6.
  EXPECT_EQ(index->find("same")->entry->size, 5u);
  // In the Python script the name ends in one backslash, which counts as a folder mark just as a
  // slash does.
  EXPECT_TRUE(index->find("back")->dir);
  // A colon inside a name is fine; only the drive form of C:/drive is turned away.
  EXPECT_EQ(index->find("a:b")->issue, "");
  struct issueRow {
    std::string name, issue;
    bool dir;
  };
  // lockdir/ ends in a slash, but its encryption flag wins: the node carries the issue and does
  // not count as a folder, so listArchive would not open it.
  for (const auto& r : {issueRow{"lock", "encrypted", false}, issueRow{"lockdir", "encrypted", false},
                        issueRow{"link", "link", false}, issueRow{"fifo", "special", false},
                        issueRow{"dev", "special", false}, issueRow{"bz", "unsupported", false}}) {
    const archiveNode* n = index->find(r.name);
    ASSERT_NE(n, nullptr) << r.name;
    EXPECT_EQ(n->issue, r.issue) << r.name;
    EXPECT_EQ(n->dir, r.dir) << r.name;
  }
  std::vector<std::pair<std::string, std::string>> skips;
  for (const auto& s : index->skipped.skipped) skips.emplace_back(s.name, s.reason);
  // Skips keep the order of the archive. The duplicate is reported under the name it collides
  // with, so "./same" appears as "same", while unsafe names appear as stored. "con" is among them
  // because Windows reserves it for a device.
  const std::vector<std::pair<std::string, std::string>> want = {{"same", "duplicate"},
                                                                 {"../up", "unsafe"},
                                                                 {"/root", "unsafe"},
                                                                 {"C:/drive", "unsafe"},
                                                                 {"con", "unsafe"}};
  EXPECT_EQ(skips, want);
  EXPECT_EQ(index->skipped.skippedCount, 5);
  // The script writes 17 entries. Five are skipped, and "./" names the root itself, so it is
  // neither counted nor reported. That leaves 11 nodes, the root not included.
  EXPECT_EQ(countArchive(index->root), 11);
}

TEST(ArchiveIndex, CountsEverySkipAndRefusesTooManyEntriesBeforeBuilding) {
  tempFolder t;
  const std::string zip = t / "many.zip";
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
for i in range(101): z.writestr(entry('../x%d' % i), '')
for i in range(4): z.writestr(entry('f%d' % i), '')
z.close()
)"));
  auto index = indexOf(zip);
  ASSERT_TRUE(index);
  // The count stays exact while the list of names stops at 100, so a reader of the index must use
  // skippedCount for the total and not the length of the list.
  EXPECT_EQ(index->skipped.skippedCount, 101);
  EXPECT_EQ(index->skipped.skipped.size(), 100u);
  archiveLimits small;
  // The archive holds 101 unsafe and 4 good entries, 105 in all. Refusing at 104 and accepting at
  // 105 shows that the limit is inclusive and that skipped entries count towards it.
  small.listMaxEntries = 104;
  auto refused = indexOf(zip, small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, codes::archiveTooManyEntries);
  // The sentence carries the limit in force, so a changed limit must show up in the text as well.
  EXPECT_EQ(refused.error().next,
            "Tarvolin opens archives with up to 104 items. Extract it with an archive tool instead.");
  small.listMaxEntries = 105;
  EXPECT_TRUE(indexOf(zip, small));
}

TEST(ArchiveIndex, OpensOnlyRegularZipFiles) {
  tempFolder t;
  // The script does not close the ZipFile by name. Python closes it when the object is dropped,
  // and that is when the central directory is written.
  ASSERT_TRUE(pythonZip(t / "real.zip", "zipfile.ZipFile(out, 'w').writestr('a', 'b')"));
  fs::create_symlink(t / "real.zip", t / "link.zip");
  fs::create_directory(t / "folder.zip");
  testing::writeFile(t / "text.zip", "not a zip at all");
  fs::copy_file(t / "real.zip", t / "backup 10:30.zip");
  struct row {
    std::string display;
    std::string code;
  };
  // An empty code means the archive opens. The link points at a valid zip and is refused all the
  // same, so the check is on the item itself and not on its target. real.txt does not exist, yet
  // it answers invalidPath and not localPathNotFound: the form of the path is judged before the
  // disk is asked.
  const row rows[] = {
      {t / "real.zip", ""},
      {t / "real.zip" + zipSep, ""},
      {t / "backup 10:30.zip", ""},
      {t / "backup 10:30.zip" + zipSep, ""},
      {t / "link.zip" + zipSep, std::string(codes::fileRequired)},
      {t / "folder.zip", std::string(codes::fileRequired)},
      {t / "text.zip", std::string(codes::zipInvalid)},
      {t / "missing.zip", std::string(codes::localPathNotFound)},
      {t / "real.txt", std::string(codes::invalidPath)},
      {"relative.zip", std::string(codes::invalidPath)},
  };
  for (const auto& r : rows) {
    auto l = loadArchive(r.display, "Open archive");
    EXPECT_EQ(l ? std::string() : l.error().code, r.code) << r.display;
  }
}

// The tree the round trips compress: nested folders, modes and times of
// their own, an empty file, a name that is not ASCII.
void makeTree(const std::string& root) {
  writeTreeFile(root + "/top/a.txt", "alpha\n");
  writeTreeFile(root + "/top/sub/b.bin", testing::patternBytes(300000));
  writeTreeFile(root + "/top/sub/deeper/empty", "");
  writeTreeFile(root + "/top/bl\u00E5b\u00E6r.txt", "danish\n");
  // An empty folder survives a round trip only if the archive holds an entry for it, since no file
  // below implies it.
  fs::create_directories(root + "/top/hollow");
  ::chmod((root + "/top/a.txt").c_str(), 0640);
  ::chmod((root + "/top/sub/b.bin").c_str(), 0755);
  ::chmod((root + "/top/sub/deeper/empty").c_str(), 0444);
  // Times are set last, because creating an item changes the modification time of its folder. Each
  // item is a day apart, a.txt at 1600000000 and b.bin at 1600086400, so a time given to the wrong
  // item shows up.
  std::int64_t when = 1600000000;
  for (const char* p : {"/top/a.txt", "/top/sub/b.bin", "/top/sub/deeper/empty", "/top/bl\u00E5b\u00E6r.txt",
                        "/top/sub/deeper", "/top/sub", "/top/hollow", "/top"}) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, (root + p).c_str(), times, AT_SYMLINK_NOFOLLOW);
    when += 86400;
  }
}

// Modes and modification times of every item below `root`, by relative path.
std::map<std::string, std::pair<unsigned, std::int64_t>> modesAndTimes(const std::string& root) {
  std::map<std::string, std::pair<unsigned, std::int64_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // lstat describes a link itself and not its target. The root is not in the result, so changes
    // to its own time do not matter to a comparison.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
    // Fractions of a second are left out of the comparison.
    out[fs::relative(e.path(), root).string()] = {st.st_mode & 07777u, st.st_mtim.tv_sec};
  }
  return out;
}

TEST(ArchiveRoundTrip, OurArchiveTestsCleanAndUnzipsToTheSameTree) {
  tempFolder t;
  makeTree(t / "src");
  // The link is there to be left out: the job must report it and still finish with the rest.
  fs::create_symlink("a.txt", t / "src/top/link");
  jobRig rig;
  auto made = rig.run({"zip-local", t / "src", {"top"}, "out.zip", "", "", false, "job1"});
  ASSERT_FALSE(made.error) << made.error->title << " " << made.error->next;
  EXPECT_EQ(made.destination, t / "src/out.zip");
  // The files are a.txt with 6 bytes, b.bin with 300000, the empty one and the Danish one with 7.
  // The folders are top, sub, deeper and hollow, so the selected folder itself counts.
  EXPECT_EQ(made.archive->files, 4);
  EXPECT_EQ(made.archive->folders, 4);
  EXPECT_EQ(made.archive->bytes, 300000u + 6 + 7);
  ASSERT_EQ(made.archive->skipped.size(), 1u);
  EXPECT_EQ(made.archive->skipped[0].name, "top/link");
  EXPECT_EQ(made.archive->skipped[0].reason, "link");
  // Exactly these two names also shows that no temporary file of the job stays beside the archive.
  EXPECT_EQ(testing::namesIn(t / "src"), (std::vector<std::string>{"out.zip", "top"}));
  ASSERT_TRUE(shellIn(t.path(), "unzip -tq src/out.zip >/dev/null"));
  ASSERT_TRUE(shellIn(t.path(), "mkdir back && cd back && unzip -q ../src/out.zip"));
  // The archive has no link, so the source must lose it before the trees are compared. Adding and
  // removing it changed the time of top itself, which modesAndTimes does not list.
  fs::remove(t / "src/top/link");
  EXPECT_EQ(testing::treeDifferences(t / "src/top", t / "back/top"), "");
  EXPECT_EQ(modesAndTimes(t / "src/top"), modesAndTimes(t / "back/top"));

  // The same name again is never replaced.
  auto again = rig.run({"zip-local", t / "src", {"top"}, "out.zip", "", "", false, "job2"});
  EXPECT_EQ(codeOf(again), codes::destinationExists);
  // The refusal must leave nothing new behind either, such as a half-written second archive.
  EXPECT_EQ(testing::namesIn(t / "src"), (std::vector<std::string>{"out.zip", "top"}));
}

TEST(ArchiveRoundTrip, InfoZipArchivesExtractToTheSameTree) {
  tempFolder t;
  makeTree(t / "src");
  // -fz makes zip write Zip64 records even for small files, so both forms of the size fields are
  // read.
  for (const std::string flags : {"-r -6", "-r -fz"}) {
    // The length of the flags tells the archives apart: 5 characters give info5.zip and 6 give
    // info6.zip. The second unzip below relies on the first of these names.
    const std::string zip = "info" + std::to_string(flags.size()) + ".zip";
    ASSERT_TRUE(shellIn(t / "src", "zip -q " + flags + " ../" + zip + " top"));
    jobRig rig;
    // With no target folder in the request, the new folder is made beside the archive and named
    // after it without the four characters of ".zip".
    auto done = rig.run({"unzip-local", t.path(), {}, "", zip, "", false, ""});
    ASSERT_FALSE(done.error) << done.error->title << " " << done.error->next;
    const std::string folder = zip.substr(0, zip.size() - 4);
    EXPECT_EQ(done.destination, t / folder);
    EXPECT_EQ(done.archive->name, folder);
    EXPECT_EQ(testing::treeDifferences(t / "src/top", t / (folder + "/top")), "") << flags;
    EXPECT_EQ(modesAndTimes(t / "src/top"), modesAndTimes(t / (folder + "/top"))) << flags;
  }
  // A second unzip of the same archive takes the next free name.
  jobRig rig;
  // A taken name is handled differently in the two directions: zip-local refuses it, while
  // unzip-local picks another. The folder info5 is still there from the first pass of the loop.
  auto second = rig.run({"unzip-local", t.path(), {}, "", "info5.zip", "", false, ""});
  ASSERT_FALSE(second.error);
  EXPECT_EQ(second.archive->name, "info5 (2)");
}

TEST(ArchiveRoundTrip, SevenZipArchivesExtractToTheSameContent) {
  tempFolder t;
  makeTree(t / "src");
  ASSERT_TRUE(shellIn(t / "src", "7z a -tzip -bd -bso0 ../seven.zip top"));
  jobRig rig;
  auto done = rig.run({"unzip-local", t.path(), {}, "", "seven.zip", "", false, ""});
  ASSERT_FALSE(done.error) << done.error->title << " " << done.error->next;
  // Only content is compared for this tool. One exact time is checked through the index below, and
  // modes are not checked at all.
  EXPECT_EQ(testing::treeDifferences(t / "src/top", t / "seven/top"), "");
  auto index = indexOf(t / "seven.zip");
  ASSERT_TRUE(index);
  const archiveNode* file = index->find("top/a.txt");
  ASSERT_TRUE(file && file->entry && file->entry->modified);
  EXPECT_EQ(*file->entry->modified, 1600000000) << "the NTFS or Unix time field gives the exact second";
}

TEST(ArchiveRoundTrip, PythonArchivesWithZip64DescriptorsAndBothNameEncodings) {
  tempFolder t;
  const std::string zip = t / "py.zip";
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
with z.open(entry('big64.bin', 0o100600), 'w', force_zip64=True) as f: f.write(b'z' * 70000)
z.writestr(entry('bl\u00e5b\u00e6r.txt'), 'utf8 flagged')
z.writestr(entry('Xble.txt'), 'legacy')
z.close()
patch(b'Xble.txt', b'\x91ble.txt')
class Unseekable(io.RawIOBase):
    def __init__(s, f): s.f = f
    def writable(s): return True
    def write(s, b): return s.f.write(b)
with open(out[:-4] + '-stream.zip', 'wb') as raw:
    z = zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED)
    z.writestr('streamed.txt', 'through a data descriptor ' * 100)
    z.close()
)"));
  jobRig rig;
  auto done = rig.run({"unzip-local", t.path(), {}, "", "py.zip", "", false, ""});
  ASSERT_FALSE(done.error) << done.error->title << " " << done.error->next;
  EXPECT_EQ(readFile(t / "py/big64.bin"), std::string(70000, 'z'));
  EXPECT_EQ(readFile(t / "py/bl\u00E5b\u00E6r.txt"), "utf8 flagged");
  EXPECT_EQ(readFile(t / "py/\u00E6ble.txt"), "legacy");
  // Three entries must give three files, so no name was read in two ways and no temporary file
  // remains.
  EXPECT_EQ(testing::namesIn(t / "py").size(), 3u);
  // Python could not seek back in this output to fill in the local header, so the sizes follow the
  // data in a descriptor. The text has 26 characters and is repeated 100 times, which gives the
  // 2600 bytes expected.
  auto streamed = rig.run({"unzip-local", t.path(), {}, "", "py-stream.zip", "", false, ""});
  ASSERT_FALSE(streamed.error) << streamed.error->title;
  EXPECT_EQ(readFile(t / "py-stream/streamed.txt").size(), 2600u);
}

// Browsing copes with bad names one entry at a time, but a full unzip refuses the whole archive
// for one of them. In the first row even the good entry ahead of the bad one must not reach the
// disk.
TEST(ArchiveHostile, RefusedArchivesWriteNothing) {
  struct row {
    std::string name, script, code;
  };
  // The ratio row is 3 MiB of zeros, which deflate to a few kilobytes. The count row has 11
  // entries against the limit of 10 set below. In the twice row both names come down to "a". The
  // crc row is stored uncompressed so that patch can find its text and break the checksum, and the
  // cut row loses 30 bytes, more than the 22 of the end record.
  const row rows[] = {
      {"slip", "z.writestr(entry('ok'), 'x'); z.writestr(entry('../evil'), 'x')",
       std::string(codes::zipUnsafeName)},
      {"rooted", "z.writestr(entry('/etc/evil'), 'x')", std::string(codes::zipUnsafeName)},
      {"ratio", "z.writestr(entry('zeros'), b'\\0' * (3 << 20))", std::string(codes::zipTooLarge)},
      {"count", "[z.writestr(entry('f%d' % i), '') for i in range(11)]", std::string(codes::zipTooLarge)},
      {"twice", "z.writestr(entry('a'), '1'); z.writestr(entry('./a'), '2')",
       std::string(codes::zipDuplicateName)},
      {"locked", "z.writestr(entry('a'), '1'); z.writestr(entry('b'), '2')\nz.close()\nheader('b', flags=1)",
       std::string(codes::zipEncrypted)},
      {"method", "z.writestr(entry('a', method=zipfile.ZIP_BZIP2), '1')", std::string(codes::zipUnsupported)},
      {"crc",
       "z.writestr(entry('a', method=zipfile.ZIP_STORED), 'abcdefgh')\nz.close()\npatch(b'abcdefgh', "
       "b'abcdefgX')",
       std::string(codes::zipInvalid)},
      {"cut",
       "z.writestr(entry('a'), 'abc')\nz.close()\nd = open(out, 'rb').read(); open(out, 'wb').write(d[:-30])",
       std::string(codes::zipInvalid)},
  };
  for (const auto& r : rows) {
    tempFolder t;
    const std::string zip = t / (r.name + ".zip");
    std::string body = "z = zipfile.ZipFile(out, 'w')\n" + r.script + "\n";
    // Rows that alter the finished file close it themselves before doing so. The others get the
    // close here, without which the script would depend on Python's cleanup.
    if (r.script.find("z.close()") == std::string::npos) body += "z.close()\n";
    ASSERT_TRUE(pythonZip(zip, body)) << r.name;
    jobRig rig;
    rig.env.lim.maxEntries = 10;
    auto done = rig.run({"unzip-local", t.path(), {}, "", r.name + ".zip", "", false, ""});
    EXPECT_EQ(codeOf(done), r.code) << r.name;
    // A wrong checksum can only be noticed once data is read, so for that row this also covers the
    // removal of what had been written by then.
    EXPECT_EQ(testing::namesIn(t.path()), std::vector<std::string>{r.name + ".zip"}) << r.name;
    // A run without an error has already failed the code check above; the guard only keeps the
    // test from reading an empty error.
    if (done.error) {
      EXPECT_TRUE(done.error->noRetry) << r.name;
    }
  }
}

TEST(ArchiveHostile, LinksAndDevicesAreSkippedAndModesAreBounded) {
  tempFolder t;
  const std::string zip = t / "mixed.zip";
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('x/', 0o40000), '')
z.writestr(entry('x/ro', 0o100444), 'r')
z.writestr(entry('x/none'), 'n')
z.writestr(entry('x/suid', 0o104777), 's')
z.writestr(entry('x/link', 0o120777), '/etc/passwd')
z.writestr(entry('x/dev', 0o20666), '')
z.close()
)"));
  jobRig rig;
  auto done = rig.run({"unzip-local", t.path(), {}, "", "mixed.zip", "", false, ""});
  ASSERT_FALSE(done.error) << done.error->title;
  // The link and the device are skipped and counted while the job itself succeeds, unlike the
  // names in the previous test, which refuse the archive.
  EXPECT_EQ(done.archive->skippedCount, 2);
  EXPECT_EQ(testing::namesIn(t / "mixed/x"), (std::vector<std::string>{"none", "ro", "suid"}));
  auto modeOf = [&](const std::string& p) {
    struct stat st {};
    ::lstat((t / p).c_str(), &st);
    return st.st_mode & 07777u;
  };
  // The folder is stored with no permissions at all. Kept that way, an ordinary owner could not
  // enter it, so it gets 0755.
  EXPECT_EQ(modeOf("mixed/x"), 0755u);
  EXPECT_EQ(modeOf("mixed/x/ro"), 0444u);
  // Python records 0600 for an entry that was given no attributes, so this is a stored mode and
  // not a default of the extraction.
  EXPECT_EQ(modeOf("mixed/x/none"), 0600u);
  // Stored as 04777, the file loses the setuid bit and the write bits for group and others.
  EXPECT_EQ(modeOf("mixed/x/suid"), 0755u);
}

TEST(ArchiveBrowse, ListsFoldersWithParentsAndPreviewsChecksData) {
  tempFolder t;
  const std::string zip = t / "b.zip";
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('docs/readme.txt'), 'hello archive')
z.writestr(entry('docs/inner/deep.txt'), 'deep')
z.writestr(entry('short.txt', method=zipfile.ZIP_STORED), 'abcdefgh')
z.writestr(entry('link', 0o120777), 'x')
z.close()
header('short.txt', size=9)
)"));
  auto root = listArchive(zip + zipSep);
  ASSERT_TRUE(root) << root.error().title;
  EXPECT_EQ(root->list.path, zip + zipSep);
  EXPECT_EQ(root->list.parent, t.path());
  ASSERT_EQ(root->list.entries->size(), 3u);
  // docs has no entry of its own and exists only through the names below it. The listing must show
  // it all the same.
  EXPECT_EQ((*root->list.entries)[0].name, "docs");
  EXPECT_EQ((*root->list.entries)[0].path, zip + zipSep + " docs/");
  // An item with an issue is listed, but not as a file, so the caller can show why it will not
  // open.
  EXPECT_EQ((*root->list.entries)[1].kind, itemKind::other);
  EXPECT_EQ((*root->list.entries)[1].archiveIssue, "link");
  // The total covers the whole archive and not just this folder: docs, readme.txt, inner,
  // deep.txt, short.txt and link make 6.
  EXPECT_EQ(root->info.entries, 6);
  auto inner = listArchive(zip + zipSep + " docs/inner/");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->list.parent, zip + zipSep + " docs/");
  // The slash at the end may be left out; the same folder is found and its parent is the archive
  // root.
  auto docs = listArchive(zip + zipSep + " docs");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->list.parent, zip + zipSep);
  auto notFolder = listArchive(zip + zipSep + " docs/readme.txt");
  ASSERT_FALSE(notFolder);
  EXPECT_EQ(notFolder.error().code, codes::archiveEntryMissing);

  auto text = previewArchive(zip + zipSep + " docs/", "readme.txt");
  ASSERT_TRUE(text) << text.error().title;
  EXPECT_EQ(text->text, "hello archive");
  struct row {
    std::string folder, name, code, stage;
  };
  // short.txt declares 9 bytes but stores 8, so it is damaged and must not be shown in part. link
  // and docs both exist and answer fileRequired, each for its own reason, while the last two names
  // cannot be found at all.
  const row rows[] = {
      {zip + zipSep, "short.txt", std::string(codes::zipInvalid), "Preview file"},
      {zip + zipSep, "link", std::string(codes::fileRequired), "Preview file"},
      {zip + zipSep, "docs", std::string(codes::fileRequired), "Preview file"},
      {zip + zipSep, "nothing", std::string(codes::archiveEntryMissing), "Preview file"},
      {zip + zipSep, "a\\b", std::string(codes::archiveEntryMissing), "Preview file"},
  };
  for (const auto& r : rows) {
    auto p = previewArchive(r.folder, r.name);
    ASSERT_FALSE(p) << r.name;
    EXPECT_EQ(p.error().code, r.code) << r.name;
    EXPECT_EQ(p.error().stage, r.stage) << r.name;
  }
}

TEST(ArchiveBrowse, PreviewReadsUpToItsLimitAndRefusesMoreUnread) {
  tempFolder t;
  const std::string zip = t / "p.zip";
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('edge.txt'), 'a' * 1000)
z.writestr(entry('over.txt'), 'a' * 1001)
z.close()
)"));
  archiveLimits lim;
  // 1000 bytes pass and 1001 do not, so the limit is inclusive. The declared size decides, before
  // any data is opened.
  lim.previewBytes = 1000;
  EXPECT_TRUE(previewArchive(zip + zipSep, "edge.txt", lim));
  auto over = previewArchive(zip + zipSep, "over.txt", lim);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, codes::previewTooLarge);
}

TEST(ArchiveExtract, ConflictsAreFoundFirstAndReplacementsMerge) {
  tempFolder t;
  const std::string zip = t / "e.zip";
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('d/new.txt'), 'new')
z.writestr(entry('d/same.txt'), 'from archive')
z.writestr(entry('d/link', 0o120777), 'x')
z.writestr(entry('f.txt'), 'file')
z.close()
)"));
  fs::create_directories(t / "dest/d");
  testing::writeFile(t / "dest/d/same.txt", "old");
  testing::writeFile(t / "dest/d/keep.txt", "kept");
  testing::writeFile(t / "dest/f.txt", "old f");
  jobRig rig;
  archiveFields f{"archive-extract", zip + zipSep, {"d", "f.txt"}, "", "", t / "dest", false, ""};
  auto refused = rig.run(f);
  ASSERT_EQ(codeOf(refused), codes::destinationExists);
  // The two are d/same.txt and f.txt. The folder d exists on both sides and is not a conflict,
  // since folders merge.
  EXPECT_EQ(refused.error->title, "2 items already exist");
  // Conflicts are looked for before the first write, so a refusal leaves the old content in place.
  EXPECT_EQ(readFile(t / "dest/d/same.txt"), "old");

  f.overwrite = true;
  auto merged = rig.run(f);
  ASSERT_FALSE(merged.error) << merged.error->title;
  EXPECT_EQ(readFile(t / "dest/d/same.txt"), "from archive");
  EXPECT_EQ(readFile(t / "dest/d/new.txt"), "new");
  // Replacing works file by file: what the archive does not hold stays where it is.
  EXPECT_EQ(readFile(t / "dest/d/keep.txt"), "kept");
  EXPECT_EQ(readFile(t / "dest/f.txt"), "file");
  EXPECT_EQ(merged.archive->skippedCount, 1);
  EXPECT_EQ(merged.archive->skipped[0].name, "d/link");
  EXPECT_EQ(testing::namesIn(t / "dest/d"), (std::vector<std::string>{"keep.txt", "new.txt", "same.txt"}));

  // The target is now a folder where the archive has a file. Overwrite is still on, and even so a
  // folder is not replaced by a file.
  fs::remove_all(t / "dest/f.txt");
  fs::create_directory(t / "dest/f.txt");
  auto kind = rig.run(f);
  EXPECT_EQ(codeOf(kind), codes::archiveKindConflict);

  // A link planted where a selected folder would merge is never followed.
  fs::remove_all(t / "dest/d");
  fs::create_directories(t / "outside");
  fs::create_directory_symlink(t / "outside", t / "dest/d");
  // dest/f.txt is still a folder from the step above. Selecting it too would give the same code
  // for that reason and hide what the link does.
  archiveFields onlyD = f;
  onlyD.names = {"d"};
  EXPECT_EQ(codeOf(rig.run(onlyD)), codes::archiveKindConflict);
  EXPECT_TRUE(testing::namesIn(t / "outside").empty());

  struct row {
    std::vector<std::string> names;
    std::string code;
  };
  // A selection is a set of names directly in the listed folder. That rules out an empty list, a
  // repeated name and anything with a path in it, so d/new.txt is refused although the archive
  // holds it.
  for (const auto& r :
       {row{{}, std::string(codes::invalidEntry)}, row{{"d", "d"}, std::string(codes::invalidEntry)},
        row{{"nope"}, std::string(codes::archiveEntryMissing)},
        row{{"../f.txt"}, std::string(codes::invalidEntry)},
        row{{"d/new.txt"}, std::string(codes::invalidEntry)}}) {
    archiveFields bad = f;
    bad.names = r.names;
    EXPECT_EQ(codeOf(rig.run(bad)), r.code);
  }
}

// An archive and the names chosen from its listing follow this computer's
// rule, as the names inside its folders do.
TEST(ArchiveExtract, LinuxNamesOfTheArchiveAndOfItsTopEntriesExtractAndStage) {
  tempFolder t;
  const std::string zip = t / "backup 10:30.zip";
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('12:30.log'), 'top log')
z.writestr(entry('logs/13:00.log'), 'inner log')
z.close()
)"));
  fs::create_directories(t / "dest");
  jobRig rig;
  auto done =
      rig.run({"archive-extract", zip + zipSep, {"12:30.log", "logs"}, "", "", t / "dest", false, ""});
  ASSERT_FALSE(done.error) << done.error->title;
  EXPECT_EQ(readFile(t / "dest/12:30.log"), "top log");
  EXPECT_EQ(readFile(t / "dest/logs/13:00.log"), "inner log");
  EXPECT_EQ(done.archive->skippedCount, 0);

  // A drag or an upload stages the same names.
  fs::create_directories(t / "settings");
  jobRig staging(t / "settings");
  auto staged = staging.run({"archive-stage", zip + zipSep, {"12:30.log"}, "", "", "", false, "st"});
  ASSERT_FALSE(staged.error) << staged.error->title;
  ASSERT_EQ(staged.archive->items.size(), 1u);
  // The staging folder gets a generated name, so the path has to be taken from the answer.
  EXPECT_EQ(readFile(staged.archive->items[0].path), "top log");
}

TEST(ArchiveExtract, AFailureHalfwayRemovesWhatItCreated) {
  tempFolder t;
  const std::string zip = t / "h.zip";
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('d/a.txt'), 'fine')
z.writestr(entry('d/b.txt', method=zipfile.ZIP_STORED), 'abcdefgh')
z.close()
patch(b'abcdefgh', b'abcdefgX')
)"));
  fs::create_directories(t / "dest");
  jobRig rig;
  // a.txt is intact and comes first; b.txt then fails its checksum. The folder d and the finished
  // a.txt must both go, while dest, which was there before the job, stays.
  auto done = rig.run({"archive-extract", zip + zipSep, {"d"}, "", "", t / "dest", false, ""});
  ASSERT_EQ(codeOf(done), codes::zipInvalid);
  EXPECT_EQ(done.error->title, "This archive is damaged");
  EXPECT_EQ(done.error->stage, "Extract from archive");
  EXPECT_TRUE(testing::namesIn(t / "dest").empty());
}

TEST(ArchiveStaging, StagesIntoANewPrivateFolderAndUnstagesOnlyStagingFolders) {
  tempFolder t;
  const std::string settings = t / "settings";
  fs::create_directories(settings);
  const std::string zip = t / "s.zip";
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('one.txt'), '1')
z.writestr(entry('two/x.txt'), '2')
z.close()
)"));
  jobRig rig(settings);
  auto staged = rig.run({"archive-stage", zip + zipSep, {"two", "one.txt"}, "", "", "", false, "st"});
  ASSERT_FALSE(staged.error) << staged.error->title;
  const std::string folder = staged.destination;
  // The caller gives no target: the job makes its own folder under the settings folder and returns
  // its path as the destination.
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(settings + "/archive-staging"));
  EXPECT_TRUE(stagingName(fs::path(folder).filename().string()));
  struct stat st {};
  ::stat(folder.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777u, 0700u);
  ASSERT_EQ(staged.archive->items.size(), 2u);
  // Items come back in the order they were asked for. In the archive, and by name, one.txt would
  // be first.
  EXPECT_EQ(staged.archive->items[0].name, "two");
  EXPECT_EQ(staged.archive->items[0].kind, "folder");
  EXPECT_EQ(staged.archive->items[1].path, folder + "/one.txt");
  EXPECT_EQ(readFile(folder + "/two/x.txt"), "2");

  const std::string base = settings + "/archive-staging/";
  // The names of 31 and 33 characters and the capitals break the form of the name. The others
  // break the path: a slash at the end, a place outside the staging folder, and a way out through
  // "..". value_or turns an unexpected success into an empty code, so the comparison fails with a
  // readable text.
  for (const std::string& bad :
       {base + std::string(31, 'a'), base + std::string(33, 'a'), base + std::string(32, 'A'), folder + "/",
        t / "other", base + "../" + fs::path(folder).filename().string()})
    EXPECT_EQ(unstageArchive(settings, bad).value_or(problem{}).code, codes::archiveStagingInvalid) << bad;
  EXPECT_TRUE(fs::exists(folder));
  // An empty result means success here, so the expectation is false.
  EXPECT_FALSE(unstageArchive(settings, folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(unstageArchive(settings, folder)) << "a folder already gone counts as removed";
}

// Each block has its own rig, so a hook, a limit or a registered id cannot carry over to the next.
// All of them use the id "job".
TEST(ArchiveJobs, StopStallAndADuplicateIdEachEndTheirOwnWay) {
  tempFolder t;
  writeTreeFile(t / "src/f.txt", testing::patternBytes(100000));
  archiveFields f{"zip-local", t / "src", {"f.txt"}, "f.zip", "", "", false, "job"};

  {
    jobRig rig;
    // The hook runs inside the job, which makes the moment of the stop exact without a second
    // thread. The job has to be registered under its id by then for find to return it.
    rig.env.hooks.beforeData = [&](const context&) { rig.running.find("job")->stop(); };
    auto stopped = rig.run(f);
    ASSERT_EQ(codeOf(stopped), codes::archiveCancelled);
    EXPECT_EQ(stopped.error->stage, "Compress to .zip");
    EXPECT_TRUE(stopped.error->noRetry);
    EXPECT_EQ(testing::namesIn(t / "src"), std::vector<std::string>{"f.txt"});
    // A job leaves the registry however it ends; otherwise its id would stay taken.
    EXPECT_EQ(rig.running.count(), 0u);
  }
  {
    jobRig rig;
    rig.env.lim.stall = std::chrono::milliseconds(200);
    rig.env.hooks.beforeData = [](const context& work) {
      // The hook makes no progress until the stall limit of 200 ms stops the job. The loop ends
      // after 600 waits of 50 ms, about 30 seconds, so a stall that goes unnoticed fails the test
      // and does not hang it.
      for (int i = 0; i < 600 && !work.stopped(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    auto stalled = rig.run(f);
    ASSERT_EQ(codeOf(stalled), codes::archiveStalled);
    EXPECT_EQ(testing::namesIn(t / "src"), std::vector<std::string>{"f.txt"});
  }
  {
    jobRig rig;
    auto other = std::make_shared<transferProgress>("job", [] {});
    // The id is taken by hand before the run, so the request meets a job that is already there and
    // must not start writing.
    ASSERT_TRUE(rig.running.add(other));
    auto busy = rig.run(f);
    EXPECT_EQ(codeOf(busy), codes::busy);
    EXPECT_EQ(testing::namesIn(t / "src"), std::vector<std::string>{"f.txt"});
  }
  {
    jobRig rig;
    archiveFields unzip{"unzip-local", t / "src", {}, "", "f.zip", "", false, "job"};
    // The archive is made before the hook is set, since the hook would stop this job as well.
    ASSERT_FALSE(rig.run(f).error);
    rig.env.hooks.beforeData = [&](const context&) { rig.running.find("job")->stop(); };
    auto stopped = rig.run(unzip);
    ASSERT_EQ(codeOf(stopped), codes::archiveCancelled);
    EXPECT_EQ(stopped.error->stage, "Extract archive");
    // Both the source and the archive stay, and the folder f that the unzip would have made is
    // gone.
    EXPECT_EQ(testing::namesIn(t / "src"), (std::vector<std::string>{"f.txt", "f.zip"}));
  }
}

TEST(ArchiveTimes, ASpringForwardTimeIsTakenAsRecordedWhereverDataIsRead) {
  // 02:30 on 28 March 2021 never happened in Copenhagen: the clocks went from
  // 02:00 to 03:00. The archive records it without any other time field.
  struct zoneBack {
    ~zoneBack() { ::tzset(); }
  } back;
  // zone is declared after back and so is destroyed first: TZ gets its old value, and then tzset
  // in back makes the C library read it. In the other order later tests would keep the Copenhagen
  // rules.
  testing::scopedEnv zone("TZ", "Europe/Copenhagen");
  ::tzset();
  tempFolder t;
  const std::string zip = t / "gap.zip";
  ASSERT_TRUE(pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('gap.txt', date=(2021, 3, 28, 2, 30, 0)), 'in the gap')
z.writestr(entry('d/deep.txt', date=(2021, 3, 28, 2, 30, 0)), 'deeper')
z.close()
)"));
  // The recorded fields are read as UTC, with no shift for the zone: 02:30 on that day is
  // 1616898600. Months count from zero, so 2 is March.
  std::tm recorded{};
  recorded.tm_year = 2021 - 1900;
  recorded.tm_mon = 2;
  recorded.tm_mday = 28;
  recorded.tm_hour = 2;
  recorded.tm_min = 30;
  const std::int64_t expected = timegm(&recorded);
  // A missing file gives -1, so it fails the comparison as a wrong time.
  const auto modifiedOf = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : -1;
  };
  fs::create_directories(t / "out");
  jobRig rig;
  // The same time is read in three ways, by a full unzip, by extracting a selection and by the
  // index alone. All three must agree, or a listing would show another time than the extracted
  // file has.
  ASSERT_FALSE(rig.run({"unzip-local", t.path(), {}, "", "gap.zip", t / "out", false, ""}).error);
  EXPECT_EQ(modifiedOf(t / "out/gap/gap.txt"), expected);
  ASSERT_FALSE(rig.run({"archive-extract", zip + zipSep, {"d"}, "", "", t / "out", false, ""}).error);
  EXPECT_EQ(modifiedOf(t / "out/d/deep.txt"), expected);
  auto loaded = loadArchive(zip, "Open archive");
  ASSERT_TRUE(loaded);
  const archiveNode* node = loaded->index.find("gap.txt");
  ASSERT_TRUE(node != nullptr && node->entry);
  EXPECT_EQ(node->entry->modified, expected);
}

TEST(ArchiveCompress, RequestChecksAndTheWalkOrder) {
  tempFolder t;
  writeTreeFile(t / "src/b", "b");
  writeTreeFile(t / "src/a/z", "z");
  writeTreeFile(t / "src/a/y", "y");
  writeTreeFile(t / "src/a/c:d", "a Linux name");
  writeTreeFile(t / "src/a/bad\xff", "not UTF-8");
  fs::create_symlink("b", t / "src/only-link");
  jobRig rig;
  struct row {
    std::string path, archiveName;
    std::vector<std::string> names;
    std::string code;
  };
  // The first two names are refused for a missing .zip and for the dot in front. In the third row
  // the archive would be its own source. only-link is a valid selection, but links are left out,
  // so nothing remains to compress.
  const row rows[] = {
      {t / "src", "report", {"b"}, std::string(codes::invalidName)},
      {t / "src", ".hidden.zip", {"b"}, std::string(codes::invalidName)},
      {t / "src", "x.zip", {"x.zip"}, std::string(codes::invalidEntry)},
      {t / "src", "x.zip", {}, std::string(codes::invalidEntry)},
      {t / "src", "x.zip", {"b", "b"}, std::string(codes::invalidEntry)},
      {"src", "x.zip", {"b"}, std::string(codes::invalidPath)},
      {t / "src", "x.zip", {"only-link"}, std::string(codes::archiveEmpty)},
      {t / "src", "x.zip", {"gone"}, std::string(codes::localPathNotFound)},
  };
  for (const auto& r : rows)
    EXPECT_EQ(codeOf(rig.run({"zip-local", r.path, r.names, r.archiveName, "", "", false, ""})), r.code)
        << r.archiveName;
  // b is asked for before a, yet the archive below lists a/ first and the names inside it in
  // order. The same selection therefore gives the same layout whatever the order of the request.
  auto made = rig.run({"zip-local", t / "src", {"b", "a"}, "x.zip", "", "", false, ""});
  ASSERT_FALSE(made.error);
  EXPECT_EQ(made.archive->skippedCount, 1);
  // The name that is not UTF-8 is left out and reported, with a question mark in place of the
  // byte. The job goes on with the other files.
  EXPECT_EQ(made.archive->skipped[0].reason, "name");
  auto file = openFile(t / "src/x.zip", O_RDONLY);
  ASSERT_TRUE(file);
  auto opened = zipReader::open(file->get(), static_cast<std::int64_t>(fs::file_size(t / "src/x.zip")));
  ASSERT_TRUE(opened);
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < opened->count(); ++i) names.push_back(opened->entry(i).name);
  EXPECT_EQ(names, (std::vector<std::string>{"a/", "a/c:d", "a/y", "a/z", "b"}));
  EXPECT_EQ(made.archive->skipped[0].name, "a/bad?");

  // The files hold 12, 1, 1 and 1 bytes, 15 in all against a limit of 2.
  rig.env.lim.maxBytes = 2;
  EXPECT_EQ(codeOf(rig.run({"zip-local", t / "src", {"b", "a"}, "y.zip", "", "", false, ""})),
            codes::archiveTooLarge);
  EXPECT_FALSE(fs::exists(t / "src/y.zip"));
}

}  // namespace
}  // namespace tarvolin
