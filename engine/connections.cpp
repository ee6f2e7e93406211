#include "engine/connections.h"

#include "demo/demo.h"
#include "engine/read_path.h"
#include "servers/connect.h"

namespace tarvolin {
namespace {

response failed(problem p) {
  response r;
  r.error = std::move(p);
  return r;
}

}  // namespace

connectEnv connectEnvFor(app& a) {
  connectEnv env{a.conns, a.data, dialDemo, {}, {}, {}, {}, sshFor(a)};
  return env;
}

response connectAction(app& a, std::stop_token cancel, request& req) {
  auto env = connectEnvFor(a);
  auto r =
      connectServer(env, cancel, req.connectionId, req.siteId, req.profile, req.password, req.fingerprint);
  response out;
  if (r.failure) {
    out.error = std::move(r.failure);
    out.keys = std::move(r.keys);
    return out;
  }
  out.profile = r.account;
  out.list = std::move(r.list);
  out.notice = std::move(r.notice);
  return out;
}

response disconnectAction(app& a, std::stop_token, request& req) {
  auto env = connectEnvFor(a);
  if (auto p = disconnectConn(env, req.connectionId)) return failed(std::move(*p));
  return {};
}

response ftpRemoteAction(app& a, std::stop_token cancel, request& req) {
  auto env = connectEnvFor(a);
  auto l = ftpRemote(env, a.connection, cancel, req.connectionId, req.profile, req.path);
  if (!l) return failed(std::move(l.error()));
  response out;
  out.list = std::move(*l);
  return out;
}

void startDemoServer(const std::string& settingsFolder) {
  setDemoRoot(settingsFolder + "/demo-server");
  builtInDemo().setPasswordSource([settingsFolder] { return demoPassword(settingsFolder); });
}

}  // namespace tarvolin
