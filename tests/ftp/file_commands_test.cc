// DELE, MKD, RMD, RNFR, RNTO over a session's state: each reply for each permission,
// and a rename that never overwrites.
#include "ftp/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Each case rebuilds the tree and writes anna's login straight into the session state. Commands
// then run through runCommand with no socket, and each reply is checked as a code plus text lines.
class FileCommandsTest : public ::testing::Test {
 protected:
  // A fresh tree for each case: pub/{a.txt, b.txt, empty/, full/x, fifo}, and a file
  // beside the account's folder that no command may reach.
  void makeTree(std::uint32_t permissions) {
    // Assigning a new TempDir releases the previous case's one, so every case starts from the tree
    // listed above.
    root_ = std::make_unique<test::TempDir>();
    createFolder(pub(""));
    writeWholeFile(pub("a.txt"), "A");
    writeWholeFile(pub("b.txt"), "B");
    createFolder(pub("empty"));
    createFolder(pub("full"));
    writeWholeFile(pub("full/x"), "x");
    ::mkfifo(pub("fifo").c_str(), 0600);
    // outside.txt lies beside pub, outside the account's only folder, and each case checks that it
    // still holds "keep".
    writeWholeFile(root_->file("outside.txt"), "keep");
    Account anna("anna");
    // kDirSubdirs is always added so commands reach into pub's subfolders such as full.
    anna.directories = {{root_->file("pub"), permissions | kDirSubdirs}};
    core_.accounts().replaceAccounts({anna});
    // Login is set by hand, and the marker and renameFrom are cleared so no rename armed in an
    // earlier case carries over.
    stateOf(session_).userName = "anna";
    stateOf(session_).loggedIn = true;
    stateOf(session_).currentDirectory = "/pub/";
    stateOf(session_).lastCommandMarker = CommandMarker::kAfterNone;
    stateOf(session_).renameFrom.clear();
  }
  ~FileCommandsTest() override { core_.accounts().replaceAccounts({}); }

  std::string pub(const std::string& name) const {
    return root_->file("pub") + (name.empty() ? "" : "/" + name);
  }

  std::unique_ptr<test::TempDir> root_;
  ServerCore core_;
  // Declared after core_, which is therefore built first and has its registry ready for the
  // session.
  FtpSession session_{Socket(), 0, core_.registry()};

  // The command as the dispatcher runs it: access rule, handler, marker.
  FtpReply run(const char* word, const std::string& argument) {
    // The result is dereferenced without a check, so every command run here must produce a reply.
    return *runCommand(session_, stateOf(session_), word, argument);
  }
};

// kDirSubdirs is left out here because makeTree adds it.
constexpr std::uint32_t kAll =
    kFileRead | kFileWrite | kFileDelete | kFileAppend | kDirCreate | kDirList | kDirRemove;

