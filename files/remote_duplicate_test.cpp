// Server duplicates against OpenSSH's own sftp-server over pipes, where the
// test decides which extensions the engine sees: without copy-data the file
// goes through a private folder of this computer that is gone afterwards.
#include "files/remote_duplicate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "core/problem_codes.h"
#include "files/local_copy.h"
#include "platform/private_folder.h"
#include "sftp/codec.h"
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
  duplicateDone made =
      duplicateSFTP(context(), sftpd.wire(), at("notes.txt"), server.path(), &progress,
                    copyNames("notes.txt", true, true, copyLanguage::english, copySide::server), {}, nullptr);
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
  duplicateDone made =
      duplicateSFTP(context(), sftpd.wire(), at("big.bin"), server.path(), &progress,
                    copyNames("big.bin", true, true, copyLanguage::danish, copySide::server), lim, nullptr);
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

// Stands between the wire and sftp-server and answers chosen requests itself
// with a status, as a server that refuses them would. No real server refuses
// copy-data on demand with the status a test needs, so this is the seam.
// `answer` sees each request's type and, for an extended request, its name;
// a status it gives goes back instead of the request going on. The wire
// waits for each of these answers before its next request, so a reply made
// here never overtakes one of the server's.
class answeringSeam : public sftp::byteChannel {
 public:
  std::function<std::optional<std::uint32_t>(std::uint8_t type, const std::string& extension)> answer;

  sftp::byteChannel& attach(sftp::byteChannel& server) {
    server_ = &server;
    return *this;
  }
  result<std::size_t> readSome(const context& ctx, char* buf, std::size_t n) override {
    if (replies_.empty()) return server_->readSome(ctx, buf, n);
    n = std::min(n, replies_.size());
    std::memcpy(buf, replies_.data(), n);
    replies_.erase(0, n);
    return n;
  }
  status writeAll(const context& ctx, const char* buf, std::size_t n) override {
    pending_.append(buf, n);
    std::string forward;
    while (pending_.size() >= 4) {
      sftp::cursor head(pending_.substr(0, 4));
      const std::size_t length = head.u32();
      if (pending_.size() < 4 + length) break;
      std::string packet = pending_.substr(0, 4 + length);
      pending_.erase(0, 4 + length);
      const auto type = static_cast<std::uint8_t>(packet[4]);
      if (type != sftp::INIT && answer) {
        sftp::cursor body(packet.substr(5));
        const std::uint32_t id = body.u32();
        const std::string extension = type == sftp::EXTENDED ? body.str() : std::string();
        if (auto code = answer(type, extension)) {
          const std::string reply = sftp::fields().u32(id).u32(*code).str("refused here").str("").take();
          replies_ +=
              sftp::fields().u32(static_cast<std::uint32_t>(reply.size() + 1)).byte(sftp::STATUS).take();
          replies_ += reply;
          continue;
        }
      }
      forward += packet;
    }
    if (forward.empty()) return {};
    return server_->writeAll(ctx, forward.data(), forward.size());
  }

 private:
  sftp::byteChannel* server_ = nullptr;
  std::string pending_, replies_;
};

class DuplicateServerAnswers : public DuplicateOverPipes {
 protected:
  void SetUp() override {
    if (!sftp::sftpServerInstalled()) GTEST_SKIP() << "sftp-server is not installed";
    startWith({});
    tmpdir.emplace("TMPDIR", scratch.path());
  }
  void startWith(std::vector<std::string> args) {
    sftp::pipeServerOptions o;
    o.args = std::move(args);
    o.between = [this](sftp::byteChannel& server) -> sftp::byteChannel& { return seam.attach(server); };
    ASSERT_NO_FATAL_FAILURE(sftpd.start(o));
    ASSERT_FALSE(sftpd->copyData.empty());
    ASSERT_TRUE(sftpd->hardlink);
  }
  duplicateDone duplicate(const std::string& name, transferProgress& progress,
                          const duplicateLimits& lim = {}) {
    return duplicateSFTP(context(), sftpd.wire(), at(name), server.path(), &progress,
                         copyNames(name, true, true, copyLanguage::english, copySide::server), lim, nullptr);
  }
  answeringSeam seam;
};

