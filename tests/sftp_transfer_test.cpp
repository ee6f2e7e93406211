// Single-file SFTP transfers against a real sshd: round trips compared byte
// for byte, destinations never replaced unless asked, a download cut off by a
// dead connection that resumes from its part, server files that change under
// a download, stalls and stops that leave nothing half-written behind, a
// session slow to open that is no stall, the speed limit held over a run of
// several seconds, and large files moved in pieces over several sessions at
// once in both directions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <regex>
#include <set>
#include <thread>

#include "core/partial_download.h"
#include "sftp/session.h"
#include "tests/engine_process.h"
#include "tests/foreign_client.h"
#include "tests/sshd_fixture_test_session.h"
#include "tests/wait.h"
#include "transfer/tracked.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvolin::testing::eventually;
using tarvolin::testing::sshChildren;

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

// Bytes that differ from block to block, so a part resumed at the wrong offset
// or glued from the wrong pieces never compares equal.
void writePattern(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 16, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t done = 0; done < size;) {
    for (char& c : chunk) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - done));
    out.write(chunk.data(), n);
    done += static_cast<std::uint64_t>(n);
  }
}

std::set<std::string> tempsIn(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    auto n = e.path().filename().string();
    if (n.rfind(".tarvolin-", 0) == 0) out.insert(n);
  }
  return out;
}

// The size of the largest temporary file in `folder` (an upload's temporary
// file or a download's part), or 0 while there is none.
std::uint64_t receivedIn(const std::string& folder) {
  std::uint64_t most = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto n = it->path().filename().string();
    if (n.rfind(".tarvolin-", 0) != 0 || !n.ends_with(".part")) continue;
    std::error_code gone;
    const auto size = fs::file_size(it->path(), gone);
    if (!gone) most = std::max<std::uint64_t>(most, size);
  }
  return most;
}

// Resumes or kills every `ssh` this test left stopped, so no session outlives a failed test.
struct sshReaper {
  ~sshReaper() {
    for (pid_t pid : sshChildren()) {
      ::kill(pid, SIGKILL);
      ::kill(pid, SIGCONT);
    }
  }
};

class SftpTransfer : public tarvolin::testing::sshdSessionTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startTrusted({})); }
  // Starts sshd with `opts`, trusts it and gives the transfers their engine state.
  void startTrusted(const tarvolin::testing::sshdOptions& opts) {
    ASSERT_NO_FATAL_FAILURE(startServer("data", opts));
    remote = server->accountFolder("remote");
    local = server->folder() + "/local";
    fs::create_directories(local);
    ASSERT_NO_FATAL_FAILURE(trust());
    env.ssh = setup;
    env.gate = &gate;
    env.running = &running;
    env.limiter = &limiter;
  }
  transferRequest request(const std::string& direction, const std::string& source, const std::string& folder,
                          bool overwrite = false, const std::string& id = "t1") const {
    transferRequest r;
    r.transferId = id;
    r.direction = *fields::fromWord<transferDirection>(direction);
    r.source = source;
    r.path = folder;
    r.account = keyProfile();
    r.overwrite = overwrite;
    return r;
  }
  transferResult run(const std::string& direction, const std::string& source, const std::string& folder,
                     bool overwrite = false, const std::string& id = "t1") {
    return startTransfer(env, context(), request(direction, source, folder, overwrite, id));
  }
  // The part and record names a resumable download of `source` into `local` uses.
  std::set<std::string> resumePair(const std::string& source) const {
    std::string id =
        resumeID(keyProfile().signature(), source, local + "/" + fs::path(source).filename().string());
    return {".tarvolin-" + id + ".part", ".tarvolin-" + id + ".part.json"};
  }
  // Waits until the receiving side holds at least `bytes` of the file
  // arriving in `folder`, counted where the bytes land.
  static bool receivedAtLeast(const std::string& folder, std::uint64_t bytes) {
    return eventually([&] { return receivedIn(folder) >= bytes; }, 60s);
  }

  std::string remote, local;
  workGate gate;
  activeTransfers running;
  bandwidthLimiter limiter;
  transferEnv env;
  sshReaper reaper;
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
  EXPECT_EQ(up.error->code, codes::destinationExists);
  EXPECT_EQ(tarvolin::testing::readFile(remote + "/a.txt"), "old");
  auto down = run("download", remote + "/a.txt", local);
  ASSERT_TRUE(down.error);
  EXPECT_EQ(down.error->code, codes::destinationExists);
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
  EXPECT_EQ(run("download", remote + "/dir.txt", local, true).error->code, codes::fileRequired);
}

