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
    const char* code;
  };
  const row rows[] = {
      {"sftp 2", sftpStatus(2), "List", "SFTP_PATH_NOT_FOUND"},
      {"sftp 3", sftpStatus(3), "List", "SFTP_PERMISSION_DENIED"},
      {"sftp 4", sftpStatus(4), "List", "SFTP_STATUS_4"},
      {"sftp inside local", wrapError("copy", sftpStatus(2)), "List", "SFTP_PATH_NOT_FOUND"},
      {"exists", systemError(EEXIST, "link"), "Check destination", "DESTINATION_EXISTS"},
      {"denied", systemError(EACCES, "open"), "List", "LOCAL_PERMISSION_DENIED"},
      {"missing", wrapError("list", systemError(ENOENT, "open")), "List", "LOCAL_PATH_NOT_FOUND"},
      {"eof", makeError(errorKind::endOfInput, "eof"), "List", "CONNECTION_CLOSED"},
      {"pipe", systemError(EPIPE, "write"), "List", "CONNECTION_CLOSED"},
      {"other", makeError(errorKind::other, "x"), "List", "OPERATION_FAILED"},
  };
  for (const auto& r : rows) {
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
  both.cause = std::make_shared<const error>(chain);
  EXPECT_EQ(explain("S", both).code, "LOCAL_PATH_NOT_FOUND");
  EXPECT_EQ(explain("S", outer).code, "CONNECTION_CLOSED");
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

TEST(RandomToken, IsFortyEightLowerHexDigits) {
  for (int i = 0; i < 50; ++i) {
    auto t = randomToken();
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->size(), 48u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(*randomToken(), *randomToken());
}

}  // namespace
}  // namespace tarvolin
