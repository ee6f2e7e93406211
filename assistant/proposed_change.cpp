#include "assistant/proposed_change.h"

#include <algorithm>

#include "assistant/file_question.h"
#include "assistant/secrets.h"
#include "documents/text_diff.h"

namespace tarvolin {
namespace {

// The work limit of the line diff that decides which lines a proposal keeps.
constexpr std::int64_t ondriChangeDiffWork = 60000000;

}  // namespace

ondriMaskedText ondriChangeMask(std::string_view name, std::string_view text) {
  ondriMaskedText out;
  if (!secretsBlocked(name, text).empty()) {
    for (std::int64_t line = 1; line <= ondriLineCount(text); ++line) out.maskedLines.push_back(line);
    return out;
  }
  secretScan scan = scanSecrets(name, text);
  for (const secretFinding& f : scan.findings) out.maskedLines.push_back(f.line);
  const std::vector<std::string_view> before = ondriLines(text);
  const std::vector<std::string_view> after = ondriLines(scan.text);
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i)
    if (before[i] != after[i]) out.maskedLines.push_back(static_cast<std::int64_t>(i) + 1);
  std::sort(out.maskedLines.begin(), out.maskedLines.end());
  out.maskedLines.erase(std::unique(out.maskedLines.begin(), out.maskedLines.end()), out.maskedLines.end());
  out.masked = std::move(scan.text);
  return out;
}

bool ondriChangeTouchesSecrets(const context& ctx, std::string_view name, std::string_view current,
                               std::string_view proposal) {
  const ondriMaskedText mask = ondriChangeMask(name, current);
  const std::vector<std::string_view> left = splitLines(current);
  const std::vector<std::string_view> right = splitLines(proposal);
  auto flags = diffLines(ctx, left, right, ondriChangeDiffWork);
  if (!flags) return !mask.maskedLines.empty() || proposal.find(secretMask) != std::string_view::npos;
  for (std::int64_t line : mask.maskedLines) {
    const auto at = static_cast<std::size_t>(line - 1);
    if (at < flags->removed.size() && flags->removed[at]) return true;
  }
  for (std::size_t i = 0; i < right.size(); ++i)
    if (flags->added[i] && right[i].find(secretMask) != std::string_view::npos) return true;
  return false;
}

}  // namespace tarvolin
