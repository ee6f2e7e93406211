// Downloads and unique-store uploads against the scripted stand-in server,
// for what the real servers here never do: refuse SIZE or REST, send more or
// fewer bytes than SIZE said, refuse STOU with an argument, name two files.
#include "ftp/transfer.h"

#include <gtest/gtest.h>

#include "core/problem_codes.h"
#include "ftp/scripted_ftp.h"

namespace tarvolin {
namespace {

using testing::scriptedFtp;

// A part file in memory.
struct memoryPart : ftpPartFile {
  std::string bytes;
  std::uint64_t kept = 0;
  int restarts = 0;
  std::uint64_t start() const override { return kept; }
  result<std::string> tail() override {
    auto n = std::min<std::uint64_t>(kept, 65536);
    return bytes.substr(kept - n, n);
  }
  status restart() override {
    ++restarts;
    bytes.clear();
    kept = 0;
    return {};
  }
  status writeAt(std::span<const char> b, std::uint64_t offset) override {
    if (bytes.size() < offset + b.size()) bytes.resize(offset + b.size());
    bytes.replace(offset, b.size(), b.data(), b.size());
    return {};
  }
};

// A local file in memory that may end early or report a change.
struct memorySource : ftpUploadSource {
  std::string bytes;
  std::uint64_t seenSize = 0;
  bool same = true;
  std::uint64_t size() const override { return seenSize; }
  result<std::size_t> readAt(std::span<char> buf, std::uint64_t offset) override {
    if (offset >= bytes.size()) return 0;
    auto n = std::min<std::size_t>(buf.size(), bytes.size() - offset);
    bytes.copy(buf.data(), n, offset);
    return n;
  }
  result<bool> unchanged() override { return same; }
};

struct flowLog {
  std::uint64_t moved = 0;
  std::vector<std::uint64_t> resumes;
  ftpFlow flow() {
    ftpFlow f;
    f.moved = [this](std::uint64_t n) { moved += n; };
    f.resumeFrom = [this](std::uint64_t at) { resumes.push_back(at); };
    return f;
  }
};

std::unique_ptr<ftpClient> signIn(scriptedFtp& s) {
  s.start();
  profile p;
  p.protocol = "ftp";
  p.host = "127.0.0.1";
  p.port = s.port();
  p.user = "someone";
  ftpSignIn how;
  how.password = "secret";
  context ctx;
  auto c = openFTP(ctx, how, p);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().code);
  return c ? std::move(*c) : nullptr;
}

TEST(FtpTransfer, DownloadWithoutSizeTakesTheWholeStream) {
  scriptedFtp s;
  s.replies["SIZE"] = "550 Could not get file size\r\n";
  s.listings["RETR"] = "all of it";
  auto c = signIn(s);
  ASSERT_TRUE(c);
  context ctx;
  auto id = ftpIdentify(ctx, *c, "/f.txt", true);
  ASSERT_TRUE(id.has_value());
  EXPECT_FALSE(id->sizeKnown);
  memoryPart part;
  flowLog log;
  auto a = ftpRetrieve(ctx, *c, "/f.txt", part, *id, true, log.flow());
  EXPECT_FALSE(a.trouble) << a.trouble->code;
  EXPECT_FALSE(a.shortRead);
  EXPECT_EQ(part.bytes, "all of it");
  EXPECT_EQ(log.moved, 9u);
  EXPECT_FALSE(s.saw("MDTM"));
  EXPECT_FALSE(s.saw("REST"));
}

TEST(FtpTransfer, DownloadAgainstTheAnnouncedSize) {
  struct row {
    const char* name;
    const char* serverBytes;
    const char* keptBytes;  // the part before the attempt
    const char* rest;       // the REST reply, when REST is expected
    std::string expectCode;
    bool mismatch, shortRead;
    const char* partAfter;
  };
  // The file is 20 bytes by SIZE in every row.
  const row rows[] = {
      {"exact", "01234567890123456789", "", nullptr, "", false, false, "01234567890123456789"},
      {"one byte more", "01234567890123456789!", "", nullptr, std::string(codes::ftpSizeMismatch), false,
       false, nullptr},
      {"fewer bytes", "0123456789", "", nullptr, "", false, true, "0123456789"},
      // A part of 10 bytes fits the window: no REST, the stream's first 10
      // bytes are compared.
      {"kept part matches", "01234567890123456789", "0123456789", nullptr, "", false, false,
       "01234567890123456789"},
      {"kept part differs", "abcdefghijklmnopqrst", "0123456789", nullptr, "", true, false, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedFtp s;
    s.replies["SIZE"] = "213 20\r\n";
    s.replies["MDTM"] = "213 20240102030405\r\n";
    s.listings["RETR"] = r.serverBytes;
    auto c = signIn(s);
    ASSERT_TRUE(c);
    context ctx;
    auto id = ftpIdentify(ctx, *c, "/f.bin", true);
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(id->sizeKnown);
    EXPECT_EQ(id->size, 20u);
    EXPECT_EQ(id->modified, 1704164645);
    memoryPart part;
    part.bytes = r.keptBytes;
    part.kept = part.bytes.size();
    flowLog log;
    auto a = ftpRetrieve(ctx, *c, "/f.bin", part, *id, true, log.flow());
    EXPECT_EQ(a.trouble ? a.trouble->code : std::string(), r.expectCode);
    EXPECT_EQ(a.mismatch, r.mismatch);
    EXPECT_EQ(a.shortRead, r.shortRead);
    if (r.partAfter) {
      EXPECT_EQ(part.bytes, r.partAfter);
    }
    EXPECT_FALSE(s.saw("REST"));
    EXPECT_EQ(log.resumes, std::vector<std::uint64_t>{part.kept});
  }
}

TEST(FtpTransfer, RefusedRestartEmptiesThePartAndStartsAtZero) {
  const std::string file(70000, 'x');
  scriptedFtp s;
  s.replies["SIZE"] = "213 70000\r\n";
  s.replies["REST"] = "502 No restarts here\r\n";
  s.listings["RETR"] = file;
  auto c = signIn(s);
  ASSERT_TRUE(c);
  context ctx;
  auto id = ftpIdentify(ctx, *c, "/big", true);
  ASSERT_TRUE(id.has_value());
  memoryPart part;
  part.bytes = std::string(66000, 'x');
  part.kept = part.bytes.size();
  flowLog log;
  auto a = ftpRetrieve(ctx, *c, "/big", part, *id, true, log.flow());
  EXPECT_FALSE(a.trouble);
  // The window is 65536 bytes, so the restart offset is the rest.
  EXPECT_TRUE(s.saw("REST 464"));
  EXPECT_EQ(part.restarts, 1);
  EXPECT_EQ(part.bytes, file);
  EXPECT_EQ(log.resumes, (std::vector<std::uint64_t>{66000, 0}));
  EXPECT_EQ(log.moved, 70000u);
}

TEST(FtpTransfer, UniqueStoreFallsBackToBareStou) {
  scriptedFtp s;
  s.replies["STOU report.txt"] = "501 No argument allowed\r\n";
  s.receives = {"STOU"};
  s.preliminary["STOU"] = "150 FILE: U0001.tmp\r\n";
  auto c = signIn(s);
  ASSERT_TRUE(c);
  memorySource src;
  src.bytes = "uploaded bytes";
  src.seenSize = src.bytes.size();
  flowLog log;
  context ctx;
  auto r = ftpStoreUnique(ctx, *c, src, "report.txt", "/home", log.flow());
  EXPECT_FALSE(r.trouble) << r.trouble->code;
  EXPECT_EQ(r.path, "/home/U0001.tmp");
  EXPECT_EQ(s.received(), "uploaded bytes");
  EXPECT_EQ(log.moved, src.bytes.size());
}

TEST(FtpTransfer, UniqueStoreProblems) {
  struct row {
    const char* name;
    std::map<std::string, std::string> replies;
    const char* preliminary;
    std::string local;  // what the file holds now
    std::uint64_t seenSize;
    bool same;
    std::string code;
    bool noRetry;
    const char* path;
    const char* nextEnds;
  };
  const row rows[] = {
      {"no unique store at all",
       {{"STOU", "502 Not implemented\r\n"}},
       nullptr,
       "x",
       1,
       true,
       std::string(codes::ftpStouUnavailable),
       true,
       "",
       "enable the FTP STOU command."},
      {"refused by permission",
       {{"STOU", "550 Permission denied\r\n"}},
       nullptr,
       "x",
       1,
       true,
       codes::ftpReply(550),
       false,
       "",
       "can access it."},
      {"two names",
       {},
       "150-FILE: a.1\r\n150 FILE: a.2\r\n",
       "x",
       1,
       true,
       std::string(codes::ftpUploadNameUnknown),
       true,
       "",
       "for an empty file before uploading again."},
      {"name outside the folder",
       {},
       "150 FILE: /tmp/a.1\r\n",
       "x",
       1,
       true,
       std::string(codes::ftpUploadNameUnknown),
       true,
       "",
       "for an empty file before uploading again."},
      {"file shrank",
       {},
       "150 FILE: a.1\r\n",
       "abc",
       10,
       true,
       std::string(codes::sourceChanged),
       true,
       "/home/a.1",
       "Check for an incomplete copy at /home/a.1 before uploading again."},
      {"file changed",
       {},
       "150 FILE: a.1\r\n",
       "abc",
       3,
       false,
       std::string(codes::sourceChanged),
       true,
       "/home/a.1",
       "Check for an incomplete copy at /home/a.1 before uploading again."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedFtp s;
    s.replies = r.replies;
    s.receives = {"STOU"};
    if (r.preliminary) s.preliminary["STOU"] = r.preliminary;
    auto c = signIn(s);
    ASSERT_TRUE(c);
    memorySource src;
    src.bytes = r.local;
    src.seenSize = r.seenSize;
    src.same = r.same;
    context ctx;
    auto out = ftpStoreUnique(ctx, *c, src, "a", "/home", {});
    ASSERT_TRUE(out.trouble);
    EXPECT_EQ(out.trouble->code, r.code);
    EXPECT_EQ(out.trouble->noRetry, r.noRetry);
    EXPECT_EQ(out.path, r.path);
    EXPECT_TRUE(out.trouble->next.ends_with(r.nextEnds)) << out.trouble->next;
    EXPECT_FALSE(s.saw("STOR"));
    EXPECT_FALSE(s.saw("APPE"));
  }
}

}  // namespace
}  // namespace tarvolin
