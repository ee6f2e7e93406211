#include "ftp/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/local_publish.h"
#include "core/paths.h"
#include "ftp/folders.h"
#include "ftp/problems.h"
#include "ftp/transfer_parse.h"
#include "net/descriptor.h"

namespace tarvolin {
namespace {

const char* const downloadStage = "Download file";
const char* const uploadStage = "Upload file";

problem localChanged() {
  return problems::sourceChanged(
      "Check local file", situations::sourceChanged::upload, "The local file changed during upload",
      "Wait for it to finish saving, then verify the remote file before uploading again.");
}

// Fills `buf` from the stream, stopping early only at its end. Gives the bytes
// read and whether the stream ended; other errors fail.
struct filled {
  std::size_t n = 0;
  bool ended = false;
};
result<filled> fill(ftpDataStream& s, std::span<char> buf) {
  filled f;
  while (f.n < buf.size()) {
    auto r = s.read(buf.subspan(f.n));
    if (!r) {
      if (r.error().kind == errorKind::endOfInput) {
        f.ended = true;
        return f;
      }
      return fail(r.error());
    }
    f.n += *r;
  }
  return f;
}

// Reads to the end of the stream and forgets what arrives.
std::optional<problem> drain(ftpDataStream& s, std::span<char> buf) {
  while (true) {
    auto r = s.read(buf);
    if (r) continue;
    if (r.error().kind == errorKind::endOfInput) return std::nullopt;
    return ftpDataProblem(downloadStage, r.error());
  }
}

// The data connection as the last sink of an upload's chain.
class dataSink : public byteSink {
 public:
  explicit dataSink(ftpDataStream& s) : s_(s) {}
  written write(std::string_view data) override {
    written w;
    if (auto ok = s_.write(data); !ok) {
      w.err = ok.error();
      return w;
    }
    w.n = data.size();
    return w;
  }

 private:
  ftpDataStream& s_;
};

// How one RETR attempt ended. `mismatch`: the server's bytes before the kept
// part's start differ from the kept ones (the part must start over);
// `shortRead`: the server ended the file before its SIZE; `dataRead`: the
// data connection was read to its end (or to the size) without a fault, so a
// problem after it is the server's final reply or its loss.
struct attempt {
  std::optional<problem> trouble;
  bool mismatch = false;
  bool shortRead = false;
  bool dataRead = false;
};

// Whether an attempt that failed leaves its saved bytes good for a resume.
// Besides a stop and a lost channel, a failing final reply after the data
// (vsftpd's "500 OOPS" when its session process dies, a 451 of a read error)
// ends a transfer early without casting doubt on what arrived: those bytes
// are the server's own, and a resume checks their tail before it continues.
// A file that grew and a fault of this computer fail the data step itself,
// so their bytes go; a tail that did not match starts the part over.
bool keepsSavedBytes(const context& ctx, const attempt& a, const problem& p) {
  return resumableFTPProblem(ctx, p) || a.dataRead;
}

// Copies the stream into `sink`: exactly `want` bytes when given (an earlier
// end sets `shortRead`), else to the end of the stream.
std::optional<problem> copyIn(ftpDataStream& s, byteSink& sink, std::optional<std::uint64_t> want,
                              std::vector<char>& buf, attempt& out) {
  while (!want || *want > 0) {
    std::size_t room = buf.size();
    if (want) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *want));
    auto got = fill(s, std::span(buf.data(), room));
    if (!got) return ftpDataProblem(downloadStage, got.error());
    if (got->n > 0) {
      written w = sink.write(std::string_view(buf.data(), got->n));
      if (w.err) return ftpDataProblem(downloadStage, w.err);
      if (want) *want -= got->n;
    }
    if (got->ended) {
      if (want && *want > 0) out.shortRead = true;
      return std::nullopt;
    }
  }
  // The server said how big the file is; anything after that is a file that
  // grew while it was sent.
  char extra = 0;
  auto r = s.read(std::span(&extra, 1));
  if (r) return problems::ftpSizeMismatch();
  if (r.error().kind == errorKind::endOfInput) return std::nullopt;
  return ftpDataProblem(downloadStage, r.error());
}

