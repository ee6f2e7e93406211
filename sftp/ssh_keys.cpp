/*
 * Lists, reads and creates key pairs in the local SSH folder, and adds a public key to
 * authorized_keys on a server over SFTP. Both listing and creation accept a public key through
 * readPublicKeyIn, so one set of checks decides what counts as a key. Creation lets ssh-keygen
 * write into a temporary folder, checks the pair there and then places it under its final names
 * without replacing anything. Installing reads the key again, compares its fingerprint and, inside
 * a session, writes a complete new authorized_keys beside the old one before renaming it into
 * place. Results travel as return values; the functions keep no state between calls.
 */
#include "sftp/ssh_keys.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"
#include "net/descriptor.h"
#include "net/process.h"
#include "platform/confined.h"
#include "platform/folders.h"
#include "sftp/askpass.h"
#include "sftp/codec.h"
#include "sftp/pipeline.h"
#include "sftp/problems.h"

namespace tarvolin::sftp {
namespace {

using platform::confinedFolder;

constexpr const char* stage = "SSH keys";
constexpr const char* keygenFolderPrefix = ".tarvolin-keygen-";
constexpr const char* authorizedTempPrefix = ".authorized_keys.tarvolin-";

bool missing(const error& e) { return e.wrapsCondition(std::errc::no_such_file_or_directory); }

// The mask keeps the file type bits of a POSIX mode, and 0x8000 is a regular file: 0x81A4, a
// regular file with 0644, passes. A server that sends no mode gives false.
bool regularRemote(const attributes& a) { return a.modeKnown && (a.mode & 0xF000) == 0x8000; }

// Gives nothing for whatever is not a readable, well-formed key, so a listing skips such files
// without failing.
std::optional<sshKeyInfo> readPublicKeyIn(const confinedFolder& dir, const std::string& name,
                                          const limits& lim) {
  // Checked before the name becomes part of a path; a valid name holds no slash.
  if (!validKeyName(name)) return std::nullopt;
  // O_NONBLOCK: a pipe planted under the name must not hold the listing.
  auto fd = dir.openFile(name + ".pub", O_RDONLY | O_NONBLOCK);
  if (!fd) return std::nullopt;
  // The open descriptor is asked, not the name, so the kind and size belong to the very file that
  // is read next.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > lim.maxPublicKeyFile) return std::nullopt;
  // One byte beyond the limit is requested, so a file that grew after fstat shows up as too long
  // instead of being cut and parsed.
  auto text = readUpTo(fd->get(), lim.maxPublicKeyFile + 1, name + ".pub");
  if (!text || text->size() > lim.maxPublicKeyFile) return std::nullopt;
  auto key = parsePublicKey(*text, lim);
  if (!key) return std::nullopt;
  // parsePublicKey knows just the text, so the fields that depend on the file's place are filled
  // in here.
  key->name = name;
  key->path = joinPath(dir.path(), name);
  // Only the private key's kind is looked at, never its content.
  auto priv = dir.lookup(name);
  key->hasPrivate = priv && S_ISREG(priv->st_mode);
  return key;
}

// The SSH folder, made when missing; a folder others may enter is closed to them.
std::expected<confinedFolder, problem> ensureSSHFolder(const std::string& folder) {
  // stat follows a symbolic link, so the kind and mode judged here are those of its target. A mode
  // of 0755 has 055 left under the mask 077 and is set to 0700, while 0700 leaves 0 and is not
  // touched.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT || ::mkdir(folder.c_str(), 0700) != 0)
      return std::unexpected(problems::sshKeyStore());
    // The umask can take bits away from the mode given to mkdir, so it is set once more
    // explicitly.
    if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(problems::sshKeyStore());
  } else if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(problems::sshKeyStore());
  } else if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(problems::sshKeyStore());
  }
  auto dir = confinedFolder::open(folder);
  if (!dir) return std::unexpected(problems::sshKeyStore());
  return std::move(*dir);
}

// True when nothing at all is known to be at `name`: a name whose state cannot
// be read counts as taken.
bool nameFree(const confinedFolder& dir, const std::string& name) {
  auto st = dir.lookup(name);
  return !st && missing(st.error());
}

