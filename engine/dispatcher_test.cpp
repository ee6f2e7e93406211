#include "engine/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvolin {
namespace {

request call(const std::string& action) {
  request r;
  r.action = action;
  return r;
}

std::string codeOf(const response& r) { return r.error ? r.error->code : ""; }

// Each name is tried three times: with the gate free, with the gate held, and during a transfer.
// Only the first may say the action is unknown.
TEST(Dispatcher, UnhandledActionsAnswerBusyWhileTheGateIsTakenElseUnknown) {
  // Besides strings nobody will ever handle, actions whose handlers are not
  // registered yet answer the same way.
  const char* actions[] = {"no-such-action", "",       "Heartbeat",         "sites",      "connect",
                           "transfer",       "remote", "transfer-progress", "watch-list", "ai-cloud-chat",
                           "search"};
  for (const char* action : actions) {
    // Names the engine's table already handles are passed over, so the list can keep them without
    // the test failing once a handler is registered.
    if (engineActions().find(action) != nullptr) continue;
    app a;
    request r = call(action);
    r.connectionId = "BAD ID";  // not checked for an action nobody handles
    response free = handle(a, {}, r);
    ASSERT_TRUE(free.error.has_value()) << action;
    EXPECT_EQ(free.error->code, codes::unknownAction) << action;
    EXPECT_EQ(free.error->stage, "Request");
    EXPECT_EQ(free.error->title, "This action is unavailable");
    EXPECT_EQ(free.error->next, "Return to Files and try again.");
    EXPECT_FALSE(a.gate.active()) << action << ": the gate is given back";

    // The gate is taken by hand, as a running exclusive action would do. The same request must now
    // be answered busy, without saying whether the action exists.
    ASSERT_TRUE(a.gate.try_lock());
    response held = handle(a, {}, r);
    a.gate.unlock();
    ASSERT_TRUE(held.error.has_value()) << action;
    EXPECT_EQ(held.error->code, codes::busy) << action;
    EXPECT_EQ(held.error->stage, "Wait");
    EXPECT_EQ(held.error->title, "Tarvolin is working on another request");

    transferKey t;
    t.profile.host = "h.example.com";
    t.profile.user = "u";
    t.profile.port = 22;
    t.path = "/srv";
    t.source = "/home/x";
    t.direction = transferDirection::upload;
    // A running transfer also keeps the gate from being taken alone. The slot is a callable, and
    // calling it gives the slot back.
    auto slot = a.gate.tryTransfer(t);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(codeOf(handle(a, {}, r)), codes::busy) << action << " during a transfer";
    (*slot)();
  }
}

TEST(Dispatcher, HeartbeatAndAboutAnswerWhateverTheGate) {
  app a;
  transferKey t;
  t.profile.host = "h.example.com";
  t.profile.user = "u";
  t.profile.port = 22;
  auto slot = a.gate.tryTransfer(t);
  // With a transfer under way, the two unlocked actions must still answer, while an exclusive one
  // is turned away. That contrast shows the gate really is occupied.
  ASSERT_TRUE(slot.has_value());
  request hb = call("heartbeat");
  EXPECT_EQ(encodeResponse(handle(a, {}, hb)), "{}");
  request ab = call("about");
  EXPECT_EQ(encodeResponse(handle(a, {}, ab)), R"({"version":"0.18.0","platform":"linux"})");
  request folder = call("default-local-path");
  EXPECT_EQ(codeOf(handle(a, {}, folder)), codes::busy) << "the default folder runs under the gate";
  (*slot)();

  ASSERT_TRUE(a.gate.try_lock());
  EXPECT_EQ(encodeResponse(handle(a, {}, hb)), "{}");
  a.gate.unlock();
}

// A table of recording stand-in handlers around the dispatcher's own rules.
struct handlerRecorder {
  std::atomic<int> calls{0};
  // Runs inside the handler, while the dispatcher's locks are still held, so a test can look at
  // the lock state from there. Left empty, it is skipped.
  std::function<void(app&)> inside;
  actionHandler handler(const std::string& mark) {
    // The handler keeps a pointer to this recorder, so the recorder must outlive any table that
    // holds the handler. The mark comes back as the destination and tells which handler answered.
    return [this, mark](app& a, std::stop_token, request&) {
      ++calls;
      if (inside) inside(a);
      response r;
      r.destination = mark;
      return r;
    };
  }
};

TEST(Dispatcher, ConnectionIdIsCheckedBeforeTheHandler) {
  handlerRecorder rec;
  // A copy, so the rules replaced below leave the engine's shared table alone. Adding "remote"
  // again replaces the built-in rule of that name.
  actionTable t = engineActions();
  actionRule remote = actionOf("remote", actionRoute::read, rec.handler("sftp"));
  remote.protocolSplit = true;
  remote.otherProtocols = rec.handler("ftp");
  t.add(remote);
  t.add(actionOf("mkdir-local", actionRoute::direct, rec.handler("mkdir")));

  struct row {
    const char* id;
    bool valid;
  };
  // The two long ids sit on either side of the limit: twice "0123456789abcdefghij" is 40
  // characters and passes, one more letter makes 41 and is refused. The last id holds a two-byte
  // UTF-8 letter.
  const row rows[] = {
      {"", true},       {"tab-1", true},     {"0123456789abcdefghij0123456789abcdefghij", true},
      {"Tab-1", false}, {"tab 1", false},    {"0123456789abcdefghij0123456789abcdefghijk", false},
      {"tab_1", false}, {"t\xc3\xa9", false}};
  profile server;
  server.host = "h.example.com";
  server.user = "u";
  server.port = 22;
  for (const auto& r : rows) {
    app a;
    // Both halves of the split rule are tried, because the FTP side runs directly and would miss
    // the check if that belonged to the read path. An empty protocol counts as SFTP.
    for (const std::string protocol : {"", "ftp"}) {
      request q = call("remote");
      q.connectionId = r.id;
      q.profile = server;
      q.profile.protocol = protocol;
      // The counter runs on through all rows, so each round compares with its own starting value.
      const int before = rec.calls;
      response got = handle(t, a, {}, q);
      if (r.valid) {
        EXPECT_FALSE(got.error.has_value()) << r.id;
        EXPECT_EQ(got.destination, protocol.empty() ? "sftp" : "ftp") << r.id;
        EXPECT_EQ(rec.calls, before + 1) << r.id;
      } else {
        ASSERT_TRUE(got.error.has_value()) << r.id;
        EXPECT_EQ(got.error->code, codes::invalidConnection) << r.id;
        EXPECT_EQ(got.error->title, "This connection is unavailable");
        EXPECT_EQ(rec.calls, before) << r.id << ": no listing ran";
      }
    }
    // An action that names no connection is not checked.
    request m = call("mkdir-local");
    m.connectionId = r.id;
    EXPECT_EQ(handle(t, a, {}, m).destination, "mkdir") << r.id;
  }
}

TEST(Dispatcher, RemoteTakesAReadSlotOnlyOverSFTP) {
  handlerRecorder rec;
  // No assertion expects 99, so a handler that never ran would show up here.
  std::size_t slotsSeen = 99;
  bool lockFree = true;
  std::string key;
  rec.inside = [&](app& a) {
    slotsSeen = a.browsing.inUse(key);
    // Succeeds only when nobody holds the lock, not even shared. It therefore fails during a read
    // and works on the FTP side, where the dispatcher takes no connection lock.
    lockFree = a.connection.try_lock();
    if (lockFree) a.connection.unlock();
  };
  actionTable t;
  actionRule remote = actionOf("remote", actionRoute::read, rec.handler("sftp"));
  remote.protocolSplit = true;
  remote.otherProtocols = rec.handler("ftp");
  t.add(remote);

  for (const char* protocol : {"sftp", "", "ftp", "ftps"}) {
    app a;
    request q = call("remote");
    q.profile.protocol = protocol;
    q.profile.host = "h.example.com";
    q.profile.user = "u";
    q.profile.port = 21;
    // Set before the call because the hook reads it from inside the handler to count the slots in
    // use for this server.
    key = browseKey(q);
    const bool sftp = std::string_view(protocol).empty() || std::string_view(protocol) == "sftp";
    response got = handle(t, a, {}, q);
    EXPECT_EQ(got.destination, sftp ? "sftp" : "ftp") << protocol;
    EXPECT_EQ(slotsSeen, sftp ? 1u : 0u) << protocol;
    EXPECT_EQ(lockFree, !sftp) << protocol << ": the read path holds the connection lock shared";
    EXPECT_EQ(a.browsing.inUse(key), 0u) << protocol << ": the slot is given back";
  }

  // Without a handler for the protocol, "remote" is unknown.
  actionTable sftpOnly;
  // The FTP side is left empty. The split then finds no handler and the whole choice is dropped,
  // although the SFTP half of the rule exists.
  actionRule only = actionOf("remote", actionRoute::read, rec.handler("sftp"));
  only.protocolSplit = true;
  sftpOnly.add(only);
  app a;
  request q = call("remote");
  q.profile.protocol = "ftp";
  EXPECT_EQ(codeOf(handle(sftpOnly, a, {}, q)), codes::unknownAction);
}

// Lines up a running read, a disconnect waiting for it and a second read behind the disconnect,
// then lets the first read go. The recorded order shows that a waiting disconnect is not overtaken
// by later reads.
TEST(Dispatcher, DisconnectWaitsForRunningReadsAndReadsArrivingMeanwhileWaitForIt) {
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    // Notes come from several threads, so the list needs its own lock. It is read without one at
    // the end, after the threads have been joined.
    std::lock_guard l(mu);
    order.push_back(what);
  };
  std::atomic<bool> firstRunning{false}, letFirstGo{false};
  actionTable t;
  t.add(actionOf("remote", actionRoute::read, [&](app&, std::stop_token, request& q) {
    if (q.path == "/first") {
      firstRunning = true;
      while (!letFirstGo) std::this_thread::yield();
    }
    note("read " + q.path);
    return response{};
  }));
  t.add(actionOf(
      "disconnect", actionRoute::exclusive,
      [&](app&, std::stop_token, request&) {
        note("disconnect");
        return response{};
      },
      connectionHold::connectionLock));

