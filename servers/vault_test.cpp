/*
 * Runs the vault against real files in temporary folders and compares the folder's listing as well
 * as the results, so leftovers count as failures. Each vault test builds a fixture of its own,
 * stores something good and then disturbs the entry, the key file or the target path. The last
 * test goes below the vault and lets several threads create the same key file at once. The key
 * file test needs root.
 */
#include "servers/vault.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/data_protection.h"
#include "tests/temp_folder.h"

namespace tarvolin {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::readFile;
using testing::tempFolder;
using testing::writeFile;

const std::string keyA(64, 'a');
const std::string keyB(64, 'b');

// A settings folder and, apart from it, the user's key file.
struct vaultFixture {
  // `root` must stay the first member, since the two paths below are initialised from it. The key
  // file's folder is not made here; the first store has to create it.
  tempFolder root;
  std::string settings = root.path() + "/settings";
  std::string keyFile = root.path() + "/share/Tarvolin/data-protection.key";
  vaultFixture() { fs::create_directories(settings); }
};

TEST(Vault, RoundTripReplaceAndRemove) {
  vaultFixture f;
  ASSERT_TRUE(vaultSet(f.settings, f.keyFile, keyA, "first secret"));
  // The second store under keyA must replace the first. Its two bytes above ASCII show that a
  // password comes back byte for byte.
  ASSERT_TRUE(vaultSet(f.settings, f.keyFile, keyA, "second \xc3\xa6 secret"));
  ASSERT_TRUE(vaultSet(f.settings, f.keyFile, keyB, "other"));
  EXPECT_EQ(vaultGet(f.settings, f.keyFile, keyA).value_or("?"), "second \xc3\xa6 secret");
  EXPECT_EQ(vaultGet(f.settings, f.keyFile, keyB).value_or("?"), "other");
  // The exact listing also proves that neither of the three stores left a ".vault-" temporary.
  EXPECT_EQ(namesIn(f.settings), (std::vector<std::string>{"vault-" + keyA, "vault-" + keyB}));

  // Never in clear text: not in the entry, and the key is not in the settings folder.
  const std::string sealed = readFile(vaultFile(f.settings, keyA));
  EXPECT_EQ(sealed.find("second"), std::string::npos);
  EXPECT_NE(sealed, readFile(vaultFile(f.settings, keyB)));
  // The entry and the key file must both have mode 0600, with nothing for group or others.
  for (const std::string& p : {vaultFile(f.settings, keyA), f.keyFile})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << p;
  EXPECT_EQ(fs::status(fs::path(f.keyFile).parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(fs::file_size(f.keyFile), 32u);

  ASSERT_TRUE(vaultDelete(f.settings, keyA));
  EXPECT_FALSE(vaultGet(f.settings, f.keyFile, keyA).has_value());
  EXPECT_TRUE(vaultDelete(f.settings, keyA)) << "a missing entry is no error";
}

TEST(Vault, RefusesWhatItCannotKeepSafely) {
  vaultFixture f;
  EXPECT_FALSE(vaultSet(f.settings, f.keyFile, keyA, ""));
  EXPECT_FALSE(fs::exists(vaultFile(f.settings, keyA))) << "empty credential leaves no file";
  // A path, upper-case digits of the right length, and a key one digit short: each breaks the
  // required form, and all three operations must refuse it.
  for (const std::string& key : {std::string("../escape"), std::string(64, 'A'), std::string(63, 'a')}) {
    EXPECT_FALSE(vaultSet(f.settings, f.keyFile, key, "pw")) << key;
    EXPECT_FALSE(vaultGet(f.settings, f.keyFile, key).has_value()) << key;
    EXPECT_FALSE(vaultDelete(f.settings, key)) << key;
  }
  vaultLimits small;
  // The password below has 9 bytes, one more than this limit.
  small.secretBytes = 8;
  EXPECT_FALSE(vaultSet(f.settings, f.keyFile, keyA, "123456789", small));
  // A key file inside the settings folder would travel with every copy of it.
  EXPECT_FALSE(vaultSet(f.settings, f.settings + "/sub/data-protection.key", keyA, "pw"));
  // After all these refusals the folder is still empty: no entry, no temporary and no "sub" folder
  // for the key.
  EXPECT_EQ(namesIn(f.settings), std::vector<std::string>{});
}

TEST(Vault, AlteredEntriesAndOtherKeysDoNotOpen) {
  vaultFixture f;
  ASSERT_TRUE(vaultSet(f.settings, f.keyFile, keyA, "secret"));
  const std::string entry = vaultFile(f.settings, keyA);
  const std::string sealed = readFile(entry);
  // Flips one bit at the first byte, byte 6, the middle and the last byte. Each round starts from
  // the intact bytes, so exactly one byte differs.
  for (std::size_t at : {std::size_t{0}, std::size_t{6}, sealed.size() / 2, sealed.size() - 1}) {
    std::string altered = sealed;
    altered[at] = static_cast<char>(altered[at] ^ 0x01);
    writeFile(entry, altered);
    EXPECT_FALSE(vaultGet(f.settings, f.keyFile, keyA).has_value()) << "byte " << at;
  }
  writeFile(entry, sealed.substr(0, sealed.size() - 1));
  EXPECT_FALSE(vaultGet(f.settings, f.keyFile, keyA).has_value()) << "cut short";
  // An entry copied under another key's name is bound to its own key.
  writeFile(vaultFile(f.settings, keyB), sealed);
  // The bytes are intact and the key file is right, so only the name they were sealed for can make
  // this fail.
  EXPECT_FALSE(vaultGet(f.settings, f.keyFile, keyB).has_value());
  // Another user's key (here: another key file) cannot open it.
  writeFile(entry, sealed);
  // Shows that the restored entry opens again, so the next failure is due to the other key file
  // alone.
  EXPECT_TRUE(vaultGet(f.settings, f.keyFile, keyA).has_value());
  const std::string otherKey = f.root.path() + "/other/data-protection.key";
  // This store is needed to bring the other key file into being. Otherwise the load below would
  // fail on a missing key and prove nothing about a wrong one.
  ASSERT_TRUE(vaultSet(f.settings, otherKey, keyB, "x"));
  EXPECT_FALSE(vaultGet(f.settings, otherKey, keyA).has_value());
  // Reading never creates a key: a missing one fails.
  fs::remove(f.keyFile);
  EXPECT_FALSE(vaultGet(f.settings, f.keyFile, keyA).has_value());
  EXPECT_FALSE(fs::exists(f.keyFile));
}

TEST(Vault, KeyFilesOthersCouldReadOrReplaceAreRefused) {
  struct row {
    const char* what;
    // Damages the key file at the given path, after a good store has created it.
    std::function<void(const std::string& keyFile)> spoil;
  };
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(::geteuid(), 0u) << "the tests run as root so they can give the key file away";
  const uid_t other = nobody->pw_uid;
  // The first three rows leave the key's bytes alone and change only its mode or owner, so a
  // refusal there cannot come from the content.
  const row rows[] = {
      {"group may read", [](const std::string& k) { ::chmod(k.c_str(), 0640); }},
      {"anyone may read", [](const std::string& k) { ::chmod(k.c_str(), 0604); }},
      {"another user's",
       [other](const std::string& k) { ASSERT_EQ(::chown(k.c_str(), other, static_cast<gid_t>(-1)), 0); }},
      {"a link to the key",
       [](const std::string& k) {
         // The real key is only renamed, so following the link would still find a good key; the
         // link itself must be refused.
         fs::rename(k, k + ".real");
         fs::create_symlink(k + ".real", k);
       }},
      {"not a key", [](const std::string& k) { writeFile(k, "short"); }},
      {"a folder", [](const std::string& k) {
         fs::remove(k);
         fs::create_directory(k);
       }}};
  for (const auto& r : rows) {
    // A new fixture for each row keeps one kind of damage from reaching the next.
    vaultFixture f;
    ASSERT_TRUE(vaultSet(f.settings, f.keyFile, keyA, "secret"));
    const std::string before = readFile(vaultFile(f.settings, keyA));
    r.spoil(f.keyFile);
    EXPECT_FALSE(vaultGet(f.settings, f.keyFile, keyA).has_value()) << r.what;
    EXPECT_FALSE(vaultSet(f.settings, f.keyFile, keyA, "new")) << r.what;
    // The refused store must leave the old entry unchanged to the byte, not merely present.
    EXPECT_EQ(readFile(vaultFile(f.settings, keyA)), before) << r.what;
    EXPECT_EQ(namesIn(f.settings), std::vector<std::string>{"vault-" + keyA}) << r.what;
  }
}

TEST(Vault, AFailedStoreLeavesTheOldEntryAndNoTemporary) {
  vaultFixture f;
  ASSERT_TRUE(vaultSet(f.settings, f.keyFile, keyA, "kept"));
  // The entry's place taken by a folder with something in it: the final rename fails.
  fs::create_directories(vaultFile(f.settings, keyB) + "/inside");
  EXPECT_FALSE(vaultSet(f.settings, f.keyFile, keyB, "lost"));
  EXPECT_EQ(namesIn(f.settings), (std::vector<std::string>{"vault-" + keyA, "vault-" + keyB}));
  EXPECT_TRUE(fs::is_directory(vaultFile(f.settings, keyB)));
  // unlink on a folder fails with an error other than ENOENT, so it is not mistaken for an entry
  // already gone.
  EXPECT_FALSE(vaultDelete(f.settings, keyB)) << "a removal that fails says so";
  EXPECT_EQ(vaultGet(f.settings, f.keyFile, keyA).value_or("?"), "kept");

  // The fileVault operations are the same ones.
  secretVault v = fileVault(f.settings, f.keyFile);
  ASSERT_TRUE(v.store(keyA, "through the variables"));
  EXPECT_EQ(v.load(keyA).value_or("?"), "through the variables");
  ASSERT_TRUE(v.remove(keyA));
  EXPECT_FALSE(v.load(keyA).has_value());
}

TEST(DataProtection, TwoStartsAgreeOnOneKey) {
  tempFolder t;
  const std::string keyFile = t.path() + "/k/data-protection.key";
  // Sized before the threads start, so each one writes its own element and none is moved.
  std::vector<std::string> sealed(8);
  std::vector<std::thread> starts;
  for (auto& s : sealed)
    starts.emplace_back([&] { s = platform::protectData(keyFile, "same", "p").value_or(""); });
  // The results may be read only after every thread has been joined.
  for (auto& th : starts) th.join();
  for (const auto& s : sealed) {
    ASSERT_FALSE(s.empty());
    // Each result must open with the key file left on disk. A thread that had sealed with a
    // different key would show up here.
    EXPECT_EQ(platform::unprotectData(keyFile, s, "p").value_or("?"), "same");
    EXPECT_FALSE(platform::unprotectData(keyFile, s, "q").has_value()) << "bound to its purpose";
  }
  EXPECT_NE(sealed[0], sealed[1]) << "every seal has its own nonce";
  // Racing to create the key must not leave temporaries beside it.
  EXPECT_EQ(namesIn(t.path() + "/k"), std::vector<std::string>{"data-protection.key"});
}

}  // namespace
}  // namespace tarvolin
