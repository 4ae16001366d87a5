// StatisticsPage ("统计数字"): the figures and the transfers of the period chosen in the
// drop-down list, read from the transfer log once a second.
#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>

#include "plugin/window_backend.h"

class QComboBox;
class QLabel;
class QTreeWidget;

namespace vemo {

class StatisticsPage : public QWidget {
 public:
  explicit StatisticsPage(WindowBackend& backend, QWidget* parent = nullptr);

  // Reads what the log gained; a new period rebuilds everything.
  void refresh();
  // The window closes: the period goes to "Stats" and the refresh stops.
  void stopRefresh();

  QComboBox* period() const { return period_; }
  QTreeWidget* transfers() const { return transfers_; }
  // The seven figures in the order connections, logins, failed logins, downloaded,
  // files sent, uploaded, files received.
  QLabel* figure(int index) const { return figures_[index]; }

 private:
  WindowBackend& backend_;
  std::unique_ptr<StatisticsSource> source_;
  QTimer timer_;
  bool stopped_ = false;
  QComboBox* period_ = nullptr;
  QLabel* figures_[7] = {};
  QTreeWidget* transfers_ = nullptr;
};

}  // namespace vemo
