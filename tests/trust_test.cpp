// The trusted-servers list of the real engine over HTTP: host keys and FTPS
// pins made by real connects to sshd and vsftpd are listed and forgotten, and
// the next connect asks for a fingerprint again; damaged files still list so
// they can be removed; nothing that is not a regular trust file is removed
// through its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "core/digest.h"
#include "core/problem_codes.h"
#include "engine/trust_actions.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture.h"
#include "tests/vsftpd_fixture.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using testing::codeOf;

// A missing key reads as "", so comparing with "" passes for an absent field as well as an empty
// one. A value that is present but not a string throws.
std::string text(const json::value& v, const char* key) {
  auto* p = v.as_object().if_contains(key);
  return p ? std::string(p->as_string()) : "";
}

// Returns a reference into the answer, so a row may be kept only while the answer is a named
// variable; calls on a temporary must finish within the same expression. An answer without
// "hostKeys" throws, which is why the tests mostly assert an empty code first.
const json::array& rowsOf(const json::value& answer) { return answer.at("hostKeys").as_array(); }

std::string keyBlob(std::size_t bytes) {
  // 16 bytes of "k" in padded base64, the smallest blob a trust file accepts.
  return bytes == 16 ? "a2tra2tra2tra2tra2tra2s=" : "a2tra2tra2tra2tra2tr";
}

