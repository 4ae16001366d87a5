// The add-address dialog and its IPv4 field.
#include "window/add_ban_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace vemo {
namespace {

// One octet: digits only, at most 255.
class OctetBox : public QLineEdit {
 public:
  // The pattern accepts an empty box, one or two digits, or three digits from 100 to 255.
  // textEdited fires only for typing, not setText, so filling a box from code never moves focus.
  // After a third digit the next box gets focus with its text selected, so typing replaces it; the
  // last box has no next and keeps focus.
  explicit OctetBox(QWidget* parent) : QLineEdit(parent) {
    setMaxLength(3);
    setAlignment(Qt::AlignCenter);
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[0-9]{0,2}")), this));
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
      if (text.size() == 3 && next != nullptr) {
        next->setFocus();
        next->selectAll();
      }
    });
  }
  OctetBox* previous = nullptr;
  OctetBox* next = nullptr;

 protected:
  // A period is never inserted. In a filled box it advances; in an empty box it is swallowed; in
  // the last box it reaches QLineEdit, whose validator rejects it. Backspace in an empty box jumps
  // to the end of the previous box without deleting anything there; the next Backspace does.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Period && next != nullptr) {
      if (!text().isEmpty()) {
        next->setFocus();
        next->selectAll();
      }
      return;
    }
    if (event->key() == Qt::Key_Backspace && text().isEmpty() && previous != nullptr) {
      previous->setFocus();
      previous->end(false);
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
};

}  // namespace

Ipv4Field::Ipv4Field(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ipv4Field"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  OctetBox* before = nullptr;
  // Boxes are linked both ways as they are made, and a dot label is added before every box but the
  // first. The row therefore reads box, dot, box, dot, box, dot, box, followed by the stretch.
  for (int i = 0; i < 4; ++i) {
    auto* box = new OctetBox(this);
    box->setObjectName(QStringLiteral("octet%1").arg(i));
    box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    if (before != nullptr) {
      before->next = box;
      box->previous = before;
      layout->addWidget(new QLabel(QStringLiteral("."), this));
    }
    layout->addWidget(box);
    octets_[i] = box;
    before = box;
  }
  layout->addStretch(1);
}

std::string Ipv4Field::address() const {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      text += '.';
    }
    text += std::to_string(octets_[i]->text().toInt());  // blank reads 0
  }
  return text;
}

AddBanDialog::AddBanDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("addBanDialog"));
  setWindowTitle(tr("添加禁止IP"));
  field_ = new Ipv4Field(this);
  auto* ok = new QPushButton(tr("确定"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  // As the default button, okButton accepts on Enter from any octet box. There is no cancel
  // button; Escape or closing the window rejects.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("IP地址:"), this));
  row->addWidget(field_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

}  // namespace vemo
