// The dispatcher: line cleaning and splitting, the command table, the simple commands,
// and what each exchange leaves in the text log and the status events.
#include "ftp/dispatcher.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "ftp/command_table.h"
#include "session_fixture.h"

namespace vemo {
namespace {

using test::SessionFixture;

// parseCommandLine skips leading blanks, digits and other non-letter bytes, then reads the
// following letters in upper case as the word. It skips the blanks after the word and keeps the
// rest as the argument, trailing blanks included, with backslashes turned into slashes. The word
// ends at the first non-letter, so "STOR2" splits into STOR and "2", and "N00P" into N and "00P".
TEST(CommandLineTest, CleansAndSplitsLines) {
  struct Case {
    std::string line;
    std::string word;
    std::string argument;
    // The bytes to send back refusing the Telnet option requests found in the line; those
    // sequences are removed from word and argument. Sequences that need no answer leave this
    // empty, and the last case shows a request cut off by the line's end refused with a zero
    // option byte.
    std::string refusals;
  };
  const Case cases[] = {
      {"user Alice", "USER", "Alice", ""},
      {"  USER Alice", "USER", "Alice", ""},
      {"USER \t a b  ", "USER", "a b  ", ""},
      {"RETR c:\\x.txt", "RETR", "c:/x.txt", ""},
      {"STOR2", "STOR", "2", ""},
      {"N00P", "N", "00P", ""},
      {"\t12 noop x", "NOOP", "x", ""},
      {"\xc3\xa9list", "LIST", "", ""},
      {"   ", "", "", ""},
      {"\xff\xfd\x01NOOP", "NOOP", "", "\xff\xfc\x01"},
      {"\xff\xfb\x03NOOP", "NOOP", "", "\xff\xfe\x03"},
      {"\xff\xfe\x05\xff\xfc\x06NOOP", "NOOP", "", ""},
      {"\xff\xf4\xff\xf2"
       "ABOR",
       "ABOR", "", ""},
      {std::string("NOOP\xff\xfd", 6), "NOOP", "", std::string("\xff\xfc\x00", 3)},
  };
  for (const Case& c : cases) {
    const CommandLine command = parseCommandLine(c.line);
    EXPECT_EQ(command.word, c.word) << c.line;
    EXPECT_EQ(command.argument, c.argument) << c.line;
    EXPECT_EQ(command.telnetRefusals, c.refusals) << c.line;
  }
}

// cutLineEnd keeps what is before the first "\n", drops the "\r" bytes right in front of it, and
// drops everything after it; a "\r" inside the line stays.
TEST(CommandLineTest, CutsTheLineEnd) {
  EXPECT_EQ(cutLineEnd("NOOP\r\n"), "NOOP");
  EXPECT_EQ(cutLineEnd("NOOP\r\r\nbehind"), "NOOP");
  EXPECT_EQ(cutLineEnd("\r\n"), "");
  EXPECT_EQ(cutLineEnd("\n"), "");
  EXPECT_EQ(cutLineEnd("A\rB\n"), "A\rB");
}

// loggableCommand keeps the leading blanks and the word as typed, but replaces any argument of
// PASS with "***", even an absent one. The word must be exactly PASS, so PASSWORD is logged
// unchanged.
TEST(CommandLineTest, PasswordsAreNeverShown) {
  EXPECT_EQ(loggableCommand(parseCommandLine("PASS secret")), "PASS ***");
  EXPECT_EQ(loggableCommand(parseCommandLine("  pass  se cret ")), "  pass ***");
  EXPECT_EQ(loggableCommand(parseCommandLine("PASS")), "PASS ***");
  EXPECT_EQ(loggableCommand(parseCommandLine("PASSWORD x")), "PASSWORD x");
  EXPECT_EQ(loggableCommand(parseCommandLine("USER x")), "USER x");
}

// The table has 50 entries, each with a unique capital-letter word and a handler. findCommand
// returns the table's own entry and matches whole words only, case-sensitively, so lower case or
// an extra letter finds nothing.
TEST(CommandTableTest, HoldsEachWordOnceInUpperCase) {
  const auto table = commandTable();
  EXPECT_EQ(table.size(), 50u);
  std::set<std::string_view> words;
  for (const CommandEntry& entry : table) {
    EXPECT_TRUE(words.insert(entry.word).second) << entry.word;
    EXPECT_NE(entry.handler, nullptr) << entry.word;
    for (char c : entry.word) {
      EXPECT_TRUE(c >= 'A' && c <= 'Z') << entry.word;
    }
    EXPECT_EQ(findCommand(entry.word), &entry);
  }
  EXPECT_EQ(findCommand("SMNT"), nullptr);
  EXPECT_EQ(findCommand("noop"), nullptr);
  EXPECT_EQ(findCommand("NOOPX"), nullptr);
}

using DispatcherTest = SessionFixture;

// A command line as sent and the full reply expected for it, line ends included.
struct ReplyCase {
  const char* line;
  const char* reply;
};

// Before login only some commands run; the rest answer 530, and PASS without USER answers 503.
// STRU and MODE accept only their one valid argument exactly, so a trailing blank is refused.
// SITE's subword is compared case-sensitively: "chmod" reaches the 530 while "Chmod" and a bare
// SITE get 501.
TEST_F(DispatcherTest, AnswersBeforeLogin) {
  const ReplyCase cases[] = {
      {"noop", "200 Ok.\r\n"},
      {"NOOP x", "200 Ok.\r\n"},
      {"N00P", "500 Command not understood.\r\n"},
      {"   ", "500 Command not understood.\r\n"},
      {"SMNT", "500 Command not understood.\r\n"},
      {"SYST", "215 UNIX Type: L8\r\n"},
      {"ACCT x", "202 Command not implemented, superfluous at this site.\r\n"},
      {"STAT", "202 Ok.\r\n"},
      {"ALLO 100", "202 Ok.\r\n"},
      {"ABOR", "226 Ok.\r\n"},
      {"STRU F", "200 Ok.\r\n"},
      {"STRU F ", "504 Obsolete command.\r\n"},
      {"STRU R", "504 Obsolete command.\r\n"},
      {"MODE s", "200 Ok.\r\n"},
      {"MODE B", "504 Obsolete command.\r\n"},
      {"HELP SITE", "214 No site commands available.\r\n"},
      {"SITE chmod 755 x", "530 Log in with USER and PASS first.\r\n"},
      {"SITE Chmod 755 x", "501 Unknown parameter.\r\n"},
      {"SITE", "501 Unknown parameter.\r\n"},
      {"TYPE I", "530 Log in with USER and PASS first.\r\n"},
      {"PWD", "530 Log in with USER and PASS first.\r\n"},
      {"REST 10", "530 Log in with USER and PASS first.\r\n"},
      {"RETR x", "530 Log in with USER and PASS first.\r\n"},
      {"PASV", "530 Log in with USER and PASS first.\r\n"},
      {"DELE x", "530 Log in with USER and PASS first.\r\n"},
      {"PASS x", "503 Log in with USER first.\r\n"},
  };
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(exchange(c.line), c.reply) << c.line;
  }
  // None of the commands above logged the session in.
  EXPECT_FALSE(stateOf(*session_).loggedIn);
}

TEST_F(DispatcherTest, AnswersAfterLogin) {
  ASSERT_EQ(exchange("USER anna"), "230 Access allowed.\r\n");
  const ReplyCase cases[] = {
      {"TYPE I", "200 Type set to binary.\r\n"},
      {"TYPE a", "200 Type set to ASCII.\r\n"},
      {"TYPE L 8", "200 Type set to binary.\r\n"},
      {"TYPE E", "200 Type not changed.\r\n"},
      {"TYPE", "200 Type not changed.\r\n"},
      {"SITE chmod 755 x", "500 Command not implemented.\r\n"},
      {"SITE CHMOD 755 x", "500 Command not implemented.\r\n"},
      {"PORT 10,0,0,1,4,1", "200 Ok.\r\n"},  // not the client's address: nothing armed
      {"RETR x", "550 No access.\r\n"},
      {"LIST", "425 No TCP session established.\r\n"},
      {"REST 100", "350 REST supported.\r\n"},
      {"PWD", "257 \"/\"\r\n"},
  };
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(exchange(c.line), c.reply) << c.line;
  }
  EXPECT_TRUE(stateOf(*session_).binaryType);  // TYPE E left the binary type of TYPE L 8
}

