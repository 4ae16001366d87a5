// StreamSocket: a connected TCP socket (control and data connections) with the
// pending-input buffer from which the control connection's lines are cut, and, once
// startTls() has run, the TLS that every receive and send then goes through.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "net/result.h"
#include "net/socket.h"
#include "net/socket_address.h"
#include "net/tls_stream.h"

namespace vemo {

class StreamSocket {
 public:
  // A command line may not reach this many bytes without its LF.
  static constexpr std::size_t kMaxLineBytes = 4096;

  enum class LineRead {
    kLine,      // a complete line (LF included) was handed out
    kPartial,   // no complete line yet; the bytes stay buffered
    kClosed,    // the peer has gone (or the receive failed)
    kTooLong,   // kMaxLineBytes bytes arrived without a LF
    kTimedOut,  // nothing arrived within the receive wait (see limitReceiveWait)
  };

  StreamSocket() = default;
  explicit StreamSocket(Socket socket) { attach(std::move(socket)); }
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Ends a held socket (with close_notify under TLS), shuts it down and closes it, then
  // takes `socket` (an empty one for none).
  void attach(Socket socket);
  // Shuts the socket down in both directions without closing it, so that a thread
  // blocked in poll/recv/send on it returns; the socket stays open until attach.
  void shutdownBoth();

  // The connected socket itself (its byte counts for the transfer watch).
  Socket& socket() { return socket_; }

  // Runs the server side of a TLS handshake on the connection (see TlsStream::accept).
  // Input that arrived in clear before it is dropped: whatever a client sends after
  // asking for TLS and before the handshake cannot be trusted. A failure's message says
  // why it failed (the connection is then unusable).
  net::Status startTls(const TlsContext& context, TlsStream::Role role, int timeoutMs,
                       const std::function<bool()>& keepGoing, const TlsTickets& tickets = {});
  bool isTls() const { return tls_ != nullptr; }
  // The TLS layer; null before startTls() succeeded.
  TlsStream* tls() { return tls_.get(); }
  // Under TLS: sends close_notify, the clean end of the stream (nothing more is sent).
  void closeNotify();
  bool isClosed() const { return !socket_.valid() || !connected_; }
  // The peer's address as text; empty when it cannot be read.
  std::string remoteAddress() const;
  // The local address of the connection (the one the peer reached).
  net::Result<SocketAddress> localAddress() const;

  // Waits up to `milliseconds` for input (or a hang-up): success when a read would not
  // block, EAGAIN when the time ran out.
  net::Status waitReadable(int milliseconds) const;
  // Lets a receive wait up to about `milliseconds` (never longer; up to 10 ms shorter, so
  // that a wait that changes a little each time costs no system call) before readLine
  // answers kTimedOut. A failure when the socket refuses a time limit; receives then wait
  // without one.
  net::Status limitReceiveWait(int milliseconds);
  // Lets a send wait at most about `milliseconds` without progress (as limitReceiveWait
  // rounds); sendBytes then fails with EAGAIN. A failure when the socket refuses a time
  // limit.
  net::Status limitSendWait(int milliseconds);
  // One recv call into `buffer` (again when a signal cut it short; under TLS: one read,
  // waiting as a recv would): the count, 0 at the end of the stream; EAGAIN when the
  // receive wait ran out.
  net::Result<std::size_t> receive(char* buffer, std::size_t length);
  // Takes the first complete line out of the pending input, without reading.
  bool takeBufferedLine(std::string& line);
  // A buffered line if there is one; otherwise one recv of up to 1024 bytes and then a
  // line if one is complete.
  LineRead readLine(std::string& line);
  // Sends all `length` bytes (retrying short sends); EAGAIN when the send wait ran out.
  // Nothing to send is a success.
  net::Status sendBytes(const char* data, std::size_t length);
  net::Status sendBytes(const std::string& data) { return sendBytes(data.data(), data.size()); }
  // One sendfile() of up to `count` bytes of `fileHandle` from `offset` (advanced by what
  // was sent): straight into the socket, or under TLS through kernel TLS (only when
  // tls()->kernelSend()). The count, 0 at the end of the file; EAGAIN when the send wait
  // ran out; see fileSendUnsupported for the failures that ask for read and send instead.
  net::Result<std::size_t> sendFile(int fileHandle, std::uint64_t& offset, std::size_t count);

  const std::string& pendingInput() const { return pendingInput_; }
  // How long a send may wait without progress, as limitSendWait set it; -1: no limit.
  int sendWaitLimit() const {
    const int limit = sendWaitMs_.load(std::memory_order_relaxed);
    return limit > 0 ? limit : -1;
  }

 private:
  Socket socket_;
  bool connected_ = false;
  // The time limits set on the socket (0: none). Atomic: the session thread sets them
  // while a data thread may be sending a reply.
  std::atomic<int> receiveWaitMs_{0};
  std::atomic<int> sendWaitMs_{0};
  std::string pendingInput_;
  std::unique_ptr<TlsStream> tls_;  // refers to socket_: goes before it
};

// True for a failure of StreamSocket::sendFile that says the file cannot be sent this way
// (a file system or socket without sendfile): the caller reads and sends it instead.
bool fileSendUnsupported(const net::Status& failure);

}  // namespace vemo
