/*
 * Checks the question builder on whole bodies and at the edges of its limits, then the small
 * helpers, the cleaning and cutting of answers, and the registry. Most build checks take a small
 * valid question from cloudQuestion, change one thing and compare the "ok" or problem code that
 * cloudBuildCode returns. The registry test runs real threads with small local tasks and calls
 * waitIdle before it reads an outcome. It uses one registry throughout, so what is pruned late in
 * the test depends on the chats started early.
 */
#include "assistant/cloud_chat.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "assistant/secrets.h"
#include "core/settings_store.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

// Neither has the shape of an FTP or SFTP code, so these can pass by the list alone.
const std::set<std::string> cloudPageList = {"LOGIN_REJECTED", "OK_NOT_LISTED_HERE"};

aiCloudChatRequest cloudQuestion(std::vector<aiCloudMessage> messages) {
  aiCloudChatRequest r;
  r.lang = "en";
  r.protocol = "sftp";
  r.messages = std::move(messages);
  return r;
}

// The version cannot change the result here, as a malformed one would only come out empty.
std::string cloudBuildCode(const aiCloudChatRequest& r) {
  auto built = aiCloudBuild(r, cloudPageList, "0.18.0\n");
  return built ? std::string("ok") : built.error().code;
}

TEST(cloudChat, bodyHoldsItsFieldsInOrderMaskedAndUnescaped) {
  aiCloudChatRequest r = cloudQuestion({{"user", "  why <fails> & how?"},
                                        {"assistant", "Check the key."},
                                        {"user", "password=hunter2secret is in my config"}});
  // Six codes go in and three come out: OK is not in the list, the second FTP_550 is a repeat, and
  // FTP_950 has a first digit above 5.
  r.codes = {"OK", "FTP_550", "FTP_550", "SFTP_STATUS_4", "FTP_950", "LOGIN_REJECTED"};
  // The unknown code does not refuse the event; it is sent with an empty code, as checked below.
  r.events = {{"connect-failed", "NOT_A_CODE", 2, "upload", "sftp", 30}};
  r.attachment = aiCloudAttachment{".env.example", "env-example",
                                   "API_KEY=sk-abcdefghijklmnopqrstuvwxyz123456\n", false};
  auto built = aiCloudBuild(r, cloudPageList, " 0.18.0\n");
  ASSERT_TRUE(built) << built.error().title;
  // The version and the attachment both come with a line feed. The first is trimmed, and JSON
  // writes the second as an escape, so the body stays on one line.
  EXPECT_EQ(built->text().find('\n'), std::string::npos);
  EXPECT_NE(built->text().find("<fails> & how"), std::string::npos) << "no escaping of < > &";
  const boost::json::object body = boost::json::parse(built->text()).as_object();
  std::vector<std::string> keys;
  // boost::json::object keeps the order of insertion, so the parsed keys show the order in which
  // aiCloudBuild set them.
  for (const auto& kv : body) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"lang", "codes", "context", "messages", "events", "attachment"}));
  EXPECT_EQ(boost::json::serialize(body.at("codes")), R"(["FTP_550","SFTP_STATUS_4","LOGIN_REJECTED"])");
  EXPECT_EQ(boost::json::serialize(body.at("context")),
            R"({"protocol":"sftp","os":"linux","version":"0.18.0"})");
  // Leading blanks stay; secrets go.
  EXPECT_EQ(body.at("messages").as_array()[0].at("content"), "  why <fails> & how?");
  const std::string said(body.at("messages").as_array()[2].at("content").as_string());
  EXPECT_EQ(said.find("hunter2secret"), std::string::npos) << said;
  // The mask is looked for as well, because a message that had lost all its text would also lack
  // the secret.
  EXPECT_NE(said.find(secretMask), std::string::npos) << said;
  const std::string file(body.at("attachment").at("text").as_string());
  EXPECT_EQ(file.find("sk-abcdefghijklmnopqrstuvwxyz123456"), std::string::npos) << file;
  EXPECT_EQ(body.at("events").as_array()[0].at("code"), "");

  // Without events or attachment both are left out.
  auto plain = aiCloudBuild(cloudQuestion({{"user", "hi"}}), cloudPageList, "dev build");
  ASSERT_TRUE(plain);
  // "dev build" is not three numbers and leaves the version empty, and codes stays as an empty
  // list.
  EXPECT_EQ(plain->text(),
            R"({"lang":"en","codes":[],"context":{"protocol":"sftp","os":"linux","version":""},)"
            R"("messages":[{"role":"user","content":"hi"}]})");
}

