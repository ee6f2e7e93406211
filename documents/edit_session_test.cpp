// Edit sessions against a real sshd with small limits: which names and bytes
// count as programs, the size edge, the registry's limit, what an upload
// forbids while it runs, and a status poll that answers while another poll
// hashes.
#include "documents/edit_session.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/problem_codes.h"
#include "tests/block_hook.h"
#include "tests/sshd_fixture_test_session.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Just the last extension counts, once trailing dots and blanks are gone: "app.AppImage. . " is
// still a program, while "x." has no extension left. A bare "js" without a dot is no program
// either, nor is a name whose program extension stands before a backslash, as in "a.sh\\b.txt".
TEST(EditNames, ProgramsByNameInAnyCaseAndWithTrailingDotsOrBlanks) {
  struct nameCase {
    std::string_view name;
    bool unsafe;
  };
  const nameCase cases[] = {
      {"setup.EXE", true},          {"run.Bat", true},         {"a.appref-ms", true},  {"tool.py", true},
      {"deploy.sh", true},          {"x.desktop", true},       {"page.HTML", true},    {"logo.svg", true},
      {"app.AppImage. . ", true},   {"lib.so", true},          {"notes.txt", false},   {"Makefile", false},
      {".bashrc", false},           {"archive.tar.gz", false}, {"a.sh\\b.txt", false}, {"js", false},
      {"c:\\dir.exe\\file", false}, {"report.pdf", false},     {"x.", false},          {"image.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(editUnsafeName(c.name), c.unsafe) << c.name;
}

TEST(EditNames, ProgramsByTheirFirstBytes) {
  struct bytesCase {
    std::string bytes;
    bool program;
  };
  // The ELF literals are split after "\x7f" because E is a hexadecimal digit and would otherwise
  // be read as part of the escape. The last case holds three of the four ELF bytes, so a cut-off
  // signature must not match, and the empty case asks for an answer without any byte to read.
  const bytesCase cases[] = {
      {"#!/bin/sh\n", true},
      {std::string("\x7f"
                   "ELF",
                   4),
       true},
      {"MZ\x90", true},
      {"\xfe\xed\xfa\xce", true},
      {"\xcf\xfa\xed\xfe", true},
      {"\xca\xfe\xba\xbe", true},
      {"# a comment\n", false},
      {" #!/bin/sh", false},
      {"ELF", false},
      {"", false},
      {"\x7f"
       "EL",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(editProgramBytes(c.bytes), c.program) << c.bytes;
  // A colon and a Windows device name are ordinary here. The refused names are the parent folder,
  // a path of two parts, and 256 characters, one more than the 255 bytes that common Linux file
  // systems allow in a name.
  EXPECT_TRUE(editLocalName("12:30.log"));
  EXPECT_TRUE(editLocalName("aux.c"));
  EXPECT_FALSE(editLocalName(".."));
  EXPECT_FALSE(editLocalName("a/b"));
  EXPECT_FALSE(editLocalName(std::string(256, 'a')));
}

class EditSessionsUnit : public testing::sshdSessionTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the server and the settings used below come from it. The
    // environment gets no limiter, opener or clock, so transfers run without a speed limit and
    // times come from the system clock.
    sshdSessionTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(trust());
    folder = server->accountFolder("share");
    env.settingsFolder = data;
    env.ssh = setup;
  }

  void serverFile(const std::string& name, const std::string& content) {
    const std::string path = folder + "/" + name;
    writeFile(path, content);
    // The test process creates the file, so it is handed to the account that the SSH session logs
    // in as. Giving a file to another user needs privileges on Linux. An assertion that fails in
    // this helper ends the helper, not the calling test.
    struct passwd* pw = ::getpwnam(testing::sshTestUser);
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(::lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
  }

  editRequest startOf(const std::string& name) {
    editRequest r;
    r.account = keyProfile();
    r.path = folder;
    r.name = name;
    r.kind = itemKind::file;
    // The tab is part of what identifies a session: starting the same file again under this id
    // returns the existing session, while another id asks for a new one.
    r.connectionId = "tab-1";
    return r;
  }

  editRequest idOf(const editAnswer& a) {
    editRequest r;
    // An answer without a session gives an empty id rather than reading an empty optional.
    r.id = a.edit ? a.edit->id : "";
    r.connectionId = "tab-1";
    return r;
  }

  // Builds the path from the layout settings folder, "edit", session id, file name. The answer
  // must hold a session, as it is dereferenced unchecked.
  std::string copyOf(const editAnswer& a) { return data + "/edit/" + a.edit->id + "/" + a.edit->name; }

  std::string folder;
  editEnv env;
};

TEST_F(EditSessionsUnit, TheSizeEdgeAndTheRegistryLimit) {
  editLimits lim;
  // Two sessions and 1000 bytes keep both limits within reach: 1000 bytes must pass and 1001 must
  // fail.
  lim.sessions = 2;
  lim.maxBytes = 1000;
  editSessions edits(lim);
  serverFile("exact.txt", std::string(1000, 'a'));
  serverFile("over.txt", std::string(1001, 'b'));
  serverFile("second.txt", "2");
  serverFile("third.txt", "3");

  auto exact = edits.start(env, context(), startOf("exact.txt"));
  ASSERT_FALSE(exact.error) << exact.error->code << " " << exact.error->title;
  auto over = edits.start(env, context(), startOf("over.txt"));
  ASSERT_TRUE(over.error);
  EXPECT_EQ(over.error->code, codes::editTooLarge);
  // This start also shows that the refused file took up no place: with "exact.txt" it makes two
  // sessions, which fills the registry for the next start.
  ASSERT_FALSE(edits.start(env, context(), startOf("second.txt")).error);

  auto full = edits.start(env, context(), startOf("third.txt"));
  ASSERT_TRUE(full.error);
  EXPECT_EQ(full.error->code, codes::editLimit);
  EXPECT_EQ(full.error->next, "Close one of the 2 files in Editing, then try again.");
  // A file already open is still answered with its session.
  auto again = edits.start(env, context(), startOf("exact.txt"));
  ASSERT_FALSE(again.error);
  EXPECT_EQ(again.edit->id, exact.edit->id);
  // The same file on another tab is another session, and the registry is full.
  auto otherTab = startOf("exact.txt");
  otherTab.connectionId = "tab-2";
  auto refused = edits.start(env, context(), otherTab);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, codes::editLimit);
  std::size_t folders = 0;
  for (const auto& e : fs::directory_iterator(data + "/edit")) {
    (void)e;
    ++folders;
  }
  EXPECT_EQ(folders, 2u) << "refused starts leave no folder";

  // A copy that grew past the limit counts as changed and cannot go up.
  writeFile(copyOf(exact), std::string(1001, 'c'));
  auto status = edits.status(env);
  ASSERT_TRUE(status.edits);
  ASSERT_EQ(status.edits->size(), 2u);
  // The order of the sessions in the answer is not relied on, so the one wanted is picked by its
  // id.
  const editSession& first =
      (*status.edits)[0].id == exact.edit->id ? (*status.edits)[0] : (*status.edits)[1];
  EXPECT_TRUE(first.changed);
  EXPECT_FALSE(first.missing);
  auto up = edits.upload(env, context(), idOf(exact));
  ASSERT_TRUE(up.error);
  EXPECT_EQ(up.error->code, codes::editTooLarge);
}

TEST_F(EditSessionsUnit, WhileAnUploadRunsTheSessionCannotBeSavedClosedOrUploadedAgain) {
  editSessions edits;
  serverFile("big.txt", std::string(300000, 'x'));
  auto started = edits.start(env, context(), startOf("big.txt"));
  ASSERT_FALSE(started.error) << started.error->code;
  // The edit keeps the length at 300000 bytes, so the old and new versions differ in content but
  // not in size.
  writeFile(copyOf(started), std::string(300000, 'y'));

  // The answers are collected inside the hook and checked after the upload, because a failed
  // assertion in the lambda would leave the lambda alone and not the test.
  editAnswer duringStatus, duringWrite, duringClose, duringUpload;
  editRequest save = idOf(started);
  save.save.text = "z";
  save.save.lineEnding = "LF";
  // Even a forced save has to be refused while the upload runs.
  save.save.force = true;
  testing::blockHook hook([&] {
    duringStatus = edits.status(env);
    duringWrite = edits.write(env, context(), save);
    duringClose = edits.close(env, idOf(started));
    duringUpload = edits.upload(env, context(), idOf(started));
  });
  // The limiter is set after the start, so the hook meets the upload and not the download before
  // it.
  env.limiter = &hook.limiter;
  auto up = edits.upload(env, context(), idOf(started));
  // Checked first, because without a run of the hook the collected answers would be empty and the
  // checks on them would mean nothing.
  ASSERT_TRUE(hook.ran);
  ASSERT_FALSE(up.error) << up.error->code << " " << up.error->title;
  EXPECT_FALSE(up.edit->uploading);
  EXPECT_FALSE(up.edit->changed);

  ASSERT_TRUE(duringStatus.edits);
  ASSERT_EQ(duringStatus.edits->size(), 1u);
  EXPECT_TRUE(duringStatus.edits->front().uploading);
  ASSERT_TRUE(duringWrite.error);
  EXPECT_EQ(duringWrite.error->code, codes::busy);
  EXPECT_EQ(duringWrite.error->next, "Wait for the upload to finish, then save again.");
  ASSERT_TRUE(duringClose.error);
  EXPECT_EQ(duringClose.error->next, "Wait for the upload to finish, then close it.");
  ASSERT_TRUE(duringUpload.error);
  EXPECT_EQ(duringUpload.error->title, "The file is already uploading");
  EXPECT_EQ(readFile(folder + "/big.txt"), std::string(300000, 'y'));
  EXPECT_EQ(readFile(copyOf(started)), std::string(300000, 'y')) << "the refused save wrote nothing";
  // Closing was refused during the upload and has to work afterwards, so the finished upload must
  // have released the session.
  EXPECT_FALSE(edits.close(env, idOf(started)).error);
}

TEST_F(EditSessionsUnit, APollAnswersWhileAnotherPollHashes) {
  editSessions edits;
  serverFile("one.txt", "1");
  serverFile("two.txt", "2");
  auto one = edits.start(env, context(), startOf("one.txt"));
  auto two = edits.start(env, context(), startOf("two.txt"));
  ASSERT_FALSE(one.error);
  ASSERT_FALSE(two.error);
  writeFile(copyOf(one), "changed one");
  writeFile(copyOf(two), "changed two");

  // The first poll stops before its first hash until a second poll has
  // answered; a poll that waited for the first one's lock or hash would
  // never answer.
  std::size_t hashes = 0;
  std::optional<editAnswer> second;
  bool secondInTime = false;
  env.hashing = [&](const std::string&) {
    // Only the first hash starts the second poll; the call for the other copy just counts and
    // returns.
    if (++hashes != 1) return;
    editEnv inner = env;
    // The second poll counts into the same total. The first poll brings it to 2, one per copy, so
    // any hash by the second would show as 3 or more. It must therefore leave even the copy whose
    // hashing has not begun to the first poll.
    inner.hashing = [&](const std::string&) { ++hashes; };
    // The first poll's thread is held in this callback, so the second needs its own. The async
    // policy guarantees one; a deferred call would never become ready in the timed wait.
    auto answered = std::async(std::launch::async, [&] { return edits.status(inner); });
    secondInTime = answered.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    if (secondInTime) second = answered.get();
  };
  auto first = edits.status(env);
  ASSERT_TRUE(secondInTime);
  ASSERT_TRUE(second && second->edits);
  EXPECT_EQ(second->edits->size(), 2u);
  EXPECT_EQ(hashes, 2u) << "each copy was hashed once, by the first poll only";
  for (const auto& s : *second->edits) EXPECT_FALSE(s.changed) << "the last known state while it is hashed";
  ASSERT_TRUE(first.edits);
  for (const auto& s : *first.edits) EXPECT_TRUE(s.changed) << s.name;
}

}  // namespace
}  // namespace tarvolin
