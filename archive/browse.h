#pragma once
// A local .zip file as a read-only folder: listing one folder inside it,
// previewing one file, and the staging folders from which the queue uploads
// extracted items. Every request opens the archive afresh and closes it when
// it ends. The request's thread.

#include <expected>
#include <string>
#include <string_view>

#include "archive/index.h"
#include "archive/limits.h"
#include "core/listing.h"
#include "core/problem.h"
#include "documents/preview.h"

namespace tarvolin {

inline constexpr std::string_view archiveStagingFolder = "archive-staging";

// 32 lower-case hexadecimal digits: the name of one staging folder.
bool stagingName(std::string_view name);
// `path` when it names a staging folder directly in "archive-staging" of
// `settingsFolder` (absolute, clean, a staging name); else none.
std::optional<std::string> stagingFolder(const std::string& settingsFolder, std::string_view path);

struct archiveListing {
  listing list;
  archiveListInfo info;
};

// "archive-list": the folder the display path names.
std::expected<archiveListing, problem> listArchive(std::string_view path, const archiveLimits& lim = {});
// "archive-preview": the file `name` in the folder `path` names.
std::expected<filePreview, problem> previewArchive(std::string_view path, std::string_view name,
                                                   const archiveLimits& lim = {});
// "archive-unstage": removes one staging folder with everything in it.
std::optional<problem> unstageArchive(const std::string& settingsFolder, std::string_view path);

// The problem of a node's issue, under `stage`.
problem archiveIssueProblem(const archiveNode& node, const std::string& stage);

}  // namespace tarvolin
