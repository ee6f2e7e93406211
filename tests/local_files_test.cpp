// Item changes, the desktop Trash and local copies on real folders: temporary
// folders, a temporary home trash (XDG_DATA_HOME), tmpfs mounts for other file
// systems, and the engine over HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "core/problem_codes.h"
#include "files/local_changes.h"
#include "files/local_copy.h"
#include "tests/engine_process.h"
#include "tests/refusing_disks.h"
#include "tests/scoped_env.h"
#include "transfer/gate.h"
#include "transfer/tracked.h"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The home trash of the test: XDG_DATA_HOME points into its own folder.
struct homeTrash {
  // Must stay declared before dataHome: members are initialized in this order, and dataHome is
  // built from this value.
  std::string data;
  scopedEnv dataHome;
  // Makes only the data folder. Trash and its two subfolders are left to the code under test, so
  // the tests also cover the first use of a trash that does not exist yet.
  explicit homeTrash(const tempFolder& dir) : data(dir / "data"), dataHome("XDG_DATA_HOME", data) {
    fs::create_directories(data);
  }
  std::string files() const { return data + "/Trash/files"; }
  std::string info() const { return data + "/Trash/info"; }
};

// Gives an empty text when there is no problem, so an unexpected success shows up as a failed
// comparison instead of a read from an empty optional.
std::string localCodeOf(const std::optional<problem>& p) { return p ? p->code : std::string(); }

// Fills the fields of one change. The kind word is looked up and used without a check, so it must
// be a known one such as "file" or "folder". A delete leaves both newName and destination empty.
entryFields item(std::string_view action, std::string_view path, std::string_view name, std::string_view kind,
                 std::string_view newName = {}, std::string_view destination = {}) {
  return {action, path, name, *fields::fromWord<itemKind>(kind), newName, destination};
}

TEST(LocalChanges, NewFoldersAndRenamesNeverReplace) {
  tempFolder dir;
  const std::string d = dir.path();
  writeFile(d + "/a:b", "colon");
  writeFile(d + "/taken", "kept");
  fs::create_directory(d + "/folder");

  // An empty optional means the change was made, so EXPECT_FALSE stands for success on these calls
  // throughout the tests.
  EXPECT_FALSE(mkdirLocal(d, "New folder"));
  EXPECT_TRUE(fs::is_directory(d + "/New folder"));
  EXPECT_EQ(localCodeOf(mkdirLocal(d, "New folder")), codes::destinationExists);
  // Here the name belongs to a file, not a folder, and that is enough to refuse it.
  EXPECT_EQ(mkdirLocal(d, "taken")->stage, "Create folder");
  EXPECT_EQ(localCodeOf(mkdirLocal(d, ".hidden")), codes::invalidFolderName);
  EXPECT_EQ(localCodeOf(mkdirLocal(d, "a/b")), codes::invalidFolderName);
  // A relative path is refused for its form, with another code than an absolute path that leads
  // nowhere.
  EXPECT_EQ(localCodeOf(mkdirLocal("relative/path", "x")), codes::invalidPath);
  EXPECT_EQ(localCodeOf(mkdirLocal(d + "/missing", "x")), codes::localPathNotFound);

  // Names this system holds can be renamed, also to names Windows refuses.
  EXPECT_FALSE(changeLocalEntryAt(item("rename-local", d, "a:b", "file", "notes?")));
  EXPECT_EQ(readFile(d + "/notes?"), "colon");
  EXPECT_FALSE(fs::exists(d + "/a:b"));

  // The contents of both files are compared afterwards, because a rename that replaced "taken"
  // would lose its text without leaving any other trace.
  auto onto = changeLocalEntryAt(item("rename-local", d, "notes?", "file", "taken"));
  EXPECT_EQ(localCodeOf(onto), codes::destinationExists);
  EXPECT_EQ(onto->stage, "Rename item");
  EXPECT_EQ(readFile(d + "/notes?"), "colon");
  EXPECT_EQ(readFile(d + "/taken"), "kept");
  // A folder may not take an existing empty folder's name either.
  fs::create_directory(d + "/empty");
  // A plain rename() on Linux lets a folder replace an empty one without an error, so this case
  // needs protection beyond the system call's usual behaviour.
  EXPECT_EQ(localCodeOf(changeLocalEntryAt(item("rename-local", d, "folder", "folder", "empty"))),
            codes::destinationExists);

  // Renaming an item to the name it already has succeeds and does nothing. It must not be reported
  // as a taken name, although the name is in use.
  EXPECT_FALSE(changeLocalEntryAt(item("rename-local", d, "taken", "file", "taken")));
  // The request says "file" but a folder is there, so what the caller saw no longer matches the
  // disk and the rename is refused.
  EXPECT_EQ(localCodeOf(changeLocalEntryAt(item("rename-local", d, "folder", "file", "other"))),
            codes::entryChanged);
  EXPECT_EQ(localCodeOf(changeLocalEntryAt(item("rename-local", d, "gone", "file", "other"))),
            codes::localPathNotFound);
  // The link points to a regular file, yet it does not count as one: the item itself is looked at,
  // not its target. The link must still be there after the refusal.
  fs::create_symlink(d + "/taken", d + "/link");
  EXPECT_EQ(localCodeOf(changeLocalEntryAt(item("rename-local", d, "link", "file", "other"))),
            codes::entryChanged);
  EXPECT_TRUE(fs::is_symlink(d + "/link"));
}

