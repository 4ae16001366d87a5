// Settings file: the parser's tolerance, the writer's exact bytes, the defaults file and
// the atomic save.
#include "config/settings_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/settings_defaults.h"
#include "config/settings_names.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

// The header line is followed by an empty line; together they are 18 bytes, the length tested in
// WhatCountsAsAFileThatCannotBeRead.
const std::string kHeader = "# TSettings v2\r\n\r\n";

// What a record should hold after parsing, written compactly: i = int, b = bool, s = string.
struct Expected {
  std::string name;
  // One of 'i', 'b' or 's', matching the letters describe() writes.
  char kind;
  std::string value;
};

std::string describe(const Setting& record) {
  switch (record.kind) {
    case SettingKind::kInt:
      return record.name + " i " + std::to_string(record.intValue);
    case SettingKind::kBool:
      return record.name + " b " + (record.boolValue ? "Yes" : "No");
    case SettingKind::kString:
      return record.name + " s " + record.stringValue;
  }
  // Reached only when kind holds a value outside the three enumerators.
  return "?";
}

struct ParseCase {
  const char* label;
  std::string text;
  std::vector<Expected> records;
};

TEST(SettingsFileTest, ParserTolerance) {
  // The cases show the header may use LF ends, but the header line must be followed by an empty
  // line. A NUL ends the text, and a missing closing quote ends at the line end. Text after the
  // closing quote is ignored, and "#" starts a name, not a comment. In "backslash pairs", \n in
  // the file becomes a line feed, \t stays two bytes, and the value's trailing backslash survives
  // because the last quote closes it.
  const ParseCase cases[] = {
      {"header only", kHeader, {}},
      {"LF-only header", "# TSettings v2\n\nPort = 5\r\n", {{"Port", 'i', "5"}}},
      {"LF line ends throughout",
       "# TSettings v2\n\nPort = 5\nGreeting = \"a\\r\\nb\"\nActive = Yes\n",
       {{"Port", 'i', "5"}, {"Greeting", 's', "a\r\nb"}, {"Active", 'b', "Yes"}}},
      {"mixed line ends",
       kHeader + "Port = 5\nMaxUp = 7\r\n",
       {{"Port", 'i', "5"}, {"MaxUp", 'i', "7"}}},
      {"a header line of its own is not enough", "# TSettings v2\nPort = 5\n", {}},
      {"no header", "Port = 5\r\n", {}},
      {"last line without CR LF",
       kHeader + "Port = 5\r\nMaxUp = 7",
       {{"Port", 'i', "5"}, {"MaxUp", 'i', "7"}}},
      {"last line without LF, quoted", kHeader + "Bye = \"x\"", {{"Bye", 's', "x"}}},
      {"text ends at NUL",
       kHeader + "Port = 1\r\n" + std::string(1, '\0') + "MaxUp = 2\r\n",
       {{"Port", 'i', "1"}}},
      {"escaped line ends",
       kHeader + "Greeting = \"Hello\\r\\nWorld\"\r\n",
       {{"Greeting", 's', "Hello\r\nWorld"}}},
      {"escaped quote", kHeader + "Bye = \"say \\\"hi\\\"\"\r\n", {{"Bye", 's', "say \"hi\""}}},
      // The writer's form of a value that ends in a backslash: the last quote closes it.
      {"backslash pairs in a path",
       kHeader + "Dir = \"/srv\\new\\tmp\\\"\r\n",
       {{"Dir", 's', "/srv\new\\tmp\\"}}},
      {"backslash at line end", kHeader + "Dir = \"a\\\r\n", {{"Dir", 's', "a\\"}}},
      {"missing closing quote ends at line end",
       kHeader + "Greeting = \"abc\r\nBye = 5\r\n",
       {{"Greeting", 's', "abc"}, {"Bye", 'i', "5"}}},
      {"text after closing quote", kHeader + "Bye = \"x\" rest\r\n", {{"Bye", 's', "x"}}},
      {"integers",
       kHeader + "MaxUsers = -3\r\nA = 12abc\r\nB = abc\r\nC = +8\r\nD = \r\nE = 99999999999\r\n",
       {{"MaxUsers", 'i', "-3"},
        {"A", 'i', "12"},
        {"B", 'i', "0"},
        {"C", 'i', "8"},
        {"D", 'i', "0"},
        {"E", 'i', "2147483647"}}},
      {"hash is not a comment", kHeader + "#Note = 5\r\n# note\r\n", {{"#Note", 'i', "5"}}},
      {"blanks around the equals sign",
       kHeader + "Port=21\r\nPort =21\r\n Active = Yes\r\nSpan\t=\t9\r\nBye\r\n\r\n",
       {{"Port", 'i', "21"}, {"Span", 'i', "9"}}},
      {"kind follows the file",
       kHeader + "Port = \"21\"\r\nActive = yes\r\nStats = Yes \r\nAutoBan = No\r\n",
       {{"Port", 's', "21"}, {"Active", 'i', "0"}, {"Stats", 'i', "0"}, {"AutoBan", 'b', "No"}}},
  };
  // A fresh store per case keeps records from one case out of the next.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    SettingsStore store;
    ParseSettingsText(store, c.text);
    const std::vector<Setting> records = store.Snapshot();
    // Snapshot order is file order, so index i meets the i-th expected record. In the "blanks"
    // case only one Port line and the tab-separated Span line are read. The line opening with a
    // blank and the bare "Bye" yield nothing.
    ASSERT_EQ(records.size(), c.records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const Expected& e = c.records[i];
      // Integers read their leading digits ("12abc" is 12), give 0 for no digits, accept "+", and
      // clamp overflow to 2147483647. Quoting makes a string even for Port. Only exactly "Yes" or
      // "No" is a bool, so "yes" and "Yes " read as int 0.
      EXPECT_EQ(describe(records[i]), e.name + " " + e.kind + " " + e.value);
      // Every record that comes from a file is persistent, so the next save writes it back.
      EXPECT_TRUE(records[i].persistent);
    }
  }
}

