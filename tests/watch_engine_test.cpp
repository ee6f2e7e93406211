// Folder watches through the running engine against sshd: new, changed,
// renamed and nested files go up and nothing on the server is deleted or
// replaced that the watch may not replace; links and what they lead to are
// never sent; a server copy changed behind the watch's back is kept and
// reported; the count of watches is bounded; stopping, disconnecting and
// ending the engine end the watches and their uploads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/temp_folder.h"
#include "tests/wait.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::codeOf;

void watchWrite(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string watchRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets a file's modification time `secondsAgo` before now.
void watchAge(const std::string& path, int secondsAgo) {
  const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
  fs::last_write_time(path, when);
}

class WatchThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sessions hold only while a test makes the server's hold file.
    testing::sshdOptions opts;
    opts.holdSessions = true;
    server = testing::startSshd(opts);
    ASSERT_NE(server, nullptr);
    tab = testing::connectSftpTab(engine, *server);
    ASSERT_TRUE(tab.connected()) << tab.failure;
    remote = server->accountFolder("remote");
    local = work.path() + "/local";
    fs::create_directories(local);
  }

  json::value call(json::object body) { return testing::callOnTab(engine, tab, std::move(body)); }

  json::value start(const std::string& folder, const std::string& serverFolder, json::array exclude = {}) {
    return call({{"action", "watch-start"},
                 {"localPath", folder},
                 {"remotePath", serverFolder},
                 {"exclude", std::move(exclude)}});
  }

  json::array watches() {
    json::value status = apiJson(engine, json::object{{"action", "watch-status"}});
    return status.at("watches").as_array();
  }

  // The events of the watch `id`, newest first (none once it stopped).
  json::array eventsOf(const std::string& id) {
    for (const auto& w : watches())
      if (w.at("id") == json::value(id)) return w.at("events").as_array();
    return {};
  }

  bool hasEvent(const std::string& id, const std::string& code, const std::string& path = {}) {
    for (const auto& e : eventsOf(id)) {
      if (e.at("code") != json::value(code)) continue;
      if (path.empty() || (e.as_object().contains("path") && e.at("path") == json::value(path))) return true;
    }
    return false;
  }

  std::unique_ptr<testing::sshdServer> server;
  testing::engineProcess engine;
  testing::engineTab tab;
  testing::tempFolder work;
  std::string local;
  std::string remote;
};

