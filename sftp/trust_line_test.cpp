/*
 * Checks how a trust file's text becomes a row, and which strings pass as an id or a file name.
 * The texts are built around one endpoint and its hash, so a case can make the endpoint match or
 * miss while the key stays the same.
 */
#include "sftp/trust_line.h"

#include <gtest/gtest.h>

#include "core/digest.h"
#include "sftp/keyscan.h"

namespace tarvolin::sftp {
namespace {

const std::string endpoint = "[127.0.0.1]:2222";

TEST(TrustLine, ReadsTheFirstUsableLineOfATrustFile) {
  const std::string id = sha256Hex(endpoint);
  const std::string bytes16(16, 'k');
  // Sixteen bytes are the shortest key the reader takes and fifteen the longest it skips. The
  // sixteen encode to 24 characters ending in two padding signs, which the unpadded case below
  // cuts off.
  const std::string blob16 = encodeBase64(bytes16);
  const std::string blob15 = encodeBase64(std::string(15, 'k'));
  struct testCase {
    const char* name;
    std::string text;
    std::string endpoint, kind, fingerprint;
  };
  const testCase cases[] = {
      {"a comment, then the key", "# written by hand\n" + endpoint + " ssh-ed25519 " + blob16 + "\n",
       endpoint, "ssh-ed25519", fingerprintOf(bytes16)},
      {"15 bytes are skipped for the next line",
       endpoint + " ssh-rsa " + blob15 + "\n" + endpoint + " ssh-ed25519 " + blob16, endpoint, "ssh-ed25519",
       fingerprintOf(bytes16)},
      {"an endpoint that does not hash to the id", "other.example ssh-ed25519 " + blob16 + "\n", "",
       "ssh-ed25519", fingerprintOf(bytes16)},
      {"a trailing comment field and blanks",
       "\t" + endpoint + "  ecdsa-sha2-nistp256\t" + blob16 + " note\r\n", endpoint, "ecdsa-sha2-nistp256",
       fingerprintOf(bytes16)},
      {"two fields", endpoint + " ssh-ed25519\n", "", "", ""},
      {"unpadded base64", endpoint + " ssh-ed25519 " + blob16.substr(0, blob16.size() - 2) + "\n", "", "",
       ""},
      {"empty", "", "", "", ""},
      {"binary", std::string("\0\xff\n\n", 4), "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = pinnedHostOf(id, c.text);
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.endpoint, c.endpoint);
    EXPECT_EQ(row.kind, c.kind);
    EXPECT_EQ(row.fingerprint, c.fingerprint);
    EXPECT_EQ(row.protocol, "");
  }
}

TEST(TrustLine, NamesAndIds) {
  const std::string id = sha256Hex("host");
  EXPECT_TRUE(isHostKeyID(id));
  EXPECT_TRUE(isTrustFileName("host-" + id));
  // The value starting with two dots has the full 64 characters, so only the digit test can refuse
  // it; the ones made by adding or dropping a digit fail on length alone.
  for (std::string bad :
       {std::string("ABC"), std::string(64, 'A'), id + "0", id.substr(1), "../" + id.substr(3)})
    EXPECT_FALSE(isHostKeyID(bad)) << bad;
  // The "ftps-" name has the right length and a valid id, so it fails on the prefix alone.
  for (std::string bad :
       {id, "host-" + id + "\n", "ftps-" + id, "host-" + std::string(64, 'F'), "host-" + id.substr(1)})
    EXPECT_FALSE(isTrustFileName(bad)) << bad;
}

}  // namespace
}  // namespace tarvolin::sftp
