/*
 * Pins down the JSON rules of the API records by feeding texts to decodeRequest and comparing the
 * exact output of the encoder. The decoding test is a table: one loop runs the rows, checks
 * acceptance or refusal, and then either inspects the decoded request or confirms that the target
 * was left alone. The encoding tests build records by hand and compare whole strings, so key
 * order, omitted keys and the difference between `null`, `[]` and a missing key are covered.
 */
#include "engine/records.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarvolin {
namespace {

TEST(DecodeRequest, StrictRules) {
  struct row {
    const char* name;
    std::string body;
    bool ok;
    // Null in rows that expect a refusal. The loop tests it before calling, since calling an empty
    // std::function throws.
    std::function<void(const request&)> check;
  };
  // The out-of-range row for `limit` uses 9223372036854775808, one more than the largest
  // std::int64_t, so it fails on range and not on form. `1.0` and `1e3` are whole in value but are
  // refused because of how they are written.
  const row rows[] = {
      {"plain", R"({"action":"heartbeat"})", true,
       [](const request& r) { EXPECT_EQ(r.action, "heartbeat"); }},
      {"keys ignore letter case", R"({"ACTION":"local","Path":"/srv","connectionID":"tab-1"})", true,
       [](const request& r) {
         EXPECT_EQ(r.action, "local");
         EXPECT_EQ(r.path, "/srv");
         EXPECT_EQ(r.connectionId, "tab-1");
       }},
      {"nested keys ignore case", R"({"profile":{"HOST":"h","Port":22}})", true,
       [](const request& r) {
         EXPECT_EQ(r.profile.host, "h");
         EXPECT_EQ(r.profile.port, 22);
       }},
      {"unknown key", R"({"action":"local","bogus":1})", false, nullptr},
      {"unknown nested key", R"({"profile":{"host":"h","nope":1}})", false, nullptr},
      {"unknown key in the source profile", R"({"sourceProfile":{"extra":true}})", false, nullptr},
      {"password is no key of a profile", R"({"profile":{"password":"x"}})", false, nullptr},
      {"integer", R"({"limit":-5})", true, [](const request& r) { EXPECT_EQ(r.limit, -5); }},
      {"fraction for an integer", R"({"limit":1.0})", false, nullptr},
      {"exponent for an integer", R"({"limit":1e3})", false, nullptr},
      {"text for an integer", R"({"limit":"1"})", false, nullptr},
      {"integer out of range", R"({"limit":9223372036854775808})", false, nullptr},
      {"port out of range for the profile", R"({"profile":{"port":99999999999999999999}})", false, nullptr},
      {"number for text", R"({"action":5})", false, nullptr},
      {"text for true/false", R"({"favorite":"true"})", false, nullptr},
      {"number for true/false", R"({"favorite":1})", false, nullptr},
      {"list for a record", R"({"profile":[]})", false, nullptr},
      {"null leaves zero values",
       R"({"action":null,"profile":null,"jobExclude":null,"limit":null,"favorite":null,"chmodMode":null})",
       true,
       [](const request& r) {
         // The target held "left over" before the call, so the empty text here also shows that an
         // accepted body replaces the whole request and does not merge into it.
         EXPECT_EQ(r.action, "");
         EXPECT_EQ(r.profile.host, "");
         EXPECT_TRUE(r.jobExclude.empty());
         EXPECT_EQ(r.limit, 0);
         EXPECT_FALSE(r.favorite);
         EXPECT_FALSE(r.chmodMode.has_value());
       }},
      {"repeated key keeps the last", R"({"action":"a","path":"/1","action":"b","PATH":"/2"})", true,
       [](const request& r) {
         EXPECT_EQ(r.action, "b");
         // `path` and `PATH` name the same field, so the later spelling wins just as an exact
         // repeat does.
         EXPECT_EQ(r.path, "/2");
       }},
      {"white space after the object", "{\"action\":\"x\"}  \n\t", true,
       [](const request& r) { EXPECT_EQ(r.action, "x"); }},
      {"second object", R"({"action":"x"} {})", false, nullptr},
      {"trailing text", R"({"action":"x"}x)", false, nullptr},
      {"cut off", R"({"action":"x")", false, nullptr},
      {"empty body", "", false, nullptr},
      {"only white space", "  ", false, nullptr},
      {"null body counts as an empty object", "null", true,
       [](const request& r) { EXPECT_TRUE(r.action.empty()); }},
      {"list body", "[]", false, nullptr},
      {"text body", "\"heartbeat\"", false, nullptr},
      {"list of texts", R"({"names":["a","b"],"jobInclude":[]})", true,
       [](const request& r) {
         EXPECT_EQ(r.names, (texts{"a", "b"}));
       }},
      {"list with a number", R"({"jobExclude":["*.tmp",1]})", false, nullptr},
      {"list with null", R"({"jobExclude":["*.tmp",null]})", true,
       [](const request& r) {
         // A null element is kept as an empty text, so the list still has two entries and
         // positions do not shift.
         EXPECT_EQ(r.jobExclude, (texts{"*.tmp", ""}));
       }},
      {"text for a list", R"({"jobExclude":"*.tmp"})", false, nullptr},
      {"object for a list", R"({"names":{}})", false, nullptr},
      {"chmodMode 0 is a value", R"({"chmodMode":0})", true,
       [](const request& r) {
         // ASSERT leaves the lambda when the optional is unset, so the next line does not read an
         // empty optional.
         ASSERT_TRUE(r.chmodMode.has_value());
         EXPECT_EQ(*r.chmodMode, 0);
       }},
      {"chmodMode absent", R"({"action":"chmod-remote"})", true,
       [](const request& r) { EXPECT_FALSE(r.chmodMode.has_value()); }},
      {"consent false is a value", R"({"consent":false})", true,
       [](const request& r) {
         ASSERT_TRUE(r.consent.has_value());
         EXPECT_FALSE(*r.consent);
       }},
      {"text that is not UTF-8", "{\"path\":\"\xff\"}", false, nullptr},
      {"escaped text", R"({"path":"\u00e9\/x"})", true,
       [](const request& r) { EXPECT_EQ(r.path, "\xc3\xa9/x"); }},
  };
  for (const auto& r : rows) {
    request out;
    out.action = "left over";
    auto got = decodeRequest(r.body, out);
    EXPECT_EQ(got.has_value(), r.ok) << r.name << (got ? "" : ": " + got.error());
    if (got && r.check) r.check(out);
    if (!got) {
      EXPECT_EQ(out.action, "left over") << r.name << ": a refused body changes nothing";
    }
  }
}

TEST(EncodeResponse, OmitsEmptyKeysInRecordOrder) {
  EXPECT_EQ(encodeResponse(response{}), "{}");

  response about;
  about.version = "0.18.0";
  about.platform = "linux";
  EXPECT_EQ(encodeResponse(about), R"({"version":"0.18.0","platform":"linux"})");

  response listed;
  // Set in a different order from the table, `error` before `list` and `notice`, so that the
  // expected text proves the order comes from the record.
  listed.error = makeProblem("S", "C", "t", "n.");
  listed.list = listing{};
  listed.list->path = "/";
  listed.list->parent = "/";
  listed.list->entries = std::vector<entry>{};
  listed.notice = makeProblem("S", "W", "t", "n.");
  listed.notice->warning = true;
  EXPECT_EQ(encodeResponse(listed),
            R"({"notice":{"stage":"S","code":"W","title":"t","next":"n.","warning":true},)"
            R"("list":{"path":"/","parent":"/","entries":[]},)"
            R"("error":{"stage":"S","code":"C","title":"t","next":"n."}})");

  response failedListing;
  // `entries` stays unset here and is written as `null`; the listing above set it to an empty list
  // and got `[]`. That keeps a failed listing apart from an empty folder.
  failedListing.list = listing{};
  EXPECT_EQ(encodeResponse(failedListing), R"({"list":{"path":"","parent":"","entries":null}})");

  response folder;
  folder.defaultLocalPath = defaultLocalPathInfo{};
  EXPECT_EQ(encodeResponse(folder), R"({"defaultLocalPath":{"path":"","available":false}})");
}

TEST(EncodeResponse, EntriesWriteTheirFixedKeysAndOnlyPresentOptionals) {
  entry e;
  e.name = "a";
  e.path = "/a";
  e.kind = itemKind::other;
  EXPECT_EQ(fields::encodeText(e),
            R"({"name":"a","path":"/a","kind":"other","size":0,"modified":0,"sizeKnown":false})");
  e.link = true;
  e.linkIssue = "broken";
  // An optional holding 0 is still written, while the first text above has no `mode` key because
  // it was unset.
  e.mode = 0;
  EXPECT_EQ(fields::encodeText(e),
            R"({"name":"a","path":"/a","kind":"other","size":0,"modified":0,"sizeKnown":false,)"
            R"("link":true,"linkIssue":"broken","mode":0})");
}

// The answer keys that refer to a list are optional lists: an answer that
// carries the list writes it even when it is empty.
#define REFERENCE_LIST_FIELDS(X)                                   \
  X(std::optional<std::vector<std::string>>, bookmarks, omitEmpty) \
  X(std::vector<std::string>, jobs, omitEmpty)
// `jobs` is a plain list and the contrast to the optional `bookmarks`: it stays empty in both
// cases below and its key does not appear in either text.
struct referenceLists {
  TARVOLIN_FIELDS(referenceLists, REFERENCE_LIST_FIELDS)
};

TEST(EncodeResponse, ReferenceListsAreWrittenEvenWhenEmpty) {
  referenceLists none;
  EXPECT_EQ(fields::encodeText(none), "{}");
  referenceLists empty;
  empty.bookmarks = std::vector<std::string>{};
  EXPECT_EQ(fields::encodeText(empty), R"({"bookmarks":[]})");
}

}  // namespace
}  // namespace tarvolin
