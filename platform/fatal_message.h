#pragma once
// The message a person sees when the engine cannot go on.

#include <string>

namespace tarvolin::platform {

// Writes `text` and a line feed to standard error, then, when a display is set
// and zenity is on the search path, shows it in an error dialog titled
// "Tarvolin" and returns when the dialog is closed. Any thread.
void showFatalMessage(const std::string& text);

}  // namespace tarvolin::platform
