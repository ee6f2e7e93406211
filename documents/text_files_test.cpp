/*
 * Runs the editor's reads and saves against real files in temporary folders. Most tests take the
 * whole path: read a document, turn it into a save with saveOf, perhaps change the file in
 * between, then check both the answer and what is on disk. One test calls the inner steps itself,
 * to place a change between the first check and the rename. Folder listings after the saves show
 * that no temporary file stays behind.
 */
#include "documents/text_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/digest.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::readFile;
using testing::writeFile;

// lstat reports on the name itself, so a symbolic link would not be followed. The mask drops the
// file type, leaving bits comparable with a chmod value.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A file's time in Unix microseconds, as the editor holds it.
std::int64_t modifiedOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return microseconds(st.st_mtim);
}

// What a save sends for the document the editor read.
textSave saveOf(const textDocument& doc, std::string_view text) {
  // The text, line ending and hash are views, not copies: `doc` and the text's storage must
  // outlive the returned save. `force` stays false unless the caller sets it.
  textSave s;
  s.text = text;
  s.bom = doc.bom;
  s.lineEnding = doc.lineEnding;
  s.expectModified = doc.modified;
  s.expectSize = doc.size;
  s.expectSha256 = doc.sha256;
  return s;
}

TEST(TextFiles, ReadsRegularFilesWithTheirTimeAndWritePermission) {
  testing::tempFolder dir;
  // A colon is an ordinary character in a file name here and must not be refused.
  writeFile(dir / "12:30.log", "one\r\ntwo\r\n");
  writeFile(dir / "locked.txt", "x");
  ::chmod((dir / "locked.txt").c_str(), 0444);
  // This file and the next pin the limit as inclusive: maxTextBytes is read, one byte more is
  // refused.
  writeFile(dir / "exact.txt", std::string(maxTextBytes, 'a'));
  writeFile(dir / "over.txt", std::string(maxTextBytes + 1, 'a'));
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "12:30.log", dir / "link.log");
  // Opening a pipe that has no writer normally waits, so a read that did not guard against it
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  auto doc = localTextRead(context(), dir.path(), "12:30.log");
  ASSERT_TRUE(doc.has_value()) << doc.error().code;
  // The text reaches the editor with plain line feeds; the CRLF of the file survives only as the
  // name in `lineEnding`.
  EXPECT_EQ(doc->text, "one\ntwo\n");
  EXPECT_EQ(doc->lineEnding, "CRLF");
  EXPECT_EQ(doc->modified, modifiedOf(dir / "12:30.log"));
  EXPECT_FALSE(doc->readOnly);
  auto locked = localTextRead(context(), dir.path(), "locked.txt");
  ASSERT_TRUE(locked.has_value());
  EXPECT_TRUE(locked->readOnly);
  EXPECT_TRUE(localTextRead(context(), dir.path(), "exact.txt").has_value());

  const struct {
    std::string folder, name;
    std::string_view code;
    std::string title;
  } refused[] = {
      {dir.path(), "over.txt", codes::textTooLarge, "This file is too large for the built-in editor"},
      {dir.path(), "sub", codes::fileRequired, "Choose a regular file"},
      {dir.path(), "link.log", codes::fileRequired, "Choose a regular file"},
      {dir.path(), "pipe", codes::fileRequired, "Choose a regular file"},
      {dir.path(), "missing.txt", codes::localPathNotFound, ""},
      {dir.path(), "..", codes::invalidEntry, "Choose a file"},
      {dir.path(), "sub/../12:30.log", codes::invalidEntry, "Choose a file"},
      {"relative", "a.txt", codes::invalidEntry, "Choose a file"},
      {dir / "gone", "a.txt", codes::localPathNotFound, ""},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.folder + " " + r.name);
    auto got = localTextRead(context(), r.folder, r.name);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, r.code);
    EXPECT_EQ(got.error().stage, "Edit text");
    // An empty title in a row means that only the code and stage are checked.
    if (!r.title.empty()) {
      EXPECT_EQ(got.error().title, r.title);
    }
  }
}

