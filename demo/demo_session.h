#pragma once
// One control session of the demo server.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "demo/demo.h"
#include "net/socket.h"

namespace tarvolin {

struct demoSessionSetup {
  std::string folder;
  demoLimits limits;
  std::function<std::string()> password;
};

// Serves one connection until QUIT, a read failure, silence (a short one
// before sign-in), an over-long line (answered first), too many wrong
// passwords, a failed TLS start or `stop`. Every wait ends promptly on `stop`.
// Runs on the session's own thread.
void serveDemo(std::stop_token stop, std::shared_ptr<socketStream> conn, const demoSessionSetup& setup);

// True when the peer of a loopback connection is a process of the user this
// program runs as; false for another account and whenever that cannot be told.
bool heldByThisUser(const socketStream& conn);

// Waits `span`, or less when `stop` is requested.
void pauseFor(std::stop_token stop, std::chrono::milliseconds span);

}  // namespace tarvolin
