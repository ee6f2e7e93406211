// The cloud assistant through the real engine: the shipped build is not set
// up and never reaches out; a test run's stand-in service on 127.0.0.1, pinned
// by its own key, answers health, chats and plans, with consent given and
// withdrawn, stops, time limits and hostile plans.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "tests/cloud_stand_in.h"
#include "tests/engine_process.h"
#include "tests/temp_folder.h"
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

// Credentials as people paste them, each with the value that must not leave,
// and look-alikes that are no secret and must arrive as they were written.
struct plantedSecret {
  std::string text;
  std::string value;
};

const std::vector<plantedSecret>& heldOutSecrets() {
  static const std::vector<plantedSecret> rows = {
      {"upload dist, password=Hunter2Secret! key AKIAIOSFODNN7EXAMPLE", "Hunter2Secret!"},
      {"the key AKIAIOSFODNN7EXAMPLE stopped working", "IOSFODNN7EXAMPLE"},
      {"sync with sftp://deploy:Tr0ub4dor-77@files.example.net/site", "Tr0ub4dor-77"},
      // Commands as they were run.
      {"I ran: curl -u ci-bot:Xk8#mQ2vLp https://files.example.org/upload -T build.zip", "Xk8#mQ2vLp"},
      {"sshpass -p \"Blue-Otter-2026\" sftp -oPort=2200 deploy@files.example.org", "Blue-Otter-2026"},
      {"mysqldump -h db.example.org -uapp -pR3dW1ne! shop > shop.sql", "R3dW1ne!"},
      {"lftp -u webmaster,Gr8Lakes_77 -e 'mirror -R dist /www' ftp.example.org", "Gr8Lakes_77"},
      {"wget --user=ops --password=N0rth$tar99 ftp://ftp.example.org/logs.tgz", "N0rth$tar99"},
      {"smbclient //fileserver/backup -U 'CORP\\svc_backup%Winter#2026'", "Winter#2026"},
      {"rclone sync ./site nas:www --ftp-pass Fj3kLq0pZ", "Fj3kLq0pZ"},
      {"PGPASSWORD='Tide&Moon42' pg_restore -h db.example.org -d shop dump.pgc", "Tide&Moon42"},
      {"curl ftp://deploy:Sun@Rise#7@ftp.example.org/site.zip -O", "Sun@Rise#7"},
      {"---> PASS Cobalt-Finch-8", "Cobalt-Finch-8"},
      // Notes and stores pasted as text.
      {"machine files.example.org login deploy password Amber.Sky.31", "Amber.Sky.31"},
      {"    password Violet-Heron-5", "Violet-Heron-5"},
      {"db.example.org:5432:shop:app:Quartz^Fox^19", "Quartz^Fox^19"},
      {"min adgangskode: Rugbroed1977", "Rugbroed1977"},
      {"kodeord=Smoerrebroed#2", "Smoerrebroed#2"},
      // Characters that look the same as the plain ones, or show nothing.
      {"password\uff1aHunter2Otter", "Hunter2Otter"},
      {"adgangskode\u00a0=\u00a0Pebble-Cove-9", "Pebble-Cove-9"},
      {"\uff50\uff41\uff53\uff53\uff57\uff4f\uff52\uff44: Kestrel-44", "Kestrel-44"},
      {"token ghp_Aq3Zx9Wc7Ev5Tb1Ny\u200bLm4Rt8Yu2Io6Pa1Sd5Fg", "Lm4Rt8Yu2Io6Pa1Sd5Fg"},
      {"curl -u admin:Sleet\u200b7Harbor https://files.example.org", "7Harbor"},
  };
  return rows;
}

const std::vector<std::string>& heldOutNearMisses() {
  static const std::vector<std::string> rows = {
      "upload dist to public_html without .map files",
      "my password is too long for the form",
      "curl -u \"$FTP_USER\" -T site.zip ftp://ftp.example.org/",
      "ssh -p 2222 deploy@files.example.org",
      "mysql -u app -p shop",
      "mysql -h db.example.org -P 3306 -u app -p",
      "lftp -u webmaster ftp.example.org",
      "smbclient -L fileserver -U guest",
      "PGPASSWORD=$PGPASS pg_dump shop",
      "sshpass -p \"<password>\" ssh deploy@files.example.org",
      "password: your password here",
      "adgangskode: <din adgangskode>",
      "the passport number field is required",
      "rsync -e 'ssh -p 2222' -av dist/ deploy@files.example.org:/www",
      "caf\u00e9\u00a0cr\u00e8me costs 5\u00a0kr",
  };
  return rows;
}

