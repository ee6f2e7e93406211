#pragma once
// The pieces of one file that several sessions move at once (a large
// download read, or a large upload written, in ranges): handed out in order,
// each to one session, and the first failure of any of them, which stops
// them all.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "net/context.h"
#include "net/error.h"

namespace tarvolin {

class rangeShare {
 public:
  using piece = std::pair<std::uint64_t, std::uint64_t>;  // [first, second)
  // The bytes `from` to `size` in pieces of up to `pieceBytes`, moved by
  // `sessions` sessions; `crew` is the context of the sessions beside the
  // file's own, stopped at the first failure.
  rangeShare(std::uint64_t from, std::uint64_t size, std::uint64_t pieceBytes, std::size_t sessions,
             context crew);

  std::uint64_t size() const { return size_; }

  // The next piece; none once every piece was handed out, after a failure,
  // or once the file's own session settled. Any thread.
  std::optional<piece> take();
  // A piece taken has ended, moved whole or not.
  void ended();
  // The first failure decides how the file ends; every other session stops.
  void fail(error e);
  bool stopped() const;
  std::optional<error> failure() const;
  // An extra session begins its work on the file; one that never does is
  // still opening. False once the share settled or failed: it has nothing
  // left to do. Each true is matched by a `leave`.
  bool enter();
  // That session is done with the file: its handle is closed, so a close
  // that fails is already known.
  void leave();
  // Waits, within `c`, until no session holds a piece or the file (or one
  // failed), then hands out no more. Gives whether sessions still opening
  // should be stopped rather than waited for: they have nothing left to move.
  bool settle(const context& c, std::size_t started);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::uint64_t next_;
  std::uint64_t size_;
  std::uint64_t piece_;
  std::size_t sessions_;
  context crew_;
  std::optional<error> failure_;
  std::size_t holding_ = 0;
  std::size_t entered_ = 0;
  std::size_t inside_ = 0;  // sessions between enter and leave
  bool closed_ = false;
};

// A session's `leave` once it goes: declared before what holds the
// session's handle open, so the handle is closed first.
struct rangeVisit {
  rangeShare& share;
  ~rangeVisit() { share.leave(); }
};

}  // namespace tarvolin
