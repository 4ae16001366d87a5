// The window: caption, tabs and buttons; the commit with its two untouchable settings;
// Apply then Cancel; OK and the open flag; a commit that cannot save.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/file_util.h"
#include "window/main_window.h"
#include "window/settings_page.h"
#include "window/statistics_page.h"
#include "window/window_fixture.h"

namespace vemo::test {
namespace {

// Tests MainWindow as a whole over a WindowFixture. The pages edit copies of the settings, and
// only Apply or OK commits them to the live store and saves VemoFTP.ini and VemoFTP.accounts.
// kSettingWindowOpen is set while a window is open; Cancel, a successful OK and reject clear it.
// The server's active state and the statistics period can change elsewhere while the window is
// open, and a commit must keep those live values rather than the window's older copy. A save that
// fails, or a value the server cannot use, opens a message box and leaves the window open.
// openWindow installs a help hook that counts calls before building and showing the window, and
// typeInto replaces a box's whole text by typing.
class MainWindowTest : public WindowFixture {
 protected:
  std::unique_ptr<MainWindow> openWindow() {
    // Counts Help clicks; the hook is set before the window is built.
    hooks_.openDocumentation = [this] { ++helpOpened_; };
    auto window = std::make_unique<MainWindow>(backend(), kSettingWindowOpen);
    window->show();
    return window;
  }
  static void typeInto(QLineEdit* box, const QString& text) {
    // Selecting everything first makes the typed keys replace the text rather than add to it.
    box->selectAll();
    QTest::keyClicks(box, text);
  }

