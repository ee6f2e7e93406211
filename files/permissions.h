#pragma once
// Permission changes of server items: one item, or a folder and everything
// below it, over SFTP (SETSTAT) or FTP and FTPS (SITE CHMOD). A recursive
// change is planned whole first (every item and its mode in the order of the
// change, contents before their folder), can be answered as a dry run, and
// then runs item by item, stopping at the first failure with the count of
// what had changed. Links and special files are never changed, and a change
// never reaches through a link that appeared after the plan was made.
//
// Runs on its request's thread while the caller holds the work gate alone and
// the own lock of the tab's connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fields.h"
#include "core/problem.h"
#include "core/profile.h"
#include "core/request_words.h"
#include "ftp/client.h"
#include "net/context.h"
#include "servers/connect.h"
#include "sftp/session.h"
#include "sftp/wire.h"
#include "transfer/folder_plan.h"

namespace tarvolin {

struct chmodLimits {
  std::size_t maxItems = 50000;  // items found below the chosen folder that fail the plan
  std::size_t maxDepth = 128;    // nested levels below it
  std::chrono::milliseconds single{25000};
  std::chrono::milliseconds recursive{600000};
  // SFTP changes in flight at once on the session, so that a distant server's
  // round trips do not add up item by item.
  std::size_t window = 16;
};

#define TARVOLIN_CHMOD_ITEM_FIELDS(X)   \
  X(std::string, path, always)          \
  X(::tarvolin::itemKind, kind, always) \
  X(std::uint32_t, mode, always)
struct chmodItem {
  TARVOLIN_FIELDS(chmodItem, TARVOLIN_CHMOD_ITEM_FIELDS)
};

#define TARVOLIN_CHMOD_RESULT_FIELDS(X) \
  X(std::int64_t, changed, always)      \
  X(std::int64_t, total, always)        \
  X(std::int64_t, skipped, always)      \
  X(bool, dryRun, omitEmpty)            \
  X(std::vector<::tarvolin::chmodItem>, items, omitEmpty)
struct chmodResult {
  TARVOLIN_FIELDS(chmodResult, TARVOLIN_CHMOD_RESULT_FIELDS)
};

// One change as the page asks for it.
struct chmodRequest {
  std::string path;  // the server folder that holds the item
  std::string name;
  itemKind kind = itemKind::none;  // as listed
  std::optional<std::int64_t> mode;
  bool recursive = false;
  applyChoice applyTo = applyChoice::none;
  bool dryRun = false;
  bool allowSpecial = false;
  profile account;  // with the password the page sent, if any
  std::string connectionId;
};

// The mode to set, or why the request cannot run.
std::expected<std::uint32_t, problem> checkChmodRequest(const chmodRequest& req);

struct chmodPlan {
  std::vector<chmodItem> items;  // in the order of the change
  std::size_t skipped = 0;       // links and special items met
};

// The plan of a change, each folder listed through `read`.
std::expected<chmodPlan, problem> planChmod(const context& ctx, std::uint32_t mode, const treeLister& read,
                                            const chmodRequest& req, const chmodLimits& lim = {});

// What became of one planned item.
struct chmodOutcome {
  std::optional<problem> issue;
  bool skipped = false;  // it had become a link, so it was left alone
};
// Hears each item's outcome in plan order; false: send nothing more. Items
// already sent are still reported after that.
using chmodReport = std::function<bool(std::size_t index, chmodOutcome outcome)>;
// Sets the modes of a plan's items in order and reports each.
using chmodApplier =
    std::function<void(const context& ctx, const std::vector<chmodItem>& plan, const chmodReport& report)>;
// One item at a time through `change`, which sets one item's mode.
chmodApplier oneByOne(std::function<std::optional<problem>(const chmodItem& item)> change);

// The change of a plan, or its dry run. The result and the first failure.
struct chmodRun {
  chmodResult result;
  std::optional<problem> issue;
};
chmodRun runChmod(const context& ctx, const chmodPlan& plan, const chmodApplier& apply,
                  const chmodRequest& req);

// Adds the count of changed items to the next step of a plan of more than one.
problem chmodStopped(const chmodResult& result, problem p);

// SFTP: lsetstat@openssh.com with up to `window` in flight when the server
// offers it; else an LSTAT just before each SETSTAT, and an item that became
// a link is skipped.
chmodApplier sftpChanges(sftp::wire& w, std::size_t window);
// FTP: SITE CHMOD of each item. A lost control connection is the problem
// FTP_CONNECTION; the caller drops the client.
chmodApplier ftpChanges(ftpClient& c);

// "chmod-remote" as a whole over the account's protocol.
struct chmodEnv {
  sftp::sshSetup ssh;
  connectEnv* ftp = nullptr;  // the tabs' connections; FTP changes fail without it
  chmodLimits lim;
};
chmodRun chmodRemote(const chmodEnv& env, const context& ctx, const chmodRequest& req);

}  // namespace tarvolin