// Rights are checked before existence, so a missing file without the right gets "No access."
// rather than "File not found.". A path leading outside the account, the root, or an empty
// argument is refused the same way. MKD tells an existing folder apart from a file in the way. RMD
// needs kDirRemove and refuses a file or a folder that still holds something. RNFR on a file needs
// both kFileRead and kFileDelete.
TEST_F(FileCommandsTest, RepliesByPermissionAndWhatExists) {
  struct Case {
    const char* command;
    std::uint32_t permissions;
    const char* argument;
    int code;
    const char* text;
  } cases[] = {
      {"DELE", kAll & ~kFileDelete, "a.txt", 550, "No access."},
      {"DELE", kAll & ~kFileDelete, "missing", 550, "No access."},
      {"DELE", kFileDelete, "a.txt", 250, "File deleted."},
      {"DELE", kFileDelete, "empty", 550, "File not found."},
      {"DELE", kFileDelete, "fifo", 550, "File not found."},
      {"DELE", kFileDelete, "missing", 550, "File not found."},
      {"DELE", kAll, "/", 550, "No access."},
      {"DELE", kAll, "", 550, "No access."},
      {"DELE", kAll, "/elsewhere/a.txt", 550, "No access."},
      {"DELE", kAll, "../../outside.txt", 550, "No access."},
      {"DELE", kAll, "/pub/../../outside.txt", 550, "No access."},
      {"MKD", kAll & ~kDirCreate, "new", 550, "No access."},
      {"MKD", kDirCreate, "new", 257, "\"/pub/new\""},
      {"MKD", kDirCreate, "/pub/empty/../new2", 257, "\"/pub/new2\""},
      {"MKD", kDirCreate, "empty", 550, "Directory already exists."},
      {"MKD", kDirCreate, "a.txt", 550, "Error creating directory."},
      {"MKD", kDirCreate, "no/such", 550, "Error creating directory."},
      {"MKD", kAll, "/new", 550, "No access."},
      {"RMD", kDirCreate, "empty", 550, "No access."},
      {"RMD", kDirRemove, "empty", 250, "Directory deleted."},
      {"RMD", kDirRemove, "a.txt", 550, "Directory not found."},
      {"RMD", kDirRemove, "full", 550, "Error deleting directory."},
      {"RMD", kAll, "..", 550, "No access."},
      {"RNFR", kFileRead, "a.txt", 550, "No access."},
      {"RNFR", kFileDelete, "a.txt", 550, "No access."},
      {"RNFR", kFileRead | kFileDelete, "a.txt", 350, "Ok."},
      // A folder is renamed with RMD's right, not with the file rights.
      {"RNFR", kFileRead | kFileDelete, "empty", 550, "No access."},
      {"RNFR", kDirRemove, "empty", 350, "Ok."},
      {"RNFR", kDirRemove, "a.txt", 550, "No access."},
      {"RNFR", kFileRead | kFileDelete, "fifo", 550, "File not found."},
  };
  for (const Case& c : cases) {
    makeTree(c.permissions);
    const FtpReply reply = run(c.command, c.argument);
    EXPECT_EQ(reply.code, c.code) << c.command << " " << c.argument;
    EXPECT_EQ(reply.lines, std::vector<std::string>{c.text}) << c.command << " " << c.argument;
    // No command, allowed or refused, may touch the file beside the account's folder.
    EXPECT_EQ(readFileFrom(root_->file("outside.txt"), 0), "keep");
  }
  // The side effects of the successful cases.
  makeTree(kAll);
  ASSERT_EQ(run("DELE", "a.txt").code, 250);
  EXPECT_EQ(pathKind(pub("a.txt")), PathKind::Missing);
  ASSERT_EQ(run("MKD", "new").code, 257);
  EXPECT_EQ(pathKind(pub("new")), PathKind::Folder);
  ASSERT_EQ(run("RMD", "empty").code, 250);
  EXPECT_EQ(pathKind(pub("empty")), PathKind::Missing);
}

// RNFR sets kAfterRnfr, and an RNTO onto an existing file fails, leaving both files as they were.
// A successful RNTO moves the file, also into a subfolder, and resets the marker to kAfterNone.
TEST_F(FileCommandsTest, RenameNeedsDirectPairAndWriteOnTargetAndNeverOverwrites) {
  makeTree(kFileRead | kFileDelete | kFileWrite);
  ASSERT_EQ(run("RNFR", "a.txt").code, 350);
  EXPECT_EQ(stateOf(session_).lastCommandMarker, CommandMarker::kAfterRnfr);
  const FtpReply onto = run("RNTO", "b.txt");
  EXPECT_EQ(onto.code, 550);
  EXPECT_EQ(onto.lines, std::vector<std::string>{"Rename failed."});
  EXPECT_EQ(readFileFrom(pub("a.txt"), 0), "A");
  EXPECT_EQ(readFileFrom(pub("b.txt"), 0), "B");

  // The failed RNTO ended the pair.
  EXPECT_EQ(run("RNTO", "c.txt").lines, std::vector<std::string>{"No access."});
  ASSERT_EQ(run("RNFR", "a.txt").code, 350);
  const FtpReply moved = run("RNTO", "full/c.txt");
  EXPECT_EQ(moved.code, 250);
  EXPECT_EQ(moved.lines, std::vector<std::string>{"Rename succeeded."});
  EXPECT_EQ(readFileFrom(pub("full/c.txt"), 0), "A");
  EXPECT_EQ(pathKind(pub("a.txt")), PathKind::Missing);
  EXPECT_EQ(stateOf(session_).lastCommandMarker, CommandMarker::kAfterNone);

  // Any command between RNFR and RNTO (here its marker) breaks the pair.
  ASSERT_EQ(run("RNFR", "b.txt").code, 350);
  stateOf(session_).lastCommandMarker = CommandMarker::kAfterNone;
  EXPECT_EQ(run("RNTO", "d.txt").lines, std::vector<std::string>{"No access."});
  EXPECT_EQ(pathKind(pub("b.txt")), PathKind::File);
}

