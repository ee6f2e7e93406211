// SSH keys against real peers: pairs made by OpenSSH's ssh-keygen in a
// temporary home folder, installed into authorized_keys over SFTP through
// sshd (and through OpenSSH's sftp-server over pipes), then used by ssh -i.
#include "sftp/ssh_keys.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "net/process.h"
#include "sftp/askpass.h"
#include "sftp/channel.h"
#include "sftp/keyscan.h"
#include "sftp/pipe_server_test_support.h"
#include "sftp/problems.h"
#include "tests/engine_process.h"
#include "tests/sshd_fixture_test_session.h"

namespace tarvolin::sftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvolin::testing::sshTestUser;
using tarvolin::testing::tempFolder;

const std::string askpassBinary = TARVOLIN_BINARY_DIR "/tarvolin";

using tarvolin::testing::readFile;
using tarvolin::testing::writeFile;

// Uses lstat, so a link is reported by its own mode and not by that of its target. 07777 keeps the
// setuid, setgid and sticky bits, so an unexpected one fails a comparison. A missing file gives 0.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// What runProgram hands back. The default, not ok and without output, also stands for a program
// that could not be started.
struct ran {
  bool ok = false;
  std::string out;
};

// Runs a program to its end (at most 30 s), its standard output kept.
ran runProgram(const std::string& program, const std::vector<std::string>& args,
               std::optional<std::vector<std::string>> env = std::nullopt) {
  processOptions o;
  o.program = program;
  o.args = args;
  o.env = std::move(env);
  o.out = stdioMode::pipe;
  auto p = process::spawn(o);
  if (!p) return {};
  // One deadline covers both reading and waiting, so the two together can't take longer than 30
  // seconds.
  const context c = context().child(30s);
  // Output is read before the wait: a child that fills the pipe while nobody reads would block and
  // never exit. At most 1 MiB is asked for.
  auto out = readAll(*(*p)->out, c, 1 << 20);
  auto st = (*p)->wait(c);
  // Success depends on the exit status alone. If the output could not be read, `out` is empty
  // while `ok` may still be true.
  return {st && st->success(), out ? *out : std::string()};
}

// A public key line of `type` whose bytes are `size` long, as no real key is.
std::string keyLine(const std::string& type, std::size_t size, const std::string& comment) {
  std::string b;
  // An SSH key blob starts with the length of its type name as four bytes, highest first:
  // "ssh-rsa" gives 0, 0, 0, 7. Then comes the name itself, which a reader can compare with the
  // type at the front of the line.
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((type.size() >> shift) & 0xFF));
  b += type;
  // Fills up with "k" to the wanted size: "ssh-ed25519" with size 51 takes 4 + 11 bytes and 36
  // letters. A size below the header's length adds nothing and cuts nothing off.
  if (b.size() < size) b.append(size - b.size(), 'k');
  return type + " " + encodeBase64(b) + " " + comment + "\n";
}

// Tells whether key creation left its working folder behind. The error code keeps a missing folder
// from throwing; it then counts as nothing left.
bool keygenFolderLeft(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().starts_with(".tarvolin-keygen-")) return true;
  }
  return false;
}

// The same check for the temporary file of an authorized_keys update. It looks at the server's
// folder directly on disk, not over SFTP.
bool authorizedTempLeft(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().starts_with(".authorized_keys.tarvolin-")) return true;
  }
  return false;
}

// Key pairs in a temporary home folder of this computer; nothing touches the
// account's real ~/.ssh.
class LocalKeys : public ::testing::Test {
 protected:
  void SetUp() override { setup.askpassProgram = askpassBinary; }
  std::string folder() const { return home.path() + "/.ssh"; }
  // Creates a pair with the fixture's setup, so a test can plant a hook such as beforePlace in
  // `setup` and then call this as usual.
  std::expected<sshKeyInfo, problem> create(const std::string& name, const std::string& passphrase = "",
                                            const std::string& comment = "me@test") {
    return createSSHKey(context(), folder(), name, comment, passphrase, setup);
  }
  tempFolder home;
  sshKeySetup setup;
};

