/*
 * Checks the line diff from its small helpers up to whole comparisons. Tables pin line splitting,
 * hunk places and limits. Two random tests hold the result against something independent: the
 * hunks applied to the local text must give the server text, and the counts must match those of
 * the diff command. The last tests use 50,000 unlike lines per side to reach the work limit and
 * the stop. diffOf fails the test when compareText returns an error, so tests that expect a
 * refusal call compareText directly.
 */
#include "documents/text_diff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "documents/text_diff_test_support.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

using namespace std::string_literals;

// Numbers run from `from` to from + count - 1, and every line ends in LF, so pieces can be joined
// without merging lines.
std::string numberedLines(int from, int count, std::string_view prefix = "line ") {
  std::string out;
  for (int i = from; i < from + count; ++i) out += std::string(prefix) + std::to_string(i) + "\n";
  return out;
}

// The error is read only when the expectation fails, as the message is not evaluated otherwise.
// The test then goes on with an empty result instead of reading a missing value.
textDiff diffOf(std::string_view local, std::string_view remote, const diffLimits& lim = {}) {
  auto d = compareText(context(), local, remote, lim);
  EXPECT_TRUE(d.has_value()) << d.error().code;
  return d.value_or(textDiff{});
}

// In the last row the first \r stands alone because another \r follows it, the second joins the \n
// after it, and the final \n is a line of its own: three kinds of break, hence Mixed.
TEST(TextDiff, LinesKeepTheirBreaks) {
  const struct {
    std::string text;
    std::vector<std::string_view> lines;
    std::string eol;
  } rows[] = {
      {"", {}, "None"},
      {"no break", {"no break"}, "None"},
      {"a\nb", {"a\n", "b"}, "LF"},
      {"a\r\nb\r\n", {"a\r\n", "b\r\n"}, "CRLF"},
      {"a\rb\r", {"a\r", "b\r"}, "CR"},
      {"\r\r\n\n", {"\r", "\r\n", "\n"}, "Mixed"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(splitLines(r.text), r.lines) << ::testing::PrintToString(r.text);
    EXPECT_EQ(fileEOL(splitLines(r.text)), r.eol) << ::testing::PrintToString(r.text);
  }
  EXPECT_EQ(lineBreak("x\r\n"), (std::pair<std::string_view, std::string_view>{"x", "CRLF"}));
  EXPECT_EQ(lineBreak("x"), (std::pair<std::string_view, std::string_view>{"x", ""}));
  // Only one break goes, however many end the text.
  EXPECT_EQ(trimFinalBreak("a\n\r\n"), "a\n");
  EXPECT_EQ(trimFinalBreak("a\r\r"), "a\r");
}

TEST(TextDiff, Verdicts) {
  const auto empty = diffOf("", "");
  EXPECT_TRUE(empty.identical);
  EXPECT_EQ(empty.localEol, "None");
  EXPECT_EQ(empty.remoteEol, "None");
  EXPECT_EQ(empty.localLines, 0);
  // Pins the encoded form: verdicts that are false are left out, while zero counts and the empty
  // hunk list stay.
  EXPECT_EQ(fields::encodeText(empty),
            R"({"localSize":0,"remoteSize":0,"localLines":0,"remoteLines":0,"added":0,"removed":0,)"
            R"("identical":true,"localEol":"None","remoteEol":"None","hunks":[]})");

  const auto breaks = diffOf("a\r\nb\r\n", "a\nb\n");
  EXPECT_TRUE(breaks.onlyLineEndings);
  EXPECT_FALSE(breaks.identical);
  EXPECT_TRUE(breaks.hunks.empty());
  EXPECT_EQ(breaks.localEol, "CRLF");
  EXPECT_EQ(breaks.remoteEol, "LF");

  // The line "b" differs from "b\n" because breaks are part of a line, so this verdict comes with
  // a real hunk: the context line a, then b removed and b added.
  const auto final = diffOf("a\nb", "a\nb\n");
  EXPECT_TRUE(final.onlyFinalNewline);
  EXPECT_FALSE(final.onlyLineEndings);
  ASSERT_EQ(final.hunks.size(), 1u);
  EXPECT_EQ(final.added, 1);
  EXPECT_EQ(final.removed, 1);
  const auto& lines = final.hunks[0].lines;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].op, "-");
  EXPECT_EQ(lines[1].eol, "");
  EXPECT_EQ(lines[1].local, 2);
  EXPECT_EQ(lines[1].remote, 0);
  EXPECT_EQ(lines[2].op, "+");
  EXPECT_EQ(lines[2].eol, "LF");
  EXPECT_EQ(lines[2].remote, 2);
  // The remote number is 0 for a removed line and is therefore left out of the encoded form.
  EXPECT_EQ(fields::encodeText(lines[1]), R"({"op":"-","text":"b","eol":"","local":2})");

  // A lone CR is a break, CR LF one break.
  const auto cr = diffOf("a\rb\r\nc", "a\rB\r\nc");
  EXPECT_EQ(cr.localLines, 3);
  EXPECT_EQ(cr.localEol, "Mixed");
  EXPECT_EQ(cr.added, 1);
  EXPECT_EQ(cr.removed, 1);
}

