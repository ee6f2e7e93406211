#include "ftp/transfer.h"

#include <algorithm>
#include <vector>

#include "core/partial_download.h"
#include "core/paths.h"
#include "ftp/folders.h"
#include "ftp/problems.h"
#include "ftp/transfer_parse.h"

namespace tarvolin {
namespace {

const char* const downloadStage = "Download file";
const char* const uploadStage = "Upload file";

problem localChanged() {
  return problems::sourceChanged(
      "Check local file", "The local file changed during upload",
      "Wait for it to finish saving, then verify the remote file before uploading again.");
}

status letPass(const ftpFlow& flow, const context& ctx, std::size_t n) {
  if (flow.pass) return flow.pass(ctx, n);
  if (auto e = ctx.done()) return fail(*e);
  return {};
}

void count(const ftpFlow& flow, std::uint64_t n) {
  if (flow.moved && n > 0) flow.moved(n);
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

// Copies the stream into the part from `position`: exactly `want` bytes when
// given (an earlier end sets `shortRead`), else to the end of the stream.
std::optional<problem> copyIn(ftpDataStream& s, ftpPartFile& part, std::uint64_t position,
                              std::optional<std::uint64_t> want, const context& ctx, const ftpFlow& flow,
                              std::vector<char>& buf, ftpAttempt& out) {
  while (!want || *want > 0) {
    std::size_t room = buf.size();
    if (want) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *want));
    auto got = fill(s, std::span(buf.data(), room));
    if (!got) return ftpDataProblem(downloadStage, got.error());
    if (got->n > 0) {
      if (auto passed = letPass(flow, ctx, got->n); !passed)
        return ftpDataProblem(downloadStage, passed.error());
      if (auto w = part.writeAt(std::span<const char>(buf.data(), got->n), position); !w)
        return ftpDataProblem(downloadStage, w.error());
      position += got->n;
      if (want) *want -= got->n;
      count(flow, got->n);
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

// Sends exactly the source's size from the start, then checks that the file
// stayed as it was seen when it was opened.
std::optional<problem> copyOut(ftpDataStream& s, ftpUploadSource& source, const context& ctx,
                               const ftpFlow& flow, std::size_t block) {
  std::vector<char> buf(block);
  std::uint64_t position = 0;
  const std::uint64_t size = source.size();
  while (position < size) {
    auto room = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - position));
    auto n = source.readAt(std::span(buf.data(), room), position);
    if (!n) return explain("Read local file", n.error());
    // A file that ends before the size it had when it was opened was cut
    // short by someone else; the server copy would silently be truncated.
    if (*n == 0) return localChanged();
    if (auto passed = letPass(flow, ctx, *n); !passed) return ftpProblem("Send file", 0, passed.error());
    if (auto w = s.write(std::string_view(buf.data(), *n)); !w) return ftpProblem("Send file", 0, w.error());
    position += *n;
    count(flow, *n);
  }
  auto same = source.unchanged();
  if (!same) return explain("Check local file", same.error());
  if (!*same) return localChanged();
  return std::nullopt;
}

bool replyIn(const problem& p, std::initializer_list<int> replies) {
  return std::any_of(replies.begin(), replies.end(), [&](int r) { return p.code == codes::ftpReply(r); });
}

std::string trimmedJoin(const std::string& a, const std::string& b) { return std::string(trimSpace(a + b)); }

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

ftpAttempt ftpRetrieve(const context& ctx, ftpClient& c, const std::string& source, ftpPartFile& part,
                       const ftpFileIdentity& id, bool resumable, const ftpFlow& flow) {
  ftpAttempt out;
  const std::uint64_t start = part.start();
  std::string window;
  if (start > 0) {
    auto t = part.tail();
    if (!t) {
      out.trouble = explain("Read local file", t.error());
      return out;
    }
    window = std::move(*t);
  }
  const std::uint64_t restartAt = start - std::min<std::uint64_t>(start, window.size());
  if (resumable && flow.resumeFrom) flow.resumeFrom(start);

  std::vector<char> buf(std::max<std::size_t>(c.limits().transferBlock, 1));
  auto exchange = [&](ftpDataStream& s, const std::string&, bool restarted) -> std::optional<problem> {
    std::uint64_t position = 0;
    if (start > 0 && (restartAt == 0 || restarted)) {
      std::string theirs(window.size(), '\0');
      auto got = fill(s, std::span(theirs.data(), theirs.size()));
      if (!got) return ftpDataProblem(downloadStage, got.error());
      if (got->n < theirs.size()) {
        out.mismatch = true;
        return std::nullopt;
      }
      if (theirs != window) {
        out.mismatch = true;
        return drain(s, buf);
      }
      position = start;
    } else if (start > 0) {
      // The server starts from byte 0 whatever was kept.
      if (auto r = part.restart(); !r) return explain("Write local file", r.error());
      if (flow.resumeFrom) flow.resumeFrom(0);
    }
    std::optional<std::uint64_t> want;
    if (id.sizeKnown) want = id.size > position ? id.size - position : 0;
    return copyIn(s, part, position, want, ctx, flow, buf, out);
  };
  auto r = transferDataAt(ctx, c, downloadStage, "RETR " + source, restartAt, exchange);
  out.trouble = std::move(r.trouble);
  return out;
}

ftpStored ftpStoreUnique(const context& ctx, ftpClient& c, ftpUploadSource& source,
                         const std::string& requested, const std::string& folder, const ftpFlow& flow) {
  ftpStored out;
  auto here = directory(ctx, c, folder);
  if (!here) {
    out.trouble = std::move(here.error());
    return out;
  }
  const std::string uploadFolder = cleanPath(*here);
  const std::size_t block = std::max<std::size_t>(c.limits().transferBlock, 1);

  auto run = [&](const std::string& command, const std::string& name) {
    return transferData(ctx, c, uploadStage, command,
                        [&](ftpDataStream& s, const std::string& reply, bool) -> std::optional<problem> {
                          auto stored = ftpUniquePath(uploadFolder, reply, name);
                          if (!stored) return problems::ftpUploadNameUnknown();
                          out.path = *stored;
                          return copyOut(s, source, ctx, flow, block);
                        });
  };
  auto r = run("STOU " + requested, requested);
  if (!r.started && r.trouble && r.trouble->stage == uploadStage && replyIn(*r.trouble, {501, 504}))
    r = run("STOU", "");
  if (!r.trouble) return out;

  problem p = std::move(*r.trouble);
  if (!r.started) {
    if (p.stage == uploadStage && replyIn(p, {500, 501, 502, 504})) {
      p = problems::ftpStouUnavailable();
    }
  } else {
    p.noRetry = true;
    if (!out.path.empty()) {
      p.next =
          trimmedJoin(p.next, " Check for an incomplete copy at " + out.path + " before uploading again.");
    } else if (p.code != codes::ftpUploadNameUnknown) {
      p.next = trimmedJoin(p.next, " Check the server folder for an incomplete file before uploading again.");
    }
  }
  out.trouble = std::move(p);
  return out;
}

}  // namespace tarvolin
