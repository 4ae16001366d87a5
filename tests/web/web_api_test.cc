// The REST API over the administrator's actions, and /metrics, against the real server
// and real FTP clients.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "web/web_fixture.h"

namespace vemo::test {
namespace {

using WebApiTest = WebFixture;

// curl as an FTP client: its exit status (0: the transfer was done whole).
int curlFtp(const std::string& arguments) {
  const std::string command = "curl -s -S --max-time 10 " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

// A sample's value in an exposition, or -1.
double sampleValue(const std::string& exposition, const std::string& sample) {
  std::istringstream lines(exposition);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(sample + " ", 0) == 0) {
      return std::stod(line.substr(sample.size() + 1));
    }
  }
  return -1;
}

TEST_F(WebApiTest, AUserAddedOverRestLogsInByFtpAndNoPasswordIsShown) {
  startWeb();
  const httplib::Headers headers = login();
  const std::string folder = install_.path();
  const web::Json user = {{"name", "webuser"},
                          {"password", "web-secret"},
                          {"folders", {{{"path", folder}, {"rights", "read,write,list,subdirs"}}}}};
  const auto added = client()->Post("/api/users", headers, user.dump(), "application/json");
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 201) << added->body;

  const std::string port = std::to_string(core_->server().listeningPort());
  std::ofstream(install_.file("upload.txt")) << "over the web";
  EXPECT_EQ(curlFtp("-T " + install_.file("upload.txt") + " ftp://webuser:web-secret@127.0.0.1:" +
                    port + "/" + folder.substr(folder.rfind('/') + 1) + "/copy.txt"),
            0);
  EXPECT_NE(curlFtp("ftp://webuser:wrong@127.0.0.1:" + port + "/"), 0);

  const auto shown = client()->Get("/api/users/webuser", headers);
  ASSERT_TRUE(shown);
  EXPECT_EQ(json(shown)["hasPassword"], true);
  EXPECT_EQ(json(shown)["folders"][0]["rights"], "read,write,list,subdirs");
  const auto all = client()->Get("/api/users", headers);
  EXPECT_EQ(all->body.find("web-secret"), std::string::npos);
  EXPECT_EQ(all->body.find("$y$"), std::string::npos);
  EXPECT_EQ(all->body.find("anna-pw"), std::string::npos);

  const auto again = client()->Post("/api/users", headers, user.dump(), "application/json");
  EXPECT_EQ(again->status, 409) << "a second add of the same name is a conflict";
}

TEST_F(WebApiTest, AChangeFromAnOlderRevisionIsRefused) {
  startWeb();
  const httplib::Headers headers = login();
  const std::string revision = json(client()->Get("/api/users/anna", headers))["revision"];
  const auto first =
      client()->Put("/api/users/anna", headers,
                    web::Json{{"maxLogins", 3}, {"revision", revision}}.dump(), "application/json");
  ASSERT_EQ(first->status, 200) << first->body;
  const auto stale =
      client()->Put("/api/users/anna", headers,
                    web::Json{{"maxLogins", 9}, {"revision", revision}}.dump(), "application/json");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 409) << stale->body;
  EXPECT_EQ(json(client()->Get("/api/users/anna", headers))["maxLogins"], 3);

  // The password alone: the old one stops working, the account's other fields stay.
  const auto password = client()->Put("/api/users/anna/password", headers,
                                      R"({"password":"new-anna"})", "application/json");
  ASSERT_EQ(password->status, 200) << password->body;
  const std::string port = std::to_string(core_->server().listeningPort());
  EXPECT_NE(curlFtp("ftp://anna:anna-pw@127.0.0.1:" + port + "/"), 0);
  EXPECT_EQ(curlFtp("ftp://anna:new-anna@127.0.0.1:" + port + "/"), 0);
  EXPECT_EQ(json(client()->Get("/api/users/anna", headers))["maxLogins"], 3);

  const auto deleted = client()->Delete("/api/users/anna", headers);
  EXPECT_EQ(deleted->status, 200);
  EXPECT_EQ(client()->Get("/api/users/anna", headers)->status, 404);
}

