// The real server's events reach the hook command: every kind with its variables, in the
// order the session's replies went out; a command that hangs is killed at its limit and
// logged, and never holds up a reply.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/transfer_fixture.h"
#include "hooks/event_hooks.h"

namespace vemo::test {
namespace {

using Variables = std::map<std::string, std::string>;

// The blocks a recording command appended: its VEMO_ variables, one block per run.
std::vector<Variables> recordedEvents(const std::string& path) {
  // Starts with one open block. Each "." line closes the current block and opens a new one. The
  // block still open at the end is dropped, so a run that has not finished writing is not counted,
  // and a missing file gives no events.
  std::vector<Variables> events(1);
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line == ".") {
      events.emplace_back();
    } else if (const std::size_t equals = line.find('='); equals != std::string::npos) {
      events.back()[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  events.pop_back();
  return events;
}

// Reads the same stat state letter: a process counts as dead only when the file is gone or the
// letter is 'Z'.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class HookCommandTest : public TransferFixture {
 protected:
  // The command is given as a JSON array. The timeout is in seconds, and every event kind is
  // enabled.
  void useCommand(const std::string& json, int timeoutSeconds = 10) {
    settings().SetString(kSettingHookCommand, json, true);
    settings().SetInt(kSettingHookTimeout, timeoutSeconds, true);
    settings().SetInt(kSettingHookConcurrency, 1, true);  // one at a time: the file's order
    settings().SetString(kSettingHookEvents, "*", true);
  }
  std::string events() const { return scripts_.file("events"); }
  TempDir scripts_;
};

TEST_F(HookCommandTest, EveryEventReachesTheCommandWithItsDetails) {
  // Each run appends its sorted VEMO_ variables and a "." to the file passed as $0. It prints
  // "ran", which the log line later shows as output.
  useCommand(
      R"(["/bin/sh", "-c", "{ env | grep '^VEMO_' | sort; echo .; } >> \"$0\"; echo ran", ")" +
      events() + R"("])");
  // Banning after a single failed attempt means one wrong password yields a login_failed event
  // followed by a ban event.
  settings().SetBool(kSettingAutoBan, true, true);
  settings().SetInt(kSettingAutoBanAttempts, 1, true);
  settings().SetInt(kSettingAutoBanSpan, 60, true);
  settings().SetInt(kSettingAutoBanDuration, 60, true);
  Account bob = makeAccount("bob", "secret-pw");
  bob.directories = {{files_.file("pub"), kAllRights}};
  // anna has no password. The upload's VEMO_USER check shows the fixture's logged-in session
  // belongs to her.
  Account anna = makeAccount("anna", "");
  anna.directories = {{files_.file("pub"), kAllRights}};
  accounts().replaceAccounts({anna, bob});

  FtpClient client = loggedIn();
  EXPECT_EQ(client.command("MKD sub").substr(0, 4), "257 ");
  EXPECT_EQ(upload(client, "STOR sub/a.txt", "hello").final, kTransferOk);
  EXPECT_EQ(download(client, "RETR sub/a.txt").final, kTransferOk);
  EXPECT_EQ(client.command("RNFR sub/a.txt").substr(0, 4), "350 ");
  EXPECT_EQ(client.command("RNTO sub/b.txt").substr(0, 4), "250 ");
  EXPECT_EQ(client.command("DELE sub/b.txt").substr(0, 4), "250 ");
  EXPECT_EQ(client.command("RMD sub").substr(0, 4), "250 ");
  FtpClient intruder = greetedClient();
  EXPECT_EQ(intruder.command("USER bob").substr(0, 4), "331 ");
  // The wrong password triggers the ban at once, so this reply is 421 rather than a plain refusal.
  EXPECT_EQ(intruder.command("PASS wrong").substr(0, 4), "421 ");

  std::vector<Variables> seen;
  // Waits for nine blocks. The exact count is checked afterwards, so an extra event still fails
  // the test.
  ASSERT_TRUE(eventually([&] {
    seen = recordedEvents(events());
    return seen.size() >= 9;
  })) << seen.size()
      << " events";
  ASSERT_EQ(seen.size(), 9u);
  // anna's own login comes first; bob's failure and its ban come last.
  std::vector<std::string> order;
  for (const Variables& event : seen) {
    order.push_back(event.at("VEMO_EVENT"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"login", "mkdir", "upload", "download", "rename",
                                             "delete", "rmdir", "login_failed", "ban"}))
      << ::testing::PrintToString(order);

