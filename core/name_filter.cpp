/*
 * Turns lists of name patterns into a job's filter and keeps the tally of what it leaves out. Raw
 * lists pass checkTransferFilters or checkJobExclude, which both rest on validTransferFilter;
 * transferFilterFor joins the accepted ones and has them compiled once. From then on skip compares
 * base names with the compiled patterns and hands hits to exclude, which remembers paths in seen_
 * so that repeated questions do not change the summary.
 */
#include "core/name_filter.h"

#include "core/paths.h"
#include "core/settings_store.h"
#include "core/text.h"

namespace tarvolin {
namespace {

// Later bytes of a UTF-8 character have the form 10xxxxxx: in "é" (C3 A9), A9 & 0xC0 gives 0x80,
// while C3 & 0xC0 gives 0xC0.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that begin a character. This is right only for valid UTF-8, so
// validTransferFilter checks the encoding first.
std::size_t characterCount(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += continuationByte(c) ? 0 : 1;
  return n;
}

// The pattern as a refusal's title shows it: cut at a character boundary.
std::string shownPattern(std::string_view pattern, const transferFilterLimits& lim) {
  if (pattern.size() <= lim.shownPatternBytes) return std::string(pattern);
  // pattern[cut] is the first byte dropped. With 39 letters and then "é", byte 40 is the second
  // half of "é", so the cut moves back to 39 and the character goes as a whole.
  std::size_t cut = lim.shownPatternBytes;
  while (cut > 0 && continuationByte(pattern[cut])) --cut;
  return std::string(pattern.substr(0, cut)) + "\u2026";
}

std::string_view withoutFolderMark(std::string_view pattern) {
  if (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
  return pattern;
}

}  // namespace

const std::vector<std::string>& defaultTransferFilters() {
  static const std::vector<std::string> defaults = {".git",      "node_modules", ".DS_Store",
                                                    "Thumbs.db", "*.tmp",        "*.swp"};
  return defaults;
}

bool validTransferFilter(std::string_view pattern, const transferFilterLimits& lim) {
  if (!validUTF8(pattern)) return false;
  // A trailing "/" is counted too, so 128 letters and a "/" make 129 characters and are refused.
  const std::size_t chars = characterCount(pattern);
  if (chars < 1 || chars > lim.patternCharacters) return false;
  if (pattern.find('\\') != pattern.npos) return false;
  if (hasControlCharacter(pattern) || pattern.find("\uFFFD") != pattern.npos) return false;
  // "logs//" leaves "logs/" and "/" leaves nothing, so both fail below. An inner "/" could not
  // match anyway, as skip compares base names only.
  const std::string_view glob = withoutFolderMark(pattern);
  if (glob.empty() || glob.find('/') != glob.npos) return false;
  return globPattern::compile(glob).has_value();
}

std::pair<std::vector<std::string>, std::optional<problem>> checkTransferFilters(
    const std::vector<std::string>& patterns, const transferFilterLimits& lim) {
  // The limit applies to the list as given, before repeats are dropped.
  if (patterns.size() > lim.storedPatterns)
    return {{}, problems::transferFilterLimit(situations::transferFilterLimit::stored, lim.storedPatterns)};
  std::vector<std::string> cleaned;
  for (const auto& raw : patterns) {
    const std::string_view p = trimSpace(raw);
    if (!validTransferFilter(p, lim)) return {{}, problems::transferFilterInvalid(shownPattern(p, lim))};
    bool repeated = false;
    for (const auto& kept : cleaned) repeated = repeated || kept == p;
    if (!repeated) cleaned.emplace_back(p);
  }
  return {std::move(cleaned), std::nullopt};
}

std::optional<problem> checkJobExclude(const std::vector<std::string>& patterns,
                                       const transferFilterLimits& lim) {
  if (patterns.size() > lim.jobPatterns)
    return problems::transferFilterLimit(situations::transferFilterLimit::job, lim.jobPatterns);
  for (const auto& p : patterns) {
    // A change in size shows white space at an end. The refusal then shows the pattern untrimmed.
    if (trimSpace(p).size() != p.size() || !validTransferFilter(p, lim))
      return problems::transferFilterInvalid(shownPattern(p, lim));
  }
  return std::nullopt;
}

transferFilterSettings storedTransferFilters(const std::string& settingsFolder) {
  transferFilterSettings s;
  s.enabled = true;
  s.patterns = defaultTransferFilters();
  storedFilters stored;
  // The defaults are already in s, so both early returns give them complete. The stored switch is
  // read only once the patterns have passed; a damaged list with enabled false therefore leaves
  // filtering on.
  if (!readSettingsKey(settingsFolder, transferFiltersKey, stored)) return s;
  auto [cleaned, refused] = checkTransferFilters(stored.patterns);
  if (refused) return s;
  s.enabled = stored.enabled;
  s.patterns = std::move(cleaned);
  return s;
}

result<std::optional<problem>> storeTransferFilters(const std::string& settingsFolder, bool enabled,
                                                    const std::vector<std::string>& patterns) {
  storedFilters stored;
  stored.enabled = enabled;
  // Nothing is checked here: the list must already have passed checkTransferFilters, or the next
  // storedTransferFilters refuses it and gives the defaults.
  stored.patterns = patterns;
  return writeSettingsKey(settingsFolder, transferFiltersKey, std::optional<storedFilters>(stored));
}

std::vector<filterPattern> compileFilterPatterns(const std::vector<std::string>& patterns) {
  std::vector<filterPattern> out;
  out.reserve(patterns.size());
  for (const auto& p : patterns) {
    // "build/" becomes the glob "build" with folderOnly set.
    auto glob = globPattern::compile(withoutFolderMark(p));
    if (!glob) continue;  // checked before; a malformed one can match nothing
    out.push_back({std::move(*glob), !p.empty() && p.back() == '/'});
  }
  return out;
}

bool matchFilterPatterns(const std::vector<filterPattern>& patterns, std::string_view name, bool isFolder) {
  for (const auto& p : patterns) {
    if (p.folderOnly && !isFolder) continue;
    if (p.glob.matches(name)) return true;
  }
  return false;
}

// Parent folders are not looked at: "build/" skips "src/build" but not "src/build/a.c", which is
// why the caller must not enter a skipped folder. An empty path is never skipped.
bool transferFilter::skip(std::string_view relative, bool isFolder, const transferFilterLimits& lim) {
  if (relative.empty()) return false;
  if (!matchFilterPatterns(patterns, baseName(relative), isFolder)) return false;
  exclude(relative, isFolder, lim);
  return true;
}

void transferFilter::exclude(std::string_view relative, bool isFolder, const transferFilterLimits& lim) {
  // The path alone is the key, without the folder mark. Once items is full, count still goes up
  // for new paths.
  if (seen_.contains(relative)) return;
  seen_.emplace(relative);
  ++excluded.count;
  if (excluded.items.size() < lim.excludedItems) {
    std::string item(relative);
    if (isFolder) item += '/';
    excluded.items.push_back(std::move(item));
  }
}

std::optional<transferFilter> transferFilterFor(const std::string& settingsFolder, bool noFilters,
                                                const std::vector<std::string>& jobExclude,
                                                const std::vector<std::string>& jobInclude) {
  std::vector<std::string> exclusions;
  if (!noFilters) {
    transferFilterSettings stored = storedTransferFilters(settingsFolder);
    if (stored.enabled) exclusions = std::move(stored.patterns);
  }
  // checkJobExclude gives a problem on refusal, so the negation means the list is accepted.
  if (!jobExclude.empty() && !checkJobExclude(jobExclude))
    exclusions.insert(exclusions.end(), jobExclude.begin(), jobExclude.end());
  std::vector<std::string> inclusions;
  if (!jobInclude.empty() && !checkJobExclude(jobInclude)) inclusions = jobInclude;
  if (exclusions.empty() && inclusions.empty()) return std::nullopt;
  transferFilter f;
  f.patterns = compileFilterPatterns(exclusions);
  f.include = compileFilterPatterns(inclusions);
  return f;
}

}  // namespace tarvolin
