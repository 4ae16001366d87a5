// The status texts reported to the host.
#include "plugin/status_text.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

TEST(StatusTextTest, SpeedsSwitchUnitsAtTheirThresholds) {
  const struct {
    std::uint32_t rate;
    const char* text;
  } cases[] = {
      {0, "0.00 KB/s"},           {1536, "1.50 KB/s"},          {1048575, "1024.00 KB/s"},
      {1048576, "1.00 MB/s"},     {1073741823, "1024.00 MB/s"}, {1073741824, "1.00 GB/s"},
      {4294967295u, "4.00 GB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speedText(c.rate), c.text) << c.rate;
  }
}

TEST(StatusTextTest, TheThreeStates) {
  EXPECT_EQ(stoppedStatusText(), "Vemo FTP Server: 离线");
  EXPECT_EQ(idleStatusText(), "Vemo FTP Server: 在线");
  EXPECT_EQ(busyStatusText(0, 1536),
            "Vemo FTP Server\r\n下载速度: 0.00 KB/s\r\n上传速度: 1.50 KB/s");
}

TEST(StatusTextTest, TheServiceManagersLine) {
  EXPECT_EQ(serviceStatusText(false, 3, 10, 10), "FTP server stopped");
  EXPECT_EQ(serviceStatusText(true, 0, 0, 0),
            "Serving: 0 sessions, download 0.00 KB/s, upload 0.00 KB/s");
  EXPECT_EQ(serviceStatusText(true, 1, 1048576, 1536),
            "Serving: 1 session, download 1.00 MB/s, upload 1.50 KB/s");
}

}  // namespace
}  // namespace vemo
