/*
 * Starts small real programs through process::spawn and checks what reaches them, how their end is
 * reported and which processes a stop kills. Tests that read output do so before they wait,
 * because a child blocked on a full pipe would not exit. Where a signal must meet a prepared
 * script, the test first reads a line the script prints. State under /proc tells whether processes
 * that are not our children still run. The last two tests change descriptors and signal handling
 * of the whole test process and rely on prepareProcess to repair them.
 */
#include "net/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "tests/temp_folder.h"

using namespace tarvolin;
using namespace std::chrono_literals;
using tarvolin::testing::tempFolder;

namespace {

// Returns null after recording the failure, so each caller has to assert the pointer before using
// it.
std::unique_ptr<process> mustSpawn(processOptions opts) {
  auto p = process::spawn(opts);
  EXPECT_TRUE(p.has_value()) << p.error().message;
  return p ? std::move(*p) : nullptr;
}

// Only stdout is piped; stdin and stderr keep the default /dev/null. A test that does not read the
// output sets `out` to null itself.
processOptions shell(const std::string& script) {
  processOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.out = stdioMode::pipe;
  return o;
}

// Reads to end of file, which comes only when every holder of the pipe's write end has closed it,
// background children of a script included.
std::string readOut(process& p, const context& ctx = context().child(20s)) {
  auto all = readAll(*p.out, ctx, 1 << 20);
  EXPECT_TRUE(all.has_value()) << all.error().message;
  return all.value_or("");
}

// Gone, or a zombie waiting for a reaper that is not us: either way it no longer runs.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The program name stands in parentheses and may itself contain ")", so the last one ends it. In
  // "42 (sleep) S 1" it is at index 9 and the state letter at 11.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Waits for an event outside our control (a kill to land); the limit only
// bounds a failing run.
bool stopsRunning(pid_t pid) {
  // At most 1000 sleeps of 5 ms, so a process that survives fails the test after about five
  // seconds.
  for (int i = 0; i < 1000 && running(pid); ++i) std::this_thread::sleep_for(5ms);
  return !running(pid);
}

}  // namespace

TEST(Process, EchoThroughCat) {
  processOptions o;
  o.program = "cat";
  o.in = stdioMode::pipe;
  o.out = stdioMode::pipe;
  auto p = mustSpawn(o);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->in && p->out);
  EXPECT_FALSE(p->err);
  context ctx = context().child(20s);
  ASSERT_TRUE(p->in->writeAll(ctx, "line one\nline two\n"));
  // Without this cat would never see end of file, and the read below would run into its deadline.
  ASSERT_TRUE(p->in->closeWrite());
  EXPECT_EQ(readOut(*p, ctx), "line one\nline two\n");
  auto st = p->wait(ctx);
  ASSERT_TRUE(st.has_value()) << st.error().message;
  EXPECT_TRUE(st->success());
  // A reaped child answers with the same status again.
  auto again = p->wait(ctx);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->code, 0);
}

TEST(Process, ExitStatuses) {
  struct exitCase {
    const char* script;
    int code;
    int signal;
  };
  const exitCase cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
      // The engine ignores SIGPIPE; its children must not inherit that.
      {"kill -PIPE $$", -1, SIGPIPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto o = shell(c.script);
    o.out = stdioMode::null;
    auto p = mustSpawn(o);
    ASSERT_TRUE(p);
    auto st = p->wait(context().child(20s));
    ASSERT_TRUE(st.has_value()) << st.error().message;
    EXPECT_EQ(st->code, c.code);
    EXPECT_EQ(st->signal, c.signal);
    EXPECT_EQ(st->success(), c.code == 0);
  }
}

TEST(Process, ChildDiesOfSigpipeWhenItsReaderLeaves) {
  processOptions o;
  o.program = "yes";
  o.out = stdioMode::pipe;
  auto p = mustSpawn(o);
  ASSERT_TRUE(p);
  char buf[64];
  // A completed read proves that yes is already writing. Dropping the only reader then makes a
  // later write raise SIGPIPE. Had the child inherited the ignored signal, it would see a write
  // error instead and `signal` would stay 0.
  ASSERT_TRUE(p->out->readSome(context(), std::span(buf)).has_value());
  p->out.reset();
  auto st = p->wait(context().child(20s));
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->signal, SIGPIPE);
}

