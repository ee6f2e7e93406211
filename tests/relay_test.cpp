// Copies between two servers through the built engine over HTTP: two sshd
// accounts and vsftpd in connected tabs, files and trees compared byte for
// byte after every route, the size and free-space checks at their edges, the
// two phases of one progress record, stops and failures that leave the
// temporary folder empty, the slots of a refused relay, a scripted FTP server
// that refuses SIZE, and the start-up sweep of a killed engine's folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/problem_codes.h"
#include "ftp/scripted_ftp.h"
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

// Free space a relay must leave over besides the item itself: 64 MiB, or 64 * 1048576 bytes. The
// free-space test adds it to a file size to find the exact edge between accepted and refused.
constexpr std::uint64_t margin = 67108864;

using testing::codeOf;
using testing::errorFlag;
using testing::namesIn;
using testing::patternBytes;
using testing::writeTreeFile;
// Gives "" for an answer without an error code, so a comparison fails with a readable message.
// Without that check, `at("error")` would throw on an answer that succeeded.
std::string textOf(const json::value& answer, const char* field) {
  if (codeOf(answer).empty()) return "";
  return std::string(answer.at("error").at(field).as_string());
}
// Boost.JSON parses an integer that fits into a signed 64-bit value as int64, so `as_uint64` would
// throw on ordinary byte counts. `to_number` converts either kind and throws on a negative value.
std::uint64_t number(const json::value& v) { return v.to_number<std::uint64_t>(); }

// Bytes that differ at every position a block boundary could fall on.

// A tree with nesting, an empty folder, a larger file and one the job excludes.
void makeTree(const std::string& root) {
  writeTreeFile(root + "/a/b/c/deep.txt", "at the bottom");
  fs::create_directories(root + "/empty");
  // Sizes grow in steps of 997 bytes, from an empty f0 to 10967 bytes for f11, so the tree also
  // covers a file without content.
  for (int i = 0; i < 12; ++i) writeTreeFile(root + "/many/f" + std::to_string(i), patternBytes(i * 997, i));
  writeTreeFile(root + "/top.bin", patternBytes(700001, 3));
  // Left out only when a relay passes `jobExclude` with "*.skip". The refusal test builds the same
  // tree without that option.
  writeTreeFile(root + "/notes.skip", "left out by the job");
}

// Everything in the engine's temporary folder, by name.

// The servers and the engine of a relay: two sshd accounts ("tab-a", "tab-b")
// and vsftpd ("tab-f") connected in tabs, the engine's $TMPDIR a folder of
// the test's.
struct relayPeers {
  std::unique_ptr<testing::sshdServer> a, b;
  std::unique_ptr<testing::ftpTestServer> ftp;
  testing::tempFolder tmp{"tarvolin-test-tmp-"};
  // Declared after the servers and `tmp`, and members are destroyed in reverse order. The engine
  // therefore goes away before the temporary folder it writes to and the servers it is connected
  // to.
  std::unique_ptr<testing::engineProcess> engine;
  // The connect helpers return these profiles and `relay` sends them again with each request.
  // `ftpAccount` stays empty when the peers are built without vsftpd.
  json::object sftpA, sftpB, ftpAccount;
  // Empty means that every step of the set-up worked; otherwise it holds the text a test prints
  // when `ready()` is false.
  std::string failure;

  // A constructor cannot use fatal gtest assertions, so a failed step is recorded in `failure` and
  // the rest is skipped. A test must check `ready()` before it uses the peers, since `engine` may
  // still be null. With `withFtp` false, `ftp` is null and "tab-f" must not be used.
  explicit relayPeers(const std::string& limits = "", bool withFtp = true) {
    a = testing::startSshd();
    b = testing::startSshd();
    if (!a || !b) {
      failure = "sshd did not start";
      return;
    }
    if (withFtp) {
      ftp = testing::startVsftpd();
      if (!ftp) {
        failure = "vsftpd did not start";
        return;
      }
    }
    startEngine(limits);
  }

  void startEngine(const std::string& limits) {
    testing::engineOptions o;
    // Puts the engine's relay folders inside `tmp`, where `relayFolders` looks. Leftovers of other
    // processes in the system's temporary folder cannot disturb the counts.
    o.env = {"TMPDIR=" + tmp.path()};
    if (!limits.empty()) o.env.push_back("TARVOLIN_TEST_LIMITS=" + limits);
    engine = std::make_unique<testing::engineProcess>(o);
    if (!engine->hasAddress()) {
      failure = "the engine did not start: " + engine->stderrText();
      return;
    }
    auto tabA = testing::connectSftpTab(*engine, *a, "tab-a");
    auto tabB = testing::connectSftpTab(*engine, *b, "tab-b");
    sftpA = tabA.profile;
    sftpB = tabB.profile;
    // Both SFTP tabs are tried before this check, so one message can carry the trouble of either
    // or both.
    if (!tabA.connected() || !tabB.connected()) {
      failure = tabA.failure + tabB.failure;
      return;
    }
    if (ftp) {
      auto tabF = testing::connectFtpTab(*engine, *ftp, "tab-f");
      ftpAccount = tabF.profile;
      // Assigned on success too: the text is then empty, which is what `ready()` takes for
      // success.
      failure = tabF.failure;
    }
  }

