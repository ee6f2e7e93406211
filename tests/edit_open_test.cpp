// "Edit with default app" through the built engine: the copy goes to a
// stand-in xdg-open on the search path that records what it was asked and
// edits the copy as an application would. Programs never reach it, whether
// their name says so, their first bytes do, or only the desktop's type
// database knows them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>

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
using testing::writeFile;

// Records its arguments and environment, then saves the file as an editor
// would; a name holding "refuse" is a type no application opens.
constexpr const char* fakeOpener = R"(#!/bin/sh
printf '%s\n' "$@" >> "$EDIT_OPEN_RECORD"
env > "$EDIT_OPEN_RECORD.env"
case "$1" in *refuse*) exit 4 ;; esac
printf 'saved by the application\n' >> "$1"
)";

class EditOpenWithDefaultApp : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::startSshd();
    ASSERT_TRUE(server);
    folder = server->accountFolder("share");
    const std::string bin = tools / "bin";
    fs::create_directories(bin);
    writeFile(bin + "/xdg-open", fakeOpener);
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    record = tools / "record";
    testing::engineOptions o;
    o.env = {"PATH=" + bin + ":/usr/bin:/bin", "EDIT_OPEN_RECORD=" + record, "SSH_ASKPASS=/usr/bin/false",
             "SSH_ASKPASS_REQUIRE=force"};
    engine = std::make_unique<testing::engineProcess>(o);
    ASSERT_TRUE(engine->hasAddress()) << engine->stderrText();
    tab = testing::connectSftpTab(*engine, *server);
    ASSERT_TRUE(tab.connected()) << tab.failure;
  }

  void serverFile(const std::string& name, const std::string& content) {
    const std::string path = folder + "/" + name;
    writeFile(path, content);
    struct passwd* pw = ::getpwnam(testing::sshTestUser);
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(::lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
  }

  json::value start(const std::string& name) {
    return testing::callOnTab(*engine, tab,
                              {{"action", "edit-start"}, {"path", folder}, {"name", name}, {"kind", "file"}});
  }

  json::value open(const json::value& edit) {
    return testing::apiJson(*engine, {{"action", "edit-open"}, {"id", edit.at("id")}});
  }

  json::value close(const json::value& edit) {
    return testing::apiJson(*engine, {{"action", "edit-close"}, {"id", edit.at("id")}});
  }

  std::string copyOf(const json::value& edit) {
    return engine->dataFolder() + "/edit/" + std::string(edit.at("id").as_string()) + "/" +
           std::string(edit.at("name").as_string());
  }

  std::string recorded() { return fs::exists(record) ? readFile(record) : std::string(); }

  testing::tempFolder tools;
  std::string record;
  std::unique_ptr<testing::sshdServer> server;
  std::string folder;
  std::unique_ptr<testing::engineProcess> engine;
  testing::engineTab tab;
};

TEST_F(EditOpenWithDefaultApp, TheCopyOpensWithoutTheAskpassVariablesAndNeverAsAProgram) {
  serverFile("notes.txt", "plain notes\n");
  auto started = start("notes.txt");
  ASSERT_EQ(codeOf(started), "") << json::serialize(started);
  const json::value edit = started.at("edit");
  const std::string copy = copyOf(edit);
  // Even a copy someone made executable loses that bit before it is opened.
  ASSERT_EQ(::chmod(copy.c_str(), 0700), 0);

  auto opened = open(edit);
  ASSERT_EQ(codeOf(opened), "") << json::serialize(opened);
  EXPECT_EQ(opened.at("edit").at("id"), edit.at("id"));
  EXPECT_EQ(recorded(), copy + "\n") << "one argument: the copy's absolute path";
  const std::string env = readFile(record + ".env");
  EXPECT_EQ(env.find("SSH_ASKPASS"), std::string::npos) << env;
  EXPECT_EQ(env.find("TARVOLIN_ASKPASS"), std::string::npos) << env;
  EXPECT_NE(env.find("EDIT_OPEN_RECORD="), std::string::npos) << "the rest of the environment is kept";
  struct stat st {};
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);

  // What the application saved is seen and goes back.
  EXPECT_EQ(readFile(copy), "plain notes\nsaved by the application\n");
  auto status = testing::apiJson(*engine, {{"action", "edit-status"}});
  ASSERT_EQ(status.at("edits").as_array().size(), 1u);
  EXPECT_TRUE(status.at("edits").at(0).at("changed").as_bool()) << json::serialize(status);
  auto uploaded = testing::apiJson(
      *engine, {{"action", "edit-upload"}, {"id", edit.at("id")}, {"connectionId", tab.connectionId}});
  ASSERT_EQ(codeOf(uploaded), "") << json::serialize(uploaded);
  EXPECT_EQ(readFile(folder + "/notes.txt"), "plain notes\nsaved by the application\n");
}

