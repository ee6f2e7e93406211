// The clean-up of a failed upload's temporary file against a real sshd: only a
// regular file under an upload temporary name goes, through a session of its
// own that also runs after the page's call ended, and never while the server
// is in back-off.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "sftp/session.h"
#include "tests/sshd_fixture.h"
#include "transfer/tracked.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using tarvolin::testing::sshTestUser;

// Gives each test an sshd whose host key has already been accepted, and a transfer environment
// wired to the fixture's own members. GoogleTest builds a new fixture for each test, so a back-off
// recorded in one does not reach the next.
class UploadCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    server = tarvolin::testing::startSshd();
    ASSERT_NE(server, nullptr);
    data = server->folder() + "/data";
    remote = server->folder() + "/remote";
    fs::create_directories(data);
    fs::create_directories(remote);
    struct passwd* pw = ::getpwnam(sshTestUser);
    ASSERT_NE(pw, nullptr);
    // Deleting a file needs write permission on its folder, so `remote` must belong to the account
    // that signs in over SFTP.
    ASSERT_EQ(::chown(remote.c_str(), pw->pw_uid, pw->pw_gid), 0);
    setup.data = data;
    setup.backoff = &backoff;
    setup.scans = &scans;
    // The first connect only fetches the host's keys, and the second accepts the first of them.
    // cleanUpUpload takes no fingerprint, so this has to happen beforehand.
    auto first = sftp::connectAt(setup, context(), account(), "", "");
    ASSERT_FALSE(first.keys.empty());
    auto second = sftp::connectAt(setup, context(), account(), first.keys[0].fingerprint, "");
    ASSERT_FALSE(second.issue.has_value());
    env.ssh = setup;
    env.gate = &gate;
    env.running = &running;
    env.limiter = &limiter;
  }
  profile account() const {
    profile p;
    p.host = "127.0.0.1";
    p.port = server->port();
    p.user = sshTestUser;
    p.key = server->clientKey();
    return p;
  }

  std::unique_ptr<tarvolin::testing::sshdServer> server;
  std::string data, remote;
  // `setup` and `env` hold the addresses of members declared here, and being destroyed in reverse
  // order, `env` goes before everything it points to.
  sftp::connectionBackoff backoff;
  sftp::scanCache scans;
  sftp::sshSetup setup;
  workGate gate;
  activeTransfers running;
  bandwidthLimiter limiter;
  transferEnv env;
};

TEST_F(UploadCleanup, RemovesOnlyARegularFileUnderAnUploadTemporaryName) {
  const std::string tempName = ".tarvolin-" + std::string(48, 'c') + ".part";
  const std::string target = remote + "/kept.txt";
  std::ofstream(target) << "the user's file";
  struct leftoverCase {
    const char* what;
    std::string name;                               // under `remote`
    std::function<void(const std::string&)> plant;  // what stands at the path
    // The expected return value, which is also true when nothing was there to delete.
    bool removed;
    bool stays;  // something is still at the path afterwards
  };
  auto file = [](const std::string& p) { std::ofstream(p) << "partial"; };
  const leftoverCase cases[] = {
      {"a temporary file", tempName, file, true, false},
      {"nothing there any more", tempName, [](const std::string&) {}, true, false},
      {"a folder under the name", tempName, [](const std::string& p) { fs::create_directory(p); }, false,
       true},
      {"a link under the name", tempName, [&](const std::string& p) { fs::create_symlink(target, p); }, false,
       true},
      {"40 digits", ".tarvolin-" + std::string(40, 'c') + ".part", file, false, true},
      {"a plain name", "report.pdf", file, false, true},
  };
  for (const auto& c : cases) {
    const std::string path = remote + "/" + c.name;
    c.plant(path);
    EXPECT_EQ(cleanUpUpload(env, context(), path, account()), c.removed) << c.what;
    // symlink_status looks at the link itself, so a link counts as present whatever its target is.
    EXPECT_EQ(fs::symlink_status(path).type() != fs::file_type::not_found, c.stays) << c.what;
    std::error_code ignored;
    // Four cases share one name, so the path has to be free before the next one plants its own
    // entry.
    fs::remove(path, ignored);
  }
  std::ifstream in(target);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "the user's file") << "a link is never followed";
  // A path that is not in its clean form is refused even with a good name.
  const std::string unclean = remote + "//" + tempName;
  // The file does exist where the doubled slash leads, so the refusal comes from the spelling of
  // the path and not from a missing file.
  file(remote + "/" + tempName);
  EXPECT_FALSE(cleanUpUpload(env, context(), unclean, account()));
  EXPECT_TRUE(fs::exists(remote + "/" + tempName));
}

TEST_F(UploadCleanup, RunsAfterThePageLeftButNeverDuringBackOff) {
  const std::string path = remote + "/.tarvolin-" + std::string(48, 'd') + ".part";
  std::ofstream(path) << "partial";
  context ended;
  ended.cancel();
  // The context is cancelled before the call, as when the page has gone, and the removal must
  // still succeed.
  EXPECT_TRUE(cleanUpUpload(env, ended, path, account())) << "the clean-up has a scope of its own";
  EXPECT_FALSE(fs::exists(path));

  std::ofstream(path) << "partial";
  auto [checked, refused] = account().checked();
  ASSERT_FALSE(refused);
  // `setup` points at this same tracker, so the clean-up sees the failure recorded here.
  backoff.failed(checked.endpoint());
  EXPECT_FALSE(cleanUpUpload(env, context(), path, account()));
  EXPECT_TRUE(fs::exists(path));

  profile unusable = account();
  unusable.port = 0;
  // Lifting the back-off first leaves port 0 as the reason for the refusal; otherwise the check
  // would pass without testing the profile.
  backoff.succeeded(checked.endpoint());
  EXPECT_FALSE(cleanUpUpload(env, context(), path, unusable));
  EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace tarvolin
