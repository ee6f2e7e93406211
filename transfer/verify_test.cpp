/*
 * Drives the verifier with real local files and a server side made of scripted answers, so each
 * outcome of a pass can be forced. The first tests feed tables to the pure helpers for sizes,
 * paths, feature lists and hash replies. The middle ones add a file to a `copies` folder, note it,
 * change the server's answer or the local file, run a pass and then read the result, in places
 * through `apply`. The last one sends FTP hash commands to a scripted server. A file has to be
 * noted before the pass, and `apply` shows a result only after one ran.
 */
#include "transfer/verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ftp/scripted_ftp.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::scriptedFtp;
using testing::tempFolder;

// One byte above 1 GiB is no whole multiple, so 1073741825 is written in bytes. Zero divides
// evenly too, yet it must read "0 bytes" and not "0 GiB".
TEST(Verify, FormatGiBWritesWholeGibibytesOnly) {
  EXPECT_EQ(formatGiB(2147483648), "2 GiB");
  EXPECT_EQ(formatGiB(1073741824), "1 GiB");
  EXPECT_EQ(formatGiB(1073741825), "1073741825 bytes");
  EXPECT_EQ(formatGiB(512), "512 bytes");
  EXPECT_EQ(formatGiB(0), "0 bytes");
}

// The check works on the text of the paths, as nothing here exists on a disk. Both halves must
// hold: the name is clean, and the path is exactly the folder joined with it.
TEST(Verify, ContentPathsStayBelowTheirFolder) {
  struct row {
    const char* name;
    const char* path;
    bool ok;
  };
  // Several refused rows carry the path their name would resolve to, such as "d/../a.txt" with
  // "/srv/a.txt". They show that a path inside the folder does not excuse an unclean name.
  // "/elsewhere/a.txt" is the reverse case, a clean name whose path is not the join.
  const std::vector<row> rows = {
      {"a.txt", "/srv/a.txt", true},
      {"d/a.txt", "/srv/d/a.txt", true},
      {"", "/srv", false},
      {"/a.txt", "/a.txt", false},
      {"../a.txt", "/a.txt", false},
      {"d/../a.txt", "/srv/a.txt", false},
      {"./a.txt", "/srv/a.txt", false},
      {"d/./a.txt", "/srv/d/a.txt", false},
      {".", "/srv", false},
      {"..", "/", false},
      {"d\\a.txt", "/srv/d\\a.txt", false},
      {"a.txt", "/elsewhere/a.txt", false},
      {"d//a.txt", "/srv/d/a.txt", false},
  };
  for (const row& r : rows) {
    entry e;
    e.name = r.name;
    e.path = r.path;
    EXPECT_EQ(validContentPath("/srv", e), r.ok) << r.name << " " << r.path;
  }
}

