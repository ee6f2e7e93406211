/*
 * Checks the cloud reply functions against tables of inputs and expected codes, titles and waits,
 * and does the same for the HTTP head, chunk and origin parsers. The stream tests run through
 * `readAll`, which cuts a stream into pieces of a chosen size and calls `finish` only when no
 * piece ended it. `recordingAnswer` keeps what the reader hands on, so text and notices can be
 * compared apart from the outcome.
 */
#include "assistant/cloud_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/http_reply.h"
#include "core/problem_codes.h"
#include "sftp/keyscan.h"

namespace tarvolin {
namespace {

// Records what the reader hands on; `room` bytes fit before a cut.
struct recordingAnswer : aiCloudAnswer {
  std::string text;
  std::vector<std::string> notices;
  // Large enough by default that no test reaches it unless it sets a smaller value.
  std::size_t room = 1 << 20;
  bool append(std::string_view delta) override {
    // Keeps the part that still fits and reports the cut: with room for 3, "abcdef" leaves "abc"
    // and returns false.
    if (text.size() + delta.size() > room) {
      text.append(delta.substr(0, room - text.size()));
      return false;
    }
    text.append(delta);
    return true;
  }
  void notice(std::string_view word) override { notices.emplace_back(word); }
};

// The text of one event, as the stand-in writes it.
std::string cloudEventText(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

std::string codeOfOutcome(const aiCloudOutcome& o) { return o.issue ? o.issue->code : "none"; }

// Feeds `stream` in pieces of `step` bytes, then ends it.
aiCloudOutcome readAll(recordingAnswer& answer, std::string_view stream, std::size_t step = 1) {
  aiCloudEventReader reader(answer);
  for (std::size_t at = 0; at < stream.size(); at += step) {
    // Stops at the first outcome, so the pieces after it are not fed at all.
    if (auto end = reader.feed(stream.substr(at, step))) return *end;
  }
  return reader.finish();
}

TEST(cloudReply, pinIsExactly32BytesOfPaddedStandardBase64) {
  const std::string thirtyTwo(32, '\x7f');
  const std::string good = sftp::encodeBase64(thirtyTwo);
  // 32 bytes are ten groups of three and two bytes over: 40 characters, then four more of which
  // the last is "=".
  ASSERT_EQ(good.size(), 44u);
  EXPECT_TRUE(aiCloudPin(good).has_value());
  EXPECT_EQ((*aiCloudPin(good))[0], 0x7f);
  // The encodings of 31 and 33 bytes are also 44 characters long, so only the decoded size tells
  // them from a good pin. The last two texts have their padding removed and doubled.
  for (const std::string& bad :
       {std::string{}, std::string("PIN_PLACEHOLDER"), sftp::encodeBase64(std::string(31, 'a')),
        sftp::encodeBase64(std::string(33, 'a')), good.substr(0, 43), good + "="}) {
    EXPECT_FALSE(aiCloudPin(bad).has_value()) << bad;
  }
  // URL-safe base64 of the same bytes is another text and is refused.
  std::string urlSafe = sftp::encodeBase64(std::string(32, '\xfb'));
  // Three bytes of 0xfb encode to "+/v7", so the text holds both characters in which the two
  // alphabets differ.
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_FALSE(aiCloudPin(urlSafe).has_value());
  // The same bytes in the standard alphabet pass, which shows that the refusal above is due to the
  // alphabet alone.
  EXPECT_TRUE(aiCloudPin(sftp::encodeBase64(std::string(32, '\xfb'))).has_value());
}

TEST(cloudReply, secondsTakeNumbersAndDecimalTextsInRange) {
  struct row {
    boost::json::value v;
    std::int64_t seconds;
  };
  // Numbers are rounded down, but texts must be whole: 1.9 gives 1 while "1.5" gives 0. "+7" fails
  // because `from_chars` takes no plus sign, and "90000" is a valid number outside the range.
  const std::vector<row> rows = {
      {120, 120},     {1.9, 1},
      {0, 0},         {-5, 0},
      {86400, 86400}, {86401, 0},
      {"30", 30},     {" 45 ", 45},
      {"1.5", 0},     {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
      {"", 0},        {true, 0},
      {nullptr, 0},   {boost::json::array{1}, 0},
      {0.5, 0},       {"90000", 0},
      {"+7", 0},      {"12abc", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(aiCloudSeconds(r.v), r.seconds) << boost::json::serialize(r.v);
}

TEST(cloudReply, statusesMapToTheirProblems) {
  struct row {
    int status;
    std::string body;
    std::string header;
    std::string code;
    std::string title;
    std::int64_t retry;
  };
  // The 429 rows walk through the order of the sources. An unusable value, such as 0 or 90000,
  // counts as missing and passes the choice on to the next source, down to 60 when none is left.
  const std::vector<row> rows = {
      {400, "", "", "AI_BAD_REQUEST", "Tarvolin AI could not read the question", 0},
      {413, "", "", "AI_TOO_LARGE", "The conversation is too long for Tarvolin AI", 0},
      {429, "", "120", "AI_RATE_LIMIT", "Tarvolin AI has had many questions from this computer", 120},
      {429, "", "0", "AI_RATE_LIMIT", "", 60},
      {429, R"({"retryAfter":90000})", "", "AI_RATE_LIMIT", "", 60},
      {429, R"({"error":{"retryAfter":"30"},"retryAfter":40})", "50", "AI_RATE_LIMIT", "", 30},
      {429, R"({"error":{"retryAfter":0},"retryAfter":40})", "50", "AI_RATE_LIMIT", "", 40},
      {429, R"({"error":{}})", " 75 ", "AI_RATE_LIMIT", "", 75},
      {429, "not json", "Wed, 21 Oct 2015 07:28:00 GMT", "AI_RATE_LIMIT", "", 60},
      {503, R"({"error":{"code":"AI_BUSY"}})", "", "AI_BUSY", "Tarvolin AI is busy right now", 0},
      {503, R"({"error":{"code":"OTHER"}})", "", "AI_UNAVAILABLE", "Tarvolin AI is unavailable right now", 0},
      {503, "", "", "AI_UNAVAILABLE", "Tarvolin AI is unavailable right now", 0},
      {302, "", "", "AI_UNAVAILABLE", "Tarvolin AI is unavailable right now", 0},
      {500, "", "", "AI_UNAVAILABLE", "Tarvolin AI is unavailable right now", 0},
  };
  for (const auto& r : rows) {
    aiCloudOutcome o = aiCloudStatusProblem(r.status, r.body, r.header);
    ASSERT_TRUE(o.issue) << r.status;
    EXPECT_EQ(o.issue->code, r.code) << r.status << r.body;
    EXPECT_EQ(o.issue->stage, "Tarvolin AI");
    // An empty title in a row means that the title is not compared.
    if (!r.title.empty()) {
      EXPECT_EQ(o.issue->title, r.title);
    }
    EXPECT_EQ(o.retryAfter, r.retry) << r.status << " " << r.body << " " << r.header;
  }
}

TEST(cloudReply, failuresMapByPinTimeAndStop) {
  const context live;
  // Two layers of wrapping stand between the caller and the pin error, so its code must be found
  // below the top.
  EXPECT_EQ(aiCloudFailure(live, wrapError("handshake", wrapError("check", errAICloudPin())))->title,
            "Tarvolin AI could not be verified");
  // The same words without the pin's identity are only a failure to reach it.
  EXPECT_EQ(aiCloudFailure(live, makeError(errorKind::protocol, errAICloudPin().message))->title,
            "Tarvolin AI could not be reached");
  // The context is still live here; the timeout is known from the wrapped error's kind alone.
  EXPECT_EQ(aiCloudFailure(live, wrapError("read", makeError(errorKind::timeout, "slow")))->code,
            "AI_TIMEOUT");
  const context stopped;
  stopped.cancel();
  EXPECT_FALSE(aiCloudFailure(stopped, makeError(errorKind::cancelled, "stopped")).has_value());
  // The reverse case: the error is no timeout, but a child context with no time left has expired.
  const context late = context().child(std::chrono::milliseconds(0));
  EXPECT_EQ(aiCloudFailure(late, makeError(errorKind::other, "x"))->code, "AI_TIMEOUT");
  EXPECT_EQ(aiCloudFailure(live, systemError(ECONNREFUSED, "dial"))->title,
            "Tarvolin AI could not be reached");
}

TEST(cloudReply, eventStreamLinesFieldsAndDispatch) {
  {
    // Data lines join with a line feed; one leading blank goes, a second stays.
    recordingAnswer a;
    // Fed byte by byte, so each line is put together from `pending_`. The first event joins to
    // {"delta": and "x"} with a line feed between them, which JSON takes as white space.
    auto o = readAll(a, "data:{\"delta\":\ndata: \"x\"}\n\ndata:  {\"delta\":\"y\",\"done\":true}\n\n");
    EXPECT_EQ(codeOfOutcome(o), "none");
    EXPECT_EQ(a.text, "xy");
  }
  {
    // Comments, other fields, CR LF line ends and the last event without its empty line.
    recordingAnswer a;
    // The last event has no line end, so only `finish` brings it through `line` and `dispatch`.
    // The "\\r" is a JSON escape inside the value, not a line end, and therefore survives.
    auto o = readAll(a,
                     ": hello\r\nevent: x\r\nid: 3\r\nretry: 10\r\ndata: {\"delta\":\"Hel\"}\r\n\r\n"
                     "data: {\"delta\":\"lo\\r\",\"done\":true}",
                     7);
    EXPECT_EQ(codeOfOutcome(o), "none");
    EXPECT_EQ(a.text, "Hello\r");  // the reader hands on; the chat drops the carriage return
  }
  {
    // Text arrives but the stream ends without done: unfinished, text kept.
    recordingAnswer a;
    // Both deltas were appended as they came; the missing `done` is noticed only in `finish` and
    // takes nothing back.
    auto o = readAll(a, cloudEventText("{\"delta\":\"a\"}") + cloudEventText("{\"delta\":\"b\"}"), 3);
    EXPECT_EQ(codeOfOutcome(o), "AI_RESPONSE");
    EXPECT_EQ(a.text, "ab");
  }
  {
    // A notice alone is passed on; with done it is not.
    recordingAnswer a;
    auto o = readAll(
        a, "data: {\"notice\":\"attachment-truncated\"}\n\ndata: {\"notice\":\"other\",\"done\":true}\n\n");
    EXPECT_EQ(codeOfOutcome(o), "none");
    EXPECT_EQ(a.notices, std::vector<std::string>{"attachment-truncated"});
  }
  {
    // An answer cut at its limit ends the stream without a problem.
    recordingAnswer a;
    a.room = 3;
    // The first delta already ends the stream, so the event with `done` is never read.
    auto o = readAll(a, "data: {\"delta\":\"abcdef\"}\n\ndata: {\"delta\":\"never\",\"done\":true}\n\n");
    EXPECT_EQ(codeOfOutcome(o), "none");
    EXPECT_EQ(a.text, "abc");
  }
}

TEST(cloudReply, eventStreamErrorsAndBrokenEvents) {
  struct row {
    std::string stream;
    std::string code;
    std::int64_t retry;
  };
  // The empty stream and the lone comment carry no data, so no event is dispatched and `finish`
  // calls them unfinished. The 70000-byte line is refused before its line feed is seen: sixteen
  // pieces of 4096 make 65536 bytes, and the seventeenth goes over the limit.
  const std::vector<row> rows = {
      {"data: {\"error\":{\"code\":\"AI_RATE_LIMIT\",\"retryAfter\":\"30\"}}\n\n", "AI_RATE_LIMIT", 30},
      {"data: {\"error\":{\"code\":\"AI_RATE_LIMIT\"}}\n\n", "AI_RATE_LIMIT", 60},
      {"data: {\"error\":{\"code\":\"AI_UNAVAILABLE\"}}\n\n", "AI_UNAVAILABLE", 0},
      {"data: {\"error\":{\"code\":\"AI_BUSY\"}}\n\n", "AI_BUSY", 0},
      {"data: {\"error\":{\"code\":\"SOMETHING_NEW\"}}\n\n", "AI_RESPONSE", 0},
      {"data: {not json\n\n", "AI_RESPONSE", 0},
      {"data: {\"delta\":5}\n\n", "AI_RESPONSE", 0},
      {"data: [1,2]\n\n", "AI_RESPONSE", 0},
      {"", "AI_RESPONSE", 0},
      {": only a comment\n\n", "AI_RESPONSE", 0},
      {"data: " + std::string(70000, 'a') + "\n\n", "AI_RESPONSE", 0},
  };
  for (const auto& r : rows) {
    recordingAnswer a;
    auto o = readAll(a, r.stream, 4096);
    EXPECT_EQ(codeOfOutcome(o), r.code) << r.stream.substr(0, 80);
    EXPECT_EQ(o.retryAfter, r.retry) << r.stream.substr(0, 80);
  }
  // Data lines without an empty line cannot gather without end.
  recordingAnswer a;
  aiCloudEventReader reader(a);
  std::optional<aiCloudOutcome> end;
  // Each line adds 1000 bytes, plus a joining line feed from the second on. After 65 lines the
  // event holds 65064 bytes, and the 66th takes it to 66065, past the limit of 65536.
  for (int i = 0; i < 100 && !end; ++i) end = reader.feed("data: " + std::string(1000, 'x') + "\n");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(codeOfOutcome(*end), "AI_RESPONSE");
}

TEST(cloudReply, healthLabelsAndPlanReplies) {
  // The raw string needs its own delimiter, because the text contains a closing parenthesis
  // followed by a quote.
  auto h = aiCloudHealthReply(R"j({"ok":true,"model":"Ondri <b>2</b>","knowledge":"2026-05 (docs)","x":1})j");
  ASSERT_TRUE(h);
  // "<" and ">" are outside the label's character set, so the model is blanked while the reply as
  // a whole still counts.
  EXPECT_EQ(h->model, "");
  EXPECT_EQ(h->knowledge, "2026-05 (docs)");
  EXPECT_FALSE(aiCloudHealthReply(R"({"ok":false})"));
  EXPECT_FALSE(aiCloudHealthReply(R"({"ok":"true"})"));
  EXPECT_FALSE(aiCloudHealthReply("nope"));
  EXPECT_TRUE(aiCloudLabel("Ondri 2.1 (æøå)"));
  EXPECT_FALSE(aiCloudLabel(std::string(81, 'a')));
  EXPECT_FALSE(aiCloudLabel(""));

  // Only the plan is written out again; its neighbours in the reply are left behind.
  EXPECT_EQ(aiCloudPlanReply(R"({"plan":{"action":"upload"},"other":2})"), R"({"action":"upload"})");
  EXPECT_FALSE(aiCloudPlanReply(R"({"plan":null})"));
  EXPECT_FALSE(aiCloudPlanReply(R"({"plan":{}})"));
  EXPECT_FALSE(aiCloudPlanReply(R"({"plan":""})"));
  EXPECT_FALSE(aiCloudPlanReply(R"({"nothing":1})"));
}

TEST(cloudHttp, replyHeadsChunksAndOrigins) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream; charset=utf-8\r\nX-A:  b \r\n\r\n";
  // The end is the offset just past the empty line, so body bytes that follow don't count.
  EXPECT_EQ(httpHeadEnd(head + "body"), head.size());
  // One line end after the last header is not enough; the empty line is still to come.
  EXPECT_FALSE(httpHeadEnd("HTTP/1.1 200 OK\r\nA: b\r\n"));
  auto parsed = parseHttpReplyHead(head);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->status, 200);
  // Header names are found whatever their case, while the value keeps its own.
  EXPECT_EQ(parsed->header("content-type"), "Text/Event-Stream; charset=utf-8");
  EXPECT_EQ(parsed->header("x-a"), "b");
  for (std::string bad : {"HTTP/2 200\r\n\r\n", "HTTP/1.1 20 OK\r\n\r\n",
                          "HTTP/1.1 200 OK\r\nno colon\r\n\r\n", "SSH-2.0\r\n\r\n", "HTTP/1.1 200OK\r\n\r\n"})
    EXPECT_FALSE(parseHttpReplyHead(bad)) << bad;

  httpChunkedDecoder d;
  std::string out;
  // The second chunk holds a line feed within its five bytes, so data must be taken by count and
  // not by line. It also has an extension, and a trailer follows the last chunk.
  const std::string body = "3\r\nabc\r\n5;ext=1\r\nde\nfg\r\n0\r\nTrailer: x\r\n\r\n";
  for (char c : body) ASSERT_TRUE(d.feed(std::string_view(&c, 1), out));
  EXPECT_TRUE(d.done());
  EXPECT_EQ(out, "abcde\nfg");
  httpChunkedDecoder bad;
  EXPECT_FALSE(bad.feed("zz\r\n", out));
  httpChunkedDecoder missingEnd;
  // The chunk's size is 1, so after "a" a line end is due and "X" is refused.
  EXPECT_FALSE(missingEnd.feed("1\r\naXY\r\n", out));

  auto o = parseHttpsOrigin("https://ai.example.com:8443");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->host, "ai.example.com");
  EXPECT_EQ(o->port, 8443);
  // The brackets only set the IPv6 address apart from the port and are not part of the host.
  EXPECT_EQ(parseHttpsOrigin("https://[::1]:8443")->host, "::1");
  for (std::string bad :
       {"http://a:1", "https://a", "https://a:0", "https://a:8443/x", "https://a b:1", "https://:5"})
    EXPECT_FALSE(parseHttpsOrigin(bad)) << bad;
}

}  // namespace
}  // namespace tarvolin
