// The window in the administrator's language: with Language = en every text its pages,
// tabs, lists and boxes show is English (through the compiled translation); without it
// the window keeps its own Chinese texts.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QTreeView>

#include "plugin/local_texts.h"
#include "window/main_window.h"
#include "window/page_text.h"
#include "window/statistics_page.h"
#include "window/status_page.h"
#include "window/users_page.h"
#include "window/window_fixture.h"
#include "window/window_translation.h"

namespace vemo::test {
namespace {

// Every text the window shows in its widgets: labels, buttons, group titles, tabs, list
// choices and column headers.
QStringList shownTexts(const QWidget& window) {
  QStringList texts;
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    texts << label->text();
  }
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    texts << button->text();
  }
  for (const QGroupBox* group : window.findChildren<QGroupBox*>()) {
    texts << group->title();
  }
  for (const QTabWidget* tabs : window.findChildren<QTabWidget*>()) {
    for (int i = 0; i < tabs->count(); ++i) {
      texts << tabs->tabText(i);
    }
  }
  for (const QComboBox* list : window.findChildren<QComboBox*>()) {
    for (int i = 0; i < list->count(); ++i) {
      texts << list->itemText(i);
    }
  }
  for (const QTreeView* view : window.findChildren<QTreeView*>()) {
    for (int column = 0; column < view->model()->columnCount(); ++column) {
      texts << view->model()->headerData(column, Qt::Horizontal).toString();
    }
  }
  return texts;
}

bool hasChinese(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    return (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) ||
           (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF);
  });
}

class WindowLanguageTest : public WindowFixture {
 protected:
  // The window as the toolkit thread makes it for the backend's language.
  std::unique_ptr<MainWindow> openWindow(TextLanguage language) {
    hooks_.language = language;
    translation_ = installWindowTranslation(backend().language());
    auto window = std::make_unique<MainWindow>(backend(), kSettingWindowOpen);
    window->show();
    return window;
  }

  std::unique_ptr<QTranslator> translation_;  // removed from the application as it goes
};

TEST_F(WindowLanguageTest, EnglishOnEveryPage) {
  accounts().replaceAccounts({Account("anna")});
  auto window = openWindow(TextLanguage::kEnglish);
  ASSERT_TRUE(translation_) << "the compiled English translation did not load";

  const QStringList texts = shownTexts(*window);
  EXPECT_GT(texts.size(), 80);
  for (const QString& text : texts) {
    EXPECT_FALSE(hasChinese(text)) << text.toStdString();
  }
  const QStringList tabs = {QStringLiteral("Status"), QStringLiteral("Statistics"),
                            QStringLiteral("Users"), QStringLiteral("Settings"),
                            QStringLiteral("...")};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(window->tabs()->tabText(i), tabs[i]);
  }
  EXPECT_EQ(window->okButton()->text(), QStringLiteral("OK"));
  EXPECT_EQ(window->cancelButton()->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(window->statusPage()->statusText()->text(),
            QStringLiteral("The server is not running"));
  EXPECT_EQ(window->statisticsPage()->period()->itemText(1), QStringLiteral("Today"));
  // The two "删除" boxes are told apart: files are deleted, folders removed.
  EXPECT_EQ(window->usersPage()->permission(2)->text(), QStringLiteral("Delete"));
  EXPECT_EQ(window->usersPage()->permission(6)->text(), QStringLiteral("Remove"));

  // Texts made outside the widgets: durations, and the server side's words for the window.
  EXPECT_EQ(durationText(90061), "1 days 1 h 1 min 1s");
  std::vector<AccountCopy> copy = backend().accountsCopy();
  EXPECT_EQ(backend().addAccount(copy, "anna").message, "The user name already exists!");
}

TEST_F(WindowLanguageTest, ChineseByDefault) {
  auto window = openWindow(TextLanguage::kChinese);
  EXPECT_FALSE(translation_);
  EXPECT_EQ(backend().language(), "zh");
  EXPECT_EQ(window->tabs()->tabText(0), QStringLiteral("信息"));
  EXPECT_EQ(window->okButton()->text(), QStringLiteral("确定"));
  EXPECT_EQ(window->statusPage()->statusText()->text(), QStringLiteral("服务器不在运行"));
  EXPECT_EQ(window->usersPage()->permission(6)->text(), QStringLiteral("删除"));
  EXPECT_EQ(durationText(90061), "1 天 1时1分钟1s");
  std::vector<AccountCopy> copy = backend().accountsCopy();
  ASSERT_TRUE(backend().addAccount(copy, "anna").done);
  EXPECT_EQ(backend().addAccount(copy, "anna").message, "用户名已经存在!");
}

}  // namespace
}  // namespace vemo::test