  bool ready() const { return failure.empty(); }
  // Waits for the engine's answer, which for a transfer comes when it has ended. Tests that watch
  // or stop a running relay therefore make this call on another thread and ask for progress from
  // their own.
  json::value call(const json::object& body) { return testing::apiJson(*engine, body); }

  // A name other than "tab-a" and "tab-b" gets the vsftpd account. A tab connected to a different
  // server, such as "tab-s", needs a request body built by hand.
  const json::object& profileOf(const std::string& tab) const {
    return tab == "tab-a" ? sftpA : tab == "tab-b" ? sftpB : ftpAccount;
  }

  json::value relay(const std::string& id, const std::string& fromTab, const std::string& source,
                    const std::string& toTab, const std::string& path, json::object extra = {}) {
    json::object body{{"action", "transfer"},
                      {"transferId", id},
                      {"direction", "relay"},
                      {"sourceConnectionId", fromTab},
                      {"sourceProfile", profileOf(fromTab)},
                      {"connectionId", toTab},
                      {"profile", profileOf(toTab)},
                      {"source", source},
                      {"path", path}};
    // Assigns by key, so `extra` can add an option such as "verify" or replace one of the fields
    // set above.
    for (auto& [k, v] : extra) body[k] = v;
    return call(body);
  }

  json::value progressOf(const std::string& id) {
    auto seen = call({{"action", "transfer-progress"}, {"transferId", id}});
    // Null stands for an answer that has no record yet, for instance because the relay's request
    // has not reached the engine. Callers test `is_object()` before they read a field.
    if (!seen.is_object() || !seen.as_object().contains("progress")) return nullptr;
    return seen.at("progress");
  }

  // Waits until the transfer `id` has moved some bytes.
  bool bytesMoved(const std::string& id) {
    // Returning true proves that the relay has passed its first checks and is moving data. Tests
    // lower the speed beforehand, since a fast copy could end before they act on it.
    return testing::eventually(
        [&] {
          auto p = progressOf(id);
          return p.is_object() && number(p.at("bytes")) > 0;
        },
        30s);
  }

  // Sets both directions, because a relay is a download followed by an upload. The setting stays
  // in the engine, so a test passes 0 once it no longer needs a slow copy.
  void limit(int kbps) { call({{"action", "set-bandwidth"}, {"uploadKBps", kbps}, {"downloadKBps", kbps}}); }

  // The relay folders in the engine's temporary folder.
  std::vector<std::string> relayFolders() const {
    std::vector<std::string> out;
    // Matches by name alone, so links and ordinary folders with the prefix count too. The sweep
    // test relies on taking its list before it creates such look-alikes.
    for (const auto& name : namesIn(tmp.path())) {
      if (name.starts_with("tarvolin-relay-")) out.push_back(name);
    }
    return out;
  }

  // A folder of the side's server that its account can write, and whose files
  // the test reads and writes directly.
  std::string folderOn(const std::string& tab, const std::string& name) const {
    if (tab == "tab-a") return a->accountFolder(name);
    if (tab == "tab-b") return b->accountFolder(name);
    const std::string path = ftp->root() + "/" + name;
    // Storing a file makes the folder on the way. The file is removed again because tests check
    // with `is_empty` that a refused relay left nothing behind.
    ftp->put(name + "/.keep", "");
    fs::remove(path + "/.keep");
    return path;
  }
};

