/*
 * Lets a user edit a server file through a local copy in a private folder. A start downloads the
 * file and registers a session; open, read and write work on the copy, a status poll tells whether
 * it changed, upload replaces the server file and close deletes the folder. The mutex mu_ covers
 * the session table and its entries, but hashing of polls and uploads and the network transfers
 * run outside it, so generation counters and busy flags decide whose result counts. Before
 * replacing anything, an upload compares the server file with the remembered identity, twice
 * unless forced with the bytes included the second time.
 */
#include "documents/edit_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/digest.h"
#include "core/partial_download.h"
#include "core/paths.h"
#include "core/problem_codes.h"
#include "documents/problems.h"
#include "files/entry_checks.h"
#include "ftp/folders.h"
#include "ftp/transfer.h"
#include "net/descriptor.h"
#include "platform/confined.h"
#include "platform/content_type.h"
#include "sftp/askpass.h"
#include "sftp/codec.h"
#include "transfer/sftp_files.h"
#include "transfer/verify.h"

// POSIX leaves the declaration of this variable to the program; openerEnvironment() walks it.
extern char** environ;

namespace tarvolin {

namespace {

namespace fs = std::filesystem;

// These stage texts go to explain() with a system or SFTP error, to say which step failed.
constexpr const char* prepareStage = "Prepare local copy";
constexpr const char* readLocalStage = "Read local copy";
constexpr const char* checkServerStage = "Check server file";
constexpr const char* removeLocalStage = "Remove local copy";
constexpr const char* openServerStage = "Open server file";

// Program files by extension, on every system, followed by those the engine's
// own system would run, then what runs or renders as code on this desktop:
// scripts, launchers, packages, and HTML and SVG, which a browser would open
// under file:// with their scripts.
constexpr auto unsafeExtensions = std::to_array<std::string_view>(
    {".app", ".appimage", ".bat", ".cmd", ".com", ".command", ".cpl", ".desktop", ".exe", ".hta", ".inf",
     ".jar", ".js", ".jse", ".lnk", ".msi", ".msp", ".pif", ".ps1", ".reg", ".scr", ".terminal", ".tool",
     ".url", ".vb", ".vbe", ".vbs", ".webloc", ".workflow", ".ws", ".wsc", ".wsf", ".wsh", ".fileloc",
     ".inetloc", ".scpt", ".pkg", ".mpkg", ".dmg", ".msc", ".gadget", ".application", ".msix", ".msixbundle",
     ".appx", ".appxbundle", ".appinstaller", ".appref-ms", ".settingcontent-ms", ".library-ms", ".search-ms",
     ".searchconnector-ms", ".scf", ".jnlp", ".chm", ".xbap", ".mst", ".xll", ".diagcab", ".wsb", ".ppkg",
     ".mobileconfig", ".prefpane", ".action", ".saver", ".kext", ".bundle", ".plugin", ".run", ".deb", ".rpm",
     ".snap", ".flatpakref",
     // the engine's own system
     ".py", ".pyw", ".pyz", ".pyzw", ".pyc", ".pyo", ".pl", ".rb", ".rbw", ".psc1", ".ps1xml", ".psm1",
     // this desktop
     ".sh", ".bash", ".zsh", ".fish", ".csh", ".ksh", ".php", ".service", ".bin", ".so", ".html", ".htm",
     ".xhtml", ".xht", ".shtml", ".svg", ".svgz", ".mht", ".mhtml"});
// The three terms are the three groups above, 104 entries in all, so an entry added to or dropped
// from a group must be matched here or the build stops.
static_assert(unsafeExtensions.size() == 73 + 12 + 19);

// Exactly 32 lower-case hex digits. Since neither a dot nor a slash passes, an id that has this
// shape cannot lead out of the edit folder when it is used as a folder name.
bool editIDShape(std::string_view id) {
  if (id.size() != 32) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Keeps the fraction of a second, so two saves of the copy within one second still differ: 5 s and
// 20 ns give 5000000020.
std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What hashing a copy found.
struct copyHash {
  // Stays empty when tooLarge is set, because the digest is finished only after the whole file was
  // read.
  std::string hex;
  std::uint64_t bytes = 0;
  bool tooLarge = false;
};

// SHA-256 of the regular file at `path`, opened without following a link;
// stops reading once the file is larger than `limit`.
result<copyHash> hashFile(const std::string& path, std::uint64_t limit) {
  // O_NONBLOCK keeps the open from hanging on a FIFO put at this path; a link in the last
  // component makes it fail.
  auto fd = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return fail(fd.error());
  struct stat st {};
  // The type is asked of the open descriptor, not of the path, so the object judged is the object
  // read even if the name is replaced in between.
  if (::fstat(fd->get(), &st) != 0) return fail(systemError(errno, "stat " + path));
  if (!S_ISREG(st.st_mode)) return fail(systemError(EINVAL, path + " is not a regular file"));
  constexpr std::size_t block = std::size_t{1} << 20;
  auto buffer = std::make_unique<char[]>(block);
  sha256Stream sha;
  copyHash out;
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer.get(), block);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return fail(systemError(errno, "read " + path));
    }
    if (n == 0) break;
    out.bytes += static_cast<std::uint64_t>(n);
    // A file of exactly `limit` bytes passes. With a limit of 1500000 and full blocks, the first
    // read leaves 1048576, the second 2097152, and reading ends there however long the file is.
    // This also bounds a file that grows while it is read.
    if (out.bytes > limit) {
      out.tooLarge = true;
      return out;
    }
    sha.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
  }
  out.hex = sha.finish();
  return out;
}

// The environment a program the user sees gets: the engine's own without the
// variables that would hand it the engine's password helper.
std::vector<std::string> openerEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    // An entry without an equals sign has no name to judge, so it is dropped along with the
    // helper's variables.
    if (eq == std::string_view::npos || sftp::askpassVariable(entry.substr(0, eq))) continue;
    env.emplace_back(entry);
  }
  return env;
}

// An FTP server file's identity and whether the server reported it missing.
struct ftpSeen {
  editMeta meta;
  bool missing = false;
};

