#include "archive/central_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "archive/archive_test_zips.h"
#include "archive/browse.h"
#include "archive/index.h"
#include "net/descriptor.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

struct directoryCase {
  std::string what;
  std::string python;  // the body for pythonZip, or empty
  std::string shell;   // a command run in the folder that makes a.zip, or empty
  bool direct = true;  // whether the direct reading takes it (else zipReader does)
};

// Every entry the direct reading gives equals what libzip's reader gives.
void expectSameEntries(const std::string& zip, bool direct, const std::string& what) {
  auto file = openFile(zip, O_RDONLY);
  ASSERT_TRUE(file) << what;
  const auto size = static_cast<std::int64_t>(fs::file_size(zip));
  std::uint64_t declared = 0;
  auto listed = readListedEntries(file->get(), size, 100000, declared);
  auto reader = zipReader::open(file->get(), size);
  file->reset();
  ASSERT_TRUE(reader) << what;
  ASSERT_EQ(listed.has_value(), direct) << what;
  if (!listed) return;
  EXPECT_EQ(declared, reader->count()) << what;
  ASSERT_EQ(listed->size(), reader->count()) << what;
  for (std::uint64_t i = 0; i < reader->count(); ++i) {
    const zipEntry theirs = reader->entry(i);
    const zipEntry& ours = (*listed)[i];
    EXPECT_EQ(ours.index, i) << what;
    EXPECT_EQ(ours.name, theirs.name) << what;
    EXPECT_EQ(ours.encrypted, theirs.encrypted) << what << " " << ours.name;
    EXPECT_EQ(ours.method, theirs.method) << what << " " << ours.name;
    EXPECT_EQ(ours.size, theirs.size) << what << " " << ours.name;
    EXPECT_EQ(ours.modified, theirs.modified) << what << " " << ours.name;
    EXPECT_EQ(ours.mode, theirs.mode) << what << " " << ours.name;
  }
}

TEST(CentralDirectory, ReadsWhatLibzipReadsFromArchivesOfOtherTools) {
  const std::vector<directoryCase> cases = {
      {"Info-ZIP with links, modes and a comment", "",
       "mkdir -p t/sub && printf hi > t/a.txt && printf x > t/sub/b && chmod 640 t/a.txt && ln -s a.txt t/l "
       "&& "
       "zip -qry a.zip t && echo 'a comment' | zip -qz a.zip",
       true},
      {"Info-ZIP forced Zip64", "", "mkdir t && printf hi > t/a.txt && zip -qr -fz a.zip t", true},
      {"Info-ZIP from standard input, with a data descriptor", "", "printf streamed | zip -q a.zip -", true},
      {"Python Zip64 records, a data descriptor and both name encodings",
       R"(
z = zipfile.ZipFile(out, 'w', allowZip64=True)
z.writestr(entry('plain.txt', 0o100644, date=(2001, 2, 3, 4, 5, 6)), 'p')
with z.open(entry('streamed.bin'), 'w', force_zip64=True) as f:
    f.write(b'x' * 5000)
z.writestr(entry('Grøn/æble.txt', 0o100600), 'utf-8 flagged')
legacy = zipfile.ZipInfo('Xble.txt', (1999, 12, 31, 23, 59, 58))
legacy.create_system = 0
legacy.external_attr = 0x01
z.writestr(legacy, 'cp437')
z.writestr(entry('folder/', 0o40755), '')
z.close()
patch(b'Xble.txt', b'\x91ble.txt')
)",
       "", true},
      {"Python with MS-DOS and NTFS hosts and a stored entry",
       R"(
z = zipfile.ZipFile(out, 'w')
a = zipfile.ZipInfo('ro.txt', (2010, 6, 7, 8, 9, 10)); a.create_system = 0; a.external_attr = 0x01
b = zipfile.ZipInfo('dir/', (2010, 6, 7, 8, 9, 10)); b.create_system = 11; b.external_attr = 0x10
c = zipfile.ZipInfo('odd', (1980, 0, 0, 0, 0, 0)); c.create_system = 7
z.writestr(a, 'r'); z.writestr(b, ''); z.writestr(c, 'o', compress_type=zipfile.ZIP_STORED)
z.close()
)",
       "", true},
      {"encrypted, unknown-method, link and device entries",
       R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('lock'), 'e')
