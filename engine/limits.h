#pragma once
// Every time limit and size bound of start-up, the front door, the app window
// and the lifetime watcher. The defaults are the engine's fixed values.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolin {

struct engineLimits {
  using ms = std::chrono::milliseconds;
  ms launchValidity{60000};         // a launch code's life
  ms watchPeriod{15000};            // between two lifetime checks
  ms heartbeatSilence{120000};      // quiet time after heartbeats that stops the engine
  ms idleSilence{1800000};          // quiet time without heartbeats or window
  ms windowMinimum{10000};          // a browser run at least this long was the window
  ms headerRead{5000};              // to read one request's headers, from its first byte wait
  ms bodyRead{30000};               // from the end of the headers to the end of the body
  ms answerWrite{60000};            // to write one answer to a client that reads it
  ms lingerTime{2000};              // dropping what a closing connection still sends, in all
  ms idleConnection{30000};         // a keep-alive connection waiting for its next request
  ms shutdownBudget{5000};          // for open connections once the engine stops
  ms shellAnswer{10000};            // for xdg-open to report a failure
  std::size_t bodyBytes = 5242880;  // an "/api" body: a whole stored queue with room for its request
  // An "execute-plan" body: 10,000 confirmed replacements with both digests
  // and names of about 1,500 bytes each.
  std::size_t planBodyBytes = 33554432;
  std::size_t headerBytes = 1048576;   // one request's start line and headers
  std::size_t lingerBytes = 16777216;  // an unread body dropped while a connection closes
  std::size_t maxConnections = 256;    // open connections; also at most half the process's descriptors
  // Copies between servers: the largest item, and a ceiling on the free space
  // the engine believes this computer has (none: what the system says).
  std::uint64_t relayLimit = 21474836480;
  std::uint64_t relayFreeSpace = UINT64_MAX;
  ms cloudAnswer{120000};       // one cloud chat's answer, in all
  ms cloudReplyHeaders{60000};  // from a request to the cloud service to its reply's headers
  // A single SFTP download with at least this many bytes to come is read in
  // ranges over several sessions, and an upload of as many bytes written so.
  std::uint64_t rangedDownload = std::uint64_t{256} << 20;
};

// The defaults shortened by `text`, a list like "watchPeriod=200,heartbeatSilence=1000"
// of names above and milliseconds (byte counts for the sizes and the relay
// figures, a plain count for `maxConnections`). Entries that do
// not parse, name nothing or would not shorten a limit are ignored, so the text
// can never make the engine wait longer or accept more. Pure.
engineLimits shortenedLimits(std::string_view text);

// The stand-in of a service (the local model's, the cloud assistant's) a test
// run names, "127.0.0.1:PORT":
// an IPv4 loopback address in dotted form and a port from 1 to 65535.
// Anything else gives nothing, so the switch can never send a prompt off this
// computer. Pure.
struct loopbackTarget {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<loopbackTarget> testServiceTarget(std::string_view text);

}  // namespace tarvolin
