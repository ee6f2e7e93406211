/*
 * Tests the choice of browser, the launch filter and the forwarding page without opening a window.
 * launchRecorder supplies a starter and a shell call that note their input and succeed or fail on
 * request, so a case can compare both the outcome and which of the two was called. The browser
 * search runs over a made-up set of files, while the page tests write real files into a temporary
 * folder.
 */
#include "engine/window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/engine_process.h"

namespace tarvolin {
namespace {

using testing::readFile;
using testing::tempFolder;

// The returned functions hold a pointer to the recorder, so it has to outlive them. They note a
// call before deciding its result, so failed attempts count too.
struct launchRecorder {
  std::vector<std::string> programs;
  std::vector<std::vector<std::string>> args;
  std::vector<std::string> shellTargets;
  bool startWorks = true;
  bool shellWorks = true;

  programStarter starter() {
    return [this](const std::string& p, const std::vector<std::string>& a) -> result<windowWait> {
      programs.push_back(p);
      args.push_back(a);
      if (!startWorks) return fail(systemError(ENOENT, "start " + p));
      return windowWait([](std::stop_token) { return true; });
    };
  }
  shellCall shell() {
    return [this](const std::string& t) -> status {
      shellTargets.push_back(t);
      if (!shellWorks) return fail(makeError(errorKind::other, "xdg-open failed (3)"));
      return {};
    };
  }
};

// Once a browser has started, the shell must stay untouched, for root and for other users alike.
TEST(Window, BrowserGetsExactlyItsArguments) {
  struct row {
    bool root;
    std::vector<std::string> args;
  };
  const row rows[] = {
      {false,
       {"--app=file:///s/p.html", "--user-data-dir=/s/EdgeProfile", "--no-first-run",
        "--no-default-browser-check"}},
      {true,
       {"--app=file:///s/p.html", "--user-data-dir=/s/EdgeProfile", "--no-first-run",
        "--no-default-browser-check", "--no-sandbox"}},
  };
  for (const auto& r : rows) {
    launchRecorder rec;
    auto out = launchUI("/opt/b/chromium", "/s", "file:///s/p.html", rec.starter(), rec.shell(), r.root);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->browserUsed);
    EXPECT_TRUE(out->wait.has_value());
    // Fatal on a mismatch, because the next line indexes the first recorded call.
    ASSERT_EQ(rec.programs, std::vector<std::string>{"/opt/b/chromium"});
    EXPECT_EQ(rec.args[0], r.args);
    EXPECT_TRUE(rec.shellTargets.empty());
  }
}

// A failed start is followed by one shell call with the same address, and the shell's own error
// text is replaced by the general one.
TEST(Window, FallsBackToTheDefaultBrowserThenFails) {
  struct row {
    const char* name;
    std::string browser;
    bool startWorks, shellWorks;
    bool ok;
    size_t starts, shells;
  };
  // The last two columns count starts and shell calls: an empty browser name gives 0 starts even
  // where startWorks is true.
  const row rows[] = {
      {"no browser found", "", true, true, true, 0, 1},
      {"browser does not start", "/opt/b/chromium", false, true, true, 1, 1},
      {"neither works", "/opt/b/chromium", false, false, false, 1, 1},
      {"no browser, no default", "", true, false, false, 0, 1},
  };
  for (const auto& r : rows) {
    launchRecorder rec;
    rec.startWorks = r.startWorks;
    rec.shellWorks = r.shellWorks;
    auto out = launchUI(r.browser, "/s", "file:///s/p.html", rec.starter(), rec.shell(), false);
    EXPECT_EQ(out.has_value(), r.ok) << r.name;
    if (out) {
      EXPECT_FALSE(out->wait.has_value()) << r.name;
      EXPECT_FALSE(out->browserUsed) << r.name;
    } else {
      EXPECT_EQ(out.error().message, "Tarvolin could not open its window") << r.name;
    }
    EXPECT_EQ(rec.programs.size(), r.starts) << r.name;
    EXPECT_EQ(rec.shellTargets, std::vector<std::string>(r.shells, "file:///s/p.html")) << r.name;
  }
}

TEST(Window, LauncherOpensOnlyTheOpenVerbWithOneTarget) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    bool opens;
  };
  // Only the first row has the right size, program and verb; the others fail one of these tests
  // and must not reach the opener.
  const row rows[] = {
      {"open a file", {"ShellExecuteW", "open", "/tmp/edit/a b.txt"}, true},
      {"four arguments", {"ShellExecuteW", "open", "/tmp/a.txt", "extra"}, false},
      {"verb edit", {"ShellExecuteW", "edit", "/tmp/a.txt"}, false},
      {"another program", {"xdg-open", "open", "/tmp/a.txt"}, false},
      {"no target", {"ShellExecuteW", "open"}, false},
      {"nothing", {}, false},
  };
  for (const auto& r : rows) {
    launchRecorder rec;
    auto out = runLauncher(r.args, rec.shell());
    if (r.opens) {
      EXPECT_TRUE(out) << r.name;
      EXPECT_EQ(rec.shellTargets, std::vector<std::string>{r.args[2]}) << r.name;
    } else {
      ASSERT_FALSE(out) << r.name;
      EXPECT_EQ(out.error().message, "unsupported launch") << r.name;
      EXPECT_TRUE(rec.shellTargets.empty()) << r.name;
    }
  }
  // The opener's failure is the launcher's, and a NUL never reaches it.
  launchRecorder failing;
  failing.shellWorks = false;
  auto refused = runLauncher({"ShellExecuteW", "open", "/tmp/a.txt"}, failing.shell());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "xdg-open failed (3)");
  launchRecorder nul;
  // The length 8 keeps the NUL and the "b" after it; without it the text would end at "/tmp/a".
  EXPECT_FALSE(runLauncher({"ShellExecuteW", "open", std::string("/tmp/a\0b", 8)}, nul.shell()));
  EXPECT_FALSE(shellExecute("edit", "/tmp/a.txt", nul.shell()));
  EXPECT_TRUE(nul.shellTargets.empty());
}

