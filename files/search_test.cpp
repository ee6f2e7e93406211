/*
 * Checks searching by name from the pattern up to a walk of real folders. Patterns are first
 * turned into matchers or refused, and whole requests are checked in their fixed order. The walk
 * then runs over an in-memory tree, where limits, stops and failed listings can be staged exactly,
 * and over temporary folders on disk, where links, permissions and reading ahead matter. The
 * registry tests cover the operation that a walk and its pollers share: it is started under an id,
 * counts names while the walk runs, and stays findable until it is finished.
 */
#include "files/search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/problem_codes.h"
#include "files/fake_tree_test_support.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// One pattern with the names it is tried on. Rows list names that must fail beside names that must
// match, so a matcher that accepts too much is caught as well.
struct matcherCase {
  const char* what;
  std::string pattern;
  std::string mode;
  bool caseSensitive;
  std::vector<std::pair<std::string, bool>> names;  // name and whether it matches
};

TEST(SearchMatcher, ModesFoldCaseAndMatchNamesOnly) {
  // The glob `[a-c]\*?` reads as one letter from a to c, a literal star and one more character:
  // "b*x" fits, "d*x" fails at the class and "bxx" at the star. A glob must cover the whole name,
  // so "*.php" refuses "index.php.bak", while a regex may match anywhere unless it is anchored.
  // "aeble" shows that folding does not turn Æ into two letters.
  const matcherCase cases[] = {
      {"contains, folded",
       "Report",
       "",
       false,
       {{"annual-REPORT.pdf", true}, {"repo", false}, {"report", true}}},
      {"contains, exact case",
       "Report",
       "contains",
       true,
       {{"annual-REPORT.pdf", false}, {"Report.txt", true}}},
      {"contains keeps its spaces", " a", "contains", false, {{"apple", false}, {"a apple", true}}},
      {"contains folds beyond ASCII", "ÆBLE", "", false, {{"æble.txt", true}, {"aeble", false}}},
      {"glob folds beyond ASCII and between ASCII names",
       "*ÆBLE.TXT",
       "glob",
       false,
       {{"Æble.txt", true}, {"ROD-ÆBLE.txt", true}, {"AEBLE.TXT", false}, {"æble.txtx", false}}},
      {"glob folded",
       "*.php",
       "glob",
       false,
       {{"index.php", true}, {"INDEX.PHP", true}, {"index.php.bak", false}}},
      {"glob exact case", "*.php", "glob", true, {{"INDEX.PHP", false}, {"index.php", true}}},
      {"glob classes and escapes",
       "[a-c]\\*?",
       "glob",
       false,
       {{"b*x", true}, {"d*x", false}, {"bxx", false}}},
      {"glob negation", "[^a]*", "glob", true, {{"abc", false}, {"xbc", true}}},
      {"regex anywhere, folded", "rep.rt", "regex", false, {{"my-REPORT", true}, {"rpt", false}}},
      {"regex anchored at the name", "^rep", "regex", false, {{"Report", true}, {"my-report", false}}},
      {"regex exact case", "^rep", "regex", true, {{"Report", false}, {"report", true}}},
      {"regex end", "\\.log$", "regex", false, {{"a.LOG", true}, {"a.log.1", false}}},
  };
  for (const auto& c : cases) {
    auto m = searchMatcher(c.pattern, c.mode, c.caseSensitive);
    // The matcher is dereferenced in the loop below, so a refused pattern has to end the test
    // here.
    ASSERT_TRUE(m.has_value()) << c.what << ": " << m.error().title;
    for (const auto& [name, want] : c.names) EXPECT_EQ((*m)(name), want) << c.what << ": " << name;
  }
}

// A pattern that must be refused, with the code and the exact title the page receives. The stage
// is "Search" for all rows and so is not a column.
struct refusedPattern {
  const char* what;
  std::string pattern;
  std::string mode;
  std::string_view code;
  std::string title;
};

