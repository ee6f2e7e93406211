/*
 * Reads, compares and saves a proposed new version of a file, either in a local folder or on a
 * server over SFTP, and keeps lines with hidden secrets from being shown in a diff or altered by a
 * save. A read returns the text, its masked form and a hash; the caller must hand that hash back,
 * because no state is kept here. Diff and save read the file again, stop with a conflict if the
 * hash differs, bring the proposal to LF breaks and then test it against the masked lines.
 * ondriChangeMask is the shared basis of the read, of that test and of the masking of diffs. The
 * save then goes through the editor's local write or a guarded upload.
 */
#include "assistant/proposed_change.h"

#include <algorithm>
#include <chrono>

#include "assistant/file_question.h"
#include "assistant/problems.h"
#include "assistant/secrets.h"
#include "core/paths.h"
#include "core/problem_codes.h"
#include "documents/problems.h"
#include "documents/snapshot.h"
#include "documents/text_codec.h"
#include "documents/text_files.h"
#include "platform/private_file.h"
#include "transfer/sftp_files.h"

namespace tarvolin {
namespace {

// The work limit of the line diff that decides which lines a proposal keeps.
constexpr std::int64_t ondriChangeDiffWork = 60000000;

// Copies only the facts about the file. The text, masked copy and masked lines stay empty, so the
// answers to a diff or a save do not carry the file's content; a read fills them in afterwards.
ondriChange ondriChangeOf(const textDocument& doc) {
  ondriChange out;
  out.sha256 = doc.sha256;
  out.size = doc.size;
  out.modified = doc.modified;
  out.lineEnding = doc.lineEnding;
  out.bom = doc.bom;
  return out;
}

problem ondriChangeConflict(const textDocument& now, const ondriChangeAsk& ask) {
  localChange change;
  change.openedModified = ask.expectModified;
  change.currentModified = now.modified;
  change.openedSize = ask.expectSize;
  change.currentSize = now.size;
  return problems::localChanged(change);
}

// A key in an .ssh folder is a credential store whatever its name, so the
// folder takes part in deciding what is hidden.
std::string ondriChangeStore(const ondriChangeAsk& ask) { return joinPath(ask.path, ask.name); }

// One whole session that reads a server file for a read or a diff.
constexpr std::chrono::milliseconds ondriChangeReadSession{25000};
// One whole save to a server, with its upload.
constexpr std::chrono::milliseconds ondriChangeSaveSession{300000};
constexpr const char* proposedChangeStage = "Ondri's change";
constexpr const char* proposedCopyStage = "Prepare local copy";
constexpr const char* proposedCheckStage = "Check server file";

// The server file's conflict: sizes below zero count as 0.
problem ondriServerConflict(std::int64_t size, std::int64_t modified, const ondriChangeAsk& ask) {
  // The clamp matters for a caller that sends a negative size: an expected size of -1 is reported
  // as 0. The local conflict above passes its sizes through unchanged.
  editConflict conflict;
  conflict.openedModified = ask.expectModified;
  conflict.currentModified = modified;
  conflict.openedSize = std::max<std::int64_t>(ask.expectSize, 0);
  conflict.currentSize = std::max<std::int64_t>(size, 0);
  return problems::editConflictProblem(conflict);
}

struct ondriServerText {
  std::string bytes;
  std::int64_t modified = 0;  // Unix seconds
};

// The server file's bytes, read as the editor's text is (1 MiB; links,
// folders and special files refused), and its time after the read.
std::expected<ondriServerText, problem> readSFTPText(sftp::wire& w, const std::string& path) {
  snapshotPolicy policy;
  policy.stage = proposedChangeStage;
  policy.limit = maxTextBytes;
  policy.notFile = [] { return problems::ondriFileNotFile(); };
  policy.tooLarge = [] { return problems::textTooLarge(); };
  auto bytes = readSFTPSnapshot(w, path, policy);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // This time is information for the caller and does not decide whether two versions are the same.
  // The callers compare the hash of the bytes, so a file rewritten between the read and this stat
  // is not accepted on its time.
  auto now = w.stat(path);
  if (!now) return std::unexpected(explain(proposedChangeStage, now.error()));
  return ondriServerText{std::move(*bytes), now->modified};
}

// The decoded server text with the server's time in place of none.
std::expected<textDocument, problem> decodedServerText(ondriServerText read) {
  auto doc = decodeText(read.bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));
  doc->modified = read.modified;
  return doc;
}

// Runs one read in a session of its own and decodes the bytes after that session has ended. The
// result starts as an error, so a session that ends without running the callback yields
// operationFailed and not an empty document.
std::expected<textDocument, problem> readServerDocument(const context& ctx, const editEnv& env,
                                                        const profile& account, const std::string& path) {
  std::expected<ondriServerText, problem> read =
      std::unexpected(problems::operationFailed(proposedChangeStage));
  auto failed = sftp::openSession(env.ssh, ctx, account, ondriChangeReadSession,
                                  [&](sftp::wire& w) -> std::optional<problem> {
                                    // A failed read is stored, and the callback still reports
                                    // success to the session. The two kinds of failure stay apart
                                    // and are checked one after the other below.
                                    read = readSFTPText(w, path);
                                    return std::nullopt;
                                  });
  if (failed) return std::unexpected(std::move(*failed));
  if (!read) return std::unexpected(std::move(read.error()));
  return decodedServerText(std::move(*read));
}

// The path is cleaned because ondriApplyRemote later compares it, character for character, with
// the path the upload reports.
std::string ondriServerPath(std::string_view path, std::string_view name) {
  return cleanPath(joinPath(path, name));
}

// Removes the save's local copy whatever the outcome.
struct ondriCopyFolder {
  // A reference, so the settings string must outlive this guard.
  const std::string& settings;
  std::string folder;
  // The result is dropped on purpose: a failed clean-up must not change the outcome of a save that
  // has already been decided.
  ~ondriCopyFolder() { (void)removeEditFolder(settings, folder); }
};

}  // namespace