TEST_F(LocalKeys, ListsValidPublicKeysInNameOrderAndLeavesTheRestOut) {
  // The .ssh folder does not exist yet. That is an empty list and not an error, as for an account
  // that has never had keys.
  auto none = listSSHKeys(folder());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  fs::create_directories(folder());
  // Three digits make the order of names the order of numbers, so the 200 entries kept out of 250
  // have to be exactly k000 to k199.
  for (int i = 0; i < 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "k%03d", i);
    writeFile(folder() + "/" + name + ".pub", keyLine("ssh-ed25519", 51, std::string("c") + name));
  }
  // A private half for k000 alone. Its content is no key at all, so hasPrivate can rest on nothing
  // but the file being there.
  writeFile(folder() + "/k000", "a private key that is never read");
  auto listed = listSSHKeys(folder());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 200u);
  EXPECT_EQ(listed->front().name, "k000");
  EXPECT_EQ(listed->back().name, "k199");
  EXPECT_TRUE(listed->front().hasPrivate);
  EXPECT_FALSE((*listed)[1].hasPrivate);
  EXPECT_EQ(listed->front().path, folder() + "/k000");
  EXPECT_EQ(listed->front().comment, "ck000");

  // Only these leave room below the cap: every one of them is left out but "good".
  for (int i = 0; i < 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "k%03d.pub", i);
    // The private file k000 stays behind on purpose: without its .pub file it must not show up in
    // the next list.
    fs::remove(folder() + "/" + name);
  }
  const std::string good = keyLine("ssh-rsa", 64, "good");
  writeFile(folder() + "/good.pub", good);
  // substr(8) cuts off "ssh-rsa ", so the line claims ssh-ed25519 while the type name inside the
  // blob still says ssh-rsa.
  writeFile(folder() + "/mismatch.pub", "ssh-ed25519 " + good.substr(8));
  // Begins with a valid key line, so the file's size is what keeps it out.
  writeFile(folder() + "/big.pub", good + std::string(16384, '#'));
  // A name with a leading dash could be taken for an option once it is passed to a program. The
  // next file has nothing in front of ".pub", which leaves an empty key name.
  writeFile(folder() + "/-dash.pub", good);
  writeFile(folder() + "/.pub", good);
  // The target is a valid key in the same folder, so this is left out for being a link. Listing it
  // would allow a link to pull in files from elsewhere.
  fs::create_symlink(folder() + "/good.pub", folder() + "/linked.pub");
  fs::create_directories(folder() + "/folder.pub");
  // Opening a pipe for reading normally blocks until a writer comes, so a listing that simply
  // opened every .pub name would hang here.
  ASSERT_EQ(::mkfifo((folder() + "/pipe.pub").c_str(), 0600), 0);
  listed = listSSHKeys(folder());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "good");
  EXPECT_EQ(listed->front().publicLine + "\n", good);
}

TEST_F(LocalKeys, CreatesAnEd25519PairThatSshKeygenReadsBack) {
  // The second passphrase holds spaces and bytes outside ASCII, which have to reach ssh-keygen
  // unchanged for the key to open again further down.
  const std::vector<std::string> passphrases = {"", "correct horse \xc3\xa6\xc3\xb8 staple"};
  for (std::size_t i = 0; i < passphrases.size(); ++i) {
    const std::string name = "id_test" + std::to_string(i);
    // The comment has blanks on both sides; they are trimmed before the key is made, as the checks
    // on the result and on ssh-keygen's own output show.
    auto made = create(name, passphrases[i], "  me@laptop  ");
    ASSERT_TRUE(made.has_value()) << made.error().title;
    EXPECT_EQ(made->name, name);
    EXPECT_EQ(made->type, "ssh-ed25519");
    EXPECT_EQ(made->comment, "me@laptop");
    EXPECT_TRUE(made->hasPrivate);
    const std::string key = folder() + "/" + name;
    // Only the owner may enter the folder or read the private key, while the public half may be
    // read by everyone.
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(key), 0600u);
    EXPECT_EQ(modeOf(key + ".pub"), 0644u);
    EXPECT_FALSE(keygenFolderLeft(folder()));

    auto printed = runProgram("ssh-keygen", {"-l", "-f", key + ".pub"});
    ASSERT_TRUE(printed.ok);
    EXPECT_NE(printed.out.find(made->fingerprint + " me@laptop"), std::string::npos) << printed.out;
    // The private key opens without a passphrase only when it was made without one.
    EXPECT_EQ(runProgram("ssh-keygen", {"-y", "-P", "", "-f", key}).ok, passphrases[i].empty());
    if (!passphrases[i].empty()) {
      auto opened = runProgram("ssh-keygen", {"-y", "-P", passphrases[i], "-f", key});
      ASSERT_TRUE(opened.ok);
      // "ssh-ed25519 " is 12 characters long, so the search from 12 finds the space after the
      // blob. Both sides are cut there to type and blob, and a difference in the comment doesn't
      // matter.
      EXPECT_EQ(opened.out.substr(0, opened.out.find(' ', 12)),
                made->publicLine.substr(0, made->publicLine.find(' ', 12)));
    }
  }
}

