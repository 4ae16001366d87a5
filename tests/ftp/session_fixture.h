// A session on one end of a loopback connection, with the test holding the client end.
// The session's thread is not started: tests feed lines to the dispatcher themselves
// and read the replies as the client would. Logging goes to a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/account_list.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "core/server_core.h"
#include "e2e/ftp_client.h"
#include "ftp/dispatcher.h"
#include "ftp/ftp_session.h"
#include "ftp/session_registry.h"
#include "net/socket.h"
#include "platform/file_descriptor.h"
#include "session_state_access.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace vemo::test {

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture() {
    SettingsStore& settings = core_.settings();
    settings.SetBool(kSettingTextLogEnabled, true, false);
    settings.SetString(kSettingLogPath, dir_.file("VemoFTP.log"), false);
    settings.SetString(kSettingBinLogPath, dir_.file("VemoFTP.binlog"), false);
    settings.SetString(kSettingGoodbye, "", false);
    settings.SetInt(kSettingLoginDelay, 0, false);  // tests that want the pause set it
    core_.accounts().replaceAccounts(
        {makeAccount("anna", ""), makeAccount("bob", "pw"), makeAccount("solo", "", 1, 60)});
    session_ = newSession(client_);
  }

  std::unique_ptr<FtpSession> newSession(FtpClient& client) {
    auto [clientEnd, serverEnd] = loopbackPair();
    client = FtpClient(clientEnd);
    auto session = std::make_unique<FtpSession>(Socket(FileDescriptor(serverEnd)), nextId_++,
                                                core_.registry());
    stateOf(*session).peerAddress = "127.0.0.1";
    return session;
  }

  // Dispatches `line` (CR LF added) and returns the reply the client receives.
  std::string exchange(const std::string& line) { return exchange(*session_, client_, line); }
  static std::string exchange(FtpSession& session, FtpClient& client, const std::string& line) {
    dispatch(session, stateOf(session), line + "\r\n");
    return client.readReply(2000);
  }

  std::string logText() const {
    std::ifstream in(dir_.file("VemoFTP.log"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::int32_t loggedInCount(const std::string& name) {
    for (const Account& account : core_.accounts().snapshot()) {
      if (account.name == name) {
        return account.loggedInCount;
      }
    }
    return -1;
  }

  TempDir dir_;
  ServerCore core_;
  std::uint32_t nextId_ = 0;
  FtpClient client_;
  std::unique_ptr<FtpSession> session_;
};

}  // namespace vemo::test