TEST(cloudChat, messagesAreCheckedAndCounted) {
  // n must be at least 1, since back() needs an element; the empty list is therefore tested on its
  // own.
  const auto many = [](std::size_t n, std::string lastRole) {
    std::vector<aiCloudMessage> m(n, aiCloudMessage{"user", "q"});
    m.back().role = std::move(lastRole);
    return m;
  };
  EXPECT_EQ(cloudBuildCode(cloudQuestion(many(8, "user"))), "ok");
  EXPECT_EQ(cloudBuildCode(cloudQuestion(many(9, "user"))), "AI_TOO_LARGE");
  // Both the count and the last role are wrong here, and the role is checked first.
  EXPECT_EQ(cloudBuildCode(cloudQuestion(many(9, "assistant"))), "AI_BAD_REQUEST");
  EXPECT_EQ(cloudBuildCode(cloudQuestion({})), "AI_BAD_REQUEST");

  std::vector<aiCloudMessage> full = {{"user", std::string(2000, 'a')},
                                      {"assistant", std::string(2000, 'b')}};
  // 2000 + 2000 + 5 * 800 = 8000, exactly the total allowed.
  for (int i = 0; i < 5; ++i) full.push_back({i % 2 == 0 ? "user" : "assistant", std::string(800, 'c')});
  full.back().role = "user";
  EXPECT_EQ(cloudBuildCode(cloudQuestion(full)), "ok");
  // This message now has 801 characters, well under the 2000 for one message, so only the total of
  // 8001 can refuse it.
  full[3].content += "c";
  EXPECT_EQ(cloudBuildCode(cloudQuestion(full)), "AI_TOO_LARGE");
  // Characters are counted, not bytes.
  EXPECT_EQ(cloudBuildCode(cloudQuestion({{"user", std::string(2000 / 2, 'x') +
                                                       [] {
                                                         std::string s;
                                                         // 1000 letters of two bytes after 1000 of one byte
                                                         // make 2000 characters in 3000 bytes: at the limit
                                                         // by characters, over it by bytes.
                                                         for (int i = 0; i < 1000; ++i) s += "\xc3\xa6";
                                                         return s;
                                                       }()}})),
            "ok");
  EXPECT_EQ(cloudBuildCode(cloudQuestion({{"user", std::string(2001, 'x')}})), "AI_TOO_LARGE");

  // The length of 3 keeps the zero byte and what follows; without it the string would be just "a"
  // and would pass.
  for (const std::string& bad : {std::string(" \n\t "), std::string("a\0b", 3), std::string("\xff")})
    EXPECT_EQ(cloudBuildCode(cloudQuestion({{"user", bad}})), "AI_BAD_REQUEST");
  EXPECT_EQ(cloudBuildCode(cloudQuestion({{"system", "x"}, {"user", "y"}})), "AI_BAD_REQUEST");

  aiCloudChatRequest lang = cloudQuestion({{"user", "x"}});
  lang.lang = "de";
  EXPECT_EQ(cloudBuildCode(lang), "AI_BAD_REQUEST");
  // Back to a language that passes, so the next refusal comes from the protocol alone.
  lang.lang = "da";
  lang.protocol = "scp";
  EXPECT_EQ(cloudBuildCode(lang), "AI_BAD_REQUEST");
  EXPECT_EQ(aiCloudBuild(std::nullopt, cloudPageList, "").error().code, "AI_BAD_REQUEST");
}

