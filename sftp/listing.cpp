#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/names.h"
#include "core/paths.h"
#include "core/text.h"
#include "sftp/pipeline.h"
#include "sftp/wire.h"

namespace tarvolin::sftp {

status wire::readDir(std::string_view handle, const std::function<status(cursor&)>& batch) {
  std::uint32_t limit = std::max<std::uint32_t>(1, lim_.dirWindow);
  // Four at first: a folder of a few hundred names (OpenSSH answers 100 a
  // READDIR) is read in one round trip, the asks past its end costing one
  // short answer each. Nothing more is asked until all four are answered:
  // asked on the first of them, the asks past the end of such a folder would
  // cost a round trip of their own before the folder could close.
  std::uint32_t window = std::min<std::uint32_t>(4, limit);
  std::unordered_set<std::uint32_t> inFlight;
  std::optional<error> failure;
  bool ended = false;
  bool firstSent = false;
  std::size_t firstUnanswered = 0;
  for (;;) {
    while (!ended && !failure && inFlight.size() < window && (!firstSent || firstUnanswered == 0)) {
      if (auto stop = stopped()) {
        failure = std::move(stop);
        break;
      }
      auto id = start(READDIR, [&](fields& f) { f.blob(handle); });
      if (!id) return fail(id.error());
      inFlight.insert(*id);
      if (!firstSent) ++firstUnanswered;
    }
    firstSent = true;
    if (inFlight.empty()) {
      if (failure) return fail(std::move(*failure));
      return {};
    }
    auto rep = nextReply();
    if (!rep) return fail(rep.error());
    if (inFlight.erase(rep->id) == 0) return fail(wireError("invalid SFTP response id"));
    if (firstUnanswered > 0) --firstUnanswered;
    if (failure) continue;  // only draining now
    auto ok = expect(rep->type, NAME, rep->body);
    if (!ok) {
      auto code = statusOf(ok.error());
      if (code == statusEOF) {
        ended = true;
      } else if (!(ended && code)) {
        failure = ok.error();
      }
      continue;
    }
    if (auto b = batch(rep->body); !b) {
      failure = b.error();
      continue;
    }
    window = std::min(limit, window * 2);
  }
}

result<listing> wire::list(std::string_view folder, bool strict, result<attributes>* look) {
  // The look, the canonical name and the opening go out in one round trip:
  // the server answers them in order, and the folder opened under the name
  // asked for is the canonical one's whenever the two names are the same.
  const std::string asked(folder);
  std::vector<sftpRequest> first;
  if (look != nullptr) first.push_back({LSTAT, ATTRS, [&asked](fields& f) { f.str(asked); }});
  first.push_back({REALPATH, NAME, [&asked](fields& f) { f.str(asked); }});
  first.push_back({OPENDIR, HANDLE, [&asked](fields& f) { f.str(asked); }});
  std::optional<error> broken;
  auto replies = exchange(*this, first, broken);
  if (broken) return fail(*broken);
  std::size_t at = 0;
  if (look != nullptr) {
    auto& seen = replies[at++];
    *look = seen.err ? result<attributes>(fail(*seen.err)) : result<attributes>(seen.body->attrs());
    if (*look && seen.body->failed()) *look = fail(*seen.body->err());
  }
  result<std::string> canonical = fail(wireError("invalid canonical path"));
  if (auto& named = replies[at]; named.err) {
    canonical = fail(*named.err);
  } else {
    std::uint32_t count = named.body->u32();
    std::string name = named.body->str();
    if (!named.body->failed() && count == 1 && !name.empty() && validUTF8(name)) canonical = std::move(name);
  }
  result<std::string> handle = fail(wireError("invalid SFTP handle"));
  if (auto& opened = replies[at + 1]; opened.err) {
    handle = fail(*opened.err);
  } else {
    std::string h = opened.body->str();
    handle = opened.body->failed() ? result<std::string>(fail(*opened.body->err())) : result<std::string>(h);
  }
  // A handle that is not the canonical folder's, or whose look refused the
  // folder, is closed again before anything is read.
  const bool refused = look != nullptr && (!*look || (*look)->kind() != itemKind::folder);
  if (handle && (refused || !canonical || *canonical != asked)) {
    if (auto ok = closeHandle(*handle); !ok) return fail(ok.error());
    handle = fail(wireError("folder not opened"));
  }
  if (refused) return fail(wireError("folder refused by its look"));
  if (!canonical) return fail(canonical.error());
  if (!handle && *canonical != asked) handle = opendir(*canonical);
  if (!handle) return fail(handle.error());

  listing out;
  out.path = *canonical;
  out.parent = parentPath(cleanPath(*canonical));
  out.entries.emplace();
  auto& entries = *out.entries;
  const std::size_t maxEntries = lim_.maxEntries;

  auto read = readDir(*handle, [&](cursor& body) -> status {
    std::uint32_t count = body.u32();
    if (body.failed()) return fail(*body.err());
    if (count == 0 || count > maxEntries || entries.size() + count > maxEntries)
      return fail(wireError("directory response limit exceeded"));
    for (std::uint32_t i = 0; i < count && !body.failed(); ++i) {
      std::string name = body.str();
      body.view();  // the long name is not used
      attributes a = body.attrs();
      if (body.failed()) break;
      if (validName(name) && validUTF8(name)) {
        entry e;
        e.path = joinPath(*canonical, name);
        e.name = std::move(name);
        e.kind = a.kind();
        e.size = a.size;
        e.sizeKnown = a.sizeKnown;
        e.modified = a.modified;
        e.isSymlink = a.isLink();
        if (a.modeKnown && !e.isSymlink) e.mode = a.mode & 07777;
        entries.push_back(std::move(e));
      } else if (name != "." && name != "..") {
        if (strict) return fail(wireError("directory contains an unrepresentable name"));
        ++out.skipped;
      }
    }
    if (body.failed()) return fail(*body.err());
    return {};
  });
  (void)closeHandle(*handle);
  if (!read) return fail(read.error());
  sortEntries(entries);
  return out;
}

status wire::pipelined(std::size_t count, const pipelinedRequest& request, const pipelinedHandle& handle) {
  std::size_t window = std::max<std::size_t>(1, lim_.linkWindow);
  struct pending {
    std::size_t index;
    std::uint8_t want;
  };
  std::unordered_map<std::uint32_t, pending> inFlight;
  std::optional<error> failure;
  std::size_t nextIndex = 0;
  for (;;) {
    while (nextIndex < count && !failure && inFlight.size() < window) {
      if (auto stop = stopped()) {
        failure = std::move(stop);
        break;
      }
      auto [op, want, path] = request(nextIndex);
      auto id = start(op, [&](fields& f) { f.str(path); });
      if (!id) return fail(id.error());
      inFlight.emplace(*id, pending{nextIndex, want});
      ++nextIndex;
    }
    if (inFlight.empty()) {
      if (failure) return fail(std::move(*failure));
      return {};
    }
    auto rep = nextReply();
    if (!rep) return fail(rep.error());
    auto it = inFlight.find(rep->id);
    if (it == inFlight.end()) return fail(wireError("invalid SFTP response id"));
    pending p = it->second;
    inFlight.erase(it);
    if (failure) continue;  // draining what is still in flight
    auto ok = expect(rep->type, p.want, rep->body);
    if (!ok && !statusOf(ok.error())) {
      failure = ok.error();
      continue;
    }
    std::optional<error> status;
    if (!ok) status = ok.error();
    handle(p.index, rep->body, status);
  }
}

std::optional<std::string> canonicalTarget(cursor* body, const std::optional<error>& err,
                                           std::string_view linkPath) {
  if (err || body == nullptr) return std::nullopt;
  std::uint32_t count = body->u32();
  std::string name = body->str();
  if (body->failed() || count != 1 || !validUTF8(name) || name.empty() || name.front() != '/')
    return std::nullopt;
  if (cleanPath(name) != name || name == linkPath) return std::nullopt;
  return name;
}

namespace {

// What the first round learnt of one followed link.
struct resolved {
  bool fileTarget = false;
  attributes through;  // the file's attributes as seen through the link
  std::optional<std::string> target;
};

using pathRequest = std::tuple<std::uint8_t, std::uint8_t, std::string>;

// Marks every link of the listing and gives the positions of those to follow;
// past the link limit, links are kept but marked "limit".
std::vector<std::size_t> linksToFollow(std::vector<entry>& entries, std::size_t maxLinks) {
  std::vector<std::size_t> links;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].isSymlink) continue;
    entries[i].link = true;
    if (links.size() < maxLinks) {
      links.push_back(i);
    } else {
      entries[i].linkIssue = "limit";
    }
  }
  return links;
}

