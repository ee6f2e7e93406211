// SFTP sessions through OpenSSH's ssh against a real sshd on 127.0.0.1.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "net/socket.h"
#include "sftp/session.h"
#include "tests/sshd_fixture_test_session.h"

namespace tarvolin::sftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvolin::testing::sshTestPassword;
using tarvolin::testing::sshTestUser;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every process's command line and environment, each as one text.
std::vector<std::pair<std::string, std::string>> processTexts() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& d : fs::directory_iterator("/proc")) {
    std::string name = d.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    out.emplace_back(readText(d.path() / "cmdline"), readText(d.path() / "environ"));
  }
  return out;
}

// Whether a command line as /proc gives it (arguments ended by NUL) runs ssh
// with `port` as one of its arguments.
bool sshWithPort(const std::string& cmd, std::int64_t port) {
  const std::string arg = std::string("\0", 1) + std::to_string(port) + std::string("\0", 1);
  return cmd.rfind(std::string("ssh\0", 4), 0) == 0 && cmd.find(arg) != std::string::npos;
}

bool sshRunningWithPort(std::int64_t port) {
  for (const auto& [cmd, env] : processTexts())
    if (sshWithPort(cmd, port)) return true;
  return false;
}

class SftpSession : public tarvolin::testing::sshdSessionTest {
 protected:
  void SetUp() override {
    // Every session passes this folder's trust files to ssh, which must read
    // the path as it is.
    ASSERT_NO_FATAL_FAILURE(startServer("settings dir %h #1 \"q\" back\\slash\ttab"));
    setup.askpassProgram = TARVOLIN_BINARY_DIR "/tarvolin";
    fs::create_directories(server->folder() + "/files/sub");
    std::ofstream(server->folder() + "/files/a.txt") << "hello";
    fs::create_symlink(server->folder() + "/files/sub", server->folder() + "/files/to-sub");
  }
  std::optional<problem> listFiles(const profile& p, listing* out = nullptr,
                                   std::chrono::milliseconds limit = 18s,
                                   versionWait version = versionWait::first) {
    return openSession(
        setup, context(), p, limit,
        [&](wire& w) -> std::optional<problem> {
          auto l = w.list(server->folder() + "/files");
          if (!l) return explain("List server folder", l.error());
          if (auto f = w.followLinks(*l); !f) return explain("List server folder", f.error());
          if (out != nullptr) *out = *l;
          return std::nullopt;
        },
        version);
  }
};

