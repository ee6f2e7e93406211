// "zip-local" and "unzip-local": a selection of one folder into a new .zip
// file beside it, and a whole .zip file into a new folder. Both walk or screen
// everything before a byte is written, so limits and unsafe names fail before
// the disk is touched, and both leave nothing behind when they fail.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <set>

#include "archive/deflate_pool.h"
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
#include "platform/processors.h"

namespace tarvolin {
namespace {

// Compression turns the chosen names into one list of items, sends that list through a bounded
// queue of deflate jobs to a single zip writer, and gives the finished part file its real name as
// the last step. Extraction turns the entries into a checked plan, then fills a new folder whose
// guard removes it unless the end is reached. The list must be complete before filling starts,
// because queued slots point into it. Either path answers with an error, or with a result and a
// destination.
constexpr const char* zipStage = "Compress to .zip";
constexpr const char* unzipStage = "Extract archive";

// `st` is the status the walk saw. It later supplies the entry's mode, time and planned size, and
// it is what the opened file is compared with.
struct zipItem {
  std::string rel;        // "/"-joined below the folder
  std::string entryName;  // a folder's ends in "/"
  struct stat st {};
};

// `total` adds up regular files' sizes as walked; the bytes really read are counted separately
// while filling and may differ.
struct zipWalk {
  std::vector<zipItem> items;
  std::uint64_t total = 0;
};

// Makes a name fit to report by copying each valid UTF-8 sequence of one to four bytes and turning
// any byte that starts none into "?". For "a\xFFb", no prefix starting at \xFF is valid, so that
// one byte becomes "?" and the scan resumes at "b", giving "a?b".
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

// Collects items depth first and notes in the shared result what it leaves out. It keeps
// references, so the folder and the result must outlive it.
class zipper {
 public:
  zipper(const archiveEnv& env, const context& ctx, transferProgress& progress,
         const platform::confinedFolder& folder, archiveResult& result)
      : env_(env), ctx_(ctx), progress_(progress), folder_(folder), result_(result) {}