z.writestr(entry('link', 0o120777), 'target')
z.writestr(entry('dev', 0o20644), '')
z.writestr(entry('bz', method=zipfile.ZIP_BZIP2), 'b' * 100)
z.close()
header('lock', flags=1)
)",
       "", true},
      {"an empty archive", "z = zipfile.ZipFile(out, 'w'); z.close()", "", true},
      // A stored archive inside the archive brings an end record of its own;
      // which one counts is libzip's choice.
      {"an end record inside stored data",
       R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('inner.zip', method=zipfile.ZIP_STORED), b'PK\x05\x06' + bytes(18))
z.close()
)",
       "", false},
      // A NUL byte in a name is libzip's to read (it reads it as a blank).
      {"a name holding a NUL byte",
       R"(
z = zipfile.ZipFile(out, 'w')
z.writestr(entry('aXb.txt'), 'n')
z.close()
patch(b'aXb.txt', b'a\x00b.txt')
)",
       "", false},
      // Names in an Info-ZIP Unicode Path field are libzip's to read.
      {"a Unicode Path extra field",
       R"(
import struct, zlib
z = zipfile.ZipFile(out, 'w')
zi = entry('old-name')
up = 'ny-navn.txt'.encode()
zi.extra = struct.pack('<HHBI', 0x7075, 5 + len(up), 1, zlib.crc32(b'old-name')) + up
z.writestr(zi, 'u')
z.close()
)",
       "", false},
  };
  for (const auto& c : cases) {
    testing::tempFolder t;
    const std::string zip = t / "a.zip";
    if (!c.python.empty()) {
      ASSERT_TRUE(testing::pythonZip(zip, c.python)) << c.what;
    } else {
      ASSERT_TRUE(testing::shellIn(t.path(), c.shell)) << c.what;
    }
    expectSameEntries(zip, c.direct, c.what);
  }
}

TEST(CentralDirectory, RefusesWhatDoesNotAddUpAndBrowsingStillAnswersAsBefore) {
  testing::tempFolder t;
  const std::string zip = t / "a.zip";
  ASSERT_TRUE(testing::pythonZip(zip, R"(
z = zipfile.ZipFile(out, 'w')
for i in range(3):
    z.writestr(entry('f%d.txt' % i), 'x')
z.close()
)"));
  const std::string bytes = testing::readFile(zip);
  const auto size = static_cast<std::uint64_t>(bytes.size());
  auto at = findCentralDirectory(bytes, size);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->entries, 3u);
  auto listed = readCentralDirectory(std::string_view(bytes).substr(at->offset, at->size), *at);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at(2).name, "f2.txt");

  // Each cut or changed directory is left to libzip instead of read wrongly.
  const std::string_view directory = std::string_view(bytes).substr(at->offset, at->size);
  EXPECT_FALSE(readCentralDirectory(directory.substr(0, directory.size() - 1), *at));
  centralLocation more = *at;
  more.entries = 4;
  EXPECT_FALSE(readCentralDirectory(directory, more));
  centralLocation fewer = *at;
  fewer.entries = 2;
  EXPECT_FALSE(readCentralDirectory(directory, fewer));
  std::string badSignature(directory);
  badSignature[0] = 'Q';
  EXPECT_FALSE(readCentralDirectory(badSignature, *at));
  // A tail without its end record, or with a comment that does not reach the end.
  EXPECT_FALSE(findCentralDirectory(std::string_view(bytes).substr(0, bytes.size() - 1), size - 1));
  EXPECT_FALSE(findCentralDirectory(bytes + "junk", size + 4));
  EXPECT_FALSE(findCentralDirectory("PK", 2));

  // A truncated directory answers ZIP_INVALID when browsed, as libzip refuses it.
  const std::string cut = t / "cut.zip";
  testing::writeTreeFile(cut, bytes.substr(0, at->offset + 20) + bytes.substr(at->offset + at->size));
  auto listing = listArchive(cut + " \u203A");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().code, "ZIP_INVALID");

  // Too many entries is told from the end record, before the directory is read.
  archiveLimits lim;
  lim.listMaxEntries = 2;
  auto many = listArchive(zip + " \u203A", lim);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().code, "ARCHIVE_TOO_MANY_ENTRIES");
}

}  // namespace
}  // namespace tarvolin