TEST(Relay, FilesAndTreesArriveByteForByteOnEveryRoute) {
  relayPeers peers;
  ASSERT_TRUE(peers.ready()) << peers.failure;
  struct route {
    const char* from;
    const char* to;
  };
  // SFTP to SFTP, SFTP to FTP and FTP to SFTP. FTP to FTP is missing because a folder cannot take
  // that route, and each round also copies a tree.
  const route routes[] = {{"tab-a", "tab-b"}, {"tab-a", "tab-f"}, {"tab-f", "tab-b"}};
  int n = 0;
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.from) + " to " + r.to);
    // Account A is the source of two routes and account B the destination of two. The number keeps
    // their folders and transfer ids apart, so no round meets what an earlier one left.
    const std::string tag = std::to_string(n++);
    const std::string src = peers.folderOn(r.from, "src" + tag);
    const std::string dst = peers.folderOn(r.to, "dst" + tag);

    // 3 MiB and 4099 bytes make 3149827, which does not end on a round block, so a lost or padded
    // last block shows. Both phases together must report 6299654 bytes. `n` was raised just above,
    // so the routes use different seeds.
    const std::string content = patternBytes((3 << 20) + 4099, n);
    writeTreeFile(src + "/payload.bin", content);
    // Verification reads both servers back over SFTP; vsftpd offers no hash command.
    const bool verify = tag == "0";
    auto file = peers.relay("file" + tag, r.from, src + "/payload.bin", r.to, dst, {{"verify", verify}});
    ASSERT_EQ(codeOf(file), "") << json::serialize(file);
    EXPECT_EQ(file.at("destination").as_string(), dst + "/payload.bin");
    EXPECT_EQ(testing::readFile(dst + "/payload.bin"), content);
    // One record for both phases: the download's bytes, then the upload's.
    EXPECT_EQ(number(file.at("progress").at("total")), 2 * content.size());
    EXPECT_EQ(number(file.at("progress").at("bytes")), 2 * content.size());
    EXPECT_EQ(file.at("progress").at("phase").as_string(), "upload");
    if (verify) {
      EXPECT_TRUE(file.as_object().contains("verify")) << json::serialize(file);
    }
    EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});

    makeTree(src + "/site");
    auto tree = peers.relay("tree" + tag, r.from, src + "/site", r.to, dst,
                            {{"kind", "folder"}, {"jobExclude", json::array{"*.skip"}}});
    ASSERT_EQ(codeOf(tree), "") << json::serialize(tree);
    EXPECT_EQ(tree.at("destination").as_string(), dst + "/site");
    // Excluded items are reported by their path below the copied folder, not by their full path on
    // the server.
    EXPECT_EQ(tree.at("excluded").at("items"), (json::array{"notes.skip"}));
    EXPECT_FALSE(fs::exists(dst + "/site/notes.skip"));
    // Taken out of the source before the comparison, which would otherwise report the excluded
    // file as a difference.
    fs::remove(src + "/site/notes.skip");
    EXPECT_EQ(testing::treeDifferences(src + "/site", dst + "/site"), "");
    EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});
  }
}

TEST(Relay, RefusalsTouchNothing) {
  relayPeers peers;
  ASSERT_TRUE(peers.ready()) << peers.failure;
  const std::string src = peers.folderOn("tab-a", "src");
  const std::string dst = peers.folderOn("tab-b", "dst");
  const std::string ftpDst = peers.folderOn("tab-f", "dst");
  writeTreeFile(src + "/one.txt", "one");
  fs::create_symlink(src + "/one.txt", src + "/link.txt");
  // Gives the FTP-to-FTP request below a source that exists, so its refusal is about the route and
  // not about a missing folder.
  fs::create_directories(peers.ftp->root() + "/tree");

  struct refusal {
    const char* name;
    std::string from, source, to, path;
    json::object extra;
    std::string_view code;
  };
  // Each case departs from a working relay in one respect, so the expected code can be traced to
  // that respect.
  const refusal cases[] = {
      {"same tab", "tab-a", src + "/one.txt", "tab-a", dst, {}, codes::relayInvalid},
      {"unclean source", "tab-a", src + "/../src/one.txt", "tab-b", dst, {}, codes::relayInvalid},
      {"relative destination", "tab-a", src + "/one.txt", "tab-b", "dst", {}, codes::relayInvalid},
      {"line break in the destination",
       "tab-a",
       src + "/one.txt",
       "tab-b",
       dst + "\nx",
       {},
       codes::relayInvalid},
      {"odd kind", "tab-a", src + "/one.txt", "tab-b", dst, {{"kind", "link"}}, codes::invalidTransfer},
      {"replacing on FTP",
       "tab-a",
       src + "/one.txt",
       "tab-f",
       ftpDst,
       {{"overwrite", true}},
       codes::ftpReplaceUnavailable},
      {"a link as the source", "tab-a", src + "/link.txt", "tab-b", dst, {}, codes::fileRequired},
      {"a folder as a file", "tab-a", src, "tab-b", dst, {}, codes::fileRequired},
      {"missing source", "tab-a", src + "/gone.txt", "tab-b", dst, {}, codes::sftpPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = peers.relay(c.name, c.from, c.source, c.to, c.path, c.extra);
    EXPECT_EQ(codeOf(refused), c.code) << json::serialize(refused);
    // The record holds nothing but a zero: no phase, step or total. A refusal that came after the
    // download had begun would show those fields.
    EXPECT_EQ(json::serialize(refused.at("progress")), R"({"bytes":0})") << json::serialize(refused);
  }
  // Checked once after the loop, since a file left by any of the cases would still be there.
  EXPECT_TRUE(fs::is_empty(dst));
  EXPECT_TRUE(fs::is_empty(ftpDst));
  EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});

  // Two FTP tabs cannot carry a folder; the second tab need not even be open.
  json::object body{
      {"action", "transfer"},    {"transferId", "ftp-ftp"},       {"direction", "relay"},
      {"kind", "folder"},        {"sourceConnectionId", "tab-f"}, {"sourceProfile", peers.ftpAccount},
      {"connectionId", "tab-g"}, {"profile", peers.ftpAccount},   {"source", peers.ftp->root() + "/tree"},
      {"path", "/somewhere"}};
  auto ftpFolders = peers.call(body);
  EXPECT_EQ(codeOf(ftpFolders), codes::relayFolderFtp) << json::serialize(ftpFolders);
  // A source tab id the engine would never give out.
  body["kind"] = "file";
  // The kind was set back to "file" first; as a folder request between FTP tabs it could be
  // refused for that reason and hide the check of the id.
  body["sourceConnectionId"] = "Tab F";
  EXPECT_EQ(codeOf(peers.call(body)), codes::relayInvalid);
}

