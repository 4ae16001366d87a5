// Escaping of outside bytes before they reach a text view: the logs, the statistics rows
// and the listings show control bytes as visible text and never as line breaks.
#include "logs/escaped_text.h"

#include <gtest/gtest.h>

namespace vemo {
namespace {

TEST(EscapedTextTest, ControlBytesBecomeVisibleAndEverythingElseStays) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"RETR report.txt", "RETR report.txt"},
      {"", ""},
      {std::string("\0DELE x", 7), "\\x00DELE x"},
      {"a\rb\nc", "a\\rb\\nc"},
      {"tab\there", "tab\\x09here"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\x7f", "\\x7f"},
      {"\x01\x1f", "\\x01\\x1f"},
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
      {"\xc3\xa9t\xc3\xa9 \xff\xfe", "\xc3\xa9t\xc3\xa9 \xff\xfe"},  // UTF-8 and high bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapedText(c.in), c.out);
    std::string appended = "x";
    appendEscapedText(appended, c.in);
    EXPECT_EQ(appended, "x" + c.out);
  }
}

}  // namespace
}  // namespace vemo
