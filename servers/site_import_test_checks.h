#pragma once
// What every import must keep, whatever the file held: the checks of the
// fuzz targets.

#include "core/text.h"
#include "servers/site_import.h"

namespace tarvolin::testing {

// Traps when a collected server could not be saved as it stands or a listed
// name breaks the rules of a name.
inline void checkCollected(siteImport& c) {
  if (c.imported().size() > c.limits().servers) __builtin_trap();
  if (c.skipped().size() > c.limits().listedSkips + 1) __builtin_trap();
  for (const importedSite& s : c.imported()) {
    if (s.profile.checked(false).second || !s.profile.key.empty()) __builtin_trap();
    if (s.name.empty() || s.name.size() > c.limits().nameBytes || !validUTF8(s.name)) __builtin_trap();
    if (s.folder.size() > c.limits().nameBytes || !validUTF8(s.folder)) __builtin_trap();
  }
  for (const skippedSite& s : c.skipped()) {
    if (s.name.size() > c.limits().nameBytes || !validUTF8(s.name) || s.code.empty()) __builtin_trap();
  }
}

}  // namespace tarvolin::testing
