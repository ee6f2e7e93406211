/*
 * Checks how a profile is normalised, which rule refuses it, and which fields make two profiles
 * the same session. The first two tests run the full check against a key file in a temporary
 * folder, one for cleaned values and one as a table of refused and accepted profiles. The others
 * need no files: they compare signatures and endpoints of unchecked profiles and look at the JSON
 * form.
 */
#include "core/profile.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

using namespace std::string_literals;

// The protocol stays empty, so these profiles also exercise the default to "sftp".
profile sftpProfile(std::string host, std::string user, std::int64_t port = 22) {
  profile p;
  p.host = std::move(host);
  p.user = std::move(user);
  p.port = port;
  return p;
}

class ProfileCheck : public ::testing::Test {
 protected:
  // The check looks the key up on disk, so a real file is needed; its content is not read.
  void SetUp() override { testing::writeFile(keyFile, "key"); }
  testing::tempFolder dir;
  std::string keyFile = dir / "id_ed25519";
};

TEST_F(ProfileCheck, NormalisesBeforeTesting) {
  profile p = sftpProfile("  [FE80::1]  ", "  alice ");
  p.key = "  " + keyFile + " ";
  auto [n, prob] = p.checked();
  // The title is evaluated only if the expectation fails, and then prob holds a value.
  EXPECT_FALSE(prob.has_value()) << prob->title;
  EXPECT_EQ(n.host, "fe80::1");
  EXPECT_EQ(n.user, "alice");
  EXPECT_EQ(n.protocol, "sftp");
  EXPECT_EQ(n.key, keyFile);

  // A plain FTP account has no use for a key or a TLS mode: both are cleared, not refused.
  profile f = sftpProfile("Files.Example.COM", "bob", 21);
  f.protocol = "ftp";
  f.key = keyFile;
  f.tls = "explicit";
  auto [m, fprob] = f.checked();
  EXPECT_FALSE(fprob.has_value());
  EXPECT_EQ(m.host, "files.example.com");
  EXPECT_EQ(m.key, "");
  EXPECT_EQ(m.tls, "");
}

TEST_F(ProfileCheck, FirstFailingRuleDecides) {
  // Rows can share a code, so the title tells which rule answered: invalidProtocol stands for both
  // a bad protocol and a bad TLS mode.
  struct row {
    const char* name;
    profile p;
    std::string_view code;
    const char* title;
  };
  // The profile is taken by value, so each row changes its own copy and good stays valid for the
  // next one.
  auto with = [](profile p, auto change) {
    change(p);
    return p;
  };
  const profile good = sftpProfile("sftp.example.com", "alice");
  const std::string longUser(201, 'u');
  const std::string maxUser(200, 'u');
  // The bytes C2 85 are valid UTF-8 for the control character U+0085, so the control check has to
  // refuse them, while FF occurs in no UTF-8 text. Both escapes end at the k of "key", which is
  // not a hex digit. The folder row names something that exists but is not a regular file.
  const row rows[] = {
      {"upper-case protocol", with(good, [](profile& p) { p.protocol = "SFTP"; }), codes::invalidProtocol,
       "Choose a connection protocol"},
      {"ssh config with ftp", with(good, [](profile& p) { p.protocol = "ftp", p.useSSHConfig = true; }),
       codes::sshConfig, "Your SSH config is only used for SFTP"},
      {"demo over sftp", with(good, [](profile& p) { p.host = " DEMO.tarvolin.invalid"; }),
       codes::demoFtpOnly, "The demo server uses FTPS or FTP"},
      {"bad tls", with(good, [](profile& p) { p.protocol = "ftps", p.tls = "starttls"; }),
       codes::invalidProtocol, "Choose how FTPS starts encryption"},
      {"port 0", with(good, [](profile& p) { p.port = 0; }), codes::invalidConnection,
       "Check the server details"},
      {"port 65536", with(good, [](profile& p) { p.port = 65536; }), codes::invalidConnection,
       "Check the server details"},
      {"hyphen host", with(good, [](profile& p) { p.host = "-oProxyCommand=x"; }), codes::invalidConnection,
       "Check the server details"},
      {"host with space", with(good, [](profile& p) { p.host = "a b"; }), codes::invalidConnection,
       "Check the server details"},
      {"sftp user with space", with(good, [](profile& p) { p.user = "al ice"; }), codes::invalidConnection,
       "Check the server details"},
      {"sftp user hyphen", with(good, [](profile& p) { p.user = "-l"; }), codes::invalidConnection,
       "Check the server details"},
      {"user too long", with(good, [&](profile& p) { p.protocol = "ftp", p.user = longUser; }),
       codes::invalidConnection, "Check the server details"},
      {"ftp user with line feed", with(good, [](profile& p) { p.protocol = "ftp", p.user = "a\nb"; }),
       codes::invalidConnection, "Check the server details"},
      {"empty user", with(good, [](profile& p) { p.user = "  "; }), codes::invalidConnection,
       "Check the server details"},
      {"relative key", with(good, [](profile& p) { p.key = "id_ed25519"; }), codes::keyPath,
       "Enter the full path to your SSH key"},
      {"key with ${", with(good, [](profile& p) { p.key = "/home/${USER}/key"; }), codes::keyPath,
       "This SSH key path cannot be used"},
      {"key with C1 control", with(good, [](profile& p) { p.key = "/tmp/\xc2\x85key"; }), codes::keyPath,
       "This SSH key path cannot be used"},
      {"key not UTF-8", with(good, [](profile& p) { p.key = "/tmp/\xffkey"; }), codes::keyPath,
       "This SSH key path cannot be used"},
      {"key is a folder", with(good, [&](profile& p) { p.key = dir.path(); }), codes::keyPath,
       "The SSH key was not found"},
      {"key missing", with(good, [&](profile& p) { p.key = dir / "none"; }), codes::keyPath,
       "The SSH key was not found"},
  };
  for (const auto& r : rows) {
    auto [n, prob] = r.p.checked();
    ASSERT_TRUE(prob.has_value()) << r.name;
    EXPECT_EQ(prob->code, r.code) << r.name;
    EXPECT_EQ(prob->title, r.title) << r.name;
    EXPECT_EQ(prob->stage, "Connection details") << r.name;
  }

  // The accepted side of the same limits: port 65535 and a user of 200 bytes pass where 65536 and
  // 201 failed. A space is allowed in an FTP user, and the demo host is allowed over FTPS.
  const profile passing[] = {
      with(good, [](profile& p) { p.port = 65535; }),
      with(good, [&](profile& p) { p.user = maxUser; }),
      with(good, [](profile& p) { p.protocol = "ftp", p.user = "first last"; }),
      with(good, [](profile& p) { p.host = "192.0.2.7"; }),
      with(good,
           [](profile& p) { p.protocol = "ftps", p.tls = "implicit", p.host = "demo.tarvolin.invalid"; }),
      with(good, [](profile& p) { p.user = "deploy@site.example"; }),
  };
  for (const auto& p : passing) {
    auto [n, prob] = p.checked();
    EXPECT_FALSE(prob.has_value()) << p.host << " " << p.user << ": " << (prob ? prob->title : "");
  }
}

