#pragma once
// Cyberduck's bookmark files (".duck", property lists): their servers into an
// import. Several files may arrive joined by line feeds; each is read as a
// document of its own, so one damaged file costs only its own bookmark. Only
// what identifies a server is read. Pure but for the collector's key look-ups.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "servers/site_import.h"
#include "servers/site_import_xml.h"

namespace tarvolin {

// Hands every bookmark to `collector`; a damaged file among several is
// listed as skipped. False when no file can be read as a bookmark file.
bool importCyberduck(std::string_view content, siteImport& collector);

// The documents of `content`: a new one starts at every line that begins
// with an XML declaration (after an optional byte-order mark). Blank pieces
// are dropped. Pure.
std::vector<std::string_view> plistDocuments(std::string_view content);

// The string and integer values of a bookmark's dictionary, by key (trimmed).
std::map<std::string, std::string> plistStrings(const xmlNode& dict);

}  // namespace tarvolin
