// The FTP client against real servers on 127.0.0.1: vsftpd (LIST) and
// pure-ftpd (MLSD).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "ftp/client.h"
#include "ftp/folders.h"
#include "tests/vsftpd_fixture.h"

namespace tarvolin {
namespace {

using testing::ftpTestPassword;
using testing::ftpTestUser;

// Carries no password: that comes from plainSignIn, so a test can pair this account with a wrong
// one.
profile ftpProfile(std::uint16_t port, const std::string& protocol = "ftp") {
  profile p;
  p.protocol = protocol;
  p.host = "127.0.0.1";
  p.port = port;
  p.user = ftpTestUser;
  return p;
}

ftpSignIn plainSignIn(const std::string& password = ftpTestPassword) {
  ftpSignIn s;
  s.password = password;
  return s;
}

// Copies the entries, so a map taken before followLinks does not see its changes and has to be
// built again. The listing must have its entries set, as they are dereferenced unchecked.
std::map<std::string, entry> byName(const listing& l) {
  std::map<std::string, entry> m;
  for (const auto& e : *l.entries) m[e.name] = e;
  return m;
}

// An ASSERT that fails here returns from this helper only; the calling test still runs on. The
// sizes and the mode set here are what checkDocs expects.
void fillFolder(const testing::ftpTestServer& s) {
  s.put("docs/readme.txt", "hello world\n");
  s.put("docs/name with spaces.txt", "12345");
  s.put("docs/sub/deeper.bin", std::string(1000, 'x'));
  // Set outright, so the mode check does not depend on the umask the test runs under.
  chmod((s.root() + "/docs/readme.txt").c_str(), 0640);
  // Relative targets resolve from docs itself: "sub" is the folder beside the link, while
  // "missing-target" does not exist and gives followLinks a link it cannot resolve.
  ASSERT_EQ(symlink("sub", (s.root() + "/docs/to-sub").c_str()), 0);
  ASSERT_EQ(symlink("missing-target", (s.root() + "/docs/dangling").c_str()), 0);
}

void checkDocs(const listing& l, bool modesKnown) {
  auto m = byName(l);
  // Counted first because operator[] on a map inserts a default entry for a missing name, which
  // would blur an absent file into wrong fields.
  ASSERT_EQ(m.count("readme.txt"), 1u);
  EXPECT_EQ(m["readme.txt"].kind, itemKind::file);
  // "hello world" is 11 bytes and the newline makes 12.
  EXPECT_EQ(m["readme.txt"].size, 12u);
  EXPECT_TRUE(m["readme.txt"].sizeKnown);
  EXPECT_GT(m["readme.txt"].modified, 1600000000);
  if (modesKnown) {
    // A missing mode becomes 0 and fails the comparison instead of throwing.
    EXPECT_EQ(m["readme.txt"].mode.value_or(0), 0640u);
  }
  EXPECT_EQ(m["name with spaces.txt"].size, 5u);
  EXPECT_EQ(m["name with spaces.txt"].path, l.path + "/name with spaces.txt");
  EXPECT_EQ(m["sub"].kind, itemKind::folder);
  // folders first, then names in byte order
  ASSERT_FALSE(l.entries->empty());
  // In plain byte order "dangling" would come before "sub", so this fails if folders are not put
  // first. It also holds when to-sub counts as a folder, since "sub" sorts before "to-sub".
  EXPECT_EQ(l.entries->front().name, "sub");
}

TEST(FtpClientVsftpd, SignsInListsWithListAndFollowsLinks) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  fillFolder(*server);
  context ctx;
  auto c = openFTP(ctx, plainSignIn(), ftpProfile(server->port()));
  // The streamed c.error() is evaluated only when the assertion fails, so a successful result is
  // never asked for its error.
  ASSERT_TRUE(c.has_value()) << c.error().code << " " << c.error().stage;
  // vsftpd offers no MLST, so listings go through LIST
  EXPECT_TRUE((*c)->features().has_value());
  EXPECT_FALSE((*c)->hasFeature("MLST"));
  // An empty path asks where the session stands: the sign-in folder here, and docs once the
  // listing below has moved it.
  auto home = directory(ctx, **c, "");
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(*home, server->root());

  auto l = list(ctx, **c, server->root() + "/docs");
  ASSERT_TRUE(l.has_value()) << l.error().code;
  EXPECT_EQ(l->path, server->root() + "/docs");
  EXPECT_EQ(l->parent, server->root());
  checkDocs(*l, true);
  auto m = byName(*l);
  ASSERT_EQ(m.count("to-sub"), 1u);
  // Until followLinks runs, a link is known only as a link: what it points to is open, and its
  // mode stays unset.
  EXPECT_TRUE(m["to-sub"].isSymlink);
  EXPECT_FALSE(m["to-sub"].mode.has_value());

