// The real vemo-admin program, as an administrator runs it: the install folder from the
// registry value, passwords through a pipe, and the lock of a running server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "accounts/password_hash.h"
#include "cli_fixture.h"
#include "platform/file_util.h"
#include "platform/folder_lock.h"
#include "platform/registry.h"

namespace vemo::admin::test {
namespace {

// Runs the built program as a child process rather than calling runAdmin in-process. The install
// folder then comes from the registry value, standard input is a real pipe, and the exit code is
// the process's own.
class AdminBinaryTest : public AdminTest {
 protected:
  void SetUp() override { ASSERT_TRUE(writeRegistryValue(kVemoRegistryKey, "Path", folder())); }

  // Runs `vemo-admin arguments` through the shell with `input` on its standard input.
  RunResult shell(const std::string& arguments, const std::string& input = "") {
    // The input is placed between single quotes as it is, so it must not itself hold a single
    // quote. Standard error goes to a file because popen reads only standard output.
    const std::string command = "printf '%s' '" + input + "' | '" VEMO_ADMIN_BINARY "' " +
                                arguments + " 2>" + dir_.file("stderr");
    RunResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If the shell cannot be started, the result keeps code -1 and empty output, which no
    // expectation accepts.
    if (pipe == nullptr) {
      return result;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      result.out.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    // A child ended by a signal also gives -1.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = readFileFrom(dir_.file("stderr"), 0);
    return result;
  }

  // This is initialised with the fixture, so XDG_CONFIG_HOME already points into the temporary
  // folder when SetUp writes the registry value.
  vemo::test::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.file("config")};
};

TEST_F(AdminBinaryTest, ManagesTheFolderTheRegistryNames) {
  EXPECT_EQ(shell("--help").code, kExitOk);
  EXPECT_EQ(shell("user add anna").code, kExitOk);
  // The piped text ends in a line feed, and the saved hash must match the text without it.
  EXPECT_EQ(shell("user password anna", "pipe word\n").code, kExitOk);
  EXPECT_EQ(shell("folder add anna /srv/ftp --rights read,list").code, kExitOk);
  EXPECT_EQ(shell("setting set Port 2121").code, kExitOk);
  EXPECT_EQ(shell("setting get Port --value").out, "2121\n");
  EXPECT_EQ(shell("user frobnicate").code, kExitUsage);

  const AccountsImage image = savedAccounts();
  ASSERT_EQ(image.accounts.size(), 1u);
  const Account& anna = image.accounts[0];
  EXPECT_TRUE(passwordMatches("pipe word", anna.password)) << anna.password;
  ASSERT_EQ(anna.directories.size(), 1u);
  EXPECT_EQ(anna.directories[0].path, "/srv/ftp");
}

TEST_F(AdminBinaryTest, RefusesWhileAnotherProcessHoldsTheLock) {
  ASSERT_EQ(shell("user add anna").code, kExitOk);
  // Holds the lock file the way a running server does. With no admin socket answering, a change is
  // refused and anna is still listed afterwards.
  const std::unique_ptr<FolderLock> server = FolderLock::acquire(folder() + "/VemoFTP.lock");
  ASSERT_NE(server, nullptr);
  const RunResult refused = shell("user delete anna");
  EXPECT_EQ(refused.code, kExitFailed);
  EXPECT_NE(refused.err.find("Stop the server"), std::string::npos) << refused.err;
  EXPECT_EQ(shell("user list").out, "anna\n");
}

}  // namespace
}  // namespace vemo::admin::test
