// SettingsPage ("设置"): edits a copy of the settings (port, limits, logging, greeting and
// goodbye texts, auto-ban) and the live IP blacklist. The copy reaches the server on OK
// or Apply; blacklist changes take effect at once.
#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

#include "plugin/window_backend.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vemo {

class SettingsPage : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(SettingsPage)

 public:
  static constexpr std::size_t kMaxMessageBytes = 1023;
  static constexpr std::size_t kMaxLogPathBytes = 255;

  explicit SettingsPage(WindowBackend& backend, QWidget* parent = nullptr);

  // The working copy, as the commit takes it.
  const std::vector<SettingCopy>& settingsCopy() const { return copy_; }

  // The blacklist's once-a-second look: the list box follows the live list when they
  // differ.
  void refreshBlacklist();
  void stopRefresh() { timer_.stop(); }
  // Adds the address as the add dialog's "确定" does: empty and 0.0.0.0 add nothing.
  void addBan(const std::string& address);
  // The log file picker's answer.
  void setLogPath(const QString& path);

  QLineEdit* port() const { return port_; }
  QLineEdit* maxUsers() const { return maxUsers_; }
  QLineEdit* maxDown() const { return maxDown_; }
  QCheckBox* logEnabled() const { return logEnabled_; }
  QPlainTextEdit* greeting() const { return greeting_; }
  QPlainTextEdit* bye() const { return bye_; }
  QCheckBox* autoBan() const { return autoBan_; }
  QLineEdit* attempts() const { return attempts_; }
  QLineEdit* span() const { return span_; }
  QLineEdit* duration() const { return duration_; }
  QListWidget* blacklist() const { return blacklist_; }
  QPushButton* addBanButton() const { return addBanButton_; }
  QPushButton* deleteBanButton() const { return deleteBanButton_; }

 private:
  void bindNumber(QLineEdit* box, const char* name);
  void bindMessage(QPlainTextEdit* box, const char* name);
  void autoBanClicked(bool checked);
  void chooseLogFile();
  void askAddBan();
  void askDeleteBan();
  std::int32_t copiedInt(const char* name) const;
  bool copiedBool(const char* name) const;
  std::string copiedString(const char* name) const;

  void edit(SettingCopy setting);
  void setInt(const char* name, std::int32_t value);
  void setBool(const char* name, bool value);
  void setString(const char* name, const std::string& value);

  WindowBackend& backend_;
  std::vector<SettingCopy> copy_;
  std::vector<std::string> shownBans_;
  QTimer timer_;

  QLineEdit* port_ = nullptr;
  QLineEdit* maxUsers_ = nullptr;
  QLineEdit* maxDown_ = nullptr;
  QLineEdit* maxUp_ = nullptr;
  QCheckBox* logEnabled_ = nullptr;
  QLineEdit* logPath_ = nullptr;
  QPushButton* chooseLog_ = nullptr;
  QPlainTextEdit* greeting_ = nullptr;
  QPlainTextEdit* bye_ = nullptr;
  QCheckBox* autoBan_ = nullptr;
  QLineEdit* attempts_ = nullptr;
  QLineEdit* span_ = nullptr;
  QLineEdit* duration_ = nullptr;
  QListWidget* blacklist_ = nullptr;
  QPushButton* addBanButton_ = nullptr;
  QPushButton* deleteBanButton_ = nullptr;
};

}  // namespace vemo