// All three line ends cut down to an empty line, which is dispatched without a reply.
TEST_F(DispatcherTest, EmptyLinesGetNoReply) {
  for (const char* line : {"\r\n", "\n", "\r\r\n"}) {
    dispatch(*session_, stateOf(*session_), line);
  }
  // The next reply the client sees is NOOP's: the empty lines produced nothing.
  EXPECT_EQ(exchange("NOOP"), "200 Ok.\r\n");
}

TEST_F(DispatcherTest, TelnetNegotiationIsRefusedAndTheCommandStillRuns) {
  dispatch(*session_, stateOf(*session_), "\xff\xfd\x01NOOP\r\n");
  // The refusal bytes reach the client ahead of the reply, so exactly those three bytes are read
  // first.
  EXPECT_EQ(client_.readBytes(3, 2000), "\xff\xfc\x01");
  EXPECT_EQ(client_.readReply(2000), "200 Ok.\r\n");
}

// SMNT between USER and PASS breaks the pair, so PASS gets 503. The marker is set even for refused
// commands: kAfterPass after that PASS, and kAfterRest after a REST answered with 530.
TEST_F(DispatcherTest, CommandMarkerPairsUserWithPass) {
  EXPECT_EQ(exchange("USER bob"), "331 Password required.\r\n");
  EXPECT_EQ(exchange("SMNT"), "500 Command not understood.\r\n");
  EXPECT_EQ(exchange("PASS pw"), "503 Log in with USER first.\r\n");
  EXPECT_EQ(stateOf(*session_).lastCommandMarker, CommandMarker::kAfterPass);
  EXPECT_EQ(exchange("REST 7"), "530 Log in with USER and PASS first.\r\n");
  EXPECT_EQ(stateOf(*session_).lastCommandMarker, CommandMarker::kAfterRest);
}

