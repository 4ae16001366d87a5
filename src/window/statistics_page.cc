// StatisticsPage: the period list, the seven figures and the transfer list.
#include "window/statistics_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <QVBoxLayout>
#include <ctime>

#include "window/page_text.h"
#include "window/window_icons.h"

namespace vemo {
namespace {

// Read period in milliseconds for both the figures and the transfer list.
constexpr int kRefreshMs = 1000;

}  // namespace

// The statistics source is taken from the backend once and owned by the page through source_ for
// its whole life.
StatisticsPage::StatisticsPage(WindowBackend& backend, QWidget* parent)
    : QWidget(parent), backend_(backend), source_(backend.statisticsSource()) {
  setObjectName(QStringLiteral("statisticsPage"));
  auto* group = new QGroupBox(tr("统计数据"), this);

  period_ = new QComboBox(group);
  period_->setObjectName(QStringLiteral("periodList"));
  period_->addItems({tr("总共"), tr("今天"), tr("本周"), tr("本月")});
  auto* periodRow = new QHBoxLayout;
  periodRow->addWidget(new QLabel(tr("显示统计数据:"), group));
  periodRow->addWidget(period_);
  periodRow->addStretch(1);

  // These labels are only marked for translation here; the lookup happens in tr(kLabels[i]) below,
  // under the same StatisticsPage context.
  static const char* const kLabels[7] = {QT_TRANSLATE_NOOP("StatisticsPage", "连接:"),
                                         QT_TRANSLATE_NOOP("StatisticsPage", "成功登陆:"),
                                         QT_TRANSLATE_NOOP("StatisticsPage", "登陆失败:"),
                                         QT_TRANSLATE_NOOP("StatisticsPage", "已下载:"),
                                         QT_TRANSLATE_NOOP("StatisticsPage", "发送文件:"),
                                         QT_TRANSLATE_NOOP("StatisticsPage", "已上传:"),
                                         QT_TRANSLATE_NOOP("StatisticsPage", "接收文件:")};
  // Two columns: connections and logins left, bytes and files right.
  static constexpr int kRow[7] = {0, 1, 2, 0, 1, 2, 3};
  // For example, entry 3 (downloaded) has its caption in row 0, column 2 and its value in column
  // 3; entry 6 sits alone in row 3.
  static constexpr int kColumn[7] = {0, 0, 0, 2, 2, 2, 2};
  auto* figures = new QGridLayout;
  for (int i = 0; i < 7; ++i) {
    figures_[i] = new QLabel(group);
    figures_[i]->setObjectName(QStringLiteral("figure%1").arg(i));
    figures->addWidget(new QLabel(tr(kLabels[i]), group), kRow[i], kColumn[i]);
    figures->addWidget(figures_[i], kRow[i], kColumn[i] + 1);
  }
  // Only the value columns 1 and 3 stretch, so the captions keep their natural width.
  figures->setColumnStretch(1, 1);
  figures->setColumnStretch(3, 1);

  transfers_ = new TransferTableModel(this);
  transferView_ = new QTreeView(group);
  transferView_->setObjectName(QStringLiteral("transferList"));
  transferView_->setModel(transfers_);
  transferView_->setRootIsDecorated(false);
  transferView_->setUniformRowHeights(true);
  transferView_->setIconSize(QSize(16, 16));
  // Column widths in pixels, one per model column; a width left out of the list would be 0.
  static constexpr int kWidths[TransferTableModel::kColumns] = {76, 76, 140, 64, 160};
  for (int column = 0; column < TransferTableModel::kColumns; ++column) {
    transferView_->setColumnWidth(column, kWidths[column]);
  }

  auto* layout = new QVBoxLayout(group);
  layout->addLayout(periodRow);
  layout->addLayout(figures);
  layout->addWidget(new QLabel(tr("传输文件:"), group));
  layout->addWidget(transferView_, 1);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(group);

  // The stored period is applied before currentIndexChanged is connected, so restoring it triggers
  // no extra read; the explicit refresh then does the first one.
  period_->setCurrentIndex(backend_.statisticsPeriod());
  connect(period_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
  refresh();
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_.start();
}

// Each call reads the chosen period from the source, hands the new transfers and the restart flag
// to the model, and replaces all seven figure texts.
void StatisticsPage::refresh() {
  const StatisticsUpdate update = source_->read(period_->currentIndex());
  transfers_->addFresh(update.fresh, update.restarted);
  for (int i = 0; i < 7; ++i) {
    figures_[i]->setText(toQt(update.figures[i]));
  }
}

// stopped_ makes the period be stored only once even if this runs again; stopping the timer a
// second time does nothing.
void StatisticsPage::stopRefresh() {
  timer_.stop();
  if (!stopped_) {
    stopped_ = true;
    backend_.storeStatisticsPeriod(period_->currentIndex());
  }
}

}  // namespace vemo
