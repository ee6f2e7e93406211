#pragma once
// The secrets scanner: what decides that a text may be shown to the assistant.
// `secretsBlocked` names the credential stores that are never read at all;
// `scanSecrets` replaces every secret it finds in a text by the mask and says
// which kind it hid on which line, never the value. Both are pure functions of
// a name and a text: no input or output, no state beyond tables built once, so
// any number of request threads scan at once without locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"

namespace tarvolin {

// Four U+2022 BULLET characters: what stands for a hidden secret everywhere
// (the page's preview, the change checks, and the placeholder test that keeps
// an already masked text from being masked again).
inline constexpr std::string_view secretMask = "\u2022\u2022\u2022\u2022";

// One place to mask, in byte offsets of the UTF-8 text ([start, end)).
struct secretSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t keep = 0;  // leading bytes left visible (token prefixes)
  int prio = 5;          // 0 strongest: names a merged span
  std::string_view kind;
};

// One hidden secret: its kind and the 1-based line on which it begins.
#define TARVOLIN_SECRET_FINDING_FIELDS(X) \
  X(std::string, type, always)            \
  X(std::int64_t, line, always)
struct secretFinding {
  TARVOLIN_FIELDS(secretFinding, TARVOLIN_SECRET_FINDING_FIELDS)
  bool operator==(const secretFinding&) const = default;
};

struct secretScan {
  std::string text;
  std::vector<secretFinding> findings;
};

// The kind of credential store `name` is ("env", "private-key",
// "certificate-store", "ssh-key", "netrc", "credentials", "npmrc"), or empty
// when the file may be read. `name` may be a path: the folder it sits in also
// counts (a key in an .ssh folder, .docker/config.json, .kube/config). Callers
// ask once with an empty text before reading and again with the text, since
// some stores are known only by what they hold.
std::string secretsBlocked(std::string_view name, std::string_view text);

// How a scan finds the lines worth a closer look: by one search of the whole
// text for the words and token prefixes that every line-bound finding holds,
// passing over the lines without any, or by looking at every byte of every
// line. Both find exactly the same; the second is the slow reference that
// the first is tested against.
enum class secretLookup { prefiltered, everyLine };

// How a large text is cut into parts at line breaks, each part searched and
// its lines looked at on a thread of its own while the calling thread takes
// the first. The findings are the same however it is cut: no source but the
// key blocks reaches over a line break, and those are found over the whole
// text.
struct secretScanLimits {
  std::size_t partBytes = 1 << 20;  // the least a part holds: a smaller text is one part
  std::size_t parts = 4;            // the most threads one scan uses, the caller's among them
};

// `text` with every secret masked, and the findings in the order of their
// places. `name` (a path is allowed) decides the file's kind: code, lock file,
// JSON. Text that already holds the mask is left as it is, so scanning a
// masked text again changes nothing. When no thread can be had, the parts
// are looked at one after another on the calling thread.
secretScan scanSecrets(std::string_view name, std::string_view text,
                       secretLookup lookup = secretLookup::prefiltered, const secretScanLimits& lim = {});

// The places `scanSecrets` would mask, before merging.
std::vector<secretSpan> findSecretSpans(std::string_view name, std::string_view text,
                                        secretLookup lookup = secretLookup::prefiltered,
                                        const secretScanLimits& lim = {});

// Merges overlapping spans (the lowest prio names the merged one) and writes
// the mask: one mask per run of hidden characters on a line, line breaks kept.
secretScan secretApply(std::string_view text, std::vector<secretSpan> spans);

// The tests of one value that the sources share.
bool secretPlaceholder(std::string_view value);
bool secretExpression(std::string_view value);
bool secretProse(std::string_view value);
bool secretRandom(std::string_view value);
bool secretHighEntropy(std::string_view value);

// A key name's words (dbPassword: db, password; APIKey: api, key), lower-cased.
std::vector<std::string> secretSplit(std::string_view name);
std::string_view secretWordRoot(std::string_view word);

struct secretNameKind {
  std::string_view kind;    // empty: the name says nothing about secrets
  bool onlyRandom = false;  // "high-entropy": counts only for a random-looking value
};
secretNameKind secretKeyKind(std::string_view name);

// The value that starts at `pos` after an assignment: a quoted one (without its
// quotes), or in other than code mode the rest of the line up to a comment.
struct secretValueAt {
  std::size_t start = 0;
  std::size_t end = 0;
  bool quoted = false;
};
std::optional<secretValueAt> secretValue(std::string_view text, std::size_t pos, bool codeMode,
                                         bool jsonMode);

}  // namespace tarvolin
