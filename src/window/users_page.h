// UsersPage ("用户"): edits a copy of the account list. Every edit goes into the copy at
// once, control by control; OK or Apply of the window hands the copy to the server.
#pragma once

#include <QCoreApplication>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/window_backend.h"
#include "window/item_models.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;

namespace vemo {

class FolderQuotaBox;

class UsersPage : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(UsersPage)

 public:
  static constexpr std::size_t kMaxPasswordBytes = 255;
  // An address list of 256 IPv6 blocks fits.
  static constexpr std::size_t kMaxAddressRulesBytes = 12288;

  explicit UsersPage(WindowBackend& backend, QWidget* parent = nullptr);

  // The working copy, as the commit takes it.
  const std::vector<AccountCopy>& accounts() const { return accounts_; }

  // Adds a user as the add-user dialog's "确定" does (the dialog's answer).
  void addUser(const std::string& name);
  // Adds a folder to the selected user as the folder picker's answer does.
  void addFolder(const QString& path);

  // The copy's user names, and the selected user's folders.
  QListView* users() const { return users_; }
  TextListModel* userNames() const { return userNames_; }
  QPushButton* addUserButton() const { return addUserButton_; }
  QPushButton* deleteUserButton() const { return deleteUserButton_; }
  QLineEdit* password() const { return password_; }
  QToolButton* showPassword() const { return showPassword_; }
  QCheckBox* noPassword() const { return noPassword_; }
  QLineEdit* downloaded() const { return downloaded_; }
  QLineEdit* uploaded() const { return uploaded_; }
  QCheckBox* ratioEnabled() const { return ratioEnabled_; }
  QLineEdit* ratio() const { return ratio_; }
  QLineEdit* maxDownload() const { return maxDownload_; }
  QLineEdit* maxUpload() const { return maxUpload_; }
  QLineEdit* maxLogins() const { return maxLogins_; }
  QLineEdit* maxLoginsPerIp() const { return maxLoginsPerIp_; }
  QLineEdit* timeout() const { return timeout_; }
  QLineEdit* allowedAddresses() const { return allowedAddresses_; }
  QLineEdit* deniedAddresses() const { return deniedAddresses_; }
  QListView* directories() const { return directories_; }
  TextListModel* folders() const { return folders_; }
  QPushButton* addFolderButton() const { return addFolderButton_; }
  QPushButton* deleteFolderButton() const { return deleteFolderButton_; }
  // The eight permission boxes in bit order (read, write, delete, append, create, list,
  // remove, subfolders).
  QCheckBox* permission(int bit) const { return permissions_[bit]; }
  // The selected folder's quota and usage.
  FolderQuotaBox* quotaBox() const { return quotaBox_; }

 private:
  AccountCopy* selectedAccount();
  FolderCopy* selectedDirectory();
  void fillUsers();
  void fillControls();
  void fillDirectories();
  void showPermissions();
  void bindNumber(QLineEdit* box, std::int32_t AccountCopy::*field);
  void bindText(QLineEdit* box, std::string AccountCopy::*field);
  void passwordEdited(const QString& text);
  void noPasswordClicked(bool checked);
  void ratioClicked(bool checked);
  void permissionClicked(int bit, bool checked);
  void askAddUser();
  void askDeleteUser();
  void chooseFolder();
  void askDeleteFolder();

  WindowBackend& backend_;
  std::vector<AccountCopy> accounts_;

  TextListModel* userNames_ = nullptr;
  QListView* users_ = nullptr;
  QPushButton* addUserButton_ = nullptr;
  QPushButton* deleteUserButton_ = nullptr;
  QLineEdit* password_ = nullptr;
  QToolButton* showPassword_ = nullptr;
  QCheckBox* noPassword_ = nullptr;
  QLineEdit* downloaded_ = nullptr;
  QLineEdit* uploaded_ = nullptr;
  QCheckBox* ratioEnabled_ = nullptr;
  QLineEdit* ratio_ = nullptr;
  QLineEdit* maxDownload_ = nullptr;
  QLineEdit* maxUpload_ = nullptr;
  QLineEdit* maxLogins_ = nullptr;
  QLineEdit* maxLoginsPerIp_ = nullptr;
  QLineEdit* timeout_ = nullptr;
  QLineEdit* allowedAddresses_ = nullptr;
  QLineEdit* deniedAddresses_ = nullptr;
  TextListModel* folders_ = nullptr;
  QListView* directories_ = nullptr;
  QPushButton* addFolderButton_ = nullptr;
  QPushButton* deleteFolderButton_ = nullptr;
  QCheckBox* permissions_[8] = {};
  FolderQuotaBox* quotaBox_ = nullptr;
};

}  // namespace vemo
