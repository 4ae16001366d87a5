// sendfile-limit: the most this machine can move from a file to a loopback TCP peer. One
// thread sends the whole file with plain sendfile() calls; another reads and drops it with
// the same reader that ftp-load uses for downloads. Prints one line of name=value figures.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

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

  std::uint64_t received = 0;
  std::string readerError;
  std::thread reader([&] {
    try {
      const Fd socket = connectTcp("127.0.0.1", port, 10000);
      received = drainSocket(socket.get());
    } catch (const std::exception& failure) {
      readerError = failure.what();
    }
  });
  Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.valid()) {
    reader.join();
    throw BenchError(errnoText("accept"));
  }
  const Stopwatch clock;
  sendWholeFile(connection.get(), file.get(), size);
  connection.reset();
  reader.join();
  const double seconds = clock.seconds();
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
