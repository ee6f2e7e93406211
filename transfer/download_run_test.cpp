// Runs of downloads with several files in flight on one session, against
// OpenSSH's sftp-server over pipes: every file arrives whole under its own
// name and is published in the order taken, a failing file stops the run
// after the files before it and leaves nothing of the files after it, and a
// stop mid-run never shows a half-written file under a final name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/problem_codes.h"
#include "sftp/pipe_server_test_support.h"
#include "tests/temp_folder.h"
#include "transfer/lane_test_support.h"
#include "transfer/sftp_files.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// Anything a download leaves besides published files: part files and records.
std::vector<std::string> partsIn(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".tarvolin-")) found.push_back(e.path().filename().string());
  }
  return found;
}

class DownloadRun : public ::testing::Test {
 public:
  fs::path local() const { return root_ / "local"; }
  fs::path remote() const { return root_ / "remote"; }
  std::string name(std::size_t i) const { return "f" + std::to_string(i) + ".bin"; }

 protected:
  void SetUp() override {
    if (!sftp::sftpServerInstalled()) GTEST_SKIP() << "sftp-server is not installed";
    fresh();
    sftp::pipeServerOptions o;
    o.lim.blockSize = 4096;  // several READs per file
    o.budget = std::chrono::seconds(30);
    ASSERT_NO_FATAL_FAILURE(sftpd_.start(o));
  }
  void TearDown() override { sftpd_.stop(); }

  void fresh() {
    fs::remove_all(local());
    fs::remove_all(remote());
    fs::create_directories(local());
    fs::create_directories(remote());
  }

  void makeSources(const std::vector<std::size_t>& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i)
      std::ofstream(remote() / name(i), std::ios::binary) << testing::laneFileBytes(i, sizes[i]);
  }

  struct ended {
    std::size_t index;
    fileOutcome outcome;
    bool abandoned;
  };

  // Runs `count` files through downloadRun; `published` records the order in
  // which files reached their publish, `onDone` may act after each file ends.
  std::vector<ended> run(std::size_t count, const overlapLimits& lim,
                         const std::optional<context>& scope = {},
                         const std::function<void(const ended&)>& onDone = {}) {
    std::vector<ended> ends;
    published.clear();
    std::size_t next = 0;
    downloadRun(sftpd_.wire(), lim, nullptr, nullptr, [&]() -> std::optional<queuedDownload> {
      if (next == count) return std::nullopt;
      const std::size_t i = next++;
      queuedDownload q{(remote() / name(i)).string(), local().string(), {}, {}};
      q.options.ctx = scope;
      q.options.beforePublish = [this, i](const std::string& part) -> std::optional<problem> {
        EXPECT_TRUE(fs::exists(part)) << i;
        published.push_back(i);
        if (onPublish) onPublish(i);
        return std::nullopt;
      };
      q.done = [&, i](queuedDownload&, fileOutcome& out, bool abandoned) {
        ends.push_back({i, out, abandoned});
        if (onDone) onDone(ends.back());
      };
      return q;
    });
    return ends;
  }

  std::vector<std::size_t> published;
  std::function<void(std::size_t)> onPublish;
  testing::tempFolder dir_;
  fs::path root_ = dir_.path();
  sftp::pipeServer sftpd_;
};

TEST_F(DownloadRun, EveryFileArrivesWholeAndIsPublishedInTheOrderTaken) {
  // Empty, one byte, block edges, several blocks, and files too large to
  // share a round that download on their own between the others.
  std::vector<std::size_t> sizes = {0, 1, 4095, 4096, 4097, 20000, 70000, 12288, 3, 100000, 5, 8191};
  for (std::size_t i = 0; i < 24; ++i) sizes.push_back(100 + i * 613);
  makeSources(sizes);
  overlapLimits lim;
  lim.files = 4;
  lim.smallFile = 65536;
  auto ends = run(sizes.size(), lim);

  ASSERT_EQ(ends.size(), sizes.size());
  for (std::size_t k = 0; k < ends.size(); ++k) {
    const auto& e = ends[k];
    EXPECT_EQ(e.index, k);
    EXPECT_FALSE(e.abandoned);
    EXPECT_FALSE(e.outcome.issue) << k << ": " << e.outcome.issue->title;
    EXPECT_EQ(e.outcome.path, (local() / name(k)).string());
    EXPECT_EQ(testing::readFile(local() / name(k)), testing::laneFileBytes(k, sizes[k])) << k;
    ASSERT_LT(k, published.size());
    EXPECT_EQ(published[k], k);
  }
  EXPECT_TRUE(partsIn(local()).empty());
  // The stream stayed in step: the session answers as before.
  EXPECT_TRUE(sftpd_->stat(remote().string()).has_value());
}