TEST(ProfileIdentity, SignatureSameSessionAndEndpoint) {
  profile a = sftpProfile(" SFTP.Example.com ", " alice ");
  // The literal is split after the second NUL because "\022" would be read as one octal escape.
  // The s suffix keeps the NULs, where a plain C string would end at the first.
  EXPECT_EQ(a.signature(),
            "sftp\0sftp.example.com\0"
            "22\0alice"s);
  a.useSSHConfig = true;
  EXPECT_EQ(a.signature(),
            "sftp\0sftp.example.com\0"
            "22\0alice\0ssh-config"s);

  // A different key does not make a different session: it is neither in the signature nor compared
  // by sameSession.
  profile k1 = sftpProfile("h", "u"), k2 = sftpProfile("h", "u");
  k1.key = "/a";
  k2.key = "/b";
  EXPECT_EQ(k1.signature(), k2.signature());
  EXPECT_TRUE(k1.sameSession(k2));

  // The TLS mode is left out of the signature, so sameSession has to compare it on its own.
  profile t1 = sftpProfile("h", "u", 990), t2 = sftpProfile("h", "u", 990);
  t1.protocol = t2.protocol = "ftps";
  t1.tls = "implicit";
  EXPECT_EQ(t1.signature(), t2.signature());
  EXPECT_FALSE(t1.sameSession(t2));

  EXPECT_EQ(sftpProfile("h.example", "u").endpoint(), "h.example");
  EXPECT_EQ(sftpProfile("h.example", "u", 2222).endpoint(), "[h.example]:2222");
  EXPECT_EQ(sftpProfile("127.0.0.1", "u", 2222).endpoint(), "[127.0.0.1]:2222");
}

TEST(ProfileRecord, PasswordNeverReachesJSON) {
  profile p = sftpProfile("h", "u");
  p.password = "s3cret";
  std::string text = fields::encodeText(p);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  profile back;
  ASSERT_TRUE(fields::decodeText(R"({"host":"h","user":"u","port":22,"key":""})", back));
  // The records in core/request_words_test.cpp decode without some of their fields, so it is the
  // undeclared password key that is refused here, not the missing user or port.
  EXPECT_FALSE(fields::decodeText(R"({"host":"h","password":"x"})", back));
}

}  // namespace
}  // namespace tarvolin
