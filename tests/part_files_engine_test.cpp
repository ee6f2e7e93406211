// Part files of downloads through the built engine, over SFTP and FTP: a kept
// part handed to another account and changed by it is never adopted or
// published, and a download survives the engine being killed (SIGKILL) or
// stopped (SIGTERM) mid-way, resuming after the last offset its record proved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/foreign_client.h"
#include "tests/sshd_fixture.h"
#include "tests/vsftpd_fixture.h"
#include "tests/wait.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::codeOf;

// The resumable part and record a download left in `folder`, or empty names.
struct keptPart {
  std::string part, record;
};
keptPart keptPartIn(const std::string& folder) {
  keptPart k;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().string();
    if (n.ends_with(".part.json"))
      k.record = n;
    else if (n.ends_with(".part"))
      k.part = n;
  }
  return k;
}

// The offset a resume record proves, or nothing while it cannot be read.
std::optional<std::uint64_t> provenOffset(const std::string& record) {
  std::ifstream in(record, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  auto v = json::parse(text.str(), ec);
  if (ec || !v.is_object() || !v.as_object().contains("offset")) return std::nullopt;
  return json::value_to<std::uint64_t>(v.at("offset"));
}

// One server of the table: where its files are and how a tab reaches it.
struct partFilesPeer {
  std::string name;
  std::unique_ptr<testing::sshdServer> sshd;
  std::unique_ptr<testing::ftpTestServer> ftp;
  std::string remote;  // the server folder the test file lies in

  static std::unique_ptr<partFilesPeer> start(const std::string& name) {
    auto p = std::make_unique<partFilesPeer>();
    p->name = name;
    if (name == "sftp") {
      p->sshd = testing::startSshd();
      if (!p->sshd) return nullptr;
      p->remote = p->sshd->accountFolder("remote");
    } else {
      p->ftp = testing::startVsftpd();
      if (!p->ftp) return nullptr;
      p->remote = p->ftp->root();
    }
    return p;
  }
  void put(const std::string& name, const std::string& content) const {
    if (ftp)
      ftp->put(name, content);
    else
      testing::writeFile(remote + "/" + name, content);
  }
  // A tab of `engine` on this server; an engine that trusts the SSH key
  // already signs in at the first connect.
  testing::engineTab connect(const testing::engineProcess& engine) const {
    if (ftp) return testing::connectFtpTab(engine, *ftp);
    testing::engineTab tab;
    tab.connectionId = "tab-1";
    tab.profile = testing::sftpAccount(*sshd);
    auto again = testing::apiJson(engine, json::object{{"action", "connect"},
                                                       {"connectionId", tab.connectionId},
                                                       {"profile", tab.profile},
                                                       {"password", testing::sshTestPassword()}});
    if (codeOf(again) == "") return tab;
    return testing::connectSftpTab(engine, *sshd);
  }
};

json::value downloadOn(const testing::engineProcess& engine, const testing::engineTab& tab,
                       const std::string& id, const std::string& source, const std::string& folder,
                       bool verify) {
  return testing::callOnTab(engine, tab,
                            {{"action", "transfer"},
                             {"transferId", id},
                             {"direction", "download"},
                             {"kind", "file"},
                             {"source", source},
                             {"path", folder},
                             {"verify", verify}});
}

// The bytes an answer's progress says were resumed (left out when none), -1 without a progress.
std::int64_t resumedOf(const json::value& answer) {
  const json::object* o = answer.if_object();
  const json::value* progress = o != nullptr ? o->if_contains("progress") : nullptr;
  if (progress == nullptr || !progress->is_object()) return -1;
  const json::value* resumed = progress->as_object().if_contains("resumed");
  return resumed != nullptr ? resumed->to_number<std::int64_t>() : 0;
}

bool setDownloadLimit(const testing::engineProcess& engine, int kbps) {
  return codeOf(testing::apiJson(engine,
                                 json::object{{"action", "set-bandwidth"}, {"downloadKBps", kbps}})) == "";
}

// A folder every account may write to, as /tmp is, inside `parent`.
std::string sharedFolderIn(const std::string& parent) {
  ::chmod(parent.c_str(), 0711);
  const std::string shared = parent + "/shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  return shared;
}

TEST(PartFilesThroughEngine, AKeptPartHandedToAnotherAccountIsNeverPublished) {
  const auto nobody = testing::nobodyAccount();
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the account nobody";
  const std::string content = testing::patternBytes(3 << 20, 42);
  for (const char* server : {"sftp", "ftp"}) {
    SCOPED_TRACE(server);
    auto peer = partFilesPeer::start(server);
    ASSERT_TRUE(peer);
    peer->put("pub.bin", content);
    const std::string source = peer->remote + "/pub.bin";
    testing::engineFolders folders;
    testing::engineProcess engine(folders.options);
    ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
    const std::string shared = sharedFolderIn(folders.root.path());
    const std::string dest = shared + "/pub.bin";

    for (bool verify : {false, true}) {
      SCOPED_TRACE(verify ? "with verify" : "without verify");
      auto tab = peer->connect(engine);
      ASSERT_TRUE(tab.connected()) << tab.failure;
      // A real download stopped part-way keeps its part and record.
      ASSERT_TRUE(setDownloadLimit(engine, 1024));
      auto running = std::async(std::launch::async,
                                [&] { return downloadOn(engine, tab, "cut", source, shared, verify); });
      ASSERT_TRUE(testing::eventually(
          [&] {
            auto k = keptPartIn(shared);
            std::error_code ec;
            return !k.part.empty() && fs::file_size(k.part, ec) >= (256u << 10);
          },
          60s));
      testing::apiJson(engine, json::object{{"action", "cancel-transfer"}, {"transferId", "cut"}});
      ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
      auto stopped = running.get();
      ASSERT_EQ(codeOf(stopped), codes::transferCancelled) << json::serialize(stopped);
      const keptPart kept = keptPartIn(shared);
      ASSERT_FALSE(kept.part.empty());
      ASSERT_FALSE(kept.record.empty());
      ASSERT_GT(provenOffset(kept.record).value_or(0), 0u);

      // Another account takes both and changes the part's first bytes.
      ASSERT_EQ(::chown(kept.part.c_str(), nobody->uid, nobody->gid), 0);
      ASSERT_EQ(::chown(kept.record.c_str(), nobody->uid, nobody->gid), 0);
      const std::string planted(16, 'X');
      ASSERT_TRUE(testing::writeAsForeign(*nobody, kept.part.c_str(), planted, 0, 0));
      struct stat plantStat {};
      ASSERT_EQ(::stat(kept.part.c_str(), &plantStat), 0);

      ASSERT_TRUE(setDownloadLimit(engine, 0));
      auto again = downloadOn(engine, tab, "again", source, shared, verify);
      const std::string code = codeOf(again);
      // vsftpd offers no hash command, so a verified FTP download is a skip.
      EXPECT_TRUE(code == "" || code == codes::verifySkipped) << json::serialize(again);
      EXPECT_EQ(resumedOf(again), 0) << json::serialize(again);
      EXPECT_EQ(testing::readFile(dest), content);
      struct stat published {};
      ASSERT_EQ(::stat(dest.c_str(), &published), 0);
      EXPECT_EQ(published.st_uid, ::geteuid());
      EXPECT_NE(published.st_ino, plantStat.st_ino);
      // The other account's files are left as they are, and never read.
      EXPECT_EQ(testing::readFile(kept.part).substr(0, 16), planted);
      fs::remove(dest);
      fs::remove(kept.part);
      fs::remove(kept.record);
    }
  }
}

// A download interrupted by the end of the engine, `how`; the next engine on
// the same settings folder resumes it after the offset the record proved.
void interruptAndResume(const std::string& server, int how) {
  auto peer = partFilesPeer::start(server);
  ASSERT_TRUE(peer);
  const std::string content = testing::patternBytes(6 << 20, 7);
  peer->put("big.bin", content);
  const std::string source = peer->remote + "/big.bin";
  testing::engineFolders folders;
  const std::string local = folders.root.path() + "/local";
  fs::create_directories(local);
  std::uint64_t proven = 0;
  {
    testing::engineProcess engine(folders.options);
    ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
    auto tab = peer->connect(engine);
    ASSERT_TRUE(tab.connected()) << tab.failure;
    // Slow enough that the engine ends half-way, however fast this machine is.
    ASSERT_TRUE(setDownloadLimit(engine, 1024));
    auto running =
        std::async(std::launch::async, [&] { return downloadOn(engine, tab, "big", source, local, false); });
    // Ended once the record proves some bytes: the part is mid-way then.
    ASSERT_TRUE(testing::eventually(
        [&] {
          auto k = keptPartIn(local);
          return !k.record.empty() && provenOffset(k.record).value_or(0) > 0;
        },
        60s));
    ASSERT_EQ(::kill(engine.pid(), how), 0);
    ASSERT_TRUE(engine.waitExit(30s));
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    const json::value answer = running.get();
    if (how == SIGTERM) {
      // Stopped the way a person's stop ends it, answered and recorded.
      EXPECT_EQ(codeOf(answer), codes::transferCancelled) << json::serialize(answer);
      EXPECT_TRUE(testing::errorFlag(answer, "resumable")) << json::serialize(answer);
      const std::string history = testing::readFile(folders.data + "/history.jsonl");
      bool found = false;
      std::istringstream lines(history);
      for (std::string line; std::getline(lines, line);) {
        auto e = json::parse(line).as_object();
        if (e.at("source").as_string() == source && e.at("result").as_string() == "cancelled") found = true;
      }
      EXPECT_TRUE(found) << history;
    }
    EXPECT_FALSE(fs::exists(local + "/big.bin"));
    const keptPart k = keptPartIn(local);
    ASSERT_FALSE(k.record.empty());
    proven = provenOffset(k.record).value_or(0);
    ASSERT_GT(proven, 0u);
    ASSERT_LT(proven, content.size());
    EXPECT_GE(fs::file_size(k.part), proven);
    if (how == SIGTERM) {
      EXPECT_EQ(fs::file_size(k.part), proven);
    }
  }
  testing::engineProcess engine(folders.options);
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  ASSERT_TRUE(setDownloadLimit(engine, 0));
  auto tab = peer->connect(engine);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  auto again = downloadOn(engine, tab, "again", source, local, false);
  ASSERT_EQ(codeOf(again), "") << json::serialize(again);
  EXPECT_EQ(resumedOf(again), static_cast<std::int64_t>(proven)) << json::serialize(again);
  EXPECT_EQ(testing::readFile(local + "/big.bin"), content);
  EXPECT_EQ(testing::namesIn(local), std::vector<std::string>{"big.bin"});
}

TEST(PartFilesThroughEngine, AKilledEngineLeavesAPartTheNextOneResumes) {
  for (const char* server : {"sftp", "ftp"}) {
    SCOPED_TRACE(server);
    interruptAndResume(server, SIGKILL);
  }
}

TEST(PartFilesThroughEngine, AStoppedEngineEndsItsTransfersRecordedAndResumable) {
  for (const char* server : {"sftp", "ftp"}) {
    SCOPED_TRACE(server);
    interruptAndResume(server, SIGTERM);
  }
}

}  // namespace
}  // namespace tarvolin