TEST_F(DownloadRun, AFailingFileStopsTheRunAfterTheFilesBeforeIt) {
  struct testCase {
    const char* name;
    std::function<void(DownloadRun&, const fs::path& source, const fs::path& dest)> spoil;
    std::string_view code;
  };
  const std::vector<testCase> cases = {
      {"local destination exists",
       [](DownloadRun&, const fs::path&, const fs::path& dest) { std::ofstream(dest) << "mine"; },
       codes::destinationExists},
      {"server file unreadable",
       [](DownloadRun&, const fs::path& source, const fs::path&) {
         ASSERT_EQ(::chmod(source.c_str(), 0), 0);
       },
       codes::sftpPermissionDenied},
      {"server file gone", [](DownloadRun&, const fs::path& source, const fs::path&) { fs::remove(source); },
       codes::sftpPathNotFound},
      {"server entry is a folder",
       [](DownloadRun&, const fs::path& source, const fs::path&) {
         fs::remove(source);
         fs::create_directory(source);
       },
       codes::fileRequired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (::geteuid() == 0 && c.code == codes::sftpPermissionDenied) continue;  // root reads any file
    fresh();
    std::vector<std::size_t> sizes(12, 6000);
    makeSources(sizes);
    constexpr std::size_t bad = 5;
    c.spoil(*this, remote() / name(bad), local() / name(bad));
    overlapLimits lim;
    lim.files = 4;
    auto ends = run(sizes.size(), lim);

    ASSERT_GT(ends.size(), bad);
    for (std::size_t k = 0; k < bad; ++k) {
      EXPECT_EQ(ends[k].index, k);
      EXPECT_FALSE(ends[k].outcome.issue);
      EXPECT_EQ(testing::readFile(local() / name(k)), testing::laneFileBytes(k, sizes[k])) << k;
    }
    EXPECT_EQ(ends[bad].index, bad);
    ASSERT_TRUE(ends[bad].outcome.issue);
    EXPECT_EQ(ends[bad].outcome.issue->code, c.code);
    EXPECT_TRUE(ends[bad].outcome.path.empty());
    // Files taken after it were wound back, never published.
    for (std::size_t k = bad + 1; k < ends.size(); ++k) {
      EXPECT_TRUE(ends[k].abandoned) << k;
      EXPECT_FALSE(fs::exists(local() / name(k))) << k;
    }
    EXPECT_EQ(published.size(), bad);
    if (c.code == codes::destinationExists) {
      EXPECT_EQ(testing::readFile(local() / name(bad)), "mine");
    }
    EXPECT_TRUE(partsIn(local()).empty());
    EXPECT_TRUE(sftpd_->stat(remote().string()).has_value());
  }
}

TEST_F(DownloadRun, AServerFileThatChangedAfterItsLookIsNeverPublished) {
  // The first file is large, so it downloads on its own while the files
  // behind it were looked at but not yet read; the third one grows meanwhile.
  std::vector<std::size_t> sizes = {100000, 6000, 6000, 6000, 6000, 6000};
  makeSources(sizes);
  onPublish = [&](std::size_t i) {
    if (i == 0) std::ofstream(remote() / name(2), std::ios::binary | std::ios::app) << "more";
  };
  overlapLimits lim;
  lim.files = 4;
  lim.smallFile = 65536;
  auto ends = run(sizes.size(), lim);

  ASSERT_GE(ends.size(), 3u);
  EXPECT_FALSE(ends[0].outcome.issue);
  EXPECT_FALSE(ends[1].outcome.issue);
  EXPECT_EQ(testing::readFile(local() / name(1)), testing::laneFileBytes(1, sizes[1]));
  ASSERT_TRUE(ends[2].outcome.issue);
  EXPECT_EQ(ends[2].outcome.issue->code, codes::sourceChanged);
  EXPECT_FALSE(fs::exists(local() / name(2)));
  for (std::size_t k = 3; k < ends.size(); ++k) EXPECT_TRUE(ends[k].abandoned) << k;
  EXPECT_FALSE(fs::exists(local() / name(3)));
  EXPECT_TRUE(partsIn(local()).empty());
}

TEST_F(DownloadRun, AStopMidRunLeavesOnlyWholeFilesUnderFinalNames) {
  std::vector<std::size_t> sizes(16, 9000);
  makeSources(sizes);
  context scope = context().child();
  overlapLimits lim;
  lim.files = 4;
  auto ends = run(sizes.size(), lim, scope, [&](const ended& e) {
    if (e.index == 2) scope.cancel();
  });

  ASSERT_GT(ends.size(), 3u);
  // The first file the stop reached reports it; nothing after it is published.
  std::size_t stopped = 0;
  while (stopped < ends.size() && !ends[stopped].outcome.issue) ++stopped;
  ASSERT_LT(stopped, ends.size());
  EXPECT_GE(stopped, 3u);
  EXPECT_FALSE(ends[stopped].abandoned);
  EXPECT_TRUE(ends[stopped].outcome.path.empty());
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    if (k < stopped) {
      EXPECT_EQ(testing::readFile(local() / name(k)), testing::laneFileBytes(k, sizes[k])) << k;
    } else {
      EXPECT_FALSE(fs::exists(local() / name(k))) << k;
    }
  }
  EXPECT_TRUE(partsIn(local()).empty());
  EXPECT_TRUE(sftpd_->stat(remote().string()).has_value());
}

