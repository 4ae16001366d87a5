// StatisticsPage ("统计数字"): the figures and the transfers of the period chosen in the
// drop-down list, read from the transfer log once a second.
#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "plugin/window_backend.h"
#include "window/item_models.h"

class QComboBox;
class QLabel;
class QTreeView;

namespace vemo {

class StatisticsPage : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(StatisticsPage)

 public:
  explicit StatisticsPage(WindowBackend& backend, QWidget* parent = nullptr);

  // Reads what the log gained; a new period rebuilds everything.
  void refresh();
  // The window closes: the period goes to "Stats" and the refresh stops.
  void stopRefresh();

  QComboBox* period() const { return period_; }
  QTreeView* transferView() const { return transferView_; }
  TransferTableModel* transfers() const { return transfers_; }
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
  TransferTableModel* transfers_ = nullptr;
  QTreeView* transferView_ = nullptr;
};

}  // namespace vemo
