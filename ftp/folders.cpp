/*
 * Moves an FTP client between server folders and turns the bytes of MLSD or LIST replies into
 * sorted entries. A listing first enters its folder and asks the server for the absolute path,
 * because the data commands name no folder and the entry paths are built on that answer. The
 * received bytes are cut into lines, which a parser callback appends to the same listing whose
 * size is being checked. A refused MLSD is remembered on the client, so its later listings go
 * straight to LIST. CWD moves the connection itself, so probing links ends with a return to the
 * listed folder.
 */
#include "ftp/folders.h"

#include <algorithm>
#include <chrono>

#include "ftp/listing_parse.h"

namespace tarvolin {
namespace {

const char* const listStage = "List server folder";
const char* const linkStage = "Check folder links";

// Expects a clean path: "/a/b" gives "/a", while "/a" and "/" both give "/". A trailing slash
// would be taken for the last separator, so "/a/" would give "/a".
std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Filled by position, so the order here must follow the fields of listingReads.
listingReads readsOf(const ftpLimits& lim) {
  return {lim.listingLineBytes, lim.listingEntries, lim.listingRead, lim.listingBatch};
}

// Called once a CWD has failed: either no reply came and the error is passed on with code 0, or
// the reply's own code tells the problem.
std::optional<problem> linkProblem(const result<std::pair<int, std::string>>& r) {
  if (!r) return ftpProblem(linkStage, 0, r.error());
  return ftpProblem(linkStage, r->first, std::nullopt);
}

}  // namespace

ftpResult<std::string> directory(const context& ctx, ftpClient& c, const std::string& folder) {
  if (!folder.empty()) {
    auto cwd = c.command(ctx, "CWD " + folder);
    if (!cwd) return std::unexpected(ftpProblem("Open server folder", 0, cwd.error()));
    if (cwd->first != 250) return std::unexpected(ftpProblem("Open server folder", cwd->first, std::nullopt));
  }
  auto pwd = c.command(ctx, "PWD");
  if (!pwd) return std::unexpected(ftpProblem("Read current server path", 0, pwd.error()));
  if (pwd->first != 257)
    return std::unexpected(ftpProblem("Read current server path", pwd->first, std::nullopt));
  auto path = ftpPath(pwd->second);
  if (!path) return std::unexpected(ftpProblem("Read current server path", 0, path.error()));
  // Server paths are shown and joined in their clean form.
  std::string clean;
  // Runs of slashes shrink to one, so "//pub///a/" becomes "/pub/a/"; the step below then drops
  // the last slash but leaves a lone "/" alone.
  for (std::size_t i = 0; i < path->size(); ++i) {
    if ((*path)[i] == '/' && !clean.empty() && clean.back() == '/') continue;
    clean += (*path)[i];
  }
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  // Both spellings are handed over because enterFolder accepts either. Without a folder to ask
  // for, the clean path stands for both.
  c.entered(folder.empty() ? clean : folder, clean);
  return clean;
}

ftpResult<std::string> enterFolder(const context& ctx, ftpClient& c, const std::string& folder) {
  // An empty folder means "wherever the connection is" and still goes to the server for its PWD.
  if (const auto& here = c.place();
      here && !folder.empty() && (folder == here->asked || folder == here->path))
    return here->path;
  return directory(ctx, c, folder);
}

std::optional<error> readListing(ftpDataStream& s,
                                 const std::function<std::optional<error>(std::string_view)>& line,
                                 listing& l, const listingReads& sizes) {
  // Lines are cut from `buf` in place and the unfinished rest moves to the
  // front once per batch, not once per line. A batch is read whole before its
  // lines are handed on, so that the entries can be given room for all of its
  // lines at once: growing the list one doubling at a time moved every entry
  // of a large folder about twice, which cost more than reading its lines.
  std::string buf;
  std::size_t start = 0;  // the first byte not yet handed on
  bool ended = false;
  auto deliver = [&](std::string_view text) -> std::optional<error> {
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (auto e = line(text)) return e;
    // Checked after the callback, so lines that add no entry do not count: with a limit of 2, the
    // third entry fails the listing.
    if (l.entries && l.entries->size() > sizes.maxEntries)
      return makeError(errorKind::protocol, "directory response too large");
    return std::nullopt;
  };
  // A read size of 0 would ask for nothing and the loop could not move on.
  const std::size_t readBytes = std::max<std::size_t>(sizes.readBytes, 1);
  while (!ended) {
    // Offsets into `buf` shift with the erase, so `start` must go back to 0 together with it.
    buf.erase(0, start);
    start = 0;
    // What is left holds no LF and is shorter than a line may be. Read on
    // until the batch is full or the input ends, or the unfinished line is
    // already too long (no need to wait for more to refuse it).
    std::size_t lines = 0;
    std::size_t tailAt = 0;
    do {
      const std::size_t have = buf.size();
      buf.resize(have + readBytes);
      auto n = s.read(std::span<char>(buf.data() + have, readBytes));
      // Cuts the room made for the read back to what arrived; after an error that is the old
      // content, so an unfinished line survives the end of input.
      buf.resize(have + (n ? *n : 0));
      if (!n) {
        // The end of input is how a listing normally finishes. Leaving the inner loop, not the
        // function, lets the lines already read still be handed on below.
        if (n.error().kind != errorKind::endOfInput) return n.error();
        ended = true;
        break;
      }
      // Searching from `have` counts an LF once, since the earlier bytes were searched by the
      // previous read.
      for (auto at = buf.find('\n', have); at != std::string::npos; at = buf.find('\n', at + 1)) {
        ++lines;
        tailAt = at + 1;
      }
    } while (buf.size() < sizes.batchBytes && buf.size() - tailAt < sizes.lineBytes);
    if (l.entries && lines > 0) {
      auto& entries = *l.entries;
      // Capped at one past the limit, the entry at which `deliver` gives up. With 1000 entries in
      // a full list and 300 new lines, 1300 are wanted and 2000 reserved; reserving just 1300
      // could move the whole list again at the next batch.
      const std::size_t wanted = std::min(entries.size() + lines, sizes.maxEntries + 1);
      if (wanted > entries.capacity()) entries.reserve(std::max(wanted, 2 * entries.capacity()));
    }
    for (auto lf = buf.find('\n', start); lf != std::string::npos; lf = buf.find('\n', start)) {
      // The LF counts: with lineBytes 5, "abcd" and its LF pass, "abcde" and its LF do not.
      if (lf - start + 1 > sizes.lineBytes) return makeError(errorKind::protocol, "directory line too long");
      if (auto e = deliver(std::string_view(buf).substr(start, lf - start))) return e;
      start = lf + 1;
    }
    // The rest has no LF yet, so a rest of lineBytes bytes would already be too long with one;
    // hence `>=` here and `>` above.
    if (buf.size() - start >= sizes.lineBytes)
      return makeError(errorKind::protocol, "directory line too long");
  }
  if (start < buf.size()) return deliver(std::string_view(buf).substr(start));
  return std::nullopt;
}

// Without a feature list MLSD is simply tried, and `list` falls back if the server refuses it.
bool listsWithMLSD(const ftpClient& c) {
  return !c.noMLSD && (!c.features() || c.hasFeature("MLST") || c.hasFeature("MLSD"));
}

ftpResult<listing> list(const context& ctx, ftpClient& c, const std::string& folder, bool strict) {
  auto where = directory(ctx, c, folder);
  if (!where) return std::unexpected(std::move(where.error()));
  listing l;
  l.path = *where;
  l.parent = parentOf(*where);
  // The list must exist before reading starts: readListing skips both the limit and the reserving
  // when there is none.
  l.entries.emplace();
  const auto& lim = c.limits();
  const bool mlsd = listsWithMLSD(c);
  bool useList = !mlsd;
  if (mlsd) {
    auto r = transferData(ctx, c, listStage, "MLSD", [&](ftpDataStream& s, const std::string&, bool) {
      auto err = readListing(
          s,
          [&](std::string_view text) -> std::optional<error> {
            if (auto e = parseMLSD(text, l.path)) {
              l.entries->push_back(std::move(*e));
              return std::nullopt;
            }
            // Lines for the folder itself or its parent are no entries but no faults either, so
            // they neither count as skipped nor fail a strict listing.
            if (!mlsdNavigation(text)) {
              if (strict) return makeError(errorKind::protocol, "directory contains an invalid MLSD entry");
              ++l.skipped;
            }
            return std::nullopt;
          },
          l, readsOf(lim));
      return ftpDataProblem(listStage, err);
    });
    if (r.trouble) {
      // LIST may replace MLSD only when the server clearly did not act on it and does not know the
      // command; another refusal would concern the folder, not the command.
      if (!r.started &&
          (r.trouble->code == codes::ftpReply(500) || r.trouble->code == codes::ftpReply(502))) {
        c.noMLSD = true;
        useList = true;
        l.entries->clear();
        l.skipped = 0;
      } else {
        return std::unexpected(std::move(*r.trouble));
      }
    }
  }
  if (useList) {
    // Read once, so that all lines of the listing have their missing years worked out against the
    // same moment.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto trouble = data(ctx, c, listStage, "LIST", [&](ftpDataStream& s) {
      return readListing(
          s,
          [&](std::string_view text) -> std::optional<error> {
            auto r = parseLIST(text, l.path, now);
            if (r.outcome == listOutcome::entry) {
              l.entries->push_back(std::move(r.item));
            } else if (r.outcome == listOutcome::unrecognised) {
              if (strict)
                return makeError(errorKind::protocol, "directory contains an unrecognized LIST entry");
              ++l.skipped;
            }
            return std::nullopt;
          },
          l, readsOf(lim));
    });
    if (trouble) return std::unexpected(std::move(*trouble));
  }
  sortEntries(*l.entries);
  return l;
}

