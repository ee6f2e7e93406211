/*
 * Runs validName over one table of refused and accepted names, so a rule that becomes too strict
 * fails here just as one that becomes too loose.
 */
#include "core/names.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvolin {
namespace {

using namespace std::string_literals;

TEST(ValidName, RefusesOnlyEmptyDotsSlashAndNul) {
  struct row {
    std::string name;
    bool valid;
  };
  // The s suffix keeps what follows an embedded NUL; as a plain literal, "a\0b" would end up as
  // the valid name "a".
  const row rows[] = {
      {"", false},         {".", false},      {"..", false},      {"a/b", false},
      {"/", false},        {"a\0b"s, false},  {"\0"s, false},     {"x\0"s, false},
      {"...", true},       {".hidden", true}, {" x ", true},      {"a\\b", true},
      {"12:30.log", true}, {"CON", true},     {"\xff\xfe", true}, {"tab\there", true},
  };
  for (const auto& r : rows) EXPECT_EQ(validName(r.name), r.valid) << '"' << r.name << '"';
}

}  // namespace
}  // namespace tarvolin