TEST_F(WatchThroughEngine, NewChangedRenamedAndNestedFilesGoUpAndNothingIsDeleted) {
  // On the server first, then edited here: the local copy is the newer one.
  watchWrite(remote + "/kept.txt", "server copy");
  watchAge(remote + "/kept.txt", 60);
  watchWrite(local + "/kept.txt", "local copy");
  watchAge(local + "/kept.txt", 30);
  watchWrite(local + "/untouched.txt", "differs from nothing");
  const json::value started = start(local, remote, json::array{"*.log", "build/"});
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  const json::value& watch = started.at("watch");
  const std::string id = json::value_to<std::string>(watch.at("id"));
  EXPECT_EQ(id, "w1");
  EXPECT_EQ(watch.at("files"), json::value(2));
  EXPECT_EQ(watch.at("exclude").as_array().size(), 8u);
  ASSERT_EQ(watch.at("events").as_array().size(), 1u);
  EXPECT_EQ(watch.at("events").at(0).at("code"), json::value("WATCH_STARTED"));
  EXPECT_EQ(watch.at("events").at(0).at("params").at("count"), json::value(2));

  watchWrite(local + "/new.txt", "brand new");
  fs::create_directories(local + "/a/b/c");
  watchWrite(local + "/a/b/c/deep.txt", "deep");
  fs::create_directories(local + "/.git");
  watchWrite(local + "/.git/HEAD", "ref");
  fs::create_directories(local + "/build");
  watchWrite(local + "/build/out.o", "object");
  watchWrite(local + "/notes~", "backup");
  watchWrite(local + "/edit.swp", "swap");
  watchWrite(local + "/run.log", "log");
  // The event follows the file's publishing.
  ASSERT_TRUE(testing::eventually([&] {
    return hasEvent(id, "WATCH_UPLOADED", "new.txt") && hasEvent(id, "WATCH_UPLOADED", "a/b/c/deep.txt");
  })) << json::serialize(eventsOf(id));
  EXPECT_EQ(watchRead(remote + "/new.txt"), "brand new");
  EXPECT_EQ(watchRead(remote + "/a/b/c/deep.txt"), "deep");

  // A file present at the start may be replaced once it changes.
  watchWrite(local + "/kept.txt", "local copy, edited");
  ASSERT_TRUE(testing::eventually([&] { return hasEvent(id, "WATCH_REPLACED", "kept.txt"); }))
      << json::serialize(eventsOf(id));
  EXPECT_EQ(watchRead(remote + "/kept.txt"), "local copy, edited");

  // A file the watch uploaded goes up again when it changes.
  watchWrite(local + "/new.txt", "brand new, second take");
  ASSERT_TRUE(testing::eventually([&] { return watchRead(remote + "/new.txt") == "brand new, second take"; }))
      << json::serialize(eventsOf(id));

  // A rename is a deletion here and a new file there: the old name stays on the server.
  fs::rename(local + "/new.txt", local + "/renamed.txt");
  ASSERT_TRUE(testing::eventually([&] {
    return watchRead(remote + "/renamed.txt") == "brand new, second take";
  })) << json::serialize(eventsOf(id));
  EXPECT_TRUE(hasEvent(id, "WATCH_DELETED_LOCALLY", "new.txt"));
  EXPECT_EQ(watchRead(remote + "/new.txt"), "brand new, second take");

  // Deleted and made again, it may replace the server's copy.
  fs::remove(local + "/renamed.txt");
  ASSERT_TRUE(testing::eventually([&] { return hasEvent(id, "WATCH_DELETED_LOCALLY", "renamed.txt"); }));
  watchWrite(local + "/renamed.txt", "back again");
  ASSERT_TRUE(testing::eventually([&] { return hasEvent(id, "WATCH_REPLACED", "renamed.txt"); }))
      << json::serialize(eventsOf(id));
  EXPECT_EQ(watchRead(remote + "/renamed.txt"), "back again");

  for (const char* left : {".git/HEAD", "build/out.o", "notes~", "edit.swp", "run.log", "untouched.txt"})
    EXPECT_FALSE(fs::exists(remote + "/" + left)) << left;
  for (const auto& entry : fs::directory_iterator(remote))
    EXPECT_NE(entry.path().filename().string().rfind(".tarvolin-", 0), 0u) << entry.path();

  // The history names the watched file, never its snapshot copy.
  const json::value history = apiJson(engine, json::object{{"action", "history"}, {"query", "deep.txt"}});
  ASSERT_EQ(codeOf(history), "") << json::serialize(history);
  const json::array& entries = history.at("history").at("entries").as_array();
  ASSERT_FALSE(entries.empty()) << json::serialize(history);
  EXPECT_EQ(entries.at(0).at("source"), json::value(local + "/a/b/c/deep.txt"));
  EXPECT_EQ(entries.at(0).at("destination"), json::value(remote + "/a/b/c/deep.txt"));
  // The snapshots went with their uploads.
  const std::string snapshots = engine.dataFolder() + "/watch-snapshots";
  ASSERT_TRUE(fs::is_directory(snapshots));
  EXPECT_EQ(fs::status(snapshots).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(testing::eventually([&] { return fs::is_empty(snapshots); }));

  const json::array now = watches();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now.at(0).at("failed"), json::value(0));
  EXPECT_EQ(now.at(0).at("pending"), json::value(0));
  EXPECT_GE(now.at(0).at("uploaded").to_number<int>(), 5);
}