// A server without a feature table and one whose table offers no usable hash give different skip
// codes, because the user is told why nothing was checked.
TEST(Verify, TheServersFeaturesChooseTheHashCommand) {
  struct row {
    const char* what;
    std::optional<ftpFeatures> features;
    std::string command;
    std::string skip;
  };
  // Algorithm names must match despite the `*` mark, spaces around the separators and lower case.
  // HASH without SHA-256 does not end the search: XSHA256 is still taken when it is listed.
  const std::vector<row> rows = {
      {"no FEAT table", std::nullopt, "", "VERIFY_NO_FEAT"},
      {"HASH with SHA-256 selected", ftpFeatures{{"HASH", "SHA-1;SHA-256*;MD5"}}, "HASH", ""},
      {"HASH spaced and lower case", ftpFeatures{{"HASH", " sha-1 ; sha-256 "}}, "HASH", ""},
      {"HASH without SHA-256", ftpFeatures{{"HASH", "SHA-1"}}, "", "VERIFY_NO_HASH"},
      {"XSHA256 when HASH lacks SHA-256", ftpFeatures{{"HASH", "SHA-1"}, {"XSHA256", ""}}, "XSHA256", ""},
      {"nothing to hash with", ftpFeatures{{"MLST", "size*;"}}, "", "VERIFY_NO_HASH"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto [command, skip] = ftpHashSupport(r.features);
    EXPECT_EQ(command, r.command);
    // An empty expected code also proves that no skip accompanies a usable command.
    EXPECT_EQ(skip ? skip->code : "", r.skip);
  }
}

// The two reply forms are read differently. HASH goes by position: with 64 a's where the range
// belongs and 64 b's after it, the b's are the digest. XSHA256 goes by shape and takes the first
// field of 64 hex digits, so "file.txt" and "zz" are passed over.
TEST(Verify, HashRepliesGiveTheirDigestLowerCased) {
  const std::string hex(64, 'a');
  const std::string upper(64, 'A');
  struct row {
    std::string text;
    bool hash;
    std::string digest;
  };
  const std::vector<row> rows = {
      {"SHA-256 0-1000 " + upper + " file.txt\r\n", true, hex},
      {"sha-256 0-1000 " + hex + " file.txt", true, hex},
      {"SHA-256 0-1000 " + hex.substr(1) + " file.txt", true, ""},
      {"SHA-1 0-1000 " + hex + " file.txt", true, ""},
      {"SHA-256 " + hex, true, ""},
      {"SHA-256 " + hex + " " + std::string(64, 'b'), true, std::string(64, 'b')},
      {upper + " file.txt", false, hex},
      {"file.txt zz " + hex, false, hex},
      {"file.txt " + hex.substr(1), false, ""},
      {std::string(64, 'g'), false, ""},
  };
  for (const row& r : rows) EXPECT_EQ(ftpDigest(r.text, r.hash), r.digest) << r.text;
}

// Local copies in a folder, and a server side whose answer per path the
// test chooses.
struct copies {
  tempFolder dir{"tarvolin-verify-"};
  // Keyed by server path, "/srv/" plus the name. A path that was not added makes `at` throw inside
  // the hasher.
  std::map<std::string, remoteDigest> server;
  // Paths in the order the hasher was called, which lets tests prove that a file was not asked
  // for.
  std::vector<std::string> asked;

  // Local bytes and server digest start out equal, so a test that wants a difference changes one
  // side afterwards. The stream is a temporary, closed at the end of its statement, so the bytes
  // are on disk before a pass reads them.
  std::string add(const std::string& name, const std::string& bytes) {
    std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
    remoteDigest d;
    d.digest = sha256Hex(bytes);
    server["/srv/" + name] = d;
    return dir.path() + "/" + name;
  }
  // The returned function holds `this`, so it must not outlive the `copies` it came from.
  remoteHasher hasher() {
    return [this](const context&, const std::string& path) {
      asked.push_back(path);
      return server.at(path);
    };
  }
  void note(transferVerifier& v, const std::string& name) {
    noteCopied(&v, name, dir.path() + "/" + name, "/srv/" + name);
  }
};

verifySkip skip(std::string code) { return verifySkip{std::move(code), "reason of " + code, {}}; }

TEST(Verify, PassesCountMatchesMismatchesAndSkipsWithinTheirBudget) {
  struct row {
    const char* what;
    std::uint64_t budget;
    std::vector<std::pair<std::string, std::string>> files;  // name, local bytes
    // Null when the server holds the same bytes as the local folder.
    std::function<void(copies&)> change;                     // what differs on the server
    std::int64_t checked, matched, skipped;
    std::vector<std::string> mismatched;
    std::string reasonCode;
    std::string destination;
    std::optional<problem> before;  // the copy's own problem
    std::string code;               // the answer's problem after apply
    std::string title;
  };
  problem present = makeProblem("Check destination", "ALREADY_PRESENT", "Already there", "Nothing copied.");
  // The flag separates the two earlier problems: a mismatch may replace `present`, a warning, but
  // not `failed`.
  present.warning = true;
  problem failed = makeProblem("Upload", "CONNECTION_CLOSED", "Lost", "Try again.");
  // The budget is spent file by file and a file too large for the rest is passed over without
  // ending the pass. With 5 bytes and files of 3, 3 and 1, the first leaves 2, the second is
  // skipped, and the third still fits: 2 checked, 1 skipped.
  const std::vector<row> rows = {
      {"three equal files",
       100,
       {{"a", "1"}, {"b", "2"}, {"c", "3"}},
       nullptr,
       3,
       3,
       0,
       {},
       "",
       "",
       {},
       "",
       ""},
      {"one differs",
       100,
       {{"a.txt", "1"}, {"b.txt", "2"}},
       [](copies& c) { c.server["/srv/b.txt"].digest = sha256Hex("x"); },
       2,
       1,
       0,
       {"b.txt"},
       "",
       "/srv/site",
       {},
       "VERIFY_MISMATCH",
       "The copy does not match the source"},
      {"too large for the budget, the small one still fits",
       10,
       {{"big", std::string(30, 'x')}, {"small", "1"}},
       nullptr,
       1,
       1,
       1,
       {},
       "VERIFY_TOO_LARGE",
       "",
       {},
       "VERIFY_SKIPPED",
       "Some files were not verified"},
      {"the budget is spent by the files before",
       5,
       {{"a", "123"}, {"b", "123"}, {"c", "1"}},
       nullptr,
       2,
       2,
       1,
       {},
       "VERIFY_TOO_LARGE",
       "",
       {},
       "VERIFY_SKIPPED",
       "Some files were not verified"},
      {"a server that cannot hash",
       100,
       {{"a", "1"}, {"b", "2"}},
       [](copies& c) {
         // Two skips with different codes: the result keeps the first one's, VERIFY_NO_FEAT, while
         // `skipped` counts both.
         c.server["/srv/a"] = {"", skip("VERIFY_NO_FEAT"), {}};
         c.server["/srv/b"] = {"", skip("VERIFY_NO_HASH"), {}};
       },
       0,
       0,
       2,
       {},
       "VERIFY_NO_FEAT",
       "",
       {},
       "VERIFY_SKIPPED",
       "The transfer was not verified"},
      {"a server file that changed counts as checked and mismatched",
       100,
       {{"a", "1"}},
       [](copies& c) {
         // This problem is not a hard failure. The pass goes on to a normal end and counts the
         // file as checked and mismatched.
         c.server["/srv/a"] = {"", {}, problems::contentChanged()};
       },
       1,
       0,
       0,
       {"a"},
       "",
       "",
       {},
       "VERIFY_MISMATCH",
       "The copy does not match the source"},
      {"a mismatch replaces a warning",
       100,
       {{"a", "1"}},
       [](copies& c) { c.server["/srv/a"].digest = sha256Hex("2"); },
       1,
       0,
       0,
       {"a"},
       "",
       "",
       present,
       "VERIFY_MISMATCH",
       "The copy does not match the source"},
      {"skips leave a warning as it is",
       100,
       {{"a", "1"}},
       [](copies& c) {
         c.server["/srv/a"] = {"", skip("VERIFY_NO_HASH"), {}};
       },
       0,
       0,
       1,
       {},
       "VERIFY_NO_HASH",
       "",
       present,
       "ALREADY_PRESENT",
       "Already there"},
      {"a failure keeps its own problem",
       100,
       {{"a", "1"}},
       [](copies& c) { c.server["/srv/a"].digest = sha256Hex("2"); },
       1,
       0,
       0,
       {"a"},
       "",
       "",
       failed,
       "CONNECTION_CLOSED",
       "Lost"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    copies c;
    // Declared before the verifier, which keeps a plain pointer to it.
    transferProgress progress;
    verifyLimits lim;
    lim.jobBytes = r.budget;
    transferVerifier v(&progress, lim);
    for (const auto& [name, bytes] : r.files) {
      c.add(name, bytes);
      c.note(v, name);
    }
    // Has to follow the loop above, since `add` writes the matching digest and would undo the
    // change.
    if (r.change) r.change(c);
    // Mismatches and skips are findings, not problems of the pass, so no row returns one.
    EXPECT_FALSE(verifyCopied(context(), &v, c.hasher()).has_value());
    // The verifying state must be cleared once the pass is over.
    EXPECT_FALSE(progress.snapshot().verifying);
    std::optional<problem> error = r.before;
    std::optional<verifyResult> result;
    v.apply(r.destination, error, result);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->checked, r.checked);
    EXPECT_EQ(result->matched, r.matched);
    EXPECT_EQ(result->skipped, r.skipped);
    EXPECT_EQ(result->mismatched, r.mismatched);
    EXPECT_EQ(result->reasonCode, r.reasonCode);
    EXPECT_EQ(error ? error->code : "", r.code);
    EXPECT_EQ(error ? error->title : "", r.title);
    if (r.code == "VERIFY_MISMATCH") {
      EXPECT_TRUE(error->noRetry);
      // Matters for the row that starts with a warning: the flag must not survive into the
      // failure.
      EXPECT_FALSE(error->warning);
      EXPECT_TRUE(error->next.starts_with("SHA-256 differs for: " + r.mismatched.front() + "."));
      // The place is named exactly when a destination was given; an empty one must not leave a
      // dangling " at ".
      EXPECT_EQ(error->next.find(" at ") != std::string::npos, !r.destination.empty());
      if (!r.destination.empty()) {
        EXPECT_NE(error->next.find(" at " + r.destination + ". "), std::string::npos);
      }
    }
    if (r.code == "VERIFY_SKIPPED") {
      EXPECT_TRUE(error->warning);
      EXPECT_EQ(error->next, result->reason);
    }
    if (r.reasonCode == "VERIFY_TOO_LARGE") {
      EXPECT_EQ(result->detail.at("limit").as_string(), formatGiB(r.budget));
    }
  }
}

// A link is never hashed as its own entry, not even when it leads to the very
// bytes the server holds.
TEST(Verify, ALocalCopyThatIsGoneOrALinkIsAMismatchWithoutAskingTheServer) {
  copies c;
  transferVerifier v(nullptr);
  c.add("gone", "1");
  c.add("kept", "2");
  const std::string linked = c.add("linked", "3");
  // Holds the same byte the server's digest was made from, so following the link would give a
  // match.
  std::ofstream(c.dir.path() + "/elsewhere", std::ios::binary) << "3";
  c.note(v, "gone");
  c.note(v, "kept");
  c.note(v, "linked");
  fs::remove(c.dir.path() + "/gone");
  // The name must be free first, as `create_symlink` fails on an existing one.
  fs::remove(linked);
  fs::create_symlink(c.dir.path() + "/elsewhere", linked);
  EXPECT_FALSE(verifyCopied(context(), &v, c.hasher()).has_value());
  // The local side is examined first, so no server read is spent on a file that already failed.
  EXPECT_EQ(c.asked, std::vector<std::string>{"/srv/kept"});
  EXPECT_EQ(v.result().mismatched, (std::vector<std::string>{"gone", "linked"}));
  EXPECT_EQ(v.result().matched, 1);
}

TEST(Verify, AHardFailureStopsThePassAndNamesTheFile) {
  copies c;
  transferVerifier v(nullptr);
  for (const char* n : {"a", "b", "c"}) {
    c.add(n, n);
    c.note(v, n);
  }
  // Unlike changed content, a lost connection says nothing about the file, so it ends the pass.
  c.server["/srv/b"] = {"", {}, problems::connectionClosed("Read server contents")};
  auto issue = verifyCopied(context(), &v, c.hasher());
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->code, "CONNECTION_CLOSED");
  EXPECT_TRUE(issue->noRetry);
  EXPECT_TRUE(
      issue->next.ends_with(" The transfer finished, but b could not be verified. Check the file before "
                            "using it."));
  EXPECT_EQ(c.asked, (std::vector<std::string>{"/srv/a", "/srv/b"}));
  // What was found before the failure stays in the result.
  EXPECT_EQ(v.result().matched, 1);
  // The noted files were taken: a second pass has nothing to do.
  EXPECT_FALSE(verifyCopied(context(), &v, c.hasher()).has_value());
  // File c was not reached, yet it was forgotten with the others.
  EXPECT_EQ(c.asked.size(), 2u);
}