// Descriptors of this process open on part files in `dir`.
std::size_t openPartsIn(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.parent_path() == dir && target.filename().string().starts_with(".tarvolin-")) ++n;
  }
  return n;
}

// A lane looks at the next window's files while it reads this one's, and
// opens them right behind this window's closes: still every file arrives in
// order on a server with room for just a window of open files, and the lane
// never holds more part files open than its window.
TEST_F(DownloadRun, FilesLookedAtAheadHoldNoDescriptorsAndFitTheServersRoom) {
  constexpr std::size_t count = 40;
  std::vector<std::size_t> sizes(count, 3000);
  sftp::pipeServerOptions o;
  o.lim.blockSize = 4096;
  o.budget = std::chrono::seconds(60);
  o.openFiles = 3 + 4;  // its own three, and the window's four
  ASSERT_NO_FATAL_FAILURE(sftpd_.start(o));
  makeSources(sizes);
  overlapLimits lim;
  lim.files = 4;
  std::size_t most = 0;
  onPublish = [&](std::size_t) { most = std::max(most, openPartsIn(local())); };
  auto ends = run(count, lim);

  ASSERT_EQ(ends.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_FALSE(ends[i].outcome.issue) << i << ": " << ends[i].outcome.issue->code;
    EXPECT_EQ(testing::readFile(local() / name(i)), testing::laneFileBytes(i, sizes[i])) << i;
    EXPECT_EQ(published[i], i);
  }
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, lim.files);
  EXPECT_TRUE(partsIn(local()).empty());
  EXPECT_TRUE(sftpd_->stat(remote().string()).has_value());
}

// Lanes of one session share a server that can hold only a few files open:
// a lane whose opens keep losing the freed room to the other lanes tries
// again for as long as handles keep coming free, so every file arrives;
// a server with no room at all ends the first file after a few tries.
TEST_F(DownloadRun, AFileAnsweredInShortPiecesIsOpenedAgainForTheRest) {
  // OpenSSH answers at most 255 KiB a READ, so larger asks come back short
  // after the closing checks behind them already closed the handle.
  sftp::pipeServerOptions o;
  o.lim.blockSize = 300000;
  o.budget = std::chrono::seconds(30);
  ASSERT_NO_FATAL_FAILURE(sftpd_.start(o));
  std::vector<std::size_t> sizes = {600000, 3000, 700001};
  makeSources(sizes);
  overlapLimits lim;
  lim.smallFile = 1 << 20;
  auto ends = run(sizes.size(), lim);

  ASSERT_EQ(ends.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_FALSE(ends[i].outcome.issue) << i << ": " << ends[i].outcome.issue->code;
    EXPECT_EQ(testing::readFile(local() / name(i)), testing::laneFileBytes(i, sizes[i])) << i;
  }
  EXPECT_EQ(published, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(partsIn(local()).empty());
}

TEST_F(DownloadRun, AServerShortOfHandlesGetsEveryFileAcrossLanes) {
  constexpr std::size_t count = 160;
  std::vector<std::size_t> sizes(count, 3000);
  makeSources(sizes);
  sftp::pipeServerOptions o;
  o.lim.blockSize = 4096;
  o.budget = std::chrono::seconds(60);
  o.openFiles = 5;  // its own three, and two files
  ASSERT_NO_FATAL_FAILURE(sftpd_.start(o));

  std::mutex mu;
  std::size_t next = 0;
  std::vector<std::size_t> arrived;
  std::vector<std::string> failures;
  const overlapLimits lim;
  sftpd_.wire().lanes(4, [&](sftp::wire& lane) {
    downloadRun(lane, lim, nullptr, nullptr, [&]() -> std::optional<queuedDownload> {
      std::lock_guard l(mu);
      if (next == count) return std::nullopt;
      const std::size_t i = next++;
      queuedDownload q{(remote() / name(i)).string(), local().string(), {}, {}};
      q.done = [&, i](queuedDownload&, fileOutcome& out, bool abandoned) {
        std::lock_guard l(mu);
        if (out.issue) {
          failures.push_back(name(i) + ": " + out.issue->code + " at " + out.issue->stage);
        } else if (!abandoned) {
          arrived.push_back(i);
        }
      };
      return q;
    });
  });
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(arrived.size(), count);
  for (std::size_t i = 0; i < count; i += 37)
    EXPECT_EQ(testing::readFile(local() / name(i)), testing::laneFileBytes(i, sizes[i])) << i;
  EXPECT_TRUE(partsIn(local()).empty());

  // Room for one file, which the test holds open.
  o.openFiles = 4;
  ASSERT_NO_FATAL_FAILURE(sftpd_.start(o));
  fresh();
  makeSources({3000, 3000});
  auto held = sftpd_->open((remote() / name(1)).string(), sftp::openRead);
  ASSERT_TRUE(held.has_value());
  auto ends = run(1, lim);
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_TRUE(ends[0].outcome.issue);
  EXPECT_EQ(ends[0].outcome.issue->code, codes::sftpStatus(4));
  EXPECT_FALSE(fs::exists(local() / name(0)));
  EXPECT_TRUE(partsIn(local()).empty());
}

}  // namespace
}  // namespace tarvolin
