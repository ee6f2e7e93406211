#pragma once
// Folder transfers never copy from a live walk: the whole source tree is read
// first into a plan (folders and files in pre-order, with sizes, times and the
// byte total), checked against the tree limits, the name rules and the job's
// transfer filter. This file holds the plan and its walk, the source readers
// (this computer, SFTP, FTP), the destination folder makers, and the resume
// rules applied to each file.
//
// How a folder copy uses it: `planTreeFiltered` with the reader of its source
// side; then the folder maker of its destination for the destination root and
// every planned folder; then `copyTreeFile` for every planned file with the
// side's copy function and, when resuming, the destination's `treeResume`.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/listing.h"
#include "core/name_filter.h"
#include "core/problem.h"
#include "core/transfer_progress.h"
#include "ftp/client.h"
#include "net/context.h"
#include "sftp/wire.h"
#include "transfer/sftp_files.h"

namespace tarvolin {

struct folderLimits {
  std::size_t maxItems = 100000;   // planned items of one tree
  std::size_t maxDepth = 128;      // nested folder levels below the source folder
  std::size_t uploadLanes = 8;     // SFTP upload lanes of one session
  std::size_t downloadLanes = 8;   // SFTP download lanes of one session
  std::size_t listingLanes = 16;   // SFTP lanes of one session listing a server tree ahead of its walk
  std::size_t foldersAtOnce = 64;  // SFTP folders of an upload made in one round trip
  overlapLimits overlap;           // consecutive files one lane keeps in flight
};

// What exists at a destination path.
struct destinationFile {
  itemKind kind = itemKind::none;  // a file, a folder or other
  std::uint64_t size = 0;
  bool sizeKnown = false;
  std::int64_t modified = 0;  // Unix seconds
  std::uint32_t mode = 0;     // as an SFTP server reports it; 0 on this computer
};

struct treeItem {
  std::string relative;            // below the source folder, "/"-separated; never empty
  std::string source;              // the path as the source listing gave it
  itemKind kind = itemKind::none;  // a file or a folder
  std::uint64_t size = 0;
  bool sizeKnown = false;
  std::int64_t modified = 0;
  bool checked = false;  // the destination was looked up by the per-file step
  std::optional<destinationFile> existing;

  // The destination already looked up, in the form an SFTP upload takes it:
  // none unless checked; a missing file is SFTP's "no such file".
  std::optional<checkedDestination> checkedTarget() const;
};

struct treePlan {
  std::vector<treeItem> items;  // pre-order: a folder before everything below it
  std::uint64_t bytes = 0;      // the sum of the files' sizes
  std::size_t skipped = 0;      // entries the source listings left out
};

template <typename T>
using treeResult = std::expected<T, problem>;

// A source reader: the listing of one folder, or why it cannot be read.
using treeLister = std::function<treeResult<listing>(const std::string& folder)>;
// `inner`, counting every listing as activity for the stall watcher of `progress` (none: no count).
treeLister touchingLister(treeLister inner, transferProgress* progress);
// A folder maker for a destination: none when the folder is there to use.
using treeFolderMaker = std::function<std::optional<problem>(const std::string& target)>;
// Copies one planned file into a destination folder.
using treeCopy = std::function<std::optional<problem>(treeItem& item, const std::string& folder)>;

// The resume helpers of one destination side.
struct treeResume {
  // What exists at `path` (none when nothing does).
  std::function<treeResult<std::optional<destinationFile>>(const std::string& path)> existing;
  // Removes left-over part files directly inside `folder`.
  std::function<std::optional<problem>(const std::string& folder)> cleanup;
};

// Reads the tree below `folder` into a plan: every listing through `lister`,
// every entry checked (names, kinds, limits), the filter's exclusions and
// include patterns applied and counted in its summary. The first problem ends
// the walk; nothing is written anywhere. Calling thread; a stop of `ctx` ends
// the walk before its next listing.
treeResult<treePlan> planTreeFiltered(const context& ctx, const std::string& folder, const treeLister& lister,
                                      transferFilter* filter, const folderLimits& lim = {});

// The reader of a folder of this computer: links are never followed and show
// as kind "other"; names in byte order.
treeResult<listing> readLocalTree(const std::string& folder);
// The reader of an SFTP folder over `w` (LSTAT first: a linked folder is refused).
treeLister sftpFolderReader(sftp::wire& w);
// The reader of an FTP folder over a signed-in client.
treeLister ftpFolderReader(const context& ctx, ftpClient& c);

// Destination folders; `merge` accepts an existing folder.
std::optional<problem> mkdirLocalTree(const std::string& target, bool merge);
std::optional<problem> mkdirSFTPTree(sftp::wire& w, const std::string& target, bool merge);
// Makes the server folders `targets` in order, up to `atOnce` of them (each
// looked at and made) in one round trip; the first failure ends it.
std::optional<problem> mkdirSFTPFolders(sftp::wire& w, const context& ctx,
                                        const std::vector<std::string>& targets, bool merge,
                                        std::size_t atOnce);
// The look of mkdirSFTPTree alone: true when `target` is free, false when
// `merge` finds a folder there already; anything else in the way, or a look
// that failed, is the problem.
treeResult<bool> sftpTreeTargetAbsent(sftp::wire& w, const std::string& target, bool merge);
// The same judgement of what a look at the target found.
treeResult<bool> treeTargetAbsent(const result<sftp::attributes>& seen, bool merge);
// FTP has no merging: MKD, and anything but 257 is the problem.
std::optional<problem> mkdirFTPTree(const context& ctx, ftpClient& c, const std::string& target);

// The resume helpers of a destination on this computer and on an SFTP server.
treeResume localResume();
treeResume sftpResume(sftp::wire& w);

// True for the left-over part files a resumed folder copy removes:
// ".tarvolin-" + 48 lower-case hex digits or 1 to 20 decimal digits + ".part".
bool partName(std::string_view name);

// The per-file step: with `resume`, a destination file of the same known size
// and a time not older than the source's counts as present (its bytes go to
// `progress`, nothing is copied); otherwise `copy` runs, with the item marked
// checked. Gives whether the file was present.
// The problem of one file's copy as the folder copy reports it (an existing
// destination file is named by its place in the tree).
void treeFileProblem(const treeItem& item, problem& p);

treeResult<bool> copyTreeFile(treeItem& item, const std::string& target, const std::string& targetFolder,
                              transferProgress* progress, const treeCopy& copy, const treeResume* resume);

}  // namespace tarvolin
