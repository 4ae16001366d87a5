// The page as served, and the attacks on the web administration: paths that walk out of
// the page, changes from another site, requests trickled in, and the event stream's
// bounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "ftp/session_registry.h"
#include "web/cross_site.h"
#include "web/page_files.h"
#include "web/web_fixture.h"

namespace vemo::test {
namespace {

using WebAttackTest = WebFixture;
using Clock = std::chrono::steady_clock;

TEST(WebPageFiles, NoInlineScriptOrStyleAndNothingFromAnotherHost) {
  ASSERT_GE(web::kPageFileCount, 3u);
  for (std::size_t i = 0; i < web::kPageFileCount; ++i) {
    const web::PageFile& file = web::kPageFiles[i];
    std::string text(reinterpret_cast<const char*>(file.data), file.size);
    // The one absolute URL allowed is the SVG namespace, which names and loads nothing.
    for (std::size_t at; (at = text.find("http://www.w3.org/2000/svg")) != std::string::npos;) {
      text.erase(at, 26);
    }
    for (const char* banned : {"http://", "https://", "//cdn", " style=", "javascript:", "<script>",
                               "eval(", "innerHTML", " onclick=", " onload="}) {
      EXPECT_EQ(text.find(banned), std::string::npos) << banned << " in " << file.path;
    }
  }
  ASSERT_NE(web::findPageFile("/"), nullptr);
  EXPECT_STREQ(web::findPageFile("/")->path, "/index.html");
}

TEST_F(WebAttackTest, ThePageIsServedAndNoPathLeadsOutOfIt) {
  startWeb();
  const auto index = client()->Get("/");
  ASSERT_TRUE(index);
  ASSERT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index->body.find(R"(<script type="module" src="/app.js">)"), std::string::npos);
  EXPECT_NE(index->get_header_value("Content-Security-Policy").find("script-src 'self'"),
            std::string::npos);
  const auto script = client()->Get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  std::ofstream(install_.file("secret.txt")) << "not-for-the-web";
  const char* const escapes[] = {
      "/../secret.txt",          "/%2e%2e/secret.txt",  "/%2E%2E%2Fsecret.txt",
      "/..%2f..%2fetc%2fpasswd", "//etc/passwd",        "/etc/passwd",
      "/index.html%00.js",       "/app.js%00",          "/%00",
      "/./index.html/..",        "/VemoFTP.ini",        "/secret.txt",
      "/api/../secret.txt",      "/%5c..%5csecret.txt", "/..\\secret.txt",
  };
  for (const char* path : escapes) {
    const auto reply = client()->Get(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 404) << path;
    EXPECT_EQ(reply->body.find("not-for-the-web"), std::string::npos) << path;
    EXPECT_EQ(reply->body.find("root:"), std::string::npos) << path;
  }
}

TEST(WebCrossSite, OnlyChangesFromAnotherSiteAreRefused) {
  struct Case {
    const char* name;
    web::RequestOrigin request;
    bool refused;
  };
  const Case cases[] = {
      {"a read from anywhere", {"GET", "h:1", "https://evil.example", "cross-site", true}, false},
      {"a script without browser headers", {"PUT", "h:1", "", "", true}, false},
      {"the page itself", {"PUT", "h:1", "https://h:1", "same-origin", true}, false},
      {"a typed address", {"POST", "h:1", "", "none", true}, false},
      {"another site", {"POST", "h:1", "https://evil.example", "cross-site", true}, true},
      {"a sibling of the same site", {"DELETE", "h:1", "https://a.h:1", "same-site", true}, true},
      {"another origin without fetch metadata",
       {"PUT", "h:1", "https://evil.example", "", true},
       true},
      {"another port", {"PUT", "h:1", "https://h:2", "", true}, true},
      {"plain http to an https server", {"PUT", "h:1", "http://h:1", "", true}, true},
      {"an opaque origin", {"POST", "h:1", "null", "", true}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::crossSiteRefusal(c.request).has_value(), c.refused) << c.name;
  }
}

TEST_F(WebAttackTest, AChangeFromAnotherSiteIsRefusedWithTheRightCookieAndToken) {
  startWeb();
  httplib::Headers headers = login();
  const std::string body = R"({"settings":{"MaxUsers":9}})";
  const std::string own = "https://127.0.0.1:" + std::to_string(web_->port());
  httplib::Headers crossSite = headers;
  crossSite.emplace("Sec-Fetch-Site", "cross-site");
  httplib::Headers otherOrigin = headers;
  otherOrigin.emplace("Origin", "https://evil.example");
  for (const httplib::Headers& refused : {crossSite, otherOrigin}) {
    const auto reply = client()->Put("/api/settings", refused, body, "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403) << reply->body;
    EXPECT_EQ(core_->settings().GetInt(kSettingMaxUsers), 0);
  }
  const auto login =
      client()->Post("/api/login", {{"Origin", "https://evil.example"}},
                     R"({"name":"root","password":"right-password"})", "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 403);
  EXPECT_FALSE(login->has_header("Set-Cookie"));

  httplib::Headers sameOrigin = headers;
  sameOrigin.emplace("Origin", own);
  sameOrigin.emplace("Sec-Fetch-Site", "same-origin");
  const auto done = client()->Put("/api/settings", sameOrigin, body, "application/json");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200) << done->body;
  EXPECT_EQ(core_->settings().GetInt(kSettingMaxUsers), 9);
}

// A plain TCP connection to the web port.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : handle_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        ::connect(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(handle_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<long>(bytes.size());
  }
  // Whether the server has closed (or reset) the connection within `ms`.
  bool closedWithin(int ms) {
    pollfd entry{handle_, POLLIN, 0};
    if (::poll(&entry, 1, ms) <= 0) {
      return false;
    }
    char buffer[4096];
    return ::recv(handle_, buffer, sizeof buffer, 0) <= 0;
  }

