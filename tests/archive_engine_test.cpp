// Zip work through the real engine over HTTP: a folder compressed, browsed,
// previewed and extracted; items staged for upload, kept by "load-queue"
// while a waiting upload needs them and swept when none does; and a staging
// folder given back.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "tests/engine_process.h"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Each test drives its own engine process with JSON actions and checks both the reply and the
// files left on disk, so the steps within a test build on one another: the zip made first is the
// input of the later ones. A place inside an archive is written as the zip's path, this mark, and
// then, below the root, a space and the inner folder with a closing slash, as in "notes.zip ›
// notes/".
const std::string archiveMark = " \u203A";

// Keeps the order of the reply, so comparing with an array checks the sorting as well as the
// names. A reply without a list makes `at` throw, which fails the test.
json::array namesOf(const json::value& listing) {
  json::array out;
  for (const auto& e : listing.at("list").at("entries").as_array()) out.push_back(e.at("name"));
  return out;
}

TEST(ArchiveEngine, CompressBrowsePreviewAndExtractThroughTheApi) {
  engineProcess e;
  const std::string src = e.workFolder() + "/src";
  writeTreeFile(src + "/notes/readme.txt", "read me\n");
  writeTreeFile(src + "/notes/sub/deep.txt", "deep\n");
  auto made = apiJson(e, {{"action", "zip-local"},
                          {"path", src},
                          {"names", json::array{"notes"}},
                          {"archiveName", "notes.zip"},
                          {"transferId", "0123456789abcdef0123456789abcdef"}});
  ASSERT_EQ(codeOf(made), "") << json::serialize(made);
  EXPECT_EQ(made.at("destination").as_string(), src + "/notes.zip");
  // The files are readme.txt and deep.txt; the folders are notes itself and notes/sub.
  EXPECT_EQ(made.at("archive").at("files").as_int64(), 2);
  EXPECT_EQ(made.at("archive").at("folders").as_int64(), 2);

  const std::string zip = src + "/notes.zip";
  auto root = apiJson(e, {{"action", "archive-list"}, {"path", zip}});
  ASSERT_EQ(codeOf(root), "") << json::serialize(root);
  EXPECT_EQ(root.at("list").at("path").as_string(), zip + archiveMark);
  EXPECT_EQ(root.at("list").at("parent").as_string(), src);
  EXPECT_EQ(namesOf(root), (json::array{"notes"}));
  // Counts the whole archive, 2 files and 2 folders, although the root listing shows only "notes".
  EXPECT_EQ(root.at("archiveList").at("entries").as_int64(), 4);
  auto inner = apiJson(e, {{"action", "archive-list"}, {"path", zip + archiveMark + " notes/"}});
  EXPECT_EQ(namesOf(inner), (json::array{"readme.txt", "sub"}));
  auto preview = apiJson(
      e, {{"action", "archive-preview"}, {"path", zip + archiveMark + " notes/"}, {"name", "readme.txt"}});
  ASSERT_EQ(codeOf(preview), "") << json::serialize(preview);
  EXPECT_EQ(preview.at("preview").at("text").as_string(), "read me\n");

  // The destination has to exist before extracting, as the missing-folder case below shows.
  fs::create_directories(e.workFolder() + "/out");
  auto extracted = apiJson(e, {{"action", "archive-extract"},
                               {"path", zip + archiveMark + " notes/"},
                               {"names", json::array{"sub"}},
                               {"destination", e.workFolder() + "/out"}});
  ASSERT_EQ(codeOf(extracted), "") << json::serialize(extracted);
  // Extracted paths start at the folder being browsed: notes/sub/deep.txt arrives as
  // out/sub/deep.txt, without "notes".
  EXPECT_EQ(readFile(e.workFolder() + "/out/sub/deep.txt"), "deep\n");
  // The same request again now meets out/sub from the first run and is refused, marked as not
  // worth retrying.
  auto again = apiJson(e, {{"action", "archive-extract"},
                           {"path", zip + archiveMark + " notes/"},
                           {"names", json::array{"sub"}},
                           {"destination", e.workFolder() + "/out"}});
  EXPECT_EQ(codeOf(again), "DESTINATION_EXISTS");
  EXPECT_TRUE(errorFlag(again, "noRetry"));

  // A destination that does not exist is named, for extracting and unzipping
  // alike, with what to do about it; nothing is made.
  const std::string missing = e.workFolder() + "/not-made";
  for (const json::object& body :
       {json::object{{"action", "archive-extract"},
                     {"path", zip + archiveMark + " notes/"},
                     {"names", json::array{"sub"}},
                     {"destination", missing}},
        json::object{
            {"action", "unzip-local"}, {"path", src}, {"name", "notes.zip"}, {"destination", missing}}}) {
    auto nowhere = apiJson(e, body);
    // Both requests share these checks, so the trace tells which reply failed.
    SCOPED_TRACE(json::serialize(nowhere));
    EXPECT_EQ(codeOf(nowhere), "LOCAL_PATH_NOT_FOUND");
    EXPECT_EQ(nowhere.at("error").at("next").as_string(),
              "The destination folder " + missing +
                  " does not exist. Create it or choose another destination folder.");
    EXPECT_EQ(nowhere.at("error").at("parameters").at("folder").as_string(), missing);
    EXPECT_FALSE(fs::exists(missing));
  }

  // Without a destination the archive goes into a new folder beside it, named after the zip. The
  // source folder already holds the name "notes", hence "notes (2)", and the archive's own top
  // folder gives the second "notes" in the path compared below.
  auto unzipped = apiJson(e, {{"action", "unzip-local"}, {"path", src}, {"name", "notes.zip"}});
  ASSERT_EQ(codeOf(unzipped), "") << json::serialize(unzipped);
  EXPECT_EQ(unzipped.at("destination").as_string(), src + "/notes (2)");
  EXPECT_EQ(treeDifferences(src + "/notes", src + "/notes (2)/notes"), "");
}

