// Sync profiles through the running engine: profiles saved and changed over
// HTTP, a scheduled connect that never asks (refused for a server whose key
// was never trusted, paused after failed runs), the guard that keeps a
// scheduled plan from deleting, replacing or touching another profile's
// folders against the sshd fixture, and profiles carried by a server backup
// from one engine to another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/problem_codes.h"
#include "tests/engine_connect.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::apiJson;
using testing::codeOf;

// Replaces the whole file, byte for byte. The stream closes on return, so the text is complete
// before the next request to the engine.
void writeSyncText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// rather than throws.
std::string readSyncText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Saves a server and gives its id.
std::string saveServer(const testing::engineProcess& e, json::object account, const std::string& name,
                       const std::string& password = {}) {
  // The password is remembered exactly when one is given. Without it the server is saved with
  // "remember" false, which is what the sign-in test below relies on.
  json::object body{
      {"action", "save-site"},
      {"site", {{"name", name}, {"profile", account}, {"remember", !password.empty()}, {"restore", false}}}};
  if (!password.empty()) body["password"] = password;
  auto saved = apiJson(e, body);
  EXPECT_EQ(codeOf(saved), "") << json::serialize(saved);
  // Fatal assertions cannot be used in a function that returns a value, so a failed save gives an
  // empty id instead of letting `at` throw. The fixture checks for that.
  if (!saved.is_object() || !saved.as_object().contains("saved")) return {};
  return std::string(saved.at("saved").at("id").as_string());
}

json::object syncProfileBody(const std::string& name, const std::string& siteId, const std::string& local,
                             const std::string& remote) {
  // An empty id asks the engine for a new profile. Tests that change a stored one send its id
  // instead, and add members such as "schedule" or "deleteExtra" themselves.
  return {{"id", ""},
          {"name", name},
          {"siteId", siteId},
          {"localPath", local},
          {"remotePath", remote},
          {"direction", "upload"},
          {"compare", "size-time"},
          {"useFilters", false},
          {"deleteExtra", false}};
}

json::value saveProfile(const testing::engineProcess& e, const json::object& profile) {
  return apiJson(e, {{"action", "save-sync-profile"}, {"syncProfile", profile}});
}

json::object snapshotOfEntry(const json::value& entry) {
  // A plan item describes each side as the comparison saw it. The four values are copied unchanged
  // from the scan's answer rather than made up here.
  return {{"kind", entry.at("kind")},
          {"size", entry.at("size")},
          {"sizeKnown", entry.at("sizeKnown")},
          {"modified", entry.at("modified")}};
}

// The result points into `side`, so the answer it came from must outlive it. It is null when no
// entry has that name.
const json::value* entryCalled(const json::value& side, const std::string& name) {
  for (const auto& e : side.at("entries").as_array())
    if (e.at("name") == json::value(name)) return &e;
  return nullptr;
}

