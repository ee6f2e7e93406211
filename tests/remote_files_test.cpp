// Server item changes and duplicates against a real sshd (its SFTP subsystem
// also with single requests refused) and vsftpd: existing names never
// replaced, only empty folders removed, links and changed items refused, what
// FTP allows, and duplicates made by the server in ranges or through this
// computer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "core/bandwidth.h"
#include "core/problem_codes.h"
#include "files/local_copy.h"
#include "files/remote_duplicate.h"
#include "files/remote_items.h"
#include "servers/connect.h"
#include "tests/scoped_env.h"
#include "tests/sshd_fixture_test_session.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"

namespace tarvolin {
namespace {
using testing::namesIn;
using testing::writeTreeFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives `path` and everything below it to `user`, so that the server's
// sessions may rename, move and remove what the test made as root.
void giveTo(const std::string& path, const char* user) {
  struct passwd* pw = ::getpwnam(user);
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(::lchown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
  if (fs::is_directory(fs::symlink_status(path))) {
    for (const auto& e : fs::recursive_directory_iterator(path))
      ASSERT_EQ(::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
}

testing::sshdOptions withSFTPOptions(std::string options) {
  testing::sshdOptions o;
  o.sftpOptions = std::move(options);
  return o;
}

struct expected {
  std::string_view code;  // empty: success
  std::string stage = {};
  std::string title = {};
};

void expectProblem(const std::optional<problem>& got, const expected& want, const std::string& what) {
  if (want.code.empty()) {
    EXPECT_FALSE(got.has_value()) << what << ": "
                                  << (got ? got->code + " " + got->stage + " " + got->title : "");
    return;
  }
  ASSERT_TRUE(got.has_value()) << what;
  EXPECT_EQ(got->code, want.code) << what << ": " << got->title;
  if (!want.stage.empty()) {
    EXPECT_EQ(got->stage, want.stage) << what;
  }
  if (!want.title.empty()) {
    EXPECT_EQ(got->title, want.title) << what;
  }
}

class RemoteItems : public testing::sshdSessionTest {
 protected:
  void SetUp() override { start({}); }
  void start(const testing::sshdOptions& opts) {
    startServer("data", opts);
    ASSERT_NO_FATAL_FAILURE(trust());
    env.ssh = setup;
    root = server->accountFolder("items");
  }
  remoteItemRequest item(std::string action, std::string name, std::string kind) const {
    remoteItemRequest r;
    r.action = std::move(action);
    r.path = root;
    r.name = std::move(name);
    r.kind = *fields::fromWord<itemKind>(kind);
    r.account = keyProfile();
    return r;
  }
  std::optional<problem> change(const remoteItemRequest& r) {
    if (r.action == "mkdir-remote") return mkdirRemote(env, context(), r);
    if (r.action == "move-remote") return moveRemoteEntry(env, context(), r);
    return changeRemoteEntry(env, context(), r);
  }
  std::string at(const std::string& name) const { return root + "/" + name; }

  remoteItemEnv env;
  std::string root;
};

TEST_F(RemoteItems, NewFoldersAreMadeOnceBelowTheCleanedParent) {
  auto make = item("mkdir-remote", "reports", "");
  expectProblem(change(make), {}, "new folder");
  EXPECT_TRUE(fs::is_directory(at("reports")));
  expectProblem(change(make), {codes::destinationExists, "Create folder", "This name is already in use"},
                "again");

  auto untidy = make;
  untidy.path = root + "/./reports/";
  untidy.name = "2026";
  expectProblem(change(untidy), {}, "a parent with '.' and a trailing '/'");
  EXPECT_TRUE(fs::is_directory(at("reports/2026")));

  for (const std::string bad : {".hidden", " padded", "a/b", "a\\b", "tab\there"}) {
    auto r = make;
    r.name = bad;
    expectProblem(change(r), {codes::invalidFolderName, "Create folder"}, bad);
  }
  for (const std::string& bad : {std::string("relative"), std::string(""), root + "\nDELE x"}) {
    auto r = make;
    r.path = bad;
    expectProblem(change(r), {codes::invalidPath, "Create folder", "Open the parent folder first"}, bad);
  }
}

TEST_F(RemoteItems, RenamesNeverReplaceAndAnUnchangedNameSendsNothing) {
  writeTreeFile(at("a.txt"), "a");
  writeTreeFile(at("b.txt"), "b");
  fs::create_directory(at("folder"));
  giveTo(root, testing::sshTestUser);

  auto onto = item("rename-remote", "a.txt", "file");
  onto.newName = "b.txt";
  expectProblem(change(onto),
                {codes::destinationExists, "Rename item", "A file with this name already exists"},
                "onto an existing file");
  onto.newName = "folder";
  expectProblem(change(onto), {codes::destinationExists, "Rename item"}, "onto an existing folder");
  EXPECT_EQ(readAll(at("a.txt")), "a");
  EXPECT_EQ(readAll(at("b.txt")), "b");

  auto same = item("rename-remote", "a.txt", "file");
  same.newName = "a.txt";
  expectProblem(change(same), {}, "unchanged name");

  auto fine = item("rename-remote", "folder", "folder");
  fine.newName = "renamed: ok?";  // a server name need not be portable
  expectProblem(change(fine), {}, "folder rename");
  EXPECT_TRUE(fs::is_directory(at("renamed: ok?")));

  auto badName = item("rename-remote", "a.txt", "file");
  badName.newName = ".a";
  expectProblem(change(badName), {codes::invalidName, "Rename item"}, "new name with a leading dot");
}

TEST_F(RemoteItems, DeletesRemoveOneFileOrOneEmptyFolder) {
  fs::create_directories(at("full/inner"));
  writeTreeFile(at("full/inner/keep.txt"), "keep");
  fs::create_directory(at("empty"));
  writeTreeFile(at("gone.txt"), "x");
  giveTo(root, testing::sshTestUser);

  expectProblem(change(item("delete-remote", "full", "folder")),
                {codes::folderNotEmpty, "Delete item", "This folder contains items"}, "non-empty folder");
  EXPECT_EQ(readAll(at("full/inner/keep.txt")), "keep");
  expectProblem(change(item("delete-remote", "empty", "folder")), {}, "empty folder");
  expectProblem(change(item("delete-remote", "gone.txt", "file")), {}, "file");
  EXPECT_EQ(namesIn(root), std::vector<std::string>{"full"});
  expectProblem(change(item("delete-remote", "gone.txt", "file")), {codes::sftpPathNotFound, "Delete item"},
                "already gone");
}

// Linux holds names with control characters and uploads keep them, so an
// item named so can be renamed, moved and deleted over SFTP; a new name
// still may not hold one.
TEST_F(RemoteItems, NamesWithControlCharactersCanBeChangedButNotGiven) {
  writeTreeFile(at("two\nlines.txt"), "a");
  writeTreeFile(at("tab\tfile"), "b");
  fs::create_directory(at("bell\afolder"));
  fs::create_directory(at("into"));
  giveTo(root, testing::sshTestUser);

  auto rename = item("rename-remote", "two\nlines.txt", "file");
  rename.newName = "one line.txt";
  expectProblem(change(rename), {}, "renamed to a plain name");
  EXPECT_EQ(readAll(at("one line.txt")), "a");

  auto move = item("move-remote", "bell\afolder", "folder");
  move.destination = at("into");
  expectProblem(change(move), {}, "moved");
  EXPECT_TRUE(fs::is_directory(at("into/bell\afolder")));

  expectProblem(change(item("delete-remote", "tab\tfile", "file")), {}, "deleted");
  EXPECT_EQ(namesIn(root), (std::vector<std::string>{"into", "one line.txt"}));

  auto given = item("rename-remote", "one line.txt", "file");
  given.newName = "two\nlines.txt";
  expectProblem(change(given), {codes::invalidName, "Rename item"}, "a new name with a line feed");
  EXPECT_EQ(readAll(at("one line.txt")), "a");
}

TEST_F(RemoteItems, LinksAndItemsOfAnotherKindAreNeverTouched) {
  writeTreeFile(at("real.txt"), "real");
  fs::create_directory(at("dir"));
  fs::create_symlink("real.txt", at("link.txt"));
  fs::create_symlink("dir", at("dirlink"));
  giveTo(root, testing::sshTestUser);

  std::vector<remoteItemRequest> refused;
  for (const char* action : {"rename-remote", "delete-remote", "move-remote"}) {
    auto r = item(action, "link.txt", "file");
    r.newName = "other.txt";
    r.destination = at("dir");
    refused.push_back(r);
    auto kind = item(action, "real.txt", "folder");
    kind.newName = "other";
    kind.destination = at("dir");
    refused.push_back(kind);
  }
  for (const auto& r : refused) {
    const std::string stage = r.action == "rename-remote" ? "Rename item"
                              : r.action == "move-remote" ? "Move item"
                                                          : "Delete item";
    expectProblem(change(r), {codes::entryChanged, stage, "The item has changed"}, r.action + " " + r.name);
  }
  EXPECT_EQ(namesIn(root), (std::vector<std::string>{"dir", "dirlink", "link.txt", "real.txt"}));
  EXPECT_EQ(fs::read_symlink(at("link.txt")), "real.txt");
}

TEST_F(RemoteItems, MovesGoIntoRealFoldersAndNeverReplace) {
  writeTreeFile(at("report.pdf"), "mine");
  fs::create_directories(at("archive"));
  fs::create_directories(at("taken"));
  writeTreeFile(at("taken/report.pdf"), "theirs");
  fs::create_symlink("archive", at("archive-link"));
  giveTo(root, testing::sshTestUser);

  auto move = item("move-remote", "report.pdf", "file");
  move.destination = at("archive-link");
  expectProblem(change(move), {codes::folderRequired, "Move item", "Choose an existing folder"},
                "into a link");
  move.destination = at("taken");
  expectProblem(change(move), {codes::destinationExists, "Move item"}, "onto an existing name");
  EXPECT_EQ(readAll(at("taken/report.pdf")), "theirs");
  move.destination = root;
  expectProblem(change(move), {}, "into its own folder");
  move.destination = at("missing");
  expectProblem(change(move), {codes::sftpPathNotFound, "Move item"}, "into a missing folder");
  move.destination = at("archive/");
  expectProblem(change(move), {codes::invalidDestination, "Move item"}, "an unclean destination");
  move.destination = at("archive");
  expectProblem(change(move), {}, "into a folder");
  EXPECT_EQ(readAll(at("archive/report.pdf")), "mine");
  EXPECT_FALSE(fs::exists(at("report.pdf")));
}

// The server's SFTP subsystem refuses single requests with "permission
// denied": each change answers that, and nothing changed.
class RemoteItemsDenied : public RemoteItems {
 protected:
  void SetUp() override { start(withSFTPOptions("-P mkdir,rename,remove,rmdir,posix-rename")); }
};

TEST_F(RemoteItemsDenied, RefusedRequestsAnswerPermissionDeniedAndChangeNothing) {
  writeTreeFile(at("a.txt"), "a");
  fs::create_directories(at("empty"));
  fs::create_directories(at("full"));
  writeTreeFile(at("full/x"), "x");
  giveTo(root, testing::sshTestUser);
  auto rename = item("rename-remote", "a.txt", "file");
  rename.newName = "b.txt";
  auto move = item("move-remote", "a.txt", "file");
  move.destination = at("empty");
  const std::vector<std::pair<remoteItemRequest, std::string>> cases = {
      {item("mkdir-remote", "new", ""), "Create folder"},
      {rename, "Rename item"},
      {move, "Move item"},
      {item("delete-remote", "a.txt", "file"), "Delete item"},
      {item("delete-remote", "empty", "folder"), "Delete item"},
      // A refusal is not taken for contents: status 3 is no "failure".
      {item("delete-remote", "full", "folder"), "Delete item"},
  };
  for (const auto& [r, stage] : cases)
    expectProblem(change(r), {codes::sftpPermissionDenied, stage}, r.action + " " + r.name);
  EXPECT_EQ(namesIn(root), (std::vector<std::string>{"a.txt", "empty", "full"}));
}

// Server duplicates over SFTP.
class RemoteDuplicates : public RemoteItems {
 protected:
  duplicateDone duplicate(const remoteItemRequest& d, transferProgress& progress, std::string& folder) {
    duplicateEnv de{setup, nullptr, nullptr, lim};
    return duplicateRemote(de, context(), progress, d, folder);
  }
  remoteItemRequest request(std::string name) const {
    remoteItemRequest d;
    d.path = root;
    d.name = std::move(name);
    d.kind = itemKind::file;
    d.account = keyProfile();
    return d;
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& name : namesIn(root)) {
      if (name.starts_with(".tarvolin-")) found.push_back(name);
    }
    return found;
  }
  duplicateLimits lim;
};

TEST_F(RemoteDuplicates, TheServerCopiesInRangesUnderFreeCopyNames) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>(i * 31 + i / 7));
  writeTreeFile(at("report.pdf"), data);
  ASSERT_EQ(::chmod(at("report.pdf").c_str(), 0640), 0);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("report.pdf").c_str(), times, 0), 0);
  giveTo(root, testing::sshTestUser);
  lim.serverCopyRange = 65536;  // four ranges, the last one short

