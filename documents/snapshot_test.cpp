/*
 * Runs the local reader on real files in a temporary folder and compares the problem codes it
 * returns. Changes by another program are played through the policy's two hooks, beforeOpen and
 * headerCheck, which makes each one land at a fixed point of the read without threads or timing.
 * The last test goes through previewLocal instead, to check what is refused from the request
 * alone.
 */
#include "documents/snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "documents/preview_files.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed before the function returns. An existing
// file is truncated and refilled, not replaced by a new one.
void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps the preview's stage and problems, which is why the tests expect \"Preview file\", but
// drops its header check so that the reader's own rules decide.
snapshotPolicy smallPolicy(std::int64_t limit) {
  snapshotPolicy p = localPreviewPolicy();
  p.limit = limit;
  p.headerCheck = nullptr;
  return p;
}

TEST(LocalSnapshot, ReadsRegularFilesOnlyAndNeverFollowsALink) {
  testing::tempFolder dir;
  write(dir / "ten.txt", "0123456789");
  write(dir / "eleven.txt", "0123456789a");
  write(dir / "empty", "");
  fs::create_directory(dir / "sub");
  // The target would be accepted under its own name, so a refusal shows that the link itself is
  // judged.
  fs::create_symlink(dir / "ten.txt", dir / "link.txt");
  fs::create_symlink("/etc/hostname", dir / "outside");
  // No writer ever opens this pipe, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string code;   // empty: read
    std::string bytes;  // what is read
  } rows[] = {
      {"ten.txt", "", "0123456789"},
      {"empty", "", ""},
      {"eleven.txt", std::string(codes::previewTooLarge), ""},
      {"sub", std::string(codes::fileRequired), ""},
      {"link.txt", std::string(codes::fileRequired), ""},
      {"outside", std::string(codes::fileRequired), ""},
      {"pipe", std::string(codes::fileRequired), ""},
      {"missing", std::string(codes::localPathNotFound), ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = readLocalSnapshot(context(), dir.path(), r.name, smallPolicy(10));
    if (r.code.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().title;
      EXPECT_EQ(*got, r.bytes);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, r.code);
      EXPECT_EQ(got.error().stage, "Preview file");
    }
  }
}

TEST(LocalSnapshot, AFileThatChangesWhileItIsReadIsRefused) {
  testing::tempFolder dir;
  const std::string path = dir / "grows.txt";
  // Each row starts from 20 bytes with a limit of 64. Four more make 24, which fits but differs
  // from the opened size; a hundred more make 120, so the read reaches 65 bytes and is too large.
  // Cut to 12, the file ends right after the header. The last row leaves the bytes alone and moves
  // only the time.
  const struct {
    const char* what;
    std::function<void()> change;
    std::string code;
  } rows[] = {
      {"grows within the limit", [&] { std::ofstream(path, std::ios::app) << "more"; },
       std::string(codes::entryChanged)},
      {"grows past the limit", [&] { std::ofstream(path, std::ios::app) << std::string(100, 'x'); },
       std::string(codes::previewTooLarge)},
      {"shrinks", [&] { fs::resize_file(path, 12); }, std::string(codes::entryChanged)},
      {"gets a new time",
       [&] { fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1)); },
       std::string(codes::entryChanged)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Puts the file back to 20 bytes, undoing the previous row's change.
    write(path, std::string(20, 'a'));
    snapshotPolicy p = smallPolicy(64);
    // The header check runs after the first bytes and before the rest: the
    // moment a change by another program would land.
    p.headerCheck = [&](std::string_view header, std::int64_t size) -> std::optional<problem> {
      EXPECT_EQ(header, std::string(12, 'a'));
      EXPECT_EQ(size, 20);
      r.change();
      // Lets the read go on, so the refusal has to come from the checks after it.
      return std::nullopt;
    };
    auto got = readLocalSnapshot(context(), dir.path(), "grows.txt", p);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, r.code);
  }
}

