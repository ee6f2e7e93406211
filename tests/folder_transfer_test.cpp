// Folder transfers through the built engine over HTTP against OpenSSH's sshd
// and vsftpd: whole trees both ways (deep, empty folders, thousands of small
// files) ending identical by `diff -r`, upload lanes seen open at once in the
// server's sftp-server, a stopped copy resumed to the same tree, a file that
// changes while it is copied, and the refusals that touch nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"
#include "tests/wait.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

using testing::codeOf;
using testing::errorFlag;
using testing::writeTreeFile;
std::string nextOf(const json::value& answer) {
  if (codeOf(answer).empty()) return "";
  return std::string(answer.at("error").at("next").as_string());
}

// A tree with deep nesting, empty folders and `files` small files in 20 folders.
void makeTree(const std::string& root, int files) {
  std::string deep = root + "/deep";
  for (int i = 0; i < 40; ++i) deep += "/level" + std::to_string(i);
  writeTreeFile(deep + "/bottom.txt", "at the bottom");
  fs::create_directories(root + "/empty");
  fs::create_directories(root + "/nested/empty/too");
  for (int i = 0; i < files; ++i)
    writeTreeFile(root + "/many/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt",
                  "file " + std::to_string(i) + std::string(i % 300, 'x'));
  writeTreeFile(root + "/top.bin", std::string(300000, 'b'));
}

// The ".tarvolin-" temporary files below `root`.
std::vector<std::string> temporaries(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().starts_with(".tarvolin-")) out.push_back(e.path().string());
  }
  return out;
}

// How many upload temporary files below `below` the server's processes hold
// open (sshd serves SFTP in-process here; only the server opens those files).
int openTemporaries(const std::string& below) {
  int open = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& proc : fs::directory_iterator("/proc")) {
    const std::string pid = proc.path().filename().string();
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
      auto target = fs::read_symlink(fd.path(), ec).string();
      if (!ec && target.starts_with(below) && target.find("/.tarvolin-") != std::string::npos) ++open;
    }
  }
  return open;
}

class sftpTab {
 public:
  explicit sftpTab(const testing::sshdOptions& opts = {}) {
    server = testing::startSshd(opts);
    if (!server) return;
    engine = std::make_unique<testing::engineProcess>();
    auto tab = testing::connectSftpTab(*engine, *server);
    account = tab.profile;
    failure = tab.failure;
    ready = tab.connected();
  }
  json::value call(json::object body) { return testing::apiJson(*engine, body); }
  json::value folder(const std::string& id, const std::string& direction, const std::string& source,
                     const std::string& path, json::object extra = {}) {
    json::object body{
        {"action", "transfer"},   {"transferId", id}, {"connectionId", "tab-1"}, {"profile", account},
        {"direction", direction}, {"kind", "folder"}, {"source", source},        {"path", path}};
    for (auto& [k, v] : extra) body[k] = v;
    return call(body);
  }
  void limit(int uploadKBps) { call({{"action", "set-bandwidth"}, {"uploadKBps", uploadKBps}}); }
  std::int64_t bytesOf(const std::string& id) {
    auto seen = call({{"action", "transfer-progress"}, {"transferId", id}});
    if (!seen.is_object() || !seen.as_object().contains("progress")) return -1;
    return seen.at("progress").at("bytes").as_int64();
  }
  json::object progressOf(const std::string& id) {
    auto seen = call({{"action", "transfer-progress"}, {"transferId", id}});
    if (!seen.is_object() || !seen.as_object().contains("progress")) return {};
    return seen.at("progress").as_object();
  }

  std::unique_ptr<testing::sshdServer> server;
  std::unique_ptr<testing::engineProcess> engine;
  json::object account;
  std::string failure = "sshd did not start";
  bool ready = false;
};

