/*
 * Checks the text rules with fixed inputs and expected results, without files or a server. Key
 * lines come either from a real Ed25519 blob or from blobOf, whose blobs announce a type and hold
 * filler after it, so that type, length and padding can each be varied alone. No test passes
 * limits of its own, so the numbers in the tables (16 to 8,192 bytes for a blob, 200 for a
 * comment, 1,024 for a passphrase) are tied to the defaults and have to change with them.
 */
#include "sftp/ssh_key_parse.h"

#include <gtest/gtest.h>

#include "sftp/keyscan.h"
#include "sftp/ssh_key_test_sample.h"

namespace tarvolin::sftp {
namespace {

using testing::ed25519Blob;

// A blob whose bytes announce `type`, padded to `size` bytes.
std::string blobOf(const std::string& type, std::size_t size) {
  // The layout is a four-byte big-endian length, then the type. "ssh-rsa" gives 0, 0, 0, 7 and
  // seven letters, 11 bytes in all, so a size of 15 adds four fillers.
  std::string b;
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((type.size() >> shift) & 0xFF));
  b += type;
  // The comparison comes first because the subtraction is unsigned and would wrap when the header
  // alone is longer than `size`.
  if (b.size() < size) b.append(size - b.size(), 'k');
  return encodeBase64(b);
}

TEST(SshKeyParse, ReadsAPublicKeyLineAndRebuildsIt) {
  auto k =
      parsePublicKey("  ssh-ed25519 \t" + ed25519Blob + "   me@laptop  work \r\nssh-rsa second line ignored");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->type, "ssh-ed25519");
  EXPECT_EQ(k->blob, ed25519Blob);
  EXPECT_EQ(k->comment, "me@laptop  work");
  EXPECT_EQ(k->publicLine, "ssh-ed25519 " + ed25519Blob + " me@laptop  work");
  // The fingerprint is taken over the decoded bytes, not over the base64 text, so the blob is
  // decoded before comparing.
  std::string bytes;
  ASSERT_TRUE(decodeBase64(ed25519Blob, bytes));
  EXPECT_EQ(k->fingerprint, fingerprintOf(bytes));

  auto bare = parsePublicKey("ssh-ed25519 " + ed25519Blob);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->comment, "");
  EXPECT_EQ(bare->publicLine, "ssh-ed25519 " + ed25519Blob);
}

TEST(SshKeyParse, RefusesLinesThatAreNotOneAcceptedKey) {
  // 64 bytes encode to 88 characters ending in "==", so cutting one character in the case below
  // leaves incomplete padding.
  const std::string rsa = blobOf("ssh-rsa", 64);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ssh-rsa " + rsa + " c", true},
      {"sk-ssh-ed25519@openssh.com " + blobOf("sk-ssh-ed25519@openssh.com", 64), true},
      {"ssh-ed25519 " + rsa, false},                    // the bytes say ssh-rsa
      {"ssh-ed448 " + blobOf("ssh-ed448", 64), false},  // type not accepted
      {"ssh-rsa " + blobOf("ssh-rsa", 15), false},      // too short once decoded
      {"ssh-rsa " + blobOf("ssh-rsa", 16), true},
      {"ssh-rsa " + blobOf("ssh-rsa", 8192), true},
      {"ssh-rsa " + blobOf("ssh-rsa", 8193), false},
      {"ssh-rsa " + rsa.substr(0, rsa.size() - 1), false},  // padding cut
      {"ssh-rsa not*base64", false},
      {"ssh-rsa", false},
      {"", false},
      {"\nssh-rsa " + rsa, false},  // only the first line counts
  };
  // The message is cut to 60 characters because the longest lines hold more than 10,000.
  for (const auto& [line, ok] : cases) EXPECT_EQ(parsePublicKey(line).has_value(), ok) << line.substr(0, 60);
}

