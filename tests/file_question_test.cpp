// Files prepared for a question to the assistant, through the built engine
// over HTTP: files of this computer and of a real sshd come back masked, with
// their findings by line, and credential stores are refused unread.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "core/digest.h"
#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::codeOf;
using testing::writeTreeFile;

const std::string questionMask = "\u2022\u2022\u2022\u2022";
const std::string questionToken = "ghp_r8bOfZqfM2oeq3hDavJA76rNicHTp8hkqdlm";
const std::string questionConfig =
    "\xEF\xBB\xBF"
    "db:\n  host: db.example.com\n  password: hunter2xyz\n"
    "deploy: " +
    questionToken + "\n";

void expectMaskedConfig(const json::value& answer, const std::string& name) {
  ASSERT_EQ(codeOf(answer), "") << json::serialize(answer);
  const json::object& file = answer.at("ondriFile").as_object();
  EXPECT_EQ(file.at("name").as_string(), name);
  EXPECT_EQ(file.at("language").as_string(), "yaml");
  EXPECT_EQ(file.at("text").as_string(), "db:\n  host: db.example.com\n  password: " + questionMask +
                                             "\ndeploy: ghp_" + questionMask + "\n");
  EXPECT_EQ(file.at("size").as_int64(), static_cast<std::int64_t>(questionConfig.size()));
  EXPECT_EQ(file.at("sha256").as_string(), sha256Hex(questionConfig));
  EXPECT_EQ(file.at("lines").as_int64(), 4);
  EXPECT_EQ(json::serialize(file.at("findings")),
            R"([{"type":"password","line":3},{"type":"github-token","line":4}])");
  EXPECT_FALSE(file.at("truncated").as_bool());
  EXPECT_EQ(file.at("limit").as_int64(), 262144);
  EXPECT_FALSE(file.contains("blocked"));
  EXPECT_EQ(json::serialize(answer).find("hunter2xyz"), std::string::npos);
  EXPECT_EQ(json::serialize(answer).find(questionToken.substr(4)), std::string::npos);
}

void expectBlocked(const json::value& answer, const std::string& reason, bool read) {
  ASSERT_EQ(codeOf(answer), "") << json::serialize(answer);
  const json::object& file = answer.at("ondriFile").as_object();
  EXPECT_TRUE(file.at("blocked").as_bool());
  EXPECT_EQ(file.at("reason").as_string(), reason);
  EXPECT_EQ(file.at("text").as_string(), "");
  EXPECT_EQ(file.at("findings").as_array().size(), 0u);
  EXPECT_EQ(file.contains("sha256"), read);
}

TEST(FileQuestionThroughEngine, LocalFilesAreMaskedCheckedAndCut) {
  testing::tempFolder dir;
  const std::string folder = dir.path();
  writeTreeFile(folder + "/app.yml", questionConfig);
  writeTreeFile(folder + "/.env", "SECRET=abc\n");
  writeTreeFile(folder + "/.npmrc", "//registry.example.com/:_authToken=abc123\n");
  writeTreeFile(folder + "/plain.npmrc.txt", "nothing\n");
  writeTreeFile(folder + "/image.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\r", 12));
  writeTreeFile(folder + "/latin1.txt", "caf\xe9\n");
  std::string forty;
  for (int i = 1; i <= 40; ++i) forty += "line " + std::to_string(i) + "\n";
  writeTreeFile(folder + "/forty.txt", forty);
  // The read limit exactly, and one byte over it.
  std::string big;
  while (big.size() < (8u << 20)) big += "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n";
  big.resize(8u << 20);
  writeTreeFile(folder + "/limit.log", big);
  writeTreeFile(folder + "/over.log", big + "x");
  fs::create_symlink(folder + "/app.yml", folder + "/link.yml");
  fs::create_directory(folder + "/sub");

  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto ask = [&](const std::string& name, json::object extra = {}) {
    json::object body{{"action", "ondri-file-prepare"},
                      {"side", "local"},
                      {"path", folder},
                      {"name", name},
                      {"kind", "file"}};
    for (auto& [k, v] : extra) body[k] = v;
    return testing::apiJson(engine, body);
  };

  expectMaskedConfig(ask("app.yml"), "app.yml");
  expectBlocked(ask(".env"), "env", false);
  expectBlocked(ask(".npmrc"), "npmrc", true);

  auto atLimit = ask("limit.log");
  ASSERT_EQ(codeOf(atLimit), "") << codeOf(atLimit);
  EXPECT_TRUE(atLimit.at("ondriFile").at("truncated").as_bool());
  EXPECT_LE(atLimit.at("ondriFile").at("text").as_string().size(), 262144u);
  EXPECT_EQ(atLimit.at("ondriFile").at("size").as_int64(), 8 << 20);

  auto lines = ask("forty.txt", {{"range", json::object{{"from", 5}, {"to", 100}}}});
  ASSERT_EQ(codeOf(lines), "") << json::serialize(lines);
  EXPECT_EQ(json::serialize(lines.at("ondriFile").at("range")), R"({"from":5,"to":40})");
  EXPECT_TRUE(lines.at("ondriFile").at("truncated").as_bool());
  EXPECT_EQ(lines.at("ondriFile").at("lines").as_int64(), 40);
  auto plain = ask("plain.npmrc.txt");
  ASSERT_EQ(codeOf(plain), "");
  EXPECT_EQ(json::serialize(plain.at("ondriFile").at("findings")), "[]");
  EXPECT_FALSE(plain.at("ondriFile").as_object().contains("range"));

  const struct {
    const char* what;
    std::string name;
    json::object extra;
    std::string_view code;
  } refusals[] = {
      {"one byte over the limit", "over.log", {}, codes::ondriFileTooLarge},
      {"a NUL among the first bytes", "image.bin", {}, codes::ondriFileBinary},
      {"not UTF-8", "latin1.txt", {}, codes::ondriFileBinary},
      {"a link", "link.yml", {}, codes::fileRequired},
      {"a folder listed as a file", "sub", {}, codes::fileRequired},
      {"a folder", "sub", {{"kind", "folder"}}, codes::fileRequired},
      {"a range backwards",
       "forty.txt",
       {{"range", json::object{{"from", 5}, {"to", 3}}}},
       codes::ondriFileRange},
      {"a range past the end",
       "forty.txt",
       {{"range", json::object{{"from", 41}, {"to", 50}}}},
       codes::ondriFileRange},
      {"a name that climbs", "..", {}, codes::invalidEntry},
      {"no side", "app.yml", {{"side", "elsewhere"}}, codes::invalidEntry},
      {"a missing file", "gone.txt", {}, codes::localPathNotFound},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    auto answer = ask(r.name, r.extra);
    EXPECT_EQ(codeOf(answer), r.code) << json::serialize(answer);
    if (codeOf(answer) != codes::localPathNotFound) {
      EXPECT_EQ(answer.at("error").at("stage").as_string(), "Ask Ondri about a file");
    }
  }
}