TEST(Process, EnvironmentIsExactlyTheGivenOne) {
  processOptions o;
  o.program = "/usr/bin/env";
  o.env = std::vector<std::string>{"ALPHA=1", "BETA=two words", "EMPTY="};
  o.out = stdioMode::pipe;
  auto p = mustSpawn(o);
  ASSERT_TRUE(p);
  EXPECT_EQ(readOut(*p), "ALPHA=1\nBETA=two words\nEMPTY=\n");
  ASSERT_TRUE(p->wait(context().child(20s)).has_value());
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  processOptions o;
  o.program = "printf";
  // printf repeats its format for each further argument, so the brackets show where every argument
  // begins and ends. The empty one appears as "[]", and $HOME stays literal because no shell is
  // involved.
  o.args = {"[%s]", "a b", "$HOME", "'quoted'", ";", ""};
  o.out = stdioMode::pipe;
  auto p = mustSpawn(o);
  ASSERT_TRUE(p);
  EXPECT_EQ(readOut(*p), "[a b][$HOME]['quoted'][;][]");
  ASSERT_TRUE(p->wait(context().child(20s)).has_value());
}

TEST(Process, ProgramSearchUsesTheChildsPath) {
  tempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  std::string tool = dir.path() + "/tarvolin-probe";
  {
    std::ofstream f(tool);
    f << "#!/bin/sh\necho found \"$1\" in \"$PATH\"\n";
  }
  ::chmod(tool.c_str(), 0755);
  std::string plain = dir.path() + "/not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);

  processOptions o;
  o.program = "tarvolin-probe";
  o.args = {"arg"};
  // The search must pass over the missing first folder and use this PATH, not the test's own. The
  // script prints its PATH to show that the child received the same value.
  o.env = std::vector<std::string>{"PATH=/nonexistent:" + dir.path()};
  o.out = stdioMode::pipe;
  auto p = mustSpawn(o);
  ASSERT_TRUE(p);
  EXPECT_EQ(readOut(*p), "found arg in /nonexistent:" + dir.path() + "\n");
  ASSERT_TRUE(p->wait(context().child(20s)).has_value());

  struct missCase {
    std::string program;
    std::errc want;
  };
  // The first name is in neither folder. The second exists without an execute bit, which
  // findProgram remembers and reports as EACCES. The third holds a slash, so findProgram returns
  // it unchecked and the error comes from posix_spawn.
  for (const auto& m : {missCase{"no-such-program-here", std::errc::no_such_file_or_directory},
                        missCase{"not-executable", std::errc::permission_denied},
                        missCase{dir.path() + "/absent", std::errc::no_such_file_or_directory}}) {
    SCOPED_TRACE(m.program);
    processOptions bad = o;
    bad.program = m.program;
    auto r = process::spawn(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().wrapsCondition(m.want)) << r.error().message;
  }
}

