// The virtual tree: normalisation (no escape above "/"), mapping to local folders by
// name, and argument building.
#include "ftp/virtual_fs.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

TEST(VirtualFsTest, NormalisationRemovesDotSegmentsAndNeverClimbsAboveRoot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},
      {"/a/b/../c/", "/a/c/"},
      {"/../x/", "/x/"},
      {"/a/..", "/"},
      {"/a/b/..", "/a/"},
      {"/a/../../etc", "/etc"},
      {"/a/../../../etc/passwd", "/etc/passwd"},
      {"/..", "/"},
      {"..", "/"},
      {"/./x", "/x"},
      {"./x", "/x"},
      {"/a/./b/.", "/a/b/"},
      {"/a..b/..c/d..", "/a..b/..c/d.."},  // dots inside names are names
      {"/.../x", "/.../x"},
      {"//x", "//x"},  // an empty first segment names no folder
      {"/pub//../x", "/pub/x"},
      {"/pub/docs/", "/pub/docs/"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizeVirtualPath(c.in), c.out) << c.in;
  }
}

const std::vector<AccountDirectory> kFolders = {
    {"/srv/ftp/pub", kDefaultDirectoryPermissions},
    {"/mnt/d", kDefaultDirectoryPermissions},
};

TEST(VirtualFsTest, ResolveMapsFirstSegmentToAccountFolder) {
  struct Case {
    const char* path;
    const char* virtualPath;
    const char* localPath;
  } cases[] = {
      {"/pub/docs/", "/pub/docs/", "/srv/ftp/pub/docs/"},
      {"/pub/a.txt", "/pub/a.txt", "/srv/ftp/pub/a.txt"},
      {"/pub", "/pub", "/srv/ftp/pub"},
      {"/d/x.txt", "/d/x.txt", "/mnt/d/x.txt"},
      {"/ub/a.txt", "/ub/a.txt", "/srv/ftp/pub/a.txt"},  // a byte tail of the path answers
      {"/", "/", ""},
      {"", "", ""},
      {"//pub", "//pub", ""},
      {"/nothing/x", "/nothing/x", ""},      // never a path relative to the working folder
      {"/srv/ftp/pub", "/srv/ftp/pub", ""},  // local paths are not virtual names
      {"/pub/../../etc/passwd", "/etc/passwd", ""},
      {"/pub/docs/../../d/x", "/d/x", "/mnt/d/x"},
      // An upload's hidden temporary, or anything below such a name, maps to nothing;
      // names that merely contain the prefix are ordinary names.
      {"/pub/.vemo-upload-Ab12Cd", "/pub/.vemo-upload-Ab12Cd", ""},
      {"/pub/docs/.vemo-upload-", "/pub/docs/.vemo-upload-", ""},
      {"/pub/.vemo-upload-x/y", "/pub/.vemo-upload-x/y", ""},
      {"/pub/.vemo-upload-x/..", "/pub/", "/srv/ftp/pub/"},
      {"/pub/a.vemo-upload-x", "/pub/a.vemo-upload-x", "/srv/ftp/pub/a.vemo-upload-x"},
      {"/pub/.vemo-uploa", "/pub/.vemo-uploa", "/srv/ftp/pub/.vemo-uploa"},
  };
  for (const Case& c : cases) {
    const ResolvedPath r = resolvePath(kFolders, c.path);
    EXPECT_EQ(r.virtualPath, c.virtualPath) << c.path;
    EXPECT_EQ(r.localPath, c.localPath) << c.path;
  }
}

TEST(VirtualFsTest, WholeLastComponentWinsOverByteTail) {
  const std::vector<AccountDirectory> folders = {{"/a/xpub", 0}, {"/b/pub", 0}, {"/", 0}};
  EXPECT_EQ(findDirectoryPath(folders, "pub"), "/b/pub");
  EXPECT_EQ(findDirectoryPath(folders, "xpub"), "/a/xpub");
  EXPECT_EQ(findDirectoryPath(folders, "ub"), "/a/xpub");
  EXPECT_EQ(findDirectoryPath(folders, ""), "");
  EXPECT_EQ(findDirectoryPath(folders, "/b/pub"), "");  // not longer than the name
  EXPECT_EQ(folderDisplayName("/b/pub"), "pub");
  EXPECT_EQ(folderDisplayName("/"), "");
}

TEST(VirtualFsTest, BuildPathJoinsArgumentWithWorkingDirectory) {
  struct Case {
    const char* current;
    std::string argument;
    const char* virtualPath;
    const char* localPath;
  } cases[] = {
      {"/pub/", "new", "/pub/new", "/srv/ftp/pub/new"},
      {"/pub/docs/", "../a.txt", "/pub/a.txt", "/srv/ftp/pub/a.txt"},
      {"/pub/", "/d/x", "/d/x", "/mnt/d/x"},
      {"/pub/", "", "", ""},
      {"/", "/", "/", ""},
      {"/", "pub", "/pub", "/srv/ftp/pub"},
      {"/pub/", "../../../etc/passwd", "/etc/passwd", ""},
      {"/pub/", "a/../../../d/x", "/d/x", "/mnt/d/x"},
      {"/pub/", std::string("a\0b", 3), "/pub/a\nb", "/srv/ftp/pub/a\nb"},  // NUL as LF
      {"/pub/", std::string("..\0/x", 5), "/pub/..\n/x", "/srv/ftp/pub/..\n/x"},
  };
  for (const Case& c : cases) {
    const ResolvedPath r = buildPath(kFolders, c.current, c.argument);
    EXPECT_EQ(r.virtualPath, c.virtualPath) << c.current << " + " << c.argument;
    EXPECT_EQ(r.localPath, c.localPath) << c.current << " + " << c.argument;
  }
}

}  // namespace
}  // namespace vemo