TEST(SshKeyParse, KeyNamesFollowTheRule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"id_ed25519", true},
      {"id_ed25519_work.2-b", true},
      {"9key", true},
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {"", false},
      {"-oProxyCommand", false},
      {".hidden", false},
      {"_key", false},
      {"key.pub", false},
      {"key.pub.old", true},
      {"a/b", false},
      {"a b", false},
      {"nøgle", false},
      {"key\n", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(validKeyName(name), ok) << name;
}

TEST(SshKeyParse, CommentsAreCleanedAndChecked) {
  // The literal is split after \x85 because a hex escape takes in every hex digit that follows,
  // and the letter c would become part of it.
  EXPECT_EQ(cleanKeyComment("  a\tb\x01\x7f"
                            "\xc2\x85"
                            "c\xef\xbf\xbd\xff d  "),
            "abc d");
  // Cut at a character boundary: "é" would cross the 200th byte.
  const std::string nearly = std::string(199, 'a') + "\xc3\xa9";
  EXPECT_EQ(cleanKeyComment(nearly), std::string(199, 'a'));
  // The cut at 200 bytes leaves a blank at the end, so trimming has to happen after the cut as
  // well: 199 letters remain.
  EXPECT_EQ(cleanKeyComment(std::string(199, 'a') + " b"), std::string(199, 'a'));

  const std::vector<std::pair<std::string, bool>> comments = {
      {"you@laptop", true},
      {"", true},
      {std::string(200, 'x'), true},
      {std::string(201, 'x'), false},
      {"line\nbreak", false},
      {" lead", false},
      {"\xff", false},
      {"ünïcode ok", true},
  };
  for (const auto& [text, ok] : comments) EXPECT_EQ(validKeyComment(text), ok) << text;

  const std::vector<std::pair<std::string, bool>> passphrases = {
      {"", true},
      {"correct horse battery", true},
      {std::string(1024, 'p'), true},
      {std::string(1025, 'p'), false},
      {"a\nb", false},
      {"a\rb", false},
      {"tab\there", false},
      {"\xc3\xa6\xc3\xb8", true},
      {"\xc3", false},
      {"c1\xc2\x9f", false},
  };
  for (const auto& [text, ok] : passphrases) EXPECT_EQ(validPassphrase(text), ok) << text;
}

TEST(SshKeyParse, FindsAKeyInAuthorizedKeysByTypeAndText) {
  // The false cases pin down what a match is: both fields whole, neighbouring and on one line, so
  // a blob short of its first letter or set on the next line does not count.
  const std::string other = blobOf("ssh-rsa", 64);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ssh-ed25519 " + ed25519Blob + "\n", true},
      {"ssh-rsa " + other + " a\nssh-ed25519 " + ed25519Blob + " old comment", true},
      {"from=\"10.0.0.1\",no-pty ssh-ed25519 " + ed25519Blob + " me", true},
      {"ssh-ed25519 " + ed25519Blob + "\r\n", true},
      {"# ssh-ed25519 " + ed25519Blob + "\n", false},
      {"   #ssh-ed25519 " + ed25519Blob + "\n", false},
      {"ssh-rsa " + ed25519Blob + "\n", false},
      {ed25519Blob + "\n", false},
      {"ssh-ed25519 " + ed25519Blob.substr(1) + "\n", false},
      {"ssh-ed25519\n" + ed25519Blob + "\n", false},
      {"", false},
  };
  for (const auto& [content, present] : cases)
    EXPECT_EQ(hasAuthorizedKey(content, "ssh-ed25519", ed25519Blob), present) << content;
}

TEST(SshKeyParse, AddsALineKeepingEveryByte) {
  // A line feed is put before the new line just where the content lacks a final one; empty content
  // gets none, so no blank line appears at the top.
  EXPECT_EQ(withAuthorizedKey("", "k"), "k\n");
  EXPECT_EQ(withAuthorizedKey("a", "k"), "a\nk\n");
  EXPECT_EQ(withAuthorizedKey("a\n", "k"), "a\nk\n");
  EXPECT_EQ(withAuthorizedKey("a\r\n\n# c", "k"), "a\r\n\n# c\nk\n");
}

}  // namespace
}  // namespace tarvolin::sftp
