// The add-address dialog of the settings page ("添加禁止IP"): an IPv4 field of four
// octet boxes, "确定" takes the address.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QWidget>
#include <string>

class QLineEdit;

namespace vemo {

// Four boxes of 0 to 255. A "." or a third digit moves on to the next box.
class Ipv4Field : public QWidget {
 public:
  explicit Ipv4Field(QWidget* parent = nullptr);

  // The dotted quad; a blank box counts as 0, so an untouched field gives "0.0.0.0".
  std::string address() const;
  QLineEdit* octet(int index) const { return octets_[index]; }

 private:
  QLineEdit* octets_[4] = {};
};

class AddBanDialog : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(AddBanDialog)

 public:
  explicit AddBanDialog(QWidget* parent = nullptr);

  std::string address() const { return field_->address(); }
  Ipv4Field* field() const { return field_; }

 private:
  Ipv4Field* field_ = nullptr;
};

}  // namespace vemo
