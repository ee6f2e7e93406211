// A scheduled connect to a server whose host key changed since it was
// trusted, in the engine's own process, so that the sanitizers see how the
// connect's problem is turned into the schedule's.
#include "engine/sync_actions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/problem_codes.h"
#include "engine/app.h"
#include "engine/read_path.h"
#include "servers/sites.h"
#include "sftp/session.h"
#include "sync/profiles.h"
#include "tests/sshd_fixture_test_session.h"

namespace tarvolin {
namespace {

class ScheduledConnectInProcess : public testing::sshdSessionTest {};

TEST_F(ScheduledConnectInProcess, AChangedHostKeyIsToldAsAnUntrustedServerWithoutKeys) {
  app a;
  a.data = data;
  sitebook book;
  site saved;
  saved.id = "fixture";
  saved.name = "Fixture";
  saved.profile = keyProfile();
  book.sites.push_back(saved);
  ASSERT_TRUE(writeSites(a.data, book).has_value());
  syncProfile p;
  p.id = std::string(48, 'a');
  p.name = "Nightly";
  p.siteId = saved.id;
  p.localPath = server->folder();
  p.remotePath = "/";
  p.direction = transferDirection::upload;
  p.compare = "size";
  p.schedule = syncSchedule{15, "", 0};
  ASSERT_TRUE(writeSyncProfiles(a.data, {p}).has_value());
  // Trusted once, but the key there now is another server's.
  auto other = testing::startSshd({"rsa", "", ""});
  ASSERT_NE(other, nullptr);
  std::ofstream(sftp::trustPath(sshFor(a), keyProfile()))
      << keyProfile().endpoint() << " ssh-rsa " << other->hostKeyBlob() << "\n";

  request req;
  req.action = "sync-schedule-connect";
  req.id = p.id;
  req.connectionId = "sched-sync";
  const response r = syncScheduleConnectAction(a, {}, req);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->code, codes::syncScheduleUntrusted) << r.error->title;
  EXPECT_TRUE(r.keys.empty()) << "no key is offered for approval";
  EXPECT_FALSE(r.profile.has_value());
}

}  // namespace
}  // namespace tarvolin
