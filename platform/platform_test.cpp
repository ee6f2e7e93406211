/*
 * Checks the platform layer against the real file system, environment, umask and a forked child.
 * Tests that write files work in a scratch folder of their own and look at the outcome with stat,
 * readText and namesIn, independently of the code under test. The environment and the umask belong
 * to the whole process, so these tests must not run side by side in threads of one process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/content_type.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/shell_open.h"
#include "platform/std_streams.h"
#include "tests/scoped_env.h"
#include "tests/temp_folder.h"

namespace tarvolin::platform {
namespace {

namespace fs = std::filesystem;

struct scratch {
  // `dir` must stay above `path`: members are initialised in this order, and `path` is taken from
  // `dir`.
  testing::tempFolder dir{"tarvolin-platform-"};
  std::string path = dir.path();
};

TEST(Platform, MakeFoldersCreatesParentsWithTheMode) {
  scratch s;
  const std::string deep = s.path + "/a/b/c";
  ASSERT_TRUE(makeFolders(deep, 0700));
  for (const std::string& p : {s.path + "/a", s.path + "/a/b", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits that st_mode also carries. A usual umask such as 022 takes
    // nothing from 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(makeFolders(deep, 0700));  // already there
  // The unnamed stream closes at the end of the statement, so the file is complete before the next
  // call. It is refused both as the folder itself and as a parent, where the recursive call's
  // ENOTDIR is handed up unchanged.
  std::ofstream(s.path + "/file") << "x";
  EXPECT_FALSE(makeFolders(s.path + "/file", 0700));
  auto under = makeFolders(s.path + "/file/sub", 0700);
  ASSERT_FALSE(under);
  EXPECT_TRUE(under.error().wrapsCondition(std::errc::not_a_directory)) << under.error().message;
}

TEST(Platform, ConfigurationFolderFromTheEnvironment) {
  // A null `xdg` or `home` stands for an unset variable, and an empty `folder` for an expected
  // error.
  struct row {
    const char* xdg;
    const char* home;
    std::optional<std::string> folder;
  };
  // An empty variable counts as unset and falls through to $HOME, but a relative one is an error
  // even though $HOME would do.
  const row rows[] = {
      {"/x/conf", "/h", "/x/conf"},     {nullptr, "/h", "/h/.config"},    {"", "/h", "/h/.config"},
      {"relative", "/h", std::nullopt}, {nullptr, nullptr, std::nullopt},
  };
  for (const auto& r : rows) {
    const testing::scopedEnv xdg("XDG_CONFIG_HOME", r.xdg), home("HOME", r.home);
    auto got = userConfigFolder();
    EXPECT_EQ(got.has_value(), r.folder.has_value()) << (r.xdg ? r.xdg : "(unset)");
    if (got && r.folder) {
      EXPECT_EQ(*got, *r.folder);
    }
  }
}

TEST(Platform, ShellOpenRefusesOptionLikeTargetsAndNeedsXdgOpen) {
  // The last target needs its length of 3: built from the bare literal, the string would end at
  // the NUL and be a plain "a".
  for (const std::string& t :
       {std::string("--help"), std::string("-x"), std::string(), std::string("a\0b", 3)})
    EXPECT_FALSE(shellOpen(t)) << t;
  scratch s;
  // The lambda keeps the changed PATH to this one call. The scratch folder is empty, so a search
  // there finds no program.
  auto missing = [&] {
    const testing::scopedEnv path("PATH", s.path);
    return shellOpen("/tmp");
  }();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "xdg-open was not found");
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// catches a missing file.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A set, because a folder lists its entries in no fixed order. Names with a leading dot are
// included, which is how a leftover temporary such as ".p.<hex>.tmp" would show up.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// The desktop's type database, asked by name and by content: launchers,
// programs, scripts, packages and pages are found whatever the name says,
// while documents and plain text pass.
TEST(Platform, TheTypeDatabaseFindsWhatRunsOrLaunches) {
  struct typeCase {
    std::string name;
    std::string head;
    bool launches;
  };
  // "notes.txt" stands here twice with opposite results, so the content must be able to overrule
  // the name. The ELF literal is split after \x7f because a hex escape would swallow the E as
  // another digit, and its length of 8 keeps the final NUL.
  const typeCase cases[] = {
      {"tool.kdelnk", "[Desktop Entry]\nExec=xterm\n", true},
      {"launcher", "[Desktop Entry]\nExec=xterm\n", true},
      {"x.desktop", "", true},
      {"notes.txt",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0",
                   8),
       true},
      {"libz.so.1", "", true},
      {"run.sh", "echo hi\n", true},
      {"script", "#!/usr/bin/python3\nprint(1)\n", true},
      {"x.AppImage", "", true},
      {"app.flatpakref", "[Flatpak Ref]\nName=org.example.App\n", true},
      {"pkg.deb", "!<arch>\ndebian-binary   ", true},
      {"pkg.rpm", "", true},
      {"setup.msi", "", true},
      {"tool.jar", "", true},
      {"start.jnlp", "<?xml version=\"1.0\"?>\n<jnlp codebase=\"http://127.0.0.1/\"></jnlp>\n", true},
      {"setup.exe", "MZ", true},
      {"page.html", "<html></html>\n", true},
      {"drawing.xml", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n", true},
      {"notes.txt", "plain notes\n", false},
      {"report.pdf", "%PDF-1.4\n", false},
      {"photo.png", std::string("\x89PNG\r\n\x1a\n", 8), false},
      {"data.csv", "a,b\n1,2\n", false},
      {"config.json", "{\"a\": 1}\n", false},
      {"places.geojson", "{\"type\": \"FeatureCollection\"}\n", false},
      {"letter.docx", std::string("PK\x03\x04", 4), false},
      {"Makefile", "all:\n\techo\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    const auto type = platform::launchingContentType(c.name, c.head);
    // The type found is printed on a mismatch, which tells what an unexpected match was taken for.
    EXPECT_EQ(type.has_value(), c.launches) << c.name << ": " << type.value_or("");
  }
}

TEST(Platform, PrivateFilesReplaceWholeAndLeaveNoTemporary) {
  scratch s;
  const std::string f = s.path + "/p";
  const mode_t old = ::umask(0);  // the mode must not depend on a lax umask
  ASSERT_TRUE(writePrivateFile(f, "first"));
  // The second write takes the replacing path, as "p" now exists.
  ASSERT_TRUE(writePrivateFile(f, "second, longer"));
  ::umask(old);
  EXPECT_EQ(readText(f), "second, longer");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary was renamed to "p", so a second name here would mean that it was copied or left
  // behind.
  EXPECT_EQ(namesIn(s.path), std::set<std::string>{"p"});

  // A file that must be new is never replaced.
  auto again = writeNewPrivateFile(f, "again");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().wrapsCondition(std::errc::file_exists));
  EXPECT_EQ(readText(f), "second, longer");
  ASSERT_TRUE(writeNewPrivateFile(s.path + "/fresh", "new"));
  EXPECT_EQ(readText(s.path + "/fresh"), "new");
  // The refused write had already filled a temporary by the time the rename failed; its absence
  // shows that the failure path removes it.
  EXPECT_EQ(namesIn(s.path), (std::set<std::string>{"fresh", "p"}));
}

TEST(Platform, TheUsualFileModeFollowsTheUmask) {
  // umask can't be read without setting it, so this call is there to learn the old value; the loop
  // sets its own.
  const mode_t old = ::umask(022);
  // For example 0666 with 027 taken away is 0640: the group loses write, others lose everything.
  for (auto [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {027, 0640}, {077, 0600}, {0, 0666}}) {
    ::umask(mask);
    // 022 is also what usualFileMode falls back to, so it is the other three rows that prove the
    // mask was read.
    EXPECT_EQ(usualFileMode(), mode) << std::oct << mask;
  }
  ::umask(old);
}

TEST(Platform, PrivateFilesNeverWriteThroughALink) {
  scratch s;
  const std::string target = s.path + "/target";
  std::ofstream(target) << "keep";
  // At the final name: a new file is refused, a replacement replaces the link itself.
  fs::create_symlink(target, s.path + "/link");
  EXPECT_FALSE(writeNewPrivateFile(s.path + "/link", "x"));
  // A link to nothing still occupies its name. A create that followed it would make "absent",
  // which is checked below.
  fs::create_symlink(s.path + "/absent", s.path + "/dangling");
  EXPECT_FALSE(writeNewPrivateFile(s.path + "/dangling", "x"));
  EXPECT_FALSE(fs::exists(s.path + "/absent"));
  ASSERT_TRUE(writePrivateFile(s.path + "/link", "mine"));
  EXPECT_FALSE(fs::is_symlink(s.path + "/link"));
  EXPECT_EQ(readText(s.path + "/link"), "mine");
  EXPECT_EQ(readText(target), "keep");

  // At the temporary name: the write fails and touches neither file.
  const std::string f = s.path + "/store";
  ASSERT_TRUE(writePrivateFile(f, "old"));
  // The usual temporary name is random and can't be occupied beforehand, so the test passes a
  // fixed one to writePrivateFileVia.
  fs::create_symlink(target, s.path + "/.store.planted");
  auto planted = writePrivateFileVia(f, "new", existing::replace, ".store.planted");
  ASSERT_FALSE(planted);
  // An exclusive create fails on a link whatever it leads to. That return comes before the
  // clean-up, so the planted link is still there afterwards.
  EXPECT_TRUE(planted.error().wrapsCondition(std::errc::file_exists)) << planted.error().message;
  EXPECT_EQ(readText(f), "old");
  EXPECT_EQ(readText(target), "keep");
  EXPECT_TRUE(fs::is_symlink(s.path + "/.store.planted"));

  // The log appends to no link either.
  fs::create_symlink(target, s.path + "/log");
  auto through = appendPrivate(s.path + "/log", "one\n");
  ASSERT_FALSE(through);
  // O_NOFOLLOW makes the open fail with ELOOP, before a byte is written.
  EXPECT_TRUE(through.error().wrapsCondition(std::errc::too_many_symbolic_link_levels))
      << through.error().message;
  EXPECT_EQ(readText(target), "keep");
}

TEST(Platform, AFailedPrivateWriteKeepsTheOldFile) {
  scratch s;
  const std::string f = s.path + "/store";
  ASSERT_TRUE(writePrivateFile(f, "old"));
  // A child process whose files may not grow past 4 bytes: the write fails
  // half-way, as on a full disk.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // SIGXFSZ would end the child by default; ignored, it lets the write return EFBIG. The child
  // reports through its exit code and leaves with _exit, so that `s` is not destroyed there and
  // the folder stays for the parent's checks.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Both the soft and the hard limit are lowered, in the child alone. The text has 32 bytes, so
    // it can't fit.
    rlimit small{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = writePrivateFile(f, "a good deal more than four bytes");
    ::_exit(!r && r.error().wrapsCondition(std::errc::file_too_large) ? 0 : 1);
  }
  int status = 0;
  // Waiting comes first: the checks below need the child to be finished with the folder.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail with EFBIG";
  EXPECT_EQ(readText(f), "old");
  // The half-written temporary must be gone as well.
  EXPECT_EQ(namesIn(s.path), std::set<std::string>{"store"});
}

TEST(Platform, PrivateLogAppends) {
  scratch s;
  ASSERT_TRUE(appendPrivate(s.path + "/log", "one\n"));
  // The first call created the file, this one must add to its end.
  ASSERT_TRUE(appendPrivate(s.path + "/log", "two\n"));
  EXPECT_EQ(readText(s.path + "/log"), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat((s.path + "/log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(stderrPresent());
}

}  // namespace
}  // namespace tarvolin::platform
