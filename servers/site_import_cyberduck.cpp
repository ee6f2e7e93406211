#include "servers/site_import_cyberduck.h"

#include <algorithm>
#include <optional>

#include "core/text.h"

namespace tarvolin {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool declarationAt(std::string_view line) {
  if (line.starts_with(byteOrderMark)) line.remove_prefix(byteOrderMark.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
    line.remove_prefix(1);
  return line.starts_with("<?xml");
}

std::string valueOf(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

void cyberduckBookmark(const xmlNode& dict, siteImport& collector) {
  const auto values = plistStrings(dict);
  const std::string nickname = valueOf(values, "Nickname");
  const std::string host = valueOf(values, "Hostname");
  const std::string label = nickname.empty() ? host : nickname;
  const std::string protocol = asciiLower(valueOf(values, "Protocol"));
  importedSite item;
  std::int64_t port = 21;
  if (protocol.empty()) {
    collector.skip(label, codes::importNoProtocol, "The bookmark does not name a protocol");
    return;
  }
  if (protocol == "ftp") {
    item.profile.protocol = "ftp";
  } else if (protocol == "ftps") {
    item.profile.protocol = "ftps";
    item.profile.tls = "explicit";
  } else if (protocol == "sftp") {
    item.profile.protocol = "sftp";
    port = 22;
  } else {
    reasonDetail d;
    d.protocol = clipName(asciiUpper(protocol), collector.limits().protocolNameBytes);
    collector.skip(label, codes::importBookmarkProtocol,
                   "Tarvolin supports SFTP, FTP and FTPS; this bookmark uses " + d.protocol, d);
    return;
  }
  auto chosen = importPort(valueOf(values, "Port"), port);
  if (!chosen) {
    collector.skip(label, codes::importInvalidPort, std::string(invalidPortReason));
    return;
  }
  item.name = nickname;
  item.profile.host = host;
  item.profile.user = valueOf(values, "Username");
  item.profile.port = *chosen;
  item.path = valueOf(values, "Path");
  collector.add(std::move(item));
}

// The bookmarks of one document, or none when it is no bookmark file.
std::optional<std::vector<const xmlNode*>> bookmarksOf(const std::vector<xmlNode>& roots) {
  std::vector<const xmlNode*> found;
  for (const xmlNode& root : roots) {
    if (root.name != "plist") continue;
    for (const xmlNode& child : root.children) {
      if (child.name == "dict") found.push_back(&child);
      if (child.name != "array") continue;
      for (const xmlNode& item : child.children) {
        if (item.name == "dict") found.push_back(&item);
      }
    }
  }
  if (found.empty()) return std::nullopt;
  return found;
}

}  // namespace

std::vector<std::string_view> plistDocuments(std::string_view content) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = 0; at < content.size();) {
    const std::size_t end = std::min(content.find('\n', at), content.size());
    if (at > 0 && declarationAt(content.substr(at, end - at))) starts.push_back(at);
    at = end + 1;
  }
  starts.push_back(content.size());
  std::vector<std::string_view> docs;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    std::string_view doc = content.substr(starts[i], starts[i + 1] - starts[i]);
    if (doc.starts_with(byteOrderMark)) doc.remove_prefix(byteOrderMark.size());
    if (!trimUnicodeSpace(doc).empty()) docs.push_back(doc);
  }
  return docs;
}

std::map<std::string, std::string> plistStrings(const xmlNode& dict) {
  std::map<std::string, std::string> out;
  const auto& kids = dict.children;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (kids[i].name != "key" || i + 1 >= kids.size()) continue;
    const xmlNode& v = kids[++i];
    if (v.name == "string" || v.name == "integer")
      out.insert_or_assign(std::string(trimUnicodeSpace(kids[i - 1].text)),
                           std::string(trimUnicodeSpace(v.text)));
  }
  return out;
}

bool importCyberduck(std::string_view content, siteImport& collector) {
  struct document {
    std::vector<xmlNode> roots;
    std::vector<const xmlNode*> bookmarks;
    bool read = false;
  };
  const auto texts = plistDocuments(content);
  std::vector<document> docs(texts.size());
  bool anyRead = false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto roots = parseXML(texts[i], collector.limits());
    if (!roots) continue;
    docs[i].roots = std::move(*roots);
    auto found = bookmarksOf(docs[i].roots);
    if (!found) continue;
    docs[i].bookmarks = std::move(*found);
    docs[i].read = true;
    anyRead = true;
  }
  if (!anyRead) return false;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (!docs[i].read) {
      reasonDetail d;
      d.file = static_cast<std::int64_t>(i + 1);
      collector.skip("Bookmark file " + std::to_string(i + 1), codes::importBookmarkFile,
                     "This bookmark file could not be read", d);
      continue;
    }
    for (const xmlNode* b : docs[i].bookmarks) cyberduckBookmark(*b, collector);
  }
  return true;
}

}  // namespace tarvolin
