// The pages' question and error boxes.
#include "window/page_dialogs.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "window/page_text.h"

namespace vemo {

void askToConfirm(QWidget* parent, const QString& question, std::function<void()> onOk) {
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(kBoxCaption), question,
                              QMessageBox::Ok | QMessageBox::Cancel, parent);
  box->setObjectName(QStringLiteral("confirmBox"));
  // The standard button texts are replaced with translations under the "PageDialogs" context.
  box->button(QMessageBox::Ok)->setText(QCoreApplication::translate("PageDialogs", "确定"));
  box->button(QMessageBox::Cancel)->setText(QCoreApplication::translate("PageDialogs", "取消"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The box is the context: a parent deleted first takes the box and the answer with it.
  QObject::connect(box, &QMessageBox::finished, box, [box, onOk = std::move(onOk)] {
    // finished fires however the box closes, so only a click on OK runs onOk. Cancel, Escape or
    // closing the box does nothing.
    if (box->clickedButton() == box->button(QMessageBox::Ok)) {
      onOk();
    }
  });
  box->open();
}

void showError(QWidget* parent, const QString& message) {
  auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kBoxCaption), message,
                              QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("errorBox"));
  box->button(QMessageBox::Ok)->setText(QCoreApplication::translate("PageDialogs", "确定"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

QLineEdit* newDigitsBox(QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setMaxLength(31);
  // The validator is owned by the box. An empty text also passes, and a non-digit is refused.
  box->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
  return box;
}

std::string boundedText(QLineEdit* box, std::size_t maxBytes) {
  const std::string text = fromQt(box->text());
  // A text within the limit is returned without touching the box, so its cursor and undo history
  // stay.
  if (text.size() <= maxBytes) {
    return text;
  }
  // For example, with maxBytes 4, "ab中" (5 bytes) becomes "ab", since the 3-byte character does
  // not fit.
  const std::string cut = utf8Prefix(text, maxBytes);
  box->setText(toQt(cut));
  return cut;
}

}  // namespace vemo
