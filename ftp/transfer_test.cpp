// Downloads and unique-store uploads against the scripted stand-in server,
// for what the real servers here never do: refuse SIZE or REST, send more or
// fewer bytes than SIZE said, change a file between two looks, refuse STOU
// with an argument, name two files, drop the connection mid-file; and what
// the server is asked for the files of one folder.
#include "ftp/transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/problem_codes.h"
#include "ftp/scripted_ftp.h"
#include "tests/block_hook.h"
#include "tests/engine_process.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::scriptedFtp;

// Turns resuming on when given to downloadResumable; tests that want no resume pass "" instead.
// keepPart records a part under this same identity, so that the download under test can find it.
const std::string account = "ftp://someone@127.0.0.1";

// Leaves the part and record an interrupted earlier attempt would have kept.
void keepPart(const std::string& folder, const std::string& name, const std::string& source,
              std::uint64_t size, std::int64_t modified, const std::string& bytes) {
  // Callers give the size and time their scripted server will answer: 1704164645 is
  // "20240102030405" read as UTC. A failed ASSERT in here leaves this helper alone, and the
  // calling test goes on.
  auto part = prepareDownload(folder, folder + "/" + name, account, source, size, true, modified);
  ASSERT_TRUE(part.has_value());
  ASSERT_TRUE((*part)->writeAt(bytes, 0));
  ASSERT_TRUE((*part)->keep());
}

// The meter holds pointers into the hook, so the hook has to outlive the transfer that uses it.
ftpTransferMeter meterOf(testing::blockHook& h) { return {&h.progress, &h.scope}; }

// Uses EXPECT because ASSERT does not compile in a function that returns a value. A failed sign-in
// gives null, which is why callers assert on the client before they use it.
std::unique_ptr<ftpClient> signIn(scriptedFtp& s) {
  auto c = testing::signInTo(s);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().code);
  return c ? std::move(*c) : nullptr;
}

// With SIZE refused there is no length to check against, so the end of the data connection and a
// good final reply decide that the file is complete.
TEST(FtpTransfer, DownloadWithoutSizeTakesTheWholeStream) {
  scriptedFtp s;
  s.replies["SIZE"] = "550 Could not get file size\r\n";
  s.listings["RETR"] = "all of it";
  auto c = signIn(s);
  ASSERT_TRUE(c);
  testing::tempFolder local;
  transferProgress progress;
  auto got = downloadResumable(context(), *c, "/f.txt", local.path(), {&progress, nullptr}, false, account);
  ASSERT_TRUE(got.has_value()) << got.error().code;
  EXPECT_EQ(*got, local.path() + "/f.txt");
  EXPECT_EQ(testing::readFile(*got), "all of it");
  // No resumable part was made, and nothing but the file is left.
  EXPECT_EQ(namesIn(local.path()), std::vector<std::string>{"f.txt"});
  // "all of it" is 9 bytes long.
  EXPECT_EQ(progress.snapshot().bytes, 9u);
  // Without a size there can be no resume, so neither the time nor a restart offset is worth
  // asking for.
  EXPECT_FALSE(s.saw("MDTM"));
  EXPECT_FALSE(s.saw("REST"));
}

