#pragma once
// An environment variable of the test process changed for the life of a
// value, then put back as it was: set again to what it held, or removed when
// it was not set. Header-only, so the unit tests of every folder can use it.
// The environment is the process's: only a test's own thread changes it,
// while no other thread of the test reads it.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace tarvolin::testing {

class scopedEnv {
 public:
  // Sets `name` to `value`; a null `value` removes it.
  scopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* was = ::getenv(name_.c_str())) kept_ = was;
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  scopedEnv(std::string name, const std::string& value) : scopedEnv(std::move(name), value.c_str()) {}
  ~scopedEnv() {
    if (kept_) {
      ::setenv(name_.c_str(), kept_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> kept_;
};

}  // namespace tarvolin::testing
