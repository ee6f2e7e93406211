#include "assistant/service_body.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "assistant/secrets.h"

namespace tarvolin {
namespace {

namespace json = boost::json;

std::string str(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : "NOT A STRING"; }

TEST(serviceBody, everyStringIsMaskedWhereverItSitsAndNamesStay) {
  const json::object value{
      {"password", "plain words"},
      {"messages", json::array{json::object{{"role", "user"}, {"content", "password=Hunter2Secret!"}},
                               json::object{{"role", "assistant"}, {"content", "key AKIAIOSFODNN7EXAMPLE"}}}},
      {"deep", json::object{{"list", json::array{"x", json::array{"db_password: s3cr3t-Value"}}}}},
      {"count", 3},
      {"on", true}};
  const serviceBody body = serviceBody::masked(value);
  for (std::string_view secret : {"Hunter2Secret", "IOSFODNN7EXAMPLE", "s3cr3t-Value"})
    EXPECT_EQ(body.text().find(secret), std::string::npos) << secret << " in " << body.text();
  const json::value back = json::parse(body.text());
  EXPECT_EQ(str(back.at("password")), "plain words");
  EXPECT_EQ(str(back.at("messages").at(1).at("content")), "key AKIA" + std::string(secretMask));
  EXPECT_EQ(str(back.at("messages").at(0).at("role")), "user");
  EXPECT_EQ(back.at("count"), 3);
  EXPECT_EQ(back.at("on"), true);
  // The members keep their order.
  std::vector<std::string> keys;
  for (const auto& kv : back.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"password", "messages", "deep", "count", "on"}));
}

TEST(serviceBody, aFilesTextIsMaskedAsThatFileAndMessagesAsText) {
  // In code an unquoted value is a call, not a secret; in a message it is
  // what the person wrote.
  const std::string line = "password = readPassword(vault)";
  const json::object value{{"attachment", json::object{{"name", "app.py"}, {"text", line}}},
                           {"messages", json::array{json::object{{"content", line}}}}};
  const serviceBodyFile file{"/attachment/text", "app.py"};
  const json::value back = json::parse(serviceBody::masked(value, std::span(&file, 1)).text());
  EXPECT_EQ(str(back.at("attachment").at("text")), line);
  EXPECT_EQ(str(back.at("messages").at(0).at("content")), "password = " + std::string(secretMask));
}

TEST(serviceBody, aWrittenBodyStaysByteForByteUnlessSomethingIsHidden) {
  const std::string written = R"({"options":{"temperature":0.2},"text":"nothing here"})";
  EXPECT_EQ(serviceBody::maskedJson(written).text(), written);
  const serviceBody masked = serviceBody::maskedJson(R"({"text":"token: Zq9xV2mP7rT4"})");
  EXPECT_EQ(str(json::parse(masked.text()).at("text")), "token: " + std::string(secretMask));
  EXPECT_TRUE(serviceBody::maskedJson("{\"text\":").empty());
  EXPECT_TRUE(serviceBody().empty());
}

}  // namespace
}  // namespace tarvolin