TEST(LocalChanges, MovesStayOnTheirFileSystemAndNeverIntoThemselves) {
  tempFolder dir;
  const std::string d = dir.path();
  fs::create_directories(d + "/tree/sub/deep");
  fs::create_directories(d + "/to");
  writeFile(d + "/file", "data");
  writeFile(d + "/to/clash", "theirs");
  writeFile(d + "/clash", "mine");
  // This link leads from inside "to" back to d, so d/to/back/to is another spelling of d/to. The
  // second move uses it to reach the folder its item is already in, which a comparison of path
  // texts would miss.
  fs::create_directory_symlink(d, d + "/to/back");

  EXPECT_FALSE(moveLocalEntry(item("move-local", d, "file", "file", "", d + "/to")));
  EXPECT_EQ(readFile(d + "/to/file"), "data");

  // The item's own folder, by another spelling through a link: nothing to do.
  EXPECT_FALSE(moveLocalEntry(item("move-local", d + "/to", "file", "file", "", d + "/to/back/to")));
  EXPECT_EQ(readFile(d + "/to/file"), "data");

  // Different texts in the two files show that neither the source nor the existing file was
  // touched.
  auto clash = moveLocalEntry(item("move-local", d, "clash", "file", "", d + "/to"));
  EXPECT_EQ(localCodeOf(clash), codes::destinationExists);
  EXPECT_EQ(clash->stage, "Move item");
  EXPECT_EQ(readFile(d + "/clash"), "mine");
  EXPECT_EQ(readFile(d + "/to/clash"), "theirs");

  // Both the folder itself and one two levels below it are tried, so a check of the direct parent
  // alone would not be enough.
  for (const std::string& into : {d + "/tree", d + "/tree/sub/deep"}) {
    auto itself = moveLocalEntry(item("move-local", d, "tree", "folder", "", into));
    EXPECT_EQ(localCodeOf(itself), codes::copyIntoItself) << into;
    EXPECT_EQ(itself->stage, "Move item");
  }
  EXPECT_TRUE(fs::is_directory(d + "/tree/sub/deep"));

  auto missing = moveLocalEntry(item("move-local", d, "tree", "folder", "", d + "/nowhere"));
  EXPECT_EQ(localCodeOf(missing), codes::localPathNotFound);
  EXPECT_EQ(missing->stage, "Move item");
  // A destination that is not absolute gets a code of its own, apart from that for an absolute
  // folder that is missing.
  EXPECT_EQ(localCodeOf(moveLocalEntry(item("move-local", d, "tree", "folder", "", "to"))),
            codes::invalidDestination);

  // A rename cannot cross from one file system to another. The move is then refused as a whole: it
  // does not turn into a copy and delete, so the tree stays and nothing appears on the mount.
  tmpfsMount other(d + "/mnt");
  EXPECT_EQ(localCodeOf(moveLocalEntry(item("move-local", d, "tree", "folder", "", other.path))),
            codes::moveUnavailable);
  EXPECT_TRUE(fs::is_directory(d + "/tree/sub/deep"));
  EXPECT_FALSE(fs::exists(other.path + "/tree"));
}

