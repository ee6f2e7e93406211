#pragma once
// FileZilla's site manager file ("sitemanager.xml"): its servers, filed under
// its folders, into an import. Only what identifies a server is read; the
// stored password never is. Pure but for the collector's key look-ups.

#include <string>
#include <string_view>

#include "servers/site_import.h"

namespace tarvolin {

// Hands every server of the file to `collector` (skipping those the program
// cannot take, with their reason). False when the text is no readable site
// manager file: malformed XML, over a limit, or without "Servers".
bool importFileZilla(std::string_view content, siteImport& collector);

// The start folder of FileZilla's folder form ("1 0 4 home 3 web" is
// "/home/web"), or empty when the form is blank, not of a Unix-style server
// or cannot be read. Pure.
std::string fileZillaPath(std::string_view text, const importLimits& lim = {});

}  // namespace tarvolin