// A file that is blocked as a whole gets every line number and no masked text: one counted as 3
// lines gives 1, 2, 3. Callers must therefore not read an empty masked copy as "nothing hidden",
// but look at the line numbers.
ondriMaskedText ondriChangeMask(std::string_view name, std::string_view text) {
  ondriMaskedText out;
  if (!secretsBlocked(name, text).empty()) {
    for (std::int64_t line = 1; line <= ondriLineCount(text); ++line) out.maskedLines.push_back(line);
    return out;
  }
  secretScan scan = scanSecrets(name, text);
  for (const secretFinding& f : scan.findings) out.maskedLines.push_back(f.line);
  // These views point into the text and into scan.text, so scan.text may be moved out only after
  // the comparison below.
  const std::vector<std::string_view> before = ondriLines(text);
  const std::vector<std::string_view> after = ondriLines(scan.text);
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i)
    if (before[i] != after[i]) out.maskedLines.push_back(static_cast<std::int64_t>(i) + 1);
  // Sorting has to come first because std::unique drops only neighbouring repeats. The ascending
  // order is also what the binary search in ondriChangeMaskDiff relies on.
  std::sort(out.maskedLines.begin(), out.maskedLines.end());
  out.maskedLines.erase(std::unique(out.maskedLines.begin(), out.maskedLines.end()), out.maskedLines.end());
  out.masked = std::move(scan.text);
  return out;
}

// Works on a line diff of the real text, not the masked one. An altered line counts as removed and
// added again, so one look at the removed flags catches both deletion and editing.
bool ondriChangeTouchesSecrets(const context& ctx, std::string_view name, std::string_view current,
                               std::string_view proposal) {
  const ondriMaskedText mask = ondriChangeMask(name, current);
  const std::vector<std::string_view> left = splitLines(current);
  const std::vector<std::string_view> right = splitLines(proposal);
  auto flags = diffLines(ctx, left, right, ondriChangeDiffWork);
  // Without a diff nobody can say which lines survive, so the answer leans towards refusal: a
  // single masked line in the file is enough, even if the proposal left it alone.
  if (!flags) return !mask.maskedLines.empty() || proposal.find(secretMask) != std::string_view::npos;
  for (std::int64_t line : mask.maskedLines) {
    const auto at = static_cast<std::size_t>(line - 1);
    if (at < flags->removed.size() && flags->removed[at]) return true;
  }
  // Only added lines are searched. A line that already held the mask's characters and stays as it
  // was does not block the save.
  for (std::size_t i = 0; i < right.size(); ++i)
    if (flags->added[i] && right[i].find(secretMask) != std::string_view::npos) return true;
  return false;
}