TEST(SyncProfilesEngine, ProfilesAreSavedRecordedAndDeletedOverHTTP) {
  testing::engineProcess e;
  ASSERT_TRUE(e.hasAddress());
  auto empty = apiJson(e, {{"action", "sync-profiles"}});
  ASSERT_EQ(codeOf(empty), "") << json::serialize(empty);
  EXPECT_EQ(json::serialize(empty), R"({"syncProfiles":[]})") << "no file: an empty list and no notice";

  const std::string server = saveServer(
      e, {{"protocol", "sftp"}, {"host", "shell.example"}, {"user", "ann"}, {"port", 22}, {"key", ""}},
      "Shell");
  // A scheduled run finds nothing without a store, and never runs over FTPS.
  EXPECT_EQ(codeOf(apiJson(
                e, {{"action", "sync-schedule-connect"}, {"id", "any"}, {"connectionId", "sched-sync"}})),
            codes::syncProfileStore);
  const std::string ftps = saveServer(
      e, {{"protocol", "ftps"}, {"host", "files.example"}, {"user", "ann"}, {"port", 21}, {"key", ""}},
      "Files");
  // The profile can be saved although its server uses FTPS. The protocol is refused later, when a
  // scheduled run asks for a connection.
  json::object overFtps = syncProfileBody("Over FTPS", ftps, "/home/ann/files", "/");
  overFtps["schedule"] = json::object{{"every", 15}, {"since", 0}};
  auto ftpsSaved = saveProfile(e, overFtps);
  ASSERT_EQ(codeOf(ftpsSaved), "") << json::serialize(ftpsSaved);
  const std::string ftpsId(ftpsSaved.at("syncProfile").at("id").as_string());
  EXPECT_EQ(codeOf(apiJson(
                e, {{"action", "sync-schedule-connect"}, {"id", ftpsId}, {"connectionId", "sched-sync"}})),
            codes::syncScheduleSftp);
  // Removed so that the profile saved next is the only one in the store: the checks below read it
  // at index 0.
  ASSERT_EQ(codeOf(apiJson(e, {{"action", "delete-sync-profile"}, {"id", ftpsId}})), "");
  // The name has spaces at both ends, which the engine must trim. The schedule's start and the
  // last run are values a client has no say in, and the checks below expect the first replaced and
  // the second dropped.
  json::object p = syncProfileBody("  Web site ", server, "/home/ann/web", "/var/www");
  p["schedule"] = json::object{{"every", 60}, {"since", 5}};
  p["lastRun"] = json::object{{"at", 1}, {"result", "done"}, {"done", 1}, {"failed", 0}};
  auto saved = saveProfile(e, p);
  ASSERT_EQ(codeOf(saved), "") << json::serialize(saved);
  const json::value& stored = saved.at("syncProfile");
  EXPECT_EQ(stored.at("name"), "Web site");
  EXPECT_EQ(stored.at("id").as_string().size(), 48u);
  EXPECT_FALSE(stored.as_object().contains("lastRun")) << "a new profile starts without runs";
  EXPECT_GT(stored.at("schedule").at("since").as_int64(), 5) << "the engine stamps the schedule";
  // Copied out because every later request names the profile by it.
  const std::string id(stored.at("id").as_string());
  struct stat st {};
  // The store must be readable and writable by its owner alone.
  ASSERT_EQ(::stat((e.dataFolder() + "/sync-profiles.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Names meet under case folding; a profile keeps its own in another case.
  auto clash = saveProfile(e, syncProfileBody("WEB SITE", server, "/home/ann", "/"));
  EXPECT_EQ(codeOf(clash), codes::syncProfileName);
  // The copy carries the stored id, so the save is a change and the name is not held against the
  // profile itself. The clash above had an empty id and therefore counted as a second profile.
  json::object renamed = stored.as_object();
  renamed["name"] = "web SITE";
  EXPECT_EQ(codeOf(saveProfile(e, renamed)), "");
  EXPECT_EQ(codeOf(saveProfile(e, syncProfileBody("Other", "no-such-server", "/home/ann", "/"))),
            codes::syncProfileServer);
  json::object gone = syncProfileBody("Gone", server, "/home/ann", "/");
  // An id the store does not know is an error. The engine must not quietly create the profile
  // again after it was deleted elsewhere.
  gone["id"] = "deleted-elsewhere";
  EXPECT_EQ(codeOf(saveProfile(e, gone)), codes::syncProfileNotFound);
  EXPECT_EQ(codeOf(saveProfile(e, syncProfileBody("Bad", server, "relative/path", "/"))),
            codes::syncProfileInvalid);

  // Three failed or skipped scheduled runs in a row; a waiting one resets.
  for (const char* result : {"failed", "skipped", "failed"}) {
    // "skipped" counts like "failed", so the three rounds raise the count 1, 2, 3.
    auto ran = apiJson(
        e, {{"action", "sync-schedule-ran"},
            {"id", id},
            {"syncScheduled", {{"result", result}, {"done", 0}, {"failed", 1}, {"reason", "UNREACHABLE"}}}});
    ASSERT_EQ(codeOf(ran), "") << json::serialize(ran);
  }
  auto listed = apiJson(e, {{"action", "sync-profiles"}});
  EXPECT_EQ(listed.at("syncProfiles").at(0).at("scheduled").at("failures"), 3);
  // "Busy" has lower-case letters and is refused. A refused report must leave no trace, which the
  // history count below confirms.
  auto lower = apiJson(e, {{"action", "sync-schedule-ran"},
                           {"id", id},
                           {"syncScheduled", {{"result", "failed"}, {"reason", "Busy"}}}});
  EXPECT_EQ(codeOf(lower), codes::syncProfileInvalid) << "a reason is a problem code";
  auto waiting = apiJson(e, {{"action", "sync-schedule-ran"},
                             {"id", id},
                             {"syncScheduled", {{"result", "waiting"}, {"pendingReplace", 4}}}});
  // The waiting run sets the failures from 3 back to 0, records its 4 pending replacements and
  // drops the reason left by the failed run before it. `run` points into `waiting`, which must
  // stay alive.
  const json::value& run = waiting.at("syncProfiles").at(0).at("scheduled");
  EXPECT_EQ(run.at("failures"), 0);
  EXPECT_EQ(run.at("pendingReplace"), 4);
  EXPECT_FALSE(run.as_object().contains("reason"));
  auto history = apiJson(e, {{"action", "history"}});
  const auto& entries = history.at("history").at("entries").as_array();
  // Three failed or skipped runs and one waiting run make four. The refused report is not among
  // them, and saving profiles adds no entries either.
  ASSERT_EQ(entries.size(), 4u) << json::serialize(history);
  // The newest entry comes first, so index 0 is the waiting run and index 1 the last failed one.
  // Host and source were not part of the report: the engine took them from the saved server and
  // the profile.
  EXPECT_EQ(entries[0].at("kind"), "scheduled-sync");
  EXPECT_EQ(entries[0].at("result"), "waiting");
  EXPECT_EQ(entries[1].at("errorCode"), "UNREACHABLE");
  EXPECT_EQ(entries[1].at("host"), "shell.example");
  EXPECT_EQ(entries[1].at("source"), "/home/ann/web");

  // A completed run by the person clears what the scheduled run left waiting.
  auto done = apiJson(e, {{"action", "sync-profile-ran"},
                          {"id", id},
                          {"syncRun", {{"result", "done"}, {"done", 2}, {"failed", 0}}}});
  ASSERT_EQ(codeOf(done), "") << json::serialize(done);
  // The two kinds of run are kept apart: the person's run is stored under "lastRun", while
  // "scheduled" stays and only has its pending count set to 0.
  EXPECT_EQ(done.at("syncProfiles").at(0).at("scheduled").at("pendingReplace"), 0);
  EXPECT_EQ(done.at("syncProfiles").at(0).at("lastRun").at("done"), 2);

  auto deleted = apiJson(e, {{"action", "delete-sync-profile"}, {"id", id}});
  ASSERT_EQ(codeOf(deleted), "");
  EXPECT_EQ(json::serialize(deleted.at("syncProfiles")), "[]");
  // Deleting the same profile again is reported as not found, not as a success.
  EXPECT_EQ(codeOf(apiJson(e, {{"action", "delete-sync-profile"}, {"id", id}})), codes::syncProfileNotFound);

  // A damaged file is set aside once, with a warning.
  writeSyncText(e.dataFolder() + "/sync-profiles.json", "{\"version\":1,\"profiles\":[],\"x\":1}");
  ::chmod((e.dataFolder() + "/sync-profiles.json").c_str(), 0600);
  // The text written above parses as JSON, so it is the content that makes the engine set the file
  // aside. The next listing has to be exactly the empty answer, without the notice.
  auto aside = apiJson(e, {{"action", "sync-profiles"}});
  ASSERT_TRUE(aside.as_object().contains("notice")) << json::serialize(aside);
  EXPECT_EQ(codeOf(aside, "notice"), codes::syncProfilesSetAside);
  EXPECT_EQ(json::serialize(apiJson(e, {{"action", "sync-profiles"}})), R"({"syncProfiles":[]})");
}

// A running engine with one saved server and one scheduled profile that uploads `local` to
// `remote` on the sshd fixture. The server's key is not yet trusted, so a test that needs a
// connection first connects a tab as a person would.
class ScheduledSyncEngine : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use `server` and the
  // ids without checking them.
  void SetUp() override {
    server = testing::startSshd();
    ASSERT_NE(server, nullptr);
    remote = server->accountFolder("remote");
    local = work.path() + "/local";
    fs::create_directories(local);
    // Saved with its password, so that a scheduled run has one to sign in with.
    siteId = saveServer(engine, testing::sftpAccount(*server), "Test server", testing::sshTestPassword());
    ASSERT_FALSE(siteId.empty());
    json::object p = syncProfileBody("Nightly", siteId, local, remote);
    // The tests do not wait for this time of day. They ask for the scheduled connection themselves
    // through `scheduledConnect`.
    p["schedule"] = json::object{{"at", "02:30"}, {"since", 0}};
    auto saved = saveProfile(engine, p);
    ASSERT_EQ(codeOf(saved), "") << json::serialize(saved);
    profileId = std::string(saved.at("syncProfile").at("id").as_string());
  }

  // Sends just the profile's id and a connection id: the engine has to find the server, its trust
  // and its password by itself.
  json::value scheduledConnect() {
    return apiJson(engine,
                   {{"action", "sync-schedule-connect"}, {"id", profileId}, {"connectionId", "sched-sync"}});
  }

  // Members are destroyed in reverse order, so the engine goes before the sshd it may still be
  // connected to.
  std::unique_ptr<testing::sshdServer> server;
  testing::engineProcess engine;
  testing::tempFolder work;
  std::string local;
  std::string remote;
  std::string siteId;
  std::string profileId;
};

TEST_F(ScheduledSyncEngine, NeverConnectsToAServerWhoseKeyWasNotTrustedAndPausesAfterFailures) {
  auto refused = scheduledConnect();
  // The password is remembered, so the untrusted key is the one thing that stands in the way.
  EXPECT_EQ(codeOf(refused), codes::syncScheduleUntrusted) << json::serialize(refused);
  EXPECT_FALSE(refused.as_object().contains("keys")) << "no host key is offered for approval";
  EXPECT_FALSE(refused.as_object().contains("profile"));
  // Nothing was trusted by the attempt: a person's connect is still shown the key.
  auto tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  // The tab is closed first, so the scheduled connect below has to stand on the stored trust and
  // the remembered password rather than on an open connection.
  ASSERT_EQ(codeOf(apiJson(engine, {{"action", "disconnect"}, {"connectionId", "tab-1"}})), "");

  // Trusted now, and the password is the saved server's remembered one.
  auto connected = scheduledConnect();
  ASSERT_EQ(codeOf(connected), "") << json::serialize(connected);
  EXPECT_EQ(connected.at("profile").at("port"), server->port());
  EXPECT_TRUE(connected.as_object().contains("list"));
  // Frees the connection before the runs are reported. The connects after that must again be
  // decided from the profile's state.
  ASSERT_EQ(codeOf(apiJson(engine, {{"action", "disconnect"}, {"connectionId", "sched-sync"}})), "");

  // Three failures in a row reach the limit for a pause. The reports alone do it: the server was
  // reachable all along.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(codeOf(apiJson(engine, {{"action", "sync-schedule-ran"},
                                      {"id", profileId},
                                      {"syncScheduled", {{"result", "failed"}, {"reason", "UNREACHABLE"}}}})),
              "");
  EXPECT_EQ(codeOf(scheduledConnect()), codes::syncSchedulePaused);
  ASSERT_EQ(codeOf(apiJson(engine, {{"action", "sync-schedule-resume"}, {"id", profileId}})), "");
  // Resuming is enough to connect again. No successful run has to be reported first.
  EXPECT_EQ(codeOf(scheduledConnect()), "");
  EXPECT_EQ(
      codeOf(apiJson(engine,
                     {{"action", "sync-schedule-connect"}, {"id", "nope"}, {"connectionId", "sched-sync"}})),
      codes::syncProfileNotFound);
}

