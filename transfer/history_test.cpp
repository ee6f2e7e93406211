/*
 * Checks the transfer history against real files in a temporary folder, and its search, CSV export
 * and record building as plain functions on values. The file tests seed a history by hand or
 * through append, then compare the raw lines with what line() encodes, so numbering, rotation and
 * clearing are judged by the bytes on disk. It matters there which log object makes a call: one
 * keeps its counters between calls, while a new one counts the file again. The last test joins
 * both halves, taking a progress record through recordTransfer into a log and back out through
 * entries.
 */
#include "transfer/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "core/problem.h"
#include "tests/engine_process.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lines without their line feeds. Blank lines count, and so does a last line that has no line
// feed: "a\n \nb" gives three. A test that cares about the final line feed has to compare the raw
// text instead.
std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(testing::readFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An entry with fixed values, so that tests differ only in source and result. The sequence number
// and error code are left unset, and an empty error code is not written to the file.
historyEntry uploadEntry(std::string source, std::string result = "completed") {
  historyEntry e;
  e.time = 1700000000000;
  e.direction = "upload";
  e.protocol = "sftp";
  e.host = "example.org";
  e.user = "ann";
  e.source = std::move(source);
  // Built from the field, as the parameter was moved from on the line above.
  e.destination = "/srv/" + e.source;
  e.kind = "file";
  e.bytes = 10;
  e.result = std::move(result);
  return e;
}

// The exact text append should write for such an entry, without the line feed, so it compares
// directly with an element of fileLines. Seeded files must add "\n" themselves.
std::string line(std::int64_t seq, const std::string& source) {
  historyEntry e = uploadEntry(source);
  e.seq = seq;
  return fields::encodeText(e);
}

// Each test gets a new fixture and so a folder of its own. The log is left to the tests, because
// the moment it is created and first appends decides which numbers it hands out.
struct historyFile : ::testing::Test {
  testing::tempFolder dir;
  std::string path() const { return dir.path() + "/history.jsonl"; }
};

TEST_F(historyFile, FirstAppendCreatesAPrivateFileWithOneCompactLineNumberedOne) {
  historyLog log;
  historyEntry e = uploadEntry("a.txt");
  e.errorCode = "";
  ASSERT_TRUE(log.append(dir.path(), e));
  EXPECT_EQ(e.seq, 1);
  EXPECT_EQ(testing::readFile(path()),
            R"({"seq":1,"time":1700000000000,"direction":"upload","protocol":"sftp","host":"example.org",)"
            R"("user":"ann","source":"a.txt","destination":"/srv/a.txt","kind":"file","bytes":10,)"
            R"("durationMs":0,"bytesPerSecond":0,"result":"completed"})"
            "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The mask drops the file type bits from the mode; what is left must be read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(historyFile, CountsTheFileOnceAndNumbersOnFromTheLargestSequenceInIt) {
  // The last line lacks its line feed, one line is no entry, and the numbers
  // are out of order: the next entry starts on a line of its own after 41.
  testing::writeFile(path(), line(41, "old") + "\n  \nnot json\n" + line(7, "older"));
  historyLog log;
  historyEntry e = uploadEntry("new");
  ASSERT_TRUE(log.append(dir.path(), e));
  EXPECT_EQ(e.seq, 42);
  auto lines = fileLines(path());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], line(7, "older"));
  EXPECT_EQ(lines[4], line(42, "new"));

  // Reading skips what does not decode and entries without a result.
  testing::writeFile(path(), testing::readFile(path()) + R"({"seq":43,"time":1,"result":""})" + "\n");
  auto read = log.entries(dir.path());
  ASSERT_TRUE(read);
  std::vector<std::string> sources;
  for (const auto& r : *read) sources.push_back(r.source);
  // Newest first means the file's order reversed, not a sort by number: 7 stands after 41 in the
  // file, so it is returned before it. Entry 43 is dropped for its empty result.
  EXPECT_EQ(sources, (std::vector<std::string>{"new", "older", "old"}));
}