TEST(CloudAssistant, NoPlantedSecretReachesTheServiceByChatPlanOrFile) {
  cloudStandIn service([&](const context& ctx, const cloudRequest& req, stream& out) {
    if (req.path == "/v1/support/plan") {
      (void)out.writeAll(ctx, cloudReply(422, "application/json", "{}"));
      return;
    }
    (void)out.writeAll(ctx,
                       cloudReplyHead(200, {{"Content-Type", "text/event-stream"}, {"Connection", "close"}}));
    (void)out.writeAll(ctx, cloudEvent(R"({"delta":"ok"})"));
    (void)out.writeAll(ctx, cloudEvent(R"({"done":true})"));
  });
  engineProcess e(cloudEngineOptions(&service));
  ASSERT_TRUE(e.hasAddress());
  cloudCall(e, {{"action", "ai-cloud-consent"}, {"consent", true}});
  tempFolder site;
  std::vector<std::string> rows;
  for (const plantedSecret& s : heldOutSecrets()) rows.push_back(s.text);
  for (const std::string& near : heldOutNearMisses()) rows.push_back(near);

  // By chat: a few rows a conversation, each its own message.
  for (std::size_t at = 0; at < rows.size(); at += 8) {
    json::array messages;
    for (std::size_t i = at; i < std::min(rows.size(), at + 8); ++i)
      messages.push_back(json::object{{"role", "user"}, {"content", rows[i]}});
    json::object question = cloudQuestion("");
    question["messages"] = std::move(messages);
    const std::string id = startChat(e, question);
    ASSERT_EQ(id.size(), 48u) << id;
    cloudChatDone(e, id);
  }
  // By plan: every row as the task.
  for (const std::string& row : rows)
    EXPECT_EQ(codeOf(cloudCall(e, {{"action", "ondri-plan"},
                                   {"ondriPlan", json::object{{"request", row},
                                                              {"lang", "en"},
                                                              {"localPath", site.path()},
                                                              {"remotePath", "/var/www"}}}})),
              "AI_PLAN_INVALID")
        << row;
  // By file question: the rows as a file of notes, once as the engine
  // prepared it and once as a page that sent the file as it stands.
  std::string notes;
  for (const std::string& row : rows) notes += row + "\n";
  testing::writeTreeFile(site.path() + "/notes.txt", notes);
  auto prepared = cloudCall(e, {{"action", "ondri-file-prepare"},
                                {"side", "local"},
                                {"path", site.path()},
                                {"name", "notes.txt"},
                                {"kind", "file"}});
  ASSERT_EQ(codeOf(prepared), "") << json::serialize(prepared);
  for (const json::value& text : {prepared.at("ondriFile").at("text"), json::value(notes)}) {
    json::object question = cloudQuestion("What is wrong in this file?");
    question["attachment"] =
        json::object{{"name", "notes.txt"}, {"language", "text"}, {"text", text}, {"truncated", false}};
    const std::string id = startChat(e, question);
    ASSERT_EQ(id.size(), 48u) << id;
    cloudChatDone(e, id);
  }

  const std::vector<cloudRequest> sent = service.requests();
  std::vector<std::string> chats;
  std::vector<std::string> plans;
  std::vector<std::string> files;
  for (const cloudRequest& r : sent) {
    const json::object body = json::parse(r.body).as_object();
    if (r.path == "/v1/support/plan") plans.emplace_back(body.at("request").as_string());
    if (r.path != "/v1/support/chat") continue;
    for (const json::value& m : body.at("messages").as_array())
      chats.emplace_back(m.at("content").as_string());
    if (body.contains("attachment")) files.emplace_back(body.at("attachment").at("text").as_string());
  }
  ASSERT_EQ(plans.size(), rows.size());
  ASSERT_EQ(files.size(), 2u);
  std::string everything;
  for (const cloudRequest& r : sent) everything += r.body + "\n";
  for (const plantedSecret& s : heldOutSecrets())
    EXPECT_EQ(everything.find(s.value), std::string::npos) << "sent: " << s.value << " of " << s.text;
  const auto holds = [](const std::vector<std::string>& texts, const std::string& row) {
    return std::find(texts.begin(), texts.end(), row) != texts.end();
  };
  for (const std::string& near : heldOutNearMisses()) {
    EXPECT_TRUE(holds(chats, near)) << "by chat: " << near;
    EXPECT_TRUE(holds(plans, near)) << "by plan: " << near;
    for (const std::string& file : files) EXPECT_NE(file.find(near + "\n"), std::string::npos) << near;
  }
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
