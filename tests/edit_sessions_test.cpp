// Edit sessions through the built engine over HTTP against a real sshd and
// vsftpd: the private copy and its folder, saves through the built-in
// editor's actions, uploads that replace the server file, the conflicts that
// refuse them (a changed and a deleted server file) until forced, copies that
// are no longer the file the engine left, the permission mode an FTP upload
// keeps, and the clean-up of folders an earlier run left behind.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>

#include "core/problem_codes.h"
#include "ftp/scripted_ftp.h"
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
using testing::readFile;
using testing::writeFile;

// Gives `path` to `user`, so that the server's sessions may replace it.
void giveEditFileTo(const std::string& path, const char* user) {
  struct passwd* pw = ::getpwnam(user);
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(::lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
}

// Moves a file's modification time by `seconds`, so a change of the same size
// is still a change.
void shiftTime(const std::string& path, int seconds) {
  auto t = fs::last_write_time(path);
  fs::last_write_time(path, t + std::chrono::seconds(seconds));
}

std::string copyPath(const testing::engineProcess& engine, const json::value& edit) {
  return engine.dataFolder() + "/edit/" + std::string(edit.at("id").as_string()) + "/" +
         std::string(edit.at("name").as_string());
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

json::value startEdit(const testing::engineProcess& engine, const testing::engineTab& tab,
                      const std::string& folder, const std::string& name) {
  return testing::callOnTab(engine, tab,
                            {{"action", "edit-start"}, {"path", folder}, {"name", name}, {"kind", "file"}});
}

json::value uploadEdit(const testing::engineProcess& engine, const testing::engineTab& tab,
                       const json::value& edit, bool force = false) {
  json::object body{{"action", "edit-upload"}, {"id", edit.at("id")}, {"connectionId", tab.connectionId}};
  if (force) body["force"] = true;
  return testing::apiJson(engine, body);
}

const json::object& sessionIn(const json::value& status, const json::value& edit) {
  for (const auto& s : status.at("edits").as_array()) {
    if (s.at("id") == edit.at("id")) return s.as_object();
  }
  static const json::object none;
  ADD_FAILURE() << "no session " << json::serialize(edit) << " in " << json::serialize(status);
  return none;
}

class EditSessionsOverSFTP : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::startSshd();
    ASSERT_TRUE(server);
    folder = server->accountFolder("share");
    engine = std::make_unique<testing::engineProcess>();
    ASSERT_TRUE(engine->hasAddress()) << engine->stderrText();
    tab = testing::connectSftpTab(*engine, *server);
    ASSERT_TRUE(tab.connected()) << tab.failure;
  }

  std::string serverFile(const std::string& name, const std::string& content) {
    const std::string path = folder + "/" + name;
    writeFile(path, content);
    giveEditFileTo(path, testing::sshTestUser);
    return path;
  }

  json::value call(const json::object& body) { return testing::apiJson(*engine, body); }

  std::unique_ptr<testing::sshdServer> server;
  std::string folder;
  std::unique_ptr<testing::engineProcess> engine;
  testing::engineTab tab;
};

