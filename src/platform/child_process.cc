// Running a program without a shell, with a time limit over its whole process group.
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/file_descriptor.h"

// The process's own environment, which childEnvironment copies from.
extern char** environ;

namespace vemo {
namespace {

// The environment: ours, with `extraEnv` taking the place of variables of its names.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& extra : extraEnv) {
      // Compares the name part of `extra` (all of it when it has no '=') with the inherited name,
      // so "PATH=/bin" replaces "PATH=/usr/bin" but not "PATHX=1".
      if (extra.compare(0, extra.find('='), name) == 0) {
        replaced = true;
      }
    }
    if (!replaced) {
      out.emplace_back(text);
    }
  }
  // The extra variables come after the inherited ones, in their given order.
  out.insert(out.end(), extraEnv.begin(), extraEnv.end());
  return out;
}

// The pointers point into `texts`, so they stay valid only while those strings live unchanged; the
// final null ends the list as argv and envp require.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) {
    out.push_back(text.data());
  }
  out.push_back(nullptr);
  return out;
}

// The spawn's attributes and file actions, released whatever happens.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // A group of its own (so a time limit ends its children too), no blocked signals and
  // every signal's default action (the server blocks and ignores some).
  bool prepare(int outputFd) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // A process group of 0 gives the child a group whose id is its own pid, which the kill(-pid)
    // below relies on; stdin reads /dev/null, stdout and stderr both go to the pipe, and
    // descriptors from 3 up are closed in the child.
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF) == 0 &&
           posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
           posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, outputFd, 1) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, outputFd, 2) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// Keeps only what fits under `limit` and counts the rest: with limit 10, 8 bytes kept and 5
// arriving, 2 are appended and 3 added to outputDropped.
void keep(ChildRun& run, const char* bytes, std::size_t count, std::size_t limit) {
  const std::size_t room = limit > run.output.size() ? limit - run.output.size() : 0;
  const std::size_t taken = count < room ? count : room;
  run.output.append(bytes, taken);
  run.outputDropped += count - taken;
}

}  // namespace

ChildRun runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                  int timeoutMs, std::size_t outputLimit, int wakeFd) {
  ChildRun run;
  if (argv.empty()) {
    run.startFailure = "no program";
    return run;
  }
  int ends[2];
  // Close-on-exec keeps both ends out of any other program; the child's copies made by dup2 onto 1
  // and 2 do not carry the flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    run.startFailure = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  SpawnSetup setup;
  if (!setup.prepare(writeEnd.get())) {
    run.startFailure = "the spawn could not be prepared";
    return run;
  }
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = childEnvironment(extraEnv);
  std::vector<char*> argp = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(environment);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, argp[0], setup.actions(), setup.attributes(), argp.data(), envp.data());
  // Once this end is closed, read() returns 0 only after the child and everything that inherited
  // its output have closed theirs.
  writeEnd.close();  // the child's copies are what keeps the pipe open now
  if (spawned != 0) {
    run.startFailure = std::strerror(spawned);
    return run;
  }
  run.started = true;

  // A timeoutMs of zero or less times out on the first pass and kills the group.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      run.timedOut = true;
      break;
    }
    pollfd fds[2] = {{readEnd.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // With a negative wakeFd only the pipe is polled.
    const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // Readable bytes on wakeFd mean the caller asked to stop; a poll error also ends the loop, but
    // without setting `stopped`.
    if (ready < 0 || (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0)) {
      run.stopped = ready >= 0;
      break;
    }
    // poll ran out its time: the loop checks the deadline again.
    if (fds[0].revents == 0) {
      continue;
    }
    const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;  // every holder of the output has closed it: the program is done
    }
    keep(run, buffer, static_cast<std::size_t>(count), outputLimit);
  }
  if (run.timedOut || run.stopped) {
    ::kill(-pid, SIGKILL);
  }
  int status = 0;
  // Reaps the child whatever ended the loop; exitCode and signal keep their defaults when the
  // status is neither an exit nor a signal.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}

}  // namespace vemo