// Both kinds of trust go through one round: refused once, accepted with the fingerprint offered,
// listed, forgotten, and refused again. The SSH key is forgotten by its id and the FTPS pin by its
// account, so both ways of naming an entry are covered.
TEST(TrustedServers, PinsOfRealConnectsAreListedForgottenAndAskedForAgain) {
  auto sshd = testing::startSshd();
  ASSERT_NE(sshd, nullptr);
  testing::vsftpdOptions o;
  o.tls = testing::ftpTLSMode::explicitTLS;
  auto ftps = testing::startVsftpd(o);
  ASSERT_NE(ftps, nullptr);
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto call = [&](json::object body) { return testing::apiJson(engine, body); };

  // Comparing the whole serialized answer also rules out extra fields next to the empty list.
  EXPECT_EQ(json::serialize(call({{"action", "host-keys"}})), R"({"hostKeys":[]})");

  const json::object sshAccount{{"protocol", "sftp"},
                                {"host", "127.0.0.1"},
                                {"port", sshd->port()},
                                {"user", testing::sshTestUser},
                                {"key", sshd->clientKey()}};
  const json::object ftpsAccount{{"protocol", "ftps"},
                                 {"host", "127.0.0.1"},
                                 {"port", ftps->port()},
                                 {"user", testing::ftpTestUser},
                                 {"tls", "explicit"}};
  // Each connect has a connection id of its own, so the FTPS tab does not take the place of the
  // SSH tab.
  json::object sshConnect{{"action", "connect"}, {"connectionId", "ssh-tab"}, {"profile", sshAccount}};
  json::object ftpsConnect{{"action", "connect"},
                           {"connectionId", "ftps-tab"},
                           {"profile", ftpsAccount},
                           {"password", testing::ftpTestPassword}};

  // Without a fingerprint the connect stops and offers the scanned keys. The same body sent again
  // with the offered fingerprint is the user's consent, and only then does it succeed.
  auto offered = call(sshConnect);
  ASSERT_EQ(codeOf(offered), codes::verifyHost) << json::serialize(offered);
  const std::string sshFingerprint(offered.at("keys").as_array().at(0).at("fingerprint").as_string());
  sshConnect["fingerprint"] = sshFingerprint;
  ASSERT_EQ(codeOf(call(sshConnect)), "");
  auto refused = call(ftpsConnect);
  ASSERT_EQ(codeOf(refused), codes::ftpsCertUntrusted) << json::serialize(refused);
  // The certificate arrives inside the error, unlike the SSH keys, which stand at the top of the
  // answer. This is a reference into `refused`, which must stay unchanged until the row checks
  // below have read the subject and the end date.
  const auto& cert = refused.at("error").at("certificate");
  const std::string certFingerprint(cert.at("fingerprint").as_string());
  ftpsConnect["fingerprint"] = certFingerprint;
  ASSERT_EQ(codeOf(call(ftpsConnect)), "");

  const std::string sshEndpoint = "[127.0.0.1]:" + std::to_string(sshd->port());
  const std::string ftpsEndpoint = "127.0.0.1:" + std::to_string(ftps->port());
  auto listed = call({{"action", "host-keys"}});
  ASSERT_EQ(codeOf(listed), "") << json::serialize(listed);
  // Fatal on purpose, since the rows are taken by index next.
  ASSERT_EQ(rowsOf(listed).size(), 2u) << json::serialize(listed);
  // By endpoint in byte order: "1" sorts before "[".
  const auto& pin = rowsOf(listed).at(0);
  const auto& key = rowsOf(listed).at(1);
  // An FTPS id carries its "ftps-" prefix, while an SSH id is the bare digest even though its file
  // is named "host-" plus that digest.
  EXPECT_EQ(text(pin, "id"), "ftps-" + sha256Hex(ftpsEndpoint));
  EXPECT_EQ(text(pin, "endpoint"), ftpsEndpoint);
  EXPECT_EQ(text(pin, "kind"), "TLS certificate");
  EXPECT_EQ(text(pin, "protocol"), "ftps");
  EXPECT_EQ(text(pin, "fingerprint"), certFingerprint);
  EXPECT_EQ(text(pin, "subject"), std::string(cert.at("subject").as_string()));
  EXPECT_EQ(text(pin, "notAfter"), std::string(cert.at("notAfter").as_string()));
  EXPECT_EQ(text(key, "id"), sha256Hex(sshEndpoint));
  EXPECT_EQ(text(key, "endpoint"), sshEndpoint);
  EXPECT_EQ(text(key, "kind"), "ssh-ed25519");
  EXPECT_EQ(text(key, "fingerprint"), sshFingerprint);
  // Looks for the field itself, because text() would give "" for an empty protocol too.
  EXPECT_EQ(key.as_object().if_contains("protocol"), nullptr);

  // The SSH key by its id; the next connect shows the keys to compare again.
  auto forgotten = call({{"action", "forget-host-key"}, {"hostKeyId", text(key, "id")}});
  ASSERT_EQ(codeOf(forgotten), "") << json::serialize(forgotten);
  // A forget answers with the list that remains, so no second "host-keys" call is needed to see
  // that only the pin is left.
  ASSERT_EQ(rowsOf(forgotten).size(), 1u);
  EXPECT_EQ(text(rowsOf(forgotten).at(0), "id"), text(pin, "id"));
  EXPECT_FALSE(fs::exists(engine.dataFolder() + "/host-" + text(key, "id")));
  // With the fingerprint left in, the connect would carry consent again and could not show that
  // the trust is gone.
  sshConnect.erase("fingerprint");
  auto again = call(sshConnect);
  ASSERT_EQ(codeOf(again), codes::verifyHost) << json::serialize(again);
  EXPECT_EQ(text(again.at("error"), "title"), "Verify this server");
  EXPECT_EQ(std::string(again.at("keys").as_array().at(0).at("fingerprint").as_string()), sshFingerprint);

  // The FTPS pin by its server account; the next connect reviews the certificate.
  auto unpinned = call({{"action", "forget-host-key"}, {"profile", ftpsAccount}});
  ASSERT_EQ(codeOf(unpinned), "") << json::serialize(unpinned);
  EXPECT_EQ(json::serialize(unpinned), R"({"hostKeys":[]})");
  ftpsConnect.erase("fingerprint");
  // A fresh connection id, because "ftps-tab" is still connected and this connect has to meet the
  // certificate anew.
  ftpsConnect["connectionId"] = "ftps-tab-2";
  auto reviewed = call(ftpsConnect);
  ASSERT_EQ(codeOf(reviewed), codes::ftpsCertUntrusted) << json::serialize(reviewed);
  EXPECT_EQ(text(reviewed.at("error"), "title"), "Verify this server certificate");
  EXPECT_EQ(std::string(reviewed.at("error").at("certificate").at("fingerprint").as_string()),
            certFingerprint);

  // Forgetting what is already gone succeeds with the current list.
  EXPECT_EQ(json::serialize(call({{"action", "forget-host-key"}, {"hostKeyId", text(pin, "id")}})),
            R"({"hostKeys":[]})");
  // "ftps-tab-2" is not in the list, as its connect was refused.
  for (const char* tab : {"ssh-tab", "ftps-tab"}) call({{"action", "disconnect"}, {"connectionId", tab}});
}

