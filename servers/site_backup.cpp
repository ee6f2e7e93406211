/*
 * Turns the saved-server book into an escaped JSON document and reads such a document back into an
 * import preview. On export, exportSites reads the book, asks the bridge for sync rows and passes
 * both to backupText, which encodes, escapes and then checks the size. On import,
 * importBackupPreview checks the size, importBackup checks format and version before decoding, and
 * the servers go through the collector. mergeImported is the later step that fills gaps in a saved
 * server without overwriting what it has.
 */
#include "servers/site_backup.h"

#include <algorithm>
#include <boost/json.hpp>
#include <ctime>

#include "core/settings_store.h"
#include "core/text.h"
#include "servers/site_import_problems.h"
#include "servers/sites_rules.h"

namespace tarvolin {
namespace {

constexpr std::string_view backupNote =
    "Sign-in secrets, SSH key contents and trusted server keys are never included. Sign in again after "
    "importing.";
constexpr std::string_view keyNote =
    "Path only: the key file itself is not in this backup. It must exist at this path on the computer you "
    "import on.";

// Formats whole seconds in UTC, so the epoch gives "1970-01-01T00:00:00Z": 20 characters and a
// terminator, well within the buffer.
std::string utcText(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

// A file opened in a browser or pasted into a page must not read as markup.
std::string escapedMarkup(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

backupServer backupOf(const site& s) {
  backupServer b;
  b.name = s.name;
  b.group = s.group;
  // protocolName() rather than the raw field, so the backup carries the protocol the program
  // resolves for this profile.
  b.protocol = s.profile.protocolName();
  b.host = s.profile.host;
  b.port = s.profile.port;
  b.user = s.profile.user;
  b.tls = s.profile.tls;
  b.useSSHConfig = s.profile.useSSHConfig;
  // The false is contentIncluded: the path is all that is taken from the key. Without a key path
  // the optional stays empty and the field is left out.
  if (!s.profile.key.empty()) b.sshKeyFile = backupKey{s.profile.key, false, std::string(keyNote)};
  b.startPath = s.startPath;
  b.favorite = s.favorite;
  b.bookmarks = s.bookmarks;
  return b;
}

// The shape a row needs when no sync profile check is at hand.
bool rowShapeValid(const backupSyncProfile& row) {
  // The length and text checks apply to the trimmed name; the row itself is not changed.
  std::string_view name = trimUnicodeSpace(row.name);
  return !name.empty() && name.size() <= bookmarkNameBytes && cleanPathText(name) &&
         validLocalFolder(row.localPath) && validRemoteFolder(row.remotePath);
}

// The value of the first key that sameKey accepts, or null when there is none. The pointer refers
// into `o`, so it must not outlive it.
const boost::json::value* member(const boost::json::object& o, std::string_view key) {
  for (const auto& kv : o) {
    if (fields::sameKey(kv.key(), key)) return &kv.value();
  }
  return nullptr;
}

}  // namespace

std::vector<backupSyncProfile> cleanBackupSyncProfiles(const std::vector<backupSyncProfile>& rows,
                                                       const syncProfileBridge& sync, std::size_t most) {
  std::vector<backupSyncProfile> out;
  for (const auto& row : rows) {
    // Counts kept rows, so rejected ones do not use up the limit: with a limit of 2, a bad row
    // followed by three good ones still gives two.
    if (out.size() >= most) break;
    // Tested before either check because rowShapeValid does not look at the host.
    if (trimUnicodeSpace(row.host).empty()) continue;
    if (!(sync.rowValid ? sync.rowValid(row) : rowShapeValid(row))) continue;
    out.push_back(row);
  }
  return out;
}

std::expected<std::string, problem> backupText(const sitebook& book,
                                               const std::optional<std::vector<backupSyncProfile>>& rows,
                                               std::chrono::system_clock::time_point now,
                                               const importLimits& lim) {
  serverBackup doc;
  doc.format = std::string(backupFormat);
  doc.version = backupVersion;
  doc.exportedAt = utcText(now);
  doc.note = std::string(backupNote);
  doc.servers.reserve(book.sites.size());
  for (const site& s : book.sites) doc.servers.push_back(backupOf(s));
  doc.localBookmarks = book.localBookmarks;
  if (rows) doc.syncProfiles = *rows;
  std::string text = escapedMarkup(indentedJSON(fields::encode(doc)));
  text.push_back('\n');
  // Measured after escaping and the final line feed, since that is the text an import measures.
  // Checking earlier could pass a book whose "&" characters push it over the bound.
  if (text.size() > lim.backupBytes) return std::unexpected(problems::backupExportTooLarge());
  return text;
}

std::expected<backupExport, problem> exportSites(const sitesEnv& env, const syncProfileBridge& sync,
                                                 std::chrono::system_clock::time_point now,
                                                 const importLimits& lim) {
  auto book = readSites(env.folder, env.limits);
  if (!book) return std::unexpected(problems::siteStore());
  // Starts as an empty list, not as nullopt: a bridge without exportRows has nothing to export and
  // gives no notice. nullopt from the bridge means the read failed; the servers are still
  // exported, with the notice.
  std::optional<std::vector<backupSyncProfile>> rows = std::vector<backupSyncProfile>{};
  if (sync.exportRows) rows = sync.exportRows(*book);
  auto text = backupText(*book, rows, now, lim);
  if (!text) return std::unexpected(std::move(text.error()));
  backupExport out;
  out.text = std::move(*text);
  if (!rows) out.notice = problems::backupSyncProfilesMissing();
  return out;
}

std::expected<backupRead, backupRefusal> importBackup(std::string_view content, siteImport& collector,
                                                      const syncProfileBridge& sync) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(content, ec);
  if (ec || !v.is_object()) return std::unexpected(backupRefusal::invalid);
  const auto& top = v.get_object();
  const auto* format = member(top, "format");
  if (format == nullptr || !format->is_string() || format->get_string() != backupFormat)
    return std::unexpected(backupRefusal::invalid);
  const auto* version = member(top, "version");
  if (version == nullptr) return std::unexpected(backupRefusal::invalid);
  // The parser stores an integer as int64 when it fits and as uint64 above that, so
  // 9223372036854775808 lands here. Of the rest, 2 is a newer version, while 0, -1 and 1.0 are
  // invalid.
  if (version->is_uint64()) return std::unexpected(backupRefusal::newerVersion);  // past any int64
  if (!version->is_int64() || version->get_int64() <= 0) return std::unexpected(backupRefusal::invalid);
  if (version->get_int64() > backupVersion) return std::unexpected(backupRefusal::newerVersion);

  // Comes after the version check, so a newer document is reported as newer even if its fields no
  // longer decode.
  fields::dropUnknownKeys<serverBackup>(v);
  serverBackup doc;
  if (!fields::decode(v, doc)) return std::unexpected(backupRefusal::invalid);

  // Reached once the whole document has decoded, so a refusal leaves the collector without any
  // servers from it.
  for (const backupServer& s : doc.servers) {
    importedSite item;
    item.name = s.name;
    item.profile.protocol = s.protocol;
    item.profile.host = s.host;
    item.profile.port = s.port;
    item.profile.user = s.user;
    item.profile.tls = s.tls;
    item.profile.useSSHConfig = s.useSSHConfig;
    item.group = s.group;
    item.path = s.startPath;
    item.favorite = s.favorite;
    item.bookmarks = s.bookmarks;
    // The note and the contentIncluded flag of the backup are not used on import.
    if (s.sshKeyFile) item.keyFile = s.sshKeyFile->path;
    item.backup = true;
    collector.add(std::move(item));
  }
  backupRead out;
  out.syncProfiles = cleanBackupSyncProfiles(doc.syncProfiles, sync, collector.limits().syncProfiles);
  out.localBookmarks = cleanBookmarks(doc.localBookmarks, false);
  return out;
}

std::expected<importPreview, problem> importBackupPreview(std::string_view content,
                                                          const syncProfileBridge& sync,
                                                          const importLimits& lim) {
  // Checked on the raw bytes, byte-order mark included, before any parsing work is done.
  if (content.size() > lim.backupBytes) return std::unexpected(problems::backupTooLarge());
  siteImport collector(lim);
  auto read = importBackup(withoutByteOrderMark(content), collector, sync);
  if (!read) {
    return std::unexpected(read.error() == backupRefusal::newerVersion ? problems::backupVersion()
                                                                       : problems::backupInvalid());
  }
  // Must come before the lists are moved out, so that what close() adds is part of the preview.
  collector.close();
  importPreview p;
  p.imported = std::move(collector.imported());
  p.skipped = std::move(collector.skipped());
  p.localBookmarks = std::move(read->localBookmarks);
  p.syncProfiles = std::move(read->syncProfiles);
  return p;
}

// Fills gaps and never overwrites, so merging the same item a second time changes nothing and
// returns false unless the bookmark limit was raised in between.
bool mergeImported(site& saved, const importedSite& item, std::size_t bookmarksMost) {
  bool changed = false;
  for (const bookmark& b : item.bookmarks) {
    // With 99 saved bookmarks, a limit of 100 and two new paths, the first is added and the second
    // is left out.
    if (saved.bookmarks.size() >= bookmarksMost) break;
    // Bookmarks are the same when their paths are equal, and the saved one is kept. Added ones are
    // searched too, so a path listed twice in the item is added once.
    const bool have = std::any_of(saved.bookmarks.begin(), saved.bookmarks.end(),
                                  [&](const bookmark& x) { return x.path == b.path; });
    if (have) continue;
    saved.bookmarks.push_back(b);
    changed = true;
  }
  if (saved.group.empty() && !item.group.empty()) {
    saved.group = item.group;
    changed = true;
  }
  if (saved.startPath.empty()) {
    // A path that importStartPath turns into an empty string leaves the saved server as it was and
    // does not count as a change.
    if (std::string start = importStartPath(item.path); !start.empty()) {
      saved.startPath = std::move(start);
      changed = true;
    }
  }
  return changed;
}

}  // namespace tarvolin