  // Index 2 is the upload, by the order checked above.
  const Variables& upload = seen[2];
  EXPECT_EQ(upload.at("VEMO_USER"), "anna");
  EXPECT_EQ(upload.at("VEMO_ADDRESS"), "127.0.0.1");
  EXPECT_EQ(upload.at("VEMO_PATH"), pub("sub/a.txt"));
  EXPECT_EQ(upload.at("VEMO_VIRTUAL_PATH"), "/pub/sub/a.txt");
  EXPECT_EQ(upload.at("VEMO_SIZE"), "5");
  EXPECT_EQ(upload.at("VEMO_RESULT"), "ok");
  EXPECT_EQ(upload.at("VEMO_CODE"), "226");
  // All of anna's events share one session id. bob's failed login, checked below, carries a
  // different one.
  EXPECT_EQ(upload.at("VEMO_SESSION"), seen[0].at("VEMO_SESSION"));
  EXPECT_EQ(seen[3].at("VEMO_SIZE"), "5");
  const Variables& rename = seen[4];
  EXPECT_EQ(rename.at("VEMO_PATH"), pub("sub/a.txt"));
  EXPECT_EQ(rename.at("VEMO_VIRTUAL_PATH"), "/pub/sub/a.txt");
  EXPECT_EQ(rename.at("VEMO_TARGET_PATH"), pub("sub/b.txt"));
  EXPECT_EQ(rename.at("VEMO_TARGET_VIRTUAL_PATH"), "/pub/sub/b.txt");
  EXPECT_EQ(seen[6].at("VEMO_VIRTUAL_PATH"), "/pub/sub");
  const Variables& failed = seen[7];
  EXPECT_EQ(failed.at("VEMO_USER"), "bob");
  EXPECT_EQ(failed.at("VEMO_RESULT"), "failed");
  EXPECT_NE(failed.at("VEMO_SESSION"), seen[0].at("VEMO_SESSION"));
  EXPECT_EQ(seen[8].at("VEMO_ADDRESS"), "127.0.0.1");
  EXPECT_EQ(seen[8].at("VEMO_REASON"), "auto-ban");
  // No two events may share a VEMO_ID.
  std::set<std::string> ids;
  for (const Variables& event : seen) {
    ids.insert(event.at("VEMO_ID"));
  }
  EXPECT_EQ(ids.size(), seen.size());
  EXPECT_TRUE(
      logShows("# Hook upload (session " + upload.at("VEMO_SESSION") + "): exited 0 after"));
  // The captured output appears in the log with its newline escaped as \n.
  EXPECT_TRUE(logShows("ms, output: ran\\n"));
}

TEST_F(HookCommandTest, AHangingCommandIsKilledAtItsLimitAndHoldsNoReply) {
  const std::string pidFile = scripts_.file("pid");
  // A 2 s limit, with the real work left hanging in a background sleep whose pid is written to
  // pidFile.
  useCommand(R"(["/bin/sh", "-c", "sleep 30 & echo $! > \"$0\"; wait", ")" + pidFile + R"("])", 2);
  // Only mkdir fires the hook, so the RMD below starts no command.
  settings().SetString(kSettingHookEvents, "mkdir", true);
  FtpClient client = loggedIn();
  EXPECT_EQ(client.command("MKD one").substr(0, 4), "257 ");
  pid_t sleeper = 0;
  // The pid file appearing shows the first command is running.
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(pidFile);
    return static_cast<bool>(in >> sleeper) && sleeper > 0;
  }));
  // The command hangs; the session goes on as if it were not there.
  EXPECT_EQ(client.command("MKD two").substr(0, 4), "257 ");
  EXPECT_EQ(client.command("RMD two").substr(0, 4), "250 ");
  // The sleeper is still alive after the replies, so neither reply waited for the hook.
  EXPECT_TRUE(alive(sleeper));
  EXPECT_TRUE(logShows("# Hook mkdir (session "));
  EXPECT_TRUE(logShows("): killed at its time limit of 2 s"));
  // Once the 2 s limit passes, the group is killed and the sleeper is gone.
  EXPECT_TRUE(eventually([&] { return !alive(sleeper); }));
}

TEST_F(HookCommandTest, AFullQueueDropsAndCountsWithoutWaiting) {
  const std::string pidFile = scripts_.file("pid");
  // exec makes the recorded pid ($$) the sleep itself. The 60 s limit keeps it running for the
  // whole test.
  useCommand(R"(["/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 30", ")" + pidFile + R"("])", 60);
  EventHooks& hooks = core_->hooks();
  // The first event takes the single runner. Waiting for its pid file makes sure it is running
  // rather than queued.
  hooks.post(HookEvent{});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidFile); }));
  // kHookQueueMost more events fill the queue, and the 3 beyond that are dropped at once, without
  // blocking. A default HookEvent is logged as a login.
  for (std::size_t i = 0; i < kHookQueueMost + 3; ++i) {
    hooks.post(HookEvent{});
  }
  EXPECT_EQ(hooks.droppedCommands(), 3u);
  EXPECT_TRUE(
      logShows("# Hook command: the queue is full, event login dropped (3 dropped since "
               "start)"));
  // Shut-down kills the running command and drops the waiting ones at once.
  std::ifstream in(pidFile);
  pid_t running = 0;
  in >> running;
  // Destroying the core must kill the running command at once: the check below does not wait.
  core_.reset();
  EXPECT_FALSE(alive(running));
}

}  // namespace
}  // namespace vemo::test