TEST(Relay, SizeAndFreeSpaceAreCheckedAtTheirEdges) {
  // The free space the engine believes in is exactly one small file plus the margin.
  const std::uint64_t small = 100000;
  const std::uint64_t gib = 1073741824;
  // The engine is told that 100000 + 67108864 = 67208864 bytes are free. fits.bin needs exactly
  // that and passes; over.bin needs 67208865, one byte more, and is refused.
  relayPeers peers("relayLimit=" + std::to_string(gib) + ",relayFreeSpace=" + std::to_string(small + margin),
                   false);
  ASSERT_TRUE(peers.ready()) << peers.failure;
  const std::string src = peers.folderOn("tab-a", "src");
  const std::string dst = peers.folderOn("tab-b", "dst");
  writeTreeFile(src + "/fits.bin", patternBytes(small));
  writeTreeFile(src + "/over.bin", patternBytes(small + 1));
  auto fits = peers.relay("fits", "tab-a", src + "/fits.bin", "tab-b", dst);
  EXPECT_EQ(codeOf(fits), "") << json::serialize(fits);
  EXPECT_EQ(testing::readFile(dst + "/fits.bin"), patternBytes(small));
  auto over = peers.relay("over", "tab-a", src + "/over.bin", "tab-b", dst);
  EXPECT_EQ(codeOf(over), codes::relayNoSpace) << json::serialize(over);
  EXPECT_FALSE(fs::exists(dst + "/over.bin"));

  // Sparse files the size of the limit and one byte above: the first passes
  // the limit (and meets the free space), the second is refused for good.
  for (std::uint64_t size : {gib, gib + 1}) {
    SCOPED_TRACE(size);
    const std::string name = "large" + std::to_string(size);
    { std::ofstream(src + "/" + name); }
    // Growing the empty file leaves a hole, so the server reports the full size without the test
    // writing a gigabyte.
    fs::resize_file(src + "/" + name, size);
    auto large = peers.relay(name, "tab-a", src + "/" + name, "tab-b", dst);
    if (size == gib) {
      // "No space" is the proof that the size limit was passed: 1073741824 bytes plus the margin
      // are far more than the 67208864 free. One byte more must answer "too large" although space
      // is short as well, so the limit has to be checked before the space.
      EXPECT_EQ(codeOf(large), codes::relayNoSpace) << json::serialize(large);
    } else {
      EXPECT_EQ(codeOf(large), codes::relayTooLarge) << json::serialize(large);
      EXPECT_EQ(textOf(large, "title"),
                "This is larger than 1 GiB, the most Tarvolin copies between servers at once");
      EXPECT_TRUE(errorFlag(large, "noRetry"));
    }
    EXPECT_EQ(json::serialize(large.at("progress")), R"({"bytes":0})") << json::serialize(large);
    EXPECT_FALSE(fs::exists(dst + "/" + name));
  }
  EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});
}