  app a;
  auto read = [&](const std::string& path) {
    request q = call("remote");
    q.profile.host = "h.example.com";
    q.profile.user = "u";
    q.path = path;
    handle(t, a, {}, q);
  };
  std::jthread first([&] { read("/first"); });
  while (!firstRunning) std::this_thread::yield();
  std::jthread disconnect([&] {
    request q = call("disconnect");
    handle(t, a, {}, q);
  });
  // Once the disconnect waits for the lock, no new reader gets in.
  for (;;) {
    if (!a.connection.try_lock_shared()) break;
    // Given back at once, so the probe does not itself keep the disconnect waiting. The loop ends
    // when a shared attempt fails, and since the first read holds the lock only shared, that
    // failure means a writer is queued.
    a.connection.unlock_shared();
    std::this_thread::yield();
  }
  std::jthread second([&] { read("/second"); });
  // The second read has its slot and stands at the connection lock.
  request probe = call("remote");
  probe.profile.host = "h.example.com";
  probe.profile.user = "u";
  while (a.browsing.inUse(browseKey(probe)) < 2) std::this_thread::yield();
  // Released only now, with both the disconnect and the second read known to be waiting. Letting
  // the read finish earlier would leave the order to chance.
  letFirstGo = true;
  first.join();
  disconnect.join();
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"read /first", "disconnect", "read /second"}));
}