  // The sense is reversed from list: a value here is a problem, so no value means success. The
  // listing is changed in place, hence the new map.
  ASSERT_FALSE(followLinks(ctx, **c, *l).has_value());
  m = byName(*l);
  EXPECT_TRUE(m["to-sub"].link);
  EXPECT_EQ(m["to-sub"].kind, itemKind::folder);
  EXPECT_TRUE(m["dangling"].link);
  EXPECT_EQ(m["dangling"].linkIssue, "unresolved");
  // With to-sub now a folder, the order must have been redone: sub and to-sub take the first two
  // places, ahead of the files.
  EXPECT_EQ(l->entries->at(0).kind, itemKind::folder);
  EXPECT_EQ(l->entries->at(1).kind, itemKind::folder);
  // the probes went back to the listed folder
  auto again = directory(ctx, **c, "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, server->root() + "/docs");
}

TEST(FtpClientVsftpd, RefusalsAndBrokenConnections) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  context ctx;
  auto wrong = openFTP(ctx, plainSignIn("not-the-password"), ftpProfile(server->port()));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code, codes::loginRejected);
  EXPECT_EQ(wrong.error().stage, "Sign in");

  // These give passwordRequired, not the loginRejected of a password the server refused. The
  // explicit length 5 keeps the zero byte and the x after it; without it the string would end at
  // "nul".
  for (std::string bad :
       {std::string(), std::string(4097, 'p'), std::string("line\nbreak"), std::string("nul\0x", 5)}) {
    auto r = openFTP(ctx, plainSignIn(bad), ftpProfile(server->port()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, codes::passwordRequired);
  }

  auto c = openFTP(ctx, plainSignIn(), ftpProfile(server->port()));
  ASSERT_TRUE(c.has_value());
  auto missing = list(ctx, **c, "/no/such/folder");
  ASSERT_FALSE(missing.has_value());
  // The server's reply number becomes part of the problem code, here 550.
  EXPECT_EQ(missing.error().code, "FTP_550");
  EXPECT_EQ(missing.error().stage, "Open server folder");
  // a refusal leaves the connection usable
  auto ok = (*c)->command(ctx, "NOOP");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->first, 200);
  // Sent as it stands, this would reach the server as two commands, CWD and DELE. The argument is
  // refused while the connection stays open, unlike a lost connection further down.
  auto injected = (*c)->command(ctx, "CWD /tmp\r\nDELE x");
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error().message, "invalid FTP argument");
  EXPECT_FALSE((*c)->closed());

  // Where list reports a missing folder as an error, listStart succeeds with another folder and
  // sets fellBack.
  auto start = listStart(ctx, **c, "/no/such/start");
  ASSERT_TRUE(start.has_value()) << start.error().code;
  EXPECT_TRUE(start->fellBack);
  EXPECT_EQ(start->list.path, server->root());

  // The server goes away: the next command reports the connection.
  server->stop();
  auto gone = list(ctx, **c, "");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, codes::ftpConnection);
  EXPECT_TRUE((*c)->closed());

  // Nothing listens on the port any more, so a new sign-in fails at reaching the server, a
  // different code from the one an established connection gets when it breaks.
  auto unreachable = openFTP(ctx, plainSignIn(), ftpProfile(server->port()));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().code, codes::unreachable);
  EXPECT_EQ(unreachable.error().stage, "Reach server");
}

TEST(FtpClientVsftpd, CancellingAListingClosesTheConnection) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  context ctx;
  auto c = openFTP(ctx, plainSignIn(), ftpProfile(server->port()));
  ASSERT_TRUE(c.has_value());
  // Only the child is cancelled, and before the call, so the outcome does not depend on how fast
  // the listing runs.
  context op = ctx.child();
  op.cancel();
  auto r = list(op, **c, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, codes::ftpConnection);
}

TEST(FtpClientPureFtpd, ListsWithMLSD) {
  auto server = testing::startPureFtpd();
  ASSERT_TRUE(server);
  fillFolder(*server);
  context ctx;
  auto c = openFTP(ctx, plainSignIn(), ftpProfile(server->port()));
  ASSERT_TRUE(c.has_value()) << c.error().code << " " << c.error().stage;
  EXPECT_TRUE((*c)->hasFeature("MLST"));
  auto l = list(ctx, **c, server->root() + "/docs", true);
  ASSERT_TRUE(l.has_value()) << l.error().code;
  // The feature check above shows only what the server offers; this is read after the listing,
  // when the client has had its chance to set it.
  EXPECT_FALSE((*c)->noMLSD);
  checkDocs(*l, true);
  // pure-ftpd reports links as the items they point to, so no cdir/pdir entries and no "." appear
  for (const auto& e : *l->entries) {
    EXPECT_NE(e.name, ".");
    EXPECT_NE(e.name, "..");
  }
}

}  // namespace
}  // namespace tarvolin