TEST(FolderTransfer, SftpTreesGoUpAndComeBackIdentical) {
  sftpTab tab;
  ASSERT_TRUE(tab.ready) << tab.failure;
  testing::tempFolder local;
  const std::string src = local / "site";
  makeTree(src, 1500);
  const std::string remote = tab.server->accountFolder("remote");

  auto up = tab.folder("up", "upload", src, remote);
  ASSERT_EQ(codeOf(up), "") << json::serialize(up);
  EXPECT_EQ(up.at("destination").as_string(), remote + "/site");
  EXPECT_EQ(testing::treeDifferences(src, remote + "/site"), "");
  EXPECT_TRUE(temporaries(remote).empty());
  const auto total = static_cast<std::int64_t>(fs::file_size(src + "/top.bin")) + 0;
  EXPECT_GT(up.at("progress").at("bytes").as_int64(), total);
  EXPECT_EQ(up.at("progress").at("bytes").as_int64(), up.at("progress").at("total").as_int64());
  // The planned files and the files done, so that a copy of small or empty
  // files shows how far it is.
  EXPECT_EQ(up.at("progress").at("filesTotal").as_int64(), 1502);
  EXPECT_EQ(up.at("progress").at("files").as_int64(), 1502);

  const std::string back = local / "back";
  fs::create_directories(back);
  auto down = tab.folder("down", "download", remote + "/site", back);
  ASSERT_EQ(codeOf(down), "") << json::serialize(down);
  EXPECT_EQ(down.at("destination").as_string(), back + "/site");
  EXPECT_EQ(testing::treeDifferences(src, back + "/site"), "");

  // Copying again onto what is there now is refused before anything is written.
  auto again = tab.folder("again", "upload", src, remote);
  EXPECT_EQ(codeOf(again), codes::destinationExists) << json::serialize(again);
  EXPECT_EQ(again.at("error").at("title"), "A folder with this name already exists");
  EXPECT_TRUE(errorFlag(again, "noRetry"));
  EXPECT_TRUE(nextOf(again).ends_with(" Refresh the destination before starting another copy."))
      << nextOf(again);

  // Filters: the job's own exclusions leave items out and the answer counts them.
  fs::create_directories(local / "filtered");
  auto filtered = tab.folder("filtered", "download", remote + "/site", local / "filtered",
                             {{"jobExclude", json::array{"many", "*.bin"}}});
  ASSERT_EQ(codeOf(filtered), "") << json::serialize(filtered);
  EXPECT_EQ(filtered.at("excluded").at("count").as_int64(), 2);
  EXPECT_EQ(filtered.at("excluded").at("items"), (json::array{"many/", "top.bin"}));
  EXPECT_FALSE(fs::exists(local / "filtered/site/many"));
  EXPECT_FALSE(fs::exists(local / "filtered/site/top.bin"));
  EXPECT_TRUE(fs::exists(local / "filtered/site/empty"));
}

