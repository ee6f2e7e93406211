#pragma once
// The app window: a Chromium-family browser in app mode with its own profile
// folder inside the settings folder, else the user's default browser.
//
// Every local user can read a process's command line, so the launch link never
// goes on one: the browser is sent to a private forwarding page in the
// settings folder that moves on to the link.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/error.h"

namespace tarvolin {

// "Tarvolin could not open its window".
error errNoWindow();

// Waits for the browser process of the window: true once it has ended, false
// when `stop` fired first. Blocks the calling thread.
using windowWait = std::function<bool(std::stop_token)>;

// The lookups of the browser search, each replaceable as a whole (tests).
struct browserSearch {
  std::function<std::string()> searchPath;             // the PATH value
  std::function<bool(const std::string&)> executable;  // an existing executable regular file
  // The first of msedge, microsoft-edge, chromium and google-chrome found on
  // the search path, as an absolute path, or empty text.
  std::string find() const;
};
// The search over this process's PATH and the real file test.
browserSearch systemBrowserSearch();

// Starts a program directly with its arguments and gives its wait, or the
// start error.
using programStarter = std::function<result<windowWait>(const std::string&, const std::vector<std::string>&)>;
// Hands an address to the default browser.
using shellCall = std::function<status(const std::string&)>;

struct launchOutcome {
  std::optional<windowWait> wait;  // present when a browser process was started
  bool browserUsed = false;
};

// The decision of `openUI` with its starter and shell passed in: `browser`
// (when not empty) with "--app=" and the address, "--user-data-dir=" and the
// folder's "EdgeProfile", "--no-first-run", "--no-default-browser-check", and
// "--no-sandbox" when `asRoot` (Chromium refuses root otherwise); when that
// cannot start, the shell. Gives errNoWindow when neither works.
result<launchOutcome> launchUI(const std::string& browser, const std::string& folder,
                               const std::string& address, const programStarter& start,
                               const shellCall& shell, bool asRoot);

// The system's "open" verb on `target` through `open` (xdg-open by default).
// A verb or target holding a NUL is refused without a call, and so is any
// verb but "open", the only one this system offers. Gives the opener's error.
status shellExecute(const std::string& verb, const std::string& target, const shellCall& open = {});

// What other parts of the engine may launch: exactly the three arguments
// "ShellExecuteW", "open" and a target, handed to shellExecute; anything else
// gives "unsupported launch" and opens nothing. The calling thread blocks while
// the opener reports.
status runLauncher(const std::vector<std::string>& arguments, const shellCall& open = {});

// The private page that forwards the browser to the launch link: a file of
// mode 0600 in the settings folder, removed by `remove` or at destruction.
class forwardingPage {
 public:
  // Writes the page for `target` into `folder`. Gives the error of creating or
  // writing it (nothing is left behind then).
  static result<std::unique_ptr<forwardingPage>> write(const std::string& folder, const std::string& target);
  ~forwardingPage();
  forwardingPage(const forwardingPage&) = delete;
  forwardingPage& operator=(const forwardingPage&) = delete;

  const std::string& path() const { return path_; }
  // "file://" and the path.
  std::string url() const;
  // Removes the file; later calls do nothing. Any thread.
  void remove();

 private:
  explicit forwardingPage(std::string path) : path_(std::move(path)) {}
  std::string path_;
  std::once_flag removed_;
};

struct openedWindow {
  std::unique_ptr<forwardingPage> page;
  std::optional<windowWait> wait;  // present when a browser process was started
};

// Opens the window on `address` (the launch link) through a forwarding page in
// `folder`: the browser found on the search path, else xdg-open. Gives
// errNoWindow when neither starts, or when the page cannot be written. The
// calling thread blocks for at most `shellAnswer` while xdg-open reports.
result<openedWindow> openUI(const std::string& folder, const std::string& address,
                            std::chrono::milliseconds shellAnswer = std::chrono::seconds(10));

}  // namespace tarvolin
