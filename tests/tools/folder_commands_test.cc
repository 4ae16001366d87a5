// vemo-admin folder commands and the rights by name.
#include <gtest/gtest.h>

#include "accounts/account.h"
#include "cli_fixture.h"
#include "core/folder_rights.h"

namespace vemo::admin::test {
namespace {

TEST(FolderRights, TextAppliedToCurrentRights) {
  struct Case {
    const char* text;
    std::uint32_t current;
    std::optional<std::uint32_t> result;
  };
  const Case cases[] = {
      {"read,list,subdirs", 0xFF, kFileRead | kDirList | kDirSubdirs},
      {"write", kDefaultDirectoryPermissions, kFileWrite},
      {"read,write,delete,append,create,list,remove,subdirs", 0, 0xFF},
      {"none", 0xFF, 0},
      {"+write,-subdirs", kDefaultDirectoryPermissions, kFileRead | kFileWrite | kDirList},
      {"+read", kFileRead, kFileRead},
      {"-remove", 0, 0},
      {"read,+write", 0, std::nullopt},  // list and edits mixed
      {"Read", 0, std::nullopt},         // names are lower case
      {"read,,list", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"+", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(applyRightsText(c.text, c.current, error), c.result);
    EXPECT_EQ(error.empty(), c.result.has_value());
  }
  EXPECT_EQ(rightsText(0), "none");
  EXPECT_EQ(rightsText(0xA1), "read,list,subdirs");
  EXPECT_EQ(rightsText(0xFF), rightNames());
}

TEST_F(AdminTest, FoldersWithRights) {
  const std::string music = dir_.file("music");
  const std::string otherMusic = dir_.file("pub/music");
  std::filesystem::create_directories(otherMusic);
  std::filesystem::create_directories(music);
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  runSteps({
      {{"folder", "add", "anna", music + "/"}, "", kExitOk, "(read,list,subdirs)", ""},
      // The last path component names the folder in the user's root: it must be unique.
      {{"folder", "add", "anna", otherMusic},
       "",
       kExitFailed,
       "",
       "already has a folder named \"music\""},
      {{"folder", "add", "anna", dir_.file("pub"), "--rights", "+write,-subdirs"},
       "",
       kExitOk,
       "",
       ""},
      {{"folder", "add", "anna", dir_.file("x"), "--rights=bogus"},
       "",
       kExitUsage,
       "",
       "unknown right 'bogus'"},
      {{"folder", "add", "nobody", dir_.file("x")}, "", kExitFailed, "", "no user \"nobody\""},
      {{"folder", "rights", "anna", "music", "read,write,create"},
       "",
       kExitOk,
       "read,write,create",
       ""},
      {{"folder", "rights", "anna", "nothing", "read"}, "", kExitFailed, "", "has no folder"},
      {{"folder", "list", "anna"}, "", kExitOk, music + "\tread,write,create\n", ""},
  });
  AccountsImage saved = savedAccounts();
  const std::vector<AccountDirectory> expected = {
      {music, kFileRead | kFileWrite | kDirCreate},
      {dir_.file("pub"), kFileRead | kFileWrite | kDirList},
  };
  EXPECT_EQ(saved.accounts.at(0).directories, expected);

  // A folder is named by its path or its last component.
  ASSERT_EQ(run({"folder", "remove", "anna", "music"}).code, kExitOk);
  ASSERT_EQ(run({"folder", "remove", "anna", dir_.file("pub") + "/"}).code, kExitOk);
  EXPECT_TRUE(savedAccounts().accounts.at(0).directories.empty());
}

TEST_F(AdminTest, FolderThatDoesNotExistIsAddedWithAWarning) {
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  const RunResult added = run({"folder", "add", "anna", "/no/such/./folder/../place"});
  EXPECT_EQ(added.code, kExitOk);
  EXPECT_NE(added.err.find("not a folder"), std::string::npos);
  EXPECT_EQ(savedAccounts().accounts.at(0).directories.at(0).path, "/no/such/place");
}

}  // namespace
}  // namespace vemo::admin::test
