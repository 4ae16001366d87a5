// Sessions over real sockets: login flows and limits, QUIT, pipelined commands, idle
// time-outs, silent and over-long clients.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/server_fixture.h"

namespace vemo {
namespace {

using test::eventually;
using test::FtpClient;
using SessionTest = test::ServerFixture;

TEST_F(SessionTest, LoginFlows) {
  struct Exchange {
    const char* line;
    const char* reply;
  };
  const std::vector<std::vector<Exchange>> flows = {
      {{"USER anna", "230 Access allowed.\r\n"},
       {"PASS x", "202 Already logged in.\r\n"},
       {"PWD", "257 \"/\"\r\n"}},
      {{"user bob", "331 Password required.\r\n"},
       {"PASS secret-pw", "230 Access allowed.\r\n"},
       {"SYST", "215 UNIX Type: L8\r\n"}},
      {{"USER bob", "331 Password required.\r\n"},
       {"PASS nope", "530 User or password not correct.\r\n"},
       {"PWD", "530 Log in with USER and PASS first.\r\n"}},
      {{"PASS secret-pw", "503 Log in with USER first.\r\n"}},
  };
  for (const auto& flow : flows) {
    FtpClient client = greetedClient();
    for (const Exchange& step : flow) {
      EXPECT_EQ(client.command(step.line), step.reply) << step.line;
    }
  }
  // The password appears nowhere in the log.
  EXPECT_EQ(fileText("VemoFTP.log").find("secret-pw"), std::string::npos);
}

TEST_F(SessionTest, AccountLimitHoldsUntilTheFirstSessionQuits) {
  FtpClient first = greetedClient();
  FtpClient second = greetedClient();
  EXPECT_EQ(first.command("USER solo"), "230 Access allowed.\r\n");
  EXPECT_EQ(second.command("USER solo"),
            "530 Maximum number of users logged in for this account! Try again later.\r\n");
  EXPECT_EQ(first.command("QUIT"), "221 Bye.\r\n");
  EXPECT_TRUE(first.waitClosed(5000));
  EXPECT_TRUE(eventually([this] { return loggedInCount("solo") == 0; }));
  EXPECT_EQ(second.command("USER solo"), "230 Access allowed.\r\n");
}

TEST_F(SessionTest, QuitSendsTheByeLinesAndCloses) {
  settings().SetString(kSettingGoodbye, "Goodbye\r\n\r\nSee you", false);
  FtpClient client = greetedClient();
  EXPECT_EQ(client.command("QUIT"), "221-Goodbye\r\n221- \r\n221 See you\r\n");
  EXPECT_TRUE(client.waitClosed(5000));
}

TEST_F(SessionTest, PipelinedCommandsAreAllAnswered) {
  FtpClient client = greetedClient();
  client.send("USER anna\r\nNOOP\r\nTYPE I\r\nPWD\r\nQUIT\r\n");
  const char* replies[] = {"230 Access allowed.\r\n", "200 Ok.\r\n", "200 Type set to binary.\r\n",
                           "257 \"/\"\r\n", "221 Bye.\r\n"};
  for (const char* reply : replies) {
    EXPECT_EQ(client.readReply(), reply);
  }
  EXPECT_TRUE(client.waitClosed(5000));
}

TEST_F(SessionTest, OverLongLineEndsTheSession) {
  FtpClient client = greetedClient();
  // Far more than one line may hold, and no LF: the server must not keep it all.
  client.send(std::string(64 * 1024, 'A'));
  EXPECT_EQ(client.readReply(), "500 Command line too long.\r\n");
  EXPECT_TRUE(client.waitClosed(5000));
}

TEST_F(SessionTest, IdleLoggedInSessionIsDroppedAfterTheAccountTimeOut) {
  FtpClient client = greetedClient();
  ASSERT_EQ(client.command("USER brief"), "230 Access allowed.\r\n");  // time-out 1 s
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.waitClosed(8000));
  EXPECT_EQ(client.pending(), "");  // dropped without a reply
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_TRUE(eventually([this] { return loggedInCount("brief") == 0; }));
}

TEST_F(SessionTest, TimeOutOfZeroKeepsATalkingSessionAndDropsASilentOne) {
  accounts().replaceAccounts({test::makeAccount("zero", "", 0, 0)});
  FtpClient client = greetedClient();
  ASSERT_EQ(client.command("USER zero"), "230 Access allowed.\r\n");
  // Short pauses between commands: the session must still be there for each one.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(client.command("NOOP"), "200 Ok.\r\n") << "after command " << i;
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.waitClosed(12000));
  EXPECT_EQ(client.pending(), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
}

TEST_F(SessionTest, SilentClientIsDroppedBeforeLogin) {
  FtpClient silent = greetedClient();
  const auto start = std::chrono::steady_clock::now();
  // A partial line is not activity and does not keep the session.
  silent.send("NO");
  EXPECT_TRUE(silent.waitClosed(12000));
  EXPECT_EQ(silent.pending(), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
}

TEST_F(SessionTest, AFailedPasswordPausesOnlyItsOwnSessionAndAStopEndsThePause) {
  settings().SetInt(kSettingLoginDelay, 600000, false);  // ten minutes: only a stop ends it
  FtpClient guesser = greetedClient();
  ASSERT_EQ(guesser.command("USER bob"), "331 Password required.\r\n");
  guesser.send("PASS wrong\r\n");
  // Wait until the guess is in (its failed-login record is written before the pause).
  ASSERT_TRUE(
      eventually([this] { return fileText("VemoFTP.binlog").find("bob") != std::string::npos; }));
  // Meanwhile everyone else is served: no lock is held through the pause.
  FtpClient other = greetedClient();
  EXPECT_EQ(other.command("USER bob"), "331 Password required.\r\n");
  EXPECT_EQ(other.command("PASS secret-pw"), "230 Access allowed.\r\n");
  EXPECT_EQ(guesser.readReply(100), "");
  // Shut-down does not wait out the pause.
  core_.reset();
  EXPECT_TRUE(guesser.waitClosed(5000));
}

TEST_F(SessionTest, ASessionThatDoesNotLogInEndsAfterSoManyCommands) {
  settings().SetInt(kSettingLoginCommands, 4, false);
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // sent before the one that is refused
  } cases[] = {
      {"commands", {"NOOP", "SYST", "USER bob", "PASS wrong"}},
      {"empty lines count too", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    FtpClient client = greetedClient();
    for (const std::string& line : c.lines) {
      client.send(line + "\r\n");
    }
    client.send("NOOP\r\n");
    std::string replies;
    EXPECT_TRUE(client.waitClosed(5000)) << c.name;
    replies = client.pending();
    const std::string refusal = "421 Too many commands without logging in.\r\n";
    ASSERT_GE(replies.size(), refusal.size()) << c.name << ": " << replies;
    EXPECT_EQ(replies.substr(replies.size() - refusal.size()), refusal) << c.name;
    EXPECT_EQ(replies.find("421"), replies.size() - refusal.size()) << c.name << ": " << replies;
  }
  // Once logged in, the count no longer matters.
  FtpClient client = greetedClient();
  EXPECT_EQ(client.command("USER anna"), "230 Access allowed.\r\n");
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(client.command("NOOP"), "200 Ok.\r\n") << i;
  }
}

TEST_F(SessionTest, ASessionThatDoesNotLogInEndsAfterTheLoginTime) {
  settings().SetInt(kSettingLoginTimeout, 1, false);
  FtpClient talker = greetedClient();
  const auto start = std::chrono::steady_clock::now();
  // Talking all the time does not keep a session that never logs in.
  std::string reply;
  for (int i = 0; i < 40 && reply.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reply = talker.command("NOOP");
    if (reply == "200 Ok.\r\n") {
      reply.clear();
    }
  }
  EXPECT_EQ(reply, "421 Not logged in in time.\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_TRUE(talker.waitClosed(5000));

  // A session that logged in in time stays.
  FtpClient user = greetedClient();
  EXPECT_EQ(user.command("USER anna"), "230 Access allowed.\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(user.command("NOOP"), "200 Ok.\r\n");
}

TEST_F(SessionTest, ClientThatHangsUpReleasesItsLogin) {
  FtpClient client = greetedClient();
  ASSERT_EQ(client.command("USER solo"), "230 Access allowed.\r\n");
  EXPECT_EQ(loggedInCount("solo"), 1);
  client.close();
  EXPECT_TRUE(eventually([this] { return loggedInCount("solo") == 0; }));
}

}  // namespace
}  // namespace vemo
