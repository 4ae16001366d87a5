// TlsStream: handshake, locked reads and writes, kernel-TLS sendfile, close.
#include "net/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/pipe_signal.h"

namespace vemo {
namespace {

constexpr std::size_t kSessionTokenBytes = 32;
constexpr int kHandshakeSliceMs = 100;
// A write that the library says needs a read first (which without renegotiation does
// not happen) looks again after this long instead of spinning.
constexpr int kWriteNeedsReadWaitMs = 100;

// The result of one call and what SSL_get_error makes of it, read under the lock: the
// error queue and the SSL object's last result belong together.
struct CallResult {
  bool ok = false;
  int error = SSL_ERROR_NONE;
  int systemError = 0;
};

template <typename Call>
CallResult callLocked(std::mutex& lock, SSL* ssl, Call call) {
  std::lock_guard guard(lock);
  ERR_clear_error();
  errno = 0;
  const int result = call();
  CallResult outcome;
  outcome.ok = result > 0;
  if (!outcome.ok) {
    outcome.systemError = errno;
    outcome.error = SSL_get_error(ssl, result);
    ERR_clear_error();
  }
  return outcome;
}

}  // namespace

net::Result<std::unique_ptr<TlsStream>> TlsStream::accept(const TlsContext& context, Socket& socket,
                                                          Role role, int timeoutMs,
                                                          const std::function<bool()>& keepGoing,
                                                          const TlsTickets& tickets) {
  SslPtr ssl = context.newConnection();
  if (!ssl || !socket.setNonBlocking(true).ok() ||
      SSL_set_fd(ssl.get(), socket.descriptor()) != 1) {
    return net::Status::failure(EPROTO, takeTlsError("cannot set up TLS on the connection"));
  }
  auto stream = std::make_unique<TlsStream>(std::move(ssl), socket, role, tickets);
  if (net::Status done = stream->handshake(timeoutMs, keepGoing); !done.ok()) {
    return done;
  }
  return stream;
}

TlsStream::TlsStream(SslPtr ssl, Socket& socket, Role role, const TlsTickets& tickets)
    : ssl_(std::move(ssl)), socket_(socket), role_(role) {
  SSL* ssl_object = ssl_.get();
  stamp_.token = tickets.token;
  if (role_ == Role::kControl) {
    if (stamp_.token.empty()) {
      stamp_.token = newSessionToken();
    }
  } else {
    // A client that closes an upload without close_notify ends it as a plain FTP client
    // does, by closing the connection.
    SSL_set_options(ssl_object, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Fewer, larger reads from the socket for bulk transfers.
    SSL_set_read_ahead(ssl_object, 1);
    // TLS 1.3 clients use a session once: the tickets handed out here are what they
    // resume for the next data connection.
    SSL_set_num_tickets(ssl_object, static_cast<std::size_t>(std::max(tickets.count, 0)));
    if (kernelTlsAvailable()) {
      SSL_set_options(ssl_object, SSL_OP_ENABLE_KTLS);
    }
  }
  SSL_set_ex_data(ssl_object, kSessionTokenSlot, &stamp_);
}

TlsStream::~TlsStream() {
  if (handshakeDone_) {
    SSL_set_shutdown(ssl_.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  }
}

net::Status TlsStream::handshake(int timeoutMs, const std::function<bool()>& keepGoing) {
  const PipeSignalGuard quiet;
  const std::uint64_t deadline = monotonicMilliseconds() + static_cast<std::uint64_t>(timeoutMs);
  SSL* ssl = ssl_.get();
  for (;;) {
    const CallResult call = callLocked(lock_, ssl, [ssl] { return SSL_accept(ssl); });
    if (call.ok) {
      break;
    }
    if (call.error != SSL_ERROR_WANT_READ && call.error != SSL_ERROR_WANT_WRITE) {
      closed_ = true;
      if (call.error == SSL_ERROR_SYSCALL || call.error == SSL_ERROR_ZERO_RETURN) {
        return net::Status::failure(call.systemError != 0 ? call.systemError : ECONNRESET,
                                    "the client closed the connection during the TLS handshake");
      }
      return net::Status::failure(EPROTO,
                                  "TLS handshake failed: " + takeTlsError("protocol error"));
    }
    const std::uint64_t now = monotonicMilliseconds();
    if (now >= deadline) {
      closed_ = true;
      return net::Status::failure(ETIMEDOUT, "the TLS handshake took too long");
    }
    if (!keepGoing()) {
      closed_ = true;
      return net::Status::failure(ECANCELED, "stopped");
    }
    waitFor(call.error,
            static_cast<int>(std::min<std::uint64_t>(deadline - now, kHandshakeSliceMs)));
  }
  std::lock_guard guard(lock_);
  handshakeDone_ = true;
  SSL_SESSION* session = SSL_get_session(ssl);
  if (session != nullptr && SSL_session_reused(ssl) == 1 && !stamp_.resumedRead) {
    // No ticket was sealed (TLS 1.2): the session is the resumed one as it was.
    stamp_.resumedToken = ticketToken(session);
    stamp_.resumedRead = true;
  }
  if (session != nullptr && !stamp_.token.empty() && ticketToken(session).empty()) {
    // A TLS 1.2 client without tickets resumes by session id from the cache; the cached
    // session must carry the token too.
    SSL_SESSION_set1_ticket_appdata(session, stamp_.token.data(), stamp_.token.size());
  }
  return {};
}

net::Status TlsStream::waitFor(int sslError, int waitMs) {
  if (sslError == SSL_ERROR_WANT_WRITE) {
    return socket_.waitWritable(waitMs);
  }
  return socket_.waitReadable(waitMs);
}

net::Result<std::size_t> TlsStream::receive(char* buffer, std::size_t length, int waitMs) {
  const bool limited = waitMs >= 0;
  const std::uint64_t deadline =
      limited ? monotonicMilliseconds() + static_cast<std::uint64_t>(waitMs) : 0;
  SSL* ssl = ssl_.get();
  for (;;) {
    std::size_t received = 0;
    const CallResult call =
        callLocked(lock_, ssl, [&] { return SSL_read_ex(ssl, buffer, length, &received); });
    if (call.ok) {
      // Records the read-ahead already holds go out with this call: an upload then moves
      // in blocks of the caller's size instead of one record (16 KiB) at a time.
      std::lock_guard guard(lock_);
      while (received < length && SSL_has_pending(ssl) == 1) {
        std::size_t more = 0;
        ERR_clear_error();
        if (SSL_read_ex(ssl, buffer + received, length - received, &more) != 1) {
          ERR_clear_error();  // the next call meets the same state and reports it
          break;
        }
        received += more;
      }
      return received;
    }
    switch (call.error) {
      case SSL_ERROR_ZERO_RETURN:
        return std::size_t{0};
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE: {
        int wait = -1;
        if (limited) {
          const std::uint64_t now = monotonicMilliseconds();
          if (now >= deadline) {
            return net::Status::failure(EAGAIN);
          }
          wait = static_cast<int>(deadline - now);
        }
        waitFor(call.error, wait);  // the read is simply tried again
        continue;
      }
      case SSL_ERROR_SYSCALL:
        if (call.systemError == 0) {
          return std::size_t{0};  // the connection ended without close_notify
        }
        return net::Status::failure(call.systemError);
      default:
        return net::Status::failure(EPROTO);
    }
  }
}

net::Status TlsStream::sendAll(const char* data, std::size_t length, int waitMs) {
  if (length == 0) {
    return {};
  }
  const PipeSignalGuard quiet;
  SSL* ssl = ssl_.get();
  for (;;) {
    if (closed_) {
      return net::Status::failure(EPIPE);
    }
    std::size_t written = 0;
    // Without partial writes a call succeeds only when everything is out; a call that
    // could not finish is repeated with the same bytes.
    const CallResult call =
        callLocked(lock_, ssl, [&] { return SSL_write_ex(ssl, data, length, &written); });
    if (call.ok) {
      return {};
    }
    if (call.error == SSL_ERROR_WANT_WRITE) {
      if (!socket_.waitWritable(waitMs).ok()) {
        closed_ = true;  // a record is half out: the stream cannot go on
        return net::Status::failure(EAGAIN);
      }
    } else if (call.error == SSL_ERROR_WANT_READ) {
      socket_.waitReadable(kWriteNeedsReadWaitMs);
    } else {
      closed_ = true;  // the stream is broken: no close_notify either
      return net::Status::failure(call.error == SSL_ERROR_SYSCALL ? call.systemError : EPROTO);
    }
  }
}

net::Result<std::size_t> TlsStream::sendFile(int fileHandle, std::uint64_t& offset,
                                             std::size_t count, int waitMs) {
  const PipeSignalGuard quiet;
  SSL* ssl = ssl_.get();
  for (;;) {
    ossl_ssize_t sent = 0;
    const CallResult call = callLocked(lock_, ssl, [&] {
      sent = SSL_sendfile(ssl, fileHandle, static_cast<off_t>(offset), count, 0);
      return sent >= 0 ? 1 : -1;
    });
    if (call.ok) {
      offset += static_cast<std::uint64_t>(sent);
      return static_cast<std::size_t>(sent);
    }
    if (call.error == SSL_ERROR_WANT_WRITE) {
      if (!socket_.waitWritable(waitMs).ok()) {
        return net::Status::failure(EAGAIN);
      }
      continue;
    }
    return net::Status::failure(call.systemError != 0 ? call.systemError : EPROTO);
  }
}

bool TlsStream::kernelSend() {
  std::lock_guard guard(lock_);
  return BIO_get_ktls_send(SSL_get_wbio(ssl_.get()));
}

bool TlsStream::hasPending() {
  std::lock_guard guard(lock_);
  return SSL_has_pending(ssl_.get()) == 1;
}

void TlsStream::closeNotify() {
  const PipeSignalGuard quiet;
  std::lock_guard guard(lock_);
  if (closed_.exchange(true)) {
    return;
  }
  ERR_clear_error();
  SSL_shutdown(ssl_.get());  // one try: a full send buffer is not waited for
  ERR_clear_error();
}

std::string TlsStream::newSessionToken() {
  std::string token(kSessionTokenBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(token.data()), static_cast<int>(token.size())) !=
      1) {
    token.clear();
  }
  return token;
}

void TlsStream::offerSessionTicket() {
  std::lock_guard guard(lock_);
  if (!closed_ && SSL_version(ssl_.get()) >= TLS1_3_VERSION) {
    SSL_new_session_ticket(ssl_.get());
    ERR_clear_error();
  }
}

std::vector<std::string> TlsStream::ownTokens() const {
  std::vector<std::string> tokens;
  if (!stamp_.token.empty()) {
    tokens.push_back(stamp_.token);
  }
  if (!stamp_.resumedToken.empty() && stamp_.resumedToken != stamp_.token) {
    tokens.push_back(stamp_.resumedToken);
  }
  return tokens;
}

std::string TlsStream::version() {
  std::lock_guard guard(lock_);
  return SSL_get_version(ssl_.get());
}

std::string TlsStream::description() {
  std::lock_guard guard(lock_);
  return std::string(SSL_get_version(ssl_.get())) + " " +
         SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_.get()));
}

}  // namespace vemo