TEST_F(SftpTransfer, DownloadCutOffByADeadConnectionResumesFromItsPart) {
  const std::uint64_t size = 6 << 20;
  const std::string src = remote + "/cut.bin";
  writePattern(src, size);
  // Slow enough that the connection dies half-way, however fast this machine is.
  bandwidthSettings slow;
  slow.downloadKBps = 1024;
  limiter.set(slow);

  transferResult cut;
  std::jthread worker([&] { cut = run("download", src, local, false, "cut"); });
  ASSERT_TRUE(receivedAtLeast(local, 1 << 20));
  auto ssh = sshChildren();
  ASSERT_EQ(ssh.size(), 1u);
  ASSERT_EQ(::kill(ssh[0], SIGKILL), 0);
  worker.join();

  ASSERT_TRUE(cut.error);
  EXPECT_FALSE(cut.error->warning);
  EXPECT_NE(cut.error->code, codes::transferCancelled);
  EXPECT_TRUE(cut.error->resumable) << cut.error->code << " " << cut.error->next;
  EXPECT_NE(cut.error->next.find("The part already downloaded was kept"), std::string::npos);
  // The answer names where the file was to go, which holds nothing yet.
  EXPECT_EQ(cut.destination, local + "/cut.bin");
  EXPECT_FALSE(fs::exists(local + "/cut.bin"));

  // The part and its record are all that is left, and they agree.
  const auto pair = resumePair(src);
  ASSERT_EQ(tempsIn(local), pair);
  auto record =
      boost::json::parse(tarvolin::testing::readFile(local + "/" + *std::next(pair.begin()))).as_object();
  const auto offset = boost::json::value_to<std::uint64_t>(record.at("offset"));
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, size);
  EXPECT_EQ(boost::json::value_to<std::uint64_t>(record.at("size")), size);
  EXPECT_EQ(fs::file_size(local + "/" + *pair.begin()), offset);

  limiter.set({});
  auto again = run("download", src, local, false, "cut");
  ASSERT_FALSE(again.error) << again.error->code << " " << again.error->next;
  EXPECT_EQ(again.progress.resumed, offset);
  EXPECT_EQ(again.progress.bytes, size);
  EXPECT_TRUE(sameContent(src, local + "/cut.bin"));
  EXPECT_TRUE(tempsIn(local).empty());
}

// The names of a download are computable by anyone: another account plants a
// part (the file's first half with its first bytes changed) and a matching
// record in a folder every account writes to. Neither is ever adopted.
TEST_F(SftpTransfer, APartPlantedByAnotherAccountIsNeverPublished) {
  const auto nobody = tarvolin::testing::nobodyAccount();
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the account nobody";
  const std::uint64_t size = 4 << 20;
  const std::string src = remote + "/pub.bin";
  writePattern(src, size);
  const std::string real = tarvolin::testing::readFile(src);
  struct stat st {};
  ASSERT_EQ(::stat(src.c_str(), &st), 0);
  ::chmod(server->folder().c_str(), 0711);
  const std::string shared = server->folder() + "/shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string dest = shared + "/pub.bin";
  const std::string part = shared + "/.tarvolin-" + resumeID(keyProfile().signature(), src, dest) + ".part";
  const std::string record = part + ".json";
  std::string planted = real.substr(0, size / 2);
  planted.replace(0, 16, std::string(16, 'X'));
  resumeRecord r;
  r.format = 1;
  r.profile = keyProfile().signature();
  r.source = src;
  r.destination = dest;
  r.size = size;
  r.modified = st.st_mtime;
  r.offset = planted.size();
  const std::string plantedRecord = boost::json::serialize(fields::encode(r));

  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "with verify" : "without verify");
    ASSERT_TRUE(tarvolin::testing::writeAsForeign(*nobody, part.c_str(), planted));
    ASSERT_TRUE(tarvolin::testing::writeAsForeign(*nobody, record.c_str(), plantedRecord));
    auto req = request("download", src, shared);
    req.verify = verify;
    auto got = startTransfer(env, context(), req);
    ASSERT_FALSE(got.error) << got.error->code << " " << got.error->next;
    EXPECT_EQ(got.progress.resumed, 0u);
    EXPECT_TRUE(sameContent(src, dest));
    struct stat published {
    }, plant{};
    ASSERT_EQ(::stat(dest.c_str(), &published), 0);
    ASSERT_EQ(::stat(part.c_str(), &plant), 0);
    EXPECT_EQ(published.st_uid, ::geteuid());
    EXPECT_NE(published.st_ino, plant.st_ino);
    EXPECT_EQ(tarvolin::testing::readFile(part), planted);
    EXPECT_EQ(tarvolin::testing::readFile(record), plantedRecord);
    if (verify) {
      ASSERT_TRUE(got.verify);
      EXPECT_EQ(got.verify->matched, 1);
    }
    fs::remove(dest);
    fs::remove(part);
    fs::remove(record);
  }
}

// Changes of a file of `size` bytes made while it is transferred.
struct fileChange {
  const char* name;
  std::function<void(const std::string&)> change;
};
std::vector<fileChange> fileChanges(std::uint64_t size) {
  return {
      {"grows", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; }},
      {"shrinks", [size](const std::string& p) { fs::resize_file(p, size / 3); }},
  };
}

TEST_F(SftpTransfer, ServerFileThatChangesUnderTheDownloadIsNotSaved) {
  constexpr std::uint64_t size = 3 << 20;
  const auto rows = fileChanges(size);
  bandwidthSettings slow;
  slow.downloadKBps = 512;
  limiter.set(slow);
  const problem expected = problems::serverFileChanged();
  for (const auto& r : rows) {
    const std::string src = remote + "/" + r.name + ".bin";
    writePattern(src, size);
    transferResult got;
    std::jthread worker([&] { got = run("download", src, local, false, r.name); });
    ASSERT_TRUE(receivedAtLeast(local, 256 << 10)) << r.name;
    r.change(src);
    worker.join();
    ASSERT_TRUE(got.error) << r.name;
    EXPECT_EQ(got.error->code, codes::sourceChanged) << r.name;
    EXPECT_EQ(got.error->stage, expected.stage) << r.name;
    EXPECT_EQ(got.error->title, expected.title) << r.name;
    EXPECT_FALSE(got.error->resumable) << r.name;
    EXPECT_FALSE(fs::exists(local + "/" + r.name + ".bin")) << r.name;
    EXPECT_TRUE(tempsIn(local).empty()) << r.name;
  }
}