TEST(SettingsFileTest, WhatCountsAsAFileThatCannotBeRead) {
  struct Case {
    const char* label;
    std::string text;
    SettingsFileState state;
  } cases[] = {
      {"CR LF", kHeader + "Port = 5\r\n", SettingsFileState::kLoaded},
      {"LF", "# TSettings v2\n\nPort = 5\n", SettingsFileState::kLoaded},
      {"header only", kHeader, SettingsFileState::kLoaded},
      {"empty", "", SettingsFileState::kMissing},
      {"no header", "Port = 5\r\n", SettingsFileState::kUnreadable},
      {"another program's file", "[General]\nPort=5\n", SettingsFileState::kUnreadable},
      {"binary", kHeader + "Port = 5\r\n" + std::string("\0\x01\xff", 3) + "\r\n",
       SettingsFileState::kUnreadable},
      {"last line without its line end",
       kHeader + "Port = 5\r\nMaxUp = ", SettingsFileState::kLoaded},
      {"truncated in the header", "# TSettings", SettingsFileState::kUnreadable},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The text is classified without loading it. An empty text counts as missing, like an absent
    // file. A header-less or binary text is unreadable, while a last line cut short still loads.
    EXPECT_EQ(settingsTextState(c.text), c.state);
    const std::string path = dir.file("VemoFTP.ini");
    ASSERT_TRUE(writeWholeFile(path, c.text));
    SettingsStore store;
    // Port is set to 21 first, so the value after loading shows whether the file touched the
    // store.
    store.SetInt("Port", 21, true);
    EXPECT_EQ(loadSettingsFile(store, path), c.state);
    EXPECT_EQ(store.GetInt("Port"),
              c.state == SettingsFileState::kLoaded && c.text.size() > 18 ? 5 : 21);
  }
  SettingsStore store;
  EXPECT_EQ(loadSettingsFile(store, dir.file("missing.ini")), SettingsFileState::kMissing);
}

