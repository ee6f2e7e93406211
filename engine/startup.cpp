#include "engine/startup.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "core/paths.h"
#include "core/problem.h"
#include "engine/app.h"
#include "engine/cloud_actions.h"
#include "engine/connections.h"
#include "engine/front_door.h"
#include "engine/http_server.h"
#include "engine/limits.h"
#include "engine/listen_port.h"
#include "engine/window.h"
#include "files/remote_duplicate.h"
#include "net/process.h"
#include "net/socket.h"
#include "platform/fatal_message.h"
#include "platform/folders.h"
#include "platform/free_space.h"
#include "platform/private_file.h"
#include "platform/std_streams.h"
#include "transfer/relay.h"

namespace tarvolin {

std::string usageText(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -data string\n"
         "    \tOverride the local trust folder\n"
         "  -no-open\n"
         "    \tPrint the private local URL without opening a browser\n";
}

parsedCommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& program) {
  commandLine line;
  auto bad = [&](const std::string& why) {
    return parsedCommandLine{std::nullopt, 2, why + "\n" + usageText(program)};
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + arg);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "h" || name == "help") return {std::nullopt, 0, usageText(program)};
    if (name == "no-open") {
      if (!value) {
        line.noOpen = true;
        continue;
      }
      const std::string& v = *value;
      if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
        line.noOpen = true;
      } else if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
        line.noOpen = false;
      } else {
        return bad("invalid boolean value \"" + v + "\" for -no-open: parse error");
      }
      continue;
    }
    if (name == "data") {
      if (!value) {
        if (i + 1 >= args.size()) return bad("flag needs an argument: -data");
        value = args[++i];
      }
      line.data = *value;
      continue;
    }
    return bad("flag provided but not defined: -" + name);
  }
  return {line, 0, {}};
}

std::string rfc3339Now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
  return std::string(when) + zone;
}

void reportFatal(const std::string& folder, const error& err) {
  std::string text = err.message;
  if (!folder.empty()) {
    std::string log = folder + "/tarvolin.log";
    // Whether or not the line lands, the message names where details go.
    (void)platform::appendPrivate(log, rfc3339Now() + " fatal: " + err.message + "\n");
    text += "\n\nDetails are written to " + log;
  }
  platform::showFatalMessage("Tarvolin could not start.\n\n" + text);
}

[[noreturn]] void exitFatal(const std::string& folder, const error& err) {
  reportFatal(folder, err);
  std::fflush(nullptr);
  // Other threads may still run; end without running destructors under them.
  std::_Exit(1);
}

void prepareLog(const std::string& folder, bool stderrPresent) {
  if (stderrPresent) return;
  std::string log = folder + "/tarvolin.log";
  struct stat st {};
  if (::stat(log.c_str(), &st) == 0 && st.st_size > 1048576)
    (void)std::rename(log.c_str(), (log + ".old").c_str());
  auto fd = platform::openPrivateAppend(log);
  if (!fd) return;
  platform::redirectStderr(fd->get());
}

