// Starts a real server (its own ServerCore) on a free loopback port with a temporary
// install folder, its settings in the store and a few accounts; the core's destruction
// shuts everything down in shut-down order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "accounts/account_list.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "core/server_core.h"
#include "e2e/ftp_client.h"
#include "ftp/ftp_server.h"
#include "ftp/session_registry.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace vemo::test {

// True once `condition` holds, polling until `timeoutMs` has passed.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ServerFixture : public ::testing::Test {
 protected:
  static constexpr char kBanner[] = "220-Vemo FTP Server 2.0.2\r\n";
  static constexpr char kFeatures[] = "220 Features p a .\r\n";

  void SetUp() override {
    SettingsStore& store = settings();
    store.SetString(kSettingInstallPath, install_.path(), false);
    store.SetInt(kSettingPort, 0, false);
    store.SetInt(kSettingMaxUsers, 0, false);
    store.SetBool(kSettingTextLogEnabled, true, false);
    store.SetString(kSettingLogPath, install_.file("VemoFTP.log"), false);
    store.SetString(kSettingBinLogPath, install_.file("VemoFTP.binlog"), false);
    store.SetString(kSettingGreeting, "", false);
    store.SetString(kSettingGoodbye, "", false);
    store.SetInt(kSettingLoginDelay, 0, false);  // tests that want the pause set it
    accounts().replaceAccounts({makeAccount("anna", ""), makeAccount("bob", "secret-pw"),
                                makeAccount("solo", "", 1), makeAccount("brief", "", 0, 1)});
    server().StartServer();
    ASSERT_TRUE(server().IsServerRunning());
    port_ = server().listeningPort();
    ASSERT_NE(port_, 0);
  }

  FtpServer& server() { return core_->server(); }
  SessionRegistry& registry() { return core_->registry(); }
  SettingsStore& settings() { return core_->settings(); }
  AccountList& accounts() { return core_->accounts(); }

  // A connected client that has read its greeting.
  FtpClient greetedClient(const std::string& address = "127.0.0.1") {
    FtpClient client;
    EXPECT_TRUE(client.connect(port_, address));
    const std::string greeting = client.readReply();
    EXPECT_EQ(greeting.rfind(kBanner, 0), 0u) << greeting;
    return client;
  }

  std::string fileText(const std::string& name) const {
    std::ifstream in(install_.file(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::int32_t loggedInCount(const std::string& name) {
    for (const Account& account : accounts().snapshot()) {
      if (account.name == name) {
        return account.loggedInCount;
      }
    }
    return -1;
  }

  TempDir install_;
  // Dropped (reset) by a test that checks what shut-down does.
  std::unique_ptr<ServerCore> core_ = std::make_unique<ServerCore>();
  std::uint16_t port_ = 0;
};

}  // namespace vemo::test
