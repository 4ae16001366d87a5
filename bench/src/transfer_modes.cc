// The ftp-load modes that move file contents.
#include "transfer_modes.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "stopwatch.h"

namespace vemo::bench {

namespace {

constexpr std::size_t kUploadBlock = 1 << 20;

// Reads a TLS data connection until the server ends it; the byte count.
std::uint64_t drainTls(TlsLink& tls) {
  // The buffer is thread_local and static. Each thread that drains gets its own 64 KiB buffer, off
  // the stack, that no other thread writes into.
  static thread_local char buffer[1 << 16];
  std::uint64_t total = 0;
  // A read of zero ends the loop. That is how the server closing the data connection shows up
  // here, and the sum of all earlier reads is the result.
  while (const std::size_t got = tls.read(buffer, sizeof buffer)) {
    total += got;
  }
  return total;
}

// SIZE of a file, if the server answers 213.
std::optional<std::uint64_t> remoteSize(ControlConnection& control, const std::string& path) {
  const FtpReply reply = control.command("SIZE " + path);
  if (reply.code != 213) {
    return std::nullopt;
  }
  // Skips the first four characters of the reply text before parsing the digits. strtoull stops at
  // the first non-digit, so any text after the number is ignored.
  return std::strtoull(reply.text.c_str() + 4, nullptr, 10);
}

}  // namespace

int runRetr(const LoadOptions& options, bool ascii) {
  ControlConnection control(options.server);
  control.login(options.user, options.password);
  control.expectOk("TYPE I");
  const std::optional<std::uint64_t> size = remoteSize(control, options.file);
  if (ascii) {
    control.expectOk("TYPE A");
  }
  Fd data = control.openPassive();
  // The clock starts only after the passive data connection is open. The timed span therefore
  // covers the RETR command, the data, and the final reply.
  const Stopwatch clock;
  control.startTransfer("RETR " + options.file);
  std::uint64_t bytes = 0;
  // When protectData returns null, the data connection is read as a plain socket. Otherwise the
  // transfer is read through TLS on top of the same descriptor.
  if (const std::unique_ptr<TlsLink> tls = control.protectData(data)) {
    bytes = drainTls(*tls);
  } else {
    bytes = drainSocket(data.get());
  }
  // The data connection is closed before waiting for the transfer's final reply on the control
  // connection.
  data.reset();
  control.finishTransfer("RETR");
  // Read after finishTransfer, so the time includes the server's closing reply.
  const double seconds = clock.seconds();
  // Only checked when SIZE gave an answer. A short or long binary download aborts the run instead
  // of printing a rate.
  if (!ascii && size && *size != bytes) {
    throw BenchError("RETR delivered " + std::to_string(bytes) + " bytes of " +
                     std::to_string(*size));
  }
  // Taken before quit, while the control connection is still open. An empty description also drops
  // the tls= field from the output line.
  const std::string tls = control.tlsDescription();
  control.quit();
  std::printf("mode=%s bytes=%" PRIu64 " seconds=%.3f mib_s=%.1f%s%s\n", ascii ? "ascii" : "retr",
              bytes, seconds, mibPerSecond(bytes, seconds),
              tls.empty() ? "" : " tls=", tls.c_str());
  return 0;
}

namespace {

// One client of the parallel download mode, on its own thread.
struct ParallelClient {
  // One entry per completed download, in seconds. runRetrMany pools these across all clients for
  // the slowest, median and fastest figures.
  std::vector<double> seconds;  // each finished download
  // Summed over every download this client finished.
  std::uint64_t bytes = 0;
  double endedAt = 0;  // since the start signal, when its last download ended
  // Empty unless a BenchError ended this client, at login or during a download. Any non-empty
  // value counts the client as failed.
  std::string error;
};

// Opens the gate for every waiting client at once.
class StartGate {
 public:
  // The predicate makes the wait return at once if open ran first, and makes it ignore spurious
  // wakeups.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  // The flag is set under the mutex so a waiter can't miss it between checking and sleeping.
  // Notifying after the lock is released avoids waking threads straight into a held mutex.
  void open() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Logins of the parallel download mode under way at once: servers with a short listen
// backlog would otherwise drop handshakes and leave them to SYN retries, seconds apart.
constexpr std::ptrdiff_t kParallelLoginsInFlight = 32;

// Logs in under the shared semaphore, reports ready, then blocks on the gate. It then repeats RETR
// until the shared clock passes options.seconds. Because the main thread restarts the clock before
// opening the gate, and the gate's mutex orders the two, every reading here measures time since
// the start signal.
void runParallelClient(const LoadOptions& options, std::counting_semaphore<>& logins,
                       std::atomic<int>& ready, StartGate& gate, const Stopwatch& clock,
                       ParallelClient& client) {
  std::unique_ptr<ControlConnection> control;
  try {
    // Taken before the connection is made. With the semaphore at kParallelLoginsInFlight, at most
    // 32 connect-and-login sequences run at once.
    logins.acquire();
    try {
      control = std::make_unique<ControlConnection>(options.server);
      control->login(options.user, options.password);
      control->expectOk("TYPE I");
    } catch (...) {
      logins.release();
      throw;
    }
    logins.release();
  } catch (const BenchError& failure) {
    client.error = failure.what();
  }
  // Counted even when login failed. Otherwise runRetrMany's ready loop would never reach
  // options.clients.
  ready.fetch_add(1);
  gate.wait();
  // A client whose login failed still waits for the gate, then leaves without downloading.
  if (!control) {
    return;
  }
  try {
    // do-while runs at least one download, even when options.seconds is zero.
    do {
      const Stopwatch one;
      Fd data = control->openPassive();
      control->startTransfer("RETR " + options.file);
      client.bytes += drainSocket(data.get());
      data.reset();
      control->finishTransfer("RETR");
      client.seconds.push_back(one.seconds());
      client.endedAt = clock.seconds();
    } while (clock.seconds() < options.seconds);
    control->quit();
  } catch (const BenchError& failure) {
    client.error = failure.what();
  }
}

// Takes the vector by value, so sorting does not reorder the caller's times. It picks the element
// nearest to share of the way through the sorted list.
double percentile(std::vector<double> values, double share) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  // Rounds to the nearest index. With 4 values and share 0.5, 0.5 × 3 + 0.5 = 2.0 picks values[2];
  // with share 0, index 0 is the smallest. The min clamps the index for a share above 1.
  const std::size_t index =
      static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int runRetrMany(const LoadOptions& options) {
  // Each client is held by unique_ptr, so the object each thread refers to keeps its address while
  // the vector grows.
  std::vector<std::unique_ptr<ParallelClient>> clients;
  for (int i = 0; i < options.clients; ++i) {
    clients.push_back(std::make_unique<ParallelClient>());
  }
  std::counting_semaphore<> logins(kParallelLoginsInFlight);
  std::atomic<int> ready{0};
  StartGate gate;
  Stopwatch clock;
  std::vector<std::thread> threads;
  for (auto& client : clients) {
    threads.emplace_back(runParallelClient, std::cref(options), std::ref(logins), std::ref(ready),
                         std::ref(gate), std::cref(clock), std::ref(*client));
  }
  // Polls every 5 ms until every thread, including those whose login failed, has passed the ready
  // count.
  while (ready.load() < options.clients) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Login time is read before the restart. The transfer figures then start from zero at the moment
  // the gate opens.
  const double loginSeconds = clock.seconds();
  clock.restart();
  gate.open();
  for (auto& thread : threads) {
    thread.join();
  }
  std::uint64_t bytes = 0;
  double wall = 0;
  std::vector<double> times;
  int failed = 0;
  std::string firstError;
  for (const auto& client : clients) {
    bytes += client->bytes;
    // The run's wall time is the latest moment any client finished a download, measured from the
    // start signal.
    wall = std::max(wall, client->endedAt);
    times.insert(times.end(), client->seconds.begin(), client->seconds.end());
    if (!client->error.empty()) {
      ++failed;
      if (firstError.empty()) {
        firstError = client->error;
      }
    }
  }
  const double slowest = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
  std::printf("mode=retr clients=%d downloads=%zu failed=%d bytes=%" PRIu64
              " seconds=%.3f mib_s=%.1f slowest_s=%.3f median_s=%.3f fastest_s=%.3f"
              " login_seconds=%.2f\n",
              options.clients, times.size(), failed, bytes, wall, mibPerSecond(bytes, wall),
              slowest, percentile(times, 0.5), percentile(times, 0.0), loginSeconds);
  // Figures are still printed when clients failed, but the exit status is 1 and the first error
  // goes to stderr.
  if (failed > 0) {
    std::fprintf(stderr, "ftp-load: retr: %d of %d clients failed; first: %s\n", failed,
                 options.clients, firstError.c_str());
    return 1;
  }
  return 0;
}

int runStor(const LoadOptions& options) {
  ControlConnection control(options.server);
  control.login(options.user, options.password);
  control.expectOk("TYPE I");
  // One block of 'x' is reused for every write, so no file contents are read from disk during the
  // upload.
  const std::vector<char> block(kUploadBlock, 'x');
  Fd data = control.openPassive();
  const Stopwatch clock;
  control.startTransfer("STOR " + options.file);
  // The data link gets TLS, if any, only after STOR has been sent.
  const std::unique_ptr<TlsLink> tls = control.protectData(data);
  std::uint64_t left = options.bytes;
  while (left > 0) {
    // The last chunk may be shorter than a block. For example, 3,000,000 bytes go out as
    // 1,048,576, 1,048,576 and then 902,848.
    const std::size_t chunk = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    if (tls) {
      tls->writeAll(block.data(), chunk);
    } else {
      sendAll(data.get(), block.data(), chunk);
    }
    left -= chunk;
  }
  if (tls) {
    // The TLS session is ended before the socket is released.
    tls->close();
  }
  data.reset();
  control.finishTransfer("STOR");
  // Read before the SIZE check, so that round trip is not part of the timed span.
  const double seconds = clock.seconds();
  const std::optional<std::uint64_t> size = remoteSize(control, options.file);
  if (size && *size != options.bytes) {
    throw BenchError("STOR stored " + std::to_string(*size) + " bytes of " +
                     std::to_string(options.bytes));
  }
  // DELE runs only after the size check passed. A mismatch throws first and leaves the file on the
  // server.
  if (options.deleteAfter) {
    control.expectOk("DELE " + options.file);
  }
  control.quit();
  std::printf("mode=stor bytes=%" PRIu64 " seconds=%.3f mib_s=%.1f\n", options.bytes, seconds,
              mibPerSecond(options.bytes, seconds));
  return 0;
}

namespace {

// One paced download of the rate mode, on its own thread.
struct RateDownload {
  // Bytes received so far, through the counter handed to the drain. runRate samples this while the
  // thread runs.
  std::atomic<std::uint64_t> bytes{0};
  // Set once RETR has been sent, and also on failure.
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};  // the data connection closed (or failed) by itself
  // The data descriptor while a drain may be using it, else -1. runRate shuts this down to unblock
  // the drain when the window closes.
  std::atomic<int> dataFd{-1};
  // Written by this thread only. runRate reads it after seeing ended, and the message ends the
  // run.
  std::string error;
};

void runRateDownload(const LoadOptions& options, const std::atomic<bool>& stop,
                     RateDownload& download) {
  try {
    ControlConnection control(options.server);
    control.login(options.user, options.password);
    control.expectOk("TYPE I");
    Fd data = control.openPassive();
    // Published before RETR, so finish can shut the socket down at any point of the transfer.
    download.dataFd = data.get();
    control.startTransfer("RETR " + options.file);
    download.started = true;
    DrainOptions drain;
    drain.stop = &stop;
    drain.counter = &download.bytes;
    drainSocket(data.get(), drain);
    // If the drain returned while stop was still false, the server ended the data connection on
    // its own inside the window.
    if (!stop) {
      download.ended = true;
    }
    // Cleared before the Fd closes at scope end, so finish stops seeing this descriptor once the
    // drain is over.
    download.dataFd = -1;
    // The control connection just closes: the server sees an aborted transfer.
  } catch (const BenchError& failure) {
    download.error = failure.what();
    // A failure marks the download ended, so firstError reports its message.
    download.ended = true;
    download.started = true;
  }
}

// Relaxed loads of each counter in turn. The sum is not one instant's snapshot, but it is close
// enough for a rate over seconds.
std::uint64_t sumBytes(const std::vector<std::unique_ptr<RateDownload>>& downloads) {
  std::uint64_t sum = 0;
  for (const auto& download : downloads) {
    sum += download->bytes.load(std::memory_order_relaxed);
  }
  return sum;
}

}  // namespace

// Starts options.parallel downloads, spaced by the stagger. It waits until each has received
// bytes, lets the warmup pass, then measures total and per-download bytes over options.seconds.
// Afterwards it stops every thread and reports KiB/s, or throws if any download ended early.
int runRate(const LoadOptions& options) {
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<RateDownload>> downloads;
  std::vector<std::thread> threads;
  for (int i = 0; i < options.parallel; ++i) {
    downloads.push_back(std::make_unique<RateDownload>());
  }
  for (auto& download : downloads) {
    // No sleep before the first thread.
    if (!threads.empty() && options.stagger > 0) {
      // Each later download finds the others running: who started first must not matter.
      std::this_thread::sleep_for(std::chrono::duration<double>(options.stagger));
    }
    threads.emplace_back(runRateDownload, std::cref(options), std::cref(stop), std::ref(*download));
  }
  // Sets stop, then shuts down each live data socket so a drain blocked in a read returns, then
  // joins. It runs before any throw, because destroying a joinable std::thread would terminate the
  // program.
  auto finish = [&] {
    stop = true;
    for (auto& download : downloads) {
      const int fd = download->dataFd.load();
      if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
      }
    }
    for (auto& thread : threads) {
      thread.join();
    }
  };
  // The first download that ended gives the error. With no message of its own, it ended cleanly,
  // which means the file ran out before the window did.
  auto firstError = [&]() -> std::string {
    for (const auto& download : downloads) {
      if (download->ended) {
        return download->error.empty() ? "a download ended inside the window (file too small)"
                                       : download->error;
      }
    }
    return {};
  };

