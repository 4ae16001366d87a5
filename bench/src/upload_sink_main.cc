// upload-sink: how fast this machine can take an upload from a loopback TCP peer into a file,
// with either splice() through a pipe or recv() + write() through a buffer, at a chosen block
// size. A child process sends the bytes from memory in 1 MiB send() calls, as ftp-load's stor
// mode does; this process receives them into the file and times from accept to close. The
// file is removed afterwards. Prints one line of name=value figures.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bench_socket.h"
#include "stopwatch.h"

namespace {

using namespace vemo::bench;

// Command-line settings for one run. Every numeric option that main accepts is greater than zero.
struct SinkOptions {
  std::string path;
  std::string method = "recv";       // recv or splice
  std::size_t block = 256 * 1024;    // recv: buffer; splice: pipe size
  std::uint64_t bytes = 1ULL << 30;  // what the sender sends
  int receiveBuffer = 0;             // SO_RCVBUF before listen; 0 keeps the automatic size
  bool fsyncAtEnd = false;
};

// Retries on EINTR and continues after partial writes. A write that returns zero or fails throws.
void writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      throw BenchError(errnoText("write"));
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Receives until the sender closes, writing each recv's bytes in full before the next recv. A 256
// KiB buffer means at most 256 KiB per system call pair.
std::uint64_t receiveByCopy(int socket, int file, std::size_t block) {
  std::vector<char> buffer(block);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw BenchError(errnoText("recv"));
    }
    if (got == 0) {
      return total;
    }
    writeAll(file, buffer.data(), static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
  }
}

// Moves the bytes socket → pipe → file without copying them through a user buffer. Each round
// fills the pipe from the socket, then empties it completely into the file.
std::uint64_t receiveBySplice(int socket, int file, std::size_t pipeBytes) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw BenchError(errnoText("pipe2"));
  }
  const Fd readEnd(ends[0]);
  const Fd writeEnd(ends[1]);
  ::fcntl(writeEnd.get(), F_SETPIPE_SZ, static_cast<int>(pipeBytes));
  // The actual size is read back, since the kernel may round the request or keep the old size.
  // Every later socket splice asks for no more than the pipe can hold.
  const std::size_t capacity = static_cast<std::size_t>(::fcntl(writeEnd.get(), F_GETPIPE_SZ));
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::splice(socket, nullptr, writeEnd.get(), nullptr, capacity, SPLICE_F_MOVE);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw BenchError(errnoText("splice from the socket"));
    }
    if (got == 0) {
      return total;
    }
    std::size_t left = static_cast<std::size_t>(got);
    // The pipe is emptied fully before the next socket splice. It is never left holding data, so
    // that splice can't stall on a full pipe.
    while (left > 0) {
      const ssize_t put = ::splice(readEnd.get(), nullptr, file, nullptr, left, SPLICE_F_MOVE);
      if (put < 0 && errno == EINTR) {
        continue;
      }
      if (put <= 0) {
        throw BenchError(errnoText("splice into the file"));
      }
      left -= static_cast<std::size_t>(put);
    }
    total += static_cast<std::uint64_t>(got);
  }
}

