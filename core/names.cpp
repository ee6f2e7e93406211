/*
 * Refuses by comparing bytes, without decoding text or applying platform naming rules.
 */
#include "core/names.h"

namespace tarvolin {

bool validName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

}  // namespace tarvolin
