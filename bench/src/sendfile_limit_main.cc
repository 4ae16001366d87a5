// sendfile-limit: the most this machine can move from a file to a loopback TCP peer. One
// process sends the whole file with sendfile() calls; a child process reads and drops it with
// the same reader that ftp-load uses for downloads. Prints one line of name=value figures.
//
// The sender may ask for a send buffer and a chunk size per call; the reader always keeps the
// kernel's automatic receive buffer, as the FTP client does. With --best the program tries a
// small set of sender settings in turn and reports the fastest, so that the figure is the
// limit of the machine rather than of one choice of settings.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bench_socket.h"
#include "stopwatch.h"

namespace {

using namespace vemo::bench;

struct SenderSettings {
  int sendBuffer = 0;            // SO_SNDBUF asked for; 0 keeps the kernel's automatic size
  std::size_t chunk = 1U << 30;  // bytes per sendfile() call
};

struct Measured {
  std::uint64_t bytes = 0;
  double seconds = 0;
};

void sendWholeFile(int socket, int file, std::uint64_t size, std::size_t chunk) {
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size) {
    const std::uint64_t left = size - static_cast<std::uint64_t>(offset);
    const ssize_t sent = ::sendfile(socket, file, &offset, left < chunk ? left : chunk);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw BenchError(errnoText("sendfile"));
    }
    if (sent == 0) {
      throw BenchError("sendfile: the file ended early");
    }
  }
}

Measured measureOnce(int file, std::uint64_t size, const SenderSettings& settings) {
  std::uint16_t port = 0;
  const Fd listener = listenLoopback(&port);

  // The reader is a process of its own, as an FTP client is: a thread of this process would
  // share its scheduling and memory and change what is measured.
  int results[2];
  if (::pipe(results) != 0) {
    throw BenchError(errnoText("pipe"));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    throw BenchError(errnoText("fork"));
  }
  if (child == 0) {
    ::close(results[0]);
    std::string report;
    try {
      const Fd socket = connectTcp("127.0.0.1", port, 10000);
      report = std::to_string(drainSocket(socket.get()));
    } catch (const std::exception& failure) {
      report = std::string("error ") + failure.what();
    }
    const ssize_t written = ::write(results[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(results[1]);
  const Fd resultPipe(results[0]);
  Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.valid()) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    throw BenchError(errnoText("accept"));
  }
  if (settings.sendBuffer > 0) {
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDBUF, &settings.sendBuffer,
                 sizeof settings.sendBuffer);
  }
  const Stopwatch clock;
  sendWholeFile(connection.get(), file, size, settings.chunk);
  connection.reset();
  char text[512] = {};
  const ssize_t got = ::read(resultPipe.get(), text, sizeof text - 1);
  const double seconds = clock.seconds();
  ::waitpid(child, nullptr, 0);
  const std::string report = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "";
  const std::string readerError = report.rfind("error ", 0) == 0 ? report.substr(6)
                                  : report.empty() ? std::string("the reader reported nothing")
                                                   : std::string();
  if (!readerError.empty()) {
    throw BenchError(readerError);
  }
  const std::uint64_t received = std::stoull(report);
  if (received != size) {
    throw BenchError("the reader got " + std::to_string(received) + " bytes of " +
                     std::to_string(size));
  }
  return {size, seconds};
}

std::string describe(const SenderSettings& settings) {
  return "sndbuf=" + std::to_string(settings.sendBuffer) +
         " chunk=" + std::to_string(settings.chunk);
}

bool toSize(const char* text, std::size_t* value) {
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') {
    return false;
  }
  *value = static_cast<std::size_t>(parsed);
  return true;
}

int run(const std::string& path, const std::vector<SenderSettings>& candidates) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    throw BenchError(errnoText(path));
  }
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  double best = 0;
  const SenderSettings* bestSettings = nullptr;
  std::string tried;
  for (const SenderSettings& settings : candidates) {
    const Measured measured = measureOnce(file.get(), size, settings);
    const double rate = mibPerSecond(measured.bytes, measured.seconds);
    char entry[64];
    std::snprintf(entry, sizeof entry, "%s%.0f", tried.empty() ? "" : ",", rate);
    tried += entry;
    if (rate > best) {
      best = rate;
      bestSettings = &settings;
    }
  }
  std::printf("mode=sendfile bytes=%" PRIu64 " mib_s=%.1f %s tried=%s\n", size, best,
              describe(*bestSettings).c_str(), tried.c_str());
  return 0;
}

constexpr const char* kUsage =
    "usage: sendfile-limit FILE [--best | --sndbuf BYTES --chunk BYTES]\n"
    "  --best    try the kernel's automatic send buffer and 4 MiB, with 2 MiB and whole-file\n"
    "            calls, and report the fastest (default)\n"
    "  --sndbuf  SO_SNDBUF for the sender (0: automatic)\n"
    "  --chunk   bytes per sendfile() call\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  SenderSettings single;
  bool best = true;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    std::size_t value = 0;
    if (arg == "--best") {
      best = true;
    } else if ((arg == "--sndbuf" || arg == "--chunk") && i + 1 < argc &&
               toSize(argv[i + 1], &value)) {
      best = false;
      if (arg == "--sndbuf") {
        single.sendBuffer = static_cast<int>(value);
      } else if (value > 0) {
        single.chunk = value;
      }
      ++i;
    } else {
      std::fprintf(stderr, "sendfile-limit: bad argument: %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  std::vector<SenderSettings> candidates;
  if (best) {
    for (const int buffer : {0, 4 << 20}) {
      for (const std::size_t chunk : {std::size_t{2} << 20, std::size_t{1} << 30}) {
        candidates.push_back({buffer, chunk});
      }
    }
  } else {
    candidates.push_back(single);
  }
  try {
    return run(argv[1], candidates);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "sendfile-limit: %s\n", failure.what());
    return 1;
  }
}
