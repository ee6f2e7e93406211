/*
 * Refuses an unfit pair before its texts are diffed: one function checks the kind and both paths
 * of the pair, the other builds the policy that each side is read under.
 */
#include "documents/text_compare.h"

#include "documents/problems.h"
#include "files/entry_checks.h"

namespace tarvolin {

snapshotPolicy diffRules(bool local, const diffLimits& lim) {
  snapshotPolicy p;
  p.stage = "Compare text";
  p.limit = lim.maxBytes;
  p.notFile = problems::diffNotFile;
  p.tooLarge = problems::diffTooLarge;
  // Only NUL is sought here: a header may end inside a UTF-8 character, so checkDiffText tests the
  // encoding on the whole text.
  p.headerCheck = [local](std::string_view header, std::int64_t) -> std::optional<problem> {
    if (header.find('\0') != header.npos) return problems::diffBinary(local);
    return std::nullopt;
  };
  return p;
}

std::optional<problem> checkDiffTarget(const diffTarget& target) {
  if (target.kind != itemKind::file) return problems::diffNotFile();
  for (const bool local : {true, false}) {
    entryFields fields;
    fields.path = local ? target.path : target.remotePath;
    fields.name = target.name;
    fields.kind = target.kind;
    entryCheck check = validateEntryChange(local, fields);
    if (check.issue) {
      check.issue->stage = "Compare text";
      return check.issue;
    }
  }
  return std::nullopt;
}

}  // namespace tarvolin
