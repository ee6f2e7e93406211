/*
 * Creates, renames, moves or trashes one item in a local folder. The request is checked as text
 * first, then the folder is opened as a handle and the item looked up through it, and only then
 * does the single changing call run. That call also decides whether a name is free, and its error
 * conditions are turned into the problems the caller reports. Success is an empty optional, also
 * where nothing had to be changed.
 */
#include "files/local_changes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "files/problems.h"
#include "platform/confined.h"
#include "platform/trash.h"

namespace tarvolin {
namespace {

using platform::confinedFolder;

// How far above a destination the into-itself test climbs before it stops.
constexpr int maxFolderDepth = 4096;

// Each kind other than folder is held against a regular file, so links, sockets and devices never
// match.
bool listedKind(const struct stat& st, itemKind kind) {
  return kind == itemKind::folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// True when `inside` is the folder `item` or lies below it.
bool withinFolder(const confinedFolder& inside, const struct stat& item) {
  // Owns the descriptor that at refers to after the first step up; the starting one belongs to
  // inside.
  descriptor held;
  int at = inside.fd();
  for (int depth = 0; depth < maxFolderDepth; ++depth) {
    struct stat here {};
    if (::fstat(at, &here) != 0) return false;
    // Compares the files themselves, not path text, so another spelling of the path does not
    // matter. Moving /a into /a/b/c climbs from c to b to a and finds the item there.
    if (platform::sameFile(here, item)) return true;
    auto up = openFileAt(at, "..", O_RDONLY | O_DIRECTORY);
    if (!up) return false;
    struct stat above {};
    // In the root folder ".." leads back to the root, so the same file twice in a row means there
    // is nothing left to climb.
    if (::fstat(up->get(), &above) != 0 || platform::sameFile(above, here)) return false;  // the root
    // The parent had to be opened before this, because at may still refer to the descriptor that
    // held gives up here.
    held = std::move(*up);
    at = held.get();
  }
  return false;
}

// The test is needed because calling an empty std::function throws.
void runHook(const localChangeHooks& hooks) {
  if (hooks.beforeChange) hooks.beforeChange();
}

}  // namespace

std::optional<problem> mkdirLocal(const std::string& parent, const std::string& name) {
  const std::string stage = "Create folder";
  if (!validFolderName(name) || !validLocalName(name)) return problems::invalidFolderName();
  // A zero byte inside the path would end it early for the system calls.
  if (parent.empty() || parent.front() != '/' || parent.find('\0') != parent.npos)
    return problems::invalidPath(stage, situations::invalidPath::localParent, "Open the parent folder first",
                                 "Open the local folder where you want to create the new folder.");
  auto folder = confinedFolder::open(parent);
  if (!folder) return explain(stage, folder.error());
  auto made = folder->makeFolder(name, 0777);
  if (made) return std::nullopt;
  // The create call itself finds a taken name, so there is no gap between a look and the change.
  if (made.error().wrapsCondition(std::errc::file_exists))
    return problems::destinationExists(stage, situations::destinationExists::newFolder,
                                       "Choose a different name for the new folder.");
  return explain(stage, made.error());
}

std::optional<problem> changeLocalEntryAt(const entryFields& req, const localChangeHooks& hooks) {
  entryCheck check = validateEntryChange(true, req);
  if (check.issue) return check.issue;
  const std::string& stage = check.stage;
  auto folder = confinedFolder::open(std::string(req.path));
  if (!folder) return explain(stage, folder.error());
  const std::string name(req.name);
  auto item = folder->lookup(name);
  if (!item) return explain(stage, item.error());
  // The item may have been replaced since the page listed it; a folder where a file was expected
  // ends the action here.
  if (!listedKind(*item, req.kind)) return problems::entryChanged(stage);

  // Whatever passed the check above and is no rename is a delete.
  if (req.action.substr(0, 7) != "rename-") {
    runHook(hooks);
    auto gone = platform::moveToTrash(*folder, name);
    if (gone) return std::nullopt;
    // Asked before the general error, so that a missing trash gets its own answer.
    if (gone.error().unavailable) return problems::trashUnavailable();
    return explain("Delete item", gone.error().err);
  }
  // Without this, the no-replace move would meet the item under its own name and could call it
  // taken.
  if (req.newName == req.name) return std::nullopt;
  runHook(hooks);
  auto moved = platform::moveNoReplace(*folder, name, *folder, req.newName);
  if (moved) return std::nullopt;
  if (moved.error().wrapsCondition(std::errc::file_exists))
    return problems::destinationExists(stage, situations::destinationExists::rename,
                                       "Choose a different name. The existing item was kept.");
  if (moved.error().wrapsCondition(std::errc::not_supported)) return problems::renameUnavailable();
  return explain(stage, moved.error());
}

std::optional<problem> moveLocalEntry(const entryFields& req, const localChangeHooks& hooks) {
  const std::string stage = "Move item";
  if (auto refused = validateMove(true, req)) return refused;
  auto from = confinedFolder::open(std::string(req.path));
  if (!from) return explain(stage, from.error());
  const std::string name(req.name);
  auto item = from->lookup(name);
  if (!item) return explain(stage, item.error());
  if (!listedKind(*item, req.kind)) return problems::entryChanged(stage);
  auto to = confinedFolder::open(std::string(req.destination));
  if (!to) return explain(stage, to.error());
  // An empty name looks up the opened folder itself.
  auto fromSelf = from->lookup("");
  auto toSelf = to->lookup("");
  if (!fromSelf || !toSelf)
    return problems::invalidDestination(stage, situations::invalidDestination::unavailable,
                                        "The destination is unavailable",
                                        "Refresh both folders and try again.");
  // Compares the open folders, so two different paths to one folder also count as staying in
  // place.
  if (platform::sameFile(*fromSelf, *toSelf)) return std::nullopt;
  // Only a folder can contain the destination, so files skip the climb.
  if (S_ISDIR(item->st_mode) && withinFolder(*to, *item)) return problems::intoItself(stage, true);

  runHook(hooks);
  auto moved = platform::moveNoReplace(*from, name, *to, name);
  if (moved) return std::nullopt;
  if (moved.error().wrapsCondition(std::errc::file_exists))
    return problems::destinationExists(stage, situations::destinationExists::anotherFolder,
                                       "Choose another folder. The existing item was kept.");
  // A rename cannot cross file systems, and there is no fallback that copies and deletes.
  if (moved.error().wrapsCondition(std::errc::cross_device_link) ||
      moved.error().wrapsCondition(std::errc::not_supported))
    return problems::moveUnavailable();
  return explain(stage, moved.error());
}

}  // namespace tarvolin