TEST(FtpTransfer, DownloadAgainstTheAnnouncedSize) {
  struct row {
    const char* name;
    const char* serverBytes;
    const char* keptBytes;  // the part an earlier attempt kept
    std::string expectCode;
    const char* published;  // the file's bytes on success
    std::uint64_t resumed;  // the progress's resume offset at the end
  };
  // The file is 20 bytes by SIZE in every row.
  const row rows[] = {
      {"exact", "01234567890123456789", "", "", "01234567890123456789", 0},
      {"one byte more", "01234567890123456789!", "", std::string(codes::ftpSizeMismatch), nullptr, 0},
      {"fewer bytes", "0123456789", "", std::string(codes::ftpSizeMismatch), nullptr, 0},
      // A part of 10 bytes fits the window: no REST, the stream's first 10
      // bytes are compared and the rest continues the part.
      {"kept part matches", "01234567890123456789", "0123456789", "", "01234567890123456789", 10},
      // The kept bytes are not the server's: one more attempt from byte 0.
      {"kept part differs", "abcdefghijklmnopqrst", "0123456789", "", "abcdefghijklmnopqrst", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedFtp s;
    s.replies["SIZE"] = "213 20\r\n";
    s.replies["MDTM"] = "213 20240102030405\r\n";
    s.listings["RETR"] = r.serverBytes;
    auto c = signIn(s);
    ASSERT_TRUE(c);
    testing::tempFolder local;
    // An empty string in the row means that no earlier attempt left anything. Otherwise the part
    // is recorded with the size and time scripted above, so the download takes it up.
    if (*r.keptBytes) keepPart(local.path(), "f.bin", "/f.bin", 20, 1704164645, r.keptBytes);
    transferProgress progress;
    auto got = downloadResumable(context(), *c, "/f.bin", local.path(), {&progress, nullptr}, false, account);
    // Success is turned into an empty code, so one comparison serves both the rows that succeed
    // and those that fail.
    EXPECT_EQ(got ? std::string() : got.error().code, r.expectCode);
    if (r.published) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(testing::readFile(*got), r.published);
      EXPECT_EQ(namesIn(local.path()), std::vector<std::string>{"f.bin"});
    } else {
      // A refused download leaves nothing: no file and no part.
      EXPECT_TRUE(namesIn(local.path()).empty());
    }
    // In the row whose kept bytes differ the offset has to return to 0: progress that still said
    // 10 would count bytes that were thrown away.
    EXPECT_EQ(progress.snapshot().resumed, r.resumed);
    EXPECT_FALSE(s.saw("REST"));
  }
}

TEST(FtpTransfer, RefusedRestartEmptiesThePartAndStartsAtZero) {
  const std::string file(70000, 'x');
  scriptedFtp s;
  s.replies["SIZE"] = "213 70000\r\n";
  s.replies["MDTM"] = "213 20240102030405\r\n";
  s.replies["REST"] = "502 No restarts here\r\n";
  s.listings["RETR"] = file;
  auto c = signIn(s);
  ASSERT_TRUE(c);
  testing::tempFolder local;
  // 66000 kept bytes exceed the 65536-byte window by 464, so the client has to ask for a restart.
  // A part that fits in the window is checked from byte 0 and sends no REST, which would leave the
  // refusal untested.
  keepPart(local.path(), "big", "/big", 70000, 1704164645, std::string(66000, 'x'));
  transferProgress progress;
  auto got = downloadResumable(context(), *c, "/big", local.path(), {&progress, nullptr}, false, account);
  ASSERT_TRUE(got.has_value()) << got.error().code;
  // The window is 65536 bytes, so the restart offset is the rest.
  EXPECT_TRUE(s.saw("REST 464"));
  EXPECT_EQ(testing::readFile(*got), file);
  auto snap = progress.snapshot();
  // The refused restart makes the whole file come again. The count has to start over with it:
  // adding the 66000 kept bytes to the 70000 received would give 136000.
  EXPECT_EQ(snap.bytes, 70000u);
  EXPECT_EQ(snap.resumed, 0u);
}

TEST(FtpTransfer, ResumedDownloadOfAChangedServerFileIsNotPublished) {
  scriptedFtp s;
  // The second look, after the resumed bytes arrived, finds another size.
  s.turns["SIZE /f.bin"] = {"213 20\r\n", "213 21\r\n"};
  s.replies["MDTM"] = "213 20240102030405\r\n";
  s.listings["RETR"] = "01234567890123456789";
  auto c = signIn(s);
  ASSERT_TRUE(c);
  testing::tempFolder local;
  // The part matches the first SIZE answer, so the resume goes ahead; the change shows up in the
  // second answer only, after the bytes have arrived and match the 20 first announced.
  keepPart(local.path(), "f.bin", "/f.bin", 20, 1704164645, "0123456789");
  auto got = downloadResumable(context(), *c, "/f.bin", local.path(), {}, false, account);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, codes::sourceChanged);
  EXPECT_EQ(got.error().stage, "Read server file");
  // The part goes too: it may mix bytes of two versions of the file, so a later attempt must not
  // build on it.
  EXPECT_TRUE(namesIn(local.path()).empty());
}

