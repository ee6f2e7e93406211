#pragma once
// The one temporary folder of the test programs: header-only and free of the
// engine's libraries, so the unit tests of every folder, net/ included, can use it.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarvolin::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it at destruction. Throws when no folder can be made, so a test never runs
// on an empty path (mkdtemp's template is left undefined when it fails).
class tempFolder {
 public:
  explicit tempFolder(std::string_view prefix = "tarvolin-test-") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    path_ = tmpl;
  }
  ~tempFolder() {
    std::error_code ec;
    // Tests make folders read-only on purpose; give access back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// What `diff -r` says of two trees: empty when they are the same.
inline std::string treeDifferences(const std::string& a, const std::string& b) {
  const std::string cmd = "diff -r '" + a + "' '" + b + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "diff did not start";
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  if (status != 0 && out.empty()) out = "diff failed";
  return out;
}

// Reads a whole file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a whole file (mode 0644 less the umask), replacing it.
inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Writes a whole file and makes the folders above it first.
inline void writeTreeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  writeFile(path.string(), content);
}

// The names in `folder`, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// `n` bytes whose pattern repeats only every few hundred kilobytes, so that a
// shifted, dropped or repeated block of a copy shows; `seed` makes it another.
inline std::string patternBytes(std::size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 251 + seed) & 0xff);
  return s;
}

}  // namespace tarvolin::testing
