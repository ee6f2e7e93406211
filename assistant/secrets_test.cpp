#include "assistant/secrets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tarvolin {
namespace {

const std::string M(secretMask);

struct maskCase {
  std::string name;
  std::string text;
  std::string masked;
  std::vector<secretFinding> findings;
};

// Every masked row is also scanned once more: a text that holds the mask is
// never masked again, so the second scan must give the same text. The scan
// that looks at every line must agree with the one that looks only at the
// lines the whole-text search names.
void expectMasked(const std::vector<maskCase>& cases) {
  for (const maskCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    const secretScan got = scanSecrets(c.name, c.text);
    EXPECT_EQ(got.text, c.masked);
    EXPECT_EQ(got.findings, c.findings);
    const secretScan everyLine = scanSecrets(c.name, c.text, secretLookup::everyLine);
    EXPECT_EQ(everyLine.text, c.masked);
    EXPECT_EQ(everyLine.findings, c.findings);
    const secretScan again = scanSecrets(c.name, got.text);
    EXPECT_EQ(again.text, got.text);
    EXPECT_TRUE(again.findings.empty());
    // Cut into two parts, and into one part per line: a key block then
    // reaches over the cuts.
    for (const secretScanLimits& parts : {secretScanLimits{1, 2}, secretScanLimits{1, 64}}) {
      const secretScan cut = scanSecrets(c.name, c.text, secretLookup::prefiltered, parts);
      EXPECT_EQ(cut.text, c.masked) << parts.parts << " parts";
      EXPECT_EQ(cut.findings, c.findings) << parts.parts << " parts";
    }
  }
}

std::vector<secretFinding> one(std::string type, std::int64_t line = 1) { return {{std::move(type), line}}; }

TEST(secretsScanner, tokensOfPublicServicesKeepOnlyTheirPrefix) {
  expectMasked({
      {"notes.txt", "id AKIAIOSFODNN7EXAMPLE\n", "id AKIA" + M + "\n", one("aws-access-key")},
      {"notes.txt", "temp ASIAY34FZKBOKMUTVV7A", "temp ASIA" + M, one("aws-access-key")},
      {"notes.txt", "x sk_live_0fjzLczbttOofL9H2WjQ5TY4 y", "x sk_l" + M + " y", one("stripe-key")},
      {"notes.txt", "rk_test_abcdefghij12", "rk_t" + M, one("stripe-key")},
      {"notes.txt", "whsec_rCaqx9vJupc94tnwlavyfErGPmpGXafq", "whse" + M, one("stripe-key")},
      {"notes.txt", "ghp_r8bOfZqfM2oeq3hDavJA76rNicHTp8hkqdlm", "ghp_" + M, one("github-token")},
      {"notes.txt", "ghs_r8bOfZqfM2oeq3hDavJA76rNicHTp8", "ghs_" + M, one("github-token")},
      {"notes.txt", "github_pat_117tOtHWnsCGRlrwZbqcab_UGJmGEp7CgQ0PBQFI14zGtSnovm14T", "gith" + M,
       one("github-token")},
      {"notes.txt", "glpat-rZSgqbjG3uhkWKFLf6xu", "glpa" + M, one("gitlab-token")},
      {"notes.txt", "xoxb-1234567890-abcdefghij", "xoxb" + M, one("slack-token")},
      {"notes.txt", "hook https://hooks.slack.com/services/T000/B000/XXXXXXXX\n",
       "hook https://hooks.slack.com/services/" + M + "\n", one("slack-webhook")},
      {"notes.txt", "AIzaPtYgjmUhBel31iEl2hpChYgCfrL1spNxnyV", "AIza" + M, one("google-api-key")},
      {"notes.txt", "npm_gJTeKdNnFRIBXuDL7DxtpYlSXpfKtHF4vUCs", "npm_" + M, one("npm-token")},
      {"notes.txt", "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", "SG." + M,
       one("sendgrid-key")},
      {"notes.txt", "sk-proj-1VOqg6YYZYn9ZhyiA4uoRgnatmUdjAWtGSU8po_799NksnRH", "sk-" + M, one("api-key")},
      {"notes.txt", "sk-ant-api03-1VOqg6YYZYn9ZhyiA4uoRgnatmUdjAWtGSU8po", "sk-" + M, one("api-key")},
      {"notes.txt",
       "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
       "eyJh" + M, one("jwt")},
      {"notes.txt", "pypi-AgEIcHlwaS5vcmc9ucAUsdMlHUvTCQCyEZDz-TddJ8HyS5SUkCnD8zRA9a9SkpXz9w3QlY7Zkuv",
       "pypi-" + M, one("pypi-token")},
      {"notes.txt",
       "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey="
       "qdt7s8Stqcbnr3yBdGBLEPH1qhT61qtc4xatws8phP9nh"
       "FyJfm5di4PzJ59FHz5r1pY4OjE2jBMptUsGr7CmY+==;EndpointSuffix=core.windows.net",
       "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=" + M + ";EndpointSuffix=core.windows.net",
       one("azure-key")},
      {"notes.txt",
       "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;"
       "SharedAccessKey=uCu3ZR1zTOlUcR64cXQLioDnkHIfxIq2HZt/PlJhx2j=",
       "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=" + M,
       one("azure-key")},
  });
}

TEST(secretsScanner, nearMissesAndPlaceholdersStayAsTheyAre) {
  std::vector<maskCase> cases;
  for (std::string text : {
           "AKIAIOSFODNN7EXAMPL and xAKIAIOSFODNN7EXAMPLE",  // one short, one inside a word
           "ghp_short and sk_live_abc",
           "sk-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",  // the right form, but nothing random about it
           "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkq\n-----END PUBLIC KEY-----\n",
           "password: ${PASSWORD}\n",
           "password: changeme\npasswd: <password>\nsecret: process.env.SECRET\n",
           "{\"api_key\": \"<your key here>\"}\n",
           "token: {{ vault_token }}\napi_key: your_api_key_here\nsecret: %SECRET%\n",
           "Please enter your password to continue. The token expires daily.\n",
           "password_length: 12\ntoken_url: https://example.com/oauth\n",
           "url: postgres://admin:${DB_PASS}@db/app\n",
           "Authorization: Basic\nAuthorization: ${AUTH}\n",
           "redis://db.example.com:6379/0\nsecret://vault/path\n",
       })
    cases.push_back({"config.yml", text, text, {}});
  for (std::string text : {
           "password = get_password()\n",     // a call, not a value
           "if password == \"abc\":\n",       // a comparison
           "token = \"Enter your token\"\n",  // prose
           "secret = \"Hidden\"\n",           // one capitalised word
       })
    cases.push_back({"app.py", text, text, {}});
  cases.push_back({"package-lock.json",
                   "\"integrity\": \"sha512-Vq8dpW8nkT2kGq1XmL8y7cQh4dPk3QjR7c3DHGFgV2cH7pEl1aFjK4bNqz==\",\n"
                   "\"token\": \"abc123xyz987\",\n",
                   "\"integrity\": \"sha512-Vq8dpW8nkT2kGq1XmL8y7cQh4dPk3QjR7c3DHGFgV2cH7pEl1aFjK4bNqz==\",\n"
                   "\"token\": \"abc123xyz987\",\n",
                   {}});
  cases.push_back({"go.sum",
                   "golang.org/x/net v0.1.0 h1:hZ/3BmgRLx6tFh5vCp7y4tFt0cdTK4qcUvQH3MQl8TQ=\n",
                   "golang.org/x/net v0.1.0 h1:hZ/3BmgRLx6tFh5vCp7y4tFt0cdTK4qcUvQH3MQl8TQ=\n",
                   {}});
  expectMasked(cases);
}

TEST(secretsScanner, credentialsOnCommandLinesAndInPastedNetrcAndPgpassLines) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"curl -u deploy:Hunter2Secret https://example.com/x",
       "curl -u deploy:" + M + " https://example.com/x"},
      {"curl -s --user 'deploy:pa ss' -T f ftp://h/", "curl -s --user 'deploy:" + M + "' -T f ftp://h/"},
      {"curl -udeploy:S3cr3t -O x", "curl -udeploy:" + M + " -O x"},
      {"curl --proxy-user=me:Pr0xyPw https://x", "curl --proxy-user=me:" + M + " https://x"},
      {"wget --ftp-password Tr0ub4dor ftp://h/f", "wget --ftp-password " + M + " ftp://h/f"},
      {"sshpass -p 'Hunter2 Secret' ssh -p 22 deploy@h", "sshpass -p '" + M + "' ssh -p 22 deploy@h"},
      {"sshpass -v -pS3cret scp f h:", "sshpass -v -p" + M + " scp f h:"},
      {"mysql -u root -pS3cretPw -h db app", "mysql -u root -p" + M + " -h db app"},
      {"mysqldump --password=\"S3 cret\" app > a.sql", "mysqldump --password=\"" + M + "\" app > a.sql"},
      {"lftp -u deploy,S3cret sftp://h", "lftp -u deploy," + M + " sftp://h"},
      {"lftp -e 'open -u deploy,Pa55word ftp.h; mirror'", "lftp -e 'open -u deploy," + M + " ftp.h; mirror'"},
      {"smbclient //nas/share -U 'OFFICE\\bob%Sommer2026'",
       "smbclient //nas/share -U 'OFFICE\\bob%" + M + "'"},
      {"rclone copy a remote: --sftp-pass Obscur3d", "rclone copy a remote: --sftp-pass " + M},
      {"rclone config create nas sftp host h user u pass Pl41n",
       "rclone config create nas sftp host h user u pass " + M},
      {"rclone obscure Pl41nText", "rclone obscure " + M},
      {"PGPASSWORD=S3cret pg_dump -h db app", "PGPASSWORD=" + M},
      {"SSHPASS='Hunter2' sshpass -e ssh h", "SSHPASS='" + M + "' sshpass -e ssh h"},
      {"wget ftp://deploy:p@ss#w0rd@ftp.example.com/f", "wget ftp://deploy:" + M + "@ftp.example.com/f"},
      {"---> PASS Hunter2Secret", "---> PASS " + M},
      {"> PASS my secret words", "> PASS " + M},
      {"machine ftp.example.com password Hunter2", "machine ftp.example.com password " + M},
      {"  password S3cret-77", "  password " + M},
      {"db.example.com:5432:app:deploy:S3cr:et", "db.example.com:5432:app:deploy:" + M},
      {"*:*:*:postgres:Pg-Pass-1", "*:*:*:postgres:" + M},
  };
  std::vector<maskCase> cases;
  for (const auto& [text, masked] : rows) {
    const bool address = text.find("ftp://deploy:") != std::string::npos;
    cases.push_back({"notes.txt", text, masked, one(address ? "url-password" : "password")});
  }
  expectMasked(cases);

  std::vector<maskCase> misses;
  for (std::string text : {"curl -u \"$USER\" https://example.com",
                           "curl -u \"$USER:$PASS\" https://example.com",
                           "curl -u deploy https://example.com",
                           "curl --user-agent \"Mozilla:5\" https://example.com",
                           "ssh -p 22 deploy@h",
                           "scp -P 2222 f h:",
                           "sshpass -f ~/.pw ssh -p 22 h",
                           "mysql -u root -p app",
                           "mysql -u root -p",
                           "mysql -P 3306 -h db",
                           "mysql -p\"$DB_PASS\" app",
                           "lftp -u deploy sftp://h",
                           "smbclient //nas/share -U bob",
                           "smbclient -N -L nas",
                           "rclone copy pass remote:x",
                           "PGPASSWORD=$PGPASS psql -h db",
                           "PGPASSWORD=\"${PGPASS}\" psql",
                           "sshpass -p '<password>' ssh h",
                           "---> PASS ****",
                           " PASS  src/App.test.js",
                           "password reset",
                           "Password Reset",
                           "10.0.0.5:8080:app:x:y",
                           "00:11:22:33:44:55",
                           "12:30:5432:00:00",
                           "ftp://anonymous@ftp.example.com/pub",
                           "wget https://example.com/a@2x.png"})
    misses.push_back({"notes.txt", text, text, {}});
  expectMasked(misses);
}

