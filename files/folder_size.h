#pragma once
// "Calculate size": everything below one folder added up (bytes, files,
// subfolders and what could not be counted) on this computer, over SFTP and on
// a tab's FTP or FTPS connection. A measurement never enters a link and ends
// by itself after a number of items or seconds, answering what it counted so
// far, marked truncated. It runs under the registry of files/search.h.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "core/fields.h"
#include "core/problem.h"
#include "core/profile.h"
#include "files/search.h"
#include "net/context.h"
#include "servers/connect.h"
#include "sftp/session.h"
#include "transfer/folder_plan.h"

namespace tarvolin {

struct folderSizeLimits {
  std::size_t maxItems = 500000;
  std::chrono::milliseconds timeout{120000};
  std::chrono::milliseconds sessionExtra{5000};  // an SFTP session's time beyond the measurement's
};

#define TARVOLIN_FOLDER_SIZE_FIELDS(X) \
  X(std::uint64_t, bytes, always)      \
  X(std::int64_t, files, always)       \
  X(std::int64_t, folders, always)     \
  X(std::int64_t, skipped, always)     \
  X(bool, truncated, always)           \
  X(std::string, reason, omitEmpty)    \
  X(std::int64_t, unknownSizes, omitEmpty)
struct folderSize {
  TARVOLIN_FIELDS(folderSize, TARVOLIN_FOLDER_SIZE_FIELDS)
};

// One measurement as the page asks for it.
struct folderSizeRequest {
  std::string sizeId;
  std::string side;  // "local" or "remote"
  std::string path;  // the folder whose listing shows the item
  std::string name;  // the folder to measure, in it
  profile account;   // with the password the page sent, if any
  std::string connectionId;
};

// The folder to measure, or SIZE_INVALID.
std::expected<std::string, problem> checkFolderSize(const folderSizeRequest& req);

// The walk below `root`, each folder read through `read`. A listing of `root`
// that fails is the problem; a failed subfolder counts as skipped unless
// `fatal` says it ends the walk. Calling thread.
std::expected<folderSize, problem> measureTree(const context& ctx, const std::string& root,
                                               searchOperation& op, const treeLister& read,
                                               const fatalListing& fatal = {},
                                               const folderSizeLimits& lim = {});

// The three sides. On this computer the measured folder itself is never
// resolved: a link there is TREE_SPECIAL_FILE.
std::expected<folderSize, problem> localFolderSize(const context& ctx, const std::string& root,
                                                   searchOperation& op, const folderSizeLimits& lim = {});
std::expected<folderSize, problem> sftpFolderSize(const sftp::sshSetup& ssh, const context& ctx,
                                                  const folderSizeRequest& req, const std::string& root,
                                                  searchOperation& op, const folderSizeLimits& lim = {});
std::expected<folderSize, problem> ftpFolderSize(const context& ctx, connectEnv& env, const std::string& root,
                                                 searchOperation& op, const folderSizeRequest& req,
                                                 const folderSizeLimits& lim = {});

}  // namespace tarvolin
