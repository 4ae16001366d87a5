// The pages' models on their own: what a view keeps (selection, rows) across an update,
// the bound of the log, and the order of the transfers.
#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QListView>
#include <QTreeView>
#include <string>
#include <vector>

#include "window/item_models.h"

namespace vemo::test {
namespace {

QString textAt(const QAbstractItemModel& model, int row, int column = 0) {
  return model.index(row, column).data().toString();
}

TEST(ItemModelsTest, AListKeepsItsSelectionUntilItsRowsChange) {
  TextListModel model;
  QListView view;
  view.setModel(&model);
  model.setRows({{"anna", 7}, {"bob", 9}});
  view.setCurrentIndex(model.index(1));
  ASSERT_TRUE(view.selectionModel()->isSelected(model.index(1)));
  EXPECT_EQ(model.index(1).data(TextListModel::kKeyRole).toULongLong(), 9u);

  EXPECT_FALSE(model.setRows({{"anna", 7}, {"bob", 9}}));  // the same list: nothing moves
  EXPECT_TRUE(view.selectionModel()->isSelected(model.index(1)));
  model.appendRow({"carol", 11});  // an added row leaves the selection where it is
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_TRUE(view.selectionModel()->isSelected(model.index(1)));

  // The same name under another session id is another entry: a new list, no selection.
  EXPECT_TRUE(model.setRows({{"anna", 7}, {"bob", 12}, {"carol", 11}}));
  EXPECT_FALSE(view.currentIndex().isValid());
  EXPECT_TRUE(view.selectionModel()->selectedIndexes().isEmpty());
}

TEST(ItemModelsTest, TheLogKeepsTheNewestLinesInTheirColoursAndBytes) {
  LogLineModel model;
  std::vector<LogEvent> events;
  for (int n = 0; n < LogLineModel::kMaxLines + 5; ++n) {
    events.push_back(
        {static_cast<std::uint64_t>(n + 1), LogEvent::Kind::kCommand, std::to_string(n)});
  }
  model.append(events, 255);
  ASSERT_EQ(model.rowCount(), LogLineModel::kMaxLines);
  EXPECT_EQ(textAt(model, 0), QStringLiteral("5"));  // the five oldest went
  EXPECT_EQ(textAt(model, model.rowCount() - 1), QString::number(LogLineModel::kMaxLines + 4));

  model.append({{1, LogEvent::Kind::kReplyError, "550 " + std::string(300, 'x')}}, 255);
  const QModelIndex last = model.index(model.rowCount() - 1);
  EXPECT_EQ(last.data(Qt::ForegroundRole).value<QColor>(), QColor(208, 0, 0));
  EXPECT_EQ(last.data(LogLineModel::kBytesRole).toByteArray().size(), 255);
  EXPECT_EQ(model.rowCount(), LogLineModel::kMaxLines);
  model.clear();
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(ItemModelsTest, NewTransfersGoOnTopAndANewPeriodStartsOver) {
  TransferTableModel model;
  QTreeView view;
  view.setModel(&model);
  model.addFresh({{true, "anna", "a.iso", "1.00 KB", "t2"}, {false, "bob", "b.txt", "2 B", "t1"}},
                 false);
  model.addFresh({{true, "carol", "c.bin", "3 B", "t3"}}, false);
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), 5);
  EXPECT_EQ(textAt(model, 0, 1), QStringLiteral("carol"));
  EXPECT_EQ(textAt(model, 2, 0), QStringLiteral("上传"));
  EXPECT_EQ(textAt(model, 1, 0), QStringLiteral("下载"));
  EXPECT_EQ(textAt(model, 1, 3), QStringLiteral("1.00 KB"));
  EXPECT_FALSE(model.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(model.index(0, 1).data(Qt::DecorationRole).isValid());

  model.addFresh({{false, "dave", "d.txt", "4 B", "t4"}}, true);
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(textAt(model, 0, 1), QStringLiteral("dave"));
  model.addFresh({}, true);
  EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace vemo::test
