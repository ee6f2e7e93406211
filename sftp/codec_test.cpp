/*
 * Builds server replies as raw bytes, feeds them to the readers and checks both the values and the
 * error left behind. Most replies are put together with `fields`, so the first test compares that
 * writer with literal bytes, and the others rely on it. Error texts are compared word for word, so
 * rewording one in the codec breaks tests here.
 */
#include "sftp/codec.h"

#include <gtest/gtest.h>

namespace tarvolin::sftp {
namespace {

// One bare number in four bytes, used for flags, counts and status codes.
std::string be32(std::uint32_t v) { return fields().u32(v).take(); }

TEST(Fields, WritesBigEndianNumbersAndCountedStrings) {
  fields f;
  EXPECT_TRUE(f.empty());
  // The last string is given its length, 2, to keep the leading NUL. The total is 4 + 8 + (4 + 2)
  // + (4 + 2) = 24 bytes. The expected literal is split before "ab" because a hex escape would
  // take those letters as further digits.
  f.u32(0x01020304).u64(0x0A0B0C0D0E0F1011ULL).str("ab").blob(std::string("\0z", 2));
  EXPECT_EQ(f.bytes(), std::string("\x01\x02\x03\x04"
                                   "\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11"
                                   "\x00\x00\x00\x02"
                                   "ab"
                                   "\x00\x00\x00\x02\x00z",
                                   24));
}

TEST(Cursor, ShortInputFailsTheSlotForGoodAndYieldsZero) {
  // The count promises five bytes and three follow.
  cursor c(
      std::string("\x00\x00\x00\x05"
                  "abc",
                  7));
  EXPECT_EQ(c.str(), "");
  EXPECT_TRUE(c.failed());
  EXPECT_EQ(c.err()->kind, errorKind::endOfInput);
  EXPECT_EQ(c.u32(), 0u);  // later reads stay failed and empty
  EXPECT_TRUE(c.failed());

  // Three of four bytes do not give a partial number: the result is 0, not 1.
  cursor d(std::string("\x00\x00\x01", 3));
  EXPECT_EQ(d.u32(), 0u);
  EXPECT_TRUE(d.failed());
}

TEST(Attributes, ReadsOnlyFlaggedFieldsInOrder) {
  // size, permissions and times; the time is unsigned 32-bit.
  std::string block =
      be32(0x0000000D) + fields().u64(12345).take() + be32(0100644) + be32(7) + be32(0xFFFFFFFF);
  // Flags 0xD are size (1), permissions (4) and times (8). The 7 is the access time, which is read
  // and dropped.
  cursor c(block);
  attributes a = c.attrs();
  EXPECT_FALSE(c.failed());
  EXPECT_TRUE(a.sizeKnown);
  EXPECT_EQ(a.size, 12345u);
  EXPECT_TRUE(a.modeKnown);
  EXPECT_EQ(a.mode, 0100644u);
  // Read as signed, the same bits would be -1.
  EXPECT_EQ(a.modified, 4294967295LL);
  EXPECT_EQ(a.kind(), itemKind::file);

  // uid/gid and extended pairs are skipped; unknown flag bits carry nothing.
  std::string ext = be32(0x80000002 | 0x00000010 | 0x4) + be32(1) + be32(2) + be32(040755) + be32(2) +
                    fields().str("a").str("b").str("c").str("d").take() + "rest";
  // The flags announce owner ids, permissions and two extended pairs, plus bit 0x10, which has no
  // data. The trailing "rest" must stay unread: four bytes left over show that the reader stopped
  // exactly at the end of the block.
  cursor e(ext);
  attributes b = e.attrs();
  EXPECT_FALSE(e.failed());
  EXPECT_EQ(b.kind(), itemKind::folder);
  EXPECT_FALSE(b.sizeKnown);
  EXPECT_EQ(e.remaining(), 4u);
}

TEST(Attributes, PromisedButMissingFieldsLeaveThemUnknownAndFailTheCursor) {
  // The size flag is set but nothing follows.
  cursor c(be32(0x1));
  attributes a = c.attrs();
  EXPECT_FALSE(a.sizeKnown);
  EXPECT_TRUE(c.failed());

  // Flags 0x5 promise size and permissions, and the bytes end after the size. The size stays
  // known, yet the cursor has failed, so the record as a whole must not be used.
  cursor m(be32(0x5) + fields().u64(9).take());
  attributes b = m.attrs();
  EXPECT_TRUE(b.sizeKnown);
  EXPECT_FALSE(b.modeKnown);
  EXPECT_TRUE(m.failed());
}

TEST(Attributes, KindFollowsTheFileTypeBits) {
  struct row {
    std::uint32_t mode;
    bool known;
    const char* kind;
  };
  // In order: a folder, a file, a link, a character device, a missing mode, and a mode with
  // permission bits but no file type.
  const row rows[] = {{040700, true, "folder"}, {0100600, true, "file"}, {0120777, true, "other"},
                      {0020666, true, "other"}, {0, false, "other"},     {0644, true, "other"}};
  for (const auto& r : rows) {
    attributes a;
    a.mode = r.mode;
    a.modeKnown = r.known;
    // Qualified from the global namespace, because plain `fields` here is the class that builds
    // requests.
    EXPECT_EQ(::tarvolin::fields::wordOf(a.kind()), r.kind) << std::oct << r.mode;
  }
}

TEST(Expect, StatusAndTypeChecks) {
  struct row {
    std::uint8_t kind;
    std::string body;
    std::uint8_t want;
    const char* failure;  // empty: good
    int status;
  };
  // A zero STATUS passes where STATUS is wanted and fails where HANDLE is. The last column is 0
  // also for failures that carry no status code.
  const row rows[] = {
      {STATUS, be32(0), STATUS, "", 0},
      {STATUS, be32(0), HANDLE, "unexpected SFTP response", 0},
      {STATUS, be32(2), HANDLE, "SFTP status 2", 2},
      {STATUS, be32(4), STATUS, "SFTP status 4", 4},
      {STATUS, "\x00\x00", STATUS, "unexpected end of input", 0},
      {HANDLE, "", HANDLE, "", 0},
      {NAME, "", ATTRS, "unexpected SFTP response", 0},
  };
  for (const auto& r : rows) {
    cursor c(r.body);
    auto got = expect(r.kind, r.want, c);
    if (*r.failure == '\0') {
      EXPECT_TRUE(got.has_value()) << int(r.kind) << "/" << int(r.want);
      continue;
    }
    ASSERT_FALSE(got.has_value()) << r.failure;
    EXPECT_EQ(got.error().message, r.failure);
    // An error without a code becomes 0 here, so it cannot pass for a status error.
    EXPECT_EQ(statusOf(got.error()).value_or(0), static_cast<std::uint32_t>(r.status));
  }
}

TEST(Version, RecordsOnlyExtensionsWhoseDataIsOne) {
  // Offers both spellings of copy-data, and one name the parser does not record, which must be
  // skipped without failing the reply.
  std::string body = be32(3) + fields()
                                   .str("hardlink@openssh.com")
                                   .str("1")
                                   .str("posix-rename@openssh.com")
                                   .str("1")
                                   .str("copy-data")
                                   .str("1")
                                   .str("copy-data@openssh.com")
                                   .str("1")
                                   .str("limits@openssh.com")
                                   .str("1")
                                   .take();
  auto v = parseVersion(VERSION, cursor(body));
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_TRUE(v->hardlink);
  EXPECT_TRUE(v->atomicRename);
  EXPECT_EQ(v->copyData, "copy-data@openssh.com");  // the later pair wins

  // Data other than "1" leaves the extension off, but the version reply itself is still accepted.
  for (std::string data : {std::string("2"), std::string()}) {
    auto w = parseVersion(VERSION, cursor(be32(3) + fields().str("hardlink@openssh.com").str(data).take()));
    ASSERT_TRUE(w.has_value());
    EXPECT_FALSE(w->hardlink) << '"' << data << '"';
  }
}

TEST(Version, RefusesOtherVersionsTypesAndCutLists) {
  EXPECT_EQ(parseVersion(VERSION, cursor(be32(4))).error().message, "SFTP v3 required");
  EXPECT_EQ(parseVersion(STATUS, cursor(be32(3))).error().message, "SFTP v3 required");
  // An empty body also gives the version text, not the end-of-input error.
  EXPECT_EQ(parseVersion(VERSION, cursor("")).error().message, "SFTP v3 required");
  // A complete name, then a count of 1 with no byte after it. The reply fails although the name
  // was readable.
  auto cut = parseVersion(VERSION, cursor(be32(3) + fields().str("hardlink@openssh.com").take() + be32(1)));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, errorKind::endOfInput);
}

TEST(ReadData, EndOfFileLimitsAndStatuses) {
  auto ok = [] {
    cursor c(fields().str("abc").take());
    return readData(DATA, c, 32768);
  }();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "abc");

