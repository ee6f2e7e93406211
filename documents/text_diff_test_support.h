#pragma once
// What a diff's hunks say, checked against the texts they were made of: used
// by the diff's tests and its fuzz target. Test-only.

#include <string>
#include <string_view>
#include <vector>

#include "documents/text_diff.h"

namespace tarvolin::testing {

inline std::string_view breakBytes(std::string_view name) {
  if (name == "CRLF") return "\r\n";
  if (name == "LF") return "\n";
  if (name == "CR") return "\r";
  return "";
}

// The server text the hunks make of the local text `a`, or "" with `ok`
// false when a hunk's "-" or " " line is not the local line it names, a
// number is out of place, or a count disagrees with its lines.
inline std::string applyHunks(std::string_view a, const textDiff& d, bool& ok) {
  ok = true;
  const std::vector<std::string_view> lines = splitLines(a);
  std::string out;
  std::size_t next = 0;  // the next local line not yet copied
  for (const diffHunk& h : d.hunks) {
    const std::size_t first = static_cast<std::size_t>(h.localCount > 0 ? h.localStart - 1 : h.localStart);
    if (first < next || first > lines.size()) return ok = false, "";
    for (; next < first; ++next) out += lines[next];
    std::int64_t local = 0, remote = 0;
    for (const diffLine& l : h.lines) {
      const std::string whole = l.text + std::string(breakBytes(l.eol));
      if (l.op != "+") {
        if (next >= lines.size() || lines[next] != whole || l.local != static_cast<std::int64_t>(next) + 1)
          return ok = false, "";
        ++next, ++local;
      }
      if (l.op != "-") {
        out += whole;
        ++remote;
      }
    }
    if (local != h.localCount || remote != h.remoteCount) return ok = false, "";
  }
  for (; next < lines.size(); ++next) out += lines[next];
  return out;
}

}  // namespace tarvolin::testing
