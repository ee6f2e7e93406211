/*
 * Checks the text codec through tables of byte strings: what decoding reports about a file, what
 * it refuses, what encoding writes, and that the two undo each other. Expected sizes and digests
 * are computed from the raw input, so a codec that measured the converted text instead would fail.
 * The limit is tested from both sides, with inputs built from maxTextBytes itself.
 */
#include "documents/text_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "core/digest.h"

namespace tarvolin {
namespace {

using namespace std::string_literals;

TEST(TextCodec, LineEndingsByteOrderMarkAndCensus) {
  // The rows with several kinds of break pin the ties: one CR and one LF give LF, while CR CR LF
  // counts one cr and one crlf and gives CRLF. A mark sets `bom` only at the very start; further
  // in, it stays part of the text.
  const struct {
    const char* what;
    std::string bytes;
    std::string text, lineEnding;
    bool mixed, bom;
  } rows[] = {
      {"LF", "a\nb\n", "a\nb\n", "LF", false, false},
      {"CRLF", "a\r\nb\r\n", "a\nb\n", "CRLF", false, false},
      {"a lone CR", "a\rb", "a\nb", "CR", false, false},
      {"two CRLF and one LF", "a\r\nb\r\nc\n", "a\nb\nc\n", "CRLF", true, false},
      {"one CR and one LF", "a\rb\n", "a\nb\n", "LF", true, false},
      {"one CRLF and two CR", "a\r\nb\rc\r", "a\nb\nc\n", "CR", true, false},
      {"one of each", "a\r\nb\nc\r", "a\nb\nc\n", "CRLF", true, false},
      {"CR CR LF", "\r\r\n", "\n\n", "CRLF", true, false},
      {"no line break", "just text", "just text", "LF", false, false},
      {"no final break", "a\r\nb", "a\nb", "CRLF", false, false},
      {"empty", "", "", "LF", false, false},
      {"a BOM", "\xEF\xBB\xBFhi\r\n", "hi\n", "CRLF", false, true},
      {"a BOM alone", "\xEF\xBB\xBF", "", "LF", false, true},
      {"a BOM in the middle stays text", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF", "LF", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto doc = decodeText(r.bytes);
    ASSERT_TRUE(doc.has_value()) << doc.error().code;
    EXPECT_EQ(doc->text, r.text);
    EXPECT_EQ(doc->lineEnding, r.lineEnding);
    EXPECT_EQ(doc->mixed, r.mixed);
    EXPECT_EQ(doc->bom, r.bom);
    // For the row with a BOM and \"hi\" this is 7 bytes, although the decoded text has 3.
    EXPECT_EQ(doc->size, static_cast<std::int64_t>(r.bytes.size()));
    EXPECT_EQ(doc->sha256, sha256Hex(r.bytes));
    EXPECT_EQ(doc->encoding, "UTF-8");
  }
}

TEST(TextCodec, RefusesBinaryInvalidAndOversizedFiles) {
  // The s suffix keeps the embedded NUL: a plain literal would end the string there, and the row
  // would hold valid text.
  const struct {
    const char* what;
    std::string bytes;
    std::string_view code;
  } rows[] = {
      {"a NUL", "a\0b"s, codes::textBinary},
      {"a NUL after the BOM", "\xEF\xBB\xBF\0"s, codes::textBinary},
      {"Latin-1", "caf\xE9", codes::textEncoding},
      {"a cut sequence", "\xE2\x82", codes::textEncoding},
      {"an overlong slash", "\xC0\xAF", codes::textEncoding},
      {"one byte over the limit", std::string(maxTextBytes + 1, 'x'), codes::textTooLarge},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto doc = decodeText(r.bytes);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().code, r.code);
    EXPECT_EQ(doc.error().stage, "Edit text");
  }
  // Exactly the limit is accepted, which together with the row one byte longer fixes the boundary.
  EXPECT_TRUE(decodeText(std::string(maxTextBytes, 'x')).has_value());
}

TEST(TextCodec, EncodesTheChosenEndingAndRefusesWhatCannotBeSaved) {
  // Names of endings match exactly, so \"crlf\" is refused like an empty one. In the last two rows
  // the text itself fits: maxTextBytes - 1 letters and a break reach the limit as LF but pass it
  // by one as CRLF, and maxTextBytes - 2 letters pass it by one with the 3-byte mark.
  const struct {
    const char* what;
    std::string text;
    bool bom;
    std::string lineEnding;
    std::string bytes;      // expected on success
    std::string_view code;  // empty: success
  } rows[] = {
      {"LF", "a\nb", false, "LF", "a\nb", {}},
      {"CRLF", "a\nb\n", false, "CRLF", "a\r\nb\r\n", {}},
      {"CR", "a\nb\n", false, "CR", "a\rb\r", {}},
      {"stray breaks made one kind first", "a\r\nb\rc\n", false, "CRLF", "a\r\nb\r\nc\r\n", {}},
      {"with a BOM", "hi", true, "LF", "\xEF\xBB\xBFhi", {}},
      {"empty with a BOM", "", true, "CRLF", "\xEF\xBB\xBF", {}},
      {"an unknown ending", "a", false, "crlf", "", codes::invalidText},
      {"no ending", "a", false, "", "", codes::invalidText},
      {"a NUL", "a\0"s, false, "LF", "", codes::textBinary},
      {"invalid UTF-8", "\xFF", false, "LF", "", codes::textBinary},
      {"at the limit", std::string(maxTextBytes, 'x'), false, "LF", std::string(maxTextBytes, 'x'), {}},
      {"over the limit only by its CRLF endings", std::string(maxTextBytes - 1, 'x') + "\n", false, "CRLF",
       "", codes::textTooLarge},
      {"over the limit only by its BOM", std::string(maxTextBytes - 2, 'x'), true, "LF", "",
       codes::textTooLarge},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto bytes = encodeText(r.text, r.bom, r.lineEnding);
    if (r.code.empty()) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error().code;
      EXPECT_EQ(*bytes, r.bytes);
    } else {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error().code, r.code);
    }
  }
}

TEST(TextCodec, AFileSavedAsItWasReadComesBackByteForByte) {
  // Each input uses at most one kind of line break, which the exact round trip depends on: a mixed
  // file such as a CR b LF would come back with LF for both.
  for (std::string bytes :
       {"a\nb\n"s, "a\r\nb\r\n"s, "a\rb\r"s, "\xEF\xBB\xBFx\r\ny"s, ""s, "\xEF\xBB\xBF"s}) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    auto doc = decodeText(bytes);
    ASSERT_TRUE(doc.has_value());
    // Only the text, the mark and the ending are passed on, so these three must be enough to
    // rebuild the file.
    auto again = encodeText(doc->text, doc->bom, doc->lineEnding);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, bytes);
  }
}

}  // namespace
}  // namespace tarvolin
