// FolderQuotaBox: on the users page, the selected folder's quota (bytes and files in the
// folder and below it, 0 for none; it holds for every user writing there) and what the
// folder holds now, as the server counts it.
#pragma once

#include <QCoreApplication>
#include <QWidget>
#include <functional>

#include "plugin/window_backend.h"

class QLabel;
class QLineEdit;

namespace vemo {

class FolderQuotaBox : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(FolderQuotaBox)

 public:
  // `selected` gives the folder the page has selected (null: none) at each call.
  FolderQuotaBox(std::function<FolderCopy*()> selected, QWidget* parent = nullptr);

  // Shows the selected folder's quota and usage (empty and disabled without one).
  void showFolder();

  QLineEdit* quotaBytes() const { return quotaBytes_; }
  QLineEdit* quotaFiles() const { return quotaFiles_; }
  QLabel* usage() const { return usage_; }

 private:
  std::function<FolderCopy*()> selected_;
  QLineEdit* quotaBytes_ = nullptr;
  QLineEdit* quotaFiles_ = nullptr;
  QLabel* usage_ = nullptr;
};

}  // namespace vemo