TEST(LocalChanges, AParentSwappedForALinkCannotRedirectTheChange) {
  tempFolder dir;
  const std::string d = dir.path();
  fs::create_directories(d + "/listed");
  fs::create_directories(d + "/elsewhere");
  fs::create_directories(d + "/dest");
  // Both items have the same name but different texts, so the text found afterwards tells which
  // folder the change really reached.
  writeFile(d + "/listed/item", "listed");
  writeFile(d + "/elsewhere/item", "elsewhere");
  // Between the checks and the change the listed folder goes away and a link
  // to another folder with an item of the same name takes its place.
  auto swap = [&] {
    // Renaming does not end the folder's life: a handle opened on it earlier still reaches it,
    // while its old path now leads through the link to "elsewhere".
    fs::rename(d + "/listed", d + "/listed-moved");
    fs::create_directory_symlink(d + "/elsewhere", d + "/listed");
  };
  // The link has to go first, since the folder cannot take its old name back while the link holds
  // it. fs::remove takes away the link itself and leaves "elsewhere" alone.
  auto restore = [&] {
    fs::remove(d + "/listed");
    fs::rename(d + "/listed-moved", d + "/listed");
  };

  // The swap runs as a hook inside the move. The item from the listed folder must arrive, which
  // works only if the change does not look its path up again after the checks.
  EXPECT_FALSE(moveLocalEntry(item("move-local", d + "/listed", "item", "file", "", d + "/dest"), {swap}));
  EXPECT_EQ(readFile(d + "/dest/item"), "listed");
  EXPECT_EQ(readFile(d + "/elsewhere/item"), "elsewhere");
  restore();

  // The move above took the item away, so the rename needs a new one in its place.
  writeFile(d + "/listed/item", "listed again");
  EXPECT_FALSE(changeLocalEntryAt(item("rename-local", d + "/listed", "item", "file", "renamed"), {swap}));
  // The swap has run and restore has not, so at this moment the listed folder is found under the
  // name "listed-moved".
  EXPECT_EQ(readFile(d + "/listed-moved/renamed"), "listed again");
  EXPECT_EQ(readFile(d + "/elsewhere/item"), "elsewhere");
  EXPECT_FALSE(fs::exists(d + "/elsewhere/renamed"));
  restore();

  homeTrash trash(dir);
  // The item carries the name the rename step gave it. What lands in the trash must be its text,
  // reached once more through the folder that was checked.
  EXPECT_FALSE(changeLocalEntryAt(item("delete-local", d + "/listed", "renamed", "file"), {swap}));
  EXPECT_EQ(readFile(trash.files() + "/renamed"), "listed again");
  EXPECT_EQ(readFile(d + "/elsewhere/item"), "elsewhere");
}

// Reads the record that belongs to a trashed item: the item's name in the trash with ".trashinfo"
// behind it.
std::string trashInfo(const std::string& infoFolder, const std::string& name) {
  return readFile(infoFolder + "/" + name + ".trashinfo");
}

TEST(LocalTrash, HomeTrashKeepsWhatAFileManagerRestores) {
  tempFolder dir;
  homeTrash trash(dir);
  const std::string d = dir / "work";
  fs::create_directories(d + "/folder/inside");
  // The space and the percent sign both need escaping in the record, as %20 and %25, while the
  // trashed file itself keeps its plain name.
  writeFile(d + "/a b%.txt", "first");
  writeFile(d + "/folder/inside/x", "x");

  EXPECT_FALSE(changeLocalEntryAt(item("delete-local", d, "a b%.txt", "file")));
  EXPECT_FALSE(fs::exists(d + "/a b%.txt"));
  EXPECT_EQ(readFile(trash.files() + "/a b%.txt"), "first");
  const std::string info = trashInfo(trash.info(), "a b%.txt");
  // Searching backwards from position 0 can match only at the start, so this checks how the record
  // begins.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + d + "/a%20b%25.txt\nDeletionDate=", 0), 0u) << info;
  // The time of deletion differs from run to run, so only its length is checked: 19 characters in
  // the form 2001-01-01T00:00:00 and the final line break make 20.
  EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=" + d + "/a%20b%25.txt\nDeletionDate=").size() + 20)
      << info;

  // The same name again takes a free name beside the first.
  writeFile(d + "/a b%.txt", "second");
  EXPECT_FALSE(changeLocalEntryAt(item("delete-local", d, "a b%.txt", "file")));
  EXPECT_EQ(readFile(trash.files() + "/a b%.txt"), "first");
  // The number goes behind the whole name, after the extension. The record of this second item
  // still gives the unnumbered path, as that is where it has to be restored.
  EXPECT_EQ(readFile(trash.files() + "/a b%.txt.2"), "second");
  EXPECT_NE(trashInfo(trash.info(), "a b%.txt.2").find("Path=" + d + "/a%20b%25.txt\n"), std::string::npos);

  EXPECT_FALSE(changeLocalEntryAt(item("delete-local", d, "folder", "folder")));
  // A folder goes to the trash with everything in it, so a file two levels down is found under the
  // same relative path.
  EXPECT_EQ(readFile(trash.files() + "/folder/inside/x"), "x");

  writeFile(d + "/kind", "file");
  // A delete also compares the kind first; the file asked for as a folder stays where it is.
  EXPECT_EQ(localCodeOf(changeLocalEntryAt(item("delete-local", d, "kind", "folder"))), codes::entryChanged);
  EXPECT_EQ(localCodeOf(changeLocalEntryAt(item("delete-local", d, "vanished", "file"))),
            codes::localPathNotFound);
  EXPECT_EQ(readFile(d + "/kind"), "file");
}