TEST_F(WebApiTest, SettingsAreValidatedAsEverywhereElse) {
  startWeb();
  const httplib::Headers headers = login();
  struct Case {
    const char* body;
    int status;
  };
  const Case cases[] = {
      {R"({"settings":{"PassivePortFirst":70000}})", 400},
      {R"({"settings":{"MaxUsers":"21"}})", 400},
      {R"({"settings":{"NoSuchSetting":1}})", 400},
      {R"({"settings":{"WebAdminAddress":"localhost:80"}})", 400},
      {R"({"settings":{"MaxUsers":5,"MaxDown":0}})", 200},
      {R"({"settings":{"MaxUsers":6},"revisions":{"MaxUsers":"stale"}})", 409},
  };
  for (const Case& c : cases) {
    const auto reply = client()->Put("/api/settings", headers, c.body, "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << c.body << " -> " << reply->body;
  }
  EXPECT_EQ(core_->settings().GetInt(kSettingMaxUsers), 5);
  const web::Json listed = json(client()->Get("/api/settings", headers));
  bool seen = false;
  for (const web::Json& record : listed["settings"]) {
    seen = seen || (record["name"] == "MaxUsers" && record["value"] == 5);
  }
  EXPECT_TRUE(seen);
}

TEST_F(WebApiTest, SessionsAreListedKickedAndBannedAndTheServerStopsAndStarts) {
  startWeb();
  const httplib::Headers headers = login();
  FILE* held =
      ::popen(("exec python3 -c \"import ftplib,time; f=ftplib.FTP(); f.connect('127.0.0.1'," +
               std::to_string(core_->server().listeningPort()) +
               "); f.login('anna','anna-pw')\n"
               "for i in range(80): f.voidcmd('NOOP'); time.sleep(0.1)\"")
                  .c_str(),
              "r");
  ASSERT_NE(held, nullptr);
  std::optional<std::uint64_t> id;
  web::Json status;
  for (int i = 0; i < 100 && !id; ++i) {
    status = json(client()->Get("/api/status", headers));
    for (const web::Json& session : status["sessions"]) {
      if (session["user"] == "anna" && session["loggedIn"] == true) {
        id = session["id"];
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(id) << status.dump();
  const auto banned = client()->Post("/api/sessions/" + std::to_string(*id) + "/ban", headers, "",
                                     "application/json");
  ASSERT_EQ(banned->status, 200) << banned->body;
  EXPECT_TRUE(core_->accounts().isBanned("127.0.0.1"));
  EXPECT_EQ(
      client()
          ->Post("/api/sessions/" + std::to_string(*id) + "/kick", headers, "", "application/json")
          ->status,
      404);
  ::pclose(held);
  EXPECT_EQ(client()->Delete("/api/blacklist/127.0.0.1", headers)->status, 200);
  EXPECT_FALSE(core_->accounts().isBanned("127.0.0.1"));

  EXPECT_EQ(json(client()->Post("/api/server/stop", headers, "", "application/json"))["running"],
            false);
  EXPECT_FALSE(core_->server().IsServerRunning());
  EXPECT_EQ(json(client()->Post("/api/server/start", headers, "", "application/json"))["running"],
            true);
  EXPECT_TRUE(core_->server().IsServerRunning());
}

TEST_F(WebApiTest, MetricsCountATransferAndServeWithoutLoginOnTheirOwnAddress) {
  core_->settings().SetString(kSettingMetricsAddress, "127.0.0.1:0", false);
  startWeb();
  ASSERT_NE(web_->metricsPort(), 0);
  httplib::Client open("http://127.0.0.1:" + std::to_string(web_->metricsPort()));
  const auto before = open.Get("/metrics");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->status, 200);
  EXPECT_NE(before->get_header_value("Content-Type").find("version=0.0.4"), std::string::npos);
  EXPECT_EQ(sampleValue(before->body, R"(vemo_transfer_files_total{direction="upload"})"), 0);
  EXPECT_EQ(sampleValue(before->body, "vemo_ftp_server_up"), 1);
  EXPECT_EQ(sampleValue(before->body, R"(vemo_store_up{kind="files"})"), 1);
  // The made certificate runs for years; an administrator's alert compares this with now.
  EXPECT_GT(sampleValue(before->body, "vemo_tls_certificate_expiry_timestamp_seconds"),
            static_cast<double>(std::time(nullptr) + 300 * 24 * 60 * 60));

  Account writer = makeAccount("writer", "w-pw");
  writer.directories.push_back({install_.path(), kFileRead | kFileWrite | kDirList | kDirSubdirs});
  core_->accounts().replaceAccounts({writer});
  std::ofstream(install_.file("payload.bin")) << std::string(12345, 'x');
  const std::string folder = install_.path().substr(install_.path().rfind('/') + 1);
  const std::string port = std::to_string(core_->server().listeningPort());
  ASSERT_EQ(curlFtp("-T " + install_.file("payload.bin") + " ftp://writer:w-pw@127.0.0.1:" + port +
                    "/" + folder + "/sent.bin"),
            0);
  curlFtp("ftp://writer:bad@127.0.0.1:" + port + "/");

  // The web address serves the same figures, after a login only.
  EXPECT_EQ(client()->Get("/metrics")->status, 401);
  const auto after = client()->Get("/metrics", login());
  ASSERT_TRUE(after);
  EXPECT_EQ(sampleValue(after->body, R"(vemo_transfer_files_total{direction="upload"})"), 1);
  EXPECT_EQ(sampleValue(after->body, R"(vemo_transfer_bytes_total{direction="upload"})"), 12345);
  EXPECT_GE(sampleValue(after->body, R"(vemo_logins_total{result="ok"})"), 1);
  EXPECT_GE(sampleValue(after->body, R"(vemo_logins_total{result="failed"})"), 1);
  EXPECT_NE(after->body.find("# TYPE vemo_transfer_bytes_total counter"), std::string::npos);
  // Every sample line is NAME{LABELS} VALUE.
  const std::regex sample(R"(^[a-z_]+(\{[a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*\})? [0-9.e+-]+$)");
  std::istringstream lines(after->body);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') {
      EXPECT_TRUE(std::regex_match(line, sample)) << line;
    }
  }
}

}  // namespace
}  // namespace vemo::test
