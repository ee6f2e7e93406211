#pragma once
// One error type for the whole engine: a message, what kind of failure it is and
// the chain of causes it wraps. Problems for the page are made from it by `explain`,
// which looks through the chain, so the lower layers never build problems themselves.

#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace tarvolin {

enum class errorKind {
  other,       // anything without a more exact meaning
  system,      // an operating-system error; `code` holds errno in the generic category
  endOfInput,  // a stream ended where more was expected
  closedPipe,  // a write to a pipe or socket whose reader is gone
  timeout,     // a deadline passed
  cancelled,   // the caller's stop token fired
  sftpStatus,  // an SFTP STATUS reply; `status` holds its code
  protocol,    // a peer broke its protocol
};

struct error {
  errorKind kind = errorKind::other;
  std::string message;   // the whole text, the causes included
  std::error_code code;  // with errorKind::system
  int status = 0;        // with errorKind::sftpStatus
  std::shared_ptr<const error> cause;

  // True when this error or any error it wraps satisfies `test`.
  template <class Test>
  bool wraps(Test&& test) const {
    for (const error* e = this; e != nullptr; e = e->cause.get()) {
      if (test(*e)) return true;
    }
    return false;
  }
  bool wrapsKind(errorKind k) const {
    return wraps([k](const error& e) { return e.kind == k; });
  }
  bool wrapsCondition(std::errc c) const {
    return wraps([c](const error& e) { return e.kind == errorKind::system && e.code == c; });
  }
  bool cancelledOrTimedOut() const {
    return wrapsKind(errorKind::cancelled) || wrapsKind(errorKind::timeout);
  }
};

template <class T>
using result = std::expected<T, error>;
using status = std::expected<void, error>;

inline error makeError(errorKind kind, std::string message) {
  error e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// An errno value with the step that hit it: "open /x: No such file or directory".
inline error systemError(int errnum, const std::string& what) {
  error e;
  e.kind = errorKind::system;
  e.code = std::error_code(errnum, std::generic_category());
  e.message = what.empty() ? e.code.message() : what + ": " + e.code.message();
  return e;
}

// Wraps `cause` under a new message "what: cause".
inline error wrapError(const std::string& what, error cause) {
  error e;
  e.kind = errorKind::other;
  e.message = what.empty() ? cause.message : what + ": " + cause.message;
  e.cause = std::make_shared<const error>(std::move(cause));
  return e;
}

inline std::unexpected<error> fail(error e) { return std::unexpected<error>(std::move(e)); }

}  // namespace tarvolin