// Only the line limit is in play here: lines of roughly 230 bytes keep 10001 of them far below the
// byte limit.
TEST_F(historyFile, TheLineAfterTheLimitHalvesTheFileToItsNewestPart) {
  std::string text;
  for (int i = 1; i <= 10000; ++i) text += line(i, "f" + std::to_string(i)) + "\n";
  testing::writeFile(path(), text);
  historyLog log;
  historyEntry e = uploadEntry("f10001");
  ASSERT_TRUE(log.append(dir.path(), e));
  EXPECT_EQ(e.seq, 10001);
  auto lines = fileLines(path());
  // 10001 lines are one over the limit. The newer half, rounded up, is 5001 lines, which are the
  // numbers 5001 to 10001.
  ASSERT_EQ(lines.size(), 5001u);
  EXPECT_EQ(lines.front(), line(5001, "f5001"));
  EXPECT_EQ(lines.back(), line(10001, "f10001"));
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The rewritten file must be as private as the one append creates.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The counters follow the rotation: 4999 more lines fit, the next rotates.
  for (int i = 0; i < 4999; ++i) {
    historyEntry more = uploadEntry("m");
    ASSERT_TRUE(log.append(dir.path(), more));
  }
  // 5001 + 4999 is exactly the limit, and that does not rotate yet; only going over it does. The
  // next append makes 10001 lines and brings the file back to 5001.
  EXPECT_EQ(fileLines(path()).size(), 10000u);
  historyEntry last = uploadEntry("m");
  ASSERT_TRUE(log.append(dir.path(), last));
  EXPECT_EQ(fileLines(path()).size(), 5001u);
}

TEST_F(historyFile, TooManyBytesHalveAgainUntilTheKeptLinesFitDownToOne) {
  historyLimits lim;
  // Ten seeded lines stand exactly at this limit, so the eleventh starts the rotation; the byte
  // limit then decides how far it goes.
  lim.maxLines = 10;
  lim.maxBytes = 1000;
  const std::string pad(50, 'x');
  std::string text;
  for (int i = 1; i <= 10; ++i) text += line(i, pad + std::to_string(i)) + "\n";
  testing::writeFile(path(), text);
  {
    historyLog log(lim);
    historyEntry e = uploadEntry(pad + "11");
    ASSERT_TRUE(log.append(dir.path(), e));
    // 11 lines: the newest 6 are over 1000 bytes, the newest 3 fit.
    auto lines = fileLines(path());
    // Each line takes a little over 320 bytes with its line feed. Halving goes from 11 to 6 lines
    // (about 1900 bytes) and then to 3 (about 970), the first count within 1000.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.front(), line(9, pad + "9"));
    EXPECT_EQ(lines.back(), line(11, pad + "11"));
  }
  {
    // A new log finds the numbers 9 to 11 left by the rotation and goes on at 12.
    historyLog log(lim);
    historyEntry huge = uploadEntry(std::string(3000, 'y'));
    ASSERT_TRUE(log.append(dir.path(), huge));
    auto lines = fileLines(path());
    // The new line alone is over the byte limit, yet halving stops at one line: the entry just
    // appended is kept rather than leaving an empty history.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), line(12, std::string(3000, 'y')));
  }
}

TEST_F(historyFile, ClearKeepsTheNumberingOnlyWhenTheLogHadCountedTheFile) {
  testing::writeFile(path(), line(50, "old") + "\n");
  {
    historyLog fresh;
    // This log has not appended, so it never saw number 50. Clearing removes the only trace of it,
    // and the next append starts at 1.
    ASSERT_TRUE(fresh.clear(dir.path()));
    EXPECT_FALSE(fs::exists(path()));
    ASSERT_TRUE(fresh.clear(dir.path())) << "a missing file is fine";
    historyEntry e = uploadEntry("a");
    ASSERT_TRUE(fresh.append(dir.path(), e));
    EXPECT_EQ(e.seq, 1);
  }
  // This log counts the file on its first append, finds number 1 and hands out 2. Its counter
  // outlives the clear, so the entry after it gets 3 although the file was gone.
  historyLog counted;
  historyEntry a = uploadEntry("a");
  ASSERT_TRUE(counted.append(dir.path(), a));
  EXPECT_EQ(a.seq, 2);
  ASSERT_TRUE(counted.clear(dir.path()));
  historyEntry b = uploadEntry("b");
  ASSERT_TRUE(counted.append(dir.path(), b));
  EXPECT_EQ(b.seq, 3);
  EXPECT_EQ(fileLines(path()), (std::vector<std::string>{line(3, "b")}));
}

