// Server duplicates against OpenSSH's own sftp-server over pipes, where the
// test decides which extensions the engine sees: without copy-data the file
// goes through a private folder of this computer that is gone afterwards.
#include "files/remote_duplicate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/problem_codes.h"
#include "files/local_copy.h"
#include "platform/private_folder.h"
#include "sftp/pipe_server_test_support.h"
#include "tests/scoped_env.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DuplicateOverPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sftp::sftpServerInstalled()) GTEST_SKIP() << "sftp-server is not installed";
    ASSERT_NO_FATAL_FAILURE(sftpd.start());
    tmpdir.emplace("TMPDIR", scratch.path());
  }
  void TearDown() override {
    tmpdir.reset();
    sftpd.stop();
  }
  std::string at(const std::string& name) const { return server.path() + "/" + name; }

  testing::tempFolder server{"tarvolin-dup-server-"};
  testing::tempFolder scratch{"tarvolin-dup-tmp-"};
  std::optional<testing::scopedEnv> tmpdir;
  sftp::pipeServer sftpd;
};

TEST_F(DuplicateOverPipes, WithoutTheServersCopyTheFileGoesDownAndUpAgain) {
  ASSERT_FALSE(sftpd->copyData.empty());
  sftpd->copyData.clear();  // as a server that never announced it
  std::string data;
  for (int i = 0; i < 150000; ++i) data.push_back(static_cast<char>(i % 251));
  std::ofstream(at("notes.txt"), std::ios::binary) << data;
  std::ofstream(at("notes copy.txt"), std::ios::binary) << "older";
  ASSERT_EQ(::chmod(at("notes.txt").c_str(), 0600), 0);

  transferProgress progress;
  duplicateDone made = duplicateSFTP(context(), sftpd.wire(), at("notes.txt"), server.path(), &progress,
                                     copyNames("notes.txt", true, true, "en", copySide::server), {}, nullptr);
  ASSERT_FALSE(made.issue) << made.issue->code << " " << made.issue->title;
  EXPECT_EQ(made.created, at("notes copy 2.txt"));
  EXPECT_FALSE(made.server);
  EXPECT_TRUE(readAll(at("notes copy 2.txt")) == data);
  EXPECT_EQ(readAll(at("notes copy.txt")), "older");
  EXPECT_EQ(fs::status(at("notes copy 2.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Down and up: the bytes count twice against a total of twice the size.
  auto shown = progress.snapshot();
  EXPECT_EQ(shown.bytes, 2 * data.size());
  EXPECT_EQ(shown.total, 2 * data.size());
  EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{});
  EXPECT_EQ(namesIn(server.path()),
            (std::vector<std::string>{"notes copy 2.txt", "notes copy.txt", "notes.txt"}));
}

TEST_F(DuplicateOverPipes, TheServerCopyCountsEachRangeAndLeavesNoTemporary) {
  const std::uint64_t size = 5 * 65536 + 17;
  { std::ofstream(at("big.bin"), std::ios::binary) << "start"; }
  fs::resize_file(at("big.bin"), size);
  duplicateLimits lim;
  lim.serverCopyRange = 65536;
  transferProgress progress;
  duplicateDone made = duplicateSFTP(context(), sftpd.wire(), at("big.bin"), server.path(), &progress,
                                     copyNames("big.bin", true, true, "da", copySide::server), lim, nullptr);
  ASSERT_FALSE(made.issue) << made.issue->code << " " << made.issue->title;
  EXPECT_TRUE(made.server);
  EXPECT_EQ(made.created, at("big (kopi).bin"));
  EXPECT_TRUE(readAll(at("big (kopi).bin")) == readAll(at("big.bin")));
  EXPECT_EQ(progress.snapshot().bytes, size);
  EXPECT_EQ(namesIn(server.path()), (std::vector<std::string>{"big (kopi).bin", "big.bin"}));
  EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{});
}

TEST_F(DuplicateOverPipes, NoFreeNameAnswersByHowManyWereAsked) {
  std::ofstream(at("a.txt")) << "a";
  transferProgress progress;
  auto one =
      duplicateSFTP(context(), sftpd.wire(), at("a.txt"), server.path(), &progress, {"a.txt"}, {}, nullptr);
  ASSERT_TRUE(one.issue.has_value());
  EXPECT_EQ(one.issue->code, codes::destinationExists);
  EXPECT_EQ(one.issue->stage, "Check destination");
  auto none = duplicateSFTP(context(), sftpd.wire(), at("a.txt"), server.path(), &progress, {}, {}, nullptr);
  ASSERT_TRUE(none.issue.has_value());
  EXPECT_EQ(none.issue->code, codes::copyNameUnavailable);
}

// A duplicate through this computer that a crash cut short leaves its folder;
// the next start sweeps it, but not a folder a running duplicate holds nor
// another kind's.
TEST(DuplicateFolders, TheSweepTakesOnlyLeftDuplicateFolders) {
  testing::tempFolder tmp{"tarvolin-dup-sweep-"};
  const testing::scopedEnv tmpdir("TMPDIR", tmp.path());
  const std::string left = tmp / (std::string(duplicateFolderPrefix) + "left00");
  const std::string relay = tmp / "tarvolin-relay-left00";
  for (const auto& folder : {left, relay}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    std::ofstream(folder + "/half.bin") << "half";
  }
  {
    auto held = platform::privateTempFolder::make(tmp.path(), duplicateFolderPrefix);
    ASSERT_TRUE(held.has_value()) << held.error().message;
    EXPECT_EQ(sweepDuplicateFolders(std::chrono::system_clock::now() + std::chrono::minutes(1)), 1u);
    EXPECT_TRUE(fs::is_directory(held->path()));
  }
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(relay + "/half.bin"));
}

}  // namespace
}  // namespace tarvolin
