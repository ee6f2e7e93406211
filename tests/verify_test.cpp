// Verification of transfers against real peers: SHA-256 of the server copy
// read back over SFTP from sshd and compared with the local file, through the
// engine over HTTP (good copies of files and folders pass, a byte changed in
// the server's folder after the upload or a file put back as a link is a
// mismatch, a stop during the hash of a large file ends the transfer) and
// through the hasher itself (files that change, are links or leave their
// folder are refused); an FTP server without a hash command (vsftpd)
// leaves the transfer unverified with a warning.
#include "transfer/verify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/digest.h"
#include "tests/block_hook.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture_test_session.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"
#include "tests/wait.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

using testing::codeOf;

std::string noiseBytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = 0x9e3779b9u ^ seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

void writeBig(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  const std::string chunk = noiseBytes(1 << 20, 3);
  for (std::uint64_t done = 0; done < size; done += chunk.size())
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - done)));
}

// Flips the last byte of `path` in place and puts its times back, so that
// only its content tells the change.
void flipLastByte(const std::string& path) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(-1, std::ios::end);
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x5a);
  f.seekp(-1, std::ios::end);
  f.write(&c, 1);
  f.close();
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The mismatch a verified transfer fails with: never retried on its own,
// never a mere warning, naming what differs and where the copies were kept.
void expectMismatch(const json::value& answer, const std::string& next) {
  ASSERT_EQ(codeOf(answer), codes::verifyMismatch) << json::serialize(answer);
  const json::object& issue = answer.at("error").as_object();
  EXPECT_TRUE(issue.contains("noRetry"));
  EXPECT_FALSE(issue.contains("warning"));
  EXPECT_EQ(issue.at("title").as_string(), "The copy does not match the source");
  EXPECT_EQ(issue.at("next").as_string(), next);
}

bool verifyingNow(const testing::engineProcess& engine, const std::string& id) {
  auto seen = testing::apiJson(engine, json::object{{"action", "transfer-progress"}, {"transferId", id}});
  return seen.is_object() && seen.as_object().contains("progress") &&
         seen.at("progress").as_object().contains("verifying");
}

TEST(VerifyThroughEngine, SftpCopiesMatchAndAByteChangedOnTheServerIsAMismatch) {
  auto server = testing::startSshd();
  ASSERT_NE(server, nullptr);
  const std::string remote = server->accountFolder("remote");
  const std::string local = server->folder() + "/local";
  fs::create_directories(local);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto call = [&](json::object body) { return testing::apiJson(engine, body); };
  auto tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  const json::object& account = tab.profile;
  auto transfer = [&](const std::string& id, const std::string& direction, const std::string& source,
                      const std::string& folder) {
    return call({{"action", "transfer"},
                 {"transferId", id},
                 {"connectionId", "tab-1"},
                 {"profile", account},
                 {"direction", direction},
                 {"kind", "file"},
                 {"verify", true},
                 {"source", source},
                 {"path", folder}});
  };
  const json::value allMatched = json::parse(R"({"checked":1,"matched":1,"mismatched":[],"skipped":0})");

  // Good copies both ways, an empty file among them.
  testing::writeFile(local + "/report.bin", noiseBytes(300000, 1));
  auto up = transfer("up", "upload", local + "/report.bin", remote);
  ASSERT_EQ(codeOf(up), "") << json::serialize(up);
  EXPECT_EQ(up.at("verify"), allMatched) << json::serialize(up);
  testing::writeFile(local + "/empty.txt", "");
  auto empty = transfer("empty", "upload", local + "/empty.txt", remote);
  EXPECT_EQ(codeOf(empty), "") << json::serialize(empty);
  EXPECT_EQ(empty.at("verify"), allMatched);
  fs::create_directories(local + "/back");
  auto down = transfer("down", "download", remote + "/report.bin", local + "/back");
  ASSERT_EQ(codeOf(down), "") << json::serialize(down);
  EXPECT_EQ(down.at("verify"), allMatched);
  // Without asking there is no verification at all.
  auto plain = call({{"action", "transfer"},
                     {"transferId", "plain"},
                     {"connectionId", "tab-1"},
                     {"profile", account},
                     {"direction", "upload"},
                     {"source", local + "/report.bin"},
                     {"path", local + "/back"}});
  EXPECT_FALSE(plain.as_object().contains("verify")) << json::serialize(plain);

  // Reading the server copy back runs under the download limit while the
  // upload is unlimited, so there is time to change the copy once the upload
  // has published it and its verification has begun.
  ASSERT_EQ(codeOf(call({{"action", "set-bandwidth"}, {"downloadKBps", 1024}})), "");
  writeBig(local + "/site.bin", 3 << 20);
  auto changing = std::async(std::launch::async,
                             [&] { return transfer("changed", "upload", local + "/site.bin", remote); });
  ASSERT_TRUE(testing::eventually([&] { return verifyingNow(engine, "changed"); }, 60s));
  flipLastByte(remote + "/site.bin");
  ASSERT_EQ(changing.wait_for(60s), std::future_status::ready);
  auto changed = changing.get();
  ASSERT_NO_FATAL_FAILURE(
      expectMismatch(changed, "SHA-256 differs for: site.bin. The transferred files were kept at " + remote +
                                  "/site.bin. Check them before using them, then transfer them again."));
  EXPECT_EQ(changed.at("verify"),
            json::parse(R"({"checked":1,"matched":0,"mismatched":["site.bin"],"skipped":0})"));
  EXPECT_TRUE(fs::exists(remote + "/site.bin")) << "a mismatching copy is kept";

  // A stop while the server copy of a large file is being hashed ends the
  // transfer as stopped; the published copy stays.
  writeBig(local + "/large.bin", 64 << 20);
  auto stopping = std::async(std::launch::async,
                             [&] { return transfer("large", "upload", local + "/large.bin", remote); });
  ASSERT_TRUE(testing::eventually([&] { return verifyingNow(engine, "large"); }, 120s));
  EXPECT_EQ(codeOf(call({{"action", "cancel-transfer"}, {"transferId", "large"}})), "");
  ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
  auto stopped = stopping.get();
  EXPECT_EQ(codeOf(stopped), codes::transferCancelled) << json::serialize(stopped);
  EXPECT_EQ(fs::file_size(remote + "/large.bin"), std::uintmax_t(64) << 20);
}