// Asks SIZE and then MDTM. A lost connection or reply 421, by which a server closes the
// connection, is an error; other refusals only leave the size unknown or the time at 0, and
// callers decide whether that is enough.
std::expected<ftpSeen, problem> ftpIdentity(const context& ctx, ftpClient& c, const std::string& path) {
  ftpSeen out;
  auto size = c.command(ctx, "SIZE " + path);
  if (!size || size->first == 421)
    return std::unexpected(ftpProblem("Read file size", size ? size->first : 0,
                                      size ? std::nullopt : std::optional<error>(size.error())));
  // Reply 550 to SIZE is taken as a missing file, and the date is not asked for.
  if (size->first == 550) {
    out.missing = true;
    return out;
  }
  const std::string_view text = trimSpace(size->second);
  // UINT64_MAX has 20 digits, so longer text cannot fit; a sign, a space inside or trailing words
  // also make the size unknown.
  bool digits = !text.empty() && text.size() <= 20 &&
                std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (digits) {
    std::uint64_t v = 0;
    for (char ch : text) {
      const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
      // Tests before multiplying, so v never wraps. For 18446744073709551616 the last step has v =
      // 1844674407370955161 and d = 6; the bound is 1844674407370955160, so the size is rejected.
      // With a last digit of 5 the bound is one higher and the number is accepted.
      if (v > (UINT64_MAX - d) / 10) {
        digits = false;
        break;
      }
      v = v * 10 + d;
    }
    if (digits) out.meta.size = v;
  }
  // A number counts only with reply 213; digits in the text of another reply do not make the size
  // known.
  out.meta.sizeKnown = size->first == 213 && digits;
  auto date = c.command(ctx, "MDTM " + path);
  if (!date || date->first == 421)
    return std::unexpected(ftpProblem("Read file date", date ? date->first : 0,
                                      date ? std::nullopt : std::optional<error>(date.error())));
  // A refused or unreadable date becomes 0, the value start() later takes as "no time given" when
  // it sets the weak check.
  if (date->first == 213) out.meta.modified = parseMDTM(trimSpace(date->second)).value_or(0);
  return out;
}

// Leaves sha256 out: it compares two answers of the server taken before and after a download, and
// neither has a digest yet.
bool sameIdentity(const editMeta& a, const editMeta& b) {
  return a.size == b.size && a.sizeKnown == b.sizeKnown && a.modified == b.modified;
}

editConflict conflictOf(const editMeta& remembered, const editMeta& current, bool missing, bool weak) {
  editConflict c;
  c.openedModified = remembered.modified;
  c.openedSize = static_cast<std::int64_t>(remembered.size);
  // The current size and time stay at their defaults for a missing file, so the answer does not
  // show figures nobody read.
  if (!missing) {
    c.currentModified = current.modified;
    c.currentSize = static_cast<std::int64_t>(current.size);
  }
  c.missing = missing;
  c.weak = weak;
  return c;
}

// Size and time cannot tell a change of the same size made within the same
// second, or one that put the old time back, nor anything on a server that
// gives no time: where they agree, the server file's bytes decide. `bytes`
// hashes the server file; a file that changes while it is hashed is a change.
std::optional<problem> sameBytes(const context& ctx, const remoteHasher& bytes, const std::string& path,
                                 const editMeta& remembered, const editMeta& now) {
  remoteDigest seen = bytes(ctx, path);
  // A failure to read the server file is reported as itself; only contentChanged, the file moving
  // under the hash, falls through to become a conflict.
  if (seen.issue && seen.issue->code != codes::contentChanged) return std::move(seen.issue);
  // An empty remembered digest can never match, so without one the answer is a conflict rather
  // than a silent agreement.
  if (!seen.issue && !remembered.sha256.empty() && seen.digest == remembered.sha256) return std::nullopt;
  return problems::editConflictProblem(conflictOf(remembered, now, false, false));
}

// The SFTP conflict check, before an upload and, with `bytes`, just before it
// is published.
std::optional<problem> sftpConflict(const context& ctx, sftp::wire& w, const std::string& path,
                                    const editMeta& remembered, bool force,
                                    const remoteHasher* bytes = nullptr) {
  auto seen = w.stat(path);
  bool missing = false;
  editMeta now;
  if (!seen) {
    // Only a definite "no such file" counts as missing. Another stat failure says nothing about
    // the file and stops the upload, forced or not.
    if (!sftp::isNoSuchFile(seen.error())) return explain(checkServerStage, seen.error());
    missing = true;
  } else {
    // Stands before the test of `force`: forcing overrides a changed file, not the rule that only
    // a regular file is replaced.
    if (seen->kind() != itemKind::file) return problems::editReplaceNotFile();
    now.size = seen->size;
    now.sizeKnown = seen->sizeKnown;
    now.modified = seen->modified;
  }
  if (force) return std::nullopt;
  // An unknown size never counts as unchanged. Size and time are compared first because they cost
  // one stat, while the bytes need the whole file read.
  const bool unchanged =
      !missing && now.sizeKnown && now.size == remembered.size && now.modified == remembered.modified;
  // A file that has gone missing is a conflict as well, so an upload without `force` does not
  // quietly bring back a file someone deleted.
  if (!unchanged) return problems::editConflictProblem(conflictOf(remembered, now, missing, false));
  if (bytes != nullptr) return sameBytes(ctx, *bytes, path, remembered, now);
  return std::nullopt;
}

// The FTP conflict check; with `bytes`, a file whose size (and time) agree is
// read again and compared by its bytes.
std::optional<problem> ftpConflict(const context& ctx, ftpClient& c, const std::string& path,
                                   const editMeta& remembered, bool weak, bool force,
                                   bool* missingOut = nullptr, const remoteHasher* bytes = nullptr) {
  auto seen = ftpIdentity(ctx, c, path);
  if (!seen) return std::move(seen.error());
  // Handed out before `force` can end the check, because ftpEditUpload() needs to know of an
  // existing file, and its mode, in forced uploads too.
  if (missingOut != nullptr) *missingOut = seen->missing;
  if (force) return std::nullopt;
  // With `weak` the time is left out, since the server gave none when the file was opened; then
  // size alone decides here and the bytes settle it where a hasher is given.
  const bool unchanged = !seen->missing && seen->meta.sizeKnown && seen->meta.size == remembered.size &&
                         (weak || seen->meta.modified == remembered.modified);
  if (!unchanged)
    return problems::editConflictProblem(conflictOf(remembered, seen->meta, seen->missing, weak));
  if (bytes != nullptr) return sameBytes(ctx, *bytes, path, remembered, seen->meta);
  return std::nullopt;
}

// The permission bits of `name` in the listing of `folder`, when the server lists them.
std::optional<std::uint32_t> listedMode(const context& ctx, ftpClient& c, const std::string& folder,
                                        const std::string& name) {
  auto listed = list(ctx, c, folder);
  if (!listed || !listed->entries) return std::nullopt;
  for (const auto& e : *listed->entries) {
    // The mask keeps the permission, set-id and sticky bits and cuts off file type bits: 0100644
    // becomes 0644.
    if (e.name == name && e.kind == itemKind::file && e.mode) return *e.mode & 07777U;
  }
  return std::nullopt;
}

// What an FTP edit upload gives: the new identity and a warning when the
// server file's mode could not be kept.
struct ftpReplaced {
  editMeta current;
  std::optional<problem> warning;
};

