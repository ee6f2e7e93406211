/*
 * Prints a fatal message to standard error and, where a display is set, also shows it in a zenity
 * dialog.
 */
#include "platform/fatal_message.h"

#include <cstdio>
#include <cstdlib>

#include "net/process.h"

namespace tarvolin::platform {

namespace {
bool displayPresent() {
  // A variable that is set but empty counts as no display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}
}  // namespace

void showFatalMessage(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (!displayPresent()) return;
  auto zenity = findProgram("zenity", searchPath());
  if (!zenity) return;
  processOptions o;
  o.program = *zenity;
  // --no-markup: the text carries paths and system messages, never markup.
  o.args = {"--error", "--title=Tarvolin", "--no-markup", "--text=" + text};
  o.ownGroup = false;
  // A dialog that cannot start is ignored, since the text is already on standard error.
  if (auto box = process::spawn(o)) (void)(*box)->wait(context());
}

}  // namespace tarvolin::platform