// The temporary folder of one creation, removed with its contents on every way out.
struct keygenFolder {
  std::string path;
  ~keygenFolder() {
    // An empty path means there is nothing to remove.
    if (path.empty()) return;
    // Taking an error code keeps remove_all from throwing file system errors inside a destructor;
    // a failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Gives nothing on success. A passphrase is handed over through the askpass server and stays out
// of the arguments, since other processes can often read a command line.
std::optional<problem> runSSHKeygen(const context& ctx, const std::string& file, const std::string& comment,
                                    const std::string& passphrase, const sshKeySetup& setup) {
  const context limited = ctx.child(setup.lim.sshKeygenTimeout);
  std::vector<std::string> args = {"-q", "-t", "ed25519", "-f", file, "-C", comment};
  std::unique_ptr<askpassServer> ask;
  if (passphrase.empty()) {
    // Without an explicit empty passphrase ssh-keygen would ask for one, and no askpass server
    // runs in this branch to answer.
    args.insert(args.end(), {"-N", ""});
  } else {
    // ssh-keygen asks twice: for the passphrase and to confirm it.
    auto started = startAskpassFor(passphrase, "passphrase", 2, setup.lim);
    if (!started) return problems::askpassUnavailable();
    ask = std::move(*started);
  }
  processOptions o;
  o.program = setup.keygenProgram;
  o.args = std::move(args);
  o.env = sshEnv(ask.get(), setup.askpassProgram);
  auto child = process::spawn(o);
  if (!child) return problems::sshKeygenFailed(true);
  // The askpass server has to stay open until the child has ended, because the questions come
  // while it runs. A timeout and an unsuccessful exit give the same problem.
  auto ended = (*child)->wait(limited);
  if (ask) ask->close();
  if (!ended || !ended->success()) return problems::sshKeygenFailed();
  return std::nullopt;
}

}  // namespace

std::expected<std::string, problem> sshKeyFolder() {
  auto home = platform::homeFolder();
  // The empty test comes before front(), which must not be called on an empty string. A relative
  // home is refused because the result would depend on the working directory.
  if (!home || home->empty() || home->front() != '/') return std::unexpected(problems::sshKeyStore());
  return joinPath(*home, ".ssh");
}

result<std::vector<sshKeyInfo>> listSSHKeys(const std::string& folder, const limits& lim) {
  std::vector<sshKeyInfo> keys;
  auto dir = confinedFolder::open(folder);
  if (!dir) {
    // A user without an SSH folder simply has no keys; other failures to open it are reported.
    if (missing(dir.error())) return keys;
    return fail(dir.error());
  }
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // "id.pub" becomes "id". A file called just ".pub" gives an empty name, which readPublicKeyIn
    // refuses.
    if (name.size() > 3 && name.ends_with(".pub")) names.push_back(name.substr(0, name.size() - 4));
  }
  // An error also ends the loop above, so it is tested here; otherwise a half-read folder would
  // pass for a complete list.
  if (ec) return fail(systemError(ec.value(), "read folder " + folder));
  // Directory order is unspecified. Sorting makes the list stable, and with it the choice of keys
  // that fall within the limit.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // The limit counts accepted keys, not names, so unreadable .pub files use up no places.
    if (keys.size() >= lim.maxKeysListed) break;
    if (auto key = readPublicKeyIn(*dir, name, lim)) keys.push_back(std::move(*key));
  }
  return keys;
}

// A folder that cannot be opened and a key that cannot be read give the same empty answer.
std::optional<sshKeyInfo> readPublicKey(const std::string& folder, const std::string& name,
                                        const limits& lim) {
  auto dir = confinedFolder::open(folder);
  if (!dir) return std::nullopt;
  return readPublicKeyIn(*dir, name, lim);
}

// Claims the target name in a single step, so two writers cannot both get it. After a link the
// source name still exists and is left to the caller's cleanup; after the fallback move it is
// gone.
status placeKeyFile(const std::string& fromFolder, const std::string& fromName, const std::string& toFolder,
                    const std::string& toName) {
  auto from = confinedFolder::open(fromFolder);
  if (!from) return fail(from.error());
  auto to = confinedFolder::open(toFolder);
  if (!to) return fail(to.error());
  auto linked = from->linkTo(fromName, *to, toName);
  if (linked) return linked;
  // A taken name is a final answer and is returned unchanged, so the caller can tell it from a
  // storage failure.
  if (linked.error().wrapsCondition(std::errc::file_exists)) return linked;
  // Where links are refused (some file systems), a move that itself refuses
  // an existing name; never a look followed by a plain rename.
  return platform::moveNoReplace(*from, fromName, *to, toName);
}