TEST_F(SftpSession, FirstConnectAsksForTheKeyThenTrustsAndLists) {
  EXPECT_EQ(listFiles(keyProfile())->code, codes::notTrusted);

  auto first = connectAt(setup, context(), keyProfile(), "", server->folder() + "/files");
  ASSERT_TRUE(first.issue.has_value());
  EXPECT_EQ(first.issue->code, codes::verifyHost);
  EXPECT_EQ(first.issue->stage, "Verify server");
  ASSERT_EQ(first.keys.size(), 1u);
  EXPECT_EQ(first.keys[0].kind, "ssh-ed25519");
  std::string blob;
  ASSERT_TRUE(decodeBase64(server->hostKeyBlob(), blob));
  EXPECT_EQ(first.keys[0].fingerprint, fingerprintOf(blob));

  // A fingerprint that matches nothing writes nothing.
  auto wrong = connectAt(setup, context(), keyProfile(), "SHA256:" + std::string(43, 'A'), "");
  ASSERT_TRUE(wrong.issue.has_value());
  EXPECT_EQ(wrong.issue->code, codes::verifyHost);
  EXPECT_FALSE(fs::exists(trustPath(setup, keyProfile())));

  // The approved key is matched against the cached scan, even once the server is gone.
  auto approved = first.keys[0].fingerprint;
  auto keyFile = server->hostKeyFile();
  server->stop();
  auto offline = connectAt(setup, context(), keyProfile(), approved, "");
  EXPECT_EQ(offline.issue->code, codes::unreachable);
  std::string trustFile = trustPath(setup, keyProfile());
  std::string expected =
      "[127.0.0.1]:" + std::to_string(keyProfile().port) + " ssh-ed25519 " + server->hostKeyBlob() + "\n";
  EXPECT_EQ(readText(trustFile), expected);
  EXPECT_EQ(fs::status(trustFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SftpSession, TrustedServerListsWithKeyAndFallsBackToHome) {
  trust();
  listing l;
  auto issue = listFiles(keyProfile(), &l);
  ASSERT_FALSE(issue.has_value()) << issue->code << ": " << issue->title;
  ASSERT_EQ(l.entries->size(), 3u);
  EXPECT_EQ((*l.entries)[0].name, "sub");
  EXPECT_EQ((*l.entries)[1].name, "to-sub");
  EXPECT_EQ((*l.entries)[1].kind, itemKind::folder);
  EXPECT_TRUE((*l.entries)[1].link);
  EXPECT_EQ((*l.entries)[2].name, "a.txt");

  // With trust in place any fingerprint, or none, goes straight to the session.
  auto missingStart =
      connectAt(setup, context(), keyProfile(), "whatever", server->folder() + "/no-such-folder");
  ASSERT_FALSE(missingStart.issue.has_value()) << missingStart.issue->code;
  EXPECT_TRUE(missingStart.fellBack);
  ASSERT_TRUE(missingStart.list.has_value());
  EXPECT_EQ(missingStart.list->path, fs::canonical(getpwnam(sshTestUser)->pw_dir).string());
}

TEST_F(SftpSession, PasswordTravelsOnlyThroughTheAskpassChannel) {
  trust();
  std::atomic<bool> running{true};
  std::atomic<int> sightings{0};
  std::atomic<int> looks{0};
  std::mutex mu;
  std::string channel;  // the askpass socket our ssh was told about
  std::thread watcher([&] {
    while (running) {
      for (const auto& [cmd, env] : processTexts()) {
        if (cmd.find(sshTestPassword()) != std::string::npos ||
            env.find(sshTestPassword()) != std::string::npos)
          ++sightings;
        if (sshWithPort(cmd, server->port())) {
          auto at = env.find("TARVOLIN_ASKPASS=");
          if (at != std::string::npos) {
            std::lock_guard lock(mu);
            channel = env.substr(at + 17, env.find('\0', at) - at - 17);
          }
        }
      }
      ++looks;
    }
  });
  listing l;
  auto issue = listFiles(passwordProfile(), &l);
  running = false;
  watcher.join();
  ASSERT_FALSE(issue.has_value()) << issue->code << ": " << issue->title;
  EXPECT_EQ(l.entries->size(), 3u);
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(sightings.load(), 0);
  EXPECT_EQ(server->log().find(sshTestPassword()), std::string::npos);
  EXPECT_NE(server->log().find("Accepted password"), std::string::npos);
  // The channel's private folder is gone.
  ASSERT_FALSE(channel.empty());
  EXPECT_NE(fs::path(channel).parent_path().filename().string().rfind("tarvolin-ap-", 0), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(channel).parent_path()));
}

TEST_F(SftpSession, PasswordOfAnOpenConnectionIsLentToLaterSessions) {
  trust();
  profile noPassword = passwordProfile();
  noPassword.password.clear();
  auto asks = listFiles(noPassword);
  ASSERT_TRUE(asks.has_value());
  EXPECT_EQ(asks->code, codes::passwordRequired);

  std::vector<std::string> askedFor;
  setup.heldPassword = [&](const profile& p) {
    askedFor.push_back(p.signature());
    return p.signature() == noPassword.checked().first.signature() ? sshTestPassword() : std::string();
  };
  auto listed = listFiles(noPassword);
  EXPECT_FALSE(listed.has_value()) << listed->code;
  ASSERT_EQ(askedFor.size(), 1u);
  // A password in the request wins; the held one is not even asked for.
  EXPECT_FALSE(listFiles(passwordProfile()).has_value());
  EXPECT_EQ(askedFor.size(), 1u);
}

// Whether the work waits for the version exchange or goes right behind INIT,
// a refused sign-in or an unreachable server gives the same problem and pause.
TEST_F(SftpSession, RefusedSignInsAndUnreachableServersPauseTheEndpoint) {
  trust();
  for (const versionWait version : {versionWait::first, versionWait::ahead}) {
    SCOPED_TRACE(version == versionWait::first ? "after the version" : "right behind INIT");
    auto list = [&](const profile& p) { return listFiles(p, nullptr, 18s, version); };
    auto now = connectionBackoff::clock::now();
    connectionBackoff clocked({}, [&] { return now; });
    setup.backoff = &clocked;

    profile wrong = passwordProfile();
    wrong.password = "not-the-password";
    auto rejected = list(wrong);
    ASSERT_TRUE(rejected.has_value());
    EXPECT_EQ(rejected->code, codes::loginRejected);
    EXPECT_NE(rejected->next.find("password"), std::string::npos);

    // Any account on the same endpoint now waits, without starting ssh.
    auto paused = list(keyProfile());
    ASSERT_TRUE(paused.has_value());
    EXPECT_EQ(paused->code, codes::reconnectPaused);
    now += 16s;
    listing l;
    EXPECT_FALSE(listFiles(keyProfile(), &l, 18s, version).has_value());  // a success clears the pause
    ASSERT_TRUE(l.entries.has_value());
    EXPECT_EQ(l.entries->size(), 3u);
    EXPECT_EQ(list(wrong)->code, codes::loginRejected);
    EXPECT_NE(clocked.paused(keyProfile().endpoint())->next.find("waits 15 s"), std::string::npos);

    // No password and no key the server accepts: the server asks for a password.
    now += 1h;
    clocked.succeeded(keyProfile().endpoint());
    profile noKey = keyProfile();
    noKey.key = server->folder() + "/host_ed25519";  // a key the server does not accept
    auto asks = list(noKey);
    ASSERT_TRUE(asks.has_value());
    EXPECT_EQ(asks->code, codes::passwordRequired);
    EXPECT_FALSE(clocked.paused(keyProfile().endpoint()).has_value());

    // A port nobody listens on, trusted from before.
    profile gone = keyProfile();
    gone.port = tarvolin::testing::freeLoopbackPort();
    fs::copy_file(trustPath(setup, keyProfile()), trustPath(setup, gone),
                  fs::copy_options::overwrite_existing);
    auto unreachable = list(gone);
    ASSERT_TRUE(unreachable.has_value());
    EXPECT_EQ(unreachable->code, codes::unreachable);
    EXPECT_TRUE(clocked.paused(gone.endpoint()).has_value());
    EXPECT_FALSE(clocked.paused(keyProfile().endpoint()).has_value());
    setup.backoff = nullptr;
  }
  auto now = connectionBackoff::clock::now();
  connectionBackoff clocked({}, [&] { return now; });
  setup.backoff = &clocked;

  // A first connect to an unreachable port fails the scan and pauses too.
  profile fresh = keyProfile();
  fresh.port = tarvolin::testing::freeLoopbackPort();
  auto scanFail = connectAt(setup, context(), fresh, "", "");
  EXPECT_EQ(scanFail.issue->code, codes::unreachable);
  EXPECT_TRUE(scanFail.keys.empty());
  EXPECT_TRUE(clocked.paused(fresh.endpoint()).has_value());
}

TEST_F(SftpSession, ChangedHostKeyIsRejectedAndDoesNotPause) {
  auto other = tarvolin::testing::startSshd({"rsa", "", ""});
  ASSERT_NE(other, nullptr);
  // Trust the RSA server's key under the Ed25519 server's endpoint.
  std::ofstream(trustPath(setup, keyProfile()))
      << keyProfile().endpoint() << " ssh-rsa " << other->hostKeyBlob() << "\n";
  auto issue = listFiles(keyProfile());
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->code, codes::hostKeyRejected);
  EXPECT_FALSE(backoff.paused(keyProfile().endpoint()).has_value());
}