TEST_F(LocalKeys, RefusesBadNamesCommentsAndPassphrasesBeforeAnythingIsMade) {
  struct refusal {
    std::string name, comment, passphrase, title;
  };
  // One value in each row is bad. The code is the same for all of them, so the title is what tells
  // the user which field to change.
  const std::vector<refusal> cases = {
      {"id.pub", "", "", "Choose a valid key name"},
      {"-oProxyCommand=x", "", "", "Choose a valid key name"},
      {std::string(101, 'k'), "", "", "Choose a valid key name"},
      {"ok", "two\nlines", "", "Choose a shorter comment"},
      {"ok", std::string(201, 'c'), "", "Choose a shorter comment"},
      {"ok", "", "line\nfeed", "This passphrase cannot be used"},
      {"ok", "", std::string(1025, 'p'), "This passphrase cannot be used"},
  };
  for (const auto& c : cases) {
    auto made = create(c.name, c.passphrase, c.comment);
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_EQ(made.error().code, codes::sshKeyName);
    EXPECT_EQ(made.error().title, c.title);
    EXPECT_EQ(made.error().stage, "SSH keys");
  }
  // Even the .ssh folder is missing still, so every check ran before the first change on disk.
  EXPECT_FALSE(fs::exists(folder()));
  // The longest name accepted: 100 characters work, while 101 were refused above.
  EXPECT_TRUE(create(std::string(100, 'k')).has_value());
}

TEST_F(LocalKeys, NeverReplacesAKeyFileThatExistsOrAppearsMeanwhile) {
  fs::create_directories(folder());
  ::chmod(folder().c_str(), 0755);
  // Taken before: a public file alone, and a dangling link.
  writeFile(folder() + "/only_pub.pub", "mine\n");
  // A check that follows links would call this name free, because the target is missing. The link
  // itself has to count as taken, or the new key would be written to wherever it points.
  fs::create_symlink(folder() + "/nowhere", folder() + "/dangling");
  for (const std::string name : {"only_pub", "dangling"}) {
    auto made = create(name);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code, codes::sshKeyExists) << name;
  }
  EXPECT_EQ(readFile(folder() + "/only_pub.pub"), "mine\n");
  // The public file alone blocks the name. Placing just the private half next to it would pair a
  // new key with someone else's public file.
  EXPECT_FALSE(fs::exists(folder() + "/only_pub"));
  EXPECT_EQ(modeOf(folder()), 0700u);  // closed to others on the way

  // Another program writes either file of the pair while ssh-keygen runs.
  for (const std::string planted : {"raced", "raced.pub"}) {
    const std::string name = "raced";
    // Clears what the round before planted, so that the name is free when creation starts and the
    // conflict comes from the hook.
    fs::remove(folder() + "/raced");
    fs::remove(folder() + "/raced.pub");
    // The hook runs after the pair is generated but before it is put in place, which is the gap
    // where a check made at the start is out of date. It refers to `planted`, so it is cleared
    // before the loop variable goes away.
    setup.beforePlace = [&] { writeFile(folder() + "/" + planted, "another program's key\n"); };
    auto made = create(name);
    setup.beforePlace = nullptr;
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code, codes::sshKeyExists);
    EXPECT_EQ(readFile(folder() + "/" + planted), "another program's key\n");
    // No half of the new pair is left beside the other program's file.
    const std::string other = planted == "raced" ? "raced.pub" : "raced";
    // When the public file is the one taken, the private half may already have been placed. It
    // then has to be taken back, or a key without its public half would remain.
    EXPECT_FALSE(fs::exists(folder() + "/" + other)) << planted;
    EXPECT_FALSE(keygenFolderLeft(folder()));
  }
}

