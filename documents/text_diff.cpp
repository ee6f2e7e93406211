/*
 * Turns two texts into hunks or a verdict. compareText checks sizes, content and line counts,
 * settles the cheap verdicts on the whole texts, and then calls diffLines. There each distinct
 * line becomes a number, and a differ splits the ranges recursively and marks lines as removed or
 * added. buildHunks replays those marks over both line lists and copies the changed stretches out.
 * The line views point into the caller's texts, which must stay alive until the hunks are built;
 * the result owns its strings.
 */
#include "documents/text_diff.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/text.h"
#include "documents/problems.h"
#include "documents/text_codec.h"

namespace tarvolin {
namespace {

// One diff's state: both texts as line numbers, the flags it marks, and the
// work counter that every middle-snake search of this diff shares.
class differ {
 public:
  // A block below 1 is raised to 1, since step divides by it. The flags start as unchanged, so
  // only differences need marking.
  differ(const context& ctx, std::vector<int> a, std::vector<int> b, std::int64_t limit, std::int64_t block)
      : ctx_(ctx),
        a_(std::move(a)),
        b_(std::move(b)),
        limit_(limit),
        block_(std::max<std::int64_t>(block, 1)) {
    flags_.removed.assign(a_.size(), false);
    flags_.added.assign(b_.size(), false);
  }

  std::expected<diffFlags, diffError> run() {
    // Looked at here because a small diff may end before its work reaches the first block, and
    // step would then never ask.
    if (ctx_.done()) return std::unexpected(diffError::cancelled);
    compare(0, static_cast<std::int64_t>(a_.size()), 0, static_cast<std::int64_t>(b_.size()));
    if (error_) return std::unexpected(*error_);
    return std::move(flags_);
  }

 private:
  struct point {
    std::int64_t x = 0, y = 0;
  };

  // Charges n units and tells whether to go on. The first error sticks: later calls return false,
  // which unwinds the recursion. The limit is tested before the stop, so work past the limit
  // reports tooDifferent even when the context has stopped too.
  bool step(std::int64_t n) {
    if (error_) return false;
    work_ += n;
    if (work_ > limit_) {
      error_ = diffError::tooDifferent;
    } else if (work_ >= nextLook_) {
      // The next multiple of block_ above work_: with blocks of 16384 and work_ at 40000 it is
      // 49152, so one large charge causes one look, not several.
      nextLook_ = (work_ / block_ + 1) * block_;
      if (ctx_.done()) error_ = diffError::cancelled;
    }
    return !error_;
  }

  void markAll(std::int64_t aLo, std::int64_t aHi, std::int64_t bLo, std::int64_t bHi) {
    for (std::int64_t i = aLo; i < aHi; ++i) flags_.removed[static_cast<std::size_t>(i)] = true;
    for (std::int64_t j = bLo; j < bHi; ++j) flags_.added[static_cast<std::size_t>(j)] = true;
  }

  int lineA(std::int64_t i) const { return a_[static_cast<std::size_t>(i)]; }
  int lineB(std::int64_t j) const { return b_[static_cast<std::size_t>(j)]; }

  // Marks the differences between a[aLo, aHi) and b[bLo, bHi). Equal ends are trimmed and stay
  // unmarked; the rest is split at a meeting point, the first part by recursion and the second by
  // another turn of the loop.
  void compare(std::int64_t aLo, std::int64_t aHi, std::int64_t bLo, std::int64_t bHi) {
    while (!error_) {
      while (aLo < aHi && bLo < bHi && lineA(aLo) == lineB(bLo)) ++aLo, ++bLo;
      while (aLo < aHi && bLo < bHi && lineA(aHi - 1) == lineB(bHi - 1)) --aHi, --bHi;
      if (aLo == aHi || bLo == bHi) {
        markAll(aLo, aHi, bLo, bHi);
        return;
      }
      const std::optional<point> mid = middleSnake(aLo, aHi, bLo, bHi);
      if (!mid) return;
      // A split at a corner gives the same range back as one of its parts and would never end, so
      // the range is marked whole.
      if ((mid->x == aLo && mid->y == bLo) || (mid->x == aHi && mid->y == bHi)) {
        markAll(aLo, aHi, bLo, bHi);
        return;
      }
      compare(aLo, mid->x, bLo, mid->y);
      aLo = mid->x;
      bLo = mid->y;
    }
  }

