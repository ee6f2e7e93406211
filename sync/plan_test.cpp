// The checks of an update plan request, as a table of plans that pass and
// plans refused with the check that refused them, and the names as problem
// texts show them.
#include "sync/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvolin {
namespace {

// The time is fixed, so snapshots differ only in size and digest. An empty digest stands for a
// file that was not hashed, which the check accepts.
planSnapshot fileSeen(std::uint64_t size, std::string digest = {}) {
  planSnapshot s;
  s.kind = itemKind::file;
  s.size = size;
  s.sizeKnown = true;
  s.modified = 1700000000;
  s.sha256 = std::move(digest);
  return s;
}

planSnapshot folderSeen() {
  planSnapshot s;
  s.kind = itemKind::folder;
  s.modified = 1700000000;
  return s;
}

// Builds an item in the shape the check accepts for its action: creations carry only a source, a
// deletion only a target, a replacement both. Tests then spoil one field, so that field alone
// explains the refusal.
planItem step(std::string name, std::string action) {
  planItem i;
  i.name = std::move(name);
  // Copied and not moved, because the comparisons below still read it.
  i.action = action;
  if (action == "create-folder") i.source = folderSeen();
  if (action == "create-file") i.source = fileSeen(4);
  if (action == "replace") {
    i.source = fileSeen(4);
    i.target = fileSeen(3);
  }
  if (action == "delete") i.target = fileSeen(3);
  return i;
}

// A deletion from step has a file as its target; this swaps in a folder, which the rules about
// deleting a folder after its contents need.
planItem folderDeletion(std::string name) {
  planItem i = step(std::move(name), "delete");
  i.target = folderSeen();
  return i;
}

// A refusal is compared by code and situation even where the situation is empty, but `next` is
// compared only when it is set.
struct planCase {
  const char* what;
  std::vector<planItem> items;
  std::string code;       // empty: the plan passes
  std::string situation;  // the case of PLAN_INVALID and PLAN_UNCONFIRMED
  std::string next;       // when set, the next step in full
};

// Confirms exactly the replacements and deletions of `items`.
struct planFixture {
  // Optional so that a case can reset it and send a request without a plan.
  std::optional<updatePlan> plan;
  std::vector<std::string> replace, remove;
  profile account;
  std::string id = "cmp-1";
  // The names are gathered before `items` is moved into the plan; afterwards the parameter can no
  // longer be relied on.
  explicit planFixture(std::vector<planItem> items) {
    plan.emplace();
    plan->direction = transferDirection::upload;
    plan->localRoot = "/home/me/project";
    plan->remoteRoot = "/srv/www";
    for (const auto& i : items) {
      if (i.action == "replace") replace.push_back(i.name);
      if (i.action == "delete") remove.push_back(i.name);
    }
    plan->items = std::move(items);
  }
  // The request is put together anew on each call from pointers to the fixture's members, so
  // changes made after construction are what the check sees.
  std::optional<problem> check() const { return checkPlanRequest({&plan, id, &replace, &remove, &account}); }
};

// Gives "" when the parameters are no object, or when "case" is absent or no string, so a problem
// without a case matches an empty expected situation.
std::string situationOf(const problem& p) {
  if (!p.parameters.is_object()) return "";
  const auto* c = p.parameters.as_object().if_contains("case");
  return c != nullptr && c->is_string() ? std::string(c->as_string()) : "";
}

// Each case gets its own fixture, which confirms exactly that plan's replacements and deletions. A
// missing confirmation therefore cannot be what refuses an item.
TEST(PlanChecks, EveryItemIsCheckedBeforeAnythingRuns) {
  planItem upperDigest = step("a.txt", "replace");
  // The length is right and only the case of the letters is wrong. The short digest below sits on
  // the target instead, so both snapshots of a replacement are covered.
  upperDigest.source.sha256 = std::string(64, 'A');
  planItem shortDigest = step("a.txt", "replace");
  shortDigest.target->sha256 = std::string(63, 'a');
  planItem goodDigest = step("a.txt", "replace");
  goodDigest.source.sha256 = std::string(64, 'f');
  planItem deleteWithSource = step("a.txt", "delete");
  // One field that differs from its default is enough to make the source of a deletion count as
  // present.
  deleteWithSource.source.size = 1;
  planItem unknownSize = step("a.txt", "create-file");
  // The size still says 4, but without sizeKnown the check does not accept it.
  unknownSize.source.sizeKnown = false;
  planItem strange = step("a.txt", "create-file");
  // Changed after building, so the item has the full shape of a creation and only its action word
  // is wrong.
  strange.action = "move";
  planItem deleteBare = step("d", "delete");
  deleteBare.target.reset();

  // Order matters in both directions: a folder comes before what is created in it and after what
  // is deleted from it. A parent the plan does not hold is no error, as "old/a.txt" shows. In the
  // backslash case the name is three characters long, and the expected text doubles its backslash
  // because names are escaped when quoted.
  const std::vector<planCase> cases = {
      {"a plain two-element name", {step("docs/readme.txt", "create-file")}, "", "", ""},
      {"names with a colon and a device name elsewhere",
       {step("aux", "create-file"), step("a:b.txt", "create-file")},
       "",
       "",
       ""},
      {"a folder created before its file",
       {step("new", "create-folder"), step("new/a.txt", "create-file")},
       "",
       "",
       ""},
      {"a file below a folder the plan does not hold", {step("old/a.txt", "create-file")}, "", "", ""},
      {"a file deleted before its folder", {step("d/a.txt", "delete"), folderDeletion("d")}, "", "", ""},
      {"a well-formed digest", {goodDigest}, "", "", ""},
      {"no items", {}, "PLAN_INVALID", "noItems", "The plan has nothing to update."},
      {"a doubled slash", {step("a//b", "create-file")}, "PLAN_INVALID", "unsafeName", ""},
      {"a leading slash", {step("/a", "create-file")}, "PLAN_INVALID", "unsafeName", ""},
      {"a trailing slash", {step("a/", "create-file")}, "PLAN_INVALID", "unsafeName", ""},
      {"a dot element", {step("a/../b", "create-file")}, "PLAN_INVALID", "unsafeName", ""},
      {"a backslash",
       {step("a\\b", "create-file")},
       "PLAN_INVALID",
       "unsafeName",
       "A name in the plan is not a safe relative path: \"a\\\\b\""},
      {"a control character", {step("a\tb", "create-file")}, "PLAN_INVALID", "unsafeName", ""},
      {"a name twice",
       {step("a", "create-file"), step("a", "create-file")},
       "PLAN_INVALID",
       "nameTwice",
       "The plan lists \"a\" twice."},
      {"an unknown action", {strange}, "PLAN_INVALID", "unknownAction", ""},
      {"a digest in upper case", {upperDigest}, "PLAN_INVALID", "wrongShape", ""},
      {"a digest of 63 digits", {shortDigest}, "PLAN_INVALID", "wrongShape", ""},
      {"a deletion with a source", {deleteWithSource}, "PLAN_INVALID", "wrongShape", ""},
      {"a file of unknown size", {unknownSize}, "PLAN_INVALID", "wrongShape", ""},
      {"a deletion without a target", {deleteBare}, "PLAN_INVALID", "wrongShape", ""},
      {"a creation after a deletion",
       {step("a", "delete"), step("b", "create-file")},
       "PLAN_INVALID",
       "deletionNotLast",
       "Deletions must come after every other item in the plan."},
      {"a file below a folder created later",
       {step("new/a.txt", "create-file"), step("new", "create-folder")},
       "PLAN_INVALID",
       "createdAncestor",
       "The folder \"new\" must be created before \"new/a.txt\"."},
      {"a folder deleted before the file inside it",
       {folderDeletion("d"), step("d/a.txt", "delete")},
       "PLAN_INVALID",
       "deletedAncestor",
       "\"d/a.txt\" must be deleted before the folder \"d\"."},
  };
  for (const auto& c : cases) {
    planFixture f(c.items);
    auto got = f.check();
    if (c.code.empty()) {
      // The streamed parts are evaluated only when the expectation fails, and then `got` holds a
      // problem, so reading its `next` is valid.
      EXPECT_FALSE(got.has_value()) << c.what << ": " << got->next;
      continue;
    }
    // An assertion and not an expectation, because the lines below read through `got`; a failure
    // here ends the whole test, with the later cases not run.
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->code, c.code) << c.what;
    EXPECT_EQ(got->stage, "Update files") << c.what;
    EXPECT_EQ(situationOf(*got), c.situation) << c.what;
    if (!c.next.empty()) {
      EXPECT_EQ(got->next, c.next) << c.what;
    }
  }
}

