// The metric families of events counted where they happen (TLS handshakes, replies,
// listener errors, aborted transfers, bans), driven by real FTP clients and read from
// the metrics address.
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "e2e/transfer_fixture.h"
#include "web/web_fixture.h"

namespace vemo::test {
namespace {

using WebMetricsTest = WebFixture;

double metric(const std::string& exposition, const std::string& sample) {
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(sample + " ", 0) == 0) {
      return std::stod(line.substr(sample.size() + 1));
    }
  }
  return -1;
}

TEST_F(WebMetricsTest, EventsAreCountedWhereTheyHappen) {
  core_->settings().SetString(kSettingMetricsAddress, "127.0.0.1:0", false);
  core_->settings().SetBool(kSettingAutoBan, true, false);
  core_->settings().SetInt(kSettingAutoBanAttempts, 2, false);
  Account reader = makeAccount("reader", "r-pw");
  reader.directories.push_back({install_.path(), kFileRead | kDirList | kDirSubdirs});
  core_->accounts().replaceAccounts({reader});
  const std::string folder = install_.path().substr(install_.path().rfind('/') + 1);
  // Far more than the sockets' buffers hold, so the download is still running when the
  // client walks away; sparse, so it costs no disk.
  { std::ofstream(install_.file("big.bin")); }
  ASSERT_EQ(::truncate(install_.file("big.bin").c_str(), 512LL << 20), 0);
  startWeb();
  const std::string port = std::to_string(core_->server().listeningPort());

  // Explicit FTPS with protected data: a handshake on each connection, replies 2xx.
  ASSERT_EQ(std::system(("curl -s -S --max-time 10 --ssl-reqd -k ftp://reader:r-pw@127.0.0.1:" +
                         port + "/" + folder + "/ >/dev/null 2>&1")
                            .c_str()),
            0);
  // A file that is not there: 550.
  EXPECT_NE(std::system(("curl -s --max-time 10 ftp://reader:r-pw@127.0.0.1:" + port + "/" +
                         folder + "/missing.bin >/dev/null 2>&1")
                            .c_str()),
            0);
  {  // AUTH TLS, then no TLS at all: a failed handshake.
    FtpClient garbage;
    ASSERT_TRUE(garbage.connect(core_->server().listeningPort()));
    garbage.readReply();
    ASSERT_EQ(garbage.command("AUTH TLS").substr(0, 3), "234");
    garbage.send("this is no client hello\r\n\r\n");
    EXPECT_TRUE(garbage.waitClosed(8000));
  }
  {  // A download whose client goes away: 426.
    FtpClient control;
    ASSERT_TRUE(control.connect(core_->server().listeningPort()));
    control.readReply();
    control.command("USER reader");
    ASSERT_EQ(control.command("PASS r-pw").substr(0, 3), "230");
    control.command("TYPE I");
    const std::uint16_t dataPort = passivePort(control.command("PASV"));
    ASSERT_NE(dataPort, 0);
    DataSocket data = connectFrom("127.0.0.1", dataPort);
    ASSERT_TRUE(data.valid());
    // 150, or 125 when the data connection was already taken.
    ASSERT_EQ(control.command("RETR /" + folder + "/big.bin").substr(0, 1), "1");
    char chunk[4096];
    ASSERT_GT(::recv(data.handle(), chunk, sizeof chunk, 0), 0);
    data.close();
    EXPECT_EQ(control.readReply(10000).substr(0, 3), "426");
  }
  // An administrator's ban, through the API.
  ASSERT_EQ(client()
                ->Post("/api/blacklist", login(), R"({"address":"192.0.2.44"})", "application/json")
                ->status,
            200);
  {  // Two wrong passwords: the address is banned automatically (the last FTP step here).
    FtpClient guesser;
    ASSERT_TRUE(guesser.connect(core_->server().listeningPort()));
    guesser.readReply();
    for (const char* guess : {"one", "two"}) {
      guesser.command("USER reader");
      guesser.command(std::string("PASS ") + guess);
    }
  }
  // The FTP port taken by the web administration: the listener cannot open it.
  core_->server().StopServer();
  core_->settings().SetInt(kSettingPort, web_->port(), false);
  core_->server().StartServer();
  EXPECT_FALSE(core_->server().IsServerRunning());

  httplib::Client open("http://127.0.0.1:" + std::to_string(web_->metricsPort()));
  const auto scraped = open.Get("/metrics");
  ASSERT_TRUE(scraped);
  const std::string& text = scraped->body;
  EXPECT_GE(metric(text, R"(vemo_tls_handshakes_total{connection="control",version="TLSv1.3"})"), 1)
      << text;
  EXPECT_GE(metric(text, R"(vemo_tls_handshakes_total{connection="data",version="TLSv1.3"})"), 1);
  EXPECT_EQ(metric(text, R"(vemo_tls_handshakes_total{connection="control",version="other"})"), 0);
  EXPECT_EQ(metric(text, R"(vemo_tls_handshake_failures_total{connection="control"})"), 1);
  EXPECT_EQ(metric(text, R"(vemo_tls_handshake_failures_total{connection="data"})"), 0);
  EXPECT_GE(metric(text, R"(vemo_ftp_replies_total{class="1xx"})"), 2);
  EXPECT_GE(metric(text, R"(vemo_ftp_replies_total{class="2xx"})"), 10);
  EXPECT_GE(metric(text, R"(vemo_ftp_replies_total{class="4xx"})"), 1);
  EXPECT_GE(metric(text, R"(vemo_ftp_replies_total{class="5xx"})"), 2);
  EXPECT_EQ(metric(text, "vemo_transfers_aborted_total"), 1);
  EXPECT_EQ(metric(text, "vemo_bans_total"), 1);
  EXPECT_EQ(metric(text, "vemo_auto_bans_total"), 1);
  EXPECT_EQ(metric(text, R"(vemo_listener_errors_total{reason="listen"})"), 1);
  EXPECT_EQ(metric(text, R"(vemo_listener_errors_total{reason="descriptors"})"), 0);
  EXPECT_NE(text.find("# TYPE vemo_ftp_replies_total counter"), std::string::npos);
}

}  // namespace
}  // namespace vemo::test
