#pragma once
// Small helpers shared by the engine's unit tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/temp_folder.h"

namespace tarvolin::testing {

// Points HOME elsewhere for the life of the value.
struct homeOverride {
  std::string saved;
  bool had = false;
  explicit homeOverride(const std::string& home) {
    if (const char* h = ::getenv("HOME")) saved = h, had = true;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~homeOverride() {
    if (had) {
      ::setenv("HOME", saved.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
};

}  // namespace tarvolin::testing