TEST(FolderTransfer, RefusalsBeforeAnythingIsWritten) {
  sftpTab tab;
  ASSERT_TRUE(tab.ready) << tab.failure;
  testing::tempFolder local;
  const std::string remote = tab.server->accountFolder("remote");
  writeTreeFile(local / "tree/ok.txt", "ok");
  fs::create_symlink(local / "tree/ok.txt", local / "tree/link.txt");
  auto linked = tab.folder("l", "upload", local / "tree", remote);
  EXPECT_EQ(codeOf(linked), codes::treeSpecialFile) << json::serialize(linked);
  EXPECT_TRUE(errorFlag(linked, "noRetry"));
  EXPECT_FALSE(fs::exists(remote + "/tree"));

  // A server's listing shows a link as what it is, never as the file it
  // leads to: the tree stops, unless an exclusion takes the link out first.
  writeTreeFile(remote + "/served/ok.txt", "ok");
  fs::create_symlink(remote + "/served/ok.txt", remote + "/served/link.txt");
  const std::string down = local / "down";
  fs::create_directories(down);
  auto served = tab.folder("s", "download", remote + "/served", down);
  EXPECT_EQ(codeOf(served), codes::treeSpecialFile) << json::serialize(served);
  EXPECT_EQ(nextOf(served), "Copy regular files and folders only. Review: " + remote + "/served/link.txt");
  EXPECT_FALSE(fs::exists(down + "/served"));
  auto without =
      tab.folder("s2", "download", remote + "/served", down, {{"jobExclude", json::array{"link.txt"}}});
  ASSERT_EQ(codeOf(without), "") << json::serialize(without);
  EXPECT_EQ(without.at("excluded").at("items"), json::array{"link.txt"});
  EXPECT_EQ(testing::readFile(down + "/served/ok.txt"), "ok");
  EXPECT_FALSE(fs::exists(down + "/served/link.txt"));

  struct badCase {
    const char* name;
    std::string direction, source, path;
  };
  const badCase cases[] = {
      {"download of the root", "download", "/", local.path()},
      {"upload to a relative folder", "upload", local / "tree", "relative/folder"},
      {"a line feed in the source", "upload", local / "tr\nee", remote},
      {"an unclean source", "download", remote + "/../remote", local.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tab.folder("bad", c.direction, c.source, c.path);
    EXPECT_EQ(codeOf(r), codes::invalidPath) << json::serialize(r);
  }

  // A server folder whose listing leaves a name out (not UTF-8): the copy says
  // so instead of reporting a complete folder.
  const std::string odd = remote + "/odd";
  writeTreeFile(odd + "/fine.txt", "fine");
  writeTreeFile(odd + "/\xff\xfe.txt", "unnamed");
  auto skipped = tab.folder("odd", "download", odd, local.path());
  ASSERT_EQ(codeOf(skipped), codes::treeEntriesSkipped) << json::serialize(skipped);
  EXPECT_TRUE(skipped.at("error").at("warning").as_bool());
  EXPECT_NE(std::string(skipped.at("error").at("title").as_string()).find(" 1 "), std::string::npos);
  EXPECT_EQ(testing::readFile(local / "odd/fine.txt"), "fine");
}

TEST(FolderTransfer, UploadLanesWriteSeveralFilesAtOnce) {
  sftpTab tab;
  ASSERT_TRUE(tab.ready) << tab.failure;
  testing::tempFolder local;
  const std::string src = local / "wide";
  for (int i = 0; i < 16; ++i) writeTreeFile(src + "/f" + std::to_string(i), std::string(192 << 10, 'a' + i));
  const std::string remote = tab.server->accountFolder("remote");
  // Slowed down so that every lane still holds its file open when looked at.
  tab.limit(2048);
  auto running = std::async(std::launch::async, [&] { return tab.folder("wide", "upload", src, remote); });
  int most = 0;
  while (running.wait_for(2ms) != std::future_status::ready) most = std::max(most, openTemporaries(remote));
  auto done = running.get();
  ASSERT_EQ(codeOf(done), "") << json::serialize(done);
  EXPECT_GE(most, 4) << "upload temporaries open at once on the server";
  EXPECT_EQ(testing::treeDifferences(src, remote + "/wide"), "");
}

TEST(FolderTransfer, AStoppedUploadResumesToTheSameTree) {
  sftpTab tab;
  ASSERT_TRUE(tab.ready) << tab.failure;
  testing::tempFolder local;
  const std::string src = local / "work";
  for (int i = 0; i < 60; ++i)
    writeTreeFile(src + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i), std::string(48 << 10, 'k'));
  fs::create_directories(src + "/hollow");
  const std::string remote = tab.server->accountFolder("remote");
  tab.limit(1024);
  auto running = std::async(std::launch::async, [&] { return tab.folder("work", "upload", src, remote); });
  const auto ended = [&] { return running.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(testing::eventually([&] { return ended() || tab.bytesOf("work") > (1 << 20); }, 60s));
  ASSERT_FALSE(ended()) << json::serialize(running.get());
  // Mid-way the copy already names its planned files and those done so far.
  const json::object midway = tab.progressOf("work");
  ASSERT_TRUE(midway.contains("filesTotal")) << json::serialize(midway);
  EXPECT_EQ(midway.at("filesTotal").as_int64(), 60);
  const std::int64_t doneMidway = midway.contains("files") ? midway.at("files").as_int64() : 0;
  EXPECT_LT(doneMidway, 60);
  auto stop = tab.call({{"action", "cancel-transfer"}, {"transferId", "work"}});
  EXPECT_EQ(codeOf(stop), "");
  auto stopped = running.get();
  ASSERT_EQ(codeOf(stopped), codes::transferCancelled) << json::serialize(stopped);
  EXPECT_TRUE(errorFlag(stopped, "noRetry"));
  EXPECT_EQ(nextOf(stopped),
            "Files already copied are kept. Check the destination folder before sending it again.");
  EXPECT_EQ(stopped.at("destination").as_string(), remote + "/work");
  EXPECT_NE(testing::treeDifferences(src, remote + "/work"), "");

  tab.limit(0);
  auto resumed = tab.folder("work-2", "upload", src, remote, {{"resume", true}});
  ASSERT_EQ(codeOf(resumed), codes::alreadyPresent) << json::serialize(resumed);
  EXPECT_TRUE(resumed.at("error").at("warning").as_bool());
  EXPECT_EQ(testing::treeDifferences(src, remote + "/work"), "");
  EXPECT_TRUE(temporaries(remote).empty());

  // Once everything is there, a resume copies nothing and says all were kept.
  auto complete = tab.folder("work-3", "upload", src, remote, {{"resume", true}});
  ASSERT_EQ(codeOf(complete), codes::alreadyPresent);
  EXPECT_EQ(complete.at("error").at("title").as_string(),
            "Folder resumed. 60 already present file(s) were kept");
}

// What a download left in `folder`: the names of its files, and whether a
// part file stayed behind.
struct downloadedNames {
  std::set<std::string> files;
  bool parts = false;
};
downloadedNames downloadedIn(const std::string& folder) {
  downloadedNames out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".part") || name.ends_with(".part.json") || name.starts_with(".tarvolin-"))
      out.parts = true;
    else
      out.files.insert(name);
  }
  return out;
}