TEST(LocalTrash, OtherFileSystemsUseTheTrashOfTheirTopFolder) {
  tempFolder dir;
  homeTrash trash(dir);
  // The mount lies inside the temporary folder but is a file system of its own, so the home trash
  // cannot be reached from it by a rename. Being declared last, it is also destroyed before the
  // folder that contains it.
  tmpfsMount top(dir / "mnt");
  const std::string uid = std::to_string(::getuid());
  fs::create_directories(top.path + "/docs");
  writeFile(top.path + "/docs/one", "1");
  writeFile(top.path + "/docs/two", "2");
  writeFile(top.path + "/docs/three", "3");

  // No .Trash: the user's own .Trash-$uid, made on first use, with the path
  // relative to the top folder.
  EXPECT_FALSE(changeLocalEntryAt(item("delete-local", top.path + "/docs", "one", "file")));
  const std::string own = top.path + "/.Trash-" + uid;
  EXPECT_EQ(readFile(own + "/files/one"), "1");
  EXPECT_NE(trashInfo(own + "/info", "one").find("\nPath=docs/one\n"), std::string::npos);
  // The item must not end up in the home trash, which is on the other file system.
  EXPECT_FALSE(fs::exists(trash.files() + "/one"));

  // A .Trash that is a link is not the shared trash.
  fs::create_directories(dir / "decoy");
  // The target of the link is made sticky below, so being a link is the one thing that rules this
  // .Trash out. The item then goes to the user's own folder as before.
  fs::create_directory_symlink(dir / "decoy", top.path + "/.Trash");
  ::chmod((dir / "decoy").c_str(), 01777);
  EXPECT_FALSE(changeLocalEntryAt(item("delete-local", top.path + "/docs", "two", "file")));
  EXPECT_EQ(readFile(own + "/files/two"), "2");
  // Nothing at all may be made behind the link, not even an empty folder for the user.
  EXPECT_TRUE(fs::is_empty(dir / "decoy"));

  // A real sticky .Trash takes the item under .Trash/$uid.
  fs::remove(top.path + "/.Trash");
  fs::create_directory(top.path + "/.Trash");
  ::chmod((top.path + "/.Trash").c_str(), 01777);
  // .Trash-$uid already exists from the first two deletes, so this also shows that a usable .Trash
  // is chosen ahead of it.
  EXPECT_FALSE(changeLocalEntryAt(item("delete-local", top.path + "/docs", "three", "file")));
  EXPECT_EQ(readFile(top.path + "/.Trash/" + uid + "/files/three"), "3");
  // The path is still relative to the top of the mount, not to the trash folder that holds the
  // record.
  EXPECT_NE(trashInfo(top.path + "/.Trash/" + uid + "/info", "three").find("\nPath=docs/three\n"),
            std::string::npos);
}

TEST(LocalTrash, WithoutAUsableTrashNothingIsDeleted) {
  tempFolder dir;
  homeTrash trash(dir);
  tmpfsMount top(dir / "mnt");
  writeFile(top.path + "/keep", "kept");
  // Neither trash folder can be had: .Trash is not sticky, .Trash-$uid a file.
  fs::create_directory(top.path + "/.Trash");
  ::chmod((top.path + "/.Trash").c_str(), 0777);
  // A file occupies the name, so the folder cannot be made there. With .Trash ruled out as well,
  // both places on this file system are gone.
  writeFile(top.path + "/.Trash-" + std::to_string(::getuid()), "not a folder");
  auto refused = changeLocalEntryAt(item("delete-local", top.path, "keep", "file"));
  // The home trash is set up in this test too, but it is no way out for an item on another file
  // system, and deleting for good is not one either. The item must stay.
  EXPECT_EQ(localCodeOf(refused), codes::trashUnavailable);
  EXPECT_EQ(refused->stage, "Delete item");
  EXPECT_EQ(readFile(top.path + "/keep"), "kept");
}

// A copy job run directly, with its own registry of running operations.
struct copyRun {
  // The registry lasts as long as the copyRun, so calls on the same object see each other's
  // running ids, and a test can look up progress or cancel through it.
  activeTransfers running;
  copyEnv env;
  // env keeps a pointer to the member above. A copied copyRun would still point to the registry of
  // the first one, so use the object where it was made.
  copyRun() { env.running = &running; }
  // The limits and hooks in env can be changed between calls and apply from the next one on, while
  // the context is new for each call.
  copyAnswer operator()(copyRequestFields req) { return copyRequest(env, context(), req); }
};

// With no destination the items are duplicated in their own folder. The id is the same in all
// requests, so two of them on one copyRun can run only one after the other. The conflict word is
// used without a check and must be one that conflictChoice knows.
copyRequestFields copyOf(const std::string& path, std::vector<std::string> names,
                         const std::string& destination = {}, const std::string& onConflict = {}) {
  copyRequestFields r;
  r.path = path;
  r.names = std::move(names);
  r.destination = destination;
  r.onConflict = *fields::fromWord<conflictChoice>(onConflict);
  r.transferId = "copy-1";
  return r;
}