// One download attempt of `source` into `part`, with REST when kept bytes lie
// before the tail window. With a known size exactly that many bytes are taken.
attempt retrieve(const context& ctx, ftpClient& c, const std::string& source, partialDownload& part,
                 const ftpFileIdentity& id, bool resumable, const ftpTransferMeter& meter) {
  attempt out;
  const std::uint64_t start = part.start();
  std::uint64_t restartAt = 0;
  std::size_t window = 0;
  if (start > 0) {
    auto t = part.tail();
    if (!t) {
      out.trouble = explain("Read local file", t.error());
      return out;
    }
    restartAt = t->first;
    window = t->second.size();
  }
  if (resumable && meter.progress != nullptr) meter.progress->resumeFrom(start);

  std::vector<char> buf(std::max<std::size_t>(c.limits().transferBlock, 1));
  auto exchange = [&](ftpDataStream& s, const std::string&, bool restarted) -> std::optional<problem> {
    std::uint64_t position = 0;
    if (start > 0 && (restartAt == 0 || restarted)) {
      std::string theirs(window, '\0');
      auto got = fill(s, std::span(theirs.data(), theirs.size()));
      if (!got) return ftpDataProblem(downloadStage, got.error());
      if (got->n < theirs.size()) {
        out.mismatch = true;
        return std::nullopt;
      }
      if (!part.matchesTail(theirs)) {
        out.mismatch = true;
        return drain(s, buf);
      }
      position = start;
    } else if (start > 0) {
      // The server starts from byte 0 whatever was kept.
      if (auto r = part.restart(); !r) return explain("Write local file", r.error());
      if (meter.progress != nullptr) meter.progress->resumeFrom(0);
    }
    partSink file(part, position);
    meteredWriter counted(file, meter.progress);
    throttledWriter limited(counted, ctx, meter.bandwidth, flowDirection::download);
    std::optional<std::uint64_t> want;
    if (id.sizeKnown) want = id.size > position ? id.size - position : 0;
    auto copied = copyIn(s, limited, want, buf, out);
    // This computer refused the bytes (a full disk, a file too large for its
    // file system, an input/output error): no fault of the server, and a
    // resume would meet the same refusal.
    if (copied && file.refused()) return explain("Write local file", *file.refused());
    out.dataRead = !copied;
    return copied;
  };
  auto r = transferDataAt(ctx, c, downloadStage, "RETR " + source, restartAt, exchange);
  out.trouble = std::move(r.trouble);
  return out;
}

// The local file an upload reads, as it was seen when it was opened.
struct openedSource {
  descriptor fd;
  struct stat seen {};
  std::uint64_t size() const { return static_cast<std::uint64_t>(seen.st_size); }
};

// Steps 1 to 3 of an upload: the name, a regular file, the same one opened.
std::expected<openedSource, problem> openSource(const std::string& localPath) {
  struct stat first {};
  if (::lstat(localPath.c_str(), &first) != 0)
    return std::unexpected(explain("Open local file", systemError(errno, "look at " + localPath)));
  if (!S_ISREG(first.st_mode))
    return std::unexpected(problems::fileRequired("Open local file", situations::fileRequired::upload,
                                                  "Choose a file to upload",
                                                  "Open a folder and select an individual file."));
  // Non-blocking, so a pipe swapped in since the look cannot hold the open.
  auto fd = openFile(localPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return std::unexpected(explain("Open local file", fd.error()));
  openedSource s;
  s.fd = std::move(*fd);
  if (::fstat(s.fd.get(), &s.seen) != 0)
    return std::unexpected(explain("Open local file", systemError(errno, "look at " + localPath)));
  if (!S_ISREG(s.seen.st_mode) || s.seen.st_dev != first.st_dev || s.seen.st_ino != first.st_ino)
    return std::unexpected(problems::sourceChanged("Open local file", situations::sourceChanged::reselect,
                                                   "The local file changed",
                                                   "Select the file again before uploading."));
  return s;
}

// Sends the bytes from `position` up to `until` of the size seen at opening;
// once all are sent, checks that the file stayed as it was (a file cut short
// or grown meanwhile would leave a server copy that matches no state of the
// local file) and ends the data.
std::optional<problem> copyOut(ftpDataStream& s, openedSource& source, const std::string& localPath,
                               const context& ctx, const ftpTransferMeter& meter, std::size_t block,
                               std::uint64_t& position, std::uint64_t until) {
  dataSink wire(s);
  meteredWriter counted(wire, meter.progress);
  throttledWriter limited(counted, ctx, meter.bandwidth, flowDirection::upload);
  const std::uint64_t size = source.size();
  until = std::min(until, size);
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(block, until - position)));
  while (position < until) {
    auto room = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), until - position));
    ssize_t n = ::pread(source.fd.get(), buf.data(), room, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return explain("Read local file", systemError(errno, "read " + localPath));
    if (n == 0) return localChanged();
    written w = limited.write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    if (w.err) return ftpProblem("Send file", 0, w.err);
    position += static_cast<std::uint64_t>(n);
  }
  if (position < size) return std::nullopt;
  struct stat now {};
  if (::fstat(source.fd.get(), &now) != 0)
    return explain("Check local file", systemError(errno, "look at " + localPath));
  if (now.st_size != source.seen.st_size || now.st_mtim.tv_sec != source.seen.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != source.seen.st_mtim.tv_nsec)
    return localChanged();
  // The server may end the transfer as soon as it sees the end, while the
  // preliminary reply is still on its way here.
  if (auto ended = s.closeWrite(); !ended) return ftpProblem("Send file", 0, ended.error());
  return std::nullopt;
}