TEST_F(SftpSession, ServerWithOnlyAnRSAKeyCanBeTrusted) {
  server = tarvolin::testing::startSshd({"rsa", "", ""});
  ASSERT_NE(server, nullptr);
  setup.data = server->folder();
  auto first = connectAt(setup, context(), keyProfile(), "", "");
  ASSERT_TRUE(first.issue.has_value());
  ASSERT_EQ(first.issue->code, codes::verifyHost) << first.issue->title;
  ASSERT_EQ(first.keys.size(), 1u);
  EXPECT_EQ(first.keys[0].kind, "ssh-rsa");
  EXPECT_FALSE(backoff.paused(keyProfile().endpoint()).has_value());
  auto second = connectAt(setup, context(), keyProfile(), first.keys[0].fingerprint, server->folder());
  ASSERT_FALSE(second.issue.has_value()) << second.issue->code;
  ASSERT_TRUE(second.list.has_value());
  EXPECT_EQ(second.list->path, server->folder());
}

TEST_F(SftpSession, TimeLimitEndsSshAndCancellationDoesNotPause) {
  trust();
  auto sshRunning = [&] { return sshRunningWithPort(server->port()); };
  // The limit bounds the whole session, its sign-in too. A sign-in that used up
  // a short limit (a loaded machine) says nothing of what the limit does to the
  // work, so that run is tried again with a longer limit; the pause its failure
  // started is forgotten first.
  auto withWork = [&](std::chrono::milliseconds limit, const sessionWork& work) {
    std::optional<problem> got;
    bool ran = false;
    for (int tries = 0; tries < 5 && !ran; ++tries, limit *= 2) {
      backoff.succeeded(keyProfile().endpoint());
      got = openSession(setup, context(), keyProfile(), limit, [&](wire& w) {
        ran = true;
        return work(w);
      });
    }
    EXPECT_TRUE(ran) << "no session signed in within its limit";
    return got;
  };
  bool sawSsh = false;
  auto issue = withWork(1500ms, [&](wire& w) -> std::optional<problem> {
    sawSsh = sshRunning();
    for (;;) {
      auto a = w.stat(server->folder());
      if (!a) return explain("Transfer", a.error());
    }
  });
  EXPECT_TRUE(sawSsh);
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->code, codes::connectionClosed);
  EXPECT_EQ(issue->stage, "Transfer");
  EXPECT_FALSE(sshRunning());

  // A user's cancellation while signing in leaves no pause behind. The stop
  // comes once ssh runs: the work does nothing, so ssh running is the sign-in.
  std::stop_source stop;
  profile p = passwordProfile();
  std::atomic<bool> ended{false};
  std::thread canceller([&] {
    while (!ended && !sshRunning()) std::this_thread::sleep_for(5ms);
    stop.request_stop();
  });
  auto cancelled = openSession(setup, context(stop.get_token()), p, 18s, [](wire&) { return std::nullopt; });
  ended = true;
  canceller.join();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->code, codes::unreachable);
  EXPECT_FALSE(backoff.paused(p.endpoint()).has_value());

  // A warning of the work is kept even when the time ran out.
  auto warned = withWork(800ms, [&](wire& w) -> std::optional<problem> {
    while (w.stat(server->folder())) {
    }
    problem note = makeProblem("Transfer", "PARTIAL", "Stopped early", "Try again.");
    note.warning = true;
    return note;
  });
  ASSERT_TRUE(warned.has_value());
  EXPECT_EQ(warned->code, "PARTIAL");
  EXPECT_FALSE(sshRunning());
}

