// Socket helpers for the benchmark programs: an owning descriptor, loopback connect and
// listen, and the plain "read everything and drop it" reader that both programs share so
// that the physical limit and the FTP downloads are read the same way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vemo::bench {

// A failure the programs report as one clean line and exit status 1.
class BenchError : public std::runtime_error {
 public:
  explicit BenchError(const std::string& what) : std::runtime_error(what) {}
};

// Owns one file descriptor; closes it when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// "what: strerror(errno)".
std::string errnoText(const std::string& what);

// Blocking TCP connect to an IPv4 address; throws BenchError on failure or after timeoutMs.
Fd connectTcp(const std::string& host, std::uint16_t port, int timeoutMs);

// Starts a non-blocking connect; the caller waits for writability and checks connectResult.
Fd startConnect(const std::string& host, std::uint16_t port);
// 0 when the pending connect succeeded, else the errno value.
int connectResult(int fd);

// A listening socket on 127.0.0.1 with a kernel-chosen port.
Fd listenLoopback(std::uint16_t* port);

void setNonBlocking(int fd);
void setNoDelay(int fd);

// Sends all bytes (blocking socket); throws on failure.
void sendAll(int fd, const char* data, std::size_t size);

// Reads until the peer closes and drops the data; returns the byte count. With a stop flag
// the read ends early once *stop is true (the thread that sets it shuts the socket down to
// wake the reader). Adds to *counter as it goes when one is given, so that another thread
// can sample the progress.
struct DrainOptions {
  const std::atomic<bool>* stop = nullptr;
  std::atomic<std::uint64_t>* counter = nullptr;
};
std::uint64_t drainSocket(int fd, const DrainOptions& options = {});

// Raises the open-file limit to the hard limit (the idle mode holds many sessions).
void raiseFileLimit();

// IPv4 address text of a socket's peer.
std::string peerAddress(int fd);

}  // namespace vemo::bench
