// Change notices of folders: a change in a watched folder is told, a stop ends
// the wait at once, and a quiet folder tells nothing.
#include "platform/folder_changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/temp_folder.h"

namespace tarvolin::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderChanges, TellsOfAChangeInAWatchedFolderOnly) {
  testing::tempFolder root;
  fs::create_directories(root.path() + "/watched");
  fs::create_directories(root.path() + "/other");
  auto changes = folderChanges::open();
  ASSERT_TRUE(changes.has_value()) << changes.error().message;
  auto folder = openFile(root.path() + "/watched", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(folder.has_value());
  auto watch = changes->add(folder->get());
  ASSERT_TRUE(watch.has_value()) << watch.error().message;
  // inotify keeps one watch for each folder in an instance, so adding it again gives back the same
  // number.
  EXPECT_EQ(*changes->add(folder->get()), *watch) << "the same folder keeps its watch";

  const context never;
  std::ofstream(root.path() + "/other/x") << "elsewhere";
  // Nothing is due here, so the wait runs its full 50 ms and returns with every flag false.
  auto quiet = changes->wait(never, folderChanges::clock::now() + std::chrono::milliseconds(50));
  EXPECT_FALSE(quiet.changed || quiet.overflow || quiet.stopped);

  std::ofstream(root.path() + "/watched/x") << "here";
  auto told = changes->wait(never, folderChanges::clock::now() + std::chrono::seconds(20));
  EXPECT_TRUE(told.changed);
  // Creating, writing and closing the file can give several events; the set folds them into one
  // number.
  EXPECT_EQ(told.watches, std::set<int>{*watch}) << "the notice names the folder it came from";
}

TEST(FolderChanges, TellsOfAWatchTheKernelEndedWithItsFolder) {
  testing::tempFolder root;
  fs::create_directories(root.path() + "/gone");
  auto changes = folderChanges::open();
  ASSERT_TRUE(changes.has_value());
  // The folder is opened inside the lambda so that its descriptor closes on return. A descriptor
  // still open would keep the removed folder alive in the kernel, and the end of its watch would
  // not be told.
  auto watch = [&]() -> result<int> {
    auto folder = openFile(root.path() + "/gone", O_RDONLY | O_DIRECTORY);
    if (!folder) return fail(folder.error());
    return changes->add(folder->get());
  }();
  ASSERT_TRUE(watch.has_value()) << watch.error().message;
  fs::remove(root.path() + "/gone");
  const context never;
  std::set<int> dropped;
  const auto until = folderChanges::clock::now() + std::chrono::seconds(20);
  // The removal can be told in several events, and a wait may return on an early one before the
  // watch has ended, so the dropped numbers are gathered over several waits.
  while (dropped.count(*watch) == 0 && folderChanges::clock::now() < until) {
    auto told = changes->wait(never, until);
    dropped.insert(told.dropped.begin(), told.dropped.end());
  }
  EXPECT_EQ(dropped, std::set<int>{*watch});
}

TEST(FolderChanges, AStopEndsTheWait) {
  auto changes = folderChanges::open();
  ASSERT_TRUE(changes.has_value());
  const context stop;
  // The thread cancels its own copy of the context, so the wait ends only if copies share one
  // stop. It may run before or during the wait, and both must work.
  std::jthread stopper([stop] { stop.cancel(); });
  // No folder is watched and the deadline is the farthest there is, which leaves the stop as the
  // expected way out.
  auto ended = changes->wait(stop, folderChanges::clock::time_point::max());
  EXPECT_TRUE(ended.stopped);
}

}  // namespace
}  // namespace tarvolin::platform