bool replyIn(const problem& p, std::initializer_list<int> replies) {
  return std::any_of(replies.begin(), replies.end(), [&](int r) { return p.code == codes::ftpReply(r); });
}

std::string trimmedJoin(const std::string& a, const std::string& b) { return std::string(trimSpace(a + b)); }

// The last element of a slash path, trailing slashes ignored.
std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return baseName(path);
}

}  // namespace

ftpResult<ftpFileIdentity> ftpIdentify(const context& ctx, ftpClient& c, const std::string& path,
                                       bool withDate) {
  ftpFileIdentity id;
  auto size = c.command(ctx, "SIZE " + path);
  if (!size) return std::unexpected(ftpProblem("Read file size", 0, size.error()));
  if (size->first == 421) return std::unexpected(ftpProblem("Read file size", 421, std::nullopt));
  if (size->first == 213) {
    if (auto n = parseFTPSize(size->second)) {
      id.sizeKnown = true;
      id.size = *n;
    }
  }
  if (!withDate || !id.sizeKnown) return id;
  auto date = c.command(ctx, "MDTM " + path);
  if (!date) return std::unexpected(ftpProblem("Read file date", 0, date.error()));
  if (date->first == 421) return std::unexpected(ftpProblem("Read file date", 421, std::nullopt));
  if (date->first == 213) id.modified = parseMDTM(date->second).value_or(0);
  return id;
}

ftpResult<std::string> downloadResumable(const context& ctx, ftpClient& c, const std::string& source,
                                         const std::string& folder, const ftpTransferMeter& meter,
                                         bool replace, const std::string& account, const partialLimits& lim,
                                         const partCheck& beforePublish,
                                         std::optional<std::uint64_t> listedSize) {
  const std::string name = lastElement(source);
  if (!source.starts_with('/') || source.find_first_of("\r\n") != std::string::npos)
    return std::unexpected(problems::invalidName("Prepare download", situations::invalidName::download,
                                                 "Choose a file with a name supported by this computer."));
  if (auto bad = checkLocalName(name, "Prepare download")) return std::unexpected(std::move(*bad));
  const std::string destination = joinPath(folder, name);
  if (auto refused = checkLocalDestination(destination, replace)) return std::unexpected(std::move(*refused));

  const bool resumable = !account.empty();
  ftpResult<ftpFileIdentity> first = ftpFileIdentity{};
  if (listedSize && !resumable) {
    first->sizeKnown = true;
    first->size = *listedSize;
  } else {
    first = ftpIdentify(ctx, c, source, resumable);
  }
  if (!first) return std::unexpected(std::move(first.error()));
  if (first->sizeKnown && meter.progress != nullptr) meter.progress->setTotal(first->size);

  auto prepared = prepareDownload(folder, destination, account, source, first->size, first->sizeKnown,
                                  first->modified, lim);
  if (!prepared) return std::unexpected(explain("Open local destination", prepared.error()));
  // Its destructor discards the part on every way out unless it was kept.
  partialDownload& part = **prepared;

  attempt a = retrieve(ctx, c, source, part, *first, resumable, meter);
  if (a.mismatch) {
    if (auto r = part.restart(); !r) return std::unexpected(explain("Write local file", r.error()));
    if (!a.trouble) a = retrieve(ctx, c, source, part, *first, resumable, meter);
  }
  if (a.trouble) {
    problem p = std::move(*a.trouble);
    if (keepsSavedBytes(ctx, a, p) && part.keep()) markResumable(p);
    return std::unexpected(std::move(p));
  }
  if (a.shortRead) return std::unexpected(problems::ftpSizeMismatch());
  if (part.restored()) {
    // Bytes from two attempts make one file only if the server file stayed
    // the same between them.
    auto again = ftpIdentify(ctx, c, source, true);
    if (!again) return std::unexpected(std::move(again.error()));
    if (!again->sizeKnown || again->size != first->size || again->modified != first->modified)
      return std::unexpected(problems::serverFileChanged());
  }
  if (auto ok = part.closeFile(); !ok) return std::unexpected(explain("Close local file", ok.error()));
  if (beforePublish) {
    if (auto refused = beforePublish(part.part())) return std::unexpected(std::move(*refused));
  }
  if (auto ok = part.publish(destination, replace); !ok)
    return std::unexpected(explain("Complete download", ok.error()));
  return destination;
}

