/*
 * Runs one archive action inside the shared copy-job runner and turns its ending into an archive
 * answer. The callback picks the worker by action and fills `out`, while the runner sees only an
 * error and a destination. Afterwards the runner's verdict decides: without an error `out` goes
 * back as it is, otherwise that error, reworded where needed, replaces the worker's.
 */
#include "archive/jobs.h"

#include "archive/problems.h"
#include "files/local_copy.h"

namespace tarvolin {

std::string archiveStage(const std::string& action) {
  if (action == "zip-local") return "Compress to .zip";
  if (action == "archive-extract") return "Extract from archive";
  if (action == "archive-stage") return "Prepare upload from archive";
  // Any action not named above counts as an unzip, matching the last branch of the dispatch below.
  return "Extract archive";
}

archiveAnswer archiveRequest(const archiveEnv& env, const context& parent, const archiveFields& req) {
  const std::string stage = archiveStage(req.action);
  // The frame of copy jobs registers, watches and words the ending; only the
  // codes of a stop, a stall and the time limit are the archive's own.
  copyEnv frame;
  frame.running = env.running;
  frame.lim.stall = env.lim.stall;
  frame.lim.maxDuration = env.lim.maxDuration;
  archiveAnswer out;
  copyAnswer done =
      runCopyJob(frame, parent, req.transferId, stage, [&](const context& work, transferProgress& progress) {
        if (req.action == "zip-local")
          out = zipLocal(env, work, progress, req);
        else if (req.action == "archive-extract")
          out = extractArchive(env, work, progress, req);
        else if (req.action == "archive-stage")
          out = stageArchive(env, work, progress, req);
        else
          out = unzipLocal(env, work, progress, req);
        copyAnswer c;
        c.error = out.error;
        c.destination = out.destination;
        return c;
      });
  if (!done.error) return out;
  problem p = std::move(*done.error);
  if (p.code == codes::copyCancelled)
    p = problems::archiveCancelled(stage);
  else if (p.code == codes::copyStalled)
    p = problems::archiveStalled(stage);
  else if (p.code == codes::copyTimeLimit)
    p = problems::archiveTimeLimit(stage, env.lim.maxDuration);
  // Set after the codes are exchanged, because each assignment above replaces the whole problem.
  p.noRetry = true;
  out.error = std::move(p);
  out.destination.clear();
  return out;
}

}  // namespace tarvolin