TEST_F(SftpTransfer, StallsAndStopsLeaveNoFinalFileAndNoStrayTemporaries) {
  server->accountFolder("remote/up");
  struct row {
    const char* name;
    std::string direction;
    bool stall;  // else the user stops it
  };
  for (const row& r : {row{"stop-up", "upload", false}, row{"stop-down", "download", false},
                       row{"stall-up", "upload", true}, row{"stall-down", "download", true}}) {
    // A stop needs a slow transfer to land in its middle. A stall row starts
    // slow too: every wait for the limit counts as activity, so a busy
    // machine that moves nothing for a moment before the first bytes cannot
    // end it; the limit is lifted once its `ssh` is held still, and the stall
    // is what follows.
    bandwidthSettings limit;
    limit.uploadKBps = limit.downloadKBps = 1024;
    limiter.set(limit);
    // A stop row keeps the usual stall limit: a busy machine that holds the
    // transfer still for a moment must not end it before the stop arrives.
    // A stall row's limit also covers the steps before the first wait for the
    // bandwidth limit (the server file's open, the part file and its record,
    // written through to the disk), which a disk busy with other work held
    // for over a second; `ssh` held still stalls the transfer at any limit.
    env.lim.stall = r.stall ? 3s : transferLimits{}.stall;
    // One session to hold still; a download in several ranges stalls in RangedDownload.
    env.lim.ranges.threshold = std::numeric_limits<std::uint64_t>::max();
    const std::string name = std::string(r.name) + ".bin";
    const bool up = r.direction == "upload";
    const std::string src = up ? server->folder() + "/" + name : remote + "/" + name;
    fs::resize_file((std::ofstream(src), src), r.stall ? (1ull << 30) : (32 << 20));
    const std::string folder = up ? remote + "/up" : local;

    transferResult got;
    std::atomic<bool> ended{false};
    std::jthread worker([&] {
      got = run(r.direction, src, folder, false, r.name);
      ended = true;
    });
    // A stalled download keeps its part only when a first stretch arrived whole.
    const std::uint64_t first = r.stall ? 1 << 20 : 1;
    ASSERT_TRUE(eventually([&] { return ended || receivedIn(folder) >= first; }, 60s)) << r.name;
    if (ended) {
      worker.join();
      FAIL() << r.name << " ended before its first bytes arrived: "
             << (got.error ? got.error->code + " " + got.error->next : std::string("no problem"));
    }
    if (r.stall) {
      auto ssh = sshChildren();
      ASSERT_EQ(ssh.size(), 1u) << r.name;
      ASSERT_EQ(::kill(ssh[0], SIGSTOP), 0);
      limiter.set({});
    } else {
      EXPECT_FALSE(cancelTransfer(running, r.name));
    }
    worker.join();

    ASSERT_TRUE(got.error) << r.name;
    EXPECT_EQ(got.error->code, r.stall ? codes::transferStalled : codes::transferCancelled) << r.name;
    if (r.stall) {
      EXPECT_EQ(got.error->next.rfind("No data moved for 3 seconds.", 0), 0u) << got.error->next;
    }
    EXPECT_EQ(cancelTransfer(running, r.name)->code, codes::transferNotActive);
    EXPECT_FALSE(transferProgressOf(running, r.name));
    EXPECT_EQ(got.destination, folder + "/" + name) << r.name;
    EXPECT_FALSE(fs::exists(folder + "/" + name)) << r.name;
    if (up) {
      // The session died with the temporary file open; a fresh one removed it.
      EXPECT_TRUE(tempsIn(folder).empty()) << r.name;
      EXPECT_FALSE(got.error->resumable) << r.name;
    } else {
      // What a download leaves is its part, kept on purpose for the resume.
      EXPECT_EQ(tempsIn(folder), resumePair(src)) << r.name;
      EXPECT_TRUE(got.error->resumable) << r.name;
      for (const auto& t : resumePair(src)) fs::remove(folder + "/" + t);
    }
    EXPECT_TRUE(sshChildren().empty()) << r.name << ": no session outlives its transfer";
  }
}

TEST_F(SftpTransfer, ATransferSlowedByTheLimitIsNeverTakenForStalled) {
  // Two blocks at the lowest speed: the second waits about twice the stall
  // limit, and every round of that wait counts as activity. The limit leaves
  // a busy machine room for the steps around the blocks, which no wait covers.
  env.lim.stall = 2s;
  bandwidthSettings crawl;
  crawl.uploadKBps = 8;
  limiter.set(crawl);
  const std::string src = server->folder() + "/crawl.bin";
  writePattern(src, 40 << 10);
  auto got = run("upload", src, remote, false, "crawl");
  ASSERT_FALSE(got.error) << got.error->code << " " << got.error->next;
  EXPECT_TRUE(sameContent(src, remote + "/crawl.bin"));
}

