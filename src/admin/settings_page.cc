// SettingsPage: the settings copy's boxes, the auto-ban trio and the live blacklist.
#include "admin/settings_page.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>

#include "accounts/account_list.h"
#include "admin/add_ban_dialog.h"
#include "admin/page_dialogs.h"
#include "admin/page_text.h"
#include "config/settings_names.h"
#include "core/server_core.h"

namespace vemo {
namespace {

// How often the blacklist is re-read from the accounts, in milliseconds.
constexpr int kRefreshMs = 1000;
// What ticking "自动禁止" fills in.
constexpr std::int32_t kAutoBanAttempts = 5;
constexpr std::int32_t kAutoBanSpanSeconds = 30;
constexpr std::int32_t kAutoBanMinutes = 15;

// A linear search of the copy by name; null when no record has that name.
const Setting* findIn(const std::vector<Setting>& records, const char* name) {
  const auto found = std::find_if(records.begin(), records.end(),
                                  [name](const Setting& setting) { return setting.name == name; });
  return found == records.end() ? nullptr : &*found;
}

// Shown beside each limit box, where 0 means no limit.
QLabel* hint(QWidget* parent) {
  return new QLabel(QStringLiteral("(0 = 不限制)"), parent);
}

}  // namespace

// The boxes edit `copy_`, a snapshot of the settings taken here, which MainWindow reads back
// through settingsCopy() on commit. The blacklist is different: adding or deleting an address goes
// straight to the accounts and takes effect at once, with no OK or Apply needed.
SettingsPage::SettingsPage(ServerCore& core, QWidget* parent)
    : QWidget(parent), core_(core), copy_(core.settings().Snapshot()) {
  setObjectName(QStringLiteral("settingsPage"));

  auto* serverGroup = new QGroupBox(QStringLiteral("服务器设置"), this);
  port_ = newDigitsBox(serverGroup);
  port_->setObjectName(QStringLiteral("portBox"));
  maxUsers_ = newDigitsBox(serverGroup);
  maxDown_ = newDigitsBox(serverGroup);
  maxUp_ = newDigitsBox(serverGroup);
  logEnabled_ = new QCheckBox(QStringLiteral("启用日志记录"), serverGroup);
  logPath_ = new QLineEdit(serverGroup);
  logPath_->setObjectName(QStringLiteral("logPathBox"));
  chooseLog_ = new QPushButton(QStringLiteral("..."), serverGroup);
  chooseLog_->setObjectName(QStringLiteral("chooseLogButton"));
  // Wide enough for the text "...." plus 16 pixels of margin.
  chooseLog_->setFixedWidth(chooseLog_->fontMetrics().horizontalAdvance(QStringLiteral("....")) +
                            16);
  auto* serverLayout = new QGridLayout(serverGroup);
  serverLayout->addWidget(new QLabel(QStringLiteral("端口:"), serverGroup), 0, 0);
  serverLayout->addWidget(port_, 0, 1);
  serverLayout->addWidget(new QLabel(QStringLiteral("最大连接用户数:"), serverGroup), 1, 0);
  serverLayout->addWidget(maxUsers_, 1, 1);
  serverLayout->addWidget(hint(serverGroup), 1, 2);
  serverLayout->addWidget(new QLabel(QStringLiteral("最大下载速度:"), serverGroup), 2, 0);
  serverLayout->addWidget(maxDown_, 2, 1);
  serverLayout->addWidget(hint(serverGroup), 2, 2);
  serverLayout->addWidget(new QLabel(QStringLiteral("最大上传速度:"), serverGroup), 3, 0);
  serverLayout->addWidget(maxUp_, 3, 1);
  serverLayout->addWidget(hint(serverGroup), 3, 2);
  serverLayout->addWidget(logEnabled_, 4, 0, 1, 3);
  auto* logRow = new QHBoxLayout;
  logRow->addWidget(logPath_, 1);
  logRow->addWidget(chooseLog_);
  serverLayout->addWidget(new QLabel(QStringLiteral("日志路径:"), serverGroup), 5, 0);
  serverLayout->addLayout(logRow, 5, 1, 1, 2);
  serverLayout->setColumnStretch(1, 1);

  auto* messageGroup = new QGroupBox(QStringLiteral("消息"), this);
  greeting_ = new QPlainTextEdit(messageGroup);
  greeting_->setObjectName(QStringLiteral("greetingBox"));
  bye_ = new QPlainTextEdit(messageGroup);
  bye_->setObjectName(QStringLiteral("byeBox"));
  for (QPlainTextEdit* box : {greeting_, bye_}) {
    box->setTabChangesFocus(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
  }
  auto* messageLayout = new QGridLayout(messageGroup);
  messageLayout->addWidget(new QLabel(QStringLiteral("欢迎消息:"), messageGroup), 0, 0,
                           Qt::AlignTop);
  messageLayout->addWidget(greeting_, 0, 1);
  messageLayout->addWidget(new QLabel(QStringLiteral("注销消息:"), messageGroup), 1, 0,
                           Qt::AlignTop);
  messageLayout->addWidget(bye_, 1, 1);

  auto* banGroup = new QGroupBox(QStringLiteral("禁止设置"), this);
  autoBan_ = new QCheckBox(QStringLiteral("自动禁止"), banGroup);
  autoBan_->setObjectName(QStringLiteral("autoBanBox"));
  attempts_ = newDigitsBox(banGroup);
  span_ = newDigitsBox(banGroup);
  duration_ = newDigitsBox(banGroup);
  blacklist_ = new QListWidget(banGroup);
  blacklist_->setObjectName(QStringLiteral("blacklist"));
  addBanButton_ = new QPushButton(QStringLiteral("添加"), banGroup);
  deleteBanButton_ = new QPushButton(QStringLiteral("删除"), banGroup);
  addBanButton_->setObjectName(QStringLiteral("addBanButton"));
  deleteBanButton_->setObjectName(QStringLiteral("deleteBanButton"));
  auto* trigger = new QHBoxLayout;
  trigger->addWidget(attempts_);
  trigger->addWidget(new QLabel(QStringLiteral("次尝试于"), banGroup));
  trigger->addWidget(span_);
  trigger->addWidget(new QLabel(QStringLiteral("秒内"), banGroup));
  auto* length = new QHBoxLayout;
  length->addWidget(new QLabel(QStringLiteral("禁止:"), banGroup));
  length->addWidget(duration_);
  length->addWidget(new QLabel(QStringLiteral("分钟"), banGroup));
  length->addWidget(new QLabel(QStringLiteral("(0 = 永久.)"), banGroup));
  length->addStretch(1);
  auto* banButtons = new QHBoxLayout;
  banButtons->addWidget(addBanButton_);
  banButtons->addWidget(deleteBanButton_);
  banButtons->addStretch(1);
  auto* banLayout = new QVBoxLayout(banGroup);
  banLayout->addWidget(autoBan_);
  banLayout->addWidget(new QLabel(QStringLiteral("自动禁止IP地址如果有:"), banGroup));
  banLayout->addLayout(trigger);
  banLayout->addLayout(length);
  banLayout->addWidget(new QLabel(QStringLiteral("IP黑名单:"), banGroup));
  banLayout->addWidget(blacklist_, 1);
  banLayout->addLayout(banButtons);

  auto* left = new QVBoxLayout;
  left->addWidget(serverGroup);
  left->addWidget(messageGroup, 1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 3);
  layout->addWidget(banGroup, 2);

  // The copy's values into the boxes, before any box is bound to the copy.
  port_->setText(QString::number(copiedInt(kSettingPort)));
  maxUsers_->setText(QString::number(copiedInt(kSettingMaxUsers)));
  maxDown_->setText(QString::number(copiedInt(kSettingMaxDown)));
  maxUp_->setText(QString::number(copiedInt(kSettingMaxUp)));
  logEnabled_->setChecked(copiedBool(kSettingTextLogEnabled));
  logPath_->setText(toQt(copiedString(kSettingLogPath)));
  // Carriage returns are stripped for display; bindMessage() puts CRLF back. The binding is made
  // only afterwards because setPlainText() emits textChanged, which would otherwise write the
  // loaded text straight back into the copy.
  greeting_->setPlainText(toQt(withoutCr(copiedString(kSettingGreeting))));
  bye_->setPlainText(toQt(withoutCr(copiedString(kSettingGoodbye))));
  // With auto-ban off, the three boxes are disabled and blank, whatever numbers the copy still
  // holds; those numbers stay untouched until the box is ticked.
  const bool autoBanOn = copiedBool(kSettingAutoBan);
  autoBan_->setChecked(autoBanOn);
  for (auto [box, name] :
       {std::pair{attempts_, kSettingAutoBanAttempts}, std::pair{span_, kSettingAutoBanSpan},
        std::pair{duration_, kSettingAutoBanDuration}}) {
    box->setEnabled(autoBanOn);
    box->setText(autoBanOn ? QString::number(copiedInt(name)) : QString());
  }

  // From here on, every edit a user makes is written into the copy as it is typed.
  bindNumber(port_, kSettingPort);
  bindNumber(maxUsers_, kSettingMaxUsers);
  bindNumber(maxDown_, kSettingMaxDown);
  bindNumber(maxUp_, kSettingMaxUp);
  bindNumber(attempts_, kSettingAutoBanAttempts);
  bindNumber(span_, kSettingAutoBanSpan);
  bindNumber(duration_, kSettingAutoBanDuration);
  bindMessage(greeting_, kSettingGreeting);
  bindMessage(bye_, kSettingGoodbye);
  // `clicked` fires only on a user's click, never on setChecked(), so loading the box above wrote
  // nothing.
  connect(logEnabled_, &QCheckBox::clicked, this,
          [this](bool checked) { setBoolIn(copy_, kSettingTextLogEnabled, checked, true); });
  connect(logPath_, &QLineEdit::textEdited, this, [this] {
    // The path goes into the copy through boundedText() with kMaxLogPathBytes as its bound.
    setStringIn(copy_, kSettingLogPath, boundedText(logPath_, kMaxLogPathBytes), true);
  });
  connect(chooseLog_, &QPushButton::clicked, this, [this] { chooseLogFile(); });
  connect(autoBan_, &QCheckBox::clicked, this, [this](bool checked) { autoBanClicked(checked); });
  connect(addBanButton_, &QPushButton::clicked, this, [this] { askAddBan(); });
  connect(deleteBanButton_, &QPushButton::clicked, this, [this] { askDeleteBan(); });

  // The list is filled once right away so it is not empty for the first second, then again on each
  // timer tick.
  refreshBlacklist();
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, [this] { refreshBlacklist(); });
  timer_.start();
}

// These readers give 0, false or "" when the name is missing or holds a value of another kind.
std::int32_t SettingsPage::copiedInt(const char* name) const {
  const Setting* setting = findIn(copy_, name);
  return setting != nullptr && setting->kind == SettingKind::kInt ? setting->intValue : 0;
}

bool SettingsPage::copiedBool(const char* name) const {
  const Setting* setting = findIn(copy_, name);
  return setting != nullptr && setting->kind == SettingKind::kBool && setting->boolValue;
}

std::string SettingsPage::copiedString(const char* name) const {
  const Setting* setting = findIn(copy_, name);
  return setting != nullptr && setting->kind == SettingKind::kString ? setting->stringValue : "";
}

// `textEdited` fires only on typing, not on setText(), so the values autoBanClicked() sets in the
// boxes do not pass through here. The name pointer is captured as it is and must outlive the page.
void SettingsPage::bindNumber(QLineEdit* box, const char* name) {
  connect(box, &QLineEdit::textEdited, this,
          [this, name](const QString& text) { setIntIn(copy_, name, numberFromText(text), true); });
}

void SettingsPage::bindMessage(QPlainTextEdit* box, const char* name) {
  // The length is checked after the conversion to CRLF, so each line break counts 2 bytes
  // ("ab\ncd" becomes the 6 bytes "ab\r\ncd"). Overlong text is cut at a UTF-8 boundary and put
  // back into the box under a QSignalBlocker, so putting it back does not run this handler again;
  // the cursor then moves to the end.
  connect(box, &QPlainTextEdit::textChanged, this, [this, box, name] {
    std::string text = withCrLf(fromQt(box->toPlainText()));
    if (text.size() > kMaxMessageBytes) {
      text = utf8Prefix(text, kMaxMessageBytes);
      const QSignalBlocker quiet(box);
      box->setPlainText(toQt(withoutCr(text)));
      box->moveCursor(QTextCursor::End);
    }
    setStringIn(copy_, name, text, true);
  });
}

// Ticking fills in 5 attempts, 30 seconds and 15 minutes; unticking writes 0 to all three and
// blanks the boxes. The copy is set directly, because setText() emits no `textEdited` for the
// number bindings to catch.
void SettingsPage::autoBanClicked(bool checked) {
  const std::int32_t values[3] = {checked ? kAutoBanAttempts : 0, checked ? kAutoBanSpanSeconds : 0,
                                  checked ? kAutoBanMinutes : 0};
  QLineEdit* const boxes[3] = {attempts_, span_, duration_};
  const char* const names[3] = {kSettingAutoBanAttempts, kSettingAutoBanSpan,
                                kSettingAutoBanDuration};
  setBoolIn(copy_, kSettingAutoBan, checked, true);
  for (int i = 0; i < 3; ++i) {
    boxes[i]->setEnabled(checked);
    boxes[i]->setText(checked ? QString::number(values[i]) : QString());
    setIntIn(copy_, names[i], values[i], true);
  }
}

// Called with the file chosen in the picker; setText() emits no `textEdited`, so the copy has to
// be updated here too.
void SettingsPage::setLogPath(const QString& path) {
  logPath_->setText(path);
  setStringIn(copy_, kSettingLogPath, boundedText(logPath_, kMaxLogPathBytes), true);
}

// A non-modal save dialog, so a file that does not exist yet can be named; "log" is added when no
// suffix is typed, and the dialog starts at the current path.
void SettingsPage::chooseLogFile() {
  auto* picker = new QFileDialog(this, QStringLiteral("选择日志文件"));
  picker->setObjectName(QStringLiteral("logFilePicker"));
  picker->setAttribute(Qt::WA_DeleteOnClose);
  picker->setAcceptMode(QFileDialog::AcceptSave);
  picker->setFileMode(QFileDialog::AnyFile);
  picker->setNameFilters({QStringLiteral("日志文件 (*.log)"), QStringLiteral("所有文件 (*.*)")});
  picker->selectNameFilter(QStringLiteral("日志文件 (*.log)"));
  picker->setDefaultSuffix(QStringLiteral("log"));
  picker->selectFile(logPath_->text());
  connect(picker, &QFileDialog::fileSelected, this,
          [this](const QString& path) { setLogPath(path); });
  picker->open();
}

// The list is rebuilt only when the ban list differs from the one last shown, so the user's
// selection is not reset every second. A selected address is selected again after the rebuild,
// matched by its text.
void SettingsPage::refreshBlacklist() {
  std::vector<std::string> bans = core_.accounts().banList();
  if (bans == shownBans_) {
    return;
  }
  const QListWidgetItem* selected = blacklist_->currentItem();
  const QString keep = selected != nullptr && selected->isSelected() ? selected->text() : QString();
  shownBans_ = std::move(bans);
  blacklist_->clear();
  for (const std::string& address : shownBans_) {
    auto* item = new QListWidgetItem(toQt(address), blacklist_);
    if (!keep.isEmpty() && item->text() == keep) {
      blacklist_->setCurrentItem(item);
    }
  }
}

// The address goes to the accounts at once rather than into the copy, so Cancel does not undo it;
// the list is refreshed now instead of waiting for the next tick.
void SettingsPage::addBan(const std::string& address) {
  if (address.empty() || address == "0.0.0.0") {
    return;  // what the field gives when nothing was typed
  }
  core_.accounts().addBan(address);  // an address already listed stays listed once
  refreshBlacklist();
}

// The dialog deletes itself on close; its address is read in the `accepted` handler.
void SettingsPage::askAddBan() {
  auto* dialog = new AddBanDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] { addBan(dialog->address()); });
  dialog->open();
}

// Does nothing unless an item is actually selected. The address is copied into the confirmation
// handler because the timer may rebuild the list, and delete this item, before the user confirms.
void SettingsPage::askDeleteBan() {
  const QListWidgetItem* item = blacklist_->currentItem();
  if (item == nullptr || !item->isSelected()) {
    return;
  }
  const std::string address = fromQt(item->text());
  askToConfirm(this,
               QStringLiteral("真的要删除禁止列表中的IP ") + toQt(address) + QStringLiteral("?"),
               [this, address] {
                 core_.accounts().removeBan(address);
                 refreshBlacklist();
               });
}

}  // namespace vemo
