#pragma once
// Edit sessions: a server file downloaded into a private folder of this
// computer, edited there (in the user's default application or the built-in
// editor) and uploaded back over the server file, but only while the server
// file is still the version the copy was made from.
//
// Sessions live in memory only. Each has a folder (mode 0700) named by its id
// in the edit folder "edit" of the settings folder, holding the copy (mode
// 0600) under the server file's name; folders of earlier runs are removed by
// the clean-up once they are a week old. Before the copy is read, written,
// opened or uploaded it is proved to be the file the engine left: a regular
// file, directly in its session's folder, reached without any link.
//
// The registry's mutex guards every session, but it is never held while a
// copy is hashed or while the network is used: a status poll takes what it
// needs, hashes outside, then merges, so one poll never waits behind another's
// hashing or behind an upload.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bandwidth.h"
#include "core/fields.h"
#include "core/problem.h"
#include "core/profile.h"
#include "core/request_words.h"
#include "documents/text_codec.h"
#include "documents/text_files.h"
#include "net/context.h"
#include "servers/connect.h"
#include "sftp/session.h"

namespace tarvolin {

// A server file's identity: at download or at the last upload. `modified` is
// in Unix seconds (0: unknown); `sha256` is of the version this computer holds.
#define TARVOLIN_EDIT_META_FIELDS(X)   \
  X(std::uint64_t, size, always)       \
  X(bool, sizeKnown, always)           \
  X(std::int64_t, modified, omitEmpty) \
  X(std::string, sha256, omitEmpty)
struct editMeta {
  TARVOLIN_FIELDS(editMeta, TARVOLIN_EDIT_META_FIELDS)
};

// What the page sees of one session.
#define TARVOLIN_EDIT_SESSION_FIELDS(X)   \
  X(std::string, id, always)              \
  X(std::string, name, always)            \
  X(std::string, path, always)            \
  X(std::string, host, always)            \
  X(std::string, protocol, always)        \
  X(std::string, connectionId, omitEmpty) \
  X(::tarvolin::editMeta, server, always) \
  X(bool, weakCheck, omitEmpty)           \
  X(bool, changed, always)                \
  X(bool, missing, omitEmpty)             \
  X(bool, uploading, omitEmpty)           \
  X(std::int64_t, uploaded, omitEmpty)    \
  X(std::int64_t, opened, always)
struct editSession {
  TARVOLIN_FIELDS(editSession, TARVOLIN_EDIT_SESSION_FIELDS)
};

// Every bound of edit sessions; the engine uses the defaults, tests pass
// smaller ones.
struct editLimits {
  std::size_t sessions = 20;                // sessions at once
  std::uint64_t maxBytes = 52428800;        // the largest file edited (50 MiB)
  std::chrono::milliseconds work{300000};   // one download or upload with its checks
  std::chrono::seconds cleanupAge{604800};  // folders of earlier runs older than this go
};

// The name of the edit folder in the settings folder.
inline constexpr std::string_view editFolderName = "edit";

// Hands the proved copy at `path` to the default application; gives an error
// when no application took it. `env` is the environment the opener gets.
using editOpener = std::function<status(const std::string& path, const std::vector<std::string>& env)>;

// What the sessions work with.
struct editEnv {
  std::string settingsFolder;
  sftp::sshSetup ssh;
  connectEnv* ftp = nullptr;            // the tabs' connections; FTP sessions fail without it
  bandwidthLimiter* limiter = nullptr;  // none: no speed limit
  editOpener open;                      // none: every "edit-open" fails with EDIT_OPEN_FAILED
  std::function<std::int64_t()> now;    // Unix seconds; none: the system clock
  // Called on a poll's thread just before it hashes a copy, without the
  // registry's lock (tests stand between the two there); the engine sets none.
  std::function<void(const std::string& copy)> hashing;
};

// The fields of a request the edit actions read.
struct editRequest {
  std::string id;
  profile account;  // with its password
  std::string path;
  std::string name;
  itemKind kind = itemKind::none;
  std::string connectionId;
  bool force = false;
  textSave save;  // "edit-write"; its views point into the caller's request
};

// One action's answer: what the response carries.
struct editAnswer {
  std::optional<editSession> edit;
  std::optional<std::vector<editSession>> edits;
  std::optional<textDocument> textDoc;
  std::optional<problem> notice;
  std::optional<problem> error;
};

// A fresh folder (0700) for one copy in the edit folder of `settingsFolder`,
// named by 32 random hexadecimal digits like a session's; problems under
// "Prepare local copy". The edit folder is made and proved first.
std::expected<std::string, problem> makeEditFolder(const std::string& settingsFolder);
// Removes such a folder and what it holds: only a real folder directly in the
// edit folder whose name has a session id's form.
std::optional<problem> removeEditFolder(const std::string& settingsFolder, const std::string& folder);

// True when `name` can serve unchanged as a local file name: a single name
// this computer holds ("12:30.log" and "aux.c" are fine here), not "." or "..".
bool editLocalName(std::string_view name);
// True when the name is a program file, or a file the desktop would run or
// render as code (scripts, launchers, packages, HTML, SVG), in any letter case
// and with trailing dots and blanks ignored. Pure.
bool editUnsafeName(std::string_view name);
// True when `head` (a file's first bytes) begins an interpreter line ("#!") or
// an ELF, PE or Mach-O program, whatever the file's name. Pure.
bool editProgramBytes(std::string_view head);

class editSessions {
 public:
  explicit editSessions(editLimits limits = {}) : lim_(limits) {}
  editSessions(const editSessions&) = delete;
  editSessions& operator=(const editSessions&) = delete;

  // The seven actions. Each runs the clean-up of old session folders once per
  // registry before its own work. "edit-start" and "edit-upload" expect the
  // caller to hold the work gate and the connection's own lock; the others
  // run beside anything. Request threads; any number at once.
  editAnswer start(const editEnv& env, const context& ctx, const editRequest& req);
  editAnswer open(const editEnv& env, const editRequest& req);
  editAnswer status(const editEnv& env);
  editAnswer read(const editEnv& env, const context& ctx, const editRequest& req);
  editAnswer write(const editEnv& env, const context& ctx, const editRequest& req);
  editAnswer upload(const editEnv& env, const context& ctx, const editRequest& req);
  editAnswer close(const editEnv& env, const editRequest& req);

  // Removes entries of the edit folder that belong to no session and were
  // last changed `lim.cleanupAge` or more before `now` (Unix seconds).
  // Failures are ignored.
  void cleanup(const std::string& settingsFolder, std::int64_t now);

 private:
  struct entry;
  struct hashJob;
  std::shared_ptr<entry> find(const std::string& id);
  void cleanupOnce(const editEnv& env);
  std::string root(const editEnv& env) const;
  std::optional<problem> hashOutside(const editEnv& env, hashJob& job);

  editLimits lim_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<entry>> m_;
  std::once_flag cleanup_;
};

}  // namespace tarvolin
