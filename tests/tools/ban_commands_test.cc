// vemo-admin ban commands and the dotted-quad check.
#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "core/admin_change.h"
#include "platform/file_util.h"
#include "value_text.h"

namespace vemo::admin::test {
namespace {

// Table test of isDottedQuad. Only four dot-separated decimal parts from 0 to 255 pass. A part may
// not have a leading zero, be empty or carry a sign, and the text may not have surrounding space
// or anything after the last part, such as a prefix length.
TEST(DottedQuad, OnlyTheFormTheServerGivesAnAddress) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"10.0.0.7", true},  {"255.255.255.255", true}, {"0.0.0.0", true},     {"256.1.1.1", false},
      {"1.2.3", false},    {"1.2.3.4.5", false},      {"01.2.3.4", false},   {"1..3.4", false},
      {"1.2.3.4.", false}, {"a.b.c.d", false},        {" 1.2.3.4", false},   {"1.2.3.-4", false},
      {"", false},         {"1.2.3.4/24", false},     {"1000.2.3.4", false},
  };
  for (const Case& c : cases) {
    // The text is streamed with each failure so the failing row can be told apart.
    EXPECT_EQ(isDottedQuad(c.text), c.valid) << c.text;
  }
}

// Each step is a separate in-process run against the same install folder, so the table's order
// matters: the duplicate add and both removals depend on the adds above them.
TEST_F(AdminTest, BlacklistAddListRemove) {
  runSteps({
      {{"ban", "add", "10.0.0.7"}, "", kExitOk, "Added 10.0.0.7", ""},
      {{"ban", "add", "192.168.1.20"}, "", kExitOk, "", ""},
      {{"ban", "add", "10.0.0.7"}, "", kExitOk, "already on the blacklist", ""},
      {{"ban", "add", "10.0.0.07"}, "", kExitUsage, "", "not an IPv4 address"},
      {{"ban", "add", "0.0.0.0"}, "", kExitFailed, "", "0.0.0.0"},
      // IPv6 is kept in the form the server shows a client's address in.
      {{"ban", "add", "2001:DB8:0:0::7"}, "", kExitOk, "Added 2001:db8::7", ""},
      {{"ban", "add", "2001:db8::7"}, "", kExitOk, "already on the blacklist", ""},
      {{"ban", "add", "::ffff:10.0.0.9"}, "", kExitOk, "Added 10.0.0.9", ""},
      {{"ban", "add", "::"}, "", kExitFailed, "", "no client's address"},
      {{"ban", "add", "::ffff:0.0.0.0"}, "", kExitFailed, "", "no client's address"},
      {{"ban", "add", "[::1]"}, "", kExitUsage, "", "nor an IPv6 address"},
      {{"ban", "add", "fe80::1%eth0"}, "", kExitUsage, "", "nor an IPv6 address"},
      {{"ban", "add", "2001:db8::7/64"}, "", kExitUsage, "", "nor an IPv6 address"},
      {{"ban", "list"}, "", kExitOk, "10.0.0.7\n192.168.1.20\n2001:db8::7\n10.0.0.9\n", ""},
      {{"ban", "remove", "10.0.0.8"}, "", kExitFailed, "", "not on the blacklist"},
      {{"ban", "remove", "10.0.0.7"}, "", kExitOk, "", ""},
      {{"ban", "remove", "2001:0db8::0007"}, "", kExitOk, "Removed 2001:db8::7", ""},
  });
  // Removing 2001:0db8::0007 matched the stored 2001:db8::7, so two entries remain, in the order
  // they were added.
  EXPECT_EQ(savedAccounts().banList, (std::vector<std::string>{"192.168.1.20", "10.0.0.9"}));
}

// An accounts file that cannot be decoded makes every command fail, whether it would read the
// accounts or change them.
TEST_F(AdminTest, UnreadableAccountsFileIsNeverWrittenOver) {
  std::filesystem::create_directories(folder());
  const std::string garbage(64, 'g');
  ASSERT_TRUE(writeWholeFile(folder() + "/VemoFTP.accounts", garbage));
  EXPECT_EQ(run({"user", "add", "anna"}).code, kExitFailed);
  EXPECT_EQ(run({"ban", "add", "10.0.0.7"}).code, kExitFailed);
  const RunResult listed = run({"user", "list"});
  EXPECT_EQ(listed.code, kExitFailed);
  EXPECT_NE(listed.err.find("cannot be read"), std::string::npos);
  // A byte-for-byte match shows that neither failing add rewrote the file.
  EXPECT_EQ(readFileFrom(folder() + "/VemoFTP.accounts", 0), garbage);
  // Nothing was moved aside either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()),
                          std::filesystem::directory_iterator()),
            2);  // the accounts file and the lock file
}

}  // namespace
}  // namespace vemo::admin::test
