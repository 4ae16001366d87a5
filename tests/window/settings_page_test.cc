// The settings page: its copy, the auto-ban trio, the log file, the messages, and the
// live blacklist with its add dialog.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "accounts/account_list.h"
#include "window/add_ban_dialog.h"
#include "window/main_window.h"
#include "window/settings_page.h"
#include "window/window_fixture.h"

namespace vemo::test {
namespace {

// Tests SettingsPage. The page edits a copy of the settings (settingsCopy) and leaves the live
// store alone until MainWindow commits; bans are the exception and go straight into accounts().
// copiedInt, copiedString and copiedBool look a setting up by name in that copy and return -1,
// "(missing)" or false when it is absent. shownBans reads the blacklist widget's rows. Cases cover
// the auto-ban checkbox with its three number boxes, boxes writing to the copy as they change,
// byte limits on the messages and the log path, and adding, refreshing and deleting bans.
class SettingsPageTest : public WindowFixture {
 protected:
  std::int32_t copiedInt(const SettingsPage& page, const std::string& name) {
    for (const SettingCopy& setting : page.settingsCopy()) {
      if (setting.name == name) {
        return setting.intValue;
      }
    }
    return -1;
  }
  std::string copiedString(const SettingsPage& page, const std::string& name) {
    for (const SettingCopy& setting : page.settingsCopy()) {
      if (setting.name == name) {
        return setting.stringValue;
      }
    }
    return "(missing)";
  }
  bool copiedBool(const SettingsPage& page, const std::string& name) {
    for (const SettingCopy& setting : page.settingsCopy()) {
      if (setting.name == name) {
        return setting.boolValue;
      }
    }
    return false;
  }
  QStringList shownBans(SettingsPage& page) {
    QStringList bans;
    for (int i = 0; i < page.blacklist()->count(); ++i) {
      bans << page.blacklist()->item(i)->text();
    }
    return bans;
  }
};

TEST_F(SettingsPageTest, TheAutoBanBoxFillsInItsOwnValuesEveryTime) {
  struct Case {
    bool storedOn;
    const char* shown[3];  // what the three boxes show when the page opens
  };
  // When auto-ban is stored on, the boxes show the stored 7, 8 and 9. When it is stored off, they
  // open empty and disabled whatever numbers were stored.
  const Case cases[] = {{true, {"7", "8", "9"}}, {false, {"", "", ""}}};
  for (const Case& c : cases) {
    settings().SetBool(kSettingAutoBan, c.storedOn, true);
    settings().SetInt(kSettingAutoBanAttempts, 7, true);
    settings().SetInt(kSettingAutoBanSpan, 8, true);
    settings().SetInt(kSettingAutoBanDuration, 9, true);
    SettingsPage page(backend());
    QLineEdit* const boxes[3] = {page.attempts(), page.span(), page.duration()};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(boxes[i]->text(), QString::fromLatin1(c.shown[i])) << c.storedOn << i;
      EXPECT_EQ(boxes[i]->isEnabled(), c.storedOn);
    }
    if (c.storedOn) {
      // Turning it off clears and disables the boxes and writes false and three zeros into the
      // copy.
      page.autoBan()->click();  // off
      for (QLineEdit* box : boxes) {
        EXPECT_TRUE(box->text().isEmpty());
        EXPECT_FALSE(box->isEnabled());
      }
      EXPECT_FALSE(copiedBool(page, kSettingAutoBan));
      EXPECT_EQ(copiedInt(page, kSettingAutoBanAttempts), 0);
      EXPECT_EQ(copiedInt(page, kSettingAutoBanSpan), 0);
      EXPECT_EQ(copiedInt(page, kSettingAutoBanDuration), 0);
    }
    // Turning it on fills in 5, 30 and 15 rather than the stored values. This runs in both cases,
    // after the off click in the first.
    page.autoBan()->click();  // on: 5, 30, 15 whatever was stored before
    EXPECT_EQ(page.attempts()->text(), QStringLiteral("5"));
    EXPECT_EQ(page.span()->text(), QStringLiteral("30"));
    EXPECT_EQ(page.duration()->text(), QStringLiteral("15"));
    EXPECT_TRUE(copiedBool(page, kSettingAutoBan));
    EXPECT_EQ(copiedInt(page, kSettingAutoBanAttempts), 5);
    EXPECT_EQ(copiedInt(page, kSettingAutoBanSpan), 30);
    EXPECT_EQ(copiedInt(page, kSettingAutoBanDuration), 15);
    // The live store is untouched until a commit.
    EXPECT_EQ(settings().GetInt(kSettingAutoBanAttempts), 7);
  }
}

TEST_F(SettingsPageTest, UntickingAutoBanAndOkStoresZeros) {
  settings().SetBool(kSettingAutoBan, true, true);
  settings().SetInt(kSettingAutoBanAttempts, 3, true);
  // A full window is used because its OK commits and writes the ini.
  MainWindow window(backend(), kSettingWindowOpen);
  window.settingsPage()->autoBan()->click();
  window.okButton()->click();
  // With auto-ban unticked, OK stores zeros for all three numbers as well as the flag.
  const std::string ini = fileText("VemoFTP.ini");
  for (const char* line :
       {"AutoBan = No\r\n", "Attempts = 0\r\n", "Span = 0\r\n", "Duration = 0\r\n"}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
  }
}

TEST_F(SettingsPageTest, BoxesWriteTheCopyAtOnce) {
  SettingsPage page(backend());
  // The page opens showing the store's port, 0 here.
  EXPECT_EQ(page.port()->text(), QStringLiteral("0"));
  page.port()->selectAll();
  QTest::keyClicks(page.port(), QStringLiteral("2121"));
  page.maxDown()->selectAll();
  // An emptied box reads as 0 in the copy.
  QTest::keyClick(page.maxDown(), Qt::Key_Delete);
  page.logEnabled()->click();
  page.greeting()->setFocus();
  QTest::keyClicks(page.greeting(), QStringLiteral("Welcome"));
  // Return in the greeting makes a line break, which the copy holds as CRLF before the second,
  // non-ASCII line.
  QTest::keyClick(page.greeting(), Qt::Key_Return);
  typeText(page.greeting(), QStringLiteral("欢迎"));
  EXPECT_EQ(copiedInt(page, kSettingPort), 2121);
  EXPECT_EQ(copiedInt(page, kSettingMaxDown), 0);
  EXPECT_FALSE(copiedBool(page, kSettingTextLogEnabled));
  EXPECT_EQ(copiedString(page, kSettingGreeting), "Welcome\r\n欢迎");
  // The live port is still 0, since editing touches only the copy.
  EXPECT_EQ(settings().GetInt(kSettingPort), 0);

  // Stored line ends show as lines, and come back unchanged.
  settings().SetString(kSettingGoodbye, "See you\r\nsoon", true);
  SettingsPage again(backend());
  // A stored CRLF shows as a plain line break in the box.
  EXPECT_EQ(again.bye()->toPlainText(), QStringLiteral("See you\nsoon"));
}

TEST_F(SettingsPageTest, MessagesAndTheLogPathKeepTheirByteLimits) {
  SettingsPage page(backend());
  // 1100 characters are cut to 1023 bytes, both in the copy and in the box itself.
  page.greeting()->setPlainText(QString(1100, QLatin1Char('g')));
  EXPECT_EQ(copiedString(page, kSettingGreeting).size(), 1023u);
  EXPECT_EQ(page.greeting()->toPlainText().size(), 1023);
  page.setLogPath(QStringLiteral("/var/log/") + QString(300, QChar(0x65e5)));  // 日
  const std::string path = copiedString(page, kSettingLogPath);
  EXPECT_LE(path.size(), 255u);
  // The prefix /var/log/ is 9 bytes and each character after it is 3 bytes, so a cut to at most
  // 255 bytes keeps 82 whole characters: 9 + 3 × 82 = 255.
  EXPECT_EQ((path.size() - 9) % 3, 0u);  // whole characters only
}

TEST_F(SettingsPageTest, NothingAndDuplicatesAreNotBanned) {
  SettingsPage page(backend());
  struct Case {
    const char* address;
    std::size_t bansAfter;
  };
  const Case cases[] = {{"", 0}, {"0.0.0.0", 0}, {"10.0.0.1", 1}, {"10.0.0.1", 1}, {"10.0.0.2", 2}};
  for (const Case& c : cases) {
    page.addBan(c.address);
    EXPECT_EQ(accounts().banList().size(), c.bansAfter) << c.address;
    EXPECT_EQ(page.blacklist()->count(), static_cast<int>(c.bansAfter)) << c.address;
  }
}

TEST_F(SettingsPageTest, TheAddDialogGivesADottedQuad) {
  SettingsPage page(backend());
  page.addBanButton()->click();
  auto* dialog = opened<AddBanDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("添加禁止IP"));
  EXPECT_EQ(dialog->address(), "0.0.0.0");
  // Each octet box takes three digits at most, so 1929 leaves 192. 300 is over the octet range, so
  // its last digit is refused and 30 remains.
  QTest::keyClicks(dialog->field()->octet(0), QStringLiteral("1929"));  // three digits at most
  QTest::keyClicks(dialog->field()->octet(1), QStringLiteral("9"));
  QTest::keyClicks(dialog->field()->octet(2), QStringLiteral("300"));  // 300 is refused
  EXPECT_EQ(dialog->address(), "192.9.30.0");
  dialog->accept();
  QApplication::processEvents();
  // The ban list is checked after pending events have been processed.
  EXPECT_EQ(accounts().banList(), std::vector<std::string>{"192.9.30.0"});

