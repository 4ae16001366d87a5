// vemo-admin folder commands and the rights by name.
#include <gtest/gtest.h>

#include <fstream>

#include "accounts/account.h"
#include "cli_fixture.h"
#include "core/folder_rights.h"

namespace vemo::admin::test {
namespace {

// A plain comma list replaces the current rights outright. A list of +name and -name edits changes
// only the named bits. Any malformed text gives nullopt.
TEST(FolderRights, TextAppliedToCurrentRights) {
  struct Case {
    const char* text;
    std::uint32_t current;
    std::optional<std::uint32_t> result;
  };
  // Worked row: "+write,-subdirs" on the defaults yields read, write and list, so the defaults
  // hold read, list and subdirs. "-remove" on 0 stays 0. Mixing plain names with edits, capitals,
  // an empty item and a lone sign are all refused.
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
    // The error text is filled exactly when no result comes back.
    EXPECT_EQ(error.empty(), c.result.has_value());
  }
  // rightsText turns bits back into names, giving "none" for zero and the full name list for all
  // eight bits.
  EXPECT_EQ(rightsText(0), "none");
  EXPECT_EQ(rightsText(0xA1), "read,list,subdirs");
  EXPECT_EQ(rightsText(0xFF), rightNames());
}

// The trailing slash of the first add is dropped from the stored path, and a folder added without
// --rights shows read,list,subdirs.
TEST_F(AdminTest, FoldersWithRights) {
  const std::string music = dir_.file("music");
  const std::string otherMusic = dir_.file("pub/music");
  std::filesystem::create_directories(otherMusic);
  std::filesystem::create_directories(music);
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  // Folders are told apart by their last path component, so pub/music clashes with music even
  // though the two paths differ.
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
  // pub kept read and list, gained write and lost subdirs, while music's rights were replaced by
  // the plain list.
  EXPECT_EQ(saved.accounts.at(0).directories, expected);

  // A folder is named by its path or its last component.
  ASSERT_EQ(run({"folder", "remove", "anna", "music"}).code, kExitOk);
  // Removal by full path also accepts a trailing slash.
  ASSERT_EQ(run({"folder", "remove", "anna", dir_.file("pub") + "/"}).code, kExitOk);
  EXPECT_TRUE(savedAccounts().accounts.at(0).directories.empty());
}

TEST_F(AdminTest, FolderQuotasAreSetAndListedWithWhatTheFolderHolds) {
  const std::string share = dir_.file("share");
  std::filesystem::create_directories(share + "/deep");
  // 300 bytes sit at the top and 20 in a subfolder, so "used 320 bytes, 2 files" shows that the
  // count walks into subfolders.
  std::ofstream(share + "/a.bin", std::ios::binary) << std::string(300, 'a');
  std::ofstream(share + "/deep/b.bin", std::ios::binary) << std::string(20, 'b');
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  ASSERT_EQ(run({"user", "add", "bob"}).code, kExitOk);
  // anna's 1K is stored as 1024, and 9223372036854775808, one past the largest signed 64-bit
  // number, is refused. Both users share the folder, so the text listing shows bob's 800 while
  // --json keeps anna's own 1024. quota without a limit option is a usage error.
  runSteps({
      {{"folder", "add", "anna", share, "--quota-bytes", "1K", "--quota-files", "5"},
       "",
       kExitOk,
       "",
       ""},
      {{"folder", "add", "bob", share, "--quota-bytes", "12x"},
       "",
       kExitUsage,
       "",
       "a bytes quota is a whole number"},
      {{"folder", "add", "bob", share, "--quota-files", "9223372036854775808"},
       "",
       kExitUsage,
       "",
       "files quota"},
      {{"folder", "add", "bob", share, "--quota-bytes", "800"}, "", kExitOk, "", ""},
      // The smaller of the two users' quotas holds, for both.
      {{"folder", "list", "anna"},
       "",
       kExitOk,
       share + "\tread,list,subdirs\tquota 800 bytes, 5 files\tused 320 bytes, 2 files\n",
       ""},
      {{"folder", "list", "anna", "--json"},
       "",
       kExitOk,
       "\"quotaBytes\":1024,\"quotaFiles\":5,\"usedBytes\":320,\"usedFiles\":2,\"measured\":true",
       ""},
      {{"folder", "quota", "anna", "share", "--quota-files", "none"},
       "",
       kExitOk,
       "quota 1024 bytes, no files limit",
       ""},
      {{"folder", "quota", "anna", "share"}, "", kExitUsage, "", "--quota-bytes"},
  });
  // The saved quotas stay per user: the smaller limit is not written back to anna, and "none" is
  // stored as 0 files.
  EXPECT_EQ(savedAccounts().accounts.at(0).directories.at(0).quotaBytes, 1024u);
  EXPECT_EQ(savedAccounts().accounts.at(0).directories.at(0).quotaFiles, 0u);
  EXPECT_EQ(savedAccounts().accounts.at(1).directories.at(0).quotaBytes, 800u);
}

// A folder that does not exist is still added, with a warning on standard error, and its . and ..
// parts are folded out of the stored path.
TEST_F(AdminTest, FolderThatDoesNotExistIsAddedWithAWarning) {
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  const RunResult added = run({"folder", "add", "anna", "/no/such/./folder/../place"});
  EXPECT_EQ(added.code, kExitOk);
  EXPECT_NE(added.err.find("not a folder"), std::string::npos);
  EXPECT_EQ(savedAccounts().accounts.at(0).directories.at(0).path, "/no/such/place");
}

}  // namespace
}  // namespace vemo::admin::test
