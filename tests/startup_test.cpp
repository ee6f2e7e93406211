// Start-up, the app window, the lifetime watcher and the log of the real
// engine process. A fake browser, a script first on the search path, records
// what the engine gave it and follows the forwarding page as a browser would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "engine/listen_port.h"
#include "tests/engine_process.h"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Writes the fake browser `name` into `folder`. It records its arguments, the
// mode and text of the page it was sent to, and then (when FOLLOW is 1) asks
// for the page's target the way headless Chromium does from a local file.
void writeFakeBrowser(const std::string& folder, const std::string& name) {
  // The script sets its own search path because a test may start the engine with the fake's folder
  // as the whole path. Arguments are written to a temporary name and then renamed, so a reader
  // never meets half a file. "done" is touched after the other records, which lets a test wait for
  // that one file and then read the rest. The final sleep stands for a window that stays open.
  std::string script = R"sh(#!/bin/bash
PATH=/usr/bin:/bin
rec="$FAKE_RECORD"
ls -l /proc/$$/fd > "$rec/fds"
printf '%s\n' "$@" > "$rec/args.tmp" && mv "$rec/args.tmp" "$rec/args"
page=""
for a in "$@"; do
  case "$a" in
    --app=file://*) page="${a#--app=file://}" ;;
    file://*) page="${a#file://}" ;;
  esac
done
stat -c %a "$page" > "$rec/mode"
cp "$page" "$rec/page"
if [ "$FOLLOW" = 1 ]; then
  target=$(sed -n 's/.*http-equiv="refresh" content="0;url=\([^"]*\)".*/\1/p' "$page")
  /usr/bin/curl -s -o /dev/null -D "$rec/headers" -H 'Sec-Fetch-Site: cross-site' "$target"
fi
touch "$rec/done"
sleep "${FAKE_STAY:-0}"
)sh";
  writeFile(folder + "/" + name, script);
  // A program on the search path is started only if its execute bit is set.
  fs::permissions(folder + "/" + name, fs::perms::owner_all);
}

// Waits for `path` to exist (or, with `gone`, to vanish) up to a safety limit.
bool waitForFile(const std::string& path, bool gone = false) {
  // 2000 rounds of 5 ms give at least ten seconds. The wait ends in the round where existence
  // differs from `gone`: with `gone` false that is when the file exists, with `gone` true when it
  // does not.
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(path) != gone) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Splits at newlines and keeps empty lines: "a\n\nb" gives "a", "" and "b". The fake browser
// prints one argument per line, so the result has one element for each argument.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // A last line without its newline still counts, while text ending in a newline gains no empty
  // element.
  if (!line.empty()) out.push_back(line);
  return out;
}

// The folders of one fake browser: `bin` goes on the engine's search path, `record` receives what
// the script saw. The tests declare it before the engine, so by reverse destruction the engine
// object goes first.
struct fakeBrowserRun {
  tempFolder bin, record;
  std::vector<std::string> env(bool follow, const std::string& limits, const std::string& stay = "0") const {
    // The fake's folder stands first, so it wins over a real browser in /usr/bin. PATH must stay
    // element 0, since a test overwrites that element to narrow the search. The script reads the
    // FAKE_ and FOLLOW values from the environment it gets through the engine.
    return {"PATH=" + bin.path() + ":/usr/bin:/bin", "FAKE_RECORD=" + record.path(),
            std::string("FOLLOW=") + (follow ? "1" : "0"), "FAKE_STAY=" + stay,
            "TARVOLIN_TEST_LIMITS=" + limits};
  }
  std::string file(const std::string& name) const { return record.path() + "/" + name; }
};

