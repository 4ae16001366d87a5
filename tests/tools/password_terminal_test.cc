// The unechoed password prompt of the real program, on a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "accounts/password_hash.h"
#include "cli_fixture.h"
#include "platform/registry.h"

namespace vemo::admin::test {
namespace {

// Reads from the terminal's master side until `wanted` has appeared or the program has
// closed it; returns everything read. The wait only guards against a stuck program.
bool readUntil(int master, const std::string& wanted, std::string& transcript) {
  while (transcript.find(wanted) == std::string::npos) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 30000) <= 0) {
      return false;
    }
    char buffer[256];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) {
      return false;
    }
    transcript.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

TEST_F(AdminTest, PasswordTypedOnATerminalIsNotEchoed) {
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  vemo::test::ScopedEnv config("XDG_CONFIG_HOME", dir_.file("config"));
  ASSERT_TRUE(writeRegistryValue(kVemoRegistryKey, "Path", folder()));

  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(VEMO_ADMIN_BINARY, "vemo-admin", "user", "password", "anna", nullptr);
    ::_exit(127);
  }
  std::string transcript;
  bool talked = readUntil(master, "New password: ", transcript);
  talked = talked && ::write(master, "tty secret\n", 11) == 11;
  talked = talked && readUntil(master, "Repeat the password: ", transcript);
  talked = talked && ::write(master, "tty secret\n", 11) == 11;
  talked = talked && readUntil(master, "set.", transcript);
  if (!talked) {
    ::kill(child, SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);

  EXPECT_TRUE(talked) << transcript;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitOk) << transcript;
  EXPECT_EQ(transcript.find("tty secret"), std::string::npos) << transcript;
  EXPECT_TRUE(passwordMatches("tty secret", savedAccounts().accounts.at(0).password));
}

}  // namespace
}  // namespace vemo::admin::test
