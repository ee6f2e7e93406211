/*
 * Prepares one text file for a question to the assistant: it is checked for secrets, scanned, and
 * cut to a size limit. `ondriFilePrepare` runs the steps in order: block by path, read under
 * `ondriFilePolicy`, refuse binary data, block by content, scan, then cut with `ondriExcerpt`. A
 * blocked file comes back as a result with a reason and no text, whereas a read, binary or range
 * failure comes back as a problem. The cutting works in bytes but keeps to whole lines where it
 * can.
 */
#include "assistant/file_question.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>

#include "assistant/literal_search.h"
#include "assistant/problems.h"
#include "core/digest.h"
#include "core/paths.h"
#include "core/text.h"

namespace tarvolin {
namespace {

constexpr std::string_view ondriStage = "Ask Ondri about a file";

// The start of the character that holds byte `at` of `text` (a UTF-8
// continuation byte is never a place to cut).
std::size_t charStartAt(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  // With the bytes 61 C3 A9 a cut at 2 falls inside a character and moves back to 1; a cut at 3,
  // the text's end, stays.
  return at;
}
std::size_t charStartFrom(std::string_view text, std::size_t at) {
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  // In the same bytes a cut at 2 moves on to 3. Heads round down and tails round up, so neither
  // grows past its budget.
  return at;
}

// Indexes count from zero and `to` is not included. The lines still carry their line feeds, so
// nothing is put between them.
std::string joinLines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += lines[i];
  return out;
}

void dropOneLF(std::string& s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
}

}  // namespace

// Returns views into `text`, which must outlive them. Each line keeps its line feed, and a final
// one opens no further line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string_view> ondriLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Must agree with the number of lines `ondriLines` returns, but builds no list. For "a\nb\n" the
// last line feed is left off, one remains, and the count is 2; "\n" alone is one line.
std::int64_t ondriLineCount(std::string_view text) {
  if (text.empty()) return 0;
  const std::string_view body = text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
  return static_cast<std::int64_t>(countByte(body, '\n')) + 1;
}

std::string ondriLanguage(std::string_view name) {
  const std::string lower = asciiLower(baseName(name));
  // Whole names are tried before the extension, which would mislead here: "nginx.conf" would
  // become "conf", and ".gitignore" would fall through to "text".
  if (lower == ".htaccess") return "htaccess";
  if (lower == "nginx.conf" || lower.ends_with(".nginx")) return "nginx";
  if (lower == ".env.example" || lower == ".env.sample" || lower == ".env.dist") return "env-example";
  if (lower == ".gitignore" || lower == ".dockerignore" || lower == ".npmrc" || lower == ".editorconfig")
    return "ini";
  if (lower == "gemfile" || lower == "rakefile" || lower == "vagrantfile") return "rb";
  const std::size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return "text";
  // A view into `lower`, which lives to the end of the function. A name ending in a dot gives an
  // empty extension, which no row holds.
  const std::string_view ext = std::string_view(lower).substr(dot + 1);
  struct row {
    std::string_view label;
    std::initializer_list<std::string_view> exts;
  };
  static const row table[] = {
      {"js", {"js", "mjs", "cjs", "jsx"}},
      {"ts", {"ts", "tsx", "mts"}},
      {"py", {"py", "pyw"}},
      {"rb", {"rb"}},
      {"go", {"go"}},
      {"rs", {"rs"}},
      {"java", {"java"}},
      {"php", {"php", "phtml"}},
      {"sql", {"sql"}},
      {"sh", {"sh", "bash", "zsh"}},
      {"html", {"html", "htm", "xhtml", "vue", "svelte", "twig", "erb", "ejs", "hbs"}},
      {"css", {"css", "scss", "sass", "less"}},
      {"json", {"json", "jsonc", "json5"}},
      {"xml", {"xml", "svg", "plist"}},
      {"yaml", {"yml", "yaml"}},
      {"toml", {"toml"}},
      {"ini", {"ini", "cfg", "properties"}},
      {"conf", {"conf"}},
      {"md", {"md", "markdown"}},
      {"csv", {"csv", "tsv"}},
      {"log", {"log"}},
      {"text", {"txt"}},
  };
  for (const row& r : table)
    if (std::find(r.exts.begin(), r.exts.end(), ext) != r.exts.end()) return std::string(r.label);
  return "text";
}