// Reads an FTP server file again into a folder of its own in the edit folder
// and hashes it there; edit copies are bounded, so this costs at most one
// more download of `limit` bytes.
remoteHasher ftpReadBack(ftpClient& c, const std::string& settings, std::uint64_t limit,
                         const bandwidthScope* bandwidth) {
  // The client is captured by reference and the bandwidth scope as a pointer, so both must outlive
  // the hasher; the settings path is copied into it.
  return [&c, settings, limit, bandwidth](const context& ctx, const std::string& path) -> remoteDigest {
    remoteDigest out;
    // The folder lies beside the session folders and is named like one, which lets
    // removeEditFolder() accept it and lets cleanup() sweep it by age if the process dies first.
    auto made = makeEditFolder(settings);
    if (!made) {
      out.issue = std::move(made.error());
      return out;
    }
    // Deletes the downloaded bytes on each way out below, including failed downloads. A failure to
    // delete is ignored, as it says nothing about the comparison.
    struct removeAfter {
      const std::string& settings;
      std::string folder;
      ~removeAfter() { (void)removeEditFolder(settings, folder); }
    } scratch{settings, *made};
    auto got =
        downloadResumable(ctx, c, path, scratch.folder, ftpTransferMeter{nullptr, bandwidth}, false, "");
    if (!got) {
      out.issue = std::move(got.error());
      return out;
    }
    auto hashed = hashFile(*got, limit);
    if (!hashed) {
      out.issue = explain(checkServerStage, hashed.error());
      return out;
    }
    if (hashed->tooLarge) {
      // The caller compares sizes before hashing, and a remembered file had to fit the limit, so
      // one that is now too large has changed. sameBytes() turns this code into a conflict.
      out.issue = problems::contentChanged();
      return out;
    }
    out.digest = hashed->hex;
    return out;
  };
}

// Uploads beside the target first and renames over it last, so the old file stays whole until the
// new one is complete. Order: cheap check, mode, upload, check with bytes, rename, mode again, new
// identity.
std::expected<ftpReplaced, problem> ftpEditUpload(const context& ctx, ftpClient& c, const std::string& local,
                                                  const std::string& path, bool weak, bool force,
                                                  const editMeta& remembered, const bandwidthScope* bandwidth,
                                                  const remoteHasher& bytes) {
  bool missing = false;
  // This first check passes no hasher: it spares an upload that would be refused anyway, while the
  // one after the upload is the one that must hold.
  if (auto refused = ftpConflict(ctx, c, path, remembered, weak, force, &missing))
    return std::unexpected(*refused);
  const std::string folder = parentPath(path);
  // The mode goes with the old file when the new one is renamed over it, so
  // it is read now and set again afterwards.
  std::optional<std::uint32_t> mode;
  if (!missing) mode = listedMode(ctx, c, folder, baseName(path));

  ftpStored put = upload(ctx, c, local, folder, ftpTransferMeter{nullptr, bandwidth});
  // A problem marked as a warning does not stop the replacement; the copy is on the server.
  if (put.trouble && !put.trouble->warning) return std::unexpected(std::move(*put.trouble));
  // The name the upload really got. It equals `path` when the file was stored under its own name,
  // and then there is nothing to rename.
  const std::string copy = put.path;
  std::optional<problem> failed;
  // The copy must lie in the target's own folder before it is renamed over the target.
  if (cleanPath(parentPath(copy)) != cleanPath(folder)) failed = problems::editUnsafePath();
  // Repeated because the upload may have taken long, and the server file may have changed
  // meanwhile. Unless forced, this pass also reads the file back, as close to the rename as FTP
  // commands allow.
  if (!failed) failed = ftpConflict(ctx, c, path, remembered, weak, force, nullptr, &bytes);
  if (!failed && copy != path) {
    auto from = c.command(ctx, "RNFR " + copy);
    // Reply 350 means the server accepted the source name and waits for RNTO; after another reply
    // the second command must not be sent.
    if (!from || from->first != 350) {
      failed = problems::editReplaceUnavailable();
    } else {
      auto to = c.command(ctx, "RNTO " + path);
      if (!to || to->first < 200 || to->first > 299) failed = problems::editReplaceUnavailable();
    }
  }
  if (failed) {
    // Deletes only a copy under a name of its own. If the copy already is the target, deleting it
    // would remove the user's file.
    if (copy != path) {
      auto gone = c.command(ctx, "DELE " + copy);
      if (!gone || gone->first < 200 || gone->first > 299) {
        // When the server keeps the copy, the user is told its path, since no later step removes
        // it.
        failed->next += " The uploaded copy remains at " + copy + ".";
        markNextReworded(*failed);
      }
    }
    return std::unexpected(std::move(*failed));
  }
  ftpReplaced out;
  // A file that did not exist before had no mode to keep, so it gets neither a command nor a
  // warning.
  if (!missing) {
    bool kept = false;
    if (mode) {
      // Four octal digits at most, since listedMode() masks with 07777, so the text and its final
      // zero fit.
      char octal[8];
      std::snprintf(octal, sizeof octal, "%o", *mode);
      auto chmod = c.command(ctx, std::string("SITE CHMOD ") + octal + " " + path);
      if (!chmod) return std::unexpected(ftpProblem("Set permissions", 0, chmod.error()));
      // A server that refuses SITE CHMOD costs a warning only: the contents are already replaced,
      // and failing here would hide that.
      kept = chmod->first >= 200 && chmod->first <= 299;
    }
    if (!kept) out.warning = problems::editModeNotKept(mode.value_or(0));
  }
  // Asked again after the rename, because the server sets its own time; this answer is what the
  // next upload compares with.
  auto now = ftpIdentity(ctx, c, path);
  if (!now) return std::unexpected(std::move(now.error()));
  out.current = now->meta;
  return out;
}

// Removes a session folder of `root`: only a real folder directly in it whose
// name is a session id.
std::optional<problem> removeEditDir(const std::string& root, const std::string& folder) {
  // Guards the recursive delete below: for root /s/edit, /s/edit/<32 hex digits> passes, while
  // /s/edit itself, a deeper folder or a name of another shape is refused.
  if (cleanPath(parentPath(cleanPath(folder))) != cleanPath(root) || !editIDShape(baseName(folder)))
    return problems::editUnsafePath();
  struct stat st {};
  // lstat does not follow a link, so a link with a fitting name is refused below and its target is
  // not emptied. A folder that is already gone counts as removed, which makes a repeated call
  // harmless.
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return explain(removeLocalStage, systemError(errno, "lstat " + folder));
  }
  if (!S_ISDIR(st.st_mode)) return problems::editUnsafePath();
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return explain(removeLocalStage, systemError(ec.value(), "remove " + folder));
  return std::nullopt;
}

