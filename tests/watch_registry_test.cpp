// Folder watches run by their registry against sshd, with limits of the
// tests' own: what a watch prepares while a change settles, and how much of
// the folder it reads again for a change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
  EXPECT_EQ(pool.started(), 0u) << "nothing changed yet, so nothing was opened";

  registryWrite(local + "/a/b/nested.txt", "nested");
  EXPECT_TRUE(testing::eventually([&] { return pool.started() >= 1 && pool.idle() >= 1; }))
      << "started " << pool.started() << ", idle " << pool.idle();
  const watchInfo w = only(reg);
  EXPECT_EQ(w.pending, 1);
  EXPECT_EQ(w.uploaded, 0);
  EXPECT_FALSE(fs::exists(remote + "/a")) << "looking for a folder creates none";
  reg.stopAll();
}

}  // namespace
}  // namespace tarvolin
