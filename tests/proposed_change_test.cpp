// Changes the assistant proposes for a file of this computer, through the
// built engine over HTTP: the file is read with its hidden lines, a diff keeps
// them hidden, and a save never writes a version of a hidden line, nor over a
// file another program changed since it was read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <filesystem>
#include <functional>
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
using testing::readFile;
using testing::writeTreeFile;

// Four U+2022 bullets, the text the engine puts in place of a hidden value. The tests look for it
// in answers, and also send it back as file text, which a save must refuse.
const std::string changeMask = "\u2022\u2022\u2022\u2022";
// A byte-order mark and CRLF breaks, which a save must keep.
const std::string changeConfig =
    "\xEF\xBB\xBF"
    "host: db.example.com\r\npassword: hunter2xyz\r\nport: 5432\r\n";
// The same three lines without the mark and with LF breaks, 53 bytes against the 59 of
// changeConfig (3 for the mark, 3 for the carriage returns). A read answers with text in this
// form, and a change may be sent in it.
const std::string changeConfigLF = "host: db.example.com\npassword: hunter2xyz\nport: 5432\n";

// The version of a change the assistant proposed for the file it saw before
// its last save.
json::object staleChange(const json::object& after) {
  // The version fields come from the answer of the last save, so they were right until the file
  // changes again. The text keeps the password line and alters just the port, so a refusal can
  // come from the version alone and not from the hidden line.
  return {{"expectSha256", after.at("sha256")},
          {"expectSize", after.at("size")},
          {"expectModified", after.at("modified")},
          {"text", "host: db.example.com\npassword: hunter2xyz\nport: 8000\n"}};
}

using changeSender =
    std::function<json::value(const std::string& action, const std::string& name, json::object)>;

// Another program writes `theirs` over the file after the assistant read it:
// diff and save of the old version's change are refused with `code` under
// `stage`, the sizes in the problem's `details`, and the other program's text
// survives.
struct staleRefusal {
  // A view that owns nothing; the callers fill it from the constants in codes, which outlive the
  // call.
  std::string_view code;
  const char* stage;
  // The key inside "error" that holds the two sizes. It differs by side: "changed" for a file of
  // this computer, "conflict" for one on a server.
  const char* details;
};
// Leaves `theirs` on the disk when it returns, so a caller that needs another state must set it up
// itself. A failed ASSERT in here ends this function but not the calling test.
void expectStaleChangeRefused(const changeSender& send, const std::string& file, const json::object& stale,
                              const std::string& theirs, const staleRefusal& refusal) {
  writeTreeFile(file, theirs);
  // One write of `theirs` serves both actions, because neither may touch the file. The diff is
  // refused as well as the save, so a change is not shown against text it was not made for.
  for (const std::string action : {"ondri-change-diff", "ondri-apply-change"}) {
    SCOPED_TRACE(action);
    auto answer = send(action, "app.yml", stale);
    // Has to stop here on a mismatch: an answer without "error" would make the at() calls below
    // throw and hide the real reply.
    ASSERT_EQ(codeOf(answer), refusal.code) << json::serialize(answer);
    EXPECT_EQ(answer.at("error").at("stage").as_string(), refusal.stage);
    // The opened size is the one the change was based on, the current size is what lies on the
    // disk now. In both tests that is 59 bytes for the saved CRLF text with its mark, and 63 for
    // the LF text plus "user: app".
    EXPECT_EQ(answer.at("error").at(refusal.details).at("openedSize").as_int64(),
              stale.at("expectSize").as_int64());
    EXPECT_EQ(answer.at("error").at(refusal.details).at("currentSize").as_int64(),
              static_cast<std::int64_t>(theirs.size()));
    EXPECT_EQ(readFile(file), theirs);
  }
}