TEST_F(SftpTransfer, ASessionSlowToOpenIsNeverTakenForStalled) {
  // While sshd is held still the session waits in its opening, longer than the
  // stall limit but within ssh's own connect time-out; a loaded machine opens
  // sessions as slowly, and nothing could have moved yet.
  env.lim.stall = 1s;
  const std::string src = server->folder() + "/slow-open.bin";
  writePattern(src, 256 << 10);
  ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
  transferResult got;
  std::jthread worker([&] { got = run("upload", src, remote, false, "slow-open"); });
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(::kill(server->pid(), SIGCONT), 0);
  worker.join();
  ASSERT_FALSE(got.error) << got.error->code << " " << got.error->next;
  EXPECT_TRUE(sameContent(src, remote + "/slow-open.bin"));
}

TEST_F(SftpTransfer, SpeedLimitHoldsOverAFiveSecondTransfer) {
  constexpr std::int64_t kbps = 256;
  constexpr double limitRate = kbps * 1024.0;
  const auto size = static_cast<std::uint64_t>(limitRate * 5);
  // What may pass unpaid: a full bucket, and the last request's debt (a
  // block, or a batch of them) that nothing after it has to wait out.
  const double unpaid = limitRate * bandwidthLimits{}.burstSeconds + 256 * 1024;
  server->accountFolder("remote/up");
  for (const std::string direction : {"upload", "download"}) {
    const bool up = direction == "upload";
    const std::string src = up ? server->folder() + "/paced.bin" : remote + "/paced.bin";
    writePattern(src, size);
    bandwidthSettings limit;
    (up ? limit.uploadKBps : limit.downloadKBps) = kbps;
    limiter.set(limit);
    const std::string folder = up ? remote + "/up" : local;

    // The limit forbids being faster: every byte but the unpaid ones waits
    // for its share of the rate, so the transfer cannot end sooner than they
    // take. Signing in, publishing and a slow machine only add to the time,
    // so nothing here depends on how busy the machine is.
    const auto began = std::chrono::steady_clock::now();
    auto got = run(direction, src, folder, false, "paced");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_FALSE(got.error) << direction << " " << got.error->code;
    EXPECT_GE(took, (static_cast<double>(size) - unpaid) / limitRate) << direction;
    EXPECT_TRUE(sameContent(src, folder + "/paced.bin")) << direction;
    fs::remove(src);
  }
}

// Large files moved in several ranges over sessions of their own, here with
// a low threshold and small pieces. The server logs every SFTP open and
// close, so a test sees which sessions opened the file, how, and how much
// each read or wrote.
class RangedSessions : public SftpTransfer {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startRanged({})); }
  void startRanged(tarvolin::testing::sshdOptions opts) {
    opts.sftpLog = true;
    ASSERT_NO_FATAL_FAILURE(startTrusted(opts));
    env.lim.ranges.threshold = 1 << 20;
    env.lim.ranges.piece = 256 << 10;
  }
  // The rate a ranged transfer starts at: slow enough that the file is far
  // from done when its last session has opened, however busy the machine,
  // so every session finds pieces left to move.
  static constexpr std::int64_t crawlKBps = 32;
  // Limits `direction` ("upload" or "download") to `kbps` (0: no limit).
  void limitTo(const std::string& direction, std::int64_t kbps) {
    bandwidthSettings limit;
    (direction == "upload" ? limit.uploadKBps : limit.downloadKBps) = kbps;
    limiter.set(limit);
  }
  // Runs a transfer that starts at the crawl and goes on at `kbps` once
  // `allIn` says every session holds the file.
  transferResult runFromCrawl(const std::string& direction, const std::string& source,
                              const std::string& folder, bool overwrite, const std::string& id,
                              std::int64_t kbps, const std::function<bool()>& allIn) {
    limitTo(direction, crawlKBps);
    transferResult got;
    std::atomic<bool> ended{false};
    std::jthread worker([&] {
      got = run(direction, source, folder, overwrite, id);
      ended = true;
    });
    EXPECT_TRUE(eventually([&] { return ended || allIn(); }, 60s));
    limitTo(direction, kbps);
    worker.join();
    return got;
  }
  // How many times a session opened `path` on the server.
  std::size_t opensOf(const std::string& path) const {
    const std::string log = tarvolin::testing::readFile(server->sftpLogFile()),
                      mark = "open \"" + path + "\"";
    std::size_t n = 0;
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
    return n;
  }
  static std::string literally(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  }
  // The first group of every match of `pattern` in the server's log.
  std::vector<std::string> logged(const std::string& pattern) const {
    const std::string log = tarvolin::testing::readFile(server->sftpLogFile());
    const std::regex line(pattern);
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1].str());
    return out;
  }
  // The bytes each session that closed `path` had read of it.
  std::vector<std::uint64_t> readsOf(const std::string& path) const {
    std::vector<std::uint64_t> out;
    for (const auto& n : logged("close \"" + literally(path) + "\" bytes read ([0-9]+)"))
      out.push_back(std::stoull(n));
    return out;
  }
  // More than one session moved a part of a file of `size` bytes, together
  // they moved each byte once (`moved`: each session's bytes), and none of
  // them outlived the transfer.
  void expectSharedOnce(const std::vector<std::uint64_t>& moved, std::uint64_t size) {
    const std::string log = tarvolin::testing::readFile(server->sftpLogFile());
    EXPECT_GE(std::count_if(moved.begin(), moved.end(), [](std::uint64_t n) { return n > 0; }), 2) << log;
    EXPECT_LE(moved.size(), env.lim.ranges.sessions);
    EXPECT_EQ(std::accumulate(moved.begin(), moved.end(), std::uint64_t{0}), size) << log;
    EXPECT_EQ(gate.transferSlots(), 0);
    EXPECT_TRUE(sshChildren().empty());
  }
  // Both extra sessions of the transfer running now were turned away.
  bool bothExtraSessionsRefused() const {
    return eventually(
        [&] {
          const std::string refused = tarvolin::testing::readFile(server->refusalsFile());
          return std::count(refused.begin(), refused.end(), '\n') >= 2;
        },
        60s);
  }
  enum class breakOff { stop, cut, stall };
  // Breaks off the transfer `id` while its sessions run: a person's stop,
  // the `ssh` `victim` killed, or every `ssh` held still (with the limit
  // lifted, since its waits count as activity).
  void breakOffTransfer(breakOff how, const std::string& id, pid_t victim) {
    if (how == breakOff::stop) {
      EXPECT_FALSE(cancelTransfer(running, id));
    } else if (how == breakOff::cut) {
      ASSERT_EQ(::kill(victim, SIGKILL), 0);
    } else {
      for (pid_t pid : sshChildren()) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      limiter.set({});
    }
  }
  // The problem a transfer broken off so ends with.
  static void expectBrokenOff(breakOff how, const std::optional<problem>& p) {
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->warning);
    if (how == breakOff::stop) {
      EXPECT_EQ(p->code, codes::transferCancelled);
    } else if (how == breakOff::stall) {
      EXPECT_EQ(p->code, codes::transferStalled);
    } else {
      EXPECT_NE(p->code, codes::transferCancelled);
    }
  }
  static std::uint64_t recordOffset(const std::string& record) {
    auto json = boost::json::parse(tarvolin::testing::readFile(record)).as_object();
    return boost::json::value_to<std::uint64_t>(json.at("offset"));
  }
};

