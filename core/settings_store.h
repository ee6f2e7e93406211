#pragma once
// The settings key store: "settings.json" in the settings folder holds one
// JSON object of independent keys; each owner reads and replaces only its own
// key, and a write never loses another key or leaves a half-written file.

#include <boost/json.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/fields.h"
#include "core/problem.h"
#include "net/error.h"

namespace tarvolin {

// Held by every write for its whole read-change-replace.
extern std::mutex settingsFileMu;

// The raw value of `key`, or the error of reading or parsing the file; the
// "does not exist" error when the file or the key is missing. Takes no lock:
// the file is only ever replaced whole. Any thread.
result<boost::json::value> readSettingsValue(const std::string& folder, std::string_view key);

// Decodes the value of `key` into `out` (strictly, as a record field).
template <class T>
status readSettingsKey(const std::string& folder, std::string_view key, T& out) {
  auto raw = readSettingsValue(folder, key);
  if (!raw) return fail(raw.error());
  T decoded{};
  auto r = fields::decode(*raw, decoded);
  if (!r) return fail(makeError(errorKind::other, "settings key " + std::string(key) + ": " + r.error()));
  out = std::move(decoded);
  return {};
}

// Sets `key` to `value`, or removes it when there is none, keeping every other
// key. A file that holds something other than an object (and is not empty or
// null) is first moved aside as "settings-unreadable-<time>.json"; the write
// then starts empty and gives a warning problem to pass on as a notice.
// Gives the error of any step; a failed write leaves the old file in place and
// no temporary file behind. Any thread; writes are serialised.
result<std::optional<problem>> writeSettingsValue(const std::string& folder, std::string_view key,
                                                  std::optional<boost::json::value> value);

template <class T>
result<std::optional<problem>> writeSettingsKey(const std::string& folder, std::string_view key,
                                                const std::optional<T>& value) {
  if (!value) return writeSettingsValue(folder, key, std::nullopt);
  return writeSettingsValue(folder, key, fields::encode(*value));
}

// The file's text for an object: keys in byte order, two-space indentation,
// no final line feed. Pure.
std::string settingsText(const boost::json::object& settings);
// `v` as text with two-space indentation, keys in the value's own order, no
// final line feed: the form of the engine's hand-readable stores. Pure.
std::string indentedJSON(const boost::json::value& v);

}  // namespace tarvolin
