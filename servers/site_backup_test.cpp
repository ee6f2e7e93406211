/*
 * Takes saved-server books out to backup text and back, checking each stage on its own and then
 * the whole trip. A book built in memory is exported by `backupText`, or written to a folder and
 * exported by `exportSites`; the text becomes a preview, and `applyImport` puts the preview's
 * records into a folder's book. Results are judged by the parsed JSON, by problem and skip codes,
 * and by reading the saved book again. Tests that touch the disk make their own temporary folders,
 * so what they share is the fixed export time and the small builders at the top.
 */
#include "servers/site_backup.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "servers/site_import_apply.h"
#include "servers/site_import_files.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace json = boost::json;
using testing::readFile;
using testing::tempFolder;
using testing::writeFile;

// Fixed so that two exports of one book give the same text; the size limit test measures one
// export and then sets the limit for the next from it.
const auto exportTime = std::chrono::system_clock::from_time_t(1765843200);  // 2025-12-16T00:00:00Z

// Port 22 goes with "sftp" and with an empty protocol, 21 with everything else, so a caller
// wanting another port, as for "ftps" below, sets it afterwards. The user is "ann" throughout,
// which matters where a test expects an imported account to match a saved one.
site savedServer(const std::string& id, const std::string& name, const std::string& host,
                 const std::string& protocol = "sftp") {
  site s;
  s.id = id;
  s.name = name;
  s.profile.protocol = protocol;
  s.profile.host = host;
  s.profile.user = "ann";
  s.profile.port = protocol == "sftp" || protocol.empty() ? 22 : 21;
  return s;
}

// The account half of an import record. A key given here is the profile's own and is separate from
// `importedSite::keyFile`, the one an import looks at.
profile account(const std::string& protocol, const std::string& host, const std::string& user,
                std::int64_t port, const std::string& key = "") {
  profile p;
  p.protocol = protocol;
  p.host = host;
  p.user = user;
  p.port = port;
  p.key = key;
  return p;
}

sitesEnv envAt(const std::string& folder) {
  sitesEnv env;
  env.folder = folder;
  return env;
}

// A book with what a backup must carry and what it must leave behind.
sitebook fullBook(const std::string& keyFile) {
  sitebook book;
  site a = savedServer(std::string(48, 'a'), "<Acme> & Co", "sftp.acme.example");
  // The path is the caller's: an existing file lets the key survive the round trip, and an empty
  // string gives a server without a key.
  a.profile.key = keyFile;
  a.profile.useSSHConfig = true;
  a.group = "Clients/Acme";
  a.startPath = "/srv/www";
  a.favorite = true;
  // Neither flag may travel. They are true here so that a backup carrying them would show up both
  // in the text search and in the round trip, where they must come back false.
  a.remember = true;
  a.restore = true;
  a.bookmarks = {{"/srv/www/logs", "Logs"}, {"/etc", "etc"}};
  // The empty protocol is deliberate test data: the export has to spell it out as "sftp", and the
  // account must still have the same signature after the trip.
  site b = savedServer(std::string(48, 'b'), "Files", "files.example", "");
  site c = savedServer(std::string(48, 'c'), "Secure", "ftps.example", "ftps");
  c.profile.tls = "implicit";
  c.profile.port = 990;
  book.sites = {a, b, c};
  // Points at an id, and ids do not travel, so the imported book must end with an empty `last`.
  book.last = a.id;
  book.localBookmarks = {{"/home/ann/Projects", "Projects"}};
  return book;
}

