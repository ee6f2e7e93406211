/*
 * Checks the text rules, the file format and the book's actions against real files in a temporary
 * folder, with the vault kept in memory. Failures are provoked through a size limit, a replaced
 * file writer or vault flags, and the tests then compare file and vault with their earlier state.
 * The steps inside a test often build on each other: later expectations rely on the servers,
 * groups or bookmarks that earlier ones stored.
 */
#include "servers/sites.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/text.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::readFile;
using testing::tempFolder;
using testing::writeFile;

// Runs with the default limits of three levels and 100 bytes; none means refused, while an empty
// string is the accepted case of no group.
TEST(SiteRules, Groups) {
  struct row {
    std::string text;
    std::optional<std::string> group;
  };
  const std::string twoByte = "\xc3\xa6";  // æ
  std::string fiftyOne;
  for (int i = 0; i < 51; ++i) fiftyOne += twoByte;
  // Trimming comes before the control character check, so a tab at the end of a level passes and
  // one inside it does not. U+0085 (C2 85) stands between other characters in its row and is
  // refused as well.
  const row rows[] = {
      {"a//b/ /c", "a/b/c"},
      {"Clients / Company A / ", "Clients/Company A"},
      {"\xc2\xa0"
       "Clients\xe3\x80\x80/A",
       "Clients/A"},  // Unicode blanks are trimmed too
      {"a/b/c/d", std::nullopt},
      {"", ""},
      {" / ", ""},
      {std::string(100, 'x'), std::string(100, 'x')},
      {std::string(101, 'x'), std::nullopt},
      {fiftyOne, std::nullopt},  // 102 bytes though 51 letters
      {"tab\tinside", std::nullopt},
      {"trailing tab\t", "trailing tab"},
      {"c1 \xc2\x85x", std::nullopt},
      {"bad \xff utf8", std::nullopt},
      {"Clients", "Clients"},
  };
  for (const auto& r : rows) EXPECT_EQ(normalizeGroup(r.text), r.group) << r.text;
}

TEST(SiteRules, GroupsFromOtherProgramsFolders) {
  EXPECT_EQ(groupFromFolder("A/B/C/D"), "A/B/C - D");
  // The second level holds nothing but a control character and disappears; the third loses 7F and
  // the invalid FF.
  EXPECT_EQ(groupFromFolder(" A /\x01 /B\x7f\xff/"), "A/B");
  EXPECT_EQ(groupFromFolder("/// "), "");
  // A long folder of two- and three-byte letters is shortened by whole letters.
  std::string folder;
  while (folder.size() < 150) folder += "\xc3\xa6\xe2\x82\xac";  // æ€
  // Each round above adds five bytes, so folder has 150. Byte 100 begins a new letter, and the cut
  // falls there.
  const std::string g = groupFromFolder(folder);
  EXPECT_LE(g.size(), 100u);
  // Cutting whole letters of up to three bytes costs at most two bytes, so a much shorter result
  // would mean too much was dropped.
  EXPECT_GE(g.size(), 96u);
  EXPECT_TRUE(validUTF8(g)) << "never ends in a broken character";
  EXPECT_EQ(normalizeGroup(g), g);
}

TEST(SiteRules, FolderPaths) {
  struct row {
    std::string path;
    bool remote;
  };
  // The two long rows sit on either side of the limit: the slash and 4095 letters make 4096 bytes,
  // one letter more is refused.
  const row rows[] = {
      {"/", true},
      {"/var/www", true},
      {"var/www", false},
      {"/var/www/", false},
      {"/var//www", false},
      {"/var/./www", false},
      {"/var/../www", false},
      {"/..", false},
      {"", false},
      {"/tab\there", false},
      {"/" + std::string(4095, 'a'), true},
      {"/" + std::string(4096, 'a'), false},
      {"/bad\xff", false},
      {"C:\\Users\\me", false},  // not a local path here either
  };
  for (const auto& r : rows) {
    EXPECT_EQ(validRemoteFolder(r.path), r.remote) << r.path.substr(0, 40);
    EXPECT_EQ(validLocalFolder(r.path), r.remote) << "local paths follow this system's rules";
  }
  // Unlike a folder given to storeSite, an imported one is tidied: blanks, the double slash and
  // the last slash go.
  EXPECT_EQ(importStartPath(" /srv//site/ "), "/srv/site");
  // The root is dropped to the empty text, the same answer as for unusable input.
  EXPECT_EQ(importStartPath("/"), "");
  EXPECT_EQ(importStartPath("srv/site"), "");
  EXPECT_EQ(importStartPath("/a\x01"), "");
}