// The empty connection id is the first tab's: a scheduled run never takes it
// over, so what runs on that tab (here a folder watch) goes on.
TEST_F(ScheduledSyncEngine, NeverTakesOverTheFirstTabsConnection) {
  auto tab = testing::connectSftpTab(engine, *server, "");
  ASSERT_TRUE(tab.connected()) << tab.failure;
  // The watch is tied to the tab's empty connection id, so replacing that connection would end it.
  // It serves as the witness for the check after the loop.
  auto watching = apiJson(engine, {{"action", "watch-start"},
                                   {"connectionId", ""},
                                   {"profile", tab.profile},
                                   {"localPath", local},
                                   {"remotePath", remote}});
  ASSERT_EQ(codeOf(watching), "") << json::serialize(watching);
  // An id that is empty and an id that is left out both mean the first tab, so both forms must be
  // refused.
  for (const json::object& body :
       {json::object{{"action", "sync-schedule-connect"}, {"id", profileId}, {"connectionId", ""}},
        json::object{{"action", "sync-schedule-connect"}, {"id", profileId}}}) {
    auto refused = apiJson(engine, body);
    EXPECT_EQ(codeOf(refused), codes::invalidConnection) << json::serialize(refused);
    EXPECT_EQ(refused.at("error").at("title"), "A scheduled run needs a connection of its own");
    EXPECT_FALSE(refused.as_object().contains("profile"));
  }
  // Exactly one watch is left, so neither refused request disturbed the tab.
  auto status = apiJson(engine, {{"action", "watch-status"}});
  EXPECT_EQ(status.at("watches").as_array().size(), 1u) << json::serialize(status);
  // Its own connection id still connects.
  EXPECT_EQ(codeOf(scheduledConnect()), "");
}

