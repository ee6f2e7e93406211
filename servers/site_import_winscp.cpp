/*
 * Reads INI text in two passes: importWinSCP first gathers the session sections and their wanted
 * keys into a local list, then winSCPSession turns each entry into a server or a skip with its
 * reason. Nothing reaches the collector until the whole text has been read, so a refused text
 * leaves it untouched. Names stay percent-encoded during the first pass, because the second must
 * split folders at the slashes before decoding.
 */
#include "servers/site_import_winscp.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "net/split.h"

namespace tarvolin {
namespace {

// Kept in lower case, because startsWithFolded folds only the text it is given and not the prefix.
constexpr std::string_view sessionsPrefix = "sessions\\";

struct session {
  std::string rawName;
  std::map<std::string, std::string, std::less<>> keys;
};

// Lines with other keys are dropped before they are stored, so a key that winSCPSession is to look
// up must be listed here too. The match is exact in case, unlike that of the section prefix.
bool keptKey(std::string_view key) {
  for (std::string_view k : {"FSProtocol", "Ftps", "HostName", "PortNumber", "RemoteDirectory", "UserName"}) {
    if (key == k) return true;
  }
  return false;
}

bool startsWithFolded(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The part with its percent escapes decoded ("+" stays a plus sign); a part
// with a broken escape stays as it is.
std::string percentDecoded(std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out.push_back(part[i]);
      continue;
    }
    // Both hex digits must exist: in "50%" the sign is the last character, so the part comes back
    // whole. Returning the input instead of the output so far avoids a half-decoded name.
    if (i + 2 >= part.size()) return std::string(part);
    const int hi = hexValue(part[i + 1]);
    const int lo = hexValue(part[i + 2]);
    if (hi < 0 || lo < 0) return std::string(part);
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// A missing key and an empty one look the same to the caller, which treats both as not set.
std::string value(const session& s, std::string_view key) {
  auto it = s.keys.find(key);
  return it == s.keys.end() ? std::string() : it->second;
}

void winSCPSession(const session& s, siteImport& collector) {
  std::vector<std::string> parts;
  // Splitting comes before decoding so that an encoded slash stays inside its part: "Work/a%2Fb"
  // gives the folder "Work" and the name "a/b".
  for (std::string_view part : splitText(s.rawName, '/')) parts.push_back(percentDecoded(part));
  const std::string name = parts.back();
  parts.pop_back();
  std::string folder;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) folder.push_back('/');
    folder += parts[i];
  }
  // The template entry is left out without a skip, but only at the top level; a session of that
  // name inside a folder is imported.
  if (folder.empty() && name == "Default Settings") return;

  std::string protocol = "sftp";
  std::string tls;
  std::int64_t port = 22;
  const std::string fs = value(s, "FSProtocol");
  if (fs == "0") {
    collector.skip(name, codes::importScpUnsupported,
                   "SCP sessions are not supported; change the session to SFTP in WinSCP or add it as SFTP");
    return;
  }
  // Protocol, TLS mode and default port are set together, so the port lookup below falls back on
  // the right one: FSProtocol 5 with Ftps 1 gives ftps, implicit and 990.
  if (fs == "5") {
    const std::string ftps = value(s, "Ftps");
    if (ftps.empty() || ftps == "0") {
      protocol = "ftp", port = 21;
    } else if (ftps == "1") {
      protocol = "ftps", tls = "implicit", port = 990;
    } else if (ftps == "2" || ftps == "3") {
      protocol = "ftps", tls = "explicit", port = 21;
    } else {
      collector.skip(name, codes::importFtpsUnknown, "The FTPS setting is not recognised");
      return;
    }
  } else if (!fs.empty() && fs != "1" && fs != "2") {
    collector.skip(name, codes::importWebdavUnsupported,
                   "Tarvolin supports SFTP, FTP and FTPS; this session uses WebDAV, S3 or another protocol");
    return;
  }
  auto chosen = importPort(value(s, "PortNumber"), port);
  if (!chosen) {
    collector.skip(name, codes::importInvalidPort, std::string(invalidPortReason));
    return;
  }
  importedSite item;
  item.name = name;
  item.profile.protocol = protocol;
  item.profile.tls = tls;
  item.profile.host = value(s, "HostName");
  item.profile.user = value(s, "UserName");
  item.profile.port = *chosen;
  item.folder = folder;
  item.path = value(s, "RemoteDirectory");
  collector.add(std::move(item));
}

}  // namespace

bool importWinSCP(std::string_view content, siteImport& collector) {
  std::vector<session> sessions;
  bool open = false;
  for (std::string_view raw : splitText(content, '\n')) {
    if (raw.size() > collector.limits().lineBytes) return false;
    const std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string_view inner = line.substr(1, line.size() - 2);
      // Any section header closes the current session first; otherwise the keys of an unrelated
      // section would land in the session before it.
      open = false;
      if (inner.size() > sessionsPrefix.size() && startsWithFolded(inner, sessionsPrefix)) {
        // A repeated section makes a second entry; the two are not merged.
        sessions.push_back(session{std::string(inner.substr(sessionsPrefix.size())), {}});
        open = true;
      }
      continue;
    }
    if (!open) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimSpace(line.substr(0, eq));
    if (!keptKey(key)) continue;
    // Only the first equals sign separates, so "RemoteDirectory=/a=b" keeps "/a=b". When a key is
    // repeated, the last value wins.
    sessions.back().keys.insert_or_assign(std::string(key), std::string(trimSpace(line.substr(eq + 1))));
  }
  // This asks whether sessions were found, not whether they were taken: the result is true even if
  // each one is skipped.
  if (sessions.empty()) return false;
  for (const session& s : sessions) winSCPSession(s, collector);
  return true;
}

}  // namespace tarvolin
