// xdg-open, detached: a short-lived child forks the opener and exits at once, so the
// opener is never our child and needs no reaping.
#include "platform/shell_open.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

namespace vemo {

bool shellOpen(const std::string& target) {
  if (target.empty()) {
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on: the parent may have other threads.
    ::setsid();
    if (::fork() == 0) {
      const int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      const char* argv[] = {"xdg-open", target.c_str(), nullptr};
      ::execvp("xdg-open", const_cast<char* const*>(argv));  // NOLINT
      ::_exit(127);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace vemo
