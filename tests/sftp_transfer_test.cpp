// Single-file SFTP transfers against a real sshd: round trips compared byte
// for byte, destinations never replaced unless asked, and a stopped transfer
// that leaves no final-named file.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "sftp/session.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "transfer/tracked.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvolin::testing::sshTestUser;

bool sameContent(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y || fs::file_size(a) != fs::file_size(b)) return false;
  std::vector<char> bx(1 << 20), by(1 << 20);
  while (x && y) {
    x.read(bx.data(), bx.size());
    y.read(by.data(), by.size());
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
      return false;
  }
  return true;
}

std::vector<std::string> tempsIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    auto n = e.path().filename().string();
    if (n.rfind(".tarvolin-", 0) == 0) out.push_back(n);
  }
  return out;
}

class SftpTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    server = tarvolin::testing::startSshd();
    ASSERT_NE(server, nullptr);
    data = server->folder() + "/data";
    remote = server->folder() + "/remote";
    local = server->folder() + "/local";
    fs::create_directories(data);
    fs::create_directories(remote);
    fs::create_directories(local);
    struct passwd* pw = ::getpwnam(sshTestUser);
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(::chown(remote.c_str(), pw->pw_uid, pw->pw_gid), 0);
    setup.data = data;
    setup.backoff = &backoff;
    setup.scans = &scans;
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
  transferResult run(const std::string& direction, const std::string& source, const std::string& folder,
                     bool overwrite = false, const std::string& id = "t1") {
    transferRequest r;
    r.transferId = id;
    r.direction = direction;
    r.source = source;
    r.path = folder;
    r.account = account();
    r.overwrite = overwrite;
    return startTransfer(env, context(), r);
  }

  std::unique_ptr<tarvolin::testing::sshdServer> server;
  std::string data, remote, local;
  sftp::connectionBackoff backoff;
  sftp::scanCache scans;
  sftp::sshSetup setup;
  workGate gate;
  activeTransfers running;
  bandwidthLimiter limiter;
  transferEnv env;
};

TEST_F(SftpTransfer, FilesOfEverySizeRoundTripByteForByte) {
  struct row {
    const char* name;
    std::uint64_t size;
  };
  for (const row& r : {row{"empty.bin", 0}, row{"small.txt", 5}, row{"odd.bin", 100007},
                       row{"sparse.bin", (2ull << 30) + 3}}) {
    std::string src = server->folder() + "/" + r.name;
    {
      std::ofstream out(src, std::ios::binary);
      std::string chunk;
      for (std::uint64_t i = 0; i < std::min<std::uint64_t>(r.size, 100007); ++i)
        chunk.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
      out << chunk;
    }
    if (r.size > 100007) {
      fs::resize_file(src, r.size);
      std::fstream tail(src, std::ios::in | std::ios::out | std::ios::binary);
      tail.seekp(static_cast<std::streamoff>(r.size - 3));
      tail << "end";
    }
    auto up = run("upload", src, remote);
    ASSERT_FALSE(up.error) << r.name << " " << up.error->code << " " << up.error->next;
    EXPECT_EQ(up.destination, remote + "/" + r.name);
    EXPECT_EQ(up.progress.bytes, r.size);
    EXPECT_EQ(
        fs::status(up.destination).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    auto down = run("download", up.destination, local);
    ASSERT_FALSE(down.error) << r.name << " " << down.error->code << " " << down.error->next;
    EXPECT_EQ(down.destination, local + "/" + r.name);
    EXPECT_TRUE(sameContent(src, down.destination)) << r.name;
    EXPECT_TRUE(tempsIn(remote).empty()) << r.name;
    EXPECT_TRUE(tempsIn(local).empty()) << r.name;
    fs::remove(src);
    fs::remove(down.destination);
    fs::remove(up.destination);
  }
}

TEST_F(SftpTransfer, ExistingDestinationsAreReplacedOnlyWhenAsked) {
  std::string src = server->folder() + "/a.txt";
  tarvolin::testing::writeFile(src, "new content");
  tarvolin::testing::writeFile(remote + "/a.txt", "old");
  ::chmod((remote + "/a.txt").c_str(), 0640);
  tarvolin::testing::writeFile(local + "/a.txt", "local old");
  ::chmod((local + "/a.txt").c_str(), 0600);

  auto up = run("upload", src, remote);
  ASSERT_TRUE(up.error);
  EXPECT_EQ(up.error->code, "DESTINATION_EXISTS");
  EXPECT_EQ(tarvolin::testing::readFile(remote + "/a.txt"), "old");
  auto down = run("download", remote + "/a.txt", local);
  ASSERT_TRUE(down.error);
  EXPECT_EQ(down.error->code, "DESTINATION_EXISTS");
  EXPECT_EQ(tarvolin::testing::readFile(local + "/a.txt"), "local old");

  auto replaced = run("upload", src, remote, true);
  ASSERT_FALSE(replaced.error) << replaced.error->code;
  EXPECT_EQ(tarvolin::testing::readFile(remote + "/a.txt"), "new content");
  EXPECT_EQ(fs::status(remote + "/a.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto fetched = run("download", remote + "/a.txt", local, true);
  ASSERT_FALSE(fetched.error) << fetched.error->code;
  EXPECT_EQ(tarvolin::testing::readFile(local + "/a.txt"), "new content");
  EXPECT_EQ(fs::status(local + "/a.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(tempsIn(remote).empty());
  EXPECT_TRUE(tempsIn(local).empty());

  // A folder is never replaced.
  fs::create_directories(local + "/dir.txt");
  tarvolin::testing::writeFile(remote + "/dir.txt", "x");
  EXPECT_EQ(run("download", remote + "/dir.txt", local, true).error->code, "FILE_REQUIRED");
}

TEST_F(SftpTransfer, StoppedTransfersLeaveNoFinalFile) {
  bandwidthSettings slow;
  slow.uploadKBps = 64;
  slow.downloadKBps = 64;
  limiter.set(slow);
  std::string src = server->folder() + "/big.bin";
  fs::resize_file((std::ofstream(src), src), 4 << 20);
  fs::copy_file(src, remote + "/big.bin");
  fs::create_directories(remote + "/up");
  struct passwd* pw = ::getpwnam(sshTestUser);
  ASSERT_EQ(::chown((remote + "/up").c_str(), pw->pw_uid, pw->pw_gid), 0);
  for (const std::string direction : {"upload", "download"}) {
    transferResult r;
    std::jthread worker([&] {
      r = run(direction, direction == "upload" ? src : remote + "/big.bin",
              direction == "upload" ? remote + "/up" : local, false, "stop-me");
    });
    for (int i = 0; i < 500; ++i) {
      auto s = transferProgressOf(running, "stop-me");
      if (s && s->bytes > 0) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(cancelTransfer(running, "stop-me"));
    worker.join();
    ASSERT_TRUE(r.error) << direction;
    EXPECT_EQ(r.error->code, "TRANSFER_CANCELLED") << direction;
    EXPECT_EQ(cancelTransfer(running, "stop-me")->code, "TRANSFER_NOT_ACTIVE");
    EXPECT_FALSE(transferProgressOf(running, "stop-me"));
  }
  EXPECT_FALSE(fs::exists(remote + "/up/big.bin"));
  EXPECT_TRUE(tempsIn(remote + "/up").empty());
  EXPECT_FALSE(fs::exists(local + "/big.bin"));
}

}  // namespace
}  // namespace tarvolin