// Tests the placing step alone, without ssh-keygen: a taken target gives file_exists and keeps its
// content, and a free one receives the new file.
TEST(PlaceKeyFile, NeverReplacesWhateverLinkingDoes) {
  tempFolder t;
  fs::create_directories(t / "from");
  fs::create_directories(t / "to");
  writeFile(t / "from/key", "new");
  writeFile(t / "to/taken", "old");
  auto refused = placeKeyFile(t / "from", "key", t / "to", "taken");
  ASSERT_FALSE(refused.has_value());
  // Asks for the condition and not for a message, because the caller has to tell "already there"
  // from other failures to report it as an existing key.
  EXPECT_TRUE(refused.error().wrapsCondition(std::errc::file_exists));
  EXPECT_EQ(readFile(t / "to/taken"), "old");
  ASSERT_TRUE(placeKeyFile(t / "from", "key", t / "to", "free").has_value());
  EXPECT_EQ(readFile(t / "to/free"), "new");
}

// The server side: sshd whose SFTP sessions start in a home folder of the test
// account and which also reads that folder's .ssh/authorized_keys, so a key
// installed there signs in.
class InstallKeys : public tarvolin::testing::sshdSessionTest {
 protected:
  void SetUp() override { local.askpassProgram = askpassBinary; }
  // Called by each test instead of SetUp, because the options for the SFTP server differ. The
  // fatal checks inside end just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void start(const std::string& sftpOptions = "") {
    ::chmod(serverBase.path().c_str(), 0755);
    serverHome = serverBase.path() + "/home";
    ASSERT_NO_FATAL_FAILURE(ownedFolder(serverHome));
    tarvolin::testing::sshdOptions o;
    // "-d" sets the folder in which sftp-server starts, so relative paths such as
    // .ssh/authorized_keys land in the temporary home and not in the account's real one.
    o.sftpOptions = "-d " + serverHome + (sftpOptions.empty() ? "" : " " + sftpOptions);
    // sshd has to read the very file that the installation writes; otherwise signing in afterwards
    // would say nothing about the installation.
    o.authorizedKeysFile = serverHome + "/.ssh/authorized_keys";
    ASSERT_NO_FATAL_FAILURE(startServer("data", o));
    setup.askpassProgram = askpassBinary;
    ASSERT_NO_FATAL_FAILURE(trust());
    knownHosts = home.path() + "/known_hosts";
    // OpenSSH looks up a host on a port other than 22 as "[host]:port", so the entry needs the
    // brackets. With it in place, the strict host key check in signsIn passes without a question.
    writeFile(knownHosts, "[127.0.0.1]:" + std::to_string(server->port()) + " ssh-ed25519 " +
                              server->hostKeyBlob() + "\n");
  }
  // A folder on the server that the test account owns, as its sessions write there.
  void ownedFolder(const std::string& path) {
    // Parents that are created on the way keep the test's own user; just the last folder is handed
    // to the test account.
    fs::create_directories(path);
    owned(path);
  }
  void owned(const std::string& path) {
    struct passwd* pw = ::getpwnam(sshTestUser);
    ASSERT_NE(pw, nullptr);
    // Giving a file to another user needs root rights. Without the change of owner, the account's
    // sessions could not write here.
    ASSERT_EQ(::chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  std::string folder() const { return home.path() + "/.ssh"; }
  std::string authorized() const { return serverHome + "/.ssh/authorized_keys"; }
  // Returns a value, so it can't use ASSERT, which needs a void function. On failure it records
  // the error and hands back an empty key.
  sshKeyInfo make(const std::string& name, const std::string& passphrase = "") {
    auto made = createSSHKey(context(), folder(), name, "me@test", passphrase, local);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().title);
    return made ? *made : sshKeyInfo{};
  }
  // Sends the fingerprint along with the name, so the installation can tell whether the file still
  // holds the key that was chosen.
  std::expected<keyInstallOutcome, problem> install(const sshKeyInfo& key) {
    return installSSHKey(setup, context(), folder(), keyProfile(), key.name, key.fingerprint, local);
  }
  // Signs in with nothing but `key` (its passphrase through the askpass
  // channel) and runs a command.
  bool signsIn(const sshKeyInfo& key, const std::string& passphrase = "") {
    // Declared outside the block because the askpass channel has to live until ssh has finished
    // asking. For a key without a passphrase it stays null.
    std::unique_ptr<askpassServer> ask;
    if (!passphrase.empty()) {
      auto started = startAskpassFor(passphrase, "passphrase", 1);
      if (!started) return false;
      ask = std::move(*started);
    }
    auto env = sshEnv(ask.get(), askpassBinary);
    // Removes the inherited HOME before adding the test's own. With two entries of one name, it
    // would be up to each program which of them it uses.
    std::erase_if(env, [](const std::string& e) { return e.starts_with("HOME="); });
    env.push_back("HOME=" + home.path());
    // The options shut out every other way in: no configuration file, no agent, no password and no
    // keyboard prompts. The remote command is "true", so success means that exactly this key was
    // accepted.
    return runProgram("ssh",
                      {"-F",
                       "none",
                       "-i",
                       key.path,
                       "-o",
                       "IdentitiesOnly=yes",
                       "-o",
                       "IdentityAgent=none",
                       "-o",
                       "PasswordAuthentication=no",
                       "-o",
                       "KbdInteractiveAuthentication=no",
                       "-o",
                       "StrictHostKeyChecking=yes",
                       "-o",
                       "UserKnownHostsFile=" + knownHosts,
                       "-o",
                       "ConnectTimeout=10",
                       "-p",
                       std::to_string(server->port()),
                       std::string(sshTestUser) + "@127.0.0.1",
                       "true"},
                      env)
        .ok;
  }

  tempFolder home;  // this computer's home folder for the test
  tempFolder serverBase;
  std::string serverHome;
  std::string knownHosts;
  sshKeySetup local;
};

