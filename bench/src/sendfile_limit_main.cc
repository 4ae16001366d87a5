// sendfile-limit: the most this machine can move from a file to a loopback TCP peer. One
// process sends the whole file with plain sendfile() calls; a child process reads and drops
// it with the same reader that ftp-load uses for downloads. Prints one line of name=value figures.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "bench_socket.h"
#include "stopwatch.h"

namespace {

using namespace vemo::bench;

void sendWholeFile(int socket, int file, std::uint64_t size) {
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size) {
    const std::uint64_t left = size - static_cast<std::uint64_t>(offset);
    const ssize_t sent = ::sendfile(socket, file, &offset, left < (1U << 30) ? left : (1U << 30));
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

int run(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    throw BenchError(errnoText(path));
  }
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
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
  const Stopwatch clock;
  sendWholeFile(connection.get(), file.get(), size);
  connection.reset();
  char text[512] = {};
  const ssize_t got = ::read(resultPipe.get(), text, sizeof text - 1);
  const double seconds = clock.seconds();
  ::waitpid(child, nullptr, 0);
  const std::string report = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "";
  const std::string readerError = report.rfind("error ", 0) == 0 ? report.substr(6)
                                  : report.empty() ? std::string("the reader reported nothing")
                                                   : std::string();
  const std::uint64_t received = readerError.empty() ? std::stoull(report) : 0;
  if (!readerError.empty()) {
    throw BenchError(readerError);
  }
  if (received != size) {
    throw BenchError("the reader got " + std::to_string(received) + " bytes of " +
                     std::to_string(size));
  }
  std::printf("mode=sendfile bytes=%" PRIu64 " seconds=%.3f mib_s=%.1f\n", size, seconds,
              mibPerSecond(size, seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(stderr, "usage: sendfile-limit FILE\n");
    return 2;
  }
  try {
    return run(argv[1]);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "sendfile-limit: %s\n", failure.what());
    return 1;
  }
}
