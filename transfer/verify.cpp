/*
 * Checks transferred files by comparing SHA-256 digests of the local and remote copies. Copied
 * files are noted in a transferVerifier; a pass then drains that list, asks a remoteHasher for the
 * server's digest, hashes the local file and adds to the running result, which apply turns into a
 * problem or warning after the pass. The SFTP hasher reads the file back and hashes it here, while
 * the FTP one asks the server to hash. A hasher answers with a digest, a skip or an issue, and the
 * pass treats these three differently.
 */
#include "transfer/verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <thread>

#include "core/paths.h"
#include "core/problem_codes.h"
#include "core/text.h"
#include "sftp/pipeline.h"

namespace tarvolin {
namespace {

constexpr std::uint64_t gib = 1073741824;

// For files already in place: the wording has one form with a destination and one without, and the
// English text and the wording case must choose alike. noRetry is set because the advice is to
// check the kept files first.
problem verifyMismatch(const std::vector<std::string>& names, const std::string& destination) {
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  problem p = makeProblem("Verify transfer", codes::verifyMismatch, "The copy does not match the source",
                          "SHA-256 differs for: " + joined + ". The transferred files were kept" +
                              (destination.empty() ? "" : " at " + destination) +
                              ". Check them before using them, then transfer them again.",
                          destination.empty() ? wording(situations::verifyMismatch::kept, {{"files", joined}})
                                              : wording(situations::verifyMismatch::keptAt,
                                                        {{"files", joined}, {"destination", destination}}));
  p.noRetry = true;
  return p;
}

// The counterpart for a download checked before it was published: here the destination was never
// touched, so the text must not say files were kept.
problem unsavedMismatch(const std::string& destination) {
  problem p = makeProblem("Verify transfer", codes::verifyMismatch, "The copy does not match the source",
                          "SHA-256 differs for: " + baseName(destination) +
                              ". The download was not saved, so nothing changed at " + destination +
                              ". Transfer it again.",
                          wording(situations::verifyMismatch::unsaved,
                                  {{"files", baseName(destination)}, {"destination", destination}}));
  p.noRetry = true;
  return p;
}

// Marked as a warning because the transfer itself went through; apply uses it only when there is
// no other problem to report.
problem verifySkipped(bool someChecked, std::string reason) {
  problem p = makeProblem(
      "Verify transfer", codes::verifySkipped,
      someChecked ? "Some files were not verified" : "The transfer was not verified", std::move(reason),
      wording(someChecked ? situations::verifySkipped::some : situations::verifySkipped::none));
  p.warning = true;
  return p;
}

verifySkip skipOf(std::string code, std::string reason, std::map<std::string, std::string> detail = {}) {
  return verifySkip{std::move(code), std::move(reason), std::move(detail)};
}

verifySkip tooLarge(std::uint64_t limit) {
  std::string shown = formatGiB(limit);
  return skipOf("VERIFY_TOO_LARGE",
                "Some files were too large to verify: at most " + shown + " are verified per transfer.",
                {{"limit", shown}});
}

verifySkip hashRefused(int reply) {
  return skipOf("VERIFY_HASH_REFUSED",
                "The server refused to select SHA-256 for HASH (reply " + std::to_string(reply) + ").",
                {{"reply", std::to_string(reply)}});
}

verifySkip hashFailed(const std::string& path, int reply) {
  std::string name = baseName(path);
  return skipOf("VERIFY_HASH_FAILED",
                "The server did not hash " + name + " (reply " + std::to_string(reply) + ").",
                {{"name", name}, {"reply", std::to_string(reply)}});
}

problem interrupted(const context& ctx) {
  auto why = ctx.done();
  return explain("Verify transfer", why ? *why : makeError(errorKind::cancelled, "operation cancelled"));
}

bool isHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Splits on runs of white space, so leading, trailing or doubled blanks give no empty fields. The
// views point into text, which must outlive them.
std::vector<std::string_view> fieldsOf(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// The known flags are compared too, so a size or mode that the server reports once and omits later
// counts as a change.
bool sameAttributes(const sftp::attributes& a, const sftp::attributes& b) {
  return a.size == b.size && a.sizeKnown == b.sizeKnown && a.mode == b.mode && a.modeKnown == b.modeKnown &&
         a.modified == b.modified;
}

std::unexpected<problem> changed() { return std::unexpected(problems::contentChanged()); }

}  // namespace

// The lock covers only files_, so files can be noted while a pass takes the list; result_ is
// updated outside it.
void transferVerifier::note(verifiedFile file) {
  std::lock_guard held(mu_);
  files_.push_back(std::move(file));
}

// The first reason kept wins, so the report explains the earliest skip even when later files were
// skipped for other causes.
void transferVerifier::keep(const verifySkip& skip) {
  if (!result_.reason.empty()) return;
  result_.reason = skip.reason;
  result_.reasonCode = skip.code;
  if (!skip.detail.empty()) {
    boost::json::object detail;
    for (const auto& [k, v] : skip.detail) detail[k] = v;
    result_.detail = std::move(detail);
  }
}

// Returns a problem only when the pass had to stop early. Mismatches and skips are not returned;
// they gather in result_, which carries over from one pass to the next.
std::optional<problem> transferVerifier::pass(const context& ctx, const remoteHasher& hashRemote) {
  std::vector<verifiedFile> files;
  {
    // Swapping empties the shared list under the lock, so the slow hashing runs without it and a
    // later pass does not repeat these files.
    std::lock_guard held(mu_);
    files.swap(files_);
  }
  std::sort(files.begin(), files.end(),
            [](const verifiedFile& a, const verifiedFile& b) { return a.name < b.name; });
  // Set before the first file, so apply also reports the partial result of a pass that stops
  // early.
  ran_ = true;
  if (progress_ != nullptr) progress_->setVerifying(true);
  // Clears the verifying mark on each way out, including the early returns.
  struct unmark {
    transferProgress* p;
    ~unmark() {
      if (p != nullptr) p->setVerifying(false);
    }
  } unmarkOnExit{progress_};

  std::uint64_t budget = 0;
  bool anyTooLarge = false;
  for (const verifiedFile& f : files) {
    if (ctx.done()) return interrupted(ctx);
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the local path is a mismatch, as is a
    // missing file. Neither is counted as checked.
    if (::lstat(f.local.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
      result_.mismatched.push_back(f.name);
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // budget never exceeds jobBytes, so the subtraction cannot wrap, as adding size to budget
    // could. With a limit of 10 and sizes 6, 5 and 4, the 5 is skipped because 4 remain, then the
    // 4 still fits.
    if (size > lim_.jobBytes - budget) {
      ++result_.skipped;
      anyTooLarge = true;
      continue;
    }
    remoteDigest remote = hashRemote(ctx, f.remote);
    std::optional<problem> issue = std::move(remote.issue);
    std::string local;
    // The local file is read only when the server side gave a digest; otherwise there is nothing
    // to compare it with.
    if (!remote.skip && !issue) {
      auto h = hashLocalFile(ctx, f.local, progress_, lim_.hash);
      if (h)
        local = std::move(*h);
      else
        issue = std::move(h.error());
    }
    // Looked at before the issue, since a cancelled hash also comes back as an issue and should be
    // reported as an interruption.
    if (ctx.done()) return interrupted(ctx);
    if (remote.skip) {
      ++result_.skipped;
      keep(*remote.skip);
    } else if (issue && issue->code == codes::contentChanged) {
      // A file that changed or vanished counts as checked and mismatched, and the pass goes on to
      // the next one.
      ++result_.checked;
      result_.mismatched.push_back(f.name);
    } else if (issue) {
      // Other issues, such as a lost connection, end the pass, leaving the remaining files
      // unchecked. The added text makes clear that the transfer itself had finished.
      issue->noRetry = true;
      issue->next = std::string(trimSpace(issue->next + " The transfer finished, but " + f.name +
                                          " could not be verified. Check the file before using it."));
      return issue;
    } else {
      ++result_.checked;
      // A plain string comparison, so both digests need the same letter case; ftpDigest
      // lower-cases the server's for this.
      if (local == remote.digest)
        ++result_.matched;
      else
        result_.mismatched.push_back(f.name);
    }
    if (progress_ != nullptr) progress_->touch();
    budget += size;
  }
  // Kept after the loop, so a reason given by the server takes precedence over the size limit.
  if (anyTooLarge) keep(tooLarge(lim_.jobBytes));
  return std::nullopt;
}

// Leaves both outputs alone if no pass ran. A mismatch replaces an existing warning but not a real
// error, and a skip is reported only when error is empty. The verify result is filled in either
// way.
void transferVerifier::apply(const std::string& destination, std::optional<problem>& error,
                             std::optional<verifyResult>& verify) const {
  if (!ran_) return;
  verify = result_;
  if (!result_.mismatched.empty() && (!error || error->warning)) {
    error = verifyMismatch(result_.mismatched, destination);
  } else if (result_.skipped > 0 && !error) {
    error = verifySkipped(result_.checked > 0, result_.reason);
  }
}

void noteCopied(transferVerifier* v, std::string name, std::string local, std::string remote) {
  if (v != nullptr) v->note({std::move(name), std::move(local), std::move(remote)});
}

std::optional<problem> verifyCopied(const context& ctx, transferVerifier* v, const remoteHasher& hashRemote) {
  if (v == nullptr) return std::nullopt;
  return v->pass(ctx, hashRemote);
}

// Checks the part file before it takes its final name. Mismatches accumulate over passes, so
// growth is what counts: from 2 to 3 means this call found one, while 2 and 2 lets the publish go
// on. A skipped check also returns nothing, and apply reports it later.
std::optional<problem> verifyBeforePublish(const context& ctx, transferVerifier* v, const std::string& part,
                                           const std::string& destination, const std::string& remote,
                                           const remoteHasher& hashRemote) {
  if (v == nullptr) return std::nullopt;
  const std::size_t before = v->result().mismatched.size();
  v->note({baseName(destination), part, remote});
  if (auto p = v->pass(ctx, hashRemote)) return p;
  if (v->result().mismatched.size() > before) return unsavedMismatch(destination);
  return std::nullopt;
}

// Whole multiples only: 2147483648 gives 2 GiB, while 1610612736 stays in bytes, so no limit is
// shown rounded.
std::string formatGiB(std::uint64_t n) {
  if (n >= gib && n % gib == 0) return std::to_string(n / gib) + " GiB";
  return std::to_string(n) + " bytes";
}

// Accepts only a relative name already in the form cleanPath gives, with no step above folder, and
// requires item.path to be exactly folder joined with it. This keeps the name and the path that is
// opened from disagreeing.
bool validContentPath(const std::string& folder, const entry& item) {
  const std::string& n = item.name;
  if (n.empty() || n.find('\\') != std::string::npos || n.front() == '/') return false;
  if (cleanPath(n) != n || n.starts_with("../") || n == "." || n == "..") return false;
  return item.path == joinPath(folder, n);
}

// Returns the digest only if the file matched item at the start and kept its attributes
// throughout; otherwise the answer is contentChanged, which callers can tell from a read failure.
digestResult hashSFTPContent(const context& ctx, sftp::wire& w, const entry& item, const std::string& folder,
                             const bandwidthScope* bandwidth, transferProgress* tick,
                             const contentHashLimits& lim) {
  if (!validContentPath(folder, item)) return changed();
  // Each parent must be a folder itself, not a link to one somewhere else.
  std::string parent = folder;
  std::string_view rest = item.name;
  // For a/b/c.txt under /srv this checks /srv/a, then /srv/a/b. The last part has no slash after
  // it and is left to the file check below.
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    parent = joinPath(parent, rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    auto a = w.stat(parent);
    if (!a || a->kind() != itemKind::folder) return changed();
  }
  auto initial = w.stat(item.path);
  if (!initial || initial->kind() != itemKind::file || !initial->sizeKnown || initial->size != item.size ||
      initial->modified != item.modified)
    return changed();
  auto opened = w.open(item.path, sftp::openRead);
  if (!opened) return std::unexpected(explain("Read server contents", opened.error()));
  const std::string handle = *opened;
  bool open = true;
  // Closes the handle on early returns. It holds a reference to open, so clearing that flag hands
  // the close over to the normal path.
  struct closeOnExit {
    sftp::wire& w;
    const std::string& h;
    bool& open;
    ~closeOnExit() {
      if (open) (void)w.closeHandle(h);
    }
  } closer{w, handle, open};

  // The path could have come to name another file between the stat and the open, so the handle
  // itself is compared as well.
  auto first = w.fstat(handle);
  if (!first || !sameAttributes(*first, *initial)) return changed();
  // Replies are hashed in file order; a piece that arrives ahead of a short
  // answer's rest waits, so at most the pipeline's window is ever held.
  sha256Stream digest;
  std::uint64_t count = 0;
  std::map<std::uint64_t, std::string> ahead;
  std::size_t aheadBytes = 0;
  const std::size_t aheadCap = std::size_t(w.lim().pipeline) * w.lim().blockSize;
  auto take = [&](std::string_view bytes) {
    digest.update(bytes);
    if (tick != nullptr) tick->touch();
    count += bytes.size();
  };
  auto gate = [&](std::uint32_t n) -> status {
    if (auto ended = ctx.done()) return fail(*ended);
    return throttle(ctx, bandwidth, flowDirection::download, n);
  };
  // Suppose a short reply leaves count at 1000 and 4096 bytes arrive for offset 4096: they are
  // held. When the 3096 bytes for offset 1000 come, count reaches 4096 and the loop takes the held
  // piece, giving 8192.
  auto store = [&](std::uint64_t at, std::string_view bytes) -> status {
    if (bytes.size() > lim.block) return fail(makeError(errorKind::protocol, "short buffer"));
    if (at != count) {
      // An offset below count was already hashed and cannot be taken back, so it is an error, as
      // is holding more than the cap.
      if (at < count || aheadBytes + bytes.size() > aheadCap)
        return fail(makeError(errorKind::protocol, "SFTP data out of order"));
      aheadBytes += bytes.size();
      ahead.emplace(at, std::string(bytes));
      return {};
    }
    take(bytes);
    for (auto it = ahead.begin(); it != ahead.end() && it->first == count; it = ahead.erase(it)) {
      aheadBytes -= it->second.size();
      take(it->second);
    }
    return {};
  };
  auto read = sftp::readFileFrom(w, handle, 0, item.size, gate, store);
  // Asked before read is examined, because a stop noticed in gate also makes the read fail.
  if (auto ended = ctx.done()) return std::unexpected(problems::comparisonInterrupted(*ended));
  if (!read) {
    if (sftp::isSizeChanged(read.error())) return changed();
    return std::unexpected(explain("Read file contents", read.error()));
  }
  // A gap in the data leaves pieces in ahead, and a short file leaves count too low; either would
  // give a digest of something else.
  if (count != item.size || !ahead.empty()) return changed();
  std::string hashed = digest.finish();
  // The handle shows changes to the file that was read, and the path shows whether another file
  // has taken its name since.
  auto after = w.fstat(handle);
  auto current = w.stat(item.path);
  if (!after || !current || !sameAttributes(*after, *initial) || !sameAttributes(*current, *initial))
    return changed();
  // Cleared before the close, so a failed close is reported without the guard trying the same
  // handle again.
  open = false;
  if (auto closed = w.closeHandle(handle); !closed)
    return std::unexpected(explain("Close verified server file", closed.error()));
  return hashed;
}

// The hasher keeps a reference to w and the bandwidth and tick pointers, so these must outlive it;
// lim is copied.
remoteHasher sftpRemoteHasher(sftp::wire& w, const bandwidthScope* bandwidth, transferProgress* tick,
                              const contentHashLimits& lim) {
  return [&w, bandwidth, tick, lim](const context& ctx, const std::string& path) -> remoteDigest {
    remoteDigest out;
    const std::string clean = cleanPath(path);
    auto a = w.stat(clean);
    if (!a) {
      // Status 2 is SFTP's no such file. A vanished file becomes contentChanged, which the pass
      // counts as a mismatch, where other errors end it.
      if (a.error().wraps([](const error& e) { return e.kind == errorKind::sftpStatus && e.status == 2; }))
        out.issue = problems::contentChanged();
      else
        out.issue = explain("Verify server file", a.error());
      return out;
    }
    if (a->kind() != itemKind::file || !a->sizeKnown) {
      out.issue = problems::contentChanged();
      return out;
    }
    // The entry comes from the stat just made, so hashSFTPContent detects changes from this moment
    // on, not since the transfer.
    entry item;
    item.name = baseName(clean);
    item.path = clean;
    item.kind = itemKind::file;
    item.sizeKnown = true;
    item.size = a->size;
    item.modified = a->modified;
    auto d = hashSFTPContent(ctx, w, item, parentPath(clean), bandwidth, tick, lim);
    if (d)
      out.digest = std::move(*d);
    else
      out.issue = std::move(d.error());
    return out;
  };
}

// Gives either a command and no skip, or an empty command and the reason. HASH is preferred, but
// only if it lists SHA-256; otherwise XSHA256 is tried.
std::pair<std::string, std::optional<verifySkip>> ftpHashSupport(const std::optional<ftpFeatures>& features) {
  if (!features)
    return {"", skipOf("VERIFY_NO_FEAT",
                       "This server does not list its features (FEAT), so it offers neither HASH nor XSHA256 "
                       "for checking files. Use SFTP to verify transfers.")};
  if (auto h = features->find("HASH"); h != features->end()) {
    std::string_view list = h->second;
    std::size_t at = 0;
    // From SHA-1;SHA-256*;MD5 the second item loses its star and matches. The last item sets semi
    // to the list's size, so at then passes the end and the loop stops.
    while (at <= list.size()) {
      std::size_t semi = list.find(';', at);
      if (semi == std::string_view::npos) semi = list.size();
      std::string item = asciiLower(trimSpace(list.substr(at, semi - at)));
      if (!item.empty() && item.back() == '*') item.pop_back();
      if (item == "sha-256") return {"HASH", std::nullopt};
      at = semi + 1;
    }
  }
  if (features->contains("XSHA256")) return {"XSHA256", std::nullopt};
  return {"", skipOf("VERIFY_NO_HASH",
                     "This server supports neither HASH with SHA-256 nor XSHA256, so it cannot verify "
                     "transfers. Use SFTP to verify transfers.")};
}

// A HASH reply must begin with sha-256 and carry the digest as its third field, as in SHA-256 0-99
// followed by 64 hex digits. For XSHA256 the first field of 64 hex digits is taken. An empty
// string means no digest was found.
std::string ftpDigest(std::string_view text, bool hash) {
  auto fields = fieldsOf(text);
  if (hash) {
    if (fields.size() < 3 || asciiLower(fields[0]) != "sha-256") return "";
    return isHex64(fields[2]) ? asciiLower(fields[2]) : "";
  }
  for (std::string_view f : fields) {
    if (isHex64(f)) return asciiLower(f);
  }
  return "";
}

result<ftpReply> ftpHashCommand(const context& ctx, ftpClient& client, const std::string& command,
                                transferProgress* progress, const verifyLimits& lim) {
  if (auto e = ctx.done()) return fail(*e);
  // A server hashing a large file says nothing for minutes; the ticker keeps
  // the stall watcher from taking that for a dead transfer.
  std::jthread ticker;
  if (progress != nullptr) {
    ticker = std::jthread([progress, every = lim.ftpTick](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock held(m);
      // The predicate is always false, so a timeout and a stop both enter the body, and the check
      // there tells them apart. When the function returns, the jthread's destructor requests the
      // stop, which wakes the wait at once, and joins, so progress is not touched afterwards.
      while (!cv.wait_for(held, stop, every, [] { return false; })) {
        if (stop.stop_requested()) return;
        progress->touch();
      }
    });
  }
  return client.commandReply(ctx, command, lim.ftpHash);
}

remoteHasher ftpRemoteHasher(ftpClient& client, transferProgress* progress, const verifyLimits& lim) {
  // Shared by copies of the hasher, so the algorithm is selected once and a refusal is remembered.
  // An empty command means skip holds the reason for later files.
  struct state {
    std::string command;
    std::optional<verifySkip> skip;
    bool selected = false;
  };
  auto st = std::make_shared<state>();
  std::tie(st->command, st->skip) = ftpHashSupport(client.features());
  return [&client, progress, lim, st](const context& ctx, const std::string& path) -> remoteDigest {
    remoteDigest out;
    if (st->command.empty()) {
      out.skip = st->skip;
      return out;
    }
    if (st->command == "HASH" && !st->selected) {
      auto opts = client.command(ctx, "OPTS HASH SHA-256");
      if (!opts) {
        out.issue = ftpProblem("Verify transfer", 0, opts.error());
        return out;
      }
      if (opts->first != 200) {
        // Clearing the command makes later files skip at the top without asking the server again.
        // A failed exchange, by contrast, is an issue and ends the pass.
        st->command.clear();
        st->skip = hashRefused(opts->first);
        out.skip = st->skip;
        return out;
      }
      st->selected = true;
    }
    auto r = ftpHashCommand(ctx, client, st->command + " " + path, progress, lim);
    if (!r) {
      out.issue = ftpProblem("Verify transfer", 0, r.error());
      return out;
    }
    if (r->code == 213) {
      std::string d = ftpDigest(r->last(), st->command == "HASH");
      if (!d.empty())
        out.digest = std::move(d);
      else
        out.skip = skipOf("VERIFY_HASH_UNREADABLE", "The server's hash reply could not be read.");
      return out;
    }
    // Another reply code skips this file only; the command stays set, so the next file is still
    // tried.
    out.skip = hashFailed(path, r->code);
    return out;
  };
}

}  // namespace tarvolin