TEST(SearchMatcher, RefusesPatternsItCannotUse) {
  // At 512 bytes this would break a limit of 256 counted in bytes. It is accepted on its own and
  // refused once an "x" makes it 257 characters, which pins the limit to code points.
  std::string longest;
  for (int i = 0; i < 256; ++i) longest += "é";  // 256 characters of two bytes
  // Two blanks count as empty, although a blank inside a usable pattern is kept. The pattern with
  // a NUL needs its explicit length of 3, because a string built from the bare literal would end
  // after "a".
  const refusedPattern cases[] = {
      {"blank", "  ", "", codes::searchEmpty, "Enter something to search for"},
      {"empty", "", "glob", codes::searchEmpty, "Enter something to search for"},
      {"a line feed", "a\nb", "", codes::searchInvalidPattern, "This search pattern cannot be used"},
      {"a NUL", std::string("a\0b", 3), "", codes::searchInvalidPattern,
       "This search pattern cannot be used"},
      {"not UTF-8", "a\xff", "", codes::searchInvalidPattern, "This search pattern cannot be used"},
      {"257 characters", longest + "x", "", codes::searchPatternTooLong, "The search pattern is too long"},
      {"a lone bracket", "[", "glob", codes::searchInvalidPattern, "This wildcard pattern is not valid"},
      {"a class never closed", "*[a-", "glob", codes::searchInvalidPattern,
       "This wildcard pattern is not valid"},
      {"a backslash at the end", "a\\", "glob", codes::searchInvalidPattern,
       "This wildcard pattern is not valid"},
      {"a lone parenthesis", "(", "regex", codes::searchInvalidRegex, "This regular expression is not valid"},
      {"a backreference", "(a)\\1", "regex", codes::searchInvalidRegex,
       "This regular expression is not valid"},
      {"an unknown mode", "x", "fuzzy", codes::searchInvalidMode, "Choose how to search"},
  };
  for (const auto& c : cases) {
    auto m = searchMatcher(c.pattern, c.mode, false);
    ASSERT_FALSE(m.has_value()) << c.what;
    EXPECT_EQ(m.error().code, c.code) << c.what;
    EXPECT_EQ(m.error().title, c.title) << c.what;
    EXPECT_EQ(m.error().stage, "Search") << c.what;
  }
  EXPECT_TRUE(searchMatcher(longest, "", false).has_value()) << "256 characters are allowed";
  // The next step must carry the engine's reason in parentheses after a fixed opening, without an
  // engine prefix such as "error parsing regexp".
  auto regex = searchMatcher("(", "regex", false);
  ASSERT_FALSE(regex.has_value());
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(regex.error().next.rfind("Fix the expression and try again (", 0), 0u) << regex.error().next;
  EXPECT_EQ(regex.error().next.find("error parsing regexp"), std::string::npos);
  // The message quotes the expression as typed, not as the engine asks for it.
  for (bool exact : {false, true}) {
    // Both settings are tried because folding may change what the engine is given: "(?i)" must not
    // show up in the message in either case.
    auto unclosed = searchMatcher("ab(c", "regex", exact);
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_NE(unclosed.error().next.find("ab(c"), std::string::npos) << unclosed.error().next;
    EXPECT_EQ(unclosed.error().next.find("(?i)"), std::string::npos) << unclosed.error().next;
  }
  // Pattern and name differ in case in both halves, "readme" against "README" and "MD" against
  // "md", so folding has to work in both directions and leave the escaped dot alone.
  auto folding = searchMatcher("^readme\\.MD$", "regex", false);
  ASSERT_TRUE(folding.has_value());
  EXPECT_TRUE((*folding)("README.md"));
}

