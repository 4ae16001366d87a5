// The state of a session whose thread a test does not start: the test drives the
// dispatcher itself, on its own thread, as the session's thread would.
#pragma once

#include "ftp/ftp_session.h"
#include "ftp/session_state.h"

namespace vemo {

class SessionStateAccess {
 public:
  static SessionState& of(FtpSession& session) { return session.state_; }
};

inline SessionState& stateOf(FtpSession& session) {
  return SessionStateAccess::of(session);
}

}  // namespace vemo