TEST(secretsScanner, danishKeyWordsCountWhereTheEnglishOnesDo) {
  std::vector<maskCase> cases = {
      {"config.yml", "adgangskode: Sommer2026\n", "adgangskode: " + M + "\n", one("password")},
      {"config.yml", "db_kodeord = S3cret\n", "db_kodeord = " + M + "\n", one("password")},
      {"config.yml", "ftpAdgangskode: S3cret\n", "ftpAdgangskode: " + M + "\n", one("password")},
      {"config.yml", "hemmelighed: 4f9a\n", "hemmelighed: " + M + "\n", one("secret")},
      {"app.py", "KODEORD = \"S3cret\"\n", "KODEORD = \"" + M + "\"\n", one("password")},
      {"notes.txt", "min nøgle er Qz7vK2mX9pL4wR8tY3nB6cF1hJ5dG0sA\n", "min nøgle er " + M + "\n",
       one("high-entropy")},
  };
  for (std::string text : {"adgangskode: <adgangskode>\n", "kodeord: din adgangskode her\n",
                           "adgangskode_laengde: 12\n", "Skriv din adgangskode for at fortsætte.\n"})
    cases.push_back({"config.yml", text, text, {}});
  expectMasked(cases);
}

TEST(secretsScanner, lookAlikeCharactersReadAsTheyLookAndTheMaskCoversThemWhole) {
  const std::string nbsp = "\xc2\xa0";
  const std::string fullColon = "\xef\xbc\x9a";
  const std::string fullEquals = "\xef\xbc\x9d";
  const std::string zeroWidth = "\xe2\x80\x8b";
  const std::string softHyphen = "\xc2\xad";
  const std::string fullP = "\xef\xbd\x90";  // a fullwidth p
  std::vector<maskCase> cases = {
      {"notes.txt", "password" + fullColon + nbsp + "Hunter2", "password" + fullColon + nbsp + M,
       one("password")},
      {"notes.txt", "password" + nbsp + fullEquals + nbsp + "Hunter2",
       "password" + nbsp + fullEquals + nbsp + M, one("password")},
      {"notes.txt", "pass" + zeroWidth + "word=Hunter2", "pass" + zeroWidth + "word=" + M, one("password")},
      // A token split by invisible characters is masked with them, its
      // prefix kept.
      {"notes.txt", "ghp_r8bOfZqfM2oeq3hD" + zeroWidth + "avJA76rNicHTp8hkqdlm end", "ghp_" + M + " end",
       one("github-token")},
      {"notes.txt", "AKIA" + softHyphen + "IOSFODNN7EXAMPLE", "AKIA" + M, one("aws-access-key")},
      {"notes.txt", "curl -u deploy:S3" + zeroWidth + "cret" + zeroWidth + " x",
       "curl -u deploy:" + M + zeroWidth + " x", one("password")},
      {"notes.txt", fullP + "assword: Hunter2", fullP + "assword: " + M, one("password")},
      // Mathematical bold letters, outside the first plane.
      {"notes.txt",
       "\xf0\x9d\x90\xa9"
       "ass: Hunter2",
       "\xf0\x9d\x90\xa9"
       "ass: " +
           M,
       one("password")},
      // A byte that begins no character stays itself beside folded ones.
      {"notes.txt", "\xff" + nbsp + "pw" + fullEquals + "Hunter2", "\xff" + nbsp + "pw" + fullEquals + M,
       one("password")},
      // The rest of the text keeps its own bytes.
      {"notes.txt", "æøå " + nbsp + " token: abc123\n", "æøå " + nbsp + " token: " + M + "\n", one("token")},
  };
  for (std::string text : {"pass" + zeroWidth + "port: 1234\n", "caf\xc3\xa9" + nbsp + "au lait\n",
                           "the key" + fullColon + " a door\n"})
    cases.push_back({"notes.txt", text, text, {}});
  expectMasked(cases);
}

