// The PostgreSQL store's listener thread (see postgres_listener.h).
#include "store/postgres_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "store/postgres_connection.h"
#include "store/postgres_contents.h"

namespace vemo::pg {
namespace {

constexpr int kLongestBackOffMs = 2000;
// A wait ends this often to look at the connection even when nothing arrives.
constexpr int kIdleLookMs = 1000;

}  // namespace

// The eventfd is non-blocking, so the stop hook's write never blocks. wakeFd_ is declared before
// thread_, so the descriptor exists before the thread's hooks can use it.
NotificationListener::NotificationListener(std::string conninfo, ListenerHost& host)
    : conninfo_(std::move(conninfo)),
      host_(host),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_(WorkerThread::Body{.run = [this] { run(); },
                                 .wakeForStop =
                                     [this] {
                                       // Adding one to the eventfd counter makes it readable,
                                       // which ends whichever poll the thread is waiting in. The
                                       // write's result is not looked at.
                                       const std::uint64_t one = 1;
                                       [[maybe_unused]] const ssize_t n =
                                           ::write(wakeFd_, &one, sizeof one);
                                     }}) {}

// The thread is stopped before the eventfd is closed, because its waits and the stop hook both
// still use that descriptor.
NotificationListener::~NotificationListener() {
  thread_.Stop();
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
  }
}

// The eventfd is never read back in this class. Once a stop has written to it, every later poll on
// it returns at once.
void NotificationListener::waitForWake(int milliseconds) {
  pollfd wake{wakeFd_, POLLIN, 0};
  ::poll(&wake, 1, milliseconds);
}

// Each attempt builds a fresh connection. On any failure the host is told, and connection_ is left
// empty, so run() retries after its back-off.
bool NotificationListener::connect() {
  connection_ = std::make_unique<Connection>(conninfo_);
  std::string error;
  if (!connection_->ok()) {
    host_.listenerLost(connection_->error());
    connection_.reset();
    return false;
  }
  // All three LISTENs must succeed before listenerConnected (the host's full reload) is called.
  // With only some of them, changes on the missing channels would go unseen.
  for (const char* channel : {kContentsChannel, kTotalsChannel, kBanChannel}) {
    if (!connection_->run(std::string("LISTEN ") + channel, {}, error)) {
      host_.listenerLost(error);
      connection_.reset();
      return false;
    }
  }
  host_.listenerConnected(*connection_);
  return true;
}

std::vector<Notification> NotificationListener::takeNotifications() {
  std::vector<Notification> arrived;
  // PQnotifies hands out each queued notification once. Its channel and payload are copied before
  // PQfreemem releases it.
  while (PGnotify* notify = PQnotifies(connection_->raw())) {
    arrived.push_back(Notification{notify->relname, notify->extra});
    PQfreemem(notify);
  }
  return arrived;
}

void NotificationListener::run() {
  // Back-off after failed connects: 100, 200, 400, 800, 1600 ms, then kLongestBackOffMs for every
  // later failure. It is reset to 100 once a connect succeeds.
  int backOffMs = 100;
  while (thread_.IsRunning()) {
    if (!connection_ || !connection_->ok()) {
      if (!connect()) {
        waitForWake(backOffMs);
        backOffMs = std::min(backOffMs * 2, kLongestBackOffMs);
        continue;
      }
      backOffMs = 100;
    }
    // Notifications that arrived while the host's queries ran are already read: take
    // them before waiting on the socket, which shows only what is still unread.
    std::vector<Notification> arrived = takeNotifications();
    if (arrived.empty()) {
      pollfd fds[2] = {{PQsocket(connection_->raw()), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      // A timeout (poll returns 0) still goes on to PQconsumeInput, and that is how the idle look
      // finds a broken connection. Only a poll error or a stop skips it.
      if (::poll(fds, 2, kIdleLookMs) < 0 || !thread_.IsRunning()) {
        continue;
      }
      // PQconsumeInput returns 0 when reading the socket failed. Dropping the connection makes the
      // next pass reconnect, and that reconnect triggers a full reload.
      if (PQconsumeInput(connection_->raw()) == 0 || !connection_->ok()) {
        host_.listenerLost(connection_->error());
        connection_.reset();
        continue;
      }
      arrived = takeNotifications();
    }
    if (!arrived.empty()) {
      host_.listenerNotified(arrived, *connection_);
    }
  }
  // The thread closes its own connection on the way out, so nothing else ever touches it.
  connection_.reset();
}

}  // namespace vemo::pg
