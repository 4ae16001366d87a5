// The add-user dialog of the users page ("添加用户"): one name, "确定" takes it.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <string>

class QLineEdit;

namespace vemo {

class AddUserDialog : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(AddUserDialog)

 public:
  static constexpr std::size_t kMaxNameBytes = 255;

  explicit AddUserDialog(QWidget* parent = nullptr);

  // The typed name, cut to kMaxNameBytes on a character boundary.
  std::string name() const;
  QLineEdit* nameBox() const { return name_; }

 private:
  QLineEdit* name_ = nullptr;
};

}  // namespace vemo