// A single-file download is checked while it is still its part: a copy that
// differs is refused before it takes the final name, and says so.
TEST(Verify, ADownloadIsCheckedBeforeItIsPublished) {
  copies c;
  const std::string part = c.add(".tarvolin-1.part", "the bytes that arrived");
  transferVerifier v(nullptr);
  EXPECT_FALSE(
      verifyBeforePublish(context(), &v, part, "/home/me/report.txt", "/srv/.tarvolin-1.part", c.hasher()));
  EXPECT_EQ(v.result().matched, 1);

  // Only the server's answer changes; the same part file is checked again by the same verifier.
  c.server["/srv/.tarvolin-1.part"].digest = sha256Hex("what the server holds");
  auto refused =
      verifyBeforePublish(context(), &v, part, "/home/me/report.txt", "/srv/.tarvolin-1.part", c.hasher());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, codes::verifyMismatch);
  EXPECT_TRUE(refused->noRetry);
  // The message names the file after its destination, not after the part.
  EXPECT_EQ(refused->next,
            "SHA-256 differs for: report.txt. The download was not saved, so nothing changed at "
            "/home/me/report.txt. Transfer it again.");
  // Counts add up over passes: one match, then one mismatch.
  EXPECT_EQ(v.result().checked, 2);
  EXPECT_EQ(v.result().mismatched, std::vector<std::string>{"report.txt"});
  // The answer keeps the refusal; the result still shows what was checked.
  std::optional<problem> error = refused;
  std::optional<verifyResult> shown;
  v.apply("/home/me/report.txt", error, shown);
  EXPECT_EQ(error->next, refused->next);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->mismatched.size(), 1u);
  // "/srv/x" was not added, so calling the hasher would throw; without a verifier it is not
  // reached.
  EXPECT_FALSE(verifyBeforePublish(context(), nullptr, part, "/x", "/srv/x", c.hasher()));
}

