// Sync-profile rows of server backups: which rows an import keeps and adds
// (matched to a saved server by account, names unique under case folding,
// the store's limit), and what the export gives when the store is missing or
// unreadable.
#include "sync/profile_backup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/private_file.h"
#include "sync/profiles.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

// Protocol, port and user are the same for each server made here, so whether a row from `rowFor`
// finds its server depends on the host alone.
site savedServer(std::string id, std::string host) {
  site s;
  s.id = std::move(id);
  // The name is copied from `host` before `host` is moved into the profile two lines on; the other
  // way round it would be read from a moved-from string.
  s.name = host;
  s.profile.protocol = "sftp";
  s.profile.host = std::move(host);
  s.profile.port = 22;
  s.profile.user = "ann";
  return s;
}

// Builds a row whose protocol, port and user agree with those of `savedServer`. The direction and
// `deleteExtra` are set because the import test looks for them in the stored profile.
backupSyncProfile rowFor(std::string name, std::string host) {
  backupSyncProfile r;
  r.name = std::move(name);
  r.protocol = "sftp";
  r.host = std::move(host);
  r.port = 22;
  r.user = "ann";
  r.localPath = "/home/ann/web";
  r.remotePath = "/var/www";
  r.direction = transferDirection::download;
  r.compare = "size";
  r.deleteExtra = true;
  return r;
}

TEST(SyncProfileBackup, ImportsRowsOfSavedServersOnceEachName) {
  testing::tempFolder t;
  sitebook book;
  // The two hosts differ only in letter case and s1 comes first, so the `siteId` checked below
  // tells which of the two a row was given.
  book.sites = {savedServer("s1", "one.example"), savedServer("s2", "ONE.example")};
  const std::vector<backupSyncProfile> rows = {
      rowFor("Web", "one.example"),         rowFor(" WEB ", "one.example"),    // the same name again
      rowFor("Mail", "two.example"),                                           // no saved server
      rowFor("Stra\u00DFe", "one.example"), rowFor("STRASSE", "one.example"),  // equal under folding
      rowFor("Bad", "one.example"),
  };
  std::vector<backupSyncProfile> withBad = rows;
  withBad.back().remotePath = "var/www";  // not a server folder
  auto [added, trouble] = importSyncProfileRows(t.path(), book, withBad, std::chrono::system_clock::now());
  EXPECT_FALSE(trouble.has_value());
  EXPECT_EQ(added, 2);
  auto read = readSyncProfiles(t.path());
  ASSERT_TRUE(read.has_value()) << read.error().text;
  ASSERT_EQ(read->profiles.size(), 2u);
  EXPECT_EQ(read->profiles[0].name, "Web");
  EXPECT_EQ(read->profiles[0].siteId, "s1") << "the first saved server of an account wins";
  EXPECT_TRUE(read->profiles[0].deleteExtra);
  EXPECT_EQ(read->profiles[0].direction, transferDirection::download);
  EXPECT_FALSE(read->profiles[0].schedule.has_value());
  // `rowFor` sets no id, so this one was made by the import.
  EXPECT_EQ(read->profiles[0].id.size(), 48u);
  EXPECT_EQ(read->profiles[1].name, "Stra\u00DFe");

  // Nothing new: nothing is written, and nothing is counted.
  auto [again, againTrouble] =
      importSyncProfileRows(t.path(), book, withBad, std::chrono::system_clock::now());
  EXPECT_EQ(again, 0);
  EXPECT_FALSE(againTrouble.has_value());
}

TEST(SyncProfileBackup, StopsAtTheStoresLimit) {
  testing::tempFolder t;
  sitebook book;
  book.sites = {savedServer("s1", "one.example")};
  std::vector<syncProfile> stored;
  // 99 stored profiles leave one free place below `syncProfilesMost`, which is 100.
  for (int i = 0; i < 99; ++i) {
    syncProfile p;
    p.id = "id" + std::to_string(i);
    p.name = "P" + std::to_string(i);
    // The fields have to be valid: `writeSyncProfiles` does not check them, and the reader refuses
    // a store with one bad profile.
    p.siteId = "s1";
    p.localPath = "/home/ann";
    p.remotePath = "/";
    p.direction = transferDirection::upload;
    p.compare = "size";
    stored.push_back(p);
  }
  ASSERT_TRUE(writeSyncProfiles(t.path(), stored).has_value());
  auto [added, trouble] =
      importSyncProfileRows(t.path(), book, {rowFor("A", "one.example"), rowFor("B", "one.example")},
                            std::chrono::system_clock::now());
  EXPECT_FALSE(trouble.has_value());
  // A takes the 100th place and B is left out, which is not reported as a problem.
  EXPECT_EQ(added, 1);
  EXPECT_EQ(readSyncProfiles(t.path())->profiles.size(), syncProfilesMost);
}

TEST(SyncProfileBackup, ExportsNothingWithoutAStoreAndWarnsWhenItCannotBeRead) {
  testing::tempFolder t;
  sitebook book;
  book.sites = {savedServer("s1", "one.example")};
  auto none = exportSyncProfileRows(t.path(), book);
  ASSERT_TRUE(none.has_value()) << "no store: a backup without profiles, no warning";
  EXPECT_TRUE(none->empty());
  // The text is well formed and 9 is above the highest version the reader takes, so the read fails
  // because of the version.
  ASSERT_TRUE(
      platform::writePrivateFile(joinPath(t.path(), syncProfilesFileName), "{\"version\":9,\"profiles\":[]}")
          .has_value());
  EXPECT_FALSE(exportSyncProfileRows(t.path(), book).has_value())
      << "profiles that exist but cannot be read are not dropped in silence";
}

}  // namespace
}  // namespace tarvolin
