/*
 * Turns the page's archive requests into calls on the archive code and packs the outcome into a
 * response. Listing and preview read one archive directly, while the job handler copies the
 * request into an archiveFields and runs it with an environment built from the app. The table
 * filled at the end ties action names to handlers and to the route they run under.
 */
#include "engine/archive_actions.h"

#include "archive/browse.h"

namespace tarvolin {
namespace {

response listAction(app&, std::stop_token, request& req) {
  response r;
  auto done = listArchive(req.path);
  if (!done) {
    r.error = std::move(done.error());
    return r;
  }
  r.list = std::move(done->list);
  r.archiveList = std::move(done->info);
  return r;
}

response previewAction(app&, std::stop_token, request& req) {
  response r;
  auto done = previewArchive(req.path, req.name);
  if (done)
    r.preview = std::move(*done);
  else
    r.error = std::move(done.error());
  return r;
}

response jobAction(app& a, std::stop_token cancel, request& req) {
  archiveFields f;
  // Four action names share this handler and nothing here branches on them, so the name has to
  // travel along in the fields.
  f.action = req.action;
  f.path = req.path;
  f.names = req.names;
  f.archiveName = req.archiveName;
  f.name = req.name;
  f.destination = req.destination;
  f.overwrite = req.overwrite;
  f.transferId = req.transferId;
  archiveAnswer done = archiveRequest(archiveEnvFor(a), context(std::move(cancel)), f);
  response r;
  r.archive = std::move(done.archive);
  r.destination = std::move(done.destination);
  r.error = std::move(done.error);
  return r;
}

response unstageAction(app& a, std::stop_token, request& req) {
  response r;
  r.error = unstageArchive(a.data, req.path);
  return r;
}

}  // namespace

archiveEnv archiveEnvFor(app& a) {
  archiveEnv env;
  // Points into the app rather than copying the registry, so the app must outlive the environment.
  env.running = &a.running;
  env.lim.stall = a.transferLimit.stall;
  env.lim.maxDuration = a.transferLimit.maxDuration;
  env.settingsFolder = a.data;
  return env;
}

void addArchiveActions(actionTable& t) {
  t.add(actionOf("archive-list", actionRoute::read, listAction));
  t.add(actionOf("archive-preview", actionRoute::read, previewAction));
  for (const char* name : {"zip-local", "unzip-local", "archive-extract", "archive-stage"})
    t.add(actionOf(name, actionRoute::exclusive, jobAction));
  t.add(actionOf("archive-unstage", actionRoute::unlocked, unstageAction));
}

}  // namespace tarvolin