TEST_F(WatchThroughEngine, LinksAreNeverFollowedAndANewFileNeverReplacesOne) {
  const std::string outside = work.path() + "/outside";
  fs::create_directories(outside);
  watchWrite(outside + "/secret.txt", "not for the server");
  watchWrite(remote + "/taken.txt", "the server's own");
  const json::value started = start(local, remote);
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);

  fs::create_symlink(outside + "/secret.txt", local + "/secret.txt");
  fs::create_directory_symlink(outside, local + "/linked");
  watchWrite(local + "/taken.txt", "a new local file");
  // A file that turns into a link before it settled is gone, not sent.
  watchWrite(local + "/turned.txt", "soon a link");
  fs::remove(local + "/turned.txt");
  fs::create_symlink(outside + "/secret.txt", local + "/turned.txt");
  watchWrite(local + "/marker.txt", "after the links");
  ASSERT_TRUE(testing::eventually([&] { return hasEvent("w1", "WATCH_EXISTS_ON_SERVER", "taken.txt"); }))
      << json::serialize(eventsOf("w1"));
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(remote + "/marker.txt"); }));
  EXPECT_EQ(watchRead(remote + "/taken.txt"), "the server's own");
  for (const char* never : {"secret.txt", "linked", "turned.txt"})
    EXPECT_FALSE(fs::exists(remote + "/" + never));
  const json::array now = watches();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now.at(0).at("failed"), json::value(1));
  EXPECT_EQ(now.at(0).at("files"), json::value(2)) << "links are not watched files";
}

TEST_F(WatchThroughEngine, AServerCopyChangedBehindTheWatchIsNeverReplaced) {
  // Uploaded by the watch, then changed on the server by someone else.
  const json::value started = start(local, remote);
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  watchWrite(local + "/mine.txt", "first");
  ASSERT_TRUE(testing::eventually([&] { return watchRead(remote + "/mine.txt") == "first"; }));
  watchWrite(remote + "/mine.txt", "changed on the server");
  watchAge(remote + "/mine.txt", 3600);

  watchWrite(local + "/mine.txt", "second");
  // A session that a loaded machine could not open in time pauses the
  // server's endpoint before the watch looks again: the guard outlasts the
  // first pause.
  ASSERT_TRUE(testing::eventually([&] { return hasEvent("w1", "WATCH_CONFLICT", "mine.txt"); },
                                  std::chrono::seconds(60)))
      << json::serialize(eventsOf("w1"));
  EXPECT_EQ(watchRead(remote + "/mine.txt"), "changed on the server");
  for (const auto& entry : fs::directory_iterator(remote))
    EXPECT_NE(entry.path().filename().string().rfind(".tarvolin-", 0), 0u) << entry.path();

  // A file new to the watch never replaces one, however old the server's copy.
  watchWrite(remote + "/older.txt", "old");
  watchAge(remote + "/older.txt", 3600);
  watchWrite(local + "/older.txt", "x");
  ASSERT_TRUE(testing::eventually([&] { return hasEvent("w1", "WATCH_EXISTS_ON_SERVER", "older.txt"); }));
  EXPECT_EQ(watchRead(remote + "/older.txt"), "old");
}