TEST(SettingsFileTest, ASaveNeverWritesOverAFileThatCannotBeRead) {
  test::TempDir dir;
  const std::string path = dir.file("VemoFTP.ini");
  const std::string foreign = "Port=2121\n";  // somebody's file, without our header
  ASSERT_TRUE(writeWholeFile(path, foreign));
  SettingsStore store;
  store.SetInt("Port", 21, true);
  SettingsFileAside aside;
  // The save succeeds by moving the header-less file aside under a name holding ".unreadable-". It
  // reports that name in the message, keeps the foreign bytes there, and writes the store's text
  // at the original path.
  ASSERT_TRUE(saveSettingsFile(store, path, &aside));
  EXPECT_NE(aside.name.find("VemoFTP.ini.unreadable-"), std::string::npos) << aside.name;
  EXPECT_NE(aside.message.find(aside.name), std::string::npos) << aside.message;
  EXPECT_EQ(readFileFrom(aside.name, 0), foreign);
  EXPECT_EQ(readFileFrom(path, 0), kHeader + "Port = 21\r\n");
  // A readable file is simply replaced.
  aside = {};
  ASSERT_TRUE(saveSettingsFile(store, path, &aside));
  EXPECT_EQ(aside.name, "");
}

TEST(SettingsFileTest, WriterEscapesAndReadsBackUnchanged) {
  SettingsStore store;
  store.SetString("Greeting", "Hello\r\nWorld", true);
  store.SetString("Bye", "say \"hi\"", true);
  // "\x" and "\y" are written as they stand, and the bytes 0xC4 and 0xE3 are written raw, with no
  // re-encoding.
  store.SetString("Dir", "/srv\\x\\y \xC4\xE3", true);  // other backslash pairs survive
  store.SetInt("Port", -2121, true);
  store.SetBool("Active", false, true);
  // A record marked not persistent stays in the store but is left out of the text.
  store.SetBool("MainDialog", true, false);  // never written

  // Records appear in the order they were first set. Strings are quoted, with CR LF written as
  // \r\n and quotes as \", and bools as Yes or No.
  const std::string text = FormatSettingsText(store);
  EXPECT_EQ(text, kHeader +
                      "Greeting = \"Hello\\r\\nWorld\"\r\n"
                      "Bye = \"say \\\"hi\\\"\"\r\n"
                      "Dir = \"/srv\\x\\y \xC4\xE3\"\r\n"
                      "Port = -2121\r\n"
                      "Active = No\r\n");

  SettingsStore reread;
  ParseSettingsText(reread, text);
  // Formatting the parsed text gives the same bytes back, so a load then save changes nothing.
  EXPECT_EQ(FormatSettingsText(reread), text);
  EXPECT_EQ(reread.GetString("Greeting"), "Hello\r\nWorld");
  EXPECT_EQ(reread.GetString("Bye"), "say \"hi\"");
}

TEST(SettingsFileTest, ValuesEndingInABackslashReadBackUnchanged) {
  const std::string values[] = {
      "Welcome to C:\\",  // a Greeting that ends in a backslash
      "\\",               // nothing but one
      "a\\\\",            // two
      "say \"hi\"\\",     // a quote, then a backslash
      "\\\"",             // a backslash, then a quote
      "line\r\nnext\\",   // line breaks, then a backslash
  };
  // Each value ends in, or holds, a backslash next to a quote or line break. The Port line after
  // it shows the parser found the closing quote and did not swallow the next line.
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    SettingsStore store;
    store.SetString("Greeting", value, true);
    store.SetInt("Port", 2121, true);
    const std::string text = FormatSettingsText(store);
    SettingsStore reread;
    ParseSettingsText(reread, text);
    EXPECT_EQ(reread.GetString("Greeting"), value);
    EXPECT_EQ(reread.GetInt("Port"), 2121);
    EXPECT_EQ(FormatSettingsText(reread), text);
  }
}

