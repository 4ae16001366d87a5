// FtpServer: where its messages for the local user go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "core/server_core.h"
#include "net/listen_socket.h"
#include "net/socket_address.h"
#include "platform/message_box.h"

namespace vemo {
namespace {

// Two servers in one process, each with its owner's message box: a port that cannot be
// opened is shown in the box of the server that failed, and in no other.
TEST(FtpServerTest, ABusyPortIsShownInItsOwnersMessageBoxOnly) {
  ListenSocket occupant;
  ASSERT_TRUE(occupant.listenOn(SocketAddress::any(AF_INET, 0)).ok());
  std::vector<std::string> shownByFirst;
  std::vector<std::string> shownBySecond;
  MessageBox first;
  MessageBox second;
  first.setHandler([&](const std::string& title, const std::string& text) {
    shownByFirst.push_back(title + ": " + text);
  });
  second.setHandler([&](const std::string& title, const std::string& text) {
    shownBySecond.push_back(title + ": " + text);
  });
  ServerCore failing(ServerCore::Mode::kWithServer, &first);
  ServerCore other(ServerCore::Mode::kWithServer, &second);
  failing.settings().SetBool(kSettingTextLogEnabled, false, false);
  failing.settings().SetInt(kSettingPort, occupant.boundPort(), false);

  failing.server().StartServer();

  EXPECT_FALSE(failing.server().IsServerRunning());
  ASSERT_EQ(shownByFirst.size(), 1u);
  EXPECT_NE(shownByFirst[0].find("port " + std::to_string(occupant.boundPort())), std::string::npos)
      << shownByFirst[0];
  EXPECT_TRUE(shownBySecond.empty());
}

}  // namespace
}  // namespace vemo