TEST(SiteBackup, ExportCarriesTheBookButNoSecretOrIdentity) {
  tempFolder t;
  // The file really exists with known contents; the search for "PRIVATE KEY" below could prove
  // nothing if there were no contents to leak.
  writeFile(t.path() + "/id_ed25519", "PRIVATE KEY BYTES");
  // An empty list of rows means there are no sync profiles; `std::nullopt` would mean they could
  // not be read.
  auto text = backupText(fullBook(t.path() + "/id_ed25519"), std::vector<backupSyncProfile>{}, exportTime);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->back(), '\n');
  EXPECT_EQ(text->find('<'), std::string::npos);
  EXPECT_EQ(text->find('&'), std::string::npos);
  EXPECT_NE(text->find("\\u003cAcme\\u003e \\u0026 Co"), std::string::npos);
  EXPECT_NE(text->find("\n  \"format\": \"tarvolin-servers\",\n  \"version\": 1,\n"), std::string::npos)
      << *text;
  // "aaaaaaaa" is a piece of the first server's id of 48 letters. The quotes around "id" matter: a
  // bare search would hit the key path, which ends in id_ed25519.
  for (const char* gone : {"PRIVATE KEY", "aaaaaaaa", "remember", "restore", "\"last\"", "\"id\""})
    EXPECT_EQ(text->find(gone), std::string::npos) << gone;

  // Parsing undoes the escapes, so from here on names compare in their plain form, with "<" and
  // "&".
  const json::value doc = json::parse(*text);
  EXPECT_EQ(doc.at("exportedAt"), "2025-12-16T00:00:00Z");
  EXPECT_NE(std::string(doc.at("note").as_string()).find("never included"), std::string::npos);
  const auto& servers = doc.at("servers").as_array();
  ASSERT_EQ(servers.size(), 3u);
  const auto& a = servers[0].as_object();
  EXPECT_EQ(a.at("name"), "<Acme> & Co");
  EXPECT_EQ(a.at("group"), "Clients/Acme");
  EXPECT_EQ(a.at("useSSHConfig"), true);
  EXPECT_EQ(a.at("sshKeyFile").at("path"), json::value(t.path() + "/id_ed25519"));
  EXPECT_EQ(a.at("sshKeyFile").at("contentIncluded"), false);
  EXPECT_EQ(a.at("startPath"), "/srv/www");
  EXPECT_EQ(a.at("favorite"), true);
  EXPECT_EQ(a.at("bookmarks").as_array().size(), 2u);
  EXPECT_EQ(servers[1].at("protocol"), "sftp") << "a profile without a protocol is SFTP";
  EXPECT_FALSE(servers[1].as_object().contains("sshKeyFile"));
  EXPECT_EQ(servers[2].at("tls"), "implicit");
  EXPECT_EQ(doc.at("localBookmarks").at(0).at("path"), "/home/ann/Projects");
  EXPECT_FALSE(doc.as_object().contains("syncProfiles"));

  // An empty book is still a valid backup: `servers` is a field marked `always` and stays as an
  // empty array, while the `omitEmpty` lists disappear.
  auto empty = backupText(sitebook{}, std::vector<backupSyncProfile>{}, exportTime);
  ASSERT_TRUE(empty.has_value());
  const json::value none = json::parse(*empty);
  EXPECT_EQ(none.at("servers"), json::array{});
  EXPECT_FALSE(none.as_object().contains("localBookmarks"));
}

