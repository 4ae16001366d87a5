// Logins, sessions, CSRF, tokens and the bounds of the web administration, over HTTPS.
#include <thread>

#include "platform/file_util.h"
#include "web/web_fixture.h"

namespace vemo::test {
namespace {

using WebLoginTest = WebFixture;

TEST_F(WebLoginTest, LoginSetsAStrictCookieAndTheSecurityHeaders) {
  startWeb();
  const auto wrong =
      client()->Post("/api/login", R"({"name":"root","password":"nope"})", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));

  const auto reply =
      client()->Post("/api/login", web::Json{{"name", kAdmin}, {"password", kPassword}}.dump(),
                     "application/json");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  const std::string cookie = reply->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind("vemo_session=", 0), 0u) << cookie;
  EXPECT_EQ(cookie.find(';') - std::string("vemo_session=").size(), 64u) << cookie;
  for (const char* attribute : {"HttpOnly", "Secure", "SameSite=Strict", "Path=/"}) {
    EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute << " in " << cookie;
  }
  EXPECT_EQ(json(reply)["csrf"].get<std::string>().size(), 64u);
  EXPECT_NE(reply->get_header_value("Content-Security-Policy").find("default-src 'self'"),
            std::string::npos);
  EXPECT_EQ(reply->get_header_value("Content-Security-Policy").find("unsafe-inline"),
            std::string::npos);
  EXPECT_EQ(reply->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
  EXPECT_FALSE(reply->body.find("$y$") != std::string::npos);
}

TEST_F(WebLoginTest, RequestsWithoutALoginAreRefused) {
  startWeb();
  struct Case {
    const char* path;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"/api/status", {}},
      {"/api/users", {{"Cookie", "vemo_session=" + std::string(64, 'a')}}},
      {"/metrics", {{"Authorization", "Bearer " + std::string(64, '0')}}},
      {"/api/settings", {{"Authorization", "Bearer short"}}},
  };
  for (const Case& c : cases) {
    const auto reply = client()->Get(c.path, c.headers);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, 401) << c.path;
    EXPECT_EQ(reply->body.find("anna"), std::string::npos);
  }
}

TEST_F(WebLoginTest, FailedLoginsLockTheAddressAndTheAdministratorOut) {
  startWeb();
  for (int i = 0; i < 3; ++i) {
    const auto reply =
        client()->Post("/api/login", R"({"name":"root","password":"guess"})", "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
  }
  // Now even the right password is turned away, for this administrator from anywhere.
  const auto locked =
      client()->Post("/api/login", web::Json{{"name", kAdmin}, {"password", kPassword}}.dump(),
                     "application/json");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 429);
  EXPECT_FALSE(locked->has_header("Set-Cookie"));
}

TEST_F(WebLoginTest, AChangeNeedsTheSessionsCsrfToken) {
  startWeb();
  httplib::Headers headers = login();
  const std::string body = R"({"settings":{"MaxUsers":7}})";
  httplib::Headers noToken = {{"Cookie", headers.find("Cookie")->second}};
  httplib::Headers wrongToken = noToken;
  wrongToken.emplace("X-CSRF-Token", std::string(64, 'f'));
  for (const httplib::Headers& refused : {noToken, wrongToken}) {
    const auto reply = client()->Put("/api/settings", refused, body, "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403) << reply->body;
    EXPECT_EQ(core_->settings().GetInt(kSettingMaxUsers), 0);
  }
  const auto done = client()->Put("/api/settings", headers, body, "application/json");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200) << done->body;
  EXPECT_EQ(core_->settings().GetInt(kSettingMaxUsers), 7);
}

TEST_F(WebLoginTest, SessionsEndAfterIdleTimeLogoutAndRemovalOfTheirAdministrator) {
  WebAdminLimits limits = quickLimits();
  limits.idleSeconds = 1;
  startWeb(limits);
  const httplib::Headers idle = login();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto expired = client()->Get("/api/status", idle);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 401);

  const httplib::Headers leaving = login();
  ASSERT_EQ(client()->Post("/api/logout", leaving, "", "application/json")->status, 200);
  EXPECT_EQ(client()->Get("/api/status", leaving)->status, 401);

  const httplib::Headers orphan = login();
  ASSERT_EQ(client()->Get("/api/status", orphan)->status, 200);
  std::string error;
  ASSERT_TRUE(saveWebAdmins(core_->store(), {}, error));
  EXPECT_EQ(client()->Get("/api/status", orphan)->status, 401);
}

TEST_F(WebLoginTest, ApiTokensWorkWithoutCsrfUntilRevoked) {
  startWeb();
  const std::string token = newWebToken();
  std::string error;
  ASSERT_TRUE(saveWebAdmins(
      core_->store(), {WebAdmin{kAdmin, *hashPassword(kPassword, 1), {webTokenDigest(token)}}},
      error));
  const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
  const auto added =
      client()->Post("/api/blacklist", bearer, R"({"address":"192.0.2.9"})", "application/json");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 200) << added->body;
  EXPECT_TRUE(core_->accounts().isBanned("192.0.2.9"));
  // The file keeps the digest, never the token.
  const std::string stored = readFileFrom(install_.file("VemoFTP.webadmins"), 0);
  EXPECT_NE(stored.find(webTokenDigest(token)), std::string::npos);
  EXPECT_EQ(stored.find(token), std::string::npos);

  ASSERT_TRUE(
      saveWebAdmins(core_->store(), {WebAdmin{kAdmin, *hashPassword(kPassword, 1), {}}}, error));
  const auto revoked = client()->Get("/api/blacklist", bearer);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 401);
}

TEST_F(WebLoginTest, OversizedAndMalformedBodiesAreRefused) {
  startWeb();
  const httplib::Headers headers = login();
  const std::string huge = R"({"address":")" + std::string(web::kMaxBodyBytes + 10, '1') + "\"}";
  const auto tooLarge = client()->Post("/api/blacklist", headers, huge, "application/json");
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->status, 413);
  std::string deep;
  for (int i = 0; i < 100; ++i)
    deep += "{\"a\":";
  deep += "1" + std::string(100, '}');
  for (const std::string& body : {std::string("not json"), std::string("[1,2]"), deep}) {
    const auto reply = client()->Post("/api/users", headers, body, "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400) << body.substr(0, 40);
  }
}

TEST_F(WebLoginTest, PlainHttpOnlyOnLoopback) {
  core_->settings().SetBool(kSettingWebAdminPlainHttp, true, false);
  startWeb();
  EXPECT_TRUE(web_->plainHttp());
  const auto reply =
      client()->Post("/api/login", web::Json{{"name", kAdmin}, {"password", kPassword}}.dump(),
                     "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("Set-Cookie").find("Secure"), std::string::npos);

  web_.reset();
  core_->settings().SetString(kSettingWebAdminAddress, "0.0.0.0:0", false);
  web_ = std::make_unique<WebAdminServer>(*core_, nullptr, quickLimits());
  std::string error;
  ASSERT_TRUE(web_->start(error)) << error;
  EXPECT_FALSE(web_->plainHttp());
}

}  // namespace
}  // namespace vemo::test
