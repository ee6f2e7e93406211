// SFTP through the user's own ~/.ssh/config against sshd, with the real
// engine over HTTP: an alias of a temporary HOME connects, its host key is
// scanned at the address the alias resolves to and kept under the alias's
// own name, the engine's trust options stay on every command line, a jump
// host is refused for a password and for a first connection, and a linked
// config is refused before `ssh` starts. A logging wrapper in front of the
// real `ssh` shows every command line the engine ran.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/problem_codes.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using testing::codeOf;

std::string errorText(const json::value& answer, const char* key) {
  return std::string(answer.at("error").at(key).as_string());
}

struct configHome {
  testing::tempFolder root;
  std::string home = root.path() + "/home";
  std::string config = home + "/.ssh/config";
  std::string bin = root.path() + "/bin";
  std::string log = root.path() + "/ssh-runs";

  explicit configHome(const std::string& text) {
    fs::create_directories(home + "/.ssh");
    fs::create_directories(bin);
    testing::writeFile(config, text);
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    // Each run of `ssh` leaves one line: its arguments, each ended by a unit separator.
    testing::writeFile(bin + "/ssh", "#!/bin/sh\nprintf '%s\\037' \"$@\" >> '" + log + "'\necho >> '" + log +
                                         "'\nexec /usr/bin/ssh \"$@\"\n");
    fs::permissions(bin + "/ssh", fs::perms::owner_all);
  }

  testing::engineOptions options() const {
    testing::engineOptions o;
    const char* path = std::getenv("PATH");
    o.env = {"HOME=" + home, "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")};
    return o;
  }

  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(testing::readFile(log));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> args;
      std::string arg;
      for (char c : line) {
        if (c == '\037') {
          args.push_back(arg);
          arg.clear();
        } else {
          arg.push_back(c);
        }
      }
      out.push_back(args);
    }
    return out;
  }
  void forgetRuns() const { testing::writeFile(log, ""); }
};

bool has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

// Runs of `ssh -G` that read the user's file (not the engine's own probe of OpenSSH).
std::size_t resolutions(const configHome& h) {
  std::size_t n = 0;
  for (const auto& r : h.runs()) n += has(r, "-G") && has(r, h.config);
  return n;
}

std::string aliasConfig(const testing::sshdServer& sshd) {
  return "Host buildbox\n  HostName 127.0.0.1\n  IdentityFile " + sshd.clientKey() +
         "\n  IdentitiesOnly yes\n"
         "Host bracketed\n  HostName [127.0.0.1]\n  IdentityFile " +
         sshd.clientKey() +
         "\n"
         "Host jumpy\n  HostName 127.0.0.1\n  ProxyJump nobody@bastion.invalid:2200\n";
}

json::object aliasAccount(const std::string& alias, const testing::sshdServer& sshd) {
  return {{"protocol", "sftp"},
          {"host", alias},
          {"port", sshd.port()},
          {"user", testing::sshTestUser},
          {"useSSHConfig", true}};
}

// sshd and a HOME whose config names it by the aliases; each test starts the
// engine on that HOME once it has arranged the config as it wants.
class UserSSHConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    sshd = testing::startSshd();
    ASSERT_NE(sshd, nullptr);
    h.emplace(aliasConfig(*sshd));
  }
  void startEngine() {
    engine.emplace(h->options());
    ASSERT_TRUE(engine->hasAddress()) << engine->stderrText();
  }
  json::value call(const json::object& body) { return testing::apiJson(*engine, body); }

  std::unique_ptr<testing::sshdServer> sshd;
  std::optional<configHome> h;
  std::optional<testing::engineProcess> engine;
};

TEST_F(UserSSHConfig, AnAliasConnectsWithTheEngineTrustOptionsInForce) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string port = std::to_string(sshd->port());

  // The key is scanned where the alias leads and shown with that address.
  json::object connect{{"action", "connect"}, {"profile", aliasAccount("buildbox", *sshd)}};
  auto offered = call(connect);
  ASSERT_EQ(codeOf(offered), codes::verifyHost) << json::serialize(offered);
  const auto& key = offered.at("keys").as_array().at(0);
  EXPECT_EQ(std::string(key.at("address").as_string()), "[127.0.0.1]:" + port);
  EXPECT_EQ(resolutions(*h), 1u);
  connect["fingerprint"] = key.at("fingerprint");
  auto connected = call(connect);
  ASSERT_EQ(codeOf(connected), "") << json::serialize(connected);
  EXPECT_FALSE(connected.at("list").at("path").as_string().empty());
  // Kept under the alias's own endpoint, the name `ssh` looks it up by.
  const std::string aliasEndpoint = "[buildbox]:" + port;
  EXPECT_TRUE(fs::is_regular_file(engine->dataFolder() + "/host-" + sha256Hex(aliasEndpoint)));
  auto listed = call({{"action", "host-keys"}});
  ASSERT_EQ(listed.at("hostKeys").as_array().size(), 1u);
  EXPECT_EQ(std::string(listed.at("hostKeys").as_array().at(0).at("endpoint").as_string()), aliasEndpoint);

  std::vector<std::string> session;
  for (const auto& r : h->runs())
    if (has(r, "-s")) session = r;
  ASSERT_FALSE(session.empty());
  ASSERT_GE(session.size(), 2u);
  EXPECT_EQ(session.at(0), "-F");
  EXPECT_EQ(session.at(1), h->config);
  for (const std::string& option :
       {"HostKeyAlias=" + aliasEndpoint, std::string("StrictHostKeyChecking=yes"),
        std::string("PermitLocalCommand=no"), std::string("ProxyUseFdpass=no"),
        std::string("GlobalKnownHostsFile=none"), std::string("UpdateHostKeys=no"),
        std::string("ControlMaster=no"), std::string("ControlPath=none"), std::string("ForwardAgent=no"),
        std::string("ClearAllForwardings=yes"), std::string("BatchMode=yes")})
    EXPECT_TRUE(has(session, option)) << option;
  EXPECT_EQ(session.back(), "sftp");
  EXPECT_EQ(session.at(session.size() - 2), "buildbox");
  EXPECT_EQ(session.at(session.size() - 3), "--");

  // With the trust in place and no password, OpenSSH reads the file alone.
  // The first tab goes first, and with it the session it kept, so that the
  // second starts `ssh` of its own.
  ASSERT_EQ(codeOf(call({{"action", "disconnect"}})), "");
  h->forgetRuns();
  connect.erase("fingerprint");
  connect["connectionId"] = "tab-2";
  ASSERT_EQ(codeOf(call(connect)), "");
  EXPECT_EQ(resolutions(*h), 0u);
  EXPECT_FALSE(h->runs().empty());

  // An address in brackets is scanned without them.
  auto bracketed = call({{"action", "connect"}, {"profile", aliasAccount("bracketed", *sshd)}});
  ASSERT_EQ(codeOf(bracketed), codes::verifyHost) << json::serialize(bracketed);
  EXPECT_EQ(std::string(bracketed.at("keys").as_array().at(0).at("address").as_string()),
            "[127.0.0.1]:" + port);
  call({{"action", "disconnect"}});
  call({{"action", "disconnect"}, {"connectionId", "tab-2"}});
}

