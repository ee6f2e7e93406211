#pragma once
// Small helpers shared by the engine's unit tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tarvolin::testing {

// A fresh folder under the system's temporary folder, removed with all it holds.
struct scratchDir {
  std::string path;
  scratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvolin-engine-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path = tmpl;
  }
  ~scratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  scratchDir(const scratchDir&) = delete;
  scratchDir& operator=(const scratchDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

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