  const std::vector<std::pair<std::string, std::string>> rounds = {
      {"en", "report copy.pdf"}, {"en", "report copy 2.pdf"}, {"da", "report (kopi).pdf"}};
  for (const auto& [naming, name] : rounds) {
    transferProgress progress;
    std::string folder;
    auto d = request("report.pdf");
    d.copyNaming = *fields::fromWord<copyLanguage>(naming);
    duplicateDone made = duplicate(d, progress, folder);
    ASSERT_FALSE(made.issue) << made.issue->code << " " << made.issue->title;
    EXPECT_EQ(made.created, at(name));
    EXPECT_TRUE(made.server);
    EXPECT_EQ(folder, root);
    EXPECT_EQ(progress.snapshot().bytes, data.size());
    EXPECT_TRUE(readAll(at(name)) == data) << name;
    struct stat st {};
    ASSERT_EQ(::stat(at(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtime, 1500000000);
  }
  EXPECT_EQ(temporaries(), std::vector<std::string>{});

  // Into another folder the copy keeps its name while it is free.
  fs::create_directory(at("elsewhere"));
  giveTo(at("elsewhere"), testing::sshTestUser);
  transferProgress progress;
  std::string folder;
  auto d = request("report.pdf");
  d.destination = at("elsewhere");
  duplicateDone made = duplicate(d, progress, folder);
  ASSERT_FALSE(made.issue);
  EXPECT_EQ(made.created, at("elsewhere/report.pdf"));
  EXPECT_EQ(folder, at("elsewhere"));

  d.onConflict = conflictChoice::fail;
  made = duplicate(d, progress, folder);
  expectProblem(made.issue, {codes::destinationExists, "Check destination"}, "fail on a taken name");
}

// Names the server holds though other systems would refuse them: the copy
// takes a copy name of the same kind, never a refusal that blames the source.
TEST_F(RemoteDuplicates, NamesTheServerHoldsGetCopyNamesOfTheirKind) {
  const std::pair<std::string, std::string> serverNames[] = {
      {"12:30.log", "12:30 copy.log"}, {"aux.tar.gz", "aux.tar copy.gz"}, {"notes.", "notes copy."}};
  std::vector<std::string> want;
  for (const auto& [name, copy] : serverNames) {
    writeTreeFile(at(name), name);
    want.push_back(name);
    want.push_back(copy);
  }
  giveTo(root, testing::sshTestUser);
  for (const auto& [name, copy] : serverNames) {
    transferProgress progress;
    std::string folder;
    duplicateDone made = duplicate(request(name), progress, folder);
    ASSERT_FALSE(made.issue) << name << ": " << made.issue->code << " " << made.issue->title;
    EXPECT_EQ(made.created, at(copy));
    EXPECT_EQ(readAll(at(copy)), name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(namesIn(root), want);
}

TEST_F(RemoteDuplicates, OnlyRegularFilesIntoRealFolders) {
  writeTreeFile(at("real.txt"), "x");
  fs::create_directory(at("dir"));
  fs::create_symlink("real.txt", at("link.txt"));
  fs::create_symlink("dir", at("dirlink"));
  giveTo(root, testing::sshTestUser);
  struct testCase {
    std::string name, kind, destination, onConflict;
    expected want;
  };
  const std::vector<testCase> cases = {
      {"dir", "folder", "", "", {codes::duplicateFilesOnly, "Duplicate"}},
      {"dir", "file", "", "", {codes::duplicateFilesOnly, "Duplicate"}},
      {"link.txt", "file", "", "", {codes::duplicateFilesOnly, "Duplicate"}},
      {"real.txt", "file", at("dirlink"), "", {codes::folderRequired, "Duplicate"}},
      {"real.txt", "file", at("dir/"), "", {codes::invalidDestination, "Duplicate"}},
      {"real.txt", "file", "", "replace", {codes::copyInvalid, "Duplicate"}},
      {"../real.txt", "file", "", "", {codes::copyInvalid, "Duplicate"}},
      {"missing.txt", "file", "", "", {codes::sftpPathNotFound, "Duplicate"}},
  };
  for (const auto& c : cases) {
    transferProgress progress;
    std::string folder;
    auto d = request(c.name);
    d.kind = *fields::fromWord<itemKind>(c.kind);
    d.destination = c.destination;
    d.onConflict = *fields::fromWord<conflictChoice>(c.onConflict);
    expectProblem(duplicate(d, progress, folder).issue, c.want, c.name + " " + c.kind + " " + c.destination);
  }
  EXPECT_EQ(namesIn(root), (std::vector<std::string>{"dir", "dirlink", "link.txt", "real.txt"}));
}

// A large sparse file copied by the server in small ranges under a stall
// limit far shorter than the whole copy (the server writes every zero of it):
// each answered range counts as progress, so the job completes. The ranges
// are small and the limit a few seconds, so that only a copy whose progress
// is not counted per range runs into it: one range, or the steps before the
// first and after the last, never take that long even on a loaded machine.
TEST_F(RemoteDuplicates, ALargeServerCopyIsNeverTakenForStalled) {
  // In memory: on a shared disk, the writeback of what the copy writes could
  // hold one range past the limit when other tests loaded the machine.
  std::optional<testing::tempFolder> memory;
  if (fs::is_directory("/dev/shm")) {
    testing::scopedEnv inMemory("TMPDIR", "/dev/shm");
    memory.emplace("tarvolin-test-copy-");
  }
  const std::string folder = memory ? memory->path() : root;
  // Large enough that, even in memory, the whole copy lasts a few times the limit.
  const std::uint64_t size = std::uint64_t{4} << 30;
  { std::ofstream(folder + "/big.bin", std::ios::binary) << "head"; }
  fs::resize_file(folder + "/big.bin", size);
  giveTo(folder, testing::sshTestUser);
  lim.serverCopyRange = std::uint64_t{256} << 10;
  // The copy's session is signed in before the job starts, as a tab's kept
  // session is: a busy machine can take longer over a sign-in than this short
  // stall limit, and the sign-in is not what this test is about.
  sftp::sessionPool kept;
  sftp::sshSetup pooled = setup;
  pooled.pool = &kept;
  ASSERT_FALSE(sftp::openSession(pooled, context(), keyProfile(), std::chrono::seconds(60),
                                 [](sftp::wire&) { return std::optional<problem>{}; }));
  ASSERT_EQ(kept.idle(), 1u);
  activeTransfers running;
  duplicateEnv de{pooled, nullptr, nullptr, lim};
  copyEnv job;
  job.running = &running;
  job.lim.stall = std::chrono::seconds(2);
  bool server = false;
  remoteItemRequest big = request("big.bin");
  big.path = folder;
  copyAnswer done =
      runCopyJob(job, context(), "big", "Duplicate", [&](const context& work, transferProgress& progress) {
        copyAnswer out;
        std::string made;
        duplicateDone copied = duplicateRemote(de, work, progress, big, made);
        server = copied.server;
        out.error = copied.issue;
        out.destination = made;
        return out;
      });
  ASSERT_FALSE(done.error) << done.error->code << " " << done.error->title;
  EXPECT_TRUE(server);
  EXPECT_EQ(fs::file_size(folder + "/big copy.bin"), size);
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"big copy.bin", "big.bin"}));
}

// A server whose SFTP subsystem refuses copy-data or hard links does not
// announce them. Without copy-data the file goes down into a private folder
// here and up again under a free name; without hard links the upload cannot
// publish without replacing, so nothing is made. Either way nothing stays in
// the temporary folder or on the server.
class RemoteDuplicatesRefused : public RemoteDuplicates, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    start(withSFTPOptions(GetParam()));
    // Set after the server starts, so that only the duplicate's own folder
    // could ever stand in it.
    tmpdir.emplace("TMPDIR", scratch.path());
  }
  void TearDown() override { tmpdir.reset(); }
  // Not under the duplicate folders' own prefix: another engine starting
  // meanwhile sweeps such folders when no engine holds their lock.
  testing::tempFolder scratch{"tarvolin-test-scratch-"};
  std::optional<testing::scopedEnv> tmpdir;
};