TEST_F(EditSessionsOverSFTP, ACopyIsEditedSavedAndUploadedOverTheServerFile) {
  const std::string path = serverFile("12:30.log", "first\nsecond\n");
  ::chmod(path.c_str(), 0640);
  auto started = startEdit(*engine, tab, folder, "12:30.log");
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  const json::value edit = started.at("edit");
  EXPECT_TRUE(std::string(edit.at("id").as_string()).size() == 32);
  EXPECT_EQ(edit.at("path").as_string(), folder + "/12:30.log");
  EXPECT_EQ(edit.at("protocol").as_string(), "sftp");
  EXPECT_EQ(edit.at("connectionId").as_string(), tab.connectionId);
  EXPECT_EQ(edit.at("server").at("size").to_number<std::int64_t>(), 13);
  EXPECT_FALSE(edit.at("changed").as_bool());
  EXPECT_FALSE(started.as_object().contains("notice"));

  const std::string copy = copyPath(*engine, edit);
  EXPECT_EQ(readFile(copy), "first\nsecond\n");
  EXPECT_EQ(modeOf(copy), 0600);
  EXPECT_EQ(modeOf(fs::path(copy).parent_path().string()), 0700);
  EXPECT_EQ(modeOf(engine->dataFolder() + "/edit"), 0700);

  // The same file on the same tab is the same session, not a second download.
  auto again = startEdit(*engine, tab, folder, "12:30.log");
  EXPECT_EQ(again.at("edit").at("id"), edit.at("id")) << json::serialize(again);

  // The built-in editor reads and saves the copy with its guarded save.
  auto read = call({{"action", "edit-read"}, {"id", edit.at("id")}});
  ASSERT_EQ(codeOf(read), "") << json::serialize(read);
  const json::value doc = read.at("textDoc");
  EXPECT_EQ(doc.at("text").as_string(), "first\nsecond\n");
  auto saved = call({{"action", "edit-write"},
                     {"id", edit.at("id")},
                     {"text", "first\nchanged here\n"},
                     {"lineEnding", doc.at("lineEnding")},
                     {"expectModified", doc.at("modified")},
                     {"expectSize", doc.at("size")},
                     {"expectSha256", doc.at("sha256")}});
  ASSERT_EQ(codeOf(saved), "") << json::serialize(saved);
  EXPECT_TRUE(saved.at("edit").at("changed").as_bool());
  EXPECT_EQ(saved.at("textDoc").at("text").as_string(), "");
  EXPECT_EQ(modeOf(copy), 0600);
  // A save against the document it read before is refused now.
  auto stale = call({{"action", "edit-write"},
                     {"id", edit.at("id")},
                     {"text", "lost\n"},
                     {"lineEnding", doc.at("lineEnding")},
                     {"expectModified", doc.at("modified")},
                     {"expectSize", doc.at("size")},
                     {"expectSha256", doc.at("sha256")}});
  EXPECT_EQ(codeOf(stale), codes::localChanged) << json::serialize(stale);

  auto status = call({{"action", "edit-status"}});
  EXPECT_TRUE(sessionIn(status, edit).at("changed").as_bool()) << json::serialize(status);

  auto uploaded = uploadEdit(*engine, tab, edit);
  ASSERT_EQ(codeOf(uploaded), "") << json::serialize(uploaded);
  EXPECT_EQ(readFile(path), "first\nchanged here\n");
  EXPECT_EQ(modeOf(path), 0640) << "the replaced file keeps its mode";
  const json::value after = uploaded.at("edit");
  EXPECT_FALSE(after.at("changed").as_bool());
  EXPECT_FALSE(after.as_object().contains("uploading"));
  EXPECT_GT(after.at("uploaded").to_number<std::int64_t>(), 0);
  EXPECT_EQ(after.at("server").at("size").to_number<std::int64_t>(), 19);

  // An editor that saves the copy directly is seen by the next poll.
  writeFile(copy, "from another editor\n");
  status = call({{"action", "edit-status"}});
  EXPECT_TRUE(sessionIn(status, edit).at("changed").as_bool());
  uploaded = uploadEdit(*engine, tab, edit);
  ASSERT_EQ(codeOf(uploaded), "") << json::serialize(uploaded);
  EXPECT_EQ(readFile(path), "from another editor\n");

  // Another tab may not upload it.
  auto otherTab = testing::apiJson(
      *engine, {{"action", "edit-upload"}, {"id", edit.at("id")}, {"connectionId", "tab-2"}});
  EXPECT_EQ(codeOf(otherTab), codes::editConnection);

  auto closed = call({{"action", "edit-close"}, {"id", edit.at("id")}});
  EXPECT_EQ(json::serialize(closed), "{}");
  EXPECT_FALSE(fs::exists(fs::path(copy).parent_path()));
  EXPECT_EQ(call({{"action", "edit-status"}}).at("edits").as_array().size(), 0u);
  EXPECT_EQ(codeOf(call({{"action", "edit-read"}, {"id", edit.at("id")}})), codes::editNotFound);
  EXPECT_EQ(json::serialize(call({{"action", "edit-close"}, {"id", edit.at("id")}})), "{}");
}

