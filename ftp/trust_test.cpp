/*
 * Tests the FTPS trust rules and two neighbouring parts of the FTP client: the choice of implicit
 * TLS and the mapping of replies to problem codes. The rule tests are tables of inputs with
 * expected results, while the pin test writes real files to a temporary folder and reads them back
 * singly and as a list. Certificate decisions during a handshake are not exercised here.
 */
#include "ftp/trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ftp/client.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

// The normal form that the accepted spellings below must produce, also used as the stored
// fingerprint in the pin test.
const std::string fp =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";

TEST(FtpsTrustRules, FingerprintSpellingsAndEndpoints) {
  const char* same[] = {
      "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89",
      "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789",
      "  ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67 89 AB CD EF 01 23 45 67 89 ab:cd:ef:01:23:45:67:89\n",
  };
  for (const char* s : same) EXPECT_EQ(normalFingerprint(s), fp) << s;
  // Empty, too short, the right length with two non-hex letters, and 66 digits. The third case
  // gets past the length check and fails only on its characters.
  for (const char* bad : {"", "abc",
                          "zz"
                          "cdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789",
                          "abcdef0123456789abcdef0123456789abcdef0123456789abcdef012345678900"})
    EXPECT_EQ(normalFingerprint(bad), "") << bad;

  profile p;
  p.protocol = "ftps";
  p.host = "2001:db8::1";
  p.port = 990;
  EXPECT_EQ(ftpsEndpoint(p), "[2001:db8::1]:990");
  p.host = "files.example.com";
  p.port = 21;
  EXPECT_EQ(ftpsEndpoint(p), "files.example.com:21");
  // 5 characters of prefix plus 64 hex digits, the length listFTPSPins requires of a pin's name.
  EXPECT_EQ(ftpsPinID("files.example.com:21").size(), 69u);
  EXPECT_EQ(ftpsPinID("files.example.com:21").substr(0, 5), "ftps-");
}

TEST(FtpsTrustRules, ImplicitTLSChoice) {
  struct row {
    const char* protocol;
    const char* host;
    int port;
    const char* tls;
    bool implicit;
  };
  // With no explicit setting, port 990 selects implicit TLS and port 21 does not; a setting
  // overrides the port either way. Other protocols give false, and so does the demo host even when
  // set to implicit, in spite of the blanks and capitals around its name.
  const row rows[] = {
      {"ftps", "h", 990, "", true},        {"ftps", "h", 990, "explicit", false},
      {"ftps", "h", 21, "implicit", true}, {"ftps", "h", 21, "", false},
      {"ftp", "h", 990, "", false},        {"ftps", " DEMO.tarvolin.invalid ", 990, "implicit", false},
      {"", "h", 990, "", false},
  };
  for (const auto& r : rows) {
    profile p;
    p.protocol = r.protocol;
    p.host = r.host;
    p.port = r.port;
    p.tls = r.tls;
    EXPECT_EQ(ftpImplicitTLS(p), r.implicit) << r.protocol << " " << r.host << " " << r.port << " " << r.tls;
  }
}

TEST(FtpProblems, CodesFollowRepliesAndErrors) {
  struct row {
    int code;
    bool withError;
    bool tooLarge;
    std::string_view expect;
  };
  // Code 0 stands for a failure without a reply, where the error decides. Reply 421 counts as a
  // lost connection and 530 and 532 as a rejected login, while the remaining replies keep their
  // number in the code.
  const row rows[] = {
      {0, true, true, codes::ftpReplyTooLarge},
      {0, true, false, codes::ftpConnection},
      {421, false, false, codes::ftpConnection},
      {425, false, false, "FTP_425"},
      {426, false, false, "FTP_426"},
      {530, false, false, codes::loginRejected},
      {532, false, false, codes::loginRejected},
      {550, false, false, "FTP_550"},
      {451, false, false, "FTP_451"},
      {502, false, false, "FTP_502"},
  };
  for (const auto& r : rows) {
    std::optional<error> e;
    // The size error is wrapped under another message, so the mapping has to look through the
    // chain and not just at the outermost error.
    if (r.withError)
      e = r.tooLarge ? wrapError("greeting", errFTPReplyTooLarge()) : makeError(errorKind::timeout, "t");
    problem p = ftpProblem("Step", r.code, e);
    EXPECT_EQ(p.code, r.expect) << r.code;
    EXPECT_EQ(p.stage, "Step");
    EXPECT_FALSE(p.title.empty());
    EXPECT_FALSE(p.warning);
  }
}

// Covers a valid pin, a copy under the wrong name, a damaged file, a missing file, a badly named
// file and a folder named like a pin.
TEST(FtpsPins, FilesAreCheckedAgainstTheirNames) {
  testing::tempFolder folder("tarvolin-pins-");
  const std::string dir = folder.path();
  const std::string endpoint = "files.example.com:21";
  ftpsPin pin;
  pin.endpoint = endpoint;
  pin.fingerprint = fp;
  pin.subject = "CN=files.example.com";
  const std::string name = ftpsPinID(endpoint);
  ASSERT_TRUE(writeFTPSPin(dir + "/" + name, pin).has_value());
  std::ifstream in(dir + "/" + name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Pins the exact bytes on disk: issuer and notAfter are empty and therefore left out, and the
  // text ends in a newline.
  EXPECT_EQ(text, "{\"endpoint\":\"files.example.com:21\",\"fingerprint\":\"" + fp +
                      "\",\"subject\":\"CN=files.example.com\"}\n");
  // a copy under another endpoint's name never applies
  const std::string other = ftpsPinID("other.example.com:21");
  fs::copy_file(dir + "/" + name, dir + "/" + other);
  // damaged and foreign-field files
  const std::string damaged = ftpsPinID("damaged:21");
  // The name is a valid pin name, so this file reaches the JSON parser and fails there.
  std::ofstream(dir + "/" + damaged) << "{not json";
  // Excluded by its name alone, since its content is valid JSON.
  std::ofstream(dir + "/ftps-notapin") << "{}";
  // The name has the right shape, so only the file type check keeps the folder out of the list.
  fs::create_directory(dir + "/" + ftpsPinID("folder:21"));

  auto good = readFTPSPin(dir, name);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->endpoint, endpoint);
  auto copied = readFTPSPin(dir, other);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->endpoint, "");
  auto bad = readFTPSPin(dir, damaged);
  // Damage is reported as an empty pin and not as an error, unlike the missing file below.
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->fingerprint, "");
  auto missing = readFTPSPin(dir, ftpsPinID("missing:21"));
  ASSERT_FALSE(missing.has_value());
  // ftpsTLS relies on this condition to tell a first contact from a settings folder it cannot
  // read.
  EXPECT_TRUE(missing.error().wrapsCondition(std::errc::no_such_file_or_directory));

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, and the rows follow the order of the names passed
  // in.
  std::sort(names.begin(), names.end());
  auto rows = listFTPSPins(dir, names);
  ASSERT_EQ(rows.size(), 3u);  // the folder and the badly named file are not pins
  for (const auto& r : rows) {
    EXPECT_EQ(r.kind, "TLS certificate");
    EXPECT_EQ(r.protocol, "ftps");
    if (r.id == name) {
      EXPECT_EQ(r.endpoint, endpoint);
      EXPECT_EQ(r.fingerprint, fp);
    } else {
      // Both other rows lack an endpoint for different reasons: the copy had its endpoint cleared,
      // and the damaged file never gave one.
      EXPECT_EQ(r.endpoint, "");
    }
  }
  // no temporary file is left behind
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind(".ftps-pin-", 0), 0u) << e.path();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvolin
