// runChild: runs a program without a shell (posix_spawn) in a process group of its own,
// with its standard output and error captured together (bounded), and kills the whole
// group when its time is up or its owner asks it to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vemo {

struct ChildRun {
  bool started = false;
  std::string startFailure;         // why it could not be started (started false)
  bool timedOut = false;            // killed at its time limit
  bool stopped = false;             // killed because its owner stopped
  int exitCode = -1;                // when it exited by itself
  int signal = 0;                   // the signal that ended it, 0 when it exited
  std::string output;               // its first `outputLimit` bytes of output
  std::uint64_t outputDropped = 0;  // the bytes beyond them
};

// Runs `argv` (argv[0] an absolute path) with this process's environment plus `extraEnv`
// ("NAME=value" each, replacing a variable of the same name), standard input from
// /dev/null, no other descriptor inherited. Returns once the program has ended and its
// output is closed, or `timeoutMs` has passed, or `wakeFd` turns readable (then its group
// is killed with SIGKILL and reaped).
ChildRun runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                  int timeoutMs, std::size_t outputLimit, int wakeFd);

}  // namespace vemo
