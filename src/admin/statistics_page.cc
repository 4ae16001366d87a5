// StatisticsPage: the period list, the seven figures and the transfer list.
#include "admin/statistics_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <ctime>

#include "admin/admin_icons.h"
#include "admin/page_text.h"
#include "config/settings_names.h"
#include "core/server_core.h"
#include "platform/clock.h"

namespace vemo {
namespace {

// The page re-reads the statistics once a second. The timer in the constructor uses this interval.
constexpr int kRefreshMs = 1000;

// Builds one row of the transfer list. Its five columns follow the header labels set in the
// constructor: direction with its icon, user, file name, size and time. The item has no parent.
// The tree owns it only once insertTopLevelItems adds it.
QTreeWidgetItem* transferItem(const TransferRow& row) {
  const bool download = row.direction == TransferRow::Direction::kDownload;
  auto* item = new QTreeWidgetItem;
  item->setIcon(0, download ? downloadIcon() : uploadIcon());
  item->setText(0, download ? QStringLiteral("下载") : QStringLiteral("上传"));
  item->setText(1, toQt(row.userName));
  item->setText(2, toQt(row.fileName));
  item->setText(3, toQt(row.sizeText));
  item->setText(4, toQt(row.timeText));
  return item;
}

}  // namespace

// Builds the period row, the grid of seven figures and the transfer list. It then restores the
// stored period and fills the page once. After that it refreshes whenever the period changes and
// on every timer tick.
StatisticsPage::StatisticsPage(ServerCore& core, QWidget* parent) : QWidget(parent), core_(core) {
  setObjectName(QStringLiteral("statisticsPage"));
  auto* group = new QGroupBox(QStringLiteral("统计数据"), this);

  period_ = new QComboBox(group);
  period_->setObjectName(QStringLiteral("periodList"));
  period_->addItems({QStringLiteral("总共"), QStringLiteral("今天"), QStringLiteral("本周"),
                     QStringLiteral("本月")});
  auto* periodRow = new QHBoxLayout;
  periodRow->addWidget(new QLabel(QStringLiteral("显示统计数据:"), group));
  periodRow->addWidget(period_);
  periodRow->addStretch(1);

  // The order here is also the order of figures_ indices and of the setText calls in refresh():
  // index 0 is connections and index 6 is files received.
  static const char* const kLabels[7] = {
      "连接:", "成功登陆:", "登陆失败:", "已下载:", "发送文件:", "已上传:", "接收文件:"};
  // Two columns: connections and logins left, bytes and files right.
  static constexpr int kRow[7] = {0, 1, 2, 0, 1, 2, 3};
  // Each label goes at column kColumn[i] and its value one column to its right. For example, i = 3
  // puts the label at row 0, column 2, and the value at row 0, column 3. Index 6 is the only entry
  // on row 3.
  static constexpr int kColumn[7] = {0, 0, 0, 2, 2, 2, 2};
  auto* figures = new QGridLayout;
  for (int i = 0; i < 7; ++i) {
    figures_[i] = new QLabel(group);
    figures_[i]->setObjectName(QStringLiteral("figure%1").arg(i));
    figures->addWidget(new QLabel(QString::fromUtf8(kLabels[i]), group), kRow[i], kColumn[i]);
    figures->addWidget(figures_[i], kRow[i], kColumn[i] + 1);
  }
  // Only the value columns (1 and 3) take spare width, so the label columns keep their natural
  // size.
  figures->setColumnStretch(1, 1);
  figures->setColumnStretch(3, 1);

  transfers_ = new QTreeWidget(group);
  transfers_->setObjectName(QStringLiteral("transferList"));
  transfers_->setRootIsDecorated(false);
  transfers_->setIconSize(QSize(16, 16));
  transfers_->setHeaderLabels({QStringLiteral("操作"), QStringLiteral("用户"),
                               QStringLiteral("文件名"), QStringLiteral("大小"),
                               QStringLiteral("日期")});
  // Pixel widths, in the order of the header labels above.
  static constexpr int kWidths[5] = {76, 76, 140, 64, 160};
  for (int column = 0; column < 5; ++column) {
    transfers_->setColumnWidth(column, kWidths[column]);
  }

  auto* layout = new QVBoxLayout(group);
  layout->addLayout(periodRow);
  layout->addLayout(figures);
  layout->addWidget(new QLabel(QStringLiteral("传输文件:"), group));
  layout->addWidget(transfers_, 1);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(group);

  // A stored value outside kPeriodAll..kPeriodMonth falls back to kPeriodAll. The index is set
  // before the signal is connected, so this does not trigger refresh(). The explicit call below
  // does the first fill.
  const int stored = core_.settings().GetInt(kSettingStatisticsPeriod);
  period_->setCurrentIndex(stored >= kPeriodAll && stored <= kPeriodMonth ? stored : kPeriodAll);
  connect(period_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
  refresh();
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_.start();
}

// Remembers the period and row count from before the reader refreshes. If the period changed, the
// list is cleared and every row is inserted. Otherwise only the rows added since the last tick are
// put on top.
void StatisticsPage::refresh() {
  const int shownPeriod = reader_.period();
  const std::size_t shownRows = reader_.rows().size();
  reader_.refresh(core_.settings().GetString(kSettingBinLogPath), period_->currentIndex(),
                  wallClockSeconds());
  const auto& rows = reader_.rows();
  if (reader_.period() != shownPeriod) {
    transfers_->clear();
  }
  // For example, with the same period, 10 rows shown before and 13 now, fresh is 3. rows[0..2] are
  // the newest and go above the ten already listed.
  const std::size_t fresh = reader_.period() != shownPeriod ? rows.size() : rows.size() - shownRows;
  QList<QTreeWidgetItem*> items;
  for (std::size_t i = 0; i < fresh; ++i) {
    items.append(transferItem(rows[i]));  // newest first, as the reader keeps them
  }
  // Inserting at index 0 keeps the newest entries at the top. An empty list inserts nothing.
  transfers_->insertTopLevelItems(0, items);

  // The figures follow the kLabels order. Byte totals go through sizeText, and counts are shown as
  // plain numbers.
  const ServerStats& stats = reader_.stats();
  figures_[0]->setText(QString::number(stats.connections));
  figures_[1]->setText(QString::number(stats.logins));
  figures_[2]->setText(QString::number(stats.failedLogins));
  figures_[3]->setText(toQt(sizeText(stats.bytesDownloaded)));
  figures_[4]->setText(QString::number(stats.filesSent));
  figures_[5]->setText(toQt(sizeText(stats.bytesUploaded)));
  figures_[6]->setText(QString::number(stats.filesReceived));
}

// The timer stops on every call. stopped_ makes sure the chosen period is written to the settings
// only once, however often this is called.
void StatisticsPage::stopRefresh() {
  timer_.stop();
  if (!stopped_) {
    stopped_ = true;
    core_.settings().SetInt(kSettingStatisticsPeriod, period_->currentIndex(), true);
  }
}

}  // namespace vemo
