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
#include "net/process.h"
#include "sftp/channel.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
constexpr const char* sftpServer = "/usr/lib/openssh/sftp-server";

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DuplicateOverPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(sftpServer, X_OK) != 0) GTEST_SKIP() << "sftp-server is not installed";
    processOptions o;
    o.program = sftpServer;
    o.in = stdioMode::pipe;
    o.out = stdioMode::pipe;
    o.err = stdioMode::null;
    auto p = process::spawn(o);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    child = std::move(*p);
    reader = std::make_unique<sftp::streamChannel>(*child->out);
    writer = std::make_unique<sftp::streamChannel>(*child->in);
    w = std::make_unique<sftp::wire>(*reader, *writer, context().child(std::chrono::seconds(60)));
    ASSERT_TRUE(w->initialize().has_value());
    const char* before = ::getenv("TMPDIR");
    if (before) kept = before;
    ::setenv("TMPDIR", scratch.path().c_str(), 1);
  }
  void TearDown() override {
    if (kept) {
      ::setenv("TMPDIR", kept->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    w.reset();
    if (child) {
      (void)child->in->closeWrite();
      (void)child->wait(context().child(std::chrono::seconds(5)));
    }
  }
  std::string at(const std::string& name) const { return server.path() + "/" + name; }

  testing::tempFolder server{"tarvolin-dup-server-"};
  testing::tempFolder scratch{"tarvolin-dup-tmp-"};
  std::optional<std::string> kept;
  std::unique_ptr<process> child;
  std::unique_ptr<sftp::streamChannel> reader, writer;
  std::unique_ptr<sftp::wire> w;
};

TEST_F(DuplicateOverPipes, WithoutTheServersCopyTheFileGoesDownAndUpAgain) {
  ASSERT_FALSE(w->copyData.empty());
  w->copyData.clear();  // as a server that never announced it
  std::string data;
  for (int i = 0; i < 150000; ++i) data.push_back(static_cast<char>(i % 251));
  std::ofstream(at("notes.txt"), std::ios::binary) << data;
  std::ofstream(at("notes copy.txt"), std::ios::binary) << "older";
  ASSERT_EQ(::chmod(at("notes.txt").c_str(), 0600), 0);

  transferProgress progress;
  duplicateDone made = duplicateSFTP(context(), *w, at("notes.txt"), server.path(), &progress,
                                     copyNames("notes.txt", true, true, "en"), {}, nullptr);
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
  duplicateDone made = duplicateSFTP(context(), *w, at("big.bin"), server.path(), &progress,
                                     copyNames("big.bin", true, true, "da"), lim, nullptr);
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
  auto one = duplicateSFTP(context(), *w, at("a.txt"), server.path(), &progress, {"a.txt"}, {}, nullptr);
  ASSERT_TRUE(one.issue.has_value());
  EXPECT_EQ(one.issue->code, codes::destinationExists);
  EXPECT_EQ(one.issue->stage, "Check destination");
  auto none = duplicateSFTP(context(), *w, at("a.txt"), server.path(), &progress, {}, {}, nullptr);
  ASSERT_TRUE(none.issue.has_value());
  EXPECT_EQ(none.issue->code, codes::copyNameUnavailable);
}

}  // namespace
}  // namespace tarvolin