std::expected<ondriExcerptResult, problem> ondriExcerpt(std::string_view text, std::int64_t limit,
                                                        const std::optional<ondriLineRange>& range) {
  // What is left for file text once the marker is counted. It gives 0 instead of wrapping round
  // when the limit is no larger than the marker.
  const auto budget = [&](std::size_t marker) {
    return limit > static_cast<std::int64_t>(marker) ? static_cast<std::size_t>(limit) - marker : 0;
  };
  ondriExcerptResult out;
  if (range) {
    const std::vector<std::string_view> lines = ondriLines(text);
    if (range->from < 1 || range->to < range->from) return std::unexpected(problems::ondriFileRange());
    // An empty text has no lines, so even the range 1 to 1 is refused.
    if (range->from > static_cast<std::int64_t>(lines.size()))
      return std::unexpected(problems::ondriFileRange());
    const auto from = static_cast<std::size_t>(range->from);
    const std::size_t to = std::min(static_cast<std::size_t>(range->to), lines.size());
    std::string part = joinLines(lines, from - 1, to);
    if (static_cast<std::int64_t>(part.size()) <= limit) {
      // A range that fits is still marked as truncated unless it covers the whole text.
      out.truncated = !(from == 1 && to == lines.size());
      out.text = std::move(part);
      out.range = ondriLineRange{static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)};
      return out;
    }
    const std::string marker = "\n[\u2026 Tarvolin: the rest of lines " + std::to_string(from) + "\u2013" +
                               std::to_string(to) + " is left out \u2026]\n";
    const std::size_t room = budget(marker.size());
    std::string kept;
    // Takes whole lines as long as they fit.
    for (std::size_t i = from - 1; i < to && kept.size() + lines[i].size() <= room; ++i) kept += lines[i];
    // When not even the first line fits, part of it is kept, cut where a character begins.
    if (kept.empty()) kept = part.substr(0, charStartAt(part, std::min(room, part.size())));
    out.range = ondriLineRange{range->from, range->from - 1 + ondriLineCount(kept)};
    // The marker begins with a line feed of its own, so keeping this one would show an empty line.
    dropOneLF(kept);
    out.text = kept + marker;
    out.truncated = true;
    return out;
  }
  if (static_cast<std::int64_t>(text.size()) <= limit) {
    out.text = std::string(text);
    return out;
  }
  // Only the lines of the head and the tail are walked: a text cut here is
  // large, and the lines in the middle matter only by their count.
  const auto n = static_cast<std::size_t>(ondriLineCount(text));
  // Measures the marker with two zeros in place of the line numbers, which aren't known yet; the
  // 16 bytes held back below leave space for longer ones.
  const std::size_t m =
      ("\n[\u2026 Tarvolin: lines 0\u20130 of " + std::to_string(n) + " are left out \u2026]\n").size();
  const std::size_t left = budget(m);
  // The head gets three quarters of what remains after the 16 spare bytes, the tail the rest. With
  // 416 bytes left, the head has (1248 - 48) / 4 = 300 and the tail 416 - 300 - 16 = 100.
  const std::size_t headBudget = 3 * left >= 48 ? (3 * left - 48) / 4 : 0;
  const std::size_t tailBudget = left > headBudget + 16 ? left - headBudget - 16 : 0;
  std::size_t headLines = 0;
  std::size_t headBytes = 0;
  while (headLines < n) {
    const std::size_t lf = text.find('\n', headBytes);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    // The line that would go over the budget is left out whole, and `headBytes` stays at the end
    // of the line before it.
    if (end > headBudget) break;
    headBytes = end;
    ++headLines;
  }
  std::size_t tailLines = 0;
  std::size_t tailBytes = 0;
  // Stops where the head's lines begin, so no line is shown twice.
  while (n - tailLines > headLines) {
    // The line before the tail ends at its LF (or at the text's end) and
    // begins after the LF before that one.
    const std::size_t end = text.size() - tailBytes;
    // The search starts at `end - 2` to step over the line's own line feed. In "a\nbb\n" the end
    // is 5, the search from 3 finds the one at 1, and the line starts at 2. Below 2 the
    // subtraction would wrap round.
    const std::size_t lf = end >= 2 ? text.rfind('\n', end - 2) : std::string_view::npos;
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    if (end - start + tailBytes > tailBudget) break;
    tailBytes = text.size() - start;
    ++tailLines;
  }
  out.truncated = true;
  if (headLines > 0 && tailLines > 0) {
    std::string head(text.substr(0, headBytes));
    dropOneLF(head);
    out.text = head + "\n[\u2026 Tarvolin: lines " + std::to_string(headLines + 1) + "\u2013" +
               std::to_string(n - tailLines) + " of " + std::to_string(n) + " are left out \u2026]\n" +
               std::string(text.substr(text.size() - tailBytes));
    return out;
  }
  // Reached when a side holds no whole line, as in a file that is one long line. The line counts
  // are set aside and the same budgets are spent as bytes.
  const std::size_t headEnd = charStartAt(text, std::min(headBudget, text.size()));
  // The tail never starts before the head's end, so the byte count in the marker can't go below
  // zero.
  const std::size_t tailStart =
      charStartFrom(text, std::max(headEnd, text.size() - std::min(tailBudget, text.size())));
  out.text = std::string(text.substr(0, headEnd)) +
             "\n[\u2026 Tarvolin: " + std::to_string(tailStart - headEnd) +
             " bytes in the middle are left out \u2026]\n" + std::string(text.substr(tailStart));
  return out;
}