TEST(Relay, PhasesShowAndEveryEndingLeavesTheTemporaryFolderEmpty) {
  relayPeers peers("", false);
  ASSERT_TRUE(peers.ready()) << peers.failure;
  const std::string src = peers.folderOn("tab-a", "src");
  const std::string dst = peers.folderOn("tab-b", "dst");
  // 1572864 bytes are about three seconds' worth at 512 KB/s in each direction, long enough for a
  // poll every 20 ms to see both phases.
  const std::string content = patternBytes(1536 << 10, 9);
  writeTreeFile(src + "/slow.bin", content);
  peers.limit(512);

  // Success, watched: phase 1 of 2, then phase 2 of 2, over one total.
  auto running = std::async(std::launch::async,
                            [&] { return peers.relay("slow", "tab-a", src + "/slow.bin", "tab-b", dst); });
  std::vector<std::string> phases;
  bool totalsFit = true;
  while (running.wait_for(20ms) != std::future_status::ready) {
    auto p = peers.progressOf("slow");
    // The first polls may come before the relay has a record or a phase; they say nothing about
    // the order and are skipped.
    if (!p.is_object() || !p.as_object().contains("phase")) continue;
    const std::string phase(p.at("phase").as_string());
    const auto step = p.at("step").as_int64();
    // The total must be 3145728 in both phases, so a progress bar never jumps when the upload
    // starts. Download has to be step 1, and whatever is not download step 2.
    if (number(p.at("total")) != 2 * content.size() || p.at("steps").as_int64() != 2 ||
        step != (phase == "download" ? 1 : 2))
      totalsFit = false;
    // Notes a phase only when it differs from the last one. Many polls shrink to {"download",
    // "upload"}, and a return to an earlier phase would add a third entry.
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  auto done = running.get();
  ASSERT_EQ(codeOf(done), "") << json::serialize(done);
  EXPECT_EQ(phases, (std::vector<std::string>{"download", "upload"}));
  EXPECT_TRUE(totalsFit);
  EXPECT_EQ(testing::readFile(dst + "/slow.bin"), content);
  EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});

  // Cancelled while the download runs: nothing reaches the destination.
  const std::string inner = peers.folderOn("tab-b", "dst/inner");
  auto cancelled = std::async(
      std::launch::async, [&] { return peers.relay("stop", "tab-a", src + "/slow.bin", "tab-b", inner); });
  // Waiting for bytes puts the cancel inside the download. If this fails, the future's destructor
  // waits for the relay to end, and `peers` outlives it because it was declared earlier.
  ASSERT_TRUE(peers.bytesMoved("stop"));
  EXPECT_EQ(peers.relayFolders().size(), 1u);
  EXPECT_EQ(codeOf(peers.call({{"action", "cancel-transfer"}, {"transferId", "stop"}})), "");
  auto stopped = cancelled.get();
  EXPECT_EQ(codeOf(stopped), codes::transferCancelled) << json::serialize(stopped);
  EXPECT_TRUE(fs::is_empty(inner));
  EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});
  peers.limit(0);

  // Failed in the upload phase: the destination folder does not exist.
  auto failed = peers.relay("fail", "tab-a", src + "/slow.bin", "tab-b", dst + "/missing");
  EXPECT_EQ(codeOf(failed), codes::sftpPathNotFound) << json::serialize(failed);
  // Exactly half of the total: the whole file came down and no byte of the upload was counted. The
  // missing folder is thus found only when the upload starts, unlike a taken name.
  EXPECT_EQ(number(failed.at("progress").at("bytes")), content.size());
  EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});
}

