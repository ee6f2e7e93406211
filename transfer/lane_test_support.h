#pragma once
// What the tests of a lane's runs of uploads and downloads share.

#include <cstddef>
#include <string>

namespace tarvolin::testing {

// Distinct bytes for every file of a run, so a block that went to the wrong
// file shows.
inline std::string laneFileBytes(std::size_t i, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t k = 0; k < size; ++k) s[k] = static_cast<char>((k * 131 + i * 7919 + k / 97) & 0xFF);
  return s;
}

}  // namespace tarvolin::testing