TEST_F(SftpSession, StartFolderLostWithTheConnectionGivesNoListing) {
  // In place of ssh: OpenSSH's sftp-server whose first reply (the version) gets
  // through, and then the connection ends, while the start folder is listed.
  const std::string standIn = server->folder() + "/cut-ssh";
  std::ofstream(standIn) << "#!/usr/bin/python3\n"
                            "import struct, subprocess, sys\n"
                            "p = subprocess.Popen(['/usr/lib/openssh/sftp-server'], stdout=subprocess.PIPE)\n"
                            "head = p.stdout.read(4)\n"
                            "sys.stdout.buffer.write(head + p.stdout.read(struct.unpack('>I', head)[0]))\n"
                            "sys.stdout.buffer.flush()\n"
                            "p.kill()\n"
                            "p.wait()\n";
  fs::permissions(standIn, fs::perms::owner_all);
  setup.sshProgram = standIn;
  std::ofstream(trustPath(setup, keyProfile())) << "x\n";
  auto lost = connectAt(setup, context(), keyProfile(), "", server->folder() + "/files");
  ASSERT_TRUE(lost.issue.has_value());
  EXPECT_EQ(lost.issue->code, codes::connectionClosed);
  EXPECT_EQ(lost.issue->stage, "Open server folder");
  EXPECT_FALSE(lost.list.has_value());
  EXPECT_FALSE(lost.fellBack);
}