// Makes the edit folder (0700) and proves it is a real folder of this user.
result<std::string> prepareEditRoot(const std::string& settings) {
  const std::string root = joinPath(settings, editFolderName);
  std::error_code ec;
  // The error code is not looked at here: if the settings folder could not be made, the mkdir that
  // follows fails and reports it.
  fs::create_directories(settings, ec);
  // An existing name is accepted for now and must then prove to be a real folder owned by this
  // user.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return fail(systemError(errno, "mkdir " + root));
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return fail(systemError(errno, "lstat " + root));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail(makeError(errorKind::other, "edit folder is not a folder"));
  // An older folder may be open to group or others; it is tightened before any copy is put into
  // it.
  if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0)
    return fail(systemError(errno, "chmod " + root));
  return root;
}

// Removes a folder when a start fails after making it.
struct folderGuard {
  std::string root;
  std::string folder;
  bool keep = false;
  ~folderGuard() {
    // removeEditDir() repeats its path checks here. Its answer is dropped, because the caller
    // already reports the problem that ended the start.
    if (!keep && !folder.empty()) removeEditDir(root, folder);
  }
};

}  // namespace

std::expected<std::string, problem> makeEditFolder(const std::string& settingsFolder) {
  auto rootDir = prepareEditRoot(settingsFolder);
  if (!rootDir) return std::unexpected(explain(prepareStage, rootDir.error()));
  auto token = randomToken();
  if (!token) return std::unexpected(explain(prepareStage, token.error()));
  // The folder name doubles as the session id, so these 32 characters must satisfy editIDShape(),
  // or the folder could not be removed again.
  const std::string dir = joinPath(*rootDir, token->substr(0, 32));
  // mkdir fails on an existing name, so a folder is never shared between two sessions.
  if (::mkdir(dir.c_str(), 0700) != 0)
    return std::unexpected(explain(prepareStage, systemError(errno, "mkdir " + dir)));
  return dir;
}

std::optional<problem> removeEditFolder(const std::string& settingsFolder, const std::string& folder) {
  return removeEditDir(joinPath(settingsFolder, editFolderName), folder);
}

bool editLocalName(std::string_view name) {
  return validLocalCopyName(name) && name.find('/') == std::string_view::npos;
}

// Judges by the last extension, without regard to ASCII case or to trailing dots and spaces, which
// some systems drop from names. "Setup.EXE. " is trimmed to "Setup.EXE" and matches .exe;
// "a.tar.gz" is judged by .gz and passes; a file named just ".sh" matches.
bool editUnsafeName(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' ')) --end;
  const std::string_view trimmed = name.substr(0, end);
  const auto dot = trimmed.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(trimmed.substr(dot));
  // A separator after the last dot means the dot belongs to a folder, so the name itself has no
  // extension.
  if (ext.find_first_of("/\\") != std::string::npos) return false;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(unsafeExtensions.begin(), unsafeExtensions.end(), ext) != unsafeExtensions.end();
}

bool editProgramBytes(std::string_view head) {
  // substr() shortens to what is there, so a head shorter than the mark, even an empty one, simply
  // does not match.
  auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  using namespace std::string_view_literals;
  // The literals are string views so that their length comes from the literal and not from a
  // search for a zero. The ELF mark is split in two because E is a hex digit and would otherwise
  // be read as part of the escape.
  return starts("#!"sv) ||
         starts(
             "\x7f"
             "ELF"sv) ||
         starts("MZ"sv) || starts("\xfe\xed\xfa\xce"sv) || starts("\xfe\xed\xfa\xcf"sv) ||
         starts("\xce\xfa\xed\xfe"sv) || starts("\xcf\xfa\xed\xfe"sv) || starts("\xca\xfe\xba\xbe"sv);
}

struct editSessions::entry {
  editSession pub;
  profile account;  // as requested, with its password: what sessions sign in with
  profile checked;  // the checked account, for comparing
  std::string dir;
  std::string local;
  // Digest of the contents last agreed with the server, at start or after an upload. The copy is
  // "changed" when its digest differs from this one.
  std::string baseSHA;
  std::uint64_t seenSize = 0;
  std::int64_t seenMod = 0;  // nanoseconds
  // Belongs to seenSize and seenMod: while those two still match the file, this digest is reused
  // without reading it. Empty forces the next look to hash.
  std::string seenSHA;
  // Set while a status poll hashes the copy outside the lock; a second poll
  // meanwhile answers the last known state instead of hashing it again.
  bool hashing = false;
  // Counts changes of the seen* fields, so a hash taken outside the lock is
  // merged only when nothing newer was recorded meanwhile.
  std::uint64_t generation = 0;
};

// What hashing a copy outside the lock needs and gives.
struct editSessions::hashJob {
  std::shared_ptr<entry> target;
  std::string dir;
  std::string local;
  std::string name;
  std::uint64_t seenSize = 0;
  std::int64_t seenMod = 0;
  std::string seenSHA;
  // The entry's count when the job was taken; a different count at merge time means the result is
  // out of date.
  std::uint64_t generation = 0;
  // results
  std::string hex;
  std::uint64_t size = 0;
  std::int64_t mod = 0;
  bool tooLarge = false;
};

namespace {

// The proof that a session's copy is the file the engine left.
struct provedCopy {
  std::string path;
  struct stat info {};
};

// Checks the path as text, then each step on disk, then the resolved path. Only an absent copy in
// an intact folder gives "missing"; a lost session folder, a link or a moved path gives "unsafe
// path". Its stat data also serves hashOutside(), which saves a second look.
std::expected<provedCopy, problem> checkedLocal(const std::string& root, const std::string& dir,
                                                const std::string& local, const std::string& name) {
  std::error_code ec;
  // The root is resolved first, since the settings path may itself run through links; the copy's
  // resolved path is then measured against this result.
  const fs::path realRoot = fs::canonical(root, ec);
  if (ec) return std::unexpected(problems::editUnsafePath());
  // Text alone must already say root/dir/name, with nothing to normalise in `local`, before the
  // disk is asked.
  if (cleanPath(local) != local || cleanPath(parentPath(local)) != cleanPath(dir) ||
      cleanPath(parentPath(cleanPath(dir))) != cleanPath(root) || baseName(local) != name)
    return std::unexpected(problems::editUnsafePath());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(problems::editUnsafePath());
  provedCopy out;
  if (::lstat(local.c_str(), &out.info) != 0) {
    if (errno == ENOENT) return std::unexpected(problems::editLocalMissing());
    return std::unexpected(problems::editUnsafePath());
  }
  // A second link would carry an upload's or an editor's bytes to a file
  // elsewhere, as part files are refused for.
  if (!S_ISREG(out.info.st_mode) || out.info.st_nlink != 1)
    return std::unexpected(problems::editUnsafePath());
  // The full resolution catches links that the two lstat calls did not cover, such as one higher
  // up in the path.
  const fs::path real = fs::canonical(local, ec);
  if (ec || real != realRoot / baseName(dir) / name) return std::unexpected(problems::editUnsafePath());
  out.path = local;
  return out;
}

}  // namespace