TEST(secretsScanner, valuesOfSecretNamesInCodeAndConfiguration) {
  expectMasked({
      {"config.yml", "db:\n  password: hunter2xyz\n", "db:\n  password: " + M + "\n", one("password", 2)},
      {"app.ini", "[db]\ndb_password = s3cret! ; old\n", "[db]\ndb_password = " + M + " ; old\n",
       one("password", 2)},
      {"web.xml", "<config><password>s3cr3t</password></config>",
       "<config><password>" + M + "</password></config>", one("password")},
      // The closing tag's "</" ends the line, where a text cut into parts
      // must not lose it to the next part.
      {"wrapped.xml", "<a>\n<password>s3cr3t</\npassword>\n", "<a>\n<password>" + M + "</\npassword>\n",
       one("password", 2)},
      {"config.json", "{\n  \"client_secret\": \"abc123def456\",\n}\n",
       "{\n  \"client_secret\": \"" + M + "\",\n}\n", one("secret", 2)},
      {"config.json", "{\"apiKey\": plain-value},\n", "{\"apiKey\": " + M + "},\n", one("api-key")},
      {"settings.py", "API_KEY = \"sk_abcdef123\"\n", "API_KEY = \"" + M + "\"\n", one("api-key")},
      {"main.js", "const token = 'abc123xyz789';\n", "const token = '" + M + "';\n", one("token")},
      {"main.go", "secret := `v3ryS3cret`\n", "secret := `" + M + "`\n", one("secret")},
      {"deploy.sh", "export DB_PASSWORD=hunter2\n", "export DB_PASSWORD=" + M + "\n", one("password")},
      {"setup.rb", "SECRET_KEY=abc123def\n", "SECRET_KEY=" + M + "\n", one("secret")},
      {"App.kt", "val AWS_SECRET_ACCESS_KEY = \"wJalrXUtnFEMI/K7MDENG\"\n",
       "val AWS_SECRET_ACCESS_KEY = \"" + M + "\"\n", one("secret")},
      {"wp-config.php", "define('DB_PASSWORD', 'hunter2');\n", "define('DB_PASSWORD', '" + M + "');\n",
       one("password")},
      {"wp-config.php", "define( 'NONCE_SALT', 'x' );\n", "define( 'NONCE_SALT', '" + M + "' );\n",
       one("secret")},
      {"hosts.txt", "machine example.com login alice password s3cret\n",
       "machine example.com login alice password " + M + "\n", one("password")},
      {"app.conf", "session_key = E6RsXcNOPmeMjvqPVStNKiaEdFrRgSnRFsTHsDDD2\n", "session_key = " + M + "\n",
       one("high-entropy")},
      {"app.log", "got token E6RsXcNOPmeMjvqPVStNKiaEdFrRgSnRFsTHsDDD2 from peer\n",
       "got token " + M + " from peer\n", one("high-entropy")},
      {"keys.xml", "<hmac>caf4941d4072014b3ce107f80e222f828767efc2</hmac>\n", "<hmac>" + M + "</hmac>\n",
       one("high-entropy")},
  });
}

