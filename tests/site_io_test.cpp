// Server backups and imports through the real engine over HTTP: a backup
// made by one engine is previewed and applied by another without a password
// or an id crossing over, applying twice adds nothing, and another client's
// file is read into a preview that nothing is saved from until it is applied.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "tests/engine_process.h"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Builds the site record that save-site takes. "remember" is off, so a record saves without a
// password; a caller that wants one stored switches it on first, as the FTP server below does.
json::object server(const std::string& name, const std::string& protocol, const std::string& host, int port) {
  return {
      {"name", name},
      {"profile", {{"protocol", protocol}, {"host", host}, {"user", "demo"}, {"port", port}, {"key", ""}}},
      {"remember", false},
      {"restore", false},
      {"group", "Clients/Acme"},
      {"startPath", "/srv"}};
}

TEST(SiteIOEngine, BackupMovesServersToAnotherEngineWithoutSecrets) {
  engineFolders from;
  engineProcess a(from.options);
  ASSERT_TRUE(a.hasAddress());
  // The name carries markup so that one record tests both directions: the backup text must not
  // hold "<b>", and the imported server must have it back unchanged.
  json::object demo = server("Demo <b>", "ftp", "demo.tarvolin.invalid", 21);
  // A password has to be stored in the first engine, or finding none in the backup and in the
  // second engine would prove nothing.
  demo["remember"] = true;
  auto saved = apiJson(a, {{"action", "save-site"}, {"site", demo}, {"password", "vexu"}});
  ASSERT_EQ(codeOf(saved, "error"), "") << json::serialize(saved);
  const std::string id(saved.at("saved").at("id").as_string());
  // Saved second, so it is entry 1 of the preview, which the limit check at the end copies.
  ASSERT_EQ(
      codeOf(apiJson(a, {{"action", "save-site"}, {"site", server("Shell", "sftp", "shell.example", 22)}}),
             "error"),
      "");
  ASSERT_EQ(codeOf(apiJson(a, {{"action", "add-bookmark"}, {"side", "local"}, {"path", "/home"}}), "error"),
            "");

  auto exported = apiJson(a, {{"action", "export-sites"}});
  ASSERT_EQ(codeOf(exported, "error"), "") << json::serialize(exported);
  EXPECT_FALSE(exported.as_object().contains("notice"));
  const std::string backup(exported.at("backup").as_string());
  EXPECT_EQ(backup.find("vexu"), std::string::npos);
  EXPECT_EQ(backup.find(id), std::string::npos);
  EXPECT_EQ(backup.find("<b>"), std::string::npos) << "markup characters are escaped";
  // The first engine is gone before the second starts with folders of its own, so the backup text
  // is all that passes between them.
  a.stop();

  engineFolders to;
  engineProcess b(to.options);
  ASSERT_TRUE(b.hasAddress());
  auto preview = apiJson(b, {{"action", "import-sites"}, {"format", "auto"}, {"content", backup}});
  ASSERT_EQ(codeOf(preview, "error"), "") << json::serialize(preview);
  ASSERT_EQ(preview.at("imported").as_array().size(), 2u);
  EXPECT_EQ(preview.at("imported").at(0).at("backup"), true);
  // The bookmark was added without a name; "home" comes from the last part of "/home". Comparing
  // the serialized text also fixes the order of the fields.
  EXPECT_EQ(json::serialize(preview.at("localBookmarks")), R"([{"path":"/home","name":"home"}])");
  EXPECT_EQ(apiJson(b, {{"action", "sites"}}).at("book").at("sites").as_array().size(), 0u)
      << "a preview writes nothing";

  // The preview's records go back unchanged, and the call is kept in a constant because it is sent
  // twice.
  const json::object applyCall{{"action", "import-sites-apply"},
                               {"sites", preview.at("imported")},
                               {"localBookmarks", preview.at("localBookmarks")}};
  auto applied = apiJson(b, applyCall);
  ASSERT_EQ(codeOf(applied, "error"), "") << json::serialize(applied);
  EXPECT_EQ(applied.at("imported").as_array().size(), 2u);
  // A reference into `applied`, which therefore has to outlive the checks below.
  const auto& sites = applied.at("book").at("sites").as_array();
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].at("name"), "Demo <b>");
  EXPECT_EQ(sites[0].at("group"), "Clients/Acme");
  EXPECT_EQ(sites[0].at("startPath"), "/srv");
  EXPECT_EQ(sites[0].at("remember"), false) << "no password comes along";
  // The second engine gives the server an id of its own, so a backup can't carry over a reference
  // to the first engine's records.
  EXPECT_NE(sites[0].at("id"), json::value(id));
  EXPECT_EQ(applied.at("book").at("localBookmarks").as_array().size(), 1u);

  // Both servers are already in the book, so both land in "skipped" and the answer has no
  // "imported" field at all, rather than an empty one.
  auto twice = apiJson(b, applyCall);
  ASSERT_EQ(codeOf(twice, "error"), "");
  EXPECT_FALSE(twice.as_object().contains("imported"));
  ASSERT_EQ(twice.at("skipped").as_array().size(), 2u);
  EXPECT_EQ(twice.at("skipped").at(0).at("code"), "IMPORT_ALREADY_SAVED");
  EXPECT_EQ(twice.at("book").at("sites").as_array().size(), 2u);

  json::array many;
  // The record copied is the server "Shell", which is saved already. The call still fails with
  // IMPORT_LIMIT instead of listing 501 skipped entries, so the count is judged first.
  for (int i = 0; i < 501; ++i) many.push_back(preview.at("imported").at(1));
  EXPECT_EQ(codeOf(apiJson(b, {{"action", "import-sites-apply"}, {"sites", many}}), "error"), "IMPORT_LIMIT");
  b.stop();
  EXPECT_EQ(b.stderrText().find("vexu"), std::string::npos);
}

