// File-system operations of the FTP commands: kinds of paths, moves that never
// overwrite, folder reading.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

// A fifo is neither file nor folder and is reported Offline. A link to a folder reports Folder
// because kinds follow links. A dangling link, and the empty path, report Missing.
TEST(FileSystemTest, KindsFollowLinksAndOtherNodesAreOffline) {
  test::TempDir dir;
  ASSERT_TRUE(writeWholeFile(dir.file("f"), "12345"));
  ASSERT_TRUE(createFolder(dir.file("d")));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Relative link targets resolve against the link's own folder, so "d" names the sibling folder.
  ASSERT_EQ(::symlink("d", dir.file("link-to-d").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);

  EXPECT_EQ(pathInfo(dir.file("f")).kind, PathKind::File);
  EXPECT_EQ(pathInfo(dir.file("f")).size, 5u);
  EXPECT_EQ(pathKind(dir.file("d")), PathKind::Folder);
  EXPECT_EQ(pathKind(dir.file("link-to-d")), PathKind::Folder);
  EXPECT_EQ(pathKind(dir.file("fifo")), PathKind::Offline);
  EXPECT_EQ(pathKind(dir.file("dangling")), PathKind::Missing);
  EXPECT_EQ(pathKind(""), PathKind::Missing);

  std::vector<std::string> names;
  for (const FolderEntry& e : readFolder(dir.path())) {
    names.push_back(e.name);
  }
  // Sorting keeps the check independent of listing order. The expected names include the fifo but
  // leave out the dangling link.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"d", "f", "fifo", "link-to-d"}));
  // A missing folder reads as an empty listing rather than an error.
  EXPECT_TRUE(readFolder(dir.file("missing")).empty());
}

TEST(FileSystemTest, MoveNeverOverwrites) {
  test::TempDir dir;
  ASSERT_TRUE(writeWholeFile(dir.file("a"), "A"));
  ASSERT_TRUE(writeWholeFile(dir.file("b"), "B"));
  ASSERT_TRUE(createFolder(dir.file("sub")));

  // Both an existing file and an existing folder as destination are refused, and both sources stay
  // untouched.
  EXPECT_FALSE(moveFileNoReplace(dir.file("a"), dir.file("b")));
  EXPECT_FALSE(moveFileNoReplace(dir.file("a"), dir.file("sub")));
  EXPECT_EQ(readFileFrom(dir.file("a"), 0), "A");
  EXPECT_EQ(readFileFrom(dir.file("b"), 0), "B");

  EXPECT_TRUE(moveFileNoReplace(dir.file("a"), dir.file("sub/c")));
  EXPECT_EQ(pathKind(dir.file("a")), PathKind::Missing);
  EXPECT_EQ(readFileFrom(dir.file("sub/c"), 0), "A");
  // A missing source fails rather than creating the destination.
  EXPECT_FALSE(moveFileNoReplace(dir.file("missing"), dir.file("x")));
}

TEST(FileSystemTest, MoveAcrossFileSystemsCopiesThenDeletes) {
  test::TempDir dir;
  struct stat here {};
  struct stat shm {};
  // Equal st_dev values mean /dev/shm sits on the same file system as the temporary folder, so no
  // cross-device move could happen there.
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  // The process id in the name keeps concurrent runs from sharing the file.
  const std::string other = "/dev/shm/vemo-move-" + std::to_string(::getpid());
  ASSERT_TRUE(writeWholeFile(dir.file("a"), "payload"));
  ASSERT_TRUE(writeWholeFile(other, "kept"));
  // The no-overwrite rule also holds when the move has to copy between file systems.
  EXPECT_FALSE(moveFileNoReplace(dir.file("a"), other));
  EXPECT_EQ(readFileFrom(other, 0), "kept");
  ASSERT_TRUE(removeFile(other));

  EXPECT_TRUE(moveFileNoReplace(dir.file("a"), other));
  EXPECT_EQ(readFileFrom(other, 0), "payload");
  EXPECT_EQ(pathKind(dir.file("a")), PathKind::Missing);
  removeFile(other);
}

}  // namespace
}  // namespace vemo
