/*
 * Turns a change of one key into a read, an edit and a full rewrite of the JSON file. A write
 * takes settingsFileMu, loads the object, sets or erases the key, and passes the sorted text from
 * settingsText to platform::writePrivateFile. Text that cannot be used as an object is first
 * copied under another name by setAside, and the write stops there if the copy fails. Reads share
 * readWhole but report damage as an error and repair nothing.
 */
#include "core/settings_store.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <vector>

#include "core/paths.h"
#include "net/descriptor.h"
#include "platform/private_file.h"

namespace tarvolin {

// One lock for every folder, so writes to different folders also wait for each other.
std::mutex settingsFileMu;

namespace {

const char* const fileName = "settings.json";

std::string settingsPath(const std::string& folder) { return joinPath(folder, fileName); }

// The whole file, or the error of opening or reading it.
result<std::string> readWhole(const std::string& path) {
  auto fd = openFile(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  return readUpTo(fd->get(), std::numeric_limits<std::size_t>::max(), path);
}

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// `depth` is the level of the line the value starts on: members go one level deeper and the
// closing bracket comes back to `depth`. For {"a":[1]} at depth 0, "a" follows two spaces, 1
// follows four and the ] follows two.
void writeValue(std::string& out, const boost::json::value& v, int depth) {
  if (v.is_object()) {
    const auto& o = v.get_object();
    if (o.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& kv : o) {
      if (!first) out += ",\n";
      first = false;
      indent(out, depth + 1);
      // Serialising the key as a JSON string adds the quotes and any escapes it needs.
      out += boost::json::serialize(boost::json::value(kv.key()));
      out += ": ";
      writeValue(out, kv.value(), depth + 1);
    }
    out += '\n';
    indent(out, depth);
    out += '}';
  } else if (v.is_array()) {
    const auto& a = v.get_array();
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i > 0) out += ",\n";
      indent(out, depth + 1);
      writeValue(out, a[i], depth + 1);
    }
    out += '\n';
    indent(out, depth);
    out += ']';
  } else {
    out += boost::json::serialize(v);
  }
}

// Keeps a copy of unreadable settings under a time-stamped name nobody else has.
result<std::string> setAside(const std::string& folder, const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // The first try carries no number, so copies made within one second are named <stamp>, <stamp>-2
  // and so on up to <stamp>-99.
  for (int n = 1; n < 100; ++n) {
    // Appended piece by piece: g++ 12 at -O3 sees an overlap in `"-" + std::to_string(n)` that cannot be.
    std::string name = std::string("settings-unreadable-") + stamp;
    if (n > 1) name.append("-").append(std::to_string(n));
    name += ".json";
    auto r = platform::writeNewPrivateFile(joinPath(folder, name), text);
    if (r) return name;
    // Only a name already taken leads to the next number; any other error ends the search at once.
    if (!r.error().wraps(
            [](const error& e) { return e.kind == errorKind::system && e.code == std::errc::file_exists; }))
      return fail(wrapError("keep the unreadable settings", r.error()));
  }
  return fail(makeError(errorKind::other, "keep the unreadable settings: no free name"));
}

}  // namespace

std::string indentedJSON(const boost::json::value& v) {
  std::string out;
  writeValue(out, v, 0);
  return out;
}

// Only the top level is sorted; nested objects are written in their own order.
std::string settingsText(const boost::json::object& settings) {
  std::vector<const boost::json::key_value_pair*> keys;
  keys.reserve(settings.size());
  for (const auto& kv : settings) keys.push_back(&kv);
  std::sort(keys.begin(), keys.end(),
            [](auto* a, auto* b) { return std::string_view(a->key()) < std::string_view(b->key()); });
  boost::json::object ordered;
  for (auto* kv : keys) ordered.emplace(kv->key(), kv->value());
  std::string out;
  writeValue(out, ordered, 0);
  return out;
}

result<boost::json::value> readSettingsValue(const std::string& folder, std::string_view key) {
  auto text = readWhole(settingsPath(folder));
  if (!text) return fail(text.error());
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*text, ec);
  if (ec) return fail(makeError(errorKind::other, "settings.json: " + ec.message()));
  if (!v.is_object()) return fail(makeError(errorKind::other, "settings.json does not hold an object"));
  auto& o = v.get_object();
  auto it = o.find(key);
  // A missing key gives ENOENT, so callers can test for it just as they do for a missing file.
  if (it == o.end()) return fail(systemError(ENOENT, "settings key " + std::string(key)));
  return it->value();
}

result<std::optional<problem>> writeSettingsValue(const std::string& folder, std::string_view key,
                                                  std::optional<boost::json::value> value) {
  std::lock_guard hold(settingsFileMu);
  const std::string target = settingsPath(folder);
  std::optional<problem> notice;
  boost::json::object settings;

  auto text = readWhole(target);
  // A missing file is an ordinary first write and goes on with an empty object. Any other read
  // error must stop here, or the rewrite would replace keys that could not be read.
  if (!text && !text.error().wrapsCondition(std::errc::no_such_file_or_directory)) return fail(text.error());
  if (text) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(*text, ec);
    if (!ec && v.is_object()) {
      settings = std::move(v.get_object());
    } else if (trimSpace(*text).empty() || (!ec && v.is_null())) {
      // Nothing there to lose: start empty without a word.
    } else {
      auto aside = setAside(folder, *text);
      if (!aside) return fail(aside.error());
      notice = problems::settingsReset(*aside);
    }
  }

  if (value) {
    settings[key] = std::move(*value);
  } else {
    // Erasing an absent key changes nothing but the file is still written, so removing a key where
    // no file exists creates one holding {}.
    settings.erase(key);
  }

  auto written = platform::writePrivateFile(target, settingsText(settings));
  if (!written) return fail(written.error());
  return notice;
}

}  // namespace tarvolin
