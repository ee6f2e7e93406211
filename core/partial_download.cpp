#include "core/partial_download.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/digest.h"
#include "core/paths.h"
#include "platform/confined.h"

namespace tarvolin {
namespace {

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return joinPath(cwd, path);
}

bool hexDigits(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads a resume record without following a link, at most `cap` bytes.
std::optional<resumeRecord> readRecord(const std::string& path, std::size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[1024];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > cap) break;
    }
  }
  ::close(fd);
  if (text.empty() || text.size() > cap) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) return std::nullopt;
  resumeRecord r;
  if (!fields::decode(v, r)) return std::nullopt;
  return r;
}

// Writes `text` as `path` through a fresh exclusive name and a rename, so an
// existing link at `path` is replaced, never followed.
status writeRecord(const std::string& path, const std::string& text) {
  auto suffix = randomHex(8);
  if (!suffix) return fail(suffix.error());
  std::string temp = path + "." + *suffix + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(systemError(errno, "create " + temp));
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error e = systemError(n < 0 ? errno : EIO, "write " + temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(e);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error e = systemError(errno, "flush " + temp);
    ::unlink(temp.c_str());
    return fail(e);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error e = systemError(errno, "rename " + temp);
    ::unlink(temp.c_str());
    return fail(e);
  }
  return {};
}

// Opens a kept part for reading and writing, refusing links and a file that
// changed between the look and the open.
result<int> openExistingPart(const std::string& path) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) return fail(systemError(errno, "look at " + path));
  if (!S_ISREG(before.st_mode)) return fail(makeError(errorKind::other, "resume file is not a regular file"));
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(systemError(errno, "open " + path));
  struct stat after {};
  if (::fstat(fd, &after) != 0 || !platform::sameFile(before, after) || !S_ISREG(after.st_mode)) {
    ::close(fd);
    return fail(makeError(errorKind::other, "resume file changed"));
  }
  return fd;
}

}  // namespace

std::string resumeID(std::string_view account, std::string_view source, std::string_view destination) {
  std::string text;
  text.reserve(account.size() + source.size() + destination.size() + 2);
  text.append(account).push_back('\0');
  text.append(source).push_back('\0');
  text.append(destination);
  return sha256Hex(text);
}

bool resumeName(std::string_view name) {
  constexpr std::string_view prefix = ".tarvolin-";
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  if (name.size() < 64 || !hexDigits(name.substr(0, 64))) return false;
  name.remove_prefix(64);
  return name == ".part" || name == ".part.json";
}