// The steps share one file and depend on their order. Up to the first accepted save nothing may
// alter the file, so the version taken from the first read stays valid for the diffs and refusals;
// after that save the version comes from its answer.
TEST(ProposedChangeThroughEngine, HiddenLinesStayHiddenAndUnwrittenAndChangedFilesAreNotOverwritten) {
  testing::tempFolder dir;
  const std::string folder = dir.path();
  const std::string file = folder + "/app.yml";
  writeTreeFile(file, changeConfig);
  writeTreeFile(folder + "/.pgpass", "db.example.com:5432:app:app:s3cretpass\n");

  // Declared after the folder, so it is destroyed first and the engine is gone before the folder
  // object is.
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  // The extra fields are written last and replace the defaults of the same name. The refusal rows
  // rely on this to send another side, path or file name through the same call.
  auto send = [&](const std::string& action, const std::string& name, json::object extra = {}) {
    json::object body{{"action", action}, {"side", "local"}, {"path", folder}, {"name", name}};
    for (auto& [k, v] : extra) body[k] = v;
    return testing::apiJson(engine, body);
  };

  auto read = send("ondri-change-read", "app.yml");
  ASSERT_EQ(codeOf(read), "") << json::serialize(read);
  // A reference into `read`, which therefore has to stay alive and unassigned while `now` is in
  // use.
  const json::object& now = read.at("ondriChange").as_object();
  EXPECT_EQ(now.at("text").as_string(), changeConfigLF);
  // Just the value is masked; the key stays readable, so the assistant can still tell what the
  // line sets.
  EXPECT_EQ(now.at("masked").as_string(), "host: db.example.com\npassword: " + changeMask + "\nport: 5432\n");
  // Line numbers count from 1: the password is on the second line.
  EXPECT_EQ(json::serialize(now.at("maskedLines")), "[2]");
  // Hash and size describe the bytes on the disk, with mark and carriage returns, and not the LF
  // text of the same answer. Hashing the returned text would give a version that never matches
  // this file.
  EXPECT_EQ(now.at("sha256").as_string(), sha256Hex(changeConfig));
  EXPECT_EQ(now.at("size").as_int64(), static_cast<std::int64_t>(changeConfig.size()));
  EXPECT_EQ(now.at("lineEnding").as_string(), "CRLF");
  EXPECT_TRUE(now.at("bom").as_bool());
  const std::string sha = std::string(now.at("sha256").as_string());
  const json::object version{{"expectSha256", sha},
                             {"expectSize", now.at("size").as_int64()},
                             {"expectModified", now.at("modified").as_int64()}};
  // Works the other way round from `send`: the version replaces a field of the same name in
  // `extra`. A row that needs a wrong hash must therefore give its fields without this helper.
  auto with = [&](json::object extra) {
    for (auto& [k, v] : version) extra[k] = v;
    return extra;
  };

  // A diff shows the hidden line as the assistant saw it, whether kept or changed.
  const std::string portChanged = "host: db.example.com\r\npassword: hunter2xyz\r\nport: 6543\r\n";
  auto kept = send("ondri-change-diff", "app.yml", with({{"text", portChanged}}));
  ASSERT_EQ(codeOf(kept), "") << json::serialize(kept);
  // The flag is left out, not sent as false, when no hidden line is touched, so its presence has
  // to be tested before its value.
  EXPECT_FALSE(kept.at("ondriChange").as_object().contains("secrets"));
  EXPECT_EQ(json::serialize(kept.at("ondriChange").at("maskedLines")), "[]");
  // The sent text has no byte-order mark, yet one added line is counted: the port. A missing mark
  // is not a difference.
  EXPECT_EQ(kept.at("textDiff").at("added").as_int64(), 1);
  // Searches the whole answer and not just the diff, so the password is found in whichever field
  // it might slip into. It is plain ASCII, which JSON escaping leaves as it is.
  EXPECT_EQ(json::serialize(kept).find("hunter2xyz"), std::string::npos) << json::serialize(kept);
  auto altered = send("ondri-change-diff", "app.yml",
                      with({{"text", "host: db.example.com\npassword: other\nport: 5432\n"}}));
  ASSERT_EQ(codeOf(altered), "") << json::serialize(altered);
  // A diff of an altered hidden line is answered with a flag and not refused; it is the save that
  // refuses such a text, as the first refusal row shows.
  EXPECT_TRUE(altered.at("ondriChange").at("secrets").as_bool());
  EXPECT_EQ(json::serialize(altered).find("hunter2xyz"), std::string::npos) << json::serialize(altered);
  EXPECT_NE(json::serialize(altered).find("password: " + changeMask), std::string::npos);

  // A credential store is hidden whole: every line it had shows as the mask.
  auto store = send("ondri-change-read", ".pgpass");
  ASSERT_EQ(codeOf(store), "") << json::serialize(store);
  EXPECT_EQ(json::serialize(store.at("ondriChange").at("maskedLines")), "[1]");
  // With the whole file hidden there is no partly masked text to offer, so the field is missing.
  EXPECT_FALSE(store.at("ondriChange").as_object().contains("masked"));
  // Sends the hash without size or time, which a diff accepts. The first line is kept and one is
  // added below it, so the secret would turn up as an unchanged line of the diff if those were not
  // masked too.
  auto storeDiff = send("ondri-change-diff", ".pgpass",
                        {{"expectSha256", store.at("ondriChange").at("sha256")},
                         {"text", "db.example.com:5432:app:app:s3cretpass\n# more\n"}});
  ASSERT_EQ(codeOf(storeDiff), "") << json::serialize(storeDiff);
  EXPECT_EQ(json::serialize(storeDiff).find("s3cretpass"), std::string::npos) << json::serialize(storeDiff);

  std::string upperSha = sha;
  // The parameter is unsigned char because std::toupper is undefined for negative values. Digits
  // stay as they are, so the result is the same hash in another spelling, which the engine must
  // refuse and not convert.
  std::transform(upperSha.begin(), upperSha.end(), upperSha.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Every refusal leaves the file exactly as it was.
  const struct {
    const char* what;
    std::string action;
    // Goes over the default body in `send`, so a row may replace even the file name passed there.
    json::object fields;
    std::string_view code;
  } refusals[] = {
      {"the hidden line altered", "ondri-apply-change",
       with({{"text", "host: db.example.com\npassword: other\nport: 6543\n"}}), codes::ondriChangeSecrets},
      {"the hidden line deleted", "ondri-apply-change",
       with({{"text", "host: db.example.com\nport: 6543\n"}}), codes::ondriChangeSecrets},
      {"the mask written on a new line", "ondri-apply-change",
       with({{"text", changeConfigLF + "backup: " + changeMask + "\n"}}), codes::ondriChangeSecrets},
      {"the mask written over the hidden value", "ondri-apply-change",
       with({{"text", "host: db.example.com\npassword: " + changeMask + "\nport: 5432\n"}}),
       codes::ondriChangeSecrets},
      {"a hash in upper case",
       "ondri-apply-change",
       {{"expectSha256", upperSha}, {"text", portChanged}},
       codes::invalidText},
      {"a hash one digit short", "ondri-change-diff", {{"expectSha256", sha.substr(1)}}, codes::invalidText},
      {"no side", "ondri-change-read", {{"side", "elsewhere"}}, codes::invalidEntry},
      {"a name that climbs", "ondri-change-read", {{"name", ".."}}, codes::invalidEntry},
      {"a server file over FTP", "ondri-apply-change",
       with({{"side", "remote"}, {"path", "/srv"}, {"profile", json::object{{"protocol", "ftp"}}}}),
       codes::ondriFileUnavailable},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    auto answer = send(r.action, "app.yml", r.fields);
    ASSERT_EQ(codeOf(answer), r.code) << json::serialize(answer);
    // Sending the same text again would meet the same refusal, so the answer tells the caller not
    // to retry.
    if (r.code == codes::ondriChangeSecrets) {
      EXPECT_TRUE(answer.at("error").at("noRetry").as_bool());
    }
    // The FTP row is left out because its stage is not the one the other refusals share.
    if (r.code != codes::ondriFileUnavailable) {
      EXPECT_EQ(answer.at("error").at("stage").as_string(), "Ondri's change");
    }
    // Compared byte for byte after each row, so a lost mark or a changed break fails under the row
    // that caused it.
    EXPECT_EQ(readFile(file), changeConfig);
  }

  // A change that keeps the hidden line is saved with the file's own breaks and mark.
  auto saved = send("ondri-apply-change", "app.yml",
                    with({{"text", "host: db.example.com\npassword: hunter2xyz\nport: 6543\n"}}));
  ASSERT_EQ(codeOf(saved), "") << json::serialize(saved);
  // The change was sent with LF and no mark, and both must come back. The result is again 59
  // bytes, since 5432 and 6543 are equally long: size alone cannot tell the two versions apart,
  // the hash can.
  const std::string written = "\xEF\xBB\xBF" + portChanged;
  EXPECT_EQ(readFile(file), written);
  const json::object& after = saved.at("ondriChange").as_object();
  EXPECT_TRUE(after.at("saved").as_bool());
  // The answer carries the new version, so a next change can be based on it without another read.
  EXPECT_EQ(after.at("sha256").as_string(), sha256Hex(written));
  EXPECT_EQ(after.at("size").as_int64(), static_cast<std::int64_t>(written.size()));
  EXPECT_FALSE(after.contains("text"));

  const json::object stale = staleChange(after);
  expectStaleChangeRefused(send, file, stale, changeConfigLF + "user: app\n",
                           {codes::localChanged, "Edit text", "changed"});
  // A deleted file counts as changed too. The save has to report it as missing and must not create
  // it anew from the proposed text.
  fs::remove(file);
  auto gone = send("ondri-apply-change", "app.yml", stale);
  ASSERT_EQ(codeOf(gone), codes::localChanged) << json::serialize(gone);
  EXPECT_TRUE(gone.at("error").at("changed").at("missing").as_bool());
  EXPECT_FALSE(fs::exists(file));
}

// No temporary upload or local copy is left behind by a save.
void expectNoLeftovers(const std::string& serverFolder, const std::string& settings) {
  for (const auto& entry : fs::directory_iterator(serverFolder))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tarvolin-")) << entry.path();
  // The folder may not exist at all, which is as good as empty.
  const fs::path copies = fs::path(settings) / "edit";
  if (fs::exists(copies)) {
    EXPECT_TRUE(fs::is_empty(copies)) << "a local copy was left in " << copies;
  }
}

TEST(ProposedChangeThroughEngine, ServerFilesAreSavedOverSftpOnlyWhileUnchangedAndNeverThroughAHiddenLine) {
  auto server = testing::startSshd();
  ASSERT_NE(server, nullptr);
  // The server runs on this computer, so its folder is also a plain local path. The test prepares
  // and checks files directly on the disk, apart from the SFTP connection under test.
  const std::string folder = server->accountFolder("site");
  const std::string file = folder + "/app.yml";
  writeTreeFile(file, changeConfig);
  writeTreeFile(folder + "/target.yml", "port: 1\n");
  fs::create_symlink(folder + "/target.yml", folder + "/link.yml");
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  auto send = [&](const std::string& action, const std::string& name, json::object extra = {}) {
    json::object body{{"action", action},       {"side", "remote"}, {"connectionId", tab.connectionId},
                      {"profile", tab.profile}, {"path", folder},   {"name", name}};
    for (auto& [k, v] : extra) body[k] = v;
    return testing::apiJson(engine, body);
  };

  auto read = send("ondri-change-read", "app.yml");
  ASSERT_EQ(codeOf(read), "") << json::serialize(read);
  const json::object& now = read.at("ondriChange").as_object();
  EXPECT_EQ(now.at("masked").as_string(), "host: db.example.com\npassword: " + changeMask + "\nport: 5432\n");
  EXPECT_EQ(json::serialize(now.at("maskedLines")), "[2]");
  EXPECT_EQ(now.at("sha256").as_string(), sha256Hex(changeConfig));
  EXPECT_EQ(now.at("lineEnding").as_string(), "CRLF");
  // A server file's time is in seconds.
  struct stat seen {};
  // Read from the disk here to compare with what came over SFTP. Whole seconds cannot tell apart
  // two writes within the same second, so the hash is needed beside the time.
  ASSERT_EQ(::stat(file.c_str(), &seen), 0);
  EXPECT_EQ(now.at("modified").as_int64(), static_cast<std::int64_t>(seen.st_mtime));
  const json::object version{{"expectSha256", now.at("sha256")},
                             {"expectSize", now.at("size")},
                             {"expectModified", now.at("modified")}};
  auto with = [&](json::object extra) {
    for (auto& [k, v] : version) extra[k] = v;
    return extra;
  };

  const std::string portChanged = "host: db.example.com\npassword: hunter2xyz\nport: 6543\n";
  auto diff = send("ondri-change-diff", "app.yml", with({{"text", portChanged}}));
  ASSERT_EQ(codeOf(diff), "") << json::serialize(diff);
  EXPECT_FALSE(diff.at("ondriChange").as_object().contains("secrets"));
  EXPECT_EQ(diff.at("textDiff").at("added").as_int64(), 1);
  EXPECT_EQ(json::serialize(diff).find("hunter2xyz"), std::string::npos) << json::serialize(diff);

  // Refusals leave the server file as it was, and upload nothing.
  const struct {
    const char* what;
    std::string name;
    json::object fields;
    std::string_view code;
  } refusals[] = {
      {"the hidden line altered", "app.yml",
       with({{"text", "host: db.example.com\npassword: other\nport: 6543\n"}}), codes::ondriChangeSecrets},
      {"the mask written on a new line", "app.yml",
       with({{"text", changeConfigLF + "key: " + changeMask + "\n"}}), codes::ondriChangeSecrets},
      {"a link", "link.yml", with({{"text", "port: 2\n"}}), codes::fileRequired},
      {"a hash one digit short",
       "app.yml",
       {{"expectSha256", std::string(63, 'a')}, {"text", portChanged}},
       codes::invalidText},
  };
  // The link row must not reach its target, and the last row sends 63 characters where a SHA-256
  // hash has 64 hex digits.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    auto answer = send("ondri-apply-change", r.name, r.fields);
    ASSERT_EQ(codeOf(answer), r.code) << json::serialize(answer);
    EXPECT_EQ(readFile(file), changeConfig);
    EXPECT_EQ(readFile(folder + "/target.yml"), "port: 1\n");
    // A save that renames a new file into place would turn the link into a plain file while its
    // target stayed untouched, so both are checked.
    EXPECT_TRUE(fs::is_symlink(folder + "/link.yml"));
    expectNoLeftovers(folder, engine.dataFolder());
  }

  // A change that keeps the hidden line lands with the file's breaks and mark.
  auto saved = send("ondri-apply-change", "app.yml", with({{"text", portChanged}}));
  ASSERT_EQ(codeOf(saved), "") << json::serialize(saved);
  const std::string written =
      "\xEF\xBB\xBF" + std::string("host: db.example.com\r\npassword: hunter2xyz\r\nport: 6543\r\n");
  EXPECT_EQ(readFile(file), written);
  const json::object& after = saved.at("ondriChange").as_object();
  EXPECT_TRUE(after.at("saved").as_bool());
  EXPECT_EQ(after.at("sha256").as_string(), sha256Hex(written));
  EXPECT_EQ(after.at("size").as_int64(), static_cast<std::int64_t>(written.size()));
  EXPECT_EQ(json::serialize(after.at("maskedLines")), "[]");
  expectNoLeftovers(folder, engine.dataFolder());

  const json::object stale = staleChange(after);
  // The same rule as for local files, but a server file reports it under another code, stage and
  // details key.
  expectStaleChangeRefused(send, file, stale, changeConfigLF + "user: app\n",
                           {codes::editConflict, "Edit file", "conflict"});
  fs::remove(file);
  auto gone = send("ondri-apply-change", "app.yml", stale);
  ASSERT_EQ(codeOf(gone), codes::editConflict) << json::serialize(gone);
  EXPECT_TRUE(gone.at("error").at("conflict").at("missing").as_bool());
  EXPECT_FALSE(fs::exists(file));
  expectNoLeftovers(folder, engine.dataFolder());
}

}  // namespace
}  // namespace tarvolin