// The usual way in: a folder uploaded by a transfer, then watched. Its files
// are replaced when they change here, whatever the server's times say, and a
// copy someone edited on the server after the watch read it is kept.
TEST_F(WatchThroughEngine, AnUploadedFolderIsKeptUpToDateAndAServerEditIsKept) {
  const struct {
    const char* name;
    int serverAge;  // seconds the server copies are older than the local files (negative: newer)
  } cases[] = {{"older", 3600}, {"newer", -3600}};
  int watchNumber = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = local + "/" + c.name;
    fs::create_directories(folder + "/sub");
    watchWrite(folder + "/edited.txt", "as uploaded");
    watchWrite(folder + "/sub/deep.txt", "deep, as uploaded");
    watchWrite(folder + "/theirs.txt", "ours");
    const json::value sent = call({{"action", "transfer"},
                                   {"transferId", std::string("up-") + c.name},
                                   {"direction", "upload"},
                                   {"kind", "folder"},
                                   {"source", folder},
                                   {"path", remote}});
    ASSERT_EQ(codeOf(sent), "") << json::serialize(sent);
    const std::string there = remote + "/" + c.name;
    ASSERT_EQ(watchRead(there + "/sub/deep.txt"), "deep, as uploaded");
    for (const char* name : {"edited.txt", "sub/deep.txt", "theirs.txt"})
      watchAge(there + "/" + name, c.serverAge);

    const json::value started = start(folder, there);
    ASSERT_EQ(codeOf(started), "") << json::serialize(started);
    const std::string id = "w" + std::to_string(++watchNumber);
    ASSERT_TRUE(testing::eventually([&] { return hasEvent(id, "WATCH_SERVER_READ"); }))
        << json::serialize(eventsOf(id));
    // A colleague's edit on the server, after the watch read the folder.
    watchWrite(there + "/theirs.txt", "a colleague's edit");
    watchAge(there + "/theirs.txt", c.serverAge * 2);

    watchWrite(folder + "/edited.txt", "edited here");
    watchWrite(folder + "/sub/deep.txt", "deep, edited here");
    watchWrite(folder + "/theirs.txt", "ours, edited");
    ASSERT_TRUE(testing::eventually([&] {
      return hasEvent(id, "WATCH_REPLACED", "edited.txt") && hasEvent(id, "WATCH_REPLACED", "sub/deep.txt") &&
             hasEvent(id, "WATCH_CONFLICT", "theirs.txt");
    })) << json::serialize(eventsOf(id));
    EXPECT_EQ(watchRead(there + "/edited.txt"), "edited here");
    EXPECT_EQ(watchRead(there + "/sub/deep.txt"), "deep, edited here");
    EXPECT_EQ(watchRead(there + "/theirs.txt"), "a colleague's edit");
    // Replaced once, it is the watch's own copy and goes up again.
    watchWrite(folder + "/edited.txt", "edited again");
    ASSERT_TRUE(testing::eventually([&] { return watchRead(there + "/edited.txt") == "edited again"; }))
        << json::serialize(eventsOf(id));
    for (const auto& entry : fs::recursive_directory_iterator(there))
      EXPECT_NE(entry.path().filename().string().rfind(".tarvolin-", 0), 0u) << entry.path();
    ASSERT_EQ(codeOf(apiJson(engine, json::object{{"action", "watch-stop"}, {"id", id}})), "");
  }
}

// A file present at the start that changes while the watch still reads the
// server folder waits for that walk, then replaces the copy the walk found.
TEST_F(WatchThroughEngine, AChangeBeforeTheServerWalkEndsWaitsForItThenReplaces) {
  watchWrite(local + "/present.txt", "as at the start");
  watchWrite(remote + "/present.txt", "as at the start");
  // New sessions wait at the server; the kept one is ended so the walk needs a new one.
  watchWrite(server->holdFile(), "");
  struct releaseOnExit {
    std::string hold;
    ~releaseOnExit() { fs::remove(hold); }
  } release{server->holdFile()};
  for (pid_t pid : testing::sshChildren(engine.pid())) ::kill(pid, SIGKILL);
  ASSERT_TRUE(testing::eventually([&] { return testing::sshChildren(engine.pid()).empty(); }));

  const json::value started = start(local, remote);
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  watchWrite(local + "/present.txt", "edited while the walk is held");
  ASSERT_TRUE(testing::eventually([&] { return hasEvent("w1", "WATCH_SERVER_WAIT", "present.txt"); }))
      << json::serialize(eventsOf("w1"));
  EXPECT_FALSE(hasEvent("w1", "WATCH_SERVER_READ"));
  EXPECT_EQ(watchRead(remote + "/present.txt"), "as at the start");
  bool waiting = false;
  for (const auto& e : eventsOf("w1"))
    if (e.at("code") == json::value("WATCH_SERVER_WAIT")) waiting = e.at("kind") == json::value("waiting");
  EXPECT_TRUE(waiting) << json::serialize(eventsOf("w1"));
  EXPECT_EQ(watches().at(0).at("pending"), json::value(1));

  fs::remove(server->holdFile());
  ASSERT_TRUE(testing::eventually([&] {
    return hasEvent("w1", "WATCH_SERVER_READ") && hasEvent("w1", "WATCH_REPLACED", "present.txt");
  })) << json::serialize(eventsOf("w1"));
  EXPECT_EQ(watchRead(remote + "/present.txt"), "edited while the walk is held");
  EXPECT_EQ(watches().at(0).at("failed"), json::value(0));
}

