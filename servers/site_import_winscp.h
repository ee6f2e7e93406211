#pragma once
// WinSCP's settings file ("WinSCP.ini"): its stored sessions into an import.
// Only what identifies a server is read; stored passwords never are. Pure but
// for the collector's key look-ups.

#include <string_view>

#include "servers/site_import.h"

namespace tarvolin {

// Hands every session of the file to `collector` (skipping those the
// program cannot take, with their reason). False when the text holds no
// session or a line longer than the limit.
bool importWinSCP(std::string_view content, siteImport& collector);

}  // namespace tarvolin
