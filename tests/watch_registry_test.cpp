// Folder watches run by their registry against sshd, with limits of the
// tests' own: what a watch prepares while a change settles, and how much of
// the folder it reads again for a change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "servers/registry.h"
#include "sftp/session.h"
#include "sync/watch.h"
#include "tests/sshd_fixture.h"
#include "tests/sshd_fixture_test_session.h"
#include "tests/temp_folder.h"
#include "tests/wait.h"
#include "transfer/gate.h"
#include "transfer/tracked.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

void registryWrite(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string registryRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WatchRegistry : public testing::sshdSessionTest {
 protected:
  void SetUp() override {
    startServer();
    ASSERT_NO_FATAL_FAILURE(trust());
    setup.pool = &pool;
    auto conn = std::make_shared<remoteConn>();
    conn->account = keyProfile().checked().first;
    conns.storeConn("tab-1", conn);
    env.conns = &conns;
    env.gate = &gate;
    env.transfers.ssh = setup;
    env.transfers.gate = &gate;
    env.transfers.running = &running;
    env.snapshots = work.path() + "/snapshots";
    fs::create_directories(env.snapshots);
    fs::permissions(env.snapshots, fs::perms::owner_all);
    local = work.path() + "/local";
    fs::create_directories(local);
    remote = server->accountFolder("remote");
  }

  watchStart request() const {
    watchStart req;
    req.connectionId = "tab-1";
    req.account = keyProfile();
    req.localPath = local;
    req.remotePath = remote;
    return req;
  }

  static bool hasEvent(const watchInfo& w, const std::string& code, const std::string& path) {
    for (const auto& e : w.events)
      if (e.code == code && e.path == path) return true;
    return false;
  }

  static std::string eventCodes(const watchInfo& w) {
    std::string out;
    for (const auto& e : w.events) out += e.code + " " + e.path + "; ";
    return out;
  }

  watchInfo only(watchRegistry& reg) {
    const auto listed = reg.list();
    return listed.empty() ? watchInfo{} : listed.front();
  }

  sftp::sessionPool pool;
  remoteConns conns;
  workGate gate;
  activeTransfers running;
  watchEnv env;
  testing::tempFolder work;
  std::string local;
  std::string remote;
};

// The settle time outlasts the test: only what a watch does before a change
// may go up is seen. The session for the upload is ready by then, and the
// server folder of a nested file has been looked for.
TEST_F(WatchRegistry, ASessionIsMadeReadyWhileAChangeSettles) {
  watchLimits lim;
  lim.settle = std::chrono::hours(1);
  watchRegistry reg(lim);
  auto started = reg.start(env, request());
  ASSERT_TRUE(started.has_value()) << started.error().code << " " << started.error().title;
  ASSERT_TRUE(testing::eventually([&] { return hasEvent(only(reg), "WATCH_SERVER_READ", ""); }))
      << eventCodes(only(reg));
  EXPECT_EQ(pool.started(), 1u) << "nothing changed yet: only the server folder's walk was opened";

  registryWrite(local + "/a/b/nested.txt", "nested");
  EXPECT_TRUE(testing::eventually([&] { return only(reg).pending == 1 && pool.idle() >= 1; }))
      << "started " << pool.started() << ", idle " << pool.idle();
  const watchInfo w = only(reg);
  EXPECT_EQ(w.uploaded, 0);
  EXPECT_FALSE(fs::exists(remote + "/a")) << "looking for a folder creates none";
  reg.stopAll();
}

// With complete change notices, a change is looked for in the folder it
// happened in: no step below reads as many folders as a walk of the whole
// tree would, and each still finds what changed, what came and what went.
TEST_F(WatchRegistry, AChangeIsLookedForInTheFolderThatChangedAlone) {
  constexpr int folders = 30;
  for (int d = 0; d < folders; ++d)
    for (int f = 0; f < 3; ++f)
      registryWrite(local + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", "start");
  watchRegistry reg;
  auto started = reg.start(env, request());
  ASSERT_TRUE(started.has_value()) << started.error().code << " " << started.error().title;
  ASSERT_EQ(started->files, folders * 3);
  const std::uint64_t whole = reg.folderReads();
  ASSERT_GT(whole, static_cast<std::uint64_t>(folders));

  std::uint64_t before = reg.folderReads();
  const auto step = [&](const std::string& what, const std::function<bool(const watchInfo&)>& done) {
    EXPECT_TRUE(testing::eventually([&] { return done(only(reg)); }, std::chrono::seconds(60)))
        << what << ": " << eventCodes(only(reg));
    const std::uint64_t now = reg.folderReads();
    EXPECT_LT(now - before, whole) << what << " read " << now - before << " folders";
    before = now;
  };

  // The server holds none of the files here, so a changed one goes up as new.
  registryWrite(local + "/d5/f1.txt", "changed");
  step("a changed file", [](const watchInfo& w) { return hasEvent(w, "WATCH_UPLOADED", "d5/f1.txt"); });
  EXPECT_EQ(registryRead(remote + "/d5/f1.txt"), "changed");

  registryWrite(local + "/new/sub/x.txt", "in a new folder");
  step("a file in new folders",
       [](const watchInfo& w) { return hasEvent(w, "WATCH_UPLOADED", "new/sub/x.txt"); });
  EXPECT_EQ(registryRead(remote + "/new/sub/x.txt"), "in a new folder");

  fs::remove_all(local + "/d6");
  step("a removed folder", [](const watchInfo& w) {
    return hasEvent(w, "WATCH_DELETED_LOCALLY", "d6/f0.txt") &&
           hasEvent(w, "WATCH_DELETED_LOCALLY", "d6/f2.txt");
  });

  // Removed and made again: what is in it now goes up, what was in it is gone.
  fs::remove_all(local + "/d8");
  registryWrite(local + "/d8/again.txt", "made again");
  step("a folder made again", [](const watchInfo& w) {
    return hasEvent(w, "WATCH_DELETED_LOCALLY", "d8/f0.txt") && hasEvent(w, "WATCH_UPLOADED", "d8/again.txt");
  });
  registryWrite(local + "/d8/again.txt", "made again, then changed");
  step("a change in the folder made again", [&](const watchInfo&) {
    return registryRead(remote + "/d8/again.txt") == "made again, then changed";
  });

  fs::rename(local + "/d7", local + "/moved");
  step("a moved folder", [](const watchInfo& w) {
    return hasEvent(w, "WATCH_DELETED_LOCALLY", "d7/f1.txt") && hasEvent(w, "WATCH_UPLOADED", "moved/f1.txt");
  });
  // Its notices now speak of its new place.
  registryWrite(local + "/moved/f1.txt", "moved, then changed");
  step("a change in the moved folder",
       [&](const watchInfo&) { return registryRead(remote + "/moved/f1.txt") == "moved, then changed"; });

  const watchInfo w = only(reg);
  EXPECT_EQ(w.files, folders * 3 - 3 - 3 + 1 + 1);
  EXPECT_EQ(w.failed, 0);
  reg.stopAll();
}

}  // namespace
}  // namespace tarvolin
