/*
 * Runs the model list and the explanation against a scripted service on the loopback address that
 * records what it was asked. A test first sets the reply for a method and target, then makes the
 * call, then compares the result and, where it matters, the recorded requests. Failures are told
 * apart by their problem code. The last tests use a service that is absent, broken or holds its
 * reply back, to show that a time limit or a stop ends the wait.
 */
#include "assistant/local_model.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/problem_codes.h"
#include "tests/ollama_stand_in.h"
#include "tests/sshd_fixture.h"

namespace tarvolin {
namespace {

namespace json = boost::json;
using testing::ollamaStandIn;

ollamaService standInService(const ollamaStandIn& s) { return {"127.0.0.1", s.port()}; }

// With done set to false the same text becomes an answer that was cut short.
std::string chatReply(std::string_view content, bool done = true) {
  return json::serialize(json::object{{"model", "m"},
                                      {"message", json::object{{"role", "assistant"}, {"content", content}}},
                                      {"done", done}});
}

// Success becomes "none", so a table can hold the wanted outcome of each case, good or bad, in one
// string.
std::string codeOfResult(const auto& got) { return got ? std::string("none") : got.error().code; }

TEST(localModel, theChatSendsOnlyTheProtocolAndTheFixedSentence) {
  ollamaStandIn service;
  service.answer("POST", "/api/chat", {200, chatReply("  1. Check the account.\n"), false});
  // The protocol is left empty on purpose: the body compared below must name sftp.
  auto got = localExplain(context(), standInService(service), "llama3.2:3b", "FTP_550", "");
  ASSERT_TRUE(got) << got.error().title;
  EXPECT_EQ(*got, "1. Check the account.");

  const auto sent = service.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/chat");
  // The line break in front makes sure that the match starts a header line and is not the tail of
  // a longer header's name.
  EXPECT_NE(sent[0].head.find("\r\nContent-Type: application/json"), std::string::npos) << sent[0].head;
  // Both sides come from localChatBody, so this shows only that its body was sent unchanged. The
  // checks that follow compare the body with text written out here.
  EXPECT_EQ(sent[0].body, localChatBody("llama3.2:3b", "sftp", "FTP_550").text());
  // The members in the service's order, the options written as plain numbers.
  EXPECT_EQ(sent[0].body.substr(0, 24), R"({"messages":[{"content":)");
  // Compared as text, because parsing would lose what is tested: 0.2 and 2E-1 are the same number
  // once read, and the order of members no longer shows.
  EXPECT_NE(sent[0].body.find(R"("model":"llama3.2:3b","options":{"num_predict":512,"temperature":0.2},)"
                              R"("stream":false})"),
            std::string::npos)
      << sent[0].body;
  const json::value body = json::parse(sent[0].body);
  const json::array& messages = body.at("messages").as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].at("role").as_string(), "system");
  // Ties the test to the length of the system prompt, so that a change to its wording does not
  // pass unnoticed.
  EXPECT_EQ(messages[0].at("content").as_string().size(), 466u);
  EXPECT_EQ(messages[1].at("role").as_string(), "user");
  EXPECT_EQ(messages[1].at("content").as_string(),
            "Protocol: sftp. Diagnostic: The FTP server refused access to a file or folder.");
}

TEST(localModel, unknownCodesGetTheGenericSentence) {
  const std::string generic = "A Tarvolin operation failed. The exact cause has not been identified.";
  EXPECT_EQ(aiDiagnostic(""), generic);
  EXPECT_EQ(aiDiagnostic("NO_SUCH_CODE"), generic);
  // Codes are matched with their case, so the lower-case form of a known one is unknown.
  EXPECT_EQ(aiDiagnostic("login_rejected"), generic);
  EXPECT_EQ(aiDiagnostic("LOGIN_REJECTED"), "The server rejected authentication.");
  // The whole message is compared, which also shows that the unknown code itself is not passed on.
  const json::value body = json::parse(localChatBody("m", "ftps", "NO_SUCH_CODE").text());
  EXPECT_EQ(body.at("messages").as_array()[1].at("content").as_string(),
            "Protocol: ftps. Diagnostic: " + generic);
}