TEST(Startup, WindowGetsTheForwardingPageNotTheLaunchCode) {
  fakeBrowserRun fake;
  writeFakeBrowser(fake.bin.path(), "chromium");
  engineOptions o;
  o.noOpen = false;
  o.env = fake.env(true, "");
  engineProcess engine(o);
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  ASSERT_TRUE(waitForFile(fake.file("done")));

  auto args = lines(readFile(fake.file("args")));
  // The count is checked fatally before `args[0]` is used.
  ASSERT_GE(args.size(), 4u);
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(args[0], m, std::regex("--app=file://(" + engine.dataFolder() + "/[^/]+\\.html)")))
      << args[0];
  const std::string page = m[1];
  // The whole argument list is compared, so an extra or reordered switch fails the test. The first
  // argument is compared with itself, because the pattern above has already checked it.
  std::vector<std::string> expected = {args[0], "--user-data-dir=" + engine.dataFolder() + "/EdgeProfile",
                                       "--no-first-run", "--no-default-browser-check"};
  // Chromium refuses to start as root with its sandbox on, so the switch is expected only when the
  // tests run as root.
  if (::geteuid() == 0) expected.push_back("--no-sandbox");
  EXPECT_EQ(args, expected);

  // The browser outlives the engine and holds none of its sockets.
  EXPECT_EQ(readFile(fake.file("fds")).find("socket:"), std::string::npos) << readFile(fake.file("fds"));

  // The page was private and named the link; the code stood nowhere else.
  EXPECT_EQ(readFile(fake.file("mode")), "600\n");
  // This is the copy the fake browser made, because the original is removed once the link has been
  // followed. `code` points into `html`, so the string must live as long as the match.
  std::string html = readFile(fake.file("page"));
  std::smatch code;
  ASSERT_TRUE(std::regex_search(html, code, std::regex("/launch\\?code=([0-9a-f]{32})")));
  // Command lines can be read by other processes on the machine, so neither argument nor page may
  // carry more than needed: the code stays out of the arguments, and the token stays out of the
  // page.
  for (const auto& a : args) EXPECT_EQ(a.find(code[1].str()), std::string::npos) << a;
  EXPECT_EQ(html.find(engine.token()), std::string::npos);

  // Following it from the file got the token, and the page is gone.
  std::string headers = readFile(fake.file("headers"));
  // curl runs without following redirects, so the recorded headers are those of the launch link
  // itself. The token comes after a '#', and a browser does not send that part of an address in
  // its requests.
  EXPECT_NE(headers.find("HTTP/1.1 303"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Location: /#" + engine.token()), std::string::npos) << headers;
  EXPECT_TRUE(waitForFile(page, true)) << page;

  // Used once: the same code now answers with the expired-link text.
  auto again =
      httpCall(engine.port(), "GET", "/launch?code=" + code[1].str(), {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(again.status, 403u);
}

TEST(Startup, DefaultBrowserGetsTheForwardingPageWhenNoBrowserIsFound) {
  fakeBrowserRun fake;
  writeFakeBrowser(fake.bin.path(), "xdg-open");
  engineOptions o;
  o.noOpen = false;
  o.env = fake.env(true, "");
  // Replacing element 0 drops /usr/bin and /bin, so a Chromium installed on the machine cannot be
  // picked in place of the fallback.
  o.env[0] = "PATH=" + fake.bin.path();  // no browser of the searched names
  engineProcess engine(o);
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  ASSERT_TRUE(waitForFile(fake.file("done")));
  auto args = lines(readFile(fake.file("args")));
  // The default handler gets the bare file address as its single argument, without the window and
  // profile switches that Chromium is given.
  ASSERT_EQ(args.size(), 1u);
  EXPECT_TRUE(std::regex_match(args[0], std::regex("file://" + engine.dataFolder() + "/[^/]+\\.html")))
      << args[0];
  EXPECT_EQ(args[0].find("code="), std::string::npos);
  EXPECT_NE(readFile(fake.file("headers")).find("Location: /#" + engine.token()), std::string::npos);
  // The fake handler ends at once, since its stay is 0. That exit says nothing about the page it
  // opened, so the engine must not take it for a closed window.
  EXPECT_FALSE(engine.waitExit(std::chrono::milliseconds(200)));  // serving on
}

TEST(Startup, HeadlessChromiumFollowsTheForwardingPage) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no Chromium on this machine";
  fakeBrowserRun run;
  // In place of a window: the same browser headless, given the engine's page.
  const std::string wrapper = run.bin.path() + "/chromium";
  // The wrapper takes the page and the profile folder from the engine's own arguments and drops
  // the others. The virtual time budget lets the page's refresh happen before the DOM is printed.
  // The rename makes "dom" appear only when it is complete.
  writeFile(wrapper, R"sh(#!/bin/bash
for a in "$@"; do
  case "$a" in
    --app=*) url="${a#--app=}" ;;
    --user-data-dir=*) profile="${a#--user-data-dir=}" ;;
  esac
done
/usr/bin/chromium --headless=new --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --no-first-run --user-data-dir="$profile" --virtual-time-budget=3000 \
  --dump-dom "$url" > "$FAKE_RECORD/dom.tmp" 2>/dev/null
mv "$FAKE_RECORD/dom.tmp" "$FAKE_RECORD/dom"
)sh");
  fs::permissions(wrapper, fs::perms::owner_all);
  engineOptions o;
  o.noOpen = false;
  o.env = run.env(false, "");
  engineProcess engine(o);
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  ASSERT_TRUE(waitForFile(run.file("dom"))) << "Chromium gave no page";
  std::string dom = readFile(run.file("dom"));
  // Both words belong to refusals: "expired" is in the text the engine sends for a code that is
  // stale or already used. Their absence shows that the real browser's request was accepted.
  EXPECT_EQ(dom.find("Forbidden"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("expired"), std::string::npos) << dom;
  // Redeemed well within its minute: the forwarding page is gone already.
  bool pageLeft = false;
  for (const auto& e : fs::directory_iterator(engine.dataFolder()))
    if (e.path().extension() == ".html") pageLeft = true;
  EXPECT_FALSE(pageLeft);
}

// The fake browser must copy the forwarding page before the code goes stale; a
// loaded machine can take a second to start it, so the validity leaves room.
TEST(Startup, UnusedLaunchCodeExpiresAndItsPageGoes) {
  fakeBrowserRun fake;
  writeFakeBrowser(fake.bin.path(), "chromium");
  engineOptions o;
  o.noOpen = false;
  // FOLLOW is 0, so the code is never redeemed, and the page can go only because its validity ran
  // out.
  o.env = fake.env(false, "launchValidity=2000");
  engineProcess engine(o);
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  ASSERT_TRUE(waitForFile(fake.file("done")));
  std::smatch code;
  std::string html = readFile(fake.file("page"));
  ASSERT_TRUE(std::regex_search(html, code, std::regex("/launch\\?code=([0-9a-f]{32})")));
  std::smatch m;
  std::string first = lines(readFile(fake.file("args")))[0];
  ASSERT_TRUE(std::regex_match(first, m, std::regex("--app=file://(.+)")));
  EXPECT_TRUE(waitForFile(m[1], true));  // removed once the code went stale
  auto late =
      httpCall(engine.port(), "GET", "/launch?code=" + code[1].str(), {{"Sec-Fetch-Site", "cross-site"}});
  // A stale code gets the same status as a used one.
  EXPECT_EQ(late.status, 403u);
  EXPECT_EQ(late.body, "This Tarvolin link has expired or was already used. Open Tarvolin again.\n");
}

TEST(Startup, StopsByItselfForEachReason) {
  struct row {
    const char* name;
    std::string limits;
    std::string stay;  // how long the fake browser runs
    bool heartbeat;
    std::string reason;
  };
  // In the first two rows the fake browser ends right after following the link, which must not be
  // reported as a closed window. In the third it stays half a second, longer than the minimum of
  // 200, so its end does count.
  const row rows[] = {
      {"page went quiet after a heartbeat", "watchPeriod=100,heartbeatSilence=600", "0", true,
       "no heartbeat"},
      {"nothing ever happened", "watchPeriod=100,idleSilence=600", "0", false, "idle"},
      {"window closed", "watchPeriod=100,windowMinimum=200", "0.5", false, "window closed"},
  };
  for (const auto& r : rows) {
    fakeBrowserRun fake;
    writeFakeBrowser(fake.bin.path(), "chromium");
    engineOptions o;
    o.noOpen = false;
    o.env = fake.env(true, r.limits, r.stay);
    engineProcess engine(o);
    ASSERT_TRUE(engine.hasAddress()) << r.name << engine.stderrText();
    // One heartbeat and then none: this moves the engine from waiting for a first sign of life to
    // watching for silence, and the reason changes from "idle" to "no heartbeat".
    if (r.heartbeat) {
      EXPECT_EQ(apiCall(engine, R"({"action":"heartbeat"})").body, "{}\n") << r.name;
    }
    auto status = engine.waitExit(30s);
    ASSERT_TRUE(status) << r.name;
    EXPECT_EQ(*status, 0) << r.name;
    // The line is searched for rather than matched against the whole output, so other lines may
    // surround it. Its time carries a numeric offset from UTC.
    EXPECT_TRUE(std::regex_search(
        engine.stderrText(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d engine stopped: )" + r.reason + "\n")))
        << r.name << ": " << engine.stderrText();
  }
}

TEST(Startup, NoOpenNeverStopsByItself) {
  engineOptions o;
  o.env = {"TARVOLIN_TEST_LIMITS=watchPeriod=50,idleSilence=100,heartbeatSilence=100"};
  engineProcess engine(o);
  ASSERT_TRUE(engine.hasAddress());
  // The heartbeat matters: after one, silence stops an engine that opened a window, as the first
  // row of the test above shows. Here neither that rule nor the idle rule may apply.
  EXPECT_EQ(apiCall(engine, R"({"action":"heartbeat"})").status, 200u);
  EXPECT_FALSE(engine.waitExit(1s));  // many watcher periods and silences later, still serving
  EXPECT_EQ(apiCall(engine, R"({"action":"heartbeat"})").status, 200u);
}

TEST(Startup, CommandLineStatuses) {
  struct row {
    std::vector<std::string> args;
    int status;
  };
  // An unknown option, an option without its value and a value that is no yes or no end with 2, a
  // request for help with 0. All five print the usage to standard error and leave standard output
  // empty.
  const row rows[] = {
      {{"--bogus"}, 2}, {{"--data"}, 2}, {{"-no-open=perhaps"}, 2}, {{"--help"}, 0}, {{"-h"}, 0},
  };
  for (const auto& r : rows) {
    engineOptions o;
    o.args = r.args;
    o.expectAddress = false;
    engineProcess engine(o);
    auto status = engine.waitExit(20s);
    ASSERT_TRUE(status) << r.args[0];
    EXPECT_EQ(*status, r.status) << r.args[0];
    EXPECT_NE(engine.stderrText().find("Override the local trust folder"), std::string::npos) << r.args[0];
    EXPECT_TRUE(engine.stdoutText().empty()) << r.args[0];
  }
}

TEST(Startup, RelativeDataFolderIsMadeAbsoluteAndPrivate) {
  tempFolder cwd;
  engineOptions o;
  // Both levels of the path are missing, so the engine has to create "rel" as well as "settings".
  // Each is checked for mode 0700, not just the last one.
  o.args = std::vector<std::string>{"--no-open", "--data=rel/settings"};
  o.directory = cwd.path();
  engineProcess engine(o);
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  struct stat st {};
  ASSERT_EQ(::stat((cwd.path() + "/rel/settings").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((cwd.path() + "/rel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Startup, DefaultSettingsFolderIsUnderTheConfigurationFolder) {
  tempFolder config;
  engineOptions o;
  // No --data is given, so the engine must work out the folder from the environment.
  o.args = std::vector<std::string>{"--no-open"};
  o.env = {"XDG_CONFIG_HOME=" + config.path()};
  engineProcess engine(o);
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  EXPECT_TRUE(fs::is_directory(config.path() + "/Tarvolin"));
}

TEST(Startup, SettingsFolderThatCannotBeMade) {
  tempFolder dir;
  // A plain file in the place of a parent folder makes creation fail even for root, whom
  // permission bits would not stop.
  writeFile(dir.path() + "/plain", "a file, not a folder");
  const std::string folder = dir.path() + "/plain/settings";
  engineOptions o;
  o.args = std::vector<std::string>{"--no-open", "--data", folder};
  o.expectAddress = false;
  engineProcess engine(o);
  auto status = engine.waitExit(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  std::string err = engine.stderrText();
  // Finding the text at position 0 means the output starts with it. The system's own reason
  // follows the colon and is left unchecked, as its wording can vary.
  EXPECT_EQ(
      err.rfind("Tarvolin could not start.\n\nTarvolin could not create its settings folder " + folder + ": ",
                0),
      0u)
      << err;
  // The log would lie in the folder that could not be made, so the message must not point to it.
  EXPECT_EQ(err.find("Details are written to"), std::string::npos) << err;
  EXPECT_TRUE(engine.stdoutText().empty());
}

TEST(Startup, NoBrowserAndNoDefaultHandler) {
  tempFolder emptyBin;
  engineOptions o;
  o.noOpen = false;
  // The search path holds one empty folder, so neither a browser nor xdg-open can be found.
  o.env = {"PATH=" + emptyBin.path()};
  o.expectAddress = false;
  engineProcess engine(o);
  auto status = engine.waitExit(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  const std::string log = engine.dataFolder() + "/tarvolin.log";
  EXPECT_NE(engine.stderrText().find(
                "Tarvolin could not start.\n\nTarvolin could not open its window\n\nDetails are "
                "written to " +
                log + "\n"),
            std::string::npos)
      << engine.stderrText();
  EXPECT_TRUE(
      std::regex_search(readFile(log), std::regex(R"(^\S+ fatal: Tarvolin could not open its window\n)")))
      << readFile(log);
  // No forwarding page is left behind: only the log and the port are there.
  for (const auto& e : fs::directory_iterator(engine.dataFolder()))
    EXPECT_TRUE(e.path().extension() == ".log" || e.path().filename() == listenPortFile) << e.path();
}

TEST(Startup, WithoutStandardErrorTheLogTakesItsLines) {
  struct row {
    std::size_t before;
    bool rotated;
  };
  // The limit is 1 MiB: a log of exactly 1048576 bytes is kept and appended to, one byte more is
  // moved to ".old". With 0 no log is written beforehand and the engine has to create it.
  const row rows[] = {{1048576, false}, {1048577, true}, {0, false}};
  for (const auto& r : rows) {
    fakeBrowserRun fake;
    writeFakeBrowser(fake.bin.path(), "chromium");
    tempFolder data;
    const std::string log = data.path() + "/tarvolin.log";
    if (r.before > 0) writeFile(log, std::string(r.before, 'x'));
    engineOptions o;
    o.noOpen = false;
    o.data = data.path();
    o.closeStderr = true;
    o.env = fake.env(false, "watchPeriod=100,idleSilence=300");
    engineProcess engine(o);
    ASSERT_TRUE(engine.hasAddress()) << r.before;
    auto status = engine.waitExit(30s);
    ASSERT_TRUE(status) << r.before;
    EXPECT_EQ(*status, 0) << r.before;
    std::string text = readFile(log);
    EXPECT_EQ(fs::exists(log + ".old"), r.rotated) << r.before;
    // Bytes that must still stand before the new line: 1048576 in the first row, none after
    // rotation or without an earlier log. What follows them has to be exactly one line.
    std::size_t kept = r.rotated ? 0 : r.before;
    EXPECT_EQ(text.substr(0, kept), std::string(kept, 'x')) << r.before;
    EXPECT_TRUE(std::regex_match(text.substr(kept), std::regex(R"(\S+ engine stopped: idle\n)")))
        << text.substr(kept);
    if (r.rotated) {
      EXPECT_EQ(fs::file_size(log + ".old"), r.before);
    }
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // Checked where the engine itself created the log and nothing was there before.
    if (r.before == 0) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST(Startup, WithStandardErrorNothingIsRedirected) {
  fakeBrowserRun fake;
  writeFakeBrowser(fake.bin.path(), "chromium");
  engineOptions o;
  o.noOpen = false;
  o.env = fake.env(false, "watchPeriod=100,idleSilence=300");
  engineProcess engine(o);
  ASSERT_TRUE(engine.hasAddress());
  ASSERT_TRUE(engine.waitExit(30s));
  EXPECT_NE(engine.stderrText().find("engine stopped: idle"), std::string::npos);
  // The counterpart of the test above: the same idle stop, but with standard error open no log
  // file may appear.
  EXPECT_FALSE(fs::exists(engine.dataFolder() + "/tarvolin.log"));
}

}  // namespace
}  // namespace tarvolin::testing