// The checks run in the order id, side, folder, pattern, and the first that fails decides the
// answer.
TEST(SearchRequest, ChecksIdSideAndFolderFirst) {
  searchRequest good;
  good.searchId = "search-1-2";
  good.side = "local";
  good.path = "/tmp";
  good.pattern = "x";
  // A row holds a change to a valid request instead of a full request, so it shows the one thing
  // that is wrong.
  struct refused {
    const char* what;
    std::function<void(searchRequest&)> change;
    std::string_view code;
    std::string title;
  };
  const refused cases[] = {
      {"an id with a space", [](searchRequest& r) { r.searchId = "a b"; }, codes::searchInvalid,
       "This search cannot start"},
      {"an id too long", [](searchRequest& r) { r.searchId = std::string(129, 'a'); }, codes::searchInvalid,
       "This search cannot start"},
      {"another side", [](searchRequest& r) { r.side = "both"; }, codes::searchInvalid,
       "Choose where to search"},
      {"no folder", [](searchRequest& r) { r.path.clear(); }, codes::invalidPath, "Open a folder to search"},
      {"a relative folder", [](searchRequest& r) { r.path = "tmp"; }, codes::invalidPath,
       "Open a folder to search"},
      {"a folder with a line feed", [](searchRequest& r) { r.path = "/tmp\n"; }, codes::invalidPath,
       "Open a folder to search"},
      {"the id before the pattern",
       [](searchRequest& r) {
         // Two faults at once: the empty pattern alone would give the code for an empty search, so
         // the expected code proves that the id is looked at first.
         r.searchId = "";
         r.pattern = "";
       },
       codes::searchInvalid, "This search cannot start"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's change out of the next.
    searchRequest r = good;
    c.change(r);
    auto m = checkSearch(r);
    ASSERT_FALSE(m.has_value()) << c.what;
    EXPECT_EQ(m.error().code, c.code) << c.what;
    EXPECT_EQ(m.error().title, c.title) << c.what;
  }
  // The unchanged request passes, so each refusal above comes from its row's change and not from
  // the base request.
  EXPECT_TRUE(checkSearch(good).has_value());
  searchRequest server = good;
  server.side = "remote";
  // The same kind of path is refused on the local side, where "tmp" fails for being relative.
  server.path = "relative/on/a/server";
  EXPECT_TRUE(checkSearch(server).has_value()) << "a server path gets no further check";
  // 128 characters is the longest id allowed; the row with 129 above is the first one too long.
  // "é" is a letter but not an ASCII one.
  EXPECT_TRUE(validSearchId(std::string(128, 'A')));
  EXPECT_FALSE(validSearchId("é"));
}

using testing::fakeTree;

nameMatcher everything() {
  return [](std::string_view) { return true; };
}
// The prefix is captured by value because the matcher outlives this call. A name shorter than the
// prefix is simply unequal, since `substr` cuts the length to what is there.
nameMatcher named(std::string prefix) {
  return [prefix](std::string_view n) { return n.substr(0, prefix.size()) == prefix; };
}

// One tree, the limits it is walked under and the result expected. `skipped` and `unreadable` come
// last with defaults, so rows without unreadable folders can leave them out.
struct walkCase {
  const char* what;
  std::function<void(fakeTree&)> build;
  nameMatcher matcher;
  searchLimits lim;
  std::int64_t scanned;
  std::size_t matches;
  bool truncated;
  std::string reason;
  std::int64_t skipped = 0;
  std::vector<std::string> unreadable = {};
};

// A chain of folders d1/d2/.../dN, each with one file.
void chain(fakeTree& t, int levels) {
  // Two levels give four names: f1 and d1 in /r, f2 and d2 in /r/d1, and an empty /r/d1/d2. The
  // file is added before the folder, so it is met before the walk goes down.
  std::string at = "/r";
  t.folder(at);
  for (int i = 1; i <= levels; ++i) {
    t.add(at, "f" + std::to_string(i), "file");
    t.add(at, "d" + std::to_string(i), "folder");
    at += "/d" + std::to_string(i);
  }
}

// The prefix decides whether the files match `named("f")`: with "x" they are examined without
// matching, which tests the limit on names apart from the one on matches.
void flat(fakeTree& t, int files, const std::string& prefix = "f") {
  t.folder("/r");
  for (int i = 0; i < files; ++i) t.add("/r", prefix + std::to_string(i), "file");
}

TEST(SearchWalk, StopsAtEveryLimitWithTheFirstReason) {
  // The limits are small enough to count by hand and differ from each other, so the numbers in a
  // row show which one ended the walk.
  searchLimits small;
  small.maxScanned = 10;
  small.maxMatches = 3;
  small.maxDepth = 2;
  // A limit that is exactly reached does not truncate; one more item does. With 11 names the walk
  // reports 10 examined, but with 4 matches it reports 4 examined and 3 kept, because the name
  // that brings the surplus match has already been counted.
  const walkCase cases[] = {
      {"exactly the names allowed", [](fakeTree& t) { flat(t, 10, "x"); }, named("f"), small, 10, 0, false,
       ""},
      {"one name more", [](fakeTree& t) { flat(t, 11, "x"); }, named("f"), small, 10, 0, true, "scanned"},
      {"exactly the matches allowed", [](fakeTree& t) { flat(t, 3); }, everything(), small, 3, 3, false, ""},
      {"one match more", [](fakeTree& t) { flat(t, 4); }, everything(), small, 4, 3, true, "matches"},
      {"matches end before names",
       [](fakeTree& t) {
         // The fourth name is already one match too many, so the walk ends there and never gets
         // near its limit of 10 names.
         flat(t, 4);
         for (int i = 0; i < 20; ++i) t.add("/r", "x" + std::to_string(i), "file");
       },
       named("f"), small, 4, 3, true, "matches"},
      // /r/d1/d2 is listed (2 levels below), its folder d3 is not entered.
      {"the deepest listed level", [](fakeTree& t) { chain(t, 2); }, named("f"), small, 4, 2, false, ""},
      {"one level deeper", [](fakeTree& t) { chain(t, 3); }, named("f"), small, 6, 3, true, "depth"},
      {"depth stays the reason when a count ends the walk later",
       [](fakeTree& t) {
         // Depth first, the walk sees f1, d1, f2, d2, f3 and d3, and may not enter d3, which sets
         // the reason to "depth". It goes on with y0 to y3, reaches 10 names and ends at the next
         // one, without replacing that reason.
         chain(t, 3);
         for (int i = 0; i < 20; ++i) t.add("/r", "y" + std::to_string(i), "file");
       },
       named("f"), small, 10, 3, true, "depth"},
      {"links are matched and never entered",
       [](fakeTree& t) {
         // The link's target is given a listing with a matching file on purpose: entering it would
         // raise both counts from 1 to 2.
         t.folder("/r");
         t.add("/r", "flink", "folder", true);
         t.folder("/r/flink");
         t.add("/r/flink", "finside", "file");
       },
       named("f"), small, 1, 1, false, ""},
      {"an unreadable subfolder is skipped",
       [](fakeTree& t) {
         flat(t, 1);
         t.add("/r", "gone", "folder");
         // The parent still lists the folder, but reading it now fails. Its name counts as
         // examined, so two names are scanned and one folder is skipped.
         t.folders.erase("/r/gone");
       },
       named("f"),
       small,
       2,
       1,
       false,
       "",
       1,
       {"/r/gone"}},
      {"the first unreadable folders are named, every one is counted",
       [](fakeTree& t) {
         // Four folders fail while the default `namedUnreadable` is 3, so the answer names a, b
         // and c and counts 4.
         t.folder("/r");
         for (std::string n : {"a", "b", "c", "d"}) {
           t.add("/r", n, "folder");
           t.folders.erase("/r/" + n);
         }
       },
       named("f"),
       small,
       4,
       0,
       false,
       "",
       4,
       {"/r/a", "/r/b", "/r/c"}},
      {"a folder met again is not read twice",
       [](fakeTree& t) {
         // "a" is counted once, in /r. Reading /r/a gives the listing of /r again, and examining
         // that would count "a" a second time.
         t.folder("/r");
         t.add("/r", "a", "folder");
         // The server reports where it really is: the walk does not go round.
         t.folders["/r/a"] = t.folders["/r"];
       },
       everything(), small, 1, 1, false, ""},
      {"names that are no names are not counted",
       [](fakeTree& t) {
         // An empty name, the two dot entries and a name that is not UTF-8 are passed over. They
         // raise neither the scanned nor the skipped count.
         t.folder("/r");
         for (std::string n : {"", ".", "..", "bad\xff"}) t.add("/r", n, "file");
         t.add("/r", "fine", "file");
       },
       everything(), small, 1, 1, false, ""},
  };
  for (const auto& c : cases) {
    fakeTree t;
    c.build(t);
    searchOperation op;
    // The empty braces leave `fatal` unset, so a failing subfolder is skipped in these cases.
    auto r = searchTree(context(), "/r", c.matcher, op, t.lister(), {}, c.lim);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().title;
    EXPECT_EQ(r->scanned, c.scanned) << c.what;
    // The shared operation must end on the same count as the answer, so that the last poll and the
    // result agree.
    EXPECT_EQ(op.scanned.load(), c.scanned) << c.what;
    ASSERT_TRUE(r->matches.has_value()) << c.what;
    EXPECT_EQ(r->matches->size(), c.matches) << c.what;
    EXPECT_EQ(r->truncated, c.truncated) << c.what;
    EXPECT_EQ(r->reason, c.reason) << c.what;
    EXPECT_EQ(r->skipped, c.skipped) << c.what;
    EXPECT_EQ(r->unreadable, c.unreadable) << c.what;
  }
}

// The contents of m-folder come before m-file, its later sibling, because the walk enters a folder
// as soon as it meets it.
TEST(SearchWalk, AMatchingFolderComesBeforeItsContentsInWalkOrder) {
  fakeTree t;
  t.folder("/r");
  t.add("/r", "m-folder", "folder");
  t.add("/r/m-folder", "m-inner", "file");
  t.add("/r", "m-file", "file");
  searchOperation op;
  auto r = searchTree(context(), "/r", named("m"), op, t.lister());
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> names;
  for (const auto& e : *r->matches) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"m-folder", "m-inner", "m-file"}));
  EXPECT_EQ(r->root, "/r");
}

