/*
 * Builds account profiles from running test servers and sends them to the engine as JSON through
 * apiJson. The connect helpers fill in the tab's profile and connection id before the first call,
 * then judge the final answer by codeOf: an empty code leaves failure empty, which is what
 * connected() tests. callOnTab later repeats that same pair, so a request lands on the connection
 * the helper opened.
 */
#include "tests/engine_connect.h"

#include "core/problem_codes.h"

namespace tarvolin::testing {
namespace json = boost::json;

json::object sftpAccount(const sshdServer& server) {
  return json::object{{"protocol", "sftp"},
                      {"host", "127.0.0.1"},
                      {"port", server.port()},
                      {"user", sshTestUser},
                      {"key", ""}};
}

engineTab connectSftpTab(const engineProcess& engine, const sshdServer& server,
                         const std::string& connectionId) {
  engineTab tab;
  tab.connectionId = connectionId;
  tab.profile = sftpAccount(server);
  json::object connect{{"action", "connect"},
                       {"connectionId", connectionId},
                       {"profile", tab.profile},
                       {"password", sshTestPassword()}};
  // An unknown server is never signed in to: the first answer offers its key.
  auto offered = apiJson(engine, connect);
  const json::value* keys = offered.is_object() ? offered.as_object().if_contains("keys") : nullptr;
  // The order matters: the null and array tests guard as_array(), and the empty test guards the
  // at(0) below. A first connect that succeeds outright also fails here, since its code is not
  // verifyHost.
  if (codeOf(offered) != codes::verifyHost || keys == nullptr || !keys->is_array() ||
      keys->as_array().empty()) {
    tab.failure = "the first connect did not offer the host key: " + json::serialize(offered);
    return tab;
  }
  // Only the first offered key is approved. The rest of the request, password included, goes out
  // again unchanged.
  connect["fingerprint"] = keys->as_array().at(0).at("fingerprint");
  auto connected = apiJson(engine, connect);
  if (!codeOf(connected).empty()) tab.failure = "the approved connect failed: " + json::serialize(connected);
  // Moved only after the failure text has been serialized from it; a refused answer is kept too.
  tab.answer = std::move(connected);
  return tab;
}

json::object ftpAccount(const ftpTestServer& server) {
  return json::object{{"protocol", "ftp"},
                      {"host", "127.0.0.1"},
                      {"port", server.port()},
                      {"user", ftpTestUser},
                      {"key", ""}};
}

engineTab connectFtpTab(const engineProcess& engine, const ftpTestServer& server,
                        const std::string& connectionId) {
  engineTab tab;
  tab.connectionId = connectionId;
  tab.profile = ftpAccount(server);
  auto connected = apiJson(engine, json::object{{"action", "connect"},
                                                {"connectionId", connectionId},
                                                {"profile", tab.profile},
                                                {"password", ftpTestPassword}});
  if (!codeOf(connected).empty()) tab.failure = "the FTP connect failed: " + json::serialize(connected);
  tab.answer = std::move(connected);
  return tab;
}

json::value callOnTab(const engineProcess& engine, const engineTab& tab, json::object body) {
  // Overwrites any profile or connectionId the caller put in; body is a by-value copy, so the
  // caller's object stays as it was.
  body["profile"] = tab.profile;
  body["connectionId"] = tab.connectionId;
  return apiJson(engine, body);
}

}  // namespace tarvolin::testing
