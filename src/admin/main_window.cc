// MainWindow: the tabs, the buttons and the commit.
#include "admin/main_window.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "accounts/accounts_file.h"
#include "admin/admin_icons.h"
#include "admin/log_page.h"
#include "admin/page_text.h"
#include "admin/settings_page.h"
#include "admin/statistics_page.h"
#include "admin/status_page.h"
#include "admin/users_page.h"
#include "config/setting_rules.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "core/admin_commit.h"
#include "core/server_core.h"

namespace vemo {

// The window edits copies only: each page works on its own copy of the settings or accounts, and
// nothing reaches the server until commit() runs from OK or Apply.
MainWindow::MainWindow(ServerCore& core, AdminWindowHooks hooks, std::string openFlagSetting,
                       QWidget* parent)
    : QDialog(parent),
      core_(core),
      hooks_(std::move(hooks)),
      openFlag_(std::move(openFlagSetting)) {
  // Flags the window as open in the settings; markClosed() sets the same flag back to false, so
  // the flag follows the window's whole life.
  core_.settings().SetBool(openFlag_.c_str(), true, false);
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QString::fromUtf8(kCaption));
  setWindowRole(QStringLiteral("vemo-ftp-server-admin"));  // for window managers and tests
  setWindowIcon(applicationIcon());

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("tabs"));
  tabs_->setIconSize(QSize(32, 32));
  // The pages are made without a parent; addTab() reparents each one to the tab widget, which
  // deletes them along with the window.
  statusPage_ = new StatusPage(core_, hooks_);
  statisticsPage_ = new StatisticsPage(core_);
  usersPage_ = new UsersPage(core_);
  settingsPage_ = new SettingsPage(core_);
  logPage_ = new LogPage(core_);
  tabs_->addTab(statusPage_, tabIcon(0), QStringLiteral("信息"));
  tabs_->addTab(statisticsPage_, tabIcon(1), QStringLiteral("统计数字"));
  tabs_->addTab(usersPage_, tabIcon(2), QStringLiteral("用户"));
  tabs_->addTab(settingsPage_, tabIcon(3), QStringLiteral("设置"));
  tabs_->addTab(logPage_, tabIcon(4), QStringLiteral("..."));
  tabs_->setCurrentIndex(0);

  helpButton_ = new QPushButton(QStringLiteral("帮助"), this);
  okButton_ = new QPushButton(QStringLiteral("确定"), this);
  cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
  applyButton_ = new QPushButton(QStringLiteral("应用"), this);
  helpButton_->setObjectName(QStringLiteral("helpButton"));
  okButton_->setObjectName(QStringLiteral("okButton"));
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  applyButton_->setObjectName(QStringLiteral("applyButton"));
  // As the default button, OK is what Enter presses, so Enter in a box commits and closes through
  // accept().
  okButton_->setDefault(true);
  connect(helpButton_, &QPushButton::clicked, this, [this] {
    if (hooks_.openDocumentation) {
      hooks_.openDocumentation();
    }
  });
  connect(okButton_, &QPushButton::clicked, this, &MainWindow::accept);
  connect(cancelButton_, &QPushButton::clicked, this, &MainWindow::reject);
  // Apply commits and leaves the window open; its result is dropped, because a failed commit shows
  // its own message box.
  connect(applyButton_, &QPushButton::clicked, this, [this] { commit(); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(helpButton_);
  buttons->addStretch(1);
  buttons->addWidget(okButton_);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(applyButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addLayout(buttons);
  // Tab moves as the widgets were made: the tab bar, the shown page, then the buttons.
}

// The guard in markClosed() makes this a no-op when done() has already closed the window.
MainWindow::~MainWindow() {
  markClosed();
}

// Every problem is gathered before anything is written, so a refused value in one field stops the
// whole commit; the failure boxes are opened non-modally and delete themselves, so this returns
// false at once.
bool MainWindow::commit() {
  // The same rules as every other way in: a refused value changes nothing.
  std::string refused;
  for (const SettingProblem& problem :
       settingChangeProblems(core_.settings().Snapshot(), settingsPage_->settingsCopy())) {
    // Problems are joined by line breaks, with no break before the first: the problems "a" and "b"
    // give "a\nb".
    refused += (refused.empty() ? "" : "\n") + problem.text;
  }
  for (const Account& account : usersPage_->accounts()) {
    for (const AccountDirectory& directory : account.directories) {
      if (const std::string problem = folderPathProblem(directory.path); !problem.empty()) {
        refused += (refused.empty() ? "" : "\n") + account.name + ": " + problem;
      }
    }
  }
  if (!refused.empty()) {
    auto* box =
        new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kCaption),
                        QStringLiteral("设置无效:\n") + toQt(refused), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("invalidSettingsBox"));
    box->open();
    return false;
  }
  std::vector<std::string> unsaved;
  // The same page copies that were checked are handed on; on failure `unsaved` holds the paths
  // that could not be written.
  if (!commitAdminChanges(core_, usersPage_->accounts(), settingsPage_->settingsCopy(), {},
                          &unsaved)) {
    std::string failed;
    for (const std::string& path : unsaved) {
      failed += (failed.empty() ? "" : "\n") + path;
    }
    auto* box =
        new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kCaption),
                        QStringLiteral("无法写入文件:\n") + toQt(failed), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("saveFailedBox"));
    box->open();
    return false;
  }
  return true;
}

void MainWindow::accept() {
  if (!commit()) {
    return;  // stays open with the message, so the change is not lost from view
  }
  QDialog::accept();
}

// Every way of closing passes through here (OK, Cancel, Escape, the close box), so the pages are
// stopped and the flag is cleared whichever way is used.
void MainWindow::done(int result) {
  QDialog::done(result);
  markClosed();
}

// Runs only once: it stops the refresh of the status, statistics, settings and log pages, then
// clears the open flag set in the constructor.
void MainWindow::markClosed() {
  if (closed_) {
    return;
  }
  closed_ = true;
  statusPage_->stopRefresh();
  statisticsPage_->stopRefresh();  // stores the chosen period in "Stats"
  settingsPage_->stopRefresh();
  logPage_->stopRefresh();
  core_.settings().SetBool(openFlag_.c_str(), false, false);
}

}  // namespace vemo