// Uses lstat, so a link is described itself and not its target. When the call fails the test is
// marked as failed and the returned fields are zero.
struct stat statOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(LocalCopy, ATreeWithLinksKeepsModesAndTimesAndSkipsLinks) {
  tempFolder dir;
  const std::string src = dir / "src", dst = dir / "dst";
  fs::create_directories(src + "/tree/sub/deeper");
  fs::create_directories(dst);
  writeFile(src + "/tree/a.txt", "alpha");
  writeFile(src + "/tree/sub/b.bin", std::string(100000, 'b'));
  writeFile(src + "/tree/sub/deeper/c", "");
  writeFile(dir / "outside", "outside");
  fs::create_symlink(dir / "outside", src + "/tree/file-link");
  // This link leads to the folder that holds both src and dst, so a copy that followed it would
  // walk back into the tree it is copying.
  fs::create_directory_symlink(dir.path(), src + "/tree/folder-link");
  ::mkfifo((src + "/tree/fifo").c_str(), 0600);
  ::chmod((src + "/tree/a.txt").c_str(), 0640);
  ::chmod((src + "/tree/sub").c_str(), 0750);
  // Times set last, after the contents were written.
  struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  for (const char* p : {"/tree/sub/deeper", "/tree/sub", "/tree", "/tree/a.txt"})
    ::utimensat(AT_FDCWD, (src + p).c_str(), old, AT_SYMLINK_NOFOLLOW);

  copyRun run;
  copyAnswer a = run(copyOf(src, {"tree"}, dst));
  ASSERT_FALSE(a.error) << a.error->code << " " << a.error->title;
  ASSERT_TRUE(a.copy);
  EXPECT_EQ(a.copy->names, std::vector<std::string>{"tree"});
  // The files are a.txt, b.bin and the empty c; the folders are tree, sub and deeper. The bytes
  // are 5 + 100000 + 0 = 100005. Skipped are the two links and the fifo.
  EXPECT_EQ(a.copy->files, 3);
  EXPECT_EQ(a.copy->folders, 3);
  EXPECT_EQ(a.copy->bytes, 100005u);
  EXPECT_EQ(a.copy->skipped, 3);
  EXPECT_EQ(a.destination, dst);
  EXPECT_EQ(readFile(dst + "/tree/sub/b.bin"), std::string(100000, 'b'));
  // symlink_status looks at the name itself. Plain fs::exists would follow a link, and would
  // report a copied but broken one as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "/tree/file-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "/tree/folder-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "/tree/fifo")));
  EXPECT_EQ(statOf(dst + "/tree/a.txt").st_mode & 0777, 0640u);
  EXPECT_EQ(statOf(dst + "/tree/sub").st_mode & 0777, 0750u);
  // Adding an entry to a folder updates its time, so the copy can keep these values only by
  // setting a folder's time after it has been filled.
  for (const char* p : {"/tree/sub/deeper", "/tree/sub", "/tree", "/tree/a.txt"})
    EXPECT_EQ(statOf(dst + p).st_mtim.tv_sec, 1000000000) << p;
  // A finished copy must leave the registry, or its id would stay taken for later calls.
  EXPECT_EQ(run.running.count(), 0u);

  // A selection of links only has nothing to copy.
  fs::create_symlink(dir / "outside", src + "/lonely-link");
  EXPECT_EQ(localCodeOf(run(copyOf(src, {"lonely-link"}, dst)).error), codes::copyNothing);
  // A name that is really a path makes the whole selection invalid. The code shows that this is
  // decided before the lone link is skipped.
  copyAnswer mixed = run(copyOf(src, {"lonely-link", "tree/../tree"}, dst));
  EXPECT_EQ(localCodeOf(mixed.error), codes::copyInvalid);
}