TEST(Process, FindProgramSearchesAbsoluteFoldersInOrder) {
  // This set replaces the disk. "./tool" and "rel/tool" are there to be found by a search that
  // wrongly honoured relative entries, and "/tool" checks that the entry "/" does not produce
  // "//tool".
  std::set<std::string> present = {"/b/tool", "/c/tool", "./tool", "rel/tool", "/tool"};
  auto exists = [&](const std::string& p) { return present.count(p) > 0; };
  struct row {
    std::string name, path;
    std::optional<std::string> found;
  };
  const row rows[] = {
      {"tool", "/a:/b:/c", "/b/tool"},
      // The working folder never decides: relative and empty entries are skipped.
      {"tool", ":.:rel:/c/", "/c/tool"},
      {"tool", "/", "/tool"},
      {"tool", "/a", std::nullopt},
      {"tool", "", std::nullopt},
      {"b/tool", "/", "b/tool"},  // a path is used as it is
      {"", "/b", std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = findProgram(r.name, r.path, exists);
    EXPECT_EQ(got.has_value(), r.found.has_value()) << r.name << " in " << r.path;
    if (got && r.found) {
      EXPECT_EQ(*got, *r.found);
    }
  }
  // The real test wants an executable regular file.
  tempFolder s;
  // With no test passed, findProgram uses executableFile. The new file is regular but not
  // executable, so the search ends in EACCES until the permission is added.
  std::ofstream(s.path() + "/plain") << "#!/bin/sh\n";
  auto denied = findProgram("plain", s.path());
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().wrapsCondition(std::errc::permission_denied)) << denied.error().message;
  std::filesystem::permissions(s.path() + "/plain", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(findProgram("plain", s.path()).value_or(""), s.path() + "/plain");
  // A folder can pass the execute check, so the regular file check is what rejects it.
  std::filesystem::create_directory(s.path() + "/folder");
  EXPECT_FALSE(findProgram("folder", s.path()));
}

TEST(Process, AChildOfTheEnginesGroupCanBeLeftRunning) {
  processOptions o;
  o.program = "/bin/sleep";
  o.args = {"100"};
  o.ownGroup = false;
  auto p = mustSpawn(o);
  ASSERT_TRUE(p);
  EXPECT_EQ(::getpgid(p->pid()), ::getpgrp());
  // A wait that ends first leaves it running, and a later wait still works.
  auto early = p->waitLeavingRunning(context().child(20ms));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind, errorKind::timeout);
  // waitEnded looks at the context before it polls, so an already stopped one returns at once,
  // again without signalling the child.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(p->waitLeavingRunning(context(stop.get_token())));
  EXPECT_TRUE(running(p->pid()));
  // Released, it outlives its object.
  const pid_t pid = p->pid();
  // After release the destructor neither kills nor reaps, so the test must do both. The waitpid
  // below succeeds only because nobody has collected the child yet.
  p->release();
  p.reset();
  EXPECT_TRUE(running(pid));
  ::kill(pid, SIGKILL);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);

  // Stopped by `wait`, only the child is signalled: the engine's group is ours.
  auto q = mustSpawn(o);
  ASSERT_TRUE(q);
  // The child shares the test's own process group, so a signal sent to that group would hit the
  // test run too. With `ownGroup` false, signalGroup uses the positive pid.
  auto stopped = q->wait(context(stop.get_token()));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, errorKind::cancelled);
  EXPECT_TRUE(q->reaped());
}

TEST(Process, StandardStreamsAreSeparateAndNullWhereAsked) {
  auto o = shell("read x || echo no-input; echo out; echo err >&2");
  o.in = stdioMode::null;
  o.err = stdioMode::pipe;
  auto p = mustSpawn(o);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->in);
  context ctx = context().child(20s);
  // End of file on stderr comes once the shell exits. Reading it before stdout cannot block the
  // child, because the few bytes on stdout fit in the pipe.
  auto err = readAll(*p->err, ctx, 100);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "err\n");
  EXPECT_EQ(readOut(*p, ctx), "no-input\nout\n");
  ASSERT_TRUE(p->wait(ctx).has_value());
}

TEST(Process, OnlyStandardDescriptorsReachTheChild) {
  // One descriptor without close-on-exec, as a careless library might leave.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  // The leaked descriptor has no close-on-exec flag, so only the closefrom action in
  // connectStreams, which starts at 3, keeps it from the child.
  auto p = mustSpawn(shell("ls /proc/$$/fd"));
  ::close(leaky);
  ASSERT_TRUE(p);
  EXPECT_EQ(readOut(*p), "0\n1\n2\n");
  ASSERT_TRUE(p->wait(context().child(20s)).has_value());
}

TEST(Process, CancelKillsTheWholeGroup) {
  struct stopCase {
    const char* name;
    errorKind want;
  };
  for (const auto& c : {stopCase{"cancel", errorKind::cancelled}, stopCase{"deadline", errorKind::timeout}}) {
    SCOPED_TRACE(c.name);
    auto o = shell("sleep 100 & echo $!; sleep 100 & echo $!; wait");
    o.limits.termGrace = 200ms;
    auto p = mustSpawn(o);
    ASSERT_TRUE(p);
    bufferedReader r(*p->out);
    context io = context().child(20s);
    auto first = r.readLine(io, 20);
    auto second = r.readLine(io, 20);
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Having both pids in hand proves the background sleeps were started before the stop, so the
    // later checks are about processes that really ran.
    pid_t kids[2] = {std::stoi(*first), std::stoi(*second)};
    pid_t leader = p->pid();
    ASSERT_TRUE(running(kids[0]) && running(kids[1]));

    context ctx = std::string_view(c.name) == "deadline" ? context().child(50ms) : context().child();
    // Declared after `ctx`, so it is joined before the context it cancels is destroyed. The delay
    // lets `wait` normally be blocked in poll when the cancel arrives, which exercises the eventfd
    // wake-up.
    std::jthread canceller;
    if (std::string_view(c.name) == "cancel") {
      canceller = std::jthread([&] {
        std::this_thread::sleep_for(30ms);
        ctx.cancel();
      });
    }
    auto st = p->wait(ctx);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, c.want);
    EXPECT_TRUE(p->reaped());
    EXPECT_FALSE(running(leader));
    // `wait` reaps only the leader. The sleeps are not our children, and their end may show
    // slightly later, so they are polled for.
    EXPECT_TRUE(stopsRunning(kids[0]));
    EXPECT_TRUE(stopsRunning(kids[1]));
  }
}