TEST_P(RemoteDuplicatesRefused, TheCopyGoesThroughThisComputerOrNowhere) {
  const bool throughHere = std::string(GetParam()) == "-P copy-data";
  std::string data(300000, 'q');
  writeTreeFile(at("notes.txt"), data);
  writeTreeFile(at("notes copy.txt"), "older copy");
  ASSERT_EQ(::chmod(at("notes.txt").c_str(), 0600), 0);
  giveTo(root, testing::sshTestUser);
  transferProgress progress;
  std::string folder;
  duplicateDone made = duplicate(request("notes.txt"), progress, folder);
  EXPECT_FALSE(made.server);
  if (throughHere) {
    ASSERT_FALSE(made.issue) << made.issue->code << " " << made.issue->title;
    EXPECT_EQ(made.created, at("notes copy 2.txt"));
    EXPECT_TRUE(readAll(at("notes copy 2.txt")) == data);
    EXPECT_EQ(fs::status(at("notes copy 2.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(progress.snapshot().bytes, 2 * data.size());
    EXPECT_EQ(progress.snapshot().total, 2 * data.size());
  } else {
    expectProblem(made.issue, {codes::safeUploadUnavailable}, GetParam());
    EXPECT_EQ(made.created, "");
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"notes copy.txt", "notes.txt"}));
  }
  EXPECT_EQ(readAll(at("notes copy.txt")), "older copy");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Requests, RemoteDuplicatesRefused, ::testing::Values("-P copy-data", "-P hardlink"));