TEST_F(SftpSession, CancelledKeyScanDoesNotPause) {
  // A server that takes the connection and never says a word, so the scan is
  // still waiting when the user gives up.
  auto silent = listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(silent.has_value());
  profile p = keyProfile();
  p.port = (*silent)->localPort();
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto cancelled = connectAt(setup, context(stop.get_token()), p, "", "");
  canceller.join();
  ASSERT_TRUE(cancelled.issue.has_value());
  EXPECT_EQ(cancelled.issue->code, codes::unreachable);
  EXPECT_TRUE(cancelled.keys.empty());
  EXPECT_FALSE(backoff.paused(p.endpoint()).has_value());
  EXPECT_FALSE(fs::exists(trustPath(setup, p)));
}

TEST_F(SftpSession, MissingProgramsAreReported) {
  setup.sshProgram = "/nonexistent/ssh";
  setup.keyscanProgram = "/nonexistent/ssh-keyscan";
  EXPECT_EQ(listFiles(keyProfile())->code, codes::notTrusted);  // ssh is never started without trust
  EXPECT_EQ(connectAt(setup, context(), keyProfile(), "", "").issue->code, codes::sshMissing);
  std::ofstream(trustPath(setup, keyProfile())) << "x\n";
  EXPECT_EQ(listFiles(keyProfile())->code, codes::sshMissing);
}

TEST_F(SftpSession, AStopEndsSshStartingAgainstASilentServer) {
  // A stand-in that takes ssh's connection and never says a word, so ssh
  // waits for the server's version line until the stop.
  auto l = listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  std::promise<void> reached;
  std::promise<void> left;
  std::jthread standIn([&](std::stop_token st) {
    const context ctx(st);
    auto conn = (*l)->accept(ctx);
    if (!conn) return;
    reached.set_value();
    char buf[512];
    for (;;) {
      auto n = (*conn)->readSome(ctx, std::span(buf));
      if (n) continue;
      if (n.error().kind != errorKind::cancelled) left.set_value();
      return;
    }
  });
  profile p = keyProfile();
  p.port = (*l)->localPort();
  // Any trust file will do: ssh never gets as far as the server's key.
  std::ofstream(trustPath(setup, p)) << "[127.0.0.1]:" << p.port << " ssh-ed25519 AAAA\n";
  auto sshRunning = [&] { return sshRunningWithPort(p.port); };

  std::stop_source stop;
  bool worked = false;
  auto session = std::async(std::launch::async, [&] {
    // As the engine builds it: a child of a context that is itself a temporary.
    const context ctx = context(stop.get_token()).child(1h);
    return openSession(setup, ctx, p, 1h, [&](wire&) {
      worked = true;
      return std::optional<problem>();
    });
  });
  // Should the stop not arrive, the stand-in's end frees the session.
  struct freeOnExit {
    std::jthread& t;
    ~freeOnExit() { t.request_stop(); }
  } freeSession{standIn};
  const auto hangGuard = 60s;
  ASSERT_EQ(reached.get_future().wait_for(hangGuard), std::future_status::ready);
  EXPECT_TRUE(sshRunning());
  stop.request_stop();
  ASSERT_EQ(left.get_future().wait_for(hangGuard), std::future_status::ready) << "ssh kept the connection";
  ASSERT_EQ(session.wait_for(hangGuard), std::future_status::ready);
  auto issue = session.get();
  ASSERT_TRUE(issue.has_value());
  EXPECT_FALSE(worked);
  EXPECT_FALSE(sshRunning());
  // The user's own stop says nothing about the server.
  EXPECT_FALSE(backoff.paused(p.endpoint()).has_value());
}

}  // namespace
}  // namespace tarvolin::sftp
