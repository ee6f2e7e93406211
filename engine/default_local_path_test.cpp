/*
 * Checks the path rule by itself, then the two actions as a caller meets them, with real folders
 * on disk and a real settings file. The fixture gives every test its own settings folder and its
 * own files folder, and sends requests through the dispatcher, so registration and the work gate
 * are exercised along with the handler. The action tests follow the stored key through saving,
 * losing the folder, clearing, refused input and a damaged settings file.
 */
#include "engine/default_local_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/settings_store.h"
#include "engine/app.h"
#include "engine/dispatcher.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

using testing::tempFolder;

TEST(CheckDefaultLocalPath, CleanFormOrProblem) {
  tempFolder d;
  std::filesystem::create_directory(d / "site");
  std::ofstream(d / "file.txt") << "x";
  // A long path of existing folders: "/" plus 2047 times "./" is 4095 bytes.
  std::string longOk = "/";
  while (longOk.size() + 2 <= 4096) longOk += "./";
  std::string tooLong = longOk + "./";  // 4097 bytes

  struct row {
    std::string path;
    std::string clean;  // empty with a code: refused
    std::string_view code;
  };
  // Empty text is accepted and stays empty. "~/site" is refused because it does not begin with a
  // slash; no home folder is filled in. The explicit length 6 keeps the NUL inside the string,
  // where a plain literal would end at "/tmp".
  const row rows[] = {
      {"", "", ""},
      {d / "site/", d / "site", ""},
      {d / "site/../site/./", d / "site", ""},
      {d.path() + "//site", d / "site", ""},
      {"/", "/", ""},
      {longOk, "/", ""},
      {tooLong, "", codes::defaultFolderInvalid},
      {"site", "", codes::defaultFolderInvalid},
      {"./site", "", codes::defaultFolderInvalid},
      {"~/site", "", codes::defaultFolderInvalid},
      {std::string("/tmp\0x", 6), "", codes::defaultFolderInvalid},
      {d / "missing", "", codes::defaultFolderMissing},
      {d / "file.txt", "", codes::defaultFolderMissing},
  };
  ASSERT_EQ(tooLong.size(), 4097u);
  for (const auto& r : rows) {
    auto got = checkDefaultLocalPath(r.path);
    if (r.code.empty()) {
      ASSERT_TRUE(got.has_value()) << r.path.substr(0, 80) << ": " << got.error().code;
      EXPECT_EQ(*got, r.clean);
    } else {
      ASSERT_FALSE(got.has_value()) << r.path.substr(0, 80);
      EXPECT_EQ(got.error().code, r.code) << r.path.substr(0, 80);
      EXPECT_EQ(got.error().stage, "Settings");
      EXPECT_FALSE(got.error().warning);
    }
  }
  // The limit counts the bytes as given, before cleaning: "/tmp" has 4 and passes, while "/tmp/"
  // has 5 and is refused even though its cleaned form would fit.
  defaultPathLimits tight;
  tight.maxBytes = 4;
  EXPECT_EQ(checkDefaultLocalPath("/tmp", tight).value_or("refused"), "/tmp");
  EXPECT_EQ(checkDefaultLocalPath("/tmp/", tight).error().code, codes::defaultFolderInvalid);
}

struct folderActions : ::testing::Test {
  tempFolder settings, files;
  app a;
  folderActions() { a.data = settings.path(); }
  response run(const std::string& action, const std::string& path = "") {
    request q;
    q.action = action;
    q.path = path;
    // The empty stop token never asks for a stop, so a refusal seen here comes from the request or
    // the settings, not from an abandoned call.
    return handle(a, {}, q);
  }
};

TEST_F(folderActions, StoreShowAndForgetTheFolder) {
  std::filesystem::create_directory(files / "www");
  response none = run("default-local-path");
  EXPECT_EQ(encodeResponse(none), R"({"defaultLocalPath":{"path":"","available":false}})");

  response set = run("set-default-local-path", files / "www/../www/");
  EXPECT_FALSE(set.error.has_value());
  ASSERT_TRUE(set.defaultLocalPath.has_value());
  EXPECT_EQ(set.defaultLocalPath->path, files / "www");
  EXPECT_TRUE(set.defaultLocalPath->available);
  // Reading the key directly shows that the cleaned form reached the settings, not just the
  // answer.
  std::string stored;
  ASSERT_TRUE(readSettingsKey(a.data, "defaultLocalPath", stored));
  EXPECT_EQ(stored, files / "www");

  // The folder goes away after it was saved. The path must still be shown so the user can see what
  // was chosen, with only the availability turned off.
  std::filesystem::remove(files / "www");
  response gone = run("default-local-path");
  EXPECT_EQ(gone.defaultLocalPath->path, files / "www") << "the stored text is answered as stored";
  EXPECT_FALSE(gone.defaultLocalPath->available);

  response cleared = run("set-default-local-path", "");
  EXPECT_FALSE(cleared.error.has_value());
  EXPECT_EQ(cleared.defaultLocalPath->path, "");
  EXPECT_FALSE(cleared.defaultLocalPath->available);
  // Clearing removes the key rather than storing empty text, so the read itself reports failure.
  EXPECT_FALSE(readSettingsKey(a.data, "defaultLocalPath", stored));
}

TEST_F(folderActions, RefusalsLeaveTheStoredFolder) {
  ASSERT_FALSE(run("set-default-local-path", files.path()).error.has_value());
  // One path fails on its form, the other on the missing folder. Both return before the settings
  // are written, so the good folder stored above must still be there after each round.
  for (const std::string& bad : {std::string("relative/path"), files / "missing"}) {
    response r = run("set-default-local-path", bad);
    ASSERT_TRUE(r.error.has_value()) << bad;
    EXPECT_TRUE(r.error->code == codes::defaultFolderInvalid || r.error->code == codes::defaultFolderMissing);
    EXPECT_FALSE(r.defaultLocalPath.has_value()) << bad;
    EXPECT_EQ(run("default-local-path").defaultLocalPath->path, files.path()) << bad;
  }
}

TEST_F(folderActions, WriteFailureAndDamagedSettings) {
  // The settings folder does not exist, so the path passes its check and the write is what fails.
  a.data = settings / "not-there";
  response failed = run("set-default-local-path", files.path());
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->code, codes::settingsStore);
  EXPECT_EQ(failed.error->title, "The settings could not be saved");
  EXPECT_EQ(failed.error->next, "Check access to Tarvolin's settings folder, then try again.");

  a.data = settings.path();
  // The JSON stops after the colon. Reading treats that as no stored folder, while the next write
  // succeeds and carries a warning that the settings were reset.
  std::ofstream(settings / "settings.json") << "{\"defaultLocalPath\": ";
  response unreadable = run("default-local-path");
  EXPECT_FALSE(unreadable.error.has_value());
  EXPECT_EQ(unreadable.defaultLocalPath->path, "") << "an unreadable key counts as none";

  response reset = run("set-default-local-path", files.path());
  EXPECT_FALSE(reset.error.has_value());
  ASSERT_TRUE(reset.notice.has_value());
  EXPECT_TRUE(reset.notice->warning);
  EXPECT_EQ(reset.notice->code, codes::settingsReset);
  EXPECT_EQ(reset.defaultLocalPath->path, files.path());
  EXPECT_TRUE(reset.defaultLocalPath->available);
}

}  // namespace
}  // namespace tarvolin
