// vemo-admin against a running server through its admin channel: changes take effect at
// once and are saved, the live commands see and end sessions, several clients are
// served together, and a bad request gets an error while the channel goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "accounts/password_hash.h"
#include "cli_fixture.h"
#include "cli_run.h"
#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "core/admin_protocol.h"
#include "e2e/transfer_fixture.h"
#include "ftp/ftp_session.h"
#include "net/socket.h"
#include "platform/file_util.h"
#include "platform/folder_lock.h"
#include "plugin/admin_socket.h"

namespace vemo::admin::test {
namespace {

using vemo::test::eventually;
using vemo::test::FtpClient;

// An ostream that one thread writes while another reads what came so far.
class SharedOutput : public std::streambuf {
 public:
  // Returns a copy taken under the lock, so the test thread can poll while the follow thread
  // writes.
  std::string text() {
    std::lock_guard guard(lock_);
    return text_;
  }

 protected:
  // No put area is ever set up, so each single character the stream writes reaches here.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      std::lock_guard guard(lock_);
      text_ += static_cast<char>(c);
    }
    return c;
  }
  // Bulk writes take the same lock and report every byte as written.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::lock_guard guard(lock_);
    text_.append(data, static_cast<std::size_t>(count));
    return count;
  }

 private:
  std::mutex lock_;
  std::string text_;
};

// A server core with the admin socket module listening in its install folder. The folder lock is
// held as the running module holds it, so runAdmin talks to the module over the channel instead of
// editing the files.
class LiveAdminTest : public vemo::test::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // The module's settings: every default (saved ones among them), the port it got.
    applyDefaultSettings(settings(), install_.path());
    // Port 0 lets the system pick a free port for each test.
    settings().SetInt(kSettingPort, 0, true);
    // As the running module holds its install folder.
    lock_ = FolderLock::acquire(install_.file("VemoFTP.lock"));
    ASSERT_NE(lock_, nullptr);
    // The callback counts the module's reports of the server being started or stopped. The kick
    // test expects exactly two: one for stop and one for start.
    channel_ = std::make_unique<AdminSocket>(*core_, socketPath(), [this] { ++serverChanges_; });
    std::string error;
    ASSERT_TRUE(channel_->open(error)) << error;
    ASSERT_TRUE(channel_->Start());
  }

  std::string socketPath() const { return install_.file("VemoFTP.sock"); }

  // Reads the accounts file with the built-in key, as an independent reader would, and expects it
  // to load.
  AccountsImage savedAccounts() const {
    const AccountsFileRead read =
        readAccountsFile(install_.file("VemoFTP.accounts"), kBuiltInAccountsKey);
    EXPECT_EQ(read.state, AccountsFileState::kLoaded);
    return read.image;
  }

  // Like runAdminOn, but standard output can go to the caller's stream so another thread can watch
  // it while the command runs. result.out is then empty.
  RunResult run(const std::vector<std::string>& words, const std::string& input = "",
                std::ostream* out = nullptr) {
    std::istringstream in(input);
    std::ostringstream ownOut;
    std::ostringstream err;
    AdminEnvironment environment;
    environment.findInstallFolder = [this] { return install_.path(); };
    environment.in = &in;
    environment.out = out != nullptr ? out : &ownOut;
    environment.err = &err;
    environment.lockWaitMs = 200;
    RunResult result;
    result.code = runAdmin(words, environment);
    result.out = ownOut.str();
    result.err = err.str();
    return result;
  }

  // One raw request on the channel; the reply's lines.
  std::vector<std::string> rawExchange(const std::string& bytes) {
    // Uses one connection per exchange. Lines are read until the module closes or 10 s pass
    // without a byte, each line bounded by kMaxReplyLineBytes.
    Socket socket = Socket::openLocal().value();
    EXPECT_TRUE(socket.connectLocal(socketPath()).ok());
    socket.sendAll(bytes.data(), bytes.size());
    socket.setReceiveTimeout(10000);
    channel::LineReader reader(socket, channel::kMaxReplyLineBytes);
    std::vector<std::string> lines;
    std::string line;
    while (reader.next(line) == channel::LineReader::Result::kLine) {
      lines.push_back(line);
    }
    return lines;
  }

  FtpClient loggedIn(const std::string& user, const std::string& password) {
    FtpClient client = greetedClient();
    const std::string first = client.command("USER " + user);
    // A 331 prompt is answered with PASS. Any other first reply must already be the 230 of an
    // account that needs no password.
    if (first.rfind("331", 0) == 0) {
      EXPECT_EQ(client.command("PASS " + password), "230 Access allowed.\r\n");
    } else {
      EXPECT_EQ(first, "230 Access allowed.\r\n");
    }
    return client;
  }

  // The id of the live session whose user is `user`, as text.
  std::string sessionOf(const std::string& user) {
    // The registry is polled, since a fresh login may not be listed yet. Slots without a session
    // or marked removed are skipped, and the id stays empty if eventually gives up.
    std::string id;
    eventually([&] {
      for (const SessionEntry& entry : registry().sessionEntries()) {
        if (entry.session && entry.sessionId != SessionRegistry::kRemovedSessionId &&
            entry.session->identity().userName == user) {
          id = std::to_string(entry.sessionId);
          return true;
        }
      }
      return false;
    });
    return id;
  }

  std::unique_ptr<FolderLock> lock_;
  std::atomic<int> serverChanges_{0};
  std::unique_ptr<AdminSocket> channel_;  // declared after the core: goes first
};

