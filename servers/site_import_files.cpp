#include "servers/site_import_files.h"

#include "core/text.h"
#include "servers/site_import_cyberduck.h"
#include "servers/site_import_filezilla.h"
#include "servers/site_import_problems.h"
#include "servers/site_import_winscp.h"

namespace tarvolin {
namespace {

bool holdsFolded(std::string_view text, std::string_view lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    for (; j < lowerNeedle.size(); ++j) {
      char c = text[i + j];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lowerNeedle[j]) break;
    }
    if (j == lowerNeedle.size()) return true;
  }
  return false;
}

}  // namespace

std::string detectImportFormat(std::string_view content, const importLimits& lim) {
  const std::string_view head = content.substr(0, lim.detectBytes);
  const std::string_view trimmed = trimUnicodeSpace(head);
  if (trimmed.starts_with("{") && head.find("\"tarvolin-servers\"") != std::string_view::npos)
    return "tarvolin";
  if (head.find("<FileZilla3") != std::string_view::npos) return "filezilla";
  if (head.find("<plist") != std::string_view::npos) return "cyberduck";
  if (holdsFolded(content, "[sessions\\")) return "winscp";
  return {};
}

std::expected<importPreview, problem> importSites(std::string_view format, std::string_view content,
                                                  const syncProfileBridge& sync, const importLimits& lim) {
  if (format == "tarvolin") return importBackupPreview(content, sync, lim);
  if (content.size() > lim.clientBytes) return std::unexpected(problems::importTooLarge());
  content = withoutByteOrderMark(content);
  std::string kind(format);
  if (kind.empty() || kind == "auto") {
    kind = detectImportFormat(content, lim);
    if (kind == "tarvolin") return importBackupPreview(content, sync, lim);
  }
  bool (*reader)(std::string_view, siteImport&) = nullptr;
  if (kind == "filezilla") reader = importFileZilla;
  if (kind == "winscp") reader = importWinSCP;
  if (kind == "cyberduck") reader = importCyberduck;
  if (reader == nullptr) return std::unexpected(problems::importFormat());
  siteImport collector(lim);
  if (!reader(content, collector)) return std::unexpected(problems::importInvalid());
  collector.close();
  importPreview p;
  p.imported = std::move(collector.imported());
  p.skipped = std::move(collector.skipped());
  return p;
}

}  // namespace tarvolin
