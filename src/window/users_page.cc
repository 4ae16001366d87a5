// UsersPage: the user list, the user's settings and folders with their rights.
#include "window/users_page.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "window/add_user_dialog.h"
#include "window/folder_quota_box.h"
#include "window/page_dialogs.h"
#include "window/page_text.h"
#include "window/window_icons.h"

namespace vemo {
namespace {

// The boxes in bit order: read, write, delete, append (files), create, list, remove,
// subfolders (folders).
constexpr std::uint32_t permissionBit(int bit) {
  // Turns a box index into its mask in FolderCopy::permissions: bit 0 (read) gives 1, bit 2
  // (delete) gives 4, bit 5 (list) gives 32.
  return 1u << bit;
}
// "删除" twice: deleting files, removing folders; the comment tells the two apart.
struct PermissionLabel {
  // The untranslated text handed to tr(); it must be the same literal the QT_TRANSLATE_NOOP3 entry
  // registered, or no translation is found.
  const char* source;
  // Passed as tr()'s disambiguation argument, so the two identical "删除" sources get separate
  // translations for files and folders.
  const char* comment;
};
// Indexed by bit, matching permissionBit(): entries 0 to 3 are the file rights and 4 to 7 the
// folder rights. Each QT_TRANSLATE_NOOP3 expands to a {source, comment} pair, which initializes
// one PermissionLabel.
constexpr PermissionLabel kPermissionLabels[8] = {
    QT_TRANSLATE_NOOP3("UsersPage", "读取", "file"),
    QT_TRANSLATE_NOOP3("UsersPage", "写入", "file"),
    QT_TRANSLATE_NOOP3("UsersPage", "删除", "file"),
    QT_TRANSLATE_NOOP3("UsersPage", "附加", "file"),
    QT_TRANSLATE_NOOP3("UsersPage", "创建", "folder"),
    QT_TRANSLATE_NOOP3("UsersPage", "列表", "folder"),
    QT_TRANSLATE_NOOP3("UsersPage", "删除", "folder"),
    QT_TRANSLATE_NOOP3("UsersPage", "+子目录", "folder")};

// Used for the downloaded and uploaded figures, which are only shown from the copy and never
// written back to it.
QLineEdit* readOnlyBox(QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setReadOnly(true);
  return box;
}

// Blocks the box's signals while it is set, so filling the controls from the copy emits no toggled
// or stateChanged. The handlers listen to clicked, which only a user click sends.
void setChecked(QCheckBox* box, bool checked) {
  const QSignalBlocker quiet(box);
  box->setChecked(checked);
}

}  // namespace

// Takes its own copy of the accounts when it is built and edits only that copy; the widgets are
// laid out first, then connected, then filled from the copy.
UsersPage::UsersPage(WindowBackend& backend, QWidget* parent)
    : QWidget(parent), backend_(backend), accounts_(backend.accountsCopy()) {
  setObjectName(QStringLiteral("usersPage"));

  // The user list gets no icon, unlike the folder list, which passes folderIcon().
  userNames_ = new TextListModel({}, this);
  users_ = new QListView(this);
  users_->setObjectName(QStringLiteral("userList"));
  users_->setModel(userNames_);
  addUserButton_ = new QPushButton(tr("添加用户"), this);
  deleteUserButton_ = new QPushButton(tr("删除用户"), this);
  addUserButton_->setObjectName(QStringLiteral("addUserButton"));
  deleteUserButton_->setObjectName(QStringLiteral("deleteUserButton"));
  auto* left = new QVBoxLayout;
  left->addWidget(users_, 1);
  auto* userButtons = new QHBoxLayout;
  userButtons->addWidget(addUserButton_);
  userButtons->addWidget(deleteUserButton_);
  left->addLayout(userButtons);

  auto* userGroup = new QGroupBox(tr("用户设置"), this);
  password_ = new QLineEdit(userGroup);
  password_->setObjectName(QStringLiteral("passwordBox"));
  password_->setEchoMode(QLineEdit::Password);
  showPassword_ = new QToolButton(userGroup);
  showPassword_->setObjectName(QStringLiteral("showPasswordButton"));
  showPassword_->setIcon(showPasswordIcon());
  showPassword_->setCheckable(true);
  noPassword_ = new QCheckBox(tr("不需要密码"), userGroup);
  downloaded_ = readOnlyBox(userGroup);
  uploaded_ = readOnlyBox(userGroup);
  ratioEnabled_ = new QCheckBox(tr("启用比例"), userGroup);
  ratio_ = newDigitsBox(userGroup);
  maxDownload_ = newDigitsBox(userGroup);
  maxUpload_ = newDigitsBox(userGroup);
  maxLogins_ = newDigitsBox(userGroup);
  maxLoginsPerIp_ = newDigitsBox(userGroup);
  timeout_ = newDigitsBox(userGroup);
  allowedAddresses_ = new QLineEdit(userGroup);
  allowedAddresses_->setObjectName(QStringLiteral("allowedAddressesBox"));
  deniedAddresses_ = new QLineEdit(userGroup);
  deniedAddresses_->setObjectName(QStringLiteral("deniedAddressesBox"));

  auto* grid = new QGridLayout(userGroup);
  // Grid row counter: each row's last widget is added with row++, so the next row starts below it.
  int row = 0;
  auto* passwordRow = new QHBoxLayout;
  passwordRow->addWidget(password_, 1);
  passwordRow->addWidget(showPassword_);
  grid->addWidget(new QLabel(tr("密码:"), userGroup), row, 0);
  grid->addLayout(passwordRow, row, 1, 1, 2);
  grid->addWidget(noPassword_, row++, 3);
  grid->addWidget(new QLabel(tr("已下载:"), userGroup), row, 0);
  grid->addWidget(downloaded_, row, 1, 1, 2);
  grid->addWidget(ratioEnabled_, row++, 3);
  grid->addWidget(new QLabel(tr("已上传:"), userGroup), row, 0);
  grid->addWidget(uploaded_, row, 1, 1, 2);
  auto* ratioRow = new QHBoxLayout;
  ratioRow->addWidget(ratio_);
  ratioRow->addWidget(new QLabel(QStringLiteral(": 1"), userGroup));
  grid->addLayout(ratioRow, row++, 3);
  // One limit row: label in column 0, box in column 1, an optional unit in column 2. tr(label)
  // finds a translation because each label passed below is marked with QT_TRANSLATE_NOOP in the
  // "UsersPage" context.
  const auto limitRow = [&](const char* label, QLineEdit* box, const char* unit) {
    grid->addWidget(new QLabel(tr(label), userGroup), row, 0);
    grid->addWidget(box, row, 1);
    if (unit != nullptr) {
      grid->addWidget(new QLabel(QString::fromUtf8(unit), userGroup), row, 2);
    }
    ++row;
  };
  limitRow(QT_TRANSLATE_NOOP("UsersPage", "最大下载比例:"), maxDownload_, "KB/s");
  limitRow(QT_TRANSLATE_NOOP("UsersPage", "最大上传比例:"), maxUpload_, "KB/s");
  limitRow(QT_TRANSLATE_NOOP("UsersPage", "最大连接数:"), maxLogins_, nullptr);
  limitRow(QT_TRANSLATE_NOOP("UsersPage", "最大连接用户数:"), maxLoginsPerIp_, nullptr);
  limitRow(QT_TRANSLATE_NOOP("UsersPage", "连接超时时间(秒):"), timeout_, nullptr);
  // Spans the last three limit rows. The password, downloaded and uploaded rows are 0 to 2 and the
  // five limits fill rows 3 to 7, leaving row at 8, so row - 3 = 5 starts at max logins and the
  // span of 3 covers rows 5, 6 and 7.
  grid->addWidget(new QLabel(tr("0 = 不限制."), userGroup), row - 3, 3, 3, 1);
  // Addresses and CIDR blocks separated by commas; a login from elsewhere is refused.
  grid->addWidget(new QLabel(tr("允许的地址:"), userGroup), row, 0);
  // Both address boxes span columns 1 to 3, past the unit and note columns.
  grid->addWidget(allowedAddresses_, row++, 1, 1, 3);
  grid->addWidget(new QLabel(tr("禁止的地址:"), userGroup), row, 0);
  grid->addWidget(deniedAddresses_, row++, 1, 1, 3);
  grid->setColumnStretch(1, 1);

  auto* folderGroup = new QGroupBox(tr("文件访问"), this);
  folders_ = new TextListModel(folderIcon(), this);
  directories_ = new QListView(folderGroup);
  directories_->setObjectName(QStringLiteral("directoryList"));
  directories_->setModel(folders_);
  directories_->setIconSize(QSize(16, 16));
  addFolderButton_ = new QPushButton(tr("添加目录"), folderGroup);
  deleteFolderButton_ = new QPushButton(tr("删除目录"), folderGroup);
  addFolderButton_->setObjectName(QStringLiteral("addFolderButton"));
  deleteFolderButton_->setObjectName(QStringLiteral("deleteFolderButton"));
  auto* rights = new QGridLayout;
  rights->addWidget(new QLabel(tr("文件权限:"), folderGroup), 0, 0);
  rights->addWidget(new QLabel(tr("目录权限:"), folderGroup), 0, 1);
  // Box bit goes to row 1 + bit % 4 and column bit / 4. For example, bit 6 (remove) lands in row
  // 3, column 1 under the folder heading. Each box listens to clicked, which user clicks emit and
  // setChecked() does not, and the lambda carries its bit.
  for (int bit = 0; bit < 8; ++bit) {
    permissions_[bit] = new QCheckBox(
        tr(kPermissionLabels[bit].source, kPermissionLabels[bit].comment), folderGroup);
    permissions_[bit]->setObjectName(QStringLiteral("permission%1").arg(bit));
    rights->addWidget(permissions_[bit], 1 + bit % 4, bit / 4);
    connect(permissions_[bit], &QCheckBox::clicked, this,
            [this, bit](bool checked) { permissionClicked(bit, checked); });
  }
  auto* folderButtons = new QHBoxLayout;
  folderButtons->addWidget(addFolderButton_);
  folderButtons->addWidget(deleteFolderButton_);
  folderButtons->addStretch(1);
  auto* folderLeft = new QVBoxLayout;
  folderLeft->addWidget(new QLabel(tr("目录:"), folderGroup));
  folderLeft->addWidget(directories_, 1);
  folderLeft->addLayout(folderButtons);
  // The quota box gets a callback that resolves the selected folder each time it is called.
  // showPermissions() calls quotaBox_->showFolder() whenever the folder selection changes.
  quotaBox_ = new FolderQuotaBox([this] { return selectedDirectory(); }, folderGroup);
  auto* rightsColumn = new QVBoxLayout;
  rightsColumn->addLayout(rights);
  rightsColumn->addWidget(quotaBox_);
  rightsColumn->addStretch(1);
  auto* folderLayout = new QHBoxLayout(folderGroup);
  folderLayout->addLayout(folderLeft, 1);
  folderLayout->addLayout(rightsColumn);

  auto* right = new QVBoxLayout;
  right->addWidget(userGroup);
  right->addWidget(folderGroup, 1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  // The user list and the settings side share the width 1 : 3.
  layout->addLayout(right, 3);

  // A new user selection refills every control and the folder list; a new folder selection only
  // refreshes the rights boxes and the quota box.
  connect(users_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { fillControls(); });
  connect(directories_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { showPermissions(); });
  connect(addUserButton_, &QPushButton::clicked, this, [this] { askAddUser(); });
  connect(deleteUserButton_, &QPushButton::clicked, this, [this] { askDeleteUser(); });
  connect(addFolderButton_, &QPushButton::clicked, this, [this] { chooseFolder(); });
  connect(deleteFolderButton_, &QPushButton::clicked, this, [this] { askDeleteFolder(); });
  // textEdited fires only on typing, not on setText(), so fillControls() writing the box does not
  // write back into the copy.
  connect(password_, &QLineEdit::textEdited, this,
          [this](const QString& text) { passwordEdited(text); });
  connect(showPassword_, &QToolButton::toggled, this, [this](bool shown) {
    password_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  });
  // clicked rather than toggled, for the same reason: setChecked() from fillControls() must not
  // run these handlers.
  connect(noPassword_, &QCheckBox::clicked, this,
          [this](bool checked) { noPasswordClicked(checked); });
  connect(ratioEnabled_, &QCheckBox::clicked, this,
          [this](bool checked) { ratioClicked(checked); });
  bindNumber(ratio_, &AccountCopy::ratio);
  bindNumber(maxDownload_, &AccountCopy::maxDownloadKBps);
  bindNumber(maxUpload_, &AccountCopy::maxUploadKBps);
  bindNumber(maxLogins_, &AccountCopy::maxLogins);
  bindNumber(maxLoginsPerIp_, &AccountCopy::maxLoginsPerIp);
  bindNumber(timeout_, &AccountCopy::timeoutSeconds);
  bindText(allowedAddresses_, &AccountCopy::allowedAddresses);
  bindText(deniedAddresses_, &AccountCopy::deniedAddresses);

  // fillUsers() leaves nothing selected; the first user is then made current. fillControls() is
  // also called directly so an empty account list still gets cleared controls.
  fillUsers();
  if (userNames_->rowCount() > 0) {
    users_->setCurrentIndex(userNames_->index(0));
  }
  fillControls();
}

// The list row is used directly as an index into accounts_, which holds because the rows are built
// from accounts_ in order. Returns null when there is no current index, when it is current but not
// selected (fillUsers clears only the selection), or when the row is out of range. The pointer
// points into accounts_ and is used at once, before the vector can change.
AccountCopy* UsersPage::selectedAccount() {
  const QModelIndex current = users_->currentIndex();
  const int row = current.row();
  if (!current.isValid() || !users_->selectionModel()->isSelected(current) || row < 0 ||
      static_cast<std::size_t>(row) >= accounts_.size()) {
    return nullptr;
  }
  return &accounts_[static_cast<std::size_t>(row)];
}

// Same rule one level down: the folder row indexes the selected account's folders, and there is no
// folder without a selected account.
FolderCopy* UsersPage::selectedDirectory() {
  AccountCopy* account = selectedAccount();
  const QModelIndex current = directories_->currentIndex();
  const int row = current.row();
  if (account == nullptr || !current.isValid() ||
      !directories_->selectionModel()->isSelected(current) || row < 0 ||
      static_cast<std::size_t>(row) >= account->folders.size()) {
    return nullptr;
  }
  return &account->folders[static_cast<std::size_t>(row)];
}

// Rebuilds the name list from accounts_ in order; every key is 0, since rows are found by
// position, not by key.
void UsersPage::fillUsers() {
  std::vector<TextListModel::Row> names;
  for (const AccountCopy& account : accounts_) {
    names.push_back({account.name, 0});
  }
  userNames_->setRows(std::move(names));
  users_->selectionModel()->clear();  // nothing selected (the callers fill the controls)
}

// With no user selected, every box is emptied and the password box stays enabled.
void UsersPage::fillControls() {
  const AccountCopy* account = selectedAccount();
  if (account == nullptr) {
    password_->setEnabled(true);
    password_->clear();
    password_->setPlaceholderText(QString());
    setChecked(noPassword_, false);
    setChecked(ratioEnabled_, false);
    ratio_->setEnabled(false);
    for (QLineEdit* box : {ratio_, maxDownload_, maxUpload_, maxLogins_, maxLoginsPerIp_, timeout_,
                           downloaded_, uploaded_, allowedAddresses_, deniedAddresses_}) {
      box->clear();
    }
  } else {
    // A password counts as set if either a plain password or a stored hash is present. With only a
    // hash, the box is enabled and empty, shows "已设置密码" and leaves "不需要密码" unchecked. With
    // neither, the box is disabled and that box is checked.
    const bool passwordSet = !account->password.empty() || !account->storedHash.empty();
    password_->setEnabled(passwordSet);
    password_->setText(toQt(account->password));
    // Only a hash is stored: the box says a password is set and takes a new one.
    password_->setPlaceholderText(account->storedHash.empty() ? QString() : tr("已设置密码"));
    setChecked(noPassword_, !passwordSet);
    // A ratio of 0 means off. For example, ratio 3 shows "3" in an enabled box with the check on,
    // while 0 shows an empty, disabled box.
    const bool ratioOn = account->ratio > 0;
    ratio_->setEnabled(ratioOn);
    ratio_->setText(ratioOn ? QString::number(account->ratio) : QString());
    setChecked(ratioEnabled_, ratioOn);
    maxDownload_->setText(QString::number(account->maxDownloadKBps));
    maxUpload_->setText(QString::number(account->maxUploadKBps));
    maxLogins_->setText(QString::number(account->maxLogins));
    maxLoginsPerIp_->setText(QString::number(account->maxLoginsPerIp));
    timeout_->setText(QString::number(account->timeoutSeconds));
    allowedAddresses_->setText(toQt(account->allowedAddresses));
    deniedAddresses_->setText(toQt(account->deniedAddresses));
    downloaded_->setText(toQt(account->downloadedText));
    uploaded_->setText(toQt(account->uploadedText));
  }
  // Runs in both branches, so the folder list always follows the user selection.
  fillDirectories();
}

// Clearing the folder selection makes showPermissions() uncheck all eight boxes until a folder is
// picked.
void UsersPage::fillDirectories() {
  std::vector<TextListModel::Row> paths;
  if (const AccountCopy* account = selectedAccount()) {
    for (const FolderCopy& directory : account->folders) {
      paths.push_back({directory.path, 0});
    }
  }
  folders_->setRows(std::move(paths));
  directories_->selectionModel()->clear();  // nothing selected
  showPermissions();
}

// Each box is checked exactly when its bit is set. For example, permissions 33 (1 + 32) checks
// read (bit 0) and list (bit 5).
void UsersPage::showPermissions() {
  const FolderCopy* directory = selectedDirectory();
  for (int bit = 0; bit < 8; ++bit) {
    setChecked(permissions_[bit],
               directory != nullptr && (directory->permissions & permissionBit(bit)) != 0);
  }
  quotaBox_->showFolder();
}

// Each user edit stores numberFromText(text) into the given field of the selected account. With no
// user selected, the edit stays on screen only.
void UsersPage::bindNumber(QLineEdit* box, std::int32_t AccountCopy::*field) {
  connect(box, &QLineEdit::textEdited, this, [this, field](const QString& text) {
    if (AccountCopy* account = selectedAccount()) {
      account->*field = numberFromText(text);
    }
  });
}

// Reads the box through boundedText() with kMaxAddressRulesBytes as the limit, not from the
// signal's text, and stores the result in the given field.
void UsersPage::bindText(QLineEdit* box, std::string AccountCopy::*field) {
  connect(box, &QLineEdit::textEdited, this, [this, box, field](const QString& /*text*/) {
    if (AccountCopy* account = selectedAccount()) {
      account->*field = boundedText(box, kMaxAddressRulesBytes);
    }
  });
}

// Stores the plain password with kMaxPasswordBytes as the limit; storedHash is not touched here.
void UsersPage::passwordEdited(const QString& /*text*/) {
  const std::string password = boundedText(password_, kMaxPasswordBytes);
  if (AccountCopy* account = selectedAccount()) {
    account->password = password;
  }
}

// Both checking and unchecking empty the box and clear the password and the stored hash.
// Unchecking only re-enables the box; the account has no password until one is typed.
void UsersPage::noPasswordClicked(bool checked) {
  password_->setEnabled(!checked);
  password_->clear();
  password_->setPlaceholderText(QString());
  if (AccountCopy* account = selectedAccount()) {
    account->password.clear();
    account->storedHash.clear();
  }
}

// Turning the ratio on starts it at 1 : 1; turning it off stores 0, the value fillControls() reads
// as off.
void UsersPage::ratioClicked(bool checked) {
  ratio_->setEnabled(checked);
  ratio_->setText(checked ? QStringLiteral("1") : QString());
  if (AccountCopy* account = selectedAccount()) {
    account->ratio = checked ? 1 : 0;
  }
}

// Sets or clears one bit of the selected folder. For example, 33 with list (bit 5) unchecked
// becomes 1.
void UsersPage::permissionClicked(int bit, bool checked) {
  FolderCopy* directory = selectedDirectory();
  if (directory == nullptr) {
    // The click has already toggled the box, so it is unchecked again when there is no folder to
    // hold the bit.
    setChecked(permissions_[bit], false);  // no folder, nothing to change
    return;
  }
  if (checked) {
    directory->permissions |= permissionBit(bit);
  } else {
    directory->permissions &= ~permissionBit(bit);
  }
}

// The backend adds the account to accounts_. The appended row only lines up with accounts_ if the
// new account ends up last in it, since rows index accounts_ directly. A failure with an empty
// message is silent.
void UsersPage::addUser(const std::string& name) {
  const EditOutcome outcome = backend_.addAccount(accounts_, name);
  if (outcome.done) {
    userNames_->appendRow({name, 0});  // the selection stays where it is
    return;
  }
  if (!outcome.message.empty()) {
    showError(this, toQt(outcome.message));
  }
}

// Opened without blocking and deleted when it closes; only an accepted dialog adds the user.
void UsersPage::askAddUser() {
  auto* dialog = new AddUserDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] { addUser(dialog->name()); });
  dialog->open();
}