TEST(TextDiff, HunkPlacesAndContext) {
  const struct {
    const char* what;
    std::string local, remote;
    std::vector<std::array<std::int64_t, 4>> hunks;  // localStart, localCount, remoteStart, remoteCount
  } rows[] = {
      {"a change in line 1", "x\n" + numberedLines(2, 9), "y\n" + numberedLines(2, 9), {{1, 4, 1, 4}}},
      {"lines into an empty file", "", "a\nb\n", {{0, 0, 1, 2}}},
      {"every line removed", "a\nb\n", "", {{1, 2, 0, 0}}},
      {"an insertion after line 3",
       numberedLines(1, 6),
       numberedLines(1, 3) + "new\n" + numberedLines(4, 3),
       {{1, 6, 1, 7}}},
      {"six unchanged lines between two changes",
       "A\n" + numberedLines(1, 6) + "B\n",
       "a\n" + numberedLines(1, 6) + "b\n",
       {{1, 8, 1, 8}}},
      {"seven unchanged lines between two changes",
       "A\n" + numberedLines(1, 7) + "B\n",
       "a\n" + numberedLines(1, 7) + "b\n",
       {{1, 4, 1, 4}, {6, 4, 6, 4}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto d = diffOf(r.local, r.remote);
    ASSERT_EQ(d.hunks.size(), r.hunks.size());
    for (std::size_t i = 0; i < r.hunks.size(); ++i) {
      const auto& h = d.hunks[i];
      EXPECT_EQ((std::array<std::int64_t, 4>{h.localStart, h.localCount, h.remoteStart, h.remoteCount}),
                r.hunks[i]);
    }
    // Positions alone would not show a wrong line text, so the hunks must also rebuild the server
    // text.
    bool ok = false;
    EXPECT_EQ(testing::applyHunks(r.local, d, ok), r.remote);
    EXPECT_TRUE(ok);
  }
  // Where lines were replaced, the removed ones come first.
  const auto replaced = diffOf("a\nb\nc\n", "a\nX\nY\nc\n");
  ASSERT_EQ(replaced.hunks.size(), 1u);
  std::string ops;
  for (const auto& l : replaced.hunks[0].lines) ops += l.op;
  // The line a is context, b is removed, X and Y are added, and c is context again.
  EXPECT_EQ(ops, " -++ ");
}

TEST(TextDiff, SizeLineAndTextLimits) {
  // One line of exactly the allowed size. Both sides are identical, so the row tests the limit
  // without running a search.
  const std::string twoMiB(2097152, 'x');
  const std::string lines50k = numberedLines(0, 50000, "");
  const struct {
    const char* what;
    std::string local, remote;
    std::string_view code;  // empty: compared
    // Left empty where the title is not checked.
    std::string title = {};
  } rows[] = {
      {"2 MiB on each side", twoMiB, twoMiB + "", {}},
      {"one byte more locally", twoMiB + "y", "a", codes::diffTooLarge},
      {"one byte more on the server", "a", twoMiB + "y", codes::diffTooLarge},
      {"50,000 lines on each side", lines50k, lines50k, {}},
      {"one line more", lines50k + "x", "a", codes::diffTooLarge},
      {"a NUL locally", "a\0b"s, "a", codes::diffBinary, "The file on this computer is not text"},
      {"invalid UTF-8 on the server", "a", "caf\xE9", codes::diffBinary,
       "The file on the server is not text"},
  };
  // The row with a NUL needs the s suffix on its literal, as a plain C string would end at the
  // NUL. In the UTF-8 row, \xE9 opens a longer sequence that never comes.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto d = compareText(context(), r.local, r.remote);
    if (r.code.empty()) {
      EXPECT_TRUE(d.has_value());
      continue;
    }
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().code, r.code);
    EXPECT_EQ(d.error().stage, "Compare text");
    if (!r.title.empty()) {
      EXPECT_EQ(d.error().title, r.title);
    }
  }
}

