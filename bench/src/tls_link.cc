// The load client's TLS.
#include "tls_link.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "bench_socket.h"

namespace vemo::bench {

namespace {

SSL_CTX* clientContext() {
  // Made once, on the first call, and shared by every link and thread. Initialization of the
  // static is thread-safe, and a throw leaves it uninitialized so the next call tries again. It is
  // never freed.
  static SSL_CTX* const context = [] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (made == nullptr) {
      throw BenchError("cannot make a TLS context");
    }
    SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
    SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
    return made;
  }();
  return context;
}

// Reports the oldest queued OpenSSL error and clears the queue, so a later failure does not report
// this one again.
std::string tlsError(const std::string& what) {
  char text[256] = "unknown error";
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    ERR_error_string_n(code, text, sizeof text);
  }
  ERR_clear_error();
  return what + ": " + text;
}

}  // namespace

// The error text is taken before SSL_free. The link is freed here because a throwing constructor
// means the destructor never runs; SSL_free accepts null.
TlsLink::TlsLink(int fd, SSL_SESSION* session) : ssl_(SSL_new(clientContext())) {
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1 ||
      (session != nullptr && SSL_set_session(ssl_, session) != 1)) {
    const std::string failure = tlsError("TLS set-up");
    SSL_free(ssl_);
    throw BenchError(failure);
  }
  if (SSL_connect(ssl_) != 1) {
    const std::string failure = tlsError("TLS handshake");
    SSL_free(ssl_);
    throw BenchError(failure);
  }
}

TlsLink::~TlsLink() {
  SSL_free(ssl_);
}

std::size_t TlsLink::read(char* buffer, std::size_t size) {
  std::size_t got = 0;
  if (SSL_read_ex(ssl_, buffer, size, &got) == 1) {
    return got;
  }
  const int error = SSL_get_error(ssl_, 0);
  if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
    ERR_clear_error();
    return 0;  // close_notify, or the connection closed without one
  }
  throw BenchError(tlsError("TLS read"));
}

void TlsLink::writeAll(const char* data, std::size_t size) {
  std::size_t written = 0;
  // Without partial-write mode, OpenSSL reports success only once all bytes are written, so one
  // call is enough. Zero bytes make no call.
  if (size > 0 && SSL_write_ex(ssl_, data, size, &written) != 1) {
    throw BenchError(tlsError("TLS write"));
  }
}

bool TlsLink::pending() const {
  return SSL_pending(ssl_) > 0;
}

// The shutdown result and read errors are ignored. The loop ends when a read fails, which includes
// the server ending the stream.
void TlsLink::close() {
  SSL_shutdown(ssl_);
  ERR_clear_error();
  char buffer[4096];
  std::size_t got = 0;
  while (SSL_read_ex(ssl_, buffer, sizeof buffer, &got) == 1) {
  }
  ERR_clear_error();
}

SSL_SESSION* TlsLink::session() const {
  return SSL_get_session(ssl_);
}

bool TlsLink::reused() const {
  return SSL_session_reused(ssl_) == 1;
}

std::string TlsLink::description() const {
  return std::string(SSL_get_version(ssl_)) + "/" +
         SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_));
}

}  // namespace vemo::bench
