// "zip-local" and "unzip-local": a selection of one folder into a new .zip
// file beside it, and a whole .zip file into a new folder. Both walk or screen
// everything before a byte is written, so limits and unsafe names fail before
// the disk is touched, and both leave nothing behind when they fail.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "archive/extract.h"
#include "archive/jobs.h"
#include "archive/metered_reader.h"
#include "archive/names.h"
#include "archive/problems.h"
#include "core/local_publish.h"
#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"
#include "files/entry_checks.h"
#include "files/problems.h"

namespace tarvolin {
namespace {

constexpr const char* zipStage = "Compress to .zip";
constexpr const char* unzipStage = "Extract archive";

struct zipItem {
  std::string rel;        // "/"-joined below the folder
  std::string entryName;  // a folder's ends in "/"
  struct stat st {};
};

struct zipWalk {
  std::vector<zipItem> items;
  std::uint64_t total = 0;
};

std::string questionMarks(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = 1;
    while (n <= 4 && i + n <= name.size() && !validUTF8(name.substr(i, n))) ++n;
    if (n > 4 || i + n > name.size()) {
      out += '?';
      ++i;
    } else {
      out += name.substr(i, n);
      i += n;
    }
  }
  return out;
}

class zipper {
 public:
  zipper(const archiveEnv& env, const context& ctx, transferProgress& progress,
         const platform::confinedFolder& folder, archiveResult& result)
      : env_(env), ctx_(ctx), progress_(progress), folder_(folder), result_(result) {}

  std::optional<problem> walk(const std::string& rel, const std::string& entryName, bool top) {
    if (auto done = ctx_.done()) return explain(zipStage, *done);
    progress_.touch();
    auto seen = folder_.lookup(rel);
    if (!seen) return top ? explain(zipStage, seen.error()) : problems::entryChanged(zipStage);
    if (S_ISLNK(seen->st_mode)) {
      result_.skip(entryName, "link");
      return std::nullopt;
    }
    const bool dir = S_ISDIR(seen->st_mode);
    if (!dir && !S_ISREG(seen->st_mode)) {
      result_.skip(entryName, "special");
      return std::nullopt;
    }
    walk_.items.push_back(zipItem{rel, dir ? entryName + "/" : entryName, *seen});
    if (!dir) walk_.total += static_cast<std::uint64_t>(seen->st_size);
    if (walk_.items.size() > env_.lim.maxEntries || walk_.total > env_.lim.maxBytes)
      return problems::archiveTooLarge(zipStage, env_.lim);
    if (!dir) return std::nullopt;
    auto sub = platform::confinedFolder::openBelow(folder_, rel);
    if (!sub) return top ? explain(zipStage, sub.error()) : problems::entryChanged(zipStage);
    auto names = sub->names();
    if (!names) return explain(zipStage, names.error());
    for (const std::string& child : *names) {
      // Names written into an archive keep the portable rule, so the archive
      // opens on every system.
      if (!validUTF8(child) || !validArchiveItemName(child)) {
        result_.skip(entryName + "/" + questionMarks(child), "name");
        continue;
      }
      if (auto failed = walk(rel + "/" + child, entryName + "/" + child, false)) return failed;
    }
    return std::nullopt;
  }

  zipWalk& walked() { return walk_; }

 private:
  const archiveEnv& env_;
  const context& ctx_;
  transferProgress& progress_;
  const platform::confinedFolder& folder_;
  archiveResult& result_;
  zipWalk walk_;
};

// One walked file's data, read while the archive is written.
class fileFeed : public zipFeed {
 public:
  struct shared {
    const archiveEnv* env;
    const context* ctx;
    transferProgress* progress;
    const platform::confinedFolder* folder;
    std::uint64_t written = 0;  // file bytes of the archive so far
    std::optional<problem> failure;
  };

  fileFeed(shared& s, const zipItem& item) : s_(s), item_(item) {}