TEST(LocalSnapshot, AStoppedReadEndsAndTheHeaderCheckDecides) {
  testing::tempFolder dir;
  write(dir / "a.txt", std::string(100, 'a'));
  context stopped;
  stopped.cancel();
  snapshotPolicy p = smallPolicy(1000);
  // After a 12-byte head, the 100 bytes take five full chunks of 16 and a short one of 8, so a
  // stop is looked for between many small reads.
  p.chunk = 16;
  EXPECT_FALSE(readLocalSnapshot(stopped, dir.path(), "a.txt", p).has_value());
  // The same file and policy succeed with a fresh context, so the stop alone caused the failure
  // above.
  ASSERT_TRUE(readLocalSnapshot(context(), dir.path(), "a.txt", p).has_value());

  // The preview's own rules: a large text stops after its first bytes.
  previewLimits lim;
  lim.maxTextBytes = 50;
  auto refused = readLocalSnapshot(context(), dir.path(), "a.txt", localPreviewPolicy(lim));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().title, "This file is too large to preview");
}

TEST(LocalSnapshot, AnEntrySwappedBetweenTheFirstLookAndTheOpenIsRefused) {
  testing::tempFolder dir;
  const std::string path = dir / "a.txt";
  write(dir / "elsewhere.txt", "other");
  // The rows fail at different steps: the link makes the open fail, the pipe opens but is not a
  // regular file, and the other file has the same name, length and bytes, so only its identity
  // differs. A name that is gone keeps its plain not-found error.
  const struct {
    const char* what;
    std::function<void()> swap;
    std::string code;
  } rows[] = {
      {"a link", [&] { fs::remove(path), fs::create_symlink(dir / "elsewhere.txt", path); },
       std::string(codes::entryChanged)},
      {"a pipe", [&] { fs::remove(path), ::mkfifo(path.c_str(), 0600); }, std::string(codes::entryChanged)},
      // The old file stays under another name, so its inode cannot be reused.
      {"another file", [&] { fs::rename(path, dir / "old.txt"), write(path, "0123456789"); },
       std::string(codes::entryChanged)},
      {"nothing", [&] { fs::remove(path); }, std::string(codes::localPathNotFound)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Must come before the write: a link left by an earlier row would send the bytes into
    // elsewhere.txt, and a pipe would block the writer.
    fs::remove(path);
    write(path, "0123456789");
    snapshotPolicy p = smallPolicy(64);
    p.beforeOpen = r.swap;
    auto got = readLocalSnapshot(context(), dir.path(), "a.txt", p);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, r.code) << got.error().title;
  }
}

TEST(LocalPreview, TheEntryCheckComesFirst) {
  testing::tempFolder dir;
  write(dir / "a.txt", "hello");
  fs::create_directory(dir / "sub");
  // The file a.txt exists and is regular, so the rows that name it with a wrong kind or through
  // \"/sub/..\" would succeed if only the disk were asked. A folder is a valid entry of the wrong
  // kind, hence its different code.
  const struct {
    std::string folder, name, kind, code;
  } rows[] = {
      {dir.path(), "a.txt", "file", ""},
      {dir.path(), "sub", "folder", std::string(codes::fileRequired)},
      {dir.path(), "a.txt", "link", std::string(codes::invalidEntry)},
      {dir.path(), "../a.txt", "file", std::string(codes::invalidEntry)},
      {dir.path() + "/sub/..", "a.txt", "file", std::string(codes::invalidEntry)},
      {"relative", "a.txt", "file", std::string(codes::invalidEntry)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.folder + " " + r.name + " " + r.kind);
    // The word is dereferenced unchecked, so each row's kind must be one that fromWord knows.
    auto got = previewLocal(context(), {r.folder, r.name, *fields::fromWord<itemKind>(r.kind)});
    if (r.code.empty()) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->text, "hello");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, r.code);
      EXPECT_EQ(got.error().stage, "Preview file");
    }
  }
}

}  // namespace
}  // namespace tarvolin
