/*
 * Adapts requests to the edit sessions kept in `a.edits`. Each handler hands a lambda to withEnv,
 * which gathers settings folder, connections, bandwidth limiter and file opener from the app, runs
 * the lambda once and maps its result through responseOf. On the way in, editRequestOf reshapes
 * the flat request into the nested form the sessions take. addEditActions binds handlers to action
 * names, and its route and hold arguments decide how each is scheduled.
 */
#include "engine/edit_actions.h"

#include "engine/connections.h"
#include "engine/read_path.h"
#include "platform/shell_open.h"

namespace tarvolin {
namespace {

editRequest editRequestOf(const request& req) {
  editRequest e;
  e.id = req.id;
  e.account = req.profile;
  // Must follow the profile copy, which would overwrite a password set earlier.
  e.account.password = req.password;
  e.path = req.path;
  e.name = req.name;
  e.kind = req.kind;
  e.connectionId = req.connectionId;
  e.force = req.force;
  e.save.text = req.text;
  e.save.bom = req.bom;
  e.save.lineEnding = req.lineEnding;
  e.save.expectModified = req.expectModified;
  e.save.expectSize = req.expectSize;
  e.save.expectSha256 = req.expectSha256;
  // The same flag goes to the session request and to its save part, so both levels see one
  // decision.
  e.save.force = req.force;
  return e;
}

response responseOf(editAnswer done) {
  response r;
  r.edit = std::move(done.edit);
  r.edits = std::move(done.edits);
  r.textDoc = std::move(done.textDoc);
  r.notice = std::move(done.notice);
  r.error = std::move(done.error);
  return r;
}

// One edit action with what it works with over `a`.
template <class Run>
response withEnv(app& a, Run&& run) {
  // `env` points at this local, so an environment is good only until withEnv returns; `run` must
  // not keep it for later work.
  connectEnv conns = connectEnvFor(a);
  editEnv env;
  env.settingsFolder = a.data;
  env.ssh = sshFor(a);
  env.ftp = &conns;
  env.limiter = &a.bandwidth();
  env.open = [](const std::string& path, const std::vector<std::string>& vars) {
    return platform::shellOpenFile(path, vars);
  };
  return responseOf(run(env));
}

response editStartAction(app& a, std::stop_token cancel, request& req) {
  return withEnv(a, [&](const editEnv& env) {
    // Moving the captured token is fine because withEnv calls the lambda exactly once; a second
    // call could find it emptied and lose cancellation.
    return a.edits.start(env, context(std::move(cancel)), editRequestOf(req));
  });
}

response editUploadAction(app& a, std::stop_token cancel, request& req) {
  return withEnv(a, [&](const editEnv& env) {
    return a.edits.upload(env, context(std::move(cancel)), editRequestOf(req));
  });
}

// The stop token is left unnamed and goes no further, so cancelling the request does not reach
// `open`.
response editOpenAction(app& a, std::stop_token, request& req) {
  return withEnv(a, [&](const editEnv& env) { return a.edits.open(env, editRequestOf(req)); });
}

response editStatusAction(app& a, std::stop_token, request&) {
  return withEnv(a, [&](const editEnv& env) { return a.edits.status(env); });
}

response editReadAction(app& a, std::stop_token cancel, request& req) {
  return withEnv(a, [&](const editEnv& env) {
    return a.edits.read(env, context(std::move(cancel)), editRequestOf(req));
  });
}

response editWriteAction(app& a, std::stop_token cancel, request& req) {
  return withEnv(a, [&](const editEnv& env) {
    return a.edits.write(env, context(std::move(cancel)), editRequestOf(req));
  });
}

response editCloseAction(app& a, std::stop_token, request& req) {
  return withEnv(a, [&](const editEnv& env) { return a.edits.close(env, editRequestOf(req)); });
}

}  // namespace

void addEditActions(actionTable& t) {
  // Start and upload take the exclusive route and name a connection hold; the actions below use
  // the read route without one.
  t.add(actionOf("edit-start", actionRoute::exclusive, editStartAction, connectionHold::ownConnection));
  t.add(actionOf("edit-upload", actionRoute::exclusive, editUploadAction, connectionHold::ownConnection));
  t.add(actionOf("edit-open", actionRoute::read, editOpenAction));
  t.add(actionOf("edit-status", actionRoute::read, editStatusAction));
  t.add(actionOf("edit-read", actionRoute::read, editReadAction));
  t.add(actionOf("edit-write", actionRoute::read, editWriteAction));
  t.add(actionOf("edit-close", actionRoute::read, editCloseAction));
}

}  // namespace tarvolin