std::optional<problem> followLinks(const context& ctx, ftpClient& c, listing& l) {
  if (!l.entries) return std::nullopt;
  std::size_t probes = 0;
  for (auto& e : *l.entries) {
    if (!e.isSymlink) continue;
    e.link = true;
    // Links past the budget are still marked as links but cost no round trip.
    if (probes >= c.limits().linkProbes) {
      e.linkIssue = "limit";
      continue;
    }
    ++probes;
    auto r = c.command(ctx, "CWD " + e.path);
    // A lost reply or 421 means the connection is going away, so the walk ends; other refusals
    // speak for this link alone.
    if (!r || r->first == 421) return linkProblem(r);
    if (r->first == 250) {
      e.kind = itemKind::folder;
      e.size = 0;
      e.sizeKnown = false;
    } else {
      e.linkIssue = "unresolved";
    }
  }
  if (probes > 0) {
    auto back = c.command(ctx, "CWD " + l.path);
    if (!back || back->first != 250) return linkProblem(back);
    // Sorted again because links that turned into folders changed their kind after `list` had
    // sorted them.
    sortEntries(*l.entries);
  }
  return std::nullopt;
}

ftpResult<startListing> listStart(const context& ctx, ftpClient& c, const std::string& start) {
  if (start.empty()) {
    auto l = list(ctx, c, "");
    if (!l) return std::unexpected(std::move(l.error()));
    return startListing{std::move(*l), false};
  }
  // The home path is asked for before `start` is entered, as the connection may be elsewhere by
  // the time the fallback needs it.
  auto home = directory(ctx, c, "");
  if (!home) return std::unexpected(std::move(home.error()));
  auto l = list(ctx, c, start);
  if (l) return startListing{std::move(*l), false};
  // These failures are not about the folder, so trying the home folder would hide them or fail the
  // same way.
  if (l.error().code == codes::ftpConnection || l.error().code == codes::ftpReplyTooLarge || ctx.done())
    return std::unexpected(std::move(l.error()));
  auto h = list(ctx, c, *home);
  if (!h) return std::unexpected(std::move(h.error()));
  return startListing{std::move(*h), true};
}

}  // namespace tarvolin