// User and system time of this process so far.
double cpuSeconds() {
  // getrusage gives user and system time as separate seconds and microseconds. The result adds the
  // seconds of both, then the microseconds of both over one million.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int run(const SinkOptions& options) {
  std::uint16_t port = 0;
  // Passing &port lets the listener report the loopback port it bound, which the child then
  // connects to.
  const Fd listener = listenLoopback(&port);
  if (options.receiveBuffer > 0) {
    // Set on the listener so that the accepted socket inherits it before the handshake.
    ::setsockopt(listener.get(), SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer,
                 sizeof options.receiveBuffer);
  }
  // The child is the sender and the parent the receiver, so both share the listener's port without
  // extra setup.
  const pid_t child = ::fork();
  if (child < 0) {
    throw BenchError(errnoText("fork"));
  }
  if (child == 0) {
    try {
      const Fd socket = connectTcp("127.0.0.1", port, 10000);
      // Sends from one 1 MiB block held in memory, the last chunk cut to what remains.
      const std::vector<char> block(1 << 20, 'x');
      std::uint64_t left = options.bytes;
      while (left > 0) {
        const std::size_t chunk =
            left < block.size() ? static_cast<std::size_t>(left) : block.size();
        sendAll(socket.get(), block.data(), chunk);
        left -= chunk;
      }
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "upload-sink: sender: %s\n", failure.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  // Blocks until the child connects. If accept fails, the child is killed and reaped before the
  // error is thrown.
  Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.valid()) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    throw BenchError(errnoText("accept"));
  }
  // The timing starts after accept, so it covers opening the file, receiving, the optional fsync
  // and closing the file.
  const Stopwatch clock;
  const double cpuBefore = cpuSeconds();
  Fd file(::open(options.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) {
    throw BenchError(errnoText(options.path));
  }
  // Any method other than "splice" takes the recv path. main accepts only recv or splice.
  const std::uint64_t received = options.method == "splice"
                                     ? receiveBySplice(connection.get(), file.get(), options.block)
                                     : receiveByCopy(connection.get(), file.get(), options.block);
  if (options.fsyncAtEnd) {
    ::fsync(file.get());
  }
  // The file is closed before the clock is read, so the close is timed.
  file.reset();
  const double seconds = clock.seconds();
  const double cpu = cpuSeconds() - cpuBefore;
  connection.reset();
  int status = 0;
  ::waitpid(child, &status, 0);
  ::unlink(options.path.c_str());
  // The sender's byte count is checked before printing. On success, received equals options.bytes,
  // which parsing keeps above zero, so the per-GiB figure never divides by zero.
  if (received != options.bytes) {
    throw BenchError("received " + std::to_string(received) + " bytes of " +
                     std::to_string(options.bytes));
  }
  // CPU time of the receiving process per GiB: far less moved by other work on the machine
  // than the rate is.
  std::printf("mode=%s block=%zu bytes=%" PRIu64
              " seconds=%.3f mib_s=%.1f cpu_s=%.3f cpu_ms_per_gib=%.0f\n",
              options.method.c_str(), options.block, received, seconds,
              mibPerSecond(received, seconds), cpu,
              cpu * 1000.0 * static_cast<double>(1ULL << 30) / static_cast<double>(received));
  return 0;
}

constexpr const char* kUsage =
    "usage: upload-sink FILE [--method recv|splice] [--block BYTES] [--bytes N]\n"
    "                        [--rcvbuf BYTES] [--fsync]\n"
    "  --block   recv: the buffer of each recv(); splice: the pipe size (default 262144)\n"
    "  --rcvbuf  SO_RCVBUF of the receiving socket (default: the kernel's automatic size)\n"
    "  --fsync   include an fsync() of the file in the time\n";

// Base 10, and the whole text must be digits: "12" passes, while "12k" and "" are refused.
bool toNumber(const char* text, std::uint64_t* value) {
  char* end = nullptr;
  *value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

// The first argument is always the file path. Exit status is 2 for usage errors and 1 for a failed
// run.
int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  SinkOptions options;
  options.path = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    std::uint64_t value = 0;
    if (arg == "--fsync") {
      options.fsyncAtEnd = true;
    } else if (arg == "--method" && i + 1 < argc &&
               (std::string(argv[i + 1]) == "recv" || std::string(argv[i + 1]) == "splice")) {
      options.method = argv[++i];
    } else if ((arg == "--block" || arg == "--bytes" || arg == "--rcvbuf") && i + 1 < argc &&
               toNumber(argv[i + 1], &value) && value > 0) {
      ++i;
      if (arg == "--block") {
        options.block = static_cast<std::size_t>(value);
      } else if (arg == "--bytes") {
        options.bytes = value;
      } else {
        // Narrowed to int for setsockopt.
        options.receiveBuffer = static_cast<int>(value);
      }
    } else {
      std::fprintf(stderr, "upload-sink: bad argument: %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  try {
    return run(options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "upload-sink: %s\n", failure.what());
    return 1;
  }
}