  int helpOpened_ = 0;
};

TEST_F(MainWindowTest, ShowsCaptionTabsAndButtonsInOrder) {
  auto window = openWindow();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Vemo FTP Server"));
  const QStringList labels = {QStringLiteral("信息"), QStringLiteral("统计数字"),
                              QStringLiteral("用户"), QStringLiteral("设置"),
                              QStringLiteral("...")};
  // Five tabs, each with an icon, and the first is current when the window opens.
  ASSERT_EQ(window->tabs()->count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(window->tabs()->tabText(i), labels[i]);
    EXPECT_FALSE(window->tabs()->tabIcon(i).isNull()) << i;
  }
  EXPECT_EQ(window->tabs()->currentIndex(), 0);
  EXPECT_EQ(window->helpButton()->text(), QStringLiteral("帮助"));
  EXPECT_EQ(window->okButton()->text(), QStringLiteral("确定"));
  EXPECT_EQ(window->cancelButton()->text(), QStringLiteral("取消"));
  EXPECT_EQ(window->applyButton()->text(), QStringLiteral("应用"));
  EXPECT_TRUE(window->okButton()->isDefault());
  // Help sits left of the three others, which keep their order.
  EXPECT_LT(window->helpButton()->x(), window->okButton()->x());
  EXPECT_LT(window->okButton()->x(), window->cancelButton()->x());
  EXPECT_LT(window->cancelButton()->x(), window->applyButton()->x());

  window->helpButton()->click();
  EXPECT_EQ(helpOpened_, 1);
}

TEST_F(MainWindowTest, TheOpenFlagFollowsTheWindow) {
  auto window = openWindow();
  EXPECT_TRUE(settings().GetBool(kSettingWindowOpen));
  window->cancelButton()->click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(settings().GetBool(kSettingWindowOpen));
}

TEST_F(MainWindowTest, ApplySavesBothFilesAndKeepsActiveAndStatsAsTheyAreLive) {
  auto window = openWindow();
  // At this point the port changes only in the page's copy.
  typeInto(window->settingsPage()->port(), QStringLiteral("2121"));
  // Elsewhere meanwhile: the server was started, the period changed.
  settings().SetBool(kSettingServerActive, true, true);
  settings().SetInt(kSettingStatisticsPeriod, 3, true);
  // Apply must commit the typed port and keep the active flag and period set meanwhile, both in
  // the store and in the saved ini.
  window->applyButton()->click();

  EXPECT_EQ(settings().GetInt(kSettingPort), 2121);
  EXPECT_TRUE(settings().GetBool(kSettingServerActive));
  EXPECT_EQ(settings().GetInt(kSettingStatisticsPeriod), 3);
  const std::string ini = fileText("VemoFTP.ini");
  // The ini holds key = value lines ending in CRLF.
  EXPECT_NE(ini.find("Port = 2121\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Active = Yes\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Stats = 3\r\n"), std::string::npos) << ini;
  EXPECT_FALSE(fileText("VemoFTP.accounts").empty());
  EXPECT_TRUE(window->isVisible());  // Apply keeps the window open
}

TEST_F(MainWindowTest, ACommitNeverUndoesAnActiveChangeMadeWhileItRuns) {
  auto window = openWindow();
  typeInto(window->settingsPage()->maxUsers(), QStringLiteral("7"));
  std::atomic<bool> done{false};
  // Toggles the active flag 2000 times while the test keeps clicking Apply, then sets it true
  // last; a commit that wrote back a stale copy could leave it false.
  std::thread flipper([this, &done] {
    for (int i = 0; i < 2000; ++i) {
      settings().SetBool(kSettingServerActive, i % 2 == 0, true);
    }
    settings().SetBool(kSettingServerActive, true, true);  // the last word
    done = true;
  });
  while (!done) {
    window->applyButton()->click();
  }
  flipper.join();
  // A last Apply after the flipper has finished: the active flag must still be true and the max
  // users edit committed.
  window->applyButton()->click();
  EXPECT_TRUE(settings().GetBool(kSettingServerActive));
  EXPECT_EQ(settings().GetInt(kSettingMaxUsers), 7);
}

TEST_F(MainWindowTest, CancelAfterApplyKeepsWhatApplySaved) {
  auto window = openWindow();
  typeInto(window->settingsPage()->port(), QStringLiteral("2121"));
  window->applyButton()->click();
  typeInto(window->settingsPage()->port(), QStringLiteral("2222"));
  // Cancel drops only the 2222 edit; 2121 was already committed and saved by Apply, and the open
  // flag is cleared.
  window->cancelButton()->click();

  EXPECT_EQ(settings().GetInt(kSettingPort), 2121);
  EXPECT_NE(fileText("VemoFTP.ini").find("Port = 2121\r\n"), std::string::npos);
  EXPECT_FALSE(settings().GetBool(kSettingWindowOpen));
}

TEST_F(MainWindowTest, OkCommitsAndClosesCancelDropsTheCopies) {
  auto window = openWindow();
  typeInto(window->settingsPage()->port(), QStringLiteral("2121"));
  window->okButton()->click();
  EXPECT_FALSE(window->isVisible());
  // OK closes the window with the Accepted result.
  EXPECT_EQ(window->result(), QDialog::Accepted);
  EXPECT_EQ(settings().GetInt(kSettingPort), 2121);

  auto second = openWindow();
  // A new window starts from the committed value.
  EXPECT_EQ(second->settingsPage()->port()->text(), QStringLiteral("2121"));
  typeInto(second->settingsPage()->port(), QStringLiteral("2323"));
  second->reject();  // the close request acts as Cancel
  EXPECT_EQ(settings().GetInt(kSettingPort), 2121);
}

TEST_F(MainWindowTest, ClosingStoresTheChosenPeriod) {
  auto window = openWindow();
  window->statisticsPage()->period()->setCurrentIndex(2);
  // Index 2 is stored as the period even though the window is cancelled.
  window->cancelButton()->click();
  EXPECT_EQ(settings().GetInt(kSettingStatisticsPeriod), 2);
}

TEST_F(MainWindowTest, OkThatCannotSaveSaysSoAndStaysOpen) {
  auto window = openWindow();
  settings().SetString(kSettingInstallPath, install_.file("missing/folder"), false);
  typeInto(window->settingsPage()->port(), QStringLiteral("2121"));
  // The install path points at a folder that does not exist, so OK cannot save VemoFTP.ini. It
  // opens a box naming the file, and the window and its open flag stay as they were.
  window->okButton()->click();
  QMessageBox* box = opened<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().contains(QStringLiteral("VemoFTP.ini"))) << box->text().toStdString();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(settings().GetBool(kSettingWindowOpen));
}

TEST_F(MainWindowTest, AValueTheServerCannotUseIsRefusedAndNothingIsCommitted) {
  // The ini's bytes before the attempt, if any, so the test can show that nothing was written.
  const std::string file = install_.file("VemoFTP.ini");
  const bool hadFile = std::filesystem::exists(file);
  const std::string before = hadFile ? readFileFrom(file, 0) : "";
  const std::int32_t port = settings().GetInt(kSettingPort);
  auto window = openWindow();
  // 70000 is past 65535, so the whole commit is refused, including the valid max users edit made
  // with it.
  typeInto(window->settingsPage()->port(), QStringLiteral("70000"));
  typeInto(window->settingsPage()->maxUsers(), QStringLiteral("9"));
  window->okButton()->click();
  QMessageBox* box = opened<QMessageBox>();
  ASSERT_NE(box, nullptr);
  // The box is told apart from other message boxes by its object name.
  EXPECT_EQ(box->objectName(), QStringLiteral("invalidSettingsBox"));
  EXPECT_TRUE(box->text().contains(QStringLiteral("Port must be a port from 1 to 65535")))
      << box->text().toStdString();
  EXPECT_TRUE(window->isVisible());
  // Not the port, and not the other change made with it either.
  EXPECT_EQ(settings().GetInt(kSettingPort), port);
  EXPECT_NE(settings().GetInt(kSettingMaxUsers), 9);
  EXPECT_EQ(std::filesystem::exists(file), hadFile);
  if (hadFile) {
    EXPECT_EQ(readFileFrom(file, 0), before);
  }
}

}  // namespace
}  // namespace vemo::test