TEST(Process, TerminateEscalatesToKill) {
  struct termCase {
    const char* script;
    int signal;
  };
  // A shell that ignores SIGTERM passes that on to its sleep, so only SIGKILL ends them.
  for (const auto& c : {termCase{"echo ready; exec sleep 100", SIGTERM},
                        termCase{"trap '' TERM; echo ready; sleep 100; sleep 100", SIGKILL}}) {
    SCOPED_TRACE(c.script);
    auto o = shell(c.script);
    o.limits.termGrace = 100ms;
    auto p = mustSpawn(o);
    ASSERT_TRUE(p);
    bufferedReader r(*p->out);
    // Seeing "ready" means the trap is installed. A SIGTERM sent earlier could end the second
    // script before it ignores the signal.
    auto ready = r.readLine(context().child(20s), 20);
    ASSERT_TRUE(ready.has_value());
    auto st = p->terminate();
    ASSERT_TRUE(st.has_value()) << st.error().message;
    // stopGroup sends SIGKILL in both cases, but a leader that SIGTERM already ended keeps that
    // signal in its status.
    EXPECT_EQ(st->signal, c.signal);
  }
}

TEST(Process, DestructorKillsAndReapsARunningChild) {
  pid_t pid;
  pid_t grandchild;
  {
    auto p = mustSpawn(shell("sleep 100 & echo $!; wait"));
    ASSERT_TRUE(p);
    pid = p->pid();
    bufferedReader r(*p->out);
    auto line = r.readLine(context().child(20s), 20);
    ASSERT_TRUE(line.has_value());
    grandchild = std::stoi(*line);
  }
  // The destructor sends SIGKILL at once with no grace period, then blocks until the child is
  // reaped, so no polling is needed here.
  EXPECT_FALSE(running(pid));
  // Reaped by us, so not even a zombie is left of the child itself.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_TRUE(stopsRunning(grandchild));
}

TEST(PrepareProcess, FillsClosedStandardDescriptorsWithTheNullDevice) {
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  for (int fd : {0, 2}) {
    SCOPED_TRACE(fd);
    // The copy gets number 10 or higher, which keeps it clear of the descriptors prepareProcess
    // examines.
    int saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ::close(fd);
    prepareProcess();
    struct stat now {};
    // The result is kept and the descriptor restored before anything is asserted, since a failing
    // ASSERT returns and would leave the test process with the wrong stream.
    bool open = ::fstat(fd, &now) == 0;
    ::dup2(saved, fd);
    ::close(saved);
    ASSERT_TRUE(open);
    EXPECT_TRUE(S_ISCHR(now.st_mode));
    // Comparing device numbers tells /dev/null from other character devices, such as a terminal.
    EXPECT_EQ(now.st_rdev, null.st_rdev);
  }
}

TEST(PrepareProcess, ChildrenCanBeWaitedForEvenAfterSigchldWasIgnored) {
  ::signal(SIGCHLD, SIG_IGN);  // children would then be reaped by the kernel
  // Without the default SIGCHLD action restored here, waitpid would fail with ECHILD once the
  // child ended, and `wait` would give an error instead of code 7.
  prepareProcess();
  auto o = shell("exit 7");
  o.out = stdioMode::null;
  auto p = mustSpawn(o);
  ASSERT_TRUE(p);
  auto st = p->wait(context().child(20s));
  ASSERT_TRUE(st.has_value()) << st.error().message;
  EXPECT_EQ(st->code, 7);
}
