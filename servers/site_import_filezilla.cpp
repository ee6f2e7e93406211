#include "servers/site_import_filezilla.h"

#include <optional>
#include <vector>

#include "core/text.h"
#include "servers/site_import_xml.h"

namespace tarvolin {
namespace {

// The length of the UTF-8 character at the start of `s`; a stray byte counts
// as one character of its own.
std::size_t characterLength(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    if (validUTF8(s.substr(0, len))) return len;
  }
  return 1;
}

// Takes `count` characters off the front of `s`; none when it runs out.
std::optional<std::string_view> takeCharacters(std::string_view& s, std::size_t count) {
  std::size_t bytes = 0;
  for (std::size_t n = 0; n < count; ++n) {
    if (bytes >= s.size()) return std::nullopt;
    bytes += characterLength(s.substr(bytes));
  }
  std::string_view taken = s.substr(0, bytes);
  s.remove_prefix(bytes);
  return taken;
}

std::optional<std::size_t> takeNumber(std::string_view& s, std::size_t most) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  const std::size_t end = std::min(s.find(' '), s.size());
  const std::string_view digits = s.substr(0, end);
  s.remove_prefix(end);
  if (!s.empty()) s.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > most) return std::nullopt;
  }
  return n;
}

std::string joined(const std::vector<std::string>& levels) {
  std::string out;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += levels[i];
  }
  return out;
}

struct serverKind {
  std::string protocol;
  std::string tls;
  std::int64_t port = 21;
  bool tlsAdded = false;
};

std::optional<serverKind> kindOf(std::string_view protocol) {
  if (protocol.empty() || protocol == "6") return serverKind{"ftp", "", 21, false};
  // FileZilla's default: FTP that turns to TLS whenever the server offers it.
  // Plain FTP would send the password in clear where FileZilla encrypted it.
  if (protocol == "0") return serverKind{"ftps", "explicit", 21, true};
  if (protocol == "1") return serverKind{"sftp", "", 22, false};
  if (protocol == "3") return serverKind{"ftps", "implicit", 990, false};
  if (protocol == "4") return serverKind{"ftps", "explicit", 21, false};
  return std::nullopt;
}

void fileZillaServer(const xmlNode& server, const std::string& folder, siteImport& collector) {
  const std::string name = server.value("Name");
  const std::string host = server.value("Host");
  const std::string label = name.empty() ? host : name;
  auto kind = kindOf(server.value("Protocol"));
  if (!kind) {
    collector.skip(label, codes::importProtocolUnsupported,
                   "Tarvolin supports SFTP, FTP and FTPS; this server uses another protocol");
    return;
  }
  auto port = importPort(server.value("Port"), kind->port);
  if (!port) {
    collector.skip(label, codes::importInvalidPort, std::string(invalidPortReason));
    return;
  }
  importedSite item;
  item.name = name;
  item.profile.protocol = kind->protocol;
  item.profile.tls = kind->tls;
  item.profile.host = host;
  item.profile.user = server.value("User");
  item.profile.port = *port;
  item.folder = folder;
  item.path = fileZillaPath(server.value("RemoteDir"), collector.limits());
  if (kind->tlsAdded) {
    item.noteCode = std::string(codes::importTlsRequired);
    item.note =
        "Imported as FTPS with explicit TLS: FileZilla used TLS with this server whenever the server offered "
        "it, so Tarvolin requires it.";
  }
  collector.add(std::move(item));
}

void fileZillaFolder(const xmlNode& node, std::vector<std::string>& path, siteImport& collector) {
  for (const xmlNode& child : node.children) {
    if (child.name == "Folder") {
      path.emplace_back(trimUnicodeSpace(child.text));
      fileZillaFolder(child, path, collector);
      path.pop_back();
    } else if (child.name == "Server") {
      fileZillaServer(child, joined(path), collector);
    }
  }
}

}  // namespace

std::string fileZillaPath(std::string_view text, const importLimits& lim) {
  std::string_view s = text;
  if (trimUnicodeSpace(s).empty()) return {};
  auto type = takeNumber(s, lim.folderNumber);
  if (!type || *type != 1) return {};
  auto prefix = takeNumber(s, lim.folderNumber);
  if (!prefix || !takeCharacters(s, *prefix)) return {};
  std::string out;
  while (!trimUnicodeSpace(s).empty()) {
    auto length = takeNumber(s, lim.folderNumber);
    if (!length) return {};
    auto level = takeCharacters(s, *length);
    if (!level || level->find('/') != std::string_view::npos) return {};
    out.push_back('/');
    out += *level;
  }
  return out.empty() ? "/" : out;
}

bool importFileZilla(std::string_view content, siteImport& collector) {
  auto roots = parseXML(content, collector.limits());
  if (!roots) return false;
  bool found = false;
  for (const xmlNode& root : *roots) {
    if (root.name != "FileZilla3") continue;
    for (const xmlNode& child : root.children) {
      if (child.name != "Servers") continue;
      found = true;
      std::vector<std::string> path;
      fileZillaFolder(child, path, collector);
    }
  }
  return found;
}

}  // namespace tarvolin