TEST(SiteRules, BookmarkNames) {
  EXPECT_EQ(bookmarkName("", "/var/www"), "www");
  // A blank name falls back to the folder's last element, which for the root is the slash itself.
  EXPECT_EQ(bookmarkName("  ", "/"), "/");
  EXPECT_EQ(bookmarkName(" Site root ", "/var/www"), "Site root");
  EXPECT_EQ(bookmarkName(std::string(120, 'n'), "/x"), std::string(120, 'n'));
  EXPECT_EQ(bookmarkName(std::string(121, 'n'), "/x"), std::nullopt);
  EXPECT_EQ(bookmarkName("line\nbreak", "/x"), std::nullopt);
}

TEST(SiteStore, ReadsWritesAndKeepsTheFileWhole) {
  tempFolder t;
  auto empty = readSites(t.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->sites.empty());
  EXPECT_EQ(fields::encodeText(*empty), R"({"sites":[],"last":""})") << "no localBookmarks key";

  sitebook book;
  site s;
  s.id = std::string(48, 'a');
  s.name = "Web";
  s.profile.host = "files.example.com";
  s.profile.user = "me";
  s.profile.port = 22;
  s.bookmarks.push_back({"/var/www", "www"});
  book.sites.push_back(s);
  ASSERT_TRUE(writeSites(t.path(), book).has_value());
  const std::string text = readFile(t.path() + "/sites.json");
  EXPECT_EQ(text.back(), '\n');
  // Pins the indentation by two spaces: the server's brace stands at four, the keys inside at six.
  EXPECT_NE(text.find("\n  \"sites\": [\n    {\n      \"id\""), std::string::npos) << text;
  // Not even an empty key may appear; remembered passwords belong to the vault.
  EXPECT_EQ(text.find("password"), std::string::npos);
  EXPECT_EQ(namesIn(t.path()), std::vector<std::string>{"sites.json"}) << "no temporary left";
  // Reading and writing for the owner and nothing for others, mode 0600.
  EXPECT_EQ(fs::status(t.path() + "/sites.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto back = readSites(t.path());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(fields::encodeText(*back), fields::encodeText(book));

  // Keys of another version are ignored at every depth; null sites are none.
  writeFile(
      t.path() + "/sites.json",
      R"({"sites":[{"id":"x","name":"n","colour":"red","profile":{"host":"h","user":"u","port":21,"key":"",)"
      R"("agent":1},"remember":false,"restore":false,"bookmarks":[{"path":"/a","icon":2}]}],"last":"","v":2})");
  // The unknown keys sit in the book, a server, its profile and a bookmark, so dropping them at
  // the top level alone would not do.
  auto lenient = readSites(t.path());
  ASSERT_TRUE(lenient.has_value()) << lenient.error().message;
  ASSERT_EQ(lenient->sites.size(), 1u);
  EXPECT_EQ(lenient->sites[0].profile.port, 21);
  EXPECT_EQ(lenient->sites[0].bookmarks.at(0).path, "/a");
  writeFile(t.path() + "/sites.json", R"({"sites":null,"last":"x"})");
  EXPECT_TRUE(readSites(t.path()).has_value());

  // The first is cut off and fails in the parser; the other two are valid JSON of the wrong shape.
  for (const char* damaged : {"{\"sites\":[", "[1,2]", "{\"sites\":[{\"remember\":\"yes\"}]}"}) {
    writeFile(t.path() + "/sites.json", damaged);
    EXPECT_FALSE(readSites(t.path()).has_value()) << damaged;
  }
}

TEST(SiteStore, ReadCapIsExact) {
  tempFolder t;
  const std::string body = R"({"sites":[],"last":""})";
  const siteLimits lim;
  // Spaces after the value are legal JSON, so only the size can decide. The body is 22 bytes,
  // which takes 4194282 spaces to reach the limit.
  writeFile(t.path() + "/sites.json", body + std::string(lim.bookBytes - body.size(), ' '));
  EXPECT_TRUE(readSites(t.path()).has_value()) << "4194304 bytes are read";
  writeFile(t.path() + "/sites.json", body + std::string(lim.bookBytes + 1 - body.size(), ' '));
  auto over = readSites(t.path());
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(tooLargeBook(over.error()));
}

// A vault in memory whose operations can be made to fail.
struct memoryVault {
  std::map<std::string, std::string> entries;
  bool failStore = false;
  bool failRemove = false;
  // The three lambdas capture this, so the memoryVault must stay in place for as long as the
  // operations are in use.
  secretVault ops() {
    secretVault v;
    v.store = [this](const std::string& k, const std::string& pw) -> status {
      if (failStore) return fail(makeError(errorKind::other, "store refused"));
      entries[k] = pw;
      return {};
    };
    v.load = [this](const std::string& k) -> result<std::string> {
      auto it = entries.find(k);
      if (it == entries.end()) return fail(makeError(errorKind::other, "none"));
      return it->second;
    };
    v.remove = [this](const std::string& k) -> status {
      if (failRemove) return fail(makeError(errorKind::other, "remove refused"));
      entries.erase(k);
      return {};
    };
    return v;
  }
};

// env refers to the vault and conns beside it, so a fixture must not be copied or moved. It comes
// last and is thus destroyed before what it refers to.
struct bookFixture {
  tempFolder folder;
  memoryVault vault;
  remoteConns conns;
  sitesEnv env;
  bookFixture() {
    env.folder = folder.path();
    env.vault = vault.ops();
    env.conns = &conns;
  }
  std::string file() const { return readFile(folder.path() + "/sites.json"); }
  std::string key(const site& s) const { return secretKey(folder.path(), s.id, s.profile); }
};

// Leaves the id empty, which makes storeSite add the server as a new one.
site server(const std::string& protocol, const std::string& host, bool remember = false) {
  site s;
  s.profile.protocol = protocol;
  s.profile.host = host;
  s.profile.user = "me";
  s.profile.port = protocol == "sftp" ? 22 : 21;
  s.remember = remember;
  return s;
}

// Success gives the empty text, so comparing with a code also fails when a call wrongly succeeds.
std::string codeOf(const siteResult& r) { return r ? "" : r.error().code; }

// Each row breaks one rule. As no book exists at the start, a missing file afterwards proves that
// nothing was written.
TEST(SiteBook, SaveChecksEveryFieldBeforeWriting) {
  bookFixture f;
  struct row {
    const char* what;
    site s;
    std::string code;
  };
  site longName = server("sftp", "a.example.com");
  longName.name = std::string(121, 'n');
  site badGroup = server("sftp", "a.example.com");
  badGroup.group = "a/b/c/d";
  site badStart = server("sftp", "a.example.com");
  badStart.startPath = "var/www";
  site unknown = server("sftp", "a.example.com");
  unknown.id = std::string(48, 'f');
  site badHost = server("sftp", "bad host");
  site noPassword = server("ftp", "a.example.com", true);
  const row rows[] = {
      {"121-byte name", longName, std::string(codes::siteName)},
      {"four levels", badGroup, std::string(codes::siteGroup)},
      {"relative start", badStart, std::string(codes::siteStartPath)},
      {"unknown id", unknown, std::string(codes::siteNotFound)},
      {"profile problem passes through", badHost, std::string(codes::invalidConnection)},
      {"remember without any password", noPassword, std::string(codes::passwordRequired)},
  };
  for (const auto& r : rows) {
    auto answer = storeSite(f.env, r.s, "", "");
    EXPECT_EQ(codeOf(answer), r.code) << r.what;
    EXPECT_FALSE(fs::exists(f.folder.path() + "/sites.json")) << r.what;
  }
  auto refused = storeSite(f.env, noPassword, "", "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, "Sign in");
  EXPECT_TRUE(f.vault.entries.empty());
}

TEST(SiteBook, SaveNormalisesAndKeepsWhatTheEditorDoesNotOwn) {
  bookFixture f;
  site s = server("ftp", " Files.Example.com ");
  s.name = "   ";
  s.restore = true;  // no remembered password: cannot sign in at start
  s.group = " Clients / Company A /";
  s.startPath = " /srv/www ";
  // Sent along with a new server, both this and the bookmark below are discarded.
  s.favorite = true;
  s.bookmarks.push_back({"/etc", ""});
  auto first = storeSite(f.env, s, "typed-but-not-kept", "");
  ASSERT_TRUE(first.has_value()) << codeOf(first);
  const site& saved = *first->saved;
  EXPECT_EQ(saved.id.size(), 48u);
  EXPECT_EQ(saved.name, "files.example.com");
  EXPECT_FALSE(saved.restore);
  EXPECT_EQ(saved.group, "Clients/Company A");
  EXPECT_EQ(saved.startPath, "/srv/www");
  EXPECT_FALSE(saved.favorite) << "a new server starts without a mark";
  EXPECT_TRUE(saved.bookmarks.empty());
  EXPECT_TRUE(f.vault.entries.empty()) << "a password without remember is kept nowhere";
  EXPECT_EQ(f.file().find("typed-but-not-kept"), std::string::npos);

  // Both are set through their own actions. The edit below starts from the older answer, which has
  // neither, and the save must still keep them.
  ASSERT_TRUE(favoriteSite(f.env, saved.id, true).has_value());
  ASSERT_TRUE(bookmarkRequest(f.env, bookmarkChange::add, "remote", saved.id, "/var/www", "").has_value());
  site edit = saved;
  edit.name = "Renamed";
  edit.favorite = false;
  edit.bookmarks.clear();
  auto second = storeSite(f.env, edit, "", "");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->book.sites.size(), 1u) << "replaced in place";
  EXPECT_EQ(second->saved->name, "Renamed");
  EXPECT_TRUE(second->saved->favorite) << "favorite sent with save-site never changes the stored one";
  ASSERT_EQ(second->saved->bookmarks.size(), 1u);
  EXPECT_EQ(second->saved->bookmarks[0].name, "www");
}

TEST(SiteBook, RememberedPasswordsFollowTheServersIdentity) {
  bookFixture f;
  auto first = storeSite(f.env, server("ftp", "a.example.com", true), "pw-one", "");
  ASSERT_TRUE(first.has_value()) << codeOf(first);
  site saved = *first->saved;
  // Taken now, because the key changes with the host and could not be made from the moved server
  // later.
  const std::string oldKey = f.key(saved);
  EXPECT_EQ(f.vault.entries.at(oldKey), "pw-one");
  EXPECT_EQ(f.file().find("pw-one"), std::string::npos);

  // A new name keeps the entry: same key, no password needed.
  saved.name = "Renamed";
  ASSERT_TRUE(storeSite(f.env, saved, "", "").has_value());
  EXPECT_EQ(f.vault.entries.at(oldKey), "pw-one");

  // A new host needs a password again...
  site moved = saved;
  moved.profile.host = "b.example.com";
  // The new host gives another key, so the entry of the old host does not count.
  EXPECT_EQ(codeOf(storeSite(f.env, moved, "", "")), codes::passwordRequired);
  // ...unless a tab is signed in to that account; the key path is not compared.
  auto tab = std::make_shared<remoteConn>();
  tab->account = moved.profile;
  tab->account.key = "/elsewhere";
  tab->password = "from-tab";
  f.conns.storeConn("c-2", tab);
  // No password is typed, so the save takes the one of connection c-2 after comparing the
  // accounts, and stores it under the new key.
  auto taken = storeSite(f.env, moved, "", "c-2");
  ASSERT_TRUE(taken.has_value()) << codeOf(taken);
  EXPECT_EQ(f.vault.entries.at(f.key(*taken->saved)), "from-tab");
  EXPECT_FALSE(f.vault.entries.contains(oldKey)) << "the old entry goes";
  EXPECT_FALSE(taken->notice);

  // Typed passwords that cannot be kept.
  for (const std::string& pw : {std::string(4097, 'p'), std::string("a\nb"), std::string("a\0b", 3)})
    EXPECT_EQ(codeOf(storeSite(f.env, *taken->saved, pw, "")), codes::credentialStore);
  f.vault.failStore = true;
  EXPECT_EQ(codeOf(storeSite(f.env, *taken->saved, "fine", "")), codes::credentialStore);
  f.vault.failStore = false;

  // Turning remember off removes the entry; a failed removal is a warning.
  site forget = *taken->saved;
  forget.remember = false;
  // The book is written first; by the time the removal fails the save already stands, hence an
  // answer with a notice rather than an error.
  f.vault.failRemove = true;
  auto off = storeSite(f.env, forget, "", "");
  ASSERT_TRUE(off.has_value());
  ASSERT_TRUE(off->notice);
  EXPECT_EQ(off->notice->code, codes::credentialCleanup);
  EXPECT_TRUE(off->notice->warning);
  EXPECT_FALSE(off->saved->remember);
}

TEST(SiteBook, FailedWritesLeaveBookAndVaultAsTheyWere) {
  bookFixture f;
  auto first = storeSite(f.env, server("ftp", "a.example.com", true), "old-pw", "");
  ASSERT_TRUE(first.has_value());
  const site saved = *first->saved;
  const std::string before = f.file();
  const auto vaultBefore = f.vault.entries;
  // Takes the place of the real file write, so that the failure strikes after the vault has been
  // changed.
  f.env.replaceFile = [](const std::string&, std::string_view) -> status {
    return fail(systemError(ENOSPC, "write"));
  };

  // A new host means a new key: new-pw is stored, then taken out again, and the old entry has not
  // been touched yet.
  site moved = saved;
  moved.profile.host = "b.example.com";
  EXPECT_EQ(codeOf(storeSite(f.env, moved, "new-pw", "")), codes::siteStore);
  // The key stays the same here, so replaced-pw overwrites old-pw, which has to be put back.
  site same = saved;
  same.name = "Other";
  EXPECT_EQ(codeOf(storeSite(f.env, same, "replaced-pw", "")), codes::siteStore);
  EXPECT_EQ(codeOf(storeSite(f.env, server("sftp", "c.example.com"), "", "")), codes::siteStore);
  // The removal of the password comes after the write, so it is never reached.
  EXPECT_EQ(codeOf(forgetSite(f.env, saved.id)), codes::siteStore);
  EXPECT_EQ(codeOf(favoriteSite(f.env, saved.id, true)), codes::siteStore);
  EXPECT_EQ(f.file(), before) << "byte for byte";
  EXPECT_EQ(f.vault.entries, vaultBefore) << "a new key's entry is removed, a replaced one put back";
}

TEST(SiteBook, ChangesThatWouldOutgrowTheReaderAreRefused) {
  bookFixture f;
  // Fewer than 50 bookmarks fill this, well below the limit of 100 in one list, so the refusal
  // must come from the size.
  f.env.limits.bookBytes = 2000;
  auto first = storeSite(f.env, server("sftp", "a.example.com"), "", "");
  ASSERT_TRUE(first.has_value());
  const std::string id = first->saved->id;
  std::optional<problem> refusal;
  for (int i = 0; i < 50 && !refusal; ++i) {
    const std::string before = f.file();
    auto r = bookmarkRequest(f.env, bookmarkChange::add, "remote", id, "/folder-" + std::to_string(i), "");
    if (!r) {
      refusal = r.error();
      EXPECT_EQ(f.file(), before) << "the stored book stays as it was";
    }
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, codes::sitesTooLarge);
  EXPECT_EQ(refusal->stage, "Saved servers");
  EXPECT_LE(f.file().size(), 2000u);
  EXPECT_TRUE(listSites(f.env).has_value()) << "what was stored still reads";
  site second = server("ftp", "b.example.com", true);
  second.name = std::string(120, 'x');
  // The password goes into the vault before the size is found out, so the refusal has to take it
  // out again.
  auto big = storeSite(f.env, second, "pw", "");
  EXPECT_EQ(codeOf(big), codes::sitesTooLarge);
  EXPECT_TRUE(f.vault.entries.empty()) << "the password of a refused save goes again";
}

TEST(SiteBook, LimitDeleteLastAndDamagedFile) {
  bookFixture f;
  // Three servers fill the book, so the fourth is refused while an edit, which adds none, still
  // passes.
  f.env.limits.sites = 3;
  std::vector<site> saved;
  for (const char* host : {"a.example.com", "b.example.com", "c.example.com"}) {
    site s = server("sftp", host);
    // An SFTP server may keep this without a remembered password; an FTP server would lose it.
    s.restore = true;
    auto r = storeSite(f.env, s, "", "");
    ASSERT_TRUE(r.has_value());
    saved.push_back(*r->saved);
  }
  EXPECT_EQ(codeOf(storeSite(f.env, server("sftp", "d.example.com"), "", "")), codes::siteLimit);
  site edit = saved[2];
  edit.name = "still editable";
  EXPECT_TRUE(storeSite(f.env, edit, "", "").has_value());

  // These calls return a problem or nothing, so false is success.
  EXPECT_FALSE(markLastServer(f.env, saved[1].id));
  EXPECT_EQ(listSites(f.env)->book.last, saved[1].id);
  // A changed identity or restore turned off empties the mark.
  site off = saved[1];
  off.restore = false;
  EXPECT_EQ(storeSite(f.env, off, "", "")->book.last, "");
  EXPECT_FALSE(markLastServer(f.env, saved[0].id));
  // Deleting the marked server also empties the mark, which would otherwise name a server that is
  // gone.
  auto gone = forgetSite(f.env, saved[0].id);
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->book.last, "");
  ASSERT_EQ(gone->book.sites.size(), 2u);
  EXPECT_EQ(gone->book.sites[0].id, saved[1].id) << "order kept";
  EXPECT_EQ(codeOf(forgetSite(f.env, saved[0].id)), codes::siteNotFound);
  EXPECT_FALSE(markLastServer(f.env, saved[2].id));
  EXPECT_FALSE(clearLastServer(f.env));
  EXPECT_EQ(listSites(f.env)->book.last, "");

  writeFile(f.folder.path() + "/sites.json", "{broken");
  // Each action loads the book first or after checking its arguments, and gives up there, so the
  // damaged file is not overwritten.
  for (auto r : {listSites(f.env), storeSite(f.env, server("sftp", "e.example.com"), "", ""),
                 favoriteSite(f.env, saved[1].id, true), renameGroup(f.env, "a", "b"),
                 bookmarkRequest(f.env, bookmarkChange::list, "local", "", "", "")})
    EXPECT_EQ(codeOf(r), codes::siteStore);
  EXPECT_EQ(f.file(), "{broken") << "untouched until repaired";
  EXPECT_TRUE(markLastServer(f.env, saved[1].id)) << "a connect that stood warns";
  EXPECT_TRUE(markLastServer(f.env, saved[1].id)->warning);
  EXPECT_FALSE(markLastServer(f.env, "")) << "emptying an unreadable mark says nothing";
}

TEST(SiteBook, RenamingGroups) {
  bookFixture f;
  // "AB" begins with the same letter as "A" but is no sub-group of it, and the empty group belongs
  // to none.
  for (const char* group : {"A", "A/X", "A/X/Y", "AB", ""}) {
    site s = server("sftp", "h.example.com");
    s.group = group;
    ASSERT_TRUE(storeSite(f.env, s, "", "").has_value());
  }
  auto groups = [&] {
    std::vector<std::string> out;
    // Held in a local so that the book lives until the loop is done.
    const auto listed = listSites(f.env);
    for (const auto& s : listed->book.sites) out.push_back(s.group);
    return out;
  };
  auto moved = renameGroup(f.env, " A ", "B");
  ASSERT_TRUE(moved.has_value()) << codeOf(moved);
  EXPECT_EQ(groups(), (std::vector<std::string>{"B", "B/X", "B/X/Y", "AB", ""}));

  const std::string before = f.file();
  EXPECT_EQ(codeOf(renameGroup(f.env, "B", "C/D")), codes::siteGroup) << "B/X/Y would get four levels";
  // 99 bytes would fit alone; "/X" behind them makes 101, one over the limit.
  EXPECT_EQ(codeOf(renameGroup(f.env, "B", std::string(99, 'z'))), codes::siteGroup);
  EXPECT_EQ(codeOf(renameGroup(f.env, "Nobody", "C")), codes::groupNotFound);
  EXPECT_EQ(codeOf(renameGroup(f.env, "", "C")), codes::groupNotFound);
  // Normalises to the empty group, which is no valid new name.
  EXPECT_EQ(codeOf(renameGroup(f.env, "B", " / ")), codes::siteGroup);
  EXPECT_TRUE(renameGroup(f.env, "B", "B").has_value());
  EXPECT_EQ(f.file(), before);

  // The new paths are worked out from the old ones before any is set, so each server moves once.
  ASSERT_TRUE(renameGroup(f.env, "AB", "AB/Old").has_value()) << "into its own sub-group";
  EXPECT_EQ(groups(), (std::vector<std::string>{"B", "B/X", "B/X/Y", "AB/Old", ""}));
}

TEST(SiteBook, Bookmarks) {
  bookFixture f;
  f.env.limits.bookmarks = 3;
  auto s = storeSite(f.env, server("sftp", "h.example.com"), "", "");
  ASSERT_TRUE(s.has_value());
  const std::string id = s->saved->id;
  auto add = [&](const std::string& side, const std::string& path, const std::string& name = "") {
    return bookmarkRequest(f.env, bookmarkChange::add, side, side == "remote" ? id : "", path, name);
  };
  auto marks = [](const siteResult& r) {
    std::vector<std::string> out;
    for (const auto& b : r->marks.value()) out.push_back(b.path + "=" + b.name);
    return out;
  };

  EXPECT_EQ(marks(add("remote", "/var/www")), (std::vector<std::string>{"/var/www=www"}));
  EXPECT_EQ(marks(add("remote", "/")), (std::vector<std::string>{"/var/www=www", "/=/"}));
  const std::string once = f.file();
  // Adding the path again without a name derives "www" once more, the name already stored, so
  // there is nothing to write.
  EXPECT_EQ(marks(add("remote", "/var/www")), (std::vector<std::string>{"/var/www=www", "/=/"}));
  EXPECT_EQ(f.file(), once) << "the same bookmark again writes nothing";
  // A new name for a known path changes the bookmark where it stands; its place in the list stays.
  EXPECT_EQ(marks(add("remote", "/var/www", "Site")), (std::vector<std::string>{"/var/www=Site", "/=/"}));
  EXPECT_TRUE(add("remote", "/srv").has_value());
  EXPECT_EQ(codeOf(add("remote", "/opt")), codes::bookmarkLimit);
  EXPECT_TRUE(add("local", "/home/me").has_value()) << "each list counts on its own";

  struct row {
    const char* what;
    std::string side, siteId, path, name, code;
  };
  // The server's list is full by now, so the trailing slash row also shows that the path is
  // checked before the limit.
  const row refusals[] = {
      {"other side", "left", "", "/x", "", std::string(codes::bookmarkSide)},
      {"no server", "remote", "", "/x", "", std::string(codes::siteNotFound)},
      {"unknown server", "remote", std::string(48, '0'), "/x", "", std::string(codes::siteNotFound)},
      {"trailing slash", "remote", id, "/x/", "", std::string(codes::bookmarkPath)},
      {"relative local", "local", "", "home/me", "", std::string(codes::bookmarkPath)},
      {"long name", "local", "", "/tmp", std::string(121, 'n'), std::string(codes::bookmarkName)},
  };
  for (const auto& r : refusals)
    EXPECT_EQ(codeOf(bookmarkRequest(f.env, bookmarkChange::add, r.side, r.siteId, r.path, r.name)), r.code)
        << r.what;
  EXPECT_EQ(codeOf(bookmarkRequest(f.env, bookmarkChange::list, "left", "", "", "")), codes::bookmarkSide);

  auto listed = bookmarkRequest(f.env, bookmarkChange::list, "local", "", "", "");
  EXPECT_EQ(marks(listed), (std::vector<std::string>{"/home/me=me"}));
  // The last path was never added; removing it is a success all the same.
  for (const char* path : {"/var/www", "/", "/srv", "/not-there"})
    ASSERT_TRUE(bookmarkRequest(f.env, bookmarkChange::remove, "remote", id, path, "").has_value());
  auto none = bookmarkRequest(f.env, bookmarkChange::list, "remote", id, "", "");
  ASSERT_TRUE(none->marks.has_value()) << "an empty list rather than none";
  EXPECT_TRUE(none->marks->empty());
  EXPECT_EQ(f.file().find("\"bookmarks\""), std::string::npos) << "an emptied list leaves no key";
  EXPECT_NE(f.file().find("\"localBookmarks\""), std::string::npos);
}

TEST(SiteBook, SecretKeysChangeWithIdentityAndFolder) {
  site s = server("sftp", "h.example.com");
  s.id = std::string(48, 'a');
  const std::string k = secretKey("/data", s.id, s.profile);
  EXPECT_EQ(k.size(), 64u);
  site renamed = s;
  renamed.name = "other";
  renamed.profile.key = "/k";
  EXPECT_EQ(secretKey("/data", renamed.id, renamed.profile), k) << "name and key path are no identity";
  // Port, SSH configuration use and folder are changed one at a time, so each must alter the key
  // by itself.
  site port = s;
  port.profile.port = 2222;
  EXPECT_NE(secretKey("/data", port.id, port.profile), k);
  site config = s;
  config.profile.useSSHConfig = true;
  EXPECT_NE(secretKey("/data", config.id, config.profile), k);
  EXPECT_NE(secretKey("/elsewhere", s.id, s.profile), k);
}

}  // namespace
}  // namespace tarvolin