TEST(FolderTransfer, DownloadsOnSeveralLanesEndAsOneFileAfterAnotherWould) {
  sftpTab tab;
  ASSERT_TRUE(tab.ready) << tab.failure;
  testing::tempFolder local;
  const std::string remote = tab.server->accountFolder("remote");
  const std::string src = remote + "/row";
  auto name = [](int i) { return std::string("f") + (i < 10 ? "0" : "") + std::to_string(i) + ".txt"; };
  for (int i = 0; i < 40; ++i) writeTreeFile(src + "/" + name(i), "file " + std::to_string(i));

  // A file the server may not read, half-way down the row: the files before it
  // arrive, none after it does, though the lanes had started them.
  ASSERT_EQ(::chmod((src + "/" + name(20)).c_str(), 0), 0);
  auto failed = tab.folder("row", "download", src, local.path());
  ASSERT_NE(codeOf(failed), "") << json::serialize(failed);
  EXPECT_FALSE(errorFlag(failed, "warning"));
  EXPECT_NE(nextOf(failed).find(" The folder may be incomplete at " + (local / "row") + "."),
            std::string::npos)
      << nextOf(failed);
  auto got = downloadedIn(local / "row");
  std::set<std::string> before;
  for (int i = 0; i < 20; ++i) before.insert(name(i));
  EXPECT_EQ(got.files, before);
  EXPECT_FALSE(got.parts);

  // Readable again, the rest comes with a resume, which keeps what is there.
  ASSERT_EQ(::chmod((src + "/" + name(20)).c_str(), 0644), 0);
  auto resumed = tab.folder("row-2", "download", src, local.path(), {{"resume", true}});
  ASSERT_EQ(codeOf(resumed), codes::alreadyPresent) << json::serialize(resumed);
  EXPECT_EQ(resumed.at("error").at("title").as_string(),
            "Folder resumed. 20 already present file(s) were kept");
  EXPECT_EQ(testing::treeDifferences(src, local / "row"), "");

  // A stop ends every lane: what arrived stays, whole, and a resume completes it.
  const std::string wide = remote + "/wide";
  for (int i = 0; i < 24; ++i) writeTreeFile(wide + "/" + name(i), std::string(96 << 10, 'a' + i % 26));
  tab.call({{"action", "set-bandwidth"}, {"downloadKBps", 1024}});
  auto running =
      std::async(std::launch::async, [&] { return tab.folder("wide", "download", wide, local.path()); });
  ASSERT_TRUE(testing::eventually([&] { return tab.bytesOf("wide") > (256 << 10); }, 30s));
  EXPECT_EQ(codeOf(tab.call({{"action", "cancel-transfer"}, {"transferId", "wide"}})), "");
  auto stopped = running.get();
  tab.call({{"action", "set-bandwidth"}, {"downloadKBps", 0}});
  ASSERT_EQ(codeOf(stopped), codes::transferCancelled) << json::serialize(stopped);
  EXPECT_TRUE(errorFlag(stopped, "noRetry"));
  auto kept = downloadedIn(local / "wide");
  EXPECT_LT(kept.files.size(), 24u);
  for (const auto& f : kept.files)
    EXPECT_EQ(testing::readFile(local / ("wide/" + f)), testing::readFile(wide + "/" + f)) << f;
  auto again = tab.folder("wide-2", "download", wide, local.path(), {{"resume", true}});
  EXPECT_TRUE(codeOf(again) == "" || codeOf(again) == codes::alreadyPresent) << json::serialize(again);
  EXPECT_EQ(testing::treeDifferences(wide, local / "wide"), "");
}