namespace {

// A large listing builds and frees tens of megabytes per answer. By default
// the allocator hands such blocks back to the system at once and the next
// answer faults every page in again, which took a third of the time of
// listing a folder of a hundred thousand items. Blocks up to 32 MiB and up
// to 128 MiB of free space per heap are kept for reuse instead.
void keepFreedMemoryForReuse() {
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

// The signals that ask the whole engine to stop: SIGTERM from the system or
// a service manager, SIGINT from Ctrl+C in a terminal.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Waits for a stop signal on its own thread (every thread keeps them blocked,
// so only this one takes them). The first ends the running transfers the way
// a person's stop does, so each keeps its resumable part and writes its
// history line, and stops the server, which gives their answers the shutdown
// budget; a second ends the process at once. `quit` ends the wait quietly.
class stopSignalWaiter {
 public:
  stopSignalWaiter(app& a, httpServer& srv, std::chrono::milliseconds budget)
      : thread_([&a, &srv, budget](std::stop_token st) {
          const sigset_t set = stopSignals();
          bool asked = false;
          for (;;) {
            int sig = 0;
            if (::sigwait(&set, &sig) != 0) continue;
            if (st.stop_requested()) return;
            if (asked) std::_Exit(128 + sig);
            asked = true;
            std::fprintf(stderr, "%s engine stopped: %s\n", rfc3339Now().c_str(),
                         sig == SIGTERM ? "terminated" : "interrupted");
            std::fflush(stderr);
            srv.shutdown(budget);
            a.running.stopAll();
          }
        }) {}
  stopSignalWaiter(const stopSignalWaiter&) = delete;
  stopSignalWaiter& operator=(const stopSignalWaiter&) = delete;
  ~stopSignalWaiter() { quit(); }
  void quit() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    ::pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  std::jthread thread_;
};

}  // namespace

int runEngine(int argc, char** argv) {
  // Before any thread starts, so every thread inherits the mask and only the
  // waiter takes these signals (children get an empty mask at their spawn).
  const sigset_t stopping = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  // Relay folders changed before this moment belong to no copy of this run.
  const auto started = std::chrono::system_clock::now();
  bool stderrPresent = platform::stderrPresent();
  prepareProcess();
  keepFreedMemoryForReuse();

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parseCommandLine(args, argc > 0 ? argv[0] : "tarvolin");
  if (!parsed.line) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitStatus;
  }
  const commandLine& line = *parsed.line;
  const char* shorter = std::getenv("TARVOLIN_TEST_LIMITS");
  const engineLimits limits = shortenedLimits(shorter != nullptr ? shorter : "");

  std::string folder = line.data;
  if (folder.empty()) {
    auto config = platform::userConfigFolder();
    if (!config) exitFatal("", config.error());
    folder = *config + "/Tarvolin";
  }
  auto absolute = absolutePath(folder);
  if (!absolute) exitFatal("", absolute.error());
  folder = *absolute;
  if (auto made = platform::makeFolders(folder, 0700); !made)
    exitFatal("", wrapError("Tarvolin could not create its settings folder " + folder, made.error()));

  prepareLog(folder, stderrPresent);

  auto token = randomToken();
  if (!token) exitFatal(folder, token.error());

  httpLimits connectionLimits;
  connectionLimits.headerRead = limits.headerRead;
  connectionLimits.bodyRead = limits.bodyRead;
  connectionLimits.answerWrite = limits.answerWrite;
  connectionLimits.lingerTime = limits.lingerTime;
  connectionLimits.idleConnection = limits.idleConnection;
  connectionLimits.headerBytes = limits.headerBytes;
  connectionLimits.lingerBytes = limits.lingerBytes;
  connectionLimits.maxConnections = limits.maxConnections;
  // One dated line for the log of the engine (its standard error).
  const auto logLine = [](const std::string& line) {
    std::fprintf(stderr, "%s %s\n", rfc3339Now().c_str(), line.c_str());
    std::fflush(stderr);
  };