TEST(cloudChat, eventsAndAttachmentsAreChecked) {
  const aiCloudEvent fine{"transfer-done", "", 3, "download", "ftp", 10};
  const auto withEvent = [&](aiCloudEvent e) {
    aiCloudChatRequest r = cloudQuestion({{"user", "x"}});
    r.events = {std::move(e)};
    return cloudBuildCode(r);
  };
  EXPECT_EQ(withEvent(fine), "ok");
  // Each change breaks one field of a good event. 86401 and 1000000001 are one past their limits.
  for (auto change : std::vector<std::function<void(aiCloudEvent&)>>{
           [](aiCloudEvent& e) { e.count = -1; }, [](aiCloudEvent& e) { e.at = 86401; },
           [](aiCloudEvent& e) { e.type = "launch-rockets"; },
           [](aiCloudEvent& e) { e.direction = "sideways"; }, [](aiCloudEvent& e) { e.protocol = "http"; },
           [](aiCloudEvent& e) { e.count = 1000000001; }}) {
    aiCloudEvent e = fine;
    change(e);
    EXPECT_EQ(withEvent(e), "AI_BAD_REQUEST");
  }
  aiCloudChatRequest many = cloudQuestion({{"user", "x"}});
  // Each event is good by itself, so only the count, one over 30, can refuse them.
  many.events.assign(31, fine);
  EXPECT_EQ(cloudBuildCode(many), "AI_TOO_LARGE");

  const auto withFile = [](std::string name, std::string language, std::string text) {
    aiCloudChatRequest r = cloudQuestion({{"user", "x"}});
    r.attachment = aiCloudAttachment{std::move(name), std::move(language), std::move(text), true};
    return cloudBuildCode(r);
  };
  EXPECT_EQ(withFile("site.conf", "nginx", "server {}"), "ok");
  // Two spaces are not an empty name, so they test the blank check. The last name is one character
  // over the limit of 128.
  for (std::string name :
       std::vector<std::string>{"a/b", "..", ".", "", "  ", "a\\b", "tab\there", std::string(129, 'n')})
    EXPECT_EQ(withFile(name, "text", "x"), "AI_BAD_REQUEST") << name;
  EXPECT_EQ(withFile("x.txt", "cobol", "x"), "AI_BAD_REQUEST");
  EXPECT_EQ(withFile("x.txt", "text", std::string(262145, 'a')), "AI_TOO_LARGE");
  EXPECT_EQ(withFile("x.txt", "text", std::string("a\0", 2)), "AI_BAD_REQUEST");
}

TEST(cloudChat, pageCodesVersionAndConsent) {
  // 'x' and 'Lower' fail for their small letters. 'NOPE' has the right form but stands in another
  // set, beyond the bracket that ends the first.
  const auto codes = aiCloudPageCodes(
      "x; export const knownCodes = new Set(['AI_BUSY', 'LOGIN_REJECTED', 'x', "
      "'Lower']);\nconst other = new Set(['NOPE']);");
  EXPECT_EQ(codes, (std::set<std::string>{"AI_BUSY", "LOGIN_REJECTED"}));
  EXPECT_TRUE(aiCloudPageCodes("no list here").empty());
  EXPECT_TRUE(aiCloudKnownCode({}, "FTP_421"));
  EXPECT_TRUE(aiCloudKnownCode({}, "SFTP_STATUS_123"));
  EXPECT_FALSE(aiCloudKnownCode({}, "FTP_621"));
  EXPECT_FALSE(aiCloudKnownCode({}, "SFTP_STATUS_1234"));
  EXPECT_EQ(aiCloudAppVersion(" 1.2.3 "), "1.2.3");
  EXPECT_EQ(aiCloudAppVersion("1.2.3-dev"), "");
  EXPECT_EQ(aiCloudAppVersion("12345.1.1"), "");

  testing::tempFolder folder;
  EXPECT_FALSE(aiCloudConsented(folder.path()));
  // The last value is valid JSON but a plain string, not a record, so it gives no consent.
  for (const auto& [stored, counts] :
       std::vector<std::pair<std::string, bool>>{{R"({"version":1,"given":true})", true},
                                                 {R"({"version":2,"given":true})", false},
                                                 {R"({"version":1,"given":false})", false},
                                                 {R"("yes")", false}}) {
    ASSERT_TRUE(writeSettingsValue(folder.path(), "aiCloudConsent", boost::json::parse(stored)));
    EXPECT_EQ(aiCloudConsented(folder.path()), counts) << stored;
  }
}

