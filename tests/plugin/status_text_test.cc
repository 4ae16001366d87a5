// The status texts reported to the host.
#include "plugin/status_text.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

// Each case sits on or just below a unit boundary. 1048575 / 1024 = 1023.999, which rounds to
// 1024.00 KB/s, while 1048576 switches to 1.00 MB/s. The largest 32-bit rate, 4294967295, rounds
// to 4.00 GB/s.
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

TEST(StatusTextTest, TheThreeStatesInEitherLanguage) {
  const struct {
    const char* setting;
    const char* stopped;
    const char* idle;
    const char* busy;
  } cases[] = {
      {"zh", "Vemo FTP Server: 离线", "Vemo FTP Server: 在线",
       "Vemo FTP Server\r\n下载速度: 0.00 KB/s\r\n上传速度: 1.50 MB/s"},
      {"en", "Vemo FTP Server: offline", "Vemo FTP Server: online",
       "Vemo FTP Server\r\nDownload speed: 0.00 KB/s\r\nUpload speed: 1.50 MB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The setting value maps to a language and back unchanged, so "zh" and "en" each round-trip.
    const TextLanguage language = textLanguageOf(c.setting);
    EXPECT_EQ(languageSettingValue(language), std::string(c.setting));
    EXPECT_EQ(stoppedStatusText(language), c.stopped);
    EXPECT_EQ(idleStatusText(language), c.idle);
    // Download 0 and upload 1572864 = 1.5 × 1048576, which gives 0.00 KB/s and 1.50 MB/s on
    // separate CRLF lines.
    EXPECT_EQ(busyStatusText(language, 0, 1572864), c.busy);
  }
}

TEST(StatusTextTest, TheLocalUsersOtherTextsFollowTheLanguage) {
  const TextLanguage zh = TextLanguage::kChinese;
  const TextLanguage en = TextLanguage::kEnglish;
  EXPECT_EQ(std::string(menuTexts(zh).settings), "设置...");
  EXPECT_EQ(std::string(menuTexts(en).settings), "Settings...");
  EXPECT_EQ(std::string(menuTexts(en).help), "Help");
  EXPECT_EQ(std::string(menuTexts(en).about), "About");
  EXPECT_EQ(welcomeText(zh).rfind("欢迎使用 Vemo FTP Server!\r\n\r\n", 0), 0u);
  EXPECT_EQ(welcomeText(en).rfind("Welcome to Vemo FTP Server!\r\n\r\n", 0), 0u);
  EXPECT_EQ(accountEditText(zh, AccountEdit::kNameExists), "用户名已经存在!");
  EXPECT_EQ(accountEditText(en, AccountEdit::kNameExists), "The user name already exists!");
  // An empty edit outcome yields an empty text, not a generic message.
  EXPECT_EQ(accountEditText(en, AccountEdit::kEmpty), "");
  // Nothing Chinese is left in an English text.
  for (const std::string& text :
       {welcomeText(en), busyStatusText(en, 1, 1), idleText(en), uploadingText(en, "a"),
        downloadingText(en, "a"), accountEditText(en, AccountEdit::kDirectoryExists)}) {
    // Every byte must be below 0x80, so any non-ASCII character left in an English text fails
    // here.
    for (const char c : text) {
      EXPECT_LT(static_cast<unsigned char>(c), 0x80) << text;
    }
  }
}

// When not running, the session count and rates passed in do not appear. One session takes the
// singular "session": 1048576 shows as 1.00 MB/s and 1536 as 1.50 KB/s.
TEST(StatusTextTest, TheServiceManagersLine) {
  EXPECT_EQ(serviceStatusText(false, 3, 10, 10), "FTP server stopped");
  EXPECT_EQ(serviceStatusText(true, 0, 0, 0),
            "Serving: 0 sessions, download 0.00 KB/s, upload 0.00 KB/s");
  EXPECT_EQ(serviceStatusText(true, 1, 1048576, 1536),
            "Serving: 1 session, download 1.00 MB/s, upload 1.50 KB/s");
}

}  // namespace
}  // namespace vemo
