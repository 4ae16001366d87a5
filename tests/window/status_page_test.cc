// The status page with real sessions: who is listed, the selected session's details,
// start and stop, and the actions on an entry whose session has gone.
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include "accounts/account_list.h"
#include "core/server_status.h"
#include "window/status_page.h"
#include "window/window_fixture.h"

namespace vemo::test {
namespace {

class StatusPageTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // The names the clients send with USER exist as accounts. The server listens on the free port
    // the fixture's settings ask for, and that port is kept for the clients.
    accounts().replaceAccounts({Account("anna"), Account("bob")});
    port_ = startServer();
  }

  // Refreshes first so the list reflects the sessions as they are now, then reads the names top to
  // bottom.
  QStringList listed(StatusPage& page) {
    page.refresh();
    return texts(page.sessions());
  }

  std::uint16_t port_ = 0;
};

TEST_F(StatusPageTest, ListsSessionsThatSentUserInRegistryOrder) {
  StatusPage page(backend());
  auto silent = client(port_, "");  // connected, no USER yet
  auto first = client(port_, "bob");
  auto second = client(port_, "anna");
  auto third = client(port_, "bob");
  // The server registers sessions as clients arrive, so the test waits until all three rows are
  // there.
  ASSERT_TRUE(eventually([&] { return listed(page).size() == 3; }));
  // The silent client is left out. bob appears twice because each session gets its own row, in the
  // order the sessions sent USER.
  EXPECT_EQ(listed(page), (QStringList{"bob", "anna", "bob"}));
  EXPECT_EQ(page.statusText()->text(), QStringLiteral("服务器正在运行"));
  EXPECT_FALSE(page.startButton()->isEnabled());
  EXPECT_TRUE(page.stopButton()->isEnabled());
  // No transfer is running, so the total download rate reads zero; the uptime is given ending in
  // seconds.
  EXPECT_TRUE(page.uptime()->text().endsWith(QLatin1Char('s')));
  EXPECT_EQ(page.totalDown()->text(), QStringLiteral("0.00 KB/s"));
}