std::expected<sshKeyInfo, problem> createSSHKey(const context& ctx, const std::string& folder,
                                                const std::string& name, std::string comment,
                                                const std::string& passphrase, const sshKeySetup& setup) {
  const limits& lim = setup.lim;
  // Trimmed before the check, because validKeyComment refuses blanks at the ends, which are easily
  // typed by accident.
  comment = std::string(trimUnicodeSpace(comment));
  if (!validKeyName(name))
    return std::unexpected(problems::sshKeyName(situations::sshKeyName::name, "Choose a valid key name",
                                                "Use letters, digits, dots, dashes or underscores, such as "
                                                "id_ed25519_work."));
  if (!validKeyComment(comment, lim))
    return std::unexpected(problems::sshKeyName(situations::sshKeyName::comment, "Choose a shorter comment",
                                                "Use at most 200 characters without line breaks, such as "
                                                "you@laptop."));
  if (!validPassphrase(passphrase, lim))
    return std::unexpected(
        problems::sshKeyName(situations::sshKeyName::passphrase, "This passphrase cannot be used",
                             "Use at most 1,024 characters without line breaks or control characters."));

  // The folder is touched after all three inputs have passed, so a refused request leaves the disk
  // as it was.
  auto dir = ensureSSHFolder(folder);
  if (!dir) return std::unexpected(dir.error());
  const std::string pubName = name + ".pub";
  // An early answer that saves running ssh-keygen. It does not reserve the names: placeKeyFile
  // decides later, and a leftover public file alone is enough to refuse here.
  if (!nameFree(*dir, name) || !nameFree(*dir, pubName)) return std::unexpected(problems::sshKeyExists());

  auto random = randomHex(8);
  if (!random) return std::unexpected(problems::sshKeyStore());
  const std::string tempName = keygenFolderPrefix + *random;
  // The temporary folder lies inside the SSH folder because hard links cannot cross file systems.
  if (!dir->makeFolder(tempName, 0700)) return std::unexpected(problems::sshKeyStore());
  // Built once makeFolder has succeeded, so a failed attempt removes nothing, while each return
  // from here on cleans up.
  keygenFolder temp{joinPath(folder, tempName)};
  auto tempDir = confinedFolder::openBelow(*dir, tempName);
  if (!tempDir) return std::unexpected(problems::sshKeyStore());

  if (auto failed = runSSHKeygen(ctx, joinPath(temp.path, "key"), comment, passphrase, setup))
    return std::unexpected(std::move(*failed));
  // A successful exit is not taken as proof: the private key must be a regular file and the public
  // one must parse. The attributes in `made` are needed again if the placing has to be undone.
  auto made = tempDir->lookup("key");
  if (!made || !S_ISREG(made->st_mode) || !readPublicKeyIn(*tempDir, "key", lim))
    return std::unexpected(problems::sshKeygenFailed());
  // Set while the pair is still inside the 0700 folder, so the private key already has 0600 when
  // its final name appears.
  if (::fchmodat(tempDir->fd(), "key", 0600, 0) != 0 || ::fchmodat(tempDir->fd(), "key.pub", 0644, 0) != 0)
    return std::unexpected(problems::sshKeygenFailed());

  // Runs after the checks and before the placing, the gap in which another program could take
  // either name.
  if (setup.beforePlace) setup.beforePlace();
  // A name taken during the run gives the same problem as one found taken at the start.
  auto placeProblem = [](const error& e) {
    return e.wrapsCondition(std::errc::file_exists) ? problems::sshKeyExists() : problems::sshKeyStore();
  };
  if (auto placed = placeKeyFile(temp.path, "key", folder, name); !placed)
    return std::unexpected(placeProblem(placed.error()));
  if (auto placed = placeKeyFile(temp.path, "key.pub", folder, pubName); !placed) {
    // Take back the private key just placed, and only while the name is
    // still that very file.
    auto there = dir->lookup(name);
    // A link or a move within one file system keeps the file's identity, so the attributes read in
    // the temporary folder still match the placed key. A file that someone else has put under the
    // name does not match and stays.
    if (there && platform::sameFile(*there, *made)) (void)dir->remove(name, false);
    return std::unexpected(placeProblem(placed.error()));
  }
  (void)::fchmodat(dir->fd(), name.c_str(), 0600, 0);
  (void)::fchmodat(dir->fd(), pubName.c_str(), 0644, 0);
  // Read back from the final folder, so that name, path and hasPrivate describe the placed pair
  // and not the temporary "key".
  auto created = readPublicKeyIn(*dir, name, lim);
  if (!created) return std::unexpected(problems::sshKeygenFailed());
  return std::move(*created);
}

