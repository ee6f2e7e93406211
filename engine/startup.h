#pragma once
// Start-up and shut-down of the engine: the command line, the settings folder,
// the log, the listener, the window and the watcher, then serving until the
// engine stops itself.

#include <optional>
#include <string>
#include <vector>

#include "net/error.h"

namespace tarvolin {

struct commandLine {
  bool noOpen = false;  // print the address, open no window, never stop by itself
  std::string data;     // the settings folder; empty means the user's configuration folder
};

// What parsing the command line decided.
struct parsedCommandLine {
  std::optional<commandLine> line;  // present: go on
  int exitStatus = 0;               // without a line: 2 for a bad command line, 0 for a request for help
  std::string message;              // without a line: what to print on standard error (usage included)
};

// Parses the arguments after the program name: "no-open" and "data" with one
// or two dashes, the folder after "=" or as the next argument, "--" or the
// first argument that is no option ending the options. Pure.
parsedCommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& program);

// The usage text of the command line.
std::string usageText(const std::string& program);

// The current local time in RFC 3339 form with a numeric zone
// ("2026-12-01T14:03:55+01:00"). Any thread.
std::string rfc3339Now();

// Records the failure in "tarvolin.log" of `folder` (when known) and shows the
// fatal message "Tarvolin could not start." with the cause and the log's path.
// Returns once the message is closed. Any thread.
void reportFatal(const std::string& folder, const error& err);
// reportFatal, then ends the process with status 1.
[[noreturn]] void exitFatal(const std::string& folder, const error& err);

// Without a standard error at start (`stderrPresent` false), appends standard
// error to "tarvolin.log" in `folder` (mode 0600), first moving a log larger
// than 1,048,576 bytes aside to "tarvolin.log.old". With one, does nothing.
// Start-up only.
void prepareLog(const std::string& folder, bool stderrPresent);

// The whole life of the engine after the askpass check: gives the exit status.
// Call once, from main.
int runEngine(int argc, char** argv);

}  // namespace tarvolin