TEST_F(InstallKeys, InstalledKeysWithAndWithoutPassphraseSignInAndInstallOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string passphrase = "open sesame";
  const sshKeyInfo plain = make("id_plain");
  const sshKeyInfo locked = make("id_locked", passphrase);
  // Both keys have to fail first. Otherwise a later success could come from something that was set
  // up before the installation.
  EXPECT_FALSE(signsIn(plain));
  EXPECT_FALSE(signsIn(locked, passphrase));

  auto first = install(plain);
  ASSERT_TRUE(first.has_value()) << first.error().code << " " << first.error().title;
  EXPECT_TRUE(first->installed);
  EXPECT_FALSE(first->alreadyPresent);
  EXPECT_EQ(modeOf(serverHome + "/.ssh"), 0700u);
  EXPECT_EQ(modeOf(authorized()), 0600u);
  // The file did not exist, so it and its folder are created with modes for the owner alone, and
  // its content is the key's line with a newline and nothing else.
  EXPECT_EQ(readFile(authorized()), plain.publicLine + "\n");
  EXPECT_TRUE(signsIn(plain));

  auto second = install(locked);
  ASSERT_TRUE(second.has_value()) << second.error().code << " " << second.error().title;
  EXPECT_TRUE(second->installed);
  // The second key is added after the first, whose line must stay as it was.
  EXPECT_EQ(readFile(authorized()), plain.publicLine + "\n" + locked.publicLine + "\n");
  EXPECT_TRUE(signsIn(locked, passphrase));
  // Shows that the success just before really depended on the passphrase and not on an unlocked
  // key.
  EXPECT_FALSE(signsIn(locked, "wrong passphrase"));

  const std::string before = readFile(authorized());
  auto again = install(plain);
  ASSERT_TRUE(again.has_value());
  // Installing the same key again is a success, not an error, with alreadyPresent set and the file
  // unchanged to the byte.
  EXPECT_FALSE(again->installed);
  EXPECT_TRUE(again->alreadyPresent);
  EXPECT_EQ(readFile(authorized()), before);
  EXPECT_FALSE(authorizedTempLeft(serverHome + "/.ssh"));
}