TEST_F(ScheduledSyncEngine, NeverSignsInWithAPasswordNobodyRemembered) {
  // The key has to be trusted first. Otherwise the run would be refused for the key and never get
  // as far as the missing password.
  auto tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  ASSERT_EQ(codeOf(apiJson(engine, {{"action", "disconnect"}, {"connectionId", "tab-1"}})), "");
  // The same account as the fixture's server, but saved without a password. The engine must not
  // borrow the one remembered for the other entry, nor the one just typed in the tab.
  const std::string forgetful = saveServer(engine, testing::sftpAccount(*server), "No password kept");
  json::object p = syncProfileBody("Hourly", forgetful, local, remote);
  p["schedule"] = json::object{{"every", 60}, {"since", 0}};
  auto saved = saveProfile(engine, p);
  ASSERT_EQ(codeOf(saved), "") << json::serialize(saved);
  auto refused = apiJson(engine, {{"action", "sync-schedule-connect"},
                                  {"id", saved.at("syncProfile").at("id")},
                                  {"connectionId", "sched-sync"}});
  EXPECT_EQ(codeOf(refused), codes::syncScheduleSignIn) << json::serialize(refused);
  // The answer offers nothing to approve and opens no connection, because nobody is there to
  // respond to a scheduled run.
  EXPECT_FALSE(refused.as_object().contains("keys"));
  EXPECT_FALSE(refused.as_object().contains("profile"));
}