  page.addBanButton()->click();  // left blank: nothing
  dialog = opened<AddBanDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->accept();
  QApplication::processEvents();
  EXPECT_EQ(accounts().banList().size(), 1u);
}

TEST_F(SettingsPageTest, TheListFollowsTheLiveBlacklistEvenAtTheSameLength) {
  SettingsPage page(backend());
  accounts().addBan("1.1.1.1");  // the status page or the auto-ban, meanwhile
  // The page reads the live list on refresh, and replacing one entry with another, leaving the
  // count unchanged, still updates the rows.
  page.refreshBlacklist();
  EXPECT_EQ(shownBans(page), QStringList{"1.1.1.1"});
  accounts().removeBan("1.1.1.1");
  accounts().addBan("2.2.2.2");
  page.refreshBlacklist();
  EXPECT_EQ(shownBans(page), QStringList{"2.2.2.2"});
}

TEST_F(SettingsPageTest, DeletingABanAsksFirst) {
  accounts().addBan("3.3.3.3");
  accounts().addBan("4.4.4.4");
  SettingsPage page(backend());
  // With no row selected, Delete opens no box.
  page.deleteBanButton()->click();  // nothing selected
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  page.blacklist()->setCurrentRow(1);
  page.deleteBanButton()->click();
  EXPECT_EQ(answer(QMessageBox::Ok), "真的要删除禁止列表中的IP 4.4.4.4?");
  EXPECT_EQ(accounts().banList(), std::vector<std::string>{"3.3.3.3"});
  EXPECT_EQ(shownBans(page), QStringList{"3.3.3.3"});
}

}  // namespace
}  // namespace vemo::test