TEST(SearchWalk, TheSearchedFolderFailsTheSearchAndAFatalSubfolderEndsIt) {
  fakeTree t;
  searchOperation op;
  // The searched folder fails the search even with no `fatal` given; that function is asked about
  // subfolders.
  auto missing = searchTree(context(), "/nowhere", everything(), op, t.lister());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, codes::localPathNotFound);

  flat(t, 1);
  t.add("/r", "gone", "folder");
  t.folders.erase("/r/gone");
  // The same kind of unreadable folder as in the skipping case now ends the walk, and the matches
  // found before it give way to the problem.
  auto fatal = searchTree(context(), "/r", everything(), op, t.lister(),
                          [](const problem& p) { return p.code == codes::localPathNotFound; });
  ASSERT_FALSE(fatal.has_value());
  EXPECT_EQ(fatal.error().code, codes::localPathNotFound);
}

// An ended context is not a problem: the answer is a truncated result that still carries its root.
TEST(SearchWalk, AStopOrTheDeadlineEndsTheWalkWithWhatItFound) {
  for (const bool deadline : {false, true}) {
    fakeTree t;
    t.folder("/r");
    t.add("/r", "a", "file");
    t.add("/r", "sub", "folder");
    t.add("/r/sub", "b", "file");
    context ctx = deadline ? context().child(std::chrono::hours(1)) : context().child();
    // A deadline of 0 milliseconds has passed before the walk starts, so it finds nothing.
    context ended = deadline ? context().child(std::chrono::milliseconds(0)) : ctx;
    // The stop comes while the subfolder is read.
    t.onRead = [&](const std::string& path) {
      // Stopping inside the read means that "a" and "sub" are already matched, while "b" arrives
      // after the stop and must not be added.
      if (path == "/r/sub" && !deadline) ctx.cancel();
    };
    searchOperation op;
    const context& use = deadline ? ended : ctx;
    auto r = searchTree(use, "/r", everything(), op, t.lister());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->truncated);
    EXPECT_EQ(r->reason, deadline ? "time" : "stopped");
    EXPECT_EQ(r->root, "/r");
    EXPECT_EQ(r->matches->size(), deadline ? 0u : 2u) << "what was found before the stop stays";
  }
}