TEST(Relay, ATakenDestinationIsRefusedBeforeAnythingComesDown) {
  relayPeers peers;
  ASSERT_TRUE(peers.ready()) << peers.failure;
  const std::string src = peers.folderOn("tab-a", "src");
  const std::string dst = peers.folderOn("tab-b", "dst");
  const std::string ftpDst = peers.folderOn("tab-f", "dst");
  const std::string content = patternBytes(2 << 20, 6);
  writeTreeFile(src + "/payload.bin", content);
  makeTree(src + "/site");
  writeTreeFile(dst + "/payload.bin", "mine");
  writeTreeFile(dst + "/site/own.txt", "mine");
  // Here "site" is a plain file, so a merge has no folder to merge into and must be refused
  // although merging was asked for.
  writeTreeFile(dst + "/plain/site", "mine");
  peers.ftp->put("dst/site/own.txt", "mine");

  struct taken {
    const char* name;
    std::string source, to, path;
    json::object extra;
    std::string_view code;
  };
  // On SFTP, merging is refused only because a file is in the way. On FTP it has a code of its
  // own, and without "merge" the same destination answers that the name is taken.
  const taken cases[] = {
      {"a file onto a file", src + "/payload.bin", "tab-b", dst, {}, codes::destinationExists},
      {"a folder onto a folder", src + "/site", "tab-b", dst, {{"kind", "folder"}}, codes::destinationExists},
      {"a folder merged onto a file",
       src + "/site",
       "tab-b",
       dst + "/plain",
       {{"kind", "folder"}, {"merge", true}},
       codes::destinationExists},
      {"a folder onto an FTP folder",
       src + "/site",
       "tab-f",
       ftpDst,
       {{"kind", "folder"}},
       codes::destinationExists},
      {"a folder merged on FTP",
       src + "/site",
       "tab-f",
       ftpDst,
       {{"kind", "folder"}, {"merge", true}},
       codes::ftpMergeUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = peers.relay(c.name, "tab-a", c.source, c.to, c.path, c.extra);
    EXPECT_EQ(codeOf(refused), c.code) << json::serialize(refused);
    // No phase began: nothing came down, so no progress is reported at all.
    EXPECT_EQ(json::serialize(refused.at("progress")), R"({"bytes":0})") << json::serialize(refused);
    EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});
  }
  EXPECT_EQ(testing::readFile(dst + "/payload.bin"), "mine");
  // The folder must still hold its one file alone; a partly copied tree would add names from the
  // source.
  EXPECT_EQ(namesIn(dst + "/site"), std::vector<std::string>{"own.txt"});
  EXPECT_EQ(testing::readFile(dst + "/plain/site"), "mine");
  EXPECT_EQ(namesIn(ftpDst + "/site"), std::vector<std::string>{"own.txt"});

  // Asked to replace, the same file relay goes through.
  auto replaced = peers.relay("replace", "tab-a", src + "/payload.bin", "tab-b", dst, {{"overwrite", true}});
  ASSERT_EQ(codeOf(replaced), "") << json::serialize(replaced);
  EXPECT_EQ(testing::readFile(dst + "/payload.bin"), content);

  // A name that appears while the item comes down is still refused when the
  // upload would publish, and the file that took it is kept.
  const std::string late = peers.folderOn("tab-b", "late");
  peers.limit(512);
  auto running = std::async(
      std::launch::async, [&] { return peers.relay("late", "tab-a", src + "/payload.bin", "tab-b", late); });
  ASSERT_TRUE(peers.bytesMoved("late"));
  // The folder was empty when the relay began, so the early check let it pass. 2 MiB at 512 KB/s
  // take about four seconds to come down, which leaves time to take the name before the upload.
  writeTreeFile(late + "/payload.bin", "theirs");
  auto refused = running.get();
  peers.limit(0);
  EXPECT_EQ(codeOf(refused), codes::destinationExists) << json::serialize(refused);
  EXPECT_EQ(testing::readFile(late + "/payload.bin"), "theirs");
  EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});
}

TEST(Relay, ARefusedDestinationSideLeavesNoSlotTaken) {
  relayPeers peers("", false);
  ASSERT_TRUE(peers.ready()) << peers.failure;
  const std::string onA = peers.folderOn("tab-a", "busy");
  const std::string src = peers.folderOn("tab-b", "src");
  writeTreeFile(src + "/one.txt", "one");
  testing::tempFolder local;
  // Three slow uploads hold three of the four slots (and all of account A's).
  peers.call({{"action", "set-bandwidth"}, {"uploadKBps", 16}});
  // At 16 KB/s each upload of 4 MiB would need about 256 seconds, so all three still hold their
  // slots when the relay is tried. Only the upload speed is lowered, which leaves the later
  // download from B at full speed.
  std::vector<std::future<json::value>> uploads;
  for (int i = 0; i < 3; ++i) {
    const std::string file = local / ("up" + std::to_string(i) + ".bin");
    writeTreeFile(file, patternBytes(4 << 20, i));
    // `i` and `file` are copied because they end with each turn of the loop, while the thread may
    // read them later. `peers` and `onA` outlive the futures and are taken by reference.
    uploads.push_back(std::async(std::launch::async, [&, i, file] {
      return peers.call({{"action", "transfer"},
                         {"transferId", "up" + std::to_string(i)},
                         {"connectionId", "tab-a"},
                         {"profile", peers.sftpA},
                         {"direction", "upload"},
                         {"source", file},
                         {"path", onA}});
    }));
  }
  for (int i = 0; i < 3; ++i) {
    // An upload counts as started once it has a record. Trying the relay earlier could find a free
    // slot on account A and succeed.
    ASSERT_TRUE(
        testing::eventually([&] { return peers.progressOf("up" + std::to_string(i)).is_object(); }, 30s));
  }
  // The source side (B) fits in the last slot; the destination side does not.
  auto refused = peers.relay("relay", "tab-b", src + "/one.txt", "tab-a", onA);
  EXPECT_EQ(codeOf(refused), codes::busy) << json::serialize(refused);
  // Had the relay kept its source slot, this download from B would find none.
  testing::tempFolder back;
  auto down = peers.call({{"action", "transfer"},
                          {"transferId", "down"},
                          {"connectionId", "tab-b"},
                          {"profile", peers.sftpB},
                          {"direction", "download"},
                          {"source", src + "/one.txt"},
                          {"path", back.path()}});
  EXPECT_EQ(codeOf(down), "") << json::serialize(down);
  EXPECT_EQ(testing::readFile(back / "one.txt"), "one");
  // All three are cancelled before a result is collected; otherwise `get()` would wait for minutes
  // of slow upload.
  for (int i = 0; i < 3; ++i)
    peers.call({{"action", "cancel-transfer"}, {"transferId", "up" + std::to_string(i)}});
  for (auto& u : uploads) EXPECT_EQ(codeOf(u.get()), codes::transferCancelled);
  peers.limit(0);
}

