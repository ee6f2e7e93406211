// What a single-file upload answers when the server cannot do a step safely,
// against OpenSSH's sftp-server over pipes: without the atomic rename a
// replacement is refused before anything is written, and a temporary file the
// server will not remove after the publish is named in a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/problem_codes.h"
#include "sftp/pipe_server_test_support.h"
#include "tests/temp_folder.h"
#include "transfer/sftp_files.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;

class UploadRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sftp::sftpServerInstalled()) GTEST_SKIP() << "sftp-server is not installed";
    fs::create_directories(here());
    fs::create_directories(there());
    std::ofstream(here() / "page.html", std::ios::binary) << "<p>new</p>";
  }
  void TearDown() override { sftpd.stop(); }
  void start(std::vector<std::string> args) {
    sftp::pipeServerOptions o;
    o.args = std::move(args);
    ASSERT_NO_FATAL_FAILURE(sftpd.start(o));
  }
  fileOutcome upload(transferOptions& options) {
    return uploadWith(sftpd.wire(), (here() / "page.html").string(), there().string(), nullptr, nullptr,
                      options);
  }
  fs::path here() const { return root.path() + "/here"; }
  fs::path there() const { return root.path() + "/there"; }

  testing::tempFolder root{"tarvolin-upload-refusals-"};
  sftp::pipeServer sftpd;
};

// A server without the atomic rename could only replace by removing the old
// file first; the upload refuses instead, and nothing is written there.
TEST_F(UploadRefusals, AReplacementWithoutTheAtomicRenameIsRefusedUntouched) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  std::ofstream(there() / "page.html", std::ios::binary) << "<p>old</p>";
  sftpd->atomicRename = false;  // as a server that never announced it
  transferOptions options;
  options.overwrite = true;
  fileOutcome done = upload(options);
  ASSERT_TRUE(done.issue);
  EXPECT_EQ(done.issue->code, codes::safeReplaceUnavailable);
  EXPECT_FALSE(done.issue->warning);
  EXPECT_EQ(testing::readFile((there() / "page.html").string()), "<p>old</p>");
  EXPECT_EQ(namesIn(there().string()), std::vector<std::string>{"page.html"});
  EXPECT_EQ(options.leftover, "");
}

// The server publishes the file but refuses to remove its temporary name:
// the upload succeeded, with a warning that names the file left behind.
TEST_F(UploadRefusals, ATemporaryTheServerKeepsIsNamedInAWarning) {
  ASSERT_NO_FATAL_FAILURE(start({"-P", "remove"}));
  transferOptions options;
  fileOutcome done = upload(options);
  ASSERT_TRUE(done.issue);
  EXPECT_EQ(done.issue->code, codes::tempRemains);
  EXPECT_TRUE(done.issue->warning);
  EXPECT_EQ(done.path, (there() / "page.html").string());
  EXPECT_EQ(testing::readFile((there() / "page.html").string()), "<p>new</p>");
  std::vector<std::string> left;
  for (const auto& name : namesIn(there().string()))
    if (uploadTempName(name)) left.push_back(name);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(done.issue->next.find(left[0]), std::string::npos) << done.issue->next;
  EXPECT_EQ(testing::readFile((there() / left[0]).string()), "<p>new</p>");
}

}  // namespace
}  // namespace tarvolin