TEST_F(LiveAdminTest, AChangeIsServedAtOnceSavedAndLeavesSessionsAlone) {
  // bob logs in before the changes so his session can be checked after them.
  FtpClient bob = loggedIn("bob", "secret-pw");
  ASSERT_EQ(bob.command("CWD /"), "250 Ok.\r\n");
  std::filesystem::create_directories(install_.file("share"));

  const std::vector<Step> steps = {
      {{"user", "add", "carl"}, "", kExitOk, "Added user \"carl\"", ""},
      {{"user", "password", "carl"}, "carl-pw\n", kExitOk, "set", ""},
      {{"folder", "add", "carl", install_.file("share"), "--rights", "read,list"},
       "",
       kExitOk,
       "",
       ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.words[0] + " " + step.words[1]);
    const RunResult result = run(step.words, step.input);
    EXPECT_EQ(result.code, step.code) << result.err;
    EXPECT_NE(result.out.find(step.outHas), std::string::npos) << result.out;
    // Unlike runSteps, each step must also leave standard error empty.
    EXPECT_EQ(result.err, "");
  }
  // The new user logs in on the running server, no restart.
  FtpClient carl = loggedIn("carl", "carl-pw");
  // carl logs in without a restart, so the added account, its password and its folder are all live
  // at once.
  EXPECT_EQ(carl.command("CWD /share"), "250 Ok.\r\n");
  // The session that was there all along carries on as before.
  EXPECT_EQ(bob.command("PWD"), "257 \"/\"\r\n");
  EXPECT_EQ(loggedInCount("bob"), 1);

  // What the next start reads has the change.
  ServerCore next(ServerCore::Mode::kFilesOnly);
  // A second core in files-only mode reads the install folder as the next start would, so the
  // change must be on disk and not only in memory.
  next.loadInstallFolder(install_.path());
  const std::shared_ptr<Account> saved = next.accounts().findAccount("carl");
  ASSERT_NE(saved, nullptr);
  // The stored password is a hash that the typed password matches.
  EXPECT_TRUE(isPasswordHash(saved->password) && passwordMatches("carl-pw", saved->password));
  ASSERT_EQ(saved->directories.size(), 1u);
  EXPECT_EQ(saved->directories[0].path, install_.file("share"));
  EXPECT_NE(next.accounts().findAccount("bob"), nullptr);
}

