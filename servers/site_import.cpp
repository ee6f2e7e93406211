/*
 * Turns the raw server records of an import into a checked list and a list of skips with reasons.
 * `add` checks the account, cleans the rest and refuses repeats and anything over the limit;
 * `skip` lists refusals until its list is full and then only counts them. `close` turns that count
 * into a last line, so it belongs after the last `add`. The file system is touched only to see
 * whether a key file exists.
 */
#include "servers/site_import.h"

#include <sys/stat.h>

#include <unordered_set>
#include <utility>

#include "core/text.h"
#include "servers/sites_rules.h"

namespace tarvolin {
namespace {

// Gives a view into the caller's text, which must outlive it. Inner slashes stay: "//a/b/" becomes
// "a/b".
std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// An SSH key path as an import may keep it, before it is looked up.
std::string keyPathText(std::string_view path) {
  // Only absolute paths pass; one that starts with "~" gives an empty result, as nothing is
  // expanded.
  std::string_view p = trimUnicodeSpace(path);
  if (p.empty() || p.front() != '/' || !cleanPathText(p)) return {};
  return std::string(p);
}

reasonDetail detailWithName(std::string name) {
  reasonDetail d;
  d.name = std::move(name);
  return d;
}

}  // namespace

std::string asciiUpper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string_view withoutByteOrderMark(std::string_view text) {
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Invalid bytes go first, so the cut works on valid text. The limit counts bytes, not characters.
std::string clipName(std::string_view text, std::size_t bytes) {
  return clipUTF8(withoutInvalidUTF8(text), bytes);
}

std::vector<bookmark> cleanBookmarks(const std::vector<bookmark>& list, bool remote, std::size_t most) {
  std::vector<bookmark> out;
  std::unordered_set<std::string> kept;
  for (const bookmark& b : list) {
    // Counts what was kept, so invalid and repeated entries use up no place.
    if (out.size() >= most) break;
    if (remote ? !validRemoteFolder(b.path) : !validLocalFolder(b.path)) continue;
    if (!kept.insert(b.path).second) continue;
    auto name = bookmarkName(b.name, b.path);
    // A name that is refused does not cost the bookmark; the path supplies another.
    if (!name) name = bookmarkName("", b.path);
    out.push_back(bookmark{b.path, name.value_or(std::string())});
  }
  return out;
}

std::string importKeyFile(std::string_view path, const profile& account) {
  if (account.protocolName() != "sftp") return {};
  std::string p = keyPathText(path);
  if (p.empty()) return {};
  struct stat st {};
  // `stat` follows symbolic links, so a link to a regular file counts as a key file and a folder
  // does not.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return p;
}

std::optional<std::int64_t> importPort(std::string_view text, std::int64_t fallback) {
  std::string_view t = trimUnicodeSpace(text);
  if (t.empty()) return fallback;
  std::int64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Checked at each digit so that a long number cannot overflow: "65536" stops here, while
    // "0022" gives 22.
    if (n > 65535) return std::nullopt;
  }
  if (n < 1 || n > 65535) return std::nullopt;
  return n;
}

// For an account that `checked` has refused already; the first cause found is the one reported.
skipReason invalidReason(const profile& given) {
  if (trimUnicodeSpace(given.host).empty())
    return {codes::importNoHost, "No server address is saved", std::nullopt};
  if (given.port < 1 || given.port > 65535)
    return {codes::importInvalidPort, std::string(invalidPortReason), std::nullopt};
  if (trimUnicodeSpace(given.user).empty())
    return {codes::importNoUser, "No username is saved", std::nullopt};
  profile plain;
  plain.protocol = given.protocol;
  plain.host = given.host;
  plain.port = given.port;
  plain.tls = given.tls;
  // With a plain user name in place, a refusal must lie in the rest, so the address is blamed;
  // otherwise it was the user name.
  plain.user = "user";
  if (plain.checked(false).second)
    return {codes::importInvalidHost, "The server address is not valid", std::nullopt};
  reasonDetail d;
  d.protocol = asciiUpper(given.protocolName());
  return {codes::importInvalidUser, "The username is not valid for " + d.protocol, d};
}

void siteImport::skip(std::string_view name, std::string_view code, std::string reason,
                      std::optional<reasonDetail> detail) {
  if (skipped_.size() >= lim_.listedSkips) {
    ++unlisted_;
    return;
  }
  skippedSite s;
  s.name = clipName(name, lim_.nameBytes);
  s.code = std::string(code);
  s.detail = std::move(detail);
  s.reason = std::move(reason);
  skipped_.push_back(std::move(s));
}

void siteImport::add(importedSite item) {
  const std::string label = item.name.empty() ? item.profile.host : item.name;
  // Cleared before the check, so neither can reach the result; the key comes from `keyFile` alone.
  item.profile.key.clear();
  item.profile.password.clear();
  auto [account, refused] = item.profile.checked(false);
  if (refused) {
    skipReason why = invalidReason(item.profile);
    skip(label, why.code, std::move(why.reason), std::move(why.detail));
    return;
  }

  importedSite out;
  out.name = clipName(trimUnicodeSpace(item.name), lim_.nameBytes);
  // A host may be longer than a saved server's name can be; the host itself stays whole.
  if (out.name.empty()) out.name = clipName(account.host, lim_.nameBytes);
  out.profile = std::move(account);
  out.folder = clipName(trimSlashes(trimUnicodeSpace(item.folder)), lim_.nameBytes);
  auto group = normalizeGroup(item.group, groups_);
  out.group = group && !group->empty() ? std::move(*group) : groupFromFolder(out.folder, groups_);
  out.bookmarks = cleanBookmarks(item.bookmarks, true);
  if (out.profile.protocolName() == "sftp") out.keyFile = keyPathText(item.keyFile);
  // The path is kept even when the file is absent, and the flag tells the two apart.
  out.keyMissing = !out.keyFile.empty() && importKeyFile(out.keyFile, out.profile).empty();
  out.path = std::move(item.path);
  out.favorite = item.favorite;
  out.backup = item.backup;
  out.noteCode = std::move(item.noteCode);
  out.note = std::move(item.note);

  // Looked up before the limit, so a repeat is called a duplicate even when the list is full.
  const std::string sig = out.profile.signature();
  if (auto first = seen_.find(sig); first != seen_.end()) {
    skip(label, codes::importDuplicate, "Same server and username as \u201c" + first->second + "\u201d",
         detailWithName(first->second));
    return;
  }
  if (imported_.size() >= lim_.servers) {
    reasonDetail d;
    d.count = static_cast<std::int64_t>(lim_.servers);
    skip(label, codes::importTooMany,
         "Tarvolin imports at most " + std::to_string(lim_.servers) + " servers at a time", d);
    return;
  }
  seen_.emplace(sig, out.name);
  imported_.push_back(std::move(out));
}

// Appends directly, because `skip` would only count the line once the list is full. The count is
// not reset, so a second call would add the line again.
void siteImport::close() {
  if (unlisted_ <= 0) return;
  skippedSite s;
  s.name = "\u2026";
  s.code = std::string(codes::importMoreSkipped);
  reasonDetail d;
  d.count = unlisted_;
  s.detail = d;
  s.reason = std::to_string(unlisted_) + " more servers were skipped";
  skipped_.push_back(std::move(s));
}

}  // namespace tarvolin