TEST(Verify, WithoutAVerifierNothingIsNotedOrChecked) {
  copies c;
  noteCopied(nullptr, "a", "/nowhere/a", "/srv/a");
  EXPECT_FALSE(verifyCopied(context(), nullptr, c.hasher()).has_value());
  EXPECT_TRUE(c.asked.empty());
  transferVerifier idle(nullptr);
  std::optional<problem> error;
  std::optional<verifyResult> result;
  idle.apply("/srv", error, result);
  EXPECT_FALSE(result.has_value()) << "no pass ran, so no result is shown";
}

TEST(Verify, AStopBeforeOrDuringThePassIsItsInterruption) {
  copies c;
  std::stop_source stop;
  context ctx(stop.get_token());
  transferVerifier v(nullptr);
  for (const char* n : {"a", "b"}) {
    c.add(n, n);
    c.note(v, n);
  }
  // Requests the stop while the first file is being hashed, so the pass meets it between a and b.
  auto stopping = [&](const context&, const std::string& path) {
    c.asked.push_back(path);
    stop.request_stop();
    return remoteDigest{"", {}, problems::comparisonInterrupted(makeError(errorKind::cancelled, "stop"))};
  };
  auto issue = verifyCopied(ctx, &v, stopping);
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->stage, "Verify transfer");
  EXPECT_EQ(c.asked.size(), 1u);
  EXPECT_EQ(v.result().checked, 0) << "an interrupted file is not counted";
}

