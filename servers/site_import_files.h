#pragma once
// "import-sites": the file of another client (FileZilla, WinSCP, Cyberduck)
// or a server backup, recognised by its content or named by the page, read
// into an import preview. Nothing is written. Pure but for the key look-ups
// of backup servers.

#include <expected>
#include <string>
#include <string_view>

#include "core/problem.h"
#include "servers/site_backup.h"
#include "servers/site_import.h"

namespace tarvolin {

// "tarvolin", "filezilla", "cyberduck", "winscp", or empty when the text is
// none of them. Pure.
std::string detectImportFormat(std::string_view content, const importLimits& lim = {});

// The preview of `content` read as `format` ("tarvolin", "filezilla",
// "winscp", "cyberduck", or empty or "auto" to recognise it), or
// IMPORT_TOO_LARGE, IMPORT_FORMAT, IMPORT_INVALID and the backup's problems.
std::expected<importPreview, problem> importSites(std::string_view format, std::string_view content,
                                                  const syncProfileBridge& sync = {},
                                                  const importLimits& lim = {});

}  // namespace tarvolin