TEST(SearchRegistry, EarlyCancelsRunningIdsAndTheRememberedFew) {
  searchRegistry reg(3);
  int cancelled = 0;
  // The callback counts its calls, which tells a stop that reached the operation from one that was
  // merely remembered.
  auto first = reg.start("a", [&] { ++cancelled; });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reg.start("a", [] {}), nullptr) << "the same id while it runs";
  EXPECT_EQ(reg.find("a"), first);
  reg.cancel("a");
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(reg.find("a"), first) << "a cancelled search stays until it finishes";
  // Finishing with another operation must not remove the entry. Otherwise a request that ends late
  // could unregister a newer search under the same id.
  reg.finish("a", nullptr);
  EXPECT_EQ(reg.find("a"), first) << "only the registered operation finishes its id";
  reg.finish("a", first);
  EXPECT_EQ(reg.find("a"), nullptr);

  // Stops of ids not yet running: the oldest beyond the remembered few are forgotten.
  for (const char* id : {"p", "q", "r", "s"}) reg.cancel(id);
  int early = 0;
  // "p" was pushed out, so it starts like an id that was never stopped, and its callback stays
  // unused.
  auto forgotten = reg.start("p", [&] { ++early; });
  EXPECT_EQ(early, 0);
  for (const char* id : {"q", "r", "s"}) {
    int n = 0;
    // The callback has run by the time `start` returns, so the count can be checked at once. The
    // id is then finished so that it can be started again below.
    auto op = reg.start(id, [&] { ++n; });
    EXPECT_EQ(n, 1) << id << " was stopped before it started";
    reg.finish(id, op);
  }
  reg.finish("p", forgotten);
  int again = 0;
  // The remembered stop of "q" was used up by its first start in the loop.
  auto later = reg.start("q", [&] { ++again; });
  EXPECT_EQ(again, 0) << "one early stop stops one start";
  reg.finish("q", later);
}