TEST_F(EditOpenWithDefaultApp, ProgramsNeverReachTheOpener) {
  // By name: the built-in editor may hold the copy, the desktop never gets it.
  for (const std::string ext :
       {".sh",  ".bash", ".zsh",     ".fish",    ".csh",        ".ksh",      ".py",  ".pl",  ".rb", ".php",
        ".js",  ".jar",  ".desktop", ".service", ".flatpakref", ".appimage", ".run", ".bin", ".so", ".deb",
        ".rpm", ".html", ".htm",     ".svg",     ".exe",        ".command",  ".JS",  ".Sh. "}) {
    const std::string name = "item" + ext;
    serverFile(name, "text\n");
    auto started = start(name);
    ASSERT_EQ(codeOf(started), "") << name << ": " << json::serialize(started);
    EXPECT_EQ(codeOf(open(started.at("edit"))), codes::editProgramFile) << name;
    ASSERT_EQ(codeOf(close(started.at("edit"))), "") << name;
  }

  // By what the desktop's type database makes of them: launchers, scripts and
  // pages under names no list holds, and their subtypes.
  struct typeCase {
    std::string name;
    std::string bytes;
  };
  const typeCase typed[] = {
      {"tool.kdelnk", "[Desktop Entry]\nType=Application\nExec=xterm\n"},
      {"launcher", "[Desktop Entry]\nType=Application\nExec=xterm\n"},
      {"theme.theme", "[Desktop Entry]\nName=Look\n"},
      {"remote.flatpakrepo", "[Flatpak Repo]\nUrl=https://example.org/repo/\n"},
      {"rules.awk", "{ print $1 }\n"},
      {"drawing.xml", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n"},
  };
  for (const auto& c : typed) {
    serverFile(c.name, c.bytes);
    auto started = start(c.name);
    ASSERT_EQ(codeOf(started), "") << c.name << ": " << json::serialize(started);
    EXPECT_EQ(codeOf(open(started.at("edit"))), codes::editProgramFile) << c.name;
    ASSERT_EQ(codeOf(close(started.at("edit"))), "") << c.name;
  }

  // By content, under harmless names: the built-in editor may still read
  // them, but they are never handed to the desktop.
  struct contentCase {
    std::string name;
    std::string bytes;
  };
  const contentCase cases[] = {
      {"notes.txt", "#!/bin/sh\necho hi\n"},
      {"data.dat", std::string("\x7f"
                               "ELF\x02\x01\x01\0\0\0\0\0",
                               12)},
      {"readme.md", std::string("MZ\x90\0\x03\0\0\0", 8)},
      {"trace.log", std::string("\xcf\xfa\xed\xfe\x07\0\0\x01", 8)},
      {"universal", std::string("\xca\xfe\xba\xbe\0\0\0\x02", 8)},
  };
  for (const auto& c : cases) {
    serverFile(c.name, c.bytes);
    auto started = start(c.name);
    ASSERT_EQ(codeOf(started), "") << c.name << ": " << json::serialize(started);
    EXPECT_EQ(codeOf(open(started.at("edit"))), codes::editProgramFile) << c.name;
  }
  // A copy that became a script after it was downloaded is refused too.
  serverFile("plain.txt", "plain\n");
  auto plain = start("plain.txt");
  ASSERT_EQ(codeOf(plain), "");
  writeFile(copyOf(plain.at("edit")), "#!/usr/bin/env python3\n");
  EXPECT_EQ(codeOf(open(plain.at("edit"))), codes::editProgramFile);
  EXPECT_EQ(recorded(), "") << "the opener was never started";

  // An opener that finds no application is a clear failure.
  serverFile("refuse.xyz", "data\n");
  auto refused = start("refuse.xyz");
  ASSERT_EQ(codeOf(refused), "");
  EXPECT_EQ(codeOf(open(refused.at("edit"))), codes::editOpenFailed);
  EXPECT_EQ(codeOf(testing::apiJson(*engine,
                                    {{"action", "edit-open"}, {"id", "0123456789abcdef0123456789abcdef"}})),
            codes::editNotFound);
}

}  // namespace
}  // namespace tarvolin