// What FTP allows, on a tab's connection to vsftpd (LIST, which leaves out
// names that begin with a dot) and pure-ftpd (MLSD).
class RemoteFTP : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pure-ftpd") {
      if (testing::pureFtpdProgram().empty()) GTEST_SKIP() << "pure-ftpd is not installed";
      server = testing::startPureFtpd();
    } else {
      server = testing::startVsftpd();
    }
    ASSERT_NE(server, nullptr);
    account.protocol = "ftp";
    account.host = "127.0.0.1";
    account.port = server->port();
    account.user = testing::ftpTestUser;
    auto conn = std::make_shared<remoteConn>();
    conn->account = account.checked().first;
    conn->password = testing::ftpTestPassword;
    conns.storeConn("", conn);
    env.ftp = &connect;
    root = server->root();
  }
  void TearDown() override { conns.storeConn("", nullptr); }
  remoteItemRequest item(std::string action, std::string name, std::string kind) const {
    remoteItemRequest r;
    r.action = std::move(action);
    r.path = root;
    r.name = std::move(name);
    r.kind = *fields::fromWord<itemKind>(kind);
    r.account = account;
    return r;
  }
  std::string at(const std::string& name) const { return root + "/" + name; }

  std::unique_ptr<testing::ftpTestServer> server;
  profile account;
  remoteConns conns;
  testing::tempFolder settings;
  connectEnv connect{conns, settings.path(), {}, {}, {}, {}, {}, {}};
  remoteItemEnv env;
  std::string root;
};