TEST(localModel, namesAndProtocolsAreRefusedBeforeTheServiceIsAsked) {
  ollamaStandIn service;
  service.answer("POST", "/api/chat", {200, chatReply("fine"), false});
  struct refusal {
    const char* what;
    std::string model;
    std::string protocol;
    bool accepted;
  };
  // The lengths lie on both sides of the limit: "a" and 128 more characters make 129 and are
  // refused, "a" and 127 make 128 and pass.
  const refusal cases[] = {
      {"scp", "m", "scp", false},
      {"a name beginning with -", "-m", "sftp", false},
      {"129 characters", "a" + std::string(128, 'b'), "sftp", false},
      {"an empty name", "", "ftp", false},
      {"a blank inside", "llama 3", "ftp", false},
      {"128 characters", "a" + std::string(127, 'b'), "ftp", true},
      {"every allowed sign", "Org/model_v1.2:latest-q4", "ftps", true},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    auto got = localExplain(context(), standInService(service), c.model, "", c.protocol);
    EXPECT_EQ(codeOfResult(got), c.accepted ? "none" : std::string(codes::aiModel)) << c.what;
    if (c.accepted) ++asked;
    EXPECT_EQ(service.requests().size(), asked) << c.what;
  }
}

TEST(localModel, theModelListKeepsTheFirstTwoHundredDistinctValidNamesSorted) {
  json::array models;
  // Of these five entries only the first yields a name. If the others used up places too, the list
  // would end at m055 instead of m051.
  models.push_back(json::object{{"name", "zeta:latest"}});
  models.push_back(json::object{{"name", "zeta:latest"}});
  models.push_back(json::object{{"name", "has blank"}});
  models.push_back(json::object{{"model", "no-name"}});
  models.push_back(json::object{{"name", 7}});
  for (int i = 0; i < 250; ++i) {
    char name[16];
    // Three digits with leading zeros make byte order the same as number order. Falling order
    // shows that the limit takes the first names met: sorting before cutting would put m000 in
    // front.
    std::snprintf(name, sizeof name, "m%03d", 249 - i);  // met in falling order
    models.push_back(json::object{{"name", name}, {"size", i}});
  }
  ollamaStandIn service;
  service.answer("GET", "/api/tags", {200, json::serialize(json::object{{"models", models}}), false});
  auto got = localModels(context(), standInService(service));
  ASSERT_TRUE(got) << got.error().title;
  ASSERT_EQ(got->size(), 200u);
  // zeta and m249 down to m051: the first 200 distinct valid names met.
  EXPECT_EQ(got->front(), "m051");
  EXPECT_EQ((*got)[198], "m249");
  EXPECT_EQ(got->back(), "zeta:latest");
  EXPECT_TRUE(std::is_sorted(got->begin(), got->end()));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].method + " " + service.requests()[0].target, "GET /api/tags");

  // A service without models is a success with an empty list, not a failure.
  ollamaStandIn none;
  none.answer("GET", "/api/tags", {200, R"({"models":[]})", false});
  auto empty = localModels(context(), standInService(none));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(localModel, repliesThatAreNotACompleteExplanationAreRefused) {
  struct replyCase {
    const char* what;
    ollamaStandIn::reply reply;
    std::string code;  // "none" when the advice is given
  };
  // 16,382 letters and two blanks are exactly 16,384 bytes. One more blank is refused although
  // trimming would leave the same letters, so the limit must apply before trimming.
  const std::string longContent = std::string(16384 - 2, 'x') + "  ";
  // A failed exchange or status gives aiUnavailable, an unusable answer aiResponse. The large
  // bodies are padded with blanks, which JSON allows after a value: at 1,048,576 bytes the body
  // still parses, and one byte more fails in the exchange before anything is parsed.
  const replyCase cases[] = {
      {"not done", {200, chatReply("half an answer", false), false}, std::string(codes::aiResponse)},
      {"only white space", {200, chatReply(" \n\t "), false}, std::string(codes::aiResponse)},
      {"16,385 bytes before trimming",
       {200, chatReply(longContent + " "), false},
       std::string(codes::aiResponse)},
      {"16,384 bytes", {200, chatReply(longContent), false}, "none"},
      {"no message", {200, R"({"done":true})", false}, std::string(codes::aiResponse)},
      {"content not text",
       {200, R"({"done":true,"message":{"content":5}})", false},
       std::string(codes::aiResponse)},
      {"done not a flag",
       {200, R"({"done":"true","message":{"content":"a"}})", false},
       std::string(codes::aiResponse)},
      {"not JSON", {200, "<html>", false}, std::string(codes::aiResponse)},
      {"status 500", {500, chatReply("fine"), false}, std::string(codes::aiUnavailable)},
      {"status 302", {302, chatReply("fine"), false}, std::string(codes::aiUnavailable)},
      {"a body of 1 MiB",
       {200, chatReply("ok") + std::string(1048576 - chatReply("ok").size(), ' '), false},
       "none"},
      {"a body one byte over 1 MiB",
       {200, chatReply("ok") + std::string(1048577 - chatReply("ok").size(), ' '), false},
       std::string(codes::aiUnavailable)},
  };
  for (const auto& c : cases) {
    ollamaStandIn service;
    service.answer("POST", "/api/chat", c.reply);
    auto got = localExplain(context(), standInService(service), "m", "UNREACHABLE", "ftp");
    EXPECT_EQ(codeOfResult(got), c.code) << c.what;
    if (got) {
      EXPECT_FALSE(got->empty()) << c.what;
    }
  }
}