TEST(LocalCopy, DuplicatesTakeFreeCopyNamesInBothLanguages) {
  tempFolder dir;
  const std::string d = dir.path();
  writeFile(d + "/notes.txt", "n");
  fs::create_directories(d + "/site.old/x");
  copyRun run;
  EXPECT_EQ(run(copyOf(d, {"notes.txt"})).copy->names, std::vector<std::string>{"notes copy.txt"});
  // "notes copy.txt" was taken by the line above, so the next free name gets the number 2.
  EXPECT_EQ(run(copyOf(d, {"notes.txt"})).copy->names, std::vector<std::string>{"notes copy 2.txt"});
  auto danish = copyOf(d, {"notes.txt", "site.old"});
  danish.copyNaming = copyLanguage::danish;
  copyAnswer da = run(danish);
  ASSERT_FALSE(da.error);
  // The addition goes before the extension of a file but behind the whole name of a folder, where
  // ".old" is not an extension. The Danish name needs no number, since the English copies do not
  // hold it.
  EXPECT_EQ(da.copy->names, (std::vector<std::string>{"notes (kopi).txt", "site.old (kopi)"}));
  EXPECT_EQ(readFile(d + "/notes (kopi).txt"), "n");
  EXPECT_TRUE(fs::is_directory(d + "/site.old (kopi)/x"));

  // The item's own folder is the destination here too, but the explicit "fail" forbids looking for
  // a free name, so the item's own name is already a conflict.
  copyAnswer refused = run(copyOf(d, {"notes.txt"}, d, "fail"));
  EXPECT_EQ(localCodeOf(refused.error), codes::destinationExists);
  EXPECT_EQ(refused.error->stage, "Copy items");
  EXPECT_TRUE(refused.error->noRetry);
  // Names Linux holds though other systems would refuse them get copy names
  // of the same kind in their own folder, and keep their name elsewhere.
  fs::create_directory(d + "/to");
  // Only the last dot starts the extension, so "aux.tar.gz" divides into "aux.tar" and ".gz". In
  // "notes." the extension is the bare dot, which stays at the end.
  const std::pair<std::string, std::string> linuxNames[] = {
      {"12:30.log", "12:30 copy.log"}, {"aux.tar.gz", "aux.tar copy.gz"}, {"notes.", "notes copy."}};
  for (const auto& [name, copy] : linuxNames) {
    // The file's text is its own name, so reading a copy also shows which file it came from.
    writeFile(d + "/" + name, name);
    copyAnswer here = run(copyOf(d, {name}));
    ASSERT_FALSE(here.error) << name << ": " << here.error->code;
    EXPECT_EQ(here.copy->names, std::vector<std::string>{copy}) << name;
    EXPECT_EQ(readFile(d + "/" + copy), name);
    // In the other folder the name is still free, so no copy name is made.
    copyAnswer there = run(copyOf(d, {name}, d + "/to"));
    ASSERT_FALSE(there.error) << name << ": " << there.error->code;
    EXPECT_EQ(there.copy->names, std::vector<std::string>{name});
    EXPECT_EQ(readFile(d + "/to/" + name), name);
  }
  // Walks the folder after the finished and the refused runs: no entry with this mark in its name
  // may be left behind.
  for (const auto& e : fs::directory_iterator(d))
    EXPECT_EQ(e.path().filename().string().find(".tarvolin-"), std::string::npos);
}

TEST(LocalCopy, RefusalsBeforeCopyingWriteNothing) {
  tempFolder dir;
  const std::string d = dir.path();
  fs::create_directories(d + "/tree/sub");
  writeFile(d + "/tree/sub/f", "f");
  writeFile(d + "/tree/g", "g");
  // This link lies outside the tree but leads into it, so the third destination below is inside
  // the tree although its path does not look like it.
  fs::create_directory_symlink(d + "/tree/sub", d + "/via-link");
  copyRun run;
  for (const std::string& into : {d + "/tree", d + "/tree/sub", d + "/via-link"}) {
    copyAnswer a = run(copyOf(d, {"tree"}, into));
    EXPECT_EQ(localCodeOf(a.error), codes::copyIntoItself) << into;
    EXPECT_FALSE(a.copy) << into;
  }
  EXPECT_EQ(fs::directory_entry(d + "/tree/sub").is_directory(), true);
  // The folder still holds just "f", so no part of the tree was written into it before the
  // refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(d + "/tree/sub"), fs::directory_iterator()), 1);

  run.env.lim.maxEntries = 3;  // tree, sub, f, g: one too many
  fs::create_directory(d + "/to");
  copyAnswer big = run(copyOf(d, {"tree"}, d + "/to"));
  EXPECT_EQ(localCodeOf(big.error), codes::copyTooLarge);
  // The number of items in the message follows the changed limit, while the size is the limit that
  // was left as it was.
  EXPECT_EQ(big.error->next,
            "Tarvolin copies up to 3 items and 50 GiB at a time. Nothing was copied. Choose fewer items.");
  EXPECT_TRUE(fs::is_empty(d + "/to"));
  // The limit itself is allowed: the same four entries pass now. The copy also finds its name
  // free, since the refused run made nothing.
  run.env.lim.maxEntries = 4;
  EXPECT_FALSE(run(copyOf(d, {"tree"}, d + "/to")).error);

  EXPECT_EQ(localCodeOf(run(copyOf(d, {}, d + "/to")).error), codes::copyInvalid);
  // There is no "g" directly in d, so the code shows that naming an item twice is refused before
  // the items are looked up.
  EXPECT_EQ(localCodeOf(run(copyOf(d, {"g", "g"}, d + "/to")).error), codes::copyInvalid);
  // "replace" is a known conflict word, but a local copy does not accept it.
  EXPECT_EQ(localCodeOf(run(copyOf(d, {"tree"}, d + "/to", "replace")).error), codes::copyInvalid);
  EXPECT_EQ(localCodeOf(run(copyOf("tree", {"tree"}, d + "/to")).error), codes::invalidPath);
  EXPECT_EQ(localCodeOf(run(copyOf(d, {"tree"}, "to")).error), codes::invalidDestination);
}

