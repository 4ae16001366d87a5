// PipeSignalGuard: writes to a socket whose peer has gone raise SIGPIPE, which ends the
// process, unless the call can say MSG_NOSIGNAL. Calls that cannot (sendfile(), and
// TLS libraries that write with write()) run inside a guard: while it lives SIGPIPE is
// blocked on this thread, and one raised meanwhile is taken back before it is unblocked,
// so the write fails with EPIPE and nothing else happens.
#pragma once

#include <signal.h>

namespace vemo {

class PipeSignalGuard {
 public:
  PipeSignalGuard();
  ~PipeSignalGuard();
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

 private:
  sigset_t previous_;
  bool wasBlocked_ = false;
};

}  // namespace vemo
