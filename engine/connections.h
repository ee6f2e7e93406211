#pragma once
// The engine's handlers of "connect", "disconnect" and the FTP side of
// "remote", over the connection registry of `app`.

#include <stop_token>
#include <string>

#include "engine/app.h"
#include "engine/dispatcher.h"
#include "engine/records.h"
#include "servers/connect.h"

namespace tarvolin {

// What the connection actions and FTP transfers work with, over `a`.
connectEnv connectEnvFor(app& a);

// "connect": runs under the work gate with the connection lock held exclusively.
response connectAction(app& a, std::stop_token cancel, request& req);
// "disconnect": same locks.
response disconnectAction(app& a, std::stop_token cancel, request& req);
// "remote" for FTP and FTPS; takes the connection lock shared itself.
response ftpRemoteAction(app& a, std::stop_token cancel, request& req);

// Gives the built-in demo server its folder in the settings folder and its
// password setting. Start-up, once.
void startDemoServer(const std::string& settingsFolder);

}  // namespace tarvolin