 private:
  int handle_;
  bool connected_ = false;
};

TEST_F(WebAttackTest, ARequestTrickledInIsCutAtItsDeadline) {
  core_->settings().SetBool(kSettingWebAdminPlainHttp, true, false);
  WebAdminLimits limits = quickLimits();
  limits.requestSeconds = 2;
  startWeb(limits);
  RawConnection slow(web_->port());
  ASSERT_TRUE(slow.connected());
  // A byte every 400 ms: each read comes in time for the read time-out (5 s), the request
  // never whole. It would take 16 s to send; the deadline ends it after 2.
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: aaaa";
  const auto start = Clock::now();
  bool cut = false;
  for (const char byte : request) {
    if (!slow.send(std::string(1, byte)) || slow.closedWithin(400)) {
      cut = true;
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(cut) << "still open after " << seconds << " s";
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 4.5);

  // A client that asks in time, and then waits between requests, is served on.
  const httplib::Headers headers = login();
  httplib::Client keeper("http://127.0.0.1:" + std::to_string(web_->port()));
  keeper.set_keep_alive(true);
  for (int i = 0; i < 2; ++i) {
    const auto reply = keeper.Get("/api/status", headers);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
}

TEST_F(WebAttackTest, TheEventStreamDeliversEventsOutlivesTheRequestDeadlineAndEndsAtItsLimit) {
  WebAdminLimits limits = quickLimits();
  limits.requestSeconds = 1;
  limits.eventStreamSeconds = 3;
  startWeb(limits);
  const httplib::Headers headers = login();
  const std::vector<StatusEvent> earlier = core_->registry().statusEventsAfter(0);
  const std::uint64_t after = earlier.empty() ? 0 : earlier.back().sequence;
  std::string received;
  std::thread poster([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    core_->registry().postStatusEvent(StatusEventKind::kServer, "late-event-for-the-stream");
  });
  const auto start = Clock::now();
  auto stream = client();
  stream->set_read_timeout(10, 0);
  const auto reply = stream->Get(("/api/events?after=" + std::to_string(after)).c_str(), headers,
                                 [&](const char* data, std::size_t length) {
                                   received.append(data, length);
                                   return true;
                                 });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  poster.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/event-stream");
  // Posted after the request's own deadline had passed: the stream was still open.
  EXPECT_NE(received.find("late-event-for-the-stream"), std::string::npos) << received;
  EXPECT_GE(seconds, 2.5);
  EXPECT_LT(seconds, 6.0);
}

}  // namespace
}  // namespace vemo::test
