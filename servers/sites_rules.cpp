/*
 * Cleans and checks group paths, folder paths and bookmark names before they enter the book.
 * normalizeGroup and bookmarkName refuse text that breaks a rule, while groupFromFolder repairs it
 * and passes the result through normalizeGroup, so both kinds of group end in the same form.
 * Limits count bytes, not letters.
 */
#include "servers/sites_rules.h"

#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "net/split.h"

namespace tarvolin {
namespace {

// The length of the UTF-8 character starting `s`, or 0 when it is malformed.
std::size_t characterAt(std::string_view s) {
  // Tries longer and longer prefixes: for C3 A6 the first byte alone is invalid, the two together
  // are valid, so the answer is 2.
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    if (validUTF8(s.substr(0, len))) return len;
  }
  return 0;
}

std::string withoutControlCharacters(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    std::size_t n = characterAt(s);
    // A malformed byte still counts as one, or the loop would never end.
    if (n == 0) n = 1;
    if (!hasControlCharacter(s.substr(0, n))) out.append(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += with;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string withoutInvalidUTF8(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    std::size_t n = characterAt(s);
    if (n == 0) {
      s.remove_prefix(1);
      continue;
    }
    out.append(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

std::string clipUTF8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // Back to the start of the character the limit falls in, never into it.
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // With 61 E2 82 AC and a limit of 3, cut goes from 3 back to 1, which leaves the single letter
  // "a".
  return std::string(text.substr(0, cut));
}

std::optional<std::string> normalizeGroup(std::string_view text, const groupLimits& lim) {
  if (!validUTF8(text)) return std::nullopt;
  std::vector<std::string> levels;
  for (std::string_view part : splitText(text, '/')) {
    std::string_view level = trimUnicodeSpace(part);
    if (level.empty()) continue;
    // Looks at the trimmed level, so a tab at its end is accepted and one inside it is not.
    if (hasControlCharacter(level)) return std::nullopt;
    levels.emplace_back(level);
  }
  std::string group = joined(levels, "/");
  if (levels.size() > lim.levels || group.size() > lim.bytes) return std::nullopt;
  return group;
}

std::string groupFromFolder(std::string_view text, const groupLimits& lim) {
  const std::string valid = withoutInvalidUTF8(text);
  std::vector<std::string> levels;
  for (std::string_view part : splitText(valid, '/')) {
    std::string level = withoutControlCharacters(trimUnicodeSpace(part));
    if (!level.empty()) levels.push_back(std::move(level));
  }
  // The zero check keeps lim.levels - 1 from wrapping round. With three levels "A/B/C/D" keeps A
  // and B and joins the rest to "C - D".
  if (lim.levels > 0 && levels.size() > lim.levels) {
    std::vector<std::string> rest(levels.begin() + static_cast<std::ptrdiff_t>(lim.levels - 1), levels.end());
    levels.resize(lim.levels - 1);
    levels.push_back(joined(rest, " - "));
  }
  // The cut can leave a slash or blank at the end, which normalizeGroup removes.
  return normalizeGroup(clipUTF8(joined(levels, "/"), lim.bytes), lim).value_or(std::string());
}

bool cleanPathText(std::string_view text) {
  return !text.empty() && text.size() <= pathTextBytes && validUTF8(text) && !hasControlCharacter(text);
}

bool validRemoteFolder(std::string_view text) {
  // cleanPathText goes first: it rules out the empty text, on which front() is undefined.
  return cleanPathText(text) && text.front() == '/' && cleanPath(text) == text;
}

bool validLocalFolder(std::string_view text) { return validRemoteFolder(text); }

std::string importStartPath(std::string_view text) {
  std::string_view t = trimUnicodeSpace(text);
  if (t.empty() || t.front() != '/' || !cleanPathText(t)) return {};
  std::string clean = cleanPath(t);
  return clean == "/" ? std::string() : clean;
}

std::optional<std::string> bookmarkName(std::string_view name, std::string_view folder) {
  std::string_view given = trimUnicodeSpace(name);
  if (!given.empty()) {
    if (given.size() > bookmarkNameBytes || !cleanPathText(given)) return std::nullopt;
    return std::string(given);
  }
  return baseName(folder);
}

}  // namespace tarvolin