// QUIT clears sessionActive, which ends the session's loop. The goodbye setting is split at its
// line breaks: every line but the last gets "221-", the last gets "221 ", and an empty line goes
// out as "221- ".
TEST_F(DispatcherTest, QuitSaysByeLinesAndEndsTheLoop) {
  stateOf(*session_).sessionActive = true;
  EXPECT_EQ(exchange("QUIT"), "221 Bye.\r\n");
  EXPECT_FALSE(stateOf(*session_).sessionActive);
  core_.settings().SetString(kSettingGoodbye, "Goodbye\r\n\r\nSee you\r\n", false);
  EXPECT_EQ(exchange("quit"), "221-Goodbye\r\n221- \r\n221 See you\r\n");
}

// For each line, the text log holds the received command (PASS shown as "***"), then "\n" and an
// access line. That line has the peer, "-", the user name, a bracketed time, the quoted command,
// the reply code and "-". The user field is still "-" for the USER line and shows bob from the
// PASS line on. An empty line is logged raw with no access line.
TEST_F(DispatcherTest, LogAndEventsRecordEachExchangeWithoutPasswords) {
  exchange("USER bob");
  exchange("PASS pw");
  exchange("SMNT x");
  dispatch(*session_, stateOf(*session_), "\r\n");  // an empty line gets no reply but is logged
  const std::string log = logText();
  EXPECT_EQ(log.find("pw"), std::string::npos) << log;
  // Each command line as received, right before the access line of its reply.
  const std::regex inOrder(
      "USER bob\r\n\n127\\.0\\.0\\.1 - - \\[[^\\]]+\\] \"USER bob\" 331 -\r\n"
      "PASS \\*\\*\\*\r\n\n127\\.0\\.0\\.1 - bob \\[[^\\]]+\\] \"PASS \\*\\*\\*\" 230 -\r\n"
      "SMNT x\r\n\n127\\.0\\.0\\.1 - bob \\[[^\\]]+\\] \"SMNT x\" 500 -\r\n"
      "\r\n\n");
  EXPECT_TRUE(std::regex_match(log, inOrder)) << log;

  // Three replied exchanges give six events, a command and a reply each, numbered from 1. The
  // empty line adds none, and the 500 reply is marked kReplyError.
  const std::vector<StatusEvent> events = core_.registry().statusEventsAfter(0);
  ASSERT_EQ(events.size(), 6u);
  const StatusEventKind kinds[] = {StatusEventKind::kCommand, StatusEventKind::kReply,
                                   StatusEventKind::kCommand, StatusEventKind::kReply,
                                   StatusEventKind::kCommand, StatusEventKind::kReplyError};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, kinds[i]) << i;
    EXPECT_EQ(events[i].sequence, i + 1);
    EXPECT_EQ(events[i].text.find("pw"), std::string::npos) << events[i].text;
  }
  // Event text carries the peer between " - " separators ahead of the command or reply.
  EXPECT_NE(events[2].text.find(" - 127.0.0.1 - PASS ***"), std::string::npos) << events[2].text;
  EXPECT_NE(events[5].text.find(" - 127.0.0.1 - 500 Command not understood."), std::string::npos);
}

