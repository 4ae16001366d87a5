// MainWindow: the window. A tab per page (status, statistics, users,
// settings, log) and Help / OK / Cancel / Apply. The users and settings pages edit copies;
// OK and Apply commit both copies and save both files, Cancel drops them.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <string>

#include "plugin/window_backend.h"

class QPushButton;
class QTabWidget;

namespace vemo {

class LogPage;
class SettingsPage;
class StatisticsPage;
class StatusPage;
class UsersPage;

class MainWindow : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(MainWindow)

 public:
  static constexpr char kCaption[] = "Vemo FTP Server";

  // Sets the bool setting `openFlagSetting` to Yes; it goes back to No when the window
  // closes.
  MainWindow(WindowBackend& backend, std::string openFlagSetting, QWidget* parent = nullptr);
  ~MainWindow() override;

  // OK and Apply: the users page's accounts and the settings page's settings become the
  // live ones ("Active" and "Stats" stay as they are live) and both files are saved.
  // False (after telling the user) when a file could not be written.
  bool commit();

  void accept() override;
  void done(int result) override;

  QTabWidget* tabs() const { return tabs_; }
  StatusPage* statusPage() const { return statusPage_; }
  StatisticsPage* statisticsPage() const { return statisticsPage_; }
  UsersPage* usersPage() const { return usersPage_; }
  SettingsPage* settingsPage() const { return settingsPage_; }
  LogPage* logPage() const { return logPage_; }
  QPushButton* helpButton() const { return helpButton_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QPushButton* applyButton() const { return applyButton_; }

 private:
  void markClosed();

  WindowBackend& backend_;
  const std::string openFlag_;
  bool closed_ = false;

  QTabWidget* tabs_ = nullptr;
  StatusPage* statusPage_ = nullptr;
  StatisticsPage* statisticsPage_ = nullptr;
  UsersPage* usersPage_ = nullptr;
  SettingsPage* settingsPage_ = nullptr;
  LogPage* logPage_ = nullptr;
  QPushButton* helpButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* applyButton_ = nullptr;
};

}  // namespace vemo
