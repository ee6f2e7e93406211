#pragma once
// New folders, renames, moves and deletes of single items on this computer
// ("mkdir-local", "rename-local", "move-local", "delete-local"). Nothing is
// ever replaced: a new name must be free, or the action fails with
// DESTINATION_EXISTS. A delete moves the item to the desktop Trash and never
// unlinks anything. Every lookup and change goes through confined handles of
// the listed folders (platform/confined.h), so a folder swapped for a link
// after the checks cannot redirect the change. Each runs on its request's
// thread and holds no lock; every check comes before the one change, so a
// refused action changed nothing.

#include <functional>
#include <optional>
#include <string>

#include "core/problem.h"
#include "files/entry_checks.h"

namespace tarvolin {

// Runs after the checks and just before the one call that changes anything;
// tests use it to change the folder under a running action.
struct localChangeHooks {
  std::function<void()> beforeChange;
};

// "mkdir-local" (stage "Create folder"): the folder `name` in `parent`.
std::optional<problem> mkdirLocal(const std::string& parent, const std::string& name);

// "rename-local" and "delete-local": the item must still be of the listed kind
// (else ENTRY_CHANGED); a delete gives TRASH_UNAVAILABLE where no trash takes it.
std::optional<problem> changeLocalEntryAt(const entryFields& req, const localChangeHooks& hooks = {});

// "move-local": into `destination` under the same name, on the same file system
// (else MOVE_UNAVAILABLE); a folder never into itself (COPY_INTO_ITSELF). A
// destination that is the item's own folder changes nothing.
std::optional<problem> moveLocalEntry(const entryFields& req, const localChangeHooks& hooks = {});

}  // namespace tarvolin
