// The ftp-load modes that measure sessions and commands.
#include "session_modes.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session_machine.h"
#include "stopwatch.h"

namespace vemo::bench {

namespace {

// Set from the signal handler and read by SessionMachine::hold through a pointer, so SIGTERM or
// SIGINT ends the hold early.
volatile bool gStopHolding = false;

void onStopSignal(int) {
  gStopHolding = true;
}

}  // namespace

namespace {

// Churn over TLS: each client is a thread of its own that connects, secures the control
// connection (AUTH TLS, the handshake, PBSZ, PROT), logs in, asks PWD and quits, again and
// again (the TLS handshakes make the state machine of the plain churn no gain).
int runTlsChurn(const LoadOptions& options) {
  // The counters are atomic and firstError is locked because every client thread updates them. All
  // threads are joined before these locals go out of scope, which the by-reference capture
  // requires.
  std::atomic<std::uint64_t> completed{0};
  std::atomic<std::uint64_t> failed{0};
  std::mutex errorLock;
  std::string firstError;
  const Stopwatch clock;
  std::vector<std::thread> clients;
  for (int i = 0; i < options.clients; ++i) {
    clients.emplace_back([&] {
      while (clock.seconds() < options.seconds) {
        try {
          ControlConnection control(options.server);
          control.login(options.user, options.password);
          control.expectOk("PWD");
          control.quit();
          // A session that finishes after the deadline is not counted, so the figure covers only
          // the window; failures count at any time.
          if (clock.seconds() < options.seconds) {
            ++completed;
          }
        } catch (const BenchError& failure) {
          ++failed;
          std::lock_guard guard(errorLock);
          if (firstError.empty()) {
            firstError = failure.what();
          }
        }
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  // The rate divides by the asked seconds, not the measured time: 3000 sessions in a 10 s run
  // print sessions_s=300.0.
  std::printf(
      "mode=churn tls=yes clients=%d seconds=%.1f sessions=%llu failed=%llu sessions_s=%.1f\n",
      options.clients, options.seconds, static_cast<unsigned long long>(completed.load()),
      static_cast<unsigned long long>(failed.load()),
      static_cast<double>(completed.load()) / options.seconds);
  if (failed > 0) {
    std::fprintf(stderr, "ftp-load: churn: %llu sessions failed; first: %s\n",
                 static_cast<unsigned long long>(failed.load()), firstError.c_str());
  }
  // Failures alone do not change the exit status; only a run with no completed session returns 1.
  return completed > 0 ? 0 : 1;
}

}  // namespace

// With TLS each client gets a thread of its own; plain control sessions all share one epoll thread
// in SessionMachine.
int runChurn(const LoadOptions& options) {
  if (options.server.tls) {
    return runTlsChurn(options);
  }
  SessionMachine machine(options.server, options.user, options.password);
  const SessionMachine::Counts counts = machine.churn(options.clients, options.seconds);
  std::printf("mode=churn clients=%d seconds=%.1f sessions=%llu failed=%llu sessions_s=%.1f\n",
              options.clients, options.seconds, static_cast<unsigned long long>(counts.completed),
              static_cast<unsigned long long>(counts.failed),
              static_cast<double>(counts.completed) / options.seconds);
  if (counts.failed > 0) {
    std::fprintf(stderr, "ftp-load: churn: %llu sessions failed; first: %s\n",
                 static_cast<unsigned long long>(counts.failed), counts.firstError.c_str());
  }
  return counts.completed > 0 ? 0 : 1;
}

namespace {

// The clock spans both the logins and the NOOP window and is printed as total_seconds. A single
// failed session, at login or during NOOPs, prints no figures and exits 1.
int runNoopMany(const LoadOptions& options) {
  raiseFileLimit();
  SessionMachine machine(options.server, options.user, options.password);
  std::uint64_t trips = 0;
  const Stopwatch clock;
  const SessionMachine::Counts counts =
      machine.noop(options.clients, options.inFlight, options.seconds, &trips);
  const double seconds = clock.seconds();
  if (counts.failed > 0) {
    std::fprintf(stderr, "ftp-load: noop: %llu of %d sessions failed; first: %s\n",
                 static_cast<unsigned long long>(counts.failed), options.clients,
                 counts.firstError.c_str());
    return 1;
  }
  // The window is the asked time; the logins before it are not part of the figure.
  std::printf("mode=noop clients=%d trips=%llu seconds=%.3f rtt_s=%.1f total_seconds=%.1f\n",
              options.clients, static_cast<unsigned long long>(trips), options.seconds,
              static_cast<double>(trips) / options.seconds, seconds);
  return 0;
}

}  // namespace

// More than one client goes to the epoll machine; otherwise one blocking session sends its NOOPs
// one after another.
int runNoop(const LoadOptions& options) {
  if (options.clients > 1) {
    return runNoopMany(options);
  }
  ControlConnection control(options.server);
  control.login(options.user, options.password);
  std::uint64_t trips = 0;
  const Stopwatch clock;
  double seconds = 0;
  do {
    // Checking the clock every 64 trips keeps it out of the loop's cost.
    for (int i = 0; i < 64; ++i) {
      const FtpReply reply = control.command("NOOP");
      if (reply.code != 200) {
        throw BenchError("NOOP: " + reply.lastLine());
      }
    }
    // Trips rise in steps of 64 and the clock is read after each step, so the time may exceed
    // options.seconds. The rate uses the measured time: 6400 trips in 2.0 s give 3200.0.
    trips += 64;
    seconds = clock.seconds();
  } while (seconds < options.seconds);
  control.quit();
  std::printf("mode=noop trips=%llu seconds=%.3f rtt_s=%.1f\n",
              static_cast<unsigned long long>(trips), seconds,
              static_cast<double>(trips) / seconds);
  return 0;
}

int runIdle(const LoadOptions& options) {
  raiseFileLimit();
  // The handlers are installed before the logins, so a stop signal that arrives during login is
  // remembered and ends the hold at once.
  std::signal(SIGTERM, onStopSignal);
  std::signal(SIGINT, onStopSignal);
  SessionMachine machine(options.server, options.user, options.password);
  const Stopwatch clock;
  const SessionMachine::Counts counts = machine.openIdle(options.sessions, options.inFlight, 600);
  std::printf("ready sessions=%llu failed=%llu login_seconds=%.2f\n",
              static_cast<unsigned long long>(counts.completed),
              static_cast<unsigned long long>(counts.failed), clock.seconds());
  // Flushed so that the ready line leaves the process before the hold, even when stdout is a pipe
  // and fully buffered.
  std::fflush(stdout);
  if (counts.failed > 0) {
    std::fprintf(stderr, "ftp-load: idle: %llu sessions failed; first: %s\n",
                 static_cast<unsigned long long>(counts.failed), counts.firstError.c_str());
  }
  const std::uint64_t dropped = machine.hold(options.seconds, &gStopHolding);
  std::printf("released dropped=%llu\n", static_cast<unsigned long long>(dropped));
  // Dropped sessions do not affect the exit status; only login failures do.
  return counts.failed == 0 ? 0 : 1;
}

}  // namespace vemo::bench
