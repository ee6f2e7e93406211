/*
 * Checks the three steps from an SSH alias to a connection: reading the target from `ssh -G` text,
 * finding the config file below a home folder, and building the ssh options. The first test is a
 * table of outputs with the expected target. The second takes one temporary home through several
 * states in turn, so its steps depend on their order. The third compares the whole option list.
 */
#include "servers/ssh_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/problem_codes.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;

TEST(SSHConfigTarget, ReadsHostPortAndProxyOfSshG) {
  struct testCase {
    const char* name;
    std::string output;
    bool usable;
    std::string host;
    int port;
    bool proxy;
  };
  const std::string common = "user deploy\nidentityfile ~/.ssh/id_ed25519\n";
  // The refused rows carry an empty host and port 0 only as fillers; the loop never compares them.
  const testCase cases[] = {
      {"plain", "hostname Build.Example.COM\nport 2222\nproxyjump none\n" + common, true, "build.example.com",
       2222, false},
      {"brackets are removed", "hostname [10.0.0.5]\nport 22\n", true, "10.0.0.5", 22, false},
      {"ipv6", "hostname [::1]\nport 22\n", true, "::1", 22, false},
      {"the first line of a key wins", "hostname first.example\nhostname second.example\nport 22\nport 23\n",
       true, "first.example", 22, false},
      {"keys in any case, blanks around", "  HostName  spaced.example \t\r\nPORT 22\n", true,
       "spaced.example", 22, false},
      {"jump host", "hostname inner.example\nport 22\nproxyjump bastion.example\n", true, "inner.example", 22,
       true},
      {"proxy command", "hostname inner.example\nport 22\nproxycommand nc %h %p\n", true, "inner.example", 22,
       true},
      {"none in capitals", "hostname inner.example\nport 22\nproxyjump NONE\nproxycommand None\n", true,
       "inner.example", 22, false},
      {"port 0", "hostname h.example\nport 0\n", false, "", 0, false},
      {"port too large", "hostname h.example\nport 65536\n", false, "", 0, false},
      {"port with letters", "hostname h.example\nport 22x\n", false, "", 0, false},
      {"no port", "hostname h.example\n", false, "", 0, false},
      {"no host", "port 22\n", false, "", 0, false},
      {"an option as host", "hostname -oProxyCommand=x\nport 22\n", false, "", 0, false},
      {"a blank inside the host", "hostname two words\nport 22\n", false, "", 0, false},
      {"a percent token", "hostname %h.example\nport 22\n", false, "", 0, false},
      {"empty output", "", false, "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = parseSSHTarget(c.output);
    // This has to be an ASSERT: it leaves the test on a mismatch, so a row wrongly accepted is not
    // compared with fillers.
    ASSERT_EQ(t.has_value(), c.usable);
    if (!t) continue;
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->proxy, c.proxy);
  }
  // A line longer than the cap ends the reading before what follows it.
  const std::string longLine = "comment " + std::string(100, 'x') + "\n";
  // The long line has 108 characters against a cap of 64. Here host and port are already stored
  // when it ends the reading.
  EXPECT_TRUE(parseSSHTarget("hostname h.example\nport 22\n" + longLine, 64).has_value());
  // With the long line first, the reading ends before any key is stored, so the same two lines no
  // longer help.
  EXPECT_FALSE(parseSSHTarget(longLine + "hostname h.example\nport 22\n", 64).has_value());
}

TEST(SSHConfigFile, OnlyARegularFileBelowAnAbsoluteHomeIsUsed) {
  testing::tempFolder root;
  const std::string home = root.path() + "/home";
  fs::create_directories(home + "/.ssh");
  // Checks the code and stage that these refusals share and hands back the title, the part that
  // differs. An unexpected success is recorded and gives an empty title, so error() is not touched
  // on a result that holds a value.
  auto titleOf = [](const std::expected<std::string, problem>& r) {
    EXPECT_FALSE(r.has_value());
    if (r) return std::string();
    EXPECT_EQ(r.error().code, codes::sshConfig);
    EXPECT_EQ(r.error().stage, "Connect");
    return r.error().title;
  };
  EXPECT_EQ(titleOf(sshConfigFileIn("")), "Your home folder was not found");
  EXPECT_EQ(titleOf(sshConfigFileIn("home/me")), "Your home folder was not found");
  // The .ssh folder exists by now but is empty, so this is the missing file and not the missing
  // home.
  EXPECT_EQ(titleOf(sshConfigFileIn(home)), "No SSH config was found");

  const std::string real = root.path() + "/elsewhere";
  std::ofstream(real) << "Host *\n";
  // The link leads to an existing ordinary file, so the refusal can only come from the link
  // itself.
  fs::create_symlink(real, home + "/.ssh/config");
  auto linked = sshConfigFileIn(home);
  EXPECT_EQ(titleOf(linked), "Your SSH config is not a regular file");
  EXPECT_NE(linked.error().next.find("not a symbolic link"), std::string::npos);
  fs::remove(home + "/.ssh/config");
  // The link had to go first, because each state occupies the same path.
  fs::create_directory(home + "/.ssh/config");
  EXPECT_EQ(titleOf(sshConfigFileIn(home)), "Your SSH config is not a regular file");
  fs::remove(home + "/.ssh/config");
  // A linked .ssh folder is the user's own arrangement; only the file itself is checked.
  std::ofstream(home + "/.ssh/config") << "Host *\n";
  // The extra slash at the end of the home must not show up in the returned path.
  auto found = sshConfigFileIn(home + "/");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, home + "/.ssh/config");
}

TEST(SSHConfigArgs, KeepTheEngineOptionsInForce) {
  profile p;
  p.protocol = "sftp";
  p.host = "buildbox";
  p.port = 2222;
  p.user = "deploy";
  auto with = sshConfigArgs("/home/u/.ssh/config", p, true);
  // Order counts, as the vectors are compared element by element. Port 2222 is not the default, so
  // the alias takes the bracketed form "[buildbox]:2222".
  const std::vector<std::string> want = {"-F", "/home/u/.ssh/config",    "-o", "PermitLocalCommand=no",
                                         "-o", "ProxyUseFdpass=no",      "-o", "HostKeyAlias=[buildbox]:2222",
                                         "-o", "CheckHostIP=no",         "-o", "VerifyHostKeyDNS=no",
                                         "-o", "KnownHostsCommand=none", "-o", "ForwardAgent=no",
                                         "-o", "ForwardX11=no",          "-o", "Tunnel=no",
                                         "-o", "RemoteCommand=none",     "-o", "RequestTTY=no"};
  EXPECT_EQ(with, want);
  auto without = sshConfigArgs("/home/u/.ssh/config", p, false);
  EXPECT_EQ(std::count(without.begin(), without.end(), "KnownHostsCommand=none"), 0);
  // Leaving out KnownHostsCommand drops two elements, its "-o" and its value, so 24 become 22.
  EXPECT_EQ(without.size(), want.size() - 2);
  p.port = 22;
  // Index 7 is the value of the third "-o": two elements for -F, then pairs at 2-3, 4-5 and 6-7.
  // At port 22 the alias is the bare host.
  EXPECT_EQ(sshConfigArgs("/c", p, false).at(7), "HostKeyAlias=buildbox");
}

}  // namespace
}  // namespace tarvolin
