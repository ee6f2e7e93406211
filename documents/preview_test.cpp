/*
 * Tests the header readers and the classifier on files built in memory. The small builders write
 * just enough of each format for its header to be read, and the tables use them whole, cut short
 * or with one field spoilt. The first tests cover signatures and sizes, the later ones the SVG
 * rule, the early size check, classifyPreview as a whole and the encoded record.
 */
#include "documents/preview.h"

#include <gtest/gtest.h>

#include <string>

#include "documents/image_header.h"
#include "sftp/keyscan.h"

namespace tarvolin {
namespace {

using namespace std::string_literals;

// High byte first, as PNG stores its numbers: 13 becomes 00 00 00 0D. The casts keep just the low
// eight bits of each shift.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Low byte first, as GIF and WebP store theirs: 640 is 0x0280 and becomes 80 02. Bits above the
// sixteenth are dropped, which le24 relies on.
std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

std::string le24(std::uint32_t v) { return le16(v) + static_cast<char>(v >> 16); }

// A PNG cut after its IHDR chunk: enough for the header, no pixels.
std::string png(std::uint32_t w, std::uint32_t h, char depth = 8, char colour = 6) {
  // These are 33 bytes: 8 of signature, 4 of length, 4 of type, 13 of data and 4 of checksum. The
  // checksum is written as zero, so the rows expecting a size hold only while the reader does not
  // verify it. The s suffix keeps NUL bytes that would end a plain literal.
  return "\x89PNG\r\n\x1a\n"s + be32(13) + "IHDR" + be32(w) + be32(h) + depth + colour + "\0\0\0"s + be32(0);
}

// A JPEG with an application segment before its baseline frame header.
std::string jpeg(std::uint32_t w, std::uint32_t h) {
  // The segment length 0x0010 counts its own two bytes and the 14 that follow. The frame length
  // 0x0011 is 17: two for itself, one of precision, four of size, one component count and nine
  // bytes for three components. The height comes before the width.
  return "\xFF\xD8"s + "\xFF\xE0"s + "\x00\x10"s + "JFIF\0\x01\x01\0\0\x01\0\x01\0\0"s + "\xFF\xFF\xC0"s +
         "\x00\x11\x08"s + static_cast<char>(h >> 8) + static_cast<char>(h) + static_cast<char>(w >> 8) +
         static_cast<char>(w) + "\x03"s + std::string(9, '\x01') + "\xFF\xD9"s;
}

// The first of the three closing bytes holds the flags; zero there announces no colour table, so
// the file may end here.
std::string gif(std::uint32_t w, std::uint32_t h) { return "GIF89a" + le16(w) + le16(h) + "\0\0\0"s; }

std::string webp(std::string chunk, std::string body) {
  std::string out = "RIFF" + std::string(4, '\0') + "WEBP" + chunk + std::string(4, '\0') + body;
  // The body starts at offset 20, so ten bytes of it reach 30. Shorter bodies are padded with
  // zeros to that length and longer ones keep theirs.
  out.resize(std::max<std::size_t>(out.size(), 30), '\0');
  return out;
}

// WebP needs all 12 bytes for its type, since RIFF alone also begins other formats, as the WAVE
// row shows.
TEST(ImageHeader, TypesBySignature) {
  const struct {
    std::string bytes, mime;
  } rows[] = {
      {png(1, 1), "image/png"},
      {"\x89PNG\r\n\x1a"s, ""},  // one byte short of the signature
      {"\xFF\xD8\xFF"s, "image/jpeg"},
      {"\xFF\xD8"s, ""},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"GIF88a", ""},
      {"RIFF\0\0\0\0WEBP"s, "image/webp"},
      {"RIFF\0\0\0\0WAVE"s, ""},
      {"RIFF\0\0\0\0WEB"s, ""},
      {"<svg/>", ""},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(imageMIME(r.bytes), r.mime) << ::testing::PrintToString(r.bytes);
}

// The lossy row sets the top two bits of its width field and still expects 640, so they must be
// masked off. In the lossless row 299 is split: its low two bits, 3, go above the 14 bits of the
// width and the rest, 74, into the next word; 74 * 4 + 3 is 299 again, and one more gives the
// height 300.
TEST(ImageHeader, WebPSizesFromTheFirstChunk) {
  const struct {
    const char* what;
    std::string bytes;
    imageSize size;
  } rows[] = {
      {"lossy", webp("VP8 ", "\0\0\0"s + "\x9D\x01\x2A"s + le16(0xC000 | 640) + le16(480)), {640, 480}},
      {"lossy without its start code",
       webp("VP8 ", "\0\0\0"s + "\x9D\x01\x2B"s + le16(640) + le16(480)),
       {0, 0}},
      // 14 bits each, less one: 400 x 300.
      {"lossless", webp("VP8L", "\x2F"s + le16(399 | ((299 & 3) << 14)) + le16(299 >> 2)), {400, 300}},
      {"lossless without its signature byte", webp("VP8L", "\x2E"s + le16(399) + le16(0)), {0, 0}},
      {"extended", webp("VP8X", std::string(4, '\0') + le24(1919) + le24(1079)), {1920, 1080}},
      {"unknown chunk", webp("ALPH", std::string(20, '\x7F')), {0, 0}},
      {"shorter than its first chunk", "RIFF\0\0\0\0WEBPVP8X"s, {0, 0}},
  };
  for (const auto& r : rows) EXPECT_EQ(webpSize(r.bytes), r.size) << r.what;
}

// The cut PNG ends at byte 20, after the width and before the height. The overlong JPEG segment
// claims 0x40 bytes where six remain, its length included. The GIF flag byte 0x87 announces 256
// colours of three bytes, and none follow.
TEST(ImageHeader, DimensionsOrNothingForDamagedHeaders) {
  const struct {
    const char* what;
    std::string bytes;
    std::optional<imageSize> size;
  } rows[] = {
      {"png", png(8000, 5000), imageSize{8000, 5000}},
      {"png of zero width", png(0, 5), std::nullopt},
      {"png above 31 bits", png(0x80000000u, 1), std::nullopt},
      {"png with a depth its colour type refuses", png(4, 4, 4, 6), std::nullopt},
      {"png cut inside IHDR", png(4, 4).substr(0, 20), std::nullopt},
      {"png whose first chunk is not IHDR", "\x89PNG\r\n\x1a\n"s + be32(13) + "IDAT" + std::string(17, '\1'),
       std::nullopt},
      {"jpeg after a fill byte and an application segment", jpeg(1024, 768), imageSize{1024, 768}},
      {"jpeg signature alone", "\xFF\xD8\xFF"s, std::nullopt},
      {"jpeg whose segment runs past the end", "\xFF\xD8\xFF\xE0\x00\x40JFIF"s, std::nullopt},
      {"jpeg that starts its scan before a frame", "\xFF\xD8\xFF\xDA\x00\x02"s, std::nullopt},
      {"jpeg with a zero height", jpeg(10, 0), std::nullopt},
      {"gif", gif(320, 200), imageSize{320, 200}},
      {"gif without its announced colour table", "GIF89a"s + le16(2) + le16(2) + "\x87\0\0"s, std::nullopt},
      {"gif cut in its screen", "GIF89a\x10\0"s, std::nullopt},
      {"not an image", "hello", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(decodeImageHeader(r.bytes), r.size) << r.what;
}

TEST(Preview, SvgByNameAndLeadingText) {
  const struct {
    const char* name;
    std::string text;
    bool svg;
  } rows[] = {
      {"Logo.SVG", "\xEF\xBB\xBF\n\n<?xml version=\"1.0\"?>\n<SVG xmlns=\"http://www.w3.org/2000/svg\"/>\n",
       true},
      {"a.svg", "  <svg/>  ", true},
      {"a.txt", "<svg/>", false},
      {"a.svg", "note <svg/>", false},
      {"a.svg", "", false},
      {"a.svg", "<html></html>", false},
      {"svg", "<svg/>", false},
      {"a.svg.bak", "<svg/>", false},
      {"dir.svg/a", "<svg/>", false},
  };
  for (const auto& r : rows) EXPECT_EQ(isSVG(r.name, r.text), r.svg) << r.name << " " << r.text;
}

// The size is only a number here, so the 10 MiB edge is tested without building such a file.
TEST(Preview, HeaderCheckRefusesLargeTextBeforeItIsRead) {
  previewLimits lim;
  const struct {
    std::string header;
    std::int64_t size;
    bool allowed;
  } rows[] = {
      {"plain text", lim.maxTextBytes, true},
      {"plain text", lim.maxTextBytes + 1, false},
      {png(1, 1).substr(0, 12), lim.maxTextBytes + 1, true},
      {png(1, 1).substr(0, 12), lim.maxBytes, true},
      {png(1, 1).substr(0, 12), lim.maxBytes + 1, false},
  };
  for (const auto& r : rows) {
    auto refused = previewAllowed(r.header, r.size, lim);
    EXPECT_EQ(!refused, r.allowed) << r.size;
    if (refused) {
      EXPECT_EQ(refused->code, codes::previewTooLarge);
      EXPECT_EQ(refused->title, "This file is too large to preview");
    }
  }
}

TEST(Preview, ClassifiesImagesTextAndTheRest) {
  previewLimits small;
  small.maxBytes = 4096;
  small.maxTextBytes = 64;
  // This makes 4129 bytes, 33 over the small byte limit. Its first 4096 still hold the whole
  // header, and being above the 64-byte text limit they show that images are not bound by that
  // one.
  const std::string bigPNG = png(2, 2) + std::string(4096, '\0');
  const struct {
    const char* what;
    std::string name, bytes;
    previewLimits lim;
    std::string code = {}, title = {};  // empty code: a preview
    std::string mime = {};              // empty: a text preview
    std::int64_t width = 0, height = 0;
  } rows[] = {
      {"png at the pixel limit", "a.png", png(8000, 5000), {}, "", "", "image/png", 8000, 5000},
      {"png above it",
       "a.png",
       png(8001, 5000),
       {},
       std::string(codes::previewTooLarge),
       "This image is too large to preview"},
      {"jpeg", "photo.jpg", jpeg(30, 20), {}, "", "", "image/jpeg", 30, 20},
      {"jpeg signature without a header",
       "a.jpg",
       "\xFF\xD8\xFF\xE0garbage"s,
       {},
       std::string(codes::previewBinary),
       "This image could not be read"},
      {"gif", "a.gif", gif(3, 4), {}, "", "", "image/gif", 3, 4},
      {"short webp", "a.webp", "RIFF\0\0\0\0WEBPVP8 "s, {}, "", "", "image/webp", 0, 0},
      {"image above the byte limit", "a.png", bigPNG, small, std::string(codes::previewTooLarge),
       "This image is too large to preview"},
      {"image at the byte limit", "a.png", bigPNG.substr(0, 4096), small, "", "", "image/png", 2, 2},
      {"text at the text limit", "a.txt", std::string(64, 'x'), small, "", ""},
      {"text above it", "a.txt", std::string(65, 'x'), small, std::string(codes::previewTooLarge),
       "This file is too large to preview"},
      {"text with a NUL",
       "a.txt",
       "a\0b"s,
       {},
       std::string(codes::previewBinary),
       "This is not a supported file"},
      {"bytes that are not UTF-8",
       "a.txt",
       "caf\xE9",
       {},
       std::string(codes::previewBinary),
       "This is not a supported file"},
      {"empty file", "empty.svg", "", {}, "", ""},
      {"text with its BOM and line ends", "a.txt", "\xEF\xBB\xBFone\r\ntwo\r"s, {}, "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto got = classifyPreview(r.name, r.bytes, r.lim);
    if (!r.code.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, r.code);
      EXPECT_EQ(got.error().title, r.title);
      EXPECT_EQ(got.error().stage, "Preview file");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().title;
    EXPECT_EQ(got->size, static_cast<std::int64_t>(r.bytes.size()));
    if (r.mime.empty()) {
      EXPECT_FALSE(got->image.has_value());
      // The byte-order mark and the carriage returns must survive as they came.
      EXPECT_EQ(got->text, r.bytes);
      // Holds for "empty.svg" as well, since empty text does not count as SVG.
      EXPECT_FALSE(got->svg);
      continue;
    }
    ASSERT_TRUE(got->image.has_value());
    EXPECT_EQ(got->image->mime, r.mime);
    EXPECT_EQ(got->image->width, r.width);
    EXPECT_EQ(got->image->height, r.height);
    EXPECT_EQ(got->text, "");
    std::string decoded;
    ASSERT_TRUE(sftp::decodeBase64(got->image->data, decoded));
    EXPECT_EQ(decoded, r.bytes);
  }
}

TEST(Preview, SvgTextCarriesItsFlagAndTheRecordItsKeys) {
  auto got =
      classifyPreview("icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->svg);
  EXPECT_FALSE(got->image.has_value());
  // The svg key is written only when true and image only when set, while text and size stay even
  // when empty or zero. The size counts the 66 raw bytes, not the escaped text.
  EXPECT_EQ(
      fields::encodeText(*got),
      R"({"text":"<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>","size":66,"svg":true})");
  auto empty = classifyPreview("empty.txt", "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(fields::encodeText(*empty), R"({"text":"","size":0})");
}

}  // namespace
}  // namespace tarvolin