TEST(SiteBackup, ExportRefusesWhatItsImportWouldRefuseAndWarnsOfMissingSyncProfiles) {
  const sitebook book = fullBook("");
  auto whole = backupText(book, std::vector<backupSyncProfile>{}, exportTime);
  ASSERT_TRUE(whole.has_value());
  importLimits lim;
  // The limit is inclusive: a text of exactly `backupBytes` is exported, and one byte less of room
  // refuses it.
  lim.backupBytes = whole->size();
  EXPECT_TRUE(backupText(book, std::vector<backupSyncProfile>{}, exportTime, lim).has_value());
  lim.backupBytes = whole->size() - 1;
  auto over = backupText(book, std::vector<backupSyncProfile>{}, exportTime, lim);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code, "BACKUP_EXPORT_TOO_LARGE");

  tempFolder t;
  // `exportSites` reads the book from the folder, unlike `backupText`, so it has to be on disk
  // first.
  ASSERT_TRUE(writeSites(t.path(), book).has_value());
  syncProfileBridge unreadable;
  // An empty optional is how the bridge reports an unreadable store. That costs a warning, not the
  // export.
  unreadable.exportRows = [](const sitebook&) { return std::optional<std::vector<backupSyncProfile>>(); };
  auto warned = exportSites(envAt(t.path()), unreadable, exportTime);
  ASSERT_TRUE(warned.has_value());
  ASSERT_TRUE(warned->notice.has_value());
  EXPECT_EQ(warned->notice->code, "BACKUP_SYNC_PROFILES_MISSING");
  EXPECT_TRUE(warned->notice->warning);
  EXPECT_EQ(json::parse(warned->text).at("servers").as_array().size(), 3u) << "the servers are exported";

  syncProfileBridge readable;
  readable.exportRows = [](const sitebook&) {
    // The values follow the order of the field list in the header, so a field added or moved there
    // shifts them. The last `true` is `deleteExtra`, which is written only when set; with false
    // the lookup below would find no such key.
    backupSyncProfile row{"Site",           "sftp",     "sftp.acme.example",       22,     "ann", true,
                          "/home/ann/site", "/srv/www", transferDirection::upload, "size", true,  true};
    return std::optional<std::vector<backupSyncProfile>>(std::vector<backupSyncProfile>{row});
  };
  auto carried = exportSites(envAt(t.path()), readable, exportTime);
  ASSERT_TRUE(carried.has_value());
  EXPECT_FALSE(carried->notice.has_value());
  EXPECT_EQ(json::parse(carried->text).at("syncProfiles").at(0).at("deleteExtra"), true);
  EXPECT_FALSE(exportSites(envAt(t.path()), {}, exportTime)->notice.has_value())
      << "no sync profile store is an empty set, not a missing one";

  // Cut off in the middle of the array, so the book cannot be parsed. Exporting it as an empty
  // book would look like a good backup; SITE_STORE is expected instead.
  writeFile(t.path() + "/sites.json", "{\"sites\":[");
  auto damaged = exportSites(envAt(t.path()), {}, exportTime);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().code, "SITE_STORE");
}

// `servers` is the text between the array's brackets and may be empty. `extra` follows the closing
// bracket, so it has to begin with its own comma.
std::string backupWith(const std::string& servers, const std::string& extra = "") {
  return "{\"format\":\"tarvolin-servers\",\"version\":1,\"servers\":[" + servers + "]" + extra + "}";
}

TEST(SiteBackup, PreviewRefusals) {
  struct row {
    std::string text, code;
  };
  // The version is judged before the shape of the rest: version 2 is reported as BACKUP_VERSION
  // even when `servers` is a string. Zero, negative, absent and fractional versions are invalid
  // rather than newer, the format name is case-sensitive, and a port in quotes spoils the whole
  // document, not just its server.
  const row rows[] = {
      {"{\"format\":\"tarvolin-servers\",\"version\":2,\"servers\":[]}", "BACKUP_VERSION"},
      {"{\"format\":\"tarvolin-servers\",\"version\":2,\"servers\":\"another shape\"}", "BACKUP_VERSION"},
      {"{\"format\":\"tarvolin-servers\",\"version\":0,\"servers\":[]}", "BACKUP_INVALID"},
      {"{\"format\":\"tarvolin-servers\",\"version\":-1,\"servers\":[]}", "BACKUP_INVALID"},
      {"{\"format\":\"tarvolin-servers\",\"servers\":[]}", "BACKUP_INVALID"},
      {"{\"format\":\"Tarvolin-Servers\",\"version\":1,\"servers\":[]}", "BACKUP_INVALID"},
      {"{\"format\":\"tarvolin-servers\",\"version\":1.0,\"servers\":[]}", "BACKUP_INVALID"},
      {"{\"format\":\"tarvolin-servers\",\"version\":1,\"servers\":[{\"port\":\"22\"}]}", "BACKUP_INVALID"},
      {"{\"format\":\"tarvolin-servers\",\"version\":1,\"servers\":[]", "BACKUP_INVALID"},  // truncated
      {"[]", "BACKUP_INVALID"},
  };
  for (const auto& r : rows) {
    auto p = importBackupPreview(r.text);
    ASSERT_FALSE(p.has_value()) << r.text;
    EXPECT_EQ(p.error().code, r.code) << r.text;
  }
  // Spaces after the document are valid JSON, so they pad it to an exact size. With a body of n
  // bytes, `backupBytes` - n spaces land on the limit and pass; one more is refused for size,
  // although the JSON is as valid as before.
  const importLimits lim;
  const std::string body = backupWith("");
  EXPECT_TRUE(importBackupPreview(body + std::string(lim.backupBytes - body.size(), ' ')).has_value());
  EXPECT_EQ(importBackupPreview(body + std::string(lim.backupBytes + 1 - body.size(), ' ')).error().code,
            "BACKUP_TOO_LARGE");
}