// Renaming a folder needs kDirRemove at the source and kDirCreate at the target, and no file
// rights. It never replaces an existing folder or file, cannot move a folder into itself, and
// cannot leave the account.
TEST_F(FileCommandsTest, FolderRenameTakesRemoveAtTheSourceAndCreateAtTheTarget) {
  struct Case {
    const char* what;
    std::uint32_t permissions;
    const char* from;
    const char* to;
    const char* text;
    bool moved;
  };
  const Case cases[] = {
      {"both rights", kDirRemove | kDirCreate, "full", "renamed", "Rename succeeded.", true},
      {"into a sibling", kDirRemove | kDirCreate, "full", "empty/inner", "Rename succeeded.", true},
      {"no DirCreate at the target", kDirRemove | kFileRead | kFileWrite | kFileDelete, "full",
       "renamed", "No access.", false},
      {"onto an existing folder", kDirRemove | kDirCreate, "full", "empty", "Rename failed.",
       false},
      {"onto an existing file", kDirRemove | kDirCreate, "full", "a.txt", "Rename failed.", false},
      {"into itself", kDirRemove | kDirCreate, "full", "full/inside", "Rename failed.", false},
      {"out of the account", kAll, "full", "../../gone", "No access.", false},
  };
  for (const Case& c : cases) {
    makeTree(c.permissions);
    // full/x is read before the rename so its contents can be compared at the new place.
    const std::string kept = readFileFrom(pub("full/x"), 0);
    ASSERT_EQ(run("RNFR", c.from).code, 350) << c.what;
    const FtpReply reply = run("RNTO", c.to);
    EXPECT_EQ(reply.lines, std::vector<std::string>{c.text}) << c.what;
    // A refused rename must leave the source in place, and a moved one must be gone from it.
    EXPECT_EQ(pathKind(pub(c.from)) == PathKind::Missing, c.moved) << c.what;
    if (c.moved) {
      EXPECT_EQ(readFileFrom(pub(std::string(c.to) + "/x"), 0), kept) << c.what;
    }
  }
}

