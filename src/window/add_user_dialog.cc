// The add-user dialog.
#include "window/add_user_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "window/page_text.h"

namespace vemo {

// Being the default button, okButton lets Enter in the name box accept. The dialog checks nothing
// itself, so an empty name is accepted as well.
AddUserDialog::AddUserDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("addUserDialog"));
  setWindowTitle(tr("添加用户"));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("userNameBox"));
  auto* ok = new QPushButton(tr("确定"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("输入用户名:"), this));
  layout->addWidget(name_);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

std::string AddUserDialog::name() const {
  // The limit counts bytes, not characters: a name of three-byte UTF-8 characters keeps at most 85
  // of them (255 / 3).
  return utf8Prefix(fromQt(name_->text()), kMaxNameBytes);
}

}  // namespace vemo