TEST_F(InstallKeys, KeepsEveryLineAndTheModeOfAnExistingFile) {
  ASSERT_NO_FATAL_FAILURE(start());
  const sshKeyInfo key = make("id_new");
  const sshKeyInfo known = make("id_known");
  ownedFolder(serverHome + "/.ssh");
  // Collects what a careless rewrite would damage: a CRLF line, an empty line, options in front of
  // keys, and a last line without a newline. The known key stands there with options and another
  // comment.
  const std::string old = "# managed elsewhere\r\n\ncommand=\"true\" " + keyLine("ssh-rsa", 64, "other") +
                          "from=\"127.0.0.1\",no-pty " + known.type + " " + known.blob + " renamed comment";
  writeFile(authorized(), old);
  ASSERT_NO_FATAL_FAILURE(owned(authorized()));  // the account reads it
  ::chmod(authorized().c_str(), 0640);

  // The key is recognized by type and blob even though options stand before it and the comment
  // differs, so no second line without those restrictions is added.
  auto present = install(known);
  ASSERT_TRUE(present.has_value());
  EXPECT_TRUE(present->alreadyPresent);
  EXPECT_EQ(readFile(authorized()), old);

  auto added = install(key);
  ASSERT_TRUE(added.has_value()) << added.error().code << " " << added.error().title;
  EXPECT_TRUE(added->installed);
  // The extra newline is needed because the old text ended without one; otherwise the new key
  // would run on into the comment of the last line.
  EXPECT_EQ(readFile(authorized()), old + "\n" + key.publicLine + "\n");
  // An existing file keeps its own mode 0640; 0600 is for a file that the installation creates.
  EXPECT_EQ(modeOf(authorized()), 0640u);
  EXPECT_TRUE(signsIn(key));
}

TEST_F(InstallKeys, RefusesAFileThatChangedOrIsNoPlainFile) {
  ASSERT_NO_FATAL_FAILURE(start());
  const sshKeyInfo key = make("id_key");
  ownedFolder(serverHome + "/.ssh");
  const std::string other = keyLine("ssh-rsa", 64, "written meanwhile");

  // An existing file another writer appends to between reading and replacing.
  const std::string old = keyLine("ssh-rsa", 80, "first");
  writeFile(authorized(), old);
  // The temporary stream closes at the end of the statement, so the added line is on disk before
  // the installation goes on.
  local.beforeReplace = [&] { std::ofstream(authorized(), std::ios::app) << other; };
  auto changed = install(key);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().code, codes::authorizedKeysChanged);
  // The other writer's line survives. Replacing the file with old content plus the new key would
  // have dropped it without a trace.
  EXPECT_EQ(readFile(authorized()), old + other);
  EXPECT_FALSE(authorizedTempLeft(serverHome + "/.ssh"));

  // A file another writer creates after it was found missing.
  fs::remove(authorized());
  // Here the file was missing when it was looked for, so the installation means to create it. It
  // has to notice that the name is taken by now instead of overwriting it.
  local.beforeReplace = [&] { writeFile(authorized(), other); };
  changed = install(key);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().code, codes::authorizedKeysChanged);
  EXPECT_EQ(readFile(authorized()), other);
  EXPECT_FALSE(authorizedTempLeft(serverHome + "/.ssh"));
  // The cases below must fail for what the file is, not because the hook changes it again.
  local.beforeReplace = nullptr;

  // A link, a folder, or a file too large is never written through.
  fs::remove(authorized());
  // The link's target is an ordinary, valid file, so the refusal is about the link. The target
  // must also stay unchanged.
  writeFile(serverHome + "/elsewhere", old);
  fs::create_symlink(serverHome + "/elsewhere", authorized());
  auto unsafe = install(key);
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error().code, codes::authorizedKeysUnsafe);
  EXPECT_EQ(readFile(serverHome + "/elsewhere"), old);
  // The link has to go first: writing through it would fill "elsewhere" and leave the link in
  // place.
  fs::remove(authorized());
  // One byte more than 1 MiB (1048576). Reading just a part and writing that back would lose the
  // rest, so the file is refused whole.
  writeFile(authorized(), std::string(1048577, '#'));
  unsafe = install(key);
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error().code, codes::authorizedKeysUnsafe);
  EXPECT_EQ(fs::file_size(authorized()), 1048577u);
}

