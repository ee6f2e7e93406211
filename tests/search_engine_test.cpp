// Searches, folder sizes and permission changes through the running engine:
// on this computer, on a real sshd and on vsftpd and pure-ftpd, with the
// registry's progress and early stops, links never entered and SITE CHMOD
// allowed or refused by the server.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::codeOf;

// Creates the parent folders first, because an ofstream does not create them and would write
// nothing. The default content is one byte, which the folder size counts rely on.
void writeAt(const std::string& path, const std::string& content = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << content;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// but keeps setuid, setgid and sticky next to the permission bits, so 04755 can be compared whole.
// When the lstat fails the expectation is recorded and the zeroed struct gives 0.
unsigned modeAt(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Hands the tree at `path` to the server's account, so that its sessions may
// change the modes the test made as root.
void ownedBy(const std::string& path, const char* user) {
  // A fatal assertion here leaves this helper alone: the calling test is marked as failed but goes
  // on running.
  struct passwd* pw = ::getpwnam(user);
  ASSERT_NE(pw, nullptr);
  // The iterator below does not yield its own starting folder, so that one is handed over here.
  // lchown changes a link itself, not what it points to, and the iterator does not enter linked
  // folders by default, so the loop link in the tree cannot trap it.
  ASSERT_EQ(::lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
  for (const auto& e : fs::recursive_directory_iterator(path))
    ASSERT_EQ(::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
}

// A multiset ignores the order of the matches but keeps duplicates, so a folder walked twice shows
// up as a repeated name. An error answer, or one whose matches are null, gives an empty set, which
// is why callers check codeOf first where they need to tell these apart.
std::multiset<std::string> matchNames(const json::value& answer) {
  std::multiset<std::string> names;
  const json::value* s = answer.is_object() ? answer.as_object().if_contains("search") : nullptr;
  if (s == nullptr || !s->as_object().at("matches").is_array()) return names;
  for (const auto& m : s->as_object().at("matches").as_array())
    names.insert(json::value_to<std::string>(m.at("name")));
  return names;
}

// A tree with matches at two levels, a link to a folder and a loop.
void searchTree(const std::string& root) {
  // The content lengths are the byte counts checked later: 5 + 3 + 1 = 9 for the three files
  // outside the "outside" folder, and 5 + 3 = 8 for docs alone. Changing a text here changes those
  // sums.
  writeAt(root + "/docs/report.txt", "12345");
  writeAt(root + "/docs/deeper/Report.md", "123");
  writeAt(root + "/notes.txt", "1");
  writeAt(root + "/outside/report-hidden.txt");
  // This link's own name contains "report", so it is a match itself, while the file behind it must
  // not be reached through it.
  fs::create_directory_symlink(root + "/outside", root + "/docs/report-link");
  // Points back to an ancestor, so a walk that followed links would go round docs and deeper again
  // and again.
  fs::create_directory_symlink(root + "/docs", root + "/docs/deeper/loop");
}

TEST(SearchThroughEngine, LocalSearchesWithProgressEarlyStopsAndSizes) {
  testing::tempFolder dir;
  const std::string root = dir.path() + "/tree";
  searchTree(root);
  fs::remove_all(root + "/outside");  // the link there is broken now: still matched, never entered
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto call = [&](json::object body) { return testing::apiJson(engine, body); };
  // The path is sent with a trailing slash on purpose; the answers below must give the root
  // without it.
  auto search = [&](const std::string& id, const std::string& pattern, const std::string& mode) {
    return call({{"action", "search"},
                 {"searchId", id},
                 {"side", "local"},
                 {"path", root + "/"},
                 {"pattern", pattern},
                 {"mode", mode}});
  };

  // With an empty mode the pattern is found anywhere in a name and case is ignored: "report" also
  // finds "Report.md".
  auto found = search("s-1", "report", "");
  ASSERT_EQ(codeOf(found), "") << json::serialize(found);
  EXPECT_EQ(matchNames(found), (std::multiset<std::string>{"report.txt", "Report.md", "report-link"}));
  EXPECT_EQ(found.at("search").at("root"), json::value(root));
  EXPECT_EQ(found.at("search").at("truncated"), json::value(false));
  // The anchors hold for the entry's name, not its path: Report.md lies two folders down and still
  // matches "^REP". Case is ignored for a regex too.
  auto regex = search("s-2", "^REP.*\\.md$", "regex");
  EXPECT_EQ(matchNames(regex), (std::multiset<std::string>{"Report.md"})) << json::serialize(regex);
  // An unclosed bracket is an invalid glob and must come back as an error code, not as a search
  // with no matches.
  EXPECT_EQ(codeOf(search("s-3", "[", "glob")), codes::searchInvalidPattern);

  // Asking about an id with no running search is not an error. The answer has null matches and
  // zero scanned, which differs from the empty array of a search that was stopped.
  auto idle = call({{"action", "search-progress"}, {"searchId", "not-running"}});
  ASSERT_TRUE(idle.as_object().contains("search")) << json::serialize(idle);
  EXPECT_TRUE(idle.at("search").at("matches").is_null());
  EXPECT_EQ(idle.at("search").at("scanned"), json::value(0));
  EXPECT_EQ(idle.at("search").at("truncated"), json::value(false));
  // An id with a space gets an empty object from both actions. A cancel with a usable id answers
  // the same, so the answer alone does not show that a stop was recorded; the searches that follow
  // do.
  EXPECT_EQ(call({{"action", "search-progress"}, {"searchId", "has space"}}), json::value(json::object{}));
  EXPECT_EQ(call({{"action", "cancel-search"}, {"searchId", "has space"}}), json::value(json::object{}));

  // A stop that arrives before its search: the search answers at once.
  EXPECT_EQ(call({{"action", "cancel-search"}, {"searchId", "early"}}), json::value(json::object{}));
  // Reuses the id just cancelled. Zero scanned shows that the tree was not walked, yet the root is
  // still filled in and matches is an empty array.
  auto early = search("early", "report", "");
  ASSERT_EQ(codeOf(early), "") << json::serialize(early);
  EXPECT_EQ(early.at("search").at("truncated"), json::value(true));
  EXPECT_EQ(early.at("search").at("reason"), json::value("stopped"));
  EXPECT_EQ(early.at("search").at("scanned"), json::value(0));
  EXPECT_EQ(early.at("search").at("root"), json::value(root));
  EXPECT_TRUE(early.at("search").at("matches").as_array().empty());

  // After 33 early stops the first is forgotten.
  for (int i = 0; i <= 32; ++i) call({{"action", "cancel-search"}, {"searchId", "e" + std::to_string(i)}});
  // The loop sent e0 to e32, which is 33 ids. e0 now runs to its end while e1 is still stopped, so
  // the 32 newest stops are kept and the oldest is dropped first.
  auto forgotten = search("e0", "report", "");
  EXPECT_EQ(forgotten.at("search").at("truncated"), json::value(false)) << json::serialize(forgotten);
  auto remembered = search("e1", "report", "");
  EXPECT_EQ(remembered.at("search").at("reason"), json::value("stopped"));

  // The folder is given as its parent plus a name, so "tree" is what gets measured, not the
  // temporary folder around it.
  auto size = call({{"action", "folder-size"},
                    {"sizeId", "z-1"},
                    {"side", "local"},
                    {"path", dir.path()},
                    {"name", "tree"}});
  ASSERT_EQ(codeOf(size), "") << json::serialize(size);
  const auto& s = size.at("folderSize");
  // The files are report.txt, Report.md and notes.txt; the folders are docs and deeper, as "tree"
  // itself is not counted. The "outside" folder was removed above.
  EXPECT_EQ(s.at("files"), json::value(3));
  EXPECT_EQ(s.at("folders"), json::value(2));
  EXPECT_EQ(s.at("skipped"), json::value(2)) << "the two links";
  EXPECT_EQ(s.at("bytes"), json::value(9));
  EXPECT_EQ(s.at("truncated"), json::value(false));

  // The early stop works for sizes as well: z-2 is cancelled before it starts, so its answer comes
  // back stopped with no files counted.
  EXPECT_EQ(call({{"action", "cancel-folder-size"}, {"sizeId", "z-2"}}), json::value(json::object{}));
  auto stopped = call({{"action", "folder-size"},
                       {"sizeId", "z-2"},
                       {"side", "local"},
                       {"path", dir.path()},
                       {"name", "tree"}});
  EXPECT_EQ(stopped.at("folderSize").at("reason"), json::value("stopped")) << json::serialize(stopped);
  EXPECT_EQ(stopped.at("folderSize").at("files"), json::value(0));
  // A name of ".." would measure the parent of the given path, so it has to be refused as a name.
  auto climbing =
      call({{"action", "folder-size"}, {"sizeId", "z-3"}, {"side", "local"}, {"path", root}, {"name", ".."}});
  EXPECT_EQ(codeOf(climbing), codes::sizeInvalid);
  // The link is broken at this point, and it is still refused for being a link, not reported as
  // missing.
  auto linked = call({{"action", "folder-size"},
                      {"sizeId", "z-4"},
                      {"side", "local"},
                      {"path", root + "/docs"},
                      {"name", "report-link"}});
  EXPECT_EQ(codeOf(linked), codes::treeSpecialFile);
}

TEST(SearchThroughEngine, ServerSearchesSizesAndPermissionsOverSftp) {
  auto server = testing::startSshd();
  ASSERT_NE(server, nullptr);
  const std::string root = server->accountFolder("share");
  searchTree(root);
  // The test writes the tree under its own account, and a server lets a file's owner change its
  // mode, so the permission steps below depend on this.
  ownedBy(root, testing::sshTestUser);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  auto call = [&](json::object body) { return testing::callOnTab(engine, tab, std::move(body)); };

  // Here "outside" still exists, so report-hidden.txt is found through its real folder. Had the
  // link been followed too, the name would appear twice and the multisets would differ.
  auto found = call({{"action", "search"},
                     {"searchId", "r-1"},
                     {"side", "remote"},
                     {"path", root},
                     {"pattern", "REPORT*"},
                     {"mode", "glob"}});
  ASSERT_EQ(codeOf(found), "") << json::serialize(found);
  // The folder behind the link is searched once, where it really is.
  EXPECT_EQ(matchNames(found),
            (std::multiset<std::string>{"report.txt", "Report.md", "report-link", "report-hidden.txt"}));
  EXPECT_EQ(found.at("search").at("root"), json::value(root));
  // With caseSensitive set, the capital R leaves out report.txt, report-link and
  // report-hidden.txt. No mode is sent, and the pattern is still found inside the name.
  auto exact = call({{"action", "search"},
                     {"searchId", "r-2"},
                     {"side", "remote"},
                     {"path", root},
                     {"pattern", "Report"},
                     {"caseSensitive", true}});
  EXPECT_EQ(matchNames(exact), (std::multiset<std::string>{"Report.md"}));
  // A missing start folder fails the whole search with a code and a stage, so it cannot be
  // mistaken for an empty result.
  auto missing = call({{"action", "search"},
                       {"searchId", "r-3"},
                       {"side", "remote"},
                       {"path", root + "/none"},
                       {"pattern", "x"}});
  EXPECT_EQ(codeOf(missing), codes::sftpPathNotFound);
  EXPECT_EQ(missing.at("error").at("stage"), json::value("Search server folder"));

  // Measures docs alone: two files of 5 and 3 bytes, the folder deeper, and two skipped links,
  // report-link and loop.
  auto size = call(
      {{"action", "folder-size"}, {"sizeId", "r-z"}, {"side", "remote"}, {"path", root}, {"name", "docs"}});
  ASSERT_EQ(codeOf(size), "") << json::serialize(size);
  EXPECT_EQ(size.at("folderSize").at("files"), json::value(2));
  EXPECT_EQ(size.at("folderSize").at("folders"), json::value(1));
  EXPECT_EQ(size.at("folderSize").at("skipped"), json::value(2));
  EXPECT_EQ(size.at("folderSize").at("bytes"), json::value(8));
  // Unlike in the local test, this link leads to an existing folder, and it is refused all the
  // same.
  auto linked = call({{"action", "folder-size"},
                      {"sizeId", "r-l"},
                      {"side", "remote"},
                      {"path", root + "/docs"},
                      {"name", "report-link"}});
  EXPECT_EQ(codeOf(linked), codes::treeSpecialFile);

  // `kind` is what the caller believes the entry to be; the engine compares it with what is really
  // there and answers entryChanged when they differ.
  auto chmod = [&](const std::string& name, const std::string& kind, int mode, json::object extra) {
    json::object body{
        {"action", "chmod-remote"}, {"path", root}, {"name", name}, {"kind", kind}, {"chmodMode", mode}};
    // Extra keys replace those already in the body, which lets a later call send another `path`.
    for (auto& kv : extra) body[kv.key()] = kv.value();
    return call(std::move(body));
  };
  // The total of 2 is the two files, since applyTo leaves out docs and deeper; the two links are
  // counted as skipped. The 0644 and 0755 expected here and below are what a umask of 022 leaves
  // of 0666 and 0777.
  auto preview = chmod("docs", "folder", 0700, {{"recursive", true}, {"dryRun", true}, {"applyTo", "files"}});
  ASSERT_EQ(codeOf(preview), "") << json::serialize(preview);
  EXPECT_EQ(preview.at("chmod").at("total"), json::value(2));
  EXPECT_EQ(preview.at("chmod").at("skipped"), json::value(2));
  EXPECT_EQ(preview.at("chmod").at("items").as_array().size(), 2u);
  EXPECT_EQ(modeAt(root + "/docs/report.txt"), 0644u) << "a dry run changes nothing";

  // Must follow the dry run, whose check needs the untouched 0644. A mode of 0600 has no execute
  // bit, so setting it on the folders as well would keep the account from entering them.
  auto applied = chmod("docs", "folder", 0600, {{"recursive", true}, {"applyTo", "files"}});
  ASSERT_EQ(codeOf(applied), "") << json::serialize(applied);
  EXPECT_EQ(applied.at("chmod").at("changed"), json::value(2));
  EXPECT_EQ(modeAt(root + "/docs/report.txt"), 0600u);
  EXPECT_EQ(modeAt(root + "/docs/deeper/Report.md"), 0600u);
  EXPECT_EQ(modeAt(root + "/outside/report-hidden.txt"), 0644u) << "nothing behind a link changes";
  EXPECT_EQ(modeAt(root + "/docs"), 0755u) << "only files were asked for";

  // 04755 carries the setuid bit. It is refused until allowSpecial is sent, and then the same mode
  // is set in full.
  EXPECT_EQ(codeOf(chmod("notes.txt", "file", 04755, {})), codes::chmodSpecialBits);
  auto special = chmod("notes.txt", "file", 04755, {{"allowSpecial", true}});
  ASSERT_EQ(codeOf(special), "") << json::serialize(special);
  EXPECT_EQ(modeAt(root + "/notes.txt"), 04755u);
  // A link to a folder does not pass as a folder, and neither does a plain file on the next line.
  EXPECT_EQ(codeOf(chmod("report-link", "folder", 0700, {{"path", root + "/docs"}})), codes::entryChanged);
  EXPECT_EQ(codeOf(chmod("notes.txt", "folder", 0700, {})), codes::entryChanged);
}

// FTP and FTPS searches and changes on a tab's connection.
class SearchThroughFTP : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pure-ftpd") {
      // GTEST_SKIP returns from SetUp and the test body is not run, so a machine without this
      // server reports a skip and not a failure.
      if (testing::pureFtpdProgram().empty()) GTEST_SKIP() << "pure-ftpd is not installed";
      server = testing::startPureFtpd();
    } else {
      server = testing::startVsftpd();
    }
    // A fatal failure in SetUp also keeps the test body from running, so the body may use `server`
    // without checking it.
    ASSERT_NE(server, nullptr);
    // The same three files and sizes as in searchTree, but with no links and no "outside" folder.
    server->put("site/docs/report.txt", "12345");
    server->put("site/docs/deeper/Report.md", "123");
    server->put("site/notes.txt", "1");
  }
  // Belongs to the fixture, so it outlives the engine, which is a local of the test body.
  std::unique_ptr<testing::ftpTestServer> server;
};

TEST_P(SearchThroughFTP, SearchesSizesAndSiteChmod) {
  const std::string root = server->root() + "/site";
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectFtpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  auto call = [&](json::object body) { return testing::callOnTab(engine, tab, std::move(body)); };

  auto found = call(
      {{"action", "search"}, {"searchId", "f-1"}, {"side", "remote"}, {"path", root}, {"pattern", "report"}});
  ASSERT_EQ(codeOf(found), "") << json::serialize(found);
  EXPECT_EQ(matchNames(found), (std::multiset<std::string>{"report.txt", "Report.md"}));
  // Measures "site" from its parent: three files of 5 + 3 + 1 = 9 bytes, and the folders docs and
  // deeper.
  auto size = call({{"action", "folder-size"},
                    {"sizeId", "f-z"},
                    {"side", "remote"},
                    {"path", server->root()},
                    {"name", "site"}});
  ASSERT_EQ(codeOf(size), "") << json::serialize(size);
  EXPECT_EQ(size.at("folderSize").at("files"), json::value(3));
  EXPECT_EQ(size.at("folderSize").at("folders"), json::value(2));
  EXPECT_EQ(size.at("folderSize").at("bytes"), json::value(9));

  // Without applyTo both files and folders change, and the named folder counts too: docs,
  // report.txt, deeper and Report.md make 4. 0700 keeps the execute bit, so the folders can still
  // be entered during the walk.
  auto chmod = call({{"action", "chmod-remote"},
                     {"path", root},
                     {"name", "docs"},
                     {"kind", "folder"},
                     {"chmodMode", 0700},
                     {"recursive", true}});
  ASSERT_EQ(codeOf(chmod), "") << json::serialize(chmod);
  EXPECT_EQ(chmod.at("chmod").at("changed"), json::value(4));
  EXPECT_EQ(modeAt(root + "/docs/report.txt"), 0700u);
  EXPECT_EQ(modeAt(root + "/docs/deeper"), 0700u);
  EXPECT_EQ(modeAt(root + "/docs"), 0700u);
  // Zero is a real mode that takes away every permission, and must not be treated as a mode left
  // out.
  auto zero = call({{"action", "chmod-remote"},
                    {"path", root},
                    {"name", "notes.txt"},
                    {"kind", "file"},
                    {"chmodMode", 0}});
  ASSERT_EQ(codeOf(zero), "") << json::serialize(zero);
  EXPECT_EQ(modeAt(root + "/notes.txt"), 0u);

  // The listing reads the modes back.
  auto listed = call({{"action", "remote"}, {"path", root}});
  ASSERT_EQ(codeOf(listed), "") << json::serialize(listed);
  // Without this flag the loop would pass silently if notes.txt were not in the listing.
  bool sawNotes = false;
  for (const auto& e : listed.at("list").at("entries").as_array()) {
    if (e.at("name") != json::value("notes.txt")) continue;
    sawNotes = true;
    EXPECT_EQ(e.at("mode"), json::value(0)) << json::serialize(e);
  }
  EXPECT_TRUE(sawNotes);
  // An entry that no longer exists gets the same code as one whose kind differs.
  EXPECT_EQ(codeOf(call({{"action", "chmod-remote"},
                         {"path", root},
                         {"name", "gone.txt"},
                         {"kind", "file"},
                         {"chmodMode", 0644}})),
            codes::entryChanged);
}

// SetUp compares the value with "pure-ftpd" and starts vsftpd for anything else, so a new name
// here needs its own branch there.
INSTANTIATE_TEST_SUITE_P(Servers, SearchThroughFTP, ::testing::Values("vsftpd", "pure-ftpd"));

TEST(ChmodThroughVsftpd, AServerWithoutSiteChmodChangesNothing) {
  testing::vsftpdOptions opts;
  opts.chmodEnable = false;
  auto server = testing::startVsftpd(opts);
  ASSERT_NE(server, nullptr);
  server->put("site/a.txt", "x");
  const std::string file = server->root() + "/site/a.txt";
  // Read from disk before the request, so the final check does not depend on the mode that put
  // leaves.
  const unsigned before = modeAt(file);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectFtpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  // The file exists and its kind is right, so the refusal comes from the server's missing SITE
  // CHMOD and not from entryChanged.
  auto refused = testing::callOnTab(engine, tab,
                                    {{"action", "chmod-remote"},
                                     {"path", server->root() + "/site"},
                                     {"name", "a.txt"},
                                     {"kind", "file"},
                                     {"chmodMode", 0600}});
  EXPECT_EQ(codeOf(refused), codes::chmodUnavailable) << json::serialize(refused);
  EXPECT_EQ(refused.at("error").at("stage"), json::value("Change permissions"));
  EXPECT_EQ(modeAt(file), before);
}

}  // namespace
}  // namespace tarvolin