TEST(SiteBackup, PreviewCleansServersBookmarksAndKeys) {
  tempFolder t;
  writeFile(t.path() + "/key", "k");
  // Gives 120 valid bookmarks, /l/0 to /l/119, more than the 100 that are kept. The relative path
  // put in front of them later must not use up one of the 100 places.
  std::string local;
  for (int i = 0; i < 120; ++i)
    local += std::string(i ? "," : "") + "{\"path\":\"/l/" + std::to_string(i) + "\"}";
  // One text with many cases: a byte-order mark, unknown keys at both levels, a key file that is
  // absent, a key on an FTP server and an unknown protocol. The unknown keys are passed over, and
  // a bad server is skipped alone without losing its neighbours.
  const std::string text =
      "\xEF\xBB\xBF" +
      backupWith(
          "{\"name\":\"A\",\"protocol\":\"sftp\",\"host\":\"a.example\",\"port\":22,\"user\":\"u\","
          "\"sshKeyFile\":{\"path\":\"" +
              t.path() +
              "/missing\",\"contentIncluded\":false,\"note\":\"x\"},\"colour\":\"red\","
              "\"group\":\"G\",\"startPath\":\"/w\",\"favorite\":true},"
              "{\"name\":\"F\",\"protocol\":\"ftp\",\"host\":\"f.example\",\"port\":21,\"user\":"
              "\"u\",\"sshKeyFile\":{\"path\":\"" +
              t.path() +
              "/key\",\"contentIncluded\":false,\"note\":\"x\"}},"
              "{\"name\":\"Bad\",\"protocol\":\"gopher\",\"host\":\"g.example\",\"port\":70,\"user\":\"u\"}",
          ",\"localBookmarks\":[{\"path\":\"relative\"}," + local + "],\"unknownKey\":{\"deep\":[1]}");
  auto p = importBackupPreview(text);
  ASSERT_TRUE(p.has_value()) << p.error().code;
  ASSERT_EQ(p->imported.size(), 2u);
  const importedSite& a = p->imported[0];
  EXPECT_TRUE(a.backup);
  EXPECT_TRUE(a.favorite);
  EXPECT_EQ(a.group, "G");
  EXPECT_EQ(a.path, "/w");
  // The path stays in the preview with a flag beside it; leaving the key out is up to the apply
  // step.
  EXPECT_EQ(a.keyFile, t.path() + "/missing");
  EXPECT_TRUE(a.keyMissing);
  EXPECT_EQ(p->imported[1].keyFile, "") << "a key path on an FTP server is dropped";
  ASSERT_EQ(p->skipped.size(), 1u);
  EXPECT_EQ(p->skipped[0].name, "Bad");
  ASSERT_EQ(p->localBookmarks.size(), 100u) << "the first 100 valid, distinct ones";
  EXPECT_EQ(p->localBookmarks[0].path, "/l/0");
  EXPECT_EQ(p->localBookmarks[99].path, "/l/99");
  // No name was given, so it is taken from the path: /l/0 becomes "0".
  EXPECT_EQ(p->localBookmarks[0].name, "0");

  // Through "import-sites": named, or recognised with the mark.
  EXPECT_EQ(importSites("tarvolin", text)->imported.size(), 2u);
  EXPECT_EQ(importSites("auto", text)->imported.size(), 2u);
}

// The page sends the preview's records back; `apply` runs them into `env`.
std::expected<importApplied, problem> apply(sitesEnv& env, const importPreview& p) {
  // No bridge is passed, so sync rows in a preview would bring a warning. The round trip exports
  // without a bridge too, has no rows, and can therefore expect no notice.
  return applyImport(env, p.imported, p.localBookmarks, p.syncProfiles);
}