TEST(LocalCopy, AFileThatGrowsRemovesItsFolderAndKeepsEarlierItems) {
  tempFolder dir;
  const std::string src = dir / "src", dst = dir / "dst";
  fs::create_directories(src + "/tree");
  fs::create_directories(dst);
  writeFile(src + "/first.txt", "first");
  writeFile(src + "/tree/a", "aaaa");
  writeFile(src + "/tree/z-grows", std::string(5000, 'g'));
  fs::create_directories(dir / "outside");
  writeFile(dir / "outside/keep", "keep");
  copyRun run;
  // The 5000 bytes of z-grows are copied in five pieces, which gives the hook a moment between the
  // first piece and the end of the file.
  run.env.lim.chunkBytes = 1000;
  run.env.hooks.afterPiece = [&](const std::string& to, std::uint64_t copied) {
    // Acts once, after the first piece of this one file. The name handed to the hook is relative
    // to the destination folder.
    if (to != "tree/z-grows" || copied != 1000) return;
    // The file grows, and a link to a folder outside is planted in the copy:
    // the clean-up must remove the link, not what it points to.
    std::FILE* f = std::fopen((src + "/tree/z-grows").c_str(), "a");
    std::fputs("more", f);
    std::fclose(f);
    fs::create_directory_symlink(dir / "outside", dst + "/tree/planted");
  };
  copyAnswer a = run(copyOf(src, {"first.txt", "tree"}, dst));
  EXPECT_EQ(localCodeOf(a.error), codes::sourceChanged);
  EXPECT_TRUE(a.error->noRetry);
  // The answer carries the error and the result together: items finished before the failure stay
  // and are named, while the folder that failed is left out.
  ASSERT_TRUE(a.copy);
  EXPECT_EQ(a.copy->names, std::vector<std::string>{"first.txt"});
  // The destination is filled in only when the whole copy succeeded.
  EXPECT_TRUE(a.destination.empty());
  EXPECT_EQ(readFile(dst + "/first.txt"), "first");
  // The folder goes completely, with the planted link in it. The last check shows that the removal
  // did not go through that link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "/tree")));
  EXPECT_EQ(readFile(dir / "outside/keep"), "keep");
}

TEST(LocalCopy, ASecondCallCancelsAndAnotherWithTheSameIdIsBusy) {
  tempFolder dir;
  const std::string d = dir.path();
  writeFile(d + "/big", std::string(1 << 20, 'x'));
  fs::create_directory(d + "/to");
  copyRun run;
  // Makes 256 pieces out of the 1048576 bytes, so plenty of the file is left when the copy is
  // cancelled after the first.
  run.env.lim.chunkBytes = 4096;
  // The two promises hold the copy still at a known point: "reached" tells the test that the first
  // piece is done, and "released" lets the copy go on.
  std::promise<void> reached, released;
  auto wait = released.get_future().share();
  bool first = true;
  run.env.hooks.afterPiece = [&](const std::string&, std::uint64_t) {
    // A promise can be set only once and a second set_value would throw, so later pieces pass
    // straight through. Only the copying thread gets here, as the second call is refused before it
    // copies.
    if (!first) return;
    first = false;
    reached.set_value();
    wait.wait();
  };
  auto job = std::async(std::launch::async, [&] { return run(copyOf(d, {"big"}, d + "/to")); });
  reached.get_future().wait();
  // While it runs: its progress is there, a second job with its id is refused,
  // and "cancel-transfer" stops it.
  auto snapshot = transferProgressOf(run.running, "copy-1");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->total, std::optional<std::uint64_t>(1u << 20));
  // Exactly one piece is counted, so progress is updated before the hook runs.
  EXPECT_EQ(snapshot->bytes, 4096u);
  copyAnswer busy = run(copyOf(d, {"big"}, d + "/to"));
  EXPECT_EQ(localCodeOf(busy.error), codes::busy);
  EXPECT_EQ(busy.error->title, "This operation is already running");
  // The request is accepted while the copy is held in the hook, so it takes effect only after the
  // release below.
  EXPECT_FALSE(cancelTransfer(run.running, "copy-1"));
  released.set_value();
  copyAnswer a = job.get();
  EXPECT_EQ(localCodeOf(a.error), codes::copyCancelled);
  EXPECT_TRUE(a.error->noRetry);
  // The part already written is removed as well, under whatever name it was kept.
  EXPECT_TRUE(fs::is_empty(d + "/to"));
  // The id leaves the registry when the copy ends, so the same request now finds nothing to
  // cancel.
  EXPECT_EQ(localCodeOf(cancelTransfer(run.running, "copy-1")), codes::transferNotActive);
}

