/*
 * Checks reply assembly, FEAT parsing and passive-port reading against literal server texts.
 * Assembly cases go through one helper that reduces each outcome to a string, so success, failure
 * and an unfinished reply compare alike. The size cases sit on both sides of the default limits
 * and depend on exact byte and line counts, so changing those defaults means recomputing them.
 */
#include "ftp/reply.h"

#include <gtest/gtest.h>

namespace tarvolin {
namespace {

// Feeds whole lines (each given without terminator, sent with CR LF) and gives
// the reply, or the error text, or "incomplete".
std::string assemble(const std::vector<std::string>& lines, ftpReply* out = nullptr) {
  replyAssembler a;
  for (const auto& l : lines) {
    // The added CR LF counts towards the byte limits, which is why the size tests subtract it.
    auto r = a.feed(l + "\r\n");
    if (!r) continue;
    // The first reply or error ends the run, and lines after it are not fed.
    if (!*r) return r->error().message;
    if (out) *out = **r;
    return "ok";
  }
  return "incomplete";
}

TEST(FtpReply, MultiLineRepliesKeepTheirTexts) {
  ftpReply r;
  ASSERT_EQ(assemble({"211-first text", "no code here", "211-second text", "211 End"}, &r), "ok");
  EXPECT_EQ(r.code, 211);
  // Lines with the opening code lose their four-byte prefix, and the line without a code is kept
  // whole.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"first text", "no code here", "second text", "End"}));
  ASSERT_EQ(assemble({"220 Welcome"}, &r), "ok");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Welcome"}));
  // A different code's final line does not end the reply.
  ASSERT_EQ(assemble({"230-hi", "220 not the end", "230 done"}, &r), "ok");
  EXPECT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.last(), "done");
}

TEST(FtpReply, MalformedFirstLines) {
  struct row {
    const char* line;
    const char* result;
  };
  // The first four have a blank in fourth place and so reach the code check, where 99 and 600 fall
  // just outside 100 to 599. The others fail on length or separator before the code is read.
  const row rows[] = {
      {"22  two digits", "invalid FTP status"},
      {"abc text", "invalid FTP status"},
      {"099 low", "invalid FTP status"},
      {"600 high", "invalid FTP status"},
      {"220", "invalid FTP reply"},
      {"220x", "invalid FTP reply"},
      {"", "invalid FTP reply"},
  };
  for (const auto& r : rows) EXPECT_EQ(assemble({r.line}), r.result) << r.line;
}

TEST(FtpReply, SizeLimitsEndHostileReplies) {
  const std::string tooLarge = "FTP reply too large";
  // one line of 65537 bytes with its terminator
  EXPECT_EQ(assemble({"220 " + std::string(65537 - 6, 'x')}), tooLarge);
  // 4 bytes of prefix, 65530 of text and 2 of terminator make exactly 65536, the largest line
  // accepted.
  EXPECT_EQ(assemble({"220 " + std::string(65536 - 6, 'x')}), "ok");
  // lines that each fit but add up past 1 MiB
  std::vector<std::string> big{"211-start"};
  // Each line takes 60002 bytes with its terminator. After the 11-byte opening line, 17 of them
  // fit into 1048576 and the 18th is refused.
  for (int i = 0; i < 20; ++i) big.push_back(std::string(60000, 'y'));
  big.push_back("211 End");
  EXPECT_EQ(assemble(big), tooLarge);
  // no final line within 1000 further lines; the 1000th may still be the final one
  std::vector<std::string> many{"211-start"};
  // 999 lines leave room for one more, so "211 End" arrives as the 1000th.
  for (int i = 0; i < 999; ++i) many.push_back(" line");
  std::vector<std::string> endsInTime = many;
  endsInTime.push_back("211 End");
  EXPECT_EQ(assemble(endsInTime), "ok");
  // This takes the 1000th place without ending the reply, so the error comes before "211 End" is
  // fed.
  many.push_back(" one more");
  many.push_back("211 End");
  EXPECT_EQ(assemble(many), tooLarge);
  // The error must be recognised beneath added context, and the same text under another kind must
  // not be.
  EXPECT_TRUE(isReplyTooLarge(wrapError("read greeting", errFTPReplyTooLarge())));
  EXPECT_FALSE(isReplyTooLarge(makeError(errorKind::other, "FTP reply too large")));
}

TEST(FtpFeatures, ParsesKeywordsAndArguments) {
  auto f = parseFEAT({"Features:", " MLST type*;size*;modify*;", " UTF8", " rest stream", "  EPSV  ", "End"});
  EXPECT_EQ(f.at("MLST"), "type*;size*;modify*;");
  EXPECT_EQ(f.at("UTF8"), "");
  EXPECT_EQ(f.at("REST"), "stream");
  EXPECT_EQ(f.at("EPSV"), "");
  // Keys are stored in upper case, so these are the forms the first and last lines would have
  // taken had they been parsed.
  EXPECT_EQ(f.count("FEATURES:"), 0u);
  EXPECT_EQ(f.count("END"), 0u);
  EXPECT_TRUE(parseFEAT({"No features"}).empty());
  // Both spellings fold to one key, and the later value replaces the earlier.
  EXPECT_EQ(parseFEAT({"x", " SIZE a", " size b", "y"}).at("SIZE"), "b");
}

TEST(PassivePorts, EpsvAndPasvTexts) {
  struct row {
    const char* text;
    bool epsv;
    int port;  // 0: error
    const char* error;
  };
  // The ports 0 and 65536 lie just outside the range, "(|1||5000|)" has five fields but fills one
  // that must be empty, and the last row has its parentheses reversed.
  const row rows[] = {
      {"Entering Extended Passive Mode (|||50123|)", true, 50123, nullptr},
      {"Entering Extended Passive Mode (!!!21!)", true, 21, nullptr},
      {"Entering Extended Passive Mode (|||0|)", true, 0, "invalid EPSV port"},
      {"Entering Extended Passive Mode (|||65536|)", true, 0, "invalid EPSV port"},
      {"Entering Extended Passive Mode (|||x|)", true, 0, "invalid EPSV port"},
      {"Entering Extended Passive Mode (|1||5000|)", true, 0, "invalid EPSV reply"},
      {"Entering Extended Passive Mode (||)", true, 0, "invalid EPSV reply"},
      {"no parentheses", true, 0, "invalid EPSV reply"},
      {"Entering Passive Mode (10,0,0,7,195,80)", false, 195 * 256 + 80, nullptr},
      {"Entering Passive Mode ( 127, 0, 0, 1, 4, 1 ).", false, 1025, nullptr},
      {"Entering Passive Mode (127,0,0,1,4)", false, 0, "invalid PASV reply"},
      {"Entering Passive Mode (127,0,0,256,4,1)", false, 0, "invalid PASV reply"},
      {"Entering Passive Mode (127,0,0,1,0,0)", false, 0, "invalid PASV port"},
      {"Entering Passive Mode )127,0,0,1,4,1(", false, 0, "invalid PASV reply"},
  };
  for (const auto& r : rows) {
    auto got = r.epsv ? epsvPort(r.text) : pasvPort(r.text);
    // Zero can mark an error because neither reader returns it as a port.
    if (r.port) {
      ASSERT_TRUE(got.has_value()) << r.text;
      EXPECT_EQ(*got, r.port) << r.text;
    } else {
      // Stops the test here if a port came back, since the error is read next.
      ASSERT_FALSE(got.has_value()) << r.text;
      EXPECT_EQ(got.error().message, r.error) << r.text;
    }
  }
}

}  // namespace
}  // namespace tarvolin
