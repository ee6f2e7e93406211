/*
 * Builds the request for a transfer plan, checks the plan that comes back and turns it into a
 * proposal with absolute folders. ondriPlanBody makes the body to send; the reply's plan text goes
 * through checkOndriPlan, and its result with the two open folders through translateOndriPlan. A
 * single bad field rejects the whole plan, and nothing is repaired. The local folder is also
 * checked on disk, while the remote one is judged by its text alone. A plan that deletes is
 * refused.
 */
#include "assistant/cloud_plan.h"

#include <sys/stat.h>

#include <boost/json.hpp>

#include "assistant/problems.h"
#include "core/name_filter.h"
#include "core/paths.h"
#include "core/text.h"

namespace tarvolin {
namespace {

bool ondriPlanSyncs(std::string_view action) { return action.starts_with("sync-"); }
bool ondriPlanDownloads(std::string_view action) { return action == "download" || action == "sync-download"; }

// Valid UTF-8 with no control character and no replacement character.
bool ondriPlainText(std::string_view s) {
  // The replacement character is valid UTF-8 itself, so text already damaged by an earlier
  // conversion needs this separate search.
  return validUTF8(s) && !hasControlCharacter(s) && s.find("\xEF\xBF\xBD") == std::string_view::npos;
}

bool ondriCleanServerFolder(std::string_view p) {
  // A path that cleaning would change is refused rather than corrected.
  return !p.empty() && p.front() == '/' && cleanPath(p) == p;
}

bool ondriCleanLocalFolder(std::string_view p) { return !p.empty() && p.front() == '/' && cleanPath(p) == p; }

}  // namespace

std::expected<serviceBody, problem> ondriPlanBody(const std::optional<ondriPlanInput>& input,
                                                  const ondriPlanLimits& limits) {
  // The test for missing input must come first, as the others read through it.
  if (!input || (input->lang != "da" && input->lang != "en") || !validUTF8(input->request))
    return std::unexpected(problems::ondriPlanTask());
  const std::string_view task = trimUnicodeSpace(input->request);
  // Length is counted in code points after trimming, so outer spaces do not use up the limit.
  if (task.empty() || codePoints(task) > limits.taskChars || task.find('\0') != std::string_view::npos)
    return std::unexpected(problems::ondriPlanTask());
  boost::json::object body;
  // Fixed words stand in for the folders; the real paths are not put in the body.
  body["context"] = boost::json::object{{"localFolder", "local"}, {"remoteFolder", "remote"}};
  body["lang"] = input->lang;
  body["request"] = task;
  return serviceBody::masked(std::move(body));
}

bool ondriPlanFolders(std::string_view localPath, std::string_view remotePath) {
  for (std::string_view p : {localPath, remotePath}) {
    // The length is given because the literal starts with a NUL, which would otherwise end it at
    // once.
    if (p.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  }
  return ondriCleanLocalFolder(localPath) && ondriCleanServerFolder(remotePath);
}

bool ondriPlanPath(std::string_view p, const ondriPlanLimits& limits) {
  // Means the open folder itself. It must be accepted here, since the loop below refuses "." as an
  // element.
  if (p == ".") return true;
  if (p.empty() || p.size() > limits.pathBytes || !validUTF8(p)) return false;
  if (p.front() == '/' || p.front() == '~' || p.find_first_of("\\:") != std::string_view::npos) return false;
  std::size_t elements = 0;
  // Walks the elements between slashes. "a//b" fails on its empty middle and "a/" on the empty
  // element after its last slash.
  for (std::size_t start = 0;;) {
    const std::size_t slash = p.find('/', start);
    const std::string_view element =
        p.substr(start, slash == std::string_view::npos ? p.size() - start : slash - start);
    // Counted before the comparison, so exactly pathElements elements are still allowed.
    if (++elements > limits.pathElements) return false;
    if (element.empty() || element == "." || element == ".." || trimUnicodeSpace(element) != element ||
        !ondriPlainText(element))
      return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::optional<ondriCheckedPlan> checkOndriPlan(std::string_view raw, const ondriPlanLimits& limits) {
  ondriPlanReply reply;
  if (!fields::decodeText(raw, reply)) return std::nullopt;
  const std::string_view a = reply.action;
  if (a != "upload" && a != "download" && a != "sync-upload" && a != "sync-download") return std::nullopt;
  // The field must be present and false; leaving it out is refused as well.
  if (!reply.deleteExtra || *reply.deleteExtra) return std::nullopt;
  if (!ondriPlanPath(reply.from, limits) || !ondriPlanPath(reply.to, limits)) return std::nullopt;
  ondriCheckedPlan plan{reply.action, reply.from, reply.to, {}, {}, reply.explanation};
  // Both lists must be there, include first; each pattern as the page's
  // transfer filters take it.
  for (auto [from, to] :
       {std::pair{&reply.include, &plan.include}, std::pair{&reply.exclude, &plan.exclude}}) {
    if (!from->is_array()) return std::nullopt;
    for (const boost::json::value& item : from->as_array()) {
      // The limit covers both lists together: patterns taken by include leave fewer for exclude.
      if (!item.is_string() || plan.include.size() + plan.exclude.size() >= limits.patterns)
        return std::nullopt;
      const std::string pattern(item.as_string());
      if (trimUnicodeSpace(pattern) != pattern || !validTransferFilter(pattern)) return std::nullopt;
      to->push_back(pattern);
    }
  }
  // The explanation must hold more than spaces, and its length is counted in code points, not
  // bytes.
  if (!ondriPlainText(plan.explanation) || trimUnicodeSpace(plan.explanation).empty() ||
      codePoints(plan.explanation) > limits.explanationChars)
    return std::nullopt;
  return plan;
}

std::expected<ondriPlanProposal, problem> translateOndriPlan(std::string_view localPath,
                                                             std::string_view remotePath,
                                                             const ondriCheckedPlan& plan) {
  const bool download = ondriPlanDownloads(plan.action);
  // The plan's from is the source: the remote side for a download, the local side for an upload. A
  // download from "a" to "b" therefore has local "b" and remote "a".
  const std::string& localRelative = download ? plan.to : plan.from;
  const std::string& remoteRelative = download ? plan.from : plan.to;
  const std::string localFolder = cleanPath(joinPath(localPath, localRelative));
  const std::string remoteFolder = cleanPath(joinPath(remotePath, remoteRelative));

  const auto inside = [](std::string_view folder, std::string_view root) {
    std::string_view base = root;
    if (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    if (folder == base) return true;
    // The slash at the end keeps "/home/ab" from counting as inside "/home/a". The root already
    // ends in one and must not get a second.
    const std::string prefix = base == "/" ? std::string("/") : std::string(base) + "/";
    return folder.starts_with(prefix);
  };
  if (!inside(localFolder, localPath) || !inside(remoteFolder, remotePath))
    return std::unexpected(problems::aiPlanInvalid());

  // Every step below the open folder must be a real folder: a link could lead
  // the plan anywhere on this computer.
  std::string walked(localPath);
  // For "/data" and "/data/x/y" this leaves "/x/y". The minimum covers an open folder written with
  // a slash at its end, which can be longer than the cleaned path and would make substr throw.
  std::string_view rest = std::string_view(localFolder).substr(std::min(localFolder.size(), walked.size()));
  struct stat st {};
  // stat follows links, so the open folder itself may be one; the steps below it use lstat and may
  // not.
  if (::stat(walked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(problems::ondriPlanFolderMissing());
  while (!rest.empty()) {
    // With "/" as the open folder the rest begins without a slash, so one is removed only if it is
    // there.
    if (rest.front() == '/') rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    walked = joinPath(walked, element);
    if (::lstat(walked.c_str(), &st) != 0) return std::unexpected(problems::ondriPlanFolderMissing());
    // Tested before the directory check, because lstat reports a link as no directory and the plan
    // would then fail as a missing folder.
    if (S_ISLNK(st.st_mode)) return std::unexpected(problems::aiPlanInvalid());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(problems::ondriPlanFolderMissing());
  }

  ondriPlanProposal out;
  // The two sync actions give a "plan", a plain upload or download a "queue".
  out.kind = ondriPlanSyncs(plan.action) ? "plan" : "queue";
  out.action = plan.action;
  out.direction = download ? "download" : "upload";
  out.from = plan.from;
  out.to = plan.to;
  out.localFolder = localFolder;
  out.remoteFolder = remoteFolder;
  out.include = plan.include;
  out.exclude = plan.exclude;
  out.deleteExtra = false;
  out.explanation = plan.explanation;
  return out;
}

}  // namespace tarvolin
