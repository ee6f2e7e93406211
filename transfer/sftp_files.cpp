#include "transfer/sftp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/local_publish.h"
#include "core/paths.h"
#include "sftp/pipeline.h"
#include "sftp/problems.h"

namespace tarvolin {
namespace {

using sftp::attributes;

constexpr std::string_view tempHint = " Temporary file: ";

problem localFileChanged(std::string stage, std::string next) {
  return problems::sourceChanged(std::move(stage), "The local file changed", std::move(next));
}

bool noSuchFile(const error& e) { return sftp::statusOf(e) == sftp::statusNoSuchFile; }

bool isRegular(const attributes& a) { return a.modeKnown && (a.mode & 0xF000) == 0x8000; }

// Rule D: the mode the upload publishes with, or why it must not go on.
result<std::uint32_t> judgeDestination(const checkedDestination& seen, bool replaceOrPlanned,
                                       std::optional<problem>& refused) {
  if (!seen) {
    if (noSuchFile(seen.error())) return 0644u;
    refused = explain("Check server destination", seen.error());
    return 0u;
  }
  if (replaceOrPlanned) {
    if (!isRegular(*seen)) {
      refused = problems::fileRequired("Check server destination");
      return 0u;
    }
    return seen->mode & 0777;
  }
  refused = problems::destinationExists();
  return 0u;
}

void appendTemp(problem& p, const std::string& temp) { p.next += std::string(tempHint) + baseName(temp); }

class localFile {
 public:
  ~localFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
};

// The per-block wait of the pipelined reads and writes. Under a speed limit
// the requests queued so far go out before the wait, so that each leaves when
// the limit lets it and the server's bytes follow at the limit, instead of a
// whole window held back and then sent at once. A failed send shows again at
// the next reply, where the pipeline reads it as the connection's error.
status pacedGate(sftp::wire& w, const context& ctx, const bandwidthScope* bandwidth, flowDirection d,
                 std::uint32_t n) {
  if (bandwidth != nullptr && bandwidth->limiter != nullptr && bandwidth->limiter->rate(d) > 0)
    (void)w.flush();
  return throttle(ctx, bandwidth, d, n);
}

bool sameSizeAndTime(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

bool uploadTempName(std::string_view name) {
  constexpr std::string_view prefix = ".tarvolin-", suffix = ".part";
  if (name.size() != prefix.size() + 48 + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix)
    return false;
  for (char c : name.substr(prefix.size(), 48)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

fileOutcome uploadWith(sftp::wire& w, const std::string& source, const std::string& folder,
                       transferProgress* progress, const bandwidthScope* bandwidth, transferOptions& o) {
  fileOutcome out;
  auto failWith = [&](problem p) {
    out.issue = std::move(p);
    return out;
  };
  struct stat first {};
  if (::lstat(source.c_str(), &first) != 0)
    return failWith(explain("Open local file", systemError(errno, "look at " + source)));
  if (!S_ISREG(first.st_mode))
    return failWith(problems::fileRequired("Open local file", "Choose a regular file to upload",
                                           "Links and special files are not transferred."));
  localFile file;
  file.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) return failWith(explain("Open local file", systemError(errno, "open " + source)));
  struct stat opened {};
  if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    return failWith(problems::fileRequired("Open local file", "Choose a file to upload",
                                           "Open a folder and select an individual file."));
  if (opened.st_dev != first.st_dev || opened.st_ino != first.st_ino)
    return failWith(localFileChanged("Open local file", "Select the file again before uploading."));
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  if (progress != nullptr) progress->setTotal(size);

  const std::string dest = joinPath(folder, baseName(source));
  const bool replace = o.replaces();
  auto token = randomToken();
  const std::string temp = token ? joinPath(folder, ".tarvolin-" + *token + ".part") : std::string();
  const bool haveExtension = replace ? w.atomicRename : w.hardlink;

  auto openFill = [&](sftp::fields& f) {
    f.str(temp).u32(sftp::openWrite | sftp::openCreate | sftp::openExclusive).u32(4).u32(0600);
  };

  std::uint32_t mode = 0644;
  std::string handle;
  if (o.checked || !haveExtension || !token) {
    checkedDestination seen = o.checked ? *o.checked : checkedDestination(w.stat(dest));
    std::optional<problem> refused;
    mode = *judgeDestination(seen, replace || o.planned, refused);
    if (refused) return failWith(std::move(*refused));
    if (!haveExtension) {
      if (replace) return failWith(problems::safeReplaceUnavailable());
      return failWith(problems::safeUploadUnavailable());
    }
    if (!token) return failWith(explain("Prepare upload", token.error()));
    o.leftover = temp;
    auto body = w.call(sftp::OPEN, sftp::HANDLE, openFill);
    if (!body) {
      if (sftp::statusOf(body.error())) o.leftover.clear();
      return failWith(explain("Open server destination", body.error()));
    }
    handle = body->str();
  } else {
    o.leftover = temp;
    std::optional<error> overall;
    auto replies = sftp::exchange(w,
                                  {{sftp::LSTAT, sftp::ATTRS, [&](sftp::fields& f) { f.str(dest); }},
                                   {sftp::OPEN, sftp::HANDLE, openFill}},
                                  overall);
    if (overall) return failWith(explain("Check server destination", *overall));
    checkedDestination seen = replies[0].err ? checkedDestination(std::unexpected(*replies[0].err))
                                             : checkedDestination(replies[0].body->attrs());
    std::optional<problem> refused;
    mode = *judgeDestination(seen, replace || o.planned, refused);
    if (refused) {
      if (!replies[1].err) {
        std::string h = replies[1].body->str();
        std::optional<error> second;
        auto clean = sftp::exchange(w,
                                    {{sftp::CLOSE, sftp::STATUS, [&](sftp::fields& f) { f.blob(h); }},
                                     {sftp::REMOVE, sftp::STATUS, [&](sftp::fields& f) { f.str(temp); }}},
                                    second);
        if (!clean[1].err || noSuchFile(*clean[1].err)) {
          o.leftover.clear();
        } else {
          appendTemp(*refused, temp);
        }
      } else if (sftp::statusOf(*replies[1].err)) {
        o.leftover.clear();
      }
      return failWith(std::move(*refused));
    }
    if (replies[1].err) {
      if (sftp::statusOf(*replies[1].err)) o.leftover.clear();
      return failWith(explain("Open server destination", *replies[1].err));
    }
    handle = replies[1].body->str();
  }

  // Clean-up C: the temporary file goes at once where the session still can.
  sftp::finishWrite finish;
  auto cleanUp = [&](problem p) {
    if (!finish.sent) (void)w.closeHandle(handle);
    auto removed = w.remove(temp);
    if (removed || noSuchFile(removed.error())) {
      o.leftover.clear();
    } else {
      appendTemp(p, temp);
    }
    return failWith(std::move(p));
  };

  finish.mode = mode;
  finish.ready = [&](std::uint64_t sent) {
    struct stat now {};
    return sent == size && ::fstat(file.fd, &now) == 0 && sameSizeAndTime(now, opened);
  };
  auto reader = [&](std::span<char> buf) -> result<std::size_t> {
    if (o.ctx) {
      if (auto e = o.ctx->done()) return fail(*e);
    }
    for (;;) {
      ssize_t n = ::read(file.fd, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return fail(systemError(errno, "read " + source));
    }
  };
  context gateCtx = o.ctx ? *o.ctx : w.ctx();
  auto gate = [&](std::uint32_t n) { return pacedGate(w, gateCtx, bandwidth, flowDirection::upload, n); };
  auto outcome = sftp::writeFile(
      w, handle, reader, gate,
      [&](std::uint64_t n) {
        if (progress != nullptr) progress->add(n);
      },
      &finish);
  if (outcome.err) {
    if (sftp::isLocalError(*outcome.err)) return cleanUp(explain("Read local file", *outcome.err));
    return cleanUp(explain("Write to server", *outcome.err));
  }
  if (outcome.sent != size)
    return cleanUp(localFileChanged("Read local file",
                                    "Wait for the file to finish saving, then try the upload again."));
  struct stat after {};
  if (!finish.sent || ::fstat(file.fd, &after) != 0 || !sameSizeAndTime(after, opened))
    return cleanUp(localFileChanged("Read local file", "Wait for it to finish saving, then try again."));
  if (finish.closeErr) return cleanUp(explain("Close server file", *finish.closeErr));

  bool permissionsSet = !finish.setErr;
  if (!permissionsSet) permissionsSet = static_cast<bool>(w.setstat(temp, mode));

  if (o.beforePublish) {
    if (auto refused = o.beforePublish(temp)) {
      finish.sent = true;  // the handle is closed already
      return cleanUp(std::move(*refused));
    }
  }
  o.publishSent = true;
  const char* ext = replace ? "posix-rename@openssh.com" : "hardlink@openssh.com";
  std::optional<error> overall;
  auto published = sftp::exchange(
      w,
      {{sftp::EXTENDED, sftp::STATUS, [&](sftp::fields& f) { f.str(ext).str(temp).str(dest); }},
       {sftp::REMOVE, sftp::STATUS, [&](sftp::fields& f) { f.str(temp); }}},
      overall);
  const bool tempGone = !published[1].err || noSuchFile(*published[1].err);
  if (!published[0].err) {
    out.path = dest;
    if (tempGone) {
      o.leftover.clear();
    } else {
      problem p = problems::tempRemains();
      appendTemp(p, temp);
      out.issue = std::move(p);
      return out;
    }
    if (!permissionsSet) out.issue = problems::permissionsNotSet(mode);
    return out;
  }
  problem p;
  auto now = overall ? result<attributes>(std::unexpected(*overall)) : w.stat(dest);
  if (replace || !now) {
    p = explain("Complete upload", *published[0].err);
  } else {
    p = problems::destinationExists();
  }
  if (tempGone) {
    o.leftover.clear();
  } else {
    appendTemp(p, temp);
  }
  return failWith(std::move(p));
}

bool resumableSFTPError(const error& e) {
  if (e.cancelledOrTimedOut()) return true;
  if (sftp::isLocalError(e) || sftp::statusOf(e) || sftp::isSizeChanged(e)) return false;
  return true;
}

result<bool> verifySFTPTail(sftp::wire& w, const std::string& handle, partialDownload& part) {
  auto t = part.tail();
  if (!t) return false;
  const std::uint64_t end = part.start();
  std::string server;
  std::uint64_t at = t->first;
  while (at < end) {
    auto piece = w.read(handle, at);
    if (!piece) {
      if (sftp::statusOf(piece.error())) return false;
      return fail(piece.error());
    }
    if (piece->empty()) return false;
    std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(piece->size(), end - at));
    server.append(piece->data(), keep);
    at += keep;
  }
  return server == t->second;
}

fileOutcome downloadWith(sftp::wire& w, const std::string& source, const std::string& folder,
                         transferProgress* progress, const bandwidthScope* bandwidth, transferOptions& o) {
  fileOutcome out;
  auto failWith = [&](problem p) {
    out.issue = std::move(p);
    return out;
  };
  const bool replace = o.replaces();
  std::string name = baseName(source);
  if (auto bad = checkLocalName(name, "Prepare download")) return failWith(std::move(*bad));
  const std::string dest = joinPath(folder, name);
  if (!o.planned) {
    if (auto refused = checkLocalDestination(dest, replace)) return failWith(std::move(*refused));
  }
  auto first = w.stat(source);
  if (!first) return failWith(explain("Open server file", first.error()));
  if (first->kind() != "file")
    return failWith(problems::fileRequired("Open server file", "Choose a file to download",
                                           "Open a folder and select an individual file."));
  const attributes ref = *first;
  auto same = [&](const attributes& a) {
    return a.kind() == "file" && a.size == ref.size && a.sizeKnown == ref.sizeKnown &&
           a.modified == ref.modified;
  };
  if (progress != nullptr) progress->setTotal(ref.size);

  auto prepared =
      prepareDownload(folder, dest, o.resume, source, ref.size, ref.sizeKnown, ref.modified, o.partial);
  if (!prepared) return failWith(explain("Open local destination", prepared.error()));
  partialDownload& part = **prepared;  // discarded on every way out unless kept

  auto opened = w.open(source, sftp::openRead);
  if (!opened) return failWith(explain("Open server file", opened.error()));
  std::string handle = *opened;
  bool handleOpen = true;
  struct closeOnExit {
    sftp::wire& w;
    std::string& h;
    bool& open;
    ~closeOnExit() {
      if (open) (void)w.closeHandle(h);
    }
  } closer{w, handle, handleOpen};

  // Rule K: keep what arrived when the failure is worth resuming.
  auto keepOr = [&](problem p, const error& e) {
    if (resumableSFTPError(e) && part.keep()) markResumable(p);
    return failWith(std::move(p));
  };

  auto st = w.fstat(handle);
  if (!st) return failWith(explain("Read server file", st.error()));
  if (!same(*st)) return failWith(problems::serverFileChanged());
  if (!o.resume.empty() && progress != nullptr) progress->resumeFrom(part.start());
  if (part.start() > 0) {
    auto match = verifySFTPTail(w, handle, part);
    if (!match) return keepOr(explain("Read server file", match.error()), match.error());
    if (!*match) {
      if (auto ok = part.restart(); !ok) return failWith(explain("Write local file", ok.error()));
      if (progress != nullptr) progress->resumeFrom(0);
    }
  }

  context gateCtx = o.ctx ? *o.ctx : w.ctx();
  auto gate = [&](std::uint32_t n) { return pacedGate(w, gateCtx, bandwidth, flowDirection::download, n); };
  std::optional<error> writeFailure;
  auto store = [&](std::uint64_t offset, std::string_view bytes) -> status {
    if (o.ctx) {
      if (auto e = o.ctx->done()) return fail(*e);
    }
    if (auto ok = part.writeAt(bytes, offset); !ok) {
      writeFailure = ok.error();
      return ok;
    }
    if (progress != nullptr) progress->add(bytes.size());
    return {};
  };
  if (auto ok = sftp::readFileFrom(w, handle, part.start(), ref.size, gate, store); !ok) {
    const error& e = ok.error();
    if (sftp::isSizeChanged(e)) return failWith(problems::serverFileChanged());
    if (resumableSFTPError(e)) return keepOr(explain("Read server file", e), e);
    if (writeFailure) return failWith(explain("Write local file", *writeFailure));
    return failWith(explain("Read server file", e));
  }
  auto again = w.fstat(handle);
  if (!again) return failWith(explain("Read server file", again.error()));
  if (!same(*again)) return failWith(problems::serverFileChanged());
  handleOpen = false;
  if (auto ok = w.closeHandle(handle); !ok) return failWith(explain("Close server file", ok.error()));
  auto last = w.stat(source);
  if (!last) {
    if (noSuchFile(last.error())) return failWith(problems::serverFileChanged());
    return failWith(explain("Read server file", last.error()));
  }
  if (!same(*last)) return failWith(problems::serverFileChanged());
  if (auto ok = part.closeFile(); !ok) return failWith(explain("Close local file", ok.error()));
  if (o.beforePublish) {
    if (auto refused = o.beforePublish(part.part())) return failWith(std::move(*refused));
  }
  o.publishSent = true;
  if (auto ok = publishLocal(part.part(), dest, replace); !ok)
    return failWith(explain("Complete download", ok.error()));
  out.path = dest;
  return out;
}

status removeUploadTemp(sftp::wire& w, const std::string& path) {
  if (path.empty() || cleanPath(path) != path || !uploadTempName(baseName(path)))
    return fail(makeError(errorKind::other, "not an upload temporary file"));
  auto a = w.stat(path);
  if (!a) {
    if (noSuchFile(a.error())) return {};
    return fail(a.error());
  }
  if (a->kind() != "file") return fail(makeError(errorKind::other, "not a regular file"));
  auto removed = w.remove(path);
  if (!removed && !noSuchFile(removed.error())) return fail(removed.error());
  return {};
}

void reportUploadTemp(problem& p, const std::string& path, bool removed) {
  const std::string hint = std::string(tempHint) + baseName(path);
  auto eraseAll = [&](std::string_view what) {
    for (auto at = p.next.find(what); at != std::string::npos; at = p.next.find(what))
      p.next.erase(at, what.size());
  };
  if (!removed) {
    if (p.next.find(hint) == std::string::npos) p.next += hint;
    return;
  }
  eraseAll(hint);
  eraseAll(" The destination may hold a partial or temporary file.");
  eraseAll(" An unfinished transfer may leave a temporary file.");
  constexpr std::string_view from = "a complete, partial or temporary file";
  for (auto at = p.next.find(from); at != std::string::npos; at = p.next.find(from))
    p.next.replace(at, from.size(), "a complete file");
  p.next = std::string(trimSpace(p.next)) + " Tarvolin removed the unfinished upload from the server.";
}

}  // namespace tarvolin
