// FolderQuotaBox: two digit boxes that edit the selected folder's copy at once, and a line
// of usage.
#include "window/folder_quota_box.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "window/page_text.h"

namespace vemo {
namespace {

// The largest quota every store holds (2^63 - 1) has 19 digits.
constexpr std::uint64_t kMostQuota = 0x7FFFFFFFFFFFFFFFull;

// The validator allows at most 19 digits, and any 19-digit number fits in 64 bits, so every
// accepted non-empty text parses. The clamp then caps it: "9999999999999999999" becomes
// 9223372036854775807. Empty text gives 0, and any other unparsable text becomes the largest
// quota.
std::uint64_t quotaFromText(const QString& text) {
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok);
  if (!ok) {
    return text.isEmpty() ? 0 : kMostQuota;
  }
  return value > kMostQuota ? kMostQuota : value;
}

// Zero is shown as an empty box so the "0" placeholder appears in its place. quotaFromText reads
// the empty box back as 0, so the round trip keeps the value.
QString quotaText(std::uint64_t value) {
  return value == 0 ? QString() : QString::number(value);
}

}  // namespace

FolderQuotaBox::FolderQuotaBox(std::function<FolderCopy*()> selected, QWidget* parent)
    : QWidget(parent), selected_(std::move(selected)) {
  quotaBytes_ = new QLineEdit(this);
  quotaFiles_ = new QLineEdit(this);
  usage_ = new QLabel(this);
  quotaBytes_->setObjectName(QStringLiteral("quotaBytes"));
  quotaFiles_->setObjectName(QStringLiteral("quotaFiles"));
  usage_->setObjectName(QStringLiteral("quotaUsage"));
  usage_->setWordWrap(true);
  // One validator serves both boxes. It is parented to this widget, which deletes it.
  auto* digits =
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,19}")), this);
  quotaBytes_->setValidator(digits);
  quotaFiles_->setValidator(digits);
  quotaBytes_->setPlaceholderText(QStringLiteral("0"));
  quotaFiles_->setPlaceholderText(QStringLiteral("0"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(new QLabel(tr("配额 (字节):"), this), 0, 0);
  grid->addWidget(quotaBytes_, 0, 1);
  grid->addWidget(new QLabel(tr("配额 (文件数):"), this), 1, 0);
  grid->addWidget(quotaFiles_, 1, 1);
  grid->addWidget(usage_, 2, 0, 1, 2);
  // Each keystroke writes straight into whichever folder is selected at that moment; nothing is
  // saved here. setText does not emit textEdited, so showFolder never writes back what it
  // displays.
  connect(quotaBytes_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (FolderCopy* folder = selected_()) {
      folder->quotaBytes = quotaFromText(text);
    }
  });
  connect(quotaFiles_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (FolderCopy* folder = selected_()) {
      folder->quotaFiles = quotaFromText(text);
    }
  });
  // Called at construction so the boxes start disabled when no folder is selected yet. The page
  // has to call it again whenever its selection changes.
  showFolder();
}

void FolderQuotaBox::showFolder() {
  const FolderCopy* folder = selected_();
  quotaBytes_->setEnabled(folder != nullptr);
  quotaFiles_->setEnabled(folder != nullptr);
  quotaBytes_->setText(folder != nullptr ? quotaText(folder->quotaBytes) : QString());
  quotaFiles_->setText(folder != nullptr ? quotaText(folder->quotaFiles) : QString());
  // Until usage is known, only the hint about 0 is shown, and nothing at all without a folder.
  // Once usage is known, the byte and file counts appear, with a note added while measured is
  // still false.
  if (folder == nullptr || !folder->usageKnown) {
    usage_->setText(folder != nullptr ? tr("0 = 不限制.") : QString());
    return;
  }
  QString text = tr("已用: %1 字节, %2 个文件")
                     .arg(QString::number(folder->usedBytes), QString::number(folder->usedFiles));
  if (!folder->measured) {
    text += tr(" (正在统计)");
  }
  usage_->setText(text);
}

}  // namespace vemo
