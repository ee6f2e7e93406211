/*
 * Checks on short texts how secrets are hidden from the assistant and which of its proposals are
 * then held to touch them. ondriChangeMask gives the masked text and the hidden lines;
 * ondriChangeTouchesSecrets compares an original with a proposal. The file's name matters as well
 * as its text: .env is hidden whole, app.yml only where a line holds a secret. The last test
 * repeats the comparison under a context that was stopped beforehand.
 */
#include "assistant/proposed_change.h"

#include <gtest/gtest.h>

#include <string>

#include "assistant/secrets.h"

namespace tarvolin {
namespace {

const std::string changeMask(secretMask);
const std::string changeFile = "host: db\npassword: hunter2\nport: 5432\ntoken: abc123xyz\n";

TEST(proposedChange, maskedLinesAreTheLinesThatHideASecret) {
  const ondriMaskedText got = ondriChangeMask("app.yml", changeFile);
  // Lines count from 1, and each value becomes one mask whatever its length.
  EXPECT_EQ(got.maskedLines, (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(got.masked, "host: db\npassword: " + changeMask + "\nport: 5432\ntoken: " + changeMask + "\n");

  // A credential store: nothing to show, every line hidden.
  const ondriMaskedText store = ondriChangeMask(".env", "A=1\nB=2\nC=3");
  EXPECT_TRUE(store.masked.empty());
  EXPECT_EQ(store.maskedLines, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(proposedChange, aProposalMayChangeOnlyWhatTheAssistantSaw) {
  struct proposalCase {
    const char* what;
    std::string proposal;
    bool touches;
  };
  const proposalCase cases[] = {
      {"unchanged", changeFile, false},
      {"other lines changed, one added",
       "host: db2\npassword: hunter2\nport: 6543\ntoken: abc123xyz\ndebug: on\n", false},
      {"a masked line changed", "host: db\npassword: " + changeMask + "\nport: 5432\ntoken: abc123xyz\n",
       true},
      {"a masked line deleted", "host: db\nport: 5432\ntoken: abc123xyz\n", true},
      {"a masked line moved away", "host: db\nport: 5432\ntoken: abc123xyz\npassword: hunter2\n", true},
      {"a new line with the mask", changeFile + "api_key: " + changeMask + "\n", true},
  };
  for (const proposalCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ondriChangeTouchesSecrets(context(), "app.yml", changeFile, c.proposal), c.touches);
  }
  // A file without secrets takes any change but one that writes the mask.
  EXPECT_FALSE(ondriChangeTouchesSecrets(context(), "a.txt", "one\ntwo\n", "three\n"));
  EXPECT_TRUE(ondriChangeTouchesSecrets(context(), "a.txt", "one\ntwo\n", "one\n" + changeMask + "\n"));
  // A store hides every line: any change of a kept line counts.
  EXPECT_TRUE(ondriChangeTouchesSecrets(context(), ".env", "A=1\nB=2\n", "A=1\nB=3\n"));
  // Both hidden lines are kept as they were, and an added line without the mask does not count.
  EXPECT_FALSE(ondriChangeTouchesSecrets(context(), ".env", "A=1\nB=2\n", "A=1\nB=2\nC=3\n"));
}

TEST(proposedChange, whenTheDiffGivesUpAnyHiddenLineCounts) {
  std::stop_source stopped;
  // Requested before the context is made, so the diff meets the stop from its start.
  stopped.request_stop();
  const context cancelled(stopped.get_token());
  EXPECT_TRUE(ondriChangeTouchesSecrets(cancelled, "app.yml", changeFile, "host: other\n"));
  EXPECT_FALSE(ondriChangeTouchesSecrets(cancelled, "a.txt", "one\n", "two\n"));
  // Finding the mask in the proposal needs neither a diff nor a hidden line in the original.
  EXPECT_TRUE(ondriChangeTouchesSecrets(cancelled, "a.txt", "one\n", changeMask + "\n"));
}

}  // namespace
}  // namespace tarvolin