std::string editSessions::root(const editEnv& env) const {
  return joinPath(env.settingsFolder, editFolderName);
}

// Returns shared ownership, so an entry stays alive for its caller even if close() takes it out of
// the table meanwhile. The lock is released on return: callers lock again before they use fields
// that can change.
std::shared_ptr<editSessions::entry> editSessions::find(const std::string& id) {
  if (!editIDShape(id)) return nullptr;
  std::lock_guard lock(mu_);
  auto it = m_.find(id);
  return it == m_.end() ? nullptr : it->second;
}

// Called first by each request. Concurrent first requests wait here until the sweep is over. It
// must not be called with mu_ held, because cleanup() takes that mutex.
void editSessions::cleanupOnce(const editEnv& env) {
  std::call_once(cleanup_, [&] {
    const std::int64_t now = env.now ? env.now()
                                     : std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
    cleanup(env.settingsFolder, now);
  });
}

void editSessions::cleanup(const std::string& settingsFolder, std::int64_t now) {
  const std::string folder = joinPath(settingsFolder, editFolderName);
  struct stat st {};
  // A link in place of the edit folder is left alone, so the sweep cannot run in a folder
  // elsewhere.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::vector<std::string> kept;
  {
    std::lock_guard lock(mu_);
    // Folders of live sessions are spared whatever their age. The names are copied out so the lock
    // is not held during the deletes.
    for (const auto& [id, e] : m_) kept.push_back(baseName(e->dir));
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& item : it) {
    const std::string name = item.path().filename().string();
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    struct stat info {};
    const std::string path = item.path().string();
    if (::lstat(path.c_str(), &info) != 0) continue;
    // Younger items stay, as another running engine may be using them. With an age of 86400 and
    // now = 1000000, a time of 913600 is removed and 913601 is kept.
    if (info.st_mtim.tv_sec > now - lim_.cleanupAge.count()) continue;
    std::error_code removed;
    fs::remove_all(path, removed);
  }
}

// Gives the copy's digest in job.hex, or a problem. It needs no lock, because it touches only the
// job and fixed settings.
std::optional<problem> editSessions::hashOutside(const editEnv& env, hashJob& job) {
  auto proved = checkedLocal(root(env), job.dir, job.local, job.name);
  if (!proved) return std::move(proved.error());
  // Size and time come from the look before the read, so that a write during the read leaves a
  // time that no longer matches.
  job.size = static_cast<std::uint64_t>(proved->info.st_size);
  job.mod = nanoseconds(proved->info.st_mtim);
  // Unchanged size and time reuse the last digest, which keeps frequent polls cheap: an untouched
  // copy costs a few stat calls and no read.
  if (!job.seenSHA.empty() && job.size == job.seenSize && job.mod == job.seenMod) {
    job.hex = job.seenSHA;
    return std::nullopt;
  }
  // A copy already too large is turned away without reading it; the limit inside hashFile()
  // catches one that grows afterwards.
  if (job.size > lim_.maxBytes) {
    job.tooLarge = true;
    return problems::editTooLarge();
  }
  auto hashed = hashFile(proved->path, lim_.maxBytes);
  if (!hashed) return explain(readLocalStage, hashed.error());
  if (hashed->tooLarge) {
    job.tooLarge = true;
    return problems::editTooLarge();
  }
  job.hex = hashed->hex;
  // A copy written while it was read gets the size it had when looked at; the
  // next poll sees a new time and hashes it again.
  return std::nullopt;
}

