// FTPS against vsftpd with a self-signed certificate: refusal with the
// certificate's details, approval and pin, reuse of the pin on data
// connections (vsftpd demands TLS session reuse), and a changed certificate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ftp/client.h"
#include "ftp/folders.h"
#include "ftp/trust.h"
#include "net/tls.h"
#include "tests/scoped_env.h"
#include "tests/temp_folder.h"
#include "tests/vsftpd_fixture.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::tempFolder;

// Gives an empty string when the certificate cannot be read as PEM, so a caller that relies on the
// value should check it, as the first test does by its length.
std::string fingerprintOf(const std::string& certFile) {
  auto info = describePemCertificate(readFile(certFile));
  return info ? info->fingerprint : "";
}

profile ftpsProfile(std::uint16_t port, const std::string& mode) {
  profile p;
  p.protocol = "ftps";
  p.host = "127.0.0.1";
  p.port = port;
  p.user = testing::ftpTestUser;
  p.tls = mode;
  return p;
}

// Takes the two steps of an FTPS sign-in: ftpsTLS turns the settings folder, the approved
// fingerprint and the account into TLS settings, then openFTP uses them. A problem from either
// comes back the same way. An empty `approved` means the user approved nothing.
ftpResult<std::unique_ptr<ftpClient>> connectWith(const std::string& settings, const profile& p,
                                                  const std::string& approved) {
  auto tls = ftpsTLS(settings, approved, p);
  if (!tls) return std::unexpected(tls.error());
  ftpSignIn how;
  how.password = testing::ftpTestPassword;
  how.tls = *tls;
  return openFTP(context(), how, p);
}

// Lower case without colons: the page may send any spelling.
std::string looseSpelling(std::string fp) {
  // A 95-character fingerprint loses its 31 colons and leaves 64 digits, which come back as 10 and
  // 54 with spaces before, between and after: 67 characters. Input with fewer than 10 characters
  // left would make substr(10) throw.
  std::string out;
  for (char c : fp)
    if (c != ':') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return " " + out.substr(0, 10) + " " + out.substr(10) + " ";
}

TEST(FtpsVsftpd, UntrustedCertificateIsReviewedPinnedAndReused) {
  for (const char* mode : {"explicit", "implicit"}) {
    SCOPED_TRACE(mode);
    testing::vsftpdOptions o;
    // The server's mode and the profile's must agree, so both are derived from the same loop
    // value.
    o.tls =
        std::string(mode) == "implicit" ? testing::ftpTLSMode::implicitTLS : testing::ftpTLSMode::explicitTLS;
    auto cert = testing::makeTestCertificate();
    o.certFile = cert->certFile;
    o.keyFile = cert->keyFile;
    auto server = testing::startVsftpd(o);
    ASSERT_TRUE(server);
    server->put("secret.txt", "data over TLS\n");
    // A new folder for each mode, so that no pin from the explicit round is there when the
    // implicit one makes its first contact.
    tempFolder settings;
    const profile p = ftpsProfile(server->port(), mode);
    const std::string fp = fingerprintOf(cert->certFile);
    // 32 pairs of hex digits and the 31 colons between them: 64 + 31 = 95. This also catches the
    // empty string of an unreadable certificate.
    ASSERT_EQ(fp.size(), 95u);
    // The path follows from the settings folder and the account alone, so it is known before any
    // contact and its absence can be checked.
    const std::string pinFile = ftpsPinPath(settings.path(), p);

    // First contact: refused inside the handshake, with what the user must compare.
    auto first = connectWith(settings.path(), p, "");
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().code, codes::ftpsCertUntrusted);
    EXPECT_EQ(first.error().stage, "Verify TLS");
    ASSERT_TRUE(first.error().certificate.has_value());
    // A reference into `first`, which must stay alive: the endpoint is compared again with the pin
    // after the approval.
    const auto& c = *first.error().certificate;
    EXPECT_EQ(c.endpoint, "127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(c.fingerprint, fp);
    EXPECT_NE(c.subject.find("CN=localhost"), std::string::npos);
    EXPECT_EQ(c.notAfter.size(), 20u);
    EXPECT_EQ(c.notBefore.back(), 'Z');
    // Filled only when a pin for the endpoint exists and differs, as the changed-certificate test
    // shows.
    EXPECT_TRUE(c.previous.empty());
    EXPECT_FALSE(fs::exists(pinFile));

    // An approval of another fingerprint pins nothing.
    auto wrong = connectWith(settings.path(), p, std::string(64, 'a'));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().code, codes::ftpsCertUntrusted);
    EXPECT_FALSE(fs::exists(pinFile));

    // The user approves exactly this certificate.
    auto approved = connectWith(settings.path(), p, looseSpelling(fp));
    ASSERT_TRUE(approved.has_value()) << approved.error().code << " " << approved.error().stage;
    ASSERT_TRUE(fs::exists(pinFile));
    struct stat st {};
    ASSERT_EQ(stat(pinFile.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // readFTPSPin wants the pin's id, not a path. The id is the file name of the pin path, the
    // same value ftpsPinID gives for the endpoint.
    auto pin = readFTPSPin(settings.path(), fs::path(pinFile).filename().string());
    ASSERT_TRUE(pin.has_value());
    // The approval came in lower case without colons, yet the pin holds the usual spelling, so
    // later comparisons need not deal with variants.
    EXPECT_EQ(pin->fingerprint, fp);
    EXPECT_EQ(pin->endpoint, c.endpoint);
    // Data connections pass through the pin and resume the control session.
    auto l = list(context(), **approved, "");
    ASSERT_TRUE(l.has_value()) << l.error().code << " " << l.error().stage;
    ASSERT_EQ(l->entries->size(), 1u);
    EXPECT_EQ(l->entries->at(0).name, "secret.txt");
    // A second listing needs another data connection, so resuming the control session has to work
    // more than once.
    auto again = list(context(), **approved, "");
    ASSERT_TRUE(again.has_value()) << again.error().code;

    // Later connections need no review.
    auto later = connectWith(settings.path(), p, "");
    // No fingerprint is passed this time: the pin on disk alone lets the connection through.
    ASSERT_TRUE(later.has_value()) << later.error().code;
    ASSERT_TRUE(list(context(), **later, "").has_value());
  }
}

TEST(FtpsVsftpd, ChangedCertificateIsRefusedAsChanged) {
  testing::vsftpdOptions o;
  o.tls = testing::ftpTLSMode::explicitTLS;
  auto server = testing::startVsftpd(o);
  ASSERT_TRUE(server);
  tempFolder settings;
  // The mode is left empty while the server speaks explicit TLS, so this also covers an empty mode
  // being taken as explicit.
  const profile p = ftpsProfile(server->port(), "");
  // A pin of another certificate for this endpoint, as a renewed server would meet it.
  auto old = testing::makeTestCertificate();
  const std::string oldFp = fingerprintOf(old->certFile);
  ftpsPin pin;
  pin.endpoint = ftpsEndpoint(p);
  pin.fingerprint = oldFp;
  // Written under the path of the same account that connectWith uses next, otherwise the
  // connection would count as a first contact and give ftpsCertUntrusted.
  ASSERT_TRUE(writeFTPSPin(ftpsPinPath(settings.path(), p), pin).has_value());

  auto r = connectWith(settings.path(), p, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, codes::ftpsCertChanged);
  ASSERT_TRUE(r.error().certificate.has_value());
  // Both fingerprints travel with the refusal, the pinned one as `previous` and the server's as
  // `fingerprint`, so the user can compare them.
  EXPECT_EQ(r.error().certificate->previous, oldFp);
  EXPECT_NE(r.error().certificate->fingerprint, oldFp);
  // The pin is untouched until the user approves the new one.
  auto kept = readFTPSPin(settings.path(), ftpsPinID(ftpsEndpoint(p)));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->fingerprint, oldFp);

  // Approving the fingerprint from the refusal replaces the old pin; the read below goes back to
  // disk to prove it.
  auto approved = connectWith(settings.path(), p, r.error().certificate->fingerprint);
  ASSERT_TRUE(approved.has_value()) << approved.error().code;
  auto replaced = readFTPSPin(settings.path(), ftpsPinID(ftpsEndpoint(p)));
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->fingerprint, r.error().certificate->fingerprint);
}