TEST_F(LiveAdminTest, NoAnswerCarriesAPasswordAndAChangeNamingNoneKeepsIt) {
  ASSERT_EQ(run({"user", "add", "carl"}).code, kExitOk);
  ASSERT_EQ(run({"user", "password", "carl"}, "carl-pw\n").code, kExitOk);
  const std::string hash = accounts().findAccount("carl")->password;
  ASSERT_TRUE(isPasswordHash(hash)) << hash;
  // The tool holds no password, yet a change of something else leaves each as it was.
  ASSERT_EQ(run({"user", "set", "carl", "--ratio", "2"}).code, kExitOk);
  // Changing other fields must keep a password the tool never receives: carl's hash and bob's
  // plain fixture password both stay as they were.
  ASSERT_EQ(run({"user", "set", "bob", "--max-logins", "4"}).code, kExitOk);
  EXPECT_EQ(accounts().findAccount("carl")->password, hash);
  EXPECT_EQ(accounts().findAccount("carl")->ratio, 2);
  EXPECT_EQ(accounts().findAccount("bob")->password, "secret-pw");
  loggedIn("carl", "carl-pw");

  std::string answers;
  // The raw state reply is gathered too, along with the text and JSON output of the show and list
  // commands below.
  for (const std::string& line : rawExchange("v1 state\n")) {
    answers += line + "\n";
  }
  const std::vector<std::vector<std::string>> commands = {
      {"user", "show", "carl"},
      {"user", "show", "carl", "--json"},
      {"user", "show", "bob", "--json"},
      {"user", "list", "--json"},
      {"user", "list"},
  };
  for (const std::vector<std::string>& words : commands) {
    const RunResult result = run(words);
    EXPECT_EQ(result.code, kExitOk) << result.err;
    answers += result.out + result.err;
  }
  // Neither typed password nor carl's hash may appear anywhere in that text.
  for (const std::string& secret : {std::string("carl-pw"), hash, std::string("secret-pw")}) {
    EXPECT_EQ(answers.find(secret), std::string::npos) << secret << " in:\n" << answers;
  }
  // Only whether a password is set is reported.
  EXPECT_NE(answers.find("\"passwordSet\":true"), std::string::npos) << answers;
}

// An import on the running server goes through the channel and the core's action: it is
// in effect at once (the imported user logs in, the totals are the imported ones), it is
// what the next start reads, and a document at fault changes nothing.
TEST_F(LiveAdminTest, AnImportIsServedAtOnceAndABadOneChangesNothing) {
  // bob logs in before the import so the test can show his session outlasts it.
  FtpClient bob = loggedIn("bob", "secret-pw");
  const std::string file = install_.file("import.json");
  ASSERT_TRUE(writeWholeFile(file,
                             "{\"vemoStore\": 1, \"accounts\": [\n"
                             " {\"name\": \"bob\", \"password\": \"secret-pw\",\n"
                             "  \"downloaded\": 7000000000},\n"
                             " {\"name\": \"dora\", \"password\": \"dora-pw\"}],\n"
                             " \"bans\": [\"192.0.2.44\"]}\n"));
  const RunResult imported = run({"import", file});
  ASSERT_EQ(imported.code, kExitOk) << imported.err;
  FtpClient dora = loggedIn("dora", "dora-pw");
  EXPECT_TRUE(isPasswordHash(accounts().findAccount("dora")->password));  // never kept as typed
  // A backup of the running server holds the hashes (the channel itself carries none).
  const RunResult exported = run({"export"});
  // An export of the running server carries dora's stored hash but never the typed text.
  ASSERT_EQ(exported.code, kExitOk) << exported.err;
  EXPECT_NE(exported.out.find(accounts().findAccount("dora")->password), std::string::npos)
      << exported.out;
  EXPECT_EQ(exported.out.find("dora-pw"), std::string::npos);
  // anna was in the store but not in the document, so the import replaces the accounts rather than
  // merging them.
  EXPECT_EQ(accounts().findAccount("anna"), nullptr);
  // 7000000000 is beyond what 32 bits hold, and the total comes through intact, both live and
  // after a fresh load.
  EXPECT_EQ(accounts().findAccount("bob")->bytesDownloaded(), 7000000000u);
  EXPECT_EQ(loggedInCount("bob"), 1);  // the session that was there goes on
  EXPECT_EQ(bob.command("PWD"), "257 \"/\"\r\n");
  EXPECT_TRUE(accounts().isBanned("192.0.2.44"));
  ServerCore next(ServerCore::Mode::kFilesOnly);
  next.loadInstallFolder(install_.path());
  ASSERT_NE(next.accounts().findAccount("dora"), nullptr);
  EXPECT_EQ(next.accounts().findAccount("bob")->bytesDownloaded(), 7000000000u);

  // Taken before the bad import so a byte-for-byte comparison can show that the import wrote
  // nothing.
  const std::string before = readFileFrom(install_.file("VemoFTP.accounts"), 0);
  // The name is given as a number on the document's second line.
  ASSERT_TRUE(writeWholeFile(file, "{\"vemoStore\": 1, \"accounts\": [\n {\"name\": 5}]}\n"));
  const RunResult refused = run({"import", file});
  EXPECT_EQ(refused.code, kExitFailed);
  // The error names the line and the JSON path of the wrong value.
  EXPECT_NE(refused.err.find("line 2: accounts[0].name: must be a string"), std::string::npos)
      << refused.err;
  EXPECT_EQ(readFileFrom(install_.file("VemoFTP.accounts"), 0), before);
  // dora from the earlier good import is still there.
  EXPECT_NE(accounts().findAccount("dora"), nullptr);
}

