#pragma once
// The saved-server book: "sites.json" in the settings folder holds the user's
// servers, each with its group, start folder and folder bookmarks, the
// bookmarks of this computer and the mark of the server to reconnect at
// start. Every action reads the whole file and, when it changes something,
// writes the whole file again through a temporary renamed into place; there
// is no cache. The callers serialise the read-change-write cycles (the
// engine's work gate); readers always see a whole file.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "core/problem.h"
#include "core/profile.h"
#include "net/error.h"
#include "servers/registry.h"
#include "servers/sites_rules.h"
#include "servers/vault.h"

namespace tarvolin {

#define TARVOLIN_BOOKMARK_FIELDS(X) \
  X(std::string, path, always)      \
  X(std::string, name, omitEmpty)
struct bookmark {
  TARVOLIN_FIELDS(bookmark, TARVOLIN_BOOKMARK_FIELDS)
};

#define TARVOLIN_SITE_FIELDS(X)           \
  X(std::string, id, always)              \
  X(std::string, name, always)            \
  X(::tarvolin::profile, profile, always) \
  X(bool, remember, always)               \
  X(bool, restore, always)                \
  X(bool, favorite, omitEmpty)            \
  X(std::string, group, omitEmpty)        \
  X(std::string, startPath, omitEmpty)    \
  X(std::vector<::tarvolin::bookmark>, bookmarks, omitEmpty)
struct site {
  TARVOLIN_FIELDS(site, TARVOLIN_SITE_FIELDS)
};

#define TARVOLIN_SITEBOOK_FIELDS(X)               \
  X(std::vector<::tarvolin::site>, sites, always) \
  X(std::string, last, always)                    \
  X(std::vector<::tarvolin::bookmark>, localBookmarks, omitEmpty)
struct sitebook {
  TARVOLIN_FIELDS(sitebook, TARVOLIN_SITEBOOK_FIELDS)
};

struct siteLimits {
  std::size_t sites = 5000;          // checked when a server is added
  std::size_t bookBytes = 4194304;   // of "sites.json", read or written
  std::size_t nameBytes = 120;       // of a server name
  std::size_t bookmarks = 100;       // in one list
  std::size_t passwordBytes = 4096;  // of a remembered password
  groupLimits groups;
};

inline constexpr std::string_view sitesFileName = "sites.json";

// The book in `folder`: empty when there is no file; an error when the file
// is larger than the byte limit, cannot be read or is no book. Keys the book
// does not define are ignored. Any thread.
result<sitebook> readSites(const std::string& folder, const siteLimits& lim = {});
// The file's text: two-space indentation and a final line feed; an error
// when it would be larger than the byte limit, so the book is never written
// past what its reader accepts. Pure.
result<std::string> sitesText(const sitebook& book, const siteLimits& lim = {});
// Writes the book through ".sites-<random>.json", flushed and renamed over
// "sites.json"; a failure (also a book too large) leaves the old file as it
// was and no temporary behind. Any thread; callers take turns.
status writeSites(const std::string& folder, const sitebook& book, const siteLimits& lim = {});
// True for the error of a book larger than the byte limit.
bool tooLargeBook(const error& e);

// The name under which the vault keeps a saved server's password: changes
// with the server's identity (protocol, host, port, user, SSH configuration
// use) and with the settings folder's path. Pure.
std::string secretKey(const std::string& folder, const std::string& siteId, const profile& account);

// What the book's actions work with.
struct sitesEnv {
  std::string folder;
  secretVault vault;
  // The open connections: a save may take the password of a tab signed in
  // to the same account. May be null.
  const remoteConns* conns = nullptr;
  siteLimits limits{};
  // Replaces "sites.json" with the text; writeSites's way unless a test
  // puts a failing one in its place.
  std::function<status(const std::string& folder, std::string_view text)> replaceFile;
};

// What a book action answers on success.
struct siteAnswer {
  sitebook book;
  std::optional<site> saved;                   // "save-site"
  std::optional<std::vector<bookmark>> marks;  // the bookmark actions' chosen list
  std::optional<problem> notice;               // CREDENTIAL_CLEANUP
};
using siteResult = std::expected<siteAnswer, problem>;

// Writes the book through `env`, or the problem to answer: SITES_TOO_LARGE
// for a book its reader would refuse (nothing is written), SITE_STORE for a
// failed write.
std::optional<problem> saveBook(sitesEnv& env, const sitebook& book);

// "sites".
siteResult listSites(sitesEnv& env);
// "save-site": checks and stores `requested` (new when its id is empty),
// keeping its favorite mark and bookmarks, and its remembered password in the
// vault; a refused or failed save changes neither the book nor the vault.
siteResult storeSite(sitesEnv& env, const site& requested, const std::string& password,
                     const std::string& connectionId);
// "delete-site": removes the server and then its remembered password.
siteResult forgetSite(sitesEnv& env, const std::string& siteId);
// "favorite-site": writes only when the mark changes.
siteResult favoriteSite(sitesEnv& env, const std::string& siteId, bool favorite);
// "rename-group": renames the group `path` and all its sub-groups, or
// nothing when one of them would not fit.
siteResult renameGroup(sitesEnv& env, const std::string& path, const std::string& newName);

enum class bookmarkChange { list, add, remove };
// "bookmarks", "add-bookmark" and "remove-bookmark" of `side` ("local", or
// "remote" with the saved server `siteId`).
siteResult bookmarkRequest(sitesEnv& env, bookmarkChange change, const std::string& side,
                           const std::string& siteId, const std::string& path, const std::string& name);

// The saved server `siteId` of the book in `folder` as "connect" needs it
// (none: no such server), or SITE_STORE when the book cannot be read.
std::expected<std::optional<site>, problem> findSite(const std::string& folder, const std::string& siteId,
                                                     const siteLimits& lim = {});
// Sets the reconnect mark of the first tab after a connect (the id of a
// server with restore set, else empty). Writes only when it changes; the
// problem of a failed write or read, none otherwise.
std::optional<problem> markLastServer(sitesEnv& env, const std::string& siteId);
// Empties the reconnect mark after the first tab disconnected; SITE_STORE
// when the book cannot be read or written.
std::optional<problem> clearLastServer(sitesEnv& env);

}  // namespace tarvolin