TEST_F(EditSessionsOverSFTP, AChangedOrDeletedServerFileIsAConflictUntilForced) {
  const std::string path = serverFile("notes.txt", "version one\n");
  auto started = startEdit(*engine, tab, folder, "notes.txt");
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  const json::value edit = started.at("edit");
  const std::string copy = copyPath(*engine, edit);
  writeFile(copy, "my version\n");

  // Someone else changes the server file in the same second, keeping its
  // size (or puts its time back): the bytes tell, and theirs are kept.
  const auto openedTime = fs::last_write_time(path);
  writeFile(path, "VERSION ONE\n");
  fs::last_write_time(path, openedTime);
  auto sameSecond = uploadEdit(*engine, tab, edit);
  ASSERT_EQ(codeOf(sameSecond), codes::editConflict) << json::serialize(sameSecond);
  EXPECT_EQ(sameSecond.at("error").at("conflict").at("openedSize"),
            sameSecond.at("error").at("conflict").at("currentSize"));
  EXPECT_EQ(readFile(path), "VERSION ONE\n") << "the other change is kept";
  EXPECT_EQ(testing::namesIn(folder), std::vector<std::string>{"notes.txt"}) << "no part file is left";

  // Someone else changes the server file, keeping its size.
  writeFile(path, "version two\n");
  shiftTime(path, 120);
  auto refused = uploadEdit(*engine, tab, edit);
  ASSERT_EQ(codeOf(refused), codes::editConflict) << json::serialize(refused);
  const json::value conflict = refused.at("error").at("conflict");
  EXPECT_EQ(conflict.at("openedSize").to_number<std::int64_t>(), 12);
  EXPECT_EQ(conflict.at("currentSize").to_number<std::int64_t>(), 12);
  EXPECT_NE(conflict.at("openedModified"), conflict.at("currentModified"));
  EXPECT_FALSE(conflict.as_object().contains("missing"));
  EXPECT_EQ(readFile(path), "version two\n") << "the other change is kept";
  // The refusal changed nothing: the same conflict again.
  EXPECT_EQ(codeOf(uploadEdit(*engine, tab, edit)), codes::editConflict);

  auto forced = uploadEdit(*engine, tab, edit, true);
  ASSERT_EQ(codeOf(forced), "") << json::serialize(forced);
  EXPECT_EQ(readFile(path), "my version\n");

  // Deleted on the server: a conflict that says so, and force creates it again.
  writeFile(copy, "my second version\n");
  fs::remove(path);
  refused = uploadEdit(*engine, tab, edit);
  ASSERT_EQ(codeOf(refused), codes::editConflict) << json::serialize(refused);
  EXPECT_TRUE(refused.at("error").at("conflict").at("missing").as_bool());
  EXPECT_FALSE(fs::exists(path));
  forced = uploadEdit(*engine, tab, edit, true);
  ASSERT_EQ(codeOf(forced), "") << json::serialize(forced);
  EXPECT_EQ(readFile(path), "my second version\n");

  // A folder where the file was is never replaced, even with force.
  fs::remove(path);
  fs::create_directory(path);
  giveEditFileTo(path, testing::sshTestUser);
  writeFile(copy, "third\n");
  auto folderThere = uploadEdit(*engine, tab, edit, true);
  EXPECT_EQ(codeOf(folderThere), codes::fileRequired) << json::serialize(folderThere);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(EditSessionsOverSFTP, ACopyThatIsNoLongerTheFileTheEngineLeftIsRefused) {
  const std::string path = serverFile("config.ini", "a=1\n");
  auto started = startEdit(*engine, tab, folder, "config.ini");
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  const json::value edit = started.at("edit");
  const std::string copy = copyPath(*engine, edit);
  testing::tempFolder elsewhere;
  const std::string secret = elsewhere / "secret";
  writeFile(secret, "not for the server\n");

  // Replaced by a link to another file: never read, never uploaded.
  fs::remove(copy);
  fs::create_symlink(secret, copy);
  EXPECT_EQ(codeOf(uploadEdit(*engine, tab, edit, true)), codes::editUnsafePath);
  EXPECT_EQ(codeOf(testing::apiJson(*engine, {{"action", "edit-read"}, {"id", edit.at("id")}})),
            codes::editUnsafePath);
  auto status = call({{"action", "edit-status"}});
  EXPECT_TRUE(sessionIn(status, edit).at("missing").as_bool()) << json::serialize(status);
  EXPECT_EQ(readFile(path), "a=1\n");

  // Saved away under another name: the copy is missing.
  fs::remove(copy);
  writeFile(copy + "~", "a=2\n");
  EXPECT_EQ(codeOf(uploadEdit(*engine, tab, edit)), codes::editLocalMissing);
  EXPECT_EQ(readFile(path), "a=1\n");

  // Back under its name, it goes up again, but not while a second link
  // would carry the bytes to a file elsewhere.
  fs::rename(copy + "~", copy);
  const std::string linked = fs::path(copy).parent_path() / "second-link";
  ASSERT_EQ(::link(copy.c_str(), linked.c_str()), 0);
  EXPECT_EQ(codeOf(uploadEdit(*engine, tab, edit, true)), codes::editUnsafePath);
  EXPECT_EQ(readFile(path), "a=1\n");
  fs::remove(linked);
  status = call({{"action", "edit-status"}});
  EXPECT_FALSE(sessionIn(status, edit).contains("missing"));
  EXPECT_TRUE(sessionIn(status, edit).at("changed").as_bool());
  ASSERT_EQ(codeOf(uploadEdit(*engine, tab, edit)), "");
  EXPECT_EQ(readFile(path), "a=2\n");

  // The session's folder replaced by a link is refused too.
  const std::string dir = fs::path(copy).parent_path().string();
  const std::string moved = elsewhere / "moved";
  fs::rename(dir, moved);
  fs::create_directory_symlink(moved, dir);
  EXPECT_EQ(codeOf(uploadEdit(*engine, tab, edit, true)), codes::editUnsafePath);
}

TEST_F(EditSessionsOverSFTP, NamesAndFilesThatCannotBeEditedAreRefusedBeforeAnyDownload) {
  for (const std::string name : {"..", ""}) {
    auto answer = startEdit(*engine, tab, folder, name);
    EXPECT_EQ(codeOf(answer), codes::invalidName) << name << ": " << json::serialize(answer);
  }
  auto folderItem = testing::callOnTab(
      *engine, tab, {{"action", "edit-start"}, {"path", folder}, {"name", "sub"}, {"kind", "folder"}});
  EXPECT_EQ(codeOf(folderItem), codes::invalidName);
  fs::create_directory(folder + "/sub");
  auto listedAsFile = startEdit(*engine, tab, folder, "sub");
  EXPECT_EQ(codeOf(listedAsFile), codes::fileRequired) << json::serialize(listedAsFile);
  EXPECT_EQ(codeOf(startEdit(*engine, tab, folder, "absent.txt")), codes::sftpPathNotFound);
  // Nothing of a refused start stays behind.
  std::error_code ec;
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(engine->dataFolder() + "/edit", ec)) {
    (void)e;
    ++left;
  }
  EXPECT_EQ(left, 0u);

  // Program names are text the built-in editor reads like any other; only
  // the default application is kept from them.
  for (const std::string name : {"deploy.sh", "page.html", "setup.EXE", "logo.SVG", "tool.py"}) {
    serverFile(name, "echo " + name + "\n");
    auto started = startEdit(*engine, tab, folder, name);
    ASSERT_EQ(codeOf(started), "") << name << ": " << json::serialize(started);
    auto read = call({{"action", "edit-read"}, {"id", started.at("edit").at("id")}});
    ASSERT_EQ(codeOf(read), "") << name << ": " << json::serialize(read);
    EXPECT_EQ(read.at("textDoc").at("text").as_string(), "echo " + name + "\n");
  }

  // A name Windows would refuse is an ordinary file here.
  serverFile("aux.c", "int main;\n");
  auto aux = startEdit(*engine, tab, folder, "aux.c");
  ASSERT_EQ(codeOf(aux), "") << json::serialize(aux);
  EXPECT_EQ(readFile(copyPath(*engine, aux.at("edit"))), "int main;\n");
}

