#pragma once
// Item changes on a server: a new folder, and the rename, move and delete of
// one listed item over SFTP; over FTP and FTPS only new folders and deletes,
// because an FTP rename may replace an existing file. Nothing on a server is
// ever replaced, a link is never touched, and a delete removes one file or one
// empty folder, never anything recursively.
//
// Every action runs on its request's thread while the caller holds the work
// gate alone and the own lock of the tab's connection, so an FTP tab's control
// connection serves this one change. An SFTP change runs in a session of its
// own that ends before the answer.

#include <chrono>
#include <optional>
#include <string>

#include "core/problem.h"
#include "core/profile.h"
#include "core/request_words.h"
#include "ftp/client.h"
#include "net/context.h"
#include "servers/connect.h"
#include "sftp/session.h"
#include "sftp/wire.h"

namespace tarvolin {

struct remoteItemLimits {
  std::chrono::milliseconds mkdirSession{18000};   // the SFTP session of a new folder
  std::chrono::milliseconds changeSession{25000};  // other SFTP sessions, and each FTP action whole
};

// One change or duplicate of a server item as the page names it.
struct remoteItemRequest {
  std::string action;  // "mkdir-remote", "rename-remote", "delete-remote", "move-remote", "duplicate-remote"
  std::string path;    // the listed folder
  std::string name;    // the item in it, or the new folder's name
  itemKind kind = itemKind::none;  // as listed
  std::string newName;
  std::string destination;                           // a move's, or a duplicate's folder (empty: `path`)
  conflictChoice onConflict = conflictChoice::none;  // a duplicate's
  copyLanguage copyNaming = copyLanguage::none;      // a duplicate's
  profile account;                                   // with the password the page sent, if any
  std::string connectionId;
};

// What the actions need of the engine.
struct remoteItemEnv {
  sftp::sshSetup ssh;
  connectEnv* ftp = nullptr;  // the tabs' connections; FTP changes fail without it
  remoteItemLimits lim;
};

// "mkdir-remote" (stage "Create folder").
std::optional<problem> mkdirRemote(const remoteItemEnv& env, const context& ctx,
                                   const remoteItemRequest& req);
// "rename-remote" and "delete-remote".
std::optional<problem> changeRemoteEntry(const remoteItemEnv& env, const context& ctx,
                                         const remoteItemRequest& req);
// "move-remote" (stage "Move item").
std::optional<problem> moveRemoteEntry(const remoteItemEnv& env, const context& ctx,
                                       const remoteItemRequest& req);

// The pieces inside one SFTP session.
std::optional<problem> mkdirSFTP(sftp::wire& w, const std::string& target);
// The rename or delete of the listed item after it was looked at again.
std::optional<problem> changeSFTPEntry(sftp::wire& w, const std::string& stage, const remoteItemRequest& req);
// None when nothing is at `target`; DESTINATION_EXISTS when something is.
std::optional<problem> sftpTargetAbsent(sftp::wire& w, const std::string& target, const std::string& stage);
std::optional<problem> moveSFTPEntry(sftp::wire& w, const remoteItemRequest& req);

// The pieces on a tab's signed-in FTP client. A problem with the code
// FTP_CONNECTION leaves the client unusable: the caller drops it.
std::optional<problem> mkdirFTP(const context& ctx, ftpClient& c, const std::string& target);
std::optional<problem> deleteFTPEntry(const context& ctx, ftpClient& c, const remoteItemRequest& req);

}  // namespace tarvolin