// Every way a transfer can end early while the bytes that arrived stay the
// server's keeps them, and the next attempt continues after them.
TEST(FtpTransfer, AnEarlyEndKeepsThePartForTheNextAttempt) {
  const std::string file = "01234567890123456789";
  struct row {
    const char* name;
    std::string sent;  // the data before the server's end
    bool drop;         // both connections go after half of `sent`
    const char* finalReply;
    std::string code;
    std::uint64_t resumed;  // where the next attempt continues
  };
  // The last column is the number of bytes that arrived: half of 20 when the connections drop,
  // otherwise the length of `sent`. In the row that gets the whole file the 451 reply still makes
  // the attempt fail, since a complete count does not outweigh the server's own report of an
  // error.
  const row rows[] = {
      {"both connections dropped", file, true, "226 Done\r\n", std::string(codes::ftpConnection), 10},
      // vsftpd when its session process dies: the data ends, then its parent says why.
      {"a failing reply after part of the file", file.substr(0, 12), false, "500 OOPS: child died\r\n",
       codes::ftpReply(500), 12},
      {"a failing reply after the whole file", file, false, "451 Read error\r\n", codes::ftpReply(451), 20},
      {"an abort after part of the file", file.substr(0, 7), false, "426 Aborted\r\n", codes::ftpReply(426),
       7},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Declared outside the inner block so that both attempts share the folder. The first server
    // and client are gone when that block ends, so what the second attempt knows of the first can
    // come from the disk alone.
    testing::tempFolder local;
    {
      scriptedFtp s;
      s.replies["SIZE"] = "213 20\r\n";
      s.replies["MDTM"] = "213 20240102030405\r\n";
      s.listings["RETR"] = r.sent;
      s.dropMidListing = r.drop;
      s.finalReply = r.finalReply;
      auto c = signIn(s);
      ASSERT_TRUE(c);
      auto got = downloadResumable(context(), *c, "/f.bin", local.path(), {}, false, account);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, r.code);
      // The flag and the advice are checked together: the user should be told of a resume exactly
      // when the part was kept.
      EXPECT_TRUE(got.error().resumable);
      EXPECT_TRUE(got.error().next.ends_with("Resume download continues where it stopped."));
      EXPECT_FALSE(fs::exists(local.path() + "/f.bin"));
      EXPECT_EQ(namesIn(local.path()).size(), 2u);  // the part and its record
    }
    // The second server sends the complete file and gives the same size and time, without which
    // the kept part would belong to another version.
    scriptedFtp s;
    s.replies["SIZE"] = "213 20\r\n";
    s.replies["MDTM"] = "213 20240102030405\r\n";
    s.listings["RETR"] = file;
    auto c = signIn(s);
    ASSERT_TRUE(c);
    transferProgress progress;
    auto got = downloadResumable(context(), *c, "/f.bin", local.path(), {&progress, nullptr}, false, account);
    ASSERT_TRUE(got.has_value()) << got.error().code;
    EXPECT_EQ(testing::readFile(*got), file);
    // With all 20 bytes kept there is nothing left to add, yet the file still has to be checked
    // and published under its final name.
    EXPECT_EQ(progress.snapshot().resumed, r.resumed);
    EXPECT_EQ(namesIn(local.path()), std::vector<std::string>{"f.bin"});
  }
}

// Bytes that may not be the server's file go, even when a failing reply
// rather than the size check ends the transfer.
TEST(FtpTransfer, AFileThatGrewIsNotKeptWhateverTheReply) {
  scriptedFtp s;
  s.replies["SIZE"] = "213 20\r\n";
  s.replies["MDTM"] = "213 20240102030405\r\n";
  s.listings["RETR"] = "01234567890123456789!";
  s.finalReply = "500 OOPS: child died\r\n";
  auto c = signIn(s);
  ASSERT_TRUE(c);
  testing::tempFolder local;
  auto got = downloadResumable(context(), *c, "/f.bin", local.path(), {}, false, account);
  ASSERT_FALSE(got.has_value());
  // Two things went wrong, 21 bytes where 20 were announced and a 500 reply. The size problem has
  // to win, because the reply's own code would go with a part that can be resumed.
  EXPECT_EQ(got.error().code, codes::ftpSizeMismatch);
  EXPECT_FALSE(got.error().resumable);
  EXPECT_TRUE(namesIn(local.path()).empty());
}

