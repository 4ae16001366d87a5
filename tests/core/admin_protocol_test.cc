// The admin channel's fields and records: what goes out comes back, and malformed input
// is refused rather than guessed at.
#include "core/admin_protocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace vemo::channel {
namespace {

// Each text is checked alone through escapeField and unescapeField, then all together through
// joinFields and splitFields. The set covers the empty string, a lone and a trailing percent,
// CR/LF, an embedded NUL (built with an explicit length of 8 so it is not a terminator), control
// bytes, non-ASCII UTF-8, and a literal "%41" that must come back as written rather than as "A".
TEST(AdminProtocolTest, FieldsSurviveEveryByte) {
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "two words",
                                          "100%",
                                          "%",
                                          "line\r\nbreak",
                                          std::string("nul\0byte", 8),
                                          "\x7f\x01\x1f",
                                          "用户 名",
                                          "%41 is not A"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string field = escapeField(text);
    // The separator set is built with length 4 so that it holds the NUL. An escaped field may
    // contain none of space, CR, LF or NUL, because a space splits fields and CR or LF ends a
    // line.
    EXPECT_EQ(field.find_first_of(std::string(" \r\n\0", 4)), std::string::npos) << field;
    EXPECT_EQ(unescapeField(field), text);
  }
  // The list starts with the empty text, yet the joined line must still split into the same ten
  // fields. splitFields refuses a leading space and a doubled space (next test), so the empty
  // field cannot travel as nothing between separators.
  const std::optional<std::vector<std::string>> fields = splitFields(joinFields(texts));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(*fields, texts);
}