// An RNTO is refused without kFileWrite at the target, and after a refused RNFR it is answered as
// if no RNFR had come.
TEST_F(FileCommandsTest, RenameRefusals) {
  // No FileWrite on the target.
  makeTree(kFileRead | kFileDelete);
  ASSERT_EQ(run("RNFR", "a.txt").code, 350);
  EXPECT_EQ(run("RNTO", "c.txt").lines, std::vector<std::string>{"No access."});
  EXPECT_EQ(pathKind(pub("a.txt")), PathKind::File);

  // A refused RNFR disarms the rename: the RNTO after it is answered as one without
  // RNFR, also when an earlier RNFR of the session had succeeded.
  makeTree(kFileWrite);
  EXPECT_EQ(run("RNFR", "a.txt").code, 550);
  EXPECT_EQ(run("RNTO", "c.txt").lines, std::vector<std::string>{"No access."});
  makeTree(kFileRead | kFileDelete | kFileWrite);
  ASSERT_EQ(run("RNFR", "a.txt").code, 350);
  // The NOOP ends the accepted pair while renameFrom may still name a.txt, so each refused RNFR
  // must disarm the rename itself. a.txt and the missing z.txt are checked afterwards.
  ASSERT_EQ(run("NOOP", "").code, 200);
  for (const char* refused : {"missing.txt", "empty", "../../outside.txt"}) {
    EXPECT_EQ(run("RNFR", refused).code, 550) << refused;
    EXPECT_EQ(run("RNTO", "z.txt").lines, std::vector<std::string>{"No access."}) << refused;
  }
  EXPECT_EQ(readFileFrom(pub("a.txt"), 0), "A");
  EXPECT_EQ(pathKind(pub("z.txt")), PathKind::Missing);

  // A target outside the account's folders.
  makeTree(kAll);
  ASSERT_EQ(run("RNFR", "a.txt").code, 350);
  EXPECT_EQ(run("RNTO", "../../moved.txt").lines, std::vector<std::string>{"No access."});
  EXPECT_EQ(pathKind(root_->file("moved.txt")), PathKind::Missing);
}

// Each folder listed in the account is protected: RMD, DELE, STOR, APPE, RNFR and RNTO on it
// answer 550 "No access.". This holds however its path is written, and also when the folder no
// longer exists on disk.
TEST_F(FileCommandsTest, TheAccountsOwnFoldersCannotBeRemovedRenamedOrReplaced) {
  makeTree(kAll);
  // Beside pub: its subfolder "empty" is a folder of the account too, "lone" is an empty
  // folder of its own, and "gone" was removed from disk behind the server's back.
  createFolder(root_->file("lone"));
  Account anna("anna");
  anna.directories = {{pub(""), kAll | kDirSubdirs},
                      {pub("empty"), kAll | kDirSubdirs},
                      {root_->file("lone"), kAll | kDirSubdirs},
                      {root_->file("gone"), kAll | kDirSubdirs}};
  core_.accounts().replaceAccounts({anna});
  struct Case {
    const char* command;
    const char* argument;
  } cases[] = {
      {"RMD", "/lone"},        {"RMD", "/lone/"},      {"RMD", "/pub/empty"},
      {"RMD", "/pub//empty/"}, {"RMD", "empty"},       {"RMD", "/pub/full/../empty"},
      {"RMD", "/empty"},       {"DELE", "/gone"},      {"STOR", "/gone"},
      {"APPE", "/gone"},       {"STOR", "/lone"},      {"RNFR", "/lone"},
      {"RNTO", "/gone"},       {"RNTO", "/pub/empty"},
  };
  for (const Case& c : cases) {
    // Each RNTO gets a fresh accepted RNFR right before it, so its refusal comes from its target
    // and not from a missing RNFR.
    if (std::string(c.command) == "RNTO") {
      ASSERT_EQ(run("RNFR", "/pub/a.txt").code, 350);
    }
    const FtpReply reply = run(c.command, c.argument);
    EXPECT_EQ(reply.code, 550) << c.command << " " << c.argument;
    EXPECT_EQ(reply.lines, std::vector<std::string>{"No access."})
        << c.command << " " << c.argument;
  }
  EXPECT_EQ(pathKind(root_->file("lone")), PathKind::Folder);
  EXPECT_EQ(pathKind(pub("empty")), PathKind::Folder);
  EXPECT_EQ(pathKind(root_->file("gone")), PathKind::Missing);
  EXPECT_EQ(readFileFrom(pub("a.txt"), 0), "A");

  // What lies inside them is the account's to change.
  createFolder(pub("empty/inner"));
  // Folders inside the listed ones stay changeable: an empty subfolder can be removed, and a new
  // folder created under lone.
  EXPECT_EQ(run("RMD", "/pub/empty/inner").code, 250);
  EXPECT_EQ(run("RMD", "/pub/full").code, 550);  // not empty, and not a folder of its own
  EXPECT_EQ(run("MKD", "/lone/new").code, 257);
}

}  // namespace
}  // namespace vemo