  // Where a forward and a reverse furthest-reaching path of the range meet;
  // nothing when the work ran out (an error is recorded) or no meeting was
  // found (the whole range is marked).
  std::optional<point> middleSnake(std::int64_t aLo, std::int64_t aHi, std::int64_t bLo, std::int64_t bHi) {
    const std::int64_t n = aHi - aLo, m = bHi - bLo;
    // Each direction covers about half of the edits. For n = 3 and m = 2, dMax is 3, delta is 1
    // and the arrays hold 8 entries.
    const std::int64_t dMax = (n + m + 1) / 2;
    const std::int64_t delta = n - m;
    // delta may be negative, and the remainder of a negative number is too.
    const bool front = (delta & 1) != 0;
    // Diagonal k = x - y lives at index dMax + k. As k stays between -dMax and dMax, both
    // exclusive, idx - 1 and idx + 1 stay in bounds. An entry of -1 is a diagonal not reached yet.
    const std::int64_t size = 2 * dMax + 2;
    forward_.assign(static_cast<std::size_t>(size), -1);
    reverse_.assign(static_cast<std::size_t>(size), -1);
    auto at = [](std::vector<std::int64_t>& v, std::int64_t i) -> std::int64_t& {
      return v[static_cast<std::size_t>(i)];
    };
    // A seed on diagonal 1: round 0 takes its x from idx + 1 and so starts at 0.
    at(forward_, dMax + 1) = 0;
    at(reverse_, dMax + 1) = 0;
    std::int64_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (std::int64_t d = 0; d < dMax; ++d) {
      if (!step(2 * d + 2)) return std::nullopt;
      // A path of d edits ends on a diagonal of the same parity as d, hence the steps of 2.
      // k1start and k1end drop diagonals that have left the range.
      for (std::int64_t k = -d + k1start; k <= d - k1end; k += 2) {
        const std::int64_t idx = dMax + k;
        // The path comes from k + 1 by adding a line of b (x stays) or from k - 1 by removing a
        // line of a (x grows by 1), whichever reaches further.
        std::int64_t x = (k == -d || (k != d && at(forward_, idx - 1) < at(forward_, idx + 1)))
                             ? at(forward_, idx + 1)
                             : at(forward_, idx - 1) + 1;
        std::int64_t y = x - k;
        const std::int64_t x0 = x;
        while (x < n && y < m && lineA(aLo + x) == lineB(bLo + y)) ++x, ++y;
        if (x != x0 && !step(x - x0)) return std::nullopt;
        at(forward_, idx) = x;
        if (x > n) {
          k1end += 2;
        } else if (y > m) {
          k1start += 2;
        } else if (front) {
          // Reverse x counts from the end, so its diagonal delta - k is this same diagonal, and
          // the paths overlap once both x values sum to at least n. An odd delta is tested in this
          // pass, an even one in the reverse pass.
          const std::int64_t mirrored = dMax + delta - k;
          if (mirrored >= 0 && mirrored < size && at(reverse_, mirrored) != -1 &&
              x >= n - at(reverse_, mirrored))
            return point{aLo + x, bLo + y};
        }
      }
      for (std::int64_t k = -d + k2start; k <= d - k2end; k += 2) {
        const std::int64_t idx = dMax + k;
        std::int64_t x = (k == -d || (k != d && at(reverse_, idx - 1) < at(reverse_, idx + 1)))
                             ? at(reverse_, idx + 1)
                             : at(reverse_, idx - 1) + 1;
        std::int64_t y = x - k;
        const std::int64_t x0 = x;
        while (x < n && y < m && lineA(aLo + n - x - 1) == lineB(bLo + m - y - 1)) ++x, ++y;
        if (x != x0 && !step(x - x0)) return std::nullopt;
        at(reverse_, idx) = x;
        if (x > n) {
          k2end += 2;
        } else if (y > m) {
          k2start += 2;
        } else if (!front) {
          const std::int64_t mirrored = dMax + delta - k;
          if (mirrored >= 0 && mirrored < size) {
            // The point is given in forward coordinates: y is f minus its diagonal, delta - k.
            const std::int64_t f = at(forward_, mirrored);
            if (f != -1 && f >= n - x) return point{aLo + f, bLo + f - delta + k};
          }
        }
      }
    }
    // One line against a different one ends here: dMax is 1, round 0 leaves both paths at x = 0,
    // and their sum is below n = 1.
    markAll(aLo, aHi, bLo, bHi);
    return std::nullopt;
  }

