// Server folders holding names that are not valid UTF-8, through the built
// engine over HTTP against sshd and vsftpd: the listing says how many items it
// left out, and such a folder is never taken for an empty one by a delete.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::codeOf;

// A name the page could not show or name.
const std::string unnamed = "bad\xff.txt";

std::string noticeNext(const json::value& answer) {
  return std::string(answer.at("notice").at("next").as_string());
}

// The listings of `root`/odd, a folder holding only `unnamed`, and of
// `root`/fine, holding one usable name, and the delete of odd, on a
// connected tab.
void expectLeftOutAndKept(const testing::engineProcess& engine, const testing::engineTab& tab,
                          const std::string& root) {
  auto listed = testing::callOnTab(engine, tab, {{"action", "remote"}, {"path", root + "/odd"}});
  ASSERT_EQ(codeOf(listed), "") << json::serialize(listed);
  EXPECT_TRUE(listed.at("list").at("entries").as_array().empty()) << json::serialize(listed);
  EXPECT_EQ(codeOf(listed, "notice"), codes::serverNamesSkipped) << json::serialize(listed);
  if (codeOf(listed, "notice").empty()) return;
  EXPECT_TRUE(listed.at("notice").at("warning").as_bool());
  EXPECT_TRUE(noticeNext(listed).starts_with("1 item was left out")) << noticeNext(listed);

  // A folder that lists in full carries no notice.
  auto fine = testing::callOnTab(engine, tab, {{"action", "remote"}, {"path", root + "/fine"}});
  ASSERT_EQ(codeOf(fine), "") << json::serialize(fine);
  EXPECT_EQ(fine.at("list").at("entries").as_array().size(), 1u) << json::serialize(fine);
  EXPECT_FALSE(fine.as_object().contains("notice")) << json::serialize(fine);

  auto removed = testing::callOnTab(
      engine, tab, {{"action", "delete-remote"}, {"path", root}, {"name", "odd"}, {"kind", "folder"}});
  EXPECT_EQ(codeOf(removed), codes::folderNotEmpty) << json::serialize(removed);
  if (!codeOf(removed).empty()) {
    EXPECT_EQ(removed.at("error").at("stage").as_string(), "Delete item");
    EXPECT_TRUE(
        std::string(removed.at("error").at("next").as_string()).starts_with("It holds items Tarvolin"))
        << json::serialize(removed);
  }
  EXPECT_TRUE(fs::exists(root + "/odd/" + unnamed));
}

TEST(ServerNames, AnSFTPListingSaysWhatItLeftOutAndItsFolderIsKept) {
  auto server = testing::startSshd();
  ASSERT_TRUE(server);
  const std::string root = server->accountFolder("names");
  server->accountFolder("names/odd");
  testing::writeFile(root + "/odd/" + unnamed, "x");
  testing::writeTreeFile(root + "/fine/good.txt", "x");
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  expectLeftOutAndKept(engine, tab, root);
}

TEST(ServerNames, AnFTPListingSaysWhatItLeftOutAndItsFolderIsKept) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  server->put("odd/" + unnamed, "x");
  server->put("fine/good.txt", "x");
  // Two more at the top, where the connection opens.
  server->put("top\xfe.txt", "x");
  server->put("\xc0\xaf", "x");
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  const testing::engineTab tab = testing::connectFtpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  EXPECT_EQ(codeOf(tab.answer, "notice"), codes::serverNamesSkipped) << json::serialize(tab.answer);
  if (!codeOf(tab.answer, "notice").empty()) {
    EXPECT_TRUE(noticeNext(tab.answer).starts_with("2 items were left out")) << noticeNext(tab.answer);
  }
  expectLeftOutAndKept(engine, tab, server->root());
}

}  // namespace
}  // namespace tarvolin
