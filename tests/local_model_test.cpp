// The local model's explanations through the built engine over HTTP, against
// a stand-in of the model service that the engine reaches through its test
// switch: the model list and an explanation end to end, one action at a time,
// a silent service, and a failed connection whose details never reach the model.
#include "assistant/local_model.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>
#include <string>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/ollama_stand_in.h"
#include "tests/sshd_fixture.h"
#include "tests/wait.h"

namespace tarvolin {
namespace {

namespace json = boost::json;
using testing::apiJson;
using testing::codeOf;
using testing::ollamaStandIn;

testing::engineOptions withStandIn(const ollamaStandIn& service) {
  testing::engineOptions o;
  o.env = {"TARVOLIN_TEST_OLLAMA=" + service.address()};
  return o;
}

std::string explainedReply(std::string_view content) {
  return json::serialize(
      json::object{{"message", json::object{{"role", "assistant"}, {"content", content}}}, {"done", true}});
}

TEST(LocalModelThroughEngine, ListsModelsAndExplainsThroughTheStandIn) {
  ollamaStandIn service;
  service.answer(
      "GET", "/api/tags",
      {200, R"({"models":[{"name":"qwen2.5:7b"},{"name":"llama3.2:latest"},{"name":"bad name"}]})", false});
  service.answer("POST", "/api/chat",
                 {200, explainedReply("\n1. Check the password.\n2. Ask the host.\n"), false});
  testing::engineProcess engine(withStandIn(service));
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  EXPECT_NE(engine.stderrText().find("TARVOLIN_TEST_OLLAMA in effect"), std::string::npos)
      << engine.stderrText();
  EXPECT_NE(engine.stderrText().find(service.address()), std::string::npos);

  auto models = apiJson(engine, json::object{{"action", "ai-models"}});
  ASSERT_EQ(codeOf(models), "") << json::serialize(models);
  EXPECT_EQ(json::serialize(models.at("models")), R"(["llama3.2:latest","qwen2.5:7b"])");

  auto advice = apiJson(engine, json::object{{"action", "ai-explain"},
                                             {"model", "qwen2.5:7b"},
                                             {"diagnosticCode", "FTP_550"},
                                             {"profile", json::object{{"protocol", "ftp"}}}});
  ASSERT_EQ(codeOf(advice), "") << json::serialize(advice);
  EXPECT_EQ(advice.at("advice").as_string(), "1. Check the password.\n2. Ask the host.");
  const auto sent = service.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[1].body).at("messages").as_array()[1].at("content").as_string(),
            "Protocol: ftp. Diagnostic: The FTP server refused access to a file or folder.");

