// The users page on its copy of the accounts: password and ratio boxes, totals, adding
// and deleting users and folders, permission bits.
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <fstream>

#include "accounts/account_list.h"
#include "accounts/password_hash.h"
#include "window/add_user_dialog.h"
#include "window/folder_quota_box.h"
#include "window/users_page.h"
#include "window/window_fixture.h"

namespace vemo::test {
namespace {

class UsersPageTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    Account anna("anna");
    anna.password = "secret";
    anna.maxLogins = 3;
    // 1610612736 is 1.5 × 1073741824, which the page shows as 1.50 GB.
    anna.setBytesDownloaded(1610612736);
    // One folder with the read and list bits, which the permission test sees as boxes 0 and 5.
    anna.directories.push_back({"/srv/pub", kFileRead | kDirList});
    Account bob("bob");
    bob.ratio = 4;
    // bob has a ratio and no password, so selecting him flips both check boxes. His 1048576 bytes
    // show as 1.00 MB.
    bob.setBytesUploaded(1048576);
    accounts().replaceAccounts({anna, bob});
  }
};

TEST_F(UsersPageTest, TheFirstUserIsShownWithHisPasswordHidden) {
  UsersPage page(backend());
  ASSERT_EQ(page.userNames()->rowCount(), 2);
  // The page opens with the first user current and his values already in the boxes.
  EXPECT_EQ(page.users()->currentIndex().row(), 0);
  EXPECT_EQ(page.password()->text(), QStringLiteral("secret"));
  EXPECT_EQ(page.password()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(page.password()->isEnabled());
  EXPECT_FALSE(page.noPassword()->isChecked());
  EXPECT_FALSE(page.ratioEnabled()->isChecked());
  EXPECT_FALSE(page.ratio()->isEnabled());
  // With anna's ratio off, the ratio box is both disabled and empty, not showing a zero.
  EXPECT_TRUE(page.ratio()->text().isEmpty());
  EXPECT_EQ(page.maxLogins()->text(), QStringLiteral("3"));
  // anna's timeout is not set in SetUp, yet it reads 300.
  EXPECT_EQ(page.timeout()->text(), QStringLiteral("300"));
  EXPECT_EQ(page.downloaded()->text(), QStringLiteral("1.50 GB"));
  EXPECT_EQ(page.uploaded()->text(), QStringLiteral("0.00 KB"));
  ASSERT_EQ(page.folders()->rowCount(), 1);
  EXPECT_EQ(page.folders()->index(0).data().toString(), QStringLiteral("/srv/pub"));
  EXPECT_FALSE(page.folders()->index(0).data(Qt::DecorationRole).value<QIcon>().isNull());

  // The eye button switches the echo mode on each click.
  page.showPassword()->click();
  EXPECT_EQ(page.password()->echoMode(), QLineEdit::Normal);
  page.showPassword()->click();
  EXPECT_EQ(page.password()->echoMode(), QLineEdit::Password);

  // Selecting bob reloads every box from his account.
  selectRow(page.users(), 1);
  EXPECT_TRUE(page.noPassword()->isChecked());
  EXPECT_FALSE(page.password()->isEnabled());
  EXPECT_TRUE(page.ratioEnabled()->isChecked());
  EXPECT_EQ(page.ratio()->text(), QStringLiteral("4"));
  EXPECT_EQ(page.uploaded()->text(), QStringLiteral("1.00 MB"));
  EXPECT_EQ(page.folders()->rowCount(), 0);
}

TEST_F(UsersPageTest, NoPasswordEmptiesItAndItStaysEmptyUntilTyped) {
  UsersPage page(backend());
  // Checking no password empties both the box and the page's copy at once.
  page.noPassword()->click();
  EXPECT_FALSE(page.password()->isEnabled());
  EXPECT_TRUE(page.password()->text().isEmpty());
  EXPECT_EQ(page.accounts()[0].password, "");
  // Unchecking does not bring back the old password; the copy stays empty until something is
  // typed.
  page.noPassword()->click();
  EXPECT_TRUE(page.password()->isEnabled());
  EXPECT_EQ(page.accounts()[0].password, "");
  QTest::keyClicks(page.password(), QStringLiteral("n3w"));
  EXPECT_EQ(page.accounts()[0].password, "n3w");
  // What was typed is kept even with the box hidden; the live list is not touched.
  EXPECT_EQ(accounts().findAccount("anna")->password, "secret");
}

TEST_F(UsersPageTest, AStoredHashIsShownAsSetAndKeptUntilANewPasswordIsTyped) {
  // anna is replaced by an account whose password is already stored as a hash.
  const std::string hash = hashPassword("secret", kPasswordHashCostLeast).value();
  Account anna("anna");
  anna.password = hash;
  accounts().replaceAccounts({anna, Account("bob")});
  UsersPage page(backend());
  // The hash is never put in the box. Only the placeholder tells that a password is set.
  EXPECT_TRUE(page.password()->text().isEmpty());
  EXPECT_FALSE(page.password()->placeholderText().isEmpty()) << "nothing says a password is set";
  EXPECT_TRUE(page.password()->isEnabled());
  EXPECT_FALSE(page.noPassword()->isChecked());
  page.showPassword()->click();
  EXPECT_TRUE(page.password()->text().isEmpty()) << "the eye shows the stored hash";
  // While the box is untouched, the copy holds an empty password. On commit, with no password
  // unchecked, that keeps the stored hash.
  EXPECT_EQ(page.accounts()[0].password, "");

  // Untouched, the stored hash stays; typed, the new password is stored as a new hash.
  ASSERT_EQ(backend().commit(page.accounts(), backend().settingsCopy()).result,
            CommitOutcome::Result::kSaved);
  EXPECT_EQ(accounts().findAccount("anna")->password, hash);
  // Typed text replaces the hash on the next commit. It is stored as a new hash that matches the
  // typed text.
  QTest::keyClicks(page.password(), QStringLiteral("n3w"));
  EXPECT_EQ(page.password()->text(), QStringLiteral("n3w"));
  ASSERT_EQ(backend().commit(page.accounts(), backend().settingsCopy()).result,
            CommitOutcome::Result::kSaved);
  const std::string stored = accounts().findAccount("anna")->password;
  EXPECT_TRUE(isPasswordHash(stored) && passwordMatches("n3w", stored)) << stored;

  // "No password" drops the stored hash too.
  UsersPage again(backend());
  // A fresh page over the committed accounts. Checking no password and committing clears the hash
  // as well.
  again.noPassword()->click();
  ASSERT_EQ(backend().commit(again.accounts(), backend().settingsCopy()).result,
            CommitOutcome::Result::kSaved);
  EXPECT_EQ(accounts().findAccount("anna")->password, "");
}

TEST_F(UsersPageTest, ThePasswordIsCutAt255BytesOnACharacterBoundary) {
  UsersPage page(backend());
  page.password()->clear();
  QString typed;
  for (int i = 0; i < 90; ++i) {
    typed += QStringLiteral("密");  // three bytes each
  }
  // These characters have no key of their own, so typeText sends them as one key event each.
  typeText(page.password(), typed);
  // 90 × 3 = 270 bytes are cut to 255, which is 85 whole characters of 3 bytes each. The box is
  // cut to match.
  EXPECT_EQ(page.accounts()[0].password.size(), 255u);
  EXPECT_EQ(page.password()->text().size(), 85);
}

TEST_F(UsersPageTest, TheRatioBoxFollowsItsCheckBox) {
  UsersPage page(backend());
  // Checking the box enables the ratio and fills in 1, both as text and as the stored ratio.
  page.ratioEnabled()->click();
  EXPECT_TRUE(page.ratio()->isEnabled());
  EXPECT_EQ(page.ratio()->text(), QStringLiteral("1"));
  EXPECT_EQ(page.accounts()[0].ratio, 1);
  page.ratio()->selectAll();
  QTest::keyClicks(page.ratio(), QStringLiteral("6"));
  EXPECT_EQ(page.accounts()[0].ratio, 6);
  // Unchecking empties the box and stores 0.
  page.ratioEnabled()->click();
  EXPECT_FALSE(page.ratio()->isEnabled());
  EXPECT_TRUE(page.ratio()->text().isEmpty());
  EXPECT_EQ(page.accounts()[0].ratio, 0);
}

TEST_F(UsersPageTest, NumberBoxesStoreAtOnceAndReadEmptyAsZero) {
  UsersPage page(backend());
  // Each case pairs a box with the field of the copy it writes, through a pointer to member.
  struct Case {
    QLineEdit* box;
    std::int32_t AccountCopy::*field;
  };
  const Case cases[] = {
      {page.maxDownload(), &AccountCopy::maxDownloadKBps},
      {page.maxUpload(), &AccountCopy::maxUploadKBps},
      {page.maxLogins(), &AccountCopy::maxLogins},
      {page.maxLoginsPerIp(), &AccountCopy::maxLoginsPerIp},
      {page.timeout(), &AccountCopy::timeoutSeconds},
  };
  for (const Case& c : cases) {
    // selectAll first, so the typed value replaces the old one instead of being appended to it.
    c.box->selectAll();
    QTest::keyClicks(c.box, QStringLiteral("42x"));  // the letter is refused
    EXPECT_EQ(page.accounts()[0].*c.field, 42);
    c.box->selectAll();
    // An emptied box stores 0, not its last value.
    QTest::keyClick(c.box, Qt::Key_Delete);
    EXPECT_EQ(page.accounts()[0].*c.field, 0);
  }
}

TEST_F(UsersPageTest, AddressBoxesEditTheSelectedUsersRules) {
  // anna is given a denied range before the page is built, so the page shows it on opening.
  Account anna = accounts().snapshot()[0];
  anna.deniedAddresses = "192.0.2.0/24";
  accounts().replaceAccounts({anna, accounts().snapshot()[1]});
  UsersPage page(backend());
  EXPECT_TRUE(page.allowedAddresses()->text().isEmpty());
  EXPECT_EQ(page.deniedAddresses()->text(), QStringLiteral("192.0.2.0/24"));
  QTest::keyClicks(page.allowedAddresses(), QStringLiteral("10.0.0.0/8, ::1"));
  EXPECT_EQ(page.accounts()[0].allowedAddresses, "10.0.0.0/8, ::1");
  // Only the selected user's copy changes.
  EXPECT_EQ(page.accounts()[1].allowedAddresses, "");
  selectRow(page.users(), 1);
  EXPECT_TRUE(page.allowedAddresses()->text().isEmpty());
  EXPECT_TRUE(page.deniedAddresses()->text().isEmpty());
}

TEST_F(UsersPageTest, AddingUsersRefusesTakenNamesAndLeavesTheSelection) {
  UsersPage page(backend());
  page.addUserButton()->click();
  AddUserDialog* dialog = opened<AddUserDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("添加用户"));
  QTest::keyClicks(dialog->nameBox(), QStringLiteral("carol"));
  // Accepting the dialog appends carol at the end with the default timeout. The current row stays
  // on anna.
  dialog->accept();
  QApplication::processEvents();
  ASSERT_EQ(page.accounts().size(), 3u);
  EXPECT_EQ(page.accounts()[2].name, "carol");
  EXPECT_EQ(page.accounts()[2].timeoutSeconds, kDefaultTimeoutSeconds);
  EXPECT_EQ(page.userNames()->index(2).data().toString(), QStringLiteral("carol"));
  EXPECT_EQ(page.users()->currentIndex().row(), 0);

  // A taken name opens a critical error box instead of adding the user.
  page.addUser("anna");
  QMessageBox* box = opened<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("用户名已经存在!"));
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  box->accept();
  // An empty name adds nothing.
  page.addUser("");
  EXPECT_EQ(page.accounts().size(), 3u);

  // A dialog closed any other way adds nothing.
  page.addUserButton()->click();
  dialog = opened<AddUserDialog>();
  ASSERT_NE(dialog, nullptr);
  QTest::keyClicks(dialog->nameBox(), QStringLiteral("dave"));
  dialog->reject();
  QApplication::processEvents();
  EXPECT_EQ(page.accounts().size(), 3u);
}

