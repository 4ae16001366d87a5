// Many FTP control sessions at once on one thread (epoll).
#include "session_machine.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "stopwatch.h"

namespace vemo::bench {

// Throws if the epoll set cannot be made; every session shares the script and keeps only its own
// index into it.
SessionMachine::SessionMachine(const ServerAddress& server, const std::string& user,
                               const std::string& password)
    : server_(server), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!epoll_.valid()) {
    throw BenchError(errnoText("epoll_create1"));
  }
  // onReply depends on this order: 0 USER, 1 PASS, 2 PWD, 3 QUIT. PASS is skipped when USER gets
  // 230, and idle sessions stop at index 2.
  script_ = {{"USER " + user, 331, 230},
             {"PASS " + password, 230, 230},
             {"PWD", 257, 257},
             {"QUIT", 221, 221}};
}

SessionMachine::~SessionMachine() = default;

// The slot number rides in the event data, so pump maps readiness straight back to sessions_. No
// EPOLLET is set, so unread data is reported again on the next wait.
void SessionMachine::watch(std::size_t slot, std::uint32_t events, bool add) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = slot;
  const int fd = sessions_[slot]->socket.get();
  if (::epoll_ctl(epoll_.get(), add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) != 0) {
    throw BenchError(errnoText("epoll_ctl"));
  }
}

// The vector grows before anything can throw, so a caller may pass this slot to fail() when this
// throws. Writability is watched first because it marks the end of the connect.
void SessionMachine::startSession(std::size_t slot) {
  if (slot >= sessions_.size()) {
    sessions_.resize(slot + 1);
  }
  sessions_[slot] = std::make_unique<Session>();
  sessions_[slot]->socket = startConnect(server_.host, server_.port);
  watch(slot, EPOLLOUT, true);
}

// MSG_NOSIGNAL makes a send on a closed connection fail with an error return instead of raising
// SIGPIPE.
void SessionMachine::sendLine(Session& session, const std::string& line) {
  // Commands are a few bytes on an idle connection: the socket buffer always takes them.
  const std::string wire = line + "\r\n";
  const ssize_t sent = ::send(session.socket.get(), wire.data(), wire.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(wire.size())) {
    throw BenchError(errnoText("send"));
  }
}

// The slot is left null, which pump and expireStalled skip, so the Session must not be touched
// after this call.
void SessionMachine::fail(std::size_t slot, const std::string& why) {
  ++counts_.failed;
  if (counts_.firstError.empty()) {
    counts_.firstError = why;
  }
  sessions_[slot].reset();
}

// Example: USER answered 230 moves command from 0 to 1 and then to 2, so PASS is never sent.
// Errors name the command by its text before the first space, so no password appears in them.
bool SessionMachine::onReply(Session& session, const FtpReply& reply) {
  if (session.step == Step::kGreeting) {
    if (reply.code != 220) {
      throw BenchError("greeting: " + reply.lastLine());
    }
  } else {
    const Expectation& expected = script_[session.command];
    if (reply.code != expected.code && reply.code != expected.alternative) {
      throw BenchError(expected.line.substr(0, expected.line.find(' ')) + ": " + reply.lastLine());
    }
    ++session.command;
    if (reply.code == 230 && session.command == 1) {
      ++session.command;  // logged in without a password
    }
  }
  session.step = Step::kScript;
  if (idleAtEnd_ && session.command == 2) {
    session.step = Step::kIdle;
    ++counts_.completed;
    return true;
  }
  if (session.command == script_.size()) {
    session.step = Step::kClosing;  // the server closes after 221; then the session is done
    return true;
  }
  sendLine(session, script_[session.command].line);
  return true;
}

bool SessionMachine::onEvent(std::size_t slot) {
  Session& session = *sessions_[slot];
  try {
    if (session.step == Step::kConnecting) {
      const int error = connectResult(session.socket.get());
      if (error != 0) {
        throw BenchError(std::string("connect: ") + std::strerror(error));
      }
      setNoDelay(session.socket.get());
      session.step = Step::kGreeting;
      watch(slot, EPOLLIN, false);
      return true;
    }
    char buffer[4096];
    const ssize_t got = ::recv(session.socket.get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      return true;
    }
    // Zero bytes end the session well only after QUIT's 221; in any other step, as with a read
    // error, the session fails.
    if (got <= 0) {
      if (session.step == Step::kClosing && got == 0) {
        ++counts_.completed;
        sessions_[slot].reset();
        return false;
      }
      throw BenchError(got == 0 ? "the server closed the connection" : errnoText("recv"));
    }
    // Only received bytes refresh this, so a session's stall time while waiting for the greeting
    // counts from its creation.
    session.lastProgress = std::chrono::steady_clock::now();
    session.parser.feed(buffer, static_cast<std::size_t>(got));
    std::string error;
    while (std::optional<FtpReply> reply = session.parser.next(&error)) {
      // In NOOP mode each 200 counts a trip and sends the next NOOP at once, keeping one NOOP
      // outstanding per session.
      if (session.step == Step::kNoop) {
        if (reply->code != 200) {
          throw BenchError("NOOP: " + reply->lastLine());
        }
        ++noopTrips_;
        sendLine(session, "NOOP");
        continue;
      }
      if (session.step == Step::kClosing || session.step == Step::kIdle) {
        throw BenchError("unexpected reply: " + reply->lastLine());
      }
      onReply(session, *reply);
    }
    if (!error.empty()) {
      throw BenchError(error);
    }
    return true;
  } catch (const BenchError& failure) {
    fail(slot, failure.what());
    return false;
  }
}

