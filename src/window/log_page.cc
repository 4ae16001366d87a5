// LogPage: the status events, their colours and the three buttons.
#include "window/log_page.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include "window/page_dialogs.h"
#include "window/page_text.h"

namespace vemo {
namespace {

constexpr int kRefreshMs = 1000;

}  // namespace

// kServer falls out of the switch to black.
QColor eventColour(LogEvent::Kind kind) {
  switch (kind) {
    case LogEvent::Kind::kCommand:
      return QColor(0, 0, 255);
    case LogEvent::Kind::kReply:
      return QColor(0, 128, 0);
    case LogEvent::Kind::kReplyError:
      return QColor(208, 0, 0);
    case LogEvent::Kind::kServer:
      break;
  }
  return QColor(0, 0, 0);
}

// The page owns the model. The view and buttons belong to the group box, which the outer layout
// places in the page.
LogPage::LogPage(WindowBackend& backend, QWidget* parent) : QWidget(parent), backend_(backend) {
  setObjectName(QStringLiteral("logPage"));
  auto* group = new QGroupBox(tr("日志"), this);
  lines_ = new LogLineModel(this);
  lineView_ = new QListView(group);
  lineView_->setObjectName(QStringLiteral("logLines"));
  lineView_->setModel(lines_);
  lineView_->setSelectionMode(QAbstractItemView::SingleSelection);
  lineView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lineView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Uniform sizes let the view measure rows from one item, which keeps scrolling cheap with up to
  // kMaxLines rows.
  lineView_->setUniformItemSizes(true);
  clearButton_ = new QPushButton(tr("清除日志"), group);
  saveButton_ = new QPushButton(tr("保存日志为..."), group);
  viewButton_ = new QPushButton(tr("查看日志..."), group);
  clearButton_->setObjectName(QStringLiteral("clearLogButton"));
  saveButton_->setObjectName(QStringLiteral("saveLogButton"));
  viewButton_->setObjectName(QStringLiteral("viewLogButton"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(clearButton_);
  buttons->addWidget(saveButton_);
  buttons->addWidget(viewButton_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(group);
  layout->addWidget(lineView_, 1);
  layout->addLayout(buttons);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(group);

  auto* copy = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_C), this);
  // The shortcut fires only while focus is inside this page, so Ctrl+C elsewhere in the window is
  // untouched.
  copy->setContext(Qt::WidgetWithChildrenShortcut);
  connect(copy, &QShortcut::activated, this, [this] { copySelected(); });
  connect(clearButton_, &QPushButton::clicked, this, [this] { clear(); });
  connect(saveButton_, &QPushButton::clicked, this, [this] { chooseSaveFile(); });
  connect(viewButton_, &QPushButton::clicked, this, [this] { viewLog(); });

  // The timer starts here, so the first events appear after one interval rather than at
  // construction. Only stopRefresh halts it.
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_.start();
}

void LogPage::refresh() {
  // Only events after the last sequence shown are asked for. An empty answer leaves the view and
  // its scroll position as they are.
  const std::vector<LogEvent> events = backend_.logEventsAfter(lastSequence_);
  if (events.empty()) {
    return;
  }
  lines_->append(events, kMaxLineBytes);
  // The next poll starts after the sequence of the batch's last element.
  lastSequence_ = events.back().sequence;
  // Each new batch scrolls to the bottom, even if the user had scrolled up.
  lineView_->scrollToBottom();
}

void LogPage::clear() {
  backend_.clearLog();
  lines_->clear();
  // lastSequence_ stays: events posted after the clear have higher numbers.
}

bool LogPage::saveTo(const QString& path) {
  std::string text;
  // Lines are read through kBytesRole, so the file gets the stored bytes, not the displayed
  // QString. For example, lines "a" and "b" give "a\r\nb\r\n".
  for (int row = 0; row < lines_->rowCount(); ++row) {
    text += lines_->index(row).data(LogLineModel::kBytesRole).toByteArray().toStdString();
    text += "\r\n";
  }
  // Writing is left to the backend. A failure reason, when given, is decoded as local 8-bit text
  // and shown under the path.
  const SaveOutcome outcome = backend_.saveFile(fromQt(path), text);
  if (outcome.saved) {
    return true;
  }
  QString message = tr("无法保存日志: ") + path;
  if (!outcome.reason.empty()) {
    message += QStringLiteral("\n") + QString::fromLocal8Bit(outcome.reason);
  }
  showError(this, message);
  return false;
}

void LogPage::copySelected() {
  const QModelIndex current = lineView_->currentIndex();
  // A current row that is not selected copies nothing.
  if (!current.isValid() || !lineView_->selectionModel()->isSelected(current)) {
    return;
  }
  // The display text is copied, not the stored bytes.
  QGuiApplication::clipboard()->setText(current.data().toString());
}

void LogPage::chooseSaveFile() {
  // The picker opens without blocking and deletes itself on close. Saving happens only when a file
  // is chosen.
  auto* picker = new QFileDialog(this, tr("保存日志为..."));
  picker->setObjectName(QStringLiteral("saveLogPicker"));
  picker->setAttribute(Qt::WA_DeleteOnClose);
  picker->setAcceptMode(QFileDialog::AcceptSave);
  picker->setFileMode(QFileDialog::AnyFile);
  picker->setNameFilters({tr("文本文件 (*.txt)"), QStringLiteral("All files (*.*)")});
  picker->selectNameFilter(tr("文本文件 (*.txt)"));
  picker->setDefaultSuffix(QStringLiteral("txt"));
  connect(picker, &QFileDialog::fileSelected, this, [this](const QString& path) { saveTo(path); });
  picker->open();
}

void LogPage::viewLog() {
  backend_.openTextLog();
}

}  // namespace vemo