ftpStored upload(const context& ctx, ftpClient& c, const std::string& localPath, const std::string& folder,
                 const ftpTransferMeter& meter, ftpFolderCheck check) {
  ftpStored out;
  const std::string requested = baseName(localPath);
  if (!validFTPName(requested)) {
    out.trouble = problems::invalidName("Prepare upload", situations::invalidName::upload,
                                        "Rename the local file before uploading.");
    return out;
  }
  auto source = openSource(localPath);
  if (!source) {
    out.trouble = std::move(source.error());
    return out;
  }
  if (meter.progress != nullptr) meter.progress->setTotal(source->size());

  auto here = check == ftpFolderCheck::reuse ? enterFolder(ctx, c, folder) : directory(ctx, c, folder);
  if (!here) {
    out.trouble = std::move(here.error());
    return out;
  }
  const std::string uploadFolder = cleanPath(*here);
  const std::size_t block = std::max<std::size_t>(c.limits().transferBlock, 1);

  const std::uint64_t ahead = c.limits().uploadAhead;
  auto run = [&](const std::string& command, const std::string& name) {
    std::uint64_t sent = 0;
    bool ended = false;  // all sent, checked and closed
    auto send = [&](ftpDataStream& s, std::uint64_t until,
                    const ftpTransferMeter& counted) -> std::optional<problem> {
      if (ended) return std::nullopt;
      auto trouble = copyOut(s, *source, localPath, ctx, counted, block, sent, until);
      ended = !trouble && sent == source->size();
      return trouble;
    };
    return transferData(
        ctx, c, uploadStage, command,
        [&](ftpDataStream& s, const std::string& reply, bool) -> std::optional<problem> {
          auto stored = ftpUniquePath(uploadFolder, reply, name);
          if (!stored) return problems::ftpUploadNameUnknown();
          out.path = *stored;
          // What went ahead counts once the server took the command.
          if (meter.progress != nullptr && sent > 0) meter.progress->add(sent);
          return send(s, source->size(), meter);
        },
        [&](ftpDataStream& s) {
          return send(s, ahead, {nullptr, meter.bandwidth});
        });
  };
  auto r = run("STOU " + requested, requested);
  if (!r.started && r.trouble && r.trouble->stage == uploadStage && replyIn(*r.trouble, {501, 504}))
    r = run("STOU", "");
  if (!r.trouble) return out;

  problem p = std::move(*r.trouble);
  if (!r.started) {
    if (p.stage == uploadStage && replyIn(p, {500, 501, 502, 504})) p = problems::ftpStouUnavailable();
  } else {
    p.noRetry = true;
    if (!out.path.empty()) {
      p.next =
          trimmedJoin(p.next, " Check for an incomplete copy at " + out.path + " before uploading again.");
      markNextReworded(p);
    } else if (p.code != codes::ftpUploadNameUnknown) {
      p.next = trimmedJoin(p.next, " Check the server folder for an incomplete file before uploading again.");
      markNextReworded(p);
    }
  }
  out.trouble = std::move(p);
  return out;
}

}  // namespace tarvolin