// Starts from one replacement and one deletion, both confirmed, and lets each case alter a single
// part of the request around them.
TEST(PlanChecks, TheRequestAroundTheItemsIsCheckedInOrder) {
  const std::vector<planItem> items = {step("a.txt", "replace"), step("b.txt", "delete")};
  struct requestCase {
    const char* what;
    // Runs on the finished fixture, so it can overwrite the confirmations the constructor
    // gathered.
    std::function<void(planFixture&)> change;
    std::string code, situation;
  };
  const std::vector<requestCase> cases = {
      {"as confirmed", [](planFixture&) {}, "", ""},
      {"confirmed in another order", [](planFixture& f) { f.replace = {"a.txt"}; }, "", ""},
      {"no plan", [](planFixture& f) { f.plan.reset(); }, "PLAN_INVALID", "noPlan"},
      {"no id", [](planFixture& f) { f.id = ""; }, "PLAN_INVALID", "planId"},
      {"an id with a control character", [](planFixture& f) { f.id = "a\x7f"; }, "PLAN_INVALID", "planId"},
      {"an id too long", [](planFixture& f) { f.id = std::string(129, 'i'); }, "PLAN_INVALID", "planId"},
      {"another direction", [](planFixture& f) { f.plan->direction = transferDirection::relay; },
       "PLAN_INVALID", "direction"},
      {"a relative local root", [](planFixture& f) { f.plan->localRoot = "project"; }, "PLAN_INVALID",
       "roots"},
      {"a server root with a dot", [](planFixture& f) { f.plan->remoteRoot = "/srv/./www"; }, "PLAN_INVALID",
       "roots"},
      {"a replacement confirmed twice",
       [](planFixture& f) {
         // As a set this equals the plan's replacements, yet it is refused: a repeated name is not
         // taken as one confirmation.
         f.replace = {"a.txt", "a.txt"};
       },
       "PLAN_UNCONFIRMED", "replacements"},
      {"a confirmed file that is not replaced",
       [](planFixture& f) {
         // "b.txt" is in the plan, but as a deletion, so confirming it as a replacement does not
         // fit.
         f.replace = {"a.txt", "b.txt"};
       },
       "PLAN_UNCONFIRMED", "replacements"},
      {"a replacement not confirmed", [](planFixture& f) { f.replace.clear(); }, "PLAN_UNCONFIRMED",
       "replacements"},
      {"a deletion not confirmed", [](planFixture& f) { f.remove.clear(); }, "PLAN_UNCONFIRMED", "deletions"},
      {"an FTP account, checked last", [](planFixture& f) { f.account.protocol = "ftp"; }, "PLAN_UNAVAILABLE",
       ""},
  };
  for (const auto& c : cases) {
    planFixture f(items);
    c.change(f);
    auto got = f.check();
    if (c.code.empty()) {
      EXPECT_FALSE(got.has_value()) << c.what << ": " << got->next;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->code, c.code) << c.what;
    EXPECT_EQ(situationOf(*got), c.situation) << c.what;
  }

  // The item limit: exactly as many pass, one more is refused with the limit named.
  planLimits small;
  // A limit of 3 keeps the plans small. All items are creations with different names, so no
  // confirmations are needed and the fourth item breaks nothing but the limit.
  small.maxItems = 3;
  std::vector<planItem> three = {step("a", "create-file"), step("b", "create-file"),
                                 step("c", "create-file")};
  planFixture f(three);
  EXPECT_FALSE(checkPlanRequest({&f.plan, f.id, &f.replace, &f.remove, &f.account}, small).has_value());
  f.plan->items.push_back(step("d", "create-file"));
  auto over = checkPlanRequest({&f.plan, f.id, &f.replace, &f.remove, &f.account}, small);
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->next, "A plan can hold at most 3 items. Choose smaller folders.");
  // Pins the default limit, which the two calls above replace with their own.
  EXPECT_EQ(planLimits{}.maxItems, 10000u);
}

