// TlsContext: the server side of TLS as one configured OpenSSL context: the certificate
// and its key, TLS 1.2 and 1.3 only with the library's default ciphers, no
// renegotiation, a session cache and session tickets that data connections resume, and
// kernel TLS where the kernel offers it. Made at each server start and shared, read
// only, by every connection that began under it.
#pragma once

#include <openssl/types.h>

typedef struct ssl_session_st SSL_SESSION;  // as <openssl/ssl.h> declares it

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "net/result.h"

namespace vemo {

struct SslDeleter {
  void operator()(SSL* ssl) const;
};
struct SslContextDeleter {
  void operator()(SSL_CTX* context) const;
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextDeleter>;

// The ex-data slot of an SSL object that points at its TicketStamp.
inline constexpr int kSessionTokenSlot = 0;

// What the session tickets of one connection carry, and what the session it resumed
// carried. The token is a control connection's random session token: its own tickets
// carry it, and so do the tickets its data connections hand out, so that every session
// the client gets on that control connection is recognised as its own later.
struct TicketStamp {
  std::string token;         // stamped into each ticket this connection hands out
  std::string resumedToken;  // the resumed session's token, read before any stamping
  bool resumedRead = false;
};

class TlsContext {
  struct Made {  // only load() makes contexts
    explicit Made() = default;
  };

 public:
  // How long a TLS session stays resumable: a data connection may come hours after the
  // control connection's handshake.
  static constexpr long kSessionLifetimeSeconds = 24 * 60 * 60;

  // The context for a PEM certificate chain file and the PEM key file that goes with
  // it; a failure (its message says why) when either cannot be read or they do not
  // match.
  static net::Result<std::shared_ptr<TlsContext>> load(const std::string& certificateFile,
                                                       const std::string& keyFile);

  TlsContext(Made, SslContextPtr context, std::int64_t notAfter)
      : context_(std::move(context)), notAfter_(notAfter) {}
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // A new server-side connection object; null when the library refuses one.
  SslPtr newConnection() const;

  // True the first time a download under TLS reports the send path it took (`kernel`:
  // kernel TLS and sendfile, else encryption into a buffer and a write), so that the
  // log names each path once per server start.
  bool firstDownloadOn(bool kernel) const;

  // When the certificate stops being valid, in seconds since 1970 (UTC); 0 when unknown.
  std::int64_t notAfter() const { return notAfter_; }

 private:
  SslContextPtr context_;
  std::int64_t notAfter_ = 0;
  mutable std::atomic<bool> kernelPathSeen_{false};
  mutable std::atomic<bool> bufferPathSeen_{false};
};

// What to tell the administrator about a certificate valid until `notAfter` at `now`
// (both in seconds since 1970): that it has expired, or that it expires within
// `kCertificateWarningDays`; empty while it has longer to run or its end is unknown.
inline constexpr int kCertificateWarningDays = 14;
std::string certificateExpiryNotice(std::int64_t notAfter, std::int64_t now);

// The token a session carries (see TicketStamp); empty when it carries none.
std::string ticketToken(const SSL_SESSION* session);

// The newest error in this thread's OpenSSL error queue as text, or `fallback` when the
// queue is empty; the queue is emptied.
std::string takeTlsError(const std::string& fallback);

}  // namespace vemo