// A server that holds only a few files open at once refuses the opens
// beyond with a plain failure; the copy takes fewer files at once and every
// file still arrives, both ways, with nothing left behind.
TEST(FolderTransfer, AServerShortOfHandlesGetsFewerFilesAtOnce) {
  testing::sshdOptions opts;
  opts.sftpOpenFiles = 16;
  sftpTab tab(opts);
  ASSERT_TRUE(tab.ready) << tab.failure;
  testing::tempFolder local;
  const std::string src = local / "crowd";
  for (int i = 0; i < 300; ++i)
    writeTreeFile(src + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i), "file " + std::to_string(i));
  const std::string remote = tab.server->accountFolder("remote");

  auto up = tab.folder("up", "upload", src, remote);
  ASSERT_EQ(codeOf(up), "") << json::serialize(up);
  EXPECT_EQ(testing::treeDifferences(src, remote + "/crowd"), "");
  EXPECT_TRUE(temporaries(remote).empty());
  EXPECT_EQ(up.at("progress").at("files").as_int64(), 300);

  const std::string back = local / "back";
  fs::create_directories(back);
  auto down = tab.folder("down", "download", remote + "/crowd", back);
  ASSERT_EQ(codeOf(down), "") << json::serialize(down);
  EXPECT_EQ(testing::treeDifferences(src, back + "/crowd"), "");
  for (const auto& d : {"d0", "d1", "d2"}) EXPECT_FALSE(downloadedIn(back + "/crowd/" + d).parts) << d;

  // A file the server refuses on its own still ends the copy, in plan order.
  ASSERT_EQ(::chmod((remote + "/crowd/d1/f100").c_str(), 0), 0);
  fs::create_directories(local / "again");
  auto refused = tab.folder("refused", "download", remote + "/crowd", local / "again");
  EXPECT_NE(codeOf(refused), "") << json::serialize(refused);
  EXPECT_FALSE(fs::exists(local / "again/crowd/d1/f100"));
}

TEST(FolderTransfer, AFileThatChangesDuringTheCopyStopsTheFolder) {
  sftpTab tab;
  ASSERT_TRUE(tab.ready) << tab.failure;
  testing::tempFolder local;
  const std::string src = local / "live";
  // Larger than the upload's window of blocks in flight, so that the first
  // acknowledged bytes come while most of the file is still to be read.
  writeTreeFile(src + "/growing.log", std::string(6 << 20, 'g'));
  writeTreeFile(src + "/small.txt", "small");
  const std::string remote = tab.server->accountFolder("remote");
  tab.limit(4096);
  auto running = std::async(std::launch::async, [&] { return tab.folder("live", "upload", src, remote); });
  ASSERT_TRUE(testing::eventually([&] { return tab.bytesOf("live") > (256 << 10); }, 30s));
  std::ofstream(src + "/growing.log", std::ios::app) << "one more line\n";
  auto changed = running.get();
  tab.limit(0);
  ASSERT_EQ(codeOf(changed), codes::sourceChanged) << json::serialize(changed);
  EXPECT_TRUE(errorFlag(changed, "noRetry"));
  EXPECT_FALSE(errorFlag(changed, "warning"));
  EXPECT_NE(nextOf(changed).find(" The folder may be incomplete at " + remote + "/live."), std::string::npos)
      << nextOf(changed);
  EXPECT_FALSE(fs::exists(remote + "/live/growing.log"));
  EXPECT_TRUE(temporaries(remote).empty());
}

