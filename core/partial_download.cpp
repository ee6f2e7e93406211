#include "core/partial_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/digest.h"
#include "core/local_publish.h"
#include "core/paths.h"
#include "platform/confined.h"
#include "platform/private_file.h"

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

// A file this engine made for a download, and nobody else could have
// changed or swapped in: a regular file of this user with one name, not
// writable by group or others.
bool provablyOurs(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens an existing part or record without following a link or waiting on a
// FIFO put in its place, and keeps it only when the opened file is our own.
result<std::pair<descriptor, struct stat>> openOwnResumeFile(const std::string& path, int flags) {
  auto fd = openFile(path, flags | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return fail(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(systemError(errno, "look at " + path));
  if (!provablyOurs(st)) return fail(makeError(errorKind::other, "resume file is not one of ours"));
  return std::pair{std::move(*fd), st};
}

// The resume record at `path` when it is our own and at most `cap` bytes.
std::optional<resumeRecord> readOwnRecord(const std::string& path, std::size_t cap) {
  auto own = openOwnResumeFile(path, O_RDONLY);
  if (!own) return std::nullopt;
  auto text = readUpTo(own->first.get(), cap + 1, path);
  if (!text || text->empty() || text->size() > cap) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*text, ec);
  if (ec) return std::nullopt;
  resumeRecord r;
  if (!fields::decode(v, r)) return std::nullopt;
  return r;
}

// Clears a name of this download for a fresh start. What another account put
// there is never touched; false when the name stays taken.
bool clearResumeName(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (st.st_uid != ::geteuid()) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// A new part file under a random decimal name, created exclusively (0600).
status freshPartFile(const std::string& folder, std::string& path, descriptor& file) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto hex = randomHex(8);
    if (!hex) return fail(hex.error());
    unsigned long long n = std::stoull(*hex, nullptr, 16);
    std::string candidate = joinPath(folder, ".tarvolin-" + std::to_string(n) + ".part");
    auto fd = openFile(candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd && fd.error().wrapsCondition(std::errc::file_exists)) continue;
    if (!fd) return fail(systemError(fd.error().code.value(), "create " + candidate));
    path = std::move(candidate);
    file = std::move(*fd);
    return {};
  }
  return fail(systemError(EEXIST, "create a part file in " + folder));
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
  auto opened = openFile(folder, O_RDONLY | O_DIRECTORY);
  if (!opened) return;
  auto names = readFolderNames(opened->get(), folder);
  if (!names) return;
  std::time_t cutoff = std::chrono::system_clock::to_time_t(now) - lim.staleAge.count();
  for (const std::string& name : *names) {
    if (!resumeName(name)) continue;
    struct stat st {};
    if (::fstatat(opened->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (st.st_mtime < cutoff) ::unlinkat(opened->get(), name.c_str(), 0);
  }
}

result<std::unique_ptr<partialDownload>> prepareDownload(const std::string& folder,
                                                         const std::string& destination,
                                                         const std::string& account,
                                                         const std::string& source, std::uint64_t size,
                                                         bool sizeKnown, std::int64_t modified,
                                                         const partialLimits& lim) {
  std::unique_ptr<partialDownload> d(new partialDownload());
  d->lim_ = lim;
  auto opened = [&]() -> result<std::unique_ptr<partialDownload>> {
    if (::fstat(d->file_.get(), &d->made_) != 0) return fail(systemError(errno, "look at " + d->part_));
    return std::move(d);
  };
  // Not recognisable next time: a fresh part of its own, never resumed.
  auto unresumable = [&]() -> result<std::unique_ptr<partialDownload>> {
    d->sidecar_.clear();
    if (auto made = freshPartFile(folder, d->part_, d->file_); !made) return fail(made.error());
    return opened();
  };
  if (account.empty() || !sizeKnown || modified == 0) return unresumable();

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

  if (auto saved = readOwnRecord(d->sidecar_, lim.maxRecordBytes)) {
    const resumeRecord& r = *saved;
    bool matches = r.format == 1 && r.profile == account && r.source == source && r.destination == dest &&
                   r.size == size && r.modified == modified && r.offset > 0 && r.offset <= size;
    if (matches) {
      if (auto own = openOwnResumeFile(d->part_, O_RDWR);
          own && static_cast<std::uint64_t>(own->second.st_size) >= r.offset &&
          ::ftruncate(own->first.get(), static_cast<off_t>(r.offset)) == 0) {
        d->file_ = std::move(own->first);
        d->start_ = d->have_ = d->proven_ = r.offset;
        d->restored_ = true;
        d->provenAt_ = std::chrono::steady_clock::now();
        return opened();
      }
    }
  }
  // A fresh start. Names another account holds stay as they are, and this
  // attempt goes under a name of its own instead.
  if (!clearResumeName(d->sidecar_) || !clearResumeName(d->part_)) return unresumable();
  auto fd = openFile(d->part_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!fd && fd.error().wrapsCondition(std::errc::file_exists)) return unresumable();
  if (!fd) return fail(systemError(fd.error().code.value(), "create " + d->part_));
  d->file_ = std::move(*fd);
  // The record is there from the start, so a part left by an engine that
  // never got to keep it is still our own provable part.
  if (!d->prove(0)) {
    d->file_.reset();
    ::unlink(d->part_.c_str());
    return unresumable();
  }
  return opened();
}

partialDownload::~partialDownload() { discard(); }

status partialDownload::writeAt(std::string_view data, std::uint64_t offset) {
  if (!file_) return fail(makeError(errorKind::other, "the part file is closed"));
  std::uint64_t at = offset;
  while (!data.empty()) {
    ssize_t n = ::pwrite(file_.get(), data.data(), data.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(systemError(n < 0 ? errno : EIO, "write " + part_));
    data.remove_prefix(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  if (at == offset) return {};
  std::uint64_t due = 0;
  {
    std::lock_guard l(mu_);
    if (offset > have_) {
      // A block that continues one held ahead extends it, so bytes read in
      // several ranges at once are held as one entry per range, not per block.
      auto after = ahead_.upper_bound(offset);
      if (after != ahead_.begin() && std::prev(after)->second >= offset) {
        auto& end = std::prev(after)->second;
        end = std::max(end, at);
      } else {
        auto& end = ahead_[offset];
        end = std::max(end, at);
      }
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
    if (!sidecar_.empty() && have_ > proven_ && !proving_) {
      const auto now = std::chrono::steady_clock::now();
      if (have_ - proven_ >= lim_.provenBytes || now - provenAt_ >= lim_.provenPeriod) {
        proving_ = true;
        due = have_;
        provenAt_ = now;
      }
    }
  }
  if (due > 0) {
    // Outside the lock: the flush takes as long as the disk needs, and other
    // writers of the part go on meanwhile. Every byte below `due` was written
    // before it began, so the record it leads to still claims only flushed
    // bytes. A record that cannot be brought up to date still holds an
    // offset the part covers, so the download goes on; only less of it
    // would resume.
    (void)prove(due);
    std::lock_guard l(mu_);
    proving_ = false;
  }
  return {};
}

status partialDownload::prove(std::uint64_t offset) {
  // The bytes first: a record must never claim more than the disk holds.
  if (offset > 0 && ::fdatasync(file_.get()) != 0) return fail(systemError(errno, "flush " + part_));
  resumeRecord r = record_;
  r.offset = offset;
  if (auto w = platform::writePrivateFile(sidecar_, boost::json::serialize(fields::encode(r))); !w) return w;
  std::lock_guard l(mu_);
  proven_ = offset;
  provenAt_ = std::chrono::steady_clock::now();
  return {};
}

result<std::pair<std::uint64_t, std::string>> partialDownload::tail() {
  std::uint64_t len = std::min<std::uint64_t>(start_, lim_.tailBytes);
  std::uint64_t from = start_ - len;
  std::string bytes(len, '\0');
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(file_.get(), bytes.data() + got, len - got, static_cast<off_t>(from + got));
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
  // The record goes back to nothing proven before the bytes it spoke of go.
  if (!sidecar_.empty()) {
    if (auto w = prove(0); !w) return w;
  }
  start_ = have_ = 0;
  ahead_.clear();
  restored_ = false;
  if (::ftruncate(file_.get(), 0) != 0) return fail(systemError(errno, "truncate " + part_));
  return {};
}

bool partialDownload::keep() {
  if (sidecar_.empty() || have_ == 0 || !file_) return false;
  if (::ftruncate(file_.get(), static_cast<off_t>(have_)) != 0 || ::fsync(file_.get()) != 0) return false;
  if (!prove(have_)) {
    ::unlink(sidecar_.c_str());
    return false;
  }
  kept_ = true;
  return true;
}

status partialDownload::closeFile() {
  if (!file_) return {};
  return file_.close("close " + part_);
}

status partialDownload::publish(const std::string& destination, bool replace,
                                std::optional<std::uint32_t> mode) {
  // Only the file this attempt wrote goes out under the final name.
  struct stat now {};
  if (::lstat(part_.c_str(), &now) != 0) return fail(systemError(errno, "look at " + part_));
  if (!platform::sameFile(now, made_) || !provablyOurs(now))
    return fail(makeError(errorKind::other, "the part file was replaced"));
  if (::chmod(part_.c_str(), mode ? (*mode & 0777) : platform::usualFileMode()) != 0)
    return fail(systemError(errno, "set the permissions of " + part_));
  return publishLocal(part_, destination, replace);
}

bool partialDownload::discard() {
  file_.reset();
  if (discarded_ || kept_) return true;
  discarded_ = true;
  const bool gone = ::unlink(part_.c_str()) == 0 || errno == ENOENT;
  if (!sidecar_.empty()) ::unlink(sidecar_.c_str());
  return gone;
}

written partSink::write(std::string_view data) {
  written w;
  if (auto ok = part_.writeAt(data, offset_); !ok) {
    refused_ = ok.error();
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
