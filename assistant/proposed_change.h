#pragma once
// The checks of a change the assistant proposes for a file it saw masked: which
// lines of the file hold a hidden secret, and whether a proposal would remove
// or alter one of them or write the mask itself. The assistant never saw what
// those lines hold, so no version of them it writes may be saved. The checks
// are pure; the actions on a file of this computer read it again on every
// call, and save only through the editor's guarded write, so a file another
// program changed since the assistant read it is never overwritten. Request
// thread; no state.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "core/problem.h"
#include "core/profile.h"
#include "documents/edit_session.h"
#include "documents/text_diff.h"
#include "net/context.h"

namespace tarvolin {

struct ondriMaskedText {
  std::string masked;                     // empty for a credential store
  std::vector<std::int64_t> maskedLines;  // 1-based, ascending, no repeats
};

// The masked form of a file's decoded text and the lines that hold a hidden
// secret: every line of a credential store; else the lines of the findings
// and every line whose masked form differs.
ondriMaskedText ondriChangeMask(std::string_view name, std::string_view text);

// True when `proposal` (with LF breaks) removes or changes a masked line of
// `current`, or adds a line holding the mask; when the two are too different
// to compare, any masked line or any mask in the proposal counts.
bool ondriChangeTouchesSecrets(const context& ctx, std::string_view name, std::string_view current,
                               std::string_view proposal);

// What the page learns of the file a change is for. `modified` is in Unix
// microseconds; `text` and `masked` only answer a read, `maskedLines` is
// empty in the answers of a diff and a save.
#define TARVOLIN_ONDRI_CHANGE_FIELDS(X)             \
  X(std::string, text, omitEmpty)                   \
  X(std::string, masked, omitEmpty)                 \
  X(std::vector<std::int64_t>, maskedLines, always) \
  X(std::string, sha256, always)                    \
  X(std::int64_t, size, always)                     \
  X(std::int64_t, modified, always)                 \
  X(std::string, lineEnding, always)                \
  X(bool, bom, always)                              \
  X(bool, secrets, omitEmpty)                       \
  X(bool, saved, omitEmpty)
struct ondriChange {
  TARVOLIN_FIELDS(ondriChange, TARVOLIN_ONDRI_CHANGE_FIELDS)
};

// A proposal for the file `name` of the local folder `path`: `text` the whole
// new version, the rest what the page read with the file question.
struct ondriChangeAsk {
  std::string_view path;
  std::string_view name;
  std::string_view text;
  std::string_view expectSha256;
  std::int64_t expectSize = 0;
  std::int64_t expectModified = 0;
};

// A hash as a change must name it: 64 lower-case hexadecimal digits.
bool ondriChangeHashValid(std::string_view sha256);

// In every hunk, the lines of `current` (not added ones) that hide a secret
// are shown as their masked form, or as the mask for a credential store.
void ondriChangeMaskDiff(textDiff& diff, std::string_view name, std::string_view current);

// The file as it is now, its masked copy and its masked lines.
std::expected<ondriChange, problem> ondriChangeRead(const context& ctx, std::string_view path,
                                                    std::string_view name);

struct ondriChangeDiffResult {
  textDiff diff;
  ondriChange change;
};
// The line diff of the file now and the proposal with the hidden lines kept
// hidden, and whether the proposal touches them; LOCAL_CHANGED when the file
// is no longer the version the assistant read.
std::expected<ondriChangeDiffResult, problem> ondriChangeDiff(const context& ctx, const ondriChangeAsk& ask);

// Saves the proposal in place of the file, keeping its line ending and
// byte-order mark: LOCAL_CHANGED for a file changed or gone since it was
// read, ONDRI_CHANGE_SECRETS for a proposal that touches a hidden secret,
// and the guarded write's own problems. Nothing is written on refusal.
std::expected<ondriChange, problem> ondriApplyLocal(const context& ctx, const ondriChangeAsk& ask);

// The same three for a file `name` of the server folder `path`, over SFTP in
// a session of `account` (with its password) of its own. The edit sessions'
// environment gives the settings folder, the SSH setup and the speed limit.
// Times of a server file are Unix seconds.
std::expected<ondriChange, problem> ondriChangeReadRemote(const context& ctx, const editEnv& env,
                                                          const profile& account, std::string_view path,
                                                          std::string_view name);
// EDIT_CONFLICT when the server file is no longer the version read.
std::expected<ondriChangeDiffResult, problem> ondriChangeDiffRemote(const context& ctx, const editEnv& env,
                                                                    const profile& account,
                                                                    const ondriChangeAsk& ask);
// Saves the proposal over the server file: the new bytes go through a
// private local copy and the guarded SFTP upload, whose check just before
// publishing reads the server file again, so a file another program changed
// meanwhile is never replaced (EDIT_CONFLICT, missing for one that is gone).
// ONDRI_CHANGE_SECRETS as on this computer; INVALID_NAME for a name this
// computer cannot hold; EDIT_UNSAFE_PATH when the upload published anywhere
// else. Nothing is uploaded on refusal; the local copy is always removed.
std::expected<ondriChange, problem> ondriApplyRemote(const context& ctx, const editEnv& env,
                                                     const profile& account, const ondriChangeAsk& ask);

}  // namespace tarvolin