TEST(EditSessionsCleanup, FoldersOfEarlierRunsGoOnceAWeekOld) {
  testing::tempFolder data;
  const std::string edits = data / "edit";
  fs::create_directories(edits + "/0123456789abcdef0123456789abcdef");
  writeFile(edits + "/0123456789abcdef0123456789abcdef/old.txt", "old");
  fs::create_directories(edits + "/fedcba9876543210fedcba9876543210");
  writeFile(edits + "/fedcba9876543210fedcba9876543210/recent.txt", "recent");
  writeFile(edits + "/stray", "x");
  const auto eightDays = std::chrono::hours(24 * 8);
  const auto sixDays = std::chrono::hours(24 * 6);
  fs::last_write_time(edits + "/0123456789abcdef0123456789abcdef",
                      fs::file_time_type::clock::now() - eightDays);
  fs::last_write_time(edits + "/stray", fs::file_time_type::clock::now() - eightDays);
  fs::last_write_time(edits + "/fedcba9876543210fedcba9876543210",
                      fs::file_time_type::clock::now() - sixDays);

  testing::engineOptions o;
  o.data = data.path();
  testing::engineProcess engine(o);
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto status = testing::apiJson(engine, {{"action", "edit-status"}});
  ASSERT_EQ(codeOf(status), "") << json::serialize(status);
  EXPECT_EQ(json::serialize(status), R"({"edits":[]})");
  EXPECT_FALSE(fs::exists(edits + "/0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(fs::exists(edits + "/stray"));
  EXPECT_TRUE(fs::exists(edits + "/fedcba9876543210fedcba9876543210/recent.txt"));
}

TEST(EditSessionsRestart, ARestartForgetsSessionsAndKeepsTheirRecentFolders) {
  auto server = testing::startSshd();
  ASSERT_TRUE(server);
  const std::string folder = server->accountFolder("share");
  writeFile(folder + "/kept.txt", "text\n");
  testing::tempFolder data;
  testing::engineOptions o;
  o.data = data.path();
  std::string copy;
  {
    testing::engineProcess engine(o);
    ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
    const testing::engineTab tab = testing::connectSftpTab(engine, *server);
    ASSERT_TRUE(tab.connected()) << tab.failure;
    auto started = startEdit(engine, tab, folder, "kept.txt");
    ASSERT_EQ(codeOf(started), "") << json::serialize(started);
    copy = copyPath(engine, started.at("edit"));
    writeFile(copy, "unsaved work\n");
  }
  testing::engineProcess again(o);
  ASSERT_TRUE(again.hasAddress()) << again.stderrText();
  EXPECT_EQ(json::serialize(testing::apiJson(again, {{"action", "edit-status"}})), R"({"edits":[]})");
  EXPECT_EQ(readFile(copy), "unsaved work\n") << "a copy of the last run stays until it is a week old";
}

class EditSessionsOverFTP : public ::testing::TestWithParam<bool> {};

// Over FTP the upload is stored under a new name, renamed over the server
// file, and given the old file's mode again where the server allows it.
TEST_P(EditSessionsOverFTP, AnUploadReplacesTheFileAndKeepsItsModeOrSaysItCouldNot) {
  const bool chmodAllowed = GetParam();
  testing::vsftpdOptions opts;
  opts.chmodEnable = chmodAllowed;
  auto server = testing::startVsftpd(opts);
  ASSERT_TRUE(server);
  server->put("site/index.txt", "hello\n");
  const std::string path = server->root() + "/site/index.txt";
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectFtpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;

  auto started = startEdit(engine, tab, server->root() + "/site", "index.txt");
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  const json::value edit = started.at("edit");
  EXPECT_EQ(edit.at("protocol").as_string(), "ftp");
  EXPECT_FALSE(edit.as_object().contains("weakCheck")) << "vsftpd reports modification times";
  const std::string copy = copyPath(engine, edit);
  EXPECT_EQ(readFile(copy), "hello\n");
  writeFile(copy, "hello from the editor\n");

  auto uploaded = uploadEdit(engine, tab, edit);
  ASSERT_NE(codeOf(uploaded), codes::editConflict) << json::serialize(uploaded);
  if (chmodAllowed) {
    ASSERT_EQ(codeOf(uploaded), "") << json::serialize(uploaded);
    EXPECT_FALSE(uploaded.as_object().contains("notice")) << json::serialize(uploaded);
    EXPECT_EQ(modeOf(path), 0640);
  } else {
    ASSERT_EQ(codeOf(uploaded), "") << json::serialize(uploaded);
    EXPECT_EQ(codeOf(uploaded, "notice"), codes::editModeNotKept) << json::serialize(uploaded);
    EXPECT_TRUE(uploaded.at("notice").at("warning").as_bool());
  }
  EXPECT_EQ(readFile(path), "hello from the editor\n");
  EXPECT_EQ(testing::namesIn(server->root() + "/site"), std::vector<std::string>{"index.txt"})
      << "the stored copy was renamed over the file";
  EXPECT_FALSE(uploaded.at("edit").at("changed").as_bool());

  // Someone else changes the file within the same second, keeping its size:
  // the server copy is read again and its bytes refuse the upload.
  const auto uploadedTime = fs::last_write_time(path);
  writeFile(path, "HELLO FROM THE EDITOR\n");
  fs::last_write_time(path, uploadedTime);
  writeFile(copy, "mine, the same length\n");
  auto sameSecond = uploadEdit(engine, tab, edit);
  ASSERT_EQ(codeOf(sameSecond), codes::editConflict) << json::serialize(sameSecond);
  EXPECT_EQ(readFile(path), "HELLO FROM THE EDITOR\n");
  EXPECT_EQ(testing::namesIn(server->root() + "/site"), std::vector<std::string>{"index.txt"})
      << "the stored copy was deleted";

  // Someone else changes the file: a conflict, then force.
  writeFile(path, "their change, longer\n");
  writeFile(copy, "mine again\n");
  auto refused = uploadEdit(engine, tab, edit);
  ASSERT_EQ(codeOf(refused), codes::editConflict) << json::serialize(refused);
  EXPECT_EQ(refused.at("error").at("conflict").at("currentSize").to_number<std::int64_t>(), 21);
  EXPECT_EQ(readFile(path), "their change, longer\n");
  EXPECT_EQ(testing::namesIn(server->root() + "/site"), std::vector<std::string>{"index.txt"});
  auto forced = uploadEdit(engine, tab, edit, true);
  ASSERT_EQ(codeOf(forced), "") << json::serialize(forced);
  EXPECT_EQ(readFile(path), "mine again\n");

  // Deleted on the server.
  fs::remove(path);
  refused = uploadEdit(engine, tab, edit);
  ASSERT_EQ(codeOf(refused), codes::editConflict) << json::serialize(refused);
  EXPECT_TRUE(refused.at("error").at("conflict").at("missing").as_bool());

  // A folder in its place: the server will not rename the stored copy over
  // it, so nothing is replaced and the stored copy is removed again.
  fs::create_directory(path);
  writeFile(path + "/inside.txt", "kept");
  auto folderThere = uploadEdit(engine, tab, edit, true);
  EXPECT_EQ(codeOf(folderThere), codes::ftpReplaceUnavailable) << json::serialize(folderThere);
  EXPECT_EQ(readFile(path + "/inside.txt"), "kept");
  EXPECT_EQ(testing::namesIn(server->root() + "/site"), std::vector<std::string>{"index.txt"})
      << "the stored copy was deleted";

  EXPECT_EQ(codeOf(startEdit(engine, tab, server->root() + "/site", "gone.txt")), codes::ftpReply(550));
}

INSTANTIATE_TEST_SUITE_P(ChmodAllowedOrNot, EditSessionsOverFTP, ::testing::Bool());

// A stand-in FTP server for what vsftpd always gives: one listing and one
// file, "/home/c.txt".
void scriptOneFile(testing::scriptedFtp& stand, const std::string& bytes) {
  stand.replies["FEAT"] = "211 End\r\n";
  stand.listings["LIST"] =
      "-rw-r--r--   1 ftp ftp " + std::to_string(bytes.size()) + " Jan 01 12:00 c.txt\r\n";
  stand.listings["RETR"] = bytes;
}

testing::engineTab connectStandInTab(const testing::engineProcess& engine, const testing::scriptedFtp& stand,
                                     const std::string& id) {
  testing::engineTab tab;
  tab.connectionId = id;
  tab.profile = {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", stand.port()}, {"user", "someone"}};
  auto connected = testing::apiJson(
      engine,
      {{"action", "connect"}, {"connectionId", id}, {"profile", tab.profile}, {"password", "secret"}});
  if (codeOf(connected) != "") tab.failure = json::serialize(connected);
  return tab;
}

// A server that gives no modification time: the session says it can only
// compare sizes, and every upload reads the server file again, so a change of
// the same size is still refused. A server that gives no size cannot be
// edited at all.
TEST(EditSessionsOverScriptedFTP, WithoutTimesTheBytesDecideAndWithoutSizesNothingStarts) {
  testing::scriptedFtp weak;
  scriptOneFile(weak, "orig line\n");
  weak.replies["SIZE /home/c.txt"] = "213 10\r\n";
  weak.receives = {"STOU"};
  weak.preliminary["STOU"] = "150 FILE: c.txt.1\r\n";
  weak.replies["RNFR /home/c.txt.1"] = "350 Ready\r\n";
  weak.replies["RNTO /home/c.txt"] = "250 Renamed\r\n";
  weak.replies["DELE /home/c.txt.1"] = "250 Deleted\r\n";
  weak.start();
  testing::scriptedFtp unsized;
  scriptOneFile(unsized, "orig line\n");
  unsized.replies["SIZE"] = "500 Unknown command\r\n";
  unsized.start();

  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = connectStandInTab(engine, weak, "tab-w");
  ASSERT_TRUE(tab.connected()) << tab.failure;
  auto started = startEdit(engine, tab, "/home", "c.txt");
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  EXPECT_EQ(codeOf(started, "notice"), codes::editWeakCheck) << json::serialize(started);
  const json::value edit = started.at("edit");
  EXPECT_TRUE(edit.at("weakCheck").as_bool());
  const std::string copy = copyPath(engine, edit);
  EXPECT_EQ(readFile(copy), "orig line\n");

  // The server still holds the downloaded bytes: the stored copy replaces them.
  writeFile(copy, "mine line\n");
  auto uploaded = uploadEdit(engine, tab, edit);
  ASSERT_EQ(codeOf(uploaded), "") << json::serialize(uploaded);
  EXPECT_EQ(weak.received(), "mine line\n");
  EXPECT_TRUE(weak.saw("RNTO /home/c.txt"));
  EXPECT_FALSE(weak.saw("DELE"));

  // The server answers the old bytes again, of the same size and without a
  // time: not what was uploaded, so someone else wrote them.
  writeFile(copy, "next line\n");
  auto refused = uploadEdit(engine, tab, edit);
  ASSERT_EQ(codeOf(refused), codes::editConflict) << json::serialize(refused);
  EXPECT_EQ(refused.at("error").at("conflict").at("currentSize").to_number<std::int64_t>(), 10);
  EXPECT_TRUE(weak.saw("DELE /home/c.txt.1")) << "the stored copy is removed again";
  std::size_t renames = 0;
  for (const auto& line : weak.seen()) renames += line.rfind("RNTO ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(renames, 1u) << "the refused upload replaced nothing";
  EXPECT_EQ(testing::namesIn(engine.dataFolder() + "/edit"),
            std::vector<std::string>{edit.at("id").as_string().c_str()})
      << "the server copy read for the check is not kept";

  const testing::engineTab noSize = connectStandInTab(engine, unsized, "tab-u");
  ASSERT_TRUE(noSize.connected()) << noSize.failure;
  auto unavailable = startEdit(engine, noSize, "/home", "c.txt");
  EXPECT_EQ(codeOf(unavailable), codes::editUnavailable) << json::serialize(unavailable);
  EXPECT_FALSE(unsized.saw("RETR"));
}

}  // namespace
}  // namespace tarvolin