TEST(AdminProtocolTest, MalformedLinesAreRefused) {
  // Doubled, leading and trailing spaces would mean empty fields. "%4" and "%zz" are an incomplete
  // and a non-hex escape, also inside a field ("a%4 b"). A raw tab is refused. "100%" ends on a
  // bare percent, so escapeField must never leave one, as the first test's "100%" shows.
  for (const char* line : {"a  b", " a", "a ", "%4", "%zz", "a%4 b", "tab\there", "100%"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(splitFields(line).has_value());
  }
  // The arrow dereferences the optional, so this also relies on a well-formed line being accepted.
  EXPECT_EQ(splitFields("v1 state")->size(), 2u);
}

TEST(AdminProtocolTest, AccountsAndSettingsTravelWhole) {
  Account anna("anna smith");
  anna.password = "p w%";
  anna.ratio = 3;
  anna.maxLogins = 2;
  anna.maxLoginsPerIp = 1;
  anna.timeoutSeconds = 60;
  // A negative limit has to travel as well as a positive one.
  anna.maxUploadKBps = -1;
  anna.maxDownloadKBps = 512;
  // 2^40 does not fit in 32 bits, so the totals' field must carry 64-bit values. Setting
  // 5,000,000,000 below checks the same for the quota.
  anna.setBytesDownloaded(1ULL << 40);
  anna.directories = {{"/srv/ftp/pub", 0xA1}, {"/home/a b", 0xFF}};
  anna.allowedAddresses = "10.0.0.0/8, 2001:db8::/32";
  anna.deniedAddresses = "10.9.9.9";
  anna.directories[1].quotaBytes = 5'000'000'000;
  anna.directories[1].quotaFiles = 3;

  // The account line carries the password (kCarried) but not its folders. parseAccountFields
  // reports through `folders` how many folder lines follow, here 2, and the loop below parses them
  // and appends them itself.
  const std::optional<std::vector<std::string>> head =
      splitFields(joinFields(accountFields(anna, PasswordField::kCarried)));
  ASSERT_TRUE(head.has_value());
  std::size_t folders = 0;
  std::optional<Account> back = parseAccountFields(*head, 0, folders);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(folders, 2u);
  for (const AccountDirectory& directory : anna.directories) {
    back->directories.push_back(
        *parseFolderFields(*splitFields(joinFields(folderFields(directory)))));
  }
  // Fingerprints are compared here; directories are compared separately on the next line.
  EXPECT_EQ(accountFingerprint(*back), accountFingerprint(anna));
  EXPECT_EQ(back->directories, anna.directories);
  // A folder without a quota travels as before: three fields.
  EXPECT_EQ(folderFields(anna.directories[0]).size(), 3u);
  // Four fields, a quota with only one of its two numbers, is refused rather than half-applied.
  EXPECT_FALSE(parseFolderFields({"folder", "/srv", "1", "5"}));
  // 9223372036854775808 is 2^63, one past the largest signed 64-bit value, so an overflowing quota
  // is refused rather than wrapped.
  EXPECT_FALSE(parseFolderFields({"folder", "/srv", "1", "9223372036854775808", "0"}));
  EXPECT_EQ(back->bytesDownloaded(), 1ULL << 40);
  EXPECT_EQ(back->password, "p w%");
  EXPECT_EQ(back->allowedAddresses, anna.allowedAddresses);
  EXPECT_EQ(back->deniedAddresses, "10.9.9.9");

  // The totals move by themselves; everything an administrator edits counts.
  Account moved = anna;
  // Totals are left out of the fingerprint, so a changed upload count keeps it equal. Permission,
  // address-rule and quota edits (below) change it.
  moved.addBytesUploaded(5);
  EXPECT_EQ(accountFingerprint(moved), accountFingerprint(anna));
  Account edited = anna;
  edited.directories[1].permissions = 0x7F;
  EXPECT_NE(accountFingerprint(edited), accountFingerprint(anna));
  Account ruled = anna;
  ruled.deniedAddresses.clear();
  EXPECT_NE(accountFingerprint(ruled), accountFingerprint(anna));
  // A peer of the version before sends no rules: its account line still reads.
  std::vector<std::string> older = accountFields(anna, PasswordField::kCarried);
  // Dropping the last two fields, the allowed and denied address rules, gives the older peer's
  // line. It parses with empty rules, while dropping a single field (end of this test) is refused.
  older.resize(older.size() - 2);
  std::optional<Account> fromOlder = parseAccountFields(older, 0, folders);
  ASSERT_TRUE(fromOlder.has_value());
  EXPECT_EQ(fromOlder->allowedAddresses, "");
  Account requota = anna;
  requota.directories[1].quotaFiles = 4;
  EXPECT_NE(accountFingerprint(requota), accountFingerprint(anna));
  // What a quota folder holds reads back as sent.
  const FolderQuotaUsage usage{"/srv/a b", 1000, 0, 1ULL << 40, 7, true};
  const std::optional<FolderQuotaUsage> usageBack =
      parseQuotaUsageFields(*splitFields(joinFields(quotaUsageFields(usage))));
  ASSERT_TRUE(usageBack);
  EXPECT_EQ(usageBack->path, usage.path);
  EXPECT_EQ(usageBack->quotaBytes, 1000u);
  EXPECT_EQ(usageBack->usedBytes, 1ULL << 40);
  EXPECT_EQ(usageBack->usedFiles, 7u);
  EXPECT_TRUE(usageBack->measured);

  Setting greeting;
  greeting.name = "Greeting";
  greeting.kind = SettingKind::kString;
  greeting.stringValue = "Hello\r\nthere";
  greeting.persistent = true;
  // The fields are passed straight to parseSettingFields without joining and splitting. This
  // checks the layout and the fingerprint, not the escaping of the CR/LF in the value.
  const std::optional<Setting> reread = parseSettingFields(settingFields(greeting), 0);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(settingFingerprint(*reread), settingFingerprint(greeting));
  // Refused in turn: an int with trailing garbage, an unknown kind, a bool written as "yes", a
  // non-numeric third field, and a line missing its value.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"Port", "int", "1", "12x"},
                                             {"Port", "float", "1", "1"},
                                             {"Active", "bool", "1", "yes"},
                                             {"Port", "int", "maybe", "1"},
                                             {"Port", "int", "1"}}) {
    EXPECT_FALSE(parseSettingFields(bad, 0).has_value()) << bad[0] << " " << bad[1];
  }
  // This uses the default password field. Removing one field leaves a length that matches neither
  // the full line nor the older two-short form.
  std::vector<std::string> shortAccount = accountFields(anna);
  shortAccount.pop_back();
  EXPECT_FALSE(parseAccountFields(shortAccount, 0, folders).has_value());
}

TEST(AdminProtocolTest, StatusAndEventsReadBack) {
  ServerStatus status;
  status.running = true;
  status.startTime = 1000;
  status.port = 2121;
  status.downRate = 2097152;
  SessionStatus session;
  session.id = 7;
  session.userName = "anna";
  session.loggedIn = true;
  session.peerAddress = "::1";
  session.connectTime = 1500;
  session.currentDirectory = "/pub dir/";
  session.activity = SessionActivity::kDownloading;
  session.fileName = "big file.iso";
  session.downRate = 2097152;
  status.sessions.push_back(session);
  status.store = {"postgresql", "postgresql:///vemo?host=/run/pg", false, 1900,
                  "connection refused: is the server running?"};

  ServerStatus back;
  std::time_t now = 0;
  // statusLines stamps 2000 as the current time. Each line goes through joinFields and splitFields
  // so that the spaces in the directory, file name and store detail are escaped. readStatusLine
  // fills `back` and `now` as the lines arrive.
  for (const std::vector<std::string>& line : statusLines(status, 2000)) {
    EXPECT_TRUE(readStatusLine(*splitFields(joinFields(line)), back, now));
  }
  EXPECT_EQ(now, 2000);
  EXPECT_TRUE(back.running);
  EXPECT_EQ(back.port, 2121);
  ASSERT_EQ(back.sessions.size(), 1u);
  EXPECT_EQ(back.sessions[0].currentDirectory, "/pub dir/");
  EXPECT_EQ(back.sessions[0].activity, SessionActivity::kDownloading);
  EXPECT_EQ(back.sessions[0].fileName, "big file.iso");
  EXPECT_EQ(back.store.kind, "postgresql");
  EXPECT_EQ(back.store.where, "postgresql:///vemo?host=/run/pg");
  EXPECT_FALSE(back.store.reachable);
  EXPECT_EQ(back.store.unreachableSince, 1900);
  EXPECT_EQ(back.store.detail, "connection refused: is the server running?");

  // Sequence, kind, text.
  const StatusEvent event{42, StatusEventKind::kReplyError, "530 Not logged in."};
  const std::optional<StatusEvent> reread =
      parseEventFields(*splitFields(joinFields(eventFields(event))));
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->sequence, 42u);
  EXPECT_EQ(reread->text, event.text);
  // kReplyError reads back under the name "error".
  EXPECT_STREQ(eventKindName(reread->kind), "error");
}