// Trust files are planted straight into the data folder of a running engine, nine names in all, of
// which four may be listed. The rest of the test removes entries step by step, so each expected
// row count depends on the removals before it.
TEST(TrustedServers, DamagedFilesListAndOnlyRegularFilesAreRemoved) {
  testing::engineProcess engine;
  ASSERT_TRUE(engine.hasAddress()) << engine.stderrText();
  auto call = [&](json::object body) { return testing::apiJson(engine, body); };
  const std::string data = engine.dataFolder();
  const std::string endpoint = "sftp.example.com";
  const std::string good = sha256Hex(endpoint);
  const std::string empty = sha256Hex("empty.example");
  const std::string elsewhere = sha256Hex("elsewhere.example");
  const std::string folder = sha256Hex("folder.example");
  const std::string linked = sha256Hex("linked.example");
  const std::string pipe = sha256Hex("pipe.example");
  // The comment line comes before the entry, so the row's endpoint and kind show that the reader
  // passes over it.
  testing::writeFile(data + "/host-" + good, "# by hand\n" + endpoint + " ssh-ed25519 " + keyBlob(16) + "\n");
  testing::writeFile(data + "/host-" + empty, "");
  // A valid line naming another server than the file's name.
  testing::writeFile(data + "/host-" + elsewhere, "other.example ssh-rsa " + keyBlob(16) + "\n");
  // Shares its digest with the empty "host-" file above, so only the prefix tells the two entries
  // apart.
  testing::writeFile(data + "/ftps-" + empty, "not json");
  fs::create_directory(data + "/host-" + folder);
  const std::string target = engine.workFolder() + "/kept.txt";
  // The link target holds a valid entry, so a listing that followed either link would show an
  // extra row.
  testing::writeFile(target, endpoint + " ssh-ed25519 " + keyBlob(16) + "\n");
  fs::create_symlink(target, data + "/host-" + linked);
  fs::create_symlink(target, data + "/ftps-" + linked);
  // A plain blocking open of a pipe for reading waits for a writer, and none ever comes here, so a
  // listing that opened it that way would hang.
  ASSERT_EQ(::mkfifo((data + "/host-" + pipe).c_str(), 0600), 0);
  testing::writeFile(data + "/host-" + std::string(64, 'A'), "upper-case digits are no id\n");

  auto listed = call({{"action", "host-keys"}});
  ASSERT_EQ(codeOf(listed), "") << json::serialize(listed);
  const auto& rows = rowsOf(listed);
  // The four are `good`, `empty`, `elsewhere` and "ftps-" plus `empty`. The folder, both links,
  // the pipe and the upper-case name are left out.
  ASSERT_EQ(rows.size(), 4u) << json::serialize(listed);
  EXPECT_EQ(text(rows.at(0), "endpoint"), endpoint);
  EXPECT_EQ(text(rows.at(0), "kind"), "ssh-ed25519");
  EXPECT_EQ(text(rows.at(0), "fingerprint").rfind("SHA256:", 0), 0u);
  // Rows without an endpoint follow, by id in byte order: digits and letters before "f".
  std::vector<std::string> rest;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(text(rows.at(i), "endpoint"), "");
    rest.push_back(text(rows.at(i), "id"));
  }
  // The expected order is computed rather than written out. The FTPS id comes last whatever the
  // digests are: after a leading "f", a digest goes on with a hex digit, and "t" sorts after all
  // of those.
  std::vector<std::string> expected{empty, elsewhere, "ftps-" + empty};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rest, expected);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const bool isElsewhere = text(rows.at(i), "id") == elsewhere;
    // Only `elsewhere` holds a readable key, so it alone shows a fingerprint, although its
    // endpoint is blank because the line and the file name disagree.
    EXPECT_EQ(text(rows.at(i), "fingerprint").empty(), !isElsewhere) << text(rows.at(i), "id");
  }

  // Names that are not regular files are refused and stay, links and targets alike.
  for (const std::string& id : {folder, linked, "ftps-" + linked, pipe}) {
    auto refused = call({{"action", "forget-host-key"}, {"hostKeyId", id}});
    EXPECT_EQ(codeOf(refused), codes::trustStore) << id;
    EXPECT_EQ(text(refused.at("error"), "stage"), "Trusted servers");
    EXPECT_EQ(text(refused.at("error"), "title"), "Could not remove the saved server key");
  }
  EXPECT_TRUE(fs::is_directory(data + "/host-" + folder));
  EXPECT_TRUE(fs::is_symlink(data + "/host-" + linked));
  EXPECT_TRUE(fs::is_symlink(data + "/ftps-" + linked));
  // Unchanged content shows that the refused removals did not reach through the links.
  EXPECT_EQ(testing::readFile(target), endpoint + " ssh-ed25519 " + keyBlob(16) + "\n");

  // Damaged files are removed like any other.
  for (const std::string& id : {empty, "ftps-" + empty}) {
    auto removed = call({{"action", "forget-host-key"}, {"hostKeyId", id}});
    EXPECT_EQ(codeOf(removed), "") << json::serialize(removed);
  }
  // Four rows less the two damaged files leaves `good` and `elsewhere`.
  EXPECT_EQ(rowsOf(call({{"action", "host-keys"}})).size(), 2u);

  // Malformed requests remove nothing.
  struct badCase {
    const char* name;
    json::object body;
    std::string_view code;
  };
  // The order matters: the stage and title checks below take the FTP account as bad[3], so a new
  // case belongs at the end.
  const badCase bad[] = {
      {"short id", {{"action", "forget-host-key"}, {"hostKeyId", "ABC"}}, codes::invalidHostKey},
      {"path in the id",
       {{"action", "forget-host-key"}, {"hostKeyId", "../host-" + good}},
       codes::invalidHostKey},
      {"upper-case id",
       {{"action", "forget-host-key"}, {"hostKeyId", std::string(64, 'A')}},
       codes::invalidHostKey},
      {"ftp account",
       {{"action", "forget-host-key"},
        {"profile", {{"protocol", "ftp"}, {"host", "sftp.example.com"}, {"user", "me"}, {"port", 21}}}},
       codes::invalidProtocol},
      {"bad account",
       {{"action", "forget-host-key"},
        {"profile", {{"protocol", "sftp"}, {"host", "-oProxyCommand=x"}, {"user", "me"}, {"port", 22}}}},
       codes::invalidConnection},
  };
  for (const auto& c : bad) {
    auto answer = call(c.body);
    EXPECT_EQ(codeOf(answer), c.code) << c.name;
  }
  auto protocol = call(bad[3].body);
  EXPECT_EQ(text(protocol.at("error"), "stage"), "Trusted servers");
  EXPECT_EQ(text(protocol.at("error"), "title"), "Only SFTP and FTPS servers have saved keys");
  // Two of the requests pointed at this file, one by a path in the id and one by its host under
  // plain FTP, and neither removed it.
  EXPECT_TRUE(fs::exists(data + "/host-" + good));

  // The SSH key by its server account: port 22 keeps the bare host as endpoint.
  auto byAccount =
      call({{"action", "forget-host-key"},
            {"profile", {{"protocol", "sftp"}, {"host", endpoint}, {"user", "me"}, {"port", 22}}}});
  ASSERT_EQ(codeOf(byAccount), "") << json::serialize(byAccount);
  EXPECT_FALSE(fs::exists(data + "/host-" + good));
  // Only `elsewhere` is left, the entry whose file name does not match the server in its line.
  ASSERT_EQ(rowsOf(byAccount).size(), 1u);
  EXPECT_EQ(text(rowsOf(byAccount).at(0), "id"), elsewhere);
}

// Calls listHostKeys directly, with no engine. A folder that does not exist yet is a success with
// no rows, while a path that exists but is not a folder is an error, so the two must not be folded
// into one case.
TEST(TrustedServers, NoSettingsFolderListsNothing) {
  testing::tempFolder root;
  auto rows = listHostKeys(root.path() + "/not-made-yet");
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
  testing::writeFile(root.path() + "/plain", "a file, not a folder");
  auto refused = listHostKeys(root.path() + "/plain");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, codes::trustStore);
  EXPECT_EQ(refused.error().title, "Could not read saved server trust");
}

}  // namespace
}  // namespace tarvolin