TEST_P(RemoteFTP, NewFoldersAndDeletesButNoRenamesOrMoves) {
  server->put("file.txt", "x");
  server->put("full/visible.txt", "x");
  server->put("dots/.hidden", "x");
  server->put("dots/.also", "x");
  expectProblem(mkdirRemote(env, context(), item("mkdir-remote", "new", "")), {}, "new folder");
  EXPECT_TRUE(fs::is_directory(at("new")));
  expectProblem(mkdirRemote(env, context(), item("mkdir-remote", "new", "")),
                {codes::ftpReply(550), "Create folder", "The server refused to create the folder"}, "again");

  expectProblem(changeRemoteEntry(env, context(), item("delete-remote", "new", "folder")), {},
                "empty folder");
  expectProblem(changeRemoteEntry(env, context(), item("delete-remote", "file.txt", "file")), {}, "file");
  EXPECT_FALSE(fs::exists(at("new")));
  EXPECT_FALSE(fs::exists(at("file.txt")));

  expectProblem(changeRemoteEntry(env, context(), item("delete-remote", "full", "folder")),
                {codes::folderNotEmpty, "Delete item"}, "a folder with a listed file");
  // The listing may hide the dot files; the server's refusal of the removal
  // says the folder is not empty, and nothing inside is touched.
  expectProblem(changeRemoteEntry(env, context(), item("delete-remote", "dots", "folder")),
                {codes::folderNotEmpty, "Delete item", "This folder contains items"}, "only dot files");
  EXPECT_TRUE(fs::exists(at("dots/.hidden")) && fs::exists(at("dots/.also")));
  EXPECT_TRUE(fs::exists(at("full/visible.txt")));

  expectProblem(changeRemoteEntry(env, context(), item("delete-remote", "missing.txt", "file")),
                {codes::entryChanged, "Delete item"}, "not in the listing");
  expectProblem(changeRemoteEntry(env, context(), item("delete-remote", "full", "file")),
                {codes::entryChanged, "Delete item"}, "listed as another kind");
  // A line break would end the command line and start another: refused
  // before the server hears anything.
  expectProblem(changeRemoteEntry(env, context(), item("delete-remote", "full\r\nRMD dots", "file")),
                {codes::invalidEntry, "Delete item"}, "a name with a line break");

  auto rename = item("rename-remote", "full", "folder");
  rename.newName = "other";
  expectProblem(changeRemoteEntry(env, context(), rename),
                {codes::renameUnavailable, "Rename item", "Use SFTP to rename server items"}, "rename");
  auto move = item("move-remote", "full", "folder");
  move.destination = at("dots");
  expectProblem(moveRemoteEntry(env, context(), move),
                {codes::moveUnavailable, "Move item", "Use SFTP to move server items"}, "move");
  EXPECT_TRUE(fs::exists(at("full/visible.txt")));
}