TEST_F(InstallKeys, ServerThatDeniesPosixRenameKeepsTheFile) {
  // "-P posix-rename" makes sftp-server refuse the request that replaces a file in one step.
  // Creating a new file works without it, so the first key goes in and the second can't.
  ASSERT_NO_FATAL_FAILURE(start("-P posix-rename"));
  const sshKeyInfo first = make("id_first");
  const sshKeyInfo second = make("id_second");
  // A new file needs no replacing.
  auto added = install(first);
  ASSERT_TRUE(added.has_value()) << added.error().code << " " << added.error().title;
  EXPECT_TRUE(added->installed);
  auto refused = install(second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, codes::authorizedKeysReplace);
  // There is no fallback of deleting the old file and renaming the new one, since a break between
  // the two steps would lock the account out.
  EXPECT_EQ(readFile(authorized()), first.publicLine + "\n");
  EXPECT_FALSE(authorizedTempLeft(serverHome + "/.ssh"));
}

TEST_F(InstallKeys, RefusesAKeyThatChangedOrAnFtpAccount) {
  ASSERT_NO_FATAL_FAILURE(start());
  sshKeyInfo key = make("id_key");
  profile ftp = keyProfile();
  ftp.protocol = "ftp";
  // Called directly because the helper uses the fixture's own profile. Name and fingerprint are
  // valid, so the protocol is the one thing wrong.
  auto refused = installSSHKey(setup, context(), folder(), ftp, key.name, key.fingerprint, local);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, codes::sshKeySftpOnly);

  // Shaped like a real SHA-256 fingerprint, 43 Base64 characters without padding, but not that of
  // the key on disk, as if the file had been exchanged after the user chose it.
  key.fingerprint = "SHA256:" + std::string(43, 'A');
  refused = install(key);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, codes::sshKeyNotFound);
  EXPECT_EQ(refused.error().title, "This SSH key changed after you chose it");
  key.name = "id_missing";
  refused = install(key);
  ASSERT_FALSE(refused.has_value());
  // Same code as for the changed key; the title is what tells the two cases apart.
  EXPECT_EQ(refused.error().title, "This SSH key was not found");
  // None of the refused calls got as far as creating the folder on the server.
  EXPECT_FALSE(fs::exists(serverHome + "/.ssh"));
}

// OpenSSH's sftp-server straight over pipes, its working folder the home.
TEST(AuthorizedKeysOverPipes, ServerWithoutPosixRenameTakesOnlyANewFile) {
  if (!sftpServerInstalled()) GTEST_SKIP() << "sftp-server is not installed";
  tempFolder home;
  pipeServer server;
  pipeServerOptions o;
  o.directory = home.path();
  ASSERT_NO_FATAL_FAILURE(server.start(o));
  wire& w = *server;
  // Makes sure the server does offer the request. Otherwise switching the flag off below would
  // change nothing, and the test could pass without testing it.
  ASSERT_TRUE(w.atomicRename);
  w.atomicRename = false;  // as a server that does not offer posix-rename

  // Made-up keys are enough, as nobody signs in here; they just have to parse.
  auto first = parsePublicKey(keyLine("ssh-ed25519", 51, "first"));
  auto second = parsePublicKey(keyLine("ssh-rsa", 64, "second"));
  ASSERT_TRUE(first && second);
  auto added = appendAuthorizedKey(w, *first);
  ASSERT_TRUE(added.has_value()) << added.error().title;
  // True means that a line was added, false that the key was there already. Failures come back as
  // a problem instead.
  EXPECT_TRUE(*added);
  auto refused = appendAuthorizedKey(w, *second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, codes::authorizedKeysReplace);
  EXPECT_EQ(readFile(home / ".ssh/authorized_keys"), first->publicLine + "\n");
  EXPECT_FALSE(authorizedTempLeft(home / ".ssh"));
  // The search for the key comes before any replacing, so a key that is present succeeds even on a
  // server where a change would be refused.
  auto present = appendAuthorizedKey(w, *first);
  ASSERT_TRUE(present.has_value());
  EXPECT_FALSE(*present);

  server.stop();
}