TEST_F(ScheduledSyncEngine, AppliesOnlyPlansThatCreateInTheProfilesOwnFolders) {
  auto tab = testing::connectSftpTab(engine, *server);
  ASSERT_TRUE(tab.connected()) << tab.failure;
  // One file for each case: "new.txt" is only here, "changed.txt" differs on both sides and
  // "extra.txt" is only on the server. They lead to a creation, a replacement and a deletion.
  writeSyncText(local + "/new.txt", "brand new");
  writeSyncText(local + "/changed.txt", "local version");
  writeSyncText(remote + "/changed.txt", "server version, longer");
  writeSyncText(remote + "/extra.txt", "only on the server");
  auto connected = scheduledConnect();
  ASSERT_EQ(codeOf(connected), "") << json::serialize(connected);
  const json::value account = connected.at("profile");
  // Adds what each request on the scheduled connection needs. The body is taken by value, so the
  // caller's object stays as it was, and any "profile" in it is overwritten.
  auto call = [&](json::object body) {
    body["connectionId"] = "sched-sync";
    body["profile"] = account;
    return apiJson(engine, body);
  };
  auto scan =
      call({{"action", "compare-tree"}, {"path", local}, {"source", remote}, {"comparisonId", "sched-1"}});
  ASSERT_EQ(codeOf(scan), "") << json::serialize(scan);
  const json::value& c = scan.at("comparison");
  // These pointers lead into `scan`, which therefore has to stay alive until the snapshots are
  // taken.
  const json::value* fresh = entryCalled(c.at("local"), "new.txt");
  const json::value* changedHere = entryCalled(c.at("local"), "changed.txt");
  const json::value* changedThere = entryCalled(c.at("remote"), "changed.txt");
  const json::value* extra = entryCalled(c.at("remote"), "extra.txt");
  ASSERT_TRUE(fresh && changedHere && changedThere && extra) << json::serialize(c);
  // A creation has a source and a null target: the plan states that nothing stood at the
  // destination.
  const json::object create{{"name", "new.txt"},
                            {"action", "create-file"},
                            {"source", snapshotOfEntry(*fresh)},
                            {"target", nullptr}};
  const json::object replace{{"name", "changed.txt"},
                             {"action", "replace"},
                             {"source", snapshotOfEntry(*changedHere)},
                             {"target", snapshotOfEntry(*changedThere)}};
  // A deletion has no source file, which is written as a snapshot with an empty kind and an
  // unknown size, not as null.
  const json::object remove{{"name", "extra.txt"},
                            {"action", "delete"},
                            {"source", {{"kind", ""}, {"size", 0}, {"sizeKnown", false}, {"modified", 0}}},
                            {"target", snapshotOfEntry(*extra)}};
  // The remote root is a parameter so that one case can name a folder outside the profile.
  // Direction and local root match the profile throughout.
  auto planOf = [&](json::array items, const std::string& root) {
    return json::object{
        {"direction", "upload"}, {"localRoot", local}, {"remoteRoot", root}, {"items", std::move(items)}};
  };
  // "scheduledProfile" marks the plan as a scheduled run's and names the profile it is held
  // against. The lists carry the names a person would have confirmed.
  auto execute = [&](json::object plan, json::array confirmedReplace, json::array confirmedDelete) {
    return call({{"action", "execute-plan"},
                 {"planId", "sched-1"},
                 {"scheduledProfile", profileId},
                 {"plan", std::move(plan)},
                 {"confirmedReplace", std::move(confirmedReplace)},
                 {"confirmedDelete", std::move(confirmedDelete)}});
  };

  struct refusal {
    const char* what;
    json::object plan;
    json::array replaceNames;
    json::array deleteNames;
    const char* next;
  };
  // The delete and the replacement come with their confirmations, so they are refused because the
  // run is scheduled and not because a confirmation is lacking. Both also hold a valid creation,
  // which must not be carried out on its own. The last case uses the parent of the profile's
  // folder, so even a folder that contains the right one does not match.
  const std::vector<refusal> refusals = {
      {"a delete",
       planOf({create, remove}, remote),
       {},
       {"extra.txt"},
       "A scheduled run never deletes. Run the profile yourself to review and confirm deletions."},
      {"a replacement the profile does not allow",
       planOf({create, replace}, remote),
       {"changed.txt"},
       {},
       "This profile does not allow a scheduled run to replace changed files. Run it yourself to confirm "
       "them."},
      {"another profile's folder",
       planOf({create}, fs::path(remote).parent_path().string()),
       {},
       {},
       "The plan does not match the profile's folders and direction."},
  };
  for (const auto& r : refusals) {
    auto answer = execute(r.plan, r.replaceNames, r.deleteNames);
    ASSERT_TRUE(answer.as_object().contains("error")) << r.what << ": " << json::serialize(answer);
    EXPECT_EQ(codeOf(answer), codes::syncScheduleRefused) << r.what << ": " << json::serialize(answer);
    EXPECT_EQ(answer.at("error").at("next"), r.next) << r.what;
    // Sending the same plan again would be refused again, so the answer tells the client not to
    // retry.
    EXPECT_EQ(answer.at("error").at("noRetry"), true) << r.what;
    EXPECT_FALSE(answer.as_object().contains("planResult")) << r.what;
  }
  // A plan for another server than the profile's.
  json::object elsewhere = account.as_object();
  // Any port but the real one will do: 2222 normally, or 2223 if sshd happens to listen on 2222.
  elsewhere["port"] = server->port() == 2222 ? 2223 : 2222;
  // Sent without `call`, which would put the connected account back in place of the altered one.
  auto foreign = apiJson(engine, {{"action", "execute-plan"},
                                  {"connectionId", "sched-sync"},
                                  {"profile", elsewhere},
                                  {"planId", "sched-1"},
                                  {"scheduledProfile", profileId},
                                  {"plan", planOf({create}, remote)}});
  EXPECT_EQ(codeOf(foreign), codes::syncScheduleRefused) << json::serialize(foreign);
  EXPECT_EQ(foreign.at("error").at("next"), "The plan is for another server than the profile's.");
  // The creation was part of all four refused plans, so the missing file shows that a plan is
  // refused as a whole before its first item.
  EXPECT_FALSE(fs::exists(remote + "/new.txt")) << "a refused plan changes nothing";
  EXPECT_EQ(readSyncText(remote + "/changed.txt"), "server version, longer");
  EXPECT_TRUE(fs::exists(remote + "/extra.txt"));

  // Creations only: applied on the scheduled connection without a password.
  auto ran = execute(planOf({create}, remote), {}, {});
  ASSERT_EQ(codeOf(ran), "") << json::serialize(ran);
  // The same creation that was refused in company now succeeds, so the item itself was never the
  // obstacle.
  EXPECT_EQ(ran.at("planResult").at("items").at(0).at("state"), "done");
  EXPECT_EQ(readSyncText(remote + "/new.txt"), "brand new");
}