TEST(FtpTransfer, UnusableNamesAndTakenDestinationsAskTheServerNothing) {
  struct row {
    const char* name;
    const char* source;
    bool taken;
    std::string code;
  };
  // The first four sources give no usable absolute path or no usable base name. The last is a good
  // path whose local name is taken, and `replace` is false in the call below.
  const row rows[] = {
      {"relative path", "f.bin", false, std::string(codes::invalidName)},
      {"line break", "/a\nb", false, std::string(codes::invalidName)},
      {"folder above", "/a/..", false, std::string(codes::invalidName)},
      {"root", "/", false, std::string(codes::invalidName)},
      {"destination exists", "/f.bin", true, std::string(codes::destinationExists)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedFtp s;
    auto c = signIn(s);
    ASSERT_TRUE(c);
    testing::tempFolder local;
    if (r.taken) testing::writeFile(local.path() + "/f.bin", "mine");
    auto got = downloadResumable(context(), *c, r.source, local.path(), {}, false, account);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, r.code);
    // SIZE would be the first question about the file, so its absence shows that the checks ran
    // before the server was asked about it.
    EXPECT_FALSE(s.saw("SIZE"));
    if (r.taken) {
      // The user's own file has to come through the refusal with its contents unchanged.
      EXPECT_EQ(testing::readFile(local.path() + "/f.bin"), "mine");
    }
  }
}

