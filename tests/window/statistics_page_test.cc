// The statistics page over a real transfer log: the stored period, the seven figures,
// the transfer list newest first, a period change that rebuilds it.
#include <QComboBox>
#include <QLabel>
#include <QTreeView>
#include <ctime>

#include "logs/transfer_log.h"
#include "store/store.h"
#include "window/statistics_page.h"
#include "window/window_fixture.h"

namespace vemo::test {
namespace {

// Seeds the store with records whose times count back from the real clock, so the test gives the
// same result on any date.
class StatisticsPageTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    const std::time_t now = std::time(nullptr);
    Store& store = core_->store();
    store.record({now - 60L * 86400, kRecordDownload, "old", "ancient.txt", 100}, {});
    // The two 60-day-old records fall outside periods 1 and 2. Connection and login records feed
    // the figures but are not listed as transfers.
    store.record({now - 60L * 86400, kRecordConnection, "", "", 0}, {});
    store.record({now - 20, kRecordConnection, "", "", 0}, {});
    store.record({now - 20, kRecordLogin, "anna", "", 0}, {});
    store.record({now - 10, kRecordLoginFailed, "mallory", "", 0}, {});
    store.record({now - 5, kRecordDownload, "anna", "a.bin", 1536}, {});
    store.record({now - 1, kRecordUpload, "anna", "b.bin", 1048576}, {});
  }
  // Reads the display text of one column of the transfer model, top row first.
  QStringList column(const StatisticsPage& page, int index) {
    QStringList texts;
    for (int i = 0; i < page.transfers()->rowCount(); ++i) {
      texts << page.transfers()->index(i, index).data().toString();
    }
    return texts;
  }
};

TEST_F(StatisticsPageTest, OpensOnTheStoredPeriodWithItsFigures) {
  // Period index 2 is stored before the page is built, so the page takes it at construction. That
  // period covers the last 20 seconds but not 60 days back.
  settings().SetInt(kSettingStatisticsPeriod, 2, true);
  StatisticsPage page(backend());
  EXPECT_EQ(page.period()->currentText(), QStringLiteral("本周"));
  // Only the recent records count. 1536 bytes show as 1536 / 1024 = 1.50 KB, and 1048576 bytes as
  // 1024 × 1024 = 1.00 MB.
  const char* const figures[7] = {"1", "1", "1", "1.50 KB", "1", "1.00 MB", "1"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(page.figure(i)->text(), QString::fromUtf8(figures[i])) << i;
  }
  // b.bin, recorded at now − 1, comes before a.bin at now − 5, so the list is newest first.
  EXPECT_EQ(column(page, 0), (QStringList{"上传", "下载"}));
  EXPECT_EQ(column(page, 2), (QStringList{"b.bin", "a.bin"}));
  EXPECT_EQ(column(page, 3), (QStringList{"1.00 MB", "1.50 KB"}));
  EXPECT_FALSE(page.transfers()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  const int widths[5] = {76, 76, 140, 64, 160};
  const char* const headers[5] = {"操作", "用户", "文件名", "大小", "日期"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(page.transferView()->columnWidth(i), widths[i]);
    EXPECT_EQ(page.transfers()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString::fromUtf8(headers[i]));
  }
}

TEST_F(StatisticsPageTest, APeriodChangeRebuildsAndNewRecordsComeOnTop) {
  settings().SetInt(kSettingStatisticsPeriod, 1, true);
  StatisticsPage page(backend());
  // Period 1 also leaves out the two 60-day-old records, so only a.bin and b.bin are listed.
  EXPECT_EQ(page.transfers()->rowCount(), 2);
  page.period()->setCurrentIndex(0);  // all time: the list is refilled at once
  EXPECT_EQ(column(page, 2), (QStringList{"b.bin", "a.bin", "ancient.txt"}));
  EXPECT_EQ(page.figure(0)->text(), QStringLiteral("2"));

  core_->store().record(storeRecordNow(kRecordDownload, "bob", "c.bin", 10), {});
  // The new record shows only after refresh, and it goes to the top as the newest.
  page.refresh();
  EXPECT_EQ(column(page, 2), (QStringList{"c.bin", "b.bin", "a.bin", "ancient.txt"}));
  // Figure 4 counts downloads over all time: ancient.txt, a.bin and now c.bin make 3.
  EXPECT_EQ(page.figure(4)->text(), QStringLiteral("3"));

  // stopRefresh writes the period chosen on the page (0, all time) back to the settings, replacing
  // the stored 1.
  page.stopRefresh();
  EXPECT_EQ(settings().GetInt(kSettingStatisticsPeriod), 0);
}

}  // namespace
}  // namespace vemo::test