// A server folder the walk cannot read to its end: what it did not see is
// never replaced, and the watch says why; new files still go up.
TEST_F(WatchThroughEngine, WhatTheServerWalkCouldNotReachIsNeverReplaced) {
  watchWrite(local + "/present.txt", "here at the start");
  watchWrite(remote + "/present.txt", "the server's own");
  std::string deep = remote + "/deep";
  for (int level = 0; level < 70; ++level) deep += "/d";
  fs::create_directories(deep);
  const json::value started = start(local, remote);
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  ASSERT_TRUE(testing::eventually([&] { return hasEvent("w1", "WATCH_SERVER_UNREAD"); }))
      << json::serialize(eventsOf("w1"));
  watchWrite(local + "/present.txt", "edited here");
  watchWrite(local + "/fresh.txt", "new here");
  ASSERT_TRUE(testing::eventually([&] {
    return hasEvent("w1", "WATCH_SERVER_UNSEEN", "present.txt") &&
           hasEvent("w1", "WATCH_UPLOADED", "fresh.txt");
  })) << json::serialize(eventsOf("w1"));
  EXPECT_EQ(watchRead(remote + "/present.txt"), "the server's own");
  EXPECT_EQ(watchRead(remote + "/fresh.txt"), "new here");
  EXPECT_EQ(watches().at(0).at("failed"), json::value(1));
}

// Folders below the depth a walk enters are not watched, and the watch says
// so once, naming the first of them.
TEST_F(WatchThroughEngine, TheFirstFolderTooDeepToWatchIsNamedOnce) {
  std::string deepest = "d";
  for (int level = 1; level < 64; ++level) deepest += "/d";
  const std::string lastWatched = deepest.substr(0, deepest.size() - 2);
  fs::create_directories(local + "/" + deepest + "/d/d");
  watchWrite(local + "/" + lastWatched + "/watched.txt", "63 levels down");
  watchWrite(local + "/" + deepest + "/unwatched.txt", "64 levels down");
  const json::value started = start(local, remote);
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  EXPECT_EQ(started.at("watch").at("files"), json::value(1));
  const auto deepEvents = [&] {
    int n = 0;
    for (const auto& e : eventsOf("w1")) {
      if (e.at("code") != json::value("WATCH_TOO_DEEP")) continue;
      ++n;
      EXPECT_EQ(e.at("kind"), json::value("info"));
      EXPECT_EQ(e.at("params").at("folder"), json::value(deepest));
    }
    return n;
  };
  EXPECT_EQ(deepEvents(), 1);
  // Later walks find the same folder and say nothing more.
  watchWrite(local + "/" + deepest + "/unwatched.txt", "changed, still unseen");
  watchWrite(local + "/shallow.txt", "seen");
  ASSERT_TRUE(testing::eventually([&] { return hasEvent("w1", "WATCH_UPLOADED", "shallow.txt"); }))
      << json::serialize(eventsOf("w1"));
  EXPECT_EQ(deepEvents(), 1);
  EXPECT_FALSE(fs::exists(remote + "/d"));
}