TEST_F(historyFile, ReadAndWriteFailuresAreReturnedAndTheNextAppendCountsAgain) {
  historyLog log;
  const std::string missing = dir.path() + "/gone";
  historyEntry e = uploadEntry("a");
  EXPECT_FALSE(log.append(missing, e));

  // Something that is no regular file in the file's place is refused, not read.
  fs::create_directory(path());
  EXPECT_FALSE(log.entries(dir.path()));
  EXPECT_FALSE(log.append(dir.path(), e));
  fs::remove(path());
  // A blocking open of a pipe for reading waits for a writer, and there is none here. Reading it
  // like a regular file could hang the test instead of failing.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  EXPECT_FALSE(log.entries(dir.path()));
  EXPECT_FALSE(log.append(dir.path(), e));
  fs::remove(path());

  // A file larger than the history ever grows is not read whole.
  historyLimits small;
  small.readBytes = 100;
  // Only blank lines, so there is no entry in it to object to: the size alone, 200 bytes against
  // 100, makes both calls fail.
  testing::writeFile(path(), std::string(200, '\n'));
  historyLog capped(small);
  EXPECT_FALSE(capped.entries(dir.path()));
  EXPECT_FALSE(capped.append(dir.path(), e));

  fs::remove(path());
  ASSERT_TRUE(log.append(dir.path(), e));
  // The same log that failed before. Its failed appends used up no number, and with the file gone
  // it counts from nothing.
  EXPECT_EQ(e.seq, 1);
}

TEST_F(historyFile, AppendsFromManyThreadsEachGetTheirOwnNumberAndLine) {
  historyLog log;
  constexpr int threads = 8;
  constexpr int each = 50;
  {
    // The threads join when this block ends, so every append has finished before the file is read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int i = 0; i < each; ++i) {
          historyEntry e = uploadEntry("x");
          EXPECT_TRUE(log.append(dir.path(), e));
        }
      });
    }
  }
  auto read = log.entries(dir.path());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), static_cast<std::size_t>(threads * each));
  // With 400 entries read newest first, index 0 must hold 400 and the last index 1. This rules out
  // duplicates and gaps, and shows that lines stand in the file in the order of their numbers.
  for (std::size_t i = 0; i < read->size(); ++i)
    EXPECT_EQ((*read)[i].seq, static_cast<std::int64_t>(read->size() - i));
}

// Newest first, numbered 1 to n, sources "file-1" ... "file-n".
std::vector<historyEntry> numbered(int n) {
  std::vector<historyEntry> out;
  for (int i = n; i >= 1; --i) {
    historyEntry e = uploadEntry("file-" + std::to_string(i));
    e.seq = i;
    out.push_back(e);
  }
  return out;
}

