// The plug-in object as the host sees it.
#include "plugin/ftp_plugin.h"

#include <gtest/gtest.h>

#include <memory>

namespace vemo {
namespace {

// Menu ids put the host's id above the low byte: with hostId 7, item 0 gets 7 << 8 | 3 = 1795. The
// separator at index 1 is checked only for its flag, not for an id.
TEST(FtpPluginTest, MenuHasFourEntriesWithHostIdInTheHighBits) {
  FtpPlugin plugin;
  plugin.hostId = 7;
  std::unique_ptr<PluginMenu> menu(plugin.BuildMenu());
  ASSERT_EQ(menu->items.size(), 4u);
  EXPECT_EQ(menu->items[0].id, 7u << 8 | 3);
  EXPECT_EQ(menu->items[0].text, "设置...");
  EXPECT_TRUE(menu->items[1].separator);
  EXPECT_EQ(menu->items[2].id, 7u << 8 | 5);
  EXPECT_EQ(menu->items[2].text, "帮助");
  EXPECT_EQ(menu->items[3].id, 7u << 8 | 7);
  EXPECT_EQ(menu->items[3].text, "关于 ");
}

TEST(FtpPluginTest, ConstantsOfTheInterface) {
  FtpPlugin plugin;
  EXPECT_EQ(plugin.GetFlags(), 0x00020002u);
  EXPECT_STREQ(plugin.GetName(), "Vemo FTP Server");
  // rfind with start position 0 only matches at the very beginning, so this checks that the about
  // text opens with the name and version line.
  EXPECT_EQ(aboutText().rfind("Vemo FTP Server 2.0.2\r\n", 0), 0u);
}

}  // namespace
}  // namespace vemo
