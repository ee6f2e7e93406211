// The built-in editor's local text files and the line diff through the built
// engine over HTTP: reads, guarded saves refused after another program changed
// the file, and "text-diff" of a local file against its copy on a real sshd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>

#include "core/problem_codes.h"
#include "documents/snapshot.h"
#include "documents/text_compare.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/sshd_fixture_test_session.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::codeOf;
using testing::readFile;
using testing::writeFile;

// Echoes the byte order mark, line ending, time, size and hash of `doc`, the textDoc of an earlier
// answer, so the engine can tell whether the file is still the one `doc` describes. All five keys
// must be present, because at() throws on a missing one.
json::object saveBody(const std::string& folder, const std::string& name, const json::value& doc,
                      const std::string& text) {
  return {{"action", "local-text-write"},
          {"path", folder},
          {"name", name},
          {"text", text},
          {"bom", doc.at("bom")},
          {"lineEnding", doc.at("lineEnding")},
          {"expectModified", doc.at("modified")},
          {"expectSize", doc.at("size")},
          {"expectSha256", doc.at("sha256")}};
}

// The steps build on each other: every request is judged against the file the step before left on
// disk, so their order matters.
TEST(TextFilesThroughEngine, ReadSaveAndARefusedSaveAfterAnotherProgramChangedTheFile) {
  testing::tempFolder dir;
  const std::string path = dir / "12:30.log";
  writeFile(path, "first\r\nsecond\r\n");
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto call = [&](const json::object& body) { return testing::apiJson(engine, body); };

  auto read = call({{"action", "local-text-read"}, {"path", dir.path()}, {"name", "12:30.log"}});
  ASSERT_EQ(codeOf(read), "") << json::serialize(read);
  const json::value doc = read.at("textDoc");
  // The text arrives with bare LF whatever the file holds; the CRLF survives only in lineEnding,
  // which a save has to send back.
  EXPECT_EQ(doc.at("text").as_string(), "first\nsecond\n");
  EXPECT_EQ(doc.at("lineEnding").as_string(), "CRLF");
  EXPECT_EQ(doc.at("encoding").as_string(), "UTF-8");
  // A writable file leaves the key out instead of sending false, so the test looks for the key and
  // not for its value.
  EXPECT_FALSE(doc.as_object().contains("readOnly"));

  auto saved = call(saveBody(dir.path(), "12:30.log", doc, "first\nchanged\n"));
  ASSERT_EQ(codeOf(saved), "") << json::serialize(saved);
  // The request carried LF, and the lineEnding taken from `doc` turned each break back into CRLF
  // on disk.
  EXPECT_EQ(readFile(path), "first\r\nchanged\r\n");
  EXPECT_EQ(saved.at("textDoc").at("text").as_string(), "");
  // The next save must be guarded by the state after this one. The answer's text is empty, but its
  // time, size and hash describe the file just written; those in `doc` are stale by now.
  const json::value now = saved.at("textDoc");

  // Another program writes the file; a save of the document read before it
  // is refused and its text stays.
  writeFile(path, "another program\n");
  // "first\r\nchanged\r\n" and "another program\n" are both 16 bytes long, so the size cannot give
  // the change away. The refusal has to come from the time or the hash.
  auto refused = call(saveBody(dir.path(), "12:30.log", now, "mine\n"));
  ASSERT_EQ(codeOf(refused), codes::localChanged) << json::serialize(refused);
  const auto& changed = refused.at("error").at("changed");
  EXPECT_EQ(changed.at("openedSize"), now.at("size"));
  EXPECT_EQ(changed.at("currentSize").as_int64(), 16);
  EXPECT_EQ(readFile(path), "another program\n");
  // The page may then overwrite on purpose.
  json::object forced = saveBody(dir.path(), "12:30.log", now, "mine\n");
  // The stale expect fields stay in the body, so force is the only difference from the request
  // just refused.
  forced["force"] = true;
  auto overwritten = call(forced);
  ASSERT_EQ(codeOf(overwritten), "") << json::serialize(overwritten);
  // The break follows the lineEnding in the request, not the file being replaced, which ended in a
  // bare LF.
  EXPECT_EQ(readFile(path), "mine\r\n");
  // Neither the saves nor the refusal may leave a helper file beside the document.
  EXPECT_EQ(testing::namesIn(dir.path()), std::vector<std::string>{"12:30.log"});

  ::chmod(path.c_str(), 0444);
  auto locked = call({{"action", "local-text-read"}, {"path", dir.path()}, {"name", "12:30.log"}});
  EXPECT_TRUE(locked.at("textDoc").at("readOnly").as_bool());
  // The guards come from a read made after the chmod and match the file, so only its mode can
  // refuse this save.
  auto lockedSave = call(saveBody(dir.path(), "12:30.log", locked.at("textDoc"), "x"));
  EXPECT_EQ(codeOf(lockedSave), codes::textReadOnly);
  auto unknownEnding = call({{"action", "local-text-write"},
                             {"path", dir.path()},
                             {"name", "12:30.log"},
                             {"text", "x"},
                             {"lineEnding", "NEL"}});
  // The file is still read-only here, so this answer also shows that an unknown line ending is
  // reported ahead of the mode.
  EXPECT_EQ(codeOf(unknownEnding), codes::invalidText);
}