TEST(FolderTransfer, FtpTreesGoUpAndComeBackIdentical) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectFtpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  auto call = [&](json::object body) { return testing::callOnTab(engine, tab, std::move(body)); };
  auto folder = [&](const std::string& direction, const std::string& source, const std::string& path,
                    json::object extra = {}) {
    json::object body{{"action", "transfer"},   {"transferId", "ftp-" + direction},
                      {"direction", direction}, {"kind", "folder"},
                      {"source", source},       {"path", path}};
    for (auto& [k, v] : extra) body[k] = v;
    return call(body);
  };
  testing::tempFolder local;
  const std::string src = local / "tree";
  writeTreeFile(src + "/a/b/c/d/e.txt", "deep");
  writeTreeFile(src + "/a/one.txt", "one");
  fs::create_directories(src + "/empty/inside");
  for (int i = 0; i < 30; ++i) writeTreeFile(src + "/many/f" + std::to_string(i), std::string(i * 100, 'm'));

  auto merged = folder("upload", src, server->root(), {{"merge", true}});
  EXPECT_EQ(codeOf(merged), codes::ftpMergeUnavailable) << json::serialize(merged);
  EXPECT_FALSE(fs::exists(server->root() + "/tree"));

  auto up = folder("upload", src, server->root());
  ASSERT_EQ(codeOf(up), "") << json::serialize(up);
  EXPECT_EQ(testing::treeDifferences(src, server->root() + "/tree"), "");
  EXPECT_EQ(up.at("progress").at("filesTotal").as_int64(), 32);
  EXPECT_EQ(up.at("progress").at("files").as_int64(), 32);

  auto twice = folder("upload", src, server->root());
  EXPECT_EQ(codeOf(twice), codes::ftpReply(550)) << json::serialize(twice);
  EXPECT_TRUE(errorFlag(twice, "noRetry"));

  const std::string back = local / "back";
  fs::create_directories(back);
  auto down = folder("download", server->root() + "/tree", back);
  ASSERT_EQ(codeOf(down), "") << json::serialize(down);
  EXPECT_EQ(testing::treeDifferences(src, back + "/tree"), "");

  // Half of a download gone again: resuming fetches only what is missing.
  for (int i = 0; i < 15; ++i) fs::remove(back + "/tree/many/f" + std::to_string(i));
  auto resumed = folder("download", server->root() + "/tree", back, {{"resume", true}});
  ASSERT_EQ(codeOf(resumed), codes::alreadyPresent) << json::serialize(resumed);
  EXPECT_EQ(testing::treeDifferences(src, back + "/tree"), "");
}

TEST(FolderTransfer, FtpTreesComeDownIdenticalFromPureFtpd) {
  // pure-ftpd reads commands during a transfer (and answers any but ABOR with
  // 500), so a folder's files, asking the next port ahead, must ask only once
  // each file's transfer is over.
  if (testing::pureFtpdProgram().empty()) GTEST_SKIP() << "pure-ftpd is not installed";
  auto server = testing::startPureFtpd();
  ASSERT_TRUE(server);
  for (int i = 0; i < 20; ++i) server->put("tree/many/f" + std::to_string(i), std::string(i * 700, 'p'));
  server->put("tree/a/b/deep.txt", "deep");
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectFtpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  testing::tempFolder local;
  auto down = testing::callOnTab(engine, tab,
                                 {{"action", "transfer"},
                                  {"transferId", "ftp-down"},
                                  {"direction", "download"},
                                  {"kind", "folder"},
                                  {"source", server->root() + "/tree"},
                                  {"path", local.path()}});
  ASSERT_EQ(codeOf(down), "") << json::serialize(down);
  EXPECT_EQ(testing::treeDifferences(server->root() + "/tree", local / "tree"), "");
  EXPECT_EQ(down.at("progress").at("files").as_int64(), 21);
  // The connection is still in step: a listing after the folder answers.
  auto listed = testing::callOnTab(engine, tab, {{"action", "remote"}, {"path", server->root() + "/tree/a"}});
  EXPECT_EQ(codeOf(listed), "") << json::serialize(listed);
}

}  // namespace
}  // namespace tarvolin