TEST(ArchiveEngine, StagingFoldersLiveWhileAWaitingUploadNeedsThem) {
  // Declared before the engine so that it is destroyed after it: the data folder outlasts the
  // process using it.
  tempFolder settings;
  engineOptions o;
  o.data = settings.path() + "/data";
  engineProcess e(o);
  const std::string src = e.workFolder() + "/src";
  writeTreeFile(src + "/a.txt", "a");
  ASSERT_EQ(codeOf(apiJson(e, {{"action", "zip-local"},
                               {"path", src},
                               {"names", json::array{"a.txt"}},
                               {"archiveName", "a.zip"}})),
            "");
  // Stages a.txt and returns the folder made for it. The check inside is EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  auto stage = [&] {
    auto staged = apiJson(e, {{"action", "archive-stage"},
                              {"path", src + "/a.zip" + archiveMark},
                              {"names", json::array{"a.txt"}}});
    EXPECT_EQ(codeOf(staged), "") << json::serialize(staged);
    return std::string(staged.at("destination").as_string());
  };
  // Two stagings of the same item get separate folders; only a queued job naming the first will
  // set them apart.
  const std::string kept = stage(), swept = stage();
  EXPECT_EQ(readFile(kept + "/a.txt"), "a");
  // The job is tied to the staging folder by `source` alone, a file inside `kept`. Nothing in the
  // queue mentions `swept`.
  json::object waiting = {
      {"id", 1},
      {"siteId", ""},
      {"profile", {{"host", "sftp.example.com"}, {"user", "me"}, {"port", 22}, {"key", ""}}},
      {"name", "a.txt"},
      {"source", kept + "/a.txt"},
      {"path", "/srv/in"},
      {"direction", "upload"},
      {"status", "Waiting"}};
  // The queue has to be saved before it is loaded, since loading is what sweeps the folders no
  // waiting upload uses. The load's reply is ignored; its effect on disk is checked.
  ASSERT_EQ(codeOf(apiJson(e, {{"action", "save-queue"}, {"jobs", json::array{waiting}}})), "");
  (void)apiJson(e, {{"action", "load-queue"}});
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(swept));

  // An ordinary folder is refused and stays in place; otherwise this action could delete a user's
  // own files.
  EXPECT_EQ(codeOf(apiJson(e, {{"action", "archive-unstage"}, {"path", src}})), "ARCHIVE_STAGING_INVALID");
  EXPECT_TRUE(fs::exists(src));
  // Giving a folder back explicitly removes it even though the saved job still names it; the queue
  // protects only against the sweep.
  EXPECT_EQ(json::serialize(apiJson(e, {{"action", "archive-unstage"}, {"path", kept}})), "{}");
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace tarvolin::testing