TEST(SiteBackup, ExportPreviewApplyRoundTrip) {
  // Two folders play the two computers. The key stays in `from`, but its absolute path still
  // exists when the import looks it up, so it is kept.
  tempFolder from, to;
  writeFile(from.path() + "/id_ed25519", "k");
  const sitebook book = fullBook(from.path() + "/id_ed25519");
  ASSERT_TRUE(writeSites(from.path(), book).has_value());
  auto exported = exportSites(envAt(from.path()), {}, exportTime);
  ASSERT_TRUE(exported.has_value());
  auto preview = importSites("auto", exported->text);
  ASSERT_TRUE(preview.has_value()) << preview.error().code;
  ASSERT_EQ(preview->imported.size(), 3u);
  EXPECT_TRUE(preview->skipped.empty());

  sitesEnv target = envAt(to.path());
  auto applied = apply(target, *preview);
  ASSERT_TRUE(applied.has_value()) << applied.error().code;
  EXPECT_EQ(applied->imported.size(), 3u);
  EXPECT_TRUE(applied->skipped.empty());
  EXPECT_FALSE(applied->notice.has_value());
  auto landed = readSites(to.path());
  ASSERT_TRUE(landed.has_value());
  ASSERT_EQ(landed->sites.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const site& want = book.sites[i];
    const site& got = landed->sites[i];
    EXPECT_EQ(got.name, want.name);
    // Signatures are compared instead of protocol texts, because the second server is saved with
    // an empty protocol and exported as "sftp".
    EXPECT_EQ(got.profile.signature(), want.profile.signature());
    EXPECT_EQ(got.profile.tls, want.profile.tls);
    EXPECT_EQ(got.profile.key, want.profile.key) << "the key exists here";
    EXPECT_EQ(got.group, want.group);
    EXPECT_EQ(got.startPath, want.startPath);
    EXPECT_EQ(got.favorite, want.favorite);
    EXPECT_EQ(fields::encodeText(got.bookmarks), fields::encodeText(want.bookmarks));
    EXPECT_FALSE(got.remember);
    EXPECT_FALSE(got.restore);
    EXPECT_EQ(got.id.size(), 48u);
    EXPECT_NE(got.id, want.id) << "ids are new";
  }
  EXPECT_EQ(landed->last, "");
  EXPECT_EQ(fields::encodeText(landed->localBookmarks), fields::encodeText(book.localBookmarks));

  // A second apply adds nothing: every server is saved already.
  const std::string before = readFile(to.path() + "/sites.json");
  auto again = apply(target, *preview);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->imported.empty());
  ASSERT_EQ(again->skipped.size(), 3u);
  for (const auto& s : again->skipped) EXPECT_EQ(s.code, "IMPORT_ALREADY_SAVED") << s.name;
  EXPECT_EQ(again->skipped[0].reason, "Already in Saved servers as \u201c<Acme> & Co\u201d");
  EXPECT_EQ(readFile(to.path() + "/sites.json"), before) << "nothing changed, nothing written";

  // A backup that brings new bookmarks, a group and a start folder merges them in.
  auto richer = *preview;
  // The second server was saved without bookmarks, group or start folder, so it takes all three.
  // The first has them already: it gains /extra and keeps its group. The third brings nothing new
  // and stays IMPORT_ALREADY_SAVED.
  richer.imported[1].bookmarks = {{"/new", "New"}};
  richer.imported[1].group = "Moved";
  richer.imported[1].path = "/start";
  richer.imported[0].bookmarks.push_back({"/extra", ""});
  richer.imported[0].group = "Elsewhere";
  auto merged = apply(target, richer);
  ASSERT_TRUE(merged.has_value());
  // A merge is reported among the skips, since no server was added, and the skips follow the order
  // of the records sent.
  EXPECT_EQ(merged->skipped.at(0).code, "IMPORT_MERGED");
  EXPECT_EQ(merged->skipped.at(1).code, "IMPORT_MERGED");
  EXPECT_EQ(merged->skipped.at(2).code, "IMPORT_ALREADY_SAVED");
  auto after = readSites(to.path());
  EXPECT_EQ(after->sites[0].group, "Clients/Acme") << "a saved group stays";
  EXPECT_EQ(after->sites[0].bookmarks.back().path, "/extra");
  EXPECT_EQ(after->sites[1].group, "Moved");
  EXPECT_EQ(after->sites[1].startPath, "/start");
  EXPECT_EQ(after->sites[1].name, "Files");
}