// Random small texts over a few lines with every kind of break.
std::string randomText(std::mt19937& rng, bool lfOnly) {
  // Pieces can merge: "b\r" before "\n" becomes one CRLF line, and "a" runs into whatever follows.
  // The number of lines can thus be lower than the number of pieces.
  static const char* const crlfPieces[] = {"a\n", "b\n", "c\n", "a\r\n", "b\r", "\n", "a", "b\r\n"};
  // LF only, for the comparison with the diff command, which does not end a line at a lone \r. No
  // piece starts with + or -, which unifiedCounts relies on.
  static const char* const lfPieces[] = {"a\n", "b\n", "c\n", "d\n", "\n", "a b\n"};
  std::string out;
  const int count = std::uniform_int_distribution<int>(0, 14)(rng);
  for (int i = 0; i < count; ++i) {
    out += lfOnly ? lfPieces[std::uniform_int_distribution<std::size_t>(0, std::size(lfPieces) - 1)(rng)]
                  : crlfPieces[std::uniform_int_distribution<std::size_t>(0, std::size(crlfPieces) - 1)(rng)];
  }
  // A last line without its break, now and then.
  if (lfOnly && !out.empty() && std::uniform_int_distribution<int>(0, 3)(rng) == 0) out.pop_back();
  return out;
}

TEST(TextDiff, HunksTurnTheLocalTextIntoTheServerText) {
  // A fixed seed repeats the same texts on each run with the same standard library.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 2000; ++round) {
    const std::string a = randomText(rng, false), b = randomText(rng, false);
    SCOPED_TRACE(::testing::PrintToString(a) + " / " + ::testing::PrintToString(b));
    const auto d = diffOf(a, b);
    ASSERT_FALSE(d.tooDifferent);
    EXPECT_EQ(d.localLines, static_cast<std::int64_t>(splitLines(a).size()));
    EXPECT_EQ(d.remoteLines, static_cast<std::int64_t>(splitLines(b).size()));
    // These two verdicts return before the search, so there are no hunks to apply, although the
    // texts may differ in their breaks.
    if (d.identical || d.onlyLineEndings) {
      EXPECT_TRUE(d.hunks.empty());
      continue;
    }
    bool ok = false;
    ASSERT_EQ(testing::applyHunks(a, d, ok), b);
    ASSERT_TRUE(ok);
    std::int64_t plus = 0, minus = 0;
    for (const auto& h : d.hunks) {
      for (const auto& l : h.lines) plus += l.op == "+", minus += l.op == "-";
    }
    EXPECT_EQ(plus, d.added);
    EXPECT_EQ(minus, d.removed);
    // Unchanged lines are the same count on both sides.
    EXPECT_EQ(d.localLines - d.removed, d.remoteLines - d.added);
  }
}

// The lines `diff -u` adds and removes between each file <i> of the folders
// a and b of `folder`, from one run over both folders; a pair it does not
// name is equal.
std::vector<std::pair<int, int>> unifiedCounts(const std::string& folder, int pairs) {
  // Changing into the folder first keeps the names in the output as short as a/<i>.
  const std::string cmd = "cd '" + folder + "' && diff -u -r a b";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  // Filled with zeros, so a pair missing from the output counts as equal. The size never changes
  // afterwards, which keeps the pointer below valid.
  std::vector<std::pair<int, int>> counts(static_cast<std::size_t>(pairs));
  std::pair<int, int>* current = nullptr;
  for (std::string_view line : splitLines(out)) {
    if (line.starts_with("diff ")) {
      // "diff -u -r a/<i> b/<i>"
      const std::size_t slash = line.rfind('/');
      // The line still carries its break; stoi stops at it.
      const int i = std::stoi(std::string(line.substr(slash + 1)));
      current = i >= 0 && i < pairs ? &counts[static_cast<std::size_t>(i)] : nullptr;
    } else if (current != nullptr && !line.starts_with("+++") && !line.starts_with("---")) {
      // The file headers start with +++ and --- and are skipped. The note about a missing final
      // newline starts with a backslash, so it is not counted either.
      current->first += line.starts_with('+');
      current->second += line.starts_with('-');
    }
  }
  return counts;
}