TEST(secretsScanner, keyBlocksAddressesAndAuthorization) {
  expectMasked({
      {"key.txt", "-----BEGIN RSA PRIVATE KEY-----\nMIIEabc\n\ndef==\n-----END RSA PRIVATE KEY-----\n",
       "-----BEGIN RSA PRIVATE KEY-----\n" + M + "\n\n" + M + "\n-----END RSA PRIVATE KEY-----\n",
       one("private-key")},
      {"a.txt", "x\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC\nAAAA",
       "x\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + M + "\n" + M, one("private-key", 2)},
      {"pgp.asc", "-----BEGIN PGP PRIVATE KEY BLOCK-----\r\nlQdGBF\r\n-----END PGP PRIVATE KEY BLOCK-----",
       "-----BEGIN PGP PRIVATE KEY BLOCK-----\r\n" + M + "\r\n-----END PGP PRIVATE KEY BLOCK-----",
       one("private-key")},
      // A key written on one line (a JSON string) is hidden between its markers.
      {"sa.json", "{\"k\": \"-----BEGIN PRIVATE KEY-----\\nMIIEvQ\\n-----END PRIVATE KEY-----\\n\"}",
       "{\"k\": \"-----BEGIN PRIVATE KEY-----" + M + "-----END PRIVATE KEY-----\\n\"}", one("private-key")},
      {"me.txt",
       "PuTTY-User-Key-File-3: ssh-ed25519\nPublic-Lines: 1\nAAAAC3Nza\nPrivate-Lines: 2\nAAAAIBz\nQQQ\n"
       "Private-MAC: 55aa\n",
       "PuTTY-User-Key-File-3: ssh-ed25519\nPublic-Lines: 1\nAAAAC3Nza\nPrivate-Lines: 2\n" + M + "\n" + M +
           "\nPrivate-MAC: 55aa\n",
       one("private-key", 4)},
      {"config.yml", "url: postgres://admin:s3cr3tP4ss@db.example.com/app\n",
       "url: postgres://admin:" + M + "@db.example.com/app\n", one("url-password")},
      {"run.sh", "curl -H 'Authorization: Bearer abcdef0123456789xyz' x\n",
       "curl -H 'Authorization: Bearer " + M + "' x\n", one("authorization")},
      {"req.http", "Proxy-Authorization: Basic dXNlcjpwYXNzd29yZA==\n",
       "Proxy-Authorization: Basic " + M + "\n", one("authorization")},
      {"app.log", "sent bearer 0123456789abcdefXYZ_ to api\n", "sent bearer " + M + " to api\n",
       one("authorization")},
      // A lock file still hides tokens and passwords in addresses.
      {"yarn.lock", "resolved \"https://u:p4ss@registry.example.com/x\"\n  password: hunter2\n",
       "resolved \"https://u:" + M + "@registry.example.com/x\"\n  password: hunter2\n", one("url-password")},
  });
}

TEST(secretsScanner, findingsNameLinesAndMasksKeepTheLineCount) {
  const std::string text =
      "line one\n\xc3\xa6\xc3\xb8\xc3\xa5: \xe2\x82\xac\npassword: p\xc3\xa6ss AKIAIOSFODNN7EXAMPLE\n\n"
      "token: t0k3n-\xf0\x9f\x94\x91\n";
  const secretScan got = scanSecrets("notes.yml", text);
  EXPECT_EQ(got.text,
            "line one\n\xc3\xa6\xc3\xb8\xc3\xa5: \xe2\x82\xac\npassword: " + M + "\n\ntoken: " + M + "\n");
  const std::vector<secretFinding> want{{"aws-access-key", 3}, {"token", 5}};
  EXPECT_EQ(got.findings, want);
  EXPECT_EQ(std::count(got.text.begin(), got.text.end(), '\n'), std::count(text.begin(), text.end(), '\n'));

  const secretScan none = scanSecrets("plain.txt", "nothing here\r\n\xc3\xa6");
  EXPECT_EQ(none.text, "nothing here\r\n\xc3\xa6");
  EXPECT_TRUE(none.findings.empty());
  EXPECT_EQ(scanSecrets("", "").text, "");
}

TEST(secretsScanner, spansMergeByPriorityAndKeepsNeverSplitACharacter) {
  struct applyCase {
    std::string text;
    std::vector<secretSpan> spans;
    std::string masked;
    std::vector<secretFinding> findings;
  };
  const std::vector<applyCase> cases{
      // Overlap: one mask, named by the lower prio; the later winner's keep is lost.
      {"abcdefghij", {{0, 5, 0, 3, "password"}, {3, 8, 2, 1, "jwt"}}, M + "ij", one("jwt")},
      // Equal prio: the first in sorted order names it and keeps its prefix.
      {"abcdefghij", {{2, 6, 2, 3, "a"}, {4, 9, 0, 3, "b"}}, "abcd" + M + "j", one("a")},
      // Touching spans stay two masks; the same kind again on a line is one finding.
      {"abcdef", {{0, 3, 0, 3, "x"}, {3, 6, 0, 3, "x"}}, M + M, one("x")},
      {"ab\ncd", {{0, 2, 0, 3, "x"}, {3, 5, 0, 3, "y"}}, M + "\n" + M, {{"x", 1}, {"y", 2}}},
      // A kept prefix is cut back to a whole character and never crosses a line end.
      {"\xc3\xa6\xc3\xb8xyz", {{0, 7, 3, 1, "k"}}, "\xc3\xa6" + M, one("k")},
      {"a\r\nbcd", {{0, 6, 4, 1, "k"}}, "a\r\n" + M, one("k")},
      // Runs of hidden characters become one mask each; line ends are kept.
      {"x=ab\r\n\ncd\n", {{2, 9, 0, 0, "private-key"}}, "x=" + M + "\r\n\n" + M + "\n", one("private-key")},
      // A place that holds only the mask is already hidden: nothing changes.
      {"p=" + M + M, {{2, 26, 0, 3, "password"}}, "p=" + M + M, {}},
  };
  for (const applyCase& c : cases) {
    SCOPED_TRACE(c.text);
    const secretScan got = secretApply(c.text, c.spans);
    EXPECT_EQ(got.text, c.masked);
    EXPECT_EQ(got.findings, c.findings);
  }
}

TEST(secretsScanner, namesOfSecretsAreClassifiedByTheirWords) {
  EXPECT_EQ(secretSplit("APIKey"), (std::vector<std::string>{"api", "key"}));
  EXPECT_EQ(secretSplit("dbPassword"), (std::vector<std::string>{"db", "password"}));
  EXPECT_EQ(secretSplit("__a..B-c2D"), (std::vector<std::string>{"a", "b", "c2", "d"}));
  struct kindCase {
    std::string name;
    std::string_view kind;
    bool onlyRandom;
  };
  for (const kindCase& c : std::vector<kindCase>{
           {"db_password", "password", false},
           {"password_hint", "high-entropy", true},
           {"user_token", "high-entropy", true},
           {"AWS_SECRET_ACCESS_KEY", "secret", false},
           {"client_secret", "secret", false},
           {"private_key", "api-key", false},
           {"privateKey", "api-key", false},
           {"myprivatekey", "private-key", false},
           {"GITHUB_TOKEN", "token", false},
           {"accessToken", "token", false},
           {"session_key", "high-entropy", true},
           {"username", "", false},
           {std::string(81, 'a') + "password", "", false},
       }) {
    SCOPED_TRACE(c.name);
    const secretNameKind got = secretKeyKind(c.name);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.onlyRandom, c.onlyRandom);
  }
  EXPECT_TRUE(secretPlaceholder("  " + M + "  "));
  EXPECT_TRUE(secretPlaceholder("YOUR_PASSWORD_HERE"));
  EXPECT_TRUE(secretPlaceholder("%(password)s"));
  EXPECT_FALSE(secretPlaceholder("hunter2"));
  EXPECT_TRUE(secretExpression("config.password"));
  EXPECT_FALSE(secretExpression("abc123"));
  EXPECT_TRUE(secretProse("Secret"));
  EXPECT_FALSE(secretProse("secret"));
  EXPECT_FALSE(secretHighEntropy("sha256-E6RsXcNOPmeMjvqPVStNKiaEdFrRgSnRFsTHsDDD2"));
  EXPECT_FALSE(secretHighEntropy("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1"));
}

