#pragma once
// Folder listings served from memory for the tests of tree walks (searches,
// folder sizes, permission plans): any shape of tree, with links, folders
// that report another path and folders that cannot be read.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/listing.h"
#include "core/problem.h"
#include "transfer/folder_plan.h"

namespace tarvolin::testing {

struct fakeTree {
  std::map<std::string, listing> folders;
  std::vector<std::string> reads;                  // every folder read, in order
  std::function<void(const std::string&)> onRead;  // runs as each folder is read

  listing& folder(const std::string& path) {
    listing& l = folders[path];
    l.path = path;
    if (!l.entries) l.entries.emplace();
    return l;
  }
  // Adds an entry in listing order; a folder that is no link can be read.
  void add(const std::string& parent, const std::string& name, const std::string& kind, bool link = false,
           std::optional<std::uint64_t> size = {}) {
    entry e;
    e.name = name;
    e.path = parent == "/" ? "/" + name : parent + "/" + name;
    e.kind = fields::fromWord<itemKind>(kind).value_or(itemKind::none);
    e.isSymlink = link;
    e.sizeKnown = size.has_value();
    e.size = size.value_or(0);
    folder(parent).entries->push_back(e);
    if (e.kind == itemKind::folder && !link) folder(e.path);
  }
  // A folder that is not there reads as "not found".
  treeLister lister() {
    return [this](const std::string& path) -> treeResult<listing> {
      reads.push_back(path);
      if (onRead) onRead(path);
      auto it = folders.find(path);
      if (it == folders.end())
        return std::unexpected(explain("Read source folder", systemError(ENOENT, path)));
      return it->second;
    };
  }
};

}  // namespace tarvolin::testing
