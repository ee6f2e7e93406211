// The FTP client against a scripted stand-in server on 127.0.0.1, for the
// server behaviours that real servers here do not show (odd greetings,
// refusals of single commands, foreign PASV hosts, broken final replies).
#include "ftp/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "ftp/folders.h"
#include "ftp/scripted_ftp.h"

namespace tarvolin {
namespace {

using testing::scriptedFtp;
using testing::signInTo;

// Each row scripts one sign-in, then checks both the outcome the client reports and whether the
// server ever received PASS. The second check is separate because a sign-in can succeed without a
// password: the "user 230" row expects success with no PASS sent.
TEST(FtpSignIn, GreetingsAndUserReplies) {
  struct row {
    const char* name;
    std::string greeting;
    std::string user;       // reply to USER; empty: default
    std::string_view code;  // expected problem code; "" for success
    const char* stage;
    bool passSent;
  };
  // A 120 greeting is only preliminary, so the client has to read on, and the next reply decides:
  // 220 lets sign-in go ahead, 421 ends it. In the multi-line row the middle line carries no code
  // and still belongs to the greeting, which ends at "220 " with a blank after the code.
  const std::vector<row> rows = {
      {"120 then 220", "120 Wait a moment\r\n220 Ready\r\n", "", "", "", true},
      {"120 then 421", "120 Wait\r\n421 Too busy\r\n", "", codes::ftpConnection, "Reach FTP server", false},
      {"multi-line greeting", "220-Welcome\r\nto this server\r\n220 Ready\r\n", "", "", "", true},
      {"huge greeting", "220-" + std::string(70000, 'w') + "\r\n220 x\r\n", "", codes::ftpReplyTooLarge,
       "Reach FTP server", false},
      {"not FTP", "SSH-2.0-OpenSSH_9.2\r\n", "", codes::ftpConnection, "Reach FTP server", false},
      {"user 230", "220 Ready\r\n", "230 No password needed\r\n", "", "", false},
      {"user 530", "220 Ready\r\n", "530 Go away\r\n", codes::loginRejected, "Sign in", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedFtp s;
    s.greeting = r.greeting;
    // Set only when the row gives a reply, so the other rows keep the scripted server's own answer
    // to USER.
    if (!r.user.empty()) s.replies["USER"] = r.user;
    auto c = signInTo(s);
    if (r.code.empty()) {
      // ASSERT leaves the whole test, not just this row, so the rows after a failing one do not
      // run; the trace above names the row that stopped it.
      ASSERT_TRUE(c.has_value()) << c.error().code << " " << c.error().stage;
    } else {
      ASSERT_FALSE(c.has_value());
      EXPECT_EQ(c.error().code, r.code);
      EXPECT_EQ(c.error().stage, r.stage);
    }
    EXPECT_EQ(s.saw("PASS "), r.passSent);
  }
}

// One listing against a scripted server: what the server says, and what the
// client must make of it.
struct listingCase {
  // The cases use designated initializers, which must follow the order of these fields; a field
  // left out takes its default.
  const char* name;
  // Runs before sign-in, so it can change the replies to FEAT and OPTS as well as the limits the
  // client is created with.
  std::function<void(scriptedFtp&, ftpLimits&)> script;
  std::string_view code;                      // the problem's code; "" when the listing must succeed
  const char* stage = "";                     // the problem's stage, when given
  // Unset means the case does not check it; false is a real expectation, that the connection is
  // still open.
  std::optional<bool> closed = std::nullopt;  // the control connection afterwards
  // Compared on every success, so a case that expects success and leaves this out expects an empty
  // listing.
  std::vector<std::string> names = {};        // the entries' names in order, on success
  std::vector<std::string> sent = {};         // commands the server must have seen
  std::vector<std::string> notSent = {};
  std::optional<bool> noMLSD = std::nullopt;
  bool strict = false;
};

TEST(FtpListing, FeaturesPassiveRepliesLimitsAndFinalReplies) {
  // The cdir line describes the listed folder itself and must not show up among the entries: the
  // case using this text expects just d and a.
  const std::string mlsd = "type=cdir; /home\r\ntype=file;size=3; a\r\ntype=dir; d\r\n";
  std::string many;
  for (int i = 0; i < 200; ++i) many += "type=file;size=1; file-" + std::to_string(i) + "\r\n";
  // The last line has no blank between facts and name, so no name can be read from it. A lax
  // listing drops that line and keeps "good"; a strict one fails as a whole.
  const std::string unreadable = "type=cdir; /home\r\ntype=file; good\r\nno-blank-here\r\n";
  const std::vector<listingCase> cases = {
      {.name = "FEAT refused: try MLSD, fall back to LIST for good after 502",
       .script =
           [](scriptedFtp& s, ftpLimits&) {
             // A refused FEAT leaves the client without a feature table, so MLSD is still worth a
             // try. The 502 then sets noMLSD and the listing comes from LIST.
             s.replies["FEAT"] = "500 What\r\n";
             s.replies["MLSD"] = "502 No MLSD\r\n";
             s.listings["LIST"] = "-rw-r--r-- 1 u g 5 Jan 01 2020 a.txt\r\n";
           },
       .code = "",
       .names = {"a.txt"},
       .sent = {"MLSD"},
       .notSent = {"OPTS UTF8"},
       .noMLSD = true},
      {.name = "single-line FEAT: an empty table, LIST only",
       .script =
           [](scriptedFtp& s, ftpLimits&) {
             // Unlike a refusal, this 211 gives a table that is present but empty, which tells the
             // client that MLSD is not offered, so it goes straight to LIST.
             s.replies["FEAT"] = "211 Nothing special\r\n";
             s.listings["LIST"] = "";
           },
       .code = "",
       .notSent = {"MLSD"}},
      {.name = "UTF8 with refused OPTS; MLSD refused before data keeps the connection",
       .script =
           [](scriptedFtp& s, ftpLimits&) {
             s.replies["FEAT"] = "211-Features\r\n UTF8\r\n MLST type*;\r\n211 End\r\n";
             s.replies["OPTS UTF8 ON"] = "500 No\r\n";
             // A 550 refuses this folder, not the command, so noMLSD stays false and the problem
             // is reported instead of falling back to LIST. The refusal comes in place of the
             // preliminary reply, so the control connection is still in step and stays open.
             s.replies["MLSD"] = "550 Not allowed\r\n";
           },
       .code = "FTP_550",
       .closed = false,
       .sent = {"OPTS UTF8 ON"},
       .noMLSD = false},
      {.name = "EPSV refused on IPv4: PASV, whose host is ignored",
       .script =
           [&](scriptedFtp& s, ftpLimits&) {
             // 500 is one of the codes (500, 501, 502, 522) after which passiveAddress turns to
             // PASV on IPv4. The 421 in the next case is not among them, so there the attempt ends
             // without PASV.
             s.replies["EPSV"] = "500 No EPSV\r\n";
             // passiveAddress takes the host from the control connection's peer and just the port
             // from the reply, so the listing arrives although this host is not the scripted
             // server's.
             s.pasvHost = "10,1,2,3";
             s.listings["MLSD"] = mlsd;
           },
       .code = "",
       .names = {"d", "a"},  // folders first
       .sent = {"PASV"}},
      {.name = "EPSV 421: no PASV",
       .script = [](scriptedFtp& s, ftpLimits&) { s.replies["EPSV"] = "421 Closing\r\n"; },
       .code = codes::ftpConnection,
       .stage = "Open passive file channel",
       .notSent = {"PASV"}},
      {.name = "malformed 229",
       .script = [](scriptedFtp& s, ftpLimits&) { s.replies["EPSV"] = "229 Extended (|||0|)\r\n"; },
       .code = codes::ftpConnection,
       .closed = false},
      {.name = "server gone mid-listing: no partial listing",
       .script =
           [&](scriptedFtp& s, ftpLimits&) {
             s.listings["MLSD"] = many;
             // Entries that arrived before the break must not pass for a full folder, so the whole
             // listing fails, and the trouble in the exchange also closes the control connection.
             s.dropMidListing = true;
           },
       .code = codes::ftpConnection,
       .stage = "List server folder",
       .closed = true},
      {.name = "final 451 after a complete exchange",
       .script =
           [&](scriptedFtp& s, ftpLimits&) {
             s.listings["MLSD"] = mlsd;
             // All the data arrived, yet transferDataAt accepts just 226 or 250 as the final
             // reply; any other code fails the command and closes the control connection.
             s.finalReply = "451 Local error\r\n";
           },
       .code = "FTP_451",
       .stage = "List server folder",
       .closed = true},
      {.name = "too many entries",
       .script =
           [](scriptedFtp& s, ftpLimits& lim) {
             std::string six;
             for (int i = 0; i < 6; ++i) six += "type=file; f" + std::to_string(i) + "\r\n";
             s.listings["MLSD"] = six;
             // Six entries against a limit of five: going over fails the listing rather than
             // cutting it short.
             lim.listingEntries = 5;
           },
       .code = codes::ftpConnection,
       .stage = "List server folder"},
      {.name = "lines of up to the line limit, read a few bytes at a time and in small batches, the last "
               "without its LF",
       .script =
           [](scriptedFtp& s, ftpLimits& lim) {
             // Each line is 20 bytes with its CR LF.
             s.listings["MLSD"] = "type=file; aaaaaaa\r\ntype=file; bbbbbbb\r\ntype=file; ccccccc";
             lim.listingLineBytes = 20;
             // A 20-byte line needs at least seven reads of 3 bytes, so lines and their CR LF are
             // split across reads and have to be joined again.
             lim.listingRead = 3;
             lim.listingBatch = 7;
           },
       .code = "",
       .names = {"aaaaaaa", "bbbbbbb", "ccccccc"}},
      {.name = "a line one byte over the line limit",
       .script =
           [](scriptedFtp& s, ftpLimits& lim) {
             // The facts and blank take 11 bytes, the eight b's 8 and CR LF 2, which makes 21
             // against a limit of 20. The line before it is exactly 20 and is allowed.
             s.listings["MLSD"] = "type=file; aaaaaaa\r\ntype=file; bbbbbbbb\r\ntype=file; c\r\n";
             lim.listingLineBytes = 20;
             lim.listingRead = 3;
           },
       .code = codes::ftpConnection,
       .stage = "List server folder"},
      {.name = "an unfinished last line as long as the line limit",
       .script =
           [](scriptedFtp& s, ftpLimits& lim) {
             // The last line is 11 + 9 = 20 bytes with no LF, so it has filled the limit without
             // ending and is refused. The 18-byte unfinished line in the earlier case still fits.
             s.listings["MLSD"] = "type=file; aaaaaaa\r\ntype=file; bbbbbbbbb";
             lim.listingLineBytes = 20;
           },
       .code = codes::ftpConnection,
       .stage = "List server folder"},
      {.name = "lax listings skip unreadable lines",
       .script = [&](scriptedFtp& s, ftpLimits&) { s.listings["MLSD"] = unreadable; },
       .code = "",
       .names = {"good"}},
      {.name = "strict listings refuse unreadable lines",
       .script = [&](scriptedFtp& s, ftpLimits&) { s.listings["MLSD"] = unreadable; },
       .code = codes::ftpConnection,
       .strict = true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new server, limits and client for each case, since a client remembers refusals in noMLSD
    // and noEPSV and would carry them into the next case.
    scriptedFtp s;
    ftpLimits limits;
    k.script(s, limits);
    auto c = signInTo(s, limits);
    ASSERT_TRUE(c.has_value()) << c.error().code;
    auto l = list(context(), **c, "", k.strict);
    if (k.code.empty()) {
      ASSERT_TRUE(l.has_value()) << l.error().code << " " << l.error().stage;
      std::vector<std::string> names;
      for (const auto& e : *l->entries) names.push_back(e.name);
      EXPECT_EQ(names, k.names);
    } else {
      ASSERT_FALSE(l.has_value());
      EXPECT_EQ(l.error().code, k.code);
      // An empty stage means the case checks the code alone.
      if (*k.stage) {
        EXPECT_EQ(l.error().stage, k.stage);
      }
    }
    if (k.closed) {
      EXPECT_EQ((*c)->closed(), *k.closed);
    }
    if (k.noMLSD) {
      EXPECT_EQ((*c)->noMLSD, *k.noMLSD);
    }
    for (const auto& cmd : k.sent) EXPECT_TRUE(s.saw(cmd)) << cmd;
    for (const auto& cmd : k.notSent) EXPECT_FALSE(s.saw(cmd)) << cmd;
  }
}

// passiveAddress sets noEPSV once PASV has given a port after a refused EPSV, and later calls on
// the same client then skip EPSV. Two listings therefore cost one EPSV and two PASV.
TEST(FtpListing, AServerThatRefusedEpsvOnceIsAskedForPasvOnly) {
  scriptedFtp s;
  s.replies["EPSV"] = "500 No EPSV\r\n";
  s.listings["MLSD"] = "type=file; a\r\n";
  auto c = signInTo(s);
  ASSERT_TRUE(c.has_value()) << c.error().code;
  for (int i = 0; i < 2; ++i) {
    auto l = list(context(), **c, "");
    ASSERT_TRUE(l.has_value()) << l.error().code;
    EXPECT_EQ(l->entries->size(), 1u);
  }
  auto seen = s.seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "EPSV"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "PASV"), 2);
}

// No table and an empty table must stay distinct, because the listing code acts on the difference:
// without a table it tries MLSD, with an empty one it does not.
TEST(FtpSignIn, FeatureTables) {
  scriptedFtp refused;
  refused.replies["FEAT"] = "500 What\r\n";
  auto none = signInTo(refused);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE((*none)->features().has_value()) << "a refused FEAT gives no table";
  scriptedFtp single;
  single.replies["FEAT"] = "211 Nothing special\r\n";
  auto empty = signInTo(single);
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE((*empty)->features().has_value());
  EXPECT_TRUE((*empty)->features()->empty());
}

TEST(FtpDataChannel, RestartRefusalsAndRefusedCommands) {
  // REST refused: the command runs from the start, not restarted.
  for (const auto& [restReply, restarted] :
       std::vector<std::pair<std::string, bool>>{{"502 No restarts\r\n", false}, {"350 From 3\r\n", true}}) {
    SCOPED_TRACE(restReply);
    scriptedFtp s;
    s.replies["REST"] = restReply;
    // Both rows get the same ten bytes whatever the offset, so the restart flag passed to the
    // exchange is what tells them apart.
    s.listings["RETR"] = "0123456789";
    auto c = signInTo(s);
    ASSERT_TRUE(c.has_value());
    std::string got;
    // Starts as the opposite of the expected value, so the check below fails if the exchange never
    // runs.
    bool sawRestart = !restarted;
    auto r = transferDataAt(context(), **c, "Download", "RETR /f", 3,
                            [&](ftpDataStream& d, const std::string&, bool again) {
                              sawRestart = again;
                              char buf[64];
                              for (;;) {
                                auto n = d.read(std::span<char>(buf, sizeof buf));
                                // The end of the data also comes back as a failed read, so any
                                // failure ends the loop without a problem; a transfer cut short
                                // shows up in the comparison of got.
                                if (!n) return std::optional<problem>();
                                got.append(buf, *n);
                              }
                            });
    ASSERT_FALSE(r.trouble.has_value()) << r.trouble->code;
    EXPECT_TRUE(r.started);
    EXPECT_EQ(sawRestart, restarted);
    EXPECT_EQ(got, "0123456789");
    EXPECT_TRUE(s.saw("REST 3"));
  }
  {
    SCOPED_TRACE("RETR refused: not started, the control connection stays usable");
    scriptedFtp s;
    s.replies["RETR /missing"] = "550 No such file\r\n";
    auto c = signInTo(s);
    ASSERT_TRUE(c.has_value());
    bool ran = false;
    auto r = transferData(context(), **c, "Download", "RETR /missing",
                          [&](ftpDataStream&, const std::string&, bool) {
                            ran = true;
                            return std::optional<problem>();
                          });
    ASSERT_TRUE(r.trouble.has_value());
    EXPECT_EQ(r.trouble->code, "FTP_550");
    EXPECT_EQ(r.trouble->stage, "Download");
    // A refusal in place of the preliminary reply counts as not started, so the exchange must not
    // run.
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(ran);
    EXPECT_FALSE((*c)->closed());
    // A reply left unread on the control connection would be taken as the answer to NOOP, so
    // getting 200 shows that commands and replies are still in step.
    auto noop = (*c)->command(context(), "NOOP");
    ASSERT_TRUE(noop.has_value());
    EXPECT_EQ(noop->first, 200);
  }
}

TEST(FtpFolders, PathsLimitsStrictModeAndLinkProbes) {
  {
    scriptedFtp s;
    // Inside the quoted path a doubled quote stands for one quote, and the text after the closing
    // quote is not part of the path.
    s.replies["PWD"] = "257 \"/a \"\"b\"\" c\" is current\r\n";
    auto c = signInTo(s);
    ASSERT_TRUE(c.has_value());
    auto d = directory(context(), **c, "");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, "/a \"b\" c");
  }
  {
    scriptedFtp s;
    s.replies["PWD"] = "257 \"relative\"\r\n";
    auto c = signInTo(s);
    ASSERT_TRUE(c.has_value());
    auto d = directory(context(), **c, "");
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().code, codes::ftpConnection);
    EXPECT_EQ(d.error().stage, "Read current server path");
  }
  {
    SCOPED_TRACE("link probes beyond the budget are marked");
    scriptedFtp s;
    s.listings["MLSD"] =
        "type=OS.unix=slink:/x; l1\r\ntype=OS.unix=slink:/y; l2\r\ntype=OS.unix=slink:/z; l3\r\n";
    s.replies["CWD /home/l2"] = "550 Not a folder\r\n";
    ftpLimits lim;
    // The refused probe of l2 uses up budget just as the successful one of l1 does, so nothing is
    // left for l3, which is marked "limit" instead of "unresolved".
    lim.linkProbes = 2;
    auto c = signInTo(s, lim);
    ASSERT_TRUE(c.has_value());
    auto l = list(context(), **c, "");
    ASSERT_TRUE(l.has_value());
    // A value here would be a problem; links that cannot be followed are marked on their entries
    // and do not fail the call.
    ASSERT_FALSE(followLinks(context(), **c, *l).has_value());
    std::map<std::string, entry> m;
    // Looked up by name, as following the links can change the order of the entries.
    for (const auto& e : *l->entries) m[e.name] = e;
    EXPECT_EQ(m["l1"].kind, itemKind::folder);
    EXPECT_EQ(m["l2"].linkIssue, "unresolved");
    EXPECT_EQ(m["l3"].linkIssue, "limit");
    // An entry found to be a folder keeps its link mark.
    for (auto& [name, e] : m) EXPECT_TRUE(e.link) << name;
    EXPECT_EQ(l->entries->at(0).name, "l1");  // sorted again: the folder first
    // Probing changes the server's current folder with CWD, so the last command has to bring it
    // back to where the listing was made.
    EXPECT_EQ(s.seen().back(), "CWD /home");
  }
}

}  // namespace
}  // namespace tarvolin
