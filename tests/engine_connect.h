#pragma once
// Connecting a tab of the running engine to a test server over HTTP, the way
// the page does on first use. For the sshd fixture that is "connect" with the
// password, which the engine answers with the server's host key to review,
// then "connect" again approving that key by its fingerprint; plain FTP has
// no key to review, so one "connect" signs in.

#include <boost/json.hpp>
#include <string>

#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/vsftpd_fixture.h"

namespace tarvolin::testing {

// A connected tab: the profile and connection id every later request names
// it with, or why the connection failed (the answer that was not the expected one).
struct engineTab {
  boost::json::object profile;
  std::string connectionId;
  std::string failure;        // empty once connected
  boost::json::value answer;  // the engine's last answer to "connect"
  bool connected() const { return failure.empty(); }
};

// apiJson with `body` sent on `tab`'s connection: its profile and connection id added.
boost::json::value callOnTab(const engineProcess& engine, const engineTab& tab, boost::json::object body);

// The SFTP profile of the test account on `server`, signing in by password.
boost::json::object sftpAccount(const sshdServer& server);

// Connects `connectionId` of `engine` to `server` with the test account's
// password, trusting the host key it is shown. Blocks on the engine's answers.
engineTab connectSftpTab(const engineProcess& engine, const sshdServer& server,
                         const std::string& connectionId = "tab-1");

// The plain FTP profile of the test account on `server`.
boost::json::object ftpAccount(const ftpTestServer& server);

// Connects `connectionId` of `engine` to `server` with the test account's
// password. Blocks on the engine's answer.
engineTab connectFtpTab(const engineProcess& engine, const ftpTestServer& server,
                        const std::string& connectionId = "tab-1");

}  // namespace tarvolin::testing
