/*
 * Judges an update plan request as a whole, returning the first problem found, and formats item
 * names for problem texts. The main check tests the request's own fields first, then runs one pass
 * over the names that builds an index from name to position, then one over the items that uses
 * this index to judge the order of folders and their contents. The confirmations and the account
 * come last. The order matters: the item pass takes names to be valid and unique, and the
 * confirmations need the sets it collects.
 */
#include "sync/plan.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "files/entry_checks.h"
#include "ftp/transfer_parse.h"
#include "sync/problems.h"

namespace tarvolin {
namespace {

// An empty digest passes, as digests are optional. Uppercase hex is refused because the run
// compares digests as plain text.
bool wellFormedDigest(const std::string& d) {
  if (d.empty()) return true;
  if (d.size() != 64) return false;
  for (char c : d)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The size must be known because the run matches files by it. The modified time is not required:
// the run skips that comparison when it is 0.
bool knownFile(const planSnapshot& s) {
  return s.kind == itemKind::file && s.sizeKnown && wellFormedDigest(s.sha256);
}
bool plainFolder(const planSnapshot& s) { return s.kind == itemKind::folder && s.sha256.empty(); }
bool zeroSnapshot(const planSnapshot& s) {
  return s.kind == itemKind::none && s.size == 0 && !s.sizeKnown && s.modified == 0 && s.sha256.empty();
}

bool knownAction(const std::string& a) {
  return a == "create-folder" || a == "create-file" || a == "replace" || a == "delete";
}

// Call only after knownAction has passed: an action that is none of the first three is judged as a
// delete. The run dereferences the target of replacements and deletions without testing it,
// relying on this check.
bool rightShape(const planItem& item) {
  if (item.action == "create-folder") return plainFolder(item.source) && !item.target;
  if (item.action == "create-file") return knownFile(item.source) && !item.target;
  if (item.action == "replace") return knownFile(item.source) && item.target && knownFile(*item.target);
  return zeroSnapshot(item.source) && item.target && (knownFile(*item.target) || plainFolder(*item.target));
}

// The confirmed list holds exactly the wanted names: as many, each once.
bool confirmsExactly(const std::vector<std::string>* confirmed,
                     const std::unordered_set<std::string>& wanted) {
  // A null list counts as empty, so it passes only when the plan has nothing of that kind to
  // confirm.
  static const std::vector<std::string> none;
  const auto& list = confirmed != nullptr ? *confirmed : none;
  if (list.size() != wanted.size()) return false;
  std::unordered_set<std::string> seen;
  // With equal sizes, wanted and unrepeated names prove both sets equal. For wanted {a, b}, the
  // list [a, a] has the right size but fails at the second a.
  for (const auto& n : list)
    if (!wanted.contains(n) || !seen.insert(n).second) return false;
  return true;
}

}  // namespace

bool validPlanName(std::string_view name, const planLimits& lim) {
  if (name.empty() || name.size() > lim.maxNameBytes || !validUTF8(name)) return false;
  std::size_t start = 0;
  while (true) {
    // A doubled or trailing slash yields an empty element for validFTPName to judge: "a//b" gives
    // "a", "" and "b".
    const auto slash = name.find('/', start);
    const auto element =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // This computer's own name rules: ":" and names such as "aux" are ordinary.
    if (!validFTPName(element)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool validPlanRoot(std::string_view root, bool local) {
  if (root.empty() || !validUTF8(root)) return false;
  return local ? validLocalFolderPath(root) : cleanServerPath(root);
}

std::string quoteName(std::string_view name) {
  if (!validUTF8(name) || name.size() > 200) return "an item";
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and be taken for control
    // characters below.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", c);
    } else if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
      // C1 controls: two bytes in UTF-8, shown as their code point.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(name[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string namesList(const std::vector<std::string>& names) {
  std::string out;
  // Twelve names give ten and " and 2 more". Names go in as they are, so any quoting is up to the
  // caller.
  const std::size_t shown = std::min<std::size_t>(names.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > shown) out += fmt::format(" and {} more", names.size() - shown);
  return out;
}

std::optional<problem> checkPlanRequest(const planRequest& req, const planLimits& lim) {
  using situation = problems::planCheck;
  if (req.plan == nullptr || !*req.plan) return problems::planInvalid(situation::noPlan);
  const updatePlan& plan = **req.plan;
  if (req.planId.empty() || req.planId.size() > lim.maxIdBytes || !validUTF8(req.planId))
    return problems::planInvalid(situation::planId);
  for (char c : req.planId)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return problems::planInvalid(situation::planId);
  if (plan.direction != transferDirection::upload && plan.direction != transferDirection::download)
    return problems::planInvalid(situation::direction);
  if (!validPlanRoot(plan.localRoot, true) || !validPlanRoot(plan.remoteRoot, false))
    return problems::planInvalid(situation::roots);
  if (plan.items.empty()) return problems::planInvalid(situation::noItems);
  if (plan.items.size() > lim.maxItems) return problems::planInvalid(situation::tooManyItems, lim.maxItems);

  // Must be complete before the item pass, since a deletion looks up ancestors that stand later in
  // the list.
  std::unordered_map<std::string, std::size_t> position;
  position.reserve(plan.items.size());
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const auto& name = plan.items[i].name;
    if (!validPlanName(name, lim)) return problems::planInvalid(situation::unsafeName, 0, quoteName(name));
    if (!position.emplace(name, i).second)
      return problems::planInvalid(situation::nameTwice, 0, quoteName(name));
  }

  bool deleting = false;
  std::unordered_set<std::string> replaced;
  std::unordered_set<std::string> deleted;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const planItem& item = plan.items[i];
    if (!knownAction(item.action))
      return problems::planInvalid(situation::unknownAction, 0, quoteName(item.name));
    if (!rightShape(item)) return problems::planInvalid(situation::wrongShape, 0, quoteName(item.name));
    const bool isDelete = item.action == "delete";
    if (!isDelete && deleting) return problems::planInvalid(situation::deletionNotLast);
    deleting = deleting || isDelete;
    // Walks up from the nearest ancestor: "a/b/c" looks up "a/b", then "a". An ancestor that is
    // not in the plan passes here; the run's precheck looks at it on the target.
    for (auto slash = item.name.rfind('/'); slash != std::string::npos && slash > 0;
         slash = item.name.rfind('/', slash - 1)) {
      const std::string ancestor = item.name.substr(0, slash);
      auto found = position.find(ancestor);
      if (found != position.end()) {
        const planItem& a = plan.items[found->second];
        // Contents go before their folder: deleting "a/b" at position 4 and "a" at 5 passes, the
        // reverse is refused. For creations and replacements the folder must come earlier instead.
        if (isDelete) {
          if (!(found->second > i && a.action == "delete" && a.target && a.target->kind == itemKind::folder))
            return problems::planInvalid(situation::deletedAncestor, 0, quoteName(item.name),
                                         quoteName(ancestor));
        } else if (!(found->second < i && a.action == "create-folder")) {
          return problems::planInvalid(situation::createdAncestor, 0, quoteName(ancestor),
                                       quoteName(item.name));
        }
      }
      if (slash == 0) break;
    }
    if (item.action == "replace") replaced.insert(item.name);
    if (isDelete) deleted.insert(item.name);
  }
  if (!confirmsExactly(req.confirmedReplace, replaced)) return problems::planUnconfirmed(false);
  if (!confirmsExactly(req.confirmedDelete, deleted)) return problems::planUnconfirmed(true);
  if (req.account == nullptr || req.account->protocolName() != "sftp") return problems::planUnavailable();
  return std::nullopt;
}

}  // namespace tarvolin
