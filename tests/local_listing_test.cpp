// A large local folder listed through the real engine's HTTP API.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>

#include "tests/engine_process.h"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Fills a temporary folder with 100,000 files and two subfolders, starts an engine process and
// asks it over HTTP to list that folder. The one reply must hold the folder's own path, its parent
// and an entry for each item created, in a fixed order. The checks then walk the array by index
// and rebuild each expected file name from its position.
TEST(LocalListing, HundredThousandEntriesOverHttp) {
  tempFolder dir;
  const std::string folder = dir.path() + "/big";
  fs::create_directory(folder);
  const int files = 100000;
  char name[32];
  for (int i = 0; i < files; ++i) {
    std::snprintf(name, sizeof name, "/f%06d", files - 1 - i);  // created out of order
    std::FILE* f = std::fopen((folder + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Every thousandth file gets ten bytes and the others stay empty, so the size count at the end
    // has 100 files to find.
    if (i % 1000 == 0) std::fputs("some bytes", f);
    std::fclose(f);
  }
  fs::create_directory(folder + "/zz-folder");
  fs::create_directory(folder + "/A-folder");

  engineProcess engine;
  ASSERT_TRUE(engine.hasAddress());
  auto reply = apiCall(engine, json::serialize(json::object{{"action", "local"}, {"path", folder}}));
  ASSERT_EQ(reply.status, 200u);
  auto v = json::parse(reply.body);
  ASSERT_TRUE(v.as_object().contains("list")) << reply.body.substr(0, 500);
  const auto& list = v.at("list").as_object();
  EXPECT_EQ(list.at("path").as_string(), folder);
  EXPECT_EQ(list.at("parent").as_string(), dir.path());
  const auto& entries = list.at("entries").as_array();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(files + 2));

  // Folders first, then names in byte order.
  EXPECT_EQ(entries[0].at("name"), "A-folder");
  EXPECT_EQ(entries[0].at("kind"), "folder");
  // By name alone this would come last, after f099999; second place shows that kind outranks name.
  EXPECT_EQ(entries[1].at("name"), "zz-folder");
  std::size_t withBytes = 0;
  for (std::size_t i = 2; i < entries.size(); ++i) {
    const auto& e = entries[i].as_object();
    std::snprintf(name, sizeof name, "f%06d", static_cast<int>(i - 2));
    // The ASSERT forms leave the test at the first mismatch, so one shifted entry does not print
    // thousands of failures.
    ASSERT_EQ(e.at("name"), name) << i;
    ASSERT_EQ(e.at("path").as_string(), folder + "/" + name);
    ASSERT_EQ(e.at("kind"), "file");
    ASSERT_TRUE(e.at("sizeKnown").as_bool());
    ASSERT_GT(e.at("modified").as_int64(), 0);
    if (e.at("size").to_number<std::int64_t>() == 10) ++withBytes;
  }
  EXPECT_EQ(withBytes, static_cast<std::size_t>(files / 1000));
}

}  // namespace
}  // namespace tarvolin::testing