TEST(SearchRegistry, PollsReadTheCountWhileTheWalkRuns) {
  searchRegistry reg;
  fakeTree t;
  flat(t, 5);
  std::atomic<bool> seen{false};
  context ctx;
  auto op = reg.start("s", [ctx] { ctx.cancel(); });
  // The matcher serves as a poll in the middle of the walk. At "f3" four names, f0 to f3, have
  // been met, so a count of 4 shows that the name is counted before it is matched.
  nameMatcher m = [&](std::string_view name) {
    if (name == "f3") seen = reg.find("s")->scanned.load() == 4;
    return false;
  };
  auto r = searchTree(ctx, "/r", m, *op, t.lister());
  reg.finish("s", op);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(seen.load());
}

// Gives each test its own temporary folder. `write` makes the missing parent folders and a file of
// one byte, the size that later checks expect.
class LocalSearch : public ::testing::Test {
 protected:
  void write(const std::string& relative) {
    fs::create_directories(fs::path(root.path() + "/" + relative).parent_path());
    std::ofstream(root.path() + "/" + relative) << "x";
  }
  testing::tempFolder root;
};

// Four spellings of one folder must give identical item paths, because the walk and the page use
// these paths to refer to the items.
TEST_F(LocalSearch, ItemPathsAreTheFolderJoinedToTheNameHoweverTheFolderIsSpelt) {
  write("box/b.txt");
  write("box/a b/inner.txt");
  // The target is relative to the link's own folder, so it points at box/b.txt. It is still listed
  // as a link and not as a file.
  fs::create_symlink("b.txt", root.path() + "/box/c-link");
  const std::string clean = root.path() + "/box";
  for (const std::string& folder : {clean, clean + "/", clean + "/./", root.path() + "/box/../box"}) {
    for (bool otherPaths : {false, true}) {
      // One flag drives both options, so the cheap listing for a walk by name and the full listing
      // are both checked.
      auto listed = readLocalItems(folder, otherPaths, otherPaths);
      ASSERT_TRUE(listed.has_value()) << folder << ": " << listed.error().title;
      std::vector<std::string> names;
      for (const auto& e : *listed->entries) {
        names.push_back(e.name);
        // Folders have a path in either mode, since a walk needs it to go down. The file and the
        // link have one only when it was asked for.
        const bool pathed = otherPaths || e.kind == itemKind::folder;
        EXPECT_EQ(e.path, pathed ? clean + "/" + e.name : "") << folder << " " << e.name;
      }
      EXPECT_EQ(names, (std::vector<std::string>{"a b", "b.txt", "c-link"})) << folder;
    }
  }
  // The root folder's items are not given a doubled slash.
  auto top = readLocalItems("/", false, false);
  ASSERT_TRUE(top.has_value());
  for (const auto& e : *top->entries) {
    // Joining with a separator without looking would give "//name" here, because the root folder
    // already ends in a slash.
    if (e.kind == itemKind::folder) {
      EXPECT_EQ(e.path, "/" + e.name);
    }
  }
}

