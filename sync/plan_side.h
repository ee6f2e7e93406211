#pragma once
// The two sides an update plan runs between, this computer and an SFTP
// server, behind one small interface, so the run never asks which side is the
// source and which the target. Every path a side takes or gives is a full
// path on that side, made from a plan name by `join`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bandwidth.h"
#include "core/problem.h"
#include "core/request_words.h"
#include "core/transfer_progress.h"
#include "net/context.h"
#include "net/error.h"
#include "platform/confined.h"
#include "sftp/wire.h"

namespace tarvolin {

// What is at a path, a link seen as itself ("other").
struct planStat {
  itemKind kind = itemKind::none;  // a file, a folder or other
  std::uint64_t size = 0;
  bool sizeKnown = false;
  std::int64_t modified = 0;  // Unix seconds; 0 when unknown
  std::uint32_t mode = 0;     // the nine permission bits
  bool operator==(const planStat&) const = default;
};

struct planLook {
  planStat stat;
  bool exists = false;
};

// Where one file's steps reach its folder. Locally the folder is held open,
// as found below the root without following a link, and `path` reaches
// exactly that folder whatever is done to the names on the way; on the
// server, which has no handles of folders, `path` is the folder's own path.
struct planFolder {
  std::shared_ptr<const platform::confinedFolder> held;  // none on the server
  std::string path;
};

class planSide {
 public:
  virtual ~planSide() = default;
  virtual std::string dir(const std::string& path) const = 0;
  // SHA-256 of the file at plan name `name`, refused (CONTENT_CHANGED) when
  // it no longer matches `stat`.
  virtual std::expected<std::string, problem> hash(const context& ctx, const std::string& name,
                                                   const planStat& stat) = 0;
  virtual std::string join(const std::string& name) const = 0;
  // A missing item is exists false and no error.
  virtual result<planLook> lstat(const std::string& path) = 0;
  // One folder; anything already there is DESTINATION_EXISTS.
  virtual std::optional<problem> mkdir(const std::string& path) = 0;
  virtual bool remote() const = 0;
  virtual status remove(const std::string& path) = 0;
  virtual status removeFolder(const std::string& path) = 0;
  // Within one folder, never replacing what is at `to`.
  virtual status rename(const std::string& from, const std::string& to) = 0;
  // A kept original back under its name, only where the name is free.
  virtual status restore(const std::string& backup, const std::string& target) = 0;
  // A kept original back under its name, replacing what is there.
  virtual status restoreOver(const std::string& backup, const std::string& target) = 0;
  // The folder `folder` (a path from `dir`) for one file's steps: locally
  // opened below the root, on the server after a look (LSTAT) at every folder
  // from the root down to it. A link, or anything but a folder, on the way:
  // PLAN_FOLDER_LINK naming that folder.
  virtual std::expected<planFolder, problem> reach(const std::string& folder) = 0;
  // Whether `f`, reached for `folder`, is still the folder found there below
  // the root (PLAN_FOLDER_LINK when not); the server's folders are looked at
  // by `reach` alone.
  virtual std::optional<problem> stillThere(const planFolder&, const std::string&) { return std::nullopt; }

  // `rename` of `from` to `to`, then `lstat` of `to`: what the renamed item
  // shows under its new name. The look is only read once the rename stood.
  virtual std::pair<status, result<planLook>> renameAndLook(const std::string& from, const std::string& to) {
    auto moved = rename(from, to);
    if (!moved) return {std::move(moved), planLook{}};
    return {std::move(moved), lstat(to)};
  }

  // Looks at every one of `paths` ahead, in one go where that saves round
  // trips; each path's next `lstat` then answers what was seen, once.
  virtual status lookAhead(const std::vector<std::string>&) { return {}; }
  // Drops what `lookAhead` saw and nobody asked for.
  virtual void forgetLooks() {}
  // A look at `path` taken on the way, which its next `lstat` answers once
  // where that saves a round trip.
  virtual void seen(const std::string&, result<planLook>) {}
};

// What the server showed at a path, as a look: no such file is a missing item.
result<planLook> planLookOf(const result<sftp::attributes>& a);

// This computer: every step through a handle of the root opened once, so a
// folder below it swapped for a link cannot redirect a step.
class localPlanSide : public planSide {
 public:
  explicit localPlanSide(std::string root) : root_(std::move(root)) {}

  std::string dir(const std::string& path) const override;
  std::expected<std::string, problem> hash(const context& ctx, const std::string& name,
                                           const planStat& stat) override;
  std::string join(const std::string& name) const override;
  result<planLook> lstat(const std::string& path) override;
  std::optional<problem> mkdir(const std::string& path) override;
  bool remote() const override { return false; }
  status remove(const std::string& path) override;
  status removeFolder(const std::string& path) override;
  status rename(const std::string& from, const std::string& to) override;
  status restore(const std::string& backup, const std::string& target) override;
  status restoreOver(const std::string& backup, const std::string& target) override;
  std::expected<planFolder, problem> reach(const std::string& folder) override;
  std::optional<problem> stillThere(const planFolder& f, const std::string& folder) override;

  void close() { handle_ = {}; }

 private:
  // The root's handle, opened on first use.
  result<const platform::confinedFolder*> root();
  // The path below the root ("" for the root itself); paths come from `join`.
  std::string below(const std::string& path) const;
  // The handle of the folder holding `path`, and the last name of `path`.
  result<std::pair<platform::confinedFolder, std::string>> parentOf(const std::string& path);

  std::string root_;
  platform::confinedFolder handle_;
};

// The server, over the run's SFTP session.
class remotePlanSide : public planSide {
 public:
  remotePlanSide(std::string root, sftp::wire& w, const bandwidthScope* bandwidth, transferProgress* tick)
      : root_(std::move(root)), w_(w), bandwidth_(bandwidth), tick_(tick) {}

  std::string dir(const std::string& path) const override;
  std::expected<std::string, problem> hash(const context& ctx, const std::string& name,
                                           const planStat& stat) override;
  std::string join(const std::string& name) const override;
  result<planLook> lstat(const std::string& path) override;
  std::optional<problem> mkdir(const std::string& path) override;
  bool remote() const override { return true; }
  status remove(const std::string& path) override;
  status removeFolder(const std::string& path) override;
  status rename(const std::string& from, const std::string& to) override;
  status restore(const std::string& backup, const std::string& target) override;
  status restoreOver(const std::string& backup, const std::string& target) override;
  std::expected<planFolder, problem> reach(const std::string& folder) override;
  // The looks go out pipelined, a window of them in flight at once.
  status lookAhead(const std::vector<std::string>& paths) override;
  void forgetLooks() override { ahead_.clear(); }
  void seen(const std::string& path, result<planLook> look) override {
    ahead_.insert_or_assign(path, std::move(look));
  }

 private:
  std::string root_;
  std::unordered_map<std::string, result<planLook>> ahead_;
  sftp::wire& w_;
  const bandwidthScope* bandwidth_;
  transferProgress* tick_;
};

}  // namespace tarvolin
