// CWD, CDUP and PWD over a session's state: moving through an account's folders,
// refused arguments, and never a path outside the account.
#include "ftp/path_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "accounts/account_list.h"
#include "core/server_core.h"
#include "ftp/dispatcher.h"
#include "ftp/ftp_session.h"
#include "platform/file_system.h"
#include "platform/file_util.h"
#include "session_state_access.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

// The account has pub, music with no rights, and gone, which does not exist on disk; nothing
// exists on disk but is not one of the account's folders.
class PathCommandsTest : public ::testing::Test {
 protected:
  PathCommandsTest() {
    createFolder(root_.file("pub"));
    createFolder(root_.file("pub/docs"));
    createFolder(root_.file("music"));
    createFolder(root_.file("nothing"));  // exists, but is no folder of the account
    writeWholeFile(root_.file("pub/a.txt"), "a");
    Account anna("anna");
    anna.directories = {{root_.file("pub"), kDefaultDirectoryPermissions},
                        {root_.file("music"), 0},
                        {root_.file("gone"), kDefaultDirectoryPermissions}};
    // The destructor empties the account list again, so other tests do not see this account.
    core_.accounts().replaceAccounts({anna});
    stateOf(session_).userName = "anna";
    stateOf(session_).loggedIn = true;
  }
  ~PathCommandsTest() override { core_.accounts().replaceAccounts({}); }

  test::TempDir root_;
  ServerCore core_;
  // The session has an empty socket and id 0; replies are read from runCommand's return value.
  FtpSession session_{Socket(), 0, core_.registry()};

  // The command as the dispatcher runs it: access rule, handler, marker.
  FtpReply run(const char* word, const std::string& argument) {
    // Dereferenced directly: every command these tests run is expected to produce a reply.
    return *runCommand(session_, stateOf(session_), word, argument);
  }
};

// A refused CWD answers 550 and leaves the directory as it was. ".." stops at "/", so "../../../"
// from /pub/ lands on the root, but "../../etc" names /etc, which is no folder of the account.
TEST_F(PathCommandsTest, CwdMovesOnlyToExistingFoldersOfTheAccount) {
  struct Case {
    const char* from;
    std::string argument;
    int code;
    const char* to;
  } cases[] = {
      {"/", "pub", 250, "/pub/"},
      {"/", "/pub", 250, "/pub/"},
      {"/", "pub/../music", 250, "/music/"},
      {"/", "pub/../gone", 550, "/"},  // an account folder that does not exist
      {"/pub/docs/", "..", 250, "/pub/"},
      {"/", "..", 250, "/"},
      {"/pub/docs/", "", 250, "/"},
      {"/pub/", "docs/.", 250, "/pub/docs/"},
      {"/pub/", "a.txt", 550, "/pub/"},  // a file is no directory
      {"/", "nothing", 550, "/"},        // not looked up beside the server's working folder
      {"/pub/", "../../etc", 550, "/pub/"},
      {"/pub/", "../../../", 250, "/"},
      {"/pub/", "docs/../../../music", 250, "/music/"},
      {"/", "C:/x", 550, "/"},
      {"/", "~", 550, "/"},
      {"/", "p*", 550, "/"},
      {"/", "pub?", 550, "/"},
      {"/", "//pub", 550, "/"},
      {"/", "a;b", 550, "/"},
      {"/", "pub\\docs", 550, "/"},
      {"/", "\"pub\"", 550, "/"},
      {"/", "pub|x", 550, "/"},
      {"/", std::string("pub\0", 4), 550, "/"},  // NUL stands for LF: no such folder
  };
  // The process moves into the temporary root so that a folder called nothing sits beside the
  // working folder, which lets the case show that CWD does not resolve there; the old working
  // folder is restored afterwards.
  const std::string workingFolder = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(root_.path().c_str()), 0);
  for (const Case& c : cases) {
    stateOf(session_).currentDirectory = c.from;
    const FtpReply reply = run("CWD", c.argument);
    EXPECT_EQ(reply.code, c.code) << c.from << " CWD " << c.argument;
    // The reply text depends only on whether the move succeeded.
    EXPECT_EQ(reply.lines, std::vector<std::string>{c.code == 250 ? "Ok." : "No such directory."});
    EXPECT_EQ(stateOf(session_).currentDirectory, c.to) << c.from << " CWD " << c.argument;
  }
  ASSERT_EQ(::chdir(workingFolder.c_str()), 0);
}

// CDUP at the root stays at the root and still answers 250.
TEST_F(PathCommandsTest, CdupAndPwd) {
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {{"/pub/docs/", "/pub/"}, {"/pub/", "/"}, {"/", "/"}};
  for (const Case& c : cases) {
    stateOf(session_).currentDirectory = c.from;
    const FtpReply reply = run("CDUP", "");
    EXPECT_EQ(reply.code, 250);
    EXPECT_EQ(reply.lines, std::vector<std::string>{"Ok."});
    EXPECT_EQ(stateOf(session_).currentDirectory, c.to);
  }
  stateOf(session_).currentDirectory = "/pub/docs/";
  const FtpReply pwd = run("PWD", "");
  EXPECT_EQ(pwd.code, 257);
  EXPECT_EQ(pwd.lines, std::vector<std::string>{"\"/pub/docs/\""});
  // A newline in the path is written as NUL inside the quotes; the 10-byte string keeps the NUL.
  EXPECT_EQ(quotedPath("/pub/a\nb"), std::string("\"/pub/a\0b\"", 10));
}

// Before login, CWD and PWD answer 530 but CDUP answers 550. The refused CWD still resets the
// marker from kAfterRnfr to kAfterNone.
TEST_F(PathCommandsTest, BeforeLoginEachAnswersItsOwnRefusal) {
  stateOf(session_).loggedIn = false;
  stateOf(session_).currentDirectory = "/";
  stateOf(session_).lastCommandMarker = CommandMarker::kAfterRnfr;
  const FtpReply cwd = run("CWD", "pub");
  EXPECT_EQ(cwd.code, 530);
  EXPECT_EQ(cwd.lines, std::vector<std::string>{"Log in with USER and PASS first."});
  EXPECT_EQ(stateOf(session_).currentDirectory, "/");
  EXPECT_EQ(stateOf(session_).lastCommandMarker, CommandMarker::kAfterNone);
  const FtpReply cdup = run("CDUP", "");
  EXPECT_EQ(cdup.code, 550);
  EXPECT_EQ(cdup.lines, std::vector<std::string>{"Not logged in."});
  EXPECT_EQ(run("PWD", "").code, 530);
}

}  // namespace
}  // namespace vemo
