#pragma once
// Writing entries of an archive into a folder of this computer, shared by
// "unzip-local", extraction and staging. Every file and folder is made through
// a confined handle on the destination, so a link planted there cannot
// redirect a write. The job's thread.

#include <cstdint>
#include <expected>
#include <string>

#include "archive/jobs.h"
#include "archive/zip.h"
#include "platform/confined.h"

namespace tarvolin {

// The folder "unzip-local" makes for `archiveName`: without ".zip" and
// trailing dots and blanks, else "Archive".
std::string archiveFolderName(std::string_view archiveName);
// Makes `name`, else "name (2)" up to "name (1000)"; gives the name made.
result<std::string> makeUniqueFolder(const platform::confinedFolder& at, const std::string& name);
// Makes the folder `rel` ("/"-joined) and its missing parents, mode 0755.
status makeFolders(const platform::confinedFolder& at, const std::string& rel);
// Removes `rel` below `at` with everything in it, never following a link.
void removeTree(const platform::confinedFolder& at, const std::string& rel);
// Sets the modification time of the folder `rel` (access time now).
void setFolderTime(const platform::confinedFolder& at, const std::string& rel, std::int64_t modified);

// 16 random lower-case hexadecimal digits for a part file's name.
std::string partToken();

// ZIP_DUPLICATE_NAME for a taken name, else the error explained.
problem extractProblem(const error& e);

// Writes the data of `entry` to the new file `rel`, at most `limit` bytes,
// with the entry's permission bits and time; gives the bytes written. What a
// failure left is the caller's to remove. `madeFolder` (may be null) holds the
// parent folder the last call made or found, so the files of one folder look
// for it once: a folder gone or replaced by a link since then fails the
// file's own confined open.
std::expected<std::uint64_t, problem> unzipFile(const archiveEnv& env, const context& ctx,
                                                const platform::confinedFolder& at, zipReader& reader,
                                                const zipEntry& entry, const std::string& rel,
                                                std::uint64_t limit, transferProgress& progress,
                                                std::string* madeFolder = nullptr);

}  // namespace tarvolin