TEST(historyQuery, PagesNewestFirstWithinTheSizeLimitsAndBelowBefore) {
  const auto all = numbered(1200);
  struct pageCase {
    std::int64_t limit, before;
    std::size_t count;
    std::int64_t first;
    bool more;
  };
  const pageCase cases[] = {
      {0, 0, 100, 1200, true},      // no limit: 100
      {-5, 0, 100, 1200, true},     // below 0: 100
      {1000, 0, 500, 1200, true},   // at most 500
      {10, 701, 10, 700, true},     // older than 701
      {500, 501, 500, 500, false},  // exactly the rest: no more
      {500, 300, 299, 299, false},  // fewer than a page left
      {10, 1, 0, 0, false},         // nothing older than the first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + " before " + std::to_string(c.before));
    historyPage page = historyQuery(all, "", "", c.limit, c.before);
    // The total counts matches before paging, so neither `limit` nor `before` changes it, even on
    // an empty page.
    EXPECT_EQ(page.total, 1200);
    ASSERT_EQ(page.entries.size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(page.entries.front().seq, c.first);
    }
    EXPECT_EQ(page.more, c.more);
  }

  // Walking with the oldest shown number reaches every entry once.
  std::int64_t before = 0;
  std::size_t seen = 0;
  for (;;) {
    historyPage page = historyQuery(all, "", "", 100, before);
    seen += page.entries.size();
    if (!page.more) break;
    // `before` is exclusive, so passing the oldest number shown neither repeats nor skips an
    // entry. The first page ends at 1101; the twelfth is asked for with 101, holds 100 to 1 and
    // reports no more.
    before = page.entries.back().seq;
  }
  EXPECT_EQ(seen, 1200u);
}

TEST(historyQuery, SearchNeedsEveryWordWithinOneFieldIgnoringCaseAndFiltersByResultExactly) {
  historyEntry report = uploadEntry("/home/ann/Årsrapport.PDF");
  report.seq = 4;
  report.host = "files.example.org";
  historyEntry failed = uploadEntry("/home/ann/photo.jpg", "failed");
  failed.seq = 3;
  failed.errorCode = "SFTP_PERMISSION_DENIED";
  failed.direction = "download";
  historyEntry waiting = uploadEntry("/home/ann/site", "waiting");
  waiting.seq = 2;
  waiting.kind = "scheduled-sync";
  // Source and destination would read "page" if the fields were joined before searching, so this
  // entry shows that each field is searched by itself.
  historyEntry split = uploadEntry("/x/pa");
  split.seq = 1;
  split.destination = "ge";
  const std::vector<historyEntry> all = {report, failed, waiting, split};

  // Runs the filter and keeps only the numbers, in the order returned, so each check covers both
  // the choice and the order.
  auto seqs = [&](std::string_view query, std::string_view result) {
    std::vector<std::int64_t> out;
    for (const auto& e : historyFilter(all, query, result)) out.push_back(e.seq);
    return out;
  };
  using list = std::vector<std::int64_t>;
  EXPECT_EQ(seqs("", ""), (list{4, 3, 2, 1}));
  EXPECT_EQ(seqs("årsrapport pdf", ""), (list{4})) << "case ignored, Danish letters too";
  EXPECT_EQ(seqs("  ÅRSRAPPORT\tFILES.example  ", ""), (list{4})) << "words in different fields";
  EXPECT_EQ(seqs("årsrapport photo", ""), (list{})) << "each word must occur";
  EXPECT_EQ(seqs("permission_denied", ""), (list{3})) << "the error code is searched";
  EXPECT_EQ(seqs("download", ""), (list{3}));
  EXPECT_EQ(seqs("page", ""), (list{})) << "a word never spans two fields";
  EXPECT_EQ(seqs("scheduled", ""), (list{2}));
  EXPECT_EQ(seqs("", "failed"), (list{3}));
  // Every entry has the user "ann", so the word matches all four and the result filter alone
  // narrows them to two.
  EXPECT_EQ(seqs("ann", "completed"), (list{4, 1}));
  EXPECT_EQ(seqs("", "Completed"), (list{})) << "the result filter is exact";

  // Two entries match but the page takes one: the total still says 2, and `more` is true.
  historyPage page = historyQuery(all, "ann", "completed", 1, 0);
  EXPECT_EQ(page.total, 2);
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].seq, 4);
  EXPECT_TRUE(page.more);
}

