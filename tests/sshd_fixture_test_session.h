#pragma once
// The test fixture of SFTP integration tests: a running sshd and the engine
// state every session needs (a settings folder for trust files, the back-off
// and the scan cache). Test-only: the fixture library sees only core, this
// header also the SFTP client.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sftp/session.h"
#include "tests/sshd_fixture.h"

namespace tarvolin::testing {

class sshdSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer(); }

  // Starts sshd and gives sessions the settings folder `dataName` inside its
  // folder. A fatal failure when sshd does not start.
  void startServer(const std::string& dataName = "data", const sshdOptions& opts = {}) {
    server = startSshd(opts);
    ASSERT_NE(server, nullptr);
    data = server->folder() + "/" + dataName;
    std::filesystem::create_directories(data);
    setup.data = data;
    setup.backoff = &backoff;
    setup.scans = &scans;
    // A machine busy with other work can take longer over a key scan than a
    // person would wait; the tests wait for the server, not for that patience.
    setup.lim.keyscanTimeout = std::chrono::seconds(60);
    setup.lim.keyscanWait = 40;
  }

  profile keyProfile() const { return server->keyProfile(); }
  profile passwordProfile() const { return server->passwordProfile(); }

  // Trusts the server's real key as a first connect does: the unknown key is
  // offered, then approved by its fingerprint.
  void trust() {
    auto first = sftp::connectAt(setup, context(), keyProfile(), "", "");
    ASSERT_TRUE(first.issue.has_value());
    ASSERT_EQ(first.issue->code, codes::verifyHost) << first.issue->title;
    ASSERT_FALSE(first.keys.empty());
    auto second = sftp::connectAt(setup, context(), keyProfile(), first.keys[0].fingerprint, "");
    ASSERT_FALSE(second.issue.has_value()) << second.issue->code << " " << second.issue->title;
  }

  std::unique_ptr<sshdServer> server;
  std::string data;
  sftp::connectionBackoff backoff;
  sftp::scanCache scans;
  sftp::sshSetup setup;
};

}  // namespace tarvolin::testing
