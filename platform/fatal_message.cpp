#include "platform/fatal_message.h"

#include <cstdio>
#include <cstdlib>

#include "platform/spawn.h"

namespace tarvolin::platform {

namespace {
bool displayPresent() {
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
  std::string zenity = findProgram("zenity", searchPath());
  if (zenity.empty()) return;
  // --no-markup: the text carries paths and system messages, never markup.
  auto pid = startProgram(zenity, {"--error", "--title=Tarvolin", "--no-markup", "--text=" + text});
  if (pid) waitProgram(*pid);
}

}  // namespace tarvolin::platform
