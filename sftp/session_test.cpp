/*
 * Checks the parts of the session code that work without an `ssh` process or a server: building
 * the command line, quoting the trust file's path, sorting `ssh` error output into problems, and
 * naming caches and trust files. Inputs are literal strings and profiles, and the scan cache gets
 * a clock held by the test, so results depend on neither network nor time. Tables hold the cases
 * where several rules meet, and their rows are run through one loop. Expected command lines and
 * names are spelled out in full, so that a change in order, quoting or hashing shows up as a
 * failure.
 */
#include "sftp/session.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvolin::sftp {
namespace {

// A port other than 22 makes the endpoint take its bracketed form, "[sftp.example.com]:2222",
// which the cache key and trust file tests rely on.
profile checkedProfile(std::string key = {}) {
  profile p;
  p.host = "sftp.example.com";
  p.user = "deploy";
  p.port = 2222;
  p.key = std::move(key);
  p.protocol = "sftp";
  return p;
}

TEST(SessionArguments, FixedOptionsInOrder) {
  auto a = sessionArguments(checkedProfile(), "/data/host-ab", false);
  ASSERT_TRUE(a.has_value());
  // The whole vector is compared because order carries meaning: `ssh` keeps the first value it
  // gets for most options, "--" stops a host from being read as an option, and with "-s" the last
  // word names the subsystem, not a command.
  const std::vector<std::string> want = {"-F",
                                         "none",
                                         "-o",
                                         "BatchMode=yes",
                                         "-o",
                                         "StrictHostKeyChecking=yes",
                                         "-o",
                                         "UserKnownHostsFile=\"/data/host-ab\"",
                                         "-o",
                                         "GlobalKnownHostsFile=none",
                                         "-o",
                                         "UpdateHostKeys=no",
                                         "-o",
                                         "ClearAllForwardings=yes",
                                         "-o",
                                         "ConnectTimeout=8",
                                         "-o",
                                         "ServerAliveInterval=10",
                                         "-o",
                                         "ServerAliveCountMax=2",
                                         "-p",
                                         "2222",
                                         "-l",
                                         "deploy",
                                         "-s",
                                         "--",
                                         "sftp.example.com",
                                         "sftp"};
  EXPECT_EQ(*a, want);
}

TEST(SessionArguments, PasswordKeyAndConfigVariants) {
  // `ssh` expands percent signs in key file paths, so this path shows that a literal one is
  // doubled.
  profile p = checkedProfile("/keys/100%/id");
  p.useSSHConfig = true;
  p.password = "never-on-the-command-line";
  auto a = sessionArguments(p, "/data/host-ab", true, {"-F", "/home/u/.ssh/config"});
  ASSERT_TRUE(a.has_value());
  // Gives the index of an argument, or the vector's size when it is absent; that is why equality
  // with size() below means "not there".
  auto at = [&](const std::string& s) { return std::find(a->begin(), a->end(), s) - a->begin(); };
  EXPECT_EQ(at("BatchMode=yes"), static_cast<long>(a->size()));
  ASSERT_LT(at("BatchMode=no"), static_cast<long>(a->size()));
  // Takes six arguments, from the "-o" before BatchMode=no to the prompt limit. With a password
  // they stand where BatchMode=yes stood alone, since batch mode would keep `ssh` from asking for
  // one.
  std::vector<std::string> swapped(a->begin() + at("BatchMode=no") - 1, a->begin() + at("BatchMode=no") + 5);
  EXPECT_EQ(swapped,
            (std::vector<std::string>{"-o", "BatchMode=no", "-o",
                                      "PreferredAuthentications=publickey,password,keyboard-interactive",
                                      "-o", "NumberOfPasswordPrompts=1"}));
  EXPECT_EQ((*a)[at("-i") + 1], "/keys/100%%/id");
  EXPECT_EQ((*a)[at("-i") - 1], "IdentitiesOnly=yes");
  // A user's configuration may share one connection among several `ssh` runs. These options turn
  // that off, and must come before "-s" to be read as options; the +2 in the next check steps over
  // the "-o" between them.
  EXPECT_LT(at("ControlMaster=no"), at("-s"));
  EXPECT_EQ((*a)[at("ControlMaster=no") + 2], "ControlPath=none");
  EXPECT_EQ((*a)[1], "/home/u/.ssh/config");
  // Arguments can be read from the process list, so the password must not appear even as part of
  // one.
  for (const auto& arg : *a) EXPECT_EQ(arg.find("never-on-the-command-line"), std::string::npos);
}

TEST(KnownHostsValue, QuotesEscapesAndRefusesExpansions) {
  struct row {
    const char* path;
    const char* value;  // null: refused
  };
  // Inside the quotes only three characters change: a quote and a backslash get a backslash in
  // front, and a percent sign is doubled, so "/100%/%d" becomes "/100%%/%%d". Spaces, "#", "~" and
  // even control characters pass as they are. "${" has no escape, so that path is refused.
  const row rows[] = {
      {"/data/host-1", "\"/data/host-1\""},           {"/My Data/host-1", "\"/My Data/host-1\""},
      {"/a\"b\\c/host", "\"/a\\\"b\\\\c/host\""},     {"/100%/%d/host", "\"/100%%/%%d/host\""},
      {"/#notes/~x/host", "\"/#notes/~x/host\""},     {"/${HOME}/host", nullptr},
      {"/a\tb\nc\x7f/host", "\"/a\tb\nc\x7f/host\""},
  };
  for (const auto& r : rows) {
    auto v = knownHostsValue(r.path);
    if (r.value == nullptr) {
      EXPECT_FALSE(v.has_value()) << r.path;
    } else {
      EXPECT_EQ(v.value_or("<refused>"), r.value);
    }
  }
  // The refusal must reach the caller of sessionArguments instead of a command line without a
  // usable trust file.
  EXPECT_FALSE(sessionArguments(checkedProfile(), "/${X}/host", false).has_value());
}

TEST(ConnectionIssue, FirstMatchingRuleDecides) {
  struct row {
    const char* log;
    bool timedOut;
    bool withPassword;
    std::string_view code;
    const char* next;  // a word of the next step, to tell the two LOGIN_REJECTED apart
  };
  // Rows with two matching texts fix the order of the rules: a changed host key wins over
  // "Permission denied", and a failed subsystem wins over "Connection closed". The same denial
  // means a rejected login when a password was sent, but a missing password when none was and the
  // server offers password or keyboard-interactive. An empty log is decided by the timeout alone.
  const row rows[] = {
      {"@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\nPermission denied", false, true,
       codes::hostKeyRejected, "fingerprint"},
      {"Host key verification failed.\r\n", false, false, codes::hostKeyRejected, "fingerprint"},
      {"No ED25519 host key is known for [h]:22 and you have requested strict checking.\nHost key for h",
       false, false, codes::hostKeyRejected, "fingerprint"},
      {"u@h: Permission denied (publickey,password).", false, true, codes::loginRejected, "password"},
      {"u@h: Permission denied (publickey,password).", false, false, codes::passwordRequired,
       "Enter the password"},
      {"u@h: Permission denied (publickey,keyboard-interactive).", false, false, codes::passwordRequired,
       "password"},
      {"u@h: Permission denied (publickey).", false, false, codes::loginRejected, "SSH key"},
      {"sign_and_send_pubkey: signing failed for ED25519", false, false, codes::loginRejected, "SSH key"},
      {"subsystem request failed on channel 0\nConnection closed", false, false, codes::subsystem,
       "enable SFTP"},
      {"ssh: connect to host h port 22: Connection refused", false, false, codes::unreachable, "network"},
      {"ssh: Could not resolve hostname h: Name or service not known", false, false, codes::unreachable,
       "network"},
      {"ssh: connect to host h port 22: No route to host", false, false, codes::unreachable, "network"},
      {"Connection timed out during banner exchange", false, false, codes::unreachable, "network"},
      {"", true, false, codes::unreachable, "network"},
      {"", false, false, codes::sessionFailed, "provides SFTP"},
      {"Connection closed by 127.0.0.1 port 22", false, false, codes::sessionFailed, "provides SFTP"},
  };
  for (const auto& r : rows) {
    std::optional<error> err;
    if (r.timedOut) err = makeError(errorKind::timeout, "operation timed out");
    problem p = connectionIssue(r.log, err, r.withPassword);
    EXPECT_EQ(p.code, r.code) << r.log;
    EXPECT_NE(p.next.find(r.next), std::string::npos) << r.log << ": " << p.next;
  }
}

TEST(CappedBuffer, KeepsTheFirstBytesOnly) {
  cappedBuffer b(8192);
  b.write(std::string(8000, 'a'));
  // Only 192 of these 500 bytes fit, as 8000 + 192 = 8192; the next write finds the buffer full
  // and leaves no trace.
  b.write(std::string(500, 'b'));
  b.write("Permission denied");
  EXPECT_EQ(b.String().size(), 8192u);
  EXPECT_EQ(b.String().find("Permission"), std::string::npos);
  // Classification sees only what was kept.
  EXPECT_EQ(connectionIssue(b.String(), std::nullopt, false).code, codes::sessionFailed);
}

TEST(ScanCache, FreshOnlyWithinItsAge) {
  auto now = scanCache::clock::time_point{} + std::chrono::hours(10);
  // The lambda captures `now` by reference, so moving the variable moves the cache's clock.
  scanCache c([&] { return now; });
  hostKey k;
  k.kind = "ssh-ed25519";
  c.remember("[h]:2222", {k});
  now += std::chrono::minutes(4);
  ASSERT_TRUE(c.fresh("[h]:2222", std::chrono::minutes(5)).has_value());
  EXPECT_FALSE(c.fresh("h", std::chrono::minutes(5)).has_value());
  // The scan is now exactly five minutes old. Its age has to be below the limit, so it no longer
  // counts as fresh.
  now += std::chrono::minutes(1);
  EXPECT_FALSE(c.fresh("[h]:2222", std::chrono::minutes(5)).has_value());
  // Stored anew at the current time, so that only clear() can explain the miss that follows.
  c.remember("[h]:2222", {k});
  c.clear();
  EXPECT_FALSE(c.fresh("[h]:2222", std::chrono::minutes(5)).has_value());

  profile p = checkedProfile();
  EXPECT_EQ(scanCacheKey(p), "[sftp.example.com]:2222");
  p.useSSHConfig = true;
  // The length is given because the key holds a NUL, at which a plain literal would end: 23 bytes
  // of endpoint, the NUL and 10 bytes of "ssh-config" make 34.
  EXPECT_EQ(scanCacheKey(p), std::string("[sftp.example.com]:2222\0ssh-config", 34));
}

TEST(TrustPath, NamedByTheDigestOfTheEndpoint) {
  sshSetup s;
  s.data = "/settings";
  profile p = checkedProfile();
  // SHA-256 of "[sftp.example.com]:2222".
  std::string path = trustPath(s, p);
  // Written out in full because the name is how a stored trust file is found again; another hash
  // input or format would lose the existing ones.
  EXPECT_EQ(path, "/settings/host-77143d749a5c54c8fa0e4deef96ccbd900f8eb5102c179a742a3a93001d31476");
  profile q = p;
  q.user = "other";
  EXPECT_EQ(trustPath(s, q), path);  // every account of one server shares it
  q.port = 22;
  EXPECT_NE(trustPath(s, q), path);
}

}  // namespace
}  // namespace tarvolin::sftp