class RangedDownload : public RangedSessions {};

TEST_F(RangedDownload, ALargeFileIsReadInRangesSharingTheSpeedLimitAndArrivesByteForByte) {
  constexpr std::int64_t kbps = 512;
  constexpr double limitRate = kbps * 1024.0;
  // Not a whole number of pieces, so the last range is a short one.
  const std::uint64_t size = (4 << 20) + 12345;
  const std::string src = remote + "/ranged.bin";
  writePattern(src, size);
  // One limit for all the sessions: together they are no faster than it
  // allows, but for a full bucket and each session's last block in flight.
  // The crawl before it only adds to the time.
  const double unpaid =
      limitRate * bandwidthLimits{}.burstSeconds + static_cast<double>(env.lim.ranges.sessions) * 256 * 1024;
  const auto began = std::chrono::steady_clock::now();
  auto got = runFromCrawl("download", src, local, false, "ranged", kbps,
                          [&] { return opensOf(src) >= env.lim.ranges.sessions; });
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_FALSE(got.error) << got.error->code << " " << got.error->next;
  EXPECT_EQ(got.destination, local + "/ranged.bin");
  EXPECT_EQ(got.progress.bytes, size);
  EXPECT_TRUE(sameContent(src, got.destination));
  EXPECT_TRUE(tempsIn(local).empty());
  EXPECT_GE(took, (static_cast<double>(size) - unpaid) / limitRate);

  // Every session that opened the file closed it, more than one read a
  // part of it, and together they read each byte once.
  const auto reads = readsOf(src);
  EXPECT_EQ(reads.size(), opensOf(src)) << tarvolin::testing::readFile(server->sftpLogFile());
  expectSharedOnce(reads, size);
}