TEST(LocalCopy, AStalledCopyStopsByItself) {
  tempFolder dir;
  writeFile(dir / "f", std::string(10000, 'f'));
  fs::create_directory(dir / "to");
  copyRun run;
  run.env.lim.chunkBytes = 1000;
  // Short enough for a quick test. The hook below holds the copy after its first piece of 1000
  // bytes, and looks every 5 ms whether it has been marked as stalled.
  run.env.lim.stall = std::chrono::milliseconds(50);
  run.env.hooks.afterPiece = [&](const std::string&, std::uint64_t copied) {
    if (copied != 1000) return;
    // Nothing moves until the watcher gave up on it.
    while (!run.running.find("copy-1")->stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  copyAnswer a = run(copyOf(dir.path(), {"f"}, dir / "to"));
  // The copy ends with a code of its own, different from a cancel by the user, and removes its
  // partial file in the same way.
  EXPECT_EQ(localCodeOf(a.error), codes::copyStalled);
  EXPECT_TRUE(fs::is_empty(dir / "to"));
}

TEST(LocalFilesEngine, ChangesAndCopiesOverHttp) {
  tempFolder dir;
  const std::string d = dir / "work", data = dir / "xdg";
  fs::create_directories(d);
  fs::create_directories(data);
  writeFile(d + "/aux.c", "int main;");
  engineOptions options;
  // The engine runs as a process of its own, so it is given its trash folder through its
  // environment.
  options.env = {"XDG_DATA_HOME=" + data};
  engineProcess engine(options);
  ASSERT_TRUE(engine.hasAddress());
  // A change that succeeds answers with an empty object, which is why the checks below ask for
  // empty().
  auto call = [&](json::object body) { return apiJson(engine, body).as_object(); };

  EXPECT_TRUE(call({{"action", "mkdir-local"}, {"path", d}, {"name", "Ny mappe"}}).empty());
  EXPECT_TRUE(fs::is_directory(d + "/Ny mappe"));
  auto copied = call({{"action", "copy-local"},
                      {"path", d},
                      {"names", json::array{"aux.c"}},
                      {"copyNaming", "da"},
                      {"transferId", "t1"}});
  ASSERT_TRUE(copied.contains("copy")) << json::serialize(copied);
  EXPECT_EQ(copied.at("copy").at("names").as_array(), (json::array{"aux (kopi).c"}));
  EXPECT_EQ(copied.at("copy").at("files"), 1);
  // "int main;" is 9 bytes long.
  EXPECT_EQ(copied.at("copy").at("bytes"), 9);
  // The request named no destination, so the answer gives the folder the duplicate was made in.
  EXPECT_EQ(copied.at("destination").as_string(), d);
  EXPECT_EQ(readFile(d + "/aux (kopi).c"), "int main;");

  EXPECT_TRUE(
      call(
          {{"action", "rename-local"}, {"path", d}, {"name", "aux.c"}, {"kind", "file"}, {"newName", "a:b?"}})
          .empty());
  EXPECT_TRUE(call({{"action", "move-local"},
                    {"path", d},
                    {"name", "a:b?"},
                    {"kind", "file"},
                    {"destination", d + "/Ny mappe"}})
                  .empty());
  EXPECT_TRUE(
      call({{"action", "delete-local"}, {"path", d}, {"name", "Ny mappe"}, {"kind", "folder"}}).empty());
  // The file was renamed, moved into the folder and then trashed with it. Finding it here under
  // its new name confirms all three steps at once.
  EXPECT_EQ(readFile(data + "/Trash/files/Ny mappe/a:b?"), "int main;");
  EXPECT_NE(readFile(data + "/Trash/info/Ny mappe.trashinfo").find("Path=" + d + "/Ny%20mappe\n"),
            std::string::npos);

  // ".." would mean the parent of the folder and not an item in it, so it is refused as a name.
  // Over HTTP the problem arrives as an "error" object with the same code and stage.
  auto refused = call({{"action", "delete-local"}, {"path", d}, {"name", ".."}, {"kind", "folder"}});
  EXPECT_EQ(refused.at("error").at("code").as_string(), codes::invalidEntry);
  EXPECT_EQ(refused.at("error").at("stage"), "Delete item");
}

}  // namespace
}  // namespace tarvolin::testing