TEST(SiteBackup, ApplyTrustsNothingThePageSends) {
  tempFolder t, keys;
  sitesEnv env = envAt(t.path());
  writeFile(keys.path() + "/key", "k");

  importedSite bad;  // altered in the page: no longer a usable server
  bad.name = "Altered";
  bad.profile = account("sftp", "evil host;rm", "u", 22, "");
  importedSite keyed;
  // Longer than a saved name may be; it is cut to 120 bytes rather than refused.
  keyed.name = std::string(200, 'n');
  keyed.profile = account("sftp", "k.example", "u", 22, "/etc/shadow");  // the profile's key is ignored
  keyed.keyFile = keys.path() + "/missing";
  // Claims the key is there while the file is not. The apply step has to look for itself, so the
  // saved key must come out empty.
  keyed.keyMissing = false;
  keyed.group = "a/b/c/d";  // no group of the book
  // Used as the group because the one above is not accepted.
  keyed.folder = "Work";
  keyed.path = "relative/start";
  // Equal to `keyed` but for the name, which is no part of what makes two servers the same, so it
  // is refused as a duplicate within the import.
  importedSite twin = keyed;
  twin.name = "Twin";
  auto done = applyImport(env, {bad, keyed, twin}, {}, {});
  ASSERT_TRUE(done.has_value()) << done.error().code;
  ASSERT_EQ(done->imported.size(), 1u);
  ASSERT_EQ(done->skipped.size(), 2u);
  EXPECT_EQ(done->skipped[0].code, "IMPORT_INVALID_HOST");
  EXPECT_EQ(done->skipped[1].code, "IMPORT_DUPLICATE");
  auto book = readSites(t.path());
  ASSERT_EQ(book->sites.size(), 1u);
  const site& s = book->sites[0];
  EXPECT_EQ(s.name.size(), 120u);
  EXPECT_EQ(s.profile.key, "") << "a missing key file is left out";
  EXPECT_EQ(s.group, "Work");
  EXPECT_EQ(s.startPath, "");

  // All 501 are the same server, yet the answer is a refusal of the whole request, not one import
  // and 500 duplicates: the count is checked first.
  std::vector<importedSite> tooMany(501, keyed);
  auto refused = applyImport(env, tooMany, {}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "IMPORT_LIMIT");
}