// Connects the tab "tab-s" to the stand-in FTP server `stand`; `account` is
// the profile the tab and its transfers use.
void connectStandIn(relayPeers& peers, const testing::scriptedFtp& stand, json::object& account) {
  account = {
      {"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", stand.port()}, {"user", "someone"}, {"key", ""}};
  // The password is sent only here. Later relay requests name the tab and the account, and rely on
  // this connection being kept.
  auto connected = peers.call(
      {{"action", "connect"}, {"connectionId", "tab-s"}, {"profile", account}, {"password", "secret"}});
  // A fatal assertion leaves only this helper, so callers wrap it in `ASSERT_NO_FATAL_FAILURE` to
  // stop as well.
  ASSERT_EQ(codeOf(connected), "") << json::serialize(connected);
}

// vsftpd always answers SIZE; this stand-in refuses it, so the size must come
// from the parent folder's listing.
TEST(Relay, AServerThatRefusesSizeIsMeasuredByItsListing) {
  relayPeers peers("", false);
  ASSERT_TRUE(peers.ready()) << peers.failure;
  const std::string dst = peers.folderOn("tab-b", "dst");
  const std::string content = patternBytes(123457, 5);
  testing::scriptedFtp stand;
  // No features are announced, so the engine cannot count on MLSD and has to read the LIST text
  // below.
  stand.replies["FEAT"] = "211 End\r\n";
  stand.replies["SIZE"] = "550 Not here\r\n";
  stand.replies["MDTM"] = "550 Not here\r\n";
  // The second entry with its 5 bytes shows that the size is taken from the line with the right
  // name, not from just any line of the listing.
  stand.listings["LIST"] = "-rw-r--r--   1 ftp ftp " + std::to_string(content.size()) +
                           " Jan 01 12:00 data.bin\r\n-rw-r--r--   1 ftp ftp 5 Jan 01 12:00 other.bin\r\n";
  stand.listings["RETR"] = content;
  stand.start();
  json::object account;
  ASSERT_NO_FATAL_FAILURE(connectStandIn(peers, stand, account));
  // Built by hand because `peers.relay` would send the vsftpd account for "tab-s".
  auto relay = [&](const std::string& id, const std::string& source) {
    return peers.call({{"action", "transfer"},
                       {"transferId", id},
                       {"direction", "relay"},
                       {"sourceConnectionId", "tab-s"},
                       {"sourceProfile", account},
                       {"connectionId", "tab-b"},
                       {"profile", peers.sftpB},
                       {"source", source},
                       {"path", dst}});
  };
  // SIZE answers 550 for both names, so that reply alone cannot tell a missing file from an
  // unmeasured one. Only the listing, which lacks nothing.bin, decides it.
  auto missing = relay("missing", "/home/nothing.bin");
  EXPECT_EQ(codeOf(missing), codes::sftpPathNotFound) << json::serialize(missing);
  auto got = relay("listed", "/home/data.bin");
  ASSERT_EQ(codeOf(got), "") << json::serialize(got);
  EXPECT_EQ(testing::readFile(dst + "/data.bin"), content);
  // 2 * 123457 = 246914, which the engine can know beforehand only from the listing.
  EXPECT_EQ(number(got.at("progress").at("total")), 2 * content.size());
  EXPECT_TRUE(stand.saw("SIZE /home/data.bin"));
  EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});
}

