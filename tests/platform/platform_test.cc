// Platform layer: file helpers, the file-backed registry, paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/file_util.h"
#include "platform/host_path.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

TEST(FileUtilTest, WriteAppendReadFromOffsetAndSize) {
  test::TempDir dir;
  const std::string path = dir.file("a.bin");
  // A missing file reads as empty and has size 0.
  EXPECT_EQ(readFileFrom(path, 0), "");
  EXPECT_EQ(fileSize(path), 0u);

  // The explicit length keeps the embedded NUL. Built from the literal alone, the string would
  // stop at it.
  ASSERT_TRUE(writeWholeFile(path, std::string("ab\0cd", 5)));
  ASSERT_TRUE(appendToFile(path, "ef"));
  EXPECT_EQ(fileSize(path), 7u);
  EXPECT_EQ(readFileFrom(path, 0), std::string("ab\0cdef", 7));
  // Offset 5 skips the five bytes "ab\0cd" and leaves "ef". An offset past the end gives an empty
  // result, not a failure.
  EXPECT_EQ(readFileFrom(path, 5), "ef");
  EXPECT_EQ(readFileFrom(path, 99), "");
  // The parent folder is not created, so the write fails.
  EXPECT_FALSE(writeWholeFile(dir.file("missing/x"), "x"));
}

TEST(FileUtilTest, AtomicReplaceKeepsOldFileOnFailureAndSetsMode) {
  test::TempDir dir;
  const std::string path = dir.file("accounts");
  ASSERT_TRUE(writeWholeFile(path, "old"));
  ASSERT_TRUE(replaceFileAtomically(path, "new", 0600));
  EXPECT_EQ(readFileFrom(path, 0), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits and drops the file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A target that is a folder cannot be replaced: nothing is left behind.
  const std::string folder = dir.file("folder");
  ASSERT_TRUE(makeFolders(folder + "/inner"));
  EXPECT_FALSE(replaceFileAtomically(folder, "x", 0644));
  EXPECT_TRUE(isDirectory(folder + "/inner"));
}

TEST(RegistryTest, ValuesLiveInFilesUnderXdgConfigHome) {
  test::TempDir dir;
  // Registry values for this test land under the temporary folder, as the file path checked below
  // shows.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
  EXPECT_FALSE(readRegistryValue(kVemoRegistryKey, "Path").has_value());
  ASSERT_TRUE(writeRegistryValue(kVemoRegistryKey, "Path", "/srv/vemo"));
  EXPECT_EQ(readRegistryValue(kVemoRegistryKey, "Path"), "/srv/vemo");
  // Each value is stored as a file named after the value, under registry/ followed by the key's
  // path, and the file holds the value's text.
  EXPECT_EQ(
      readFileFrom(
          dir.path() + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Tervolin/Vemo FTP Server/Path", 0),
      "/srv/vemo");
  // A value name with ".." is refused, so a write cannot leave the key's folder.
  EXPECT_FALSE(writeRegistryValue(kVemoRegistryKey, "../escape", "x"));
}

TEST(HostPathTest, ParentFolderCutsAtLastSlash) {
  EXPECT_EQ(parentFolder("/opt/vemo/plugin-host"), "/opt/vemo");
  // A path without a slash has an empty parent.
  EXPECT_EQ(parentFolder("plugin-host"), "");
  EXPECT_FALSE(hostExecutablePath().empty());
}

}  // namespace
}  // namespace vemo