snapshotPolicy ondriFilePolicy(const ondriFileLimits& lim) {
  snapshotPolicy p;
  p.stage = std::string(ondriStage);
  p.limit = lim.readBytes;
  p.notFile = [] { return problems::ondriFileNotFile(); };
  p.tooLarge = [] { return problems::ondriFileTooLarge(); };
  // Sees only the header it is given, so `ondriFilePrepare` looks for zero bytes again in the
  // whole content.
  p.headerCheck = [](std::string_view header, std::int64_t) -> std::optional<problem> {
    if (header.find('\0') != std::string_view::npos) return problems::ondriFileBinary();
    return std::nullopt;
  };
  return p;
}

std::expected<ondriFile, problem> ondriFilePrepare(std::string_view where, std::string_view name,
                                                   const ondriFileReader& read,
                                                   const std::optional<ondriLineRange>& range,
                                                   const ondriFileLimits& lim) {
  ondriFile out;
  out.name = std::string(name);
  out.language = ondriLanguage(name);
  out.limit = lim.excerptBytes;
  // The folder counts too: a key in an .ssh folder is a store whatever its name.
  const std::string store = joinPath(where, name);
  // Asked before `read` is called, so a file blocked by its path alone is never read here.
  if (std::string kind = secretsBlocked(store, ""); !kind.empty()) {
    out.blocked = true;
    out.reason = std::move(kind);
    return out;
  }
  auto bytes = read(ondriFilePolicy(lim));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->find('\0') != std::string::npos || !validUTF8(*bytes))
    return std::unexpected(problems::ondriFileBinary());
  // The size counts the bytes as read, including a byte order mark that is left out of the text
  // below.
  out.size = static_cast<std::int64_t>(bytes->size());
  // The version's hash takes about as long as the scan, and neither needs
  // the other: it is made on a thread of its own meanwhile (or here, when no
  // thread can be had), and always waited for before the answer.
  std::future<std::string> hashing;
  try {
    // The task holds `bytes` by reference, so they must stay unchanged until it is done. `hashing`
    // is declared after `bytes` and destroyed first, and the destructor of a future from
    // `std::async` waits for its thread, so this holds even if the scan throws.
    hashing = std::async(std::launch::async, [&bytes] { return sha256Hex(*bytes); });
  } catch (const std::system_error&) {
    // A deferred task runs inside `get`, on the calling thread.
    hashing = std::async(std::launch::deferred, [&bytes] { return sha256Hex(*bytes); });
  }
  std::string_view text = *bytes;
  // Only the view moves past the byte order mark; the hash still covers the bytes as they were
  // read.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // The second check has the content too, and catches what the path did not give away.
  if (std::string kind = secretsBlocked(store, text); !kind.empty()) {
    out.sha256 = hashing.get();
    out.blocked = true;
    out.reason = std::move(kind);
    return out;
  }
  // The scan sees the whole text before it is cut, so a secret lying across a cut is not missed
  // for being split.
  secretScan scan = scanSecrets(name, text);
  out.sha256 = hashing.get();
  out.findings = std::move(scan.findings);
  // Lines are counted in the scan's text, the same text the excerpt is taken from, so line numbers
  // and ranges agree.
  out.lines = ondriLineCount(scan.text);
  auto excerpt = ondriExcerpt(scan.text, lim.excerptBytes, range);
  if (!excerpt) return std::unexpected(std::move(excerpt.error()));
  out.text = std::move(excerpt->text);
  out.truncated = excerpt->truncated;
  out.range = std::move(excerpt->range);
  return out;
}

}  // namespace tarvolin
