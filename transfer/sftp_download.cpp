#include <algorithm>
#include <string>

#include "core/local_publish.h"
#include "core/paths.h"
#include "sftp/pipeline.h"
#include "sftp/problems.h"
#include "transfer/sftp_files.h"

namespace tarvolin {

using sftp::attributes;

status pacedGate(sftp::wire& w, const context& ctx, const bandwidthScope* bandwidth, flowDirection d,
                 std::uint32_t n) {
  if (bandwidth != nullptr && bandwidth->limiter != nullptr && bandwidth->limiter->rate(d) > 0)
    (void)w.flush();
  return throttle(ctx, bandwidth, d, n);
}

namespace {

// The attributes of a batched STAT, LSTAT or FSTAT answer, or its error.
result<attributes> attributesOf(sftp::batchReply& r) {
  if (r.err) return fail(*r.err);
  attributes a = r.body->attrs();
  if (r.body->failed()) return fail(*r.body->err());
  return a;
}

}  // namespace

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
    return failWith(problems::fileRequired("Open server file", situations::fileRequired::download,
                                           "Choose a file to download",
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

  // The part is kept only when a later attempt can get past the failure (a
  // stop, a lost connection, a broken session); a server's refusal, this
  // computer's own failure or a changed file would end a resume the same way,
  // so their part goes.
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
  // The closing checks go out as one batch: the server answers them in order
  // and each is still judged in that order, so a small file costs one round
  // trip here instead of three.
  std::optional<error> overall;
  auto closing = sftp::exchange(w,
                                {{sftp::FSTAT, sftp::ATTRS, [&](sftp::fields& f) { f.blob(handle); }},
                                 {sftp::CLOSE, sftp::STATUS, [&](sftp::fields& f) { f.blob(handle); }},
                                 {sftp::LSTAT, sftp::ATTRS, [&](sftp::fields& f) { f.str(source); }}},
                                overall);
  handleOpen = false;
  auto again = attributesOf(closing[0]);
  if (!again) return failWith(explain("Read server file", again.error()));
  if (!same(*again)) return failWith(problems::serverFileChanged());
  if (closing[1].err) return failWith(explain("Close server file", *closing[1].err));
  auto last = attributesOf(closing[2]);
  if (!last) {
    if (sftp::isNoSuchFile(last.error())) return failWith(problems::serverFileChanged());
    return failWith(explain("Read server file", last.error()));
  }
  if (!same(*last)) return failWith(problems::serverFileChanged());
  if (auto ok = part.closeFile(); !ok) return failWith(explain("Close local file", ok.error()));
  if (o.beforePublish) {
    if (auto refused = o.beforePublish(part.part())) return failWith(std::move(*refused));
  }
  o.publishSent = true;
  if (auto ok = part.publish(dest, replace); !ok) return failWith(explain("Complete download", ok.error()));
  out.path = dest;
  return out;
}

}  // namespace tarvolin