TEST(Window, SearchTakesTheFirstNameInOrderOverThePath) {
  struct row {
    const char* name;
    std::set<std::string> present;
    std::string path;
    std::string found;
  };
  // In the second row chromium is looked for in /a and /b before google-chrome is tried at all. In
  // "rel::/c" both the relative folder and the empty element are passed over.
  const row rows[] = {
      {"edge first", {"/b/chromium", "/a/msedge"}, "/a:/b", "/a/msedge"},
      {"name order beats path order", {"/a/google-chrome", "/b/chromium"}, "/a:/b", "/b/chromium"},
      {"microsoft-edge before chromium", {"/a/chromium", "/a/microsoft-edge"}, "/a", "/a/microsoft-edge"},
      {"first folder holding the name", {"/a/chromium", "/b/chromium"}, "/b:/a", "/b/chromium"},
      {"relative folders are skipped", {"rel/chromium", "/c/google-chrome"}, "rel::/c", "/c/google-chrome"},
      {"nothing", {"/a/firefox"}, "/a", ""},
  };
  for (const auto& r : rows) {
    // The set plays the file system: a path is executable when the row lists it.
    browserSearch s{[&] { return r.path; }, [&](const std::string& p) { return r.present.count(p) > 0; }};
    EXPECT_EQ(s.find(), r.found) << r.name;
  }
}

TEST(Window, ForwardingPageIsPrivateAndLeadsToTheLink) {
  tempFolder dir;
  // Holds no character that either escaping changes, so the page must contain it unchanged in both
  // places.
  const std::string target = "http://127.0.0.1:4242/launch?code=0123456789abcdef0123456789abcdef";
  auto page = forwardingPage::write(dir.path(), target);
  ASSERT_TRUE(page);
  const std::string path = (*page)->path();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path());
  EXPECT_EQ((*page)->url(), "file://" + path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string html = readFile(path);
  EXPECT_NE(html.find("content=\"0;url=" + target + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("location.replace(\"" + target + "\")"), std::string::npos) << html;

  (*page)->remove();
  EXPECT_FALSE(std::filesystem::exists(path));
  (*page)->remove();  // a second removal is harmless
}

TEST(Window, ForwardingPageEscapesItsTarget) {
  tempFolder dir;
  // Copied as it is, the quote and bracket would close the attribute and the tag would start a
  // script of its own.
  auto page = forwardingPage::write(dir.path(), "http://x/\"><script>alert(1)</script>");
  ASSERT_TRUE(page);
  std::string html = readFile((*page)->path());
  EXPECT_EQ(html.find("<script>alert"), std::string::npos) << html;
  // In the page's own markup a line break follows each quote and bracket pair, so this sequence
  // could come only from the target.
  EXPECT_EQ(html.find("\"><"), std::string::npos) << html;
}

TEST(Window, ForwardingPageGoesWithItsOwner) {
  tempFolder dir;
  std::string path;
  {
    auto page = forwardingPage::write(dir.path(), "http://x/");
    ASSERT_TRUE(page);
    // Copied, since the page object and its path are gone after the block.
    path = (*page)->path();
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(forwardingPage::write(dir.path() + "/missing", "http://x/"));
}

}  // namespace
}  // namespace tarvolin
