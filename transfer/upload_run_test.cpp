// Runs of uploads with several files in flight on one session, against
// OpenSSH's sftp-server over pipes: every file arrives whole under its own
// name, a failing file stops the run after the files before it and leaves
// nothing of the files after it, and a stop mid-run never shows a half-written
// file under a final name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/problem_codes.h"
#include "sftp/pipe_server_test_support.h"
#include "tests/temp_folder.h"
#include "transfer/lane_test_support.h"
#include "transfer/sftp_files.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (uploadTempName(e.path().filename().string())) found.push_back(e.path().filename().string());
  }
  return found;
}

// Local files this process holds open in `dir`.
std::size_t openFilesIn(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.parent_path() == dir) ++n;
  }
  return n;
}

// Stands between the wire and sftp-server and counts the OPENs written after
// a publish with no reply read in between: opens that went out in the round
// of an earlier file's publish. With `sources` set it also notes the most
// files of that folder held open whenever requests leave.
class roundWatch : public sftp::byteChannel {
 public:
  sftp::byteChannel& attach(sftp::byteChannel& server) {
    server_ = &server;
    return *this;
  }
  result<std::size_t> readSome(const context& ctx, char* buf, std::size_t n) override {
    publishUnanswered_ = false;
    return server_->readSome(ctx, buf, n);
  }
  status writeAll(const context& ctx, const char* buf, std::size_t n) override {
    if (!sources.empty()) mostOpen = std::max(mostOpen, openFilesIn(sources));
    pending_.append(buf, n);
    while (pending_.size() >= 4) {
      sftp::cursor head(pending_.substr(0, 4));
      const std::size_t length = head.u32();
      if (pending_.size() < 4 + length) break;
      const auto type = static_cast<std::uint8_t>(pending_[4]);
      if (type == sftp::EXTENDED) publishUnanswered_ = true;
      if (type == sftp::OPEN && publishUnanswered_) ++opensBehindPublish;
      pending_.erase(0, 4 + length);
    }
    return server_->writeAll(ctx, buf, n);
  }

  fs::path sources;
  std::size_t opensBehindPublish = 0;
  std::size_t mostOpen = 0;

 private:
  sftp::byteChannel* server_ = nullptr;
  std::string pending_;
  bool publishUnanswered_ = false;
};

class UploadRun : public ::testing::Test {
 public:
  fs::path local() const { return root_ / "local"; }
  fs::path remote() const { return root_ / "remote"; }

 protected:
  void SetUp() override {
    if (!sftp::sftpServerInstalled()) GTEST_SKIP() << "sftp-server is not installed";
    fs::create_directories(local());
    fs::create_directories(remote());
    sftp::pipeServerOptions o;
    o.lim.blockSize = 4096;  // several WRITEs per file
    o.budget = std::chrono::seconds(30);
    ASSERT_NO_FATAL_FAILURE(sftpd_.start(o));
    ASSERT_TRUE(sftpd_->hardlink);
  }
  void TearDown() override { sftpd_.stop(); }

  // Writes `sizes.size()` source files; gives their paths.
  std::vector<fs::path> makeSources(const std::vector<std::size_t>& sizes) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      fs::path p = local() / ("f" + std::to_string(i) + ".bin");
      std::ofstream(p, std::ios::binary) << testing::laneFileBytes(i, sizes[i]);
      paths.push_back(p);
    }
    return paths;
  }

  struct ended {
    std::size_t index;
    fileOutcome outcome;
    bool abandoned;
  };

  // Runs the files through uploadRun; `onDone` may act after each file ends.
  std::vector<ended> run(const std::vector<fs::path>& sources, const overlapLimits& lim,
                         const std::optional<context>& scope = {},
                         const std::function<void(const ended&)>& onDone = {}) {
    std::vector<ended> ends;
    std::size_t next = 0;
    uploadRun(sftpd_.wire(), lim, nullptr, nullptr, [&]() -> std::optional<queuedUpload> {
      if (next == sources.size()) return std::nullopt;
      const std::size_t i = next++;
      queuedUpload q{sources[i].string(), remote().string(), {}, {}};
      q.options.ctx = scope;
      q.done = [&, i](queuedUpload& self, fileOutcome& out, bool abandoned) {
        EXPECT_TRUE(self.options.leftover.empty()) << i << " left " << self.options.leftover;
        ends.push_back({i, out, abandoned});
        if (onDone) onDone(ends.back());
      };
      return q;
    });
    return ends;
  }

  testing::tempFolder dir_;
  fs::path root_ = dir_.path();
  roundWatch watch_;  // outlives the server it may stand in front of
  sftp::pipeServer sftpd_;
};