// Order matters: look for a session already open, make the folder, read the server identity,
// download, read the identity again, check and hash the copy, and only then register. Until the
// last step the guard removes the folder on each return.
editAnswer editSessions::start(const editEnv& env, const context& ctx, const editRequest& req) {
  cleanupOnce(env);
  editAnswer out;
  const itemKind kind = req.kind == itemKind::none ? itemKind::file : req.kind;
  entryFields fields;
  fields.action = "edit-start";
  fields.path = req.path;
  fields.name = req.name;
  fields.kind = kind;
  if (validateEntryChange(false, fields).issue || kind != itemKind::file || !editLocalName(req.name)) {
    out.error = problems::editInvalidName();
    return out;
  }
  // Program names are refused only where a copy would reach the default
  // application ("edit-open"); the built-in editor runs nothing it holds.
  auto [checked, refused] = req.account.checked();
  if (refused) {
    out.error = std::move(refused);
    return out;
  }
  const std::string serverPath = cleanPath(joinPath(req.path, req.name));
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : m_) {
      // The same file over the same connection and account returns the running session, so a
      // second click does not replace edits in progress with a fresh copy.
      if (e->pub.path == serverPath && e->pub.connectionId == req.connectionId &&
          e->checked.sameSession(checked)) {
        out.edit = e->pub;
        return out;
      }
    }
    // An early refusal that spares the download. The lock is released afterwards, so the limit is
    // tested again when the session is registered.
    if (m_.size() >= lim_.sessions) {
      out.error = problems::editLimit(static_cast<int>(lim_.sessions));
      return out;
    }
  }
  auto made = makeEditFolder(env.settingsFolder);
  if (!made) {
    out.error = std::move(made.error());
    return out;
  }
  const std::string dir = *made;
  const std::string id = baseName(dir);
  // Declared right after the folder exists, so that the returns below leave nothing behind.
  folderGuard guard{root(env), dir};

  const context work = ctx.child(lim_.work);
  bandwidthScope scope{env.limiter, nullptr};
  // A null pointer stands for no limit; the scope must live as long as the transfers that use it.
  const bandwidthScope* bandwidth = env.limiter != nullptr ? &scope : nullptr;
  editMeta server;
  bool weak = false;
  std::string published;
  if (checked.protocolName() == "sftp") {
    // Keeps the problem found inside the callback, beside what openSession() itself returns; both
    // are tested below, and either one ends the start.
    std::optional<problem> inner;
    auto failed = sftp::openSession(
        env.ssh, work, req.account, lim_.work, [&](sftp::wire& w) -> std::optional<problem> {
          auto first = w.stat(serverPath);
          if (!first) return inner = explain(openServerStage, first.error());
          if (first->kind() != itemKind::file) return inner = problems::editServerNotFile();
          if (!first->sizeKnown || first->size > lim_.maxBytes) return inner = problems::editTooLarge();
          transferOptions opts;
          opts.ctx = work;
          // Tests the part file once more before it gets its final name, since the server may have
          // sent more than the size it stated.
          opts.beforePublish = [&](const std::string& part) -> std::optional<problem> {
            struct stat st {};
            if (::lstat(part.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > lim_.maxBytes)
              return problems::editTooLarge();
            return std::nullopt;
          };
          fileOutcome got = downloadWith(w, serverPath, dir, nullptr, bandwidth, opts);
          if (got.issue && !got.issue->warning) return inner = std::move(got.issue);
          published = got.path;
          auto again = w.stat(serverPath);
          // The second stat must match the first. Otherwise the copy could mix two states of the
          // file and would be remembered under an identity it does not have.
          if (!again || again->kind() != itemKind::file || again->size != first->size ||
              again->sizeKnown != first->sizeKnown || again->modified != first->modified)
            return inner = problems::editSourceChanged();
          server.size = first->size;
          server.sizeKnown = true;
          server.modified = first->modified;
          return std::nullopt;
        });
    if (failed) {
      out.error = std::move(failed);
      return out;
    }
    if (inner) {
      out.error = std::move(inner);
      return out;
    }
  } else {
    if (env.ftp == nullptr) {
      out.error = problems::operationFailed("Edit file");
      return out;
    }
    auto conn = readyFTP(work, *env.ftp, req.connectionId, req.account);
    if (!conn) {
      out.error = std::move(conn.error());
      return out;
    }
    ftpClient& c = *(*conn)->client;
    auto first = ftpIdentity(work, c, serverPath);
    if (!first) {
      out.error = std::move(first.error());
      return out;
    }
    if (first->missing) {
      out.error = problems::editServerMissing();
      return out;
    }
    // Without a size, no later check could tell whether the file changed, so editing is refused
    // from the start.
    if (!first->meta.sizeKnown) {
      out.error = problems::editUnavailable();
      return out;
    }
    if (first->meta.size > lim_.maxBytes) {
      out.error = problems::editTooLarge();
      return out;
    }
    auto got = downloadResumable(work, c, serverPath, dir, ftpTransferMeter{nullptr, bandwidth}, false, "");
    if (!got) {
      out.error = std::move(got.error());
      return out;
    }
    published = *got;
    auto again = ftpIdentity(work, c, serverPath);
    if (!again) {
      out.error = std::move(again.error());
      return out;
    }
    if (again->missing || !sameIdentity(again->meta, first->meta)) {
      out.error = problems::editSourceChanged();
      return out;
    }
    server = first->meta;
    // A server that gave no time leaves only the size for the quick check; the user is told so in
    // the notice at the end.
    weak = server.modified == 0;
  }

  const std::string local = joinPath(dir, req.name);
  struct stat st {};
  // The download may have stored the file under another name; only the requested name directly in
  // the session folder is accepted, as later calls build on that path.
  if (published != local || ::lstat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.error = problems::editUnsafePath();
    return out;
  }
  // Makes the copy private and writable for its owner, and takes away executable bits, before it
  // is registered.
  if (::chmod(local.c_str(), 0600) != 0) {
    out.error = explain(prepareStage, systemError(errno, "chmod " + local));
    return out;
  }
  auto hashed = hashFile(local, lim_.maxBytes);
  // The byte count read must equal the server's size, so a short or padded download does not
  // become the base of the session.
  if (!hashed || hashed->tooLarge || hashed->bytes != server.size) {
    out.error = problems::editSourceChanged();
    return out;
  }
  if (::lstat(local.c_str(), &st) != 0) {
    out.error = explain(prepareStage, systemError(errno, "lstat " + local));
    return out;
  }
  auto e = std::make_shared<entry>();
  e->pub.id = id;
  e->pub.name = req.name;
  e->pub.path = serverPath;
  e->pub.host = checked.host;
  e->pub.protocol = checked.protocolName();
  e->pub.connectionId = req.connectionId;
  e->pub.server = server;
  // The digest of the copy stands for the server's bytes; sameBytes() compares with it before an
  // upload is published.
  e->pub.server.sha256 = hashed->hex;
  e->pub.weakCheck = weak;
  e->pub.opened = env.now ? env.now()
                          : std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  // The account as requested is kept because later uploads sign in with it, while the checked form
  // serves only to recognise the same session.
  e->account = req.account;
  e->checked = checked;
  e->dir = dir;
  e->local = local;
  e->baseSHA = hashed->hex;
  e->seenSHA = hashed->hex;
  e->seenSize = static_cast<std::uint64_t>(st.st_size);
  e->seenMod = nanoseconds(st.st_mtim);
  {
    std::lock_guard lock(mu_);
    // Other starts may have registered while this one downloaded. If the table is full now, the
    // guard deletes the finished copy.
    if (m_.size() >= lim_.sessions) {
      out.error = problems::editLimit(static_cast<int>(lim_.sessions));
      return out;
    }
    m_.emplace(id, e);
    // From here the folder belongs to the session and is removed by close().
    guard.keep = true;
    out.edit = e->pub;
  }
  if (weak) out.notice = problems::editWeakCheck();
  return out;
}

editAnswer editSessions::open(const editEnv& env, const editRequest& req) {
  cleanupOnce(env);
  editAnswer out;
  auto e = find(req.id);
  if (!e) {
    out.error = problems::editNotFound();
    return out;
  }
  std::string path;
  {
    // Held through all checks so that write() cannot replace the copy, nor close() remove it,
    // between them. The opener itself is called after the release.
    std::lock_guard lock(mu_);
    auto proved = checkedLocal(root(env), e->dir, e->local, e->pub.name);
    if (!proved) {
      out.error = std::move(proved.error());
      return out;
    }
    auto dir = platform::confinedFolder::open(e->dir);
    if (!dir) {
      out.error = problems::editUnsafePath();
      return out;
    }
    // Opened by name inside the held folder, then checked again on the descriptor, so the checks
    // and the mode change below apply to one and the same file.
    auto fd = dir->openFile(e->pub.name, O_RDONLY | O_NONBLOCK);
    struct stat st {};
    if (!fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      out.error = problems::editUnsafePath();
      return out;
    }
    // The copy never carries an executable bit, whatever the checks below
    // find, so no later look at it can find it runnable.
    if ((st.st_mode & 07111) != 0 && ::fchmod(fd->get(), st.st_mode & 0666) != 0) {
      out.error = problems::editUnsafePath();
      return out;
    }
    // The name and the first bytes are the first line; the desktop's own type
    // database, asked as the opener asks it, catches what no list knows.
    if (editUnsafeName(e->pub.name)) {
      out.error = problems::editProgramFile();
      return out;
    }
    auto head = readUpTo(fd->get(), platform::contentSniffBytes, e->local);
    if (!head) {
      out.error = explain(readLocalStage, head.error());
      return out;
    }
    // A harmless name does not vouch for the contents: a script saved as notes.txt is refused for
    // its first two bytes, "#!".
    if (editProgramBytes(*head) || platform::launchingContentType(e->pub.name, *head)) {
      out.error = problems::editProgramFile();
      return out;
    }
    path = proved->path;
    out.edit = e->pub;
  }
  // The session is taken out of the answer again on failure, so that an answer with an error
  // carries no edit.
  if (!env.open || !env.open(path, openerEnvironment())) {
    out.edit.reset();
    out.error = problems::editOpenFailed();
  }
  return out;
}

