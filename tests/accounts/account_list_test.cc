// AccountList: login answers and counters, permissions by folder, and replacing the
// list under running sessions and transfers.
#include "accounts/account_list.h"
#include "support/standalone_accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vemo {
namespace {

// Zero limits mean no limit, as the "free" account below shows by being admitted three times.
Account makeAccount(const std::string& name, const std::string& password, int maxLogins = 0,
                    int maxPerIp = 0) {
  Account account(name);
  account.password = password;
  account.maxLogins = maxLogins;
  account.maxLoginsPerIp = maxPerIp;
  return account;
}

TEST(AccountListTest, CheckLoginAnswers) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  list.replaceAccounts(
      {makeAccount("anonymous", ""), makeAccount("bob", "pw"), makeAccount("Bob", "PW")});
  const std::string pw = "pw";
  const std::string upperPw = "PW";
  const std::string empty;
  struct Case {
    const char* name;
    const std::string* password;
    int expected;
  };
  // A null password means none was sent: an empty-password account admits both null and "", while
  // a password account answers null with kLoginPasswordRequired; an unknown name such as "BOB" is
  // plainly rejected, even with no password.
  const Case cases[] = {
      {"anonymous", nullptr, kLoginAdmitted}, {"anonymous", &empty, kLoginAdmitted},
      {"anonymous", &pw, kLoginRejected},     {"bob", nullptr, kLoginPasswordRequired},
      {"bob", &pw, kLoginAdmitted},           {"bob", &upperPw, kLoginRejected},
      {"bob", &empty, kLoginRejected},        {"Bob", &upperPw, kLoginAdmitted},
      {"BOB", &pw, kLoginRejected},           {"BOB", nullptr, kLoginRejected},
      {"", nullptr, kLoginRejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + (c.password ? *c.password : "(none)"));
    // Every case uses the same address, and with no limits set the admitted logins here never
    // block a later case.
    EXPECT_EQ(list.checkLogin(c.name, c.password, "10.0.0.1"), c.expected);
  }
}

TEST(AccountListTest, LoginLimitsAndRelease) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  list.replaceAccounts(
      {makeAccount("one", "", 1, 0), makeAccount("perip", "", 0, 1), makeAccount("free", "")});

  EXPECT_EQ(list.checkLogin("one", nullptr, "10.0.0.1"), kLoginAdmitted);
  // maxLogins counts sessions across all addresses, so a second login from another address is
  // refused until releaseLogin frees the first.
  EXPECT_EQ(list.checkLogin("one", nullptr, "10.0.0.2"), kLoginAccountLimit);
  list.releaseLogin("one", "10.0.0.1");
  EXPECT_EQ(list.checkLogin("one", nullptr, "10.0.0.2"), kLoginAdmitted);

  EXPECT_EQ(list.checkLogin("perip", nullptr, "10.0.0.1"), kLoginAdmitted);
  // maxLoginsPerIp counts per address: the same address is refused, a different one is still
  // admitted.
  EXPECT_EQ(list.checkLogin("perip", nullptr, "10.0.0.1"), kLoginIpLimit);
  EXPECT_EQ(list.checkLogin("perip", nullptr, "10.0.0.2"), kLoginAdmitted);
  list.releaseLogin("perip", "10.0.0.1");
  EXPECT_EQ(list.checkLogin("perip", nullptr, "10.0.0.1"), kLoginAdmitted);

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.checkLogin("free", nullptr, "10.0.0.1"), kLoginAdmitted);
  }
  list.releaseLogin("free", "10.0.0.1");
  list.releaseLogin("gone", "10.0.0.1");  // unknown account: nothing happens

  // perip: admitted from .1, refused from .1, admitted from .2, released from .1, admitted from .1
  // again; that makes 2, so the refused attempt added nothing, and the .1 entry is still first,
  // with count 1. free: three admitted, one released, leaving 2.
  const std::vector<Account> accounts = list.snapshot();
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[1].loggedInCount, 2);
  ASSERT_EQ(accounts[1].ipLoginCounts.size(), 2u);
  EXPECT_EQ(accounts[1].ipLoginCounts[0].ip, "10.0.0.1");
  EXPECT_EQ(accounts[1].ipLoginCounts[0].count, 1);
  EXPECT_EQ(accounts[2].loggedInCount, 2);
  EXPECT_EQ(accounts[2].ipLoginCounts[0].count, 2);
}

TEST(AccountListTest, ReleaseNeverGoesBelowZero) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  list.replaceAccounts({makeAccount("one", "", 1, 1)});
  // Releasing at zero leaves the count at zero, so a limit of one still admits exactly one session
  // afterwards.
  list.releaseLogin("one", "10.0.0.1");  // e.g. a session counted against a deleted account
  EXPECT_EQ(list.checkLogin("one", nullptr, "10.0.0.1"), kLoginAdmitted);
  EXPECT_EQ(list.checkLogin("one", nullptr, "10.0.0.1"), kLoginAccountLimit);
}