TEST_P(RemoteFTP, DuplicatesGoThroughThisComputerUnderANameNotListed) {
  const std::string data(100000, 'd');
  server->put("report.pdf", data);
  server->put("report copy.pdf", "older");
  testing::tempFolder tmp("tarvolin-test-scratch-");
  duplicateEnv de{{}, &connect, nullptr, {}};
  remoteItemRequest d;
  d.path = root;
  d.name = "report.pdf";
  d.kind = itemKind::file;
  d.account = account;
  transferProgress progress;
  std::string folder;
  duplicateDone made;
  {
    const testing::scopedEnv tmpdir("TMPDIR", tmp.path());
    made = duplicateRemote(de, context(), progress, d, folder);
  }
  ASSERT_FALSE(made.issue) << made.issue->code << " " << made.issue->title;
  // The unique store lets the server choose the final name: it starts from
  // the first name the listing did not show, and never takes a listed one.
  EXPECT_EQ(fs::path(made.created).parent_path(), fs::path(root));
  EXPECT_NE(made.created, at("report.pdf"));
  EXPECT_NE(made.created, at("report copy.pdf"));
  if (GetParam() == "vsftpd") {
    EXPECT_EQ(made.created, at("report copy 2.pdf"));
  }
  EXPECT_FALSE(made.server);
  EXPECT_TRUE(readAll(made.created) == data);
  EXPECT_EQ(readAll(at("report copy.pdf")), "older");
  EXPECT_EQ(progress.snapshot().bytes, 2 * data.size());
  EXPECT_EQ(progress.snapshot().total, 2 * data.size());
  EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{});
}