// Control bytes inside a line are logged as escapes, \r or \x with two hex digits, in both the raw
// command line and the access line, so they cannot start a log line of their own. The line's own
// end stays as received in the raw line. Status event text carries none of these bytes.
TEST_F(DispatcherTest, ControlBytesInALineNeitherHideNorForgeLogLines) {
  struct Case {
    std::string line;  // as received, line end included
    std::string raw;   // the command line as the log shows it
    std::string text;  // the command text of its access line
    const char* reply;
  } cases[] = {
      {std::string("\0NOOP\r\n", 7), "\\x00NOOP\r\n", "\\x00NOOP", "200 Ok.\r\n"},
      {"USER ro\rot\r\n", "USER ro\\rot\r\n", "USER ro\\rot", "331 Password required.\r\n"},
      {"NOOP \x1b[2J\t\n", "NOOP \\x1b[2J\\x09\n", "NOOP \\x1b[2J\\x09", "200 Ok.\r\n"},
      {"NOOP x\r\r\n", "NOOP x\r\r\n", "NOOP x", "200 Ok.\r\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    // The line goes to dispatch with its control bytes in place, and each command still answers.
    dispatch(*session_, stateOf(*session_), c.line);  // the command still runs
    EXPECT_EQ(client_.readReply(2000), c.reply) << c.raw;
    // "[]" stands where the timestamp goes, and std::string(c.reply, 3) takes the three-digit
    // reply code.
    expected +=
        c.raw + "\n127.0.0.1 - - [] \"" + c.text + "\" " + std::string(c.reply, 3) + " -\r\n";
  }
  // The timestamps aside, the log is exactly one command line and one access line per
  // command.
  const std::string log =
      std::regex_replace(logText(), std::regex("\\[\\d\\d/\\w+/\\d+:[\\d:]+ [+-]\\d+\\]"), "[]");
  EXPECT_EQ(log, expected);
  for (const StatusEvent& event : core_.registry().statusEventsAfter(0)) {
    EXPECT_EQ(event.text.find_first_of(std::string("\0\r\n\t\x1b", 5)), std::string::npos)
        << event.text;
  }

  // A user name with a line break in it, logged in.
  core_.accounts().replaceAccounts({test::makeAccount("ev\re", "")});
  ASSERT_EQ(exchange("USER ev\re"), "230 Access allowed.\r\n");
  EXPECT_NE(logText().find("127.0.0.1 - ev\\re ["), std::string::npos) << logText();
}

}  // namespace
}  // namespace vemo