// STAT through the link's target into the entry itself.
void takeFollowedStat(entry& e, resolved& r, cursor& body, const std::optional<error>& err) {
  if (err) {
    e.linkIssue = isNoSuchFile(*err) ? "broken" : "unresolved";
    return;
  }
  attributes a = body.attrs();
  if (body.failed()) {
    e.linkIssue = "unresolved";
    return;
  }
  if (a.kind() == itemKind::folder) {
    e.kind = itemKind::folder;
    e.size = 0;
    e.sizeKnown = false;
    e.modified = a.modified;
  } else if (a.kind() == itemKind::file) {
    r.fileTarget = true;
    r.through = a;
  } else {
    e.linkIssue = "unresolved";
  }
}

// First round: a STAT and a REALPATH for every link. A link to a folder is
// settled here; a link to a file still needs its target checked.
status statAndResolve(wire& w, std::vector<entry>& entries, const std::vector<std::size_t>& links,
                      std::vector<resolved>& found) {
  return w.pipelined(
      links.size() * 2,
      [&](std::size_t i) {
        const entry& e = entries[links[i / 2]];
        if (i % 2 == 0) return pathRequest{STAT, ATTRS, e.path};
        return pathRequest{REALPATH, NAME, e.path};
      },
      [&](std::size_t i, cursor& body, const std::optional<error>& err) {
        std::size_t k = i / 2;
        entry& e = entries[links[k]];
        if (i % 2 == 1) {
          found[k].target = canonicalTarget(&body, err, e.path);
        } else {
          takeFollowedStat(e, found[k], body, err);
        }
      });
}