// A duplicate over FTP is a download and an upload through this computer, so
// the speed limit of each direction forbids either leg to run faster.
TEST_P(RemoteFTP, DuplicatesKeepTheSpeedLimitsOfBothDirections) {
  constexpr std::int64_t kbps = 256;
  constexpr double rate = kbps * 1024.0;
  const std::string data(static_cast<std::size_t>(rate * 1.5), 's');
  server->put("paced.bin", data);
  bandwidthLimiter limiter;
  bandwidthSettings limit;
  limit.downloadKBps = kbps;
  limit.uploadKBps = kbps;
  limiter.set(limit);
  testing::tempFolder tmp("tarvolin-test-scratch-");
  duplicateEnv de{{}, &connect, &limiter, {}};
  remoteItemRequest d;
  d.path = root;
  d.name = "paced.bin";
  d.kind = itemKind::file;
  d.account = account;
  transferProgress progress;
  std::string folder;
  duplicateDone made;
  // What may pass unpaid in each direction: a full bucket and one block.
  const double unpaid = rate * bandwidthLimits{}.burstSeconds + 64 * 1024;
  const auto began = std::chrono::steady_clock::now();
  {
    const testing::scopedEnv tmpdir("TMPDIR", tmp.path());
    made = duplicateRemote(de, context(), progress, d, folder);
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_FALSE(made.issue) << made.issue->code << " " << made.issue->title;
  EXPECT_TRUE(readAll(made.created) == data);
  EXPECT_GE(took, 2 * (static_cast<double>(data.size()) - unpaid) / rate);
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteFTP, ::testing::Values("vsftpd", "pure-ftpd"));

}  // namespace
}  // namespace tarvolin
