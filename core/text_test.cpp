#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvolin {
namespace {

TEST(Text, LineBreaksAndControlCharacters) {
  struct row {
    std::string text;
    bool breaks;
    bool control;
  };
  const row rows[] = {
      {"plain name", false, false},
      {"", false, false},
      {"a\rb", true, true},
      {"a\nb", true, true},
      {std::string("a\0b", 3), true, true},
      {"tab\there", false, true},
      {"del\x7f", false, true},
      {"c1 \xc2\x85 next line", false, true},
      {"not c1 \xc2\xa0 no-break space", false, false},
      {"\xc3\xa6\xc3\xb8\xc3\xa5 Danish", false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(breaksLine(r.text), r.breaks) << r.text;
    EXPECT_EQ(hasControlCharacter(r.text), r.control) << r.text;
  }
}

}  // namespace
}  // namespace tarvolin
