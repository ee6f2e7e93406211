// The saved-server book and the password vault of the real engine over HTTP:
// a saved server connects with its remembered password, which is kept only
// sealed, outside any answer, file or log in clear text; the reconnect mark
// follows the first tab; the book's actions answer with the whole book; and a
// change the file could not hold is refused without touching it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "tests/engine_process.h"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// A record with both "remember" and "restore" on. It needs a password in the same call: saved
// without one it is refused with PASSWORD_REQUIRED, so tests that save no password switch
// "remember" off first.
json::object demoServer() {
  return {
      {"name", "<b>Demo</b> & co"},
      {"profile",
       {{"protocol", "ftp"}, {"host", "demo.tarvolin.invalid"}, {"user", "demo"}, {"port", 21}, {"key", ""}}},
      {"remember", true},
      {"restore", true}};
}

// Every file below `folder` whose bytes hold `text`.
std::vector<std::string> filesHolding(const std::string& folder, const std::string& text) {
  // Reads each regular file whole and compares raw bytes, so text inside binary files is found
  // too. Folders and special files are passed over. An empty `text` would match every regular
  // file, and a missing folder makes the iterator throw.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file() && readFile(e.path().string()).find(text) != std::string::npos)
      out.push_back(e.path().string());
  }
  return out;
}

TEST(SitesEngine, RememberedPasswordConnectsAndStaysSealed) {
  engineFolders b;
  engineProcess e(b.options);
  ASSERT_TRUE(e.hasAddress());
  auto empty = apiJson(e, {{"action", "sites"}});
  // A new engine answers with an empty book, not with an error, although no book has been saved
  // yet.
  EXPECT_EQ(json::serialize(empty), R"({"book":{"sites":[],"last":""}})");

  auto saved = apiJson(e, {{"action", "save-site"}, {"site", demoServer()}, {"password", "vexu"}});
  ASSERT_EQ(codeOf(saved, "error"), "") << json::serialize(saved);
  const std::string id(saved.at("saved").at("id").as_string());
  EXPECT_EQ(saved.at("saved").at("name"), "<b>Demo</b> & co") << "names are kept as the text they are";
  EXPECT_EQ(saved.at("book").at("sites").as_array().size(), 1u);
  // Searches the complete answer, so the password may not come back in the saved record, in the
  // book or in any other field.
  EXPECT_EQ(json::serialize(saved).find("vexu"), std::string::npos);

  // The key lives apart from the settings folder; no file holds the password in clear.
  const std::string keyFile = b.share + "/Tarvolin/data-protection.key";
  struct stat st {};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  // 0600 lets the owner read and write and gives group and others nothing, which matters because
  // this key protects the stored passwords.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(filesHolding(b.root.path(), "vexu"), std::vector<std::string>{});
  // The entry's file name isn't known beforehand, just its prefix. The path is kept because later
  // steps alter this file and then check that deleting the server removes it.
  std::string vaultEntry;
  for (const auto& f : fs::directory_iterator(b.data)) {
    if (f.path().filename().string().starts_with("vault-")) vaultEntry = f.path().string();
  }
  ASSERT_FALSE(vaultEntry.empty());

  // Connecting by id takes the stored profile and the remembered password.
  auto first =
      apiJson(e, {{"action", "connect"}, {"siteId", id}, {"profile", {{"host", "ignored.example"}}}});
  ASSERT_EQ(codeOf(first, "error"), "") << json::serialize(first);
  EXPECT_EQ(first.at("saved").at("id"), json::value(id));
  // The call also sent a profile with the host "ignored.example". The stored host wins, so a page
  // can't redirect a remembered password to another server by sending its own profile with the id.
  EXPECT_EQ(first.at("profile").at("host"), "demo.tarvolin.invalid");
  EXPECT_TRUE(first.as_object().contains("list"));
  EXPECT_EQ(apiJson(e, {{"action", "sites"}}).at("book").at("last"), json::value(id))
      << "first tab with restore";
  // A call that names a connectionId belongs to another tab. Opening and closing that tab leaves
  // "last" alone, while the disconnect further down, without a connectionId, clears it.
  auto other = apiJson(e, {{"action", "connect"}, {"siteId", id}, {"connectionId", "c-1"}});
  ASSERT_EQ(codeOf(other, "error"), "") << json::serialize(other);
  EXPECT_EQ(json::serialize(apiJson(e, {{"action", "disconnect"}, {"connectionId", "c-1"}})), "{}");
  EXPECT_EQ(apiJson(e, {{"action", "sites"}}).at("book").at("last"), json::value(id))
      << "other tabs leave it";
  EXPECT_EQ(json::serialize(apiJson(e, {{"action", "disconnect"}})), "{}");
  EXPECT_EQ(apiJson(e, {{"action", "sites"}}).at("book").at("last"), "");

  // An id of 48 characters, the length that the hand-written book further down uses too, but one
  // that belongs to no saved server.
  auto missing = apiJson(e, {{"action", "connect"}, {"siteId", std::string(48, '0')}});
  EXPECT_EQ(codeOf(missing, "error"), "SITE_NOT_FOUND");

  // An altered entry does not open: the saved password is unavailable.
  std::string sealed = readFile(vaultEntry);
  // Flips a single bit in the middle of the entry. The length stays the same and the byte is sure
  // to differ, so the failure has to come from checking the content.
  sealed[sealed.size() / 2] = static_cast<char>(sealed[sealed.size() / 2] ^ 0x20);
  writeFile(vaultEntry, sealed);
  // The failure is reported as such; the engine doesn't go on to sign in with an empty or damaged
  // password.
  auto tampered = apiJson(e, {{"action", "connect"}, {"siteId", id}});
  EXPECT_EQ(codeOf(tampered, "error"), "CREDENTIAL_STORE") << json::serialize(tampered);
  // A typed password still signs in.
  auto typed = apiJson(e, {{"action", "connect"}, {"siteId", id}, {"password", "vexu"}});
  EXPECT_EQ(codeOf(typed, "error"), "") << json::serialize(typed);

  // Deletion has to work although the vault entry is still the altered one, so it can't depend on
  // opening that entry.
  auto gone = apiJson(e, {{"action", "delete-site"}, {"siteId", id}});
  ASSERT_EQ(codeOf(gone, "error"), "") << json::serialize(gone);
  EXPECT_TRUE(gone.at("book").at("sites").as_array().empty());
  EXPECT_FALSE(fs::exists(vaultEntry)) << "the remembered password goes with its server";
  // Output is read after the engine has stopped, so the search covers the failed and the
  // successful sign-ins as well as the shutdown.
  e.stop();
  EXPECT_EQ(e.stderrText().find("vexu"), std::string::npos);
  EXPECT_EQ(e.stdoutText().find("vexu"), std::string::npos);
}

