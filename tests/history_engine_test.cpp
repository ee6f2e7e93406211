// The transfer history through the built engine over HTTP: real SFTP transfers
// against sshd each leave exactly one entry when they end (refusals before a
// transfer ran leave none), and the page's three history actions page,
// search, export and clear what was recorded.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <sstream>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using testing::codeOf;

// Splits on "\n" without making an extra empty line from a final line break, so "a\nb\n" gives two
// lines. The record counts below rely on that.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Throws when the key is missing or its value is not a string, so an absent member stops the test
// instead of passing as empty text.
std::string text(const json::value& v, const char* key) { return std::string(v.at(key).as_string()); }

TEST(HistoryThroughEngine, EachTrackedTransferIsRecordedOnceAndPagedSearchedExportedCleared) {
  auto server = testing::startSshd();
  ASSERT_NE(server, nullptr);
  const std::string remote = server->accountFolder("remote");
  const std::string local = server->folder() + "/local";
  fs::create_directories(local);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto call = [&](json::object body) { return testing::apiJson(engine, body); };
  const std::string historyFile = engine.dataFolder() + "/history.jsonl";

  // Nothing recorded yet: an empty page, never a missing list.
  auto none = call({{"action", "history"}});
  EXPECT_EQ(json::serialize(none), R"({"history":{"entries":[],"total":0,"more":false}})");

  auto tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  const json::object& account = tab.profile;

  // Sends one transfer and returns the whole answer, which the caller reduces to a problem code.
  // "path" is the folder that receives the item, whose name comes from the end of "source". The
  // kind can be changed only so that a bad one can be sent.
  auto transfer = [&](const std::string& id, const std::string& direction, const std::string& source,
                      const std::string& folder, const std::string& kind = "file") {
    return call({{"action", "transfer"},
                 {"transferId", id},
                 {"connectionId", "tab-1"},
                 {"profile", account},
                 {"direction", direction},
                 {"kind", kind},
                 {"source", source},
                 {"path", folder}});
  };

  // A name a spreadsheet would take for a formula travels like any other.
  const std::string name = "=SUM(A1) report.csv";
  // The text is exactly 20 bytes long; the "bytes" value in the history and the ",file,20," part
  // of the export are checked against it.
  testing::writeFile(local + "/" + name, "twenty bytes of data");
  // This has to succeed first: t-2 downloads the file that t-1 put on the server, and t-5 later
  // runs into the same file.
  ASSERT_EQ(codeOf(transfer("t-1", "upload", local + "/" + name, remote)), "");
  // The download needs a folder of its own, because the source file of t-1 already holds that name
  // in the local folder.
  fs::create_directories(local + "/back");
  ASSERT_EQ(codeOf(transfer("t-2", "download", remote + "/" + name, local + "/back")), "");
  // The exact code is not fixed here. It is kept, and the history entry must then carry the same
  // code as the answer did.
  auto missing = transfer("t-3", "download", remote + "/missing.bin", local);
  const std::string missingCode = codeOf(missing);
  ASSERT_NE(missingCode, "");
  // Refused before it ran: not a tracked transfer, so nothing is recorded.
  EXPECT_EQ(codeOf(transfer("t-4", "upload", local + "/" + name, remote, "bogus")), codes::invalidTransfer);

  // The file holds one line for each recorded transfer: t-1, t-2 and t-3. It is read straight
  // after the last answer with no waiting, so an entry must be on disk by the time its transfer is
  // answered.
  const auto fileLines = linesOf(testing::readFile(historyFile));
  ASSERT_EQ(fileLines.size(), 3u) << testing::readFile(historyFile);

  auto all = call({{"action", "history"}});
  ASSERT_EQ(codeOf(all), "") << json::serialize(all);
  const auto& page = all.at("history");
  EXPECT_EQ(page.at("total").as_int64(), 3);
  EXPECT_FALSE(page.at("more").as_bool());
  const auto& entries = page.at("entries").as_array();
  ASSERT_EQ(entries.size(), 3u);
  // Entries come newest first while numbers grow from 1, so index 0 is t-3 with number 3 and index
  // 2 is t-1 with number 1.
  EXPECT_EQ(entries[0].at("seq").as_int64(), 3);
  EXPECT_EQ(text(entries[0], "result"), "failed");
  EXPECT_EQ(text(entries[0], "errorCode"), missingCode);
  EXPECT_EQ(text(entries[1], "result"), "completed");
  EXPECT_EQ(text(entries[1], "direction"), "download");
  EXPECT_EQ(text(entries[1], "destination"), local + "/back/" + name);
  const auto& up = entries[2];
  EXPECT_EQ(up.at("seq").as_int64(), 1);
  EXPECT_EQ(text(up, "direction"), "upload");
  EXPECT_EQ(text(up, "protocol"), "sftp");
  EXPECT_EQ(text(up, "host"), "127.0.0.1");
  EXPECT_EQ(text(up, "user"), testing::sshTestUser);
  EXPECT_EQ(text(up, "source"), local + "/" + name);
  EXPECT_EQ(text(up, "destination"), remote + "/" + name);
  EXPECT_EQ(text(up, "kind"), "file");
  EXPECT_EQ(up.at("bytes").as_int64(), 20);
  EXPECT_EQ(text(up, "result"), "completed");
  // A completed transfer has no errorCode member at all, not an empty one.
  EXPECT_FALSE(up.as_object().contains("errorCode"));

  // Paging from the oldest shown entry, searching and filtering.
  auto older = call({{"action", "history"}, {"limit", 1}, {"before", 3}});
  // "before" leaves out the number it names: below 3 remain 2 and 1. The limit of 1 then takes
  // number 2, and "more" is true because number 1 is still waiting.
  ASSERT_EQ(older.at("history").at("entries").as_array().size(), 1u);
  EXPECT_EQ(older.at("history").at("entries").at(0).at("seq").as_int64(), 2);
  EXPECT_TRUE(older.at("history").at("more").as_bool());
  // The query is matched without regard to case and word by word: "=sum" and "REPORT" are both in
  // "=SUM(A1) report.csv" but do not stand next to each other there. The upload and the download
  // of that file match, which gives 2.
  auto found = call({{"action", "history"}, {"query", "=sum REPORT"}});
  EXPECT_EQ(found.at("history").at("total").as_int64(), 2) << json::serialize(found);
  auto failed = call({{"action", "history"}, {"result", "failed"}});
  EXPECT_EQ(failed.at("history").at("total").as_int64(), 1);
  // An unknown result word has to be refused by all three actions. For the clear this matters
  // most, since ignoring the filter would remove the whole history.
  for (const char* action : {"history", "history-export", "history-clear"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(codeOf(call({{"action", action}, {"result", "waiting"}})), codes::historyFilter);
  }
  EXPECT_EQ(linesOf(testing::readFile(historyFile)).size(), 3u) << "a refused clear removes nothing";

  auto exported = call({{"action", "history-export"}, {"result", "completed"}});
  ASSERT_EQ(codeOf(exported), "");
  const auto rows = linesOf(text(exported, "csv"));
  // The filter leaves two of the three entries, and the heading makes the third row.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(
      rows[0],
      "time,direction,protocol,host,user,source,destination,kind,bytes,duration_ms,bytes_per_second,result,"
      "error_code");
  // The export keeps the newest-first order of the page, so the download comes before the upload.
  EXPECT_NE(rows[1].find(",download,sftp,127.0.0.1,"), std::string::npos) << rows[1];
  // In these fields the name stands behind its folder, so its "=" is not the first character of
  // the field and the path is expected unchanged and without quotes.
  EXPECT_NE(rows[2].find("," + local + "/" + name + "," + remote + "/" + name + ",file,20,"),
            std::string::npos)
      << rows[2];

  // Clearing empties the file; numbering goes on from where it was.
  auto cleared = call({{"action", "history-clear"}});
  EXPECT_EQ(json::serialize(cleared), R"({"history":{"entries":[],"total":0,"more":false}})");
  // The file itself is gone, so the number 4 expected below cannot be worked out from the lines in
  // it.
  EXPECT_FALSE(fs::exists(historyFile));
  ASSERT_EQ(codeOf(transfer("t-5", "upload", local + "/" + name, remote)), codes::destinationExists);
  auto after = call({{"action", "history"}});
  ASSERT_EQ(after.at("history").at("entries").as_array().size(), 1u);
  // Numbers 1 to 3 were used before the clear and the refused t-4 took none, so t-5 gets 4. Unlike
  // t-4 it is recorded although it failed, with the code that its answer gave.
  EXPECT_EQ(after.at("history").at("entries").at(0).at("seq").as_int64(), 4);
  EXPECT_EQ(text(after.at("history").at("entries").at(0), "errorCode"), codes::destinationExists);
}

}  // namespace
}  // namespace tarvolin
