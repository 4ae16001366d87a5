// Many FTP control sessions at once on one thread (epoll): each connects, reads the
// greeting and walks a short script of commands, checking every reply. Used for session
// churn (log in, PWD, QUIT, again and again) and for holding idle logged-in sessions.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_socket.h"
#include "control_connection.h"
#include "reply_parser.h"

namespace vemo::bench {

class SessionMachine {
 public:
  struct Counts {
    std::uint64_t completed = 0;  // churn: sessions that got through QUIT; idle: logged in
    std::uint64_t failed = 0;     // sessions that met a refusal, an error or a closed connection
    std::string firstError;
  };

  SessionMachine(const ServerAddress& server, const std::string& user, const std::string& password);
  ~SessionMachine();
  SessionMachine(const SessionMachine&) = delete;
  SessionMachine& operator=(const SessionMachine&) = delete;

  // `clients` sessions at once, each starting over when it ends, for `seconds`.
  Counts churn(int clients, double seconds);

  // Logs `sessions` sessions in (at most `inFlight` logging in at a time) and leaves them
  // open. Gives up after `timeoutSeconds`.
  Counts openIdle(int sessions, int inFlight, double timeoutSeconds);
  // Logs `sessions` sessions in as openIdle does, then each sends NOOP and waits for its 200,
  // over and over, for `seconds`; *trips is the number of answered NOOPs in that time.
  Counts noop(int sessions, int inFlight, double seconds, std::uint64_t* trips);
  // Waits up to `seconds` (or until *stop) watching the held sessions; returns how many the
  // server closed meanwhile.
  std::uint64_t hold(double seconds, const volatile bool* stop);

 private:
  enum class Step { kConnecting, kGreeting, kScript, kClosing, kIdle, kNoop };
  struct Session {
    Fd socket;
    ReplyParser parser;
    Step step = Step::kConnecting;
    std::size_t command = 0;  // index of the script command whose reply is awaited
    std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
  };
  struct Expectation {
    std::string line;
    int code;
    int alternative;  // another acceptable code (USER may log in at once with 230)
  };

  void startSession(std::size_t slot);
  void watch(std::size_t slot, std::uint32_t events, bool add);
  // Handles readiness of one session; returns false when the session has ended (done or
  // failed), after closing it.
  bool onEvent(std::size_t slot);
  bool onReply(Session& session, const FtpReply& reply);
  void fail(std::size_t slot, const std::string& why);
  std::string waitingFor(const Session& session) const;
  // Fails every session that is still on its way (not idle) and has heard nothing for
  // kStallSeconds; calls onEnded(slot) for each.
  template <typename OnEnded>
  void expireStalled(OnEnded onEnded);
  void sendLine(Session& session, const std::string& line);
  // Waits for events for up to timeoutMs; calls onEnded(slot, ok) for each ended session.
  template <typename OnEnded>
  void pump(int timeoutMs, OnEnded onEnded);

  static constexpr int kStallSeconds = 15;

  ServerAddress server_;
  Fd epoll_;
  std::vector<Expectation> script_;
  bool idleAtEnd_ = false;  // idle: stop after the login instead of running the rest
  std::vector<std::unique_ptr<Session>> sessions_;
  Counts counts_;
  std::uint64_t noopTrips_ = 0;
};

}  // namespace vemo::bench