TEST_F(RangedDownload, ACutStopOrStallKeepsOnlyTheProvenPrefixAndTheResumeReadsTheRestAgain) {
  struct row {
    const char* name;
    breakOff how;
  };
  const std::uint64_t size = 6 << 20;
  for (const row& r :
       {row{"cut", breakOff::cut}, row{"stop", breakOff::stop}, row{"stall", breakOff::stall}}) {
    SCOPED_TRACE(r.name);
    const std::string src = remote + "/" + r.name + ".bin";
    writePattern(src, size);
    limitTo("download", crawlKBps);
    env.lim.stall = r.how == breakOff::stall ? 1s : transferLimits{}.stall;

    transferResult broken;
    std::jthread worker([&] { broken = run("download", src, local, false, r.name); });
    // All three sessions read; one is then held still in the middle of its
    // piece while the others go on past it, so bytes arrive beyond a gap.
    ASSERT_TRUE(eventually([&] { return opensOf(src) >= 3 && receivedIn(local) > 0; }, 60s))
        << tarvolin::testing::readFile(server->sftpLogFile());
    // Slow still, so that every session is reading when the download is broken off.
    limitTo("download", 512);
    auto ssh = sshChildren();
    ASSERT_EQ(ssh.size(), 3u);
    ASSERT_EQ(::kill(ssh.back(), SIGSTOP), 0);
    // Beyond every piece handed out before the hold, the held one's included.
    const std::uint64_t beyond = receivedIn(local) + (env.lim.ranges.sessions + 1) * env.lim.ranges.piece;
    ASSERT_LT(beyond, size);
    ASSERT_TRUE(eventually([&] { return receivedIn(local) >= beyond; }, 60s));
    ASSERT_NO_FATAL_FAILURE(breakOffTransfer(r.how, r.name, ssh.front()));
    worker.join();

    ASSERT_NO_FATAL_FAILURE(expectBrokenOff(r.how, broken.error));
    EXPECT_TRUE(broken.error->resumable) << broken.error->code << " " << broken.error->next;
    EXPECT_FALSE(fs::exists(local + "/" + r.name + ".bin"));
    EXPECT_EQ(gate.transferSlots(), 0);
    EXPECT_TRUE(sshChildren().empty()) << "no session outlives its download";

    // The part holds exactly the proven prefix, and it is the server's.
    const auto pair = resumePair(src);
    ASSERT_EQ(tempsIn(local), pair);
    const std::string part = local + "/" + *pair.begin();
    const std::uint64_t offset = recordOffset(local + "/" + *std::next(pair.begin()));
    EXPECT_GT(offset, 0u);
    EXPECT_LT(offset, beyond) << "bytes beyond the prefix are not kept";
    EXPECT_EQ(fs::file_size(part), offset);
    EXPECT_EQ(tarvolin::testing::readFile(part), tarvolin::testing::readFile(src).substr(0, offset));

    limiter.set({});
    env.lim.stall = transferLimits{}.stall;
    auto again = run("download", src, local, false, r.name);
    ASSERT_FALSE(again.error) << again.error->code << " " << again.error->next;
    EXPECT_EQ(again.progress.resumed, offset);
    EXPECT_EQ(again.progress.bytes, size);
    EXPECT_TRUE(sameContent(src, local + "/" + r.name + ".bin"));
    EXPECT_TRUE(tempsIn(local).empty());
    fs::remove(local + "/" + r.name + ".bin");
  }
}

TEST_F(RangedDownload, AServerFileThatChangesUnderTheRangesIsNotSaved) {
  constexpr std::uint64_t size = 4 << 20;
  const auto rows = fileChanges(size);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string src = remote + "/" + r.name + ".bin";
    writePattern(src, size);
    limitTo("download", crawlKBps);
    transferResult got;
    std::jthread worker([&] { got = run("download", src, local, false, r.name); });
    ASSERT_TRUE(eventually([&] { return opensOf(src) >= 3 && receivedIn(local) > 0; }, 60s));
    r.change(src);
    // The rest goes at full speed, to where the change shows.
    limiter.set({});
    worker.join();
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->code, codes::sourceChanged) << got.error->title;
    EXPECT_FALSE(got.error->resumable);
    EXPECT_FALSE(fs::exists(local + "/" + r.name + ".bin"));
    EXPECT_TRUE(tempsIn(local).empty());
    EXPECT_EQ(gate.transferSlots(), 0);
    EXPECT_TRUE(sshChildren().empty());
  }
}

TEST_F(RangedDownload, AServerThatRefusesMoreSessionsGetsOneStreamWithoutAProblem) {
  server.reset();
  tarvolin::testing::sshdOptions one;
  one.oneSFTPSession = true;
  ASSERT_NO_FATAL_FAILURE(startRanged(one));
  const std::uint64_t size = 3 << 20;
  const std::string src = remote + "/one.bin";
  writePattern(src, size);
  limitTo("download", crawlKBps);
  transferResult got;
  std::jthread worker([&] { got = run("download", src, local, false, "one"); });
  EXPECT_TRUE(bothExtraSessionsRefused());
  limiter.set({});
  worker.join();
  ASSERT_FALSE(got.error) << got.error->code << " " << got.error->next;
  EXPECT_TRUE(sameContent(src, local + "/one.bin"));
  EXPECT_TRUE(tempsIn(local).empty());
  EXPECT_EQ(gate.transferSlots(), 0);
  // The refusals said nothing against the server: the next download starts at once.
  auto next = run("download", src, server->accountFolder("again"), false, "next");
  ASSERT_FALSE(next.error) << next.error->code << " " << next.error->next;
  EXPECT_TRUE(sameContent(src, server->folder() + "/again/one.bin"));
}

// Uploads: the one temporary file in the destination folder is what every
// session writes to.
class RangedUpload : public RangedSessions {
 protected:
  std::string tempIn(const std::string& folder) const {
    return "\"" + literally(folder) + R"(/\.tarvolin-[0-9a-f]{48}\.part")";
  }
  // The flags of every open of an upload's temporary file in `folder`.
  std::vector<std::string> tempOpensIn(const std::string& folder) const {
    return logged("open " + tempIn(folder) + " flags ([A-Z,]+)");
  }
  // The bytes each session that closed it had written.
  std::vector<std::uint64_t> tempWritesIn(const std::string& folder) const {
    std::vector<std::uint64_t> out;
    for (const auto& n : logged("close " + tempIn(folder) + " bytes read [0-9]+ written ([0-9]+)"))
      out.push_back(std::stoull(n));
    return out;
  }
  // Starts uploading `src` into `folder` slowly, on `worker`, and waits
  // until every session opened the temporary file and bytes arrived.
  void startSlowUpload(const std::string& src, const std::string& folder, const std::string& id,
                       transferResult& got, std::jthread& worker) {
    limitTo("upload", crawlKBps);
    worker = std::jthread([&, src, folder, id] { got = run("upload", src, folder, false, id); });
    ASSERT_TRUE(eventually(
        [&] { return tempOpensIn(folder).size() >= env.lim.ranges.sessions && receivedIn(folder) > 0; }, 60s))
        << tarvolin::testing::readFile(server->sftpLogFile());
    limitTo("upload", 512);
  }
};