TEST_F(StatusPageTest, TheSelectedSessionShowsItsDetailsAndNoSelectionShowsNone) {
  auto anna = client(port_, "anna");
  // The reply is read so that the server has handled PASS before the page looks at the session.
  anna->send("PASS x\r\n");
  anna->readReply();
  StatusPage page(backend());
  ASSERT_TRUE(eventually([&] { return listed(page).size() == 1; }));
  // The details follow the selected row and are filled in on refresh.
  selectRow(page.users(), 0);
  page.refresh();
  EXPECT_EQ(page.address()->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(page.directory()->text(), QStringLiteral("/"));
  // A session with no transfer shows the idle wording, the same text paired with Idle in the next
  // test.
  EXPECT_EQ(page.state()->text(), QStringLiteral("空闲"));
  EXPECT_EQ(page.down()->text(), QStringLiteral("0.00 KB/s"));
  EXPECT_TRUE(page.connected()->text().endsWith(QLatin1Char('s')));

  // Clearing the selection empties every detail box on the next refresh, rather than leaving the
  // last session's values.
  page.users()->clearSelection();
  page.refresh();
  EXPECT_TRUE(page.address()->text().isEmpty());
  EXPECT_TRUE(page.directory()->text().isEmpty());
  EXPECT_TRUE(page.state()->text().isEmpty());
  EXPECT_TRUE(page.connected()->text().isEmpty());
}

TEST_F(StatusPageTest, TheStateNamesTheFileOfARunningTransfer) {
  // A status row with a file name but no activity still reads idle. The name appears only once an
  // activity is set.
  SessionStatus row;
  row.fileName = "big.iso";
  const TextLanguage zh = TextLanguage::kChinese;
  const TextLanguage en = TextLanguage::kEnglish;
  EXPECT_EQ(sessionStateText(zh, row), "空闲");
  EXPECT_EQ(sessionStateText(en, row), "Idle");
  // activityOf(0, 10) selects the uploading wording and activityOf(10, 10) the downloading
  // wording, in both languages.
  row.activity = activityOf(0, 10);
  EXPECT_EQ(sessionStateText(zh, row), "正在上传 big.iso");
  EXPECT_EQ(sessionStateText(en, row), "Uploading big.iso");
  row.activity = activityOf(10, 10);
  EXPECT_EQ(sessionStateText(zh, row), "正在下载 big.iso");
  EXPECT_EQ(sessionStateText(en, row), "Downloading big.iso");
}

TEST_F(StatusPageTest, StartAndStopSetActiveAndTellThePlugin) {
  int told = 0;
  // The hook must be set before backend() is first called, because the fixture builds the backend
  // then, with the hooks it has at that moment.
  hooks_.serverStateChanged = [&told] { ++told; };
  StatusPage page(backend());
  // The server started in SetUp, so stop comes first. Stopping clears the stored active flag and
  // empties the uptime.
  page.stopButton()->click();
  EXPECT_FALSE(core_->server().IsServerRunning());
  EXPECT_FALSE(settings().GetBool(kSettingServerActive));
  EXPECT_EQ(page.statusText()->text(), QStringLiteral("服务器不在运行"));
  EXPECT_TRUE(page.uptime()->text().isEmpty());
  EXPECT_TRUE(page.startButton()->isEnabled());
  page.startButton()->click();
  EXPECT_TRUE(core_->server().IsServerRunning());
  EXPECT_TRUE(settings().GetBool(kSettingServerActive));
  // One call for the stop and one for the start.
  EXPECT_EQ(told, 2);
}

TEST_F(StatusPageTest, DisconnectAndBanAskFirstAndActOnTheSelectedSession) {
  auto anna = client(port_, "anna");
  auto bob = client(port_, "bob");
  StatusPage page(backend());
  ASSERT_TRUE(eventually([&] { return listed(page).size() == 2; }));
  // Row 1 is bob, who connected after anna.
  selectRow(page.users(), 1);
  page.disconnectButton()->click();
  // Cancel leaves both sessions connected. The question names the user of the selected row.
  EXPECT_EQ(answer(QMessageBox::Cancel), "真的要断开用户 'bob'?");
  EXPECT_EQ(registry().liveSessionCount(), 2u);

  page.disconnectButton()->click();
  EXPECT_EQ(answer(QMessageBox::Ok), "真的要断开用户 'bob'?");
  // Disconnecting bob does not ban his address.
  ASSERT_TRUE(eventually([&] { return listed(page) == QStringList{"anna"}; }));
  EXPECT_TRUE(accounts().banList().empty());

  selectRow(page.users(), 0);
  page.banButton()->click();
  EXPECT_EQ(answer(QMessageBox::Ok), "真的要禁止 IP '127.0.0.1'?");
  ASSERT_TRUE(eventually([&] { return listed(page).isEmpty(); }));
  EXPECT_EQ(accounts().banList(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(StatusPageTest, ASessionThatVanishedUnderItsEntryIsLeftAlone) {
  auto anna = client(port_, "anna");
  StatusPage page(backend());
  ASSERT_TRUE(eventually([&] { return listed(page).size() == 1; }));
  selectRow(page.users(), 0);
  // The ban question stays open while the test changes the sessions under it.
  page.banButton()->click();
  QMessageBox* question = opened<QMessageBox>();
  ASSERT_NE(question, nullptr);

  // While the question is up, the session ends and another one takes the same name.
  anna->send("QUIT\r\n");
  anna->readReply();
  ASSERT_TRUE(eventually([&] { return registry().liveSessionCount() == 0; }));
  auto other = client(port_, "anna");
  // Ok on a question whose session has gone bans nothing. The new session stays connected, even
  // though it has the same name and address.
  question->button(QMessageBox::Ok)->click();
  QApplication::processEvents();
  EXPECT_TRUE(accounts().banList().empty());
  EXPECT_EQ(registry().liveSessionCount(), 1u);

  // The entry still names the old session: it shows nothing and its buttons do nothing.
  EXPECT_EQ(page.sessions()->rowCount(), 1);
  // The stale entry's disconnect button opens no question and ends no session.
  page.disconnectButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(registry().liveSessionCount(), 1u);
  // The next tick sees a new session and rebuilds the list, which drops the selection.
  page.refresh();
  EXPECT_EQ(page.sessions()->rowCount(), 1);
  EXPECT_EQ(hasSelection(page.users()), false);
  EXPECT_TRUE(page.address()->text().isEmpty());
}

}  // namespace
}  // namespace vemo::test