TEST(SiteBackup, ApplyLimitsBookmarksFailuresAndSyncProfiles) {
  tempFolder t;
  sitesEnv env = envAt(t.path());
  // One server is saved below, which leaves room for one more: "Two" gets in and "Three" meets the
  // full list.
  env.limits.sites = 2;
  sitebook book;
  book.sites = {savedServer(std::string(48, 'a'), "One", "one.example")};
  book.localBookmarks = {{"/home/ann", "Home"}};
  ASSERT_TRUE(writeSites(t.path(), book).has_value());

  importedSite two, three;
  two.name = "Two";
  two.profile = account("ftp", "two.example", "u", 21, "");
  three.name = "Three";
  three.profile = account("ftp", "three.example", "u", 21, "");
  // Matches "Two" by its account fields, so a store would have a server to attach it to. The apply
  // below has no store, and the row turns into a warning while the servers are still saved.
  backupSyncProfile row{
      "Sync", "ftp", "two.example", 21, "u", false, "/home/ann", "/", transferDirection::upload,
      "size", true,  false};
  // /home/ann is bookmarked already, so only /data is new and the book ends with 1 + 1 bookmarks.
  auto done = applyImport(env, {two, three}, {{"/home/ann", "Again"}, {"/data", ""}}, {row});
  ASSERT_TRUE(done.has_value()) << done.error().code;
  EXPECT_EQ(done->imported.size(), 1u);
  ASSERT_EQ(done->skipped.size(), 1u);
  EXPECT_EQ(done->skipped[0].code, "IMPORT_LIST_FULL");
  auto now = readSites(t.path());
  ASSERT_EQ(now->localBookmarks.size(), 2u);
  EXPECT_EQ(now->localBookmarks[0].name, "Home") << "a saved bookmark keeps its name";
  EXPECT_EQ(now->localBookmarks[1].path, "/data");
  ASSERT_TRUE(done->notice.has_value()) << "rows that cannot be kept are not dropped in silence";
  EXPECT_EQ(done->notice->code, "SYNC_PROFILE_STORE");
  EXPECT_TRUE(done->notice->warning);

  // Only local bookmarks: they are added and the book is written.
  auto marks = applyImport(env, {}, {{"/srv", ""}}, {});
  ASSERT_TRUE(marks.has_value());
  EXPECT_EQ(readSites(t.path())->localBookmarks.size(), 3u);

  // A failed write keeps nothing of the import.
  const std::string before = readFile(t.path() + "/sites.json");
  // Raised so that "Three" gets past the list limit and the import reaches the write that is made
  // to fail.
  env.limits.sites = 10;
  env.replaceFile = [](const std::string&, std::string_view) -> status {
    return fail(makeError(errorKind::other, "disk full"));
  };
  auto failed = applyImport(env, {three}, {}, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "SITE_STORE");
  EXPECT_EQ(readFile(t.path() + "/sites.json"), before);

  // A sync store that takes the rows counts them.
  env.replaceFile = nullptr;
  syncProfileBridge store;
  std::vector<backupSyncProfile> seen;
  // Called after the book is written: it already holds "Three" beside "One" and "Two", so rows can
  // be matched to servers added by the same import.
  store.importRows = [&](const sitebook& b, const std::vector<backupSyncProfile>& rows) {
    EXPECT_EQ(b.sites.size(), 3u) << "the book as just saved";
    seen = rows;
    return std::pair<std::int64_t, std::optional<problem>>(static_cast<std::int64_t>(rows.size()),
                                                           std::nullopt);
  };
  backupSyncProfile hostless = row;
  // Only a space, which counts as no host. This row is dropped before the store is called, so the
  // store sees one row and the count is 1, not 2.
  hostless.host = " ";
  auto synced = applyImport(env, {three}, {}, {hostless, row}, store);
  ASSERT_TRUE(synced.has_value());
  EXPECT_EQ(synced->syncProfilesImported, 1);
  EXPECT_FALSE(synced->notice.has_value());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "two.example");
}

TEST(SiteBackup, FileImportsDuplicateSavedServers) {
  tempFolder t;
  sitesEnv env = envAt(t.path());
  sitebook book;
  // Has the account that the first session below describes, but with the host in lower case and
  // under another name.
  book.sites = {savedServer(std::string(48, 'a'), "Mine", "sftp.example")};
  ASSERT_TRUE(writeSites(t.path(), book).has_value());
  // Neither session names a port or protocol, so the defaults have to agree with the saved SFTP
  // server on 22. Host case must not matter, or "Same" would be added a second time.
  const std::string winscp =
      "[Sessions\\Same]\nHostName=SFTP.example\nUserName=ann\n"
      "[Sessions\\Fresh]\nHostName=fresh.example\nUserName=ann\nRemoteDirectory=/srv/\n";
  auto p = importSites("auto", winscp);
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->imported.size(), 2u) << "the preview does not look at the book";
  auto done = applyImport(env, p->imported, {}, {});
  ASSERT_TRUE(done.has_value());
  ASSERT_EQ(done->skipped.size(), 1u);
  EXPECT_EQ(done->skipped[0].code, "IMPORT_ALREADY_SAVED");
  // The detail names the saved server, not the session called "Same".
  EXPECT_EQ(done->skipped[0].detail->name, "Mine");
  auto now = readSites(t.path());
  ASSERT_EQ(now->sites.size(), 2u);
  EXPECT_EQ(now->sites[1].startPath, "/srv") << "cleaned when it becomes a start folder";
}

}  // namespace
}  // namespace tarvolin