TEST(SettingsFileTest, AValueWithANulEndsThereAndTheFileStaysReadable) {
  // The admin channel can set a string with a NUL; written raw, it made the next start
  // find the file unreadable and run on defaults (found by fuzz/settings_file).
  SettingsStore store;
  store.SetInt("Port", 2121, true);
  // The store keeps only "Hello", cut at the first NUL, so the "Port = 21" after it never becomes
  // a line of its own.
  store.SetString("Greeting", std::string("Hello\0\r\nPort = 21", 17), true);
  store.SetBool("AutoBan", true, true);
  const std::string text = FormatSettingsText(store);
  EXPECT_EQ(text, kHeader + "Port = 2121\r\nGreeting = \"Hello\"\r\nAutoBan = Yes\r\n");
  // The written text must itself classify as loaded, or the next start would run on defaults.
  EXPECT_EQ(settingsTextState(text), SettingsFileState::kLoaded);
  SettingsStore reread;
  ParseSettingsText(reread, text);
  EXPECT_EQ(reread.GetInt("Port"), 2121);
  EXPECT_EQ(reread.GetString("Greeting"), "Hello");
  EXPECT_TRUE(reread.GetBool("AutoBan"));
}

TEST(SettingsFileTest, BackslashNInAPathReadsBackAsLineFeed) {
  // The format has no escape for a backslash, so "\n" inside a value cannot survive.
  SettingsStore store;
  store.SetString("Dir", "/data\\new", true);
  SettingsStore reread;
  ParseSettingsText(reread, FormatSettingsText(store));
  // The writer emits "\n" unchanged and the parser turns it into a line feed, so this path comes
  // back altered.
  EXPECT_EQ(reread.GetString("Dir"), "/data\new");
}

// Each test gets a fresh, empty store_.
class DefaultsTest : public ::testing::Test {
 protected:
  SettingsStore store_;
};

TEST_F(DefaultsTest, DefaultFileIsTheHeaderAndEveryLineInOrder) {
  // The install path holds blanks; LogPath and AdminSocket are built from it and written quoted.
  applyDefaultSettings(store_, "/opt/Vemo FTP Server");
  EXPECT_EQ(FormatSettingsText(store_),
            kHeader +
                "FirstTime = Yes\r\n"
                "Active = No\r\n"
                "Port = 21\r\n"
                "Stats = 0\r\n"
                "MaxUsers = 0\r\n"
                "MaxDown = 0\r\n"
                "MaxUp = 0\r\n"
                "... = Yes\r\n"
                "LogPath = \"/opt/Vemo FTP Server/VemoFTP.log\"\r\n"
                "Greeting = \"\"\r\n"
                "Bye = \"\"\r\n"
                "AutoBan = No\r\n"
                "Attempts = 0\r\n"
                "Span = 0\r\n"
                "Duration = 0\r\n"
                "AdminSocket = \"/opt/Vemo FTP Server/VemoFTP.sock\"\r\n"
                "ListenAddress = \"::\"\r\n"
                "PassivePortFirst = 49152\r\n"
                "PassivePortLast = 65535\r\n"
                "PassiveAddress = \"\"\r\n"
                "LoginDelay = 1000\r\n"
                "LoginTimeout = 60\r\n"
                "LoginCommands = 50\r\n"
                "TlsCertFile = \"\"\r\n"
                "TlsKeyFile = \"\"\r\n"
                "TlsForLogin = No\r\n"
                "TlsForData = No\r\n"
                "TlsDataFreshSessions = No\r\n"
                "TlsImplicitPort = 0\r\n"
                "MinTransferRate = 256\r\n"
                "MinTransferRateSeconds = 60\r\n"
                "ReversiblePasswords = No\r\n"
                "PasswordHashCost = 5\r\n"
                "LoginCacheSeconds = 180\r\n"
                "Store = \"\"\r\n"
                "Language = \"zh\"\r\n"
                "TransferLogMaxSize = 65536\r\n"
                "TransferLogKeep = 9\r\n"
                "ProxyProtocol = No\r\n"
                "ProxyFrom = \"\"\r\n"
                "WebAdminAddress = \"\"\r\n"
                "WebAdminPlainHttp = No\r\n"
                "MetricsAddress = \"\"\r\n"
                "WebAdminIdleSeconds = 900\r\n"
                "HookCommand = \"\"\r\n"
                "HookEvents = \"*\"\r\n"
                "HookTimeout = 30\r\n"
                "HookConcurrency = 2\r\n"
                "WebhookUrl = \"\"\r\n"
                "WebhookSecret = \"\"\r\n"
                "WebhookEvents = \"*\"\r\n"
                "QuotaRescanSeconds = 300\r\n");
  // 56 records are held, but the text has 52 lines. InstallPath is records[0] while the file opens
  // with FirstTime, so InstallPath and BinLogPath are among the records kept out of the file.
  const std::vector<Setting> records = store_.Snapshot();
  ASSERT_EQ(records.size(), 56u);
  EXPECT_EQ(records[0].name, kSettingInstallPath);
  EXPECT_EQ(records[3].name, kSettingBinLogPath);
  EXPECT_EQ(store_.GetString(kSettingInstallPath), "/opt/Vemo FTP Server");
  EXPECT_EQ(store_.GetString(kSettingBinLogPath), "/opt/Vemo FTP Server/VemoFTP.binlog");
  // AccountsKey reads empty by default.
  EXPECT_EQ(store_.GetString(kSettingAccountsKey), "");
}