TEST(SitesEngine, BookActionsAnswerWithTheWholeBook) {
  engineFolders b;
  engineProcess e(b.options);
  ASSERT_TRUE(e.hasAddress());
  json::object s = demoServer();
  // Without a remembered password the save needs none. The record still asks for "restore", which
  // the engine has to turn off by itself.
  s["remember"] = false;
  // The spaces around the slash are dropped on saving: "Clients / A" is stored as "Clients/A", so
  // both spellings mean one group.
  s["group"] = "Clients / A";
  // Saving ignores this flag and leaves it out of the record. The favorite mark is set through its
  // own action below.
  s["favorite"] = true;
  auto saved = apiJson(e, {{"action", "save-site"}, {"site", s}});
  ASSERT_EQ(codeOf(saved, "error"), "") << json::serialize(saved);
  const json::value id = saved.at("saved").at("id");
  EXPECT_EQ(saved.at("saved").at("group"), "Clients/A");
  EXPECT_FALSE(saved.at("saved").as_object().contains("favorite"));
  EXPECT_EQ(saved.at("saved").at("restore"), false) << "FTP cannot sign in at start without a password";

  auto fav = apiJson(e, {{"action", "favorite-site"}, {"siteId", id}, {"favorite", true}});
  EXPECT_EQ(fav.at("book").at("sites").at(0).at("favorite"), true);
  // Renaming a parent rewrites the start of the group path: "Clients/A" becomes "Old clients/A".
  // No server sits in "Clients" itself, so a group exists through its subgroups as well. The
  // second rename finds nothing left under the old name.
  auto renamed = apiJson(e, {{"action", "rename-group"}, {"path", "Clients"}, {"newName", "Old clients"}});
  EXPECT_EQ(renamed.at("book").at("sites").at(0).at("group"), "Old clients/A");
  EXPECT_EQ(codeOf(apiJson(e, {{"action", "rename-group"}, {"path", "Clients"}, {"newName", "X"}}), "error"),
            "GROUP_NOT_FOUND");

  // A remote bookmark belongs to one server and is sent with its id; a local one belongs to the
  // book and needs none. Either answer holds the changed book as well.
  auto added =
      apiJson(e, {{"action", "add-bookmark"}, {"side", "remote"}, {"siteId", id}, {"path", "/public_html"}});
  ASSERT_EQ(codeOf(added, "error"), "") << json::serialize(added);
  EXPECT_EQ(json::serialize(added.at("bookmarks")), R"([{"path":"/public_html","name":"public_html"}])");
  EXPECT_EQ(added.at("book").at("sites").at(0).at("bookmarks"), added.at("bookmarks"));
  auto local =
      apiJson(e, {{"action", "add-bookmark"}, {"side", "local"}, {"path", "/home"}, {"name", "Home"}});
  EXPECT_EQ(json::serialize(local.at("book").at("localBookmarks")), R"([{"path":"/home","name":"Home"}])");
  EXPECT_EQ(codeOf(apiJson(e, {{"action", "bookmarks"}, {"side", "up"}}), "error"), "BOOKMARK_SIDE");
  auto removed = apiJson(e, {{"action", "remove-bookmark"}, {"side", "local"}, {"path", "/home"}});
  EXPECT_EQ(json::serialize(removed.at("bookmarks")), "[]");
  // Removing the last local bookmark drops the field from the book, though the "bookmarks" list in
  // the same answer is an empty array.
  EXPECT_FALSE(removed.at("book").as_object().contains("localBookmarks"));

  // A field the site record does not have refuses the whole call.
  json::object odd = demoServer();
  // One unknown field is enough for status 400, so a misspelled field name can't be lost silently.
  odd["colour"] = "red";
  EXPECT_EQ(apiCall(e, json::serialize(json::object{{"action", "save-site"}, {"site", odd}})).status, 400u);
  EXPECT_EQ(codeOf(apiJson(e, {{"action", "save-site"}, {"site", demoServer()}}), "error"),
            "PASSWORD_REQUIRED");
}

