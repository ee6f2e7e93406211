// What a failed upload's problem says about its temporary file, before and
// after the clean-up, and which names the clean-up would ever touch.
#include <gtest/gtest.h>

#include <string>

#include "core/problem.h"
#include "transfer/sftp_files.h"

namespace tarvolin {
namespace {

// The 48 repeated letters give the name the length and alphabet uploadTempName accepts, as the
// second test pins down.
const std::string temp = "/srv/in/.tarvolin-" + std::string(48, 'a') + ".part";
// Only the base name appears here, not the /srv/in folder. The leading space lets the hint be
// appended straight after a finished sentence, as with removedNote.
const std::string hint = " Temporary file: .tarvolin-" + std::string(48, 'a') + ".part";
const std::string removedNote = " Tarvolin removed the unfinished upload from the server.";

// With removed set, the sentence about a possible leftover and any hints already present are cut
// before removedNote is added. With it unset, the text stays and gains the hint, unless the hint
// is there already. The case with two hints checks that both go, not just the first.
TEST(UploadCleanup, ProblemSaysWhetherTheTemporaryFileRemains) {
  struct reportCase {
    const char* what;
    std::string next;
    bool removed;
    std::string after;
  };
  const reportCase cases[] = {
      {"a stalled upload, removed",
       "No data moved for 2 minutes. Check the network and the server, then try again. The destination may "
       "hold a "
       "partial or temporary file.",
       true, "No data moved for 2 minutes. Check the network and the server, then try again." + removedNote},
      {"a stalled upload, not removed",
       "No data moved for 2 minutes. Check the network and the server, then try again. The destination may "
       "hold a "
       "partial or temporary file.",
       false,
       "No data moved for 2 minutes. Check the network and the server, then try again. The destination may "
       "hold a "
       "partial or temporary file." +
           hint},
      {"a hint already there, not removed", "Try again." + hint, false, "Try again." + hint},
      {"a hint already there, removed", "Try again." + hint + hint, true, "Try again." + removedNote},
      {"the other temporary sentence", "Reconnect. An unfinished transfer may leave a temporary file.", true,
       "Reconnect." + removedNote},
  };
  for (const auto& c : cases) {
    problem p = makeProblem("Transfer", "TRANSFER_STALLED", "t", c.next);
    reportUploadTemp(p, temp, c.removed);
    EXPECT_EQ(p.next, c.after) << c.what;
  }
  // A stopped upload whose temporary file went was never published: its card
  // says so instead of sending the person to look for a complete file.
  problem stopped = problems::transferCancelled();
  // A cancelled problem gets a whole new text here, not its old advice plus the note.
  reportUploadTemp(stopped, temp, true);
  EXPECT_EQ(stopped.next,
            "The upload was stopped before it was published, so the destination is as it was." + removedNote);
  // The replaced text must go with its own case parameter, and without the nextReworded mark, so
  // text and parameters stay in step.
  EXPECT_EQ(stopped.parameters.at("case").as_string(), "uploadRemoved");
  EXPECT_FALSE(stopped.parameters.as_object().contains("nextReworded"));
  problem kept = problems::transferCancelled();
  reportUploadTemp(kept, temp, false);
  EXPECT_EQ(
      kept.next,
      "Check the destination for a complete, partial or temporary file before sending it again." + hint);
  // A second report after a failed clean-up still names the file once.
  problem twice = makeProblem("Transfer", "TRANSFER_STALLED", "t", "Try again.");
  reportUploadTemp(twice, temp, false);
  reportUploadTemp(twice, temp, false);
  EXPECT_EQ(twice.next, "Try again." + hint);
}

// Accepted names are a leading dot, the tarvolin prefix, exactly 48 lower-case hex digits and
// .part. Lengths 40 and 64 fail on either side of 48, and 47 letters plus g has the right length
// but a character outside hex.
TEST(UploadCleanup, OnlyUploadTemporaryNamesAreEverTouched) {
  struct nameCase {
    std::string name;
    bool temporary;
  };
  const nameCase cases[] = {
      {".tarvolin-" + std::string(48, 'f') + ".part", true},
      {".tarvolin-" + std::string(40, '1') + ".part", false},
      {".tarvolin-" + std::string(64, '1') + ".part", false},
      {".tarvolin-" + std::string(48, 'A') + ".part", false},  // upper case
      {".tarvolin-" + std::string(48, 'a') + ".tmp", false},
      {"tarvolin-" + std::string(48, 'a') + ".part", false},
      {".tarvolin-" + std::string(47, 'a') + "g.part", false},
  };
  for (const auto& c : cases) EXPECT_EQ(uploadTempName(c.name), c.temporary) << c.name;
}

}  // namespace
}  // namespace tarvolin