TEST(FtpsVsftpd, SystemTrustedCertificateNeedsNoReviewButMustNameTheHost) {
  auto cert = testing::makeIssuedCertificate("localhost");
  testing::vsftpdOptions o;
  o.tls = testing::ftpTLSMode::explicitTLS;
  o.certFile = cert->certFile;
  o.keyFile = cert->keyFile;
  auto server = testing::startVsftpd(o);
  ASSERT_TRUE(server);
  tempFolder settings;
  auto connectTrusting = [&](const profile& p) {
    // The system's roots, as OpenSSL finds them, are this test's authority.
    const testing::scopedEnv roots("SSL_CERT_FILE", cert->caFile);
    // The variable stays set until connectWith has returned, so it covers both ftpsTLS and
    // openFTP, whichever of them loads the roots.
    return connectWith(settings.path(), p, "");
  };
  profile byName = ftpsProfile(server->port(), "explicit");
  // Same server, port and certificate as the second connection; only the host name differs, so the
  // name alone decides between the two results.
  byName.host = "localhost";
  auto trusted = connectTrusting(byName);
  auto mismatch = connectTrusting(ftpsProfile(server->port(), "explicit"));

  ASSERT_TRUE(trusted.has_value()) << trusted.error().code << " " << trusted.error().stage;
  EXPECT_TRUE(list(context(), **trusted, "").has_value());
  // Trust came from the authority, not from a user's approval, so nothing is pinned.
  EXPECT_FALSE(fs::exists(ftpsPinPath(settings.path(), byName)));
  // The same certificate does not name 127.0.0.1, so the user must review it.
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().code, codes::ftpsCertUntrusted);
}

TEST(FtpsVsftpd, PlainServerWithoutTLSIsReportedAsUnavailable) {
  auto server = testing::startVsftpd();
  ASSERT_TRUE(server);
  tempFolder settings;
  auto r = connectWith(settings.path(), ftpsProfile(server->port(), "explicit"), "");
  // An account set to FTPS gets an error here rather than a session in plain text, and the stage
  // tells it apart from a certificate refused at "Verify TLS".
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, codes::ftpsUnavailable);
  EXPECT_EQ(r.error().stage, "Start FTPS");
}

}  // namespace
}  // namespace tarvolin