TEST_F(LocalSearch, LinksAreMatchedNeverEnteredAndLoopsEndTheWalk) {
  write("tree/docs/report.txt");
  write("tree/report-2.txt");
  write("outside/report-secret.txt");
  // The outside folder holds a name that would match, so following this link would add a fourth
  // result.
  fs::create_directory_symlink(root.path() + "/outside", root.path() + "/tree/report-link");
  // This link leads back up to the tree being searched; a walk that followed it would meet the
  // same files again below docs/loop.
  fs::create_directory_symlink(root.path() + "/tree", root.path() + "/tree/docs/loop");
  auto m = searchMatcher("report", "", false);
  ASSERT_TRUE(m.has_value());
  searchOperation op;
  auto r = searchLocal(context(), root.path() + "/tree/./", *m, op);
  ASSERT_TRUE(r.has_value()) << r.error().title;
  std::vector<std::string> names;
  for (const auto& e : *r->matches) names.push_back(e.name);
  // Sorted because this test is about which names are found, not about their order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"report-2.txt", "report-link", "report.txt"}));
  for (const auto& e : *r->matches) {
    EXPECT_EQ(e.path, root.path() + (e.name == "report.txt" ? "/tree/docs/" : "/tree/") + e.name);
    EXPECT_GT(e.modified, 0) << e.name;
    if (e.name == "report-link") {
      EXPECT_EQ(e.kind, itemKind::other);
      EXPECT_TRUE(e.isSymlink);
    } else {
      EXPECT_EQ(e.kind, itemKind::file);
      EXPECT_TRUE(e.sizeKnown);
      EXPECT_EQ(e.size, 1u) << "a match carries its listing's details";
    }
  }
  EXPECT_EQ(r->root, root.path() + "/tree") << "the cleaned folder";
  EXPECT_FALSE(r->truncated);

  // A searched folder that is itself a link is resolved first.
  fs::create_directory_symlink(root.path() + "/tree", root.path() + "/via");
  auto linked = searchLocal(context(), root.path() + "/via", *m, op);
  ASSERT_TRUE(linked.has_value());
  // Compared with the canonical path, because the temporary folder may itself lie behind a link.
  EXPECT_EQ(linked->root, fs::canonical(root.path() + "/tree").string());
  EXPECT_EQ(linked->matches->size(), 3u);
}