  status open() override {
    auto file = s_.folder->openFile(item_.rel, O_RDONLY);
    if (!file) return failWith(explain(zipStage, file.error()));
    struct stat now {};
    if (::fstat(file->get(), &now) != 0)
      return failWith(explain(zipStage, systemError(errno, "read " + item_.rel)));
    if (!S_ISREG(now.st_mode) || !platform::sameFile(now, item_.st))
      return failWith(problems::entryChanged(zipStage));
    if (s_.env->hooks.beforeData) s_.env->hooks.beforeData(*s_.ctx);
    file_ = std::move(*file);
    const int fd = file_.get();
    reader_.emplace(
        [fd](char* buf, std::size_t n) -> result<std::size_t> {
          for (;;) {
            const ssize_t got = ::read(fd, buf, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return fail(systemError(errno, "read file"));
          }
        },
        *s_.ctx, s_.progress);
    limit_ = s_.env->lim.maxBytes - std::min(s_.env->lim.maxBytes, s_.written);
    return {};
  }

  result<std::size_t> read(char* buf, std::size_t n) override {
    auto got = reader_->read(buf, n);
    if (!got) {
      failWith(explain(zipStage, got.error()));
      return got;
    }
    copied_ += *got;
    s_.written += *got;
    if (copied_ > limit_) {
      failWith(problems::archiveTooLarge(zipStage, s_.env->lim));
      return fail(makeError(errorKind::other, "archive too large"));
    }
    return got;
  }

  void close() override { file_ = descriptor(); }

 private:
  std::unexpected<error> failWith(problem p) {
    if (!s_.failure) s_.failure = std::move(p);
    return fail(makeError(errorKind::other, "feed failed"));
  }

  shared& s_;
  zipItem item_;
  descriptor file_;
  std::optional<archiveReader> reader_;
  std::uint64_t limit_ = 0;
  std::uint64_t copied_ = 0;
};

// The part file beside the user's items: closed and removed when the request
// ends, whatever happened.
struct partFile {
  const platform::confinedFolder& folder;
  std::string name;
  descriptor fd;
  ~partFile() {
    fd = descriptor();
    if (!name.empty()) (void)folder.remove(name, false);
  }
};

}  // namespace

archiveAnswer zipLocal(const archiveEnv& env, const context& ctx, transferProgress& progress,
                       const archiveFields& req) {
  archiveAnswer a;
  if (!validLocalFolderPath(req.path)) {
    a.error = problems::localFolderInvalid(zipStage);
    return a;
  }
  const std::string& archiveName = req.archiveName;
  if (!validArchiveItemName(archiveName) || asciiLower(localExtension(archiveName)) != ".zip" ||
      archiveName.front() == '.') {
    a.error = problems::archiveNameInvalid();
    return a;
  }
  std::set<std::string, std::less<>> seen;
  bool namesOK = !req.names.empty() && req.names.size() <= env.lim.maxEntries;
  for (const auto& n : req.names) {
    if (!validArchiveItemName(n) || !seen.insert(n).second || n == archiveName) namesOK = false;
  }
  if (!namesOK) {
    a.error = problems::invalidEntry(zipStage);
    return a;
  }
  auto folder = platform::confinedFolder::open(req.path);
  if (!folder) {
    a.error = explain(zipStage, folder.error());
    return a;
  }
  archiveResult result;
  result.name = archiveName;
  zipper walker(env, ctx, progress, *folder, result);
  for (const std::string& n : seen) {
    if (auto failed = walker.walk(n, n, true)) {
      a.error = std::move(failed);
      return a;
    }
  }
  zipWalk& walk = walker.walked();
  if (walk.items.empty()) {
    a.error = problems::archiveEmpty();
    return a;
  }
  progress.setTreeTotal(walk.total);

  partFile part{*folder, ".tarvolin-" + partToken() + ".zip.part", {}};
  auto created = folder->openFile(part.name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!created) {
    part.name.clear();
    a.error = explain(zipStage, created.error());
    return a;
  }
  part.fd = std::move(*created);
  auto writer = zipWriter::create(part.fd.get());
  if (!writer) {
    a.error = explain(zipStage, writer.error());
    return a;
  }
  fileFeed::shared feedState{&env, &ctx, &progress, &*folder, 0, std::nullopt};
  for (const zipItem& item : walk.items) {
    zipHeader h{item.entryName, static_cast<std::int64_t>(item.st.st_mtim.tv_sec), item.st.st_mode & 07777};
    status added;
    if (S_ISDIR(item.st.st_mode)) {
      added = writer->addFolder(h);
      ++result.folders;
    } else {
      added = writer->addFile(h, static_cast<std::uint64_t>(item.st.st_size),
                              std::make_unique<fileFeed>(feedState, item));
      ++result.files;
    }
    if (!added) {
      a.error = explain(zipStage, added.error());
      return a;
    }
  }
  auto closed = writer->close();
  if (feedState.failure) {
    a.error = std::move(feedState.failure);
    return a;
  }
  if (auto done = ctx.done()) {
    a.error = explain(zipStage, *done);
    return a;
  }
  if (!closed) {
    a.error = explain(zipStage, closed.error());
    return a;
  }
  if (auto shut = part.fd.close(part.name); !shut) {
    a.error = explain(zipStage, shut.error());
    return a;
  }
  result.bytes = feedState.written;
  auto linked = folder->linkTo(part.name, *folder, archiveName);
  if (!linked && linkUnsupported(linked.error()))
    linked = publishLocal(joinPath(req.path, part.name), joinPath(req.path, archiveName), false);
  if (!linked) {
    a.error = linked.error().wrapsCondition(std::errc::file_exists) ? problems::archiveExists(archiveName)
                                                                    : explain(zipStage, linked.error());
    return a;
  }
  a.archive = std::move(result);
  a.destination = joinPath(req.path, archiveName);
  return a;
}

namespace {

struct unzipItem {
  zipEntry entry;
  std::string rel;
  bool folder = false;
};

}  // namespace

archiveAnswer unzipLocal(const archiveEnv& env, const context& ctx, transferProgress& progress,
                         const archiveFields& req) {
  archiveAnswer a;
  if (!validLocalFolderPath(req.path)) {
    a.error = problems::localFolderInvalid(unzipStage);
    return a;
  }
  if (!req.destination.empty() && !validLocalFolderPath(req.destination)) {
    a.error = problems::localDestinationInvalid(unzipStage);
    return a;
  }
  // The archive is an existing item: this system's own name rule.
  if (!validLocalName(req.name)) {
    a.error = problems::invalidEntry(unzipStage);
    return a;
  }
  auto opened = openArchive(joinPath(req.path, req.name), unzipStage);
  if (!opened) {
    problem p = std::move(opened.error());
    if (p.code == codes::zipInvalid) p = problems::zipNotReadable(unzipStage, true);
    // The item was examined as the folder listed it; anything else is a change.
    if (p.code == codes::fileRequired) p = problems::entryChanged(unzipStage);
    a.error = std::move(p);
    return a;
  }
  zipReader& reader = opened->reader;
  const std::uint64_t count = reader.count();
  if (count > env.lim.maxEntries) {
    a.error = problems::zipTooLarge(env.lim);
    return a;
  }
  const std::uint64_t limit = env.lim.expansionLimit(opened->size);
  archiveResult result;
  std::vector<unzipItem> plan;
  std::map<std::string, bool, std::less<>> taken;  // relative path -> folder
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    zipEntry e = reader.entry(i);
    if (e.encrypted) {
      a.error = problems::zipEncrypted();
      return a;
    }
    auto rel = zipEntryPath(e.name);
    if (!rel) {
      // A stored entry for the root itself ("/" or "./") is no item.
      auto normal = normalizeArchiveName(e.name);
      if (normal && normal->empty() && !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\'))
        continue;
      a.error = problems::zipUnsafeName(e.name);
      return a;
    }
    bool folder = false;
    const std::string issue = entryIssue(e, folder);
    if (issue == "link" || issue == "special") {
      result.skip(*rel, issue);
      continue;
    }
    if (issue == "unsupported") {
      a.error = problems::zipUnsupported(false);
      return a;
    }
    if (!folder) {
      if (e.size > env.lim.maxEntryBytes || (total += e.size) > limit) {
        a.error = problems::zipTooLarge(env.lim);
        return a;
      }
    }
    auto [it, fresh] = taken.emplace(*rel, folder);
    if (!fresh && !(folder && it->second)) {
      a.error = problems::zipDuplicateName();
      return a;
    }
    plan.push_back(unzipItem{std::move(e), std::move(*rel), folder});
  }
  progress.setTreeTotal(total);

  auto destination = platform::confinedFolder::open(req.destination.empty() ? req.path : req.destination);
  if (!destination) {
    a.error = explain(unzipStage, destination.error());
    return a;
  }
  auto made = makeUniqueFolder(*destination, archiveFolderName(req.name));
  if (!made) {
    a.error = explain(unzipStage, made.error());
    return a;
  }
  struct newFolder {
    const platform::confinedFolder& at;
    std::string name;
    bool keep = false;
    ~newFolder() {
      if (!keep) removeTree(at, name);
    }
  } guard{*destination, *made};
  auto target = platform::confinedFolder::openBelow(*destination, *made);
  if (!target) {
    a.error = explain(unzipStage, target.error());
    return a;
  }
  result.name = *made;
  std::vector<const unzipItem*> folders;
  for (const unzipItem& item : plan) {
    progress.touch();
    if (auto done = ctx.done()) {
      a.error = explain(unzipStage, *done);
      return a;
    }
    if (item.folder) {
      if (auto ok = makeFolders(*target, item.rel); !ok) {
        a.error = extractProblem(ok.error());
        return a;
      }
      folders.push_back(&item);
      ++result.folders;
      continue;
    }
    const std::uint64_t room = std::min(limit - std::min(limit, result.bytes), env.lim.maxEntryBytes);
    auto wrote = unzipFile(env, ctx, *target, reader, item.entry, item.rel, room, progress);
    if (!wrote) {
      a.error = std::move(wrote.error());
      return a;
    }
    ++result.files;
    result.bytes += *wrote;
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if ((*it)->entry.modified) setFolderTime(*target, (*it)->rel, *(*it)->entry.modified);
  }
  guard.keep = true;
  a.destination = joinPath(destination->path(), *made);
  a.archive = std::move(result);
  return a;
}

}  // namespace tarvolin
