/*
 * Ties the preview's limits to the snapshot readers and hands what they read to classifyPreview.
 * previewLocal runs the full entry check itself, while previewSFTP tests only the kind and relies
 * on checkPreviewTarget having been run before the session. Both return at the first problem, so
 * only a snapshot that was read successfully is classified. The two policies start from basePolicy
 * and differ in their too-large problem and header check.
 */
#include "documents/preview_files.h"

#include "core/paths.h"
#include "documents/problems.h"
#include "files/entry_checks.h"

namespace tarvolin {
namespace {

constexpr const char* previewStage = "Preview file";

snapshotPolicy basePolicy(const previewLimits& lim) {
  snapshotPolicy p;
  p.stage = previewStage;
  p.limit = lim.maxBytes;
  p.notFile = problems::previewNotFile;
  p.headerBytes = lim.headerBytes;
  p.chunk = lim.localChunk;
  return p;
}

}  // namespace

snapshotPolicy localPreviewPolicy(const previewLimits& lim) {
  snapshotPolicy p = basePolicy(lim);
  p.tooLarge = problems::fileTooLarge;
  // Captured by value, because lim may be a default argument that is gone before the policy is
  // used.
  p.headerCheck = [lim](std::string_view header, std::int64_t size) {
    return previewAllowed(header, size, lim);
  };
  return p;
}

snapshotPolicy serverPreviewPolicy(const previewLimits& lim) {
  snapshotPolicy p = basePolicy(lim);
  p.tooLarge = problems::previewServerTooLarge;
  p.headerCheck = [lim](std::string_view header, std::int64_t size) -> std::optional<problem> {
    // By default a file of 262144 bytes passes whatever its header holds; one more byte needs an
    // image signature.
    if (size <= lim.maxTextBytes) return std::nullopt;
    return previewAllowed(header, size, lim);
  };
  return p;
}

std::optional<problem> checkPreviewTarget(bool local, const previewTarget& target) {
  entryFields fields;
  fields.path = target.folder;
  fields.name = target.name;
  fields.kind = target.kind;
  entryCheck check = validateEntryChange(local, fields);
  if (check.issue) {
    // Replaces whatever stage the shared check gave, so the problem is reported under the preview.
    check.issue->stage = previewStage;
    return check.issue;
  }
  if (target.kind != itemKind::file) return problems::previewNotFile();
  return std::nullopt;
}

std::expected<filePreview, problem> previewLocal(const context& ctx, const previewTarget& target,
                                                 const previewLimits& lim) {
  if (auto refused = checkPreviewTarget(true, target)) return std::unexpected(std::move(*refused));
  auto bytes = readLocalSnapshot(ctx, std::string(target.folder), target.name, localPreviewPolicy(lim));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return classifyPreview(target.name, *bytes, lim);
}

std::expected<filePreview, problem> previewSFTP(sftp::wire& w, const previewTarget& target,
                                                const previewLimits& lim) {
  if (target.kind != itemKind::file) return std::unexpected(problems::previewNotFile());
  auto bytes = readSFTPSnapshot(w, joinPath(target.folder, target.name), serverPreviewPolicy(lim));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return classifyPreview(target.name, *bytes, lim);
}

}  // namespace tarvolin