TEST(TextFiles, ASaveKeepsTheModeAndAnswersTheNewDocument) {
  testing::tempFolder dir;
  const std::string path = dir / "run.sh";
  // The first three bytes are the UTF-8 byte order mark, which the save must put back along with
  // the CRLF.
  writeFile(path, "\xEF\xBB\xBFold\r\n");
  // Includes the set-group-id bit, which a save that carried over only the permission bits would
  // lose.
  ASSERT_EQ(::chmod(path.c_str(), 02751), 0);
  // Another name for the same file keeps the old text: a save replaces the inode.
  ASSERT_EQ(::link(path.c_str(), (dir / "other-name").c_str()), 0);

  auto doc = localTextRead(context(), dir.path(), "run.sh");
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(doc->bom);
  auto saved = localTextWrite(context(), dir.path(), "run.sh", saveOf(*doc, "new\nlines\n"));
  ASSERT_TRUE(saved.has_value()) << saved.error().code << " " << saved.error().title;
  const std::string bytes = "\xEF\xBB\xBFnew\r\nlines\r\n";
  EXPECT_EQ(readFile(path), bytes);
  EXPECT_EQ(modeOf(path), 02751u);
  EXPECT_EQ(readFile(dir / "other-name"), "\xEF\xBB\xBFold\r\n");
  EXPECT_EQ(saved->text, "");
  // Counts encoded bytes, not the text's characters: 3 for the mark, 5 for "new" and 7 for "lines"
  // with their CRLFs, 15 in all.
  EXPECT_EQ(saved->size, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(saved->sha256, sha256Hex(bytes));
  EXPECT_EQ(saved->modified, modifiedOf(path));
  // The full listing also shows that the temporary file is gone after a successful save.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"other-name", "run.sh"}));

  // A one-line text saved with CRLF reads back as LF: there is no break to count.
  auto oneLine = localTextWrite(context(), dir.path(), "run.sh", [&] {
    // The expectations come from the first save's answer, not from a new read, so this save
    // succeeds only if that answer describes the file on disk.
    textSave s = saveOf(*saved, "single");
    s.lineEnding = "CRLF";
    return s;
  }());
  ASSERT_TRUE(oneLine.has_value());
  EXPECT_EQ(oneLine->lineEnding, "LF");
}

// Each row changes the file between the read and the save. The rows differ in what the change
// leaves visible to the check and in whether the save is forced or carries a hash.
TEST(TextFiles, ASaveNeverOverwritesAFileThatChangedSinceItWasRead) {
  testing::tempFolder dir;
  const std::string path = dir / "notes.txt";
  const struct {
    const char* what;
    std::function<void()> change;  // by another program, after the read
    bool force;
    bool emptyHash;
    std::string_view code;  // empty: saved
    std::string kept;       // the file afterwards
  } rows[] = {
      {"unchanged", [] {}, false, false, {}, "mine\n"},
      {"longer", [&] { writeFile(path, "theirs, longer\n"); }, false, false, codes::localChanged,
       "theirs, longer\n"},
      {"same size and time, other bytes",
       [&] {
         // The time is put back after the write, and "ORIG" has the length of "orig", so time and
         // size agree and only the hash can tell the files apart.
         const auto when = fs::last_write_time(path);
         writeFile(path, "ORIG\n");
         fs::last_write_time(path, when);
       },
       false, false, codes::localChanged, "ORIG\n"},
      {"same size and time without a hash to compare",
       [&] {
         // The same change with no hash sent: nothing is left to notice it, and the save goes
         // through.
         const auto when = fs::last_write_time(path);
         writeFile(path, "ORIG\n");
         fs::last_write_time(path, when);
       },
       false,
       true,
       {},
       "mine\n"},
      {"deleted", [&] { fs::remove(path); }, false, false, codes::localChanged, ""},
      {"deleted, forced", [&] { fs::remove(path); }, true, false, {}, "mine\n"},
      {"changed, forced", [&] { writeFile(path, "theirs\n"); }, true, false, {}, "mine\n"},
      {"made read-only, forced", [&] { ::chmod(path.c_str(), 0444); }, true, false, codes::textReadOnly,
       "orig\n"},
      {"replaced by a folder", [&] { fs::remove(path), fs::create_directory(path); }, true, false,
       codes::fileRequired, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // An earlier row may have left a folder or a read-only file under this name, so every row
    // starts from a new file.
    fs::remove_all(path);
    writeFile(path, "orig\n");
    auto doc = localTextRead(context(), dir.path(), "notes.txt");
    ASSERT_TRUE(doc.has_value());
    // After the read and before the save, where another program's change would fall.
    r.change();
    textSave s = saveOf(*doc, "mine\n");
    s.force = r.force;
    if (r.emptyHash) s.expectSha256 = "";
    auto saved = localTextWrite(context(), dir.path(), "notes.txt", s);
    if (r.code.empty()) {
      ASSERT_TRUE(saved.has_value()) << saved.error().code;
    } else {
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error().code, r.code);
      EXPECT_EQ(saved.error().stage, "Edit text");
    }
    // The rows that end with no file, or with a folder in its place, have no contents to compare.
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(readFile(path), r.kept);
    }
    // This refusal must also carry what the editor knew and what is there now.
    if (r.code == codes::localChanged) {
      ASSERT_TRUE(saved.error().changed.has_value());
      const localChange& c = *saved.error().changed;
      EXPECT_EQ(c.openedModified, doc->modified);
      EXPECT_EQ(c.openedSize, doc->size);
      EXPECT_EQ(c.missing, !fs::exists(path));
      // A missing file has no current size or time to check.
      if (!c.missing) {
        EXPECT_EQ(c.currentSize, static_cast<std::int64_t>(fs::file_size(path)));
        EXPECT_EQ(c.currentModified, modifiedOf(path));
      }
    }
    // Made a std::string so that the characters are compared and not two pointers.
    if (r.what == std::string("deleted, forced")) {
      EXPECT_EQ(modeOf(path), 0644u);
    }
    // Nothing of a save is left beside the file, refused or not.
    for (const auto& name : namesIn(dir.path())) EXPECT_EQ(name, "notes.txt");
  }
}