// Works in three steps: collect jobs under the lock, hash without it, merge under it again. Large
// copies therefore do not hold up other requests, at the price of having to check what happened
// meanwhile.
editAnswer editSessions::status(const editEnv& env) {
  cleanupOnce(env);
  std::vector<hashJob> jobs;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : m_) {
      // Another poll is already on this copy; the session still appears in the list with its last
      // known state.
      if (e->hashing) continue;
      e->hashing = true;
      hashJob job;
      job.target = e;
      job.dir = e->dir;
      job.local = e->local;
      job.name = e->pub.name;
      job.seenSize = e->seenSize;
      job.seenMod = e->seenMod;
      job.seenSHA = e->seenSHA;
      job.generation = e->generation;
      jobs.push_back(std::move(job));
    }
  }
  std::vector<std::optional<problem>> issues;
  issues.reserve(jobs.size());
  for (auto& job : jobs) {
    if (env.hashing) env.hashing(job.local);
    // Kept in the same order as `jobs`, one per job and empty on success, so that the merge can
    // pair them by index.
    issues.push_back(hashOutside(env, job));
  }

  editAnswer out;
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    hashJob& job = jobs[i];
    // The job shares ownership, so this stays valid even if the session was closed during the
    // hashing.
    entry& e = *job.target;
    // Cleared before the generation is tested; a skipped result must not leave the copy excluded
    // from later polls.
    e.hashing = false;
    if (e.generation != job.generation) continue;  // a save or an upload recorded a newer state
    const auto& issue = issues[i];
    // Any problem but "too large" marks the copy as missing: it cannot be read as the file the
    // engine left, so "changed" has no meaning.
    if (issue && issue->code != codes::editTooLarge) {
      e.pub.missing = true;
      e.pub.changed = false;
      continue;
    }
    e.pub.missing = false;
    if (issue) {
      // A start accepts only files within the limit, so a copy above it must have been edited; no
      // digest is needed to say so.
      e.pub.changed = true;
      continue;
    }
    // A new time with the same bytes is recorded too, so the next poll can skip the read. The
    // count moves on so that an older hash still under way is not merged over this one.
    if (job.hex != e.seenSHA || job.size != e.seenSize || job.mod != e.seenMod) {
      e.seenSHA = job.hex;
      e.seenSize = job.size;
      e.seenMod = job.mod;
      ++e.generation;
    }
    // Compares with the base as it is now, so an upload that finished meanwhile is taken into
    // account. Edits that restore the old bytes count as unchanged.
    e.pub.changed = job.hex != e.baseSHA;
  }
  std::vector<editSession> list;
  list.reserve(m_.size());
  for (const auto& [id, e] : m_) list.push_back(e->pub);
  std::sort(list.begin(), list.end(), [](const editSession& a, const editSession& b) {
    // The id breaks ties between sessions opened in the same second, so the list does not change
    // order from poll to poll.
    return a.opened != b.opened ? a.opened < b.opened : a.id < b.id;
  });
  out.edits = std::move(list);
  return out;
}

editAnswer editSessions::read(const editEnv& env, const context& ctx, const editRequest& req) {
  cleanupOnce(env);
  editAnswer out;
  auto e = find(req.id);
  if (!e) {
    out.error = problems::editNotFound();
    return out;
  }
  // Held over the read so that the text and the session state in the answer belong together.
  std::lock_guard lock(mu_);
  auto proved = checkedLocal(root(env), e->dir, e->local, e->pub.name);
  if (!proved) {
    out.error = std::move(proved.error());
    return out;
  }
  auto dir = platform::confinedFolder::open(e->dir);
  if (!dir) {
    out.error = problems::editUnsafePath();
    return out;
  }
  auto got = readRootText(ctx, *dir, e->pub.name);
  if (!got) {
    out.error = std::move(got.error());
    return out;
  }
  out.textDoc = std::move(got->doc);
  out.edit = e->pub;
  return out;
}

editAnswer editSessions::write(const editEnv& env, const context& ctx, const editRequest& req) {
  cleanupOnce(env);
  editAnswer out;
  // Encoded before anything is looked up or locked; text that cannot be written in the asked form
  // leaves the copy untouched.
  auto bytes = encodeText(req.save.text, req.save.bom, req.save.lineEnding);
  if (!bytes) {
    out.error = std::move(bytes.error());
    return out;
  }
  auto e = find(req.id);
  if (!e) {
    out.error = problems::editNotFound();
    return out;
  }
  std::lock_guard lock(mu_);
  // An upload reads the copy without holding the lock, so a save now could send a mix of old and
  // new bytes.
  if (e->pub.uploading) {
    out.error = problems::editSaveBusy();
    return out;
  }
  auto proved = checkedLocal(root(env), e->dir, e->local, e->pub.name);
  if (!proved) {
    out.error = std::move(proved.error());
    return out;
  }
  auto dir = platform::confinedFolder::open(e->dir);
  if (!dir) {
    out.error = problems::editUnsafePath();
    return out;
  }
  // Compares the copy with what the editor says it loaded, so that a save does not overwrite a
  // change made by another program unless it is forced.
  auto mode = checkUnchanged(*dir, e->pub.name, req.save.expectModified, req.save.expectSize,
                             req.save.expectSha256, req.save.force);
  if (!mode) {
    out.error = std::move(mode.error());
    return out;
  }
  if (auto wrote = writeRootText(*dir, e->pub.name, *bytes, 0600, {}); !wrote) {
    out.error = std::move(wrote.error());
    return out;
  }
  // Read back from disk, so the recorded size, time and digest describe what is really there. The
  // next poll then finds size and time unchanged and need not hash.
  auto saved = readRootText(ctx, *dir, e->pub.name);
  if (!saved) {
    out.error = std::move(saved.error());
    return out;
  }
  e->seenSize = static_cast<std::uint64_t>(saved->info.st_size);
  e->seenMod = nanoseconds(saved->info.st_mtim);
  e->seenSHA = saved->doc.sha256;
  // Makes a poll that began hashing before this save drop its result; otherwise it would put the
  // old digest back.
  ++e->generation;
  e->pub.changed = saved->doc.sha256 != e->baseSHA;
  e->pub.missing = false;
  // The editor already has the text; the answer returns only the rest of the document's data,
  // which the next save is checked against.
  saved->doc.text.clear();
  out.textDoc = std::move(saved->doc);
  out.edit = e->pub;
  return out;
}