// A folder upload notes every file it copied and checks them all once the
// copy is over, naming each by its place in the tree. What changed on the
// server meanwhile is a mismatch: a byte of one file, and another file put
// back as a link to the same bytes, which is never hashed as the file.
TEST(VerifyThroughEngine, AFolderCopyChecksEveryFileAndNamesTheOnesThatDiffer) {
  auto server = testing::startSshd();
  ASSERT_NE(server, nullptr);
  const std::string remote = server->accountFolder("remote");
  const std::string local = server->folder() + "/local";
  fs::create_directories(local + "/site/sub/deeper");
  fs::create_directories(local + "/site/empty");
  testing::writeFile(local + "/site/a.txt", "alpha");
  testing::writeFile(local + "/site/sub/deeper/c.txt", "gamma");
  testing::writeFile(local + "/site/sub/deeper/d.txt", "");
  writeBig(local + "/site/sub/b.bin", 3 << 20);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto call = [&](json::object body) { return testing::apiJson(engine, body); };
  auto tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  auto folderUp = [&](const std::string& id, const std::string& into) {
    return call({{"action", "transfer"},
                 {"transferId", id},
                 {"connectionId", "tab-1"},
                 {"profile", tab.profile},
                 {"direction", "upload"},
                 {"kind", "folder"},
                 {"verify", true},
                 {"source", local + "/site"},
                 {"path", into}});
  };
  auto good = folderUp("good", remote);
  ASSERT_EQ(codeOf(good), "") << json::serialize(good);
  EXPECT_EQ(good.at("verify"), json::parse(R"({"checked":4,"matched":4,"mismatched":[],"skipped":0})"));

  // The server copy is read back under the download limit, and the large
  // file sorts before the ones changed after it, so the changes land while
  // the pass is still on its way to them.
  ASSERT_EQ(codeOf(call({{"action", "set-bandwidth"}, {"downloadKBps", 1024}})), "");
  const std::string second = server->accountFolder("second");
  auto changing = std::async(std::launch::async, [&] { return folderUp("changed", second); });
  ASSERT_TRUE(testing::eventually([&] { return verifyingNow(engine, "changed"); }, 60s));
  flipLastByte(second + "/site/sub/b.bin");
  const std::string c = second + "/site/sub/deeper/c.txt";
  fs::copy_file(c, second + "/site/c.real", fs::copy_options::copy_symlinks);
  fs::create_symlink(second + "/site/c.real", c + ".link");
  fs::rename(c + ".link", c);
  ASSERT_EQ(changing.wait_for(60s), std::future_status::ready);
  auto changed = changing.get();
  ASSERT_NO_FATAL_FAILURE(expectMismatch(
      changed, "SHA-256 differs for: sub/b.bin, sub/deeper/c.txt. The transferred files were kept at " +
                   second + "/site. Check them before using them, then transfer them again."));
  EXPECT_EQ(
      changed.at("verify"),
      json::parse(R"({"checked":4,"matched":2,"mismatched":["sub/b.bin","sub/deeper/c.txt"],"skipped":0})"));
  EXPECT_EQ(fs::file_size(second + "/site/sub/b.bin"), std::uintmax_t(3) << 20)
      << "mismatching copies are kept";
}