void cleanupResumeFiles(const std::string& folder, std::chrono::system_clock::time_point now,
                        const partialLimits& lim) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* dir = ::fdopendir(dfd);
  if (dir == nullptr) {
    ::close(dfd);
    return;
  }
  std::time_t cutoff = std::chrono::system_clock::to_time_t(now) - lim.staleAge.count();
  while (struct dirent* e = ::readdir(dir)) {
    if (!resumeName(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime < cutoff) ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(dir);
}

result<std::unique_ptr<partialDownload>> prepareDownload(const std::string& folder,
                                                         const std::string& destination,
                                                         const std::string& account,
                                                         const std::string& source, std::uint64_t size,
                                                         bool sizeKnown, std::int64_t modified,
                                                         const partialLimits& lim) {
  std::unique_ptr<partialDownload> d(new partialDownload());
  d->lim_ = lim;
  if (account.empty() || !sizeKnown || modified == 0) {
    // Not recognisable next time: a fresh part of its own, never resumed.
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto hex = randomHex(8);
      if (!hex) return fail(hex.error());
      unsigned long long n = std::stoull(*hex, nullptr, 16);
      std::string path = joinPath(folder, ".tarvolin-" + std::to_string(n) + ".part");
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return fail(systemError(errno, "create " + path));
      d->fd_ = fd;
      d->part_ = path;
      return d;
    }
    return fail(systemError(EEXIST, "create a part file in " + folder));
  }

  std::string dest = absolute(destination);
  std::string id = resumeID(account, source, dest);
  d->part_ = joinPath(folder, ".tarvolin-" + id + ".part");
  d->sidecar_ = d->part_ + ".json";
  d->record_.format = 1;
  d->record_.profile = account;
  d->record_.source = source;
  d->record_.destination = dest;
  d->record_.size = size;
  d->record_.modified = modified;

  cleanupResumeFiles(folder, std::chrono::system_clock::now(), lim);

  if (auto saved = readRecord(d->sidecar_, lim.maxRecordBytes)) {
    const resumeRecord& r = *saved;
    struct stat st {};
    bool matches = r.format == 1 && r.profile == account && r.source == source && r.destination == dest &&
                   r.size == size && r.modified == modified && r.offset > 0 && r.offset <= size &&
                   ::lstat(d->part_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                   static_cast<std::uint64_t>(st.st_size) >= r.offset;
    if (matches) {
      if (auto fd = openExistingPart(d->part_)) {
        if (::ftruncate(*fd, static_cast<off_t>(r.offset)) == 0) {
          d->fd_ = *fd;
          d->start_ = d->have_ = r.offset;
          d->restored_ = true;
          return d;
        }
        ::close(*fd);
      }
    }
  }
  ::unlink(d->sidecar_.c_str());
  if (::unlink(d->part_.c_str()) != 0 && errno != ENOENT)
    return fail(systemError(errno, "remove " + d->part_));
  int fd = ::open(d->part_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(systemError(errno, "create " + d->part_));
  d->fd_ = fd;
  return d;
}

partialDownload::~partialDownload() { discard(); }

status partialDownload::writeAt(std::string_view data, std::uint64_t offset) {
  if (fd_ < 0) return fail(makeError(errorKind::other, "the part file is closed"));
  std::uint64_t at = offset;
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(systemError(n < 0 ? errno : EIO, "write " + part_));
    data.remove_prefix(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  if (at == offset) return {};
  if (offset > have_) {
    auto& end = ahead_[offset];
    end = std::max(end, at);
  } else {
    have_ = std::max(have_, at);
  }
  for (auto it = ahead_.find(have_); it != ahead_.end(); it = ahead_.find(have_)) {
    have_ = std::max(have_, it->second);
    ahead_.erase(it);
  }
  // Blocks that began inside the saved prefix but were out of order earlier.
  while (!ahead_.empty() && ahead_.begin()->first <= have_) {
    have_ = std::max(have_, ahead_.begin()->second);
    ahead_.erase(ahead_.begin());
  }
  return {};
}

result<std::pair<std::uint64_t, std::string>> partialDownload::tail() {
  std::uint64_t len = std::min<std::uint64_t>(start_, lim_.tailBytes);
  std::uint64_t from = start_ - len;
  std::string bytes(len, '\0');
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd_, bytes.data() + got, len - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError(errno, "read " + part_));
    if (n == 0) return fail(makeError(errorKind::endOfInput, "the part file is shorter than its record"));
    got += static_cast<std::size_t>(n);
  }
  return std::pair{from, std::move(bytes)};
}

bool partialDownload::matchesTail(std::string_view server) {
  auto t = tail();
  return t && t->second == server;
}

status partialDownload::restart() {
  if (!sidecar_.empty() && ::unlink(sidecar_.c_str()) != 0 && errno != ENOENT)
    return fail(systemError(errno, "remove " + sidecar_));
  start_ = have_ = 0;
  ahead_.clear();
  restored_ = false;
  if (::ftruncate(fd_, 0) != 0) return fail(systemError(errno, "truncate " + part_));
  return {};
}

bool partialDownload::keep() {
  if (sidecar_.empty() || have_ == 0 || fd_ < 0) return false;
  if (::ftruncate(fd_, static_cast<off_t>(have_)) != 0 || ::fsync(fd_) != 0) return false;
  resumeRecord r = record_;
  r.offset = have_;
  std::string text = boost::json::serialize(fields::encode(r));
  if (!writeRecord(sidecar_, text)) {
    ::unlink(sidecar_.c_str());
    return false;
  }
  kept_ = true;
  return true;
}

status partialDownload::closeFile() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(systemError(errno, "close " + part_));
  return {};
}

void partialDownload::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (discarded_ || kept_) return;
  discarded_ = true;
  ::unlink(part_.c_str());
  if (!sidecar_.empty()) ::unlink(sidecar_.c_str());
}

written partSink::write(std::string_view data) {
  written w;
  if (auto ok = part_.writeAt(data, offset_); !ok) {
    w.err = ok.error();
    return w;
  }
  offset_ += data.size();
  w.n = data.size();
  return w;
}

bool resumableFTPProblem(const context& scope, const std::optional<problem>& p) {
  if (!p) return false;
  if (scope.done()) return true;
  return p->code == codes::ftpReply(425) || p->code == codes::ftpReply(426) ||
         p->code == codes::ftpsDataTls || p->code == codes::ftpConnection;
}

std::optional<std::int64_t> parseMDTM(std::string_view reply) {
  std::string_view t = trimSpace(reply);
  if (t.size() < 14) return std::nullopt;
  int v[14];
  for (int i = 0; i < 14; ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v[i] = t[i] - '0';
  }
  int year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  int month = v[4] * 10 + v[5], day = v[6] * 10 + v[7];
  int hour = v[8] * 10 + v[9], minute = v[10] * 10 + v[11], second = v[12] * 10 + v[13];
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int inMonth = days[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > inMonth) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<std::int64_t>(::timegm(&tm));
}

void markResumable(problem& p) {
  p.resumable = true;
  std::string next = p.next + std::string(keptPartSentence);
  p.next = std::string(trimSpace(next));
  markNextReworded(p);
}

}  // namespace tarvolin