TEST_F(LiveAdminTest, EveryChangingCommandGoesThroughTheLiveCommit) {
  // Active and Stats are set first so the run can show that a commit of other settings keeps their
  // live values.
  settings().SetBool(kSettingServerActive, true, true);  // the server's own state
  settings().SetInt(kSettingStatisticsPeriod, 2, true);
  struct Case {
    std::vector<std::string> words;
    std::function<bool()> live;  // the running server has the change
  };
  // Each case pairs a command with a check on the live core, run as soon as the command returns,
  // so the change must be in effect before the tool exits.
  const std::vector<Case> cases = {
      {{"user", "set", "bob", "--max-logins", "3", "--ratio", "2"},
       [&] { return accounts().findAccount("bob")->maxLogins == 3; }},
      {{"folder", "add", "bob", "/srv/pub"},
       [&] { return accounts().findAccount("bob")->directories.size() == 1; }},
      {{"folder", "rights", "bob", "pub", "+write"},
       [&] {
         return (accounts().findAccount("bob")->directories[0].permissions & kFileWrite) != 0;
       }},
      {{"folder", "quota", "bob", "pub", "--quota-bytes", "2M", "--quota-files", "9"},
       [&] {
         const AccountDirectory& pub = accounts().findAccount("bob")->directories[0];
         // 2M is read as 2 << 20 = 2097152 bytes.
         return pub.quotaBytes == 2u << 20 && pub.quotaFiles == 9;
       }},
      {{"folder", "remove", "bob", "pub"},
       [&] { return accounts().findAccount("bob")->directories.empty(); }},
      {{"user", "password", "bob", "--clear"},
       [&] { return accounts().findAccount("bob")->password.empty(); }},
      {{"user", "delete", "brief"}, [&] { return accounts().findAccount("brief") == nullptr; }},
      {{"ban", "add", "192.0.2.7"}, [&] { return accounts().isBanned("192.0.2.7"); }},
      {{"ban", "remove", "192.0.2.7"}, [&] { return !accounts().isBanned("192.0.2.7"); }},
      {{"setting", "set", "Greeting", "Hello live"},
       [&] { return settings().GetString(kSettingGreeting) == "Hello live"; }},
      {{"setting", "set", "Custom", "7", "--int"},
       [&] { return settings().GetInt("Custom") == 7; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    const RunResult result = run(c.words);
    EXPECT_EQ(result.code, kExitOk) << result.err;
    EXPECT_TRUE(c.live());
  }
  // "Active" and "Stats" kept their live values through all of it, in memory and on disk.
  SettingsStore saved;
  loadSettingsFile(saved, install_.file("VemoFTP.ini"));
  EXPECT_TRUE(settings().GetBool(kSettingServerActive));
  EXPECT_EQ(settings().GetInt(kSettingStatisticsPeriod), 2);
  EXPECT_TRUE(saved.GetBool(kSettingServerActive));
  EXPECT_EQ(saved.GetInt(kSettingStatisticsPeriod), 2);
  EXPECT_EQ(saved.GetString(kSettingGreeting), "Hello live");
  // The fixture's four accounts, less brief.
  EXPECT_EQ(savedAccounts().accounts.size(), 3u);

  // ...unless a command sets them itself.
  EXPECT_EQ(run({"setting", "set", "Active", "no"}).code, kExitOk);
  // Set explicitly, Active and Stats do change, in memory as below.
  EXPECT_EQ(run({"setting", "set", "Stats", "1"}).code, kExitOk);
  EXPECT_FALSE(settings().GetBool(kSettingServerActive));
  EXPECT_EQ(settings().GetInt(kSettingStatisticsPeriod), 1);
  // Active is only the wish for the next start, so the server keeps running after it is set to no.
  EXPECT_TRUE(server().IsServerRunning());  // "Active" is the wish for the next start

  // Showing reads the live state, and says nothing about old files.
  const RunResult shown = run({"user", "show", "bob"});
  // show reads the live maxLogins of 3 set by the first case.
  EXPECT_NE(shown.out.find("Max logins:         3"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(run({"setting", "get", "Greeting", "--value"}).out, "Hello live\n");
}

TEST_F(LiveAdminTest, AFolderListShowsWhatTheRunningServerCountsInAQuotaFolder) {
  const std::string share = install_.file("share");
  std::filesystem::create_directories(share);
  std::ofstream(share + "/a.bin", std::ios::binary) << std::string(300, 'a');
  ASSERT_EQ(run({"folder", "add", "bob", share, "--quota-bytes", "1000"}).code, kExitOk);
  // The listing is polled until it shows the 300 bytes already on disk.
  EXPECT_TRUE(eventually([&] {
    const RunResult listed = run({"folder", "list", "bob"});
    return listed.out.find("\tquota 1000 bytes, no files limit\tused 300 bytes, 1 files\n") !=
           std::string::npos;
  }));
  // The server's own upload counts at once; the disk is not walked again for it.
  FtpClient bob = loggedIn("bob", "secret-pw");
  // Write is granted first, since the folder was added with default rights.
  ASSERT_EQ(run({"folder", "rights", "bob", "share", "+write"}).code, kExitOk);
  vemo::test::DataSocket data;
  const std::uint16_t port = vemo::test::passivePort(bob.command("PASV"));
  data = vemo::test::connectFrom("127.0.0.1", port);
  // A reply starting with 1 means the upload has begun on the data connection.
  EXPECT_EQ(bob.command("STOR /share/b.bin").substr(0, 1), "1");
  data.sendAll(std::string(50, 'b'));
  data.close();
  EXPECT_EQ(bob.readReply(10000), "226 File transfer ok.\r\n");
  const RunResult listed = run({"folder", "list", "bob", "--json"});
  // 300 + 50 = 350 bytes in 2 files, the 50 counted from the server's own upload.
  EXPECT_NE(listed.out.find("\"usedBytes\":350,\"usedFiles\":2,\"measured\":true"),
            std::string::npos)
      << listed.out;
}

TEST_F(LiveAdminTest, ANewChannelPathWaitsForTheNextStartWithoutLockingTheToolOut) {
  // The new path is saved as a setting and visible in memory at once.
  ASSERT_EQ(run({"setting", "set", "AdminSocket", install_.file("later.sock")}).code, kExitOk);
  EXPECT_EQ(settings().GetString(kSettingAdminSocket), install_.file("later.sock"));
  // The module still listens where it started, and the tool still finds it there.
  const RunResult added = run({"user", "add", "dora"});
  // The tool still reaches the module at the path it listens on.
  EXPECT_EQ(added.code, kExitOk) << added.err;
  EXPECT_NE(accounts().findAccount("dora"), nullptr);
}

TEST_F(LiveAdminTest, ARunTimeSettingOrAStaleChangeIsRefused) {
  // InstallPath is refused when set through the tool.
  const RunResult runTime = run({"setting", "set", "InstallPath", "/tmp", "--string"});
  EXPECT_EQ(runTime.code, kExitFailed);
  // The put-user names an expected fingerprint that does not match anna's current one, so the
  // whole commit is refused as a conflict and her password stays empty.
  const std::string staleAnna =
      "v1 commit\n" + channel::joinFields([] {
        Account anna("anna");
        anna.password = "stolen";
        return channel::withHead({"put-user", "0000000000000000"}, channel::accountFields(anna));
      }()) +
      "\nend\n";
  const std::vector<std::string> refused = rawExchange(staleAnna);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("error conflict ", 0), 0u) << refused[0];
  EXPECT_TRUE(accounts().findAccount("anna")->password.empty());
  const std::vector<std::string> installPath =
      rawExchange("v1 commit\nset - InstallPath string 1 /tmp\nend\n");
  ASSERT_EQ(installPath.size(), 1u);
  EXPECT_EQ(installPath[0].rfind("error conflict ", 0), 0u) << installPath[0];
  EXPECT_EQ(settings().GetString(kSettingInstallPath), install_.path());
}

TEST_F(LiveAdminTest, TheModuleRefusesSettingsAndFoldersItCannotUse) {
  // Wraps fields into a one-line commit. `more` appends further lines, such as a user's folders,
  // before end.
  const auto commitLine = [this](const std::vector<std::string>& fields,
                                 const std::string& more = "") {
    return rawExchange("v1 commit\n" + channel::joinFields(fields) + more + "\nend\n");
  };
  // Uses the live setting's fingerprint as the expected value, or kAbsent when there is none. No
  // case can then fail the conflict check, and each can fail only on its value.
  const auto setLine = [this](const Setting& record) {
    std::string expect = channel::kAbsent;
    for (const Setting& live : settings().Snapshot()) {
      if (live.name == record.name) {
        expect = channel::settingFingerprint(live);
      }
    }
    return channel::withHead({"set", expect}, channel::settingFields(record));
  };
  const auto record = [](const std::string& name, SettingKind kind, std::int32_t number,
                         const std::string& text) {
    Setting made;
    made.name = name;
    made.kind = kind;
    made.intValue = number;
    made.stringValue = text;
    made.persistent = true;
    return made;
  };
  const std::string fileBefore = readFileFrom(install_.file("VemoFTP.ini"), 0);
  const std::vector<Setting> before = settings().Snapshot();
  // Replies percent-encode spaces, hence %20 in the expected fragments. Each case is a value the
  // module refuses: a port above 65535, a port given as text, a non-numeric address, a reversed
  // passive range, and a greeting holding an escape byte named by its hex code.
  struct Case {
    Setting record;
    const char* says;
  } cases[] = {
      {record("Port", SettingKind::kInt, 70000, ""), "not%2070000"},
      {record("Port", SettingKind::kString, 0, "21"), "whole%20number"},
      {record("ListenAddress", SettingKind::kString, 0, "not-an-address"), "numeric"},
      {record("PassivePortLast", SettingKind::kInt, 1000, ""), "reversed"},
      {record("Greeting", SettingKind::kString, 0, "hi\x1b[2J"), "0x1B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const std::vector<std::string> reply = commitLine(setLine(c.record));
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].rfind("error bad-request ", 0), 0u) << reply[0];
    EXPECT_NE(reply[0].find(c.says), std::string::npos) << reply[0];
  }
  // Nothing took effect: the number of settings, PassivePortLast and the saved file are all
  // unchanged.
  EXPECT_EQ(settings().Snapshot().size(), before.size());
  EXPECT_EQ(settings().GetInt(kSettingPassivePortLast), 65535);
  EXPECT_EQ(readFileFrom(install_.file("VemoFTP.ini"), 0), fileBefore);

  // A folder path with a line feed would print across two lines wherever it is listed.
  const std::shared_ptr<Account> live = accounts().findAccount("anna");
  ASSERT_NE(live, nullptr);
  Account anna = *live;
  anna.directories.push_back({"/srv/a\nb", kDefaultDirectoryPermissions});
  // The live fingerprint is used, so only the folder's path can be the reason for refusal. Each
  // folder follows the put-user on its own line.
  const std::vector<std::string> folder =
      commitLine(channel::withHead({"put-user", channel::accountFingerprint(*live)},
                                   channel::accountFields(anna)),
                 [&] {
                   std::string lines;
                   for (const AccountDirectory& directory : anna.directories) {
                     lines += "\n" + channel::joinFields(channel::folderFields(directory));
                   }
                   return lines;
                 }());
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_EQ(folder[0].rfind("error bad-request ", 0), 0u) << folder[0];
  // The refused commit added no folder.
  EXPECT_EQ(accounts().findAccount("anna")->directories.size(), live->directories.size());

  const std::vector<std::string> good =
      commitLine(setLine(record("Port", SettingKind::kInt, 2121, "")));
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].rfind("ok", 0), 0u) << good[0];
  EXPECT_EQ(settings().GetInt(kSettingPort), 2121);
}

