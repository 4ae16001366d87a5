// Per-account address rules on the real server: a login from outside them gets exactly
// the replies and the pause of a wrong password, counts toward the auto-ban like one, and
// only the text log says why; a login from inside goes on as before.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/server_fixture.h"

namespace vemo::test {
namespace {

class AddressRulesLoginTest : public ServerFixture {};

TEST_F(AddressRulesLoginTest, ALoginFromOutsideIsAWrongPasswordToTheClient) {
  settings().SetInt(kSettingLoginDelay, 300, false);
  settings().SetBool(kSettingAutoBan, true, false);
  settings().SetInt(kSettingAutoBanAttempts, 3, false);
  settings().SetInt(kSettingAutoBanSpan, 60, false);
  settings().SetInt(kSettingAutoBanDuration, 60, false);
  Account carol = makeAccount("carol", "pw");
  carol.deniedAddresses = "127.0.0.0/8, ::1";
  Account dave = makeAccount("dave", "pw");
  dave.allowedAddresses = "192.0.2.0/24, 127.0.0.1";
  accounts().replaceAccounts({carol, dave, makeAccount("bob", "secret-pw")});

  FtpClient inside = greetedClient();
  EXPECT_EQ(inside.command("USER dave"), "331 Password required.\r\n");
  EXPECT_EQ(inside.command("PASS pw"), "230 Access allowed.\r\n");

  const auto timedPass = [](FtpClient& client, const std::string& password, std::string& reply) {
    const auto start = std::chrono::steady_clock::now();
    reply = client.command("PASS " + password);
    return std::chrono::steady_clock::now() - start;
  };
  FtpClient guessing = greetedClient();
  EXPECT_EQ(guessing.command("USER carol"), "331 Password required.\r\n");
  std::string wrongReply;
  const auto wrongPause = timedPass(guessing, "wrong", wrongReply);
  FtpClient outside = greetedClient();
  EXPECT_EQ(outside.command("USER carol"), "331 Password required.\r\n");
  std::string outsideReply;
  const auto outsidePause = timedPass(outside, "pw", outsideReply);
  EXPECT_EQ(outsideReply, wrongReply);
  EXPECT_EQ(outsideReply.substr(0, 4), "530 ");
  EXPECT_GE(wrongPause, std::chrono::milliseconds(300));
  EXPECT_GE(outsidePause, std::chrono::milliseconds(300));
  EXPECT_TRUE(eventually([&] {
    return fileText("VemoFTP.log")
               .find(
                   "# Login of carol from 127.0.0.1 refused: the address is outside the "
                   "account's rules") != std::string::npos;
  }));
  // The third failure from the address bans it: the refusal by address was counted.
  FtpClient third = greetedClient();
  EXPECT_EQ(third.command("USER bob"), "331 Password required.\r\n");
  EXPECT_EQ(third.command("PASS wrong").substr(0, 4), "421 ");
}

}  // namespace
}  // namespace vemo::test