// Both statuses are read into the same `back`. Sessions accumulate to three, two with nodes and
// the single server's without one, while nodes come only from the first status.
TEST(AdminProtocolTest, AClustersNodesAndTheirSessionsReadBack) {
  ServerStatus status;
  SessionStatus here;
  here.id = 3;
  here.userName = "anna";
  here.node = "0a1b2c3d";
  SessionStatus there = here;
  there.node = "ffee0011";
  status.sessions = {here, there};
  // Node values in order: id, address, started, leaseUntil, own, sessions.
  status.nodes = {{"0a1b2c3d", "alpha 10.0.0.11:21", 1000, 1015, true, 1},
                  {"ffee0011", "beta 10.0.0.12:21", 900, 1012, false, 1}};
  SessionStatus alone;  // one server: no node field, as before
  alone.id = 9;
  ServerStatus single;
  single.sessions = {alone};

  ServerStatus back;
  std::time_t now = 0;
  for (const ServerStatus* given : {&status, &single}) {
    for (const std::vector<std::string>& line : statusLines(*given, 2000)) {
      EXPECT_TRUE(readStatusLine(*splitFields(joinFields(line)), back, now));
    }
  }
  ASSERT_EQ(back.sessions.size(), 3u);
  EXPECT_EQ(back.sessions[0].node, "0a1b2c3d");
  EXPECT_EQ(back.sessions[1].node, "ffee0011");
  EXPECT_EQ(back.sessions[2].node, "");
  ASSERT_EQ(back.nodes.size(), 2u);
  EXPECT_EQ(back.nodes[0].address, "alpha 10.0.0.11:21");
  EXPECT_TRUE(back.nodes[0].own);
  EXPECT_FALSE(back.nodes[1].own);
  EXPECT_EQ(back.nodes[1].started, 900);
  EXPECT_EQ(back.nodes[1].leaseUntil, 1012);
  EXPECT_EQ(back.nodes[1].sessions, 1u);
  // The last line for `single` is its session line, whose length is checked at 11 fields with no
  // node field.
  EXPECT_EQ(statusLines(single, 2000).back().size(), 11u);
}

TEST(AdminProtocolTest, TheLineReaderBoundsEachLine) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Socket reading{FileDescriptor(pair[0])};
  Socket writing{FileDescriptor(pair[1])};
  // With a bound of 13, "short" ends in CRLF and comes back without it. "exactly-nine" is 12
  // characters plus LF, exactly 13, and is accepted. The 20 x's exceed the bound.
  const std::string input = "short\r\nexactly-nine\n" + std::string(20, 'x') + "\n";
  ASSERT_TRUE(writing.sendAll(input.data(), input.size()).ok());
  // Shutting the writer down lets the final read see end of stream.
  writing.shutdownBoth();
  LineReader reader(reading, 13);
  std::string line;
  ASSERT_EQ(reader.next(line), LineReader::Result::kLine);
  EXPECT_EQ(line, "short");
  ASSERT_EQ(reader.next(line), LineReader::Result::kLine);
  EXPECT_EQ(line, "exactly-nine");
  EXPECT_EQ(reader.next(line), LineReader::Result::kTooLong);

  // What the bound left unread is the start of the next reader's line.
  LineReader rest(reading, 100);
  ASSERT_EQ(rest.next(line), LineReader::Result::kLine);
  // The first reader consumed 13 of the 20 x's before refusing, leaving 20 - 13 = 7 and the LF for
  // the new reader.
  EXPECT_EQ(line, std::string(7, 'x'));
  // After that line only the writer's shutdown remains, which reads as kClosed.
  EXPECT_EQ(rest.next(line), LineReader::Result::kClosed);
}

}  // namespace
}  // namespace vemo::channel
