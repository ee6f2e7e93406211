// The settings store of the real engine over HTTP: the default local folder
// survives restarts, and a damaged file is replaced by the next write.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "core/problem_codes.h"
#include "tests/engine_process.h"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Runs six engines one after another on the same data folder, so what each one reports must come
// from settings.json as the previous engine or the test left it. Answers pass through answerOf,
// which flattens them to a path, an availability flag and an error code, while listedPath shows
// which folder the engine really opens. The test edits the file only between the blocks, when no
// engine object exists.
struct stored {
  std::string path;
  bool available = false;
  std::string code;  // of an error, when one came
};

// A non-object answer gets a code of its own, because an empty path with an empty code is also the
// valid result for "no default stored".
stored answerOf(const json::value& v) {
  stored s;
  if (!v.is_object()) {
    s.code = "NO ANSWER";
    return s;
  }
  const auto& o = v.as_object();
  if (auto e = o.if_contains("error")) s.code = std::string(e->at("code").as_string());
  if (auto d = o.if_contains("defaultLocalPath")) {
    s.path = std::string(d->at("path").as_string());
    s.available = d->at("available").as_bool();
  }
  return s;
}

stored setDefault(const engineProcess& e, const std::string& path) {
  return answerOf(apiJson(e, {{"action", "set-default-local-path"}, {"path", path}}));
}
stored getDefault(const engineProcess& e) { return answerOf(apiJson(e, {{"action", "default-local-path"}})); }
// Sends an empty path, so the engine picks the folder itself: the stored default while it exists,
// otherwise HOME.
std::string listedPath(const engineProcess& e) {
  auto v = apiJson(e, {{"action", "local"}, {"path", ""}});
  if (!v.is_object() || !v.as_object().contains("list")) return "NO LISTING";
  return std::string(v.at("list").at("path").as_string());
}

TEST(Settings, DefaultFolderSurvivesRestartsAndDamage) {
  tempFolder home, place, settings;
  fs::create_directories(place.path() + "/start/inner");
  const std::string start = place.path() + "/start";
  engineOptions o;
  // A private HOME gives the fallback listing a known path to compare with.
  o.env = {"HOME=" + home.path()};
  const std::string data = settings.path() + "/data";
  o.data = data;
  {
    engineProcess first(o);
    ASSERT_TRUE(first.hasAddress());
    // The path is stored normalized: P/start/inner/../ comes back as P/start, without the trailing
    // slash.
    auto s = setDefault(first, start + "/inner/../");
    EXPECT_EQ(s.code, "");
    EXPECT_EQ(s.path, start);
    EXPECT_TRUE(s.available);
  }
  {
    engineProcess second(o);
    ASSERT_TRUE(second.hasAddress());
    auto s = getDefault(second);
    EXPECT_EQ(s.path, start);
    EXPECT_TRUE(s.available);
    EXPECT_EQ(listedPath(second), start);
    // Refused values change nothing.
    EXPECT_EQ(setDefault(second, "relative/folder").code, codes::defaultFolderInvalid);
    EXPECT_EQ(setDefault(second, place.path() + "/missing").code, codes::defaultFolderMissing);
    EXPECT_EQ(getDefault(second).path, start);
  }
  // Another owner's key stays through a write; a deleted folder stays stored but unavailable.
  const std::string file = data + "/settings.json";
  auto doc = json::parse(readFile(file)).as_object();
  doc["someoneElses"] = json::array{1, 2};
  writeFile(file, json::serialize(doc));
  fs::remove_all(start);
  {
    engineProcess third(o);
    ASSERT_TRUE(third.hasAddress());
    auto s = getDefault(third);
    EXPECT_EQ(s.path, start);
    EXPECT_FALSE(s.available);
    EXPECT_EQ(listedPath(third), home.path());
    // The folder must exist again before it is set, since a missing one is refused with
    // defaultFolderMissing.
    fs::create_directories(start);
    EXPECT_TRUE(setDefault(third, start).available);
    auto kept = json::parse(readFile(file)).as_object();
    EXPECT_EQ(kept.at("someoneElses"), (json::array{1, 2}));
  }
  // The path in this broken JSON is still readable, yet it must not be salvaged: the engine
  // reports no default and no error.
  writeFile(file, "{\"defaultLocalPath\": \"" + start + "\", oops");
  {
    engineProcess fourth(o);
    ASSERT_TRUE(fourth.hasAddress());
    auto s = getDefault(fourth);
    EXPECT_EQ(s.code, "");
    EXPECT_EQ(s.path, "");
    EXPECT_FALSE(s.available);
    EXPECT_EQ(listedPath(fourth), home.path());
    EXPECT_TRUE(setDefault(fourth, start).available);
  }
  auto repaired = json::parse(readFile(file));
  // Compares the whole document, so leftovers of the damaged text would fail too.
  EXPECT_EQ(repaired, (json::object{{"defaultLocalPath", start}}));
  {
    engineProcess fifth(o);
    ASSERT_TRUE(fifth.hasAddress());
    EXPECT_EQ(getDefault(fifth).path, start);
    // An empty path removes the key.
    auto cleared = setDefault(fifth, "");
    EXPECT_EQ(cleared.path, "");
    EXPECT_FALSE(cleared.available);
  }
  {
    engineProcess sixth(o);
    ASSERT_TRUE(sixth.hasAddress());
    // A new engine shows that the removal reached the file.
    EXPECT_EQ(getDefault(sixth).path, "");
  }
}

}  // namespace
}  // namespace tarvolin::testing
