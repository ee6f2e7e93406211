/*
 * Keeps one folder path in the settings and decides whether it can be used. A set request checks
 * and cleans the path, writes it, then goes on to the same read-back that answers a plain query.
 * The stored text is checked again whenever it is used, because a folder can vanish after it was
 * saved.
 */
#include "engine/default_local_path.h"

#include <sys/stat.h>

#include "core/paths.h"
#include "core/settings_store.h"
#include "engine/app.h"

namespace tarvolin {
namespace {

const char* const settingsKey = "defaultLocalPath";

// The stored folder, empty when none is stored or the key cannot be read.
std::string storedPath(const std::string& folder) {
  std::string stored;
  if (!readSettingsKey(folder, settingsKey, stored)) return {};
  return stored;
}

bool passes(const std::string& path) { return !path.empty() && checkDefaultLocalPath(path).has_value(); }

}  // namespace

std::expected<std::string, problem> checkDefaultLocalPath(const std::string& path,
                                                          const defaultPathLimits& limits) {
  if (path.empty()) return std::string();
  if (path.size() > limits.maxBytes || path.find('\0') != std::string::npos || path.front() != '/')
    return std::unexpected(problems::defaultFolderInvalid());
  // The cleaned text is both tested and returned, so the answer names the very path found to be a
  // folder. stat follows symbolic links, so a link to a folder passes.
  std::string clean = cleanPath(path);
  struct stat st {};
  if (::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return clean;
  return std::unexpected(problems::defaultFolderMissing());
}

std::string startLocalPath(app& a, const std::string& path) {
  if (!path.empty()) return path;
  std::string stored = storedPath(a.data);
  if (stored.empty()) return {};
  auto checked = checkDefaultLocalPath(stored);
  return checked ? *checked : std::string();
}

response defaultLocalPathRequest(app& a, std::stop_token, request& req) {
  response r;
  if (req.action == "set-default-local-path") {
    auto checked = checkDefaultLocalPath(req.path);
    if (!checked) {
      r.error = checked.error();
      return r;
    }
    // An empty path passes the check as empty text and becomes no value here, which clears the
    // stored key.
    std::optional<std::string> value;
    if (!checked->empty()) value = *checked;
    auto written = writeSettingsKey(a.data, settingsKey, value);
    if (!written) {
      r.error = problems::settingsStore();
      return r;
    }
    r.notice = *written;
  }
  defaultLocalPathInfo info;
  info.path = storedPath(a.data);
  info.available = passes(info.path);
  r.defaultLocalPath = info;
  return r;
}

}  // namespace tarvolin
