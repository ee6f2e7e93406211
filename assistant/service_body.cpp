#include "assistant/service_body.h"

#include <boost/json.hpp>

#include "assistant/secrets.h"

namespace tarvolin {
namespace {

// Masks the strings below `v`, whose place in the body is `at`; whether any
// changed.
bool maskStrings(boost::json::value& v, std::string& at, std::span<const serviceBodyFile> files) {
  bool changed = false;
  const std::size_t mark = at.size();
  if (v.is_string()) {
    std::string_view name;
    for (const serviceBodyFile& f : files)
      if (f.pointer == at) name = f.name;
    const boost::json::string& s = v.as_string();
    secretScan scan = scanSecrets(name, std::string_view(s.data(), s.size()));
    if (!scan.findings.empty()) {
      v = boost::json::string(scan.text);
      changed = true;
    }
  } else if (v.is_object()) {
    for (auto& member : v.as_object()) {
      at += '/';
      at.append(member.key().data(), member.key().size());
      changed = maskStrings(member.value(), at, files) || changed;
      at.resize(mark);
    }
  } else if (v.is_array()) {
    std::size_t i = 0;
    for (auto& item : v.as_array()) {
      at += '/';
      at += std::to_string(i++);
      changed = maskStrings(item, at, files) || changed;
      at.resize(mark);
    }
  }
  return changed;
}

}  // namespace

serviceBody serviceBody::masked(boost::json::value value, std::span<const serviceBodyFile> files) {
  std::string at;
  maskStrings(value, at, files);
  return serviceBody(boost::json::serialize(value));
}

serviceBody serviceBody::maskedJson(std::string_view json, std::span<const serviceBodyFile> files) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(json, ec);
  if (ec) return {};
  std::string at;
  if (!maskStrings(value, at, files)) return serviceBody(std::string(json));
  return serviceBody(boost::json::serialize(value));
}

}  // namespace tarvolin