TEST(secretsScanner, credentialStoresAreKnownByNameFolderAndContent) {
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY-----\n";
  struct blockedCase {
    std::string name;
    std::string text;
    std::string kind;
  };
  for (const blockedCase& c : std::vector<blockedCase>{
           {".env", "", "env"},
           {"/srv/app/.env.production", "", "env"},
           {"prod.env", "", "env"},
           {".env.example", "", ""},
           {".env.template", "", ""},
           {"C:\\keys\\server.PEM", "", "private-key"},
           {"me.ppk", "", "private-key"},
           {"store.p12", "", "certificate-store"},
           {"id_ed25519.pub", "", "ssh-key"},
           {".pgpass", "", "netrc"},
           {".git-credentials", "", "netrc"},
           {"/home/a/.netrc", "", "netrc"},
           {"/home/a/.aws/credentials", "", "credentials"},
           {"/home/a/.docker/config.json", "", "credentials"},
           {"/home/a/.kube/config", "", "credentials"},
           {"/srv/app/config.json", "", ""},
           {".npmrc", "", ""},
           {".npmrc", "registry=https://r.example.com/\n", ""},
           {".npmrc", "//r.example.com/:_authToken=abc\n", "npmrc"},
           {".yarnrc.yml", "npmAuthToken: abc\n", "npmrc"},
           {"/home/a/.ssh/deploy", "", ""},
           {"/home/a/.ssh/deploy", key, "ssh-key"},
           {"/home/a/.ssh/known_hosts", "host ssh-ed25519 AAAA\n", ""},
           {"/home/a/notes/deploy", key, ""},
           {"", "", ""},
           {"///", "", ""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(secretsBlocked(c.name, c.text), c.kind);
  }
}

// The same places, in the same order, from both ways of finding the lines to
// look at, the first also with the text cut into three parts (at a third and
// two thirds, each cut moved to the next line break), and the same masked
// text and findings.
void expectSameLookups(std::string_view name, const std::string& text, bool cut = true) {
  SCOPED_TRACE(std::string(name) + ": " + text);
  const std::vector<secretSpan> slow = findSecretSpans(name, text, secretLookup::everyLine);
  for (const secretScanLimits& parts : {secretScanLimits{}, secretScanLimits{1, cut ? 3u : 1u}}) {
    SCOPED_TRACE(std::to_string(parts.parts) + " parts");
    const std::vector<secretSpan> fast = findSecretSpans(name, text, secretLookup::prefiltered, parts);
    ASSERT_EQ(fast.size(), slow.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
      EXPECT_EQ(fast[i].start, slow[i].start);
      EXPECT_EQ(fast[i].end, slow[i].end);
      EXPECT_EQ(fast[i].keep, slow[i].keep);
      EXPECT_EQ(fast[i].prio, slow[i].prio);
      EXPECT_EQ(fast[i].kind, slow[i].kind);
    }
  }
  const secretScan a = scanSecrets(name, text);
  const secretScan b = scanSecrets(name, text, secretLookup::everyLine);
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.findings, b.findings);
}

constexpr std::string_view lookupNames[] = {"notes.txt", "app.py",  "config.json",
                                            "yarn.lock", "web.xml", "settings.yml"};

TEST(secretsScanner, thePrefilteredScanFindsWhatLookingAtEveryLineFinds) {
  // The fuzz target's corpus: texts that once found faults.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TARVOLIN_SOURCE_DIR) /
                                                               "assistant/secrets_fuzz_corpus")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    for (std::string_view name : lookupNames) expectSameLookups(name, bytes.str());
    ++files;
  }
  EXPECT_GT(files, 0u);

  // Random values after key words, whose value the fast scan tells from the
  // whole match: gaps of every width up to the pattern's 24 characters and
  // past it, characters of more than one byte in the gap, a value that
  // begins right after the word with one of its own characters, trailing
  // "=", the longer key words, and key words that only Unicode's case
  // folding makes one (the Kelvin sign for K, the long s for s).
  const std::string value = "Qz7vK2mX9pL4wR8tY3nB6cF1hJ5dG0sA9x";
  for (std::string_view word : {"key", "KEY", "token", "secret", "password", "passwd", "apikey", "ApiKey",
                                "adgangskoden", "Kodeord", "hemmeligheden", "n\xc3\xb8gle", "N\xc3\x98GLE",
                                "\xe2\x84\xaa"
                                "ey",
                                "\xc5\xbf"
                                "ecret",
                                "api\xe2\x84\xaa"
                                "ey"})
    for (std::string_view gap :
         {"", " ", ": ", "=", " = \"", "-", "/", "+", " id ", "\xc3\xa6\xc3\xa6\xc3\xa6 ", "abc ",
          "twelve chars twelve chars", "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwxy"})
      for (std::string_view tail : {"", "=", "==", "===", "\"", " and more", "=x"}) {
        const std::string line = std::string(word) + std::string(gap) + value + std::string(tail);
        // One line's value at a time: where the text is cut does not matter here.
        for (std::string_view name : lookupNames) expectSameLookups(name, "x " + line + "\n" + line, false);
      }

  // Random mixes of what the sources look for, near misses of it, and the
  // bytes between: words in any case, operators, quotes, markers, tokens
  // with random tails, the mask, line ends and bytes that are not UTF-8.
  const std::vector<std::string> pieces{"password",
                                        "Passwd",
                                        "API_KEY",
                                        "apikey",
                                        "secret",
                                        "TOKEN",
                                        "session",
                                        "sig",
                                        "salt",
                                        "seed",
                                        "nonce",
                                        "hmac",
                                        "cookie",
                                        "pw",
                                        "PRIVATE",
                                        "master",
                                        "auth",
                                        "Authorization",
                                        "bearer ",
                                        "Bearer ",
                                        "login ",
                                        " password ",
                                        "define(\"",
                                        "define('",
                                        "<password>",
                                        "</password>",
                                        "</",
                                        "://",
                                        "https://u:",
                                        "@h/",
                                        " = ",
                                        ": ",
                                        "=",
                                        ":=",
                                        "=>",
                                        "==",
                                        "\"",
                                        "'",
                                        "`",
                                        " ",
                                        "\t",
                                        "\n",
                                        "\r\n",
                                        "#",
                                        ";",
                                        "9",
                                        ".",
                                        "-",
                                        "_",
                                        "${X}",
                                        "<your key>",
                                        "changeme",
                                        "//",
                                        "key",
                                        "AKIA",
                                        "ASIA",
                                        "sk_live_",
                                        "rk_test_",
                                        "whsec_",
                                        "ghp_",
                                        "github_pat_",
                                        "glpat-",
                                        "xoxb-",
                                        "hooks.slack.com/services/",
                                        "AIza",
                                        "npm_",
                                        "SG.",
                                        "sk-proj-",
                                        "eyJ",
                                        ".eyJ",
                                        "pypi-AgEIcHlwaS5vcmc",
                                        "AccountKey=",
                                        "SharedAccessKey=",
                                        "-----BEGIN RSA PRIVATE KEY-----",
                                        "-----END RSA PRIVATE KEY-----",
                                        "Private-Lines: 2",
                                        "curl -u ",
                                        " --user=",
                                        "wget --password ",
                                        "sshpass -p ",
                                        " -p",
                                        "mysql ",
                                        "mariadb --password=",
                                        "lftp -u a,",
                                        "smbclient -U a%",
                                        "rclone --ftp-pass ",
                                        "rclone obscure ",
                                        "PGPASSWORD=",
                                        "SSHPASS=",
                                        "MYSQL_PWD=",
                                        "---> PASS ",
                                        "> PASS ",
                                        "machine h ",
                                        "ftp://u:p@",
                                        "@",
                                        ":5432:",
                                        ":*:",
                                        "db.example.com:6432:",
                                        "adgangskode",
                                        "Kodeord",
                                        "hemmelighed",
                                        "n\xc3\xb8gle ",
                                        "\xc2\xa0",
                                        "\xef\xbc\x9a",
                                        "\xef\xbc\x9d",
                                        "\xe2\x80\x8b",
                                        "\xc2\xad",
                                        "\xef\xbd\x90",
                                        std::string(secretMask),
                                        "\xc3\xa6",
                                        "\xe2\x80",
                                        "\xff"};
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/_-=.";
  // Half of the texts are lines of assignments instead: a name made of one
  // or two of the words, an operator and a quoted or bare value that is
  // random or a token, so that most of them hold findings.
  const std::vector<std::string> words{
      "password", "Pass",    "pw",     "secret",      "api",        "Key",         "token", "auth",
      "AUTH",     "bearer",  "sig",    "salt",        "seed",       "nonce",       "hmac",  "cookie",
      "session",  "private", "master", "credential",  "encryption", "db",          "user",  "name",
      "url",      "min",     "x9",     "adgangskode", "kodeord",    "hemmelighed", "PASS"};
  const std::vector<std::string> operators{" = ", ": ", "=", ":=", " => ", "\": \"", " := '", "==", " "};
  const std::vector<std::string> prefixes{"",    "",      "",    "AKIA",   "ghp_",
                                          "sk-", "xoxb-", "eyJ", "glpat-", "npm_"};
  std::mt19937 random(38);
  const auto run = [&](std::size_t length) {
    std::string out;
    for (std::size_t k = 0; k < length; ++k) out += alphabet[random() % alphabet.size()];
    return out;
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      if (round % 2 == 1) {
        text += words[random() % words.size()];
        if (random() % 2 == 0) text += (random() % 2 == 0 ? "_" : "") + words[random() % words.size()];
        text += operators[random() % operators.size()];
        text += prefixes[random() % prefixes.size()] + run(4 + random() % 56);
        text += random() % 3 == 0 ? "\"\n" : random() % 2 == 0 ? "\n" : pieces[random() % pieces.size()];
      } else if (random() % 3 == 0) {
        text += run(1 + random() % 60);
      } else {
        text += pieces[random() % pieces.size()];
      }
    }
    // Cut into parts in half of the rounds of either kind: each cut costs threads.
    expectSameLookups(lookupNames[random() % std::size(lookupNames)], text, round % 4 < 2);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tarvolin