TEST_F(LiveAdminTest, LiveCommandsSeeKickAndBanSessions) {
  FtpClient bob = loggedIn("bob", "secret-pw");
  ASSERT_EQ(bob.command("CWD /"), "250 Ok.\r\n");
  const std::string bobId = sessionOf("bob");
  ASSERT_NE(bobId, "");

  const RunResult status = run({"status"});
  ASSERT_EQ(status.code, kExitOk) << status.err;
  // The plain status names the port, the session count, the user and address, the store and the
  // session's idle state.
  for (const std::string& text :
       {std::string("FTP server:      running on port ") + std::to_string(port_),
        std::string("Sessions:        1"), std::string("bob"), std::string("127.0.0.1"),
        "Store:           files (" + settings().GetString(kSettingInstallPath) + ")",
        std::string("idle")}) {
    EXPECT_NE(status.out.find(text), std::string::npos) << text << "\n" << status.out;
  }
  const RunResult json = run({"status", "--json"});
  // The JSON status carries the session id found in the registry.
  EXPECT_NE(json.out.find("\"id\":" + bobId + ",\"user\":\"bob\",\"loggedIn\":true"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"store\":{\"kind\":\"files\",\"where\":\""), std::string::npos)
      << json.out;

  const RunResult tail = run({"log", "tail", "--lines", "0"});
  EXPECT_EQ(tail.code, kExitOk);
  const std::size_t user = tail.out.find("USER bob");
  ASSERT_NE(user, std::string::npos) << tail.out;
  const std::size_t lineStart = tail.out.rfind('\n', user) + 1;  // 0 for the first line
  // The text between the start of the line and USER bob must hold the command category set off by
  // two spaces on each side.
  EXPECT_NE(tail.out.substr(lineStart, user - lineStart).find("  command  "), std::string::npos)
      << tail.out;

  const RunResult kicked = run({"kick", bobId});
  EXPECT_EQ(kicked.code, kExitOk) << kicked.err;
  EXPECT_TRUE(bob.waitClosed(5000));
  // After the kick the id names no session, so a second kick fails.
  const RunResult gone = run({"kick", bobId});
  EXPECT_EQ(gone.code, kExitFailed);
  EXPECT_NE(gone.err.find("no session"), std::string::npos) << gone.err;

  FtpClient again = loggedIn("bob", "secret-pw");
  // ban-session puts the session's address on the blacklist, closes the session and saves the ban.
  const RunResult banned = run({"ban-session", sessionOf("bob")});
  EXPECT_EQ(banned.code, kExitOk) << banned.err;
  EXPECT_NE(banned.out.find("put 127.0.0.1 on the blacklist"), std::string::npos);
  EXPECT_TRUE(again.waitClosed(5000));
  EXPECT_TRUE(accounts().isBanned("127.0.0.1"));
  EXPECT_EQ(savedAccounts().banList, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(run({"ban", "remove", "127.0.0.1"}).code, kExitOk);

  // stop also clears Active, as the checks below show.
  const RunResult stopped = run({"stop"});
  EXPECT_EQ(stopped.code, kExitOk) << stopped.err;
  EXPECT_FALSE(server().IsServerRunning());
  EXPECT_FALSE(settings().GetBool(kSettingServerActive));
  const RunResult stoppedStatus = run({"status"});
  EXPECT_NE(stoppedStatus.out.find("FTP server:      stopped"), std::string::npos);
  // A stopped server gives kExitNotRunning even though the module still answers.
  EXPECT_EQ(stoppedStatus.code, kExitNotRunning);
  const RunResult started = run({"start"});
  EXPECT_EQ(started.code, kExitOk) << started.err;
  EXPECT_TRUE(server().IsServerRunning());
  EXPECT_TRUE(settings().GetBool(kSettingServerActive));
  // One callback for stop and one for start.
  EXPECT_EQ(serverChanges_.load(), 2);
}

TEST_F(LiveAdminTest, ClientsAreServedTogether) {
  // A followed log holds its connection the whole time.
  SharedOutput followed;
  std::ostream followOut(&followed);
  // The follow holds its connection for the whole test, so the twelve adds must be served beside
  // it.
  std::thread follower([&] { run({"log", "tail", "-f", "--lines", "0"}, "", &followOut); });

  constexpr int kClients = 12;
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int i = 0; i < kClients; ++i) {
    // Each add runs in its own thread at the same time, and all must succeed and all must be
    // saved.
    clients.emplace_back([this, i, &failures] {
      const RunResult added = run({"user", "add", "user" + std::to_string(i)});
      failures += added.code == kExitOk ? 0 : 1;
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kClients; ++i) {
    EXPECT_NE(accounts().findAccount("user" + std::to_string(i)), nullptr) << i;
  }
  // The fixture's four accounts plus the twelve added.
  EXPECT_EQ(savedAccounts().accounts.size(), 4u + kClients);

  FtpClient ftp = greetedClient();
  // No reply is waited for; the USER command only has to reach the followed log.
  ftp.command("USER user3");
  EXPECT_TRUE(eventually([&] { return followed.text().find("USER user3") != std::string::npos; }))
      << followed.text();
  channel_.reset();  // shut-down ends the follow
  follower.join();
}

TEST_F(LiveAdminTest, BadRequestsGetAnErrorAndTheChannelGoesOn) {
  // A client that says nothing does not hold up the others.
  Socket silent = Socket::openLocal().value();
  // The silent connection stays open through every case below.
  ASSERT_TRUE(silent.connectLocal(socketPath()).ok());

  struct Case {
    const char* name;
    std::string bytes;
    std::string replyStart;
  };
  // A bad number in kick gives not-found rather than bad-request, and 100 KiB with no line feed is
  // too large.
  const Case cases[] = {
      {"no version", "state\n", "error version "},
      {"other version", "v2 state\n", "error version "},
      {"unknown verb", "v1 reboot\n", "error unknown-verb "},
      {"empty field", "v1  state\n", "error bad-request "},
      {"raw control byte", "v1 kick \x01\n", "error bad-request "},
      {"missing operand", "v1 kick\n", "error bad-request "},
      {"bad number", "v1 kick 12x\n", "error not-found "},
      {"commit line", "v1 commit\nput-user - anna\nend\n", "error bad-request "},
      {"oversized line", std::string(100 * 1024, 'x'), "error too-large "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> reply = rawExchange(c.bytes);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].rfind(c.replyStart, 0), 0u) << reply[0];
  }
  std::string manyLines = "v1 commit\n";
  // The <= sends kMaxCommitLines + 1 lines, one over the bound.
  for (std::size_t i = 0; i <= channel::kMaxCommitLines; ++i) {
    manyLines += "ban-add 192.0.2.1\n";
  }
  const std::vector<std::string> tooMany = rawExchange(manyLines + "end\n");
  ASSERT_FALSE(tooMany.empty());
  EXPECT_EQ(tooMany.back().rfind("error too-large ", 0), 0u) << tooMany.back();
  // Nothing from the over-long commit was applied.
  EXPECT_FALSE(accounts().isBanned("192.0.2.1"));

  const std::vector<std::string> hello = rawExchange("v1 hello\n");
  // hello replies with one line and then ok, so the channel still serves after all the errors.
  ASSERT_EQ(hello.size(), 2u);
  EXPECT_EQ(hello[1], "ok");
  EXPECT_EQ(run({"user", "list"}).code, kExitOk);
}

TEST_F(LiveAdminTest, TheSocketFileIsTheOwnersAloneAndNotTakenOver) {
  struct stat st {};
  ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The socket file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // A second module on the same path leaves the answering one alone.
  AdminSocket second(*core_, socketPath(), nullptr);
  std::string error;
  // A second module on the same path fails to open and says why, while the first keeps answering.
  EXPECT_FALSE(second.open(error));
  EXPECT_NE(error.find("already answers"), std::string::npos) << error;
  EXPECT_EQ(rawExchange("v1 hello\n").size(), 2u);

  // A file left by a module that has gone is replaced; anything else is left alone.
  const std::string stale = install_.file("stale.sock");
  {
    // The block closes the bound socket, leaving its file behind with nothing listening.
    Socket dead = Socket::openLocal().value();
    ASSERT_TRUE(dead.bindLocal(stale, 0600).ok());
  }
  ASSERT_TRUE(isSocketFile(stale));
  AdminSocket revived(*core_, stale, nullptr);
  // The leftover socket file is replaced and the open succeeds.
  EXPECT_TRUE(revived.open(error)) << error;
  const std::string plain = install_.file("plain.sock");
  ASSERT_TRUE(writeWholeFile(plain, "mine"));
  AdminSocket refused(*core_, plain, nullptr);
  // A path holding an ordinary file is refused, and the file keeps its contents.
  EXPECT_FALSE(refused.open(error));
  EXPECT_EQ(readFileFrom(plain, 0), "mine");
}

TEST_F(AdminTest, WithoutARunningServerTheLiveCommandsSaySo) {
  // Exit status 3 when nothing serves, as init scripts expect of a status command.
  const RunResult status = run({"status"});
  EXPECT_EQ(status.code, kExitNotRunning);
  EXPECT_NE(status.out.find("is not running"), std::string::npos) << status.out;
  const RunResult json = run({"status", "--json"});
  EXPECT_EQ(json.code, kExitNotRunning);
  EXPECT_NE(json.out.find("\"moduleRunning\":false"), std::string::npos);
  // Which store the server would use, from the files.
  EXPECT_NE(status.out.find("Store:           files ("), std::string::npos) << status.out;
  EXPECT_NE(json.out.find("\"kind\":\"files\",\"where\":\""), std::string::npos) << json.out;
  // Every command that needs the running server fails with the same message when none answers.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"kick", "1"}, {"ban-session", "1"}, {"start"}, {"stop"}, {"log", "tail"}}) {
    SCOPED_TRACE(words[0]);
    const RunResult result = run(words);
    EXPECT_EQ(result.code, kExitFailed);
    EXPECT_NE(result.err.find("needs the running server"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace vemo::admin::test