TEST_F(RangedUpload, ALargeFileIsWrittenInPiecesOverSeveralSessionsAndPublishedWhole) {
  constexpr std::int64_t kbps = 512;
  constexpr double limitRate = kbps * 1024.0;
  // Not a whole number of pieces, so the last one is short.
  const std::uint64_t size = (3 << 20) + 12345;
  const std::string src = server->folder() + "/ranged-up.bin";
  writePattern(src, size);
  struct row {
    const char* name;
    bool replace;
  };
  for (const row& r : {row{"new file", false}, row{"replacement", true}}) {
    SCOPED_TRACE(r.name);
    const std::string folder = server->accountFolder(std::string("remote/") + (r.replace ? "old" : "new"));
    const std::string dest = folder + "/ranged-up.bin";
    if (r.replace) {
      tarvolin::testing::writeFile(dest, "old");
      ::chmod(dest.c_str(), 0640);
    }
    const auto began = std::chrono::steady_clock::now();
    auto got = runFromCrawl("upload", src, folder, r.replace, "ranged-up", kbps,
                            [&] { return tempOpensIn(folder).size() >= env.lim.ranges.sessions; });
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_FALSE(got.error) << got.error->code << " " << got.error->next;
    EXPECT_EQ(got.destination, dest);
    EXPECT_EQ(got.progress.bytes, size);
    EXPECT_TRUE(sameContent(src, dest));
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all,
              r.replace ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                        : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    EXPECT_TRUE(tempsIn(folder).empty());
    // One limit for all the sessions: together they are no faster than it
    // allows, but for a full bucket and each session's last block in flight.
    // The crawl before it only adds to the time.
    const double unpaid = limitRate * bandwidthLimits{}.burstSeconds +
                          static_cast<double>(env.lim.ranges.sessions) * 256 * 1024;
    EXPECT_GE(took, (static_cast<double>(size) - unpaid) / limitRate);

    // Only the upload's own session created the file; the others opened it
    // to write alone. Each closed it, more than one wrote to it, and
    // together they wrote each byte once.
    const auto opens = tempOpensIn(folder);
    const auto writes = tempWritesIn(folder);
    const std::string log = tarvolin::testing::readFile(server->sftpLogFile());
    ASSERT_FALSE(opens.empty()) << log;
    EXPECT_EQ(std::count(opens.begin(), opens.end(), "WRITE,CREATE,EXCL"), 1) << log;
    EXPECT_EQ(std::count(opens.begin(), opens.end(), "WRITE"), static_cast<long>(opens.size()) - 1) << log;
    EXPECT_EQ(writes.size(), opens.size()) << log;
    expectSharedOnce(writes, size);
  }
}

TEST_F(RangedUpload, AStopACutOrAStallOfAnySessionPublishesNothingAndLeavesNoTemporary) {
  struct row {
    const char* name;
    breakOff how;
    bool own;  // the upload's own session is cut, not an extra one
  };
  const std::uint64_t size = 6 << 20;
  const std::string src = server->folder() + "/broken-up.bin";
  writePattern(src, size);
  for (const row& r :
       {row{"stop", breakOff::stop, false}, row{"cut an extra session", breakOff::cut, false},
        row{"cut its own session", breakOff::cut, true}, row{"stall", breakOff::stall, false}}) {
    SCOPED_TRACE(r.name);
    env.lim.stall = r.how == breakOff::stall ? 1s : transferLimits{}.stall;
    const std::string folder = server->accountFolder(std::string("remote/") + r.name);
    transferResult got;
    std::jthread worker;
    ASSERT_NO_FATAL_FAILURE(startSlowUpload(src, folder, r.name, got, worker));
    auto ssh = sshChildren();
    ASSERT_EQ(ssh.size(), env.lim.ranges.sessions);
    // The upload's own session started first.
    ASSERT_NO_FATAL_FAILURE(breakOffTransfer(r.how, r.name, r.own ? ssh.front() : ssh.back()));
    worker.join();

    ASSERT_NO_FATAL_FAILURE(expectBrokenOff(r.how, got.error));
    EXPECT_FALSE(got.error->resumable);
    EXPECT_EQ(got.destination, folder + "/broken-up.bin");
    EXPECT_FALSE(fs::exists(folder + "/broken-up.bin"));
    EXPECT_TRUE(tempsIn(folder).empty()) << got.error->next;
    EXPECT_EQ(got.error->next.find("Temporary file:"), std::string::npos) << got.error->next;
    EXPECT_EQ(gate.transferSlots(), 0);
    EXPECT_TRUE(sshChildren().empty()) << "no session outlives its upload";
  }
}

