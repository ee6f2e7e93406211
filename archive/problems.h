#pragma once
// The constructors of the problems only zip work raises, one per code of
// core/problem_codes.h (or per wording of a shared code).

#include <chrono>
#include <cstdint>
#include <string>

#include "archive/limits.h"
#include "core/problem.h"

namespace tarvolin::problems {

// A display path that neither splits nor names a .zip file.
problem archivePathInvalid(std::string stage);
// The folder of an archive job is no usable local folder path.
problem localFolderInvalid(std::string stage);
// An extraction's destination is no usable local folder path.
problem localDestinationInvalid(std::string stage);
// The archive is no regular file.
problem archiveFileRequired(std::string stage);
// The zip reader refused the file; `extracting` adds that nothing was extracted.
problem zipNotReadable(std::string stage, bool extracting = false);
// Stage "Extract archive": entry data that does not match its sizes or checksum.
problem zipDamaged();
// Stage "Open archive".
problem archiveTooManyEntries(std::uint64_t limit);
problem archiveTooLarge(std::string stage, const archiveLimits& lim);
problem archiveEmpty();
problem archiveEntryMissing(std::string stage);
// Stage "Compress to .zip".
problem archiveNameInvalid();
// Stage "Compress to .zip": `name` is taken.
problem archiveExists(const std::string& name);
// Stage "Extract from archive": the selected items that exist.
problem extractExists(const std::string& first, std::size_t count);
// `before`: found before anything was written.
problem archiveKindConflict(std::string stage, const std::string& name, bool before);
problem archiveStagingInvalid();

// Why an item of an archive cannot be used, under `stage`.
problem archiveLinkItem(std::string stage);
problem archiveNotRegular(std::string stage);
problem archiveEncryptedItem(std::string stage);
problem archiveUnsupportedItem(std::string stage);

// Stage "Extract archive".
problem zipEncrypted();
// `opening`: met when an entry's data was opened, not while screening.
problem zipUnsupported(bool opening);
// `name` empty: the reader itself refused the archive's names.
problem zipUnsafeName(const std::string& name);
problem zipTooLarge(const archiveLimits& lim);
problem zipDuplicateName();

// Archive jobs, under the action's stage.
problem archiveCancelled(std::string stage);
problem archiveStalled(std::string stage);
problem archiveTimeLimit(std::string stage, std::chrono::milliseconds limit);

}  // namespace tarvolin::problems