// The server's copy refused at its first range: permission denied is the
// person's answer and stands; "unsupported" lets the copy go through this
// computer instead. Either way nothing temporary stays anywhere.
TEST_F(DuplicateServerAnswers, ARefusedServerCopyFallsBackOnlyWhenUnsupported) {
  const std::string data(70000, 'd');
  std::ofstream(at("notes.txt"), std::ios::binary) << data;
  struct row {
    std::uint32_t refusal;
    std::string_view code;  // empty: made through this computer
  };
  for (const row r :
       {row{sftp::statusPermissionDenied, codes::sftpPermissionDenied}, row{sftp::statusUnsupported, ""}}) {
    SCOPED_TRACE(r.refusal);
    int asked = 0;
    seam.answer = [&](std::uint8_t type, const std::string& extension) -> std::optional<std::uint32_t> {
      if (type != sftp::EXTENDED || extension != "copy-data") return std::nullopt;
      ++asked;
      return r.refusal;
    };
    transferProgress progress;
    duplicateDone made = duplicate("notes.txt", progress);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(made.server);
    if (r.code.empty()) {
      ASSERT_FALSE(made.issue) << made.issue->code << " " << made.issue->title;
      EXPECT_EQ(made.created, at("notes copy.txt"));
      EXPECT_TRUE(readAll(at("notes copy.txt")) == data);
      EXPECT_EQ(namesIn(server.path()), (std::vector<std::string>{"notes copy.txt", "notes.txt"}));
    } else {
      ASSERT_TRUE(made.issue);
      EXPECT_EQ(made.issue->code, r.code);
      EXPECT_EQ(made.created, "");
      EXPECT_EQ(namesIn(server.path()), std::vector<std::string>{"notes.txt"});
    }
    EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{});
  }
}

// The source shrinks between two ranges of the server's copy: no copy is
// published from bytes that match no state of the file.
TEST_F(DuplicateServerAnswers, ASourceThatChangesDuringTheServerCopyIsNotPublished) {
  std::ofstream(at("live.log"), std::ios::binary) << std::string(5 * 65536, 'l');
  duplicateLimits lim;
  lim.serverCopyRange = 65536;
  int ranges = 0;
  seam.answer = [&](std::uint8_t type, const std::string& extension) -> std::optional<std::uint32_t> {
    if (type == sftp::EXTENDED && extension == "copy-data" && ++ranges == 2)
      fs::resize_file(at("live.log"), 100);
    return std::nullopt;
  };
  transferProgress progress;
  duplicateDone made = duplicate("live.log", progress, lim);
  ASSERT_TRUE(made.issue);
  EXPECT_EQ(made.issue->code, codes::sourceChanged) << made.issue->title;
  EXPECT_FALSE(made.issue->warning);
  EXPECT_EQ(made.created, "");
  EXPECT_GE(ranges, 2);
  EXPECT_EQ(namesIn(server.path()), std::vector<std::string>{"live.log"});
}

// A server that refuses to set modes keeps the copy's private mode, and says so.
TEST_F(DuplicateServerAnswers, AModeTheServerRefusesLeavesThePrivateCopyAndAWarning) {
  ASSERT_NO_FATAL_FAILURE(startWith({"-P", "fsetstat"}));
  std::ofstream(at("site.html"), std::ios::binary) << "<p>hello</p>";
  ASSERT_EQ(::chmod(at("site.html").c_str(), 0644), 0);
  transferProgress progress;
  duplicateDone made = duplicate("site.html", progress);
  ASSERT_TRUE(made.issue);
  EXPECT_EQ(made.issue->code, codes::permissionsNotSet);
  EXPECT_TRUE(made.issue->warning);
  EXPECT_NE(made.issue->next.find("mode 0644"), std::string::npos) << made.issue->next;
  EXPECT_TRUE(made.server);
  EXPECT_EQ(made.created, at("site copy.html"));
  EXPECT_EQ(readAll(at("site copy.html")), "<p>hello</p>");
  EXPECT_EQ(fs::status(at("site copy.html")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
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
