// Every administrator action through every caller that offers it: the menu of the plug-in
// object, a request on the admin channel, vemo-admin (through the channel, or on the files
// of a stopped server) and the core function itself. Whoever asks, the outcome is the
// same: the server runs or not, "Active" in the saved settings file says so, the session
// is gone, the blacklist is in the saved accounts file, and a new password is stored as
// its hash.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "accounts/accounts_file.h"
#include "accounts/password_hash.h"
#include "channel_client.h"
#include "cli_fixture.h"
#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "core/admin_actions.h"
#include "core/admin_protocol.h"
#include "core/server_core.h"
#include "e2e/server_fixture.h"
#include "platform/file_util.h"
#include "platform/install_files.h"
#include "platform/registry.h"
#include "plugin/ftp_plugin.h"
#include "plugin/window_backend_impl.h"
#include "support/temp_dir.h"
#include "support/test_account.h"

namespace vemo::admin::test {
namespace {

using vemo::test::eventually;
using vemo::test::FtpClient;
using vemo::test::ScopedEnv;
using vemo::test::TempDir;

enum class Action { kStart, kStop, kKick, kBan, kCommit, kPassword };
// The window's backend is one more caller: a row with its own Caller and a branch in
// perform() is all it takes.
enum class Caller { kCore, kMenu, kWindow, kChannel, kCli, kCliOnFiles };

// name is both the printed parameter and the test name suffix, through PrintTo and the name
// generator of the instantiation, so it must be letters and digits only.
struct Case {
  const char* name;
  Action action;
  Caller caller;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of raw bytes.
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

constexpr char kCommittedBan[] = "10.9.8.7";
constexpr char kNewPassword[] = "n3w pass";

// A port nothing listens on just now.
std::uint16_t freePort() {
  const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(handle, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(handle);
  return port;
}

class AdminActionsTest : public ::testing::TestWithParam<Case> {
 protected:
  // The environment variable and the Path value are set before any files are written or the plugin
  // starts, so everything reads from the temporary folder. The server is written active for every
  // action except start, so each action begins from the opposite state. kCliOnFiles returns early
  // and leaves plugin_ null, which skips every later check guarded by plugin_.
  void SetUp() override {
    const Case& row = GetParam();
    install_ = dir_.file("install");
    config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", dir_.file("config"));
    ASSERT_TRUE(writeRegistryValue(kVemoRegistryKey, "Path", install_));
    port_ = freePort();
    ASSERT_NE(port_, 0);
    writeInstallFolder(row.action != Action::kStart);
    if (row.caller == Caller::kCliOnFiles) {
      return;  // no server: vemo-admin changes the files
    }
    plugin_ = std::make_unique<FtpPlugin>();
    plugin_->Startup();
    ASSERT_NE(plugin_->serverCore(), nullptr);
    ASSERT_EQ(core().server().IsServerRunning(), row.action != Action::kStart);
  }

  // Shutdown is called only when SetUp created the plugin.
  void TearDown() override {
    if (plugin_) {
      plugin_->Shutdown();
    }
  }

  // The files a server finds at start: one account, the port, and whether it is to run.
  void writeInstallFolder(bool active) {
    ASSERT_TRUE(makeFolders(install_, kInstallFolderMode));
    ServerCore files(ServerCore::Mode::kFilesOnly);
    applyDefaultSettings(files.settings(), install_);
    files.settings().SetInt(kSettingPort, port_, true);
    files.settings().SetBool(kSettingServerActive, active, true);
    files.settings().SetBool(kSettingFirstTime, false, true);
    files.accounts().replaceAccounts({vemo::test::makeAccount("anna", "")});
    ASSERT_TRUE(files.saveInstallFolder());
  }

  // This is valid only when plugin_ exists, so never in kCliOnFiles rows.
  ServerCore& core() { return *plugin_->serverCore(); }

  // A logged-in client and the id of its session.
  std::uint32_t loggedInSession(FtpClient& client) {
    EXPECT_TRUE(client.connect(port_));
    EXPECT_EQ(client.readReply().rfind("220", 0), 0u);
    const std::string user = client.command("USER anna");
    if (user.rfind("331", 0) == 0) {
      EXPECT_EQ(client.command("PASS x"), "230 Access allowed.\r\n");
    } else {
      EXPECT_EQ(user, "230 Access allowed.\r\n");
    }
    std::uint32_t id = SessionRegistry::kRemovedSessionId;
    EXPECT_TRUE(eventually([&] {
      for (const SessionEntry& entry : core().registry().sessionEntries()) {
        if (entry.session && entry.sessionId != SessionRegistry::kRemovedSessionId) {
          id = entry.sessionId;
          return true;
        }
      }
      return false;
    }));
    return id;
  }

  // One request on the module's admin channel; true when it answered ok.
  bool request(const Fields& words, const std::optional<std::vector<Fields>>& body = {}) {
    const ChannelExchange exchange =
        exchangeWithModule(install_ + "/VemoFTP.sock", words, body, nullptr, 10000);
    EXPECT_EQ(exchange.reach, ChannelReach::kAnswered) << exchange.problem;
    EXPECT_TRUE(exchange.reply.ok) << exchange.reply.text;
    return exchange.reply.ok;
  }

  // runAdminOn runs the tool against install_; the exit code kExitOk is the only success.
  bool cli(const std::vector<std::string>& words) {
    const RunResult result = runAdminOn(install_, words);
    EXPECT_EQ(result.code, kExitOk) << result.err;
    return result.code == kExitOk;
  }

  // Runs `action` as `caller` asks for it; false when the caller said it failed.
  bool perform(Caller caller, Action action, std::uint32_t session) {
    const std::string id = std::to_string(session);
    switch (caller) {
      case Caller::kCore:
        return coreAction(action, session).outcome == actions::Outcome::kDone;
      case Caller::kMenu:
        plugin_->OnMenuCommand(action == Action::kStart ? FtpPlugin::kCommandStartServer
                                                        : FtpPlugin::kCommandStopServer);
        return true;
      case Caller::kWindow: {
        // What the window's buttons and OK call, on the toolkit's side of its interface.
        ServerWindowBackend window(core(), {});
        switch (action) {
          case Action::kStart:
            window.startServer();
            return true;
          case Action::kStop:
            window.stopServer();
            return true;
          case Action::kKick:
            window.kickSession(session);
            return true;
          case Action::kBan:
            window.banSession(session);
            return true;
          case Action::kCommit:
            // The ban is added to the window's state first, then committed together with unchanged
            // copies of the accounts and settings.
            window.addBan(kCommittedBan);
            return window.commit(window.accountsCopy(), window.settingsCopy()).result ==
                   CommitOutcome::Result::kSaved;
          case Action::kPassword: {
            std::vector<AccountCopy> copies = window.accountsCopy();
            // Index 0 is anna, the only account written by writeInstallFolder.
            copies[0].password = kNewPassword;
            return window.commit(copies, window.settingsCopy()).result ==
                   CommitOutcome::Result::kSaved;
          }
        }
        break;
      }
      case Caller::kChannel:
        switch (action) {
          case Action::kStart:
            return request({"start"});
          case Action::kStop:
            return request({"stop"});
          case Action::kKick:
            return request({"kick", id});
          case Action::kBan:
            return request({"ban-session", id});
          case Action::kCommit:
            return request({"commit"}, std::vector<Fields>{{"ban-add", kCommittedBan}});
          case Action::kPassword:
            return request({"commit"}, std::vector<Fields>{passwordChange().first});
        }
        break;
      case Caller::kCli:
      case Caller::kCliOnFiles:
        switch (action) {
          case Action::kStart:
            return cli({"start"});
          case Action::kStop:
            return cli({"stop"});
          case Action::kKick:
            return cli({"kick", id});
          case Action::kBan:
            return cli({"ban-session", id});
          case Action::kCommit:
            return cli({"ban", "add", kCommittedBan});
          case Action::kPassword: {
            // The new password is given on standard input followed by a newline, not as a word on
            // the command line.
            const RunResult result = runAdminOn(install_, {"user", "password", "anna"},
                                                std::string(kNewPassword) + "\n");
            EXPECT_EQ(result.code, kExitOk) << result.err;
            return result.code == kExitOk;
          }
        }
        break;
    }
    return false;
  }

  // kCommit breaks out of the switch to the ban commit below it. kPassword sends a put-user change
  // whose expect is the fingerprint that passwordChange took before the password was altered.
  actions::Result coreAction(Action action, std::uint32_t session) {
    switch (action) {
      case Action::kStart:
        return actions::startServer(core());
      case Action::kStop:
        return actions::stopServer(core());
      case Action::kKick:
        return actions::kickSession(core(), session);
      case Action::kBan:
        return actions::banSession(core(), session);
      case Action::kCommit:
        break;
      case Action::kPassword: {
        AdminChange change;
        change.kind = AdminChange::Kind::kPutUser;
        change.expect = passwordChange().second;
        change.account = core().accounts().snapshot()[0];
        change.account.password = kNewPassword;
        return actions::commitChanges(core(), {change});
      }
    }
    AdminChange ban;
    ban.kind = AdminChange::Kind::kBanAdd;
    ban.ip = kCommittedBan;
    return actions::commitChanges(core(), {ban});
  }

  // anna with the new password as a channel commit's line, and her fingerprint now.
  std::pair<Fields, std::string> passwordChange() {
    Account anna = core().accounts().snapshot()[0];
    const std::string expect = channel::accountFingerprint(anna);
    anna.password = kNewPassword;
    return {channel::withHead({"put-user", expect},
                              channel::accountFields(anna, channel::PasswordField::kCarried)),
            expect};
  }

  // The settings file is read fresh from disk, not from the running core, so this checks what was
  // saved.
  bool savedActive() {
    SettingsStore saved;
    EXPECT_EQ(loadSettingsFile(saved, install_ + kSettingsFileName), SettingsFileState::kLoaded);
    return saved.GetBool(kSettingServerActive);
  }

  // The file is read with kBuiltInAccountsKey and must load. Both the ban checks and the password
  // checks use this read.
  AccountsImage savedAccountsFile() {
    const AccountsFileRead read = readAccountsFile(accountsFilePath(install_), kBuiltInAccountsKey);
    EXPECT_EQ(read.state, AccountsFileState::kLoaded);
    return read.image;
  }

  std::vector<std::string> savedBans() { return savedAccountsFile().banList; }

  TempDir dir_;
  std::string install_;
  std::unique_ptr<ScopedEnv> config_;
  std::uint16_t port_ = 0;
  std::unique_ptr<FtpPlugin> plugin_;
};

// Only kick and ban rows log a client in; every other row passes session 0.
TEST_P(AdminActionsTest, SameOutcomeWhoeverAsks) {
  const Case& row = GetParam();
  const bool targetsSession = row.action == Action::kKick || row.action == Action::kBan;
  FtpClient client;
  const std::uint32_t session = targetsSession ? loggedInSession(client) : 0;

  EXPECT_TRUE(perform(row.caller, row.action, session));

  // Start rows begin stopped and all others begin running, so every action except stop ends with
  // the server running. In kCliOnFiles rows the file was written with Active on, so savedActive
  // must still be true.
  const bool shouldRun = row.action != Action::kStop;
  if (plugin_) {
    EXPECT_EQ(core().server().IsServerRunning(), shouldRun);
  }
  EXPECT_EQ(savedActive(), shouldRun) << "\"Active\" in the saved settings file";
  if (targetsSession) {
    // Both the client's connection and the registry entry must be gone; the connection gets 5000
    // to close.
    EXPECT_TRUE(client.waitClosed(5000)) << "the session's connection is still open";
    EXPECT_TRUE(eventually([&] { return core().registry().sessionById(session) == nullptr; }));
  }
  std::vector<std::string> expectedBans;
  // A session ban records the client's address, which the test expects to be 127.0.0.1.
  if (row.action == Action::kBan) {
    expectedBans.push_back("127.0.0.1");
  } else if (row.action == Action::kCommit) {
    expectedBans.push_back(kCommittedBan);
  }
  // The whole list must match, so kick, start, stop and password rows must leave it empty.
  EXPECT_EQ(savedBans(), expectedBans) << "the blacklist in the saved accounts file";
  if (plugin_ && !expectedBans.empty()) {
    EXPECT_TRUE(core().accounts().isBanned(expectedBans[0]));
  }
  // Exactly one account must remain after any action.
  const AccountsImage saved = savedAccountsFile();
  ASSERT_EQ(saved.accounts.size(), 1u);
  const std::string& stored = saved.accounts[0].password;
  // The saved value must be a hash that matches kNewPassword. A running server must hold the same
  // hash in memory and accept the new password on a fresh login: 331 to USER, then 230.
  if (row.action == Action::kPassword) {
    EXPECT_TRUE(isPasswordHash(stored) && passwordMatches(kNewPassword, stored))
        << "the saved password is not a hash of the new one: " << stored;
    if (plugin_) {
      EXPECT_EQ(core().accounts().findAccount("anna")->password, stored);
      FtpClient next;
      ASSERT_TRUE(next.connect(port_));
      next.readReply();
      EXPECT_EQ(next.command("USER anna").substr(0, 3), "331");
      EXPECT_EQ(next.command(std::string("PASS ") + kNewPassword), "230 Access allowed.\r\n");
    }
  } else {
    // anna was written with an empty password, so any other action must leave it empty.
    EXPECT_EQ(stored, "") << "an action that names no password changed anna's";
  }
}

// There are 28 rows. The menu appears only in start and stop rows, kick and ban have no menu row,
// and kCliOnFiles appears only in commit and password rows.
INSTANTIATE_TEST_SUITE_P(
    EveryCaller, AdminActionsTest,
    ::testing::Values(Case{"StartByCore", Action::kStart, Caller::kCore},
                      Case{"StartByWindow", Action::kStart, Caller::kWindow},
                      Case{"StartByMenu", Action::kStart, Caller::kMenu},
                      Case{"StartByChannel", Action::kStart, Caller::kChannel},
                      Case{"StartByCli", Action::kStart, Caller::kCli},
                      Case{"StopByCore", Action::kStop, Caller::kCore},
                      Case{"StopByWindow", Action::kStop, Caller::kWindow},
                      Case{"StopByMenu", Action::kStop, Caller::kMenu},
                      Case{"StopByChannel", Action::kStop, Caller::kChannel},
                      Case{"StopByCli", Action::kStop, Caller::kCli},
                      Case{"KickByCore", Action::kKick, Caller::kCore},
                      Case{"KickByWindow", Action::kKick, Caller::kWindow},
                      Case{"KickByChannel", Action::kKick, Caller::kChannel},
                      Case{"KickByCli", Action::kKick, Caller::kCli},
                      Case{"BanByCore", Action::kBan, Caller::kCore},
                      Case{"BanByWindow", Action::kBan, Caller::kWindow},
                      Case{"BanByChannel", Action::kBan, Caller::kChannel},
                      Case{"BanByCli", Action::kBan, Caller::kCli},
                      Case{"CommitByCore", Action::kCommit, Caller::kCore},
                      Case{"CommitByWindow", Action::kCommit, Caller::kWindow},
                      Case{"CommitByChannel", Action::kCommit, Caller::kChannel},
                      Case{"CommitByCli", Action::kCommit, Caller::kCli},
                      Case{"CommitByCliOnFiles", Action::kCommit, Caller::kCliOnFiles},
                      Case{"PasswordByCore", Action::kPassword, Caller::kCore},
                      Case{"PasswordByWindow", Action::kPassword, Caller::kWindow},
                      Case{"PasswordByChannel", Action::kPassword, Caller::kChannel},
                      Case{"PasswordByCli", Action::kPassword, Caller::kCli},
                      Case{"PasswordByCliOnFiles", Action::kPassword, Caller::kCliOnFiles}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vemo::admin::test