// The server's folder is reachable through the local file system, so tests prepare both sides with
// plain file calls and only the diff itself goes through the engine and SFTP.
class TextDiffThroughEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::startSshd();
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can use the
    // server and the tab unchecked.
    ASSERT_NE(server, nullptr);
    serverFolder = server->accountFolder("share");
    ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
    tab = testing::connectSftpTab(engine, *server);
    ASSERT_TRUE(tab.connected()) << tab.failure;
  }

  // One name serves both sides: it is looked up in the local folder and in the server's folder.
  json::value diff(const std::string& name, const std::string& kind = "file") {
    return testing::callOnTab(engine, tab,
                              {{"action", "text-diff"},
                               {"path", local.path()},
                               {"remotePath", serverFolder},
                               {"name", name},
                               {"kind", kind}});
  }

  // Members are destroyed in reverse order, so the engine goes before the server it is connected
  // to and before the folder it reads.
  testing::tempFolder local;
  std::unique_ptr<testing::sshdServer> server;
  std::string serverFolder;
  testing::engineProcess engine;
  testing::engineTab tab;
};

std::string manyLines(int count, int changeEvery) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += "line " + std::to_string(i);
    if (changeEvery > 0 && i % changeEvery == 0) out += " changed";
    out += "\n";
  }
  return out;
}

