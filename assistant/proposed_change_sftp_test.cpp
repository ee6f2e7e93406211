// A proposed change saved to a real sshd, in process: the server file is
// changed by another program while the new version is on its way up, after
// the save's own re-read, and the check just before publishing keeps it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assistant/proposed_change.h"
#include "core/digest.h"
#include "core/problem_codes.h"
#include "tests/block_hook.h"
#include "tests/sshd_fixture_test_session.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeTreeFile;

class ServerChangeUnit : public testing::sshdSessionTest {
 protected:
  void SetUp() override {
    sshdSessionTest::SetUp();
    // A fatal failure inside trust() would only leave trust() itself; the wrapper stops SetUp as
    // well, so the lines below do not run on a half-made setup.
    ASSERT_NO_FATAL_FAILURE(trust());
    folder = server->accountFolder("site");
    env.settingsFolder = data;
    env.ssh = setup;
  }

  // Nothing of the save is left on either side.
  void expectNoLeftovers() const {
    // Only the folder's direct entries are looked at, and only by prefix, so site.yml itself
    // passes.
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tarvolin-")) << entry.path();
    const fs::path copies = fs::path(data) / "edit";
    // is_empty throws on a path that does not exist, and a save that made no local folder passes
    // too.
    if (fs::exists(copies)) {
      EXPECT_TRUE(fs::is_empty(copies)) << "a local copy was left in " << copies;
    }
  }

  std::string folder;
  editEnv env;
};

TEST_F(ServerChangeUnit, AServerFileChangedDuringTheUploadIsNotReplaced) {
  const std::string original = "name: site\npassword: hunter2xyz\nport: 80\n";
  const std::string file = folder + "/site.yml";
  writeTreeFile(file, original);
  const std::string theirs = "name: site\npassword: hunter2xyz\nport: 81\n";
  // The lambda holds file and theirs by reference, and env keeps a plain pointer to the hook's
  // limiter, so all three have to outlive the save. The new text is 41 bytes long, just like the
  // original, so comparing sizes alone would miss the change.
  testing::blockHook hook([&] { writeTreeFile(file, theirs); });
  env.limiter = &hook.limiter;

  const std::string sha = sha256Hex(original);
  const ondriChangeAsk ask{folder,
                           "site.yml",
                           "name: site\npassword: hunter2xyz\nport: 8080\n",
                           sha,
                           static_cast<std::int64_t>(original.size()),
                           0};
  auto saved = ondriApplyRemote(context(), env, keyProfile(), ask);
  // Checked first, since a save that failed before the upload would also be an error but would
  // tell nothing about the check before publishing.
  ASSERT_TRUE(hook.ran) << "the upload never reached its data";
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, codes::editConflict) << saved.error().title;
  ASSERT_TRUE(saved.error().conflict);
  EXPECT_EQ(saved.error().conflict->currentSize, static_cast<std::int64_t>(theirs.size()));
  EXPECT_FALSE(saved.error().conflict->missing);
  EXPECT_EQ(readFile(file), theirs);
  expectNoLeftovers();

  // Without the other program the same save lands, keeping the file's mode.
  fs::permissions(file, fs::perms(0604));
  testing::blockHook quiet([] {});
  env.limiter = &quiet.limiter;
  // The ask only views its texts.
  const std::string theirSha = sha256Hex(theirs);
  // Digest and size now describe what the other program left on the server, so this ask starts
  // from the current file.
  const ondriChangeAsk again{folder,
                             "site.yml",
                             "name: site\npassword: hunter2xyz\nport: 8080\n",
                             theirSha,
                             static_cast<std::int64_t>(theirs.size()),
                             0};
  auto landed = ondriApplyRemote(context(), env, keyProfile(), again);
  ASSERT_TRUE(landed) << landed.error().code << " " << landed.error().title;
  EXPECT_TRUE(landed->saved);
  EXPECT_EQ(readFile(file), again.text);
  EXPECT_EQ(landed->sha256, sha256Hex(again.text));
  // 0604 lets others read but not the group, which usual umasks do not give a new file, so a
  // replacement with default permissions would be noticed.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0604));
  expectNoLeftovers();
}

TEST_F(ServerChangeUnit, NamesThisComputerCannotHoldAreRefusedBeforeConnecting) {
  profile nowhere = keyProfile();
  nowhere.port = testing::freeLoopbackPort();
  // One byte more than the 255 that common Linux file systems allow in a name.
  const std::string longName(256, 'a');
  const std::string anySha(64, 'a');
  const ondriChangeAsk ask{folder, longName, "x\n", anySha, 0, 0};
  auto refused = ondriApplyRemote(context(), env, nowhere, ask);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, codes::invalidName);
  EXPECT_EQ(refused.error().stage, "Edit file");
}

}  // namespace
}  // namespace tarvolin