  // `rel` and `entryName` grow in step as the walk descends. `top` marks a name the user chose:
  // its failure is reported as it is, while a child that was just listed and can't be looked up
  // means the folder changed meanwhile.
  std::optional<problem> walk(const std::string& rel, const std::string& entryName, bool top) {
    if (auto done = ctx_.done()) return explain(zipStage, *done);
    progress_.touch();
    auto seen = folder_.lookup(rel);
    if (!seen) return top ? explain(zipStage, seen.error()) : problems::entryChanged(zipStage);
    // Links are left out before the folder test, so the walk never descends through one.
    if (S_ISLNK(seen->st_mode)) {
      result_.skip(entryName, "link");
      return std::nullopt;
    }
    const bool dir = S_ISDIR(seen->st_mode);
    if (!dir && !S_ISREG(seen->st_mode)) {
      result_.skip(entryName, "special");
      return std::nullopt;
    }
    // A folder is recorded before its children, so its entry comes ahead of theirs in the archive.
    walk_.items.push_back(zipItem{rel, dir ? entryName + "/" : entryName, *seen});
    if (!dir) walk_.total += static_cast<std::uint64_t>(seen->st_size);
    // Tested after each item, so an oversized tree stops the walk at the first item past a limit;
    // reaching a limit exactly is allowed.
    if (walk_.items.size() > env_.lim.maxEntries || walk_.total > env_.lim.maxBytes)
      return problems::archiveTooLarge(zipStage, env_.lim);
    if (!dir) return std::nullopt;
    auto sub = platform::confinedFolder::openBelow(folder_, rel);
    if (!sub) return top ? explain(zipStage, sub.error()) : problems::entryChanged(zipStage);
    auto names = sub->names();
    if (!names) return explain(zipStage, names.error());
    for (const std::string& child : *names) {
      // Zip names are UTF-8; every name that is goes in as this computer holds it.
      if (!validUTF8(child)) {
        // The name is skipped together with everything below it, and the skip list gets readable
        // text instead of the raw bytes.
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

// Writes the walked items into the archive in walk order while a pool of
// workers deflates the files' pieces ahead of the writer. At most `window`
// pieces wait at a time, each holding one piece of input and its deflated
// form, so memory does not grow with the files.
class zipFiller {
 public:
  zipFiller(const archiveEnv& env, const context& ctx, transferProgress& progress,
            const platform::confinedFolder& folder, zipWriter& writer)
      : env_(env),
        ctx_(ctx),
        folder_(folder),
        writer_(writer),
        pool_(compressWorkers(env.lim), compressLevel, ctx, &progress),
        window_(pool_.workers() * 2 + 2),
        progress_(progress) {}

  // Queues work in walk order and writes from the front whenever the window is full; the last loop
  // drains what is left. Folders take a slot too, since writing them at once would put them ahead
  // of files still waiting.
  std::optional<problem> fill(const std::vector<zipItem>& items) {
    for (const zipItem& item : items) {
      if (auto done = ctx_.done()) return explain(zipStage, *done);
      progress_.touch();
      if (S_ISDIR(item.st.st_mode)) {
        if (auto failed = makeRoom()) return failed;
        waiting_.push_back(slot{&item, nullptr, nullptr, false});
        continue;
      }
      // One descriptor serves all pieces of a file, shared by its slots, so it stays open until
      // the last of them is done.
      auto file = openItem(item);
      if (!file) return std::move(file.error());
      const std::uint64_t size = static_cast<std::uint64_t>(item.st.st_size);
      const std::uint64_t pieceBytes = env_.lim.compressPieceBytes;
      // Rounds up: 10 bytes in pieces of 4 give (10 + 3) / 4 = 3 pieces of 4, 4 and 2 bytes. An
      // empty file still gets one piece, because its entry is begun and ended while a piece is
      // written.
      const std::uint64_t pieces = size == 0 ? 1 : (size + pieceBytes - 1) / pieceBytes;
      for (std::uint64_t k = 0; k < pieces; ++k) {
        if (auto failed = makeRoom()) return failed;
        // The last piece reads what the walk saw; a file grown since gets
        // more pieces as it is written.
        const auto length = static_cast<std::size_t>(std::min(pieceBytes, size - k * pieceBytes));
        waiting_.push_back(slot{&item, pool_.submit(*file, k * pieceBytes, length), *file, k + 1 == pieces});
      }
    }
    while (!waiting_.empty())
      if (auto failed = writeFront()) return failed;
    return std::nullopt;
  }

  std::uint64_t written() const { return written_; }

 private:
  // `item` points into the walk's vector, which must not change while slots wait.
  struct slot {
    const zipItem* item;
    std::shared_ptr<deflatePiece> piece;  // none for a folder
    std::shared_ptr<const descriptor> file;
    bool lastPlanned;  // the last piece the walked size asked for
  };

  static constexpr int compressLevel = 6;

  // Zero in the limits means one worker per usable processor. `maxCompressWorkers` must be at
  // least 1, since std::clamp needs its bounds in order.
  static std::size_t compressWorkers(const archiveLimits& lim) {
    const std::size_t n = lim.compressWorkers != 0 ? lim.compressWorkers : platform::usableProcessors();
    return std::clamp<std::size_t>(n, 1, lim.maxCompressWorkers);
  }

  std::expected<std::shared_ptr<const descriptor>, problem> openItem(const zipItem& item) {
    auto file = folder_.openFile(item.rel, O_RDONLY);
    if (!file) return std::unexpected(explain(zipStage, file.error()));
    struct stat now {};
    if (::fstat(file->get(), &now) != 0)
      return std::unexpected(explain(zipStage, systemError(errno, "read " + item.rel)));
    // The check is made on the open descriptor, so a name that now leads to another file is caught
    // before any of its data is queued.
    if (!S_ISREG(now.st_mode) || !platform::sameFile(now, item.st))
      return std::unexpected(problems::entryChanged(zipStage));
    if (env_.hooks.beforeData) env_.hooks.beforeData(ctx_);
    return std::make_shared<const descriptor>(std::move(*file));
  }

  // Writes out what waits until one more piece may be queued.
  std::optional<problem> makeRoom() {
    // A loop and not a single test, because writing the front may put a further piece of a grown
    // file back in its place.
    while (waiting_.size() >= window_)
      if (auto failed = writeFront()) return failed;
    return std::nullopt;
  }

  // Keeps the permission, set-id and sticky bits and drops the file type; the time is cut to whole
  // seconds.
  static zipHeader headerOf(const zipItem& item) {
    return zipHeader{item.entryName, static_cast<std::int64_t>(item.st.st_mtim.tv_sec),
                     item.st.st_mode & 07777};
  }

  // Takes the oldest slot and waits for its piece, so the archive keeps its order whichever worker
  // finishes first. One entry spans several calls, with `entry_` carrying its state between them.
  std::optional<problem> writeFront() {
    slot s = std::move(waiting_.front());
    waiting_.pop_front();
    if (!s.piece) {
      if (auto added = writer_.addFolder(headerOf(*s.item)); !added) return explain(zipStage, added.error());
      return std::nullopt;
    }
    // A wait that fails is told as the request's own end where there is one, otherwise as a
    // cancellation.
    if (!pool_.wait(*s.piece))
      return explain(zipStage, ctx_.done().value_or(makeError(errorKind::cancelled, "stopped")));
    deflatePiece& p = *s.piece;
    if (p.failure) return explain(zipStage, *p.failure);
    // Offset 0 marks a file's first piece. The entry is begun with the walked size, which may no
    // longer hold; the real size is checked at the end.
    if (p.offset == 0) {
      if (auto begun = writer_.beginFile(headerOf(*s.item), static_cast<std::uint64_t>(s.item->st.st_size));
          !begun)
        return explain(zipStage, begun.error());
      entry_ = entryState{};
    } else if (entry_.ended) {
      // A file that shrank can end before its planned pieces run out. The surplus is dropped
      // without being counted or compared, though a read failure in it has already ended the
      // request.
      return std::nullopt;  // the file ended in an earlier piece
    }
    // Each piece was deflated against the bytes before it as it read them;
    // had they changed since the piece before read them, its data would not
    // inflate to what it read.
    if (p.history != entry_.tail) return problems::entryChanged(zipStage);
    // Counts bytes really read, so files that grew since the walk can't pass the limit the walk
    // checked.
    written_ += p.size;
    if (written_ > env_.lim.maxBytes) return problems::archiveTooLarge(zipStage, env_.lim);
    if (auto wrote = writer_.writeData(p.deflated); !wrote) return explain(zipStage, wrote.error());
    // Joins the checksum so far with the piece's own by the piece's length, without reading the
    // data again. The starting value 0 stands for no data, so the first piece's checksum comes out
    // unchanged.
    entry_.crc = static_cast<std::uint32_t>(crc32_combine(entry_.crc, p.crc, static_cast<z_off_t>(p.size)));
    entry_.size += p.size;
    // Must follow the history check above, since the next piece is compared with the tail as it
    // stands after this one.
    keepTail(p.tail);
    if (p.last) {
      entry_.ended = true;
      // The real size is known only now; one that the begun entry can't hold is reported as a
      // changed file.
      if (!writer_.fits(entry_.size)) return problems::entryChanged(zipStage);
      if (auto ended = writer_.endFile(entry_.crc, entry_.size); !ended)
        return explain(zipStage, ended.error());
    } else if (s.lastPlanned) {
      // The file grew since the walk: its next piece goes before everything
      // else waiting.
      slot next{s.item,
                pool_.submit(s.file, p.offset + p.size, static_cast<std::size_t>(env_.lim.compressPieceBytes),
                             true),
                s.file, true};
      // The new slot takes the place of the one just removed, so the window is not exceeded. It is
      // marked as last planned as well, so a file that keeps growing gets piece after piece until
      // one is the last.
      waiting_.push_front(std::move(next));
    }
    return std::nullopt;
  }

  // Keeps the last `deflateWindowBytes` bytes of the entry, or all of them while there are fewer.
  // Were the window 8 bytes, a tail of 6 and 5 new bytes would make 11, and the first 3 would go.
  void keepTail(std::string_view data) {
    if (data.size() >= deflateWindowBytes) {
      entry_.tail.assign(data.substr(data.size() - deflateWindowBytes));
      return;
    }
    entry_.tail.append(data);
    if (entry_.tail.size() > deflateWindowBytes)
      entry_.tail.erase(0, entry_.tail.size() - deflateWindowBytes);
  }

  struct entryState {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::string tail;  // the last bytes of data, up to the window
    bool ended = false;
  };

  const archiveEnv& env_;
  const context& ctx_;
  const platform::confinedFolder& folder_;
  zipWriter& writer_;
  // Must stay declared before `window_`, which is computed from its worker count; members are
  // initialised in declaration order.
  deflatePool pool_;
  // Two pieces per worker and two more: 4 workers give 10.
  std::size_t window_;
  transferProgress& progress_;
  std::deque<slot> waiting_;
  entryState entry_;
  std::uint64_t written_ = 0;
};

// The part file beside the user's items: closed and removed when the request
// ends, whatever happened.
struct partFile {
  const platform::confinedFolder& folder;
  std::string name;
  descriptor fd;
  // Closes before removing, and ignores a failed removal. An empty name means there is nothing to
  // remove. After a successful link the part name is just a second name for the same data, so the
  // archive stays.
  ~partFile() {
    fd = descriptor();
    if (!name.empty()) (void)folder.remove(name, false);
  }
};

}  // namespace

// Checks the request, walks, fills a part file and publishes it. Locals are destroyed in reverse
// order, so the writer goes before the part file it writes to, and the part file before the folder
// it is removed from.
archiveAnswer zipLocal(const archiveEnv& env, const context& ctx, transferProgress& progress,
                       const archiveFields& req) {
  archiveAnswer a;
  if (!validLocalFolderPath(req.path)) {
    a.error = problems::localFolderInvalid(zipStage);
    return a;
  }
  const std::string& archiveName = req.archiveName;
  // The extension is compared in lower case, so "Photos.ZIP" passes. `front()` is reached only
  // once the extension matched, so the name can't be empty there.
  if (!validLocalCopyName(archiveName) || asciiLower(localExtension(archiveName)) != ".zip" ||
      archiveName.front() == '.') {
    a.error = problems::archiveNameInvalid();
    return a;
  }
  // Refuses duplicates and also sorts: the chosen items enter the archive in byte order of their
  // names, not in the order of the request.
  std::set<std::string, std::less<>> seen;
  bool namesOK = !req.names.empty() && req.names.size() <= env.lim.maxEntries;
  for (const auto& n : req.names) {
    // One bad name refuses the whole request. A name with "/" would reach below the folder, and
    // the archive's own name can't be among its contents.
    if (!validLocalName(n) || n.find('/') != std::string::npos || !seen.insert(n).second || n == archiveName)
      namesOK = false;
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
  // Reached when every chosen item was skipped, for example a selection of links only. An empty
  // folder counts as an item and does give an archive.
  if (walk.items.empty()) {
    a.error = problems::archiveEmpty();
    return a;
  }
  progress.setTreeTotal(walk.total);

  partFile part{*folder, ".tarvolin-" + partToken() + ".zip.part", {}};
  // O_EXCL makes an existing file of that name an error instead of writing into it.
  auto created = folder->openFile(part.name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!created) {
    // Without this the destructor would remove a file this request did not create.
    part.name.clear();
    a.error = explain(zipStage, created.error());
    return a;
  }
  part.fd = std::move(*created);
  zipWriter writer(part.fd.get(), env.hooks.zip64Always);
  for (const zipItem& item : walk.items) {
    if (S_ISDIR(item.st.st_mode))
      ++result.folders;
    else
      ++result.files;
  }
  std::uint64_t written = 0;
  {
    // The inner scope ends the filler, and its pool with it, before the writer is closed.
    zipFiller filler(env, ctx, progress, *folder, writer);
    if (auto failed = filler.fill(walk.items)) {
      a.error = std::move(failed);
      return a;
    }
    written = filler.written();
  }
  if (auto done = ctx.done()) {
    a.error = explain(zipStage, *done);
    return a;
  }
  if (auto closed = writer.close(); !closed) {
    a.error = explain(zipStage, closed.error());
    return a;
  }
  // Closed explicitly because a write error may only show up at close, and it has to be known
  // before the archive gets its name.
  if (auto shut = part.fd.close(part.name); !shut) {
    a.error = explain(zipStage, shut.error());
    return a;
  }
  result.bytes = written;
  // Linking fails when the name is taken, so an existing archive is not overwritten. Publishing by
  // path is the fallback where the file system has no links.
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

// Screens every entry into a plan first; a single encrypted, unsupported, wrongly named or
// duplicate entry refuses the whole archive, while links and special items are only skipped.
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
  const std::uint64_t count = opened->count();
  if (count > env.lim.maxEntries) {
    a.error = problems::zipTooLarge(env.lim);
    return a;
  }
  // The allowance for the unpacked data depends on the archive's own size.
  const std::uint64_t limit = env.lim.expansionLimit(opened->size);
  archiveResult result;
  std::vector<unzipItem> plan;
  std::map<std::string, bool, std::less<>> taken;  // relative path -> folder
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    zipEntry e = opened->entry(i);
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
      // The entry's own limit is tested first, so an enormous declared size is refused before it
      // is added. With a limit of 100, entries of 60 and 50 bytes fail at the second, where the
      // total becomes 110.
      if (e.size > env.lim.maxEntryBytes || (total += e.size) > limit) {
        a.error = problems::zipTooLarge(env.lim);
        return a;
      }
    }
    auto [it, fresh] = taken.emplace(*rel, folder);
    // Only a folder may repeat a folder: "a/" listed twice passes, but two files "a", or a file
    // "a" and a folder "a/", are refused.
    if (!fresh && !(folder && it->second)) {
      a.error = problems::zipDuplicateName();
      return a;
    }
    // The path is moved only now, after the map has taken its copy.
    plan.push_back(unzipItem{std::move(e), std::move(*rel), folder});
  }
  progress.setTreeTotal(total);

  const std::string& into = req.destination.empty() ? req.path : req.destination;
  auto destination = platform::confinedFolder::open(into);
  if (!destination) {
    a.error = explainDestination(unzipStage, into, destination.error());
    return a;
  }
  auto made = makeUniqueFolder(*destination, archiveFolderName(req.name));
  if (!made) {
    a.error = explain(unzipStage, made.error());
    return a;
  }
  // Set up before the new folder is opened, so each return from here on removes it with its
  // contents unless `keep` is set.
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
  std::string madeFolder;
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
    // What is left of the allowance, by bytes really written and not by declared sizes. With a
    // limit of 100 and 70 written it is 30; the inner min makes it 0 instead of wrapping should
    // the count ever pass the limit.
    const std::uint64_t room = std::min(limit - std::min(limit, result.bytes), env.lim.maxEntryBytes);
    auto wrote = unzipFile(env, ctx, *target, reader, item.entry, item.rel, room, progress, &madeFolder);
    if (!wrote) {
      a.error = std::move(wrote.error());
      return a;
    }
    ++result.files;
    result.bytes += *wrote;
  }
  // Folder times come last because creating items in a folder changes its time. Going backwards, a
  // folder listed twice ends with the time of its first entry that has one.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if ((*it)->entry.modified) setFolderTime(*target, (*it)->rel, *(*it)->entry.modified);
  }
  // Nothing after this can return an error, so the folder is kept only when it is complete.
  guard.keep = true;
  a.destination = joinPath(destination->path(), *made);
  a.archive = std::move(result);
  return a;
}

}  // namespace tarvolin