// A server that answers no SIZE and lists the file without a size: the relay
// cannot check the space it needs, so it refuses before anything moves.
TEST(Relay, AFileWhoseSizeNoAnswerGivesIsRefusedBeforeItMoves) {
  relayPeers peers("", false);
  ASSERT_TRUE(peers.ready()) << peers.failure;
  const std::string dst = peers.folderOn("tab-b", "dst");
  testing::scriptedFtp stand;
  // Announcing MLST leads the engine to MLSD, whose entry below gives a type and a time but no
  // size.
  stand.replies["FEAT"] = "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End\r\n";
  stand.replies["SIZE"] = "550 Not here\r\n";
  stand.replies["MDTM"] = "550 Not here\r\n";
  stand.listings["MLSD"] = "type=file;modify=20200101120000; nosize.bin\r\n";
  stand.listings["RETR"] = "never sent";
  stand.start();
  json::object account;
  ASSERT_NO_FATAL_FAILURE(connectStandIn(peers, stand, account));
  auto got = peers.call({{"action", "transfer"},
                         {"transferId", "unsized"},
                         {"direction", "relay"},
                         {"sourceConnectionId", "tab-s"},
                         {"sourceProfile", account},
                         {"connectionId", "tab-b"},
                         {"profile", peers.sftpB},
                         {"source", "/home/nosize.bin"},
                         {"path", dst}});
  EXPECT_EQ(codeOf(got), codes::relaySizeUnknown) << json::serialize(got);
  EXPECT_TRUE(stand.saw("MLSD"));
  // A refusal after the download had begun would give the same code; only the commands the server
  // heard show that no transfer was asked for.
  EXPECT_FALSE(stand.saw("RETR"));
  EXPECT_EQ(testing::namesIn(dst), std::vector<std::string>{});
  EXPECT_EQ(peers.relayFolders(), std::vector<std::string>{});
}

TEST(Relay, AKilledEnginesFolderIsSweptAtTheNextStartAndNothingElse) {
  relayPeers peers("", false);
  ASSERT_TRUE(peers.ready()) << peers.failure;
  const std::string src = peers.folderOn("tab-a", "src");
  const std::string dst = peers.folderOn("tab-b", "dst");
  // 8 MiB at 512 KB/s last about sixteen seconds, so the kill lands in the middle of the download.
  writeTreeFile(src + "/slow.bin", patternBytes(8 << 20, 4));
  peers.limit(512);
  auto running = std::async(std::launch::async,
                            [&] { return peers.relay("slow", "tab-a", src + "/slow.bin", "tab-b", dst); });
  ASSERT_TRUE(peers.bytesMoved("slow"));
  // SIGKILL cannot be caught, so the engine gets no chance to remove its folder as it does after a
  // cancel or a failure.
  ASSERT_EQ(::kill(peers.engine->pid(), SIGKILL), 0);
  (void)running.get();
  const auto left = peers.relayFolders();
  ASSERT_EQ(left.size(), 1u);
  const std::string killed = peers.tmp / left.front();
  // The folder must hold part of the download; sweeping an empty one would not prove that contents
  // are removed too.
  EXPECT_FALSE(fs::is_empty(killed));

  // Look-alikes that are not a relay folder of this user's engine.
  const std::string open = peers.tmp / "tarvolin-relay-open";
  fs::create_directories(open);
  ::chmod(open.c_str(), 0755);
  writeTreeFile(open + "/kept.txt", "kept");
  testing::tempFolder elsewhere;
  writeTreeFile(elsewhere / "precious.txt", "precious");
  fs::create_directory_symlink(elsewhere.path(), peers.tmp / "tarvolin-relay-link");
  const std::string other = peers.tmp / "other-folder";
  fs::create_directories(other);
  ::chmod(other.c_str(), 0700);
  // A link inside the killed folder must be removed as itself, never followed.
  fs::create_directory_symlink(elsewhere.path(), killed + "/into-elsewhere");

  // The old process object is released before the next engine starts in the same folder.
  peers.engine.reset();
  testing::engineOptions o;
  o.env = {"TMPDIR=" + peers.tmp.path()};
  testing::engineProcess next(o);
  ASSERT_TRUE(next.hasAddress()) << next.stderrText();
  // Polled because the new engine may give its address before the sweep is done. The checks below
  // come after it, when the sweep has already dealt with the killed folder.
  EXPECT_TRUE(testing::eventually([&] { return !fs::exists(killed); }, 20s));
  EXPECT_TRUE(fs::is_directory(open));
  EXPECT_TRUE(fs::is_symlink(peers.tmp / "tarvolin-relay-link"));
  EXPECT_TRUE(fs::is_directory(other));
  EXPECT_EQ(testing::readFile(open + "/kept.txt"), "kept");
  // Two links lead to this file's folder, one beside the killed folder and one inside it.
  // Following either while deleting would have removed it.
  EXPECT_EQ(testing::readFile(elsewhere / "precious.txt"), "precious");
}

}  // namespace
}  // namespace tarvolin