TEST_F(UserSSHConfig, PasswordsResolveTheAliasAndAJumpHostIsRefused) {
  ASSERT_NO_FATAL_FAILURE(startEngine());

  // A direct alias with a password: resolved first, then signed in.
  json::object connect{{"action", "connect"},
                       {"profile", aliasAccount("buildbox", *sshd)},
                       {"password", testing::sshTestPassword()}};
  auto offered = call(connect);
  ASSERT_EQ(codeOf(offered), codes::verifyHost) << json::serialize(offered);
  connect["fingerprint"] = offered.at("keys").as_array().at(0).at("fingerprint");
  h->forgetRuns();
  ASSERT_EQ(codeOf(call(connect)), "");
  EXPECT_GE(resolutions(*h), 1u);

  // Behind a jump host: no fingerprint can be read for a first connection.
  auto first = call({{"action", "connect"}, {"profile", aliasAccount("jumpy", *sshd)}});
  EXPECT_EQ(codeOf(first), codes::proxyUnsupported) << json::serialize(first);
  EXPECT_EQ(errorText(first, "stage"), "Verify server");
  EXPECT_EQ(errorText(first, "title"), "Tarvolin cannot verify a server behind ProxyJump yet");
  // Trusted already, a password is still never offered through it.
  const std::string jumpy = "[jumpy]:" + std::to_string(sshd->port());
  testing::writeFile(engine->dataFolder() + "/host-" + sha256Hex(jumpy),
                     jumpy + " ssh-ed25519 " + sshd->hostKeyBlob() + "\n");
  h->forgetRuns();
  auto password = call({{"action", "connect"},
                        {"connectionId", "tab-3"},
                        {"profile", aliasAccount("jumpy", *sshd)},
                        {"password", testing::sshTestPassword()}});
  EXPECT_EQ(codeOf(password), codes::proxyPassword) << json::serialize(password);
  EXPECT_EQ(errorText(password, "stage"), "Sign in");
  for (const auto& r : h->runs()) EXPECT_FALSE(has(r, "-s")) << "no session started";
  call({{"action", "disconnect"}});
}

TEST_F(UserSSHConfig, ALinkedOrMissingConfigIsRefusedBeforeSshStarts) {
  const std::string real = h->root.path() + "/real-config";
  fs::rename(h->config, real);
  fs::create_symlink(real, h->config);
  ASSERT_NO_FATAL_FAILURE(startEngine());

  auto linked = call({{"action", "connect"}, {"profile", aliasAccount("buildbox", *sshd)}});
  ASSERT_EQ(codeOf(linked), codes::sshConfig) << json::serialize(linked);
  EXPECT_EQ(errorText(linked, "stage"), "Connect");
  EXPECT_EQ(errorText(linked, "title"), "Your SSH config is not a regular file");
  EXPECT_TRUE(h->runs().empty());

  fs::remove(h->config);
  auto missing = call({{"action", "connect"}, {"profile", aliasAccount("buildbox", *sshd)}});
  ASSERT_EQ(codeOf(missing), codes::sshConfig);
  EXPECT_EQ(errorText(missing, "title"), "No SSH config was found");
  EXPECT_TRUE(h->runs().empty());

  // A file `ssh -G` cannot read ends the connect with the way to see why.
  testing::writeFile(h->config, "Host buildbox\n  NoSuchOption yes\n");
  fs::permissions(h->config, fs::perms::owner_read | fs::perms::owner_write);
  auto broken = call({{"action", "connect"}, {"profile", aliasAccount("buildbox", *sshd)}});
  ASSERT_EQ(codeOf(broken), codes::sshConfig) << json::serialize(broken);
  EXPECT_EQ(errorText(broken, "title"), "Tarvolin could not read your SSH config");
  EXPECT_NE(errorText(broken, "next").find("\u201cssh -G buildbox\u201d"), std::string::npos);
}

}  // namespace
}  // namespace tarvolin
