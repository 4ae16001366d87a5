// The add and delete rules of the users page and the admin tool.
#include "accounts/account_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

// Names are compared byte for byte, so "bob" and "Bob" are two accounts; only an exact duplicate
// gives kNameExists, and an empty name gives kEmpty, whose message is empty.
TEST(AccountEditTest, AddingAndDeletingAccounts) {
  std::vector<Account> accounts;
  EXPECT_EQ(addAccountTo(accounts, "anna"), AccountEdit::kDone);
  EXPECT_EQ(addAccountTo(accounts, "bob"), AccountEdit::kDone);
  EXPECT_EQ(addAccountTo(accounts, "Bob"), AccountEdit::kDone);  // names are case-sensitive
  EXPECT_EQ(addAccountTo(accounts, "bob"), AccountEdit::kNameExists);
  EXPECT_EQ(accountEditMessage(AccountEdit::kNameExists), "用户名已经存在!");
  EXPECT_EQ(addAccountTo(accounts, ""), AccountEdit::kEmpty);
  EXPECT_EQ(accountEditMessage(AccountEdit::kEmpty), "");
  // The length limit falls between these two: 255 bytes are accepted, 256 are kInvalid.
  EXPECT_EQ(addAccountTo(accounts, std::string(256, 'x')), AccountEdit::kInvalid);
  EXPECT_EQ(addAccountTo(accounts, std::string(255, 'x')), AccountEdit::kDone);
  // A zero byte, CR LF, a tab and DEL each make the name kInvalid, so none of these reaches the
  // list.
  for (const std::string& name :
       {std::string("a\0b", 3), std::string("a\r\nb"), std::string("a\tb"), std::string("a\x7f")}) {
    EXPECT_EQ(addAccountTo(accounts, name), AccountEdit::kInvalid) << name;
  }
  ASSERT_EQ(accounts.size(), 4u);

  // A new account has a 300-second timeout, no password, no folders, and zero limits, ratio and
  // totals.
  const Account& fresh = accounts[0];
  EXPECT_EQ(fresh.timeoutSeconds, 300);
  EXPECT_EQ(fresh.password, "");
  EXPECT_EQ(fresh.maxLogins + fresh.maxLoginsPerIp + fresh.maxUploadKBps + fresh.maxDownloadKBps +
                fresh.ratio,
            0);
  EXPECT_EQ(fresh.bytesDownloaded() + fresh.bytesUploaded(), 0u);
  EXPECT_TRUE(fresh.directories.empty());

  // Deletion matches the exact name and keeps the order of the rest.
  EXPECT_EQ(deleteAccountFrom(accounts, "bob"), AccountEdit::kDone);
  EXPECT_EQ(deleteAccountFrom(accounts, "bob"), AccountEdit::kNotFound);
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].name, "anna");
  EXPECT_EQ(accounts[1].name, "Bob");
}

// The key is the last path component; "/" and a path ending in a slash keep the whole path as
// their key.
TEST(AccountEditTest, DirectoryKeys) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/srv/music", "music"}, {"/music", "music"}, {"/", "/"}, {"/a/b/", "/a/b/"}};
  for (const Case& c : cases) {
    EXPECT_EQ(directoryKey(c.path), c.key) << c.path;
  }
}

// Folders clash by directoryKey, not by full path: "/srv/music" collides with "/home/anna/music",
// while "/srv/Music" differs by case and is added.
TEST(AccountEditTest, AddingAndRemovingDirectories) {
  Account account("anna");
  EXPECT_EQ(addDirectoryTo(account, "/home/anna/music"), AccountEdit::kDone);
  EXPECT_EQ(addDirectoryTo(account, "/srv/music"),
            AccountEdit::kDirectoryExists);  // same last name
  EXPECT_EQ(accountEditMessage(AccountEdit::kDirectoryExists), "目录已经存在!");
  EXPECT_EQ(addDirectoryTo(account, "/srv/Music"), AccountEdit::kDone);
  EXPECT_EQ(addDirectoryTo(account, "/"), AccountEdit::kDone);
  EXPECT_EQ(addDirectoryTo(account, "/"), AccountEdit::kDirectoryExists);
  EXPECT_EQ(addDirectoryTo(account, ""), AccountEdit::kEmpty);
  ASSERT_EQ(account.directories.size(), 3u);
  EXPECT_EQ(account.directories[0].permissions, 0xA1u);

  // Removal is by index: with three folders, index 3 gives kNotFound, and removing index 0 shifts
  // the others down.
  EXPECT_EQ(removeDirectoryFrom(account, 3), AccountEdit::kNotFound);
  EXPECT_EQ(removeDirectoryFrom(account, 0), AccountEdit::kDone);
  ASSERT_EQ(account.directories.size(), 2u);
  EXPECT_EQ(account.directories[0].path, "/srv/Music");
  EXPECT_EQ(account.directories[1].path, "/");
}

}  // namespace
}  // namespace vemo
