#pragma once
// Previews of one listed file, on this computer or over an SFTP session: the
// entry check, the snapshot under the preview's read rules, then the
// classification. Request thread.

#include <expected>
#include <string>
#include <string_view>

#include "core/problem.h"
#include "core/request_words.h"
#include "documents/limits.h"
#include "documents/preview.h"
#include "documents/snapshot.h"
#include "net/context.h"
#include "sftp/wire.h"

namespace tarvolin {

// The listed item a preview names: its folder, its name and its listed kind.
struct previewTarget {
  std::string_view folder;
  std::string_view name;
  itemKind kind = itemKind::none;
};

// The read rules of a preview on this computer and on a server: on a server
// a file too large is told apart by its own problem, and the header is
// checked only where a file is larger than any text preview.
snapshotPolicy localPreviewPolicy(const previewLimits& lim = {});
snapshotPolicy serverPreviewPolicy(const previewLimits& lim = {});

// The entry check of either side under the stage "Preview file", then the
// kind: INVALID_ENTRY or FILE_REQUIRED, or nothing.
std::optional<problem> checkPreviewTarget(bool local, const previewTarget& target);

// "preview-local": the file `name` of the local folder; a stop of `ctx` ends
// the read.
std::expected<filePreview, problem> previewLocal(const context& ctx, const previewTarget& target,
                                                 const previewLimits& lim = {});
// "preview-remote" inside an open session: the server file `name` of `folder`.
// The entry check comes before the session; this checks only the kind.
std::expected<filePreview, problem> previewSFTP(sftp::wire& w, const previewTarget& target,
                                                const previewLimits& lim = {});

}  // namespace tarvolin
