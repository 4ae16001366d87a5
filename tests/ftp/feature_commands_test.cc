// FEAT, OPTS, CLNT and HELP as a client reads them, before and after login.
#include "ftp/feature_commands.h"

#include <gtest/gtest.h>

#include <set>

#include "ftp/command_table.h"
#include "session_fixture.h"

namespace vemo {
namespace {

using FeatureTest = test::SessionFixture;

struct ReplyCase {
  const char* line;
  const char* reply;
};

// FEAT's full reply with every MLST fact chosen: each feature on a line starting with one space,
// and a '*' after each fact the session has chosen.
constexpr char kFeatText[] =
    "211-Features:\r\n"
    " AUTH TLS\r\n"
    " EPRT\r\n"
    " EPSV\r\n"
    " MDTM\r\n"
    " MFMT\r\n"
    " MLST type*;size*;modify*;perm*;unique*;\r\n"
    " PBSZ\r\n"
    " PROT\r\n"
    " REST STREAM\r\n"
    " SIZE\r\n"
    " TVFS\r\n"
    " UTF8\r\n"
    "211 End\r\n";

TEST(FeatureListTest, EachFeatureOnItsOwnLineInTheFormOfRfc2389) {
  EXPECT_EQ(formatReply(featureReply(kAllFacts)), kFeatText);
  // Every line names one feature: no duplicates, no blanks around the word.
  std::set<std::string> seen;
  for (const std::string& line : featureLines(kAllFacts)) {
    // Duplicates are judged by the text before the first space, so the MLST fact list does not
    // count.
    EXPECT_TRUE(seen.insert(line.substr(0, line.find(' '))).second) << line;
    EXPECT_FALSE(line.empty() || line.front() == ' ' || line.back() == ' ') << line;
  }
  // Entry 5 is the MLST line; with only type and modify chosen, only those two carry the '*'.
  EXPECT_EQ(featureLines(kFactType | kFactModify)[5], "MLST type*;size;modify*;perm;unique;");
}

TEST_F(FeatureTest, FeatAnswersBeforeAndAfterLoginAndShowsTheChosenFacts) {
  EXPECT_EQ(exchange("FEAT"), kFeatText);
  ASSERT_EQ(exchange("USER anna"), "230 Access allowed.\r\n");
  EXPECT_EQ(exchange("feat"), kFeatText);
  // OPTS MLST matches fact names case-insensitively and drops unknown ones such as colour. It
  // replies in the fixed order type;size; whatever order was sent, and FEAT then marks only those
  // two facts.
  EXPECT_EQ(exchange("OPTS MLST size;Type;colour;"), "200 MLST OPTS type;size;\r\n");
  const std::string feat = exchange("FEAT");
  EXPECT_NE(feat.find("\r\n MLST type*;size*;modify;perm;unique;\r\n"), std::string::npos) << feat;
}

// OPTS UTF8 accepts only ON, in either case, and a missing value is answered as OFF. An unknown
// option or a bare OPTS gets 501, and CLNT is acknowledged with or without text.
TEST_F(FeatureTest, OptsClntAndTheirRefusals) {
  const ReplyCase cases[] = {
      {"OPTS UTF8 ON", "200 UTF8 mode is on.\r\n"},
      {"opts utf8 on", "200 UTF8 mode is on.\r\n"},
      {"OPTS UTF8 OFF", "501 UTF8 mode cannot be turned off.\r\n"},
      {"OPTS UTF8", "501 UTF8 mode cannot be turned off.\r\n"},
      {"OPTS MLST", "200 MLST OPTS\r\n"},
      {"OPTS MLST unique;perm;modify;size;type;",
       "200 MLST OPTS type;size;modify;perm;unique;\r\n"},
      {"OPTS MODE Z", "501 Option not understood.\r\n"},
      {"OPTS", "501 Option not understood.\r\n"},
      {"CLNT curl 8.5", "200 Noted.\r\n"},
      {"CLNT", "200 Noted.\r\n"},
  };
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(exchange(c.line), c.reply) << c.line;
  }
  // The last OPTS MLST named all five facts, so the session ends with kAllFacts.
  EXPECT_EQ(stateOf(*session_).mlstFacts, kAllFacts);
}

TEST_F(FeatureTest, HelpListsEveryWordOfTheTableAndEndsWithItsOwnLine) {
  const std::string help = exchange("HELP");
  // rfind from position 0 matches only at the very start, so this checks the first line.
  EXPECT_EQ(help.rfind("214-The following commands are recognized.\r\n", 0), 0u) << help;
  const std::string last = "214 Please refer to FTP documentation.\r\n";
  ASSERT_GE(help.size(), last.size());
  EXPECT_EQ(help.substr(help.size() - last.size()), last);
  for (const CommandEntry& entry : commandTable()) {
    const std::string word = " " + std::string(entry.word);
    EXPECT_TRUE(help.find(word + " ") != std::string::npos ||
                help.find(word + "\r\n") != std::string::npos)
        << entry.word;
  }
  // The inner lines carry no code, so a client reads them as text of one reply.
  EXPECT_NE(help.find("\r\n ABOR ACCT ALLO APPE AUTH CCC CDUP CLNT\r\n"), std::string::npos)
      << help;
  // HELP with an unknown topic, here lower-case site, returns the full list; only exact SITE gets
  // its own reply.
  EXPECT_EQ(exchange("HELP site"), help);
  EXPECT_EQ(exchange("HELP SITE"), "214 No site commands available.\r\n");
}

}  // namespace
}  // namespace vemo
