// Reply wire form, summaries, and the line split of the "Greeting"/"Bye" settings.
#include "ftp/ftp_reply.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

// Sets bareInnerLines on a copy; in the cases below, this drops the "code-" prefix from each line
// between the first and the last, while the first and last lines still carry the code.
FtpReply bare(FtpReply reply) {
  reply.bareInnerLines = true;
  return reply;
}

// A reply opens with "code-" on every line but the last, which has "code " and ends the reply. A
// reply with no text is just the code and CR LF.
TEST(FtpReplyTest, WireFormRepeatsTheCodeAndMarksTheLastLine) {
  struct Case {
    FtpReply reply;
    const char* wire;
    // The summary is the code with the first line's text only, e.g. "221 Goodbye" for the two-line
    // reply.
    const char* summary;
  };
  const Case cases[] = {
      {FtpReply(230), "230\r\n", "230"},
      {FtpReply(230, "Ok."), "230 Ok.\r\n", "230 Ok."},
      {FtpReply(221, "Goodbye").addLine("See you"), "221-Goodbye\r\n221 See you\r\n",
       "221 Goodbye"},
      {FtpReply(220, "a").addLine(" ").addLine("b"), "220-a\r\n220- \r\n220 b\r\n", "220 a"},
      {bare(FtpReply(211, "Features:").addLine(" SIZE").addLine(" UTF8").addLine("End")),
       "211-Features:\r\n SIZE\r\n UTF8\r\n211 End\r\n", "211 Features:"},
      {bare(FtpReply(250, "Listing").addLine("End")), "250-Listing\r\n250 End\r\n", "250 Listing"},
      {bare(FtpReply(214, "Only")), "214 Only\r\n", "214 Only"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatReply(c.reply), c.wire);
    EXPECT_EQ(replySummary(c.reply), c.summary);
  }
}

// Text is split at each LF, and one CR before it is dropped. An empty line becomes a single space,
// a final LF adds no line, and empty text gives no lines at all.
TEST(FtpReplyTest, SettingTextSplitsIntoLines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"Welcome\r\nNo uploads", {"Welcome", "No uploads"}},
      {"Goodbye\r\n\r\nSee you", {"Goodbye", " ", "See you"}},
      {"ends with LF\n", {"ends with LF"}},
      {"only one CR dropped\r\r\n", {"only one CR dropped\r"}},
      {"\n\nx", {" ", " ", "x"}},
      {"trailing blank kept ", {"trailing blank kept "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settingTextLines(c.text), c.lines) << c.text;
  }
}

}  // namespace
}  // namespace vemo