// The page sends a plan's direction and its snapshots' kinds as words; the
// decoder turns them into values once, a word outside the set becomes the
// catch-all that the check refuses with the plan's own problem, and the
// encoder writes the known words back as they came.
TEST(PlanChecks, APlansWordsDecodeToValuesAndAWordOutsideTheSetIsRefused) {
  // Puts the kind under test into a folder creation whose other fields are valid, so the word
  // alone decides the outcome.
  const auto created = [](const std::string& kind) {
    return R"({"name":"d","action":"create-folder","source":{"kind":")" + kind +
           R"(","size":0,"sizeKnown":false,"modified":1},"target":null})";
  };
  const std::string replaced =
      R"({"name":"a.txt","action":"replace","source":{"kind":"file","size":4,"sizeKnown":true,"modified":1},)"
      R"("target":{"kind":"file","size":3,"sizeKnown":true,"modified":1}})";
  const auto planText = [](const std::string& direction, const std::string& items) {
    return R"({"direction":")" + direction + R"(","localRoot":"/home/me","remoteRoot":"/srv","items":[)" +
           items + "]}";
  };
  struct wordCase {
    const char* what;
    std::string text;
    transferDirection direction;
    itemKind firstKind;
    std::string situation;  // empty: the plan passes
  };
  using d = transferDirection;
  // Two sorts of refusal meet here. "sideways", "Upload" and "link" are outside the known words
  // and decode to `other`, so case matters; "relay" and a folder creation of kind "file" decode to
  // their own values and are refused for not fitting a plan.
  const std::vector<wordCase> cases = {
      {"download, a folder and a file", planText("download", created("folder") + "," + replaced), d::download,
       itemKind::folder, ""},
      {"upload", planText("upload", replaced), d::upload, itemKind::file, ""},
      {"an unknown direction", planText("sideways", replaced), d::other, itemKind::file, "direction"},
      {"a direction in another case", planText("Upload", replaced), d::other, itemKind::file, "direction"},
      {"a relay, which a plan never is", planText("relay", replaced), d::relay, itemKind::file, "direction"},
      {"a folder of an unknown kind", planText("upload", created("link")), d::upload, itemKind::other,
       "wrongShape"},
      {"a folder that is a file", planText("upload", created("file")), d::upload, itemKind::file,
       "wrongShape"},
  };
  for (const auto& c : cases) {
    std::optional<updatePlan> plan;
    plan.emplace();
    // Decoding succeeds even for unknown words; the refusal has to come from the check further
    // down.
    ASSERT_TRUE(fields::decodeText(c.text, *plan)) << c.what;
    EXPECT_EQ(plan->direction, c.direction) << c.what;
    ASSERT_FALSE(plan->items.empty()) << c.what;
    EXPECT_EQ(plan->items[0].source.kind, c.firstKind) << c.what;
    // Confirms whatever the decoded plan replaces, so an unexpected refusal points to the words.
    // No plan here deletes anything, hence the empty `remove`.
    std::vector<std::string> replace;
    for (const auto& i : plan->items)
      if (i.action == "replace") replace.push_back(i.name);
    const std::vector<std::string> remove;
    const profile account;
    auto got = checkPlanRequest({&plan, "cmp-1", &replace, &remove, &account});
    if (!c.situation.empty()) {
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(got->code, "PLAN_INVALID") << c.what;
      EXPECT_EQ(situationOf(*got), c.situation) << c.what;
      // Refused plans stop here; only accepted ones go on to be written back.
      continue;
    }
    EXPECT_FALSE(got.has_value()) << c.what << ": " << got->next;
    // The direction and kind words are searched for in the encoded text, so the test does not
    // depend on the order in which fields are written.
    const std::string written = fields::encodeText(*plan);
    EXPECT_NE(written.find(R"("direction":")" + std::string(fields::wordOf(c.direction)) + "\""),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(R"("kind":")" + std::string(fields::wordOf(c.firstKind)) + "\""),
              std::string::npos)
        << written;
  }
}