  // STATUS 1 is success with no data; STATUS 4 below stays an error with its code.
  cursor eof(be32(1));
  auto end = readData(STATUS, eof, 32768);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->empty());

  cursor four(be32(4));
  EXPECT_EQ(statusOf(readData(STATUS, four, 32768).error()), 4u);

  // Zero bytes of DATA are an error, so a server cannot signal end of file this way.
  cursor none(fields().str("").take());
  EXPECT_EQ(readData(DATA, none, 32768).error().message, "invalid SFTP data length");
  // One byte over the limit fails; the full 32768 below passes.
  cursor big(fields().str(std::string(32769, 'x')).take());
  EXPECT_EQ(readData(DATA, big, 32768).error().message, "invalid SFTP data length");
  cursor full(fields().str(std::string(32768, 'x')).take());
  EXPECT_EQ(readData(DATA, full, 32768)->size(), 32768u);
}

TEST(Errors, LocalErrorsKeepTheirTextAndCanBeToldApart) {
  error disk = systemError(ENOSPC, "write /tmp/x");
  error wrapped = localError(disk);
  EXPECT_EQ(wrapped.message, disk.message);
  EXPECT_TRUE(isLocalError(wrapped));
  // The original system error stays reachable through the wrapper, so callers can still recognise
  // a full disk.
  EXPECT_TRUE(wrapped.wrapsCondition(std::errc::no_space_on_device));
  EXPECT_FALSE(isLocalError(disk));
  // An ordinary wrapper around the same error lacks the tag that localError sets, so it does not
  // count as local.
  EXPECT_FALSE(isLocalError(wrapError("", disk)));
  EXPECT_EQ(protocolError(7).message, "SFTP status 7");
  EXPECT_FALSE(statusOf(disk).has_value());
}

}  // namespace
}  // namespace tarvolin::sftp
