// The log page: colours, cut texts, a clear while sessions talk, saving, copying.
#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

#include "window/log_page.h"
#include "window/window_fixture.h"

namespace vemo::test {
namespace {

using LogPageTest = WindowFixture;

// Tests LogPage over a WindowFixture. Events posted to registry() appear only when refresh() pulls
// them into the page's line model, which the tests read row by row; lineTexts collects every row's
// display text. Cases cover the colour of each event kind, cutting long texts to whole UTF-8
// characters within 255 bytes, a Clear that races a posting thread, saving with CRLF line ends, a
// failed save shown in a message box, and Ctrl+C copying the selected line.
QStringList lineTexts(const LogPage& page) {
  QStringList texts;
  for (int i = 0; i < page.lines()->rowCount(); ++i) {
    texts << page.lines()->index(i).data().toString();
  }
  return texts;
}

TEST_F(LogPageTest, EachKindHasItsColour) {
  LogPage page(backend());
  struct Case {
    StatusEventKind kind;
    QColor colour;
  };
  // The kind value 7 is outside the named kinds and falls back to black, like kServer.
  const Case cases[] = {{StatusEventKind::kServer, QColor(0, 0, 0)},
                        {StatusEventKind::kCommand, QColor(0, 0, 255)},
                        {StatusEventKind::kReply, QColor(0, 128, 0)},
                        {StatusEventKind::kReplyError, QColor(208, 0, 0)},
                        {static_cast<StatusEventKind>(7), QColor(0, 0, 0)}};
  for (const Case& c : cases) {
    registry().postStatusEvent(c.kind,
                               "kind " + std::to_string(static_cast<std::uint32_t>(c.kind)));
  }
  page.refresh();
  ASSERT_EQ(page.lines()->rowCount(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(page.lines()->index(i).data(Qt::ForegroundRole).value<QColor>(), cases[i].colour)
        << i;
  }
  // A row shows the posted text unchanged; row 1 holds the kCommand event, whose value is 1.
  EXPECT_EQ(page.lines()->index(1).data().toString(), QStringLiteral("kind 1"));
}

TEST_F(LogPageTest, LongTextsShowTheirFirst255BytesInWholeCharacters) {
  LogPage page(backend());
  std::string han;
  // One hundred copies of a three-byte character make 300 bytes after the leading a.
  for (int i = 0; i < 100; ++i) {
    han += "汉";
  }
  registry().postStatusEvent(StatusEventKind::kCommand, std::string(300, 'x'));
  registry().postStatusEvent(StatusEventKind::kCommand, "a" + han);
  page.refresh();
  ASSERT_EQ(page.lines()->rowCount(), 2);
  EXPECT_EQ(page.lines()->index(0).data().toString().toStdString(), std::string(255, 'x'));
  // 1 byte for a plus 84 whole three-byte characters gives 253; an 85th would reach 256, past the
  // limit.
  EXPECT_EQ(page.lines()->index(1).data().toString().toStdString().size(), 253u);
  // No replacement character appears, so the cut left no partial sequence to decode.
  EXPECT_FALSE(page.lines()->index(1).data().toString().contains(QChar::ReplacementCharacter));
}

TEST_F(LogPageTest, AClearWhileSessionsTalkNeitherRepeatsNorSkipsALine) {
  LogPage page(backend());
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  // Posts consecutive numbers without pause; posted counts them, so the last text posted is posted
  // - 1.
  std::thread talker([&] {
    for (int n = 0; !stop; ++n) {
      registry().postStatusEvent(StatusEventKind::kCommand, std::to_string(n));
      posted = n + 1;
    }
  });
  ASSERT_TRUE(eventually([&] { return posted > 100; }));
  page.refresh();
  const int shownBefore = page.lines()->rowCount();
  const int lastBefore = page.lines()->index(shownBefore - 1).data().toString().toInt();
  // Clear empties the view at once while the talker keeps posting.
  page.clearButton()->click();
  EXPECT_EQ(page.lines()->rowCount(), 0);
  // Each of the five refreshes comes after at least 50 more posts, so clearing and refreshing
  // interleave with posting.
  for (int tick = 0; tick < 5; ++tick) {
    const int target = posted + 50;
    ASSERT_TRUE(eventually([&] { return posted > target; }));
    page.refresh();
  }
  stop = true;
  talker.join();
  page.refresh();

  const QStringList after = lineTexts(page);
  ASSERT_FALSE(after.isEmpty());
  // The loop below demands strictly consecutive numbers, so across the clear no line is repeated
  // or lost.
  EXPECT_GT(after.first().toInt(), lastBefore);  // nothing shown before comes again
  for (int i = 1; i < after.size(); ++i) {
    ASSERT_EQ(after[i].toInt(), after[i - 1].toInt() + 1) << "gap or repeat at line " << i;
  }
  // After the join and a final refresh, the last row is the last number posted.
  EXPECT_EQ(after.last().toInt(), posted - 1);
}

TEST_F(LogPageTest, SavingWritesEveryLineWithCrLfAndReplacesTheFile) {
  LogPage page(backend());
  const std::string path = install_.file("saved.txt");
  {
    // A longer file already in place shows that saveTo replaces the content rather than writing
    // over its start.
    std::ofstream old(path);
    old << "an older and longer content that must go";
  }
  // An empty view still saves, leaving an empty file.
  ASSERT_TRUE(page.saveTo(QString::fromStdString(path)));  // the empty view
  EXPECT_EQ(fileText("saved.txt"), "");

  registry().postStatusEvent(StatusEventKind::kCommand, "USER anna");
  registry().postStatusEvent(StatusEventKind::kReply, "331 Password required");
  page.refresh();
  ASSERT_TRUE(page.saveTo(QString::fromStdString(path)));
  // Every line ends in CRLF, the last one included.
  EXPECT_EQ(fileText("saved.txt"), "USER anna\r\n331 Password required\r\n");
}

TEST_F(LogPageTest, ASaveThatFailsIsShown) {
  LogPage page(backend());
  // The missing parent folders make the write fail; saveTo returns false and opens a box that
  // names the file.
  EXPECT_FALSE(page.saveTo(QString::fromStdString(install_.file("no/such/folder/log.txt"))));
  QMessageBox* box = opened<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().contains(QStringLiteral("log.txt")));
}

TEST_F(LogPageTest, CtrlCCopiesTheSelectedLine) {
  LogPage page(backend());
  registry().postStatusEvent(StatusEventKind::kCommand, "first");
  registry().postStatusEvent(StatusEventKind::kReply, "second 成功");
  page.refresh();
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  // Clearing the clipboard first ensures the text checked below came from the key press.
  QGuiApplication::clipboard()->clear();
  page.lineView()->setFocus();
  selectRow(page.lineView(), 1);
  // Row 1 is copied with its non-ASCII part intact.
  QTest::keyClick(page.lineView(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("second 成功"));
}

}  // namespace
}  // namespace vemo::test