TEST_F(WatchThroughEngine, APausedWatchCatchesUpAndAReplacedFolderPausesIt) {
  const json::value started = start(local, remote);
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  ASSERT_EQ(codeOf(apiJson(engine, json::object{{"action", "watch-pause"}, {"id", "w1"}})), "");
  watchWrite(local + "/while-paused.txt", "made while paused");
  ASSERT_EQ(codeOf(apiJson(engine, json::object{{"action", "watch-resume"}, {"id", "w1"}})), "");
  ASSERT_TRUE(testing::eventually([&] { return hasEvent("w1", "WATCH_UPLOADED", "while-paused.txt"); }))
      << json::serialize(eventsOf("w1"));
  EXPECT_TRUE(hasEvent("w1", "WATCH_PAUSED"));
  EXPECT_TRUE(hasEvent("w1", "WATCH_RESUMED"));

  // Another folder under the same name is not the watched one: nothing of it goes up.
  fs::rename(local, work.path() + "/moved");
  fs::create_directories(local);
  watchWrite(local + "/impostor.txt", "not from the watched folder");
  ASSERT_TRUE(testing::eventually([&] { return hasEvent("w1", "WATCH_FOLDER_CHANGED"); }))
      << json::serialize(eventsOf("w1"));
  const json::array now = watches();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now.at(0).at("state"), json::value("paused"));
  EXPECT_FALSE(fs::exists(remote + "/impostor.txt"));
}

TEST_F(WatchThroughEngine, StartsAreCheckedAndAtMostThreeRun) {
  const struct {
    json::object fields;
    std::string_view code;
  } refused[] = {
      {{{"localPath", ""}, {"remotePath", remote}}, codes::watchLocalPath},
      {{{"localPath", "relative/path"}, {"remotePath", remote}}, codes::watchLocalPath},
      {{{"localPath", local + "/missing"}, {"remotePath", remote}}, codes::watchLocalPath},
      {{{"localPath", local}, {"remotePath", ""}}, codes::watchRemotePath},
      {{{"localPath", local}, {"remotePath", "relative"}}, codes::watchRemotePath},
      {{{"localPath", local}, {"remotePath", "/a\nb"}}, codes::watchRemotePath},
      {{{"localPath", local}, {"remotePath", remote}, {"exclude", json::array{"a\\b"}}}, codes::watchExclude},
      {{{"localPath", local}, {"remotePath", remote}, {"exclude", json::array{"[z-a]"}}},
       codes::watchExclude},
      {{{"localPath", local}, {"remotePath", remote}, {"exclude", json::array{"//"}}}, codes::watchExclude},
  };
  for (const auto& c : refused) {
    json::object body = c.fields;
    body["action"] = "watch-start";
    EXPECT_EQ(codeOf(call(body)), c.code) << json::serialize(body);
  }
  json::array many;
  for (int i = 0; i < 65; ++i) many.push_back(json::value("p" + std::to_string(i)));
  EXPECT_EQ(codeOf(start(local, remote, many)), codes::watchExclude);

  // A link to a folder is not watched.
  fs::create_directory_symlink(local, work.path() + "/folder-link");
  EXPECT_EQ(codeOf(start(work.path() + "/folder-link", remote)), codes::watchLocalPath);

  // Another tab, or none, is not this connection.
  json::value elsewhere = apiJson(engine, json::object{{"action", "watch-start"},
                                                       {"connectionId", "tab-9"},
                                                       {"profile", tab.profile},
                                                       {"localPath", local},
                                                       {"remotePath", remote}});
  EXPECT_EQ(codeOf(elsewhere), codes::watchNotConnected);
  json::object ftp = tab.profile;
  ftp["protocol"] = "ftp";
  EXPECT_EQ(codeOf(apiJson(engine, json::object{{"action", "watch-start"},
                                                {"connectionId", tab.connectionId},
                                                {"profile", ftp},
                                                {"localPath", local},
                                                {"remotePath", remote}})),
            codes::watchSftpOnly);
  EXPECT_EQ(codeOf(apiJson(engine, json::object{{"action", "watch-nothing"}})), codes::unknownAction);

  for (const char* name : {"one", "two", "three", "four"}) fs::create_directories(local + "/" + name);
  for (const char* name : {"one", "two", "three"})
    ASSERT_EQ(codeOf(start(local + "/" + name, remote)), "") << name;
  EXPECT_EQ(codeOf(start(local + "/one", remote)), codes::watchExists);
  EXPECT_EQ(codeOf(start(local + "/four", remote)), codes::watchLimit);
  const json::array running = watches();
  ASSERT_EQ(running.size(), 3u);
  EXPECT_EQ(running.at(0).at("id"), json::value("w1"));
  EXPECT_EQ(running.at(2).at("id"), json::value("w3"));

  // Pausing is seen in the list; a stopped watch frees its place.
  json::value paused = apiJson(engine, json::object{{"action", "watch-pause"}, {"id", "w2"}});
  ASSERT_EQ(codeOf(paused), "") << json::serialize(paused);
  EXPECT_EQ(paused.at("watches").at(1).at("state"), json::value("paused"));
  json::value stopped = apiJson(engine, json::object{{"action", "watch-stop"}, {"id", "w1"}});
  ASSERT_EQ(codeOf(stopped), "") << json::serialize(stopped);
  EXPECT_EQ(stopped.at("watches").as_array().size(), 2u);
  EXPECT_EQ(codeOf(apiJson(engine, json::object{{"action", "watch-stop"}, {"id", "w1"}})),
            codes::watchNotFound);
  EXPECT_EQ(codeOf(apiJson(engine, json::object{{"action", "watch-resume"}, {"id", "w1"}})),
            codes::watchNotFound);
  const json::value fourth = start(local + "/four", remote);
  ASSERT_EQ(codeOf(fourth), "") << json::serialize(fourth);
  EXPECT_EQ(fourth.at("watch").at("id"), json::value("w4"));
}

