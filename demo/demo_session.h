#pragma once
// One control session of the demo server.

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

// Serves one connection until QUIT, a read failure, silence, an over-long
// line, a failed TLS start or `stop`. Runs on the session's own thread.
void serveDemo(std::stop_token stop, std::shared_ptr<socketStream> conn, const demoSessionSetup& setup);

}  // namespace tarvolin