// FTP hash commands against a scripted server: real FTP servers here offer
// neither HASH nor XSHA256.
struct ftpHashing {
  // Declared before the client, so the client is destroyed first, while its server still exists.
  scriptedFtp server;
  std::unique_ptr<ftpClient> client;
  // Returns void because ASSERT_TRUE needs that. A failed sign-in leaves `client` null, which the
  // caller must test.
  void signIn() {
    auto c = testing::signInTo(server);
    ASSERT_TRUE(c.has_value()) << c.error().code;
    client = std::move(*c);
  }
  std::size_t count(const std::string& prefix) {
    std::size_t n = 0;
    // `rfind` from position 0 matches at the start only, and the comparison adds 0 or 1.
    for (const auto& s : server.seen()) n += s.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST(Verify, FtpHashingSelectsSha256OnceAndReadsEachReply) {
  const std::string hex(64, 'c');
  struct row {
    const char* what;
    std::string feat;
    std::map<std::string, std::string> replies;
    std::string digest;  // of the first file
    std::string skip;    // of every file
    // At most 1, even after a refusal: the outcome of the selection is remembered for the second
    // file.
    std::size_t opts;    // OPTS HASH commands sent for two files
  };
  const std::string featHash = "211-Features\r\n HASH SHA-1;SHA-256*;MD5\r\n211 End\r\n";
  const std::vector<row> rows = {
      {"HASH in upper case",
       featHash,
       {{"HASH", "213 SHA-256 0-3 " + std::string(64, 'C') + " a\r\n"}},
       hex,
       "",
       1},
      {"OPTS refused", featHash, {{"OPTS", "501 No\r\n"}}, "", "VERIFY_HASH_REFUSED", 1},
      {"a 63-digit hash",
       featHash,
       {{"HASH", "213 SHA-256 0-3 " + hex.substr(1) + " a\r\n"}},
       "",
       "VERIFY_HASH_UNREADABLE",
       1},
      {"the file is not hashed", featHash, {{"HASH", "550 No such file\r\n"}}, "", "VERIFY_HASH_FAILED", 1},
      {"XSHA256",
       "211-Features\r\n XSHA256\r\n211 End\r\n",
       {{"XSHA256", "213 " + hex + "\r\n"}},
       hex,
       "",
       0},
      {"FEAT refused", "500 What\r\n", {}, "", "VERIFY_NO_FEAT", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ftpHashing f;
    f.server.replies = r.replies;
    // Set after the assignment above, which replaces the whole table.
    f.server.replies["FEAT"] = r.feat;
    f.signIn();
    // The failed assertion left only `signIn`, so the loop has to skip the row itself.
    if (!f.client) continue;
    transferProgress progress;
    auto hasher = ftpRemoteHasher(*f.client, &progress);
    remoteDigest one = hasher(context(), "/srv/d/a");
    remoteDigest two = hasher(context(), "/srv/d/a");
    EXPECT_FALSE(one.issue.has_value());
    EXPECT_EQ(one.digest, r.digest);
    EXPECT_EQ(one.skip ? one.skip->code : "", r.skip);
    EXPECT_EQ(two.skip ? two.skip->code : "", r.skip);
    EXPECT_EQ(f.count("OPTS HASH SHA-256"), r.opts);
    if (r.skip == "VERIFY_HASH_REFUSED") {
      EXPECT_EQ(one.skip->detail.at("reply"), "501");
      // "OPTS HASH SHA-256" does not begin with "HASH ", so the selection is not counted here.
      EXPECT_EQ(f.count("HASH "), 0u) << "nothing is hashed once the selection was refused";
    }
    if (r.skip == "VERIFY_HASH_FAILED") {
      // The last part of "/srv/d/a", not the whole server path.
      EXPECT_EQ(one.skip->detail.at("name"), "a");
      EXPECT_EQ(one.skip->reason, "The server did not hash a (reply 550).");
    }
  }
}

}  // namespace
}  // namespace tarvolin