TEST(FtpTransfer, ReplacingKeepsTheOldFilesPermissions) {
  scriptedFtp s;
  s.replies["SIZE"] = "213 3\r\n";
  s.listings["RETR"] = "new";
  auto c = signIn(s);
  ASSERT_TRUE(c);
  testing::tempFolder local;
  const std::string dest = local.path() + "/f.bin";
  testing::writeFile(dest, "old file");
  // Set explicitly, so that the expected mode does not depend on the umask the tests run under.
  ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
  // `replace` is true here, and the empty account turns resuming off, so no MDTM answer has to be
  // scripted.
  auto got = downloadResumable(context(), *c, "/f.bin", local.path(), {}, true, "");
  ASSERT_TRUE(got.has_value()) << got.error().code;
  EXPECT_EQ(testing::readFile(dest), "new");
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The mask leaves the permission bits; st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(FtpTransfer, FilesOfOneFolderEnterItOnlyOnce) {
  scriptedFtp s;
  s.receives = {"STOU"};
  s.preliminary["STOU"] = "150 FILE: a.txt\r\n";
  s.replies["SIZE /home/a.txt"] = "213 5\r\n";
  s.replies["SIZE /home/gone.txt"] = "550 No such file\r\n";
  s.replies["DELE /home/old.txt"] = "250 Deleted\r\n";
  auto c = signIn(s);
  ASSERT_TRUE(c);
  testing::tempFolder local;
  testing::writeFile(local.path() + "/a.txt", "bytes");
  // Each call sends the same file to the same folder, so what differs between rows is the command
  // sent before it and the check asked for.
  auto send = [&](ftpFolderCheck check) {
    auto r = upload(context(), *c, local.path() + "/a.txt", "/home", {}, check);
    EXPECT_FALSE(r.trouble) << r.trouble->code;
    EXPECT_EQ(r.path, "/home/a.txt");
  };
  // Enters /home for the first time. The rows below start from a connection known to be in that
  // folder.
  send(ftpFolderCheck::reuse);
  struct row {
    const char* name;
    const char* between;  // a command sent between two files; none when empty
    ftpFolderCheck check;
    bool entersAgain;
  };
  // The rows build on one another: where one makes the client enter /home again, the next begins
  // with a known folder. An answered SIZE leaves that knowledge intact, while a refused command,
  // another CWD or a DELE ends it, even if the folder did not in fact change. The last row shows
  // that `ask` enters it with no such reason.
  const row rows[] = {
      {"the next file", "", ftpFolderCheck::reuse, false},
      {"after an answered size", "SIZE /home/a.txt", ftpFolderCheck::reuse, false},
      {"after a refused command", "SIZE /home/gone.txt", ftpFolderCheck::reuse, true},
      {"after another folder was entered", "CWD /elsewhere", ftpFolderCheck::reuse, true},
      {"after a command that may move it", "DELE /home/old.txt", ftpFolderCheck::reuse, true},
      {"a single upload", "", ftpFolderCheck::ask, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (*r.between) {
      ASSERT_TRUE(c->command(context(), r.between));
    }
    // Taken after the command in between, so that the row's own CWD is not mistaken for one sent
    // by the upload.
    const std::size_t before = s.seen().size();
    send(r.check);
    auto seen = s.seen();
    std::vector<std::string> sent(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
    const std::vector<std::string> entering = {"CWD /home", "PWD"};
    // Looks for the two commands directly one after the other: the client enters the folder and
    // then asks where it is.
    const bool entered =
        std::search(sent.begin(), sent.end(), entering.begin(), entering.end()) != sent.end();
    EXPECT_EQ(entered, r.entersAgain);
    // Counts one STOU for each file, so skipping the folder neither drops nor repeats the store
    // itself.
    EXPECT_EQ(
        std::count_if(sent.begin(), sent.end(), [](const std::string& l) { return l.starts_with("STOU"); }),
        1);
  }
  EXPECT_EQ(s.received(), "bytes");
}

TEST(FtpTransfer, AnUploadsBytesDoNotWaitForThePreliminaryReply) {
  // The server takes the data before it says anything: a client that waited
  // for the reply first would never send them.
  scriptedFtp s;
  s.receives = {"STOU"};
  s.preliminary["STOU"] = "150 FILE: a.txt\r\n";
  s.readsBeforePreliminary = true;
  auto c = signIn(s);
  ASSERT_TRUE(c);
  testing::tempFolder local;
  testing::writeFile(local.path() + "/a.txt", "bytes");
  transferProgress progress;
  auto r = upload(context(), *c, local.path() + "/a.txt", "/home", {&progress, nullptr});
  EXPECT_FALSE(r.trouble) << r.trouble->code;
  // The name is still learned although the reply that carries it comes after the data.
  EXPECT_EQ(r.path, "/home/a.txt");
  EXPECT_EQ(s.received(), "bytes");
  EXPECT_EQ(progress.snapshot().bytes, 5u);
}

TEST(FtpTransfer, FilesOneAfterAnotherAskTheNextPortBeforeTheFinalReply) {
  // The server sends a transfer's final reply only once the next command
  // arrived: a client that read it before asking would wait for ever.
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "uploads" : "downloads");
    scriptedFtp s;
    s.receives = {"STOU"};
    s.preliminary["STOU"] = "150 FILE: a.txt\r\n";
    s.listings["RETR"] = "0123456789";
    s.finalAfterNextLine = true;
    auto c = signIn(s);
    ASSERT_TRUE(c);
    testing::tempFolder local;
    testing::writeFile(local.path() + "/a.txt", "bytes");
    // Makes the client ask for the next data port before it reads the final reply of the transfer
    // just made, which is the very thing this server waits for.
    c->passiveAhead = true;
    for (int i = 0; i < 3; ++i) {
      if (up) {
        auto r = upload(context(), *c, local.path() + "/a.txt", "/home", {}, ftpFolderCheck::reuse);
        ASSERT_FALSE(r.trouble) << r.trouble->code;
      } else {
        // The call below does not replace, so the file from the round before would end it with
        // DESTINATION_EXISTS.
        fs::remove(local.path() + "/f.bin");
        // The empty account and the listed size of 10 spare the SIZE and MDTM questions, leaving
        // the port request as the next command after a file.
        auto got = downloadResumable(context(), *c, "/f.bin", local.path(), {}, false, "", {}, {}, 10);
        ASSERT_TRUE(got.has_value()) << got.error().code;
        EXPECT_EQ(testing::readFile(*got), "0123456789");
      }
    }
    // The port asked after the last file is read before any other command,
    // which then gets its own reply.
    auto cwd = c->command(context(), "CWD /elsewhere");
    ASSERT_TRUE(cwd.has_value());
    EXPECT_EQ(cwd->first, 250);
    auto seen = s.seen();
    const auto count = [&](std::string_view verb) {
      return std::count_if(seen.begin(), seen.end(),
                           [&](const std::string& l) { return l.starts_with(verb); });
    };
    // One request for the first file and one made ahead after each of the three: 1 + 3 = 4. The
    // fourth port is never used.
    EXPECT_EQ(count("EPSV"), 4);
    EXPECT_EQ(count(up ? "STOU" : "RETR"), 3);
    // Keeps `size() - 2` below from wrapping round, as the size is unsigned.
    ASSERT_GE(seen.size(), 2u);
    // The last line seen is the CWD, so the request before it was already sent when the third file
    // ended.
    EXPECT_EQ(seen[seen.size() - 2], "EPSV");
  }
}

TEST(FtpTransfer, AListedSizeStandsInForSizeWithoutWeakeningTheCheck) {
  struct row {
    const char* name;
    const char* serverBytes;
    std::string resumeAccount;  // a resume identity asks the server whatever was listed
    std::string expectCode;
    bool asksSize;
  };
  // The listing gave 10 bytes in every row.
  const row rows[] = {
      {"as listed", "0123456789", "", "", false},
      {"grown since the listing", "0123456789+", "", std::string(codes::ftpSizeMismatch), false},
      {"shrunk since the listing", "01234", "", std::string(codes::ftpSizeMismatch), false},
      {"resumable", "0123456789", account, "", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedFtp s;
    s.replies["SIZE"] = "213 10\r\n";
    s.replies["MDTM"] = "213 20240102030405\r\n";
    s.listings["RETR"] = r.serverBytes;
    auto c = signIn(s);
    ASSERT_TRUE(c);
    testing::tempFolder local;
    // The two {} before the 10 leave the limits at their defaults and set no check before
    // publishing.
    auto got =
        downloadResumable(context(), *c, "/f.bin", local.path(), {}, false, r.resumeAccount, {}, {}, 10);
    EXPECT_EQ(got ? std::string() : got.error().code, r.expectCode);
    if (got) {
      EXPECT_EQ(testing::readFile(*got), r.serverBytes);
    } else {
      EXPECT_TRUE(namesIn(local.path()).empty());
    }
    EXPECT_EQ(s.saw("SIZE"), r.asksSize);
  }
}

TEST(FtpTransfer, UniqueStoreFallsBackToBareStou) {
  scriptedFtp s;
  // Refuses the form with an argument while leaving bare STOU open, so the second try can succeed.
  s.replies["STOU report.txt"] = "501 No argument allowed\r\n";
  s.receives = {"STOU"};
  // The name has nothing in common with report.txt. It can be accepted because the "FILE:" form,
  // unlike an unquoted "Opening" line, does not have to begin with the requested name.
  s.preliminary["STOU"] = "150 FILE: U0001.tmp\r\n";
  auto c = signIn(s);
  ASSERT_TRUE(c);
  testing::tempFolder local;
  testing::writeFile(local.path() + "/report.txt", "uploaded bytes");
  transferProgress progress;
  auto r = upload(context(), *c, local.path() + "/report.txt", "/home", {&progress, nullptr});
  EXPECT_FALSE(r.trouble) << r.trouble->code;
  EXPECT_EQ(r.path, "/home/U0001.tmp");
  EXPECT_EQ(s.received(), "uploaded bytes");
  auto snap = progress.snapshot();
  // "uploaded bytes" is 14 bytes; the refused first try must add nothing to the count.
  EXPECT_EQ(snap.bytes, 14u);
  EXPECT_EQ(snap.total, 14u);
}

TEST(FtpTransfer, UniqueStoreProblems) {
  struct row {
    const char* name;
    std::map<std::string, std::string> replies;
    const char* preliminary;
    // What happens to the local file once the first block is on its way.
    std::function<void(const std::string&)> meanwhile;
    std::string code;
    bool noRetry;
    const char* path;
    const char* nextEnds;
  };
  // The local file has 100000 bytes, so this cuts it to 3 while the upload still expects the full
  // size.
  const auto shrink = [](const std::string& f) { fs::resize_file(f, 3); };
  // Adds 4 bytes past the size seen at opening. The upload could send all it promised, so the
  // growth has to be noticed separately.
  const auto grow = [](const std::string& f) { std::ofstream(f, std::ios::app) << "more"; };
  // A refusal by permission is the one row that may be retried, as no data was on its way. Once
  // the store has begun a second try could leave a second copy, hence noRetry. The path is filled
  // in where the reply named a usable file, and the advice then points to it; otherwise the advice
  // can speak only of a copy in general.
  const row rows[] = {
      {"no unique store at all",
       {{"STOU", "502 Not implemented\r\n"}},
       nullptr,
       {},
       std::string(codes::ftpStouUnavailable),
       true,
       "",
       "enable the FTP STOU command."},
      {"refused by permission",
       {{"STOU", "550 Permission denied\r\n"}},
       nullptr,
       {},
       codes::ftpReply(550),
       false,
       "",
       "can access it."},
      {"two names",
       {},
       "150-FILE: a.1\r\n150 FILE: a.2\r\n",
       {},
       std::string(codes::ftpUploadNameUnknown),
       true,
       "",
       "for an incomplete copy before uploading again."},
      {"name outside the folder",
       {},
       "150 FILE: /tmp/a.1\r\n",
       {},
       std::string(codes::ftpUploadNameUnknown),
       true,
       "",
       "for an incomplete copy before uploading again."},
      {"file shrank",
       {},
       "150 FILE: a.1\r\n",
       shrink,
       std::string(codes::sourceChanged),
       true,
       "/home/a.1",
       "Check for an incomplete copy at /home/a.1 before uploading again."},
      {"file grew",
       {},
       "150 FILE: a.1\r\n",
       grow,
       std::string(codes::sourceChanged),
       true,
       "/home/a.1",
       "Check for an incomplete copy at /home/a.1 before uploading again."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedFtp s;
    s.replies = r.replies;
    s.receives = {"STOU"};
    if (r.preliminary) s.preliminary["STOU"] = r.preliminary;
    auto c = signIn(s);
    ASSERT_TRUE(c);
    testing::tempFolder local;
    const std::string file = local.path() + "/a";
    testing::writeFile(file, std::string(100000, 'a'));
    // The callback changes the file in the middle of the transfer. It holds references to `r` and
    // `file`, which both live until this round of the loop ends.
    testing::blockHook watch([&] {
      if (r.meanwhile) r.meanwhile(file);
    });
    auto out = upload(context(), *c, file, "/home", meterOf(watch));
    ASSERT_TRUE(out.trouble);
    EXPECT_EQ(out.trouble->code, r.code);
    EXPECT_EQ(out.trouble->noRetry, r.noRetry);
    EXPECT_EQ(out.path, r.path);
    EXPECT_TRUE(out.trouble->next.ends_with(r.nextEnds)) << out.trouble->next;
    // STOR could overwrite an existing server file and APPE could add to one, so neither may serve
    // as a way out when STOU fails.
    EXPECT_FALSE(s.saw("STOR"));
    EXPECT_FALSE(s.saw("APPE"));
  }
}

TEST(FtpTransfer, UploadsOnlyRegularFilesWithUsableNames) {
  testing::tempFolder local;
  // A tab is allowed in a local file name, so this file exists and can be read; the refusal has to
  // come from the rule for FTP names.
  testing::writeFile(local.path() + "/tab\there", "x");
  testing::writeFile(local.path() + "/target", "x");
  // Points to a regular file that would be accepted under its own name, which shows that the link
  // itself is judged and not its target.
  fs::create_symlink(local.path() + "/target", local.path() + "/link");
  fs::create_directory(local.path() + "/folder");
  struct row {
    const char* name;
    std::string code;
  };
  // Each row has its own reason to be refused, and the missing file gets a code of its own instead
  // of being reported as the wrong kind of file.
  const row rows[] = {
      {"tab\there", std::string(codes::invalidName)},
      {"link", std::string(codes::fileRequired)},
      {"folder", std::string(codes::fileRequired)},
      {"missing", std::string(codes::localPathNotFound)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    scriptedFtp s;
    s.receives = {"STOU"};
    auto c = signIn(s);
    ASSERT_TRUE(c);
    auto out = upload(context(), *c, local.path() + "/" + r.name, "/home", {});
    ASSERT_TRUE(out.trouble);
    EXPECT_EQ(out.trouble->code, r.code);
    // Neither STOU nor CWD may be seen: the local file is judged before the upload changes
    // anything on the connection.
    EXPECT_FALSE(s.saw("STOU"));
    EXPECT_FALSE(s.saw("CWD"));
  }
}

}  // namespace
}  // namespace tarvolin