TEST(SyncProfilesEngine, AServerBackupCarriesProfilesToAnotherEngine) {
  testing::engineFolders from;
  testing::engineProcess a(from.options);
  ASSERT_TRUE(a.hasAddress());
  const json::object shell{
      {"protocol", "sftp"}, {"host", "shell.example"}, {"user", "ann"}, {"port", 22}, {"key", ""}};
  const std::string server = saveServer(a, shell, "Shell");
  // This server exists only to be deleted further down, which leaves a profile that points to
  // nothing.
  const std::string dropped = saveServer(
      a, {{"protocol", "sftp"}, {"host", "old.example"}, {"user", "ann"}, {"port", 22}, {"key", ""}}, "Old");
  // A setting that a backup keeps (deleteExtra) and two it must leave behind (autoReplace and the
  // schedule), all in one profile.
  json::object mirror = syncProfileBody("Mirror", server, "/home/ann/web", "/var/www");
  mirror["deleteExtra"] = true;
  mirror["autoReplace"] = true;
  mirror["schedule"] = json::object{{"every", 15}, {"since", 0}};
  ASSERT_EQ(codeOf(saveProfile(a, mirror)), "");
  ASSERT_EQ(codeOf(saveProfile(a, syncProfileBody("\u0130", server, "/home/ann/docs", "/docs"))), "");
  ASSERT_EQ(codeOf(saveProfile(a, syncProfileBody("Orphan", dropped, "/home/ann", "/"))), "");
  // Deleting the server leaves the profile in place, so the export has to deal with a profile
  // whose account it can no longer name.
  ASSERT_EQ(codeOf(apiJson(a, {{"action", "delete-site"}, {"siteId", dropped}})), "");

  auto exported = apiJson(a, {{"action", "export-sites"}});
  ASSERT_EQ(codeOf(exported), "") << json::serialize(exported);
  EXPECT_FALSE(exported.as_object().contains("notice")) << json::serialize(exported);
  const std::string backup(exported.at("backup").as_string());
  const json::value doc = json::parse(backup);
  const auto& rows = doc.at("syncProfiles").as_array();
  ASSERT_EQ(rows.size(), 2u) << "a profile whose server was deleted is left out: " << backup;
  EXPECT_EQ(rows[0].at("host"), "shell.example");
  EXPECT_EQ(rows[0].at("deleteExtra"), true);
  // What lets a run act unattended and ids that mean something only to this engine stay out of the
  // backup. The text is searched whole, and "id" is sought with its quotes so that it matches a
  // member name and not part of a longer word.
  for (const char* secret : {"schedule", "autoReplace", "siteId", "\"id\""})
    EXPECT_EQ(backup.find(secret), std::string::npos) << secret;
  // From here on the backup text held by the test is the only link between the two engines.
  a.stop();

  testing::engineFolders to;
  testing::engineProcess b(to.options);
  ASSERT_TRUE(b.hasAddress());
  // A profile already here under a name that differs only in case.
  const std::string here = saveServer(b, shell, "Shell here");
  ASSERT_EQ(codeOf(saveProfile(b, syncProfileBody("i\u0307", here, "/home/bo", "/"))), "");
  auto preview = apiJson(b, {{"action", "import-sites"}, {"format", "auto"}, {"content", backup}});
  ASSERT_EQ(codeOf(preview), "") << json::serialize(preview);
  ASSERT_EQ(preview.at("backupSyncProfiles").as_array().size(), 2u);
  // Importing takes two steps: the first call gives the rows to look over, this one sends them
  // back to be stored. The request is kept so that it can be repeated unchanged below.
  const json::object applyCall{{"action", "import-sites-apply"},
                               {"sites", preview.at("imported")},
                               {"backupSyncProfiles", preview.at("backupSyncProfiles")}};
  auto applied = apiJson(b, applyCall);
  ASSERT_EQ(codeOf(applied), "") << json::serialize(applied);
  EXPECT_FALSE(applied.as_object().contains("notice")) << json::serialize(applied);
  // Of the two rows, "Mirror" is added and U+0130 is left out, because its folded name is taken.
  // The profile already here is kept, and the skip raises no notice.
  EXPECT_EQ(applied.at("syncProfilesImported"), 1);
  auto listed = apiJson(b, {{"action", "sync-profiles"}});
  const auto& profiles = listed.at("syncProfiles").as_array();
  // The profile that was here before, then "Mirror" at index 1.
  ASSERT_EQ(profiles.size(), 2u) << json::serialize(listed);
  const json::value& imported = profiles[1];
  EXPECT_EQ(imported.at("name"), "Mirror");
  EXPECT_EQ(imported.at("siteId"), json::value(here)) << "matched to the saved server of the same account";
  EXPECT_EQ(imported.at("deleteExtra"), true) << "the round trip keeps the setting";
  EXPECT_FALSE(imported.as_object().contains("schedule")) << "it never runs by itself until saved";
  EXPECT_FALSE(imported.as_object().contains("autoReplace"));
  // Now both names are taken. Nothing is added, and the answer leaves the count out instead of
  // giving 0.
  auto twice = apiJson(b, applyCall);
  EXPECT_FALSE(twice.as_object().contains("syncProfilesImported")) << json::serialize(twice);
}

}  // namespace
}  // namespace tarvolin