TEST_F(WatchThroughEngine, StoppingReachesARunningUploadAndDisconnectingEndsTheWatches) {
  ASSERT_EQ(codeOf(call({{"action", "set-bandwidth"}, {"uploadKBps", 64}})), "");
  const json::value started = start(local, remote);
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  watchWrite(local + "/big.bin", std::string(8 << 20, 'b'));
  ASSERT_TRUE(testing::eventually([&] {
    const json::array now = watches();
    return !now.empty() && now.at(0).as_object().contains("current");
  })) << json::serialize(watches());
  const json::value stopped = apiJson(engine, json::object{{"action", "watch-stop"}, {"id", "w1"}});
  ASSERT_EQ(codeOf(stopped), "") << json::serialize(stopped);
  EXPECT_TRUE(stopped.at("watches").as_array().empty());
  // The upload ended with the watch: nothing runs under its transfer id, and nothing was published.
  EXPECT_TRUE(testing::eventually([&] {
    json::value p =
        apiJson(engine, json::object{{"action", "transfer-progress"}, {"transferId", "watch-w1-1"}});
    return !p.as_object().contains("progress");
  }));
  EXPECT_FALSE(fs::exists(remote + "/big.bin"));
  ASSERT_EQ(codeOf(call({{"action", "set-bandwidth"}, {"uploadKBps", 0}})), "");

  // Disconnecting the tab stops its watches.
  fs::create_directories(local + "/other");
  ASSERT_EQ(codeOf(start(local + "/other", remote)), "");
  ASSERT_EQ(watches().size(), 1u);
  ASSERT_EQ(codeOf(call({{"action", "disconnect"}})), "");
  EXPECT_TRUE(watches().empty());
}

TEST_F(WatchThroughEngine, TheEngineEndsOnAStopSignalWhileAWatchUploads) {
  ASSERT_EQ(codeOf(call({{"action", "set-bandwidth"}, {"uploadKBps", 64}})), "");
  ASSERT_EQ(codeOf(start(local, remote)), "");
  watchWrite(local + "/big.bin", std::string(8 << 20, 'c'));
  ASSERT_TRUE(testing::eventually([&] {
    const json::array now = watches();
    return !now.empty() && now.at(0).as_object().contains("current");
  }));
  ASSERT_EQ(::kill(engine.pid(), SIGTERM), 0);
  const auto ended = engine.waitExit(std::chrono::seconds(30));
  ASSERT_TRUE(ended.has_value()) << "the engine did not end while a watch ran";
  EXPECT_EQ(*ended, 0);
  EXPECT_FALSE(fs::exists(remote + "/big.bin"));
}

}  // namespace
}  // namespace tarvolin
