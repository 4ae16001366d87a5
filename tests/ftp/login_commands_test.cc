// USER and PASS: replies, session state, login counts and the auto-ban report.
#include "ftp/login_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "session_fixture.h"

namespace vemo {
namespace {

using LoginTest = test::SessionFixture;

// The 421 reply that replaces 530 when a wrong password reaches the auto-ban attempts; two tests
// compare it whole, CR LF included.
constexpr char kTextClosedAfterFailures[] =
    "421 Too many failed logins; this address is banned and the connection closed.\r\n";

// Each case runs on its own new session and client, so no login state or logged-in count carries
// over from an earlier case; every reply is compared whole, then the session's logged-in flag
// after the last step.
TEST_F(LoginTest, Flows) {
  struct Step {
    // Sent without CR LF, because exchange appends it.
    const char* line;
    const char* reply;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Checked against the session state, not the replies, so a right-looking reply with the wrong
    // state still fails.
    bool loggedIn;
  };
  const Case cases[] = {
      {"empty password logs in at USER",
       {{"USER anna", "230 Access allowed.\r\n"}, {"PASS x", "202 Already logged in.\r\n"}},
       true},
      {"right password",
       {{"USER bob", "331 Password required.\r\n"}, {"PASS pw", "230 Access allowed.\r\n"}},
       true},
      {"wrong password",
       {{"USER bob", "331 Password required.\r\n"},
        {"PASS nope", "530 User or password not correct.\r\n"}},
       false},
      {"names are case-sensitive",
       {{"USER Bob", "331 Password required.\r\n"},
        {"PASS pw", "530 User or password not correct.\r\n"}},
       false},
      {"unknown user looks like a real one",
       {{"USER nobody", "331 Password required.\r\n"},
        {"PASS pw", "530 User or password not correct.\r\n"}},
       false},
      {"PASS not right after USER",
       {{"USER bob", "331 Password required.\r\n"},
        {"NOOP", "200 Ok.\r\n"},
        {"PASS pw", "503 Log in with USER first.\r\n"}},
       false},
      {"PASS out of turn logs a session out",
       {{"USER anna", "230 Access allowed.\r\n"},
        {"NOOP", "200 Ok.\r\n"},
        {"PASS x", "503 Log in with USER first.\r\n"},
        {"PWD", "530 Log in with USER and PASS first.\r\n"}},
       false},
      {"a failed USER logs a session out",
       {{"USER anna", "230 Access allowed.\r\n"}, {"USER bob", "331 Password required.\r\n"}},
       false},
  };
  for (const Case& c : cases) {
    // newSession rebinds this client to the new session's loopback pair.
    test::FtpClient client;
    auto session = newSession(client);
    for (const auto& step : c.steps) {
      // The message names the case and the line, so a failure shows which step went wrong.
      EXPECT_EQ(exchange(*session, client, step.line), step.reply) << c.name << ": " << step.line;
    }
    EXPECT_EQ(stateOf(*session).loggedIn, c.loggedIn) << c.name;
  }
}

// The directory and type are changed first, so the test proves that a login resets them rather
// than that the defaults held; 60 is the idle timeout the fixture gives the single-session
// account.
TEST_F(LoginTest, LoginResetsDirectoryTypeAndTimeout) {
  stateOf(*session_).binaryType = true;
  stateOf(*session_).currentDirectory = "/elsewhere/";
  // One USER is enough here: the fixture gives this account an empty password.
  ASSERT_EQ(exchange("USER solo"), "230 Access allowed.\r\n");
  EXPECT_EQ(stateOf(*session_).currentDirectory, "/");
  EXPECT_FALSE(stateOf(*session_).binaryType);
  EXPECT_EQ(stateOf(*session_).idleTimeoutSeconds, 60);
  ASSERT_NE(stateOf(*session_).account, nullptr);
  EXPECT_EQ(stateOf(*session_).account->name, "solo");
  // The identity the session reports must agree with its state.
  EXPECT_EQ(session_->identity().userName, "solo");
  EXPECT_TRUE(session_->identity().loggedIn);
}

// The fixture limits this account to one session, so the second login is refused and the count
// stays at 1.
TEST_F(LoginTest, AccountLimitRefusesTheSecondSession) {
  ASSERT_EQ(exchange("USER solo"), "230 Access allowed.\r\n");
  test::FtpClient other;
  auto second = newSession(other);
  EXPECT_EQ(exchange(*second, other, "USER solo"),
            "530 Maximum number of users logged in for this account! Try again later.\r\n");
  EXPECT_FALSE(stateOf(*second).loggedIn);
  EXPECT_EQ(loggedInCount("solo"), 1);
}

// The count belongs to the session, not to its logins: repeating USER for the same account leaves
// it at 1.
TEST_F(LoginTest, EachSessionHoldsOneCountWhateverItsLogins) {
  ASSERT_EQ(exchange("USER anna"), "230 Access allowed.\r\n");
  ASSERT_EQ(exchange("USER anna"), "230 Access allowed.\r\n");
  EXPECT_EQ(loggedInCount("anna"), 1);
  // Logged in again under another name: anna's count moves to bob.
  ASSERT_EQ(exchange("USER bob"), "331 Password required.\r\n");
  ASSERT_EQ(exchange("PASS pw"), "230 Access allowed.\r\n");
  EXPECT_EQ(loggedInCount("anna"), 0);
  EXPECT_EQ(loggedInCount("bob"), 1);
}

// With 2 attempts, two wrong passwords close the session. The three account-limit refusals come
// first, so that if they counted, the address would already be refused before any password was
// sent.
TEST_F(LoginTest, WrongPasswordsReachTheAutoBanButLimitsDoNot) {
  SettingsStore& settings = core_.settings();
  settings.SetBool(kSettingAutoBan, true, false);
  settings.SetInt(kSettingAutoBanAttempts, 2, false);
  settings.SetInt(kSettingAutoBanSpan, 60, false);
  settings.SetInt(kSettingAutoBanDuration, 15, false);
  // The address is admitted before anything has failed, which shows it starts unbanned.
  ASSERT_TRUE(core_.accounts().admitConnection("127.0.0.1"));
  exchange("USER solo");  // admitted; a second session's refusals count nothing
  test::FtpClient other;
  auto second = newSession(other);
  for (int i = 0; i < 3; ++i) {
    exchange(*second, other, "USER solo");
  }
  EXPECT_TRUE(core_.accounts().admitConnection("127.0.0.1"));
  exchange("USER bob");
  EXPECT_EQ(exchange("PASS wrong"), "530 User or password not correct.\r\n");
  exchange("USER bob");
  // This is the second wrong password from the address, so it reaches the 2 attempts and is
  // answered with 421 instead of 530.
  EXPECT_EQ(exchange("PASS wrong"), std::string(kTextClosedAfterFailures));
  EXPECT_FALSE(core_.accounts().admitConnection("127.0.0.1"));
}

TEST_F(LoginTest, ASessionThatReachesTheAttemptsIsClosedAndItsAddressBanned) {
  struct Case {
    const char* name;
    bool autoBan;
    int attempts;
    int span;            // seconds
    int secondsBetween;  // on the accounts' clock, between two failures
    int failures;        // sent; the last one is answered with 421 when `closed`
    // Whether the last failure closes the session and bans its address.
    bool closed;
  } cases[] = {
      {"the attempts within the span", true, 3, 60, 1, 3, true},
      {"the session's own count, the span long over", true, 3, 5, 30, 3, true},
      {"one attempt", true, 1, 60, 0, 1, true},
      {"auto-ban off: no limit", false, 3, 60, 1, 20, false},
  };
  for (const Case& c : cases) {
    SettingsStore& settings = core_.settings();
    settings.SetBool(kSettingAutoBan, c.autoBan, false);
    settings.SetInt(kSettingAutoBanAttempts, c.attempts, false);
    settings.SetInt(kSettingAutoBanSpan, c.span, false);
    settings.SetInt(kSettingAutoBanDuration, 15, false);
    // Each case starts 100,000 seconds later than the one before; &c - cases is the case's index,
    // so the third case starts at 1,200,000.
    std::time_t now = 1'000'000 + 100'000 * (&c - cases);
    // The clock captures now by reference, so the steps taken in the loop below move it.
    core_.accounts().setClock([&now] { return now; });
    test::FtpClient client;
    auto session = newSession(client);
    stateOf(*session).peerAddress = "192.0.2." + std::to_string(&c - cases + 1);
    // Set true so that a close shows up as false.
    stateOf(*session).sessionActive = true;
    for (int i = 0; i < c.failures; ++i) {
      // In the second case the failures are 30 seconds apart and the span is 5, so no two fall
      // within the span; the session is closed anyway because its own failures reach 3.
      now += c.secondsBetween;
      EXPECT_EQ(exchange(*session, client, "USER bob"), "331 Password required.\r\n") << c.name;
      const bool last = i + 1 == c.failures;
      EXPECT_EQ(
          exchange(*session, client, "PASS wrong"),
          last && c.closed ? kTextClosedAfterFailures : "530 User or password not correct.\r\n")
          << c.name << ", failure " << i + 1;
    }
    EXPECT_EQ(stateOf(*session).sessionActive, !c.closed) << c.name;
    EXPECT_EQ(core_.accounts().admitConnection(stateOf(*session).peerAddress), !c.closed) << c.name;
    // Clears the simulated clock so later tests run on the real one.
    core_.accounts().setClock(nullptr);
  }
}

TEST_F(LoginTest, AFailedPasswordIsAnsweredAfterThePause) {
  core_.settings().SetInt(kSettingLoginDelay, 300, false);
  exchange("USER bob");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange("PASS wrong"), "530 User or password not correct.\r\n");
  // Measured with steady_clock, which cannot jump as the wall clock can.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // A right password is not held back.
  exchange("USER bob");
  EXPECT_EQ(exchange("PASS pw"), "230 Access allowed.\r\n");
}

}  // namespace
}  // namespace vemo
