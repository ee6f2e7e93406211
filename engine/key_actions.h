#pragma once
// The engine's handler of the SSH key actions: "ssh-keys" (the key list, run
// beside anything), "ssh-key-create" and "ssh-key-install" (under the work
// gate, the install also under the lock of the tab's own connection).

#include <stop_token>

#include "engine/app.h"
#include "engine/records.h"

namespace tarvolin {

// Every action answers `sshKeys` with the folder and its keys after the
// action's own work; the passphrase of a creation is wiped from `req` once
// ssh-keygen has it. Request thread; `cancel` stops ssh-keygen or the session.
response sshKeysRequest(app& a, std::stop_token cancel, request& req);

}  // namespace tarvolin
