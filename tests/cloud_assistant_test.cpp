// The cloud assistant through the real engine: the shipped build is not set
// up and never reaches out; a test run's stand-in service on 127.0.0.1, pinned
// by its own key, answers health, chats and plans, with consent given and
// withdrawn, stops, time limits and hostile plans.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "tests/cloud_stand_in.h"
#include "tests/engine_process.h"
#include "tests/wait.h"

namespace tarvolin::testing {
namespace {

namespace json = boost::json;

engineOptions cloudEngineOptions(const cloudStandIn* service, std::vector<std::string> extra = {}) {
  engineOptions o;
  if (service != nullptr) o.env.push_back("TARVOLIN_TEST_CLOUD=" + service->testSwitch());
  for (auto& e : extra) o.env.push_back(std::move(e));
  return o;
}

json::value cloudCall(const engineProcess& e, json::object body) { return apiJson(e, body); }

std::string titleOf(const json::value& answer) {
  if (!answer.is_object() || !answer.as_object().contains("error")) return "NO ERROR";
  return std::string(answer.at("error").at("title").as_string());
}

json::object cloudQuestion(std::string text) {
  return {{"lang", "en"},
          {"protocol", "sftp"},
          {"codes", json::array{"LOGIN_REJECTED", "NOT_A_CODE"}},
          {"messages", json::array{json::object{{"role", "user"}, {"content", std::move(text)}}}}};
}

// Polls a chat until it is done; the last snapshot.
json::value cloudChatDone(const engineProcess& e, const std::string& id) {
  json::value last;
  eventually(
      [&] {
        last = cloudCall(e, {{"action", "ai-cloud-chat-progress"}, {"chatId", id}});
        return !last.is_object() || !last.as_object().contains("aiChat") ||
               last.at("aiChat").at("done").as_bool();
      },
      std::chrono::seconds(60));
  return last;
}

std::string startChat(const engineProcess& e, json::object question) {
  auto started = cloudCall(e, {{"action", "ai-cloud-chat"}, {"aiChat", std::move(question)}});
  if (!started.is_object() || !started.as_object().contains("aiChat")) return "REFUSED " + codeOf(started);
  return std::string(started.at("aiChat").at("chatId").as_string());
}

std::string settingsText(const engineProcess& e) {
  std::ifstream in(e.dataFolder() + "/settings.json");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Streams a few events after the gate opens, as the service would.
cloudScript gatedAnswer(cloudStandIn*& self, std::vector<std::string> deltas) {
  return [&self, deltas](const context& ctx, const cloudRequest&, stream& out) {
    (void)out.writeAll(ctx,
                       cloudReplyHead(200, {{"Content-Type", "text/event-stream"}, {"Connection", "close"}}));
    (void)out.writeAll(ctx, cloudEvent(json::serialize(json::object{{"delta", deltas.front()}})));
    if (!self->waitOpen(ctx)) return;
    for (std::size_t i = 1; i < deltas.size(); ++i)
      (void)out.writeAll(ctx, cloudEvent(json::serialize(json::object{{"delta", deltas[i]}})));
    (void)out.writeAll(ctx, cloudEvent(R"({"done":true})"));
  };
}

TEST(CloudAssistant, TheShippedBuildIsNotSetUpAndNeverReachesOut) {
  // A switch naming another computer is refused and said so.
  cloudStandIn never([](const context&, const cloudRequest&, stream&) {});
  engineProcess e(cloudEngineOptions(
      nullptr, {"TARVOLIN_TEST_CLOUD=10.0.0.1:" + std::to_string(never.port()) + "," + never.pin()}));
  ASSERT_TRUE(e.hasAddress());
  auto status = cloudCall(e, {{"action", "ai-cloud-status"}});
  EXPECT_EQ(json::serialize(status), R"({"aiCloud":{"configured":false,"consent":false}})");
  EXPECT_TRUE(
      eventually([&] { return e.stderrText().find("TARVOLIN_TEST_CLOUD ignored") != std::string::npos; }));

  EXPECT_EQ(titleOf(cloudCall(e, {{"action", "ai-cloud-health"}})),
            "Tarvolin AI is not set up in this version");
  EXPECT_EQ(codeOf(cloudCall(e, {{"action", "ai-cloud-consent"}})), "AI_BAD_REQUEST");
  EXPECT_EQ(codeOf(cloudCall(e, {{"action", "ai-cloud-consent"}, {"consent", true}})), "");
  EXPECT_EQ(titleOf(cloudCall(e, {{"action", "ai-cloud-chat"}, {"aiChat", cloudQuestion("hi")}})),
            "Tarvolin AI is not set up in this version");
  tempFolder local;
  EXPECT_EQ(titleOf(cloudCall(e, {{"action", "ondri-plan"},
                                  {"ondriPlan", json::object{{"request", "upload dist"},
                                                             {"lang", "en"},
                                                             {"localPath", local.path()},
                                                             {"remotePath", "/var/www"}}}})),
            "Tarvolin AI is not set up in this version");
  auto other = cloudCall(e, {{"action", "ai-cloud-anything"}});
  EXPECT_EQ(codeOf(other), "UNKNOWN_ACTION");
  EXPECT_EQ(codeOf(cloudCall(e, {{"action", "ai-cloud-chat-progress"}, {"chatId", "nope"}})),
            "AI_CHAT_UNKNOWN");
  EXPECT_EQ(never.connections(), 0);
}

TEST(CloudAssistant, ConsentHealthAndAStreamedAnswerThatStaysText) {
  cloudStandIn* self = nullptr;
  cloudStandIn service([&](const context& ctx, const cloudRequest& req, stream& out) {
    if (req.path == "/v1/support/health") {
      (void)out.writeAll(ctx, cloudReply(200, "application/json",
                                         R"({"ok":true,"model":"Ondri 2","knowledge":"<i>x</i>"})"));
      return;
    }
    gatedAnswer(self, {"<script>alert(1)</script> ", "Check the <a href=\"x\">key</a>.\r\n"})(ctx, req, out);
  });
  self = &service;
  engineProcess e(cloudEngineOptions(&service));
  ASSERT_TRUE(e.hasAddress());
  EXPECT_TRUE(eventually(
      [&] { return e.stderrText().find("stands in (TARVOLIN_TEST_CLOUD)") != std::string::npos; }));

  EXPECT_EQ(codeOf(cloudCall(e, {{"action", "ai-cloud-health"}})), "AI_CONSENT");
  EXPECT_EQ(codeOf(cloudCall(e, {{"action", "ai-cloud-chat"}, {"aiChat", cloudQuestion("hi")}})),
            "AI_CONSENT");
  EXPECT_TRUE(service.requests().empty()) << "nothing leaves before consent";
  auto given = cloudCall(e, {{"action", "ai-cloud-consent"}, {"consent", true}});
  EXPECT_EQ(json::serialize(given.at("aiCloud")), R"({"configured":true,"consent":true})");
  EXPECT_NE(settingsText(e).find("\"aiCloudConsent\""), std::string::npos);

  auto health = cloudCall(e, {{"action", "ai-cloud-health"}});
  EXPECT_EQ(json::serialize(health),
            R"({"aiCloud":{"configured":true,"consent":true,"ok":true,"model":"Ondri 2"}})");

  const std::string id = startChat(e, cloudQuestion("My password=Sommer2026!xyz fails, why?"));
  ASSERT_EQ(id.size(), 48u) << id;
  EXPECT_TRUE(eventually([&] {
    auto p = cloudCall(e, {{"action", "ai-cloud-chat-progress"}, {"chatId", id}});
    return p.is_object() && p.as_object().contains("aiChat") &&
           p.at("aiChat").at("text") == "<script>alert(1)</script> ";
  }));
  EXPECT_EQ(startChat(e, cloudQuestion("again")), "REFUSED AI_BUSY");
  service.open();
  auto done = cloudChatDone(e, id);
  EXPECT_EQ(
      json::serialize(done.at("aiChat")),
      json::serialize(json::object{{"chatId", id},
                                   {"text", "<script>alert(1)</script> Check the <a href=\"x\">key</a>.\n"},
                                   {"done", true}}));

  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const json::object sent = json::parse(reqs[1].body).as_object();
  EXPECT_EQ(json::serialize(sent.at("codes")), R"(["LOGIN_REJECTED"])");
  EXPECT_EQ(sent.at("context").at("os"), "linux");
  EXPECT_EQ(sent.at("context").at("version"), "0.18.0");
  EXPECT_EQ(reqs[1].body.find("Sommer2026!xyz"), std::string::npos) << reqs[1].body;
}

TEST(CloudAssistant, StopAndWithdrawnConsentEndRunningAnswers) {
  cloudStandIn* self = nullptr;
  cloudStandIn service([&](const context& ctx, const cloudRequest& req, stream& out) {
    gatedAnswer(self, {"first part", " never shown"})(ctx, req, out);
  });
  self = &service;
  engineProcess e(cloudEngineOptions(&service));
  ASSERT_TRUE(e.hasAddress());
  cloudCall(e, {{"action", "ai-cloud-consent"}, {"consent", true}});

  const auto partial = [&](const std::string& id) {
    return eventually([&] {
      auto p = cloudCall(e, {{"action", "ai-cloud-chat-progress"}, {"chatId", id}});
      return p.is_object() && p.as_object().contains("aiChat") && p.at("aiChat").at("text") == "first part";
    });
  };
  const std::string stopped = startChat(e, cloudQuestion("one"));
  ASSERT_TRUE(partial(stopped));
  EXPECT_EQ(json::serialize(cloudCall(e, {{"action", "ai-cloud-chat-cancel"}, {"chatId", stopped}})), "{}");
  auto s = cloudChatDone(e, stopped).at("aiChat");
  EXPECT_TRUE(s.at("cancelled").as_bool());
  EXPECT_EQ(s.at("text"), "first part");
  EXPECT_FALSE(s.as_object().contains("error"));
  EXPECT_EQ(codeOf(cloudCall(e, {{"action", "ai-cloud-chat-cancel"}, {"chatId", ""}})), "AI_CHAT_UNKNOWN");

  const std::string withdrawn = startChat(e, cloudQuestion("two"));
  ASSERT_TRUE(partial(withdrawn));
  auto status = cloudCall(e, {{"action", "ai-cloud-consent"}, {"consent", false}});
  EXPECT_EQ(json::serialize(status.at("aiCloud")), R"({"configured":true,"consent":false})");
  auto w = cloudChatDone(e, withdrawn).at("aiChat");
  EXPECT_TRUE(w.at("done").as_bool());
  EXPECT_TRUE(w.at("cancelled").as_bool());
  EXPECT_EQ(settingsText(e).find("aiCloudConsent"), std::string::npos);
  EXPECT_EQ(startChat(e, cloudQuestion("three")), "REFUSED AI_CONSENT");
  // Finished chats stay readable after withdrawal.
  EXPECT_EQ(codeOf(cloudCall(e, {{"action", "ai-cloud-chat-progress"}, {"chatId", stopped}})), "");
}

TEST(CloudAssistant, AStalledAnswerEndsAtTheChatsTimeLimit) {
  cloudStandIn service([](const context& ctx, const cloudRequest&, stream& out) {
    (void)out.writeAll(ctx, cloudReplyHead(200, {{"Content-Type", "text/event-stream"}}) +
                                cloudEvent(R"({"delta":"waiting"})"));
    while (!ctx.stopped() && !ctx.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  engineProcess e(cloudEngineOptions(&service, {"TARVOLIN_TEST_LIMITS=cloudAnswer=3000"}));
  ASSERT_TRUE(e.hasAddress());
  cloudCall(e, {{"action", "ai-cloud-consent"}, {"consent", true}});
  const std::string id = startChat(e, cloudQuestion("slow?"));
  auto p = cloudChatDone(e, id).at("aiChat");
  EXPECT_EQ(p.at("error").at("code"), "AI_TIMEOUT");
  EXPECT_EQ(p.at("text"), "waiting");
}

TEST(CloudAssistant, PlansBecomeProposalsAndHostileOnesAreRefused) {
  json::value nextPlan;
  cloudStandIn service([&](const context& ctx, const cloudRequest&, stream& out) {
    (void)out.writeAll(
        ctx, cloudReply(200, "application/json", json::serialize(json::object{{"plan", nextPlan}})));
  });
  engineProcess e(cloudEngineOptions(&service));
  ASSERT_TRUE(e.hasAddress());
  tempFolder site;
  std::filesystem::create_directories(site.path() + "/dist");
  tempFolder elsewhere;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (site.path() + "/linked").c_str()), 0);

  const auto ask = [&](json::object plan) {
    nextPlan = std::move(plan);
    return cloudCall(
        e, {{"action", "ondri-plan"},
            {"ondriPlan", json::object{{"request", " upload dist to public_html without .map files "},
                                       {"lang", "en"},
                                       {"localPath", site.path()},
                                       {"remotePath", "/var/www"}}}});
  };
  const json::object good = {{"action", "upload"},
                             {"from", "dist"},
                             {"to", "public_html"},
                             {"include", json::array{}},
                             {"exclude", json::array{"*.map"}},
                             {"deleteExtra", false},
                             {"explanation", "Uploads <b>dist</b>."}};
  EXPECT_EQ(codeOf(ask(good)), "AI_CONSENT");
  cloudCall(e, {{"action", "ai-cloud-consent"}, {"consent", true}});
  auto proposal = ask(good);
  ASSERT_EQ(codeOf(proposal), "") << json::serialize(proposal);
  EXPECT_EQ(json::serialize(proposal.at("ondriPlan")),
            json::serialize(json::object{{"kind", "queue"},
                                         {"action", "upload"},
                                         {"direction", "upload"},
                                         {"from", "dist"},
                                         {"to", "public_html"},
                                         {"localFolder", site.path() + "/dist"},
                                         {"remoteFolder", "/var/www/public_html"},
                                         {"include", json::array{}},
                                         {"exclude", json::array{"*.map"}},
                                         {"deleteExtra", false},
                                         {"explanation", "Uploads <b>dist</b>."}}));
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"context":{"localFolder":"local","remoteFolder":"remote"},"lang":"en",)"
                          R"("request":"upload dist to public_html without .map files"})");

  const auto with = [&](std::string key, json::value v) {
    json::object p = good;
    p[key] = std::move(v);
    return p;
  };
  struct hostile {
    std::string what;
    json::object plan;
    std::string code;
  };
  const std::vector<hostile> plans = {
      {"outside the folder", with("from", "../.."), "AI_PLAN_INVALID"},
      {"server root", with("to", "/etc"), "AI_PLAN_INVALID"},
      {"a link", with("from", "linked"), "AI_PLAN_INVALID"},
      {"deletes", with("deleteExtra", true), "AI_PLAN_INVALID"},
      {"absurd count", with("include", json::array(500, json::string("*"))), "AI_PLAN_INVALID"},
      {"a command", with("action", "exec"), "AI_PLAN_INVALID"},
      {"missing folder", with("from", "nowhere"), "ONDRI_PLAN_FOLDER"},
  };
  for (const auto& h : plans) EXPECT_EQ(codeOf(ask(h.plan)), h.code) << h.what;

  // Folders that are not clean are refused before the service hears anything.
  const std::size_t before = service.requests().size();
  auto bad = cloudCall(e, {{"action", "ondri-plan"},
                           {"ondriPlan", json::object{{"request", "upload dist"},
                                                      {"lang", "en"},
                                                      {"localPath", site.path() + "/"},
                                                      {"remotePath", "/var/www"}}}});
  EXPECT_EQ(titleOf(bad), "Open a local folder and a server folder first");
  EXPECT_EQ(service.requests().size(), before);
}

}  // namespace
}  // namespace tarvolin::testing
