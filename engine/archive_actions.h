#pragma once
// The engine's handlers of zip work: "archive-list" and "archive-preview" on
// the read path; "zip-local", "unzip-local", "archive-extract" and
// "archive-stage" as tracked jobs under the exclusive work gate (the page's
// abandoned call and "cancel-transfer" with the job's `transferId` stop them);
// "archive-unstage" without any lock.

#include "archive/jobs.h"
#include "engine/app.h"
#include "engine/dispatcher.h"

namespace tarvolin {

// What archive jobs need of the engine: its progress registry, the transfer
// limits and the settings folder.
archiveEnv archiveEnvFor(app& a);

void addArchiveActions(actionTable& t);

}  // namespace tarvolin
