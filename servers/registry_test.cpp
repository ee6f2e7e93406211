/*
 * Exercises the registry's bookkeeping and the choice of a connect password without any network.
 * Entries are built with an account and a password but no FTP client, so replacing or removing one
 * has nothing to close. The watch callback and the vault are lambdas that record their calls,
 * which lets the tests check how often they ran as well as what came back.
 */
#include "servers/registry.h"

#include <gtest/gtest.h>

namespace tarvolin {
namespace {

profile account(const std::string& protocol, const std::string& user, const std::string& key = "") {
  profile p;
  p.protocol = protocol;
  p.host = "files.example.com";
  p.port = 22;
  p.user = user;
  p.key = key;
  return p;
}

// An entry as storeConn takes it; a new object each time, so two calls with equal arguments still
// count as different connections.
std::shared_ptr<remoteConn> made(const profile& p, const std::string& password) {
  auto c = std::make_shared<remoteConn>();
  c->account = p;
  c->password = password;
  return c;
}

TEST(ConnectionRegistry, LimitReplaceRemoveAndWatchStops) {
  // A limit of three is reached by the three ids registered below, which makes the full case cheap
  // to test.
  remoteConns conns(registryLimits{3});
  std::vector<std::string> stopped;
  conns.onStopWatches([&](const std::string& id) { stopped.push_back(id); });
  for (const char* id : {"", "c-1", "c-2"}) conns.storeConn(id, made(account("sftp", "u"), "pw"));
  EXPECT_EQ(stopped, (std::vector<std::string>{"", "c-1", "c-2"}));  // registering stops old watches too
  EXPECT_TRUE(conns.connectionFull("c-3"));
  EXPECT_FALSE(conns.connectionFull("c-1"));  // a registered tab may always reconnect
  auto replacement = made(account("sftp", "v"), "pw2");
  conns.storeConn("c-1", replacement);
  EXPECT_EQ(conns.conn("c-1"), replacement);
  conns.storeConn("c-1", replacement);  // the same connection again changes nothing
  // Three registrations and one replacement make 4; storing the same pointer again added none.
  EXPECT_EQ(stopped.size(), 4u);
  conns.storeConn("c-9", nullptr);  // nothing there: nothing stops
  EXPECT_EQ(stopped.size(), 4u);
  conns.storeConn("c-2", nullptr);
  EXPECT_EQ(stopped.back(), "c-2");
  EXPECT_FALSE(conns.conn("c-2"));
  EXPECT_FALSE(conns.connectionFull("c-3"));
  // Of the three ids, "c-2" was removed and "c-1" was replaced in place, which leaves two.
  EXPECT_EQ(conns.connectedProfiles().size(), 2u);
}

TEST(ConnectionRegistry, HeldPasswordsMatchAccountAndKey) {
  remoteConns conns;
  conns.storeConn("c-1", made(account("sftp", "u", "/keys/a"), "pw-a"));
  conns.storeConn("c-2", made(account("ftp", "u"), "pw-ftp"));
  // Registered with no password, so a matching account alone must not be enough for a hit.
  conns.storeConn("c-3", made(account("sftp", "w"), ""));
  EXPECT_EQ(conns.heldSFTPPassword(account("sftp", "u", "/keys/a")), "pw-a");
  EXPECT_EQ(conns.heldSFTPPassword(account("", "u", "/keys/a")), "pw-a");  // empty protocol is SFTP
  EXPECT_EQ(conns.heldSFTPPassword(account("sftp", "u", "/keys/b")), "");
  EXPECT_EQ(conns.heldSFTPPassword(account("ftp", "u")), "");   // FTP sessions never borrow
  EXPECT_EQ(conns.heldSFTPPassword(account("sftp", "w")), "");  // no password held
}

TEST(ConnectionRegistry, SecretComesFromTypedTabOrVault) {
  remoteConns conns;
  conns.storeConn("c-1", made(account("sftp", "u", "/keys/a"), "held"));
  selectedServer remembered{"site-1", account("sftp", "u"), "", true, false};
  selectedServer forgetful{"site-2", account("sftp", "u"), "", false, false};
  int vaultReads = 0;
  vaultReader vault = [&](const selectedServer& s) -> result<std::string> {
    ++vaultReads;
    // The fake vault knows "site-1" alone; another id gets the failure that the last row expects.
    if (s.id == "site-1") return std::string("from-vault");
    return fail(makeError(errorKind::other, "locked"));
  };
  struct row {
    const char* name;
    std::string id, typed;
    std::optional<selectedServer> selected;
    profile p;
    std::string password;  // expected; "!" for CREDENTIAL_STORE
  };
  // Still marked as remembered, so the vault is asked, but under an id it does not know.
  selectedServer broken = remembered;
  broken.id = "site-3";
  // The rows follow the order of the sources: typed text, then the tab's own connection, then the
  // vault. A changed key or another tab id rules out the held password even though the user is the
  // same.
  const std::vector<row> rows = {
      {"typed wins", "c-1", "typed", remembered, account("sftp", "u", "/keys/a"), "typed"},
      {"same tab, account and key", "c-1", "", remembered, account("sftp", "u", "/keys/a"), "held"},
      {"same tab, other key", "c-1", "", std::nullopt, account("sftp", "u", "/keys/b"), ""},
      {"other tab", "c-2", "", forgetful, account("sftp", "u", "/keys/a"), ""},
      {"vault", "c-2", "", remembered, account("sftp", "u"), "from-vault"},
      {"vault fails", "c-2", "", broken, account("sftp", "u"), "!"},
  };
  for (const auto& r : rows) {
    auto got = connectionSecret(conns, r.id, r.typed, r.selected, r.p, vault);
    if (r.password == "!") {
      ASSERT_FALSE(got.has_value()) << r.name;
      EXPECT_EQ(got.error().code, codes::credentialStore) << r.name;
      EXPECT_EQ(got.error().stage, "Sign in") << r.name;
    } else {
      ASSERT_TRUE(got.has_value()) << r.name;
      EXPECT_EQ(*got, r.password) << r.name;
    }
  }
  // Just the two vault rows get that far: the earlier ones end with a typed or held password, no
  // selected server, or one that is not remembered.
  EXPECT_EQ(vaultReads, 2);
}

}  // namespace
}  // namespace tarvolin
