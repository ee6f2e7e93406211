#include "servers/site_import_apply.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "servers/site_import_problems.h"
#include "servers/sites_rules.h"

namespace tarvolin {
namespace {

std::string savedSignature(const profile& stored) {
  auto [account, refused] = stored.checked(false);
  return refused ? stored.signature() : account.signature();
}

reasonDetail named(const std::string& name) {
  reasonDetail d;
  d.name = name;
  return d;
}

}  // namespace

std::expected<importApplied, problem> applyImport(sitesEnv& env, const std::vector<importedSite>& sites,
                                                  const std::vector<bookmark>& localBookmarks,
                                                  const std::vector<backupSyncProfile>& rows,
                                                  const syncProfileBridge& sync, const importLimits& lim) {
  if (sites.size() > lim.servers) return std::unexpected(problems::importLimit());
  auto loaded = readSites(env.folder, env.limits);
  if (!loaded) return std::unexpected(problems::siteStore());
  importApplied out;
  sitebook& book = out.book;
  book = std::move(*loaded);

  std::unordered_map<std::string, std::size_t> saved;  // signature -> position; the last one counts
  for (std::size_t i = 0; i < book.sites.size(); ++i) saved[savedSignature(book.sites[i].profile)] = i;

  bool changed = false;
  for (bookmark& b : cleanBookmarks(localBookmarks, false, env.limits.bookmarks)) {
    if (book.localBookmarks.size() >= env.limits.bookmarks) break;
    const bool have = std::any_of(book.localBookmarks.begin(), book.localBookmarks.end(),
                                  [&](const bookmark& x) { return x.path == b.path; });
    if (have) continue;
    book.localBookmarks.push_back(std::move(b));
    changed = true;
  }

  siteImport collector(lim, env.limits.groups);
  for (const importedSite& s : sites) collector.add(s);

  for (importedSite& item : collector.imported()) {
    const std::string sig = item.profile.signature();
    if (auto at = saved.find(sig); at != saved.end()) {
      site& existing = book.sites[at->second];
      const bool merged = item.backup && mergeImported(existing, item, env.limits.bookmarks);
      changed = changed || merged;
      if (merged) {
        collector.skip(item.name, codes::importMerged,
                       "Already in Saved servers as \u201c" + existing.name +
                           "\u201d; its bookmarks, group and start folder were merged in",
                       named(existing.name));
      } else {
        collector.skip(item.name, codes::importAlreadySaved,
                       "Already in Saved servers as \u201c" + existing.name + "\u201d", named(existing.name));
      }
      continue;
    }
    if (book.sites.size() >= env.limits.sites) {
      collector.skip(item.name, codes::importListFull, "The server list is full");
      continue;
    }
    auto id = randomToken();
    if (!id) return std::unexpected(problems::siteStore());
    site s;
    s.id = std::move(*id);
    s.name = item.name;
    s.profile = item.profile;
    s.profile.key = importKeyFile(item.keyFile, item.profile);
    s.group = item.group;
    s.startPath = importStartPath(item.path);
    s.favorite = item.favorite;
    s.bookmarks = item.bookmarks;
    saved[sig] = book.sites.size();
    book.sites.push_back(std::move(s));
    out.imported.push_back(std::move(item));
    changed = true;
  }

  if (changed) {
    if (auto trouble = saveBook(env, book)) return std::unexpected(std::move(*trouble));
  }

  const auto kept = cleanBackupSyncProfiles(rows, sync, lim.syncProfiles);
  if (!kept.empty()) {
    if (sync.importRows) {
      auto [count, trouble] = sync.importRows(book, kept);
      out.syncProfilesImported = count;
      if (trouble) {
        trouble->warning = true;
        out.notice = std::move(trouble);
      }
    } else {
      out.notice = problems::syncProfileStore();
      out.notice->warning = true;
    }
  }
  out.skipped = std::move(collector.skipped());
  return out;
}

}  // namespace tarvolin
