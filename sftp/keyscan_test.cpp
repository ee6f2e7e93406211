/*
 * Checks the parser, the fingerprint and both base64 directions against fixed strings and by round
 * trips. Bad input is mixed with good, so the tests show what is refused as well as what is kept.
 */
#include "sftp/keyscan.h"

#include <gtest/gtest.h>

#include "sftp/ssh_key_test_sample.h"

namespace tarvolin::sftp {
namespace {

using testing::ed25519Blob;

TEST(Keyscan, KeepsThreeFieldLinesOfKnownTypesInOrder) {
  // 16 and 15 bytes lie on either side of the parser's limit of more than 15. The 24 characters
  // for 16 bytes end in ==, so cutting two below gives the unpadded form.
  std::string blob16 = encodeBase64(std::string(16, 'k'));
  std::string blob15 = encodeBase64(std::string(15, 'k'));
  std::string out = std::string("# 127.0.0.1:22 SSH-2.0-OpenSSH_9.2p1 Debian\n") +
                    "[127.0.0.1]:2222 ssh-ed25519 " + ed25519Blob + "\n" + "h ssh-dss " + blob16 +
                    "\n" +                                // type not accepted
                    "h ssh-rsa " + blob15 + "\n" +        // too short
                    "h ssh-rsa not*base64\n" +            // not base64
                    "h ssh-rsa " + blob16 + " extra\n" +  // four fields
                    "h\tecdsa-sha2-nistp256   " + blob16 + "\r\n" + "h ssh-rsa " +
                    blob16.substr(0, blob16.size() - 2) + "\n" +  // unpadded
                    "h ssh-rsa " + blob16;                        // last line without a line feed
  auto keys = parseKeyscan(out);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].kind, "ssh-ed25519");
  EXPECT_EQ(keys[0].publicKey, ed25519Blob);
  EXPECT_EQ(keys[1].kind, "ecdsa-sha2-nistp256");
  EXPECT_EQ(keys[2].kind, "ssh-rsa");
  // Both lines carry blob16 under different types: only the blob is hashed.
  EXPECT_EQ(keys[1].fingerprint, keys[2].fingerprint);
  for (const auto& k : keys) {
    EXPECT_EQ(k.fingerprint.rfind("SHA256:", 0), 0u);
    // A 32-byte digest is ten groups of three and two bytes over: 40 + 3 characters without
    // padding.
    EXPECT_EQ(k.fingerprint.size(), 7u + 43u);
    EXPECT_EQ(k.fingerprint.find('='), std::string::npos);
  }
  EXPECT_TRUE(parseKeyscan("").empty());
  EXPECT_TRUE(parseKeyscan("# only a greeting line here\n").empty());
}

TEST(Keyscan, FingerprintIsTheDigestOfTheBlob) {
  // SHA-256 of the empty input, in unpadded base64.
  EXPECT_EQ(fingerprintOf(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
  std::string blob;
  ASSERT_TRUE(decodeBase64(ed25519Blob, blob));
  EXPECT_EQ(encodeBase64(blob), ed25519Blob);
}

TEST(Base64, StrictPaddedForm) {
  struct row {
    const char* text;
    bool ok;
    const char* bytes;
  };
  // The refused rows fail, in order, on length, a pad too early, data after a pad, a pad before
  // the last group, a space and a character of the URL-safe alphabet.
  const row rows[] = {{"", true, ""},      {"YQ==", true, "a"}, {"YWI=", true, "ab"}, {"YWJj", true, "abc"},
                      {"YQ", false, ""},   {"Y===", false, ""}, {"YQ=a", false, ""},  {"YQ==YWJj", false, ""},
                      {"YW J", false, ""}, {"YWJ-", false, ""}};
  for (const auto& r : rows) {
    std::string out;
    EXPECT_EQ(decodeBase64(r.text, out), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(out, r.bytes) << r.text;
    }
  }
}

TEST(Base64, EncodesEveryRemainderPaddedAndUnpadded) {
  using namespace std::string_view_literals;
  struct row {
    // A string_view keeps the zero byte in the last row, where a plain C string would end.
    std::string_view bytes;
    const char* padded;
    const char* unpadded;
  };
  const row rows[] = {{""sv, "", ""},
                      {"a"sv, "YQ==", "YQ"},
                      {"ab"sv, "YWI=", "YWI"},
                      {"abc"sv, "YWJj", "YWJj"},
                      {"abcd"sv, "YWJjZA==", "YWJjZA"},
                      {"\xff\xfe\xfd\x00\x01"sv, "//79AAE=", "//79AAE"}};
  for (const auto& r : rows) {
    EXPECT_EQ(encodeBase64(r.bytes), r.padded) << r.padded;
    EXPECT_EQ(encodeBase64(r.bytes, false), r.unpadded) << r.padded;
  }
  // Every byte value at every position of a group comes back.
  std::string all;
  // 256 leaves 1 over when divided by 3, so each round shifts a value to the next place in its
  // group.
  for (int round = 0; round < 3; ++round)
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  // Lengths 765 to 768 cover the remainders 0, 1, 2 and 0.
  for (std::size_t cut = all.size() - 3; cut <= all.size(); ++cut) {
    std::string back;
    ASSERT_TRUE(decodeBase64(encodeBase64(std::string_view(all).substr(0, cut)), back));
    EXPECT_EQ(back, all.substr(0, cut));
  }
}

}  // namespace
}  // namespace tarvolin::sftp