  const Stopwatch clock;
  bool allStarted = false;
  // Waits up to 60 s for every download both to have started and to have counted at least one
  // byte.
  while (!allStarted && clock.seconds() < 60) {
    allStarted = true;
    for (const auto& download : downloads) {
      allStarted = allStarted && download->started && download->bytes > 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(options.warmup));
  const std::uint64_t before = sumBytes(downloads);
  // Per-download byte counts at the window start; after the window they are replaced by each
  // download's difference.
  std::vector<std::uint64_t> each;
  for (const auto& download : downloads) {
    each.push_back(download->bytes);
  }
  const Stopwatch window;
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  const std::uint64_t after = sumBytes(downloads);
  const double seconds = window.seconds();
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    each[i] = downloads[i]->bytes - each[i];
  }
  // An error found during the window is only recorded here. finish still joins every thread before
  // the throw.
  const std::string error = allStarted ? firstError() : "downloads did not start within 60 s";
  finish();
  if (!error.empty()) {
    throw BenchError(error);
  }
  // For example, 2,097,152 bytes over a 2.0 s window prints kib_s=1024.0.
  std::printf("mode=rate parallel=%d seconds=%.3f kib_s=%.1f each_kib_s=", options.parallel,
              seconds, static_cast<double>(after - before) / 1024.0 / seconds);
  for (std::size_t i = 0; i < each.size(); ++i) {
    std::printf("%s%.1f", i == 0 ? "" : ",", static_cast<double>(each[i]) / 1024.0 / seconds);
  }
  std::printf("\n");
  return 0;
}

}  // namespace vemo::bench