// Only the counts are compared, because equal counts can come with different places: when one of
// two equal neighbouring lines is removed, either may be marked.
TEST(TextDiff, SmallRandomTextsAgreeWithDiffU) {
  testing::tempFolder dir;
  std::mt19937 rng(1216);
  constexpr int pairs = 300;
  std::vector<textDiff> ours;
  std::vector<std::string> shown;
  for (int i = 0; i < pairs; ++i) {
    const std::string a = randomText(rng, true), b = randomText(rng, true);
    testing::writeTreeFile(dir / ("a/" + std::to_string(i)), a);
    testing::writeTreeFile(dir / ("b/" + std::to_string(i)), b);
    ours.push_back(diffOf(a, b));
    shown.push_back(::testing::PrintToString(a) + " / " + ::testing::PrintToString(b));
  }
  const auto theirs = unifiedCounts(dir.path(), pairs);
  // An empty list means that the command could not be started; this stops the test before the list
  // is indexed.
  ASSERT_EQ(theirs.size(), static_cast<std::size_t>(pairs));
  int differing = 0;
  for (int i = 0; i < pairs; ++i) {
    SCOPED_TRACE(shown[static_cast<std::size_t>(i)]);
    const auto& d = ours[static_cast<std::size_t>(i)];
    differing += d.added + d.removed > 0;
    EXPECT_EQ(d.added, theirs[static_cast<std::size_t>(i)].first);
    EXPECT_EQ(d.removed, theirs[static_cast<std::size_t>(i)].second);
  }
  // The texts are small enough to differ mostly, not always.
  EXPECT_GT(differing, pairs / 2);
}

TEST(TextDiff, TheWorkLimitAnswersTooDifferent) {
  // No line is shared, so matches cost nothing and D full rounds cost D * (D + 1) units. The
  // default limit of 60,000,000 is passed in round 7,746 of a possible 50,000.
  const std::string a = numberedLines(0, 50000, "local "), b = numberedLines(0, 50000, "server ");
  const auto d = diffOf(a, b);
  EXPECT_TRUE(d.tooDifferent);
  EXPECT_TRUE(d.hunks.empty());
  EXPECT_EQ(d.added, 0);
  EXPECT_EQ(d.removed, 0);
  EXPECT_EQ(d.localLines, 50000);

  // What a limit forbids: the same small diff within it and just past it.
  const std::string x = numberedLines(0, 40, "x"), y = numberedLines(0, 40, "y");
  diffLimits tight;
  // The first round already charges 2 units, so a limit of 0 ends any diff that gets as far as a
  // search.
  tight.work = 0;
  EXPECT_TRUE(diffOf(x, y, tight).tooDifferent);
  // The same pair needs 40 rounds, or 1,640 units. The two paths never meet, so the whole range is
  // marked: 40 lines on each side.
  const auto within = diffOf(x, y);
  EXPECT_FALSE(within.tooDifferent);
  EXPECT_EQ(within.added, 40);
  EXPECT_EQ(within.removed, 40);
}

TEST(TextDiff, AStoppedContextCancelsTheDiff) {
  const std::string a = numberedLines(0, 50000, "local "), b = numberedLines(0, 50000, "server ");
  context stopped;
  // Stopped before the call, so the look at the start of run answers before any line is compared.
  stopped.cancel();
  auto before = compareText(stopped, a, b);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().code, codes::diffCancelled);

  // Without a work limit this diff would run for many minutes; the stop
  // reaches it at its next look.
  diffLimits unbounded;
  // Half of the maximum leaves room for the counter to pass the limit without overflowing.
  unbounded.work = std::numeric_limits<std::int64_t>::max() / 2;
  context running;
  // The thread cancels its own copy of the context, so the test passes only if copies share one
  // stop. The delay need not be exact: a stop that lands before the search gives the same answer.
  std::jthread stopper([running] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running.cancel();
  });
  auto during = compareText(running, a, b, unbounded);
  ASSERT_FALSE(during.has_value());
  EXPECT_EQ(during.error().code, codes::diffCancelled);
  EXPECT_EQ(during.error().title, "The text comparison was stopped");
}

}  // namespace
}  // namespace tarvolin
