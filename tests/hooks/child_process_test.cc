// A hook's command runs without a shell, sees its variables, has its output captured
// within bounds, and is killed with everything it started at its time limit or its
// owner's stop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

// Alive: running or sleeping, not gone and not a zombie waiting to be reaped.
bool alive(pid_t pid) {
  // The state letter sits two characters after the last ')', because the command name in
  // parentheses may itself hold ')' or spaces. 'Z' marks a zombie and 'X' a dead process.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A missing or unreadable stat file means the process is gone.
  if (!std::getline(stat, line)) {
    return false;
  }
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
         line[close + 2] != 'X';
}

pid_t pidIn(const std::string& path) {
  // Polls for up to about 5 s (250 × 20 ms) while the shell writes the pid. Returns 0 if no pid
  // ever appears.
  for (int i = 0; i < 250; ++i) {
    std::ifstream in(path);
    pid_t pid = 0;
    // The file can exist but still be empty before the shell's echo lands. A failed or
    // non-positive read is then retried.
    if (in >> pid && pid > 0) {
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

TEST(ChildProcessTest, ArgumentsReachTheProgramAsGivenWithItsVariables) {
  // Under sh -c, the words after the script become $0 and $1. Getting "a;b $(x)" and "$HOME" back
  // unchanged shows the arguments reach the program without any shell expanding them. The
  // variables given replace those of the same name.
  const ChildRun run =
      runChild({"/bin/sh", "-c", R"(printf '%s|%s|%s|%s' "$0" "$1" "$VEMO_X" "$VEMO_KEEP"; exit 3)",
                "a;b $(x)", "$HOME"},
               {"VEMO_X=one two", "VEMO_KEEP=replaced"}, 5000, 1024, -1);
  ASSERT_TRUE(run.started) << run.startFailure;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.output, "a;b $(x)|$HOME|one two|replaced");
}

TEST(ChildProcessTest, OutputAndErrorsAreCapturedWithinTheLimit) {
  // Standard error is captured into the same output as standard output.
  const ChildRun both = runChild({"/bin/sh", "-c", "echo out; echo err >&2"}, {}, 5000, 1024, -1);
  EXPECT_EQ(both.output, "out\nerr\n");
  EXPECT_EQ(both.exitCode, 0);
  // 100000 bytes against a cap of 100: the first 100 are kept and the other 99900 are only
  // counted.
  const ChildRun flood = runChild({"/bin/sh", "-c", "head -c 100000 /dev/zero"}, {}, 5000, 100, -1);
  EXPECT_EQ(both.exitCode, 0);
  EXPECT_EQ(flood.output.size(), 100u);
  EXPECT_EQ(flood.outputDropped, 99900u);
  // A program that cannot be started reports started as false and gives a reason.
  const ChildRun missing = runChild({"/nonexistent/hook"}, {}, 5000, 100, -1);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.startFailure.empty());
}

TEST(ChildProcessTest, TheTimeLimitKillsTheWholeGroup) {
  test::TempDir dir;
  const std::string pidFile = dir.file("pid");
  // The shell backs a sleep into the background, records its pid and waits. The 500 ms limit must
  // kill that sleep too, not only the shell.
  const ChildRun run =
      runChild({"/bin/sh", "-c", "sleep 30 & echo $! > \"$0\"; echo started; wait", pidFile}, {},
               500, 100, -1);
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(run.output, "started\n");
  const pid_t sleeper = pidIn(pidFile);
  ASSERT_GT(sleeper, 0);
  // Allows up to 2 s (100 × 20 ms) for the killed sleep to be reaped.
  for (int i = 0; i < 100 && alive(sleeper); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(alive(sleeper)) << "the command's own child outlived its limit";
}

TEST(ChildProcessTest, TheOwnersStopEndsItAtOnce) {
  int ends[2];
  // Writing one byte to this pipe stands for the owner's stop. runChild is handed the read end.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const char byte = 1;
    EXPECT_EQ(::write(ends[1], &byte, 1), 1);
  });
  // The 30 s limit is far beyond the 200 ms stop, so only the stop can end this run.
  const ChildRun run = runChild({"/bin/sleep", "30"}, {}, 30000, 100, ends[0]);
  stopper.join();
  EXPECT_TRUE(run.stopped);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, SIGKILL);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace vemo