TEST(cloudChat, answersDropControlsAndCutWholeCharacters) {
  aiCloudChat chat(context(), 16384);
  // The carriage return, 0x01, DEL and the pair 0xc2 0x85, which is U+0085, are dropped; the line
  // feed and the tab stay.
  EXPECT_TRUE(chat.append("a\r\nb\tc\x01\x7f\xc2\x85 d"));
  EXPECT_EQ(chat.snapshot("x").text, "a\nb\tc d");
  // The loop ends at 20001 bytes. Since 5461 * 3 = 16383, a cut right at 16384 would split a
  // character.
  std::string big;
  while (big.size() < 20000) big += "\xe2\x82\xac";  // three bytes each
  aiCloudChat cut(context(), 16384);
  EXPECT_FALSE(cut.append(big));
  const auto snap = cut.snapshot("x");
  EXPECT_LE(snap.text.size(), 16384u);
  EXPECT_EQ(snap.text.size() % 3, 0u);
  EXPECT_TRUE(snap.truncated);
  // A full answer is no failure: append sets the truncated mark and leaves the problem empty.
  EXPECT_FALSE(snap.error.has_value());
}

TEST(cloudChat, oneRunningChatStopsAndPruning) {
  aiCloudChatLimits limits;
  aiCloudChats chats(limits);
  // A task that runs until stopped.
  auto untilStopped = [](aiCloudChat& chat) {
    chat.append("partial");
    while (!chat.call().stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return aiCloudOutcome{std::nullopt, 0};
  };
  // start returns nothing on success, hence ASSERT_FALSE. The result does not depend on timing:
  // the task appends before it looks for the stop, and stop() marks the chat even if its thread
  // has yet to begin.
  ASSERT_FALSE(chats.start("first", untilStopped));
  auto busy = chats.start("second", untilStopped);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->title, "Tarvolin AI is already answering");
  // The refusal comes before the id is entered, so it leaves no record behind.
  EXPECT_EQ(chats.find("second"), nullptr);
  chats.find("first")->stop();
  chats.waitIdle();
  auto stopped = chats.find("first")->snapshot("first");
  EXPECT_TRUE(stopped.done);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_EQ(stopped.text, "partial");

  // A failure racing with a stop is not reported; one without is.
  auto failing = [](aiCloudChat&) { return aiCloudOutcome{aiCloudStatusProblem(429, "", "7").issue, 7}; };
  // No stop is made here, so the problem is kept. The wait of 7 then shows both in the error and
  // in the progress itself.
  ASSERT_FALSE(chats.start("failed", failing));
  chats.waitIdle();
  auto failed = chats.find("failed")->snapshot("failed");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, "AI_RATE_LIMIT");
  EXPECT_EQ(failed.error->retryAfter, 7);
  EXPECT_EQ(failed.retryAfter, 7);

  // Nine finished chats: starting the tenth keeps the eight that ended last.
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) {
    ids.push_back("done-" + std::to_string(i));
    ASSERT_FALSE(chats.start(ids.back(), [](aiCloudChat&) { return aiCloudOutcome{}; }));
    // Without this wait the next start could be refused as busy. It also makes the chats end in
    // the order of their numbers, which decides who is pruned.
    chats.waitIdle();
  }
  // Each start prunes before it adds its own chat. done-7 finds nine finished and drops "first",
  // done-8 drops "failed", and "tenth" drops done-0, which leaves done-1 to done-8 beside it.
  ASSERT_FALSE(chats.start("tenth", [](aiCloudChat&) { return aiCloudOutcome{}; }));
  chats.waitIdle();
  EXPECT_EQ(chats.find("first"), nullptr);
  EXPECT_EQ(chats.find("failed"), nullptr);
  EXPECT_EQ(chats.find(ids[0]), nullptr);
  for (int i = 1; i < 9; ++i) EXPECT_NE(chats.find(ids[static_cast<std::size_t>(i)]), nullptr) << i;
  EXPECT_NE(chats.find("tenth"), nullptr);
  EXPECT_EQ(chats.find(""), nullptr);

  // Stopping every chat reaches the one that runs.
  ASSERT_FALSE(chats.start("running", untilStopped));
  // This calls stop on the finished chats too, but they are done and keep their outcome; only
  // "running" is marked.
  chats.cancelAll();
  chats.waitIdle();
  EXPECT_TRUE(chats.find("running")->snapshot("running").cancelled);
}

}  // namespace
}  // namespace tarvolin