// Does by hand what localTextWrite does, because its own last check leaves no place to slip in a
// change.
TEST(TextFiles, AChangeBetweenTheFirstCheckAndTheRenameRefusesTheSave) {
  testing::tempFolder dir;
  const std::string path = dir / "a.txt";
  writeFile(path, "orig\n");
  auto folder = localTextRoot(dir.path(), "a.txt");
  ASSERT_TRUE(folder.has_value());
  auto doc = readRootText(context(), *folder, "a.txt");
  ASSERT_TRUE(doc.has_value());
  auto mode = checkUnchanged(*folder, "a.txt", doc->doc.modified, doc->doc.size, doc->doc.sha256, false);
  ASSERT_TRUE(mode.has_value());
  auto wrote = writeRootText(*folder, "a.txt", "mine\n", *mode, [&]() -> std::optional<problem> {
    // The temporary file is complete and beside the target by now.
    EXPECT_EQ(namesIn(dir.path()).size(), 2u);
    // Now 23 bytes instead of 5, so the second check notices by size even if the clock gave both
    // writes the same time.
    writeFile(path, "another program's text\n");
    // Passes an empty hash as the real last check does, so time and size alone must refuse.
    auto again = checkUnchanged(*folder, "a.txt", doc->doc.modified, doc->doc.size, "", false);
    if (!again) return again.error();
    return std::nullopt;
  });
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().code, codes::localChanged);
  // The other program's text must survive, neither replaced nor restored to the original.
  EXPECT_EQ(readFile(path), "another program's text\n");
  // The temporary file was already complete when the check refused, and it must still be removed.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.txt"});
}

TEST(TextFiles, TheTextIsCheckedBeforeTheFileIsLookedAt) {
  testing::tempFolder dir;
  writeFile(dir / "a.txt", "orig\n");
  const struct {
    std::string text, lineEnding;
    std::string_view code;
  } rows[] = {
      {"x", "LF\n", codes::invalidText},
      {std::string("a\0b", 3), "LF", codes::textBinary},
      {std::string(maxTextBytes, 'x'), "LF", {}},
  };
  for (const auto& r : rows) {
    // The folder does not exist: the text's problem comes first.
    textSave s;
    s.text = r.text;
    s.lineEnding = r.lineEnding;
    // The expectations stay zero, since no row gets as far as comparing them.
    auto saved = localTextWrite(context(), dir / "missing", "a.txt", s);
    ASSERT_FALSE(saved.has_value());
    // The row without a code holds a text of exactly the allowed size. It encodes, so the save
    // goes on and fails at the missing folder, which shows that the other rows stopped earlier.
    EXPECT_EQ(saved.error().code, r.code.empty() ? codes::localPathNotFound : r.code);
  }
}

}  // namespace
}  // namespace tarvolin