// A connect stuck behind a slow read must end when its page gives up, without running its handler
// and without leaving its claim on the lock behind.
TEST(Dispatcher, AConnectWaitingForReadsEndsWhenThePageLeaves) {
  std::atomic<bool> readRunning{false}, letReadGo{false}, connected{false};
  actionTable t;
  t.add(actionOf("remote", actionRoute::read, [&](app&, std::stop_token, request&) {
    readRunning = true;
    while (!letReadGo) std::this_thread::yield();
    return response{};
  }));
  t.add(actionOf(
      "connect", actionRoute::exclusive,
      [&](app&, std::stop_token, request&) {
        connected = true;
        return response{};
      },
      connectionHold::connectionLock));
  app a;
  std::jthread reader([&] {
    request q = call("remote");
    q.profile.host = "h.example.com";
    q.profile.user = "u";
    handle(t, a, {}, q);
  });
  while (!readRunning) std::this_thread::yield();
  // Stands for the page: stopping it is what an abandoned call looks like to the dispatcher.
  std::stop_source page;
  std::jthread connect([&] {
    request q = call("connect");
    EXPECT_EQ(codeOf(handle(t, a, page.get_token(), q)), codes::busy);
  });
  // Once the connect waits for the lock, no new reader gets in.
  for (;;) {
    if (!a.connection.try_lock_shared()) break;
    a.connection.unlock_shared();
    std::this_thread::yield();
  }
  // The read is still running, so the connect cannot have got the lock. Its busy answer can only
  // come from the stop.
  page.request_stop();
  connect.join();  // while the read still holds the lock
  EXPECT_FALSE(connected);
  // The writer that gave up holds no reader back.
  EXPECT_TRUE(a.connection.try_lock_shared());
  a.connection.unlock_shared();
  letReadGo = true;
  reader.join();
  // With the reader gone, the lock can be taken alone again, so neither the read nor the abandoned
  // connect kept a hold on it.
  EXPECT_TRUE(a.connection.try_lock());
  a.connection.unlock();
}