  // The port of the last start keeps the page's origin, and so its stored
  // preferences; when anything else holds it, the system picks one.
  const auto remembered = rememberedPort(folder);
  auto server = httpServer::listen(connectionLimits, remembered.value_or(0));
  if (!server && remembered) {
    logLine("Tarvolin could not listen on its port " + std::to_string(*remembered) + " again (" +
            server.error().message + "); the system picks one");
    server = httpServer::listen(connectionLimits);
  }
  if (!server) exitFatal(folder, wrapError("Tarvolin could not start its local server", server.error()));
  if (const std::uint16_t port = (*server)->port(); port != remembered) {
    if (auto kept = rememberPort(folder, port); !kept)
      logLine("Tarvolin could not remember its port " + std::to_string(port) + ": " + kept.error().message);
  }
  auto a = std::make_unique<app>();
  a->transferLimit.relayLimit = limits.relayLimit;
  a->relayFreeSpace = platform::diskFree;
  if (limits.relayFreeSpace != engineLimits{}.relayFreeSpace) {
    a->relayFreeSpace = [ceiling = limits.relayFreeSpace](const std::string& folder) {
      auto free = platform::diskFree(folder);
      if (free && *free > ceiling) *free = ceiling;
      return free;
    };
  }
  a->log = logLine;
  if (const char* standIn = std::getenv("TARVOLIN_TEST_OLLAMA"); standIn != nullptr) {
    if (auto target = testServiceTarget(standIn)) {
      a->ollama = {target->host, target->port};
      logLine("test switch TARVOLIN_TEST_OLLAMA in effect: the local model service is " +
              joinHostPort(target->host, target->port) + " instead of 127.0.0.1:11434");
    } else {
      logLine(
          "test switch TARVOLIN_TEST_OLLAMA ignored: it takes only a loopback address and port, "
          "127.0.0.1:PORT");
    }
  }
  a->cloudTarget = cloudBuildTarget();
  a->cloudLimits.replyHeaders = limits.cloudReplyHeaders;
  if (limits.cloudAnswer != engineLimits{}.cloudAnswer) {
    aiCloudChatLimits chats;
    chats.answerTime = limits.cloudAnswer;
    a->cloudChats = std::make_unique<aiCloudChats>(chats);
  }
  if (const char* stand = std::getenv("TARVOLIN_TEST_CLOUD"); stand != nullptr && *stand != '\0') {
    // Only a service on this computer may stand in for the real one.
    if (auto target = cloudTestTarget(stand)) {
      a->cloudTarget = std::move(*target);
      logLine("Tarvolin AI: the test service at " + a->cloudTarget.base + " stands in (TARVOLIN_TEST_CLOUD)");
    } else {
      logLine("Tarvolin AI: TARVOLIN_TEST_CLOUD ignored: not a loopback address with a usable pin");
    }
  }
  a->data = folder;
  a->token = *token;
  a->origin = "http://" + (*server)->address();
  startDemoServer(folder);

  std::printf("%s/#%s\n", a->origin.c_str(), a->token.c_str());
  std::fflush(stdout);

  httpHandler handler = routes(*a, (*server)->address(), limits.bodyBytes, limits.planBodyBytes);

  // Declared after the server and the app, so they stop and join first.
  std::optional<openedWindow> window;
  // A crashed run's relay and duplicate folders go while the page loads; a
  // folder of a copy of this run is newer and held, so the sweep never meets it.
  std::jthread relaySweep([started] {
    (void)sweepRelayFolders(started);
    (void)sweepDuplicateFolders(started);
  });
  std::jthread pageCleaner, browserWaiter, watcher;
  if (!line.noOpen) {
    a->launch = std::make_unique<launchCode>();
    auto code = a->launch->issue(limits.launchValidity);
    if (!code) exitFatal(folder, code.error());
    app* shared = a.get();
    a->life = std::make_unique<lifetime>(
        [] { return lifetime::clock::now(); }, [shared] { return shared->busy(); },
        lifetimeLimits{limits.heartbeatSilence, limits.idleSilence, limits.windowMinimum});
    auto opened = openUI(folder, a->origin + "/launch?code=" + *code, limits.shellAnswer);
    if (!opened) exitFatal(folder, errNoWindow());
    window.emplace(std::move(*opened));

    pageCleaner = std::jthread([shared, page = window->page.get()](std::stop_token st) {
      shared->launch->waitSettled(st);
      page->remove();
    });
    if (window->wait) {
      a->life->setWindow(windowState::open);
      browserWaiter = std::jthread([shared, wait = *window->wait](std::stop_token st) {
        auto started = lifetime::clock::now();
        if (wait(st)) shared->life->edgeExited(lifetime::clock::now() - started);
      });
    }
    httpServer* srv = server->get();
    watcher = std::jthread([shared, srv, limits](std::stop_token st) {
      shared->life->watch(limits.watchPeriod, st, [srv, limits](const std::string& reason) {
        std::fprintf(stderr, "%s engine stopped: %s\n", rfc3339Now().c_str(), reason.c_str());
        std::fflush(stderr);
        srv->shutdown(limits.shutdownBudget);
      });
    });
  }

  stopSignalWaiter stopWaiter(*a, **server, limits.shutdownBudget);
  auto served = (*server)->serve(handler, securityHeaders(), logLine);
  if (!served) exitFatal(folder, served.error());
  // Answers never written still hold calls of the app record: the threads and
  // the server go before it.
  stopWaiter.quit();
  watcher = {};
  relaySweep = {};
  browserWaiter = {};
  pageCleaner = {};
  server->reset();
  return 0;
}

}  // namespace tarvolin
