// TLS for the load client: a blocking OpenSSL client on a connected socket, the way an
// FTPS client uses it (control connection after AUTH TLS; data connections after the
// 150, resuming the control connection's session as servers demand). Certificates are
// not checked: both servers use the same one, and the benchmark measures transfer cost.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vemo::bench {

class TlsLink {
 public:
  // Runs the client side of a handshake on `fd`, resuming `session` when given; throws
  // BenchError when it fails.
  explicit TlsLink(int fd, SSL_SESSION* session = nullptr);
  ~TlsLink();
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  // Up to `size` bytes; 0 when the server ended the stream; throws on a failure.
  std::size_t read(char* buffer, std::size_t size);
  void writeAll(const char* data, std::size_t size);
  // Decrypted bytes wait in the link (a poll of the socket would not see them).
  bool pending() const;
  // Ends an upload as FTPS clients do: close_notify, then reads until the server ends the
  // stream too, so that nothing it sent (session tickets) is left unread, which would make
  // the close a reset that cuts off the end of the upload.
  void close();

  // The session to resume on data connections (owned by the link).
  SSL_SESSION* session() const;
  bool reused() const;
  // "TLSv1.3/TLS_AES_256_GCM_SHA384".
  std::string description() const;

 private:
  SSL* ssl_ = nullptr;
};

}  // namespace vemo::bench