// Upper-case digits are refused because hashes are compared as plain text, where "A" and "a"
// differ. An empty string fails on its length.
bool ondriChangeHashValid(std::string_view sha256) {
  return sha256.size() == 64 && std::all_of(sha256.begin(), sha256.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Changes the diff in place. The mask is computed from the whole file and not from the hunks,
// since a few lines alone may not show that they belong to a secret.
void ondriChangeMaskDiff(textDiff& diff, std::string_view name, std::string_view current) {
  const ondriMaskedText mask = ondriChangeMask(name, current);
  if (mask.maskedLines.empty()) return;
  const std::vector<std::string_view> shown = ondriLines(mask.masked);
  for (diffHunk& hunk : diff.hunks) {
    for (diffLine& line : hunk.lines) {
      // Added lines come from the proposal and keep their text; the other lines carry their number
      // in the current file in local.
      if (line.op == "+" || line.local < 1) continue;
      if (!std::binary_search(mask.maskedLines.begin(), mask.maskedLines.end(), line.local)) continue;
      const auto at = static_cast<std::size_t>(line.local - 1);
      if (at < shown.size()) {
        std::string_view text = shown[at];
        if (text.ends_with('\n')) text.remove_suffix(1);
        line.text = std::string(text);
      } else {
        line.text = std::string(secretMask);
      }
    }
  }
}

std::expected<ondriChange, problem> ondriChangeRead(const context& ctx, std::string_view path,
                                                    std::string_view name) {
  auto doc = localTextRead(ctx, path, name);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The mask is computed before the text is moved into the result below, because it reads that
  // text through a view.
  ondriMaskedText mask = ondriChangeMask(joinPath(path, name), doc->text);
  ondriChange out = ondriChangeOf(*doc);
  out.text = std::move(doc->text);
  out.masked = std::move(mask.masked);
  out.maskedLines = std::move(mask.maskedLines);
  return out;
}

// A proposal that touches secrets is still compared and only flagged here; the refusal comes from
// the save.
std::expected<ondriChangeDiffResult, problem> ondriChangeDiff(const context& ctx, const ondriChangeAsk& ask) {
  auto doc = localTextRead(ctx, ask.path, ask.name);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->sha256 != ask.expectSha256) return std::unexpected(ondriChangeConflict(*doc, ask));
  // The line ending is kept apart from the text, so both sides are compared with LF breaks.
  // Otherwise a proposal with CRLF would differ on every line and seem to touch every masked one.
  const std::string proposal = toLF(ask.text);
  auto compared = compareText(ctx, doc->text, proposal);
  if (!compared) return std::unexpected(std::move(compared.error()));
  const std::string store = ondriChangeStore(ask);
  ondriChangeDiffResult out;
  out.change = ondriChangeOf(*doc);
  out.change.secrets = ondriChangeTouchesSecrets(ctx, store, doc->text, proposal);
  // Masking follows the comparison. Had the masked text been compared, the diff would describe
  // differences from a text the file does not hold.
  ondriChangeMaskDiff(*compared, store, doc->text);
  out.diff = std::move(*compared);
  return out;
}

// Repeats the hash and secret checks of the diff, because the file may have changed since and a
// caller need not have asked for a diff first.
std::expected<ondriChange, problem> ondriApplyLocal(const context& ctx, const ondriChangeAsk& ask) {
  // The editor's reader: regular files only, checked before and after reading.
  auto doc = localTextRead(ctx, ask.path, ask.name);
  if (!doc) {
    // Only a missing file becomes a conflict marked as missing. Other read problems, such as a
    // file that is not text, go back as they are.
    if (doc.error().code != codes::localPathNotFound) return std::unexpected(std::move(doc.error()));
    localChange gone;
    gone.openedModified = ask.expectModified;
    gone.openedSize = ask.expectSize;
    gone.missing = true;
    return std::unexpected(problems::localChanged(gone));
  }
  if (doc->sha256 != ask.expectSha256) return std::unexpected(ondriChangeConflict(*doc, ask));
  const std::string proposal = toLF(ask.text);
  if (ondriChangeTouchesSecrets(ctx, ondriChangeStore(ask), doc->text, proposal))
    return std::unexpected(problems::ondriChangeSecrets());
  // The editor's save checks once more, by time, size and hash, and again
  // just before its rename, so a change made after this read is not lost.
  textSave save;
  save.text = proposal;
  save.bom = doc->bom;
  save.lineEnding = doc->lineEnding;
  // Time and size come from the read just made, not from the request. A file whose time changed
  // but whose content did not still has the expected hash and can be saved.
  save.expectModified = doc->modified;
  save.expectSize = doc->size;
  save.expectSha256 = ask.expectSha256;
  auto saved = localTextWrite(ctx, ask.path, ask.name, save);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // The answer describes the file as written, so its hash, size and time can serve as the expected
  // values of the next proposal.
  ondriChange out = ondriChangeOf(*saved);
  out.saved = true;
  return out;
}

std::expected<ondriChange, problem> ondriChangeReadRemote(const context& ctx, const editEnv& env,
                                                          const profile& account, std::string_view path,
                                                          std::string_view name) {
  const std::string serverPath = ondriServerPath(path, name);
  auto doc = readServerDocument(ctx, env, account, serverPath);
  if (!doc) return std::unexpected(std::move(doc.error()));
  ondriMaskedText mask = ondriChangeMask(serverPath, doc->text);
  ondriChange out = ondriChangeOf(*doc);
  out.text = std::move(doc->text);
  out.masked = std::move(mask.masked);
  out.maskedLines = std::move(mask.maskedLines);
  return out;
}

// Follows ondriChangeDiff, but the session is already closed when the comparison starts, so a long
// diff does not hold a connection open.
std::expected<ondriChangeDiffResult, problem> ondriChangeDiffRemote(const context& ctx, const editEnv& env,
                                                                    const profile& account,
                                                                    const ondriChangeAsk& ask) {
  const std::string serverPath = ondriServerPath(ask.path, ask.name);
  auto doc = readServerDocument(ctx, env, account, serverPath);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->sha256 != ask.expectSha256)
    return std::unexpected(ondriServerConflict(doc->size, doc->modified, ask));
  const std::string proposal = toLF(ask.text);
  auto compared = compareText(ctx, doc->text, proposal);
  if (!compared) return std::unexpected(std::move(compared.error()));
  ondriChangeDiffResult out;
  out.change = ondriChangeOf(*doc);
  out.change.secrets = ondriChangeTouchesSecrets(ctx, serverPath, doc->text, proposal);
  ondriChangeMaskDiff(*compared, serverPath, doc->text);
  out.diff = std::move(*compared);
  return out;
}