TEST(historyCSV, CellsAreQuotedAsRFC4180AndNeverReadAsFormulas) {
  struct cellCase {
    std::string text, written;
  };
  // The apostrophe is added before quoting, so it lands inside the quotes, as with "\rcmd", where
  // the carriage return needs them. A tab needs none, so "\tcmd" gets only the apostrophe. A
  // leading space and the text "\." are quoted as well, while "=" inside a cell changes nothing.
  const cellCase cells[] = {
      {"plain.txt", "plain.txt"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+1 555", "'+1 555"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"\rcmd", "\"'\rcmd\""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {" leading", "\" leading\""},
      {"\\.", "\"\\.\""},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const auto& c : cells) {
    SCOPED_TRACE(c.text);
    historyEntry e = uploadEntry(c.text);
    // The 999 ms are cut off, not rounded up: the row below still shows second 20.
    e.time = 1700000000999;
    e.direction = "download";
    // uploadEntry also puts the text into the destination. Emptying it leaves the tested cell in
    // one place and covers an empty cell too.
    e.destination = "";
    e.bytes = 0;
    e.durationMs = 1500;
    e.bytesPerSecond = 42;
    e.errorCode = "SFTP_STATUS_4";
    const std::string csv = historyCSV({e});
    EXPECT_EQ(csv,
              "time,direction,protocol,host,user,source,destination,kind,bytes,duration_ms,bytes_per_second,"
              "result,error_code\n"
              "2023-11-14T22:13:20Z,download,sftp,example.org,ann," +
                  c.written + ",,file,0,1500,42,completed,SFTP_STATUS_4\n");
  }
  EXPECT_EQ(csvSafe("=1"), "'=1");
  EXPECT_EQ(csvSafe("1="), "1=");
  // An export without entries still has its header row, and its first bytes are the header's own.
  EXPECT_EQ(historyCSV({}).substr(0, 5), "time,") << "no byte-order mark";
}

// Host and user carry white space on purpose, so the record test can see it trimmed. The account's
// protocol is left unset, which the record must give as "sftp". `direction` has to be a known
// word, as the lookup is dereferenced unchecked.
transferRequest requestOf(std::string_view direction, std::string source, std::string folder) {
  transferRequest r;
  r.direction = *fields::fromWord<transferDirection>(direction);
  r.source = std::move(source);
  r.path = std::move(folder);
  r.account.host = "  example.org ";
  r.account.user = " ann\t";
  return r;
}

TEST(historyRecord, OutcomeDestinationAndSpeedOfAFinishedTransfer) {
  const auto ended = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  struct outcomeCase {
    std::string name;
    bool stopped;
    std::optional<problem> error;
    std::string result, code;
  };
  problem warning = problems::queueSetAside("q.json");
  // The error decides first: none, or one that is only a warning, means completed, and the
  // warning's code is still recorded. Any other error means failed, unless the user stopped the
  // transfer or the error itself is the cancellation. Being stopped without an error changes
  // nothing.
  const outcomeCase outcomes[] = {
      {"completed", false, std::nullopt, "completed", ""},
      {"failed", false, problems::busy(), "failed", std::string(codes::busy)},
      {"stopped with another problem", true, problems::busy(), "cancelled", std::string(codes::busy)},
      {"cancelled", false, problems::transferCancelled(), "cancelled", std::string(codes::transferCancelled)},
      {"warning", false, warning, "completed", std::string(codes::queueSetAside)},
      {"stopped too late to matter", true, std::nullopt, "completed", ""},
  };
  for (const auto& c : outcomes) {
    SCOPED_TRACE(c.name);
    transferResult res;
    res.error = c.error;
    historyEntry e = historyRecord(5, 0, 2s, c.stopped, ended, requestOf("upload", "/l/a.txt", "/srv"), res);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.errorCode, c.code);
  }

  struct destinationCase {
    transferRequest req;
    std::string published, expected;
  };
  transferRequest folderDownload = requestOf("download", "/srv/site/", "/home/ann");
  folderDownload.kind = itemKind::folder;
  // A destination published by the result wins, as with a name changed to "a (1).txt". Otherwise
  // it is the folder joined to the last part of the source: a slash ending the folder is not
  // doubled, and one ending the source is ignored. Without a folder it stays empty.
  const destinationCase destinations[] = {
      {requestOf("upload", "/l/a.txt", "/srv"), "/srv/a (1).txt", "/srv/a (1).txt"},
      {requestOf("upload", "/l/a.txt", "/srv/"), "", "/srv/a.txt"},
      {requestOf("download", "/srv/b.bin", "/home/ann"), "", "/home/ann/b.bin"},
      {folderDownload, "", "/home/ann/site"},
      {requestOf("download", "/srv/b.bin", ""), "", ""},
  };
  for (const auto& c : destinations) {
    SCOPED_TRACE(std::string(fields::wordOf(c.req.direction)) + " " + c.req.source);
    transferResult res;
    res.destination = c.published;
    historyEntry e = historyRecord(0, 0, 0s, false, ended, c.req, res);
    EXPECT_EQ(e.destination, c.expected);
  }

  // A resumed download that moved 3 MiB of 4 in 1.5 s counts only the new part.
  transferResult done;
  historyEntry resumed = historyRecord(4 << 20, 1 << 20, 1500ms + 999us, false, ended,
                                       requestOf("download", "/srv/big", "/home/ann"), done);
  EXPECT_EQ(resumed.bytes, 4u << 20);
  EXPECT_EQ(resumed.durationMs, 1500);
  // The speed uses the full 1.500999 s, not the 1500 ms recorded: 3145728 bytes give 2095756 per
  // second, where the cut duration would give 2097152.
  EXPECT_EQ(resumed.bytesPerSecond, static_cast<std::uint64_t>((3 << 20) / 1.500999));
  EXPECT_EQ(resumed.time, 1700000000123);
  EXPECT_EQ(resumed.protocol, "sftp") << "a profile without a protocol is SFTP";
  EXPECT_EQ(resumed.host, "example.org");
  EXPECT_EQ(resumed.user, "ann");
  EXPECT_EQ(resumed.kind, "file");
  EXPECT_EQ(resumed.direction, "download");
  EXPECT_EQ(resumed.source, "/srv/big");

  // Three ways to a speed of 0: nothing moved, everything moved was the resumed part (9 - 9), and
  // no time passed, where a division would have no answer.
  EXPECT_EQ(historyRecord(0, 0, 1s, false, ended, requestOf("upload", "/a", "/b"), done).bytesPerSecond, 0u);
  EXPECT_EQ(historyRecord(9, 9, 1s, false, ended, requestOf("upload", "/a", "/b"), done).bytesPerSecond, 0u);
  EXPECT_EQ(historyRecord(9, 0, 0s, false, ended, requestOf("upload", "/a", "/b"), done).bytesPerSecond, 0u);
}