TEST(AccountListTest, PermissionsForPaths) {
  Account account("anna");
  // In these cases, the entries with 0x80 set (0xA1, 0x82) reach below their folder, and 0x21 and
  // 0x01 cover only the folder itself.
  account.directories = {{"/ftp", 0x21}, {"/ftp/pub", 0xA1}, {"/srv", 0x80 | 0x02}, {"/srv", 0x01}};
  Account rooted("root");
  // The "/" entry covers the whole tree; "/ftp" overrides only that folder, so "/ftp/x" falls back
  // to the "/" entry's rights, because the longer entry does not inherit.
  rooted.directories = {{"/", kDefaultDirectoryPermissions}, {"/ftp", 0x21}};
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  list.replaceAccounts({account, rooted});
  struct Case {
    const char* name;
    const char* path;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"anna", "/ftp", 0x21},        // the folder itself, without DirSubdirs
      {"anna", "/ftp/b.txt", 0x00},  // below it needs DirSubdirs
      {"anna", "/ftp/pub", 0xA1},    // the longer entry wins
      {"anna", "/ftp/pub/a.txt", 0xA1},
      {"anna", "/ftpdata/x", 0x00},  // prefix of a non-inheriting entry
      {"anna", "/ftp/pubx", 0x00},   // whole components only, not a plain byte prefix
      {"anna", "/srv", 0x82},        // equal lengths: the first entry wins
      {"anna", "/srv/deep/file", 0x82},
      {"anna", "/FTP/pub", 0x00},  // case-sensitive
      {"anna", "/", 0x00},
      {"root", "/etc/passwd", kDefaultDirectoryPermissions},
      {"root", "/ftp", 0x21},
      {"root", "/ftp/x", kDefaultDirectoryPermissions},
      {"nobody", "/ftp", 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.path);
    EXPECT_EQ(list.permissionsFor(c.name, c.path), c.expected);
  }
}

TEST(AccountListTest, InheritedRightsStopAtTheFolderBoundary) {
  // A read-only neighbour whose name begins like an inheriting folder keeps its own rights.
  Account account("anna");
  account.directories = {{"/srv/ftp", 0xFF}, {"/srv/ftpdata", kFileRead}};
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  list.replaceAccounts({account});
  // Neither entry reaches this path: "/srv/ftp" stops at the component boundary, and the
  // "/srv/ftpdata" entry covers only the folder itself.
  EXPECT_EQ(list.permissionsFor("anna", "/srv/ftpdata/x"), 0x00u);
  EXPECT_EQ(list.permissionsFor("anna", "/srv/ftpdata"), kFileRead);
  EXPECT_EQ(list.permissionsFor("anna", "/srv/ftp/x"), 0xFFu);
}

// replaceAccounts takes the edited settings from the copy, but it carries the live login counts
// and totals over by name, so a commit from the window cannot undo a transfer or a session.
TEST(AccountListTest, ReplaceKeepsLiveCountersAndTotals) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  list.replaceAccounts({makeAccount("anna", "", 1, 0), makeAccount("bob", "")});
  ASSERT_EQ(list.checkLogin("anna", nullptr, "10.0.0.1"), kLoginAdmitted);
  std::vector<Account> edited = list.snapshot();       // the window's copy
  // findAccount hands out the shared object, so this addition lands in the list's own totals, not
  // in the copy.
  list.findAccount("anna")->addBytesDownloaded(1000);  // a transfer ends meanwhile

  edited[0].maxDownloadKBps = 50;
  edited[0].setBytesDownloaded(0);   // stale or edited totals in the copy do not win
  edited.erase(edited.begin() + 1);  // bob deleted
  edited.push_back(makeAccount("carol", ""));
  list.replaceAccounts(edited);

  const auto anna = list.findAccount("anna");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->maxDownloadKBps, 50);
  EXPECT_EQ(anna->bytesDownloaded(), 1000u);
  // The session counted before the replace still fills anna's limit of one.
  EXPECT_EQ(list.checkLogin("anna", nullptr, "10.0.0.2"), kLoginAccountLimit);  // still one session
  list.releaseLogin("anna", "10.0.0.1");
  EXPECT_EQ(list.checkLogin("anna", nullptr, "10.0.0.2"), kLoginAdmitted);
  EXPECT_EQ(list.findAccount("bob"), nullptr);
  ASSERT_NE(list.findAccount("carol"), nullptr);
  // An account that is new in the list starts with no sessions.
  EXPECT_EQ(list.findAccount("carol")->loggedInCount, 0);
}