TEST(SiteIOEngine, OtherClientsFilesBecomeAPreview) {
  engineFolders b;
  engineProcess e(b.options);
  ASSERT_TRUE(e.hasAddress());
  // The folder name is bare text in front of the server element, and it has to come out as the
  // group "Work". Protocol 0 has to come out as FTP with explicit TLS, with a note code that tells
  // the user of it.
  const std::string sitemanager =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FileZilla3><Servers><Folder>Work"
      "<Server><Host>ftp.example.com</Host><Protocol>0</Protocol><User>ann</User>"
      "<Pass encoding=\"base64\">c2VjcmV0</Pass><Name>Web</Name></Server></Folder></Servers></FileZilla3>\n";
  auto preview = apiJson(e, {{"action", "import-sites"}, {"format", "auto"}, {"content", sitemanager}});
  ASSERT_EQ(codeOf(preview, "error"), "") << json::serialize(preview);
  const auto& web = preview.at("imported").at(0);
  EXPECT_EQ(web.at("profile").at("protocol"), "ftps");
  EXPECT_EQ(web.at("profile").at("tls"), "explicit");
  EXPECT_EQ(web.at("noteCode"), "IMPORT_TLS_REQUIRED");
  EXPECT_EQ(web.at("group"), "Work");
  // The search is for the password as it is spelled in the file, over the whole answer and not
  // just this server's record.
  EXPECT_EQ(json::serialize(preview).find("c2VjcmV0"), std::string::npos);

  // One byte more than 2 MiB (2 * 1024 * 1024 = 2097152). The content is blank and names no
  // format, yet the answer is about its size.
  EXPECT_EQ(codeOf(apiJson(e, {{"action", "import-sites"}, {"content", std::string(2097153, ' ')}}), "error"),
            "IMPORT_TOO_LARGE");
  // With "auto" the content itself has to show its format, and "hello" shows none. The next call
  // names the format, so its unclosed root element is reported as invalid content instead.
  EXPECT_EQ(
      codeOf(apiJson(e, {{"action", "import-sites"}, {"format", "auto"}, {"content", "hello"}}), "error"),
      "IMPORT_FORMAT");
  EXPECT_EQ(
      codeOf(apiJson(e, {{"action", "import-sites"}, {"format", "filezilla"}, {"content", "<FileZilla3>"}}),
             "error"),
      "IMPORT_INVALID");

  // The records the page sends back are decoded strictly: no field for a password.
  json::object sneaky = web.as_object();
  // The record is one the preview itself produced, so the added field is the single reason for the
  // refusal.
  sneaky["password"] = "secret";
  // Uses apiCall because the HTTP status is what counts here: a record that can't be decoded is a
  // bad request, not an answer with an error code.
  EXPECT_EQ(apiCall(e, json::serialize(
                           json::object{{"action", "import-sites-apply"}, {"sites", json::array{sneaky}}}))
                .status,
            400u);
}

}  // namespace
}  // namespace tarvolin::testing