TEST_F(UsersPageTest, AUserAddedToAnEmptyListIsNotSelected) {
  // With no users, no row is current when the page opens.
  accounts().replaceAccounts({});
  UsersPage page(backend());
  page.addUser("erin");
  EXPECT_EQ(page.userNames()->rowCount(), 1);
  // The new user is listed but not made current, so the boxes stay empty until the row is
  // selected.
  EXPECT_FALSE(page.users()->currentIndex().isValid());
  EXPECT_TRUE(page.password()->text().isEmpty());
  EXPECT_TRUE(page.timeout()->text().isEmpty());
  selectRow(page.users(), 0);
  EXPECT_EQ(page.timeout()->text(), QStringLiteral("300"));
}

TEST_F(UsersPageTest, DeletingAUserAsksFirst) {
  UsersPage page(backend());
  // anna is the current row, so the question names her.
  page.deleteUserButton()->click();
  EXPECT_EQ(answer(QMessageBox::Cancel), "真的要删除用户 'anna'?");
  EXPECT_EQ(page.accounts().size(), 2u);
  page.deleteUserButton()->click();
  EXPECT_EQ(answer(QMessageBox::Ok), "真的要删除用户 'anna'?");
  ASSERT_EQ(page.accounts().size(), 1u);
  EXPECT_EQ(page.accounts()[0].name, "bob");
  EXPECT_EQ(page.userNames()->rowCount(), 1);
  // After the delete no row is current, and the last click depends on that.
  EXPECT_FALSE(page.users()->currentIndex().isValid());
  page.deleteUserButton()->click();  // nothing selected: no question
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(UsersPageTest, FoldersAreAddedOncePerNameAndDeletedOnConfirmation) {
  UsersPage page(backend());
  // The trailing slash is dropped from the stored path, and the docs folder is added as the second
  // folder.
  page.addFolder(QString::fromStdString(install_.path()) + QStringLiteral("/docs/"));
  ASSERT_EQ(page.accounts()[0].folders.size(), 2u);
  EXPECT_EQ(page.accounts()[0].folders[1].path, install_.path() + "/docs");
  EXPECT_EQ(page.folders()->rowCount(), 2);

  // /elsewhere/pub is refused although its full path is new. Its last part, pub, matches /srv/pub,
  // so folders are told apart by that name.
  page.addFolder(QStringLiteral("/elsewhere/pub"));
  QMessageBox* box = opened<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("目录已经存在!"));
  box->accept();
  EXPECT_EQ(page.accounts()[0].folders.size(), 2u);

  // Deleting asks about the selected folder and removes only that folder.
  selectRow(page.directories(), 0);
  page.deleteFolderButton()->click();
  EXPECT_EQ(answer(QMessageBox::Ok), "真的要删除目录 '/srv/pub'?");
  ASSERT_EQ(page.accounts()[0].folders.size(), 1u);
  EXPECT_EQ(page.accounts()[0].folders[0].path, install_.path() + "/docs");
}