TEST(PlanChecks, NamesInTextsAreQuotedEscapedOrLeftOut) {
  EXPECT_EQ(quoteName("docs/a.txt"), "\"docs/a.txt\"");
  // The name is say "hi" with a backslash at its end; each inner quote and the backslash gain a
  // backslash, inside the added outer quotes.
  EXPECT_EQ(quoteName("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
  // Newline and tab have short escapes; the control character 1 has none and is written as four
  // hex digits.
  EXPECT_EQ(quoteName("a\nb\tc\x01"), "\"a\\nb\\tc\\u0001\"");
  EXPECT_EQ(quoteName(std::string(201, 'x')), "an item");
  // 200 characters plus the two quotes make 202. One character more, as above, and the name is
  // left out for "an item".
  EXPECT_EQ(quoteName(std::string(200, 'x')).size(), 202u);
  // The byte 0xff never occurs in UTF-8, so this name cannot be shown as text.
  EXPECT_EQ(quoteName("bad\xff"), "an item");
  std::vector<std::string> names;
  for (int i = 1; i <= 12; ++i) names.push_back("f" + std::to_string(i));
  // Ten names are listed and the rest counted, 12 - 10 = 2. With only two names, as below, there
  // is no such ending.
  EXPECT_EQ(namesList(names), "f1, f2, f3, f4, f5, f6, f7, f8, f9, f10 and 2 more");
  names.resize(2);
  EXPECT_EQ(namesList(names), "f1, f2");
  // 4096 is the longest name accepted; the next line shows that one more is refused.
  EXPECT_TRUE(validPlanName(std::string(4096, 'n')));
  EXPECT_FALSE(validPlanName(std::string(4097, 'n')));
}

}  // namespace
}  // namespace tarvolin