// `size` is the size the server reported earlier; the caller bounds it, since the whole buffer is
// allocated up front.
result<std::string> readRemoteSmall(wire& w, const std::string& path, std::uint64_t size) {
  auto handle = w.open(path, openRead);
  if (!handle) return fail(handle.error());
  std::string content(static_cast<std::size_t>(size), '\0');
  auto store = [&](std::uint64_t offset, std::string_view bytes) -> status {
    // The offset is compared first so that the subtraction cannot wrap. With size 100 and offset
    // 90, ten bytes fit and eleven are refused.
    if (offset > size || bytes.size() > size - offset) return fail(errSizeChanged());
    std::memcpy(content.data() + offset, bytes.data(), bytes.size());
    return {};
  };
  auto read = readFileFrom(w, *handle, 0, size, {}, store);
  // The handle is closed before either result is examined, so a failed read does not leave it
  // open; the read error is reported first.
  auto closed = w.closeHandle(*handle);
  if (!read) return fail(read.error());
  if (!closed) return fail(closed.error());
  return content;
}

// Gives nothing on success, else the first error in the order write, mode, close.
std::optional<error> writeRemoteSmall(wire& w, const std::string& path, std::string_view content,
                                      std::uint32_t mode) {
  // Exclusive creation refuses a name that exists. The file starts as 0600, and the wanted mode is
  // handed over with `finish`.
  auto handle = w.open(path, openWrite | openCreate | openExclusive, 0600);
  if (!handle) return handle.error();
  std::size_t at = 0;
  auto source = [&](std::span<char> buf) -> result<std::size_t> {
    // Hands out the content piece by piece: ten bytes through a buffer of four go as 4, 4 and 2,
    // then 0.
    const std::size_t n = std::min(buf.size(), content.size() - at);
    std::memcpy(buf.data(), content.data() + at, n);
    at += n;
    return n;
  };
  finishWrite finish;
  finish.mode = mode;
  auto out = writeFile(w, *handle, source, {}, {}, &finish);
  // When `sent` is set, the close has been dealt with by writeFile and its result is in `finish`;
  // closing here as well would use the handle twice.
  if (!finish.sent) {
    auto closed = w.closeHandle(*handle);
    if (!out.err && !closed) return closed.error();
  }
  if (out.err) return out.err;
  // A mode that could not be set counts as a failed write, so the caller drops the temporary file
  // instead of renaming it into place.
  if (finish.setErr) return finish.setErr;
  return finish.closeErr;
}