TEST(localModel, aServiceThatIsAbsentBrokenOrSilentIsUnavailable) {
  // Nothing listens.
  const ollamaService absent{"127.0.0.1", testing::freeLoopbackPort()};
  EXPECT_EQ(codeOfResult(localModels(context(), absent)), codes::aiUnavailable);
  EXPECT_EQ(codeOfResult(localExplain(context(), absent, "m", "", "")), codes::aiUnavailable);

  ollamaStandIn broken;
  broken.answer("GET", "/api/tags", {200, "not json", false});
  EXPECT_EQ(codeOfResult(localModels(context(), standInService(broken))), codes::aiUnavailable);
  // Valid JSON this time, but models is text. Only a missing or null member would count as an
  // empty list.
  broken.answer("GET", "/api/tags", {200, R"({"models":"many"})", false});
  EXPECT_EQ(codeOfResult(localModels(context(), standInService(broken))), codes::aiUnavailable);

  // A service that takes the request and never answers: the list's own time
  // limit ends the wait, shortened here.
  ollamaStandIn silent;
  // Were "{}" delivered, it would be a success with no names, so the expected failure can only
  // come from the wait being ended.
  silent.answer("GET", "/api/tags", {200, "{}", true});
  localModelLimits brief;
  // The exchange keeps its own 45 seconds, so this also shows that the limit on the whole action
  // reaches into it.
  brief.listTime = std::chrono::milliseconds(300);
  EXPECT_EQ(codeOfResult(localModels(context(), standInService(silent), brief)), codes::aiUnavailable);
  silent.release();
}

TEST(localModel, aStopEndsAWaitForTheModel) {
  ollamaStandIn silent;
  silent.answer("POST", "/api/chat", {200, chatReply("late"), true});
  const context page;
  // Waits until the request has arrived, so the stop falls into the wait for the reply and not
  // before the connection is opened.
  std::jthread stopper([&] {
    silent.waitRequests(1);
    page.cancel();
  });
  // Limits far beyond the test's own: only the stop can end this wait.
  localModelLimits endless;
  // Both limits have to be raised, since the shorter one would end the wait.
  endless.explainTime = endless.exchangeTime = std::chrono::hours(24);
  auto got = localExplain(page, standInService(silent), "m", "", "", endless);
  // Only the failure is checked here, not which code it carries.
  EXPECT_FALSE(got);
  stopper.join();
  silent.release();
}

}  // namespace
}  // namespace tarvolin
