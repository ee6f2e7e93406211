#pragma once
// The four actions that write archive data ("zip-local", "unzip-local",
// "archive-extract", "archive-stage") as tracked jobs: each registers its
// progress under the page's `transferId`, so "transfer-progress" and
// "cancel-transfer" serve it, is stopped by a watcher when nothing moves and
// by a time limit, and answers a stop, a stall and the time limit as its own
// problems. Everything runs on the request's thread but the stall watcher.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/index.h"
#include "archive/limits.h"
#include "core/problem.h"
#include "core/transfer_progress.h"
#include "net/context.h"
#include "transfer/gate.h"

namespace tarvolin {

// Places where tests hold a running job.
struct archiveHooks {
  // Before the data of each file is copied, with the job's context.
  std::function<void(const context& work)> beforeData;
  // Every entry of a new archive carries Zip64 records, as only entries and
  // archives of gigabytes need them.
  bool zip64Always = false;
};

struct archiveEnv {
  activeTransfers* running = nullptr;
  archiveLimits lim;
  std::string settingsFolder;  // holds "archive-staging"
  archiveHooks hooks;
};

struct archiveFields {
  std::string action;
  std::string path;
  std::vector<std::string> names;
  std::string archiveName;
  std::string name;
  std::string destination;
  bool overwrite = false;
  std::string transferId;
};

struct archiveAnswer {
  std::optional<archiveResult> archive;
  std::string destination;  // on success only
  std::optional<problem> error;
};

// The stage of an archive action's problems.
std::string archiveStage(const std::string& action);

// Runs the action as a tracked job (BUSY when its id runs already); every
// failure carries noRetry.
archiveAnswer archiveRequest(const archiveEnv& env, const context& parent, const archiveFields& req);

// The work inside a job; `progress` is the job's registered record.
archiveAnswer zipLocal(const archiveEnv& env, const context& ctx, transferProgress& progress,
                       const archiveFields& req);
archiveAnswer unzipLocal(const archiveEnv& env, const context& ctx, transferProgress& progress,
                         const archiveFields& req);
archiveAnswer extractArchive(const archiveEnv& env, const context& ctx, transferProgress& progress,
                             const archiveFields& req);
archiveAnswer stageArchive(const archiveEnv& env, const context& ctx, transferProgress& progress,
                           const archiveFields& req);

}  // namespace tarvolin
