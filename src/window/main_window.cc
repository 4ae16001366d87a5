// MainWindow: the tabs, the buttons and the commit.
#include "window/main_window.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "window/log_page.h"
#include "window/page_text.h"
#include "window/settings_page.h"
#include "window/statistics_page.h"
#include "window/status_page.h"
#include "window/users_page.h"
#include "window/window_icons.h"

namespace vemo {

MainWindow::MainWindow(WindowBackend& backend, std::string openFlagSetting, QWidget* parent)
    : QDialog(parent), backend_(backend), openFlag_(std::move(openFlagSetting)) {
  // The open flag is set before anything else is built, and markClosed clears it; together they
  // bracket the window's life.
  backend_.setWindowFlag(openFlag_, true);
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QString::fromUtf8(kCaption));
  setWindowRole(QStringLiteral("vemo-ftp-server-admin"));  // for window managers and tests
  setWindowIcon(applicationIcon());

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("tabs"));
  tabs_->setIconSize(QSize(32, 32));
  // Pages are made without a parent. addTab reparents each one into the tab widget, which then
  // owns it.
  statusPage_ = new StatusPage(backend_);
  statisticsPage_ = new StatisticsPage(backend_);
  usersPage_ = new UsersPage(backend_);
  settingsPage_ = new SettingsPage(backend_);
  logPage_ = new LogPage(backend_);
  // Tabs 0–4 are added in the same order as the index passed to tabIcon.
  tabs_->addTab(statusPage_, tabIcon(0), tr("信息"));
  tabs_->addTab(statisticsPage_, tabIcon(1), tr("统计数字"));
  tabs_->addTab(usersPage_, tabIcon(2), tr("用户"));
  tabs_->addTab(settingsPage_, tabIcon(3), tr("设置"));
  tabs_->addTab(logPage_, tabIcon(4), QStringLiteral("..."));
  tabs_->setCurrentIndex(0);

  helpButton_ = new QPushButton(tr("帮助"), this);
  okButton_ = new QPushButton(tr("确定"), this);
  cancelButton_ = new QPushButton(tr("取消"), this);
  applyButton_ = new QPushButton(tr("应用"), this);
  helpButton_->setObjectName(QStringLiteral("helpButton"));
  okButton_->setObjectName(QStringLiteral("okButton"));
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  applyButton_->setObjectName(QStringLiteral("applyButton"));
  // With OK as the default button, Enter triggers accept, which commits first.
  okButton_->setDefault(true);
  connect(helpButton_, &QPushButton::clicked, this, [this] { backend_.openDocumentation(); });
  connect(okButton_, &QPushButton::clicked, this, &MainWindow::accept);
  connect(cancelButton_, &QPushButton::clicked, this, &MainWindow::reject);
  // Apply commits without closing. The result is dropped because commit has already shown any
  // failure.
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

MainWindow::~MainWindow() {
  markClosed();
}

bool MainWindow::commit() {
  // Both edited copies go to the backend in one call, and the outcome picks one of three paths.
  const CommitOutcome outcome =
      backend_.commit(usersPage_->accounts(), settingsPage_->settingsCopy());
  // A refused commit shows the backend's reason in a warning box and keeps the window open.
  if (outcome.result == CommitOutcome::Result::kRefused) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kCaption),
                                tr("设置无效:\n") + toQt(outcome.refused), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("invalidSettingsBox"));
    box->open();
    return false;
  }
  if (outcome.result == CommitOutcome::Result::kNotSaved) {
    std::string failed;
    // Unsaved paths are joined one per line: "a" and "b" give "a\nb".
    for (const std::string& path : outcome.unsaved) {
      failed += (failed.empty() ? "" : "\n") + path;
    }
    // Both boxes open without a nested loop and delete themselves on close, so commit returns at
    // once.
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kCaption),
                                tr("无法写入文件:\n") + toQt(failed), QMessageBox::Ok, this);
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

void MainWindow::done(int result) {
  // The base done runs first and closes the dialog, then the pages stop. Reject and a successful
  // accept both pass through here.
  QDialog::done(result);
  markClosed();
}

void MainWindow::markClosed() {
  // closed_ makes this run once, whether it is reached from done or from the destructor.
  if (closed_) {
    return;
  }
  closed_ = true;
  statusPage_->stopRefresh();
  statisticsPage_->stopRefresh();  // stores the chosen period in "Stats"
  settingsPage_->stopRefresh();
  logPage_->stopRefresh();
  backend_.setWindowFlag(openFlag_, false);
}

}  // namespace vemo