TEST(FileQuestionThroughEngine, ServerFilesOverSftpAndStoresWithoutAConnection) {
  auto server = testing::startSshd();
  ASSERT_NE(server, nullptr);
  const std::string folder = server->accountFolder("share");
  writeTreeFile(folder + "/app.yml", questionConfig);
  fs::create_directories(folder + "/.ssh");
  writeTreeFile(folder + "/.ssh/deploy",
                "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\n"
                "-----END OPENSSH PRIVATE KEY-----\n");
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  auto ask = [&](const json::object& account, const std::string& path, const std::string& name) {
    return testing::apiJson(engine, json::object{{"action", "ondri-file-prepare"},
                                                 {"side", "remote"},
                                                 {"connectionId", "tab-1"},
                                                 {"profile", account},
                                                 {"path", path},
                                                 {"name", name},
                                                 {"kind", "file"}});
  };
  expectMaskedConfig(ask(tab.profile, folder, "app.yml"), "app.yml");
  // A key in an .ssh folder is known by what it holds, once read.
  expectBlocked(ask(tab.profile, folder + "/.ssh", "deploy"), "ssh-key", true);

  // Nothing listens at this port: any attempt to connect would answer
  // another problem than the one expected.
  json::object nowhere{{"protocol", "sftp"},
                       {"host", "127.0.0.1"},
                       {"port", testing::freeLoopbackPort()},
                       {"user", "someone"}};
  expectBlocked(ask(nowhere, "/srv/app", ".env"), "env", false);
  expectBlocked(ask(nowhere, "/home/someone/.aws", "credentials"), "credentials", false);
  for (const char* protocol : {"ftp", "ftps"}) {
    json::object ftp = nowhere;
    ftp["protocol"] = protocol;
    auto refused = ask(ftp, "/", "app.yml");
    EXPECT_EQ(codeOf(refused), codes::ondriFileUnavailable) << json::serialize(refused);
  }
}

// The scan the page asks for before a chat question leaves: what the engine
// would hide, by kind and line only, so that the page's warning agrees with
// what the engine masks and no value comes back to the page.
TEST(SecretScanThroughEngine, NamesKindsAndLinesButNeverValues) {
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const auto scan = [&](const std::string& text) {
    return testing::apiJson(engine, json::object{{"action", "ai-secret-scan"}, {"text", text}});
  };
  const std::string awsKey = "AKIAIOSFODNN7EXAMPLE";
  const std::string password = "Sommer2026xyz";
  const std::string question = "Why does this fail?\r\nexport AWS_KEY=" + awsKey +
                               "\n\nmy password: " + password + "\ndeploy with " + questionToken + "\n";
  auto found = scan(question);
  ASSERT_EQ(codeOf(found), "") << json::serialize(found);
  EXPECT_EQ(json::serialize(found),
            R"({"secrets":[{"type":"aws-access-key","line":2},{"type":"password","line":4},)"
            R"({"type":"github-token","line":5}]})");
  const std::string answer = json::serialize(found);
  for (const std::string& value : {awsKey.substr(4), password, questionToken.substr(4)})
    EXPECT_EQ(answer.find(value), std::string::npos) << value;

  // Nothing to hide, placeholders and a question masked before: no findings
  // at all.
  for (const std::string& text : {std::string("a plain question about keys and tokens"),
                                  std::string("password: ${PASSWORD}\napi_key = \"<your key here>\"\n"),
                                  "my password: " + questionMask + "\ndeploy with ghp_" + questionMask}) {
    auto none = scan(text);
    EXPECT_EQ(json::serialize(none), "{}") << text;
  }

  // A question's size is counted in bytes: 8,000 are scanned, one more is
  // refused before any scan.
  std::string atLimit = "my password: " + password + "\n";
  atLimit += std::string(8000 - atLimit.size(), 'x');
  auto limit = scan(atLimit);
  EXPECT_EQ(json::serialize(limit), R"({"secrets":[{"type":"password","line":1}]})");
  auto over = scan(atLimit + "x");
  EXPECT_EQ(codeOf(over), codes::aiTooLarge) << json::serialize(over);
  EXPECT_EQ(json::serialize(over).find(password), std::string::npos);
}

}  // namespace
}  // namespace tarvolin