TEST_F(RangedUpload, ALocalFileThatChangesUnderThePiecesIsNotPublished) {
  constexpr std::uint64_t size = 4 << 20;
  auto rows = fileChanges(size);
  // The same size, but saved again: only its time shows it.
  rows.push_back(
      {"saved again", [](const std::string& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec - 10, st.st_mtim.tv_nsec}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string src = server->folder() + "/" + r.name + ".bin";
    writePattern(src, size);
    const std::string folder = server->accountFolder(std::string("remote/") + r.name);
    transferResult got;
    std::jthread worker;
    ASSERT_NO_FATAL_FAILURE(startSlowUpload(src, folder, r.name, got, worker));
    r.change(src);
    limiter.set({});
    worker.join();
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->code, codes::sourceChanged) << got.error->title;
    EXPECT_FALSE(fs::exists(folder + "/" + r.name + ".bin"));
    EXPECT_TRUE(tempsIn(folder).empty());
    EXPECT_EQ(gate.transferSlots(), 0);
    EXPECT_TRUE(sshChildren().empty());
  }
}

TEST_F(RangedUpload, ExtraSessionsThatCannotBeHadLeaveOneStreamWithoutAProblem) {
  const std::uint64_t size = 3 << 20;
  auto uploadInto = [&](const std::string& folder) {
    const std::string src = server->folder() + "/one-up.bin";
    writePattern(src, size);
    auto got = run("upload", src, folder, false, "one-up");
    ASSERT_FALSE(got.error) << got.error->code << " " << got.error->next;
    EXPECT_TRUE(sameContent(src, folder + "/one-up.bin"));
    EXPECT_TRUE(tempsIn(folder).empty());
    // One session wrote it all.
    EXPECT_EQ(tempWritesIn(folder), std::vector<std::uint64_t>{size})
        << tarvolin::testing::readFile(server->sftpLogFile());
    EXPECT_EQ(gate.transferSlots(), 0);
  };

  {
    SCOPED_TRACE("no free transfer slot on the account");
    workGate oneSlot(gateLimits{.transfers = 4, .perSFTPAccount = 1, .perFTPConnection = 1});
    env.gate = &oneSlot;
    uploadInto(server->accountFolder("remote/slot"));
    EXPECT_EQ(oneSlot.transferSlots(), 0);
    env.gate = &gate;
  }

  SCOPED_TRACE("the server refuses more sessions");
  server.reset();
  tarvolin::testing::sshdOptions one;
  one.oneSFTPSession = true;
  ASSERT_NO_FATAL_FAILURE(startRanged(one));
  const std::string folder = server->accountFolder("remote/refused");
  limitTo("upload", crawlKBps);
  std::jthread worker([&] { uploadInto(folder); });
  EXPECT_TRUE(bothExtraSessionsRefused());
  limiter.set({});
  worker.join();
}

TEST_F(SftpTransfer, ProgressGrowsWhileALimitedTransferRuns) {
  // Files no bigger than the window of requests in flight, many times the
  // limit's burst: a loop that took no answers while the limit paced its
  // requests would show nothing until all of them were out, and so never a
  // count in the first half. The limit makes that half last seconds. A folder
  // of two files runs them on two lanes of one session.
  constexpr std::int64_t kbps = 256;
  const std::uint64_t size = 2 << 20;
  struct row {
    const char* name;
    transferDirection direction;
    bool folder;
  };
  for (const row& r :
       {row{"upload", transferDirection::upload, false}, row{"download", transferDirection::download, false},
        row{"folder upload", transferDirection::upload, true}}) {
    const bool up = r.direction == transferDirection::upload;
    const std::string into = up ? server->accountFolder("remote/up-" + std::to_string(r.folder)) : local;
    const std::string src = r.folder ? server->folder() + "/tree"
                            : up     ? server->folder() + "/growing.bin"
                                     : remote + "/growing.bin";
    if (r.folder) {
      fs::create_directories(src);
      writePattern(src + "/a.bin", size / 2);
      writePattern(src + "/b.bin", size / 2);
    } else {
      writePattern(src, size);
    }
    bandwidthSettings limit;
    (up ? limit.uploadKBps : limit.downloadKBps) = kbps;
    limiter.set(limit);

    transferRequest req = request(up ? "upload" : "download", src, into, false, "growing");
    if (r.folder) req.kind = itemKind::folder;
    std::atomic<bool> ended = false;
    transferResult got;
    std::jthread worker([&] {
      got = startTransfer(env, context(), req);
      ended = true;
    });
    bool early = false;
    ASSERT_TRUE(eventually(
        [&] {
          if (auto p = transferProgressOf(running, "growing"); p && p->bytes > 0 && p->bytes <= size / 2)
            early = true;
          return early || ended;
        },
        120s))
        << r.name;
    worker.join();
    ASSERT_FALSE(got.error) << r.name << " " << got.error->code << " " << got.error->next;
    EXPECT_TRUE(early) << r.name << ": progress was seen in the first half";
    EXPECT_EQ(got.progress.bytes, size) << r.name;
    if (r.folder) {
      EXPECT_TRUE(sameContent(src + "/a.bin", into + "/tree/a.bin")) << r.name;
      EXPECT_TRUE(sameContent(src + "/b.bin", into + "/tree/b.bin")) << r.name;
    } else {
      EXPECT_TRUE(sameContent(src, into + "/growing.bin")) << r.name;
    }
    fs::remove_all(src);
  }
}

}  // namespace
}  // namespace tarvolin