  auto refused = apiJson(engine, json::object{{"action", "ai-explain"},
                                              {"model", "qwen2.5:7b"},
                                              {"profile", json::object{{"protocol", "scp"}}}});
  EXPECT_EQ(codeOf(refused), codes::aiModel);
  EXPECT_EQ(refused.at("error").at("stage").as_string(), "AI troubleshooting");
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST(LocalModelThroughEngine, OneActionAtATimeAndASilentServiceIsUnavailable) {
  ollamaStandIn service;
  service.answer("POST", "/api/chat", {200, explainedReply("late"), true});
  service.answer("GET", "/api/tags", {200, R"({"models":[]})", false});
  testing::engineProcess engine(withStandIn(service));
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();

  auto running = std::async(std::launch::async, [&] {
    return apiJson(engine, json::object{{"action", "ai-explain"}, {"model", "m"}});
  });
  ASSERT_TRUE(service.waitRequests(1));
  // The explanation holds the one slot: the list is refused, not queued.
  auto busy = apiJson(engine, json::object{{"action", "ai-models"}});
  EXPECT_EQ(codeOf(busy), codes::aiBusy) << json::serialize(busy);
  EXPECT_EQ(service.requests().size(), 1u);
  service.release();
  EXPECT_EQ(codeOf(running.get()), codes::aiUnavailable);  // the stand-in let go with a 503

  // Free again; an empty list answers no `models` at all.
  auto none = apiJson(engine, json::object{{"action", "ai-models"}});
  ASSERT_EQ(codeOf(none), "") << json::serialize(none);
  EXPECT_FALSE(none.as_object().contains("models"));

  // A service that takes the request and never answers: the list gives up.
  ollamaStandIn silent;
  silent.answer("GET", "/api/tags", {200, "{}", true});
  testing::engineProcess waiting(withStandIn(silent));
  ASSERT_TRUE(waiting.hasAddress()) << waiting.stderrText();
  auto gaveUp = apiJson(waiting, json::object{{"action", "ai-models"}});
  EXPECT_EQ(codeOf(gaveUp), codes::aiUnavailable) << json::serialize(gaveUp);
  silent.release();
}

TEST(LocalModelThroughEngine, AFailedConnectionsDetailsNeverReachTheModel) {
  auto server = testing::startSshd();
  ASSERT_TRUE(server);
  ollamaStandIn service;
  service.answer("POST", "/api/chat", {200, explainedReply("1. Check the password."), false});
  testing::engineProcess engine(withStandIn(service));
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();

  // A real connection refused for its password, with a path to open.
  const std::string wrongPassword = "Wr0ng-Secret-Passw0rd-9137";
  const std::string folder = "/srv/private-reports-8421";
  const json::object account = testing::sftpAccount(*server);
  json::object connect{
      {"action", "connect"}, {"connectionId", "tab-1"}, {"profile", account}, {"password", wrongPassword}};
  auto offered = apiJson(engine, connect);
  ASSERT_EQ(codeOf(offered), codes::verifyHost) << json::serialize(offered);
  connect["fingerprint"] = offered.at("keys").as_array().at(0).at("fingerprint");
  auto failed = apiJson(engine, connect);
  const std::string code = codeOf(failed);
  ASSERT_FALSE(code.empty()) << json::serialize(failed);
  EXPECT_EQ(code, codes::loginRejected) << json::serialize(failed);
  const json::object& problem = failed.at("error").as_object();

  // The page asks with everything it holds of the failure.
  json::object ask{{"action", "ai-explain"}, {"model", "llama3.2:latest"}, {"diagnosticCode", code},
                   {"profile", account},     {"password", wrongPassword},  {"path", folder},
                   {"connectionId", "tab-1"}};
  auto advice = apiJson(engine, ask);
  ASSERT_EQ(codeOf(advice), "") << json::serialize(advice);
  ASSERT_EQ(service.requests().size(), 1u);

  // What reached the model is exactly the fixed request for this code...
  const auto sent = service.requests()[0];
  const json::value body = json::parse(sent.body);
  const json::array& messages = body.at("messages").as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].at("role").as_string(), "system");
  EXPECT_EQ(messages[1].at("content").as_string(),
            "Protocol: sftp. Diagnostic: " + std::string(aiDiagnostic(code)));
  EXPECT_EQ(body.at("model").as_string(), "llama3.2:latest");
  // The service's own address is in the Host field alone.
  EXPECT_EQ(sent.body.find(std::string(account.at("host").as_string())), std::string::npos);
  EXPECT_EQ(sent.head, "POST /api/chat HTTP/1.1\r\nHost: " + service.address() +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(sent.body.size()) + "\r\nConnection: close");
  // ...and none of the connection's details or the problem's own text.
  const std::string bytes = service.allBytes();
  for (const std::string& detail :
       {wrongPassword, folder, std::string(testing::sshTestUser), ":" + std::to_string(server->port()),
        std::to_string(server->port()), std::string(problem.at("title").as_string()),
        std::string(problem.at("next").as_string()), engine.token()}) {
    EXPECT_EQ(bytes.find(detail), std::string::npos) << "the model was sent " << detail;
  }
}

TEST(LocalModelThroughEngine, TheTestSwitchTakesOnlyALoopbackAddress) {
  testing::engineOptions o;
  o.env = {"TARVOLIN_TEST_OLLAMA=192.0.2.7:11434"};
  testing::engineProcess engine(o);
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  EXPECT_TRUE(testing::eventually([&] {
    return engine.stderrText().find("TARVOLIN_TEST_OLLAMA ignored") != std::string::npos;
  })) << engine.stderrText();
  EXPECT_EQ(engine.stderrText().find("in effect"), std::string::npos);
}

}  // namespace
}  // namespace tarvolin
