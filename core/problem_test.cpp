/*
 * Checks how an error chain becomes a problem for the page and how that problem is written as
 * JSON. Errors are built by hand, run through explain and compared by code and stage. Ready-made
 * problems are serialised and compared as exact text, so key order counts too. The last test
 * covers the shape of random tokens and shares nothing with the others.
 */
#include "core/problem.h"

#include <gtest/gtest.h>

namespace tarvolin {
namespace {

error sftpStatus(int status) {
  error e = makeError(errorKind::sftpStatus, "status " + std::to_string(status));
  e.status = status;
  return e;
}

TEST(Explain, MapsErrorChainsToCodes) {
  struct row {
    const char* name;
    error err;
    const char* stage;
    std::string code;
  };
  const row rows[] = {
      {"sftp 2", sftpStatus(2), "List", std::string(codes::sftpPathNotFound)},
      {"sftp 3", sftpStatus(3), "List", std::string(codes::sftpPermissionDenied)},
      {"sftp 4", sftpStatus(4), "List", codes::sftpStatus(4)},
      {"sftp inside local", wrapError("copy", sftpStatus(2)), "List", std::string(codes::sftpPathNotFound)},
      {"exists", systemError(EEXIST, "link"), "Check destination", std::string(codes::destinationExists)},
      {"denied", systemError(EACCES, "open"), "List", std::string(codes::localPermissionDenied)},
      {"missing", wrapError("list", systemError(ENOENT, "open")), "List",
       std::string(codes::localPathNotFound)},
      {"eof", makeError(errorKind::endOfInput, "eof"), "List", std::string(codes::connectionClosed)},
      {"pipe", systemError(EPIPE, "write"), "List", std::string(codes::connectionClosed)},
      {"other", makeError(errorKind::other, "x"), "List", std::string(codes::operationFailed)},
  };
  for (const auto& r : rows) {
    // Each row is explained with the stage "List", so the "exists" row, which expects "Check
    // destination", shows that the stage in the answer can differ from the caller's.
    problem p = explain("List", r.err);
    EXPECT_EQ(p.code, r.code) << r.name;
    EXPECT_EQ(p.stage, r.stage) << r.name;
    EXPECT_FALSE(p.title.empty()) << r.name;
    EXPECT_FALSE(p.next.empty()) << r.name;
  }
}

TEST(Explain, EarlierRowWinsWhenChainCarriesBoth) {
  error chain = wrapError("read", systemError(ENOENT, "open"));
  error outer = wrapError("outer", makeError(errorKind::endOfInput, "eof"));
  // not found wrapped inside end of input
  error both = makeError(errorKind::endOfInput, "eof");
  // The end of input is now the outermost error and ENOENT lies deeper, yet the not-found code is
  // expected: the order of the rules decides, not the depth in the chain.
  both.cause = std::make_shared<const error>(chain);
  EXPECT_EQ(explain("S", both).code, std::string(codes::localPathNotFound));
  EXPECT_EQ(explain("S", outer).code, std::string(codes::connectionClosed));
  // No error gives no problem, so a caller can pass an optional error straight on.
  EXPECT_FALSE(explain("S", std::optional<error>{}).has_value());
}

TEST(Problem, EncodesOnlyTheFourTextsWhenNoFlagIsSet) {
  auto text = fields::encodeText(makeProblem("Wait", "BUSY", "t", "n."));
  EXPECT_EQ(text, R"({"stage":"Wait","code":"BUSY","title":"t","next":"n."})");
  problem p = makeProblem("Wait", "BUSY", "t", "n.");
  p.warning = true;
  EXPECT_EQ(fields::encodeText(p),
            R"({"stage":"Wait","code":"BUSY","title":"t","next":"n.","warning":true})");
}

// The page words a problem from its code and these parameters alone, so each
// number or name of the English texts must be among them, and a code with
// several wordings must name the one it uses.
TEST(Problem, ParametersCarryWhatTheTextsSay) {
  using namespace std::chrono_literals;
  // The parameters text is the expected JSON as serialised, where "null" means that none were set.
  // An empty inNext matches every text, since find("") returns 0, so those rows check the
  // parameters alone.
  struct parameterCase {
    const char* what;
    problem made;
    const char* parameters;
    const char* inNext;
  };
  // Durations are stored in milliseconds, so 2min becomes 2 * 60 * 1000 = 120000 while the text
  // says "2 minutes". The mode is kept as text because a JSON number would lose its octal form:
  // 0644 is 420 in decimal.
  const parameterCase cases[] = {
      {"no parameters", problems::operationFailed("Open"), "null", ""},
      {"wording only", problems::busy(), R"({"case":"request"})", ""},
      {"a duration in milliseconds", problems::transferStalled(2min, true),
       R"({"stall":120000,"case":"folder"})", "2 minutes"},
      {"a count in the filled text", problems::transferFilterLimit(situations::transferFilterLimit::job, 20),
       R"({"count":20,"case":"job"})", "at most 20 patterns for one transfer"},
      {"an octal mode as text", problems::permissionsNotSet(0644), R"({"mode":"0644"})", "mode 0644"},
      {"a peer status", problems::sftpStatus("List", 4), R"({"status":4})", ""},
      {"two names", problems::ftpRenamedFile("a b.txt", "a_b.txt"),
       R"({"expected":"a b.txt","stored":"a_b.txt"})", "Expected a b.txt but received a_b.txt"},
      {"a count chosen in plural", problems::localNamesSkipped(3), R"({"count":3})", "3 items"},
      {"a file name", problems::settingsReset("settings.json.bad-1"), R"({"file":"settings.json.bad-1"})",
       "kept as settings.json.bad-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boost::json::serialize(c.made.parameters), c.parameters) << c.what;
    EXPECT_NE(c.made.next.find(c.inNext), std::string::npos) << c.what << ": " << c.made.next;
  }
}

TEST(Problem, ParametersAreEncodedLastAndOnlyWhenPresent) {
  problem p = problems::transferTimeLimit(std::chrono::hours(1));
  // The substring runs to the end of the record, so finding just the closing brace of the whole
  // object after the parameters proves that they come last. One hour is 3600 * 1000 = 3600000 ms.
  EXPECT_EQ(fields::encodeText(p).substr(fields::encodeText(p).find(R"(,"parameters")")),
            R"(,"parameters":{"limit":3600000}})");
  EXPECT_EQ(fields::encodeText(problems::unknownAction()).find("parameters"), std::string::npos);
  markNextReworded(p);
  EXPECT_EQ(boost::json::serialize(p.parameters), R"({"limit":3600000,"nextReworded":true})");
  problem decoded;
  ASSERT_TRUE(fields::decodeText(fields::encodeText(p), decoded));
  EXPECT_EQ(decoded.parameters, p.parameters);
}

TEST(RandomToken, IsFortyEightLowerHexDigits) {
  for (int i = 0; i < 50; ++i) {
    auto t = randomToken();
    // ASSERT ends the test here when no token was made, before t is dereferenced below.
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->size(), 48u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // 48 hex digits can carry 48 * 4 = 192 bits, so two equal draws are not to be expected by
  // chance.
  EXPECT_NE(*randomToken(), *randomToken());
}

}  // namespace
}  // namespace tarvolin