TEST_F(DefaultsTest, FileOverDefaultsKeepsUnknownNamesInFirstAppearanceOrder) {
  test::TempDir dir;
  const std::string path = dir.file("VemoFTP.ini");
  // Zeta appears twice. The later value 2 wins, while its place is where the name first appeared,
  // ahead of Alpha.
  ASSERT_TRUE(writeWholeFile(path, kHeader + "Zeta = 1\r\nPort = 2121\r\nAlpha = \"x\"\r\n"
                                             "Zeta = 2\r\nFirstTime = No\r\n"));
  // Defaults go in first and the file is laid over them, so known names keep the default table's
  // order whatever order the file used.
  applyDefaultSettings(store_, dir.path());
  loadSettingsFile(store_, path);
  store_.SetBool(kSettingFirstTime, false, true);
  ASSERT_TRUE(saveSettingsFile(store_, path));

  const std::string text = readFileFrom(path, 0);
  const size_t port = text.find("Port = 2121\r\n");
  const size_t duration = text.find("Duration = 0\r\n");
  const size_t lastDefault = text.find("QuotaRescanSeconds = 300\r\n");  // the table's last line
  ASSERT_NE(port, std::string::npos);
  ASSERT_NE(duration, std::string::npos);
  ASSERT_NE(lastDefault, std::string::npos);
  EXPECT_LT(port, duration);
  EXPECT_LT(duration, lastDefault);
  // Names the table does not know follow its last line, in the order they first appeared in the
  // file.
  EXPECT_EQ(text.substr(lastDefault), "QuotaRescanSeconds = 300\r\nZeta = 2\r\nAlpha = \"x\"\r\n");
  EXPECT_NE(text.find("FirstTime = No\r\n"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DefaultsTest, FailedSaveLeavesTheOldFile) {
  test::TempDir dir;
  const std::string old = kHeader + "Port = 1\r\n";
  applyDefaultSettings(store_, dir.path());

  // The target is a folder: nothing replaces it and no temporary file is left.
  const std::string folder = dir.file("folder.ini");
  ASSERT_TRUE(makeFolders(folder));
  // Saving onto a folder fails, and the folder is left in place.
  EXPECT_FALSE(saveSettingsFile(store_, folder));
  EXPECT_TRUE(isDirectory(folder));

  // A full disk, simulated by a file-size limit smaller than the new text.
  const std::string path = dir.file("VemoFTP.ini");
  ASSERT_TRUE(writeWholeFile(path, old));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that exceeding the limit makes the write fail with an error instead of
  // ending the test process.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 64 bytes is far less than the default text, so the write cannot finish.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = saveSettingsFile(store_, path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  // The old file is byte for byte the same, so the new text never went straight over it.
  EXPECT_EQ(readFileFrom(path, 0), old);

  // A folder we may not write to (root may write anywhere, so only checked as a user).
  if (::geteuid() != 0) {
    // The folder is made read-only, so no file can be created in it; it is set back to 0755 so the
    // read after it and the clean-up can work.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    EXPECT_FALSE(saveSettingsFile(store_, path));
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(readFileFrom(path, 0), old);
  }

  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  // Only folder.ini and VemoFTP.ini remain; any temporary left by a failed save would raise the
  // count.
  EXPECT_EQ(entries, 2u);  // the folder and the old file, no leftover temporary
}

}  // namespace
}  // namespace vemo