// The engine's actions with a temporary HOME.
TEST(SshKeyActions, ListAndCreateThroughTheEngine) {
  tempFolder home;
  tarvolin::testing::engineOptions opts;
  // The engine finds the .ssh folder through HOME, so this keeps the test away from the real keys
  // of the account it runs under.
  opts.env = {"HOME=" + home.path()};
  tarvolin::testing::engineProcess engine(opts);
  ASSERT_TRUE(engine.hasAddress());
  const std::string folder = home.path() + "/.ssh";

  auto listed = tarvolin::testing::apiJson(engine, {{"action", "ssh-keys"}});
  ASSERT_TRUE(listed.is_object()) << listed;
  EXPECT_EQ(listed.at("sshKeys").at("folder").as_string(), folder);
  // Listing before any key exists still names the folder, so the page can show where keys will go.
  EXPECT_TRUE(listed.at("sshKeys").at("keys").as_array().empty());

  const std::string passphrase = "a secret only ssh-keygen sees";
  auto made = tarvolin::testing::apiJson(engine, {{"action", "ssh-key-create"},
                                                  {"name", "id_engine"},
                                                  {"comment", "me@engine"},
                                                  {"passphrase", passphrase}});
  ASSERT_TRUE(made.is_object()) << made;
  ASSERT_FALSE(made.as_object().contains("error")) << made;
  const auto& created = made.at("sshKeys").at("created");
  EXPECT_EQ(created.at("name").as_string(), "id_engine");
  EXPECT_EQ(created.at("path").as_string(), folder + "/id_engine");
  EXPECT_TRUE(created.at("hasPrivate").as_bool());
  // The page gets the name, path and fingerprint it needs, but not the raw blob.
  EXPECT_FALSE(created.as_object().contains("blob"));
  EXPECT_EQ(made.at("sshKeys").at("keys").as_array().size(), 1u);
  // The empty passphrase has to fail and the right one has to work. Together they show that the
  // passphrase sent over HTTP was really applied to the key.
  EXPECT_FALSE(runProgram("ssh-keygen", {"-y", "-P", "", "-f", folder + "/id_engine"}).ok);
  EXPECT_TRUE(runProgram("ssh-keygen", {"-y", "-P", passphrase, "-f", folder + "/id_engine"}).ok);

  // The name is taken by the key made above, so the error code of the creation step reaches the
  // page as text.
  auto again = tarvolin::testing::apiJson(engine, {{"action", "ssh-key-create"}, {"name", "id_engine"}});
  EXPECT_EQ(again.at("error").at("code").as_string(), "SSH_KEY_EXISTS");
  // The name and the fingerprint match the new key, so nothing but the FTP profile can be the
  // reason for the refusal.
  auto ftp = tarvolin::testing::apiJson(
      engine, {{"action", "ssh-key-install"},
               {"name", "id_engine"},
               {"fingerprint", created.at("fingerprint")},
               {"profile", {{"protocol", "ftp"}, {"host", "127.0.0.1"}, {"port", 21}, {"user", "u"}}}});
  EXPECT_EQ(ftp.at("error").at("code").as_string(), "SSH_KEY_SFTP_ONLY");
  // Stopped first, so that the search of both outputs also covers whatever the engine writes while
  // it shuts down.
  engine.stop();
  EXPECT_EQ(engine.stderrText().find(passphrase), std::string::npos);
  EXPECT_EQ(engine.stdoutText().find(passphrase), std::string::npos);
}

}  // namespace
}  // namespace tarvolin::sftp