// Listing folders ahead on other threads must not show in the answer: paths, order, count and
// reason stay those of a walk that reads alone.
TEST_F(LocalSearch, FoldersReadAheadGiveWhatTheWalkAloneFindsInItsOrder) {
  // This makes 72 files in 42 folders. With loose.txt and the loop link there are 116 names, of
  // which 79 contain "t", so the limits of 37 names and 5 matches both end the walk early.
  for (int top = 0; top < 6; ++top)
    for (int sub = 0; sub < 3; ++sub)
      for (int f = 0; f < 4; ++f)
        write("tree/t" + std::to_string(top) + "/s" + std::to_string(sub) + "/deep/f" + std::to_string(f) +
              ".txt");
  write("tree/loose.txt");
  fs::create_directory_symlink(root.path() + "/tree", root.path() + "/tree/t2/loop");
  auto m = searchMatcher("t", "", false);  // folders t0 to t5 and every file
  ASSERT_TRUE(m.has_value());
  struct limitRow {
    const char* name;
    searchLimits lim;
  };
  const limitRow rows[] = {
      {"whole tree", {}},
      {"names examined", {.maxScanned = 37}},
      {"matches", {.maxMatches = 5}},
      {"depth", {.maxDepth = 2}},
  };
  // The defaulted comparison covers the paths in their order, so a result with the right matches
  // in the wrong order fails too.
  struct found {
    std::vector<std::string> paths;
    std::int64_t scanned = 0;
    bool truncated = false;
    std::string reason;
    bool operator==(const found&) const = default;
  };
  auto search = [&](searchLimits lim) {
    searchOperation op;
    auto r = searchLocal(context(), root.path() + "/tree", *m, op, lim);
    EXPECT_TRUE(r.has_value());
    found out;
    // A fatal assertion cannot be used in a lambda that returns a value, so a failed search is
    // reported above and yields an empty result.
    if (!r) return out;
    for (const auto& e : *r->matches) out.paths.push_back(e.path);
    out.scanned = r->scanned;
    out.truncated = r->truncated;
    out.reason = r->reason;
    return out;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    searchLimits alone = row.lim;
    // Without read threads the walk lists each folder itself, which makes this the reference for
    // the runs below.
    alone.readThreads = 0;
    const found expected = search(alone);
    // Guards against a comparison that would pass because both sides found nothing.
    EXPECT_FALSE(expected.paths.empty());
    // A single listing held ahead is fewer than the three threads, so they have to wait for room;
    // 64 is more than the 42 folders made here.
    for (std::size_t ahead : {1, 4, 64}) {
      searchLimits lim = row.lim;
      lim.readThreads = 3;
      lim.readAhead = ahead;
      EXPECT_EQ(search(lim), expected) << ahead << " ahead";
    }
  }
}

TEST_F(LocalSearch, AnUnreadableSubfolderIsSkippedAndAnUnreadableRootFails) {
  write("tree/open/a.txt");
  write("tree/closed/b.txt");
  ::chmod((root.path() + "/tree/closed").c_str(), 0);
  auto m = searchMatcher(".txt", "", false);
  ASSERT_TRUE(m.has_value());
  searchOperation op;
  // Searched between the two changes of mode and checked after the second. An assertion failing
  // while the folder is closed would leave the test early, with a folder that cannot be cleaned
  // up.
  auto r = searchLocal(context(), root.path() + "/tree", *m, op);
  ::chmod((root.path() + "/tree/closed").c_str(), 0755);
  ASSERT_TRUE(r.has_value());
  // The superuser reads folders whatever their mode, so nothing is skipped then and both files are
  // found.
  if (::geteuid() != 0) {
    EXPECT_EQ(r->skipped, 1);
    EXPECT_EQ(r->matches->size(), 1u);
  }
  // A file as the searched folder is a problem of its own, distinct from a path that does not
  // exist.
  auto file = searchLocal(context(), root.path() + "/tree/open/a.txt", *m, op);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code, codes::treeSpecialFile);
  auto missing = searchLocal(context(), root.path() + "/none", *m, op);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, codes::localPathNotFound);
  // The stage is the one of the folder reader, so its problem comes through the search unchanged.
  EXPECT_EQ(missing.error().stage, "Read source folder");
}

}  // namespace
}  // namespace tarvolin