TEST_F(UsersPageTest, TheFolderPickerGivesAnAbsoluteFolder) {
  UsersPage page(backend());
  // The button opens a picker that chooses folders only.
  page.addFolderButton()->click();
  auto* picker = opened<QFileDialog>();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->fileMode(), QFileDialog::Directory);
  picker->setDirectory(QString::fromStdString(install_.path()));
  picker->selectFile(QString::fromStdString(install_.path()));
  static_cast<QDialog*>(picker)->accept();  // the dialog's own accept, as its button does
  QApplication::processEvents();
  ASSERT_EQ(page.accounts()[0].folders.size(), 2u);
  // The picked folder is stored as its absolute path.
  EXPECT_EQ(page.accounts()[0].folders[1].path, install_.path());
}

TEST_F(UsersPageTest, PermissionBoxesEditTheSelectedFolderOnly) {
  UsersPage page(backend());
  // No folder selected: the boxes are clear and clicking changes nothing.
  page.permission(1)->click();
  EXPECT_FALSE(page.permission(1)->isChecked());
  EXPECT_EQ(page.accounts()[0].folders[0].permissions, kFileRead | kDirList);

  selectRow(page.directories(), 0);
  // Read and list, stored as kFileRead | kDirList, check boxes 0 and 5.
  const bool expected[8] = {true, false, false, false, false, true, false, false};
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_EQ(page.permission(bit)->isChecked(), expected[bit]) << bit;
  }
  page.permission(1)->click();  // write
  page.permission(7)->click();  // subfolders
  page.permission(0)->click();  // read off
  // The three clicks turn write and subfolders on and read off, leaving list set.
  EXPECT_EQ(page.accounts()[0].folders[0].permissions, kFileWrite | kDirList | kDirSubdirs);
  EXPECT_EQ(page.permission(1)->text(), QStringLiteral("写入"));
  EXPECT_EQ(page.permission(7)->text(), QStringLiteral("+子目录"));
}

