/*
 * Opens the app window on a launch link without putting the link on a command line. openUI writes
 * a forwardingPage, then hands that page's file URL to launchUI, which tries a browser found by
 * browserSearch and falls back to the system opener. The page object travels back in openedWindow,
 * so its file lives until the caller removes or drops it; when no window opens, it is deleted on
 * return. Separately, runLauncher filters launch requests and passes accepted ones to
 * shellExecute.
 */
#include "engine/window.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/problem.h"
#include "net/process.h"
#include "platform/private_file.h"
#include "platform/shell_open.h"

namespace tarvolin {

error errNoWindow() { return makeError(errorKind::other, "Tarvolin could not open its window"); }

// Searches the whole path for one name before trying the next, so with PATH "/a:/b" a chromium in
// /b wins over a google-chrome in /a.
std::string browserSearch::find() const {
  std::string path = searchPath ? searchPath() : std::string();
  for (const char* name : {"msedge", "microsoft-edge", "chromium", "google-chrome"}) {
    if (auto found = findProgram(name, path, executable)) return *found;
  }
  return {};
}

browserSearch systemBrowserSearch() {
  // PATH is read at each search, and an unset one becomes empty text because a std::string must
  // not be built from null.
  return {[] { return std::string(std::getenv("PATH") ? std::getenv("PATH") : ""); }, executableFile};
}

result<launchOutcome> launchUI(const std::string& browser, const std::string& folder,
                               const std::string& address, const programStarter& start,
                               const shellCall& shell, bool asRoot) {
  if (!browser.empty()) {
    std::vector<std::string> args = {"--app=" + address, "--user-data-dir=" + folder + "/EdgeProfile",
                                     "--no-first-run", "--no-default-browser-check"};
    if (asRoot) args.push_back("--no-sandbox");
    if (auto wait = start(browser, args)) return launchOutcome{std::move(*wait), true};
  }
  // Reached without a browser or after a failed start, whose error is dropped: the caller learns
  // only that no window opened.
  if (shell(address)) return launchOutcome{};
  return fail(errNoWindow());
}

status shellExecute(const std::string& verb, const std::string& target, const shellCall& open) {
  // Tested before the verb and the opener, as a C string would end at the NUL and name another
  // target.
  if (verb.find('\0') != std::string::npos || target.find('\0') != std::string::npos)
    return fail(makeError(errorKind::other, "ShellExecuteW: the text holds a NUL character"));
  if (verb != "open") return fail(makeError(errorKind::other, "ShellExecuteW: unsupported verb " + verb));
  if (open) return open(target);
  return platform::shellOpen(target);
}

status runLauncher(const std::vector<std::string>& arguments, const shellCall& open) {
  // The size test comes first, so the indexing after it stays in range.
  if (arguments.size() != 3 || arguments[0] != "ShellExecuteW" || arguments[1] != "open")
    return fail(makeError(errorKind::other, "unsupported launch"));
  return shellExecute("open", arguments[2], open);
}

namespace {

// Fits a double-quoted attribute value. Each input character is replaced once, so the "&" of an
// added entity is not escaped again.
std::string htmlAttribute(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&#34;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out.push_back(c);
  }
  return out;
}

std::string scriptString(const std::string& s) {
  std::string out = "\"";
  // Unsigned, since a UTF-8 byte such as 0xC3 could be negative as a plain char and pass for a
  // control character.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

result<std::unique_ptr<forwardingPage>> forwardingPage::write(const std::string& folder,
                                                              const std::string& target) {
  auto id = randomHex(12);
  if (!id) return fail(id.error());
  std::string path = folder + "/.launch-" + *id + ".html";
  std::string page =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0;url=" +
      htmlAttribute(target) + "\">\n<title>Tarvolin</title>\n</head>\n<body>\n<script>location.replace(" +
      scriptString(target) + ");</script>\n</body>\n</html>\n";
  auto written = platform::writeNewPrivateFile(path, page);
  if (!written) return fail(written.error());
  return std::unique_ptr<forwardingPage>(new forwardingPage(std::move(path)));
}

forwardingPage::~forwardingPage() { remove(); }

std::string forwardingPage::url() const {
  std::string out = "file://";
  static constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned char c : path_) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      // A space, 0x20, gives %20; a two-byte character such as C3 A9 gives %C3%A9.
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

void forwardingPage::remove() {
  // The flag makes the destructor's call do nothing after an explicit removal.
  std::call_once(removed_, [this] { ::unlink(path_.c_str()); });
}

result<openedWindow> openUI(const std::string& folder, const std::string& address,
                            std::chrono::milliseconds shellAnswer) {
  auto page = forwardingPage::write(folder, address);
  if (!page) return fail(wrapError(errNoWindow().message, page.error()));
  programStarter start = [](const std::string& program,
                            const std::vector<std::string>& args) -> result<windowWait> {
    processOptions o;
    o.program = program;
    o.args = args;
    o.ownGroup = false;
    auto spawned = process::spawn(o);
    if (!spawned) return fail(spawned.error());
    // The window is the user's: it stays open when the engine ends.
    std::shared_ptr<process> browser = std::move(*spawned);
    browser->release();
    // The shared pointer keeps the process object alive for as long as a copy of this wait exists.
    return windowWait(
        [browser](std::stop_token st) { return browser->waitLeavingRunning(context(st)).has_value(); });
  };
  shellCall shell = [shellAnswer](const std::string& target) {
    return platform::shellOpen(target, platform::shellOpenLimits{shellAnswer});
  };
  auto outcome =
      launchUI(systemBrowserSearch().find(), folder, (*page)->url(), start, shell, ::geteuid() == 0);
  if (!outcome) return fail(outcome.error());
  return openedWindow{std::move(*page), std::move(outcome->wait)};
}

}  // namespace tarvolin