  const context& ctx_;
  std::vector<int> a_, b_;
  std::int64_t limit_;
  std::int64_t block_;
  std::int64_t work_ = 0;
  // Relies on block_ being declared above, as members are initialised in order of declaration.
  std::int64_t nextLook_ = block_;
  std::optional<diffError> error_;
  diffFlags flags_;
  // Reused by every search of this diff; each search sizes them once.
  std::vector<std::int64_t> forward_, reverse_;
};

struct operation {
  char kind = ' ';
  // Zero-based positions on both sides before the operation, kept even for the side that lacks the
  // line, because hunk starts are taken from them.
  std::int64_t local = 0, remote = 0;
};

}  // namespace

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::pair<std::string_view, std::string_view> lineBreak(std::string_view line) {
  // CRLF goes first: the LF test would match it too and leave the \r in the text.
  if (line.ends_with("\r\n")) return {line.substr(0, line.size() - 2), "CRLF"};
  if (line.ends_with('\n')) return {line.substr(0, line.size() - 1), "LF"};
  if (line.ends_with('\r')) return {line.substr(0, line.size() - 1), "CR"};
  return {line, ""};
}

std::string fileEOL(const std::vector<std::string_view>& lines) {
  std::string_view seen;
  for (std::string_view line : lines) {
    const std::string_view name = lineBreak(line).second;
    if (name.empty()) continue;
    if (seen.empty())
      seen = name;
    else if (seen != name)
      return "Mixed";
  }
  return seen.empty() ? "None" : std::string(seen);
}

std::string_view trimFinalBreak(std::string_view text) {
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n') || text.ends_with('\r')) return text.substr(0, text.size() - 1);
  return text;
}

std::expected<diffFlags, diffError> diffLines(const context& ctx, const std::vector<std::string_view>& a,
                                              const std::vector<std::string_view>& b, std::int64_t workLimit,
                                              std::int64_t cancelEvery) {
  // Both sides share the map, so equal numbers mean equal lines, breaks included. A known line
  // keeps its number and a new one gets the map's size: a, b, a become 0, 1, 0.
  std::unordered_map<std::string_view, int> numbers;
  numbers.reserve(a.size() + b.size());
  auto number = [&](const std::vector<std::string_view>& lines) {
    std::vector<int> out;
    out.reserve(lines.size());
    for (std::string_view line : lines)
      out.push_back(numbers.try_emplace(line, static_cast<int>(numbers.size())).first->second);
    return out;
  };
  std::vector<int> na = number(a);
  std::vector<int> nb = number(b);
  return differ(ctx, std::move(na), std::move(nb), workLimit, cancelEvery).run();
}

builtHunks buildHunks(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                      const diffFlags& flags, std::int64_t context) {
  std::vector<operation> ops;
  ops.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  // Each turn uses up a line of at least one side, so the loop ends. Lines beyond the end of the
  // flags count as unmarked.
  while (i < a.size() || j < b.size()) {
    const auto here = operation{' ', static_cast<std::int64_t>(i), static_cast<std::int64_t>(j)};
    if (i < a.size() && i < flags.removed.size() && flags.removed[i]) {
      ops.push_back({'-', here.local, here.remote});
      ++i;
    } else if (j < b.size() && j < flags.added.size() && flags.added[j]) {
      ops.push_back({'+', here.local, here.remote});
      ++j;
    } else if (i < a.size() && j < b.size()) {
      ops.push_back(here);
      ++i, ++j;
    } else {
      // Flags that do not pair the unchanged lines of both sides: what is left
      // of either side is shown as changed rather than lost.
      ops.push_back({i < a.size() ? '-' : '+', here.local, here.remote});
      if (i < a.size())
        ++i;
      else
        ++j;
    }
  }

  builtHunks out;
  const auto total = static_cast<std::int64_t>(ops.size());
  std::int64_t scan = 0;
  while (scan < total) {
    if (ops[static_cast<std::size_t>(scan)].kind == ' ') {
      ++scan;
      continue;
    }
    const std::int64_t first = scan;
    std::int64_t last = first;
    // Extends the hunk over short unchanged runs. With context 3, a run of 6 is bridged; in a run
    // of 7 the last line is 7 away from the change, and the hunk ends.
    for (std::int64_t t = first + 1; t < total; ++t) {
      if (ops[static_cast<std::size_t>(t)].kind != ' ')
        last = t;
      else if (t - last > 2 * context)
        break;
    }
    // The previous hunk, if there is one, stopped before this point, so no line is shown twice.
    const std::int64_t from = std::max<std::int64_t>(0, first - context);
    const std::int64_t to = std::min(total, last + context + 1);
    diffHunk hunk;
    hunk.localStart = ops[static_cast<std::size_t>(from)].local;
    hunk.remoteStart = ops[static_cast<std::size_t>(from)].remote;
    for (std::int64_t t = from; t < to; ++t) {
      const operation& op = ops[static_cast<std::size_t>(t)];
      diffLine line;
      line.op = std::string(1, op.kind);
      const std::string_view text =
          op.kind == '+' ? b[static_cast<std::size_t>(op.remote)] : a[static_cast<std::size_t>(op.local)];
      const auto [body, eol] = lineBreak(text);
      line.text = std::string(body);
      line.eol = std::string(eol);
      if (op.kind != '+') {
        line.local = op.local + 1;
        ++hunk.localCount;
      }
      if (op.kind != '-') {
        line.remote = op.remote + 1;
        ++hunk.remoteCount;
      }
      if (op.kind == '+') ++out.added;
      if (op.kind == '-') ++out.removed;
      hunk.lines.push_back(std::move(line));
    }
    // Starts are 0-based up to here. Two lines added to an empty text give start 0, count 0
    // locally and start 1, count 2 remotely.
    if (hunk.localCount > 0) ++hunk.localStart;
    if (hunk.remoteCount > 0) ++hunk.remoteStart;
    out.hunks.push_back(std::move(hunk));
    scan = to;
  }
  return out;
}

std::optional<problem> checkDiffText(bool local, std::string_view bytes) {
  // NUL is valid UTF-8, so it needs its own search.
  if (bytes.find('\0') != bytes.npos || !validUTF8(bytes)) return problems::diffBinary(local);
  return std::nullopt;
}

std::expected<textDiff, problem> compareText(const context& ctx, std::string_view local,
                                             std::string_view remote, const diffLimits& lim) {
  if (static_cast<std::int64_t>(local.size()) > lim.maxBytes ||
      static_cast<std::int64_t>(remote.size()) > lim.maxBytes)
    return std::unexpected(problems::diffTooLarge());
  if (auto refused = checkDiffText(true, local)) return std::unexpected(std::move(*refused));
  if (auto refused = checkDiffText(false, remote)) return std::unexpected(std::move(*refused));
  const std::vector<std::string_view> a = splitLines(local), b = splitLines(remote);
  if (static_cast<std::int64_t>(a.size()) > lim.maxLines ||
      static_cast<std::int64_t>(b.size()) > lim.maxLines)
    return std::unexpected(problems::diffTooLarge());

  textDiff out;
  out.localSize = static_cast<std::int64_t>(local.size());
  out.remoteSize = static_cast<std::int64_t>(remote.size());
  out.localLines = static_cast<std::int64_t>(a.size());
  out.remoteLines = static_cast<std::int64_t>(b.size());
  out.localEol = fileEOL(a);
  out.remoteEol = fileEOL(b);
  // Must come before the line-ending test, which identical texts would pass too. The sizes, line
  // counts and breaks are already set, so every verdict carries them.
  if (local == remote) {
    out.identical = true;
    return out;
  }
  if (toLF(local) == toLF(remote)) {
    out.onlyLineEndings = true;
    return out;
  }
  // Does not return: the hunks still show the last line with and without its break.
  if (trimFinalBreak(local) == trimFinalBreak(remote)) out.onlyFinalNewline = true;
  auto flags = diffLines(ctx, a, b, lim.work, lim.cancelEvery);
  if (!flags) {
    // A stop is an error, but running out of work is an answer, with no hunks and zero counts.
    if (flags.error() == diffError::cancelled) return std::unexpected(problems::diffCancelled());
    out.tooDifferent = true;
    return out;
  }
  builtHunks built = buildHunks(a, b, *flags, lim.context);
  out.hunks = std::move(built.hunks);
  out.added = built.added;
  out.removed = built.removed;
  return out;
}

}  // namespace tarvolin