TEST(Dispatcher, AServerChangeWaitsForItsTabsConnectionAndGivesUpWhenThePageLeaves) {
  std::atomic<int> ran{0};
  actionTable t;
  t.add(actionOf(
      "mkdir-remote", actionRoute::exclusive,
      [&](app&, std::stop_token, request&) {
        ++ran;
        return response{};
      },
      connectionHold::ownConnection));
  app a;
  auto conn = std::make_shared<remoteConn>();
  // The connection is registered under one tab's id, so only requests with that id should wait for
  // its mutex.
  a.conns.storeConn("tab-1", conn);

  // Another tab, or no open connection at all, holds nothing back.
  for (const char* id : {"tab-2", ""}) {
    // The first id has no entry in the registry and the second names no connection. Both run at
    // once, which brings the count to 2.
    request q = call("mkdir-remote");
    q.connectionId = id;
    EXPECT_EQ(codeOf(handle(t, a, {}, q)), "") << id;
  }
  EXPECT_EQ(ran, 2);

  // Held by the test's own thread while the requests run on others. A std::timed_mutex must not be
  // tried by the thread that already owns it.
  std::unique_lock held(conn->mu);
  std::stop_source page;
  std::atomic<bool> answered{false};
  std::jthread change([&] {
    request q = call("mkdir-remote");
    q.connectionId = "tab-1";
    EXPECT_EQ(codeOf(handle(t, a, page.get_token(), q)), codes::busy);
    answered = true;
  });
  // The stop may arrive before the request starts waiting or during the wait. The mutex stays held
  // until after the join, so both cases must end in a busy answer.
  page.request_stop();
  change.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(ran, 2) << "nothing ran while the connection was held";

  std::jthread waiting([&] {
    request q = call("mkdir-remote");
    q.connectionId = "tab-1";
    EXPECT_EQ(codeOf(handle(t, a, {}, q)), "");
  });
  // Whether the request is already waiting or has not started yet, it must get the mutex after
  // this and run, which makes the count 3.
  held.unlock();
  waiting.join();
  EXPECT_EQ(ran, 3);
  EXPECT_TRUE(conn->mu.try_lock()) << "released on the way out";
  conn->mu.unlock();
  a.conns.storeConn("tab-1", nullptr);
}

TEST(Dispatcher, JobPatternsAreCheckedAfterImmediateActionsOnly) {
  handlerRecorder rec;
  actionTable t = engineActions();
  t.add(actionOf("cancel-search", actionRoute::immediate, rec.handler("immediate")));
  t.add(actionOf("mkdir-local", actionRoute::direct, rec.handler("direct")));
  int checked = 0;
  // Replaces the engine's own check with one that counts its calls and refuses a single known
  // pattern, so the rows depend on when the check runs and not on real pattern rules.
  t.jobPatterns = [&](const texts& patterns) -> std::optional<problem> {
    ++checked;
    for (const auto& p : patterns) {
      if (p == "[bad") return makeProblem("Check filters", "TRANSFER_FILTER_INVALID", "t", "n.");
    }
    return std::nullopt;
  };
  app a;
  struct row {
    const char* action;
    texts exclude, include;
    std::string_view code;
  };
  // The second row puts the bad pattern last in the inclusions, so both the whole list and the
  // second list must be looked at. The unknown action reports the pattern and not itself, because
  // patterns come first. The immediate action runs in spite of the bad pattern.
  const row rows[] = {
      {"heartbeat", {"[bad"}, {}, "TRANSFER_FILTER_INVALID"},
      {"heartbeat", {}, {"ok", "[bad"}, "TRANSFER_FILTER_INVALID"},
      {"heartbeat", {"ok"}, {"ok"}, ""},
      {"mkdir-local", {"[bad"}, {}, "TRANSFER_FILTER_INVALID"},
      {"no-such-action", {"[bad"}, {}, "TRANSFER_FILTER_INVALID"},
      {"cancel-search", {"[bad"}, {}, ""},
  };
  for (const auto& r : rows) {
    request q = call(r.action);
    q.jobExclude = r.exclude;
    q.jobInclude = r.include;
    EXPECT_EQ(codeOf(handle(t, a, {}, q)), r.code) << r.action;
  }
  const int before = checked;
  request plain = call("heartbeat");
  handle(t, a, {}, plain);
  EXPECT_EQ(checked, before) << "empty lists are not checked";
}