// Marks the session busy, hashes the copy, sends it, and records what was sent as the new base.
// Server checks use values copied under the lock at the start.
editAnswer editSessions::upload(const editEnv& env, const context& ctx, const editRequest& req) {
  cleanupOnce(env);
  editAnswer out;
  auto e = find(req.id);
  if (!e) {
    out.error = problems::editNotFound();
    return out;
  }
  if (req.connectionId != e->pub.connectionId) {
    out.error = problems::editConnection();
    return out;
  }
  hashJob job;
  editMeta remembered;
  bool weak = false;
  profile account;
  std::string serverPath;
  {
    std::lock_guard lock(mu_);
    if (e->pub.uploading) {
      out.error = problems::editUploadBusy();
      return out;
    }
    // From here until the guard clears it, write(), close() and a second upload are refused; polls
    // go on.
    e->pub.uploading = true;
    job.target = e;
    job.dir = e->dir;
    job.local = e->local;
    job.name = e->pub.name;
    job.seenSize = e->seenSize;
    job.seenMod = e->seenMod;
    job.seenSHA = e->seenSHA;
    job.generation = e->generation;
    remembered = e->pub.server;
    weak = e->pub.weakCheck;
    account = e->account;
    serverPath = e->pub.path;
  }
  // Clears the flag on each return below. It locks mu_ itself, so a lock taken later in this
  // function must be released first; the one at the end is, because it is declared after the guard
  // and destroyed before it.
  struct uploadingGuard {
    std::mutex& mu;
    entry& e;
    ~uploadingGuard() {
      std::lock_guard lock(mu);
      e.pub.uploading = false;
    }
  } clearing{mu_, *e};

  // Hashed outside the lock like a poll: no status answer waits for it.
  if (auto issue = hashOutside(env, job)) {
    out.error = std::move(issue);
    return out;
  }
  {
    std::lock_guard lock(mu_);
    // Merged only if no poll recorded something newer during the hashing. The job keeps its own
    // digest either way, and that one describes this upload.
    if (e->generation == job.generation &&
        (job.hex != e->seenSHA || job.size != e->seenSize || job.mod != e->seenMod)) {
      e->seenSHA = job.hex;
      e->seenSize = job.size;
      e->seenMod = job.mod;
      ++e->generation;
    }
  }
  // The transfer gets a local file and a server folder and derives the target from them, so the
  // copy's name must lead to exactly the path that was opened.
  if (joinPath(parentPath(serverPath), baseName(job.local)) != serverPath ||
      baseName(job.local) != job.name) {
    out.error = problems::editUnsafePath();
    return out;
  }

  const context work = ctx.child(lim_.work);
  bandwidthScope scope{env.limiter, nullptr};
  const bandwidthScope* bandwidth = env.limiter != nullptr ? &scope : nullptr;
  editMeta current;
  if (account.protocolName() == "sftp") {
    std::optional<problem> inner;
    auto failed =
        sftp::openSession(env.ssh, work, account, lim_.work, [&](sftp::wire& w) -> std::optional<problem> {
          // First check, by size and time only, before any bytes are sent.
          if (auto refused = sftpConflict(work, w, serverPath, remembered, req.force))
            return inner = std::move(refused);
          const remoteHasher bytes = sftpRemoteHasher(w, bandwidth, nullptr);
          transferOptions opts;
          opts.overwrite = true;
          opts.ctx = work;
          // Runs when the upload is complete but not yet in place. Unless forced, it also hashes
          // the server file, so a change made during the transfer stops the replacement.
          opts.beforePublish = [&](const std::string&) {
            return sftpConflict(work, w, serverPath, remembered, req.force, &bytes);
          };
          fileOutcome put = uploadWith(w, job.local, parentPath(serverPath), nullptr, bandwidth, opts);
          if (put.issue && !put.issue->warning) return inner = std::move(put.issue);
          // Landing under another name would leave the opened file as it was, so it is not
          // reported as a success.
          if (put.path != serverPath) return inner = problems::editUnsafePath();
          // The server's own size and time after the upload become the remembered identity; values
          // guessed from the copy could differ and make the next upload look like a conflict.
          auto now = w.stat(serverPath);
          if (!now) return inner = explain(checkServerStage, now.error());
          current.size = now->size;
          current.sizeKnown = now->sizeKnown;
          current.modified = now->modified;
          return std::nullopt;
        });
    if (failed) {
      out.error = std::move(failed);
      return out;
    }
    if (inner) {
      out.error = std::move(inner);
      return out;
    }
  } else {
    if (env.ftp == nullptr) {
      out.error = problems::operationFailed("Edit file");
      return out;
    }
    auto conn = readyFTP(work, *env.ftp, e->pub.connectionId, account);
    if (!conn) {
      out.error = std::move(conn.error());
      return out;
    }
    ftpClient& c = *(*conn)->client;
    auto done = ftpEditUpload(work, c, job.local, serverPath, weak, req.force, remembered, bandwidth,
                              ftpReadBack(c, env.settingsFolder, lim_.maxBytes, bandwidth));
    if (!done) {
      out.error = std::move(done.error());
      return out;
    }
    current = done->current;
    // The file is replaced even when its mode could not be kept, so this goes out as a notice and
    // not as an error.
    out.notice = std::move(done->warning);
  }

  std::lock_guard lock(mu_);
  // Identity, digest and base move together. If only one of them did, the next upload would see a
  // false conflict or the next poll a false change.
  e->pub.server = current;
  e->pub.server.sha256 = job.hex;
  e->baseSHA = job.hex;
  e->pub.uploaded = env.now ? env.now()
                            : std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  if (!e->seenSHA.empty() && e->seenSHA != job.hex) {
    // The copy changed while it went up: the next poll hashes it again.
    e->seenSHA.clear();
    ++e->generation;
  }
  e->pub.changed = false;
  out.edit = e->pub;
  // The guard clears the flag only after this answer was built, so the copy in the answer is
  // corrected by hand.
  out.edit->uploading = false;
  return out;
}

// Removes the folder first and the entry second, so a session whose folder cannot be removed stays
// listed and can be closed again.
editAnswer editSessions::close(const editEnv& env, const editRequest& req) {
  cleanupOnce(env);
  editAnswer out;
  auto e = find(req.id);
  // An unknown id is already closed: the answer carries no error, and closing twice does no harm.
  if (!e) return out;
  std::lock_guard lock(mu_);
  // The running upload still reads the copy from this folder.
  if (e->pub.uploading) {
    out.error = problems::editCloseBusy();
    return out;
  }
  if (auto refused = removeEditDir(root(env), e->dir)) {
    out.error = std::move(refused);
    return out;
  }
  // `e` still holds the entry here, so the id passed in stays valid during the erase; a poll that
  // is hashing holds it too and merges into an entry that is no longer listed.
  m_.erase(e->pub.id);
  return out;
}

}  // namespace tarvolin