// The links to a file whose target has a canonical name (positions in
// `links`); the others are marked "unresolved".
std::vector<std::size_t> fileLinksWithTarget(std::vector<entry>& entries,
                                             const std::vector<std::size_t>& links,
                                             const std::vector<resolved>& found) {
  std::vector<std::size_t> second;
  for (std::size_t k = 0; k < links.size(); ++k) {
    if (!found[k].fileTarget) continue;
    if (!found[k].target) {
      entries[links[k]].linkIssue = "unresolved";
    } else {
      second.push_back(k);
    }
  }
  return second;
}

// Second round: LSTAT of each canonical target. The link becomes that file
// only when the target itself, not followed further, is a file that matches
// what the link showed, so a name that changed between the rounds is not shown
// as the link's target.
status confirmFileTargets(wire& w, std::vector<entry>& entries, const std::vector<std::size_t>& links,
                          const std::vector<resolved>& found, const std::vector<std::size_t>& second) {
  return w.pipelined(
      second.size(),
      [&](std::size_t i) {
        return pathRequest{LSTAT, ATTRS, *found[second[i]].target};
      },
      [&](std::size_t i, cursor& body, const std::optional<error>& err) {
        std::size_t k = second[i];
        entry& e = entries[links[k]];
        const attributes& via = found[k].through;
        if (!err) {
          attributes own = body.attrs();
          if (!body.failed() && own.kind() == itemKind::file && own.size == via.size &&
              own.sizeKnown == via.sizeKnown && own.modified == via.modified) {
            e.kind = itemKind::file;
            e.target = *found[k].target;
            e.size = own.size;
            e.sizeKnown = own.sizeKnown;
            e.modified = own.modified;
            return;
          }
        }
        e.linkIssue = "unresolved";
      });
}

}  // namespace

status wire::followLinks(listing& l) {
  if (!l.entries) return {};
  auto& entries = *l.entries;
  const std::vector<std::size_t> links = linksToFollow(entries, lim_.maxLinks);
  if (links.empty()) return {};
  std::vector<resolved> found(links.size());
  auto first = statAndResolve(*this, entries, links, found);
  if (!first) {
    sortEntries(entries);
    return first;
  }
  auto second = fileLinksWithTarget(entries, links, found);
  auto round = confirmFileTargets(*this, entries, links, found, second);
  sortEntries(entries);
  return round;
}

}  // namespace tarvolin::sftp
