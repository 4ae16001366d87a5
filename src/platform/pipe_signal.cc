// PipeSignalGuard: SIGPIPE blocked, and taken back, around writes that could raise it.
#include "platform/pipe_signal.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace vemo {
namespace {

sigset_t pipeSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

PipeSignalGuard::PipeSignalGuard() {
  const sigset_t pipe = pipeSignalSet();
  pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
  wasBlocked_ = sigismember(&previous_, SIGPIPE) == 1;
}

PipeSignalGuard::~PipeSignalGuard() {
  if (wasBlocked_) {
    return;  // an outer guard (or the thread's own mask) deals with it
  }
  const int savedErrno = errno;  // the caller reads the failed write's errno after us
  sigset_t pending;
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const sigset_t pipe = pipeSignalSet();
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipe, nullptr, &noWait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  errno = savedErrno;
}

}  // namespace vemo