TEST(Dispatcher, FamiliesAndImmediateActionsRunBesideTheGate) {
  handlerRecorder rec;
  actionTable t;
  actionRule watch = actionOf("watch-", actionRoute::unlocked, rec.handler("watch"));
  // Turns the name into a prefix. Without it the rule would answer only the exact string "watch-".
  watch.prefix = true;
  t.add(watch);
  actionRule cloud = actionOf("ai-cloud-", actionRoute::immediate, rec.handler("cloud"));
  cloud.prefix = true;
  t.add(cloud);
  t.add(actionOf("watch-special", actionRoute::unlocked, rec.handler("whole")));
  app a;
  // Held for the whole test, so each answer with a mark also proves that the route ignores the
  // gate.
  ASSERT_TRUE(a.gate.try_lock());
  // "watch-" matches its family with nothing after the prefix. "watch-special" fits the family
  // too, but the whole name is looked up first and wins.
  for (auto [action, mark] : {std::pair{"watch-status", "watch"},
                              {"watch-", "watch"},
                              {"watch-special", "whole"},
                              {"ai-cloud-anything-at-all", "cloud"}}) {
    request q = call(action);
    EXPECT_EQ(handle(t, a, {}, q).destination, mark) << action;
  }
  // Lacks the final dash, so no rule fits. With the gate held, that shows as busy instead of
  // unknown.
  request near = call("watch");
  EXPECT_EQ(codeOf(handle(t, a, {}, near)), codes::busy) << "a family needs its whole prefix";
  a.gate.unlock();
}

TEST(Dispatcher, ExclusiveActionsHoldTheGateAndReleaseItOnEveryWayOut) {
  bool gateHeld = false, connectionHeld = false;
  actionTable t;
  // Tests the locks from inside the handler by trying to take them: a failed attempt means the
  // dispatcher holds them. Whatever is obtained is given back at once, so the probe changes
  // nothing.
  auto look = [&](app& a, std::stop_token, request&) {
    gateHeld = !a.gate.try_lock();
    if (!gateHeld) a.gate.unlock();
    connectionHeld = !a.connection.try_lock_shared();
    if (!connectionHeld) a.connection.unlock_shared();
    return response{};
  };
  t.add(actionOf("sites", actionRoute::exclusive, look));
  t.add(actionOf("connect", actionRoute::exclusive, look, connectionHold::connectionLock));
  t.add(actionOf("explodes", actionRoute::exclusive,
                 [](app&, std::stop_token, request&) -> response { throw std::runtime_error("boom"); }));
  app a;
  request sites = call("sites");
  handle(t, a, {}, sites);
  EXPECT_TRUE(gateHeld);
  // A shared attempt succeeds here, so an exclusive action without a connection hold leaves the
  // connection lock free for others.
  EXPECT_FALSE(connectionHeld);
  request connect = call("connect");
  handle(t, a, {}, connect);
  EXPECT_TRUE(gateHeld);
  EXPECT_TRUE(connectionHeld);
  EXPECT_FALSE(a.gate.active());
  EXPECT_TRUE(a.connection.try_lock());
  a.connection.unlock();

  std::vector<std::string> logged;
  // With a log function set, the failure line goes there instead of to standard error and can be
  // examined.
  a.log = [&](const std::string& line) { logged.push_back(line); };
  request boom = call("explodes");
  // A recognisable value placed in the request so that its absence from the log line can be
  // checked.
  boom.profile.password = "hunter2";
  EXPECT_EQ(codeOf(handle(t, a, {}, boom)), codes::operationFailed);
  EXPECT_FALSE(a.gate.active()) << "a failing handler still gives the gate back";
  // The cause reaches the engine log, with the action's name but none of its fields.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("explodes"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("boom"), std::string::npos) << logged[0];
  EXPECT_EQ(logged[0].find("hunter2"), std::string::npos) << logged[0];
}

TEST(App, BusyWhileTheGateOrATrackedOperationRuns) {
  app a;
  EXPECT_FALSE(a.busy());
  ASSERT_TRUE(a.gate.try_lock());
  EXPECT_TRUE(a.busy());
  a.gate.unlock();
  // The gate is free again here, so the busy state must come from the list of running operations
  // alone.
  auto op = std::make_shared<transferProgress>();
  op->id = "copy-1";
  a.running.add(op);
  EXPECT_TRUE(a.busy());
  a.running.remove(op);
  transferKey t;
  t.profile.host = "h.example.com";
  // The third source of busy: a transfer slot, with no exclusive holder and no tracked operation.
  // Once it is returned, nothing is left and the app is idle.
  auto slot = a.gate.tryTransfer(t);
  ASSERT_TRUE(slot.has_value());
  EXPECT_TRUE(a.busy());
  (*slot)();
  EXPECT_FALSE(a.busy());
}

}  // namespace
}  // namespace tarvolin