// Handles at most 256 events per call; the rest come back on the next call. On EINTR ready is -1
// and nothing is handled. ok is true when failed did not grow, i.e. the session got through QUIT.
template <typename OnEnded>
void SessionMachine::pump(int timeoutMs, OnEnded onEnded) {
  epoll_event events[256];
  const int ready = ::epoll_wait(epoll_.get(), events, 256, timeoutMs);
  if (ready < 0 && errno != EINTR) {
    throw BenchError(errnoText("epoll_wait"));
  }
  for (int i = 0; i < ready; ++i) {
    const std::size_t slot = events[i].data.u64;
    if (!sessions_[slot]) {
      continue;
    }
    const std::uint64_t failedBefore = counts_.failed;
    if (!onEvent(slot)) {
      onEnded(slot, counts_.failed == failedBefore);
    }
  }
}

// The four-character prefix gives USER, PASS, PWD or QUIT, which keeps the password out of stall
// messages.
std::string SessionMachine::waitingFor(const Session& session) const {
  switch (session.step) {
    case Step::kConnecting:
      return "the connection";
    case Step::kGreeting:
      return "the greeting";
    case Step::kScript:
      return "the reply to " + script_[session.command].line.substr(0, 4);
    case Step::kClosing:
      return "the server to close after QUIT";
    case Step::kIdle:
    case Step::kNoop:
      break;
  }
  return "nothing";
}

template <typename OnEnded>
void SessionMachine::expireStalled(OnEnded onEnded) {
  // Idle and NOOP sessions are exempt; any other session that has heard nothing since before limit
  // fails.
  const auto limit = std::chrono::steady_clock::now() - std::chrono::seconds(kStallSeconds);
  for (std::size_t slot = 0; slot < sessions_.size(); ++slot) {
    const Session* session = sessions_[slot].get();
    if (session != nullptr && session->step != Step::kIdle && session->step != Step::kNoop &&
        session->lastProgress < limit) {
      fail(slot, "nothing within " + std::to_string(kStallSeconds) + " s while waiting for " +
                     waitingFor(*session));
      onEnded(slot);
    }
  }
}

// An ended slot is restarted only while time remains. The 1000-failure stop counts failures of
// every kind, but it is checked only when a restart fails.
SessionMachine::Counts SessionMachine::churn(int clients, double seconds) {
  counts_ = Counts{};
  idleAtEnd_ = false;
  sessions_.clear();
  const Stopwatch clock;
  for (int slot = 0; slot < clients; ++slot) {
    startSession(static_cast<std::size_t>(slot));
  }
  bool open = true;
  auto restart = [&](std::size_t slot) {
    if (clock.seconds() < seconds) {
      try {
        startSession(slot);
      } catch (const BenchError& failure) {
        fail(slot, failure.what());
        open = counts_.failed < 1000;  // nothing connects any more: stop early
      }
    }
  };
  double nextSweep = 1;
  while (open) {
    const double left = seconds - clock.seconds();
    if (left <= 0) {
      break;
    }
    // With 0.2 s left the time-out is 201 ms; the +1 keeps it above zero when less than a
    // millisecond remains.
    pump(left < 0.5 ? static_cast<int>(left * 1000) + 1 : 500,
         [&](std::size_t slot, bool) { restart(slot); });
    if (clock.seconds() > nextSweep) {
      expireStalled(restart);
      nextSweep = clock.seconds() + 1;
    }
  }
  sessions_.clear();
  return counts_;
}

// started is both a count and the next slot index. With 1000 wanted and inFlight 50, 50 start at
// once, and each login or failure frees room for one more. Logged-in sessions stay open in
// sessions_ for noop and hold.
SessionMachine::Counts SessionMachine::openIdle(int sessions, int inFlight, double timeoutSeconds) {
  counts_ = Counts{};
  idleAtEnd_ = true;
  sessions_.clear();
  const Stopwatch clock;
  std::size_t started = 0;
  const std::size_t wanted = static_cast<std::size_t>(sessions);
  auto loggingIn = [&] { return started - counts_.completed - counts_.failed; };
  while (counts_.completed + counts_.failed < wanted) {
    while (started < wanted && loggingIn() < static_cast<std::size_t>(inFlight)) {
      try {
        startSession(started);
      } catch (const BenchError& failure) {
        fail(started, failure.what());
      }
      ++started;
    }
    if (clock.seconds() > timeoutSeconds) {
      counts_.failed = wanted - counts_.completed;
      if (counts_.firstError.empty()) {
        counts_.firstError = "logins still pending after the time-out";
      }
      break;
    }
    pump(100, [](std::size_t, bool) {});
    expireStalled([](std::size_t) {});
  }
  return counts_;
}

// Any failed login returns before NOOPs start, with *trips 0. The returned counts also include
// failures during the NOOP phase.
SessionMachine::Counts SessionMachine::noop(int sessions, int inFlight, double seconds,
                                            std::uint64_t* trips) {
  const Counts logged = openIdle(sessions, inFlight, 120);
  *trips = 0;
  if (logged.failed > 0) {
    return logged;
  }
  for (const auto& session : sessions_) {
    if (session) {
      session->step = Step::kNoop;
      sendLine(*session, "NOOP");
    }
  }
  noopTrips_ = 0;
  const Stopwatch clock;
  while (clock.seconds() < seconds) {
    pump(100, [](std::size_t, bool) {});
  }
  *trips = noopTrips_;
  sessions_.clear();
  return counts_;
}

// Returns only this call's failures: an idle session fails if the server closes it or sends it
// anything. The 200 ms wait bounds how late *stop is seen.
std::uint64_t SessionMachine::hold(double seconds, const volatile bool* stop) {
  const std::uint64_t failedBefore = counts_.failed;
  const Stopwatch clock;
  while (!*stop && clock.seconds() < seconds) {
    pump(200, [](std::size_t, bool) {});
  }
  return counts_.failed - failedBefore;
}

}  // namespace vemo::bench