TEST(VerifyThroughEngine, AnFtpServerWithoutAHashCommandLeavesTheCopyUnverified) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectFtpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  auto call = [&](json::object body) { return testing::callOnTab(engine, tab, std::move(body)); };
  testing::tempFolder local;
  testing::writeFile(local.path() + "/notes.txt", "some notes");
  auto up = call({{"action", "transfer"},
                  {"transferId", "up"},
                  {"direction", "upload"},
                  {"verify", true},
                  {"source", local.path() + "/notes.txt"},
                  {"path", server->root()}});
  ASSERT_EQ(codeOf(up), codes::verifySkipped) << json::serialize(up);
  EXPECT_TRUE(up.at("error").as_object().contains("warning"));
  EXPECT_EQ(up.at("error").at("title").as_string(), "The transfer was not verified");
  EXPECT_EQ(up.at("verify").at("skipped").as_int64(), 1);
  EXPECT_EQ(up.at("verify").at("checked").as_int64(), 0);
  EXPECT_EQ(up.at("verify").at("reasonCode").as_string(), "VERIFY_NO_HASH") << json::serialize(up);
  EXPECT_EQ(up.at("error").at("next"), up.at("verify").at("reason"));
  EXPECT_TRUE(up.as_object().contains("destination")) << "the copy itself succeeded";
}

// The server side's hasher on a session of its own.
class VerifySftpContent : public testing::sshdSessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startServer());
    remote = server->accountFolder("remote");
    ASSERT_NO_FATAL_FAILURE(trust());
  }
  // Runs `work` on a fresh session.
  void onSession(const std::function<void(sftp::wire&)>& work) {
    auto issue = sftp::openSession(setup, context(), keyProfile(), 60s, [&](sftp::wire& w) {
      work(w);
      return std::optional<problem>();
    });
    ASSERT_FALSE(issue.has_value()) << issue->code;
  }
  entry seen(const std::string& name) const {
    struct stat st {};
    entry e;
    e.name = name;
    e.path = remote + "/" + name;
    e.kind = itemKind::file;
    e.sizeKnown = true;
    if (::lstat(e.path.c_str(), &st) == 0) {
      e.size = static_cast<std::uint64_t>(st.st_size);
      e.modified = st.st_mtim.tv_sec;
    }
    return e;
  }
  std::string remote;
};

TEST_F(VerifySftpContent, TheServerCopyHashesLikeTheLocalOneAndRefusesWhatChangedOrLeftItsFolder) {
  const std::string bytes = noiseBytes(200000, 9);
  fs::create_directories(remote + "/d");
  testing::writeFile(remote + "/d/f.bin", bytes);
  testing::writeFile(remote + "/other.bin", "x");
  fs::create_directory_symlink(remote + "/d", remote + "/via");
  fs::create_symlink(remote + "/d/f.bin", remote + "/f-link.bin");
  onSession([&](sftp::wire& w) {
    auto hasher = sftpRemoteHasher(w, nullptr, nullptr);
    remoteDigest good = hasher(context(), remote + "/d//f.bin");
    EXPECT_FALSE(good.issue.has_value()) << good.issue->code;
    EXPECT_EQ(good.digest, sha256Hex(bytes));
    for (const std::string& path :
         {remote + "/missing.bin", remote + "/d", remote + "/via", remote + "/f-link.bin"}) {
      remoteDigest refused = hasher(context(), path);
      ASSERT_TRUE(refused.issue.has_value()) << path;
      EXPECT_EQ(refused.issue->code, codes::contentChanged) << path;
    }

    struct row {
      const char* what;
      entry item;
    };
    entry viaLink = seen("d/f.bin");
    viaLink.name = "via/f.bin";
    viaLink.path = remote + "/via/f.bin";
    entry outside = seen("other.bin");
    outside.name = "../remote/other.bin";
    entry elsewhere = seen("other.bin");
    elsewhere.path = remote + "/d/other.bin";
    entry grown = seen("d/f.bin");
    grown.size += 1;
    entry older = seen("d/f.bin");
    older.modified -= 5;
    const std::vector<row> rows = {{"a parent that is a link", viaLink},
                                   {"a name that climbs out", outside},
                                   {"a path that is not the folder and name", elsewhere},
                                   {"another size than listed", grown},
                                   {"another time than listed", older}};
    for (const row& r : rows) {
      auto got = hashSFTPContent(context(), w, r.item, remote, nullptr, nullptr);
      ASSERT_FALSE(got.has_value()) << r.what;
      EXPECT_EQ(got.error().code, codes::contentChanged) << r.what;
    }
  });
}

TEST_F(VerifySftpContent, AModeChangedWhileTheServerFileIsReadIsAChange) {
  testing::writeFile(remote + "/f.bin", noiseBytes(300000, 4));
  const entry item = seen("f.bin");
  testing::blockHook hook([&] { fs::permissions(remote + "/f.bin", fs::perms::owner_read); }, 2);
  onSession([&](sftp::wire& w) {
    auto got = hashSFTPContent(context(), w, item, remote, &hook.scope, nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, codes::contentChanged);
    // The session is still usable: the handle was closed and nothing is left in flight.
    EXPECT_TRUE(w.stat(remote + "/f.bin").has_value());
  });
  EXPECT_TRUE(hook.ran);
}

}  // namespace
}  // namespace tarvolin
