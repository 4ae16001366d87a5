// StreamSocket: a connected TCP socket (control and data connections) with the
// pending-input buffer from which the control connection's lines are cut, and, once
// startTls() has run, the TLS that every receive and send then goes through.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ftp/tls_stream.h"
#include "platform/socket.h"
#include "platform/socket_address.h"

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

  // The connected socket itself, for the transfer loops' sendfile.
  Socket& socket() { return socket_; }

  // Runs the server side of a TLS handshake on the connection (see TlsStream::accept).
  // Input that arrived in clear before it is dropped: whatever a client sends after
  // asking for TLS and before the handshake cannot be trusted. Empty on success, else
  // why it failed (the connection is then unusable).
  std::string startTls(const TlsContext& context, TlsStream::Role role, int timeoutMs,
                       const std::function<bool()>& keepGoing, const TlsTickets& tickets = {});
  bool isTls() const { return tls_ != nullptr; }
  // The TLS layer; null before startTls() succeeded.
  TlsStream* tls() { return tls_.get(); }
  // Under TLS: sends close_notify, the clean end of the stream (nothing more is sent).
  void closeNotify();
  bool isClosed() const { return !socket_.valid() || !connected_; }
  // The peer's address as text; empty when it cannot be read.
  std::string remoteAddress() const;
  // The local address of the connection (the one the peer reached); empty when unknown.
  std::optional<SocketAddress> localAddress() const;

  // Waits up to `milliseconds` for input (or a hang-up); true when a read would not block.
  bool waitReadable(int milliseconds) const;
  // Lets a receive wait up to about `milliseconds` (never longer; up to 10 ms shorter, so
  // that a wait that changes a little each time costs no system call) before readLine
  // answers kTimedOut. False when the socket refuses a time limit; receives then wait
  // without one.
  bool limitReceiveWait(int milliseconds);
  // Lets a send wait at most about `milliseconds` without progress (as limitReceiveWait
  // rounds); sendBytes then fails. False when the socket refuses a time limit.
  bool limitSendWait(int milliseconds);
  // One recv call into `buffer` (under TLS: one read, waiting as a recv would); its
  // result.
  long receive(char* buffer, std::size_t length);
  // Takes the first complete line out of the pending input, without reading.
  bool takeBufferedLine(std::string& line);
  // A buffered line if there is one; otherwise one recv of up to 1024 bytes and then a
  // line if one is complete.
  LineRead readLine(std::string& line);
  // Sends all `length` bytes (retrying short sends); false on an error or without a
  // handle. Nothing to send is a success.
  bool sendBytes(const char* data, std::size_t length);
  bool sendBytes(const std::string& data) { return sendBytes(data.data(), data.size()); }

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

}  // namespace vemo