TEST(historyRecord, RecordingAppendsOnceAndReportsFailuresWithoutThrowing) {
  testing::tempFolder dir;
  historyLog log;
  std::vector<std::string> reported;
  auto report = [&](const std::string& text) { reported.push_back(text); };
  transferProgress progress("t-1", [] {});
  progress.resumeFrom(100);
  progress.add(50);
  progress.stop();
  transferResult res;
  res.error = problems::transferCancelled();
  const auto began = std::chrono::steady_clock::now();
  recordTransfer(log, dir.path(), progress, began, requestOf("download", "/srv/f", "/home"), res, report);
  EXPECT_TRUE(reported.empty());
  auto read = log.entries(dir.path());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  // The 100 bytes resumed from and the 50 added after.
  EXPECT_EQ((*read)[0].bytes, 150u);
  EXPECT_EQ((*read)[0].result, "cancelled");

  recordTransfer(log, "", progress, began, requestOf("upload", "/a", "/b"), res, report);
  EXPECT_TRUE(reported.empty()) << "without a settings folder nothing is recorded";

  historyLog other;
  recordTransfer(other, dir.path() + "/missing", progress, began, requestOf("upload", "/a", "/b"), res,
                 report);
  // Still a single report from all three calls, so the failure was passed on once and the earlier
  // two stayed silent.
  ASSERT_EQ(reported.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the reason after it open.
  EXPECT_EQ(reported[0].rfind("transfer history not recorded: ", 0), 0u) << reported[0];
}

}  // namespace
}  // namespace tarvolin