TEST_F(UsersPageTest, TheSelectedFolderShowsItsQuotaAndUsageAndTakesANewQuota) {
  // A 123-byte file inside the share gives it usage to measure.
  std::ofstream(install_.file("held.bin"), std::ios::binary) << std::string(123, 'h');
  Account anna = accounts().snapshot()[0];
  AccountDirectory share{install_.path(), kFileRead | kFileWrite};
  share.quotaBytes = 1000;
  anna.directories.push_back(share);
  accounts().replaceAccounts({anna});
  // The usage is measured before the page is built, so the page can show it.
  core_->quotas().measureNow();
  UsersPage page(backend());
  EXPECT_FALSE(page.quotaBox()->quotaBytes()->isEnabled());  // no folder selected
  // Row 1 is the share added after /srv/pub.
  selectRow(page.directories(), 1);
  EXPECT_EQ(page.quotaBox()->quotaBytes()->text(), QStringLiteral("1000"));
  // A files quota of 0 shows as an empty box.
  EXPECT_TRUE(page.quotaBox()->quotaFiles()->text().isEmpty());
  EXPECT_TRUE(page.quotaBox()->usage()->text().contains(QStringLiteral("123")))
      << page.quotaBox()->usage()->text().toStdString();
  QTest::keyClicks(page.quotaBox()->quotaFiles(), QStringLiteral("7x"));  // digits only
  EXPECT_EQ(page.accounts()[0].folders[1].quotaFiles, 7u);
  // Only the selected folder's quota changes.
  EXPECT_EQ(page.accounts()[0].folders[0].quotaFiles, 0u);
  page.quotaBox()->quotaBytes()->clear();
  QTest::keyClicks(page.quotaBox()->quotaBytes(), QStringLiteral("0"));
  // Typing 0 stores a byte quota of zero.
  EXPECT_EQ(page.accounts()[0].folders[1].quotaBytes, 0u);
  // Selecting /srv/pub reloads the quota box from that folder.
  selectRow(page.directories(), 0);
  EXPECT_TRUE(page.quotaBox()->quotaFiles()->text().isEmpty());
  EXPECT_TRUE(page.quotaBox()->usage()->text().contains(QStringLiteral("0 = ")));
}

}  // namespace
}  // namespace vemo::test