// Checks the name and the account before it creates a folder or connects. One session then does
// the read, the checks, the upload and the final stat, while the guard outside it removes the
// local copy after the session has ended.
std::expected<ondriChange, problem> ondriApplyRemote(const context& ctx, const editEnv& env,
                                                     const profile& account, const ondriChangeAsk& ask) {
  // The new bytes are first a local file of the server file's own name.
  if (!editLocalName(ask.name)) return std::unexpected(problems::editInvalidName());
  if (auto refused = account.checked().second) return std::unexpected(std::move(*refused));
  auto made = makeEditFolder(env.settingsFolder);
  if (!made) return std::unexpected(std::move(made.error()));
  // Created directly after the folder, so each return from here on removes it.
  const ondriCopyFolder copyFolder{env.settingsFolder, *made};
  const std::string copy = joinPath(copyFolder.folder, ask.name);
  const std::string serverPath = ondriServerPath(ask.path, ask.name);

  // The child context bounds the whole save, including the secret check and the second read, not
  // just the upload.
  const context work = ctx.child(ondriChangeSaveSession);
  const bandwidthScope scope{env.limiter, nullptr};
  // Without a limiter the upload gets a null pointer in place of a scope that holds nothing.
  const bandwidthScope* bandwidth = env.limiter != nullptr ? &scope : nullptr;
  // Refusals inside the callback are stored here as well as returned, so they reach the caller
  // even if the session itself reports no failure.
  std::optional<problem> inner;
  ondriChange out;
  auto failed = sftp::openSession(
      env.ssh, work, account, ondriChangeSaveSession, [&](sftp::wire& w) -> std::optional<problem> {
        auto read = readSFTPText(w, serverPath);
        if (!read) {
          if (read.error().code != codes::sftpPathNotFound) return inner = std::move(read.error());
          editConflict gone;
          gone.openedModified = ask.expectModified;
          gone.openedSize = std::max<std::int64_t>(ask.expectSize, 0);
          gone.missing = true;
          return inner = problems::editConflictProblem(gone);
        }
        auto doc = decodedServerText(std::move(*read));
        if (!doc) return inner = std::move(doc.error());
        if (doc->sha256 != ask.expectSha256)
          return inner = ondriServerConflict(doc->size, doc->modified, ask);
        const std::string proposal = toLF(ask.text);
        if (ondriChangeTouchesSecrets(work, serverPath, doc->text, proposal))
          return inner = problems::ondriChangeSecrets();
        // Restores the byte-order mark and line ending found on the server, so a CRLF file stays
        // CRLF although the proposal was compared with LF.
        auto bytes = encodeText(proposal, doc->bom, doc->lineEnding);
        if (!bytes) return inner = std::move(bytes.error());
        // Written only after the hash and secret checks have passed, so a refused proposal never
        // reaches the disk.
        if (auto wrote = platform::writePrivateFile(copy, *bytes, platform::existing::keep); !wrote)
          return inner = explain(proposedCopyStage, wrote.error());

        transferOptions opts;
        // Needed because the target already exists; beforePublish below is what keeps this from
        // replacing a newer version.
        opts.overwrite = true;
        opts.ctx = work;
        // The last look before the new file takes the server file's place: a
        // version another program wrote since the read above is never replaced.
        opts.beforePublish = [&](const std::string&) -> std::optional<problem> {
          auto again = readSFTPText(w, serverPath);
          if (!again) return std::move(again.error());
          // Hashes the raw bytes, while the first check used the hash from decodeText. Both must
          // cover the same bytes, byte-order mark included, or an unchanged file would be taken
          // for a conflict.
          if (sha256Hex(again->bytes) != ask.expectSha256)
            return ondriServerConflict(static_cast<std::int64_t>(again->bytes.size()), again->modified, ask);
          return std::nullopt;
        };
        // The upload is given a target folder and no file name, which is why the local copy bears
        // the server file's name.
        fileOutcome put = uploadWith(w, copy, parentPath(serverPath), nullptr, bandwidth, opts);
        if (put.issue && !put.issue->warning) return inner = std::move(put.issue);
        // Catches an upload that ended under another path; reporting success would then describe a
        // file that was not replaced.
        if (put.path != serverPath) return inner = problems::editUnsafePath();
        auto now = w.stat(serverPath);
        if (!now) return inner = explain(proposedCheckStage, now.error());
        // The hash is taken from the bytes that were sent, while size and time come from the
        // server.
        out.sha256 = sha256Hex(*bytes);
        out.size = static_cast<std::int64_t>(now->size);
        out.modified = now->modified;
        out.lineEnding = doc->lineEnding;
        out.bom = doc->bom;
        out.saved = true;
        return std::nullopt;
      });
  if (failed) return std::unexpected(std::move(*failed));
  if (inner) return std::unexpected(std::move(*inner));
  return out;
}

}  // namespace tarvolin