// Gives true when the key was added and false when it was already there. The existing file is not
// written to directly: the new content goes to a temporary file that then takes its name.
std::expected<bool, problem> appendAuthorizedKey(wire& w, const sshKeyInfo& key, const sshKeySetup& setup) {
  auto home = w.realpath(".");
  if (!home) return std::unexpected(explain(stage, home.error()));
  if (home->front() != '/')
    return std::unexpected(explain(stage, makeError(errorKind::protocol, "invalid canonical path")));
  // A home of "/" is turned into an empty string so that the result is "/.ssh" and not "//.ssh";
  // "/home/a" gives "/home/a/.ssh".
  const std::string sshDir = (*home == "/" ? std::string() : *home) + "/.ssh";
  if (auto st = w.stat(sshDir)) {
    if (st->kind() != itemKind::folder) return std::unexpected(problems::authorizedKeysUnsafe());
  } else if (isNoSuchFile(st.error())) {
    if (auto made = w.mkdir(sshDir); !made) return std::unexpected(explain(stage, made.error()));
    // mkdir is given no mode, so 0700 is set afterwards. A folder that already exists keeps the
    // mode it has.
    if (auto set = w.setstat(sshDir, 0700); !set) return std::unexpected(explain(stage, set.error()));
  } else {
    return std::unexpected(explain(stage, st.error()));
  }

  const std::string file = sshDir + "/authorized_keys";
  std::optional<attributes> before;
  std::string content;
  std::uint32_t mode = 0600;
  if (auto st = w.stat(file)) {
    // The size must be known because it sets the read buffer and is compared again before the
    // replacement.
    if (!regularRemote(*st) || !st->sizeKnown || st->size > setup.lim.maxAuthorizedKeys)
      return std::unexpected(problems::authorizedKeysUnsafe());
    before = *st;
    auto read = readRemoteSmall(w, file, st->size);
    if (!read) return std::unexpected(explain(stage, read.error()));
    content = std::move(*read);
    // The new file takes over the permission bits of the old one: 0100644 under 0777 gives 0644.
    mode = st->mode & 0777;
  } else if (!isNoSuchFile(st.error())) {
    // Just a clear "no such file" may lead on to creating one; treating another error as missing
    // would ignore content that may exist.
    return std::unexpected(explain(stage, st.error()));
  }

  // Comes before the test for atomic rename, so a key that is already present succeeds even on a
  // server that cannot replace files.
  if (hasAuthorizedKey(content, key.type, key.blob)) return false;
  if (before && !w.atomicRename) return std::unexpected(problems::authorizedKeysReplace());

  auto token = randomToken();
  if (!token) return std::unexpected(explain(stage, token.error()));
  // The temporary file lies in the same folder as its target, so putting it in place is a rename
  // within one folder.
  const std::string temp = sshDir + "/" + authorizedTempPrefix + token->substr(0, 16);
  if (auto failed = writeRemoteSmall(w, temp, withAuthorizedKey(content, key.publicLine), mode)) {
    (void)w.remove(temp);
    return std::unexpected(explain(stage, *failed));
  }
  if (setup.beforeReplace) setup.beforeReplace();

  if (!before) {
    // SFTP's plain rename never replaces, so a file another writer made
    // meanwhile stays as it is.
    auto renamed = w.rename(temp, file);
    if (renamed) return true;
    (void)w.remove(temp);
    // The failed rename may not say why, so the target is looked up: if it is still missing, the
    // rename error is explained, otherwise the file counts as changed.
    auto now = w.stat(file);
    if (!now && isNoSuchFile(now.error())) return std::unexpected(explain(stage, renamed.error()));
    return std::unexpected(problems::authorizedKeysChanged());
  }
  // The new content was built from the earlier read. If the file went from 400 to 480 bytes
  // meanwhile, replacing it would lose the added lines, so a different size or time stops the
  // change.
  auto again = w.stat(file);
  if (!again || !regularRemote(*again) || !again->sizeKnown || again->size != before->size ||
      again->modified != before->modified) {
    (void)w.remove(temp);
    return std::unexpected(problems::authorizedKeysChanged());
  }
  auto replaced = w.replace(temp, file);
  if (replaced) return true;
  (void)w.remove(temp);
  // The file could be created beside it, so a refused posix-rename is the
  // server's policy (sftp-server -P, or no support), not the folder's rights.
  if (auto s = statusOf(replaced.error()); s && (*s == statusUnsupported || *s == statusPermissionDenied))
    return std::unexpected(problems::authorizedKeysReplace());
  return std::unexpected(explain(stage, replaced.error()));
}

std::expected<keyInstallOutcome, problem> installSSHKey(const sshSetup& ssh, const context& ctx,
                                                        const std::string& folder, const profile& account,
                                                        const std::string& name,
                                                        const std::string& fingerprint,
                                                        const sshKeySetup& setup) {
  if (account.protocolName() != "sftp") return std::unexpected(problems::sshKeySftpOnly());
  // Read from disk again, not taken from an earlier listing, so the fingerprint comparison below
  // covers the very key that is sent.
  auto key = readPublicKey(folder, name, setup.lim);
  if (!key)
    return std::unexpected(problems::sshKeyNotFound(situations::sshKeyNotFound::missing,
                                                    "This SSH key was not found",
                                                    "Refresh the key list and choose the key again."));
  if (key->fingerprint != fingerprint)
    return std::unexpected(problems::sshKeyNotFound(
        situations::sshKeyNotFound::changed, "This SSH key changed after you chose it",
        "Refresh the key list, check the fingerprint and try again."));
  keyInstallOutcome outcome;
  // The callback fills `outcome` by reference and gives nothing on success. Exactly one of the two
  // flags becomes true, and `outcome` is returned just when the session reports no problem.
  auto failed =
      openSession(ssh, ctx, account, setup.lim.keyInstallTimeout, [&](wire& w) -> std::optional<problem> {
        auto added = appendAuthorizedKey(w, *key, setup);
        if (!added) return added.error();
        outcome.installed = *added;
        outcome.alreadyPresent = !*added;
        return std::nullopt;
      });
  if (failed) return std::unexpected(std::move(*failed));
  return outcome;
}

}  // namespace tarvolin::sftp
