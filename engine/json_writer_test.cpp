/*
 * Checks that jsonWriter gives the same text as fields::encodeText. Each case fills a record and
 * passes it to expectSameText, which encodes it both ways and compares the strings. The first test
 * covers empty, absent and nested records; the second moves characters through strings of several
 * lengths.
 */
#include "engine/json_writer.h"

#include <gtest/gtest.h>

#include "engine/records.h"

namespace tarvolin {
namespace {

// The direct writer must give byte for byte what the value-tree encoder gives.
template <class T>
void expectSameText(const T& v, const char* what) {
  EXPECT_EQ(jsonWriter::text(v), fields::encodeText(v)) << what;
}

TEST(JsonWriter, MatchesTheFieldEncoder) {
  response none;
  expectSameText(none, "empty response");

  std::string every;
  // Every ASCII byte but NUL, then two-byte and three-byte UTF-8 characters, so one string meets
  // both the escapes and the bytes above 0x7f.
  for (int c = 1; c < 128; ++c) every.push_back(static_cast<char>(c));
  every += "\xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x82\xac";

  response listed;
  listed.list.emplace();
  listed.list->path = "/tmp/x";
  listed.list->parent = "/tmp";
  listed.list->entries.emplace();
  entry plain;
  plain.name = "a";
  plain.path = "/tmp/x/a";
  plain.kind = itemKind::file;
  // The largest 64-bit unsigned value: a detour through a signed number or a double would change
  // its digits.
  plain.size = 18446744073709551615ull;
  plain.modified = -5;
  plain.sizeKnown = true;
  entry odd;
  odd.name = every;
  odd.path = "/tmp/x/" + every;
  odd.kind = itemKind::other;
  odd.link = true;
  odd.linkIssue = "broken";
  odd.sha256 = std::string(64, 'f');
  odd.mode = 0;
  entry bare;
  listed.list->entries->assign({plain, odd, bare});
  expectSameText(listed, "listing");

  response emptyList;
  emptyList.list.emplace();
  emptyList.list->entries.emplace();
  expectSameText(emptyList, "listing without entries");
  response absentList;
  absentList.list.emplace();
  expectSameText(absentList, "listing with no entry list");

  response failed;
  failed.error = makeProblem("Stage \"one\"", "CODE", "Title\twith tab", "Next\\step");
  failed.error->warning = true;
  failed.error->certificate.emplace();
  failed.error->conflict.emplace();  // an empty nested record
  failed.defaultLocalPath.emplace();
  failed.version = "0.18.0";
  failed.models = {"a", "", every};
  failed.syncProfilesImported = -1;
  expectSameText(failed, "problem and nested records");
  expectSameText(*failed.error, "problem alone");

  profile p;
  p.host = "h";
  p.port = 22;
  response withProfile;
  withProfile.profile = p;
  expectSameText(withProfile, "profile");

  queuedJob job;
  expectSameText(job, "job with no direction, which is written as empty");
  job.direction = transferDirection::relay;
  job.kind = itemKind::folder;
  expectSameText(job, "relay of a folder");
  // Equal texts could still share a wrong word or order, so this pins the literal words and the
  // place of `kind` right after `direction`.
  EXPECT_NE(jsonWriter::text(job).find(R"("direction":"relay","kind":"folder")"), std::string::npos)
      << jsonWriter::text(job);
}

// Clean text is skipped a word at a time: a byte to escape at any place of a
// word, next to others or to bytes above 0x7f, is still escaped.
TEST(JsonWriter, EscapesAtEveryPlaceOfAWord) {
  // The last entry needs no escape: space and '!' lie between the control bytes and the quote
  // (0x22), so escaping too much fails too.
  const std::string specials[] = {"\"",   "\\",   "\x01",     "\x1f",     "\n",
                                  "\"\"", "\x7f", "\xc3\xa6", "\x1f\x20", " !"};
  for (const auto& special : specials) {
    for (std::size_t length : {std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{23}}) {
      // `at` runs up to `length` itself, which appends. With length 9 and at 8, the special
      // follows eight clean bytes; with length 7, one special byte makes eight in all.
      for (std::size_t at = 0; at <= length; ++at) {
        response r;
        r.version = std::string(length, 'a').insert(at, special);
        expectSameText(r, r.version.c_str());
      }
    }
  }
}

}  // namespace
}  // namespace tarvolin
