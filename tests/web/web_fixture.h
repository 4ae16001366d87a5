// A real server core with its FTP server and the web administration on loopback ports,
// a temporary install folder, one web administrator, and an HTTPS client for it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "accounts/account_list.h"
#include "accounts/password_hash.h"
#include "config/settings_defaults.h"
#include "config/settings_names.h"
#include "core/server_core.h"
#include "support/temp_dir.h"
#include "support/test_account.h"
#include "web/web_admins.h"
#include "web/web_json.h"
#include "web/web_server.h"

namespace vemo::test {

class WebFixture : public ::testing::Test {
 protected:
  static constexpr char kAdmin[] = "root";
  static constexpr char kPassword[] = "right-password";

  void SetUp() override {
    SettingsStore& store = core_->settings();
    applyDefaultSettings(store, install_.path());
    store.SetString(kSettingInstallPath, install_.path(), false);
    store.SetInt(kSettingPort, 0, false);
    store.SetString(kSettingLogPath, install_.file("VemoFTP.log"), false);
    store.SetString(kSettingBinLogPath, install_.file("VemoFTP.binlog"), false);
    store.SetInt(kSettingLoginDelay, 0, false);
    store.SetString(kSettingWebAdminAddress, "127.0.0.1:0", false);
    core_->accounts().replaceAccounts({makeAccount("anna", "anna-pw")});
    core_->server().StartServer();
    ASSERT_TRUE(core_->server().IsServerRunning());
    std::string error;
    ASSERT_TRUE(
        saveWebAdmins(core_->store(), {WebAdmin{kAdmin, *hashPassword(kPassword, 1), {}}}, error))
        << error;
  }

  // Starts the web administration with `limits`.
  void startWeb(WebAdminLimits limits = quickLimits()) {
    web_ = std::make_unique<WebAdminServer>(*core_, nullptr, limits);
    std::string error;
    ASSERT_TRUE(web_->start(error)) << error;
    ASSERT_NE(web_->port(), 0);
  }

  static WebAdminLimits quickLimits() {
    WebAdminLimits limits;
    limits.failedLoginDelayMs = 0;
    limits.lockout = {3, 300, 15};
    return limits;
  }

  std::unique_ptr<httplib::Client> client() {
    auto made = std::make_unique<httplib::Client>(
        (web_->plainHttp() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
        std::to_string(web_->port()));
    made->enable_server_certificate_verification(false);
    made->set_read_timeout(5, 0);
    made->set_connection_timeout(5, 0);
    return made;
  }

  // Logs in: the session cookie and CSRF token as headers for the requests to come.
  httplib::Headers login(const std::string& name = kAdmin,
                         const std::string& password = kPassword) {
    const auto reply = client()->Post(
        "/api/login", web::Json{{"name", name}, {"password", password}}.dump(), "application/json");
    EXPECT_TRUE(reply);
    if (!reply || reply->status != 200) {
      ADD_FAILURE() << "login refused: " << (reply ? reply->body : "no answer");
      return {};
    }
    const std::string cookie = reply->get_header_value("Set-Cookie");
    const std::string pair = cookie.substr(0, cookie.find(';'));
    const web::Json body = web::Json::parse(reply->body);
    return {{"Cookie", pair}, {"X-CSRF-Token", body["csrf"].get<std::string>()}};
  }

  static web::Json json(const httplib::Result& reply) {
    return reply ? web::Json::parse(reply->body, nullptr, false) : web::Json();
  }

  TempDir install_;
  std::unique_ptr<ServerCore> core_ = std::make_unique<ServerCore>();
  // Declared after the core: stops first.
  std::unique_ptr<WebAdminServer> web_;
};

}  // namespace vemo::test