// What another server changed: the stored picture replaces the working copy, the logged-in
// sessions keep their counts, and the totals are the stored ones, in the block a running
// transfer still adds to.
TEST(AccountListTest, StoredContentsReplaceTheWorkingCopy) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  list.replaceAccounts({makeAccount("anna", "", 1, 0), makeAccount("bob", "")});
  list.addBan("10.0.0.1");
  ASSERT_EQ(list.checkLogin("anna", nullptr, "10.0.0.1"), kLoginAdmitted);
  const std::shared_ptr<Account> held = list.findAccount("anna");  // a running transfer's

  Account stored = makeAccount("anna", "new", 1, 0);
  stored.setBytesDownloaded(5000);
  stored.setBytesUploaded(7);
  list.replaceContents({stored, makeAccount("carol", "")}, {"192.0.2.1"});

  const auto anna = list.findAccount("anna");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->password, "new");
  EXPECT_EQ(anna->bytesDownloaded(), 5000u);
  EXPECT_EQ(anna->bytesUploaded(), 7u);
  held->addBytesDownloaded(1);  // the transfer ends: it counts in the live block
  EXPECT_EQ(anna->bytesDownloaded(), 5001u);
  const std::string password = "new";
  // The new password is in force, yet the session counted before the replace still fills the limit
  // of one.
  EXPECT_EQ(list.checkLogin("anna", &password, "10.0.0.2"), kLoginAccountLimit);
  EXPECT_EQ(list.findAccount("bob"), nullptr);
  EXPECT_EQ(list.banList(), (std::vector<std::string>{"192.0.2.1"}));

  list.setTotals("anna", 9, 10);
  // setTotals writes into the live block that anna shares, and it ignores a name not in the list.
  list.setTotals("nobody", 1, 1);
  EXPECT_EQ(anna->bytesDownloaded(), 9u);
  EXPECT_EQ(anna->bytesUploaded(), 10u);
}

// Each replaceAccounts builds new account objects; a held pointer keeps its object, and the byte
// totals stay in a block shared between old and new objects, so concurrent additions are not lost.
TEST(AccountListTest, HandedOutAccountOutlivesReplace) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  Account anna = makeAccount("anna", "");
  anna.maxDownloadKBps = 10;
  list.replaceAccounts({anna, makeAccount("bob", "")});
  const std::shared_ptr<Account> held = list.findAccount("anna");
  const std::shared_ptr<Account> heldBob = list.findAccount("bob");

  // Transfers keep adding through their old references while the window commits.
  std::thread transfer([&] {
    for (int i = 0; i < 1000; ++i) {
      held->addBytesDownloaded(1);
      held->addBytesUploaded(2);
      heldBob->addBytesUploaded(1);
    }
  });
  // Fifty commits race with the transfer thread, each one built from a fresh snapshot.
  for (int i = 0; i < 50; ++i) {
    std::vector<Account> copy = list.snapshot();
    copy[0].maxDownloadKBps = 20 + i;
    if (i == 25) {
      copy.pop_back();  // bob goes away
    }
    list.replaceAccounts(copy);
  }
  transfer.join();

  // Replacement never edits an object already handed out, so the held one keeps the value it had
  // when it was taken.
  EXPECT_EQ(held->maxDownloadKBps, 10);  // the held object was never edited
  const auto current = list.findAccount("anna");
  EXPECT_NE(current, held);
  EXPECT_TRUE(current->sharesTotalsWith(*held));
  // 1000 loops of 1 byte downloaded and 2 bytes uploaded: every addition made through the old
  // object shows in the current one.
  EXPECT_EQ(current->bytesDownloaded(), 1000u);
  EXPECT_EQ(current->bytesUploaded(), 2000u);
  EXPECT_EQ(heldBob->bytesUploaded(), 1000u);  // deleted, still safe to use
  EXPECT_EQ(list.findAccount("bob"), nullptr);
}

// snapshot copies the totals into separate blocks, so changes to the copy reach neither the list
// nor its shared counters.
TEST(AccountListTest, SnapshotIsAnIndependentCopy) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  list.replaceAccounts({makeAccount("anna", "")});
  std::vector<Account> copy = list.snapshot();
  copy[0].addBytesDownloaded(5);
  copy[0].password = "changed";
  EXPECT_EQ(list.findAccount("anna")->bytesDownloaded(), 0u);
  EXPECT_EQ(list.findAccount("anna")->password, "");
  EXPECT_FALSE(copy[0].sharesTotalsWith(*list.findAccount("anna")));
}

}  // namespace
}  // namespace vemo
