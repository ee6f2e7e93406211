#pragma once
// The collector of a server import: every server another program's file or a
// backup names, and every server the page sends back to be kept, passes
// through it. It checks and cleans the server, drops duplicates and lists
// what it skipped with a coded reason, so that nothing of a file or of the
// page's request reaches the book unchecked. No password ever passes through:
// the records have no field for one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fields.h"
#include "core/profile.h"
#include "servers/sites.h"

namespace tarvolin {

struct importLimits {
  std::size_t servers = 500;            // taken by one import or apply
  std::size_t listedSkips = 1000;       // listed; more are only counted
  std::size_t nameBytes = 120;          // of a server's name or folder
  std::size_t clientBytes = 2097152;    // of another program's file
  std::size_t backupBytes = 3145728;    // of a backup text
  std::size_t detectBytes = 65536;      // looked at to recognise a file
  std::size_t xmlElements = 200000;     // in one XML document
  std::size_t xmlDepth = 64;            // levels of XML nesting
  std::size_t lineBytes = 2097152;      // of one line of an ini file
  std::size_t folderNumber = 4096;      // largest number of FileZilla's folder form
  std::size_t syncProfiles = 100;       // rows kept from a backup
  std::size_t protocolNameBytes = 120;  // of a refused protocol's name in a reason
};

#define TARVOLIN_REASON_DETAIL_FIELDS(X) \
  X(std::string, name, omitEmpty)        \
  X(std::int64_t, count, omitEmpty)      \
  X(std::string, protocol, omitEmpty)    \
  X(std::int64_t, file, omitEmpty)
// Named values of a skip reason, for the page's own translated wording.
struct reasonDetail {
  TARVOLIN_FIELDS(reasonDetail, TARVOLIN_REASON_DETAIL_FIELDS)
};

#define TARVOLIN_IMPORTED_SITE_FIELDS(X)                     \
  X(std::string, name, always)                               \
  X(::tarvolin::profile, profile, always)                    \
  X(std::string, folder, always)                             \
  X(std::string, path, omitEmpty)                            \
  X(std::string, group, omitEmpty)                           \
  X(bool, favorite, omitEmpty)                               \
  X(std::vector<::tarvolin::bookmark>, bookmarks, omitEmpty) \
  X(std::string, keyFile, omitEmpty)                         \
  X(bool, keyMissing, omitEmpty)                             \
  X(bool, backup, omitEmpty)                                 \
  X(std::string, noteCode, omitEmpty)                        \
  X(std::string, note, omitEmpty)
// One server of a preview. `noteCode` and `note` say what the import changed
// against the other program's own setting.
struct importedSite {
  TARVOLIN_FIELDS(importedSite, TARVOLIN_IMPORTED_SITE_FIELDS)
};

#define TARVOLIN_SKIPPED_SITE_FIELDS(X)                         \
  X(std::string, name, always)                                  \
  X(std::string, code, always)                                  \
  X(std::optional<::tarvolin::reasonDetail>, detail, omitEmpty) \
  X(std::string, reason, always)
struct skippedSite {
  TARVOLIN_FIELDS(skippedSite, TARVOLIN_SKIPPED_SITE_FIELDS)
};

// `s` with its ASCII letters in upper case, for a protocol named in a reason.
std::string asciiUpper(std::string s);

// `text` without a leading UTF-8 byte-order mark (when it is longer than
// the mark). Pure.
std::string_view withoutByteOrderMark(std::string_view text);

// Valid UTF-8 of at most `bytes` bytes: invalid bytes dropped, then whole
// characters from the end. Pure.
std::string clipName(std::string_view text, std::size_t bytes = 120);

// A bookmark list from outside, cleaned: entries whose path is no folder of
// their side (a server's with `remote`, else this computer's) or repeats a
// kept path are dropped, at most `most` are kept, in the given order; a name
// that cannot be kept gives way to the folder's default name. Pure.
std::vector<bookmark> cleanBookmarks(const std::vector<bookmark>& list, bool remote, std::size_t most = 100);

// The SSH key path to keep for `account`: the trimmed path when the profile
// is SFTP and it names an existing regular file (links followed) by an
// absolute, clean path; otherwise empty. Looks at the file system.
std::string importKeyFile(std::string_view path, const profile& account);

// The port of another program's server: `fallback` when the text is blank,
// else the trimmed text as a decimal number from 1 to 65535; none when it is
// not one. Pure.
std::optional<std::int64_t> importPort(std::string_view text, std::int64_t fallback);
// Lists the skip of a server whose port `importPort` refused.
inline constexpr std::string_view invalidPortReason = "The port is not between 1 and 65535";

struct skipReason {
  std::string_view code;
  std::string reason;
  std::optional<reasonDetail> detail;
};
// Why a profile that failed `checked` cannot be imported, as given. Pure.
skipReason invalidReason(const profile& given);

// One import's servers: at most `servers` taken, at most `listedSkips`
// skips listed. Not shared between threads.
class siteImport {
 public:
  explicit siteImport(importLimits lim = {}, groupLimits groups = {}) : lim_(lim), groups_(groups) {}

  // Checks, cleans and de-duplicates one server, then takes it or lists
  // why not. The item's profile key and any password are ignored.
  void add(importedSite item);
  // Lists a skipped server (`name` is clipped), or only counts it once the
  // list is full.
  void skip(std::string_view name, std::string_view code, std::string reason,
            std::optional<reasonDetail> detail = std::nullopt);
  // The closing line of a preview: one more entry for the skips not listed.
  void close();

  const std::vector<importedSite>& imported() const { return imported_; }
  std::vector<importedSite>& imported() { return imported_; }
  std::vector<skippedSite>& skipped() { return skipped_; }
  std::int64_t unlisted() const { return unlisted_; }
  const importLimits& limits() const { return lim_; }

 private:
  importLimits lim_;
  groupLimits groups_;
  std::vector<importedSite> imported_;
  std::vector<skippedSite> skipped_;
  std::unordered_map<std::string, std::string> seen_;  // profile signature -> first name
  std::int64_t unlisted_ = 0;
};

}  // namespace tarvolin