// The name is copied because the account pointer is not kept until the answer. Once the account is
// deleted, the list is rebuilt with nothing selected and the controls are emptied.
void UsersPage::askDeleteUser() {
  const AccountCopy* account = selectedAccount();
  if (account == nullptr) {
    return;
  }
  const std::string name = account->name;
  askToConfirm(this, tr("真的要删除用户 '") + toQt(name) + QStringLiteral("'?"), [this, name] {
    backend_.deleteAccount(accounts_, name);
    fillUsers();
    fillControls();
  });
}

// Needs a selected user. The picker opens without blocking, and its answer goes to addFolder(),
// which looks up the selected user again.
void UsersPage::chooseFolder() {
  if (selectedAccount() == nullptr) {
    return;
  }
  auto* picker = new QFileDialog(this);
  picker->setObjectName(QStringLiteral("folderPicker"));
  picker->setAttribute(Qt::WA_DeleteOnClose);
  picker->setFileMode(QFileDialog::Directory);
  picker->setOption(QFileDialog::ShowDirsOnly, true);
  picker->setWindowTitle(QString());
  connect(picker, &QFileDialog::fileSelected, this,
          [this](const QString& path) { addFolder(path); });
  picker->open();
}

void UsersPage::addFolder(const QString& path) {
  AccountCopy* account = selectedAccount();
  if (account == nullptr || path.isEmpty()) {
    return;
  }
  // An absolute path without a trailing "/" (the root itself aside), as the server keeps it.
  const std::string folder = fromQt(QDir::cleanPath(QDir(path).absolutePath()));
  // On success the folder list is rebuilt, which also clears the folder selection.
  const EditOutcome outcome = backend_.addFolder(*account, folder);
  if (outcome.done) {
    fillDirectories();
    return;
  }
  if (!outcome.message.empty()) {
    showError(this, toQt(outcome.message));
  }
}

// The user name and path are copied so the confirmation can find the folder again without holding
// pointers into the copy.
void UsersPage::askDeleteFolder() {
  const AccountCopy* selected = selectedAccount();
  const FolderCopy* directory = selectedDirectory();
  if (selected == nullptr || directory == nullptr) {
    return;
  }
  const std::string name = selected->name;
  const std::string path = directory->path;
  askToConfirm(
      this, tr("真的要删除目录 '") + toQt(path) + QStringLiteral("'?"), [this, name, path] {
        // The selection is looked up again when the answer comes, and nothing is removed unless
        // the same user is still selected.
        AccountCopy* account = selectedAccount();
        if (account == nullptr || account->name != name) {
          return;
        }
        auto& list = account->folders;
        // Removes the first folder with that path; if none is left, only the list is refreshed.
        const auto found = std::find_if(list.begin(), list.end(), [&path](const FolderCopy& entry) {
          return entry.path == path;
        });
        if (found != list.end()) {
          list.erase(found);
        }
        fillDirectories();
      });
}

}  // namespace vemo