TEST(SitesEngine, ABookTheFileCouldNotHoldIsRefusedAndKept) {
  engineFolders b;
  // A book just under the read cap as compact text: any rewrite, indented,
  // would be larger than the reader accepts.
  constexpr std::size_t cap = 4194304;
  json::array sites;
  // A running estimate of the compact text, starting with 40 bytes for the outer object. Each
  // bookmark adds its path and 12 bytes for {"path":""} and a comma: "/", 3000 letters and "/0-0"
  // make 3005, so 3017 in all.
  std::size_t size = 40;
  // Stops once the estimate reaches 4188304, which is 6000 below the cap. That leaves room for one
  // more bookmark and for the server records around the lists, which the estimate doesn't count.
  // The result is 14 servers, the last one not full.
  for (int n = 0; size + 4000 < cap - 2000; ++n) {
    json::array marks;
    for (int m = 0; m < 100 && size + 4000 < cap - 2000; ++m) {
      std::string path = "/" + std::string(3000, 'p') + "/" + std::to_string(n) + "-" + std::to_string(m);
      size += path.size() + 12;
      marks.push_back(json::object{{"path", path}});
    }
    // The number is padded to two digits, so each id has 48 characters: server 7 ends in "07".
    sites.push_back(
        json::object{{"id", std::string(46, 'a') + (n < 10 ? "0" : "") + std::to_string(n)},
                     {"name", "s" + std::to_string(n)},
                     {"profile", {{"host", "h.example.com"}, {"user", "u"}, {"port", 22}, {"key", ""}}},
                     {"remember", false},
                     {"restore", false},
                     {"bookmarks", marks}});
  }
  const std::string text = json::serialize(json::object{{"sites", sites}, {"last", ""}});
  // Checks the real length, since `size` was an estimate. Over the cap, the engine would refuse to
  // read the book and the test would fail for the wrong reason.
  ASSERT_LE(text.size(), cap);
  // Written before the engine starts, as a save through the engine couldn't produce a book of this
  // size.
  writeFile(b.data + "/sites.json", text);
  engineProcess e(b.options);
  ASSERT_TRUE(e.hasAddress());
  auto read = apiJson(e, {{"action", "sites"}});
  ASSERT_EQ(codeOf(read, "error"), "") << "the book itself still reads";
  // The change itself adds a few bytes at most; it is writing the whole book out again that goes
  // over the cap.
  auto refused = apiJson(e, {{"action", "favorite-site"}, {"siteId", sites[0].at("id")}, {"favorite", true}});
  EXPECT_EQ(codeOf(refused, "error"), "SITES_TOO_LARGE") << json::serialize(refused).substr(0, 300);
  EXPECT_EQ(refused.at("error").at("stage"), "Saved servers");
  EXPECT_EQ(readFile(b.data + "/sites.json"), text) << "the stored book stays as it was";
  // A refused write must not leave its temporary file behind either.
  for (const auto& f : fs::directory_iterator(b.data))
    EXPECT_FALSE(f.path().filename().string().starts_with(".sites-")) << f.path();
}

}  // namespace
}  // namespace tarvolin::testing
