// SettingsPage: the settings copy's boxes, the auto-ban trio and the live blacklist.
#include "window/settings_page.h"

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

#include "window/add_ban_dialog.h"
#include "window/page_dialogs.h"
#include "window/page_text.h"

namespace vemo {
namespace {

namespace ws = window_setting;

// Poll period in milliseconds for the blacklist; each tick calls refreshBlacklist, which does
// nothing when the backend list is unchanged.
constexpr int kRefreshMs = 1000;
// What ticking "自动禁止" fills in.
constexpr std::int32_t kAutoBanAttempts = 5;
// Seconds for the span box and minutes for the duration box; unticking writes 0 to all three
// instead of these.
constexpr std::int32_t kAutoBanSpanSeconds = 30;
constexpr std::int32_t kAutoBanMinutes = 15;

// Linear search by exact name; the first match wins if a name repeats, and nullptr means no record
// has that name. The pointer points into records, so it stays usable only while that vector is not
// resized.
const SettingCopy* findIn(const std::vector<SettingCopy>& records, const char* name) {
  const auto found =
      std::find_if(records.begin(), records.end(),
                   [name](const SettingCopy& setting) { return setting.name == name; });
  return found == records.end() ? nullptr : &*found;
}

// A fresh label on each call, because one widget can sit in only one layout cell; each of the
// three limit rows needs its own.
QLabel* hint(QWidget* parent) {
  return new QLabel(QCoreApplication::translate("SettingsPage", "(0 = 不限制)"), parent);
}

}  // namespace

// copy_ is filled from the backend in the initializer list, so it is ready before the boxes below
// read from it through copiedInt, copiedBool and copiedString.
SettingsPage::SettingsPage(WindowBackend& backend, QWidget* parent)
    : QWidget(parent), backend_(backend), copy_(backend.settingsCopy()) {
  setObjectName(QStringLiteral("settingsPage"));

  auto* serverGroup = new QGroupBox(tr("服务器设置"), this);
  port_ = newDigitsBox(serverGroup);
  port_->setObjectName(QStringLiteral("portBox"));
  maxUsers_ = newDigitsBox(serverGroup);
  maxDown_ = newDigitsBox(serverGroup);
  maxUp_ = newDigitsBox(serverGroup);
  logEnabled_ = new QCheckBox(tr("启用日志记录"), serverGroup);
  logPath_ = new QLineEdit(serverGroup);
  logPath_->setObjectName(QStringLiteral("logPathBox"));
  chooseLog_ = new QPushButton(QStringLiteral("..."), serverGroup);
  chooseLog_->setObjectName(QStringLiteral("chooseLogButton"));
  // Width of four dots plus 16 pixels of padding, so the three-dot caption fits with room to spare
  // whatever the font.
  chooseLog_->setFixedWidth(chooseLog_->fontMetrics().horizontalAdvance(QStringLiteral("....")) +
                            16);
  auto* serverLayout = new QGridLayout(serverGroup);
  serverLayout->addWidget(new QLabel(tr("端口:"), serverGroup), 0, 0);
  serverLayout->addWidget(port_, 0, 1);
  serverLayout->addWidget(new QLabel(tr("最大连接用户数:"), serverGroup), 1, 0);
  serverLayout->addWidget(maxUsers_, 1, 1);
  serverLayout->addWidget(hint(serverGroup), 1, 2);
  serverLayout->addWidget(new QLabel(tr("最大下载速度:"), serverGroup), 2, 0);
  serverLayout->addWidget(maxDown_, 2, 1);
  serverLayout->addWidget(hint(serverGroup), 2, 2);
  serverLayout->addWidget(new QLabel(tr("最大上传速度:"), serverGroup), 3, 0);
  serverLayout->addWidget(maxUp_, 3, 1);
  serverLayout->addWidget(hint(serverGroup), 3, 2);
  // The log checkbox spans all three columns, so its caption is not squeezed into the label
  // column.
  serverLayout->addWidget(logEnabled_, 4, 0, 1, 3);
  auto* logRow = new QHBoxLayout;
  logRow->addWidget(logPath_, 1);
  logRow->addWidget(chooseLog_);
  serverLayout->addWidget(new QLabel(tr("日志路径:"), serverGroup), 5, 0);
  // The path field and its button span columns 1 and 2, lining up with the boxes and hints above;
  // column 1 takes the spare width.
  serverLayout->addLayout(logRow, 5, 1, 1, 2);
  serverLayout->setColumnStretch(1, 1);

  auto* messageGroup = new QGroupBox(tr("消息"), this);
  greeting_ = new QPlainTextEdit(messageGroup);
  greeting_->setObjectName(QStringLiteral("greetingBox"));
  bye_ = new QPlainTextEdit(messageGroup);
  bye_->setObjectName(QStringLiteral("byeBox"));
  // Tab moves focus out of the message boxes instead of inserting a tab, and lines are shown
  // unwrapped as they are stored.
  for (QPlainTextEdit* box : {greeting_, bye_}) {
    box->setTabChangesFocus(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
  }
  auto* messageLayout = new QGridLayout(messageGroup);
  // AlignTop keeps the caption level with the first line of the tall text box, not centred beside
  // it.
  messageLayout->addWidget(new QLabel(tr("欢迎消息:"), messageGroup), 0, 0, Qt::AlignTop);
  messageLayout->addWidget(greeting_, 0, 1);
  messageLayout->addWidget(new QLabel(tr("注销消息:"), messageGroup), 1, 0, Qt::AlignTop);
  messageLayout->addWidget(bye_, 1, 1);

  auto* banGroup = new QGroupBox(tr("禁止设置"), this);
  autoBan_ = new QCheckBox(tr("自动禁止"), banGroup);
  autoBan_->setObjectName(QStringLiteral("autoBanBox"));
  attempts_ = newDigitsBox(banGroup);
  span_ = newDigitsBox(banGroup);
  duration_ = newDigitsBox(banGroup);
  blacklist_ = new QListWidget(banGroup);
  blacklist_->setObjectName(QStringLiteral("blacklist"));
  addBanButton_ = new QPushButton(tr("添加"), banGroup);
  deleteBanButton_ = new QPushButton(tr("删除"), banGroup);
  addBanButton_->setObjectName(QStringLiteral("addBanButton"));
  deleteBanButton_->setObjectName(QStringLiteral("deleteBanButton"));
  auto* trigger = new QHBoxLayout;
  trigger->addWidget(attempts_);
  trigger->addWidget(new QLabel(tr("次尝试于"), banGroup));
  trigger->addWidget(span_);
  trigger->addWidget(new QLabel(tr("秒内"), banGroup));
  auto* length = new QHBoxLayout;
  length->addWidget(new QLabel(tr("禁止:"), banGroup));
  length->addWidget(duration_);
  length->addWidget(new QLabel(tr("分钟"), banGroup));
  length->addWidget(new QLabel(tr("(0 = 永久.)"), banGroup));
  length->addStretch(1);
  auto* banButtons = new QHBoxLayout;
  banButtons->addWidget(addBanButton_);
  banButtons->addWidget(deleteBanButton_);
  banButtons->addStretch(1);
  auto* banLayout = new QVBoxLayout(banGroup);
  banLayout->addWidget(autoBan_);
  banLayout->addWidget(new QLabel(tr("自动禁止IP地址如果有:"), banGroup));
  banLayout->addLayout(trigger);
  banLayout->addLayout(length);
  banLayout->addWidget(new QLabel(tr("IP黑名单:"), banGroup));
  banLayout->addWidget(blacklist_, 1);
  banLayout->addLayout(banButtons);

  auto* left = new QVBoxLayout;
  left->addWidget(serverGroup);
  // The message group takes the left column's spare height; the left column and the ban group
  // share width 3 to 2.
  left->addWidget(messageGroup, 1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 3);
  layout->addWidget(banGroup, 2);

  // The copy's values into the boxes, before any box is bound to the copy.
  port_->setText(QString::number(copiedInt(ws::kPort)));
  maxUsers_->setText(QString::number(copiedInt(ws::kMaxUsers)));
  maxDown_->setText(QString::number(copiedInt(ws::kMaxDown)));
  maxUp_->setText(QString::number(copiedInt(ws::kMaxUp)));
  logEnabled_->setChecked(copiedBool(ws::kTextLog));
  logPath_->setText(toQt(copiedString(ws::kLogPath)));
  greeting_->setPlainText(toQt(withoutCr(copiedString(ws::kGreeting))));
  bye_->setPlainText(toQt(withoutCr(copiedString(ws::kGoodbye))));
  // With auto-ban off, the three boxes are disabled and left blank rather than showing whatever
  // numbers the copy holds.
  const bool autoBanOn = copiedBool(ws::kAutoBan);
  autoBan_->setChecked(autoBanOn);
  for (auto [box, name] :
       {std::pair{attempts_, ws::kAutoBanAttempts}, std::pair{span_, ws::kAutoBanSpan},
        std::pair{duration_, ws::kAutoBanDuration}}) {
    box->setEnabled(autoBanOn);
    // For example, with auto-ban on and 5 stored under the attempts name, the attempts box shows
    // 5; with it off, the box is empty.
    box->setText(autoBanOn ? QString::number(copiedInt(name)) : QString());
  }

  // Binding comes after the fill on purpose: bindMessage listens to textChanged, which
  // setPlainText also emits, so binding first would write the initial texts back as edits. The
  // number boxes listen to textEdited, which setText does not emit.
  bindNumber(port_, ws::kPort);
  bindNumber(maxUsers_, ws::kMaxUsers);
  bindNumber(maxDown_, ws::kMaxDown);
  bindNumber(maxUp_, ws::kMaxUp);
  bindNumber(attempts_, ws::kAutoBanAttempts);
  bindNumber(span_, ws::kAutoBanSpan);
  bindNumber(duration_, ws::kAutoBanDuration);
  bindMessage(greeting_, ws::kGreeting);
  bindMessage(bye_, ws::kGoodbye);
  // clicked fires only on user action, not on the setChecked above, so loading the copy writes
  // nothing back.
  connect(logEnabled_, &QCheckBox::clicked, this,
          [this](bool checked) { setBool(ws::kTextLog, checked); });
  // Every keystroke in the path box saves the bounded text; a path chosen in the picker goes
  // through setLogPath instead, because setText emits no textEdited.
  connect(logPath_, &QLineEdit::textEdited, this,
          [this] { setString(ws::kLogPath, boundedText(logPath_, kMaxLogPathBytes)); });
  connect(chooseLog_, &QPushButton::clicked, this, [this] { chooseLogFile(); });
  connect(autoBan_, &QCheckBox::clicked, this, [this](bool checked) { autoBanClicked(checked); });
  connect(addBanButton_, &QPushButton::clicked, this, [this] { askAddBan(); });
  connect(deleteBanButton_, &QPushButton::clicked, this, [this] { askDeleteBan(); });

  // The list is filled once before the timer starts, so it is not empty for the first second.
  refreshBlacklist();
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, [this] { refreshBlacklist(); });
  timer_.start();
}

// A missing name or a record of another kind reads as 0; copiedBool gives false and copiedString
// gives an empty string in the same cases.
std::int32_t SettingsPage::copiedInt(const char* name) const {
  const SettingCopy* setting = findIn(copy_, name);
  return setting != nullptr && setting->kind == SettingCopy::Kind::kInt ? setting->intValue : 0;
}

bool SettingsPage::copiedBool(const char* name) const {
  const SettingCopy* setting = findIn(copy_, name);
  return setting != nullptr && setting->kind == SettingCopy::Kind::kBool && setting->boolValue;
}

std::string SettingsPage::copiedString(const char* name) const {
  const SettingCopy* setting = findIn(copy_, name);
  return setting != nullptr && setting->kind == SettingCopy::Kind::kString ? setting->stringValue
                                                                           : "";
}

// Every edit is saved (persistent), as the store keeps a setting set from the window.
void SettingsPage::edit(SettingCopy setting) {
  // Every setter below funnels through here, so each edit made from this page is marked persistent
  // before it goes to the backend together with copy_.
  setting.persistent = true;
  backend_.editSetting(copy_, setting);
}

void SettingsPage::setInt(const char* name, std::int32_t value) {
  // The brace order is the one setBool also uses: kind, int value, string value, name, then bool
  // value. Fields that do not apply stay zero or empty.
  edit({SettingCopy::Kind::kInt, value, {}, name});
}

void SettingsPage::setBool(const char* name, bool value) {
  edit({SettingCopy::Kind::kBool, 0, {}, name, value});
}

void SettingsPage::setString(const char* name, const std::string& value) {
  edit({SettingCopy::Kind::kString, 0, value, name});
}

// name is captured as a raw pointer, so the string it points to must outlive the connection.
void SettingsPage::bindNumber(QLineEdit* box, const char* name) {
  connect(box, &QLineEdit::textEdited, this,
          [this, name](const QString& text) { setInt(name, numberFromText(text)); });
}

void SettingsPage::bindMessage(QPlainTextEdit* box, const char* name) {
  // The text goes through withCrLf before it is measured, so the byte limit applies to the stored
  // form. If pasting pushes it past 1023 bytes, the stored text is cut with utf8Prefix, the box is
  // refilled with the cut text and the cursor goes to the end. The shortened text is what gets
  // saved.
  connect(box, &QPlainTextEdit::textChanged, this, [this, box, name] {
    std::string text = withCrLf(fromQt(box->toPlainText()));
    if (text.size() > kMaxMessageBytes) {
      text = utf8Prefix(text, kMaxMessageBytes);
      // setPlainText emits textChanged again; without the blocker this handler would run again on
      // its own refill.
      const QSignalBlocker quiet(box);
      box->setPlainText(toQt(withoutCr(text)));
      box->moveCursor(QTextCursor::End);
    }
    setString(name, text);
  });
}

void SettingsPage::autoBanClicked(bool checked) {
  // Ticking gives 5, 30 and 15; unticking gives 0, 0 and 0, clears and disables the boxes and
  // still writes the zeros to the copy.
  const std::int32_t values[3] = {checked ? kAutoBanAttempts : 0, checked ? kAutoBanSpanSeconds : 0,
                                  checked ? kAutoBanMinutes : 0};
  QLineEdit* const boxes[3] = {attempts_, span_, duration_};
  const char* const names[3] = {ws::kAutoBanAttempts, ws::kAutoBanSpan, ws::kAutoBanDuration};
  // The flag and the three numbers go to the backend as four separate edits, the flag first.
  setBool(ws::kAutoBan, checked);
  for (int i = 0; i < 3; ++i) {
    boxes[i]->setEnabled(checked);
    // setText emits no textEdited, so the bindNumber handlers stay silent; the value is saved by
    // the setInt that follows.
    boxes[i]->setText(checked ? QString::number(values[i]) : QString());
    setInt(names[i], values[i]);
  }
}

// The box is updated first, and the saved value is then read back from it through boundedText,
// capped at kMaxLogPathBytes.
void SettingsPage::setLogPath(const QString& path) {
  logPath_->setText(path);
  setString(ws::kLogPath, boundedText(logPath_, kMaxLogPathBytes));
}

void SettingsPage::chooseLogFile() {
  // The picker is non-modal through open() and deletes itself when closed; its answer arrives only
  // through fileSelected.
  auto* picker = new QFileDialog(this, tr("选择日志文件"));
  picker->setObjectName(QStringLiteral("logFilePicker"));
  picker->setAttribute(Qt::WA_DeleteOnClose);
  // Save mode with AnyFile allows a file that does not exist yet; a typed name without a suffix
  // gets .log added.
  picker->setAcceptMode(QFileDialog::AcceptSave);
  picker->setFileMode(QFileDialog::AnyFile);
  picker->setNameFilters({tr("日志文件 (*.log)"), tr("所有文件 (*.*)")});
  picker->selectNameFilter(tr("日志文件 (*.log)"));
  picker->setDefaultSuffix(QStringLiteral("log"));
  // The picker starts at the current path so that confirming without changes keeps it.
  picker->selectFile(logPath_->text());
  connect(picker, &QFileDialog::fileSelected, this,
          [this](const QString& path) { setLogPath(path); });
  picker->open();
}

// Compares the whole backend list with the one last shown; only a difference rebuilds the widget.
void SettingsPage::refreshBlacklist() {
  std::vector<std::string> bans = backend_.banList();
  // Returning early on an unchanged list keeps the user's selection and scroll position through
  // the once-a-second poll.
  if (bans == shownBans_) {
    return;
  }
  // An item can be current without being selected; only a selected one is remembered, the same
  // test askDeleteBan uses.
  const QListWidgetItem* selected = blacklist_->currentItem();
  const QString keep = selected != nullptr && selected->isSelected() ? selected->text() : QString();
  shownBans_ = std::move(bans);
  blacklist_->clear();
  for (const std::string& address : shownBans_) {
    auto* item = new QListWidgetItem(toQt(address), blacklist_);
    // If the list holds the kept address twice, the last match ends up current; if it is gone,
    // nothing is current after the rebuild.
    if (!keep.isEmpty() && item->text() == keep) {
      blacklist_->setCurrentItem(item);
    }
  }
}

void SettingsPage::addBan(const std::string& address) {
  if (address.empty() || address == "0.0.0.0") {
    return;  // what the field gives when nothing was typed
  }
  backend_.addBan(address);  // an address already listed stays listed once
  // Refreshing at once shows the new entry without waiting up to a second for the timer.
  refreshBlacklist();
}

void SettingsPage::askAddBan() {
  auto* dialog = new AddBanDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] { addBan(dialog->address()); });
  dialog->open();
}

void SettingsPage::askDeleteBan() {
  // Deletion needs an item that is both current and selected, so a merely focused row is not
  // removed.
  const QListWidgetItem* item = blacklist_->currentItem();
  if (item == nullptr || !item->isSelected()) {
    return;
  }
  // The address is copied into the confirm callback, so the answer acts on the address shown even
  // if the list is rebuilt while the question is open.
  const std::string address = fromQt(item->text());
  askToConfirm(this, tr("真的要删除禁止列表中的IP ") + toQt(address) + QStringLiteral("?"),
               [this, address] {
                 backend_.removeBan(address);
                 refreshBlacklist();
               });
}

}  // namespace vemo
