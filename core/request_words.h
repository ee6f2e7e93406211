#pragma once
// The closed sets of words the page sends in requests and the stores keep,
// decoded once where the record is read, so the engine compares values, not
// texts. Each writes back the word it was read from (the queue store, the
// history and the page rely on them); a word the page may send wrongly is
// caught by a catch-all, so the action answers with its own problem.

#include <array>
#include <cstdint>

#include "core/fields.h"

namespace tarvolin {

// Which way a transfer goes. Empty and unknown directions are refused by the
// transfer and by the queue store, each with its own problem.
enum class transferDirection : std::uint8_t { none, upload, download, relay, other };
constexpr auto wordsOf(transferDirection) {
  using d = transferDirection;
  using w = fields::word<d>;
  return std::array{w{d::none, ""}, w{d::upload, "upload"}, w{d::download, "download"}, w{d::relay, "relay"},
                    w{d::other, "other", true}};
}

// The kind of item a request names, as its listing showed it. Empty means
// "file" where an action allows it; "other" (a link's broken target, a
// device, a pipe) and any unknown word are refused by each action.
enum class itemKind : std::uint8_t { none, file, folder, other };
constexpr auto wordsOf(itemKind) {
  using k = itemKind;
  using w = fields::word<k>;
  return std::array{w{k::none, ""}, w{k::file, "file"}, w{k::folder, "folder"}, w{k::other, "other", true}};
}
// Whether a request's kind names a file (empty counts as one).
constexpr bool namesFile(itemKind k) { return k == itemKind::none || k == itemKind::file; }

// What a copy does when its name is taken: empty and "rename" take a free
// copy name, "fail" keeps the own name and fails on it; another word is the
// copy's problem.
enum class conflictChoice : std::uint8_t { none, rename, fail, other };
constexpr auto wordsOf(conflictChoice) {
  using c = conflictChoice;
  using w = fields::word<c>;
  return std::array{w{c::none, ""}, w{c::rename, "rename"}, w{c::fail, "fail"}, w{c::other, "other", true}};
}

// The language of copy names: "da" gives Danish names, any other word English.
enum class copyLanguage : std::uint8_t { none, english, danish };
constexpr auto wordsOf(copyLanguage) {
  using l = copyLanguage;
  using w = fields::word<l>;
  return std::array{w{l::none, ""}, w{l::english, "en", true}, w{l::danish, "da"}};
}

// Which items of a folder a recursive permission change reaches: empty and
// "all" every one; another word is the change's problem.
enum class applyChoice : std::uint8_t { none, all, files, folders, other };
constexpr auto wordsOf(applyChoice) {
  using a = applyChoice;
  using w = fields::word<a>;
  return std::array{w{a::none, ""}, w{a::all, "all"}, w{a::files, "files"}, w{a::folders, "folders"},
                    w{a::other, "other", true}};
}

}  // namespace tarvolin
