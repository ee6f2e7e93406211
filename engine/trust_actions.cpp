#include "engine/trust_actions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ftp/trust.h"
#include "net/descriptor.h"
#include "sftp/session.h"

namespace tarvolin {
namespace {

const char* const stage = "Trusted servers";

problem unreadableStore() {
  return problems::trustStore(stage, situations::trustStore::read, "Could not read saved server trust",
                              "Check that Tarvolin can access its settings folder.");
}

problem unremovable() {
  return problems::trustStore(stage, situations::trustStore::remove, "Could not remove the saved server key",
                              "Check that Tarvolin can write to its settings folder.");
}

bool ftpsPinFileName(const std::string& name) {
  return name.size() == 5 + 64 && name.compare(0, 5, "ftps-") == 0 &&
         sftp::isHostKeyID(std::string_view(name).substr(5));
}

// The names of the folder's entries in byte order, or why they could not be read.
std::expected<std::vector<std::string>, int> entryNames(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return std::unexpected(errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(err);
  std::sort(names.begin(), names.end());
  return names;
}

bool regularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

sftp::pinnedHost rowOf(const ftpsPinRow& pin) {
  sftp::pinnedHost row;
  row.id = pin.id;
  row.endpoint = pin.endpoint;
  row.kind = pin.kind;
  row.fingerprint = pin.fingerprint;
  row.protocol = pin.protocol;
  row.subject = pin.subject;
  row.notAfter = pin.notAfter;
  return row;
}

// Removes the regular file `name` of `folder`. The type is read and the name
// removed relative to one open handle of the folder, and unlinkat never
// follows a link, so nothing outside the folder can be reached through it.
std::optional<problem> removeTrustFile(const std::string& folder, const std::string& name) {
  auto dir = openFile(folder, O_RDONLY | O_DIRECTORY);
  if (!dir)
    return dir.error().wrapsCondition(std::errc::no_such_file_or_directory)
               ? std::nullopt
               : std::optional<problem>(unremovable());
  struct stat st {};
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::nullopt : std::optional<problem>(unremovable());
  if (!S_ISREG(st.st_mode)) return unremovable();
  if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT) return unremovable();
  return std::nullopt;
}

response answer(std::expected<std::vector<sftp::pinnedHost>, problem> rows) {
  response r;
  if (!rows)
    r.error = std::move(rows.error());
  else
    r.hostKeys = std::move(*rows);
  return r;
}

}  // namespace

std::expected<std::vector<sftp::pinnedHost>, problem> listHostKeys(const std::string& folder) {
  auto names = entryNames(folder);
  if (!names) {
    if (names.error() == ENOENT) return std::vector<sftp::pinnedHost>{};
    return std::unexpected(unreadableStore());
  }
  std::vector<sftp::pinnedHost> rows;
  for (const auto& name : *names) {
    if (!sftp::isTrustFileName(name) || !regularFile(folder + "/" + name)) continue;
    rows.push_back(sftp::readPin(folder, name.substr(5)));
  }
  for (const auto& pin : listFTPSPins(folder, *names)) rows.push_back(rowOf(pin));
  // Ids come from distinct file names, so this order leaves no ties and needs no stable sort.
  std::sort(rows.begin(), rows.end(), [](const sftp::pinnedHost& a, const sftp::pinnedHost& b) {
    if (a.endpoint.empty() != b.endpoint.empty()) return !a.endpoint.empty();
    if (a.endpoint == b.endpoint) return a.id < b.id;
    return a.endpoint < b.endpoint;
  });
  return rows;
}

std::expected<std::vector<sftp::pinnedHost>, problem> forgetHostKey(const std::string& folder,
                                                                    const std::string& hostKeyId,
                                                                    const profile& account) {
  std::string name;
  if (ftpsPinFileName(hostKeyId)) {
    name = hostKeyId;
  } else if (!hostKeyId.empty()) {
    if (!sftp::isHostKeyID(hostKeyId)) return std::unexpected(problems::invalidHostKey());
    name = "host-" + hostKeyId;
  } else {
    // A key file removed since does not keep its server trusted.
    auto [p, refused] = account.checked(false);
    if (refused) return std::unexpected(*refused);
    if (p.protocol == "ftps") {
      name = ftpsPinID(ftpsEndpoint(p));
    } else if (p.protocol == "sftp") {
      sftp::sshSetup s;
      s.data = folder;
      name = sftp::trustPath(s, p).substr(folder.size() + 1);
    } else {
      return std::unexpected(problems::invalidProtocol(stage, situations::invalidProtocol::savedKeys,
                                                       "Only SFTP and FTPS servers have saved keys",
                                                       "Choose an SFTP or FTPS server."));
    }
  }
  if (auto refused = removeTrustFile(folder, name)) return std::unexpected(*refused);
  return listHostKeys(folder);
}

response hostKeysAction(app& a, std::stop_token, request&) { return answer(listHostKeys(a.data)); }

response forgetHostKeyAction(app& a, std::stop_token, request& req) {
  auto rows = forgetHostKey(a.data, req.hostKeyId, req.profile);
  // A scan from before would offer the forgotten key again for approval; the
  // id alone does not always say which server it was, so every scan goes.
  if (rows) a.scans.clear();
  return answer(std::move(rows));
}

}  // namespace tarvolin