TEST_F(UploadRun, EveryFileArrivesWholeUnderItsOwnNameInTheOrderTaken) {
  // Empty, one block, block edges, several blocks, and two files too large to
  // share a round that run on their own between the others.
  std::vector<std::size_t> sizes = {0, 1, 4095, 4096, 4097, 20000, 70000, 12288, 3, 100000, 5, 8191};
  for (std::size_t i = 0; i < 24; ++i) sizes.push_back(100 + i * 613);
  auto sources = makeSources(sizes);
  overlapLimits lim;
  lim.files = 4;
  lim.smallFile = 65536;
  auto ends = run(sources, lim);

  ASSERT_EQ(ends.size(), sources.size());
  for (std::size_t k = 0; k < ends.size(); ++k) {
    const auto& e = ends[k];
    EXPECT_EQ(e.index, k);
    EXPECT_FALSE(e.abandoned);
    EXPECT_FALSE(e.outcome.issue) << k << ": " << e.outcome.issue->title;
    const fs::path dest = remote() / sources[k].filename();
    EXPECT_EQ(e.outcome.path, dest.string());
    EXPECT_EQ(testing::readFile(dest), testing::laneFileBytes(k, sizes[k])) << k;
    EXPECT_EQ(
        fs::status(dest).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  EXPECT_TRUE(temporaries(remote()).empty());
  // The stream stayed in step: the session answers as before.
  EXPECT_TRUE(sftpd_->stat(remote().string()).has_value());
}

// A lane takes the next window's files once this one's data is out, so their
// opens go in the round of this window's publishes: still every file
// arrives on a server with room for just a window of open files, and the
// lane never holds more local files open than its window.
TEST_F(UploadRun, FilesTakenAheadOpenBesideThePublishesAndHoldNoMoreSourcesThanTheWindow) {
  sftp::pipeServerOptions tight;
  tight.openFiles = 3 + 4;  // its own three, and the window's four
  tight.between = [this](sftp::byteChannel& server) -> sftp::byteChannel& { return watch_.attach(server); };
  ASSERT_NO_FATAL_FAILURE(sftpd_.start(tight));
  watch_.sources = local();
  const auto sources = makeSources(std::vector<std::size_t>(40, 3000));
  overlapLimits lim;
  lim.files = 4;
  const auto ends = run(sources, lim);

  ASSERT_EQ(ends.size(), sources.size());
  for (const ended& e : ends) {
    EXPECT_FALSE(e.outcome.issue) << e.index << ": " << e.outcome.issue->title;
    EXPECT_EQ(e.outcome.path, (remote() / sources[e.index].filename()).string());
    EXPECT_EQ(testing::readFile(e.outcome.path), testing::laneFileBytes(e.index, 3000)) << e.index;
  }
  for (std::size_t k = 0; k < ends.size(); ++k) EXPECT_EQ(ends[k].index, k);
  EXPECT_GT(watch_.opensBehindPublish, 0u);
  EXPECT_GT(watch_.mostOpen, 0u);
  EXPECT_LE(watch_.mostOpen, lim.files);
  EXPECT_TRUE(temporaries(remote()).empty());
  EXPECT_TRUE(sftpd_->stat(remote().string()).has_value());
}

TEST_F(UploadRun, AFailingFileStopsTheRunAfterTheFilesBeforeIt) {
  struct testCase {
    const char* name;
    std::function<void(UploadRun&, const fs::path& source, const fs::path& dest)> spoil;
    std::string_view code;
  };
  const std::vector<testCase> cases = {
      {"destination exists",
       [](UploadRun&, const fs::path&, const fs::path& dest) {
         std::ofstream(dest, std::ios::binary) << "theirs";
       },
       codes::destinationExists},
      {"source is a link",
       [](UploadRun& t, const fs::path& source, const fs::path&) {
         fs::remove(source);
         fs::create_symlink(t.local() / "f0.bin", source);
       },
       codes::fileRequired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(local());
    fs::remove_all(remote());
    fs::create_directories(local());
    fs::create_directories(remote());
    std::vector<std::size_t> sizes(12, 6000);
    auto sources = makeSources(sizes);
    constexpr std::size_t bad = 5;
    c.spoil(*this, sources[bad], remote() / sources[bad].filename());
    overlapLimits lim;
    lim.files = 4;
    auto ends = run(sources, lim);

    ASSERT_GT(ends.size(), bad);
    for (std::size_t k = 0; k < bad; ++k) {
      EXPECT_EQ(ends[k].index, k);
      EXPECT_FALSE(ends[k].outcome.issue);
      EXPECT_EQ(testing::readFile(remote() / sources[k].filename()), testing::laneFileBytes(k, sizes[k]))
          << k;
    }
    EXPECT_EQ(ends[bad].index, bad);
    ASSERT_TRUE(ends[bad].outcome.issue);
    EXPECT_EQ(ends[bad].outcome.issue->code, c.code);
    EXPECT_TRUE(ends[bad].outcome.path.empty());
    // Files taken after it were wound back, never published.
    for (std::size_t k = bad + 1; k < ends.size(); ++k) {
      EXPECT_TRUE(ends[k].abandoned) << k;
      EXPECT_FALSE(fs::exists(remote() / sources[k].filename())) << k;
    }
    if (c.code == codes::destinationExists) {
      EXPECT_EQ(testing::readFile(remote() / sources[bad].filename()), "theirs");
    }
    EXPECT_TRUE(temporaries(remote()).empty());
    EXPECT_TRUE(sftpd_->stat(remote().string()).has_value());
  }
}

TEST_F(UploadRun, AStopMidRunLeavesOnlyWholeFilesUnderFinalNames) {
  std::vector<std::size_t> sizes(16, 9000);
  auto sources = makeSources(sizes);
  context scope = context().child();
  overlapLimits lim;
  lim.files = 4;
  auto ends = run(sources, lim, scope, [&](const ended& e) {
    if (e.index == 2) scope.cancel();
  });

  ASSERT_GT(ends.size(), 3u);
  // The first file the stop reached reports it; nothing after it is published.
  std::size_t stopped = 0;
  while (stopped < ends.size() && !ends[stopped].outcome.issue) ++stopped;
  ASSERT_LT(stopped, ends.size());
  EXPECT_GE(stopped, 3u);
  EXPECT_TRUE(ends[stopped].outcome.path.empty());
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const fs::path dest = remote() / sources[k].filename();
    if (k < stopped) {
      EXPECT_EQ(testing::readFile(dest), testing::laneFileBytes(k, sizes[k])) << k;
    } else {
      EXPECT_FALSE(fs::exists(dest)) << k;
    }
  }
  EXPECT_TRUE(temporaries(remote()).empty());
  EXPECT_TRUE(sftpd_->stat(remote().string()).has_value());
}

// Files that publish in turn still share their rounds, even with a check
// before publishing, but none reaches its name before every file before it
// was handed over; the published file's look comes with it, and a caller that
// ends the run winds back the files after it.
TEST_F(UploadRun, FilesInTurnPublishAfterTheOnesBeforeThemAndACallerMayEndTheRun) {
  std::vector<std::size_t> sizes(10, 3000);
  for (std::size_t i = 0; i < sizes.size(); ++i) sizes[i] += i;
  auto sources = makeSources(sizes);
  overlapLimits lim;
  lim.files = 4;
  std::size_t next = 0;
  std::vector<std::size_t> ended;
  std::vector<std::size_t> checked;
  bool overlapped = false;
  uploadRun(sftpd_.wire(), lim, nullptr, nullptr, [&]() -> std::optional<queuedUpload> {
    if (next == sources.size()) return std::nullopt;
    const std::size_t i = next++;
    queuedUpload q{sources[i].string(), remote().string(), {}, {}};
    q.options.inTurn = true;
    q.options.lookAfterPublish = true;
    q.options.beforePublish = [&, i](const std::string&) {
      checked.push_back(i);
      return std::optional<problem>();
    };
    q.done = [&, i](queuedUpload& self, fileOutcome& out, bool abandoned) {
      ended.push_back(i);
      EXPECT_TRUE(self.options.leftover.empty()) << i;
      if (abandoned) return;
      EXPECT_FALSE(out.issue) << i << ": " << out.issue->title;
      ASSERT_TRUE(self.options.published.has_value()) << i;
      ASSERT_TRUE(self.options.published->has_value()) << i;
      EXPECT_EQ((*self.options.published)->size, sizes[i]);
      for (std::size_t later = i + 1; later < sources.size(); ++later)
        EXPECT_FALSE(fs::exists(remote() / sources[later].filename())) << later << " before " << i;
      overlapped = overlapped || !temporaries(remote()).empty();
      if (i == 5) self.endRun = true;
    };
    return q;
  });
  EXPECT_TRUE(overlapped) << "the next files' data was on its way while one was handed over";
  EXPECT_EQ(checked, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  ASSERT_GE(ended.size(), 6u);
  for (std::size_t k = 0; k < ended.size(); ++k) EXPECT_EQ(ended[k], k);
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const fs::path dest = remote() / sources[k].filename();
    if (k <= 5) {
      EXPECT_EQ(testing::readFile(dest), testing::laneFileBytes(k, sizes[k])) << k;
    } else {
      EXPECT_FALSE(fs::exists(dest)) << k;
    }
  }
  EXPECT_TRUE(temporaries(remote()).empty());
  EXPECT_TRUE(sftpd_->stat(remote().string()).has_value());
}

}  // namespace
}  // namespace tarvolin
