/*
 * Serves file previews of local and remote items. Each handler builds a preview target from the
 * request and ends in one helper that turns a preview or a problem into the response. Remote
 * requests have two handlers, one that reads over an SFTP session and one that only checks the
 * request and refuses.
 */
#include "engine/preview_actions.h"

#include "documents/preview_files.h"
#include "documents/problems.h"
#include "engine/read_path.h"
#include "sftp/session.h"

namespace tarvolin {
namespace {

previewTarget targetOf(const request& req) { return {req.path, req.name, req.kind}; }

response answer(std::expected<filePreview, problem> done) {
  response r;
  if (done)
    r.preview = std::move(*done);
  else
    r.error = std::move(done.error());
  return r;
}

response previewLocalRequest(app&, std::stop_token cancel, request& req) {
  return answer(previewLocal(context(std::move(cancel)), targetOf(req)));
}

response previewRemote(app& a, std::stop_token cancel, request& req) {
  const previewLimits lim;
  // Checked before a session is opened, so a bad request costs no connection.
  if (auto refused = checkPreviewTarget(false, targetOf(req)))
    return answer(std::unexpected(std::move(*refused)));
  if (req.profile.protocolName() != "sftp") return answer(std::unexpected(problems::previewUnavailable()));
  profile account = req.profile;
  account.password = req.password;
  // Starts as a failure, so that there is an error to answer with unless the callback replaces it.
  std::expected<filePreview, problem> done = std::unexpected(problems::operationFailed("Preview file"));
  auto failed = sftp::openSession(sshFor(a), context(std::move(cancel)), account, lim.sessionTimeout,
                                  [&](sftp::wire& w) -> std::optional<problem> {
                                    done = previewSFTP(w, targetOf(req), lim);
                                    // Even a failed preview returns nothing here: its problem
                                    // travels in `done`, and `failed` carries what openSession
                                    // reports, which is answered first.
                                    return std::nullopt;
                                  });
  if (failed) return answer(std::unexpected(std::move(*failed)));
  return answer(std::move(done));
}

// FTP and FTPS offer no preview; the request is still checked first so that
// a damaged one is named as such.
response previewRemoteOther(app&, std::stop_token, request& req) {
  if (auto refused = checkPreviewTarget(false, targetOf(req)))
    return answer(std::unexpected(std::move(*refused)));
  return answer(std::unexpected(problems::previewUnavailable()));
}

}  // namespace

void addPreviewActions(actionTable& t) {
  t.add(actionOf("preview-local", actionRoute::read, previewLocalRequest));
  actionRule remote = actionOf("preview-remote", actionRoute::read, previewRemote);
  // Gives the action a second handler for the other protocols; previewRemote still tests the
  // protocol itself.
  remote.protocolSplit = true;
  remote.otherProtocols = previewRemoteOther;
  t.add(std::move(remote));
}

}  // namespace tarvolin