TEST_F(TextDiffThroughEngine, ComparesALocalFileWithItsServerCopy) {
  const struct {
    const char* what;
    std::string local, remote;
    std::string verdict;  // the flag set, or "" for a plain diff
    std::int64_t added, removed;
    // Changes 100 lines apart never share a hunk, so 20 changed lines give 20 hunks. A missing
    // final break counts as one line removed and one added in a single hunk.
    std::size_t hunks;
  } rows[] = {
      {"identical", "a\nb\n", "a\nb\n", "identical", 0, 0, 0},
      {"line breaks only", "a\r\nb\r\n", "a\nb\n", "onlyLineEndings", 0, 0, 0},
      {"the final break", "a\nb", "a\nb\n", "onlyFinalNewline", 1, 1, 1},
      {"one line in a hundred", manyLines(2000, 0), manyLines(2000, 100), "", 20, 20, 20},
      {"unrelated large texts", manyLines(50000, 1), manyLines(50000, 0), "tooDifferent", 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    writeFile(local / "a.txt", r.local);
    writeFile(serverFolder + "/a.txt", r.remote);
    auto answer = diff("a.txt");
    // The answer to a large text can be very long, so a failure prints only its first 500
    // characters.
    ASSERT_EQ(codeOf(answer), "") << json::serialize(answer).substr(0, 500);
    const auto& d = answer.at("textDiff").as_object();
    // All four flags are checked in each row, so a second flag beside the expected one fails too,
    // and an empty verdict demands that none is set.
    for (const char* flag : {"identical", "onlyLineEndings", "onlyFinalNewline", "tooDifferent"})
      EXPECT_EQ(d.contains(flag), r.verdict == flag) << flag;
    EXPECT_EQ(d.at("added").as_int64(), r.added);
    EXPECT_EQ(d.at("removed").as_int64(), r.removed);
    EXPECT_EQ(d.at("hunks").as_array().size(), r.hunks);
    // Sizes count the bytes as stored, before line breaks are evened out: "a\r\nb\r\n" is 6
    // locally against 4 on the server.
    EXPECT_EQ(d.at("localSize").as_int64(), static_cast<std::int64_t>(r.local.size()));
    EXPECT_EQ(d.at("remoteSize").as_int64(), static_cast<std::int64_t>(r.remote.size()));
  }
}

TEST_F(TextDiffThroughEngine, RefusesWhatIsNoTextAndFtpTabs) {
  writeFile(local / "a.txt", "a\n");
  fs::create_directory(serverFolder + "/sub");
  fs::create_directory(local / "sub");
  // The link may be made before its target exists. By the time of the diff it leads to the binary
  // a.txt, so following it would answer diffBinary instead of fileRequired.
  fs::create_symlink(serverFolder + "/a.txt", serverFolder + "/link.txt");
  writeFile(local / "link.txt", "a\n");
  // The length is given because the text starts with a NUL, at which a plain C string would end
  // and leave the file empty.
  writeFile(serverFolder + "/a.txt", std::string("\0binary", 7));
  auto binary = diff("a.txt");
  EXPECT_EQ(codeOf(binary), codes::diffBinary);
  EXPECT_EQ(binary.at("error").at("title").as_string(), "The file on the server is not text");
  EXPECT_EQ(codeOf(diff("link.txt")), codes::fileRequired);
  EXPECT_EQ(codeOf(diff("sub", "folder")), codes::fileRequired);
  // The name is missing on both sides, and the local side is the one reported.
  EXPECT_EQ(codeOf(diff("missing.txt")), codes::localPathNotFound);
  EXPECT_EQ(codeOf(diff("..")), codes::invalidEntry);
  writeFile(local / "only-here.txt", "a\n");
  EXPECT_EQ(codeOf(diff("only-here.txt")), codes::sftpPathNotFound);

  // Nothing listens at the port, so any attempt to connect would answer
  // another problem.
  json::object ftp{
      {"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", testing::freeLoopbackPort()}, {"user", "someone"}};
  auto refused = testing::apiJson(engine, json::object{{"action", "text-diff"},
                                                       {"profile", ftp},
                                                       {"path", local.path()},
                                                       {"remotePath", "/"},
                                                       {"name", "a.txt"},
                                                       {"kind", "file"}});
  EXPECT_EQ(codeOf(refused), codes::diffUnavailable) << json::serialize(refused);
}

class DiffSnapshot : public testing::sshdSessionTest {};

// The server side of a diff: a NUL among the first bytes refuses the file
// before the rest is read, and a file that grows while it is read is refused.
TEST_F(DiffSnapshot, ServerReadRules) {
  trust();
  const std::string folder = server->accountFolder("share");
  const std::string target = folder + "/a.txt";
  const struct {
    const char* what;
    std::string bytes;
    bool grow;
    std::string_view code;
  } rows[] = {
      {"text", std::string(100000, 't'), false, {}},
      {"a NUL at the start", std::string("\0", 1) + std::string(100000, 't'), false, codes::diffBinary},
      {"a file that grows", std::string(100000, 't'), true, codes::entryChanged},
      {"above the limit", std::string(2097153, 't'), false, codes::diffTooLarge},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    writeFile(target, r.bytes);
    // Built anew for each row, since the growing row replaces its headerCheck.
    snapshotPolicy p = diffRules(false);
    std::size_t headerSeen = 0;
    if (r.grow) {
      auto check = p.headerCheck;
      // The original check is captured by value, because p.headerCheck is being overwritten; a
      // reference to `p` here would make the lambda call itself.
      p.headerCheck = [&, check](std::string_view header, std::int64_t size) {
        headerSeen = header.size();
        // The temporary stream closes at the end of this statement, so the extra 4 bytes are in
        // the file before the read goes on.
        std::ofstream(target, std::ios::app) << "more";
        return check(header, size);
      };
    }
    // Starts as an error, so a callback that never ran cannot pass for a successful read.
    std::expected<std::string, problem> got = std::unexpected(problem{});
    auto failed = sftp::openSession(setup, context(), keyProfile(), 30s, [&](sftp::wire& w) {
      // The outcome of the read leaves through `got`, while the callback reports no problem. A
      // refused file therefore does not look like a failed session below.
      got = readSFTPSnapshot(w, target, p);
      return std::optional<problem>();
    });
    ASSERT_FALSE(failed.has_value()) << failed->title;
    if (r.code.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().code;
      EXPECT_EQ(got->size(), r.bytes.size());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, r.code);
      EXPECT_EQ(got.error().stage, "Compare text");
    }
    if (r.grow) {
      // The change landed after the first chunk, before the end of the read.
      EXPECT_GT(headerSeen, 0u);
      EXPECT_LT(headerSeen, r.bytes.size());
    }
  }
}

}  // namespace
}  // namespace tarvolin
